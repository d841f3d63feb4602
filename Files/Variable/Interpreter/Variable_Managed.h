// Managed instances (instances of objects marked managed) are the world a rollback game saves
// and rolls back. While such a game runs, some of their changes cannot be undone by a rollback:
// while the guard is raised (the draw phase, the frames before the game runs) game code may not
// create, destroy or write them, and a reference to an instance outside that world may never be
// stored in them, since a saved state cannot hold it. This is the state game code names
// (RollbackGameActive and the change guard) and the check of every variable write.
//
// The loop's fast forms write members through cells they keep from one instruction to the next:
// while writes are locked, the look-ups that fill that cache hand out no cell of a managed
// instance and the in-place stores of built-ins decline, so every such write reaches
// Variable_SetValue, which refuses it. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Variable/Interpreter/Variable_Targets.h"

struct ManagedChangeState {
    bool gameActive = false;  // a rollback game has been created or joined
    int32_t guard = 0;        // managed instances are locked while above 0
    const char* guardReason = "No error";
};
const ManagedChangeState& ManagedChange_State();

// Non-zero exactly while a rollback game is active and its guard is raised: the one test the
// loop's cell look-ups and in-place built-in stores make.
extern constinit uint8_t g_ManagedWritesLocked;

void ManagedChange_SetGameActive(bool active);
// Raises the guard with a reason; returns the reason it replaces, which Lower puts back.
const char* ManagedChange_Raise(const char* reason);
void ManagedChange_Lower(const char* previousReason);
// No game, no guard (a game's end or start).
void ManagedChange_Reset();

// Whether OBJECT is an instance of a managed object.
inline bool ManagedChange_IsManaged(const CManagedObject* object) {
    return object != nullptr && object->kind == OBJECT_KIND_INSTANCE &&
           (AsInstance(object)->instanceFlags & INSTANCE_FLAG_MANAGED) != 0;
}

// The check of a write of VALUE into variable ID of OBJECT (any array index): true when it is
// refused, reported as a run-time error, and nothing may be written. Only a managed instance
// in an active rollback game is ever refused.
bool ManagedChange_WriteRefused(const CManagedObject* object, int32_t id, const RValue* value);
inline bool ManagedChange_CheckWrite(const CManagedObject* object, int32_t id, const RValue* value) {
    return __builtin_expect(ManagedChange_State().gameActive, 0) && ManagedChange_WriteRefused(object, id, value);
}
// Whether the loop may not keep or use a cell of OBJECT: writes are locked and OBJECT is a
// managed instance.
// Out of line, so that each of the loop's look-ups adds only the test of the lock.
[[gnu::noinline, gnu::cold]] bool ManagedChange_LockedInstance(const CManagedObject* object);
inline bool ManagedChange_CellLocked(const CManagedObject* object) {
    return __builtin_expect(g_ManagedWritesLocked != 0, 0) && ManagedChange_LockedInstance(object);
}
