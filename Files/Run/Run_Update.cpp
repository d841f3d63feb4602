// One step of the game world: the engine's event passes in their fixed order, animation and
// motion, with the pending list changes applied after each phase.
#include <algorithm>
#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/IO/IO_Keyboard.h"
#include "Files/Debug/Profiler/Profiler.h"
#include "Files/IO/IO_LegacyJoystick.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Object/Collision_Step.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_EventWalk.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Networking/Networking_Events.h"
#include "Files/Networking/NetworkManager.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Room/Room_ActiveLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Async.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Code/Interpreter/VM_Compare.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Sequence/Sequence_Playback.h"
#include "Files/Sequence/Sequence_Sprite.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Timeline/Timeline_Main.h"
#include "Files/Wallpaper/Wallpaper_Config.h"

namespace {

constexpr int32_t kEventOther_OutsideRoom = 0;
constexpr int32_t kEventOther_IntersectBoundary = 1;
constexpr int32_t kEventOther_AnimationEnd = 7;
constexpr int32_t kEventOther_PathEnd = 8;
// The view number is added to these two bases, so view 1 raises subtype 41 when an instance is
// outside it and 51 on its boundary.
constexpr int32_t kEventOther_OutsideView0 = 40;
constexpr int32_t kEventOther_BoundaryView0 = 50;
constexpr int32_t kEventDraw_Resize = 65;
constexpr uint32_t kInstanceFlag_OutsideRoom = 0x2000;

// Set by Run_NotifyResize and used up at the start of the next Run_Update, so several
// notifications between two steps raise the resize event once.
bool s_resizePending = false;

void Perform(CInstance* self, CInstance* other, int32_t type, int32_t subtype) {
    Run_PerformEvent(self, other, type, subtype);
}

// Applies the phase's list changes; true when a room change ends the step.
bool Check() {
    // The lists are applied before the room change is looked at, so a phase's changes take effect
    // even when the step ends here.
    UpdateActiveLists();
    return RoomChangeCode != kRoomChange_None;
}

bool Skipped(const CInstance* instance, int64_t pass) { return Event_SkipsInstance(instance, pass); }

// Sprites carry no playback settings yet: one frame per game frame.
constexpr float kSpritePlaybackSpeed = 1.0f;
constexpr int32_t kSpriteSpeedType_FramesPerGameFrame = 1;

bool HasSpriteOrMask(const CInstance* instance) {
    return Sprite_Data(instance->spriteIndex) != nullptr || Sprite_Data(instance->maskIndex) != nullptr;
}

// Adds a push to the velocity. Room y grows downwards, so the sine is subtracted: direction 90
// with strength 2 lowers vspeed by 2 and, but for rounding, leaves hspeed alone. Direction and
// speed are then brought in line with the new velocity.
void AddMotion(CInstance* instance, float directionDegrees, float strength) {
    const double r = static_cast<double>(directionDegrees) * (3.14159265358979323846 / 180.0);
    instance->hspeed = static_cast<float>(instance->hspeed + std::cos(r) * strength);
    instance->vspeed = static_cast<float>(instance->vspeed - std::sin(r) * strength);
    instance->UpdateDirectionSpeed();
}

struct Vec2 {
    float x, y;
};

// A view's area in the room: its bounding rectangle and, when it is known, its (possibly
// rotated) outline as four corners whose edges run corner to corner.
struct ViewShape {
    bool used = false;
    bool hasShape = false;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    Vec2 corner[4]{};
    Vec2 edge[4]{};
};

// Leaves used false for a hidden view and, when the room has its views off, for every view, so
// HandleOther raises no view events for them.
void BuildViewShapes(const CRoom* room, ViewShape shapes[ROOM_VIEW_COUNT]) {
    for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) {
        ViewShape& s = shapes[v];
        s = ViewShape{};
        const CView* view = room->views[v];
        if (room->viewsEnabled == 0 || view == nullptr || !view->visible) continue;
        s.used = true;
        // The view's camera looks at the centre of its area, turned by its angle.
        const float hw = view->wview * 0.5f, hh = view->hview * 0.5f;
        const Vec2 c{view->xview + hw, view->yview + hh};
        const double r = static_cast<double>(view->angle) * (3.14159265358979323846 / 180.0);
        const float cs = static_cast<float>(std::cos(r)), sn = static_cast<float>(std::sin(r));
        // a and b are the half width and half height turned by the angle. A 200 by 100 view at (0,
        // 0) with angle 0 has its centre at (100, 50) and the corners (0, 100), (200, 100), (200,
        // 0) and (0, 0). EdgeSide takes its sign from this order; reversing it would swap inside
        // and outside.
        const Vec2 a{hw * cs, -hw * sn};
        const Vec2 b{hh * sn, hh * cs};
        s.corner[0] = {c.x + b.x - a.x, c.y + b.y - a.y};
        s.corner[1] = {c.x + b.x + a.x, c.y + b.y + a.y};
        s.corner[2] = {c.x + a.x - b.x, c.y + a.y - b.y};
        s.corner[3] = {c.x - a.x - b.x, c.y - a.y - b.y};
        float minX = s.corner[0].x, maxX = minX, minY = s.corner[0].y, maxY = minY;
        for (int k = 0; k < 4; ++k) {
            const Vec2& p = s.corner[k];
            const Vec2& q = s.corner[(k + 1) & 3];
            s.edge[k] = {q.x - p.x, q.y - p.y};
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
        s.left = Real_ToIntSaturated<int32_t>(minX);
        s.right = Real_ToIntSaturated<int32_t>(maxX);
        s.top = Real_ToIntSaturated<int32_t>(minY);
        s.bottom = Real_ToIntSaturated<int32_t>(maxY);
        s.hasShape = true;
    }
}

// Positive: outside the edge; negative: inside; 0: on it.
float EdgeSide(const ViewShape& s, int k, float px, float py) {
    // The cross product of the edge and the vector from its first corner to the point. For the
    // edge from (0, 100) to (200, 100), the point (50, 120) gives 20 * 200 = 4000, and (50, 80)
    // gives -4000.
    return (py - s.corner[k].y) * s.edge[k].x - (px - s.corner[k].x) * s.edge[k].y;
}

// The box's four corners (a point repeated four times for an instance without a sprite).
struct Quad {
    float x[4], y[4];
};

// True when one edge has the whole box on its outer side. This covers the directions of a turned
// view; the callers' rectangle test covers the room's axes, and it takes both to tell that the
// shapes are apart. Touching counts as apart, because 0 passes the test.
bool SeparatedByEdge(const ViewShape& s, const Quad& q) {
    for (int k = 0; k < 4; ++k) {
        bool allOutside = true;
        for (int p = 0; p < 4 && allOutside; ++p) allOutside = EdgeSide(s, k, q.x[p], q.y[p]) >= 0.0f;
        if (allOutside) return true;
    }
    return false;
}

// Strict, unlike SeparatedByEdge: a box that touches an edge from inside has corners at 0 there
// and does not count as sticking out.
bool AnyCornerStrictlyOutside(const ViewShape& s, const Quad& q) {
    for (int k = 0; k < 4; ++k)
        for (int p = 0; p < 4; ++p)
            if (EdgeSide(s, k, q.x[p], q.y[p]) > 0.0f) return true;
    return false;
}

Quad BoxQuad(const CInstance* i) {
    const float l = static_cast<float>(i->bboxLeft), t = static_cast<float>(i->bboxTop);
    const float r = static_cast<float>(i->bboxRight), b = static_cast<float>(i->bboxBottom);
    return Quad{{l, r, r, l}, {t, t, b, b}};
}

// Tests the box, or the position alone when there is neither sprite nor mask. A point on the left
// edge of an unturned view passes the rectangle test but gives 0 at that edge, so it counts as
// outside.
bool InsideView(const ViewShape& s, const CInstance* i, bool withSprite) {
    Quad q;
    if (withSprite) {
        if (i->bboxRight < s.left || i->bboxLeft > s.right || i->bboxBottom < s.top || i->bboxTop > s.bottom)
            return false;
        q = BoxQuad(i);
    } else {
        if (i->x < static_cast<float>(s.left) || i->x > static_cast<float>(s.right) ||
            i->y < static_cast<float>(s.top) || i->y > static_cast<float>(s.bottom))
            return false;
        q = Quad{{i->x, i->x, i->x, i->x}, {i->y, i->y, i->y, i->y}};
    }
    return !s.hasShape || !SeparatedByEdge(s, q);
}

// On the boundary means overlapping the view with at least one corner beyond an edge. For a 200 by
// 100 view at (0, 0), a box from (190, 40) to (210, 60) qualifies, and so does one that encloses
// the whole view.
bool OnViewBoundary(const ViewShape& s, const CInstance* i) {
    if (i->bboxRight < s.left || i->bboxLeft > s.right || i->bboxBottom < s.top || i->bboxTop > s.bottom)
        return false;
    if (s.hasShape) {
        const Quad q = BoxQuad(i);
        return !SeparatedByEdge(s, q) && AnyCornerStrictlyOutside(s, q);
    }
    const bool within = i->bboxLeft > s.left && i->bboxRight < s.right && i->bboxTop > s.top && i->bboxBottom < s.bottom;
    return !within;
}

// Instances with a sprite (or mask) get their box brought up to date first.
bool PrepareBox(CInstance* instance) {
    if (!HasSpriteOrMask(instance)) return false;
    if ((instance->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(instance, false);
    return true;
}

}  // namespace

void Run_NotifyResize() { s_resizePending = true; }

// Moves the animation on by one step and raises the animation-end event at most once per call.
// Without a sprite the index still moves by the instance's speed.
void Run_AdvanceAnimation(CInstance* instance) {
    // A sprite timed by a sequence of its own moves its play head; the sequence does its own
    // wrapping.
    if (const Sequence* q = Sprite_GetSequence(Sprite_Data(instance->spriteIndex))) {
        if (SpriteSequence_AdvanceInstance(instance, q, FrameTimer_GetFPS(), g_CompareEpsilon))
            Perform(instance, instance, kEventType_Other, kEventOther_AnimationEnd);
        return;
    }
    if (Sprite_Data(instance->spriteIndex) == nullptr) {
        instance->imageIndex += instance->imageSpeed;
    } else if (kSpriteSpeedType_FramesPerGameFrame == 1) {
        instance->imageIndex += instance->imageSpeed * kSpritePlaybackSpeed;
    } else {
        const double fps = FrameTimer_GetFPS();
        if (fps != 0.0) instance->imageIndex += static_cast<float>(kSpritePlaybackSpeed / fps) * instance->imageSpeed;
    }
    // Without frames there is nothing to wrap around: no end of the animation to announce.
    const int32_t count = instance->GetImageNumber();
    if (count <= 0) return;
    const float c = static_cast<float>(count);
    // One frame count moves from the index to frameCarry, so their sum stays the same. With 4
    // frames, index 3.5 and speed 1, the index reaches 4.5 and wraps to 0.5 while frameCarry grows
    // by 4; backwards, -0.5 becomes 3.5 and frameCarry shrinks by 4.
    if (instance->imageIndex >= c) {
        instance->frameCarry += c;
        instance->imageIndex -= c;
    } else if (instance->imageIndex < 0.0f) {
        instance->frameCarry -= c;
        instance->imageIndex += c;
    } else {
        return;
    }
    Perform(instance, instance, kEventType_Other, kEventOther_AnimationEnd);
}

void HandleStep(int32_t subtype) {
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_HandleStep);
    const int64_t pass = Run_TakePassNumber();
    WalkEventInstances(kEventType_Step, subtype, pass,
                       [subtype](CInstance* i) { Perform(i, i, kEventType_Step, subtype); });
}

void HandleAlarm() {
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_HandleAlarm);
    const int64_t pass = Run_TakePassNumber();
    for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a) {
        WalkEventInstances(kEventType_Alarm, a, pass, [a](CInstance* i) {
            // A negative alarm is off. One set to 3 fires on the third pass; one set to 0 drops to
            // -1 without an event. The alarm stands at 0 while its event runs, so the event can
            // set it again; otherwise it goes to -1 on the next pass.
            if (i->alarm[a] < 0) return;
            if (--i->alarm[a] == 0) Perform(i, i, kEventType_Alarm, a);
        });
    }
}

// Plays the moments that lie between the timeline's position and the place its speed takes it to,
// then stores the new position. The moments must be sorted by time, since the scans stop at the
// first one beyond the span.
void HandleTimelines() {
    const int64_t pass = Run_TakePassNumber();
    if (!g_ActiveInstances.present) return;
    for (CInstance* instance = g_ActiveInstances.first; instance != nullptr;) {
        CInstance* next = instance->nextActive;
        InstancePathState* st = instance->pathState;
        const bool running = (instance->instanceFlags & INSTANCE_FLAG_TIMELINE_RUNNING) != 0;
        if (!Skipped(instance, pass) && running && st != nullptr && Timeline_MomentCount(st->timelineIndex) > 0) {
            const int32_t timeline = st->timelineIndex;
            const float pos = st->timelinePosition;
            const float prev = st->timelinePositionPrevious;
            const float speed = st->timelineSpeed;
            const float target = speed == 0.0f ? pos : pos + speed;
            const double dPos = pos, dPrev = prev, dTarget = target;
            auto moment = [timeline](int32_t m) { return Timeline_GetMoment(timeline, m); };
            if (speed >= 0.0f) {
                // With speed 0 the span runs from the previous position to the current one, so
                // moments still play when game code moves the position itself: a move from 3 to 6
                // plays those at 3, 4 and 5. The previous position then becomes 6, which leaves
                // the next step an empty span.
                const double lo = speed == 0.0f ? dPrev : dPos;
                const double hi = speed == 0.0f ? dPos : dTarget;
                for (int32_t m = 0; m < Timeline_MomentCount(timeline); ++m) {
                    const TimelineMoment* tm = moment(m);
                    if (tm == nullptr) break;
                    const double t = tm->time;
                    // The start of the span is included and its end left out: position 4 at speed
                    // 2 plays the moments at 4 and 5, and the next step begins with 6, so a moment
                    // on the border is not played twice.
                    if (t >= hi) break;
                    if (t >= lo) TimeLine_PerformMoment(instance, instance, timeline, m);
                }
            } else {
                for (int32_t m = Timeline_MomentCount(timeline) - 1; m >= 0; --m) {
                    const TimelineMoment* tm = moment(m);
                    if (tm == nullptr) continue;
                    const double t = tm->time;
                    // Backwards the target is left out: position 6 at speed -2 plays 6 and 5, and
                    // 4 waits for the next step.
                    if (t <= dTarget) break;
                    if (t <= dPos) TimeLine_PerformMoment(instance, instance, timeline, m);
                }
            }
            // A moment may have replaced the record or the timeline; read them again.
            st = instance->EnsurePathState();
            // The position moves on only if no moment changed it; a value set by a moment's code
            // is kept.
            if (st->timelinePosition == pos) st->timelinePosition = target;
            instance->SetTimelinePositionPrevious(pos);
            if ((instance->instanceFlags & INSTANCE_FLAG_TIMELINE_LOOP) != 0) {
                const int32_t count = Timeline_MomentCount(st->timelineIndex);
                const TimelineMoment* last = count > 0 ? Timeline_GetMoment(st->timelineIndex, count - 1) : nullptr;
                if (last != nullptr) {
                    // The test is strict so that the last moment gets its turn. With that moment
                    // at 10 and speed 1, position 9 moves to 10 without a wrap; the next step
                    // plays the moment, reaches 11 and goes back to 0.
                    if (speed >= 0.0f && static_cast<double>(st->timelinePosition) > last->time)
                        st->timelinePosition = 0.0f;
                    else if (speed < 0.0f && st->timelinePosition < 0.0f)
                        st->timelinePosition = static_cast<float>(last->time);
                }
            }
        }
        instance = next;
    }
    // Freed only after the walk, when the loops above no longer hold pointers to moments.
    Timeline_FreeRemovedMoments();
}

void HandleOther() {
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_HandleOther);
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    const float roomW = static_cast<float>(room->width), roomH = static_cast<float>(room->height);

    // Leaving the room fires once per exit; the flag remembers that the instance is outside.
    int64_t pass = Run_TakePassNumber();
    WalkEventInstances(kEventType_Other, kEventOther_OutsideRoom, pass, [&](CInstance* i) {
        bool outside;
        // Outside means wholly outside: in a room 640 wide, a box whose left side is at 640 still
        // counts as in, and at 641 as out. Without a box the position decides.
        if (PrepareBox(i))
            outside = i->bboxRight < 0 || i->bboxLeft > room->width || i->bboxBottom < 0 || i->bboxTop > room->height;
        else
            outside = i->x < 0.0f || i->x > roomW || i->y < 0.0f || i->y > roomH;
        if (outside && (i->instanceFlags & kInstanceFlag_OutsideRoom) == 0)
            Perform(i, i, kEventType_Other, kEventOther_OutsideRoom);
        if (outside) i->instanceFlags |= kInstanceFlag_OutsideRoom;
        else i->instanceFlags &= ~kInstanceFlag_OutsideRoom;
    });

    pass = Run_TakePassNumber();
    // No flag is kept here: the event comes on each step in which the instance reaches past the
    // room's border, also when it is wholly outside.
    WalkEventInstances(kEventType_Other, kEventOther_IntersectBoundary, pass, [&](CInstance* i) {
        bool crossing;
        if (PrepareBox(i))
            crossing = i->bboxLeft < 0 || i->bboxRight > room->width || i->bboxTop < 0 || i->bboxBottom > room->height;
        else
            crossing = i->x < 0.0f || i->x > roomW || i->y < 0.0f || i->y > roomH;
        if (crossing) Perform(i, i, kEventType_Other, kEventOther_IntersectBoundary);
    });

    // Built once, after the two room events, so both view passes test against the same areas even
    // if an event's code moves a view.
    ViewShape shapes[ROOM_VIEW_COUNT];
    BuildViewShapes(room, shapes);

    pass = Run_TakePassNumber();
    for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) {
        if (!shapes[v].used) continue;
        const ViewShape& s = shapes[v];
        WalkEventInstances(kEventType_Other, kEventOther_OutsideView0 + v, pass, [&](CInstance* i) {
            const bool withSprite = PrepareBox(i);
            if (!InsideView(s, i, withSprite)) Perform(i, i, kEventType_Other, kEventOther_OutsideView0 + v);
        });
    }

    pass = Run_TakePassNumber();
    for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) {
        if (!shapes[v].used) continue;
        const ViewShape& s = shapes[v];
        WalkEventInstances(kEventType_Other, kEventOther_BoundaryView0 + v, pass, [&](CInstance* i) {
            // A single point cannot lie across an edge, so instances without a box are left out.
            if (!PrepareBox(i)) return;
            if (OnViewBoundary(s, i)) Perform(i, i, kEventType_Other, kEventOther_BoundaryView0 + v);
        });
    }
}

// Applies friction, gravity, path and velocity, in that order. True means the physics world did
// the moving, and Run_Update then leaves out HandleCollision; anyPath is passed on to that world
// and not used otherwise.
bool HandleInstanceMovement(bool anyPath) {
    // A room with a physics world moves its instances through it instead.
    if (Run_Room != nullptr && Run_Room->physics != nullptr) {
        Run_Room->physics->Update(Real_ToIntSaturated<int32_t>(FrameTimer_GetFPS()), anyPath);
        return true;
    }
    const int64_t pass = Run_TakePassNumber();
    if (!g_ActiveInstances.present) return false;
    for (CInstance* i = g_ActiveInstances.first; i != nullptr;) {
        CInstance* next = i->nextActive;
        if ((i->instanceFlags & INSTANCE_FLAGS_NOT_LIVE) == 0) {
            if (i->friction != 0.0f) {
                const float s = i->speed;
                const float s2 = s > 0.0f ? s - i->friction : s + i->friction;
                // Friction may bring the speed to 0 but not past it: speed 0.3 with friction 0.5
                // would give -0.2, so it becomes 0, while speed 3 becomes 2.5. At speed 0 neither
                // branch applies, so friction does not start a movement.
                if ((s > 0.0f && s2 < 0.0f) || (s < 0.0f && s2 > 0.0f)) {
                    i->speed = 0.0f;
                    i->UpdateHVSpeed();
                } else if (s != 0.0f && s2 != s) {
                    i->speed = s2;
                    i->UpdateHVSpeed();
                }
            }
            if (i->gravity != 0.0f) AddMotion(i, i->gravityDirection, i->gravity);
            // AdvancePath stands first so that the path moves on for a new instance too; only the
            // event is held back while createStep is past this pass.
            if (i->AdvancePath() && i->createStep <= pass) Perform(i, i, kEventType_Other, kEventOther_PathEnd);
            // Computed after the path and its event, so a velocity or position set there counts in
            // this step.
            const float nx = i->x + i->hspeed, ny = i->y + i->vspeed;
            if (i->skeleton != nullptr || nx != i->x || ny != i->y) {
                i->x = nx;
                i->y = ny;
                i->instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
                i->MarkCollisionDirty();
            }
        }
        i = next;
    }
    return false;
}

// Runs the phases of one step. A room change found by Check ends the step at once, and the phases
// after it, down to the particles, do not run.
void Run_Update() {
    if (s_resizePending) {
        // Cleared before the event runs, so a resize reported during it is kept for the next step.
        s_resizePending = false;
        Room_RemoveMarkedInstances(false);
        Event_PerformAll(kEventType_Draw, kEventDraw_Resize);
        UpdateActiveLists();
        Room_RemoveMarkedInstances(false);
    }

    bool anyTimeline = false, anyPath = false;
    if (g_ActiveInstances.present) {
        for (CInstance* i = g_ActiveInstances.first; i != nullptr;) {
            CInstance* next = i->nextActive;
            // Saved before this instance's animation event, whose code may move it; otherwise that
            // move would be missing from the difference between x and xprevious.
            i->xprevious = i->x;
            i->yprevious = i->y;
            if (InstancePathState* st = i->pathState) {
                st->pathPositionPrevious = st->pathPosition;
                if (st->pathIndex >= 0) anyPath = true;
            }
            if ((i->instanceFlags & INSTANCE_FLAG_TIMELINE_RUNNING) != 0) anyTimeline = true;
            Run_AdvanceAnimation(i);
            i = next;
        }
    }

    SpriteSequence_UpdateLayerSprites(Run_Room, FrameTimer_GetFPS());

    Sequence_PerformRoomEvent(Run_Room, kEventType_Step, kEventStep_Begin);
    HandleStep(kEventStep_Begin);
    if (Check()) return;
    Network_Poll();
    if (anyTimeline) HandleTimelines();
    if (Check()) return;
    // Time sources take the wall-clock time the frames gathered since their last service (also
    // frames whose steps ended early) and this step's delta_time.
    TimeSource_AddWallTime(Run_TakeFrameTimeTotal());
    TimeSource_UpdateAll(Run_DeltaTime);
    if (Check()) return;
    HandleAlarm();
    if (Check()) return;
    HandleKeyboard();
    if (Check()) return;
    {
        const ProfileScope profiled(PROFILE_SECTION, PROFILE_HandleMouse);
        HandleMouse();
    }
    Joystick_Poll();
    if (Check()) return;
    Sequence_UpdateAll(Run_Room, FrameTimer_GetFPS());
    if (Check()) return;
    Sequence_PerformRoomEvent(Run_Room, kEventType_Step, kEventStep_Normal);
    HandleStep(kEventStep_Normal);
    if (Check()) return;
    Sequence_DispatchSpriteEvents(Run_Room);
    SpriteEventQueue_Clear();
    if (Check()) return;
    bool physicsStepped;
    {
        const ProfileScope profiled(PROFILE_SECTION, PROFILE_HandleInstanceMovement);
        physicsStepped = HandleInstanceMovement(anyPath);
    }
    if (Check()) return;
    Room_UpdateLayers(Run_Room);
    // Runs after the movement, so the outside and boundary tests see this step's positions.
    HandleOther();
    if (Check()) return;
    HandleAsyncRequests();
    if (Check()) return;
    // Unless a physics world moved the instances, the collision step runs here.
    if (!physicsStepped) {
        const ProfileScope profiled(PROFILE_SECTION, PROFILE_HandleCollision);
        HandleCollision();
    }
    if (Check()) return;
    Sequence_PerformRoomEvent(Run_Room, kEventType_Step, kEventStep_End);
    HandleStep(kEventStep_End);
    if (Check()) return;
    // Wallpaper mode: the host's messages, and the config events they bring.
    if (NetworkManager* link = Wallpaper_Link()) {
        link->Process();
        if (Check()) return;
    }
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_ParticleSystem_UpdateAll);
    // Reached only when no check found a room change, so a step that was cut short does not update
    // the particles.
    ParticleSystem_UpdateAll();
}
