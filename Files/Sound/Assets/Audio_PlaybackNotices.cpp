/*
 * Matches the ends of plays with the plays themselves. Register queues a play under its source,
 * MarkStopped and SourcesEnded note that an end is due there, Drain turns due ends into output
 * records and Take hands those out one by one. Each public method holds the one lock throughout,
 * so the callbacks it runs must not call back into the queue.
 */
#include "Files/Sound/Assets/Audio_PlaybackNotices.h"

#include <algorithm>

// The caller must hold the lock. A source stands in m_pending once per due end.
size_t PlaybackNoticeQueue::PendingCount(int32_t source) const {
    return static_cast<size_t>(std::count(m_pending.begin(), m_pending.end(), source));
}

void PlaybackNoticeQueue::Register(int32_t voice, int32_t instanceId, int32_t soundId) {
    std::lock_guard<std::mutex> hold(m_lock);
    const int32_t source = m_sourceOfVoice(voice);
    m_perSource[source].push_back(PlaybackNotice{instanceId, soundId, 0});
}

void PlaybackNoticeQueue::MarkStopped(int32_t voice) {
    std::lock_guard<std::mutex> hold(m_lock);
    const int32_t source = m_sourceOfVoice(voice);
    const auto it = m_perSource.find(source);
    if (it == m_perSource.end()) return;
    // An end already due for every play on the source would report one of them twice.
    if (PendingCount(source) >= it->second.size()) return;
    it->second.back().stopped = 1;
    m_pending.push_back(source);
}

void PlaybackNoticeQueue::SourcesEnded(const int32_t* sources, size_t count) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (size_t i = 0; i < count; ++i) {
        const auto it = m_perSource.find(sources[i]);
        const size_t plays = it != m_perSource.end() ? it->second.size() : 0;
        // Due ends never outnumber waiting plays: with one play and source 7 listed twice, the
        // first pass adds an end and the second finds 1 < 1 false.
        if (PendingCount(sources[i]) < plays) m_pending.push_back(sources[i]);
    }
}

void PlaybackNoticeQueue::Drain(const std::function<bool(int32_t source)>& goesOn) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<int32_t> kept;
    for (const int32_t source : m_pending) {
        const auto it = m_perSource.find(source);
        if (it == m_perSource.end()) continue;
        if (goesOn && goesOn(source)) {
            kept.push_back(source);
            continue;
        }
        m_output.push_back(it->second.front());
        it->second.pop_front();
        if (it->second.empty()) m_perSource.erase(it);
    }
    // Sources that go on stay due in their old order, ahead of ends added later.
    m_pending.swap(kept);
}

int32_t PlaybackNoticeQueue::Take(PlaybackNotice* out) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!out || m_output.empty()) return 1;
    *out = m_output.front();
    m_output.pop_front();
    return 0;
}

void PlaybackNoticeQueue::ClearAll() {
    // Records already in the output stay there, ahead of the ones added here.
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& [source, plays] : m_perSource)
        for (PlaybackNotice notice : plays) {
            notice.stopped = 1;
            m_output.push_back(notice);
        }
    m_perSource.clear();
    m_pending.clear();
}
