// What joins the playback-end notices of the sound assets to the engine: fed by the mixer and
// read by the front end.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Files/Sound/Assets/Audio_PlaybackNotices.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/XQAL/XQAL_BusMixer.h"

class CSound;
class SoundAssets;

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
    void CollectEnded() override;
    void SourcesEnded(const uint32_t* ids, int32_t count) override;

    // 0 and the oldest finished play, or 1 when none waits.
    int32_t Take(PlaybackNotice* out) { return m_queue.Take(out); }

private:
    int32_t SourceOfSlot(int32_t slot) const;
    // Whether the source is a streamed voice's whose channel still has data: it ran dry for a
    // moment and its channel starts it again.
    bool StreamGoesOn(int32_t source) const;

    AudioEngine* m_engine = nullptr;
    PlaybackNoticeQueue m_queue;
};
