// What the sound assets and the whole-sound decoders need of the engine's playback library:
// making, filling and deleting buffers, its error word, and the listener. The library itself
// lives apart; the engine hands an implementation of this down when it starts, and tests hand
// down a fake that remembers.
#pragma once

#include <cstdint>

// The playback library's codes that these callers use (the OpenAL 1.1 values).
namespace SoundAl {
constexpr int32_t kNoError = 0;
constexpr int32_t kInvalidName = 0xA001;
constexpr int32_t kInvalidEnum = 0xA002;
constexpr int32_t kInvalidValue = 0xA003;

constexpr int32_t kFormatMono8 = 0x1100;
constexpr int32_t kFormatMono16 = 0x1101;
constexpr int32_t kFormatStereo8 = 0x1102;
constexpr int32_t kFormatStereo16 = 0x1103;

constexpr int32_t kPosition = 0x1004;
constexpr int32_t kVelocity = 0x1006;
constexpr int32_t kGain = 0x100A;
constexpr int32_t kOrientation = 0x100F;
}  // namespace SoundAl

class AudioBufferEngine {
public:
    virtual ~AudioBufferEngine() = default;

    // Buffers: ids start at 1; 0 never names one. BufferData references the caller's bytes
    // without copying them; after BufferOwnData the library frees them with
    // MemoryManager::Free when the buffer is deleted.
    virtual void GenBuffers(int32_t count, int32_t* ids) = 0;
    virtual void DeleteBuffers(int32_t count, const int32_t* ids) = 0;
    virtual void BufferData(int32_t id, int32_t format, const void* data, int32_t size, int32_t frequency) = 0;
    virtual void BufferOwnData(int32_t id) = 0;
    virtual bool IsBuffer(int32_t id) = 0;

    // The process-wide error word: GetError reads and clears it; CheckError also logs a non-zero
    // code with its label.
    virtual int32_t GetError() = 0;
    virtual int32_t CheckError(const char* label) = 0;

    // The listener of the current context.
    virtual void Listenerf(int32_t parameter, float value) = 0;
    virtual void Listener3f(int32_t parameter, float x, float y, float z) = 0;
    virtual void Listenerfv(int32_t parameter, const float* values) = 0;
};
