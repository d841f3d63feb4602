/*
 * Runs events on request from game code: each built-in reads its arguments, settles on an event
 * type and subtype, and hands them on. Events on the calling instance go through PerformOwn, which
 * checks self first, while the inherited and by-object variants give the dispatcher the object to
 * start from. The asynchronous one queues a map with a subtype instead of running anything at
 * once.
 */
#include "Files/Function/Function_Event.h"

#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Support/Support_Async.h"

namespace {

// event_user(0) becomes subtype 10 of the Other type and event_user(5) becomes 15.
constexpr int32_t kUserEventBase = 10;

// Event_Perform catches what the event raises (the unhandled-error report); it refuses a self
// that is no instance as dispatch does.
void PerformOwn(CInstance* self, CInstance* other, int32_t type, int32_t subtype) {
    if (self == nullptr || self->kind != OBJECT_KIND_INSTANCE)
        return ReportRuntimeError("Attempt to dispatch event on non-instance object");
    Event_Perform(self, other, type, subtype);
}

FUNCTION_BUILTIN(F_EventInherited) {
    // The lookup starts from the object whose event is running, not from self's own object. If C
    // inherits from B and B from A, a call inside B's event moves on to A even when self is a C;
    // starting from self would give B again.
    const CObjectDef* defining = ObjectDef_Find(Event_CurrentObject);
    if (defining == nullptr) return ReportRuntimeError("Attempt to dispatch event on non-instance object");
    Event_Dispatch(self, other, defining->parentIndex, Event_CurrentType, Event_CurrentNumber);
}

FUNCTION_BUILTIN(F_EventPerform) {
    const int32_t type = Arg_GetInt32(argc, args, 0);
    const int32_t subtype = Arg_GetInt32(argc, args, 1);
    PerformOwn(self, other, type, subtype);
}

FUNCTION_BUILTIN(F_EventUser) { PerformOwn(self, other, kEventType_Other, Arg_GetInt32(argc, args, 0) + kUserEventBase); }

FUNCTION_BUILTIN(F_EventPerformObject) {
    const int32_t object = Arg_GetInt32(argc, args, 0);
    const int32_t type = Arg_GetInt32(argc, args, 1);
    const int32_t subtype = Arg_GetInt32(argc, args, 2);
    Event_Dispatch(self, other, object, type, subtype);
}

FUNCTION_BUILTIN(F_EventPerformAsync) {
    const int32_t subtype = Arg_GetInt32(argc, args, 0);
    const int32_t map = Arg_GetInt32(argc, args, 1);
    PostAsyncEvent(map, subtype);
}

const FunctionRow kRows[] = {
    {"event_inherited", F_EventInherited, 0},
    {"event_perform", F_EventPerform, 2},
    {"event_user", F_EventUser, 1},
    {"event_perform_object", F_EventPerformObject, 3},
    {"event_perform_async", F_EventPerformAsync, 2},
};

}  // namespace

void Function_Event_Register() { Function_AddRows(kRows); }
