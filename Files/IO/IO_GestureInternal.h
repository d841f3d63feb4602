// The parts of the gesture pass shared by its files: settings, touch records, recognisers and
// the event queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct GestureSettings {
    int64_t dragTime = 160000;  // microseconds
    float dragDistance = 0.1f;  // inches
    float flickSpeed = 2.0f;    // inches per second
    int64_t doubleTapTime = 100000;
    float doubleTapDistance = 0.1f;
    float pinchDistance = 0.1f;
    float pinchAngleTowards = 45.0f;  // degrees
    float pinchAngleAway = 45.0f;
    int64_t rotateTime = 160000;
    float rotateAngle = 5.0f;
    bool tapCount = true;
};
extern GestureSettings g_Gesture;

enum GestureKind : int32_t {
    GESTURE_TAP = 0,
    GESTURE_DOUBLE_TAP,
    GESTURE_DRAG_START,
    GESTURE_DRAGGING,
    GESTURE_DRAG_END,
    GESTURE_FLICK,
    GESTURE_PINCH_START,
    GESTURE_PINCH_IN,
    GESTURE_PINCH_OUT,
    GESTURE_PINCH_END,
    GESTURE_ROTATE_START,
    GESTURE_ROTATING,
    GESTURE_ROTATE_END,
};
constexpr int32_t GESTURE_GLOBAL_BASE = 64;
constexpr int32_t TOUCH_HISTORY = 64;

struct TouchSample {
    int64_t time = 0;
    int32_t x = 0, y = 0;
    float xIn = 0, yIn = 0;
    float vx = 0, vy = 0;
};

struct TouchRecord {
    int32_t device = -1;
    int32_t id = 0;
    TouchSample start;
    TouchSample history[TOUCH_HISTORY];
    int32_t head = 0, tail = 0;
    bool ended = false;
    int64_t endTime = -1;

    void AddSample(int64_t now, int32_t x, int32_t y);
    const TouchSample* Latest() const;
    const TouchSample* Previous(const TouchSample* sample) const;
    // Latest minus start, in inches; (0, 0) for an empty ring.
    void Displacement(float* dx, float* dy) const;
    bool Holds(int32_t slot) const;
};
// The touch with that id, or null.
TouchRecord* Touch_Find(int32_t id);
const std::vector<std::unique_ptr<TouchRecord>>& Touch_List();

// Map entries of one event, in order; the event's ds_map is made from them.
using GestureEntries = std::vector<std::pair<std::string, double>>;

class CDsMap;

struct GestureEvent {
    int32_t kind = -1;
    int32_t map = -1;
    const CDsMap* identity = nullptr;  // the map made for the event, told apart from a later one
    std::vector<int32_t> ids;
    GestureEntries entries;
};

class GestureRecogniser {
public:
    GestureRecogniser(int32_t type, int64_t now);
    virtual ~GestureRecogniser() = default;
    virtual void Update(int64_t now) = 0;
    virtual bool IsTrackingDevice(int32_t device) const = 0;
    virtual bool IsTrackingTouch(int32_t touchId) const { return false; }
    virtual int32_t GetTouchCount() const = 0;

    int32_t gestureId;
    int32_t type;
    std::vector<int32_t> instanceIds;
    int32_t state = 0;
    int64_t stateStart;
    int64_t lastUpdate;
};

// Appends a recogniser to the list; it is updated in the same pass when the pass is running.
void Gesture_AddRecogniser(std::unique_ptr<GestureRecogniser> recogniser);
const std::vector<std::unique_ptr<GestureRecogniser>>& Gesture_Recognisers();

// ---- Events (IO_GestureEvents.cpp)
// Queues an event of the kind with the map entries and the instance list.
void Gesture_Raise(int32_t kind, GestureEntries entries, const std::vector<int32_t>& ids);
void Gesture_DispatchEvents();
void Gesture_ClearEvents();
// Collects the instances at a window point that have the instance event of the subtype.
void Gesture_FindInstancesAt(int32_t subtype, int32_t x, int32_t y, std::vector<int32_t>& ids, bool append);
// Room and gui coordinates of a window point through a view (-1: the topmost one).
void Gesture_WindowToRoomAndGui(float x, float y, int32_t view, double* roomX, double* roomY, double* guiX,
                                double* guiY);
// Window pixels to inches on each axis.
void Gesture_Dpi(float* x, float* y);
float Gesture_InchLength(float dxPixels, float dyPixels);

// ---- Two-touch recognisers (IO_GesturePinch.cpp)
void Gesture_DetectPinch(int64_t now);
void Gesture_DetectRotate(int64_t now);

// Tests watch the dispatched events through a listener (kind, entries and instance list of each;
// null: none).
void Gesture_SetEventListener(void (*listener)(const GestureEvent& event));
