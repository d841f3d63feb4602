// The event being performed and the names of events, as reports and built-ins show them.
#pragma once

#include <cstdint>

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

// Names of event subtypes. Key names use one 64-byte text and the others one 512-byte text that
// the next call of the same function overwrites; codes without a name give "<unknown>".
const char* Event_GetKeyName(int32_t key);
const char* Event_GetMouseSubtypeName(int32_t subtype);
const char* Event_GetOtherSubtypeName(int32_t subtype);   // below 60
const char* Event_GetAsyncSubtypeName(int32_t subtype);   // 60 and above

// Event types used by the engine's own triggers.
constexpr int32_t kEventType_Other = 7;
constexpr int32_t kEventOther_NoMoreLives = 6;
constexpr int32_t kEventOther_NoMoreHealth = 9;

class CInstance;
// Performs one event on one instance; installed by event dispatch (null: nothing is performed).
extern void (*Event_PerformHook)(CInstance* instance, int32_t type, int32_t number);
// Performs the event on every active instance of the current room (not removed or deactivated);
// nothing while a room change is pending.
void Event_PerformAll(int32_t type, int32_t number);

// Date built-ins and date variables split times as local time when set, as UTC otherwise.
extern bool Date_UseLocalTimeZone;
