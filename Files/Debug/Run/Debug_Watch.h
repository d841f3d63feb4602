// Watches: expressions the debugger compiled to bytecode, sent with the names they use so that
// the runner links them (variable slots, function indices, the code's own strings) before it
// runs them. A breakpoint's condition is a watch too.
//
// The record's offsets say where in its code the linked words go: each is checked to lie inside
// the code, so a record cannot make the runner write outside it. The code itself is prepared and
// verified as any code is before it runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Code/Values/RValue.h"
#include "Files/Debug/Run/Debug_Packets.h"

struct DebugWatch {
    std::vector<uint8_t> code;           // linked
    std::vector<std::string> strings;    // what the code's debugger-string pushes name
    bool evaluable = true;               // every name was found
};

enum class DebugWatchForm { Watch, Condition };

// Reads and links one watch record. False when the record is broken: it runs past its packet,
// or an offset lies outside its code.
bool DebugWatch_Read(DebugReader& r, DebugWatchForm form, DebugWatch* out);

// Runs the watch once with the paused context's self, other and locals (or a hidden instance and
// no locals when no code is paused). False, the result left undefined, when it cannot be
// evaluated: a name was not found, the code does not prepare, it raised an error, or this is not
// the main thread.
bool DebugWatch_Evaluate(const DebugWatch& watch, RValue* result);

// The text the debugger shows for a watch that failed.
constexpr const char* kDebugUnableToEvaluate = "Unable to evaluate";
