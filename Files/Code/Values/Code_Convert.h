// Values to numbers, integers, booleans, pointers, hashes and text, and the serialised form in
// which values go into buffers and saved games. Main thread only: the conversions report through
// the run-time error routine and printing keeps global state.
#pragma once

#include <cstdint>
#include <string>

#include "Files/Base/Maths.h"

struct RValue;

// --- Doubles to integers: Double_TruncToInt32 and Double_TruncToInt64 are in Files/Base/RealToInt.h ---

// --- Text parsers ---

// C-locale strtod, whatever the process locale is.
double Text_StrToD(const char* text, char** end);
// "0b" and binary digits, else strtod, else "ref " and strtod of the rest. True when something was
// read; *out is what was read (0 when nothing).
bool Text_ParseNumber(const char* text, double* out);
// "0b" binary, "0x" hexadecimal, else decimal; true when a digit was read after the prefix. The
// 32-bit parse saturates to the int32 range, the 64-bit one to the int64 range.
bool Text_ParseInt32(const char* text, int32_t* out);
bool Text_ParseInt64(const char* text, int64_t* out);
// A number above 0.5, or "true"/"false" in any letter case.
bool Text_ParseBool(const char* text, bool* out);

// The reporting variants: *failed (when not null) tells whether nothing was read; with report set
// a failure also reports "unable to convert string \"%s\" to float" (bool, int64).
double Text_ToNumberChecked(const char* text, bool* failed, bool report);
bool Text_ToBoolChecked(const char* text, bool* failed, bool report);
int64_t Text_ToInt64Checked(const char* text, bool* failed, bool report);

// --- Values to numbers ---

double RValue_ToReal(const RValue* value);
int32_t RValue_ToInt32(const RValue* value);
int64_t RValue_ToInt64(const RValue* value);
bool RValue_ToBool(const RValue* value);
int64_t RValue_ToPtr(const RValue* value);
// The identity of a value in uniqueness tests.
int64_t RValue_ToHash(const RValue* value);
// The 32-bit hash handed to native extensions.
uint32_t RValue_Hash32(const RValue* value);

// --- Text forms ---

// Appends the printed form of the value to a growing memory-manager block. *writePos points at
// the terminator, *bufferStart at the block (null for none yet), *capacity is its size in bytes.
void RValue_AppendText(char** writePos, char** bufferStart, int* capacity, const RValue* value);
// The text of a value as game code would print it (a string as it stands); empty when it has none.
std::string RValue_Text(const RValue* value);
// Bytes that the printed form of any number fits in: a real of 309 integer digits and two decimals.
constexpr int NUMBER_TEXT_SIZE = 352;
// The printed form of a real, an int32, an int64 or a bool, as RValue_AppendText prints it, into
// out (NUMBER_TEXT_SIZE bytes; no terminator is written): its length, or -1 for any other kind.
int RValue_NumberText(const RValue* value, char* out);
// Appends a C text with the same growth rule; null appends nothing.
void RValue_AppendString(char** writePos, char** bufferStart, int* capacity, const char* text);

// Printing state, exposed so that struct texts built elsewhere share the recursion guard. Inside
// a nesting (an array's or struct's members) strings print quoted.
int Print_NestingDepth();
// Prints the scope's values as members of an enclosing array or struct.
class PrintNestingScope {
public:
    PrintNestingScope();
    ~PrintNestingScope();
    PrintNestingScope(const PrintNestingScope&) = delete;
    PrintNestingScope& operator=(const PrintNestingScope&) = delete;
};
bool PrintVisited_Contains(const void* address);
void PrintVisited_Insert(const void* address);
void PrintVisited_Remove(const void* address);
