// What the getters and setters of the sequence and curve structs share: the index of an access,
// the refusal of an index on a property that is not an array, value conversions, and arrays of
// structs read whole.
#pragma once

#include <cstdint>

#include "Files/Code/Values/RValue.h"

class CManagedObject;

// The index an accessor was given (argument POSITION), or kSeqNoIndex for a whole-property access.
constexpr int32_t kSeqNoIndex = INT32_MIN;
int32_t SeqProperty_Index(int argumentCount, RValue** arguments, int position);

// Getter and setter prologues of a property that is not an array: false, after the run-time
// error, when an index was given.
bool SeqProperty_GetWhole(int argumentCount, RValue** arguments);
bool SeqProperty_SetWhole(int argumentCount, RValue** arguments);
// The value a setter was handed (never null: undefined when missing).
const RValue* SeqProperty_Value(int argumentCount, RValue** arguments);

void SeqProperty_SetReal(RValue& result, double value);
// An object value, or the real -1 when there is none.
void SeqProperty_SetObject(RValue& result, CManagedObject* object);
// A string value of the text; none reads as the empty string.
void SeqProperty_SetText(RValue& result, const char* text);
// A new array of struct values of OBJECTS, in order (null entries read as -1).
// Makes result a new, empty array of the running owner and gives the array.
RefArray* SeqProperty_NewArray(RValue& result);
void SeqProperty_SetObjectArray(RValue& result, CManagedObject* const* objects, int32_t count);

// A value converted as the numeric properties convert it.
float SeqProperty_ToFloat(const RValue* value);
int32_t SeqProperty_ToInt(const RValue* value);
// A fresh memory-manager copy of the value's text (its printed form for other kinds).
char* SeqProperty_CopyText(const RValue* value);
// A fresh memory-manager copy of TEXT, or null for null.
char* SeqProperty_CopyString(const char* text);
