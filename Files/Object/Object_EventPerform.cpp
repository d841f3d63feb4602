/*
 * Runs event handlers on instances through a chain of layers. Event_PerformAll and Event_Perform
 * go through Event_Dispatch, which checks instance, room and pending room change, then
 * PerformEvent finds the handler, and CEvent::Execute runs its code. State changed for a handler
 * is held by scope objects, so it is put back on a normal return and on an exception alike.
 */
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_Game.h"
#include "Files/Code/Interpreter/Script_Main.h"

bool Date_UseLocalTimeZone = true;
int32_t Event_PerformDepth = 0;

namespace {

EventPerformer s_performer = nullptr;

// One level of perform nesting, given back also when the depth report or the handler raises;
// otherwise every caught error would leave the depth higher until all events were refused.
class DepthScope {
public:
    DepthScope() { ++Event_PerformDepth; }
    ~DepthScope() { --Event_PerformDepth; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;
};

// Clears ArgumentRelative for one handler and gives the caller's value back at the end, so a
// nested event cannot alter the flag for the code that triggered it.
class ArgumentRelativeScope {
public:
    ArgumentRelativeScope() : m_saved(ArgumentRelative) { ArgumentRelative = false; }
    ~ArgumentRelativeScope() { ArgumentRelative = m_saved; }
    ArgumentRelativeScope(const ArgumentRelativeScope&) = delete;
    ArgumentRelativeScope& operator=(const ArgumentRelativeScope&) = delete;

private:
    bool m_saved;
};

// The types that may still run while a room change is pending. Clean Up is absent because
// Event_Dispatch handles it before asking here.
bool IsRunEvent(int32_t type) {
    return type == kEventType_Create || type == kEventType_Destroy || type == kEventType_Alarm ||
           type == kEventType_Other || type == kEventType_PreCreate;
}

}  // namespace

void CEvent::Execute(CInstance* self, CInstance* other) const {
    ArgumentRelativeScope relative;
    if (code == nullptr) return;
    RValue result;
    // The result needs a valid value before the call, since the guard frees it even when
    // Code_Execute raises before storing anything.
    RValue_SetUndefined(&result);
    struct ResultGuard {
        RValue* r;
        ~ResultGuard() { RValue_Free(r); }
    } guard{&result};
    Code_Execute(self, other, code, &result);
}

// With an inherited handler the two indices differ: if object 7 uses the handler of object 3,
// *definingObject ends as 3.
CEvent* Object_FindEvent(int32_t objectIndex, int32_t type, int32_t subtype, int32_t* definingObject) {
    if (definingObject != nullptr) *definingObject = objectIndex;
    const CObjectDef* d = ObjectDef_Find(objectIndex);
    if (d == nullptr) return nullptr;
    CEvent* e = d->GetEvent(type, subtype);
    if (e != nullptr && definingObject != nullptr) *definingObject = e->objectIndex;
    return e;
}

void PerformEvent(CInstance* self, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype) {
    const CObjectDef* d = ObjectDef_Find(objectIndex);
    if (d == nullptr) return;
    const CEvent* e = d->GetEvent(type, subtype);
    // Leaving before the depth scope means that an event without a handler uses no nesting level.
    if (e == nullptr) return;
    DepthScope depth;
    // The scope has already counted this call, so 32 nested performs run and the 33rd is refused.
    if (Event_PerformDepth > kEventMaxDepth) {
        ReportRuntimeError("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return;
    }
    // Takes the index of the defining object, not the one passed in. It comes after the depth
    // check, so a refused perform never touches the current event.
    CurrentEventScope current(type, subtype, e->objectIndex);
    e->Execute(self, other);
}

void Event_Dispatch(CManagedObject* self, CManagedObject* other, int32_t objectIndex, int32_t type, int32_t subtype) {
    // The kind must be checked before the cast to CInstance below, and null before the kind is
    // read.
    if (self == nullptr || self->kind != OBJECT_KIND_INSTANCE) {
        ReportRuntimeError("Attempt to dispatch event on non-instance object");
        return;
    }
    if (Object_Room().Current() == nullptr) return;
    auto* instance = static_cast<CInstance*>(self);
    // Clean Up takes its own branch, so a pending room change does not hold it back.
    if (type == kEventType_CleanUp) {
        if (g_ErrorState.flag) return;
    } else if (RoomChangeCode != kRoomChange_None) {
        if (!IsRunEvent(type)) return;
        // Either persistence is enough; the event is dropped only when both the instance and the
        // room lack it.
        if ((instance->instanceFlags & INSTANCE_FLAG_PERSISTENT) == 0 && !Object_Room().Persistent()) return;
    }
    // An unsuitable other does not stop the event; the handler gets null in its place.
    CInstance* otherInstance =
        (other != nullptr && other->kind == OBJECT_KIND_INSTANCE) ? static_cast<CInstance*>(other) : nullptr;
    PerformEvent(instance, otherInstance, objectIndex, type, subtype);
}

void Event_Perform(CInstance* self, CInstance* other, int32_t type, int32_t subtype) {
    if (self == nullptr) return;
    // Only XQQELException is caught. The scopes have unwound by the time the report runs, so the
    // depth and current event are already restored.
    try {
        Event_Dispatch(self, other, self->objectIndex, type, subtype);
    } catch (const XQQELException& exception) {
        VM_ReportUnhandledException(&exception.Value());
    }
}

void Event_SetPerformer(EventPerformer performer) { s_performer = performer; }

void Event_PerformAll(int32_t type, int32_t number) {
    // Tested once for the whole pass. A change requested during the walk is caught for each later
    // instance by Event_Dispatch, but not when a performer is set.
    if (RoomChangeCode != kRoomChange_None || !g_ActiveInstances.present) return;
    // The successor is read before the event: destroying only marks the instance, so the links
    // stay valid while the walk goes on.
    for (CInstance* i = g_ActiveInstances.first; i != nullptr;) {
        CInstance* next = i->nextActive;
        // Checked at each instance's turn, because an earlier handler may have destroyed it.
        if (i->IsLive()) {
            // An exception is not caught here: it ends the walk and passes to the caller.
            if (s_performer != nullptr)
                s_performer(i, type, number);
            else
                Event_Dispatch(i, i, i->objectIndex, type, number);
        }
        i = next;
    }
}

bool Event_RoomChangePending() { return RoomChangeCode != kRoomChange_None; }
