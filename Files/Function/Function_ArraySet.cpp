// Duplicates removed, arrays joined and intersected, ranges reversed and shuffled. Values are the
// same value when their hashes agree (RValue_ToHash), not when they compare equal.
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Function/Function_Array.h"

namespace {

// Builds new arrays from the values of others, or rearranges argument 0 in place in the _ext
// forms. The set operations turn each item into a hash and track it in a hash set or map, so
// membership costs one lookup instead of a scan. Unique and union gather counted copies in a
// vector, store them, and then free them with FreeAll. The reversing and shuffling functions
// exchange or place items by position and never look at their values.
CManagedObject* AsObject(CInstance* instance) { return reinterpret_cast<CManagedObject*>(instance); }

// The first element of each distinct value in visiting order (copies; the caller frees them).
std::vector<RValue> FirstOfEach(const RefArray* array, const ArrayRange& range) {
    std::vector<RValue> kept;
    std::unordered_set<int64_t> seen;
    for (int32_t k = 0; k < range.count; ++k) {
        const RValue& item = array->items[range.Index(k)];
        // insert reports false in second for a hash already present, so 3, 5, 3 keeps the first 3
        // and the 5.
        if (!seen.insert(RValue_ToHash(&item)).second) continue;
        RValue copy;
        // A counted copy keeps the value alive after its slot in the source is overwritten, which
        // F_ArrayUniqueExt relies on.
        RValue_Copy(&copy, &item);
        kept.push_back(copy);
    }
    return kept;
}

void FreeAll(std::vector<RValue>& values) {
    for (RValue& v : values) RValue_Free(&v);
    values.clear();
}

// Stores the values into the result array from the last to the first, so that it grows once.
void StoreAll(RValue& result, CInstance* self, const std::vector<RValue>& values) {
    // The test comes before the decrement takes effect in the body, so three values use 2, 1, 0
    // and an empty vector stores nothing despite the unsigned index.
    for (size_t i = values.size(); i-- > 0;)
        Array_SetElement(&result, &values[i], AsObject(self), static_cast<int32_t>(i));
}

// Every argument from index 0 must be an array; false after the report of the first that is not.
bool AllArrays(int32_t argc, RValue* args, const char* tooFew) {
    if (argc < 2) {
        ReportRuntimeError("%s", tooFew);
        return false;
    }
    for (int32_t i = 0; i < argc; ++i)
        if (!Arg_IsArray(argc, args, i)) return false;
    return true;
}

// Moves the bits only: both values stay in the array, so no reference count changes, and equal
// positions do no harm.
void SwapItems(RValue* items, uint32_t a, uint32_t b) {
    const RValue t = items[a];
    items[a] = items[b];
    items[b] = t;
}

// 8 n exchanges of two drawn positions each; a block of no items draws nothing.
void Shuffle(RValue* block, int32_t n) {
    if (n <= 0) return;
    const uint32_t count = static_cast<uint32_t>(n);
    for (uint32_t s = 0; s < 8 * count; ++s) {
        // Both draws are consumed even when they land on the same position, so 5 items take 40
        // exchanges and 80 draws. Changing that number would shift every later random result.
        const uint32_t x = Random_Next();
        const uint32_t y = Random_Next();
        SwapItems(block, x % count, y % count);
    }
}

}  // namespace

FUNCTION_BUILTIN(F_ArrayUnique) {
    RefArray* out = Result_NewArray(result);
    if (!Arg_IsArray(argc, args, 0) || args[0].arr == nullptr) return;
    const RefArray* array = args[0].arr;
    const ArrayRange range = Array_ResolveRangeArgs(array->length, argc, args, 1);
    std::vector<RValue> kept = FirstOfEach(array, range);
    StoreAll(result, self, kept);
    RefArray_Resize(out, static_cast<int32_t>(kept.size()));
    FreeAll(kept);
}

FUNCTION_BUILTIN(F_ArrayUniqueExt) {
    Result_SetReal(result, 0);
    RefArray* array = Arg_GetArray(argc, args, 0, true);
    if (array == nullptr) return;
    const ArrayRange range = Array_ResolveRangeArgs(array->length, argc, args, 1);
    // All the copies are taken before the first write, because the writes below land on slots the
    // scan has to read.
    std::vector<RValue> kept = FirstOfEach(array, range);
    // Kept values fill the first positions of the range in visiting order and the rest stays: 4,
    // 4, 7, 7 becomes 4, 7, 7, 7 and the result is 2.
    for (size_t k = 0; k < kept.size(); ++k)
        Array_SetElement(&args[0], &kept[k], AsObject(self), range.Index(static_cast<int32_t>(k)));
    Result_SetReal(result, static_cast<double>(kept.size()));
    FreeAll(kept);
}

FUNCTION_BUILTIN(F_ArrayUnion) {
    Result_NewArray(result);
    if (!AllArrays(argc, args, "array_union :: needs at least 2 arguments to operate on")) return;
    // One set spans all the arguments, so a value keeps the place of its first appearance: 1, 2
    // joined with 2, 3 gives 1, 2, 3.
    std::unordered_set<int64_t> seen;
    std::vector<RValue> kept;
    for (int32_t a = 0; a < argc; ++a) {
        const RefArray* array = args[a].arr;
        if (array == nullptr) {
            // Nothing has been stored yet, so the result stays an empty array and only the
            // gathered copies need freeing.
            FreeAll(kept);
            return;
        }
        for (int32_t i = 0; i < array->length; ++i) {
            if (!seen.insert(RValue_ToHash(&array->items[i])).second) continue;
            RValue copy;
            RValue_Copy(&copy, &array->items[i]);
            kept.push_back(copy);
        }
    }
    StoreAll(result, self, kept);
    FreeAll(kept);
}

FUNCTION_BUILTIN(F_ArrayIntersection) {
    RefArray* out = Result_NewArray(result);
    if (argc < 2) {
        ReportRuntimeError("array_intersection :: needs at least 2 arguments to operate on");
        return;
    }
    // hash -> the number of arrays after the first that have held it so far in a row.
    std::unordered_map<int64_t, int32_t> counts;
    for (int32_t a = 1; a < argc; ++a) {
        if (!Arg_IsArray(argc, args, a) || args[a].arr == nullptr) return;
        const RefArray* array = args[a].arr;
        for (int32_t i = 0; i < array->length; ++i) {
            const int64_t hash = RValue_ToHash(&array->items[i]);
            if (a == 1) {
                counts[hash] = 1;
            } else {
                auto found = counts.find(hash);
                // Only a hash that reached the previous array moves on. One missing from array 2
                // stays at 1 and fails the test at array 3, and a repeat within one array already
                // holds a, so it is not counted twice.
                if (found != counts.end() && found->second == a - 1) found->second = a;
            }
        }
    }
    if (!Arg_IsArray(argc, args, 0) || args[0].arr == nullptr) return;
    const RefArray* first = args[0].arr;
    int32_t appended = 0;
    for (int32_t i = 0; i < first->length; ++i) {
        auto found = counts.find(RValue_ToHash(&first->items[i]));
        // argc - 1 is the number of arrays after the first, so only a hash found in every one of
        // them passes. The output follows the order of the first array.
        if (found == counts.end() || found->second != argc - 1) continue;
        Array_SetElement(&result, &first->items[i], AsObject(self), appended++);
        // No valid count is negative, so this mark keeps a repeat in the first array from being
        // appended again.
        found->second = -1;
    }
    RefArray_Resize(out, appended);
}

FUNCTION_BUILTIN(F_ArrayReverse) {
    Result_NewArray(result);
    if (!Arg_IsArray(argc, args, 0) || args[0].arr == nullptr) return;
    const RefArray* array = args[0].arr;
    const ArrayRange range = Array_ResolveRangeArgs(array->length, argc, args, 1);
    // The first visited item goes to the last slot, so the result reaches its full length at the
    // first store. A range that visits 3, 2, 1 therefore gives 1, 2, 3.
    for (int32_t k = 0; k < range.count; ++k)
        Array_SetElement(&result, &array->items[range.Index(k)], AsObject(self), range.count - 1 - k);
}

FUNCTION_BUILTIN(F_ArrayReverseExt) {
    Result_SetReal(result, 0);
    RefArray* array = Arg_GetArray(argc, args, 0, true);
    if (array == nullptr) return;
    const ArrayRange range = Array_ResolveRangeArgs(array->length, argc, args, 1);
    // Half the count is enough, as each exchange settles two positions. Five items swap 0 with 4
    // and 1 with 3, and the middle one stays.
    for (int32_t k = 0; k < range.count / 2; ++k)
        SwapItems(array->items, static_cast<uint32_t>(range.Index(k)),
                  static_cast<uint32_t>(range.Index(range.count - 1 - k)));
    Result_SetReal(result, range.count);
}

FUNCTION_BUILTIN(F_ArrayConcat) {
    Result_NewArray(result);
    if (!AllArrays(argc, args, "array_concat :: needs at least 2 arguments to operate on")) return;
    // Summed in 64 bits so the total cannot overflow before it is compared with the limit.
    int64_t total = 0;
    for (int32_t a = 0; a < argc; ++a) {
        if (args[a].arr == nullptr) return;
        total += args[a].arr->length;
    }
    if (total > ARRAY_MAX_LENGTH) {
        ReportRuntimeError("array_concat :: variable Index [%lld] out of range [%d]", static_cast<long long>(total),
                           ARRAY_MAX_LENGTH);
        return;
    }
    // Starts one past the last slot and is lowered before each store, so the result grows once.
    // For 1, 2 and 3 in two arrays, 3 goes to slot 2, then 2 to slot 1 and 1 to slot 0.
    int64_t position = total;
    for (int32_t a = argc - 1; a >= 0; --a) {
        const RefArray* array = args[a].arr;
        for (int32_t i = array->length - 1; i >= 0; --i)
            Array_SetElement(&result, &array->items[i], AsObject(self), static_cast<int32_t>(--position));
    }
}

FUNCTION_BUILTIN(F_ArrayShuffle) {
    if (!Arg_IsArray(argc, args, 0) || args[0].arr == nullptr) return;
    RefArray* array = args[0].arr;
    const ArrayRange range = Array_ResolveRangeArgs(array->length, argc, args, 1);
    // Direction does not matter to a shuffle, so the range is taken as the block from its lowest
    // index. An empty range copies nothing, starting from 0.
    RefArray* copy = RefArray_CopyRange(array, range.count > 0 ? range.Lowest() : 0, range.count);
    if (g_ArrayCopyOnWrite) ++array->refCount;  // the copy leaves the source's count as it was
    // The old result is released before its fields are overwritten, and only after the copy has
    // been made.
    RValue_Free(&result);
    result.arr = copy;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    Shuffle(copy->items, copy->length);
}

FUNCTION_BUILTIN(F_ArrayShuffleExt) {
    RefArray* array = Arg_GetArray(argc, args, 0, true);
    if (array == nullptr) return;
    const ArrayRange range = Array_ResolveRangeArgs(array->length, argc, args, 1);
    // Only the block covered by the range is mixed; items outside it keep their places.
    if (range.count > 0) Shuffle(array->items + range.Lowest(), range.count);
}
