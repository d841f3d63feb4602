// Helpers shared by the built-in families: result setters, the range rule of the ranged array and
// string built-ins, array arguments, and calls of game functions from a built-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Values/JS_Object.h"  // Struct_NewPlain

class CInstance;

// Declares or defines a built-in with the BuiltinFn signature.
#define FUNCTION_BUILTIN(name) \
    void name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// One row of a family's registration list.
struct FunctionRow {
    const char* name;
    BuiltinFn implementation;
    int32_t argumentCount;
};
// Appends the rows to the built-in function table in order.
void Function_AddRows(const FunctionRow* rows, size_t count);
template <size_t N>
void Function_AddRows(const FunctionRow (&rows)[N]) {
    Function_AddRows(rows, N);
}

// Arg_GetInt32 inline, for the built-ins that read positions and counts on every call: a plain
// number inside the range is read in place (truncated, as the getter does), anything else goes
// to the getter.
inline int32_t Arg_GetInt32Inline(int32_t argc, RValue* args, int32_t index) {
    if (index < argc && args[index].kind == VALUE_REAL) {
        const double v = args[index].val;
        if (Real_FitsInt<int32_t>(v)) return static_cast<int32_t>(v);
    }
    return Arg_GetInt32(argc, args, index);
}

// A size or count argument read whole: a number is truncated to 64 bits as it stands (NaN gives
// 0, the infinities the extremes), so that a request beyond the 32-bit range stays that request
// for the built-in to refuse, where Arg_GetInt32 would wrap it into a different one. Other kinds
// are read by Arg_GetInt32.
int64_t Arg_GetSize(int32_t argc, RValue* args, int32_t index);

// --- Results: each drops what the result held first ---

inline void Result_SetReal(RValue& result, double value) {
    RValue_Free(&result);
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}
inline void Result_SetBool(RValue& result, bool value) {
    RValue_Free(&result);
    result.val = value ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}
inline void Result_SetInt64(RValue& result, int64_t value) {
    RValue_Free(&result);
    result.v64 = value;
    result.flags = 0;
    result.kind = VALUE_INT64;
}
inline void Result_SetUndefined(RValue& result) {
    RValue_Free(&result);
    RValue_SetUndefined(&result);
}
inline void Result_SetRef(RValue& result, int32_t tag, int32_t index) {
    RValue_Free(&result);
    result.v64 = RValue_MakeRefPayload(tag, index);
    result.flags = 0;
    result.kind = VALUE_REF;
}
// A new string holding a copy of the bytes (which need no terminator).
void Result_SetText(RValue& result, const char* text, size_t length);
void Result_SetString(RValue& result, const char* text);
// A copy of the value, sharing what it holds.
void Result_SetCopy(RValue& result, const RValue* value);
// The result holds a new empty array of the current array owner; returned for filling.
RefArray* Result_NewArray(RValue& result);
// An object value holding the object.
void Result_SetObject(RValue& result, CManagedObject* object);

// A new string value (in a cell holding nothing) with a copy of the bytes.
void RValue_InitText(RValue* value, const char* text, size_t length);

// --- Information structs (the *_get_info built-ins) ---

// A new plain struct as a value; *out is the struct, for setting its members.
RValue Struct_NewPlainValue(CManagedObject** out);
// Member `name` of the struct becomes an array of `count` values made by make(i) (each taken
// over by the array); an empty list is the number 0.
void Struct_SetListWith(CManagedObject* o, const char* name, int32_t count, RValue (*make)(void* context, int32_t i),
                        void* context);
template <typename Make>
void Struct_SetList(CManagedObject* o, const char* name, int32_t count, Make&& make) {
    using MakeType = std::remove_reference_t<Make>;
    Struct_SetListWith(
        o, name, count, [](void* context, int32_t i) { return (*static_cast<MakeType*>(context))(i); },
        const_cast<void*>(static_cast<const void*>(&make)));
}

// --- Ranges ---

// Elements start, start + step, ... (count of them) of a sequence of some length.
struct ArrayRange {
    int32_t start;
    int32_t count;
    int32_t step;  // +1 or -1
    int32_t Index(int32_t k) const { return start + k * step; }
    // The lowest index the range covers.
    int32_t Lowest() const { return step > 0 ? start : start - count + 1; }
};

// The offset and count rule of every ranged array and string built-in: a negative offset counts
// from the end, a negative count walks backwards, and the range never leaves [0, length).
ArrayRange Array_ResolveRange(int32_t length, double offset, double count);
// The same with the offset at args[offsetIndex] and the count after it, each read as a real
// only when given (0 and the length otherwise).
ArrayRange Array_ResolveRangeArgs(int32_t length, int32_t argc, RValue* args, int32_t offsetIndex);

// --- Array arguments ---

// True when args[index] is an array value (its array may be null); otherwise reports
// "%s :: argument %d is not an array" with the running built-in's name and returns false.
bool Arg_IsArray(int32_t argc, RValue* args, int32_t index);
// Sets the current array owner to an array's own for a scope (the owner-juggling writers).
class ArrayOwnerScope {
public:
    explicit ArrayOwnerScope(const RefArray* array);
    ~ArrayOwnerScope();
    ArrayOwnerScope(const ArrayOwnerScope&) = delete;
    ArrayOwnerScope& operator=(const ArrayOwnerScope&) = delete;

private:
    int64_t m_saved;
};

// --- Calling game functions ---

// Calls the callable with the arguments (copied for the callee) into *result, which is freed
// first; game-code exceptions pass through.
void Function_CallMethod(CInstance* self, CInstance* other, RValue* result, const RValue* callable, int32_t argc,
                         RValue* arguments);

// A value that frees what it holds when the scope ends.
struct ScopedValue {
    RValue value;
    ScopedValue() { RValue_SetUndefined(&value); }
    ~ScopedValue() { RValue_Free(&value); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
};
