/*
 * Forwards the buffer and listener calls of the AudioBufferEngine interface to the matching XQAL
 * functions, through one shared object without state, converting between the interface's signed
 * ids and the library's unsigned ones.
 */
#include "Files/Sound/Assets/Audio_XqalBuffers.h"

#include <cstddef>
#include <vector>

#include "Files/Sound/XQAL/XQAL.h"

namespace {

class XqalBufferEngine final : public AudioBufferEngine {
public:
    void GenBuffers(int32_t count, int32_t* ids) override
    {
        if (count <= 0 || !ids) return;
        // The library writes unsigned ids, so they are gathered here and converted one by one into
        // the caller's array.
        std::vector<uint32_t> made(static_cast<size_t>(count));
        xqalGenBuffers(count, made.data());
        for (int32_t i = 0; i < count; ++i) ids[i] = static_cast<int32_t>(made[static_cast<size_t>(i)]);
    }
    void DeleteBuffers(int32_t count, const int32_t* ids) override
    {
        // A null list ends the loop before its first pass, and so does a count of zero or less.
        for (int32_t i = 0; ids && i < count; ++i) {
            const uint32_t id = static_cast<uint32_t>(ids[i]);
            xqalDeleteBuffers(1, &id);
        }
    }
    void BufferData(int32_t id, int32_t format, const void* data, int32_t size, int32_t frequency) override
    {
        xqalBufferData(static_cast<uint32_t>(id), format, data, size, frequency);
    }
    void BufferOwnData(int32_t id) override { xqalBufferOwnData(static_cast<uint32_t>(id)); }
    // Ids below 1 are turned away before the cast, which would make 4294967295 of -1.
    bool IsBuffer(int32_t id) override { return id > 0 && xqalIsBuffer(static_cast<uint32_t>(id)); }
    int32_t GetError() override { return xqalGetError(); }
    int32_t CheckError(const char* label) override { return xqalCheckError(label); }
    void Listenerf(int32_t parameter, float value) override { xqalListenerf(parameter, value); }
    void Listener3f(int32_t parameter, float x, float y, float z) override { xqalListener3f(parameter, x, y, z); }
    void Listenerfv(int32_t parameter, const float* values) override { xqalListenerfv(parameter, values); }
};

}  // namespace

AudioBufferEngine& Audio_XqalBufferEngine()
{
    static XqalBufferEngine engine;
    return engine;
}
