// Reports of saved rollback states for the log: a state's summary and byte dump, and the
// difference between the state a frame was saved with and the state the same frame gave when it
// was simulated again. They read the states into detached instances and change nothing; damaged
// bytes are said so in the report. Main thread only.
#pragma once

#include <cstdint>

class IConsole;

// "** state summary **": frame, room, size, each instance's object and position, the input
// block and the random state.
void RollbackState_LogSummary(IConsole& log, const uint8_t* bytes, int32_t length);
// The summary and every byte in hexadecimal, 32 to a line, between two rules.
void RollbackState_LogDump(IConsole& log, const uint8_t* bytes, int32_t length);
// The difference of two states, field by field and value by value, between "Diff" rules.
void RollbackState_LogDiff(IConsole& log, const uint8_t* base, int32_t baseLength, const uint8_t* rolledBack,
                           int32_t rolledBackLength);
