// The engine's own silent output: it paces itself with a clock and mixes whole updates of
// 1,600 frames. A sink may watch every block it mixes, and in manual mode no thread runs: the
// caller renders blocks itself, so a test decides exactly when and how much is mixed.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Host/AudioDevice/Host_AudioDevice.h"
#include "Platform/Thread.h"

// Receives each block as it was rendered, on the thread that rendered it.
class HostAudioBlockSink {
public:
    virtual ~HostAudioBlockSink() = default;
    virtual void Block(const void* data, int32_t frames, const HostAudioFormat& format) = 0;
};

class HostAudioNullOutput final : public HostAudioOutput {
public:
    struct Options {
        HostAudioClock* clock = nullptr;  // the system clock when null
        HostAudioBlockSink* sink = nullptr;
        bool manual = false;
        int32_t updateSize = 1600;
        HostAudioFormat format{};
    };

    HostAudioNullOutput() : HostAudioNullOutput(Options{}) {}
    explicit HostAudioNullOutput(const Options& options);
    ~HostAudioNullOutput() override;

    bool Open(HostAudioRenderer* renderer) override;
    HostAudioFormat Format() const override { return m_options.format; }
    bool StartPlayback() override { return true; }
    void StopPlayback() override {}
    // Starts the pacing thread; in manual mode nothing is started.
    bool StartThread() override;
    void StopThread() override;

    int32_t UpdateSize() const { return m_options.updateSize; }
    // Manual mode: renders the given number of updates on the caller's thread.
    void RenderBlocks(int32_t count);
    // One pass of the pacing loop at the clock's present time: renders every whole update owed
    // since the last one and keeps the remainder; the number rendered.
    int32_t Pace();

private:
    static int64_t ThreadMain(void* self);
    void RenderOne();

    Options m_options;
    HostAudioRenderer* m_renderer = nullptr;
    std::vector<uint8_t> m_block;
    CThread m_thread;
    bool m_threadStarted = false;
    int64_t m_t0 = 0;
    int64_t m_period = 0;
};
