// The audio engine: its start, tick and shut-down, the voices that play sounds, the controls
// and queries over them, and the emitters. One engine runs per process, on the main thread;
// the device's thread reaches it only through the XQAL context and the bus manager.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Files/Sound/Engine/Audio_OggStream.h"
#include "Files/Sound/Engine/Audio_Recording.h"
#include "Files/Sound/Engine/Audio_SyncGroups.h"
#include "Files/Sound/Engine/Audio_Voices.h"
#include "Files/Sound/XQAL/XQAL_Device.h"

// What the engine needs to know of one sound, whatever table holds it.
struct EngineSound {
    std::string name;
    uint32_t buffer = 0;        // engine buffer, 0 when none
    GainFader gain{1.0f};
    float pitch = 1.0f;
    float startPosition = 0.0f;  // seconds
    float length = 0.0f;         // seconds, 0 until known
    double loopStart = 0.0;
    double loopEnd = 0.0;
    int32_t groupId = 0;
    bool streamed = false;       // from a file or compressed in memory
    bool fromFile = false;       // read from its own file, which fileName names when it was found
    // What a streamed sound decodes from: its own file, or else its compressed bytes.
    std::string fileName;
    const uint8_t* compressedData = nullptr;
    uint32_t compressedLength = 0;
    int32_t sampleRate = 0;  // of a streamed sound, 0 until its stream was read
    int32_t channels = 0;
};

// The sound tables as the voice layer sees them: the sound assets, buffer sounds, play queues
// and streams live elsewhere.
class AudioSoundTables {
public:
    virtual EngineSound* Find(int32_t soundId) = 0;
    virtual bool GroupLoaded(int32_t groupId) { return true; }
    virtual float GroupGain(int32_t groupId) { return 1.0f; }
    // A buffer that a play queue's voice has played through: its buffer sound is freed; the index
    // of the game buffer it was made from, or -1.
    virtual int32_t ReleaseQueuedBuffer(uint32_t buffer) { return -1; }
    // Told when a drained buffer is one the queue asked to hear about.
    virtual void QueueBufferDone(int32_t queueId, int32_t bufferIndex, bool shutdown) {}
    // Frees the streams waiting for deletion that no channel plays any more.
    virtual void ReleaseDestroyedStreams(const std::function<bool(int32_t soundId)>& stillPlaying) {}

protected:
    ~AudioSoundTables() = default;
};

// Where a voice's end is reported: registered when it starts, marked when it is stopped.
class AudioPlaybackNotices {
public:
    virtual void Register(int32_t sourceSlot, int32_t instanceId, int32_t soundId) = 0;
    virtual void MarkStopped(int32_t sourceSlot, int32_t instanceId) = 0;
    // Every entry still waiting is delivered as stopped.
    virtual void ClearAll() = 0;
    // Moves the mixer's finished sources into the notices.
    virtual void CollectEnded() {}

protected:
    ~AudioPlaybackNotices() = default;
};

// One source as the audio debug view shows it. The buffer's name is copied: the buffer may be
// deleted while the view still holds the record.
struct AudioSourceInfo {
    uint32_t sourceId = 0;
    int32_t bufferId = -1;
    std::string bufferName = "none";
    int32_t buffersProcessed = 0;
    int32_t buffersQueued = 0;
    int32_t gain = 0;  // applied gain x 65535
    int32_t cursorFrame = 0;
    float played = 0.0f;  // cursor / the buffer's frames
    int32_t state = 0;    // 0 initial, 1 playing, 2 paused, 3 stopped
};

// What a play asks for.
struct SoundPlayRequest {
    int32_t positionKind = 0;  // 0 none, 1 at a point, 2 on an emitter
    float x = 0, y = 0, z = 0;
    float falloffReference = 0.0f;
    float falloffMax = 1.0f;
    float falloffFactor = 1.0f;
    int32_t soundId = -1;
    int32_t emitterIndex = -1;
    float priority = 0.0f;
    bool loop = false;
    float gain = 1.0f;
    float offset = -1.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
};

// How the engine is started: the device options (tests take the null device in manual mode with
// their clock), and the tables and notices it reaches through interfaces.
struct AudioEngineOptions {
    const XQALDeviceOptions* device = nullptr;
    HostAudioClock* clock = nullptr;
    AudioSoundTables* sounds = nullptr;
    AudioPlaybackNotices* notices = nullptr;
    XQALSourceEndListener* endListener = nullptr;
    // No decoder thread runs: a test carries out the streaming passes itself.
    bool manualStreaming = false;
    // The capture devices recordings open; the device layer's when null.
    AudioCaptureDevices* captureDevices = nullptr;
};

constexpr int32_t kFirstInstanceId = 400000;
constexpr int32_t kMaxChannelCount = 1024;

class AudioEngine final : public AudioBusHost {
public:
    explicit AudioEngine(const AudioEngineOptions& options);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // ---- Life ----
    void Init();
    void Tick();
    void Suspend();
    void Resume();
    void Shutdown();
    bool Suspended() const { return m_suspended; }
    // False (nothing changes) for a count beyond the engine's limit.
    bool SetChannelCount(int32_t requested);
    int32_t ChannelCount() const { return m_channelCount; }
    int32_t VoiceLimit() const { return m_voiceLimit; }
    // False (nothing changes) for a model outside 0-8.
    bool SetFalloffModel(int32_t model);
    int32_t FalloffModel() const { return m_falloffModel; }
    uint32_t GetListenerMask() const { return m_listenerMask; }
    void SetListenerMask(uint32_t mask) { m_listenerMask = mask; }
    int64_t FirstTickTime() const { return m_firstTick; }
    AudioBusManager* Buses() { return m_buses.get(); }
    FadeList& Fades() { return m_fades; }
    int64_t Now() const;
    COggAudio& Ogg() { return *m_ogg; }
    AudioRecorders& Recorders() { return *m_recorders; }
    AudioSyncGroups& SyncGroups() { return *m_syncGroups; }

    // ---- Sync groups ----
    int32_t SyncGroupCreate(bool loop);
    // The track's index, or -1 with the reason printed.
    int32_t SyncGroupPlaySound(int32_t groupIndex, int32_t soundId);
    // OGG_PLAY, OGG_STOP, OGG_PAUSE or OGG_RESUME, queued when the group's state calls for it.
    void SyncGroupCommand(int32_t groupIndex, uint32_t command);
    bool SyncGroupIsPlaying(int32_t groupIndex);
    bool SyncGroupIsPaused(int32_t groupIndex);
    // Seconds; -1 for a bad index or a group that has no track yet.
    double SyncGroupTrackPosition(int32_t groupIndex);
    void SyncGroupDestroy(int32_t groupIndex);
    // The group the debug overlay shows, -1 for none.
    void SetSyncGroupDebug(int32_t groupIndex) { m_syncGroupDebug = groupIndex; }
    int32_t SyncGroupDebug() const { return m_syncGroupDebug; }
    // Reads a streamed sound's rate, channels and length when they are not known yet; false when
    // its stream cannot be opened.
    bool StreamInfo(EngineSound& sound);

    // ---- Voices ----
    int32_t Play(const SoundPlayRequest& request);
    SoundInstance* Voice_Allocate(int32_t soundId, float priority);
    SoundInstance* Voice_FindByInstance(int32_t instanceId);
    SoundInstance* Voice_FindBySound(int32_t soundId);
    void Voice_Stop(SoundInstance* voice, bool hard);
    float Voice_EffectiveGain(const SoundInstance& voice);
    float Voice_EffectivePitch(const SoundInstance& voice);
    uint32_t SourceOf(const SoundInstance& voice) const;
    // A play queue's voice, claimed and prepared but not started; null when none is free.
    SoundInstance* PrepareQueueVoice(int32_t queueId);
    // Every voice whose sound id that is stops at once.
    void StopVoicesHard(int32_t soundId);
    const std::vector<std::unique_ptr<SoundInstance>>& VoiceTable() const { return m_voices; }
    int32_t FalloffModel_ToEngine() const;

    // ---- Controls and queries ----
    void StopSound(int32_t id);
    void StopAll(bool hard);
    void SoundPause(int32_t id);
    void SoundResume(int32_t id);
    void PauseAll();
    void ResumeAll();
    bool SoundIsPlaying(int32_t id);
    bool SoundIsPaused(int32_t id);
    bool SoundExists(int32_t id);
    void SoundSetGain(int32_t id, float gain, int32_t milliseconds);
    float SoundGetGain(int32_t id);
    void SoundSetPitch(int32_t id, float pitch);
    float SoundGetPitch(int32_t id);
    void SoundSetListenerMask(int32_t id, uint32_t mask);
    uint32_t SoundGetListenerMask(int32_t id);
    void SoundSetTrackPosition(int32_t id, float seconds);
    float SoundGetTrackPosition(int32_t id);
    float SoundGetLength(int32_t id);
    void SoundSetLoop(int32_t id, bool loop);
    bool SoundGetLoop(int32_t id);
    // Loop points in seconds; a loop end of 0 is the end of the sound.
    void SoundSetLoopStart(int32_t id, double seconds);
    void SoundSetLoopEnd(int32_t id, double seconds);
    double SoundGetLoopStart(int32_t id);
    double SoundGetLoopEnd(int32_t id);
    double SoundGetLoopLength(int32_t id);
    // The sources of the context, for the debug view: how many there are.
    int32_t SourceCount() const;
    // 1 without a context; else 0 with one record per source in list order.
    int32_t GetSourceDebugInfo(std::vector<AudioSourceInfo>* out) const;

    // ---- Emitters ----
    int32_t EmitterCreate();
    AudioEmitter* Emitter_Find(int32_t index);
    bool EmitterExists(int32_t index) { return Emitter_Find(index) != nullptr; }
    int32_t EmitterFree(int32_t index);
    int32_t EmitterSetPosition(int32_t index, float x, float y, float z);
    int32_t EmitterGetPosition(int32_t index, float* x, float* y, float* z);
    int32_t EmitterSetVelocity(int32_t index, float x, float y, float z);
    int32_t EmitterGetVelocity(int32_t index, float* x, float* y, float* z);
    int32_t EmitterSetGain(int32_t index, float gain);
    int32_t EmitterGetGain(int32_t index, float* gain);
    int32_t EmitterSetPitch(int32_t index, float pitch);
    int32_t EmitterGetPitch(int32_t index, float* pitch);
    int32_t EmitterSetFalloff(int32_t index, float reference, float maximum, float factor);
    int32_t EmitterSetListenerMask(int32_t index, uint32_t mask);
    int32_t EmitterGetListenerMask(int32_t index, uint32_t* mask);
    int32_t EmitterSetBus(int32_t index, uint32_t busId);
    int32_t EmitterGetBusId(int32_t index, uint32_t* busId);
    int32_t EmitterStats(int32_t* lastIndex, int32_t* tableSize);

    // ---- AudioBusHost ----
    DeviceFormat CurrentDeviceFormat() const override;
    int32_t EmitterTableSize() const override { return static_cast<int32_t>(m_emitters.size()); }
    AudioBusEmitter* EmitterInUse(int32_t index) const override;

private:
    void GenerateSources(int32_t count);
    void DeleteSources();
    void DestroyVoices();
    void ReopenDeviceIfLost();
    void TickVoices();
    void TickEmitters();
    void TickQueues();
    void TickStreams();
    bool Voice_StartStream(SoundInstance& voice, const EngineSound& sound);
    void Voice_SetLoopStart(SoundInstance& voice, double seconds);
    void Voice_SetLoopEnd(SoundInstance& voice, double seconds);
    void Voice_Init(SoundInstance& voice, const SoundPlayRequest& request, AudioEmitter* emitter);
    void Voice_ApplyParams(SoundInstance& voice, const SoundPlayRequest& request);
    bool Voice_Start(SoundInstance& voice);
    void Voice_Reset(SoundInstance& voice);
    void Voice_DrainQueue(SoundInstance& voice, int32_t queueId, bool shutdown);
    void Voice_Pause(SoundInstance& voice);
    void Voice_Resume(SoundInstance& voice);
    bool Voice_IsPlaying(SoundInstance& voice);
    int32_t SourceState(const SoundInstance& voice) const;
    bool IsValidRequest(const SoundPlayRequest& request, const EngineSound* sound, AudioEmitter* emitter) const;
    EngineSound* Sound(int32_t soundId) const;
    // The voices an id names: every voice of a sound, or the one voice of an instance.
    template <typename F>
    void ForEachVoiceOf(int32_t id, F&& action);

    AudioEngineOptions m_options;
    HostAudioClock* m_clock;
    bool m_running = false;
    bool m_suspended = false;
    int32_t m_channelCount = 128;
    int32_t m_voiceLimit = 127;
    std::vector<uint32_t> m_sourceNames;
    std::vector<std::unique_ptr<SoundInstance>> m_voices;
    std::vector<std::unique_ptr<AudioEmitter>> m_emitters;
    std::unique_ptr<AudioBusManager> m_buses;
    std::unique_ptr<COggAudio> m_ogg;
    std::unique_ptr<AudioRecorders> m_recorders;
    std::unique_ptr<AudioSyncGroups> m_syncGroups;
    int32_t m_syncGroupDebug = -1;
    FadeList m_fades;
    uint32_t m_listenerMask = 1;
    int32_t m_falloffModel = 0;
    int32_t m_nextInstanceId = kFirstInstanceId + 1;
    int64_t m_firstTick = 0;
    int64_t m_tickTime = 0;
};

// Sound ids below this are sounds; at or above it, playing instances.
inline bool Audio_IsInstanceId(int32_t id) { return id >= kFirstInstanceId; }
inline bool Audio_IsQueueId(int32_t id) { return id >= 200000 && id < 300000; }

// The process-wide engine that the runner starts and stops; null while there is none (before
// start-up, after teardown, and always with "-noaudio").
AudioEngine* Audio_Engine();
void Audio_Start(const AudioEngineOptions& options);
void Audio_Stop();
// The per-frame step: nothing without an engine.
void Audio_FrameTick();
