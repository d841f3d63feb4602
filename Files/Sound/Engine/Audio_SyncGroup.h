// Sync groups: several streamed sounds played in exact step. A group decodes every track itself,
// adds them sample by sample into one 16-bit stream and plays that on a source of its own; its
// thread wakes every 16 ms, carries out the commands the main thread queued and keeps two 16 KB
// buffers on the source's queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Files/Sound/Engine/Audio_OggSource.h"
#include "Platform/Thread.h"

class GainFader;

// What the sync-group debug view shows of one group.
struct SyncGroupDebugTrack {
    int32_t index = 0;
    std::string soundName = "NULL";
    int32_t channels = 1;
    int32_t sampleRate = 44100;
    int64_t decoderFrames = 0;  // while the source is playing, paused or stopped
    int64_t total = 0;
    bool muted = false;  // its sound's gain is exactly 0
};
struct SyncGroupDebugInfo {
    int32_t groupCount = 0;  // slots of the table, always filled
    int32_t groupIndex = -1; // -1: no group selected, nothing below is filled
    int32_t sourceState = 0; // 0 initial, 1 playing, 2 paused, 3 stopped
    int64_t position = 0;
    int32_t buffersQueued = 0;
    int32_t restartCount = 0;
    float bufferPlayed = 0.0f;
    std::vector<SyncGroupDebugTrack> tracks;
};

struct SyncTrack {
    OggSource decoder;
    std::vector<uint8_t> pcm = std::vector<uint8_t>(16384);
    OggSoundRef sound;
    const GainFader* gain = nullptr;  // the sound's, faded by the main thread
    // Shared with the main thread, under the group's lock.
    OggSoundRef pendingSound;
    const GainFader* pendingGain = nullptr;
    int32_t soundId = -1;
    int32_t soundRate = 0;
    int32_t soundChannels = 0;
    bool active = false;
    int32_t processed = 0;
    // The group thread's own.
    int32_t state = 0;  // as a streaming channel's: 0 closed, 3 or 4 playing, 5 data ended
    float previousGain = 1.0f;
    int64_t position = 0;
    int64_t total = INT64_MAX;
};

class AudioSyncGroup {
public:
    static constexpr int32_t kBlockBytes = 16384;
    static constexpr int32_t kBlockSamples = kBlockBytes / 2;

    AudioSyncGroup(int32_t index, int32_t capacity, bool loop, const std::atomic<bool>* suspended);
    ~AudioSyncGroup();
    AudioSyncGroup(const AudioSyncGroup&) = delete;
    AudioSyncGroup& operator=(const AudioSyncGroup&) = delete;

    // Starts the group's thread; in manual mode none runs and Pass is the test's to call.
    bool Start(bool manual);
    // One pass of the thread, every queued command included; false when the thread is to end.
    bool Pass();

    // ---- the main thread's calls ----
    int32_t AddTrack(int32_t soundId, const OggSoundRef& sound, const GainFader* gain, int32_t rate, int32_t channels);
    void Command(uint32_t command);
    int32_t EffectiveState();
    int32_t SampleRate();
    int32_t Channels();
    double TrackPosition();
    bool PlaysSound(int32_t soundId);
    // The error text waiting, cleared; and whether the group failed for good.
    std::string TakeErrors(bool* failed);
    void DebugSnapshot(SyncGroupDebugInfo* out);

    const int32_t index;

private:
    static int64_t Main(void* self);
    void Error(const char* format, ...);
    void StopAndUnqueue();
    void CloseTracks();
    void CloseTrack(SyncTrack& t);
    bool OpenTracks();
    void MixAll();
    int32_t DecodeTrack(SyncTrack& t);
    void MixInto(const int16_t* source, int32_t bytes, float g0, float g1);
    void RecomputePosition();
    void RunCommand(uint32_t command, int32_t sourceState);
    void Refill(int32_t sourceState);
    int16_t* Mix(int32_t which) { return m_mix.data() + which * kBlockSamples; }

    const bool m_loop;
    const std::atomic<bool>* m_suspended;
    CMutex m_lock;
    CThread m_thread;
    bool m_threadRunning = false;
    bool m_started = false;
    bool m_quit = false;
    bool m_failed = false;
    std::string m_errorText;
    bool m_hasError = false;
    std::vector<SyncTrack> m_tracks;
    int32_t m_trackCount = 0;
    std::deque<uint32_t> m_commands;
    int32_t m_state = 0;
    int64_t m_position = 0;
    int32_t m_restarts = 0;
    bool m_firstStart = true;
    int32_t m_rate = 0;
    int32_t m_format = 0;
    std::vector<int16_t> m_mix = std::vector<int16_t>(2 * kBlockSamples);
    uint32_t m_buffers[2] = {0, 0};
    uint32_t m_source = 0;
    int32_t m_current = 0;
};
