// An instance's skeleton: its tracks and animation frames, the pose update that follows the
// instance's image index, its bounds and the animation events it raises.
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Code/Interpreter/VM_Compare.h"
#include "Files/Sprite/Skeleton/Skeleton_Animation.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Support/Values/Support_Data_Structures.h"

namespace {

constexpr double kPi32 = 3.1415927410125732;  // pi as an f32, widened

// Listener set on each state by InitFromData. Animation events reach the game only while an owner
// instance and link are set, so a pose made without them raises nothing.
void OnAnimationEvent(skel::AnimationState& state, skel::EventKind kind, skel::TrackEntry* entry,
                      const skel::EventKey* event) {
    CInstance* owner = Skeleton_GetOwner();
    SkeletonOwnerLink* link = Skeleton_GetOwnerLink();
    if (kind != skel::EventKind::Event || event == nullptr || owner == nullptr || link == nullptr) return;
    auto* self = static_cast<CSkeletonInstance*>(state.rendererObject);
    // The key holds only an index into the event definitions. An index out of range leaves d null,
    // and the map then gets an empty name.
    const skel::EventData* d =
        self && self->data && event->data >= 0 && size_t(event->data) < self->data->events.size()
            ? &self->data->events[event->data]
            : nullptr;
    // A string on the key itself wins over the definition's default. The map entries below borrow
    // text's characters, so the string must outlive the CreateDsMapFrom call.
    const std::string& text = event->hasString ? event->stringValue : d ? d->stringValue : event->stringValue;
    const DsMapEntry entries[] = {{"name", 0, d ? d->name.c_str() : ""},
                                  {"track", double(entry->trackIndex), nullptr},
                                  {"integer", double(event->intValue), nullptr},
                                  {"float", double(event->floatValue), nullptr},
                                  {"string", 0, text.c_str()}};
    link->PerformAnimationEvent(owner, CreateDsMapFrom(entries, 5));
}

}  // namespace

// A null or invalid sprite leaves data, state and skeleton unset, which is why other methods test
// them before use.
CSkeletonInstance::CSkeletonInstance(CSkeletonSprite* sprite) : owner(sprite) {
    if (sprite != nullptr && sprite->IsValid()) {
        data = &sprite->data;
        // data points into the sprite, so the sprite's lifetime is kept beside it; CloneFrom asks
        // DataAlive before it reads from a source.
        dataLifetime = sprite->lifetime;
        InitFromData();
    }
}

CSkeletonInstance::~CSkeletonInstance() {
    ReleaseCombinedSkin();
    // The state first: its entries report their disposal while the skeleton still exists.
    state.reset();
    // The state was built on a reference to stateData, so this can go only after the state.
    stateData.reset();
    skeleton.reset();
}

// Needs data to be set already. The constructor and CloneFrom both come through here, and the
// listener is in place before the first animation starts.
void CSkeletonInstance::InitFromData() {
    skeleton = std::make_unique<skel::Skeleton>(skel::MakeSkeleton(*data));
    skeleton->yDown = true;
    stateData = std::make_unique<skel::AnimationStateData>();
    stateData->data = data;
    state = std::make_unique<skel::AnimationState>(*stateData);
    // OnAnimationEvent gets back to this object through this pointer, so the instance must stay at
    // one address while the state lives.
    state->rendererObject = this;
    state->listener = OnAnimationEvent;
    if (!data->animations.empty()) StartFirst(&data->animations[0]);
    SetSkin(nullptr);
}

void CSkeletonInstance::StartFirst(const skel::Animation* a) {
    if (!state || a == nullptr) return;
    const skel::TrackEntry* cur = state->GetCurrent(0);
    // With no mix time between the two animations, the track goes to the empty animation first, so
    // the new one does not follow straight on from the old.
    if (cur != nullptr && cur->animation != nullptr && stateData->GetMix(cur->animation, a) == 0)
        state->SetEmptyAnimation(0, 0);
    const skel::TrackEntry* e = state->SetAnimation(0, a, true);
    animation = a;
    // Without a mix the animation starts over from frame 0, and reset makes the next PoseStep
    // apply it even if nothing else changed. With a mix the frame number carries on.
    if (e != nullptr && e->mixDuration == 0) {
        frame = 0;
        reset = true;
    }
}

// Copies the source's look and frame rather than its whole state: of the tracks, only the
// animation on track 0 is taken over. A source without live data leaves this instance as it was.
void CSkeletonInstance::CloneFrom(const CSkeletonInstance& src) {
    if (src.data == nullptr || !src.DataAlive()) return;
    owner = src.owner;
    data = src.data;
    dataLifetime = src.dataLifetime;
    InitFromData();
    if (const skel::TrackEntry* t = src.Track(0); t != nullptr && t->animation != nullptr) StartFirst(t->animation);
    if (src.combinedSkin != nullptr) SetCombinedSkin(src.combinedSkin);
    else SetSkin(src.GetSkinName().c_str());
    // Attachments and pages are parallel lists. Each copied attachment must point at this
    // instance's own page copy, or it would depend on a page the source owns.
    for (size_t i = 0; i < src.customAttachments.size(); ++i) {
        customAttachments.push_back(std::make_unique<skel::Attachment>(*src.customAttachments[i]));
        customPages.push_back(std::make_unique<AtlasPageTexture>(*src.customPages[i]));
        customAttachments.back()->rendererObject = customPages.back().get();
        customAttachments.back()->refCount = 1;
    }
    // Attachments are set by name, not by pointer, so none of the source's own objects are shared.
    // This comes after the custom copies are made so that their names can be found.
    for (size_t i = 0; i < skeleton->slots.size() && i < src.skeleton->slots.size(); ++i) {
        const skel::Attachment* a = src.skeleton->slots[i].attachment;
        SetAttachment(data->slots[i].name.c_str(), a ? a->name.c_str() : nullptr, false);
    }
    // InitFromData made a fresh stateData, so appending cannot repeat earlier entries. StartFirst
    // has already run, so the opening animation started without these mixes.
    for (const auto& m : src.stateData->mixes) stateData->mixes.push_back(m);
    drawCollision = src.drawCollision;
    // Forces a pose even where frame and placement already match. With no instance passed,
    // PoseStep performs no event on an owner.
    reset = true;
    UpdatePose(src.frame, src.skeleton->x, src.skeleton->y, src.skeleton->scaleX, src.skeleton->scaleY, src.angle,
               nullptr, nullptr);
    // The jump to the source's frame is not playback, so its direction is dropped; otherwise the
    // next step could be mistaken for a wrap past the end.
    direction = 0;
    reset = false;
}

skel::TrackEntry* CSkeletonInstance::Track(int32_t track) const { return state ? state->GetCurrent(track) : nullptr; }

// Returns true only when track 0 fades into the new animation. False covers failure, other tracks
// and a start from frame 0 alike, so it does not by itself mean that nothing was set.
bool CSkeletonInstance::SetAnimation(const char* name, int32_t track, bool loop, CInstance* instance) {
    if (data == nullptr || !state) return false;
    const skel::Animation* a = nullptr;
    // A null name picks the first animation, but on track 0 only; on other tracks it is refused
    // like an unknown name.
    if (name == nullptr) {
        if (track == 0 && !data->animations.empty()) a = &data->animations[0];
    } else if (int i = data->findAnimation(name); i >= 0) {
        a = &data->animations[i];
    }
    if (a == nullptr || track < 0) return false;
    const skel::TrackEntry* cur = state->GetCurrent(track);
    if (cur != nullptr && cur->animation != nullptr && stateData->GetMix(cur->animation, a) == 0) {
        state->SetEmptyAnimation(track, 0);
        SkeletonOwnerLink* link = Skeleton_GetOwnerLink();
        // An instance with image speed 0 does not move its frame on by itself, so the state gets a
        // small step here, between the empty animation and the new one.
        if (instance != nullptr && link != nullptr && link->ImageSpeed(instance) == 0.0f) state->Update(0.001f);
    }
    const skel::TrackEntry* e = state->SetAnimation(track, a, loop);
    // animation, frame and reset follow track 0 alone; the other tracks play on top without
    // touching them.
    if (track != 0) return false;
    animation = a;
    if (e != nullptr && e->mixDuration != 0) return true;
    frame = 0;
    reset = true;
    return false;
}

// With withEmpty the track fades to the empty animation over mixDuration; otherwise it is cleared
// at once and mixDuration is ignored.
void CSkeletonInstance::ClearTrack(int32_t track, bool withEmpty, float mixDuration) {
    if (!state || track < 0 || track >= state->TrackCount()) return;
    if (withEmpty) state->SetEmptyAnimation(track, mixDuration);
    else state->ClearTrack(track);
}

// The pair is ordered: StartFirst and SetAnimation look it up as current animation, then new one.
// An unknown name leaves the mixes unchanged.
void CSkeletonInstance::SetMix(const char* from, const char* to, float duration) {
    if (data == nullptr || !stateData || from == nullptr || to == nullptr) return;
    const int f = data->findAnimation(from), t = data->findAnimation(to);
    if (f < 0 || t < 0) return;
    stateData->SetMix(&data->animations[f], &data->animations[t], duration);
}

// Both outputs are written even when the result is false. True guarantees a positive fps and an
// entry with an animation, so callers may divide by fps and read the duration.
bool CSkeletonInstance::TrackTimes(int32_t track, int32_t* fps, const skel::TrackEntry** entry) const {
    *fps = Skeleton_WholeFps();
    *entry = Track(track);
    return *fps > 0 && *entry != nullptr && (*entry)->animation != nullptr;
}

float CSkeletonInstance::GetTrackFrame(int32_t track) const {
    int32_t fps = 0;
    const skel::TrackEntry* e = nullptr;
    if (!TrackTimes(track, &fps, &e)) return 0;
    const double length = double(fps) * e->animation->duration;
    // Track time keeps growing over loops, so it is folded into one pass: at 30 fps a 2 second
    // animation has 60 frames, and a track time of 2.5 gives 75, which becomes frame 15.
    return length > 0 ? float(std::fmod(double(fps) * e->trackTime, length)) : 0.0f;
}

// The reverse of GetTrackFrame: at 30 fps with a 2 second animation, frame 75 folds to 15 and sets
// the track time to 0.5.
void CSkeletonInstance::SetTrackFrame(int32_t track, float f) {
    int32_t fps = 0;
    const skel::TrackEntry* e = nullptr;
    if (!TrackTimes(track, &fps, &e)) return;
    const double length = double(fps) * e->animation->duration;
    Track(track)->trackTime = length > 0 ? float(std::fmod(double(f), length) / fps) : 0.0f;
    // The event position moves along with the time, so events lying between the old and new places
    // are not raised by the jump.
    Track(track)->eventLast = Track(track)->trackTime;
    reset = true;
}

bool CSkeletonInstance::IsTrackLooping(int32_t track) const {
    const skel::TrackEntry* e = Track(track);
    return e != nullptr && e->loop;
}

// A looping entry does not count as finished, however long it has played.
bool CSkeletonInstance::IsTrackFinished(int32_t track) const {
    const skel::TrackEntry* e = Track(track);
    return e != nullptr && e->animation != nullptr && !e->loop && e->trackTime >= e->animation->duration;
}

// The empty animation used for fades and cleared tracks is reported as no name at all.
std::string CSkeletonInstance::GetTrackAnimationName(int32_t track) const {
    const skel::TrackEntry* e = Track(track);
    if (e == nullptr || e->animation == nullptr || e->animation == &skel::EmptyAnimation()) return "";
    return e->animation->name;
}

// Uses the sprite's own seconds per frame, not the game speed: 2 seconds at 0.05 gives 40 frames.
float CSkeletonInstance::GetTrackDurationFrames(int32_t track, const CSprite* sprite) const {
    const skel::TrackEntry* e = Track(track);
    const double spf = SkeletonSprite_SecondsPerFrame(sprite);
    if (e == nullptr || e->animation == nullptr || spf <= 0) return 0;
    return float(e->animation->duration / spf);
}

double CSkeletonInstance::GetAnimationDuration(const char* name) const {
    const int i = data && name ? data->findAnimation(name) : -1;
    if (i < 0) {
        MainLogConsole.Output("WARNING: Could not find animation \"%s\"\n", name ? name : "");
        return 0;
    }
    return data->animations[i].duration;
}

int32_t CSkeletonInstance::GetAnimationFrames(const char* name) const {
    const double d = GetAnimationDuration(name);
    // Half a frame is added before the conversion: 30 fps for 1.25 seconds is 37.5, so 38.0 is
    // converted.
    const double frames = double(Skeleton_WholeFps()) * d + 0.5;
    return Real_ToIntSaturated<int32_t>(frames);
}

// Each failure logs its own warning and returns an empty list. An event keyed several times gives
// one entry per key.
std::vector<float> CSkeletonInstance::GetEventFrames(const char* event, const char* anim) const {
    std::vector<float> frames;
    const int i = data && anim ? data->findAnimation(anim) : -1;
    const char* aname = anim ? anim : "";
    if (i < 0) {
        MainLogConsole.Output("WARNING: Could not find animation \"%s\"\n", aname);
        return frames;
    }
    const skel::Animation& a = data->animations[i];
    if (!a.HasTimelines()) {
        MainLogConsole.Output("WARNING: Animation \"%s\" has no timelines\n", aname);
        return frames;
    }
    if (!a.hasEventTimeline) {
        MainLogConsole.Output("WARNING: Could not find any events in animation \"%s\"\n", aname);
        return frames;
    }
    // The frame rate is not made whole here and the results are not rounded: a key at 0.5 seconds
    // at 25 fps gives 12.5.
    const double fps = FrameTimer_GetFPS();
    for (const skel::EventKey& k : a.events)
        if (event != nullptr && data->events[k.data].name == event) frames.push_back(float(fps * k.time));
    if (frames.empty())
        MainLogConsole.Output("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n",
                              event ? event : "", aname);
    return frames;
}

// Expects a negative step in seconds and an existing state; PoseStep checks both before calling.
void CSkeletonInstance::Rewind(float step) {
    for (skel::TrackEntry* e : state->Tracks()) {
        if (e == nullptr) continue;
        e->trackTime += step;
        // What the entry fades from goes back as well, never below its start.
        for (skel::TrackEntry* to = e; to->mixingFrom != nullptr; to = to->mixingFrom) {
            skel::TrackEntry* from = to->mixingFrom;
            from->trackTime = std::max(0.0f, from->trackTime + step * from->timeScale);
            // The fade itself still moves forward while the animations run back, so a mix can
            // complete during reverse playback.
            to->mixTime += std::fabs(step);
        }
        if (e->trackTime < 0) {
            const float d = e->animation ? e->animation->duration : 0.0f;
            // A looping entry wraps from its end: with a duration of 2, a time of -0.5 becomes
            // 1.5, and so does -4.5. Others stop at 0.
            e->trackTime = e->loop && d > 0 ? d - std::fmod(-e->trackTime, d) : 0.0f;
        }
    }
}

// An event run during a pose may release the skeleton being posed. It is then only marked, and
// UpdatePose deletes it; callers must not use the pointer afterwards.
void SkeletonInstance_Release(CSkeletonInstance* skeleton) {
    if (skeleton == nullptr) return;
    if (skeleton->busy > 0) skeleton->doomed = true;
    else delete skeleton;
}

// Keeps the object alive around PoseStep, whose events can release it or call back in. True when a
// new pose was applied.
bool CSkeletonInstance::UpdatePose(float f, float x, float y, float xs, float ys, float angleDeg, CInstance* instance,
                                   const CSprite* sprite) {
    ++busy;
    const bool posed = PoseStep(f, x, y, xs, ys, angleDeg, instance, sprite);
    // Only the outermost call deletes, as busy counts nested ones. After this line no member may
    // be touched, hence the local result.
    if (--busy == 0 && doomed) delete this;
    return posed;
}

bool CSkeletonInstance::PoseStep(float f, float x, float y, float xs, float ys, float angleDeg, CInstance* instance,
                                 const CSprite* sprite) {
    if (!skeleton || !state) return false;
    // The frame is compared with a tolerance, while position, scale and angle below must match
    // exactly to skip the pose.
    const bool changed = std::fabs(double(frame) - double(f)) > g_CompareEpsilon;
    SkeletonOwnerLink* link = Skeleton_GetOwnerLink();
    bool posed = false;
    if (reset || changed || x != skeleton->x || y != skeleton->y || xs != skeleton->scaleX || ys != skeleton->scaleY ||
        angleDeg != angle) {
        if (sprite == nullptr && instance != nullptr && link != nullptr) sprite = Sprite_Data(link->SpriteIndexOf(instance));
        const double spf = SkeletonSprite_SecondsPerFrame(sprite);
        const skel::TrackEntry* t0 = state->GetCurrent(0);
        // The length of track 0's animation in frames, or 0 when there is no animation or no
        // usable frame time.
        const double length = t0 != nullptr && t0->animation != nullptr && spf > 0 ? t0->animation->duration / spf : 0.0;
        if (reset && length == 0) {
            state->Update(1.0f);
        } else if (changed && f != frame) {
            // A direction is noted only for a step shorter than half the animation; a longer one
            // may be a jump or a wrap and counts as 0.
            const int32_t dir = length * 0.5 > std::fabs(double(f) - frame) ? (f > frame ? 1 : -1) : 0;
            double from = frame, to = f;
            // Forward playback that wrapped: with 60 frames, going from 58 to 1 is taken as 58 to
            // 61, a step of 3 frames rather than 57 back. The next line mirrors this for reverse
            // playback, 1 to 58 becoming 61 to 58.
            if (direction > 0 && f < frame) to = f + length;
            if (direction < 0 && f > frame) from = frame + length;
            float step = float((to - from) * spf);
            if (step < 0) {
                // Rewind has moved the times itself, so the state is then updated with a step of
                // 0.
                Rewind(step);
                step = 0;
            }
            state->Update(step);
            // The second fmod handles negative frames: with a length of 60, -5 becomes 55, 65
            // becomes 5 and -60 becomes 0.
            if (length > 0 && (f < 0 || f >= length)) f = float(std::fmod(std::fmod(double(f), length) + length, length));
            direction = dir;
            frame = f;
        } else if (reset && f == frame) {
            state->Update(0);
        }
        state->Apply(*skeleton);
        // Placement goes on the skeleton but the angle does not; UpdateBounds turns the polygons
        // by it instead.
        skeleton->x = x, skeleton->y = y, skeleton->scaleX = xs, skeleton->scaleY = ys;
        reset = false;
        angle = angleDeg;
        posed = true;
    } else if (instance == nullptr) {
        return false;
    }
    // Performed even when the pose did not change, and before UpdateBounds, so that what the event
    // does to the skeleton shows in the world transforms and bounds.
    if (instance != nullptr && link != nullptr) link->PerformOther(instance, 58);
    UpdateBounds();
    return posed;
}

bool CSkeletonInstance::PoseAtTime(float seconds, float x, float y, float xs, float ys, float angleDeg) {
    const skel::TrackEntry* t0 = Track(0);
    const double duration = animation ? animation->duration : 0.0;
    const double frames = t0 && t0->animation ? t0->animation->duration * FrameTimer_GetFPS() : 0.0;
    // Rounds to the nearest whole frame: 0.5 seconds into a 2 second animation at 60 fps is 0.25
    // of 120, frame 30.
    const double f = duration > 0 ? std::floor(seconds / duration * frames + 0.5) : 0.0;
    return UpdatePose(float(f), x, y, xs, ys, angleDeg, nullptr, nullptr);
}

void CSkeletonInstance::UpdateBounds() {
    if (!skeleton) return;
    skel::UpdateWorldTransform(*skeleton);
    skel::UpdateBounds(bounds, *skeleton);
    boundsValid = true;
    // The sign is turned because y points down: at 90 degrees a point 10 to the right of the
    // origin lands 10 above it, at y -10.
    const double a = -double(angle) * kPi32 / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    const double ox = skeleton->x, oy = skeleton->y;
    bool first = true;
    for (std::vector<float>& poly : bounds.polygons)
        for (size_t i = 0; i + 1 < poly.size(); i += 2) {
            const double dx = poly[i] - ox, dy = poly[i + 1] - oy;
            const float x = float(dx * c - dy * s + ox), y = float(dy * c + dx * s + oy);
            poly[i] = x, poly[i + 1] = y;
            // The first turned vertex replaces the box worked out before the rotation; without any
            // polygon vertices that earlier box stays.
            if (first) {
                bounds.minX = bounds.maxX = x, bounds.minY = bounds.maxY = y;
                first = false;
            } else {
                bounds.minX = std::min(bounds.minX, x), bounds.maxX = std::max(bounds.maxX, x);
                bounds.minY = std::min(bounds.minY, y), bounds.maxY = std::max(bounds.maxY, y);
            }
        }
}
