// The records that describe the virtual machine's side of the game's state to the editor's
// debugger: values, the paused position with self, other and locals, the call stack, globals,
// instance variables and built-in instance state, the instance list, the data-structure tables
// and their contents, and the setters through which the debugger changes a container element.
// The debugger reads them byte for byte. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Values/RValue.h"
#include "Files/Debug/Run/Debug_Packets.h"

class CInstance;
class CManagedObject;

// 100000 plus the number of variable names the debugger was sent with the game's description:
// members with ids below it go by id alone, others with their names as well.
extern int32_t g_DebugKnownNamesLimit;

// What the debugger link puts into the state record beside the VM's own parts.
struct VMDebugOutput {
    const char* logText = "";      // the log capture's text
    const char* errorText = "";    // the run-time error the game stopped on, or ""
    // The resources asked for with flag bit 2; null writes two empty counts.
    void (*writeResources)(DebugWriter& w, int32_t flags) = nullptr;
};

void VM_DebugWriteValue(DebugWriter& w, const RValue& value);
// The instance's id, or 0xFFFFFFFF and the object as a value (unset for none).
void VM_DebugWriteInstanceRef(DebugWriter& w, CManagedObject* object);
// An instance's own members: id (or -1 and the name) and value.
void VM_DebugWriteInstanceVariables(DebugWriter& w, CManagedObject* instance);
// An object's members and those of its prototypes, by name.
void VM_DebugWriteVariables(DebugWriter& w, CManagedObject* object);
void VM_DebugWriteGlobals(DebugWriter& w, bool send);
void VM_DebugWriteInstance(DebugWriter& w, CInstance* instance);
void VM_DebugWriteCallStack(DebugWriter& w, bool send);
void VM_DebugWriteInstanceList(DebugWriter& w, bool send);
void VM_DebugWriteDsCounts(DebugWriter& w);
// The size and the number of values to send from *start (at most 50); a negative start sends
// the whole of a small container from 0, nothing of a large one; a start past the end nothing.
int32_t VM_DebugWriteRange(DebugWriter& w, int32_t size, int32_t* start);

// Data-structure kinds as the debugger numbers them.
enum DebugDsKind : int32_t {
    kDebugDs_List = 0,
    kDebugDs_Map = 1,
    kDebugDs_Stack = 2,
    kDebugDs_Queue = 3,
    kDebugDs_Priority = 4,
    kDebugDs_Grid = 5,
};
// A page of a container's contents; 0xFFFFFFFF for a kind, index or container that is not there.
void VM_DebugWriteDsRange(DebugWriter& w, int32_t kind, int32_t index, int32_t start);
// Stores a copy of the value in one element (for a grid: column and row); false when the
// container or the element is not there.
bool VM_DebugSetDsValue(int32_t kind, int32_t index, int32_t column, int32_t row, const RValue& value);

// The paused (or running) game as flags ask for it.
void VM_DebugWriteState(DebugWriter& w, int32_t flags, const VMDebugOutput& output);
