/*
 * Samples the held pointer devices into touch records and runs a list of recognisers, small state
 * machines that hand a touch on to one another. A touch-down becomes a tap or a drag, and a tap
 * followed by a near press becomes a second tap, which ends as a double tap or a drag. Recognisers
 * raise events while they update; these are dispatched together afterwards, then recognisers in
 * state -1 are erased. Only then do untracked devices get new touch-downs, so the order of steps
 * in Gesture_Process matters.
 */
#include "Files/IO/IO_Gesture.h"

#include <cmath>

#include "Files/IO/IO_GestureInternal.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Support/Base/Support_Time.h"

namespace {
GestureSettings g_Gesture;
}  // namespace

GestureSettings& Gesture_Settings() { return g_Gesture; }

namespace {

std::vector<std::unique_ptr<TouchRecord>> g_touches;
std::vector<std::unique_ptr<GestureRecogniser>> g_recognisers;
// -1 means not counted yet; Gesture_Process counts on its next pass.
int32_t g_handlerCount = -1;
// Gesture_Reset leaves both id counters running, so ids go on from one game to the next.
int32_t g_touchIdCounter = 0;
int32_t g_gestureIdCounter = 0;

// A device index out of range reads as up.
bool DeviceDown(int32_t d) { return d >= 0 && d < IO_DEVICE_COUNT && IO_FrameState.mouseDown[d][0] != 0; }

int32_t CountHandlers() {
    int32_t n = 0;
    for (int32_t s = 0; s <= GESTURE_ROTATE_END; ++s)
        n += Object_EventListCount(kEventType_Gesture, s) +
             Object_EventListCount(kEventType_Gesture, GESTURE_GLOBAL_BASE + s);
    return n;
}

// ---- One-touch recognisers

class SingleTouchGesture : public GestureRecogniser {
public:
    SingleTouchGesture(int32_t type, int64_t now, int32_t device) : GestureRecogniser(type, now), device(device) {}
    // Claims the device, which stops CreateTouchDowns from starting another gesture on it.
    bool IsTrackingDevice(int32_t d) const override { return d == device; }
    int32_t GetTouchCount() const override { return 1; }

    bool Held() const { return DeviceDown(device); }

    // Does nothing once the device is up, so a release is handled with the last held position and
    // movement. The view is looked up until one is found and then kept, even if the pointer moves
    // into another view.
    void UpdatePosition() {
        if (!Held()) return;
        px = cx;
        py = cy;
        cx = IO_FrameState.deviceX[device];
        cy = IO_FrameState.deviceY[device];
        mx = cx - px;
        my = cy - py;
        if (view == -1) view = GR_Window_ViewUnderPoint(cx, cy);
    }

    // Due when the state has lasted longer than dragTime or the movement of the latest pass alone
    // is longer than dragDistance; mx and my are not the travel since the start.
    bool DragDue(int64_t now) const {
        return now - stateStart > g_Gesture.dragTime || Gesture_InchLength(static_cast<float>(mx), static_cast<float>(my)) >
                                                            g_Gesture.dragDistance;
    }

    // Converts the event point, the point it came from and the start through the same view.
    // Differences are taken after conversion, so each is in the units of its own space.
    GestureEntries Map(int32_t x, int32_t y, int32_t fromX, int32_t fromY) const {
        double rx, ry, gx, gy, prx, pry, pgx, pgy, srx, sry, sgx, sgy;
        Gesture_WindowToRoomAndGui(static_cast<float>(x), static_cast<float>(y), view, &rx, &ry, &gx, &gy);
        Gesture_WindowToRoomAndGui(static_cast<float>(fromX), static_cast<float>(fromY), view, &prx, &pry, &pgx, &pgy);
        Gesture_WindowToRoomAndGui(static_cast<float>(sx), static_cast<float>(sy), view, &srx, &sry, &sgx, &sgy);
        return {{"gesture", gestureId},        {"touch", device},          {"posX", rx},          {"posY", ry},
                {"rawposX", x},                {"rawposY", y},             {"guiposX", gx},       {"guiposY", gy},
                {"diffX", rx - prx},           {"diffY", ry - pry},        {"rawdiffX", x - fromX}, {"rawdiffY", y - fromY},
                {"guidiffX", gx - pgx},        {"guidiffY", gy - pgy},     {"rawstartposX", sx},  {"rawstartposY", sy},
                {"guistartposX", sgx},         {"guistartposY", sgy},      {"viewstartposX", srx}, {"viewstartposY", sry}};
    }

    // Raises the event at (x, y) from (fromX, fromY) to the instances there for its subtype.
    void Raise(int32_t kind, int32_t x, int32_t y, int32_t fromX, int32_t fromY, GestureEntries extra = {}) {
        Gesture_FindInstancesAt(kind, x, y, instanceIds, false);
        RaiseTo(kind, x, y, fromX, fromY, instanceIds, std::move(extra));
    }

    void RaiseTo(int32_t kind, int32_t x, int32_t y, int32_t fromX, int32_t fromY, const std::vector<int32_t>& ids,
                 GestureEntries extra = {}) {
        GestureEntries entries = Map(x, y, fromX, fromY);
        entries.insert(entries.end(), extra.begin(), extra.end());
        Gesture_Raise(kind, std::move(entries), ids);
    }

    int32_t device;
    int32_t view = -1;
    // Window positions: c is the current one, p the one before, s the start, and m the last step
    // from p to c.
    int32_t cx = 0, cy = 0, px = 0, py = 0, sx = 0, sy = 0, mx = 0, my = 0;
};

// The list owns the new recogniser and the returned pointer only borrows it. The list holds
// pointers, so its growth does not move the recogniser whose Update is calling this.
template <class R>
R* Create(int64_t now, int32_t device, int32_t x, int32_t y, int32_t startX, int32_t startY) {
    auto r = std::make_unique<R>(now, device);
    r->cx = x;
    r->cy = y;
    r->sx = startX;
    r->sy = startY;
    R* raw = r.get();
    Gesture_AddRecogniser(std::move(r));
    return raw;
}

class DragGesture final : public SingleTouchGesture {
public:
    DragGesture(int64_t now, int32_t device) : SingleTouchGesture(3, now, device) {}
    // The first update raises the drag start at the start point, later ones raise dragging while
    // held, and the release raises the drag end and perhaps a flick.
    void Update(int64_t now) override {
        UpdatePosition();
        // Targets for all four kinds are gathered once, at the start point, so dragging events
        // keep going to the same instances after the pointer has left them.
        if (state == 0) {
            for (int32_t kind : {GESTURE_DRAG_START, GESTURE_DRAGGING, GESTURE_DRAG_END, GESTURE_FLICK})
                Gesture_FindInstancesAt(kind, sx, sy, instanceIds, kind != GESTURE_DRAG_START);
            RaiseTo(GESTURE_DRAG_START, sx, sy, sx, sy, instanceIds);
            state = 1;
            return;
        }
        if (Held()) {
            if (cx != px || cy != py) RaiseTo(GESTURE_DRAGGING, cx, cy, px, py, instanceIds);
            return;
        }
        // The flick is measured from the last movement over the time since the last held pass.
        const float dt = static_cast<float>(now - lastUpdate) / 1000000.0f;
        // Speed in pixels per second: 12 pixels over 31250 microseconds is 384. With no time
        // passed it stays 0, which avoids a division by zero.
        float vx = 0, vy = 0;
        if (dt != 0.0f) {
            vx = std::trunc(static_cast<float>(cx - px) / dt);
            vy = std::trunc(static_cast<float>(cy - py) / dt);
        }
        const bool flick = Gesture_InchLength(vx, vy) > g_Gesture.flickSpeed;
        RaiseTo(GESTURE_DRAG_END, cx, cy, px, py, instanceIds, {{"isflick", flick ? 1 : 0}});
        if (flick) {
            // Works on a copy, so the instances under the release point are looked up for the
            // flick alone.
            std::vector<int32_t> flickIds = instanceIds;
            Gesture_FindInstancesAt(GESTURE_FLICK, cx, cy, flickIds, true);
            RaiseTo(GESTURE_FLICK, cx, cy, px, py, flickIds);
        }
        state = -1;
    }
};

class SecondTapGesture final : public SingleTouchGesture {
public:
    SecondTapGesture(int64_t now, int32_t device) : SingleTouchGesture(2, now, device) {}
    // Runs during the second press. A release before a drag is due makes the double tap; otherwise
    // the press turns into a drag.
    void Update(int64_t now) override {
        UpdatePosition();
        if (Held()) {
            if (!DragDue(now)) return;
            // Without tap counting, TapGesture held the first tap back in case a double tap
            // followed, so it is raised here. With counting, TapGesture has already raised it and
            // starts the drag itself.
            if (!g_Gesture.tapCount) {
                Create<DragGesture>(now, device, sx, sy, sx, sy);
                Raise(GESTURE_TAP, sx, sy, px, py, {{"tapcount", 1}});
            }
            state = -1;
            return;
        }
        Raise(GESTURE_DOUBLE_TAP, cx, cy, px, py);
        state = -1;
    }
};

class TapGesture final : public SingleTouchGesture {
public:
    TapGesture(int64_t now, int32_t device) : SingleTouchGesture(1, now, device) {}
    void Update(int64_t now) override {
        UpdatePosition();
        if (g_Gesture.tapCount) return CountingUpdate(now);
        // The first tap is reported only when the time for a second one has run out, so it comes
        // later than the release.
        if (now - stateStart > g_Gesture.doubleTapTime) {
            Raise(GESTURE_TAP, cx, cy, px, py, {{"tapcount", 1}});
            state = -1;
        } else if (Held()) {
            // A press too far away ends this gesture. Once it is erased, CreateTouchDowns finds
            // the device untracked and starts afresh in the same pass.
            if (Near()) Create<SecondTapGesture>(now, device, cx, cy, cx, cy);
            else Raise(GESTURE_TAP, cx, cy, px, py, {{"tapcount", 1}});
            state = -1;
        }
    }

private:
    // Measured from where the first touch began, not from where it was released.
    bool Near() const {
        return Gesture_InchLength(static_cast<float>(cx - sx), static_cast<float>(cy - sy)) < g_Gesture.doubleTapDistance;
    }

    // State 0 reports the first tap at once, state 1 waits for a press and state 2 for its
    // release. Three quick taps near each other give tapcount 1, 2 and 3.
    void CountingUpdate(int64_t now) {
        if (state == 0) {
            tapCount = 1;
            Raise(GESTURE_TAP, cx, cy, px, py, {{"tapcount", tapCount}});
            stateStart = now;
            state = 1;
        } else if (state == 1) {
            if (now - stateStart > g_Gesture.doubleTapTime) {
                state = -1;
            } else if (Held()) {
                if (!Near()) {
                    state = -1;
                    return;
                }
                // Restarts the clock so that DragDue measures this press and not the wait before
                // it.
                stateStart = now;
                state = 2;
                // Only the first repeat gets a second-tap recogniser, so a third tap in the run
                // raises no further double tap.
                if (tapCount == 1) Create<SecondTapGesture>(now, device, cx, cy, cx, cy);
            }
        } else if (state == 2) {
            if (Held()) {
                if (DragDue(now)) {
                    Create<DragGesture>(now, device, sx, sy, sx, sy);
                    state = -1;
                }
                return;
            }
            ++tapCount;
            Raise(GESTURE_TAP, cx, cy, px, py, {{"tapcount", tapCount}});
            stateStart = now;
            state = 1;
        }
    }

    // The taps in this run so far, not the setting of the same name that switches counting on.
    int32_t tapCount = 0;
};

class TouchDownGesture final : public SingleTouchGesture {
public:
    TouchDownGesture(int64_t now, int32_t device) : SingleTouchGesture(0, now, device) {}
    void Update(int64_t now) override {
        UpdatePosition();
        if (Held()) {
            if (!DragDue(now)) return;
            Create<DragGesture>(now, device, sx, sy, sx, sy);
        } else {
            TapGesture* tap = Create<TapGesture>(now, device, cx, cy, sx, sy);
            // With the previous point at the origin, a tap raised while the device is still up has
            // raw differences equal to its position: at (200, 150) they are 200 and 150.
            tap->px = tap->py = 0;
        }
        state = -1;
    }
};

void UpdateTouches(int64_t now) {
    for (auto it = g_touches.begin(); it != g_touches.end();) {
        TouchRecord& t = **it;
        // An ended record stays listed until the next pass, so its end can be seen. It goes before
        // the loop below, so a device pressed again gets a new record.
        if (t.ended) {
            it = g_touches.erase(it);
            continue;
        }
        if (DeviceDown(t.device)) {
            t.AddSample(now, IO_FrameState.deviceX[t.device], IO_FrameState.deviceY[t.device]);
        } else {
            t.ended = true;
            t.endTime = now;
        }
        ++it;
    }
    for (int32_t d = 0; d < IO_DEVICE_COUNT; ++d) {
        if (!DeviceDown(d)) continue;
        bool tracked = false;
        for (const auto& t : g_touches) tracked = tracked || t->device == d;
        if (tracked) continue;
        auto t = std::make_unique<TouchRecord>();
        t->device = d;
        t->id = g_touchIdCounter++;
        t->AddSample(now, IO_FrameState.deviceX[d], IO_FrameState.deviceY[d]);
        // Kept apart from the history, whose oldest samples are overwritten in a long touch.
        t->start = *t->Latest();
        g_touches.push_back(std::move(t));
    }
}

// Must run after finished recognisers are erased, as they would still claim their devices. A
// touch-down made here gets its first update in the next pass.
void CreateTouchDowns(int64_t now) {
    for (int32_t d = 0; d < IO_DEVICE_COUNT; ++d) {
        if (!DeviceDown(d)) continue;
        bool tracked = false;
        for (const auto& r : g_recognisers) tracked = tracked || r->IsTrackingDevice(d);
        if (tracked) continue;
        const int32_t x = IO_FrameState.deviceX[d], y = IO_FrameState.deviceY[d];
        Create<TouchDownGesture>(now, d, x, y, x, y);
    }
}

}  // namespace

// ---- Touch records

void TouchRecord::AddSample(int64_t now, int32_t x, int32_t y) {
    float dpiX, dpiY;
    Gesture_Dpi(&dpiX, &dpiY);
    TouchSample& s = history[head];
    s = TouchSample{now, x, y, static_cast<float>(x) / dpiX, static_cast<float>(y) / dpiY, 0.0f, 0.0f};
    // head is the next slot to write and tail the oldest sample. Equal values mean empty, so a
    // full ring gives up its oldest sample and keeps one slot unused.
    head = (head + 1) % TOUCH_HISTORY;
    if (head == tail) tail = (tail + 1) % TOUCH_HISTORY;
    // Previous accepts only slots between tail and head, so head must have moved past the new
    // sample first. A first sample keeps speed 0.
    if (const TouchSample* before = Previous(&s)) {
        const float dt = static_cast<float>(now - before->time) / 1000000.0f;
        if (dt != 0.0f) {
            s.vx = (s.xIn - before->xIn) / dt;
            s.vy = (s.yIn - before->yIn) / dt;
        }
    }
}

// The filled range may wrap: with tail 3 and head 1 in a ring of four, slots 3 and 0 are filled.
bool TouchRecord::Holds(int32_t slot) const {
    if (head == tail) return false;
    return tail <= head ? (slot >= tail && slot < head) : (slot >= tail || slot < head);
}

const TouchSample* TouchRecord::Latest() const {
    // Adding TOUCH_HISTORY before the remainder keeps the index from going negative when head is
    // 0.
    return head == tail ? nullptr : &history[(head + TOUCH_HISTORY - 1) % TOUCH_HISTORY];
}

// The sample must point into this record's own history, as its slot comes from pointer
// subtraction.
const TouchSample* TouchRecord::Previous(const TouchSample* sample) const {
    const int32_t slot = static_cast<int32_t>(sample - history);
    if (slot < 0 || slot >= TOUCH_HISTORY || !Holds(slot)) return nullptr;
    const int32_t before = (slot + TOUCH_HISTORY - 1) % TOUCH_HISTORY;
    // The oldest sample has nothing before it, even when the slot behind it is filled.
    return slot != tail && Holds(before) ? &history[before] : nullptr;
}

void TouchRecord::Displacement(float* dx, float* dy) const {
    const TouchSample* latest = Latest();
    *dx = latest ? latest->xIn - start.xIn : 0.0f;
    *dy = latest ? latest->yIn - start.yIn : 0.0f;
}

// May return a record that has ended. The pointer is good until UpdateTouches erases the record.
TouchRecord* Touch_Find(int32_t id) {
    for (const auto& t : g_touches)
        if (t->id == id) return t.get();
    return nullptr;
}

const std::vector<std::unique_ptr<TouchRecord>>& Touch_List() { return g_touches; }

// ---- Recognisers

GestureRecogniser::GestureRecogniser(int32_t kind, int64_t now)
    : gestureId(g_gestureIdCounter++), type(kind), stateStart(now), lastUpdate(now) {}

void Gesture_AddRecogniser(std::unique_ptr<GestureRecogniser> recogniser) { g_recognisers.push_back(std::move(recogniser)); }

const std::vector<std::unique_ptr<GestureRecogniser>>& Gesture_Recognisers() { return g_recognisers; }

// ---- The pass

void Gesture_Process() {
    // The count is taken once and kept until Gesture_Reset. When it is zero, touches are not
    // sampled either.
    if (g_handlerCount == -1) g_handlerCount = CountHandlers();
    if (g_handlerCount == 0) return;
    Gesture_ClearEvents();
    const int64_t now = Timing_Time();
    UpdateTouches(now);
    // Recognisers appended during the loop get their first update in this pass too.
    for (size_t i = 0; i < g_recognisers.size(); ++i) {
        // The loop goes by index because Update may append to the list, which can invalidate
        // iterators. lastUpdate is set afterwards so that Update still sees the time of the pass
        // before.
        g_recognisers[i]->Update(now);
        g_recognisers[i]->lastUpdate = now;
    }
    // Handlers run before the erasing, so finished recognisers are still listed for them.
    Gesture_DispatchEvents();
    for (auto it = g_recognisers.begin(); it != g_recognisers.end();)
        it = (*it)->state == -1 ? g_recognisers.erase(it) : it + 1;
    CreateTouchDowns(now);
    // Pinch and rotation are looked for last, when finished recognisers are gone and new
    // touch-downs are listed.
    Gesture_DetectPinch(now);
    Gesture_DetectRotate(now);
}

void Gesture_ResetSettings() { g_Gesture = GestureSettings{}; }

void Gesture_Reset() {
    g_recognisers.clear();
    Gesture_ClearEvents();
    // The handler count belongs to the game that ends; the next one counts its own.
    g_handlerCount = -1;
}
