// A playback library that only remembers: the buffers made (with a copy of what each was given),
// its error word and the listener calls. It checks BufferData as the engine's library does, and
// can be told to refuse.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Files/Sound/Assets/Audio_BufferEngine.h"
#include "Platform/MemoryManager.h"

namespace mbtest {

// Buffers live in a map keyed by id: GenBuffers adds an empty entry, BufferData checks and fills
// it, BufferOwnData hands its memory over to the fake, and DeleteBuffers or the destructor
// releases what was handed over. Failures from BufferData and the listener calls go into one error
// word, which keeps the latest code until GetError reads and clears it. A test sets refuseData or
// failListener to force a failure and reads the public fields to see what was asked for.
class AudioBufferEngineFake : public AudioBufferEngine {
public:
    struct Buffer {
        int32_t format = 0;
        // The pointer as the caller gave it, needed to release the memory once owned is set; bytes
        // stays readable whatever happens to that memory.
        const void* data = nullptr;
        int32_t size = 0;
        int32_t frequency = 0;
        bool owned = false;
        std::vector<uint8_t> bytes;  // a copy of the data when it was given
    };
    struct ListenerCall {
        int32_t parameter;
        std::vector<float> values;
    };

    ~AudioBufferEngineFake() override {
        for (auto& [id, b] : buffers)
            if (b.owned) MemoryManager::Free(const_cast<void*>(b.data));
    }

    void GenBuffers(int32_t count, int32_t* ids) override {
        for (int32_t i = 0; i < count; ++i) {
            // Ids start at 1 and are not handed out again after a delete, so a stale id finds
            // nothing instead of a newer buffer.
            ids[i] = m_next++;
            buffers[ids[i]] = Buffer{};
        }
        // Counts calls, not buffers: making three at once adds 1 here, while deleting those three
        // adds 3 to deletes.
        ++gens;
    }
    void DeleteBuffers(int32_t count, const int32_t* ids) override {
        for (int32_t i = 0; i < count; ++i) {
            const auto it = buffers.find(ids[i]);
            // Unknown ids are skipped without an error, so {2, 2} frees and counts buffer 2 once.
            if (it == buffers.end()) continue;
            if (it->second.owned) MemoryManager::Free(const_cast<void*>(it->second.data));
            buffers.erase(it);
            ++deletes;
        }
    }
    void BufferData(int32_t id, int32_t format, const void* data, int32_t size, int32_t frequency) override {
        const auto it = buffers.find(id);
        // All checks come before the first write, so a refused call leaves the buffer's earlier
        // contents as they were.
        if (refuseData || it == buffers.end() || size <= 0) return SetError(SoundAl::kInvalidValue);
        const int32_t frame = FrameBytes(format);
        if (frame == 0) return SetError(SoundAl::kInvalidEnum);
        // Only whole frames are accepted: 16-bit stereo has 4 bytes per frame, so 12 bytes pass
        // and 10 give kInvalidValue.
        if (size % frame != 0) return SetError(SoundAl::kInvalidValue);
        Buffer& b = it->second;
        b.format = format;
        b.data = data;
        b.size = size;
        b.frequency = frequency;
        b.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
    // The data must have come from MemoryManager, because it is released with MemoryManager::Free.
    void BufferOwnData(int32_t id) override {
        const auto it = buffers.find(id);
        if (it != buffers.end()) it->second.owned = true;
    }
    bool IsBuffer(int32_t id) override { return id != 0 && buffers.count(id) != 0; }
    int32_t GetError() override {
        const int32_t e = error;
        error = 0;
        return e;
    }
    int32_t CheckError(const char* label) override {
        const int32_t e = GetError();
        // A label is kept only when an error was pending, and that error is then cleared; a null
        // label is stored as empty text.
        if (e != 0) checkedLabels.push_back(label ? label : "");
        return e;
    }
    void Listenerf(int32_t parameter, float value) override {
        listener.push_back({parameter, {value}});
        if (failListener) SetError(SoundAl::kInvalidValue);
    }
    void Listener3f(int32_t parameter, float x, float y, float z) override {
        listener.push_back({parameter, {x, y, z}});
        if (failListener) SetError(SoundAl::kInvalidValue);
    }
    void Listenerfv(int32_t parameter, const float* values) override {
        // An orientation is two vectors, so six floats are read; for any other parameter the
        // caller must supply at least three.
        listener.push_back({parameter, std::vector<float>(values, values + (parameter == SoundAl::kOrientation ? 6 : 3))});
        if (failListener) SetError(SoundAl::kInvalidValue);
    }

    static int32_t FrameBytes(int32_t format) {
        switch (format) {
        case SoundAl::kFormatMono8: return 1;
        case SoundAl::kFormatMono16: return 2;
        case SoundAl::kFormatStereo8: return 2;
        case SoundAl::kFormatStereo16: return 4;
        // Marks an unknown format; BufferData has to test for it before using the result as a
        // divisor.
        default: return 0;
        }
    }
    const Buffer* Find(int32_t id) const {
        const auto it = buffers.find(id);
        return it != buffers.end() ? &it->second : nullptr;
    }

    std::map<int32_t, Buffer> buffers;
    std::vector<ListenerCall> listener;
    std::vector<std::string> checkedLabels;
    int32_t error = 0;
    int32_t gens = 0;
    int32_t deletes = 0;
    bool refuseData = false;
    bool failListener = false;

private:
    void SetError(int32_t code) { error = code; }
    int32_t m_next = 1;
};

}  // namespace mbtest
