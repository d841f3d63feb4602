// Reading and writing one variable slot wherever it lives: on an object (instance or struct),
// on the global object, along the global-scope chain, or on a target number (self, other, all,
// an object index, an instance id). Built-in variables take over from ordinary slots here.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Code/Values/RValue.h"

struct RValue;
class CManagedObject;
class CInstance;
class IBuffer;

// Set by the target lookups when a target named no live instance; cleared by
// Variable_GetFromTarget (and by the variable push before each read).
extern bool g_VariableNoInstance;

// What variable access asks of the code running now. The interpreter, which reads and writes
// variables through this area, hands its answers down before main; a member left null answers
// nothing (no statics, no self, no built-in, and an accessor pair is neither read nor written
// through: reads give unset, writes are not made).
struct VariableRunningCode {
    // The statics struct of the running function; null when none runs.
    CManagedObject* (*statics)() = nullptr;
    // The self of the running code; null when none runs.
    CManagedObject* (*self)() = nullptr;
    // The implementation and the table's name of the built-in function that a name finds as a
    // function (scripts and extension functions before built-ins); false when it finds no
    // built-in.
    bool (*findBuiltin)(const char* name, void** implementation, const char** entryName) = nullptr;
    // An accessor pair's getter and setter, called for self; 0 when done, 2 when a game-code
    // exception is on its way.
    int (*callGetter)(CManagedObject* accessor, CManagedObject* self, RValue* out) = nullptr;
    int (*callSetter)(CManagedObject* accessor, CManagedObject* self, const RValue* value) = nullptr;
};
void Variable_SetRunningCode(const VariableRunningCode& running);
const VariableRunningCode& Variable_GetRunningCode();

// --- One object's slot ---
// Instance built-ins (below the first global index) go to the table on instances; other ids are
// looked up in the object's own map, then along its prototype chain (or, for an object without
// prototype, along the running function's statics). Unset out and false when nothing is found
// and no write is prepared.
bool Variable_GetValue(CManagedObject* object, int32_t id, int32_t index, RValue* out, bool prepareWrite = false,
                       bool prepareWrite2 = false);
bool Variable_SetValue(CManagedObject* object, int32_t id, int32_t index, RValue* value);
// The store Variable_SetValue(object, id, ARRAY_INDEX_NONE, value) makes when it is a plain write
// of a number, string, array, struct or method into an own member (made when missing), with the
// value moved rather than copied: its reference passes to the member and it is left undefined.
// CELL is the member's cell when the caller found it, else null. False, with nothing done, for
// any other store: an instance's built-in variable, a property's setter (on the member or on
// the direct prototype), another kind of value.
bool Variable_MoveIntoMember(CManagedObject* object, int32_t id, RValue* cell, RValue* value);

// --- The global object ---
bool Variable_Global_GetValue(int32_t id, int32_t index, RValue* out, bool prepareWrite = false,
                              bool prepareWrite2 = false);
void Variable_Global_SetValue(int32_t id, int32_t index, RValue* value);
// Global marks: one byte per global slot (byte i for slot id 100000 + i), 1 for a declared global.
void Variable_Global_Init();   // 10000 zero bytes (game load)
void Variable_Global_Clear();  // none (teardown)
void Variable_Global_Mark(int32_t id);
uint8_t Variable_Global_IsMarked(int32_t id);
int32_t Variable_Global_MarkCount();
// The global block of a saved game. Load refuses ("Save game format has changed", false) a block
// whose slot count differs, or a damaged one, and then leaves the globals as they were.
void Variable_Global_Save(IBuffer* buffer);
bool Variable_Global_Load(IBuffer* buffer);
// The same in two steps: the block read whole (and refused as above), then put in place.
struct SavedGlobals {
    SavedGlobals() = default;
    SavedGlobals(const SavedGlobals&) = delete;
    SavedGlobals& operator=(const SavedGlobals&) = delete;
    ~SavedGlobals();
    std::vector<RValue> values;
    std::vector<uint8_t> marks;
};
bool Variable_Global_Read(IBuffer* buffer, SavedGlobals* out);
void Variable_Global_Apply(SavedGlobals* saved);

// --- The global-scope chain (its head is the global object) ---
bool Variable_GlobalScope_Delete(int32_t id, int32_t index);
void Variable_GlobalScope_SetValue(int32_t id, int32_t index, RValue* value);

// --- Targets ---
bool Variable_GetFromObject(int32_t objectIndex, int32_t id, int32_t index, RValue* out, bool prepareWrite = false,
                            bool prepareWrite2 = false);
bool Variable_GetFromObjectLenient(int32_t objectIndex, int32_t id, int32_t index, RValue* out,
                                   bool prepareWrite = false, bool prepareWrite2 = false);
bool Variable_GetFromInstanceId(int32_t instanceId, int32_t id, int32_t index, RValue* out, bool prepareWrite = false,
                                bool prepareWrite2 = false);
bool Variable_GetFromInstanceIdLenient(int32_t instanceId, int32_t id, int32_t index, RValue* out,
                                       bool prepareWrite = false, bool prepareWrite2 = false);
bool Variable_GetFromTarget(int32_t target, int32_t id, int32_t index, RValue* out, bool prepareWrite = false,
                            bool prepareWrite2 = false);
// The reporting reader: a failed read reports the run-time error of the state it left.
bool Variable_GetFromTargetChecked(int32_t target, int32_t id, int32_t index, RValue* out, bool prepareWrite = false,
                                   bool prepareWrite2 = false);
bool RValue_GetVariable(const RValue* holder, int32_t id, int32_t index, RValue* out, bool prepareWrite = false,
                        bool prepareWrite2 = false);
bool RValue_GetVariableForContext(const RValue* holder, int32_t id, int32_t index, RValue* out, CManagedObject* self,
                                  CManagedObject* other);
bool Variable_SetOnTarget(int32_t target, int32_t id, int32_t index, RValue* value);
bool RValue_SetVariableOnTarget(const RValue* holder, int32_t id, int32_t index, RValue* value);
void RValue_SetVariable(const RValue* holder, int32_t id, int32_t index, RValue* value);
// Writes the slot directly (built-in setters are not run).
bool Variable_AssignOnTarget(int32_t target, int32_t id, int32_t index, RValue* value);
CInstance* Variable_FindTargetInstance(int32_t target);
// The name of what a target names, for messages; sets the no-instance flag when it names nothing.
const char* Variable_GetTargetName(CManagedObject* self, CManagedObject* other, int32_t target);

// The bad-references switch: while it is on, reading or writing through an undefined or unset
// holder gives undefined or does nothing instead of raising an error. Off at start.
extern bool g_VariableBadRefsIgnore;
