// Searching arrays for values, and the walks that call a game function for each element of a
// range. The number of steps is fixed before the walk; the items are read afresh at each step,
// and a step whose index the callbacks have cut off the array is skipped, never read.
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Code/Interpreter/VM_Compare.h"
#include "Files/Function/Function_Array.h"
#include "Files/Support/Values/Support_Compare.h"

namespace {

// Looks up values in an array by comparison, or calls a game function for each element of a range
// and builds a result from the answers. Most of the callback builtins share one path: StartWalk
// checks the arguments and fixes the range, then a loop turns each step number into an index and
// passes it to Call or CallTruth. Reduce and the create function set up their calls themselves.
// The plain forms fill a new array or a single answer, while the _ext forms of filter and map
// write back into argument 0.
CManagedObject* AsObject(CInstance* instance) { return reinterpret_cast<CManagedObject*>(instance); }

// One element walk: the array, the callable and the range, read as every walk reads them.
struct Walk {
    // Points at the argument slot, not at the array, so a walk that also stores through this slot
    // reads whatever array the slot holds at the next step.
    RValue* arrayValue = nullptr;
    RValue callable{};
    VMNativeCallee callee;  // the callable, worked out once for the whole walk
    ArrayRange range{0, 0, 1};
    CInstance* self = nullptr;
    CInstance* other = nullptr;
    // Stays false on every early return of StartWalk, when the callee has not been resolved;
    // callers must test it before the first Call.
    bool ok = false;

    RefArray* Array() const { return arrayValue->arr; }
    // The item now held at the index, or null when the index is past the array's current end.
    RValue* Item(int32_t index) const {
        RefArray* a = Array();
        return (a != nullptr && index >= 0 && index < a->length) ? &a->items[index] : nullptr;
    }
    // Calls the callable with (element, index) into *out; false when the index no longer exists.
    bool Call(int32_t index, RValue* out) const {
        RValue* item = Item(index);
        if (item == nullptr) return false;
        RValue element, position;
        // The callback receives its own copy, so it can overwrite or remove the array slot while
        // its argument stays valid.
        RValue_Copy(&element, item);
        position.val = index;
        position.flags = 0;
        position.kind = VALUE_REAL;
        RValue* list[2] = {&element, &position};
        // A destructor does the release, so the copy is freed on every way out of the scope. The
        // position is a plain number and needs none.
        struct Release {
            RValue* v;
            ~Release() { RValue_Free(v); }
        } release{&element};
        VM_CallNativeCallee(callee, AsObject(self), AsObject(other), out, 2, list);
        return true;
    }
    // When the index no longer exists, *truth keeps the caller's value and false is returned, so a
    // skipped step counts neither as a yes nor as a no.
    bool CallTruth(int32_t index, bool* truth) const {
        ScopedValue answer;
        if (!Call(index, &answer.value)) return false;
        *truth = RValue_ToBool(&answer.value);
        return true;
    }
};

// Checks the array (argument 0, any array value, or writable for the _ext forms), then reads
// the callable (argument 1) and the range (arguments 2 and 3).
Walk StartWalk(CInstance* self, CInstance* other, int32_t argc, RValue* args, bool writable) {
    Walk w;
    w.self = self;
    w.other = other;
    if (writable) {
        if (Arg_GetArray(argc, args, 0, true) == nullptr) return w;
    } else if (!Arg_IsArray(argc, args, 0)) {
        return w;
    }
    w.arrayValue = &args[0];
    const RValue* callable = Arg_GetMethod(argc, args, 1, self, other);
    if (callable == nullptr || w.Array() == nullptr) return w;
    w.callable = *callable;
    w.range = Array_ResolveRangeArgs(w.Array()->length, argc, args, 2);
    // An empty range leaves ok false just as a bad callable does, so each caller's default result
    // must also be the right answer for no elements.
    w.ok = w.range.count > 0 && VM_ResolveNativeCallee(&w.callable, &w.callee);
    return w;
}

// The value searches: the first visited element equal to the sought value, or -1.
int32_t FindValue(int32_t argc, RValue* args, const RValue& sought, bool* ok) {
    *ok = false;
    if (!Arg_IsArray(argc, args, 0) || args[0].arr == nullptr) return -1;
    *ok = true;
    const RefArray* array = args[0].arr;
    const ArrayRange range = Array_ResolveRangeArgs(array->length, argc, args, 2);
    for (int32_t k = 0; k < range.count; ++k) {
        const int32_t i = range.Index(k);
        // Equality here is CompareValue giving 0 within g_CompareEpsilon, so numbers that differ
        // by less than the tolerance can match.
        if (i < array->length && CompareValue(array->items[i], sought, g_CompareEpsilon) == 0) return i;
    }
    return -1;
}

// A missing argument 1 becomes undefined, so the search then looks for an undefined element. The
// value is borrowed from the arguments and must not be freed.
RValue SoughtValue(int32_t argc, RValue* args) {
    RValue v;
    RValue_SetUndefined(&v);
    if (argc > 1) v = args[1];
    return v;
}

}  // namespace

FUNCTION_BUILTIN(F_ArrayFindIndex) {
    Result_SetReal(result, -1);
    const Walk w = StartWalk(self, other, argc, args, false);
    if (!w.ok) return;
    for (int32_t k = 0; k < w.range.count; ++k) {
        bool truth = false;
        if (w.CallTruth(w.range.Index(k), &truth) && truth) {
            // First means first visited: if a range visits 3, 2, 1, 0 and both 1 and 3 pass, the
            // result is 3.
            Result_SetReal(result, w.range.Index(k));
            return;
        }
    }
}

FUNCTION_BUILTIN(F_ArrayGetIndex) {
    Result_SetReal(result, -1);
    bool ok;
    const int32_t found = FindValue(argc, args, SoughtValue(argc, args), &ok);
    Result_SetReal(result, found);
}

FUNCTION_BUILTIN(F_ArrayContains) {
    Result_SetBool(result, false);
    bool ok;
    Result_SetBool(result, FindValue(argc, args, SoughtValue(argc, args), &ok) >= 0);
}

FUNCTION_BUILTIN(F_ArrayContainsExt) {
    Result_SetBool(result, false);
    if (!Arg_IsArray(argc, args, 0) || !Arg_IsArray(argc, args, 1)) return;
    const RefArray* array = args[0].arr;
    const RefArray* values = args[1].arr;
    if (array == nullptr || values == nullptr) return;
    // An empty list of values gives true in both modes, even when the range is empty, because this
    // test comes before the range is resolved.
    if (values->length == 0) {
        Result_SetBool(result, true);
        return;
    }
    // This flag takes argument 2, which moves the range to arguments 3 and 4. True asks for all of
    // the values, false for at least one.
    const bool all = argc > 2 && Arg_GetBool(argc, args, 2);
    const ArrayRange range = Array_ResolveRangeArgs(array->length, argc, args, 3);
    if (range.count <= 0) return;
    auto inRange = [&](const RValue& v) {
        for (int32_t k = 0; k < range.count; ++k)
            if (CompareValue(array->items[range.Index(k)], v, g_CompareEpsilon) == 0) return true;
        return false;
    };
    // The answer starts as the result of a loop that is never cut short. With array 1, 2, 3 and
    // values 2, 9, the all mode stops at 9 with false, and the other mode stops at 2 with true.
    bool answer = all;
    for (int32_t m = 0; m < values->length; ++m) {
        const bool found = inRange(values->items[m]);
        if (all && !found) {
            answer = false;
            break;
        }
        if (!all && found) {
            answer = true;
            break;
        }
    }
    Result_SetBool(result, answer);
}

FUNCTION_BUILTIN(F_ArrayAny) {
    Result_SetBool(result, false);
    const Walk w = StartWalk(self, other, argc, args, false);
    for (int32_t k = 0; w.ok && k < w.range.count; ++k) {
        bool truth = false;
        if (w.CallTruth(w.range.Index(k), &truth) && truth) {
            Result_SetBool(result, true);
            return;
        }
    }
}

FUNCTION_BUILTIN(F_ArrayAll) {
    // True stands when no element is visited, including when StartWalk rejects the arguments.
    Result_SetBool(result, true);
    const Walk w = StartWalk(self, other, argc, args, false);
    for (int32_t k = 0; w.ok && k < w.range.count; ++k) {
        bool truth = true;
        if (w.CallTruth(w.range.Index(k), &truth) && !truth) {
            Result_SetBool(result, false);
            return;
        }
    }
}

FUNCTION_BUILTIN(F_ArrayForeach) {
    const Walk w = StartWalk(self, other, argc, args, false);
    for (int32_t k = 0; w.ok && k < w.range.count; ++k) {
        ScopedValue ignored;
        w.Call(w.range.Index(k), &ignored.value);
    }
}

FUNCTION_BUILTIN(F_ArrayReduce) {
    // Set up by hand rather than by StartWalk, since the range begins at argument 3 and an empty
    // range must still return the initial value.
    Walk w;
    w.self = self;
    w.other = other;
    if (!Arg_IsArray(argc, args, 0)) return;
    const RValue* callable = Arg_GetMethod(argc, args, 1, self, other);
    if (callable == nullptr || args[0].arr == nullptr) return;
    w.arrayValue = &args[0];
    w.callable = *callable;
    const ArrayRange range = Array_ResolveRangeArgs(w.Array()->length, argc, args, 3);
    ScopedValue accumulator;
    int32_t k = 0;
    if (argc > 2) {
        RValue_Copy(&accumulator.value, &args[2]);
    } else {
        if (range.count <= 0) {
            ReportRuntimeError("array_reduce :: called with both empty array and no initial value");
            return;
        }
        // Without an initial value the first visited element seeds the accumulator and the calls
        // begin at the second. Summing 1, 2, 3 starts at 1, then gives 3, then 6.
        RValue_Copy(&accumulator.value, w.Item(range.Index(0)));
        k = 1;
    }
    // The callable is resolved only if a call remains, so a single seeded element or an empty
    // range with an initial value returns without needing it.
    if (k < range.count && !VM_ResolveNativeCallee(&w.callable, &w.callee)) return;
    for (; k < range.count; ++k) {
        const int32_t index = range.Index(k);
        RValue* item = w.Item(index);
        if (item == nullptr) continue;
        RValue element, position;
        RValue_Copy(&element, item);
        position.val = index;
        position.flags = 0;
        position.kind = VALUE_REAL;
        // The answer goes to a separate value because the accumulator is itself an argument of the
        // call and must stay intact until it returns.
        ScopedValue next;
        RValue* list[3] = {&accumulator.value, &element, &position};
        struct Release {
            RValue* v;
            ~Release() { RValue_Free(v); }
        } release{&element};
        VM_CallNativeCallee(w.callee, AsObject(self), AsObject(other), &next.value, 3, list);
        RValue_Free(&accumulator.value);
        accumulator.value = next.value;
        // Ownership has passed to the accumulator by a bitwise copy; clearing next stops its
        // destructor from freeing the same value.
        RValue_SetUndefined(&next.value);
    }
    Result_SetCopy(result, &accumulator.value);
}

FUNCTION_BUILTIN(F_ArrayFilter) {
    RefArray* out = Result_NewArray(result);
    const Walk w = StartWalk(self, other, argc, args, false);
    if (!w.ok) return;
    // Takes the last index, not the length. Room is made for every visited element, and the final
    // resize cuts it down: 10 visited and 3 kept ends at length 3.
    RefArray_Grow(out, w.range.count - 1);
    int32_t kept = 0;
    for (int32_t k = 0; k < w.range.count; ++k) {
        const int32_t index = w.range.Index(k);
        bool truth = false;
        if (!w.CallTruth(index, &truth) || !truth) continue;
        // The item is fetched again after the call, so what is stored is the value the slot holds
        // now, even if the callback replaced it.
        if (RValue* item = w.Item(index)) Array_SetElement(&result, item, AsObject(self), kept++);
    }
    RefArray_Resize(out, kept);
}

FUNCTION_BUILTIN(F_ArrayFilterExt) {
    Result_SetReal(result, 0);
    const Walk w = StartWalk(self, other, argc, args, true);
    if (!w.ok) return;
    // Kept items are packed from the start of the range in visiting order. The write position
    // cannot overtake the read position, since it moves at most once per step. Keeping values
    // above 4 in 5, 8, 3, 9 leaves 5, 8, 9, 9 and returns 3: the array is not shortened.
    int32_t write = w.range.start;
    int32_t kept = 0;
    for (int32_t k = 0; k < w.range.count; ++k) {
        const int32_t index = w.range.Index(k);
        bool truth = false;
        if (!w.CallTruth(index, &truth) || !truth) continue;
        RValue* item = w.Item(index);
        if (item == nullptr) continue;
        RValue kept_value;
        // item points into the array about to be written, so the value is copied out before the
        // store.
        RValue_Copy(&kept_value, item);
        Array_SetElement(w.arrayValue, &kept_value, AsObject(self), write);
        RValue_Free(&kept_value);
        write += w.range.step;
        ++kept;
    }
    Result_SetReal(result, kept);
}

FUNCTION_BUILTIN(F_ArrayMap) {
    RefArray* out = Result_NewArray(result);
    if (argc < 2) {
        ReportRuntimeError("array_map : requires at least 2 arguments");
        return;
    }
    const Walk w = StartWalk(self, other, argc, args, false);
    if (!w.ok) return;
    RefArray_Grow(out, w.range.count - 1);
    for (int32_t k = 0; k < w.range.count; ++k) {
        ScopedValue answer;
        // The answer is stored at the step number, not the source index: a range visiting 2, 1, 0
        // fills slots 0, 1, 2.
        if (w.Call(w.range.Index(k), &answer.value)) Array_SetElement(&result, &answer.value, AsObject(self), k);
    }
}

FUNCTION_BUILTIN(F_ArrayMapExt) {
    Result_SetReal(result, 0);
    const Walk w = StartWalk(self, other, argc, args, true);
    if (!w.ok) return;
    for (int32_t k = 0; k < w.range.count; ++k) {
        const int32_t index = w.range.Index(k);
        ScopedValue answer;
        // Each answer is stored before the next call, so later callbacks that look at the array
        // see the elements already replaced.
        if (w.Call(index, &answer.value)) Array_SetElement(w.arrayValue, &answer.value, AsObject(self), index);
    }
    // Counts the steps of the range, including those skipped because their index had gone.
    Result_SetReal(result, w.range.count);
}

FUNCTION_BUILTIN(F_ArrayCopyWhile) {
    RefArray* out = Result_NewArray(result);
    const Walk w = StartWalk(self, other, argc, args, false);
    if (!w.ok) return;
    int32_t appended = 0;
    for (int32_t k = 0; k < w.range.count; ++k) {
        const int32_t index = w.range.Index(k);
        bool truth = false;
        // A vanished index is passed over and the walk goes on; only a false answer ends it.
        if (!w.CallTruth(index, &truth)) continue;
        if (!truth) break;
        if (RValue* item = w.Item(index)) Array_SetElement(&result, item, AsObject(self), appended++);
    }
    RefArray_Resize(out, appended);
}

FUNCTION_BUILTIN(F_ArrayCreateExt) {
    RefArray* out = Result_NewArray(result);
    const RValue* callable = Arg_GetMethod(argc, args, 1, self, other);
    if (callable == nullptr || argc < 1) return;
    const RValue held = *callable;
    const int64_t wanted = Arg_GetSize(argc, args, 0);
    // Checked while still 64 bits wide, so that a huge size cannot wrap to a small one in the cast
    // below.
    if (wanted > g_ArrayGrowLimit) {
        ReportRuntimeError("array_create_ext :: invalid array size %lld", static_cast<long long>(wanted));
        return;
    }
    const int32_t size = wanted <= 0 ? 0 : static_cast<int32_t>(wanted);
    if (size <= 0 || !RefArray_Grow(out, size - 1)) return;
    VMNativeCallee callee;
    if (!VM_ResolveNativeCallee(&held, &callee)) return;
    // The callback gets only the index: size 3 makes calls with 0, 1 and 2, and each answer fills
    // the slot of that number.
    for (int32_t i = 0; i < size; ++i) {
        RValue position;
        position.val = i;
        position.flags = 0;
        position.kind = VALUE_REAL;
        RValue* list[1] = {&position};
        ScopedValue answer;
        VM_CallNativeCallee(callee, AsObject(self), AsObject(other), &answer.value, 1, list);
        Array_SetElement(&result, &answer.value, AsObject(self), i);
    }
}
