/*
 * Plays animations on numbered tracks, each holding a current entry, the entries queued behind it
 * through next, and an older entry it fades from through mixingFrom. Start replaces the current
 * entry and Queue appends one; SetCurrent swaps entries in, links the fade and tells the
 * listeners. Update moves the times on and promotes queued entries, while Apply only reads those
 * times to pose a skeleton, so a frame calls Update and then Apply. The state owns its entries: a
 * pointer to one is valid until that entry is disposed.
 */
#include "Files/Sprite/Skeleton/Skeleton_State.h"

#include <algorithm>
#include <cmath>

#include "Files/Sprite/Skeleton/Skeleton_Animation.h"

namespace skel {

namespace {

// Tracks beyond this are refused: a track index comes from game code.
constexpr int kMaxTracks = 1000;
// Loops heard in one update at most: a huge step must not spin over every pass of a short loop.
constexpr double kMaxLoopsPerUpdate = 1000;

}  // namespace

// Entries keep this address and mixes are looked up by address, so every caller must get the same
// object.
const Animation& EmptyAnimation() {
    static const Animation empty = [] {
        Animation a;
        a.name = "<empty>";
        return a;
    }();
    return empty;
}

float AnimationStateData::GetMix(const Animation* from, const Animation* to) const {
    for (const Mix& m : mixes)
        if (m.from == from && m.to == to) return m.duration;
    return defaultMix;
}

// A pair already listed is changed in place, so repeated calls do not pile up duplicates.
void AnimationStateData::SetMix(const Animation* from, const Animation* to, float duration) {
    for (Mix& m : mixes)
        if (m.from == from && m.to == to) {
            m.duration = duration;
            return;
        }
    mixes.insert(mixes.begin(), Mix{from, to, duration});
}

// The queue hangs off the current entry, so it must go before DisposeChain frees that entry.
AnimationState::~AnimationState() {
    for (TrackEntry*& t : tracks_) {
        DisposeQueue(t);
        DisposeChain(t);
        t = nullptr;
    }
}

void AnimationState::Notify(EventKind kind, TrackEntry* entry, const EventKey* event) {
    if (entry->listener) entry->listener(*this, kind, entry, event);
    if (listener) listener(*this, kind, entry, event);
}

// During Update a listener can replace the entry UpdateTrack is still working on, so deletion
// waits until the tracks are done. At other times the pointer is dead on return.
void AnimationState::Dispose(TrackEntry* entry) {
    Notify(EventKind::Dispose, entry);
    if (updating_) graveyard_.push_back(entry);
    else delete entry;
}

// Follows mixingFrom only; a queue behind the entry must be released separately.
void AnimationState::DisposeChain(TrackEntry* entry) {
    while (entry != nullptr) {
        TrackEntry* from = entry->mixingFrom;
        Dispose(entry);
        entry = from;
    }
}

void AnimationState::DisposeQueue(TrackEntry* entry) {
    if (entry == nullptr) return;
    TrackEntry* queued = entry->next;
    entry->next = nullptr;
    while (queued != nullptr) {
        TrackEntry* after = queued->next;
        Dispose(queued);
        queued = after;
    }
}

TrackEntry* AnimationState::GetCurrent(int track) const {
    return track >= 0 && track < TrackCount() ? tracks_[track] : nullptr;
}

// A negative mix asks for the listed mix from the previous animation, or 0 when there is none; an
// explicit 0 stays a hard cut.
TrackEntry* AnimationState::NewEntry(int track, const Animation* animation, bool loop, float mix,
                                     const TrackEntry* previous) {
    auto* entry = new TrackEntry;
    entry->animation = animation;
    entry->trackIndex = track;
    entry->loop = loop;
    entry->mixDuration = mix >= 0 ? mix : previous != nullptr ? data_->GetMix(previous->animation, animation) : 0.0f;
    return entry;
}

void AnimationState::SetCurrent(int track, TrackEntry* entry) {
    TrackEntry* current = tracks_[track];
    if (current != nullptr) {
        Notify(EventKind::Interrupt, current);
        Notify(EventKind::End, current);
        // The fade is kept one link deep: if A is still fading into B when C arrives, A is dropped
        // and C fades from B alone.
        if (entry->mixDuration > 0) {
            // The old entry fades out under the new one; what it faded from is no longer heard.
            DisposeChain(current->mixingFrom);
            current->mixingFrom = nullptr;
            entry->mixingFrom = current;
            current->mixingTo = entry;
        } else {
            DisposeChain(current);
        }
    }
    tracks_[track] = entry;
    // Sent once the track holds the new entry, so a listener asking for the current one gets it.
    Notify(EventKind::Start, entry);
}

TrackEntry* AnimationState::Start(int track, const Animation* animation, bool loop, float mix) {
    if (track < 0 || track >= kMaxTracks || animation == nullptr) return nullptr;
    if (track >= TrackCount()) tracks_.resize(static_cast<size_t>(track) + 1, nullptr);
    // Must come before SetCurrent, which may free the entry that holds the queue.
    DisposeQueue(tracks_[track]);
    TrackEntry* entry = NewEntry(track, animation, loop, mix, tracks_[track]);
    SetCurrent(track, entry);
    return entry;
}

TrackEntry* AnimationState::SetAnimation(int track, const Animation* animation, bool loop) {
    return Start(track, animation, loop, -1);
}

TrackEntry* AnimationState::SetEmptyAnimation(int track, float mixDuration) {
    TrackEntry* e = Start(track, &EmptyAnimation(), false, std::isfinite(mixDuration) && mixDuration > 0 ? mixDuration : 0);
    // Lets UpdateTrack clear the track by itself once the fade is over.
    if (e != nullptr) e->trackEnd = e->mixDuration;
    return e;
}

namespace {

// The track time at which an entry next completes: its end, or for a looping one the end of the
// loop it is in. An entry with nothing to play, or already past its end, completes now.
float CompletionTime(const TrackEntry& e) {
    const float d = e.animation->duration;
    if (d <= 0) return e.trackTime;
    // With a duration of 2 and a track time of 5 this gives 2 * (1 + 2) = 6; exactly on a
    // boundary, at 4, it also gives 6.
    if (e.loop) return d * (1 + std::floor(e.trackTime / d));
    return e.trackTime < d ? d : e.trackTime;
}

float CleanDelay(float delay) { return std::isfinite(delay) ? std::min(delay, 3.0e38f) : 0.0f; }

}  // namespace

TrackEntry* AnimationState::Queue(int track, const Animation* animation, bool loop, float delay, float mix) {
    if (track < 0 || track >= kMaxTracks || animation == nullptr) return nullptr;
    if (track >= TrackCount()) tracks_.resize(static_cast<size_t>(track) + 1, nullptr);
    delay = CleanDelay(delay);
    TrackEntry* last = tracks_[track];
    while (last != nullptr && last->next != nullptr) last = last->next;
    TrackEntry* entry = NewEntry(track, animation, loop, mix, last);
    // On an empty track the entry becomes current and Start is heard at once; its delay then only
    // holds back its time.
    if (last == nullptr) {
        SetCurrent(track, entry);
        entry->delay = std::max(0.0f, delay);
        return entry;
    }
    // A delay of 0 or less counts from the previous entry's completion, less the mix, so the fade
    // ends there: duration 2, mix 0.3 and delay 0 give 1.7.
    if (delay <= 0) delay = std::max(0.0f, delay + CompletionTime(*last) - entry->mixDuration);
    entry->delay = delay;
    last->next = entry;
    return entry;
}

TrackEntry* AnimationState::AddAnimation(int track, const Animation* animation, bool loop, float delay) {
    return Queue(track, animation, loop, delay, -1);
}

TrackEntry* AnimationState::AddEmptyAnimation(int track, float mixDuration, float delay) {
    const float mix = std::isfinite(mixDuration) && mixDuration > 0 ? mixDuration : 0;
    TrackEntry* e = Queue(track, &EmptyAnimation(), false, delay, mix);
    if (e != nullptr) e->trackEnd = mix;
    return e;
}

void AnimationState::ClearTrack(int track) {
    if (track < 0 || track >= TrackCount() || tracks_[track] == nullptr) return;
    TrackEntry* current = tracks_[track];
    Notify(EventKind::End, current);
    DisposeQueue(current);
    DisposeChain(current);
    tracks_[track] = nullptr;
}

void AnimationState::ClearTracks() {
    for (int i = 0; i < TrackCount(); ++i) ClearTrack(i);
}

// Keys are heard after `from` and up to `to` inclusive, so consecutive updates do not repeat one
// on the boundary. For a loop of 2 going from 1.5 to 4.2, a key at 1.8 is heard at 1.8 and 3.8.
void AnimationState::FireEvents(TrackEntry* e, float from, float to) {
    const Animation& a = *e->animation;
    if (a.events.empty() || !(to > from)) return;
    const double d = a.duration;
    if (!e->loop || d <= 0) {
        for (const EventKey& k : a.events)
            if (k.time > from && k.time <= to) Notify(EventKind::Event, e, &k);
        return;
    }
    double first = std::floor(std::max(0.0, double(from)) / d), last = std::floor(double(to) / d);
    // Past the limit the oldest loops are skipped and the latest kept.
    if (last - first > kMaxLoopsPerUpdate) first = last - kMaxLoopsPerUpdate;
    for (double loop = first; loop <= last; ++loop)
        for (const EventKey& k : a.events) {
            double t = loop * d + k.time;
            if (t > from && t <= to) Notify(EventKind::Event, e, &k);
        }
}

void AnimationState::UpdateTrack(int i, float delta) {
    TrackEntry* e = tracks_[i];
    float step = delta * e->timeScale;
    if (e->delay > 0) {
        // Not started yet: the wait uses up the step first.
        e->delay -= step;
        if (e->delay > 0) return;
        // What is left of the step: a delay of 0.1 and a step of 0.25 move the entry by 0.15.
        step = -e->delay;
        e->delay = 0;
    }
    const float before = e->trackTime;
    e->trackTime += step;
    if (e->eventLast > e->trackTime) e->eventLast = e->trackTime;  // moved back: hear on from here
    FireEvents(e, e->eventLast, e->trackTime);
    if (tracks_[i] != e) return;  // a listener changed the track
    e->eventLast = e->trackTime;
    const float d = e->animation->duration;
    if (d > 0 && step > 0 && before < d && e->trackTime >= d && !e->loop) Notify(EventKind::Complete, e);
    // Several loops passed in one step give a single Complete.
    if (d > 0 && step > 0 && e->loop && std::floor(before / d) < std::floor(e->trackTime / d))
        Notify(EventKind::Complete, e);
    if (tracks_[i] != e) return;
    // Fades run on the unscaled delta, so an entry's timeScale does not alter its fade. mixTime is
    // tested before it grows, which leaves Apply one pass at full mix before the old entry goes.
    for (TrackEntry* f = e; f->mixingFrom != nullptr;) {
        TrackEntry* from = f->mixingFrom;
        // A fade that was applied whole (mix 1) lets the old entry go now.
        if (f->mixTime >= f->mixDuration) {
            DisposeChain(from);
            f->mixingFrom = nullptr;
            break;
        }
        from->trackTime += delta * from->timeScale;
        f->mixTime += delta;
        f = from;
    }
    if (TrackEntry* next = e->next; next != nullptr && e->trackTime >= next->delay) {
        // The queued entry starts where this one's time passed its delay.
        const float over = e->trackTime - next->delay;
        // Turns the overshoot back into unscaled time: 0.4 over at timeScale 2 is 0.2, which the
        // next entry then scales by its own rate.
        const float seconds = e->timeScale != 0 ? over / e->timeScale : 0.0f;
        TrackEntry* rest = next->next;
        // The delay is zeroed so the entry does not wait a second time once it is current.
        e->next = nullptr, next->next = nullptr, next->delay = 0;
        SetCurrent(i, next);  // may let `e` go
        next->next = rest;
        next->trackTime = seconds * next->timeScale;
        next->mixTime = seconds;
        return;
    }
    if (e->trackTime >= e->trackEnd && e->mixingFrom == nullptr) ClearTrack(i);
}

// Calls from a listener during an update are ignored, as is a delta that is not finite, which
// would spoil every time it was added to.
void AnimationState::Update(float delta) {
    if (!std::isfinite(delta) || updating_) return;
    updating_ = true;
    // The count is read again on each pass because a listener may add tracks.
    for (int i = 0; i < TrackCount(); ++i)
        if (tracks_[i] != nullptr) UpdateTrack(i, delta);
    updating_ = false;
    for (TrackEntry* dead : graveyard_) delete dead;
    graveyard_.clear();
}

namespace {

// The older entry is laid down first at full alpha and the newer one over it by its mix: a mixTime
// of 0.1 out of 0.4 gives 0.25.
void ApplyEntry(Skeleton& sk, const TrackEntry& e, float alpha, bool first, bool switches) {
    if (e.mixingFrom != nullptr) {
        ApplyEntry(sk, *e.mixingFrom, alpha, first, false);
        const float mix = e.mixDuration > 0 ? std::min(1.0f, e.mixTime / e.mixDuration) : 1.0f;
        // Done only for the lowest track in use; later tracks lie over a pose already laid down by
        // those below.
        if (first) FadeToSetup(sk, *e.mixingFrom->animation, *e.animation, mix * alpha);
        ApplyAnimation(sk, *e.animation, e.trackTime, e.loop, mix * alpha, switches);
        return;
    }
    ApplyAnimation(sk, *e.animation, e.trackTime, e.loop, alpha, switches);
}

}  // namespace

// Tracks go on in index order, so higher ones land on top. An entry still waiting out its delay is
// applied too, at its standing time.
void AnimationState::Apply(Skeleton& skeleton) const {
    bool first = true;
    for (const TrackEntry* e : tracks_) {
        if (e == nullptr) continue;
        ApplyEntry(skeleton, *e, 1.0f, first, true);
        first = false;
    }
}

}  // namespace skel
