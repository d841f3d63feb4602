// Array creation, copying, resizing, the stack and queue edits and deep equality.
#include "Files/Function/Function_Array.h"

#include <cstring>
#include <utility>
#include <vector>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Interpreter/VM_Compare.h"
#include "Files/Support/Values/Support_Compare.h"

namespace {

// reinterpret_cast leaves the address as it is, so this holds only while the managed-object part
// sits at the very start of an instance.
CManagedObject* AsObject(CInstance* instance) { return reinterpret_cast<CManagedObject*>(instance); }

// Nesting deeper than this is not compared: each level costs a native stack frame.
constexpr int kMaxEqualsDepth = 4096;

// Two arrays being compared with each other, in that order: (a, b) and (b, a) are different pairs.
struct ArrayPair {
    const RefArray* a;
    const RefArray* b;
};

// Deep equality; a pair of arrays met again further down the same path counts as equal there,
// so arrays that hold themselves compare without end.
bool ArraysEqual(const RefArray* a, const RefArray* b, std::vector<ArrayPair>& path) {
    // An array without storage counts as empty, so it equals an array of length 0. Equal lengths
    // are also what lets the loop below index both arrays with one counter.
    const int32_t la = a ? a->length : 0, lb = b ? b->length : 0;
    if (la != lb) return false;
    for (const ArrayPair& p : path)
        if (p.a == a && p.b == b) return true;
    if (static_cast<int>(path.size()) >= kMaxEqualsDepth) {
        ReportRuntimeError("array_equals :: arrays nested too deeply to compare");
        return false;
    }
    // The path holds only the pairs that enclose the current one. Each is popped again on the way
    // out, so the same pair met in a sibling element is compared anew.
    path.push_back({a, b});
    bool equal = true;
    for (int32_t i = 0; i < la && equal; ++i) {
        const RValue& x = a->items[i];
        const RValue& y = b->items[i];
        if (x.kind == VALUE_ARRAY && y.kind == VALUE_ARRAY)
            equal = ArraysEqual(x.arr, y.arr, path);
        else
            equal = CompareValue(y, x, g_CompareEpsilon) == 0;
    }
    path.pop_back();
    return equal;
}

// The length of the array or 0 without storage.
int32_t LengthOf(const RefArray* array) { return array ? array->length : 0; }

}  // namespace

FUNCTION_BUILTIN(F_ArrayEquals) {
    Result_SetBool(result, false);
    if (argc != 2) {
        ReportRuntimeError("array_equals :: takes 2 arguments");
        return;
    }
    // A value that is no array gives false without a report from here.
    if (!Arg_IsArray(argc, args, 0) || !Arg_IsArray(argc, args, 1)) return;
    std::vector<ArrayPair> path;
    Result_SetBool(result, ArraysEqual(args[0].arr, args[1].arr, path));
}

FUNCTION_BUILTIN(F_ArrayCreate) {
    // The new array is in the result before any check, so the early returns below still hand an
    // array to the script.
    RefArray* array = Result_NewArray(result);
    if (argc < 1) return;
    const int64_t size = Arg_GetSize(argc, args, 0);
    if (size > g_ArrayGrowLimit) {
        ReportRuntimeError("array_create :: invalid array size %lld", static_cast<long long>(size));
        return;
    }
    // RefArray_Grow takes the highest index wanted, not a length: size 5 passes 4. A size of 0 or
    // less leaves the array as it was made.
    if (size <= 0 || !RefArray_Grow(array, static_cast<int32_t>(size - 1))) return;
    if (argc < 2) return;
    ContextStackScope owner(array->proxy);
    for (int32_t i = 0; i < size; ++i) RValue_Copy(&array->items[i], &args[1]);
}

FUNCTION_BUILTIN(F_ArrayCopy) {
    if (argc != 5) {
        ReportRuntimeError("array_copy :: takes 5 arguments");
        return;
    }
    RefArray* destination = Arg_GetArray(argc, args, 0, true);
    if (!Arg_IsArray(argc, args, 2)) return;
    RefArray* source = args[2].arr;
    if (destination == nullptr || source == nullptr) return;
    const ArrayRange range = Array_ResolveRangeArgs(source->length, argc, args, 3);
    if (range.count <= 0) return;
    double t = Arg_GetReal(argc, args, 1);
    const double lengthD = destination->length;
    // A start before the array is held at its first element, then negatives count from the end:
    // with length 5, -2 becomes 3 and -9 becomes -5, then 0.
    if (t < -lengthD) t = -lengthD;
    if (t < 0) t += lengthD;
    // NaN reads as 0; a start beyond any array is held where the sum below cannot overflow.
    const int64_t start = Real_ToIntSaturated<int32_t>(t);
    // Tests the last index to be written, before anything is stored: start 10 with 3 elements ends
    // at 12. The sum is made in 64 bits.
    if (start + range.count - 1 >= ARRAY_MAX_LENGTH) {
        ReportRuntimeError("array_copy :: variable Index [%lld] out of range [%d]",
                           static_cast<long long>(start + range.count - 1), destination->length);
        return;
    }
    // From the last pair to the first, each source element read just before its store: the
    // destination grows once, and a copy within one array sees what it has already written.
    for (int32_t k = range.count - 1; k >= 0; --k) {
        const int32_t from = range.Index(k);
        // Length and items are read afresh on each pass, because source and destination may be the
        // same array and a store can change both.
        if (from < 0 || from >= source->length) continue;
        Array_SetElement(&args[0], &source->items[from], AsObject(self), static_cast<int32_t>(start + k));
    }
}

FUNCTION_BUILTIN(F_ArrayResize) {
    RefArray* array = Arg_GetArray(argc, args, 0, true);
    const int64_t length = Arg_GetSize(argc, args, 1);
    if (array == nullptr) return;
    if (length > g_ArrayGrowLimit) {
        ReportRuntimeError("array_resize :: invalid array size %lld", static_cast<long long>(length));
        return;
    }
    // A negative length empties the array instead of raising an error.
    RefArray_Resize(array, length < 0 ? 0 : static_cast<int32_t>(length));
}

FUNCTION_BUILTIN(F_ArrayPush) {
    RefArray* array = Arg_GetArray(argc, args, 0, true);
    if (array == nullptr || argc < 2) return;
    // Taken before the loop, since the first store already lengthens the array. Pushing 3 values
    // onto length 4 writes indices 6, 5 and 4, so the arguments keep their order.
    const int32_t length = array->length;
    ArrayOwnerScope owner(array);
    // The last value first: the array grows once.
    for (int32_t i = argc - 1; i >= 1; --i) Variable_Assign(&args[0], &args[i], AsObject(self), length + i - 1);
}

FUNCTION_BUILTIN(F_ArrayPop) {
    RefArray* array = Arg_GetArray(argc, args, 0, true);
    if (array == nullptr || array->length <= 0) return;
    // The copy must come before the resize, which gives up the last slot.
    Result_SetCopy(result, &array->items[array->length - 1]);
    RefArray_Resize(array, array->length - 1);
}

FUNCTION_BUILTIN(F_ArrayShift) {
    RefArray* array = Arg_GetArray(argc, args, 0, true);
    if (array == nullptr || array->length <= 0) return;
    Result_SetCopy(result, &array->items[0]);
    // The first item is released by hand because the memmove below overwrites its slot as raw
    // bytes. From [a, b, c] the move leaves [b, c, c], and the second c is then blanked before the
    // resize.
    RValue_Free(&array->items[0]);
    std::memmove(static_cast<void*>(array->items), array->items + 1,
                 static_cast<size_t>(array->length - 1) * sizeof(RValue));
    // The last item moved down: its old place must not release it again.
    array->items[array->length - 1].v64 = 0;
    array->items[array->length - 1].flags = 0;
    array->items[array->length - 1].kind = VALUE_REAL;
    RefArray_Resize(array, array->length - 1);
}

FUNCTION_BUILTIN(F_ArrayInsert) {
    RefArray* array = Arg_GetArray(argc, args, 0, true);
    if (argc < 3) {
        ReportRuntimeError("array_insert :: takes at least 3 arguments.");
        return;
    }
    if (array == nullptr) return;
    const int32_t length = array->length;
    int64_t index = Arg_GetInt32(argc, args, 1);
    // Negative positions count from the end and stop at the front: with length 4, -1 becomes 3 and
    // -10 becomes 0.
    if (index < -length) index = -length;
    if (index < 0) index += length;
    const int32_t k = argc - 2;
    // A position past the end leaves a gap: length 4, index 6 and 2 values need 8 slots. Index 1
    // would need 6.
    const int64_t newLength = (index > length ? index : length) + k;
    if (newLength > ARRAY_MAX_LENGTH) {
        ReportRuntimeError("array_insert :: variable Index [%lld] out of range [%d]", static_cast<long long>(index),
                           length);
        return;
    }
    if (!RefArray_Grow(array, static_cast<int32_t>(newLength - 1))) return;
    if (index < length) {
        // Taken only after the grow, which may have moved the storage.
        RValue* at = array->items + index;
        std::memmove(static_cast<void*>(at + k), at, static_cast<size_t>(length - index) * sizeof(RValue));
        // The opened slots still hold the bytes of items that moved up. Zeroing them keeps the
        // assignments below from releasing values that now live elsewhere.
        std::memset(static_cast<void*>(at), 0, static_cast<size_t>(k) * sizeof(RValue));
    }
    ArrayOwnerScope owner(array);
    for (int32_t m = k - 1; m >= 0; --m)
        Variable_Assign(&args[0], &args[2 + m], AsObject(self), static_cast<int32_t>(index + m));
}

FUNCTION_BUILTIN(F_ArrayDelete) {
    RefArray* array = Arg_GetArray(argc, args, 0, true);
    if (argc < 3) {
        ReportRuntimeError("array_delete :: takes 3 arguments.");
        return;
    }
    if (array == nullptr) return;
    const ArrayRange range = Array_ResolveRangeArgs(array->length, argc, args, 1);
    if (range.count <= 0) return;
    // The block is handled from its lowest index upward, whatever index the range itself begins
    // with.
    const int32_t first = range.Lowest();
    const int32_t end = first + range.count;
    for (int32_t i = first; i < end; ++i) RValue_Free(&array->items[i]);
    // With length 6, first 1 and count 2, items 3 to 5 move to 1 to 3, slots 4 and 5 are cleared,
    // and the length becomes 4.
    std::memmove(static_cast<void*>(array->items + first), array->items + end,
                 static_cast<size_t>(array->length - end) * sizeof(RValue));
    // The tail still holds byte copies of moved items; without this the resize could release them
    // a second time.
    std::memset(static_cast<void*>(array->items + array->length - range.count), 0,
                static_cast<size_t>(range.count) * sizeof(RValue));
    RefArray_Resize(array, array->length - range.count);
}

FUNCTION_BUILTIN(F_ArrayFirst) {
    if (!Arg_IsArray(argc, args, 0)) return;
    // An empty array leaves the result as the caller set it, with no error.
    if (LengthOf(args[0].arr) > 0) Result_SetCopy(result, &args[0].arr->items[0]);
}

FUNCTION_BUILTIN(F_ArrayLast) {
    if (!Arg_IsArray(argc, args, 0)) return;
    const RefArray* array = args[0].arr;
    if (LengthOf(array) > 0) Result_SetCopy(result, &array->items[array->length - 1]);
}
