// Two-touch recognisers: pairs of live touches that move apart or together make a pinch, pairs
// whose connecting line turns one way for long enough make a rotation.
#include <cmath>

#include "Files/IO/IO_GestureInternal.h"
#include "Files/Graphics/Graphics_WindowM.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kDegToRad = 0.017453292f;
constexpr float kSmallestMove = 0.001f;  // inches: a movement with a direction

// The pair's angle in [0, 2pi), from the window's +y axis (down) towards +x; false when the
// touches coincide.
bool PairAngle(float ax, float ay, float bx, float by, float* angle) {
    const float vx = bx - ax, vy = by - ay;
    const float length = std::sqrt(vx * vx + vy * vy);
    // Leaves angle unwritten, so a caller must test the result or have set a value before.
    if (!(length > 0.0f)) return false;
    // Rounding can push the quotient slightly past 1, where acos would return NaN; the clamp
    // prevents that.
    float a = std::acos(std::fmax(-1.0f, std::fmin(1.0f, vy / length)));
    // acos covers only half a turn, so directions towards -x are mirrored into the other half.
    // Straight down gives 0, right gives pi/2, and left gives pi/2 from acos and 3pi/2 after this
    // line.
    if (vx / length < 0.0f) a = 2.0f * kPi - a;
    *angle = a;
    return true;
}

// The shorter way round from before to now. From 350 to 10 degrees the plain difference is -340
// and the result +20. One correction is enough because both angles lie within a single turn.
float AngleStep(float now, float before) {
    float step = now - before;
    if (step > kPi) step -= 2.0f * kPi;
    if (step < -kPi) step += 2.0f * kPi;
    return step;
}

// What the updates read of one touch of the pair: its latest position and device.
struct PairEnd {
    // The defaults describe a touch that no longer exists: it counts as ended, so a gesture whose
    // touch has vanished finishes by the same path as one whose touch was lifted.
    bool gone = true;
    bool ended = true;
    int32_t device = -1;
    float x = 0, y = 0;      // pixels
    float xIn = 0, yIn = 0;  // inches
    bool moved = false;
};

PairEnd EndOf(int32_t touchId) {
    PairEnd e;
    const TouchRecord* t = Touch_Find(touchId);
    if (t == nullptr) return e;
    e.gone = false;
    e.ended = t->ended;
    e.device = t->device;
    // A touch without samples keeps the position (0, 0) and counts as not moved.
    if (const TouchSample* s = t->Latest()) {
        e.x = static_cast<float>(s->x);
        e.y = static_cast<float>(s->y);
        e.xIn = s->xIn;
        e.yIn = s->yIn;
        // Movement is judged between the last two stored samples, so a touch with a single sample
        // has not moved yet.
        const TouchSample* before = t->Previous(s);
        e.moved = before != nullptr && (before->x != s->x || before->y != s->y);
    }
    return e;
}

// Holds the pair by touch id and looks the records up at each use, so it never keeps a pointer to
// a record that may be gone. The derived classes drive state: 0 before the start event, 1 while
// running, -1 once the end event is raised.
class TwoTouchGesture : public GestureRecogniser {
public:
    TwoTouchGesture(int32_t type, int64_t now, int32_t a, int32_t b) : GestureRecogniser(type, now), touchA(a), touchB(b) {}
    bool IsTrackingDevice(int32_t d) const override {
        for (int32_t id : {touchA, touchB})
            if (const TouchRecord* t = Touch_Find(id); t != nullptr && t->device == d) return true;
        return false;
    }
    // Compares ids only, so unlike the device test it still answers true after the record is gone.
    bool IsTrackingTouch(int32_t id) const override { return id == touchA || id == touchB; }
    int32_t GetTouchCount() const override { return 2; }

protected:
    // The entries every two-touch map begins with.
    GestureEntries Map(const PairEnd& a, const PairEnd& b) const {
        GestureEntries m = {{"gesture", gestureId}, {"touch1", a.gone ? -1 : a.device}, {"touch2", b.gone ? -1 : b.device}};
        const char* suffix[2] = {"1", "2"};
        const PairEnd* ends[2] = {&a, &b};
        for (int i = 0; i < 2; ++i) {
            double rx, ry, gx, gy;
            // A gone touch still gets its position entries, taken from the window point (0, 0);
            // only its device entry of -1 tells it apart.
            Gesture_WindowToRoomAndGui(ends[i]->x, ends[i]->y, view, &rx, &ry, &gx, &gy);
            const std::string s = suffix[i];
            m.insert(m.end(), {{"posX" + s, rx}, {"posY" + s, ry}, {"rawposX" + s, ends[i]->x},
                               {"rawposY" + s, ends[i]->y}, {"guiposX" + s, gx}, {"guiposY" + s, gy}});
        }
        return m;
    }

    // The centre's entries under the given names: room, raw and gui.
    void AddPoint(GestureEntries& m, const char* name, float x, float y) const {
        double rx, ry, gx, gy;
        Gesture_WindowToRoomAndGui(x, y, view, &rx, &ry, &gx, &gy);
        // The name forms the keys: "midpoint" gives midpointX, rawmidpointX and guimidpointX, and
        // the same for Y.
        const std::string n = name;
        m.insert(m.end(), {{n + "X", rx}, {n + "Y", ry}, {"raw" + n + "X", x}, {"raw" + n + "Y", y},
                           {"gui" + n + "X", gx}, {"gui" + n + "Y", gy}});
    }

    // Replaces the list with the instances at the point that have at least one of the kinds. The
    // calls append to one list and leave out ids already in it, so an instance with several of the
    // kinds gets each event once.
    void Gather(const std::vector<int32_t>& kinds, float x, float y) {
        instanceIds.clear();
        for (int32_t kind : kinds)
            Gesture_FindInstancesAt(kind, static_cast<int32_t>(x), static_cast<int32_t>(y), instanceIds, true);
    }

    int32_t touchA, touchB;
    // Must be set before the first Raise of a gesture, since the room coordinates of the entries
    // go through it.
    int32_t view = -1;
};

class PinchGesture final : public TwoTouchGesture {
public:
    PinchGesture(int64_t now, int32_t a, int32_t b) : TwoTouchGesture(4, now, a, b) {}
    void Update(int64_t) override {
        const PairEnd a = EndOf(touchA), b = EndOf(touchB);
        if (state == 0) {
            // The midpoint, the view and the instance list are fixed by this first update. Later
            // events carry the same midpoint and go to the same instances, however far the touches
            // travel.
            midX = (a.x + b.x) * 0.5f;
            midY = (a.y + b.y) * 0.5f;
            // All four kinds are gathered now, so an instance that handles only the end event is
            // still on the list when the pinch ends.
            Gather({GESTURE_PINCH_IN, GESTURE_PINCH_OUT, GESTURE_PINCH_START, GESTURE_PINCH_END}, midX, midY);
            initial = last = Gesture_InchLength(a.x - b.x, a.y - b.y);
            view = GR_Window_ViewUnderPoint(static_cast<int32_t>(midX), static_cast<int32_t>(midY));
            Raise(GESTURE_PINCH_START, a, b, 1.0, 1.0);
            state = 1;
            return;
        }
        if (a.ended || b.ended) {
            // The end event reports neutral scales of 1, not the last ones reached.
            Raise(GESTURE_PINCH_END, a, b, 1.0, 1.0);
            state = -1;
            return;
        }
        if (!a.moved && !b.moved) return;
        const float d = Gesture_InchLength(a.x - b.x, a.y - b.y);
        // Touches that began on the same spot have no distance to compare with, so the absolute
        // scale stays at 1 instead of dividing by zero.
        const float absolute = initial > 0.0f ? d / initial : 1.0f;
        if (!(last > 0.0f)) return;
        // Relative is measured against the last update and absolute against the start. From 2
        // inches to 3 both are 1.5; going on to 2.4 gives 0.8 and 1.2, a pinch in although the
        // touches are still wider apart than at first.
        const float relative = d / last;
        last = d;
        // An unchanged distance, as when both touches slide in parallel, raises nothing.
        if (relative > 1.0f) Raise(GESTURE_PINCH_OUT, a, b, relative, absolute);
        else if (relative < 1.0f) Raise(GESTURE_PINCH_IN, a, b, relative, absolute);
    }

private:
    void Raise(int32_t kind, const PairEnd& a, const PairEnd& b, double relative, double absolute) {
        GestureEntries m = Map(a, b);
        AddPoint(m, "midpoint", midX, midY);
        m.insert(m.end(), {{"relativescale", relative}, {"absolutescale", absolute}});
        Gesture_Raise(kind, std::move(m), instanceIds);
    }

    // The midpoint is in window pixels, the two distances in inches.
    float midX = 0, midY = 0, initial = 0, last = 0;
};

class RotateGesture final : public TwoTouchGesture {
public:
    RotateGesture(int64_t now, int32_t a, int32_t b) : TwoTouchGesture(5, now, a, b) {}
    void Update(int64_t) override {
        const PairEnd a = EndOf(touchA), b = EndOf(touchB);
        if (state == 0) {
            pivotX = (a.x + b.x) * 0.5f;
            pivotY = (a.y + b.y) * 0.5f;
            Gather({GESTURE_ROTATING, GESTURE_ROTATE_START, GESTURE_ROTATE_END}, pivotX, pivotY);
            // Touches that coincide leave lastAngle at its initial 0, and the first turn is then
            // measured from there.
            PairAngle(a.xIn, a.yIn, b.xIn, b.yIn, &lastAngle);
            view = GR_Window_ViewUnderPoint(static_cast<int32_t>(pivotX), static_cast<int32_t>(pivotY));
            Raise(GESTURE_ROTATE_START, a, b, 0.0f, 0.0f);
            state = 1;
            return;
        }
        if (a.ended || b.ended) {
            // The end event carries the whole turn with a relative angle of 0.
            Raise(GESTURE_ROTATE_END, a, b, 0.0f, accumulated);
            state = -1;
            return;
        }
        float angle;
        // While the touches coincide there is no direction. The last known angle is kept, so the
        // next step is measured from it.
        if (!PairAngle(a.xIn, a.yIn, b.xIn, b.yIn, &angle) || angle == lastAngle) return;
        const float step = AngleStep(angle, lastAngle);
        // The sum is not wrapped, so two full turns read as 720 degrees. A positive sum is a turn
        // from down towards right, counterclockwise on the screen.
        accumulated += step;
        lastAngle = angle;
        Raise(GESTURE_ROTATING, a, b, step, accumulated);
    }

private:
    void Raise(int32_t kind, const PairEnd& a, const PairEnd& b, float relative, float absolute) {
        GestureEntries m = Map(a, b);
        AddPoint(m, "pivot", pivotX, pivotY);
        // Radians are used up to this point; the map gets degrees, so a step of pi/2 is reported
        // as 90.
        m.insert(m.end(), {{"relativeangle", relative * 180.0 / kPi}, {"absoluteangle", absolute * 180.0 / kPi}});
        Gesture_Raise(kind, std::move(m), instanceIds);
    }

    float pivotX = 0, pivotY = 0, lastAngle = 0, accumulated = 0;
};

// Pairs of live touches, earlier first, that no two-touch recogniser binds to a third touch.
template <class F>
void ForEachFreePair(int32_t ownType, F&& f) {
    const auto& touches = Touch_List();
    for (size_t i = 0; i < touches.size(); ++i) {
        for (size_t j = i + 1; j < touches.size(); ++j) {
            const TouchRecord& a = *touches[i];
            const TouchRecord& b = *touches[j];
            if (a.ended || b.ended) continue;
            bool skip = false;
            for (const auto& r : Gesture_Recognisers()) {
                const bool ta = r->IsTrackingTouch(a.id), tb = r->IsTrackingTouch(b.id);
                // A pair is taken when a recogniser of this type already has both touches, or a
                // two-touch recogniser of either type has just one of them. With a pinch on
                // touches 1 and 2, that pair may still start a rotation, but 1 with 3 and 2 with 3
                // may start neither. One-touch recognisers do not block a pair.
                if ((r->type == ownType && ta && tb) || (r->GetTouchCount() >= 2 && ta != tb)) skip = true;
            }
            if (!skip) f(a, b);
        }
    }
}

// The arguments are cosines. At the default 45 degrees a movement passes above 0.707 or below
// -0.707, that is within 45 degrees of the connecting line in either direction.
bool Qualifies(float t, float towards, float away) { return t > towards || t < away; }

}  // namespace

void Gesture_DetectPinch(int64_t now) {
    const float towards = std::cos(Gesture_Settings().pinchAngleTowards * kDegToRad);
    const float away = -std::cos(Gesture_Settings().pinchAngleAway * kDegToRad);
    // Two moving touches must head more than 135 degrees apart from each other.
    const float opposite = -std::cos(kPi / 4.0f);
    const float dist2 = Gesture_Settings().pinchDistance * Gesture_Settings().pinchDistance;
    ForEachFreePair(4, [&](const TouchRecord& a, const TouchRecord& b) {
        float ax, ay, bx, by;
        a.Displacement(&ax, &ay);
        b.Displacement(&bx, &by);
        // Displacements run from each touch's start. One touch beyond the distance is enough, so a
        // pinch with one finger held still is found; squares are compared to avoid the roots.
        if (ax * ax + ay * ay <= dist2 && bx * bx + by * by <= dist2) return;
        const float lenA = std::sqrt(ax * ax + ay * ay), lenB = std::sqrt(bx * bx + by * by);
        const TouchSample* la = a.Latest();
        const TouchSample* lb = b.Latest();
        // The unit vector from a to b. For touches that coincide it becomes zero, which makes both
        // products below zero as well.
        float ux = lb->xIn - la->xIn, uy = lb->yIn - la->yIn;
        const float lu = std::sqrt(ux * ux + uy * uy);
        ux = lu > 0.0f ? ux / lu : 0.0f;
        uy = lu > 0.0f ? uy / lu : 0.0f;
        // A direction of zero length gives NaN here, which never qualifies.
        const float nax = ax / lenA, nay = ay / lenA, nbx = bx / lenB, nby = by / lenB;
        const float tA = nax * ux + nay * uy;
        // Negated so that for both touches a positive value means moving towards the other. With a
        // on the left moving left and b on the right moving right, tA and tB are both -1, moving
        // apart.
        const float tB = -(nbx * ux + nby * uy);
        bool create;
        // A touch at rest has no usable direction, so the moving one alone decides; the test for
        // opposite movements applies only when both have moved.
        if (lenA < kSmallestMove && lenB >= kSmallestMove) create = Qualifies(tB, towards, away);
        else if (lenB < kSmallestMove) create = Qualifies(tA, towards, away);
        else create = nax * nbx + nay * nby < opposite && (Qualifies(tA, towards, away) || Qualifies(tB, towards, away));
        // Made at once, so that the pairs after this one see it.
        if (create) Gesture_AddRecogniser(std::make_unique<PinchGesture>(now, a.id, b.id));
    });
}

// Walks the samples of both touches back from the newest, adding up the turn of the connecting
// line. A rotation needs a history that spans rotateTime and a total turn above rotateAngle, by
// default 160000 microseconds and 5 degrees.
void Gesture_DetectRotate(int64_t now) {
    const int64_t start = now - Gesture_Settings().rotateTime;
    const float threshold = Gesture_Settings().rotateAngle * kDegToRad;
    ForEachFreePair(5, [&](const TouchRecord& ta, const TouchRecord& tb) {
        const TouchSample* a = ta.Latest();
        const TouchSample* b = tb.Latest();
        bool first = true;
        float accumulated = 0, previous = 0;
        int64_t reached = now;
        while (a != nullptr && b != nullptr) {
            // The older of the two samples in hand; after the loop it tells how far back the walk
            // came.
            reached = a->time < b->time ? a->time : b->time;
            if (a->time < start && b->time < start) break;
            float angle;
            if (PairAngle(a->xIn, a->yIn, b->xIn, b->yIn, &angle)) {
                if (first) {
                    first = false;
                    accumulated = 0;
                } else {
                    // The walk goes back in time, so the sign is the reverse of the real turn;
                    // only the size is used at the end. The test below stops when the total
                    // changes sign: after 3 degrees a step of -1 leaves 2 and goes on, while -4
                    // gives -1 and ends the walk.
                    const float step = AngleStep(angle, previous);
                    // The turning changed direction: the history stops being one rotation.
                    if ((accumulated + step) * accumulated < 0.0f) break;
                    accumulated += step;
                }
                previous = angle;
            }
            // Both times are read before either pointer moves, since the second test needs the old
            // one. The newer sample steps back, and equal times step together: with a at 100 and
            // 80 and b at 90, the pairs are 100/90, then 80/90.
            const int64_t at = a->time, bt = b->time;
            if (at >= bt) a = ta.Previous(a);
            if (bt >= at) b = tb.Previous(b);
        }
        // A walk cut short by a reversal inside the window leaves reached later than start, so
        // nothing is created however large the turn.
        if (reached <= start && std::fabs(accumulated) > threshold)
            Gesture_AddRecogniser(std::make_unique<RotateGesture>(now, ta.id, tb.id));
    });
}
