// The playback-end notices: what each engine source is playing, and the ends of those plays
// (seen by the mixer, or a stop by the game) in the order they happened, as records for the
// front end's playback events. Shared by the device thread and the game thread under its own
// lock, which is never held together with the context lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

struct PlaybackNotice {
    int32_t instanceId = 0;
    int32_t soundId = 0;
    uint8_t stopped = 0;
};

class PlaybackNoticeQueue {
public:
    // sourceOfVoice: the engine source that a voice index is bound to.
    explicit PlaybackNoticeQueue(std::function<int32_t(int32_t voice)> sourceOfVoice)
        : m_sourceOfVoice(std::move(sourceOfVoice)) {}

    // A play started on the voice's source.
    void Register(int32_t voice, int32_t instanceId, int32_t soundId);
    // The game stopped the voice: its newest play ends as stopped, once.
    void MarkStopped(int32_t voice);
    // The mixer saw these sources end in its last block (device thread).
    void SourcesEnded(const int32_t* sources, size_t count);
    // Moves the due entries to the output, in the order they became due (once per tick). A
    // source that goesOn says is still playing (a stream that ran dry for a moment and is fed
    // again) keeps its entry until a later drain finds it ended.
    void Drain(const std::function<bool(int32_t source)>& goesOn = nullptr);
    // The oldest output entry: 0 and the record, or 1 when none waits (or out is null).
    int32_t Take(PlaybackNotice* out);
    // Every play still waiting ends as stopped: sources in ascending id order, oldest first.
    void ClearAll();

private:
    size_t PendingCount(int32_t source) const;

    std::function<int32_t(int32_t)> m_sourceOfVoice;
    std::map<int32_t, std::deque<PlaybackNotice>> m_perSource;
    std::vector<int32_t> m_pending;
    std::deque<PlaybackNotice> m_output;
    mutable std::mutex m_lock;
};
