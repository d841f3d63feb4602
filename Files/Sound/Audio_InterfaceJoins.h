// What joins the sound assets to the engine that plays them: the engine's playback library as
// the assets see it, the game's sound tables as the voices see them, and the playback-end
// notices fed by the mixer and read by the front end.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Files/Sound/Assets/Audio_BufferEngine.h"
#include "Files/Sound/Assets/Audio_PlaybackNotices.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/XQAL/XQAL_BusMixer.h"

class CSound;
class SoundAssets;

// The XQAL context behind the assets' buffer calls.
class XQALBufferEngine final : public AudioBufferEngine {
public:
    void GenBuffers(int32_t count, int32_t* ids) override;
    void DeleteBuffers(int32_t count, const int32_t* ids) override;
    void BufferData(int32_t id, int32_t format, const void* data, int32_t size, int32_t frequency) override;
    void BufferOwnData(int32_t id) override;
    bool IsBuffer(int32_t id) override;
    int32_t GetError() override;
    int32_t CheckError(const char* label) override;
    void Listenerf(int32_t parameter, float value) override;
    void Listener3f(int32_t parameter, float x, float y, float z) override;
    void Listenerfv(int32_t parameter, const float* values) override;
};

// A play-queue buffer the engine finished with, waiting for the front end's event.
struct QueueNotice {
    int32_t queueId = 0;
    int32_t bufferId = 0;
    uint8_t shutdown = 0;
};

// The game's sound records as the engine's voices see them. Each record gets a view made from
// it when first asked for; the view keeps what the engine changes (gain and its fade, pitch,
// loop points, start position) and takes again at every look-up what the assets may change
// (the engine buffer, the group, the length once known). A view goes with its record.
class AudioSoundJoin final : public AudioSoundTables {
public:
    explicit AudioSoundJoin(SoundAssets& assets) : m_assets(assets) {}

    EngineSound* Find(int32_t soundId) override;
    bool GroupLoaded(int32_t groupId) override;
    float GroupGain(int32_t groupId) override;
    void QueueBufferDone(int32_t queueId, int32_t bufferIndex, bool shutdown) override;

    // The record is being freed: its view goes too.
    void Forget(const CSound& sound);
    // The queue notices gathered since the last call, oldest first.
    std::vector<QueueNotice> TakeQueueNotices();

private:
    struct View {
        const CSound* record = nullptr;
        EngineSound sound;
    };

    SoundAssets& m_assets;
    std::unordered_map<int32_t, std::unique_ptr<View>> m_views;
    std::vector<QueueNotice> m_queueNotices;
};

// The playback-end notices: the engine registers and stops plays by voice slot, the mixer
// reports ended sources from the device thread, and the front end takes the finished plays.
class AudioNoticeJoin final : public AudioPlaybackNotices, public XQALSourceEndListener {
public:
    AudioNoticeJoin();

    // The engine whose voice slots name the sources; set once it is made.
    void SetEngine(AudioEngine* engine) { m_engine = engine; }

    void Register(int32_t sourceSlot, int32_t instanceId, int32_t soundId) override;
    void MarkStopped(int32_t sourceSlot, int32_t instanceId) override;
    void ClearAll() override { m_queue.ClearAll(); }
    void CollectEnded() override { m_queue.Drain(); }
    void SourcesEnded(const uint32_t* ids, int32_t count) override;

    // 0 and the oldest finished play, or 1 when none waits.
    int32_t Take(PlaybackNotice* out) { return m_queue.Take(out); }

private:
    int32_t SourceOfSlot(int32_t slot) const;

    AudioEngine* m_engine = nullptr;
    PlaybackNoticeQueue m_queue;
};
