// A stream of sound made elsewhere while it plays (a video's sound): float samples queued in
// blocks on a source of the engine's playback library, outside the engine's voices. Any thread may
// use it, one at a time; each call takes the library's lock.
#pragma once

#include <cstdint>
#include <mutex>

class AudioStream {
public:
    ~AudioStream() { Close(); }

    // A source for interleaved float samples at the rate (1 or 2 channels); false when the
    // playback library is not running.
    bool Open(int32_t rate, int32_t channels);
    // Queues a copy of the samples and (re)starts playback unless paused; blocks already played
    // are freed first.
    void Queue(const float* samples, int32_t frames);
    void Pause();
    void Resume();
    // Drops every queued block.
    void Flush();
    void SetVolume(float volume);
    float Volume();
    void Close();

private:
    void ReclaimPlayed();
    void StopAndDrop();

    std::mutex m_lock;
    uint32_t m_source = 0;
    int32_t m_rate = 0;
    int32_t m_channels = 0;
    float m_volume = 1.0f;
    bool m_paused = false;
};
