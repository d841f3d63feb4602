// The command line: tokens, the options they set, and the argument list that game code reads.
#pragma once

#include <cstdint>
#include <string>

// The command line of the current pass, as one UTF-8 text (argv joined, an argument that holds
// a blank or a quote written inside double quotes). A game change replaces it.
void CommandLine_Set(const char* text);
void CommandLine_SetFromArgv(int argc, const char* const* argv);
const char* CommandLine_Get();

// Reads the token that starts at or after `position`, fills the token buffer with it and
// appends a copy to the argument list; returns the position after it.
size_t CommandLine_NextToken(size_t position, const char* text);
// The token buffer: the last token read.
const char* CommandLine_Token();

// Parses the current command line into the run settings (Run_Settings.h). Nothing happens when
// the command line is missing or empty. `gameFileKnown`: a "data.win" was found beside the
// executable (which makes "-debug" do nothing).
void Runner_ParseCommandLine(bool gameFileKnown = false);

// The argument list (at most 100 tokens) for parameter_count and parameter_string.
constexpr int32_t kCommandLine_MaxArguments = 100;
int32_t CommandLine_ArgumentCount();
const char* CommandLine_Argument(int32_t index);  // null outside the list
void CommandLine_ClearArguments();

// Decimal conversion as the options read numbers: leading blanks skipped, stops at the first
// non-digit, no digits give 0.
int32_t CommandLine_ReadInt(const char* text);

// Every run setting back to its start value, the log files and switches that options set
// included (the in-process driver runs one game after another).
void RunSettings_ResetAll();
