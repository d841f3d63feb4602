// Conversions of the object runtime that the value model falls back on.
#pragma once

#include <cstdint>

struct RValue;

// Result codes of the runtime's conversions.
constexpr int JS_RESULT_DONE = 0;
constexpr int JS_RESULT_FAILED = 1;
constexpr int JS_RESULT_THROWING = 2;

// out becomes a number (VALUE_REAL), or VALUE_INT64 for large hexadecimal text or when int64 is
// set. A struct gives the number its "valueOf" method returns, else NaN. out must hold nothing
// counted. Kinds that have no number leave out unchanged.
int JS_ToNumber(RValue* out, const RValue* value, bool int64);
