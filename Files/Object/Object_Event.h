// Event dispatch: running an object's handler for an event on an instance, with the current-event
// bookkeeping and a nesting guard; and the names of events, as reports and built-ins show them.
#pragma once

#include <cstdint>

class CInstance;
class CManagedObject;

// Event types.
constexpr int32_t kEventType_Create = 0;
constexpr int32_t kEventType_Destroy = 1;
constexpr int32_t kEventType_Alarm = 2;
constexpr int32_t kEventType_Step = 3;
constexpr int32_t kEventType_Collision = 4;
constexpr int32_t kEventType_Keyboard = 5;
constexpr int32_t kEventType_Mouse = 6;
constexpr int32_t kEventType_Draw = 8;
constexpr int32_t kEventType_KeyPress = 9;
constexpr int32_t kEventType_KeyRelease = 10;
constexpr int32_t kEventType_CleanUp = 12;
constexpr int32_t kEventType_Gesture = 13;
constexpr int32_t kEventType_PreCreate = 14;
// Step subtypes.
constexpr int32_t kEventStep_Normal = 0;
constexpr int32_t kEventStep_Begin = 1;
constexpr int32_t kEventStep_End = 2;
// Other subtypes the runner raises itself.
constexpr int32_t kEventOther_GameStart = 2;
constexpr int32_t kEventOther_GameEnd = 3;
constexpr int32_t kEventOther_RoomStart = 4;
constexpr int32_t kEventOther_RoomEnd = 5;

// Nesting of performs deeper than this is refused.
constexpr int32_t kEventMaxDepth = 32;

// Event types with a meaning of their own beyond the object events.
constexpr int32_t kEventType_RoomCreationCode = -2;
constexpr int32_t kEventType_ShaderCompilation = -1;
constexpr int32_t kEventType_TimelineMoment = 100000;

// The running event: type, number (subtype; a timeline moment's time step), object (the object
// that defined the running handler; a timeline moment's timeline index) and action index.
// Main thread only.
extern int32_t Event_CurrentType;
extern int32_t Event_CurrentNumber;
extern int32_t Event_CurrentObject;
extern int32_t Event_CurrentAction;

// Sets the running event's type, number and object, and puts the earlier ones back however the
// handler ends: a game that catches the handler's error must not be left with a stale
// event_type, event_number and event_object.
class CurrentEventScope {
public:
    CurrentEventScope(int32_t type, int32_t number, int32_t object)
        : m_type(Event_CurrentType), m_number(Event_CurrentNumber), m_object(Event_CurrentObject) {
        Event_CurrentType = type;
        Event_CurrentNumber = number;
        Event_CurrentObject = object;
    }
    ~CurrentEventScope() {
        Event_CurrentType = m_type;
        Event_CurrentNumber = m_number;
        Event_CurrentObject = m_object;
    }
    CurrentEventScope(const CurrentEventScope&) = delete;
    CurrentEventScope& operator=(const CurrentEventScope&) = delete;

private:
    int32_t m_type, m_number, m_object;
};
// How deep performs are nested now.
extern int32_t Event_PerformDepth;

// Runs the handler that the object holds for (type, subtype) on self and other; nothing when
// the object or the handler is missing. The current-event values are set for the handler and
// restored afterwards, also when its code raises.
void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype);
// PerformEvent with the checks of a running room: self must be an instance, a room must be
// current, Clean Up only while no error is pending, and while a room change is pending only
// Create, Destroy, Alarm, Other and PreCreate of a persistent instance or in a persistent room.
void Event_Dispatch(CManagedObject* self, CManagedObject* other, int32_t objectIndex, int32_t type, int32_t subtype);
// Event_Dispatch for self's own object; an exception of game code that escapes ends in the
// unhandled-exception report. Nothing for a null self.
void Event_Perform(CInstance* self, CInstance* other, int32_t type, int32_t subtype);
// The handler of (type, subtype) of the object, or null; *definingObject is set to the object
// index, then to the object that defined the handler when one is found.
class CEvent;
CEvent* Object_FindEvent(int32_t objectIndex, int32_t type, int32_t subtype, int32_t* definingObject);
// True from a room change's request until the change is made: events of the old room stop running.
bool Event_RoomChangePending();

// Names of event subtypes. Key names use one 64-byte text and the others one 512-byte text that
// the next call of the same function overwrites; codes without a name give "<unknown>".
const char* Event_GetKeyName(int32_t key);
const char* Event_GetMouseSubtypeName(int32_t subtype);
const char* Event_GetOtherSubtypeName(int32_t subtype);   // below 60
const char* Event_GetAsyncSubtypeName(int32_t subtype);   // 60 and above
// "Begin" for 1, "End" for 2, else "".
const char* Event_GetStepPrefix(int32_t subtype);
// The running event, as error reports describe it.
const char* Event_GetCurrentName();
// The short name of an event.
const char* Event_GetName(int32_t type, int32_t subtype);

// Event types used by the engine's own triggers.
constexpr int32_t kEventType_Other = 7;
constexpr int32_t kEventOther_NoMoreLives = 6;
constexpr int32_t kEventOther_NoMoreHealth = 9;

// When set, Event_PerformAll hands each instance to it instead of dispatching (tests observe the
// engine's own triggers this way); null dispatches.
using EventPerformer = void (*)(CInstance* instance, int32_t type, int32_t number);
void Event_SetPerformer(EventPerformer performer);
// Performs the event on every live instance of the current room's active list, each as its own
// self and other; nothing while a room change is pending or without a room.
void Event_PerformAll(int32_t type, int32_t number);

// Date built-ins and date variables split times as local time when set, as UTC otherwise.
extern bool Date_UseLocalTimeZone;
