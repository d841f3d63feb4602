// Debug output, the debug overlay's switches, debug_event, debug_get_callstack and the garbage
// collector's controls.
#pragma once

#include <cstdint>

#include "Files/Function/Function_Common.h"

// Writes the text as one line on the second log; a text above 1024 characters goes out in
// pieces of 1023 with the line end after the last.
void DebugOutput_PrintText(const char* text);
// The same for a value: a string as it is, anything else as the interpreter prints it.
void DebugOutput_PrintValue(const RValue* value);
// The statistics callback of the "DumpMemory" command: sets an int64 member when there is a struct.
void DebugEvent_SetStructInt64(CManagedObject* object, const char* name, int64_t value);

// The VM trace that "-vmtrace" asks for and the VMTraceOn and VMTraceOff commands of debug_event
// switch; start-up hands the command line's choice in.
void Debug_SetVMTrace(bool on);
bool Debug_GetVMTrace();

// show_debug_message(_ext), the overlay switches, debug_event and debug_get_callstack.
void Function_Debug_Register();
// gc_collect, gc_enable, gc_is_enabled, gc_get_stats, gc_target_frame_time and its getter.
void Function_Collector_Register();
