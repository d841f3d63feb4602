// The sound tables as the engine's voices see them: each sound record of the four tables has an
// engine view that follows it, the buffers a play queue has played through are handed back, and
// the queue notices that game code hears about wait in a list here until the frame takes them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "Files/Sound/Assets/Audio_SoundTables.h"
#include "Files/Sound/Engine/Audio_Engine.h"

// One block of a play queue played through (shutdown 0) or let go with its queue (shutdown 1).
struct QueueNotice {
    int32_t queueId = 0;
    int32_t bufferIndex = -1;
    uint8_t shutdown = 0;
    bool operator==(const QueueNotice&) const = default;
};

class EngineSoundView final : public AudioSoundTables {
public:
    explicit EngineSoundView(SoundAssets& sounds) : m_sounds(sounds) {}

    EngineSound* Find(int32_t soundId) override;
    bool GroupLoaded(int32_t groupId) override;
    float GroupGain(int32_t groupId) override;
    int32_t ReleaseQueuedBuffer(uint32_t buffer) override;
    void QueueBufferDone(int32_t queueId, int32_t bufferIndex, bool shutdown) override;
    void ReleaseDestroyedStreams(const std::function<bool(int32_t soundId)>& stillPlaying) override;

    SoundAssets& Sounds() { return m_sounds; }
    // A record that left its table: a new one in its slot (perhaps at the same address) starts
    // a view of its own.
    void Forget(int32_t id) { m_views.erase(id); }
    // The record is being freed: its view goes too.
    void Forget(const CSound& sound);
    // Everything forgotten: the end of a game.
    void Clear();
    // A stream whose destroy-pending flag was set waits here until no channel plays it.
    void AwaitStreamRelease(int32_t id) { m_pendingStreams.push_back(id); }

    // ---- queue notices ----
    void AddNotice(const QueueNotice& notice) { m_notices.push_back(notice); }
    int32_t NoticeCount() const { return static_cast<int32_t>(m_notices.size()); }
    // Copies every pending notice, oldest first, and empties the list.
    void TakeNotices(QueueNotice* destination);

private:
    struct Entry {
        const CSound* record = nullptr;
        EngineSound view;
    };
    SoundAssets& m_sounds;
    std::map<int32_t, Entry> m_views;
    std::vector<int32_t> m_pendingStreams;
    std::vector<QueueNotice> m_notices;
};

// The engine's view of the game's sound tables (Audio_Sounds()).
EngineSoundView& Audio_SoundView();
