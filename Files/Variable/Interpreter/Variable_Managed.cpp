/*
 * Tracks whether a rollback game is active and how many guards are raised, and decides from that
 * whether a write to a managed instance is refused. Each change of the state also recomputes the
 * one-byte lock, so the fast paths can test a single global instead of the whole state.
 */
#include "Files/Variable/Interpreter/Variable_Managed.h"

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Variable.h"

constinit uint8_t g_ManagedWritesLocked = 0;

namespace {

constinit ManagedChangeState s_state{};

// Both conditions count: a guard raised before the game is active locks nothing yet, but takes
// effect as soon as the game is set active.
void UpdateLock() { g_ManagedWritesLocked = s_state.gameActive && s_state.guard > 0 ? 1 : 0; }

// The instance an instance ref names, when it exists.
const CInstanceBase* ReferencedInstance(const RValue* value) {
    if ((value->kind & RVALUE_KIND_MASK) != VALUE_REF) return nullptr;
    // The upper 32 bits hold the kind of reference and the lower 32 the instance id.
    const uint64_t payload = static_cast<uint64_t>(value->v64);
    if (static_cast<int32_t>(payload >> 32) != REFTYPE_INSTANCE) return nullptr;
    return Targets_Find(static_cast<int32_t>(payload & 0xFFFFFFFFu));
}

}  // namespace

const ManagedChangeState& ManagedChange_State() { return s_state; }

void ManagedChange_SetGameActive(bool active) {
    s_state.gameActive = active;
    UpdateLock();
}

// Raises nest, so reasons must be put back in reverse order. The text is kept by pointer and has
// to outlive the raise.
const char* ManagedChange_Raise(const char* reason) {
    const char* previous = s_state.guardReason;
    ++s_state.guard;
    s_state.guardReason = reason;
    UpdateLock();
    return previous;
}

void ManagedChange_Lower(const char* previousReason) {
    --s_state.guard;
    s_state.guardReason = previousReason;
    UpdateLock();
}

// Open raises are dropped too; a Lower belonging to one of them must not follow, or the count
// falls below 0.
void ManagedChange_Reset() {
    s_state = ManagedChangeState{};
    UpdateLock();
}

bool ManagedChange_LockedInstance(const CManagedObject* object) { return ManagedChange_IsManaged(object); }

bool ManagedChange_WriteRefused(const CManagedObject* object, int32_t id, const RValue* value) {
    if (!s_state.gameActive || !ManagedChange_IsManaged(object)) return false;
    const char* objectName = Targets_ObjectName(AsInstance(object)->objectIndex);
    if (s_state.guard > 0) {
        ReportRuntimeError("Writing to variable '%s' in managed object '%s' which is read-only. %s",
                           Variable_GetName(id), objectName, s_state.guardReason);
        return true;
    }
    // A null value, or a reference whose instance is not found, passes this check.
    const CInstanceBase* target = value != nullptr ? ReferencedInstance(value) : nullptr;
    if (target != nullptr && (target->instanceFlags & INSTANCE_FLAG_MANAGED) == 0) {
        ReportRuntimeError("Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
                           Targets_ObjectName(target->objectIndex), Variable_GetName(id), objectName);
        return true;
    }
    return false;
}
