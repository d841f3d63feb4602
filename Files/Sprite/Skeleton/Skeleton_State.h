// Playing animations on a skeleton: tracks of entries that play an animation and may cross-fade
// from the one before, the table of fade times between animation pairs, and the events keyed in
// the animations as time passes.
#pragma once

#include <memory>
#include <vector>

#include "Files/Sprite/Skeleton/Skeleton_Data.h"
#include "Files/Sprite/Skeleton/Skeleton_Pose.h"

namespace skel {

// Fade times between pairs of animations; pairs not listed use the default.
struct AnimationStateData {
    struct Mix {
        const Animation* from;
        const Animation* to;
        float duration;
    };
    const SkeletonData* data = nullptr;
    float defaultMix = 0;
    std::vector<Mix> mixes;  // newest first

    float GetMix(const Animation* from, const Animation* to) const;
    // Updates the pair's entry, or puts a new one first.
    void SetMix(const Animation* from, const Animation* to, float duration);
};

// What a listener hears about an entry.
enum class EventKind : int { Start = 0, Interrupt = 1, End = 2, Complete = 3, Dispose = 4, Event = 5 };

class AnimationState;
struct TrackEntry;
using StateListener = void (*)(AnimationState& state, EventKind kind, TrackEntry* entry, const EventKey* event);

struct TrackEntry {
    const Animation* animation = nullptr;
    TrackEntry* mixingFrom = nullptr;  // the entry fading out under this one
    TrackEntry* mixingTo = nullptr;
    int trackIndex = 0;
    bool loop = false;
    float trackTime = 0;
    float trackEnd = 3.4e38f;
    float timeScale = 1;
    float mixTime = 0;
    float mixDuration = 0;
    float eventLast = -1;  // track time up to which keyed events have been heard
    // Queued entries: `next` starts once this entry's track time reaches the next one's `delay`.
    // The current entry of a track waits out its own delay before its time runs.
    TrackEntry* next = nullptr;
    float delay = 0;
    // Hears this entry's events before the state's listener does.
    StateListener listener = nullptr;
    void* rendererObject = nullptr;
};

// The empty animation: no timelines; fading to it fades a track out.
const Animation& EmptyAnimation();

// Tracks are applied in order over the set-up pose, later tracks over earlier ones. Track times
// may be edited between updates (an update by 0 then only re-applies).
class AnimationState {
public:
    explicit AnimationState(const AnimationStateData& data) : data_(&data) {}
    ~AnimationState();
    AnimationState(const AnimationState&) = delete;
    AnimationState& operator=(const AnimationState&) = delete;

    // Plays an animation on a track, fading from what it played by the table's time.
    TrackEntry* SetAnimation(int track, const Animation* animation, bool loop);
    // Fades the track out over `mixDuration` seconds, after which the track is empty.
    TrackEntry* SetEmptyAnimation(int track, float mixDuration);
    // Queues an animation after the track's last entry. A delay above 0 is seconds of that entry's
    // track time; otherwise the new one starts (fading in by the table's time) so that the fade ends
    // when that entry completes (for a looping one, its next loop), moved by the delay.
    TrackEntry* AddAnimation(int track, const Animation* animation, bool loop, float delay);
    // Queues a fade-out of the track over `mixDuration`, after which the track is empty.
    TrackEntry* AddEmptyAnimation(int track, float mixDuration, float delay);
    void ClearTrack(int track);
    void ClearTracks();
    // Moves every track on by `delta` seconds, hearing the events keyed on the way.
    void Update(float delta);
    // Poses the skeleton: set-up pose, then every track's animations with their fades.
    void Apply(Skeleton& skeleton) const;

    TrackEntry* GetCurrent(int track) const;
    int TrackCount() const { return static_cast<int>(tracks_.size()); }
    const std::vector<TrackEntry*>& Tracks() const { return tracks_; }
    const AnimationStateData& Data() const { return *data_; }

    StateListener listener = nullptr;
    void* rendererObject = nullptr;

private:
    // A new entry on the track; `mix` < 0 takes the table's fade time from what the track played.
    TrackEntry* Start(int track, const Animation* animation, bool loop, float mix);
    TrackEntry* Queue(int track, const Animation* animation, bool loop, float delay, float mix);
    TrackEntry* NewEntry(int track, const Animation* animation, bool loop, float mix, const TrackEntry* previous);
    // Makes `entry` the track's current one: the old one fades out under it or is let go.
    void SetCurrent(int track, TrackEntry* entry);
    void UpdateTrack(int track, float delta);
    void DisposeChain(TrackEntry* entry);
    void DisposeQueue(TrackEntry* entry);
    void Dispose(TrackEntry* entry);
    void Notify(EventKind kind, TrackEntry* entry, const EventKey* event = nullptr);
    void FireEvents(TrackEntry* entry, float from, float to);

    const AnimationStateData* data_;
    std::vector<TrackEntry*> tracks_;
    // Entries disposed while an update is hearing events (a listener may replace the entry being
    // heard) are freed when the update ends.
    bool updating_ = false;
    std::vector<TrackEntry*> graveyard_;
};

}  // namespace skel
