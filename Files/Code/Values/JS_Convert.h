// Conversions and comparisons of the object runtime: what arithmetic, comparisons, string
// building and member access by computed name fall back on when a struct takes part or text has
// to become a number. Main thread only: "valueOf", "toString" and getters run game code.
#pragma once

#include <cstdint>

struct RValue;
class CManagedObject;

// Result codes of the runtime's conversions.
constexpr int JS_RESULT_DONE = 0;
constexpr int JS_RESULT_FAILED = 1;     // the caller reports
constexpr int JS_RESULT_THROWING = 2;   // a game-code exception is on its way: return at once

// Hints of the default-value protocol are value kinds: VALUE_STRING asks for a string; VALUE_REAL,
// VALUE_INT32 and VALUE_INT64 ask for a number; anything else is the default hint.
constexpr int JS_HINT_DEFAULT = -1;

// --- Value tests ---

// The kind word's low 24 bits.
uint32_t RValue_GetKind(const RValue* value);
// Whether two kinds differ when number, int32, int64, bool and ref count as one kind.
bool RValue_KindsDiffer(const RValue* a, const RValue* b);
bool JS_IsPrimitive(const RValue* value);
// The object of a VALUE_OBJECT, else null.
CManagedObject* RValue_GetObject(const RValue* value);
bool RValue_IsUnset(const RValue* value);
bool JS_IsMethodObject(const CManagedObject* object);
// Makes the value VALUE_UNSET with payload and flags 0 (nothing is released).
void RValue_Clear(RValue* value);
// Non-zero unless the value is a zero or a denormal.
int Double_IsNormalOrSpecial(double value);

// --- Conversions. `out` must hold nothing counted on entry. ---

// A primitive is copied into out (its old contents released); a struct goes through its default
// value. Other kinds report and give JS_RESULT_FAILED.
int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint);
// "valueOf" / "toString" in the order the hint asks. Without a primitive: NaN for the number
// order, JS_RESULT_FAILED for the string-first order.
int JS_Object_DefaultValue(CManagedObject* object, RValue* out, int hint);
bool JS_ToBoolean(const RValue* value);
bool JS_IsCallable(const RValue* value);
// out becomes a number (VALUE_REAL), or VALUE_INT64 for large hexadecimal text or when int64 is
// set. Text that is not a number gives NaN, never an error. Kinds that have no number leave out
// unchanged.
int JS_ToNumber(RValue* out, const RValue* value, bool int64);
// Results are VALUE_REAL holding the integer.
int JS_ToUint32(RValue* out, const RValue* value);
int JS_ToInt32(RValue* out, const RValue* value);
// sign x floor(|number|); NaN gives 0, infinities stay. A failed conversion gives NaN.
double JS_ToInteger(const RValue* value);
// out becomes a new string (reference count 1), or shares the record of a string value.
int JS_ToString(RValue* out, const RValue* value);

// --- Comparisons ---

bool JS_SameValue(const RValue* a, const RValue* b);
bool JS_StrictEquals(const RValue* a, const RValue* b);
// *out becomes 1.0 for equal and 0.0 for not equal.
int JS_AbstractEquals(double* out, const RValue* left, const RValue* right);
// out becomes VALUE_REAL 1.0 / 0.0, or VALUE_UNDEFINED when a NaN took part. leftFirst orders the
// conversions of the two sides (it matters when both run game code).
int JS_LessThan(RValue* out, const RValue* left, const RValue* right, bool leftFirst);
