// The sound card as the audio engine sees it: an output that asks for blocks of mixed samples on
// its own thread, a capture device that is read in packets, and the clock both are paced by.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Nanoseconds of a monotonic clock. Tests hand in one they move by hand.
class HostAudioClock {
public:
    virtual ~HostAudioClock() = default;
    virtual int64_t Nanos() = 0;
};
// The system's monotonic clock; lives for the whole process.
HostAudioClock& Host_AudioDevice_SystemClock();

// Sample layout of an output or a capture stream: interleaved, signed 16-bit or 32-bit float.
struct HostAudioFormat {
    int32_t frequency = 48000;
    int32_t channels = 2;
    int32_t bytesPerSample = 2;  // 2: signed 16-bit, 4: 32-bit float
};

// Handed down by the engine: fills one block in the output's format. Called on the output's own
// thread, which must not be blocked for long; a render call never waits for anything but the
// engine's own locks.
class HostAudioRenderer {
public:
    virtual ~HostAudioRenderer() = default;
    virtual void Render(void* out, int32_t frames) = 0;
};

// An output device. Open decides the format; playback and the thread that renders are started
// and stopped apart, as the engine asks for them one after the other.
class HostAudioOutput {
public:
    virtual ~HostAudioOutput() = default;
    virtual bool Open(HostAudioRenderer* renderer) = 0;
    virtual HostAudioFormat Format() const = 0;
    virtual bool StartPlayback() = 0;
    virtual void StopPlayback() = 0;
    virtual bool StartThread() = 0;
    virtual void StopThread() = 0;
    // True once the device stopped taking blocks for good (unplugged, lost by the system).
    virtual bool Lost() const { return false; }
};

// A capture device in queue mode: the caller's own thread takes what has arrived.
class HostAudioCapture {
public:
    virtual ~HostAudioCapture() = default;
    virtual HostAudioFormat Format() const = 0;
    virtual bool Start() = 0;
    virtual void Stop() = 0;
    // Bytes waiting, and a read of at most the given bytes (whole frames); the bytes read.
    virtual uint32_t Available() = 0;
    virtual uint32_t Read(void* out, uint32_t bytes) = 0;
};

// The system's default output through SDL: asks for 48,000 Hz stereo float and takes 16-bit or
// float at whatever rate and channel count (1, 2, 4, 6, 7 or 8) the device prefers. Null when the
// audio system or the device cannot be opened. Rendering happens in SDL's callback.
std::unique_ptr<HostAudioOutput> Host_AudioDevice_CreateSDLOutput();
// The names of the capture devices the system offers, in its order.
std::vector<std::string> Host_AudioDevice_CaptureNames();
// Opens the named capture device for mono or stereo float at its own rate; null on failure, with
// the reason in error.
std::unique_ptr<HostAudioCapture> Host_AudioDevice_OpenCapture(const std::string& name, std::string* error);
