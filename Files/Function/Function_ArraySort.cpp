// array_sort: the built-in orders and game comparison functions.
//
// The sort orders a copy (of positions, or of the items' bits) with a merge sort that only reads
// inside that copy whatever the comparator answers, and writes the order back once every
// comparison is done. A comparison that throws therefore leaves the array as it was. A game comparator compares a pinned snapshot of the items, so it may change or
// resize the array under the sort without pulling values out from under it; the sorted snapshot
// is written back only when the array still has its length.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Code/Interpreter/VM_Compare.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Function/Function_Array.h"
#include "Files/Support/Values/Support_Compare.h"

namespace {

CManagedObject* AsObject(CInstance* instance) { return reinterpret_cast<CManagedObject*>(instance); }

// Merge sort by compare(a, b) < 0 meaning a before b; stable, n log n comparisons, every read
// inside the two buffers. Two runs that each came whole from the level below (already in order
// there) are first asked whether they are in order together, and then copied as they are: an
// array re-sorted after a few changes, which games do each turn, costs about one comparison per
// run instead of a full merge. Runs that took a merge are not asked: on data in no order the
// question would mostly be one comparison more.
template <class T, class Compare>
void MergeSort(std::vector<T>& order, Compare compare) {
    const size_t n = order.size();
    if (n < 2) return;
    std::vector<T> buffer(n);
    std::vector<uint8_t> cameWhole(n, 1);  // per run of the current width
    T* from = order.data();
    T* to = buffer.data();
    for (size_t width = 1; width < n; width *= 2) {
        // (Run `run` of the next width is written after runs 2 run and 2 run + 1 of this one
        // are read: one array serves both.)
        for (size_t lo = 0, run = 0; lo < n; lo += 2 * width, ++run) {
            const size_t mid = lo + width < n ? lo + width : n;
            const size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            const auto copy = [&](uint8_t whole) {
                std::memcpy(static_cast<void*>(to + lo), from + lo, (hi - lo) * sizeof(T));
                cameWhole[run] = whole;
            };
            if (mid == hi) {
                copy(cameWhole[lo / width]);
                continue;
            }
            if (cameWhole[lo / width] && cameWhole[mid / width]) {
                if (compare(from[mid], from[mid - 1]) >= 0) {
                    copy(1);
                    continue;
                }
                if (width == 1) {  // that comparison was the whole merge of two single items
                    to[lo] = from[mid];
                    to[mid] = from[lo];
                    cameWhole[run] = 0;
                    continue;
                }
            }
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) to[k++] = compare(from[j], from[i]) < 0 ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
            cameWhole[run] = 0;
        }
        std::swap(from, to);
    }
    if (from != order.data()) std::memcpy(static_cast<void*>(order.data()), from, n * sizeof(T));
}

// Sorts the items in the built-in order. The merge moves bitwise copies of the items themselves,
// which lie side by side, rather than positions that send every comparison to a different part of
// the array; the items are written back (their counts unchanged) once every comparison is done.
void SortBuiltin(RefArray* array, int sign) {
    std::vector<RValue> sorted(array->items, array->items + array->length);
    MergeSort(sorted, [&](const RValue& a, const RValue& b) {
        return sign * CompareValue(a, b, g_CompareEpsilon);
    });
    std::memcpy(static_cast<void*>(array->items), sorted.data(), sorted.size() * sizeof(RValue));
}

std::vector<int32_t> Identity(int32_t n) {
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    return order;
}

// Snapshots that game comparators are comparing: the collector must keep them, though only this
// native code holds them.
std::vector<RefArray*>& Pinned() {
    static std::vector<RefArray*> pinned;
    return pinned;
}

void QueuePinned(int32_t generation) {
    for (RefArray* array : Pinned())
        if (array->proxy && array->proxy->generation <= generation) GC_QueueForMark(array->proxy, true);
}

struct PinScope {
    explicit PinScope(RefArray* array) {
        static const GCRootHolder holder{QueuePinned, [] { Pinned().clear(); }};
        GC_AddRootHolder(&holder);
        Pinned().push_back(array);
    }
    ~PinScope() {
        if (!Pinned().empty()) Pinned().pop_back();
    }
    PinScope(const PinScope&) = delete;
    PinScope& operator=(const PinScope&) = delete;
};

void SortWithFunction(RefArray* array, CInstance* self, CInstance* other, const RValue* function) {
    const int32_t n = array->length;
    if (n < 2) return;
    // Worked out once: a sort calls the same comparator n log n times.
    VMNativeCallee callee;
    if (!VM_ResolveNativeCallee(function, &callee)) return;
    RefArray* snapshot = RefArray_CopyRange(array, 0, n);
    if (g_ArrayCopyOnWrite) ++array->refCount;  // the copy leaves the source's count as it was
    PinScope pin(snapshot);
    std::vector<int32_t> order = Identity(n);
    RValue answer;
    RValue_SetUndefined(&answer);
    struct Release {
        RValue* value;
        ~Release() { RValue_Free(value); }
    } release{&answer};
    // A comparator that throws ends the sort: the thrown value goes on to its handler, with no
    // more calls and no conversion of the missing answer (whose error would take its place), and
    // the array is left as it was.
    bool thrown = false;
    MergeSort(order, [&](int32_t a, int32_t b) {
        if (thrown) return 0;
        RValue* pair[2] = {&snapshot->items[a], &snapshot->items[b]};
        VM_CallNativeCallee(callee, AsObject(self), AsObject(other), &answer, 2, pair);
        if (g_VMException.unwinding) {
            thrown = true;
            return 0;
        }
        return RValue_ToInt32(&answer);
    });
    if (thrown) return;
    if (array->length != n) return;  // resized by the comparator: the items are left as they now are
    ContextStackScope owner(array->proxy);
    for (int32_t k = 0; k < n; ++k) RValue_Assign(&array->items[k], &snapshot->items[order[static_cast<size_t>(k)]]);
}

}  // namespace

FUNCTION_BUILTIN(F_ArraySort) {
    RefArray* array = Arg_GetArray(argc, args, 0, true);
    if (array == nullptr) return;
    if (argc > 1 && args[1].kind == VALUE_BOOL) {
        SortBuiltin(array, args[1].val != 0.0 ? 1 : -1);
        return;
    }
    const RValue* function = Arg_GetMethod(argc, args, 1, self, other);
    if (function == nullptr) return;
    SortWithFunction(array, self, other, function);
}
