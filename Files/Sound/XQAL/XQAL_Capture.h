// The capture device: a thread that takes what the microphone delivered, turns it into 16 kHz
// mono 16-bit samples and keeps them in a ring until they are read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Sound/XQAL/XQAL_Device.h"
#include "Platform/Thread.h"

// A byte ring of fixed capacity; one byte always stays free. Its own lock makes it safe for one
// writer and one reader on different threads.
class CaptureRing {
public:
    explicit CaptureRing(uint32_t capacity);
    uint32_t Readable();
    uint32_t Free();
    uint32_t Write(const void* data, uint32_t length);
    uint32_t Read(void* out, uint32_t length);

private:
    CMutex m_lock{"CaptureRing"};
    std::vector<uint8_t> m_bytes;
    uint32_t m_read = 0;
    uint32_t m_write = 0;
};

// Turns packets of float or 16-bit samples, mono or stereo, at any rate into 16 kHz mono 16-bit
// samples; the position between input samples carries from one packet to the next.
class CaptureConverter {
public:
    void SetInput(int32_t rate, int32_t channels, int32_t bytesPerSample);
    // Converts frames of input; the samples written to out (at most outCapacity).
    int32_t Convert(const void* input, int32_t frames, int16_t* out, int32_t outCapacity);
    // The most input frames whose output surely fits in outCapacity samples.
    int32_t MaxInputFrames(int32_t outCapacity) const;

private:
    uint32_t m_step = 16384;
    uint64_t m_position = 0;  // 18.14 fixed point, relative to the start of the next packet
    int32_t m_channels = 1;
    int32_t m_bytes = 4;
};

class ALCdevice_capture final : public ALCdevice_struct {
public:
    static constexpr int32_t kScratchBytes = 8192;
    static constexpr int32_t kOutputSamples = 2048;

    explicit ALCdevice_capture(std::unique_ptr<HostAudioCapture> host);
    ~ALCdevice_capture() override;
    bool CaptureOpen(int32_t rate, int32_t bufferBytes) override;
    void CaptureClose() override;
    void CaptureStart() override { m_capturing.store(true); }
    void CaptureStop() override { m_capturing.store(false); }
    void CaptureSamples(void* buffer, int32_t count) override;
    int32_t AvailableSamples() override;
    const char* TypeName() const override { return "ALCdevice_capture"; }

    // One pass of the capture thread: everything that has arrived goes into the ring.
    void Poll();

private:
    static int64_t ThreadMain(void* self);

    std::unique_ptr<HostAudioCapture> m_host;
    std::unique_ptr<CaptureRing> m_ring;
    CaptureConverter m_converter;
    CThread m_thread;
    bool m_threadStarted = false;
    std::atomic<bool> m_capturing{false};
    float m_scratch[kScratchBytes / sizeof(float)] = {};
    int16_t m_output[kOutputSamples] = {};
};
