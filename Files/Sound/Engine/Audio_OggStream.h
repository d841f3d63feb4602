// The Ogg streaming channels: every engine source has a channel that decodes a streamed sound in
// pieces of 16 KB into two engine buffers that take turns on the source's queue. Four decoder
// threads each serve every fourth source; the main thread only queues commands for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Files/Sound/Engine/Audio_OggSource.h"
#include "Platform/Thread.h"

class AudioSyncGroups;

enum OggCommand : uint8_t {
    OGG_PLAY = 1,
    OGG_LOOP = 2,
    OGG_SEEK = 4,
    OGG_STOP = 8,
    OGG_PAUSE = 16,
    OGG_RESUME = 32,
};

enum OggChannelState : int32_t {
    OGG_CLOSED = 0,
    OGG_OPENING = 1,
    OGG_OPENED = 2,
    OGG_PLAYING = 3,
    OGG_PLAYING_LOOP = 4,
    OGG_DATA_ENDED = 5,
};

// A frame inside one queued buffer and where the decoder stood at that frame.
struct OggMark {
    int64_t frame = 0;
    int64_t position = 0;
};

// Where a streamed play starts and loops, in seconds, as the voice had them.
struct OggPlayParams {
    uint32_t listenerMask = 1;
    float startOffset = 0.0f;
    bool loop = false;
    double loopStart = 0.0;
    double loopEnd = 0.0;
};

class OggStreamThread;

struct SOggChannel {
    static constexpr int32_t kHalfBytes = 16384;

    SOggChannel();
    ~SOggChannel();
    SOggChannel(const SOggChannel&) = delete;
    SOggChannel& operator=(const SOggChannel&) = delete;

    // Its two engine buffers, made once.
    void MakeBuffers(const char* label);

    // ---- the decoder thread's own ----
    OggStreamThread* owner = nullptr;
    OggSource decoder;
    std::vector<uint8_t> pcm;
    int32_t half = 0;
    uint32_t buffers[2] = {0, 0};
    bool buffersMade = false;
    uint32_t source = 0;
    int32_t sourceIndex = -1;
    OggSoundRef sound;
    int32_t state = OGG_CLOSED;
    bool loop = false;
    int64_t startPositionMs = 0;
    int64_t decodePosition = 0;
    int64_t total = 0;
    OggPlayParams params;

    // ---- shared with the main thread, under the owner's lock ----
    int32_t streamRate = 0;  // 0 while no stream is open
    int64_t loopStart = 0;  // frames
    int64_t loopEnd = 0;    // frames; 0 is the total
    std::deque<std::vector<OggMark>> marks;
    bool active = false;
    int32_t status = 0;  // 0 stopped, 1 playing, 2 paused
    std::deque<uint8_t> commands;
    size_t commandsThisPass = 0;
    OggSoundRef pendingSound;
    int32_t soundId = -1;  // what the channel plays or is about to
    OggPlayParams pendingParams;
    int64_t seekMs = 0;
    int8_t loopChange = -1;  // a loop flag set by the main thread, taken over at the next pass
    uint32_t listenerMask = 1;
    int32_t processed = 0;
    float requestedPosition = 0.0f;

    // Loop points in seconds, with stream info; the lock is held by the caller.
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
};

class COggAudio;

class OggStreamThread {
public:
    OggStreamThread(COggAudio& audio, int32_t index);
    ~OggStreamThread();

    // One pass; true when the thread is to end.
    bool Step();
    // Appends to the error text (at most 255 characters a message, 2048 in all).
    void Error(const char* format, ...);

    COggAudio& audio;
    int32_t index;
    CMutex lock{"OggStreamThread"};
    std::vector<std::unique_ptr<SOggChannel>> channels;
    std::string errorText;
    bool hasError = false;
    bool quit = false;
    bool started = false;
    std::atomic<bool> suspendedNoticed{false};
    CThread thread;
    bool threadRunning = false;

    static int64_t Main(void* self);
    // Decodes up to 16 KB into the channel's current half and hands it to the engine buffer,
    // wrapping at the loop points when looping; the bytes decoded.
    int32_t DecodeBuffer(SOggChannel& c, uint32_t buffer, bool looping);

private:
    void RunCommand(SOggChannel& c, uint8_t command, int64_t seekMs);
    void Play(SOggChannel& c, uint8_t command, int64_t seekMs);
    void Seek(SOggChannel& c, int64_t seekMs);
    void Start(SOggChannel& c);
    void Refill(SOggChannel& c, bool looping);
    void Close(SOggChannel& c);
    void QueueFirstBuffers(SOggChannel& c);
};

class COggAudio {
public:
    static constexpr int32_t kThreads = 4;

    // Manual: no decoder thread runs; a test carries out the passes with StepAll.
    explicit COggAudio(bool manual = false) : m_manual(manual) {}
    ~COggAudio() { Shutdown(); }

    void Init(const std::vector<uint32_t>* sourceNames);
    void Shutdown();
    void Suspend();
    void Resume() { m_suspended.store(false); }
    bool Suspended() const { return m_suspended.load(std::memory_order_relaxed); }
    bool Manual() const { return m_manual; }
    const std::atomic<bool>* SuspendedFlag() const { return &m_suspended; }
    void StepAll();

    // The channel index, or -1 when the slot has none or the sound has no file.
    int32_t PlaySound(int32_t slot, int32_t soundId, const OggSoundRef& sound, const OggPlayParams& params);
    // 0 stopped, 1 playing, 2 paused.
    int32_t State(int32_t slot);
    void Pause(int32_t slot);
    void Resume(int32_t slot, uint32_t listenerMask);
    void Stop(int32_t slot);
    void Seek(int32_t slot, float seconds);
    void SetLoopStart(int32_t slot, double seconds);
    void SetLoopEnd(int32_t slot, double seconds);
    void SetLoop(int32_t slot, bool loop);
    // The position of the slot's stream in seconds from its marks; -1 when the slot has none.
    double TrackPosition(int32_t slot, int32_t rate);
    bool ChannelActive(int32_t slot);
    // Whether some active channel plays that sound.
    bool AnyChannelPlays(int32_t soundId);
    // The main thread's share of a tick: the threads' errors are printed.
    void PrintErrors();

    uint32_t SourceName(int32_t slot) const;

private:
    OggStreamThread* ThreadFor(int32_t slot);
    SOggChannel* ChannelFor(int32_t slot, OggStreamThread** thread);
    int32_t EffectiveState(const SOggChannel& c) const;
    bool StartThread(OggStreamThread& t);

    bool m_manual;
    const std::vector<uint32_t>* m_sources = nullptr;
    std::vector<std::unique_ptr<OggStreamThread>> m_threads;
    int32_t m_channelsPerThread = 0;
    std::atomic<bool> m_suspended{false};
};

// Stream information of a sound: rate, channels, total frames and length in seconds. False when
// it cannot be opened ("Failed to open %s" for a missing file).
struct OggStreamInfo {
    int32_t rate = 0;
    int32_t channels = 0;
    int64_t frames = 0;
    float seconds = 0.0f;
    int32_t code = 0;  // the decoder's code when the stream would not open
};
bool Ogg_ReadStreamInfo(const OggSoundRef& sound, OggStreamInfo* out);
