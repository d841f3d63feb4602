// Gesture events: the queue of a pass, the instances under a touch, the event maps in room, raw
// and GUI coordinates, the dispatch to instance and global Gesture events, and the gesture_*
// built-ins over the settings.
#include <algorithm>
#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_GestureInternal.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_EventWalk.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Host/Window/Host_Window.h"


namespace {

// Called at the head of each event's dispatch, before any game code runs for it; while it is null
// the dispatch goes straight to the instances.
void (*s_eventListener)(const GestureEvent& event) = nullptr;

// Filled by Gesture_Raise and walked by Gesture_DispatchEvents, which removes nothing. Only
// Gesture_ClearEvents empties it, so an event left here would be dispatched again by the next
// call.
std::vector<GestureEvent> g_queue;

// The list holds pointers into the strings of entries, so entries must stay unchanged until the
// map is made. The map is looked up under the same hold that made it, so identity is sure to
// belong to this map and not to a later one in its slot.
int32_t CreateMap(const GestureEntries& entries, const CDsMap** identity) {
    std::vector<DsMapEntry> list;
    list.reserve(entries.size());
    for (const auto& [key, value] : entries) list.push_back(DsMapEntry{key.c_str(), value, nullptr});
    DsMutexScope hold;
    const int32_t map = CreateDsMapFrom(list.data(), static_cast<int>(list.size()));
    *identity = FindDsMap(map);
    return map;
}

// Game code may destroy an event's map and have a new map take its slot before the next pass:
// only the map the event made is destroyed.
void DestroyOwnMap(const GestureEvent& event) {
    // An event keeps -1 when no map was made for it.
    if (event.map < 0) return;
    DsMutexScope hold;
    // The comparison and the destruction share one hold, so the slot cannot change hands between
    // them.
    if (FindDsMap(event.map) == event.identity) DestroyDsMap(event.map);
}

// An index without a definition counts as an object that handles nothing.
bool ObjectHandles(int32_t objectIndex, int32_t subtype) {
    const CObjectDef* def = ObjectDef_Find(objectIndex);
    return def != nullptr && def->HasEvent(kEventType_Gesture, subtype);
}

}  // namespace

void Gesture_SetEventListener(void (*listener)(const GestureEvent& event)) { s_eventListener = listener; }

void Gesture_Dpi(float* x, float* y) {
    Host_Window().GetDpi(x, y);
    // Written as a negated comparison so that NaN also falls back to 96, as zero and negative
    // values do. Callers divide by these values without a check of their own.
    if (!(*x > 0.0f)) *x = 96.0f;
    if (!(*y > 0.0f)) *y = 96.0f;
}

// Each axis is scaled by its own dpi before the root is taken, so screens with unequal dpi still
// give true lengths. At 96 dpi on both axes, (288, 384) pixels become 3 and 4 inches, and the
// result is 5.
float Gesture_InchLength(float dxPixels, float dyPixels) {
    float dpiX, dpiY;
    Gesture_Dpi(&dpiX, &dpiY);
    const float ix = dxPixels / dpiX, iy = dyPixels / dpiY;
    return std::sqrt(ix * ix + iy * iy);
}

void Gesture_WindowToRoomAndGui(float x, float y, int32_t view, double* roomX, double* roomY, double* guiX,
                                double* guiY) {
    // The room conversions take whole pixels and the GUI conversion keeps the fraction: x = 10.7
    // is looked up as 10 in the room and as 10.7 in the GUI.
    const int32_t wx = static_cast<int32_t>(x), wy = static_cast<int32_t>(y);
    int32_t rx = wx, ry = wy;
    if (view >= 0) GR_Window_ViewMouseToRoom(view, wx, wy, &rx, &ry);
    else GR_Window_MouseToRoom(wx, wy, &rx, &ry);
    *roomX = rx;
    *roomY = ry;
    Run_WindowToGui(x, y, guiX, guiY);
}

void Gesture_FindInstancesAt(int32_t subtype, int32_t x, int32_t y, std::vector<int32_t>& ids, bool append) {
    if (!append) ids.clear();
    // Marks the ids gathered by earlier calls. With append, an instance found under several
    // subtypes is listed once: given {7, 9}, a second hit on 9 is dropped and 12 is added. A count
    // is kept because push_back may move the storage and make an iterator stale.
    const size_t before = ids.size();
    int32_t rx = x, ry = y;
    GR_Window_MouseToRoom(x, y, &rx, &ry);
    const int64_t pass = Run_TakePassNumber();
    WalkEventInstances(kEventType_Gesture, subtype, pass, [&](CInstance* i) {
        if (!Instance_CollisionPoint(i, static_cast<float>(rx), static_cast<float>(ry), true)) return;
        if (append && std::find(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(before), i->id) !=
                          ids.begin() + static_cast<std::ptrdiff_t>(before))
            return;
        ids.push_back(i->id);
    });
}

void Gesture_Raise(int32_t kind, GestureEntries entries, const std::vector<int32_t>& ids) {
    GestureEvent event;
    event.kind = kind;
    // The map is built first, while entries still owns its strings; they are moved into the event
    // below.
    event.map = CreateMap(entries, &event.identity);
    // Copied, so the recogniser may gather a new list while this event waits.
    event.ids = ids;
    event.entries = std::move(entries);
    g_queue.push_back(std::move(event));
}

// Takes the queued events in order: the listener first, then the listed instances, then the
// instances with the global event. The maps must still exist here, so Gesture_ClearEvents belongs
// after this call.
void Gesture_DispatchEvents() {
    // Events raised by a gesture event's code wait for the next pass.
    const size_t count = g_queue.size();
    for (size_t e = 0; e < count; ++e) {
        const GestureEvent& event = g_queue[e];
        if (event.kind < 0 || event.kind > GESTURE_ROTATE_END) continue;
        if (s_eventListener != nullptr) s_eventListener(event);
        const int32_t subtype = event.kind;
        const int64_t pass = Run_TakePassNumber();
        // Game code reaches the event's entries through this index; it is valid for the instance
        // and the global events of this one gesture and goes back to -1 after them.
        EventDataMap = event.map;
        for (int32_t id : event.ids) {
            // Ids are resolved here and not when they were collected, so an instance destroyed
            // since then, perhaps by an earlier event of this loop, is passed over.
            CInstance* i = id >= 0 ? Instance_Find(id) : nullptr;
            // The handler is checked per kind because one list serves several kinds: an instance
            // gathered for GESTURE_PINCH_IN may have no event for GESTURE_PINCH_START.
            if (i == nullptr || Event_SkipsInstance(i, pass) || !ObjectHandles(i->objectIndex, subtype)) continue;
            Run_PerformEvent(i, i, kEventType_Gesture, subtype);
        }
        // Global events sit 64 above the instance ones, so GESTURE_DOUBLE_TAP (1) is performed as
        // subtype 65. They go to the instances with that event wherever the touch was.
        const int32_t global = GESTURE_GLOBAL_BASE + subtype;
        WalkEventInstances(kEventType_Gesture, global, pass, [&](CInstance* i) {
            Run_PerformEvent(i, i, kEventType_Gesture, global);
        });
        EventDataMap = -1;
    }
}

void Gesture_ClearEvents() {
    // Must come before the clear, since the map indices and identities live in the events.
    for (const GestureEvent& event : g_queue) DestroyOwnMap(event);
    g_queue.clear();
}

// ---- Built-ins

namespace {

template <int64_t GestureSettings::*Field>
void SetTime(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Scripts give seconds and the settings hold microseconds: 0.16 is stored as 160000. The
    // conversion saturates, so a huge argument ends at the limit of int64_t.
    Gesture_Settings().*Field = Real_ToIntSaturated<int64_t>(Arg_GetReal(argc, args, 0) * 1000000.0);
}

template <int64_t GestureSettings::*Field>
void GetTime(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, static_cast<double>(Gesture_Settings().*Field) / 1000000.0);
}

template <float GestureSettings::*Field>
void SetFloat(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // Stored as given, without a range check; the recognisers work with whatever value is set.
    Gesture_Settings().*Field = Arg_GetFloat(argc, args, 0);
}

template <float GestureSettings::*Field>
void GetFloat(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The float is widened, so a setting of 0.1 reads back as about 0.1000000015.
    RValue_SetReal(&result, Gesture_Settings().*Field);
}

void SetTapCount(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) { Gesture_Settings().tapCount = Arg_GetBool(argc, args, 0); }

void GetTapCount(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, Gesture_Settings().tapCount ? 1 : 0);
}

}  // namespace

// The field is a template argument, so each instantiation is a plain function of the signature
// Function_Add takes. Time fields are int64_t and fit only SetTime and GetTime, which also convert
// the unit; the other numbers go through the float pair unconverted.
void Gesture_RegisterBuiltins() {
    using S = GestureSettings;
    Function_Add("gesture_drag_time", SetTime<&S::dragTime>, 1);
    Function_Add("gesture_drag_distance", SetFloat<&S::dragDistance>, 1);
    Function_Add("gesture_flick_speed", SetFloat<&S::flickSpeed>, 1);
    Function_Add("gesture_double_tap_time", SetTime<&S::doubleTapTime>, 1);
    Function_Add("gesture_double_tap_distance", SetFloat<&S::doubleTapDistance>, 1);
    Function_Add("gesture_pinch_distance", SetFloat<&S::pinchDistance>, 1);
    Function_Add("gesture_pinch_angle_towards", SetFloat<&S::pinchAngleTowards>, 1);
    Function_Add("gesture_pinch_angle_away", SetFloat<&S::pinchAngleAway>, 1);
    Function_Add("gesture_rotate_time", SetTime<&S::rotateTime>, 1);
    Function_Add("gesture_rotate_angle", SetFloat<&S::rotateAngle>, 1);
    Function_Add("gesture_tap_count", SetTapCount, 1);
    Function_Add("gesture_get_drag_time", GetTime<&S::dragTime>, 0);
    Function_Add("gesture_get_drag_distance", GetFloat<&S::dragDistance>, 0);
    Function_Add("gesture_get_flick_speed", GetFloat<&S::flickSpeed>, 0);
    Function_Add("gesture_get_double_tap_time", GetTime<&S::doubleTapTime>, 0);
    Function_Add("gesture_get_double_tap_distance", GetFloat<&S::doubleTapDistance>, 0);
    Function_Add("gesture_get_pinch_distance", GetFloat<&S::pinchDistance>, 0);
    Function_Add("gesture_get_pinch_angle_towards", GetFloat<&S::pinchAngleTowards>, 0);
    Function_Add("gesture_get_pinch_angle_away", GetFloat<&S::pinchAngleAway>, 0);
    Function_Add("gesture_get_rotate_time", GetTime<&S::rotateTime>, 0);
    Function_Add("gesture_get_rotate_angle", GetFloat<&S::rotateAngle>, 0);
    Function_Add("gesture_get_tap_count", GetTapCount, 0);
}
