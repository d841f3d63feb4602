// Arrays: creation, copying, element access and assignment, with copy-on-write between scopes
// when the game enables it. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/Values/Code_Object.h"

struct RValue;
struct RefArray;
class ArrayGCProxy;

// The owner an array remembers for an object running code (g_CurrentArrayOwner): the object's
// serial in the upper half, so it never equals the small numbers compiled code sets as owners,
// and a recycled object at the same address is never taken for the one before it. An object
// that the table never numbered (made off the main thread) goes by its address, made odd.
inline int64_t ArrayOwner_Of(const CManagedObject* object) {
    if (object == nullptr) return 0;
    if (object->ownerSerial == 0) return static_cast<int64_t>(reinterpret_cast<uintptr_t>(object) | 1);
    return static_cast<int64_t>(static_cast<uint64_t>(object->ownerSerial) << 32);
}
// What arrays of an object that was gone when the serials were renumbered remember: equal to
// no object's owner and to no number compiled code sets.
constexpr int64_t ARRAY_OWNER_GONE = (int64_t{1} << 32) | 2;
// Gives every object in the table a new serial from 1 up, with the owners arrays remember and
// the current owner following along; the table's numbering goes on after the last. Done when
// the serials run out (once in four billion objects).
void ArrayOwner_Renumber();

// The index that means "no index": the operation works on the value itself.
constexpr int32_t ARRAY_INDEX_NONE = INT32_MIN;
// Largest element count an array may reach; writes at larger indices are refused with the index
// error, so the 32-bit length can never wrap.
constexpr int32_t ARRAY_MAX_LENGTH = 0x7FFFFFFF - 1;
// Largest length a write may grow an array to, ARRAY_MAX_LENGTH unless lowered (the fuzzing
// harness lowers it: a game asking for gigabytes would only measure the harness's memory limit).
extern int32_t g_ArrayGrowLimit;
// Count of RefArray_CopyRange that means "to the end of the source".
constexpr int32_t ARRAY_COPY_ALL = 0x7FFFFFFF;
// chkindex refuses an index from here on (and any below zero).
constexpr int32_t ARRAY_MAX_CHECKED_INDEX = 32000;

// The last refused index, recorded instead of raised so that the caller can word the message.
// It stays set until its reader clears it.
struct ArrayIndexError {
    bool set;
    int32_t index;
    int32_t length;  // of the array, 0 when the value was no array
};
extern ArrayIndexError g_ArrayIndexError;
inline void ArrayIndexError_Clear() { g_ArrayIndexError = ArrayIndexError{false, 0, 0}; }

// The proxy of the array holding the element last returned for writing; null after a read.
extern ArrayGCProxy* g_LastWrittenArray;
// The object whose variable is being written (set by the variable access code); arrays created
// for a write are registered under it, or under the global object when it is null.
extern CManagedObject* g_ArrayWriteOwner;

// An empty array with its registered proxy. The proxy's destructor frees record and items.
RefArray* RefArray_Create();
// Makes the array at least index + 1 elements long; every new element is the number 0. The
// block grows geometrically, so filling an array by appending costs amortised constant time per
// element. False, with the index error recorded, for an index at or beyond the largest length.
// Immutability is the caller's check.
bool RefArray_Grow(RefArray* array, int32_t index);
// Sets the length: a negative length counts as 0; shrinking releases every element cut off (the
// block shrinks once the array uses less than half of it); growing appends elements that read as
// the number 0.
void RefArray_Resize(RefArray* array, int32_t newLength);
// A new array holding copies of source elements [start, start + count); count ARRAY_COPY_ALL
// takes the rest of the source. Owned by the current array owner. Null for a null source.
RefArray* RefArray_CopyRange(RefArray* source, int32_t start, int32_t count);

// Reads element index of the value into result, or, for writing, makes result a pointer value
// to the element (growing the array when grow is set). False, with the index error recorded
// and result the number 0, when the index is out of range. A write that would grow an immutable
// array or put a new row into it is reported and refused (false, the array unchanged).
bool Array_GetElement(RValue* result, RValue* value, CManagedObject* self, int32_t index, bool forWrite, bool grow);
// Writes source at index of the array the value holds, growing it when needed.
void Array_SetElement(RValue* arrayValue, const RValue* source, CManagedObject* self, int32_t index);
// The plain number in element index of the array the value holds, copied into result, when
// reading it has nothing else to do: an array some scope owns already (no claim), the index in
// range, the element a number. False, with nothing done, leaves the read to Array_GetElement.
bool Array_ReadPlainElement(const RValue* value, int32_t index, RValue* result);
// Variable_Assign of a plain number to element index of the array the destination holds, when
// the store has nothing else to do but claim or grow the array: no copy-on-write, no setter, no
// value to release. False, with nothing done, leaves the store to Variable_Assign.
bool Array_StorePlainInPlace(RValue* destination, const RValue* source, int32_t index);
// Assignment to a variable (index ARRAY_INDEX_NONE) or to an element of the array it holds.
void Variable_Assign(RValue* destination, const RValue* source, CManagedObject* self, int32_t index);

// The element for 0 <= index < length of an array value, else null.
RValue* Array_GetElementPtr(RValue* value, int32_t index);
// The element for writing: the value becomes an array when it is not one, a shared array of
// another scope is copied first, and the array grows to reach index. Null for a negative index,
// an index beyond the largest length, or an immutable array (after the report).
RValue* Array_GetElementPtrForWrite(RValue* value, int32_t index);

// A copy in which arrays are copied whole (one level) and strings shared.
void RValue_CopyArrayDeep(RValue* destination, const RValue* source);
