// Element reads and writes of the array built-ins, in one and two dimensions, and the element
// references they accept in place of an array.
#include <cstring>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Function/Function_Array.h"

namespace {

// --- The table behind element references ---

constexpr int kRefSlots = 256;
// The mark fills the top 16 bits of a reference and is compared before the table is consulted.
constexpr uint64_t kRefMagic = uint64_t{0x5E1F} << 48;

// One handed-out reference. A serial of 0 marks a record that names nothing, and any other must
// match the serial packed into the reference.
struct RefRecord {
    RValue array;  // holds the array, so that it lives as long as the record
    int32_t index = 0;
    uint32_t serial = 0;
};

// A ring of records: next is the slot to fill, and once the slots are used up the oldest is
// overwritten. The 257th reference takes the slot of the first, which stops resolving from then
// on.
struct RefTable {
    RefRecord records[kRefSlots];
    uint32_t nextSerial = 1;
    int next = 0;

    // Gives each record a proper value, because ArrayElementRef_Make frees the old one before it
    // stores.
    RefTable() {
        for (RefRecord& r : records) RValue_SetUndefined(&r.array);
    }
    // Releases the arrays and kills the references to them. nextSerial is kept, so a reference
    // from before does not match a record filled right after.
    void Forget() {
        for (RefRecord& r : records) {
            RValue_Free(&r.array);
            RValue_SetUndefined(&r.array);
            r.serial = 0;
        }
    }
};

// Declared ahead of Refs, which names both in its holder, while their bodies call Refs in turn.
void QueueRefRoots(int32_t generation);
void ForgetRefs();

// The table is built on first use. The same holder is passed to GC_AddRootHolder on each call,
// even when the collector itself gets here through QueueRefRoots, so that function has to accept a
// holder it already has.
RefTable& Refs() {
    static RefTable table;
    static const GCRootHolder holder{QueueRefRoots, ForgetRefs};
    GC_AddRootHolder(&holder);
    return table;
}

// Queues the arrays held by records as roots, so that one reachable only through a reference is
// still marked. Arrays of a generation above the one asked for are passed over.
void QueueRefRoots(int32_t generation) {
    for (RefRecord& r : Refs().records) {
        if (r.array.kind != VALUE_ARRAY || r.array.arr == nullptr) continue;
        ArrayGCProxy* proxy = r.array.arr->proxy;
        if (proxy && proxy->generation <= generation) GC_QueueForMark(proxy, true);
    }
}

void ForgetRefs() { Refs().Forget(); }

}  // namespace

// Fills the next record of the ring with the array and index, then packs mark, serial and slot
// into a ptr value. The index is not checked here but when the reference is resolved.
void ArrayElementRef_Make(RValue* out, const RValue* arrayValue, int32_t index) {
    RefTable& table = Refs();
    const int slot = table.next;
    table.next = (table.next + 1) % kRefSlots;
    RefRecord& record = table.records[slot];
    // Drops whatever array the slot held; older references to this slot fail from now on, because
    // the serial changes too.
    RValue_Free(&record.array);
    RValue_Copy(&record.array, arrayValue);
    record.index = index;
    record.serial = table.nextSerial++;
    // After the 32-bit counter wraps, 0 is stepped over, since it means an empty record.
    if (table.nextSerial == 0) table.nextSerial = 1;
    // Freed only after the record has its own copy, so out may be the very value that arrayValue
    // points to.
    RValue_Free(out);
    // The slot takes bits 0 to 7, the serial bits 8 to 39 and the mark bits 48 to 63. Serial 5 in
    // slot 3 gives 0x503 below the mark.
    out->v64 = static_cast<int64_t>(kRefMagic | (uint64_t{record.serial} << 8) | static_cast<uint64_t>(slot));
    out->flags = 0;
    out->kind = VALUE_PTR;
}

RValue* ArrayElementRef_Resolve(const RValue* value) {
    if (value->kind != VALUE_PTR) return nullptr;
    const auto bits = static_cast<uint64_t>(value->v64);
    if ((bits & (uint64_t{0xFFFF} << 48)) != kRefMagic) return nullptr;
    // The mask matches kRefSlots: 8 bits cover 256 slots and cannot index outside the table. A
    // larger table needs a wider mask and new shifts.
    const RefRecord& record = Refs().records[bits & 0xFF];
    // The cast to 32 bits cuts the mark off, leaving the serial alone. It must be the one the slot
    // holds now, or the slot has been reused since.
    if (record.serial == 0 || record.serial != static_cast<uint32_t>(bits >> 8)) return nullptr;
    const RefArray* array = record.array.kind == VALUE_ARRAY ? record.array.arr : nullptr;
    // Compared with the length of the moment, so a reference into an array that has shrunk stops
    // resolving, and works again if the array grows back. The pointer returned is good only until
    // the storage moves.
    if (array == nullptr || record.index < 0 || record.index >= array->length) return nullptr;
    return &array->items[record.index];
}

namespace {

CManagedObject* AsObject(CInstance* instance) { return reinterpret_cast<CManagedObject*>(instance); }

// The value the first argument stands for: itself, or the element a reference names. A ptr that
// names no live element stands for itself (and is then "not an array").
RValue* Target(int32_t argc, RValue* args) {
    // Null only when there are no arguments at all; otherwise callers still have to test the kind.
    if (argc < 1) return nullptr;
    if (RValue* element = ArrayElementRef_Resolve(&args[0])) return element;
    return &args[0];
}

bool IsArrayWithStorage(const RValue* v) { return v && v->kind == VALUE_ARRAY && v->arr != nullptr; }

// Reports the recorded index error with the message (index, length) and clears it.
bool RaiseIndexError(const char* format) {
    if (!g_ArrayIndexError.set) return false;
    const ArrayIndexError e = g_ArrayIndexError;
    // Cleared before the report, so the error is raised once and is not left behind for a later
    // call.
    ArrayIndexError_Clear();
    ReportRuntimeError(format, e.index, e.length);
    return true;
}

// Plain leaves the result alone, Pre returns the value written and Post the value that was there
// before.
enum class WriteForm { Plain, Pre, Post };

// The texts of one built-in. The index text is a format that takes the index and then the length.
struct SetMessages {
    const char* notArray;
    const char* count;
    const char* index;
};

// array_set and array_set_pre.
void SetElement(RValue& result, CInstance* self, int32_t argc, RValue* args, const SetMessages& m, bool pre) {
    RValue* target = Target(argc, args);
    if (pre) {
        if (target == nullptr || target->kind != VALUE_ARRAY) {
            ReportRuntimeError("%s", m.notArray);
            return;
        }
        if (argc != 3 || target->arr == nullptr) {
            ReportRuntimeError("%s", m.count);
            return;
        }
    } else if (argc != 3 || !IsArrayWithStorage(target)) {
        // One test covers both mistakes, so the text is chosen here: an array with a wrong
        // argument count gets the count message, a number gets the other.
        ReportRuntimeError("%s", argc > 0 && args[0].kind == VALUE_ARRAY ? m.count : m.notArray);
        return;
    }
    const int32_t index = Arg_GetInt32(argc, args, 1);
    // An error recorded by earlier work would otherwise be taken for this call's.
    ArrayIndexError_Clear();
    if (index < 0) {
        ReportRuntimeError(m.index, index, target->arr->length);
        return;
    }
    Array_SetElement(target, &args[2], AsObject(self), index);
    // Returns before the result is set, so a refused write does not hand back the value.
    if (RaiseIndexError(m.index)) return;
    if (pre) Result_SetCopy(result, &args[2]);
}

// The three two-dimensional writers.
struct Set2DMessages {
    const char* notArray;
    const char* count;
    const char* notRow;
    const char* index;
};

// Checks the arguments, fetches row i for writing, then writes element j of that row in place. The
// form decides the order of the checks and what goes into the result.
void Set2D(RValue& result, CInstance* self, int32_t argc, RValue* args, const Set2DMessages& m, WriteForm form) {
    RValue* target = Target(argc, args);
    const bool isArray = target && target->kind == VALUE_ARRAY;
    if (form == WriteForm::Plain) {
        if (argc != 4) {
            ReportRuntimeError("%s", m.count);
            return;
        }
        if (!isArray) {
            ReportRuntimeError("%s", m.notArray);
            return;
        }
        // An outer array without storage ends the plain form quietly, while the other two forms
        // report it with their count message.
        if (target->arr == nullptr) return;
    } else {
        if (!isArray) {
            ReportRuntimeError("%s", m.notArray);
            return;
        }
        if (argc != 4 || target->arr == nullptr) {
            ReportRuntimeError("%s", m.count);
            return;
        }
    }
    const int32_t i = Arg_GetInt32(argc, args, 1);
    const int32_t j = Arg_GetInt32(argc, args, 2);
    ArrayIndexError_Clear();
    RValue row;
    RValue_SetUndefined(&row);
    {
        // The outer array is the owner only while its row is fetched; the scope closes before the
        // row itself is written.
        ArrayOwnerScope owner(target->arr);
        Array_GetElement(&row, target, AsObject(self), i, true, true);
    }
    if (RaiseIndexError(m.index)) return;
    // The row comes back as the address of its slot in the outer array, so the write below reaches
    // the real row. This ptr is a plain address, unlike a script's element reference, and stays
    // inside this function.
    RValue* inner = row.kind == VALUE_PTR ? static_cast<RValue*>(row.ptr) : nullptr;
    if (!IsArrayWithStorage(inner)) {
        ReportRuntimeError("%s", m.notRow);
        return;
    }
    if (form == WriteForm::Post) {
        RValue previous;
        RValue_SetUndefined(&previous);
        Array_GetElement(&previous, inner, AsObject(self), j, false, false);
        const bool outside = g_ArrayIndexError.set;
        // Kept aside because the write that follows may record an error of its own. With a row of
        // length 2 and j = 5, the read fails, the write is still attempted, and the read's error
        // is reported last.
        const ArrayIndexError readError = g_ArrayIndexError;
        ArrayIndexError_Clear();
        // A negative j skips the write, leaving only the read's error to report.
        if (j >= 0) Array_SetElement(inner, &args[3], AsObject(self), j);
        Result_SetCopy(result, &previous);
        RValue_Free(&previous);
        if (outside) {
            // Put back so that RaiseIndexError reports the read's index and length, then clears
            // them.
            g_ArrayIndexError = readError;
            RaiseIndexError(m.index);
        }
        return;
    }
    // The plain and Pre forms refuse a negative column before writing anything.
    if (j < 0) {
        ReportRuntimeError(m.index, j, inner->arr->length);
        return;
    }
    Array_SetElement(inner, &args[3], AsObject(self), j);
    if (RaiseIndexError(m.index)) return;
    if (form == WriteForm::Pre) Result_SetCopy(result, &args[3]);
}

}  // namespace

FUNCTION_BUILTIN(F_ArrayLength) {
    // Anything but an array with storage counts as length 0 without an error. The argument is
    // taken as it stands, so an element reference is not followed and gives 0 too.
    Result_SetReal(result, argc > 0 && IsArrayWithStorage(&args[0]) ? args[0].arr->length : 0);
}

FUNCTION_BUILTIN(F_ArrayLength2D) {
    Result_SetReal(result, 0);
    if (argc < 2 || !IsArrayWithStorage(&args[0])) return;
    const int32_t i = Arg_GetInt32(argc, args, 1);
    const RefArray* array = args[0].arr;
    // For [[1, 2, 3], 5], row 0 gives 3; row 1 is no array and row 2 does not exist, so both give
    // the 0 stored above.
    if (i < 0 || i >= array->length || !IsArrayWithStorage(&array->items[i])) return;
    Result_SetReal(result, array->items[i].arr->length);
}

FUNCTION_BUILTIN(F_ArrayHeight2D) {
    // Returns the outer length, like array_length, but only for exactly one argument.
    Result_SetReal(result, argc == 1 && IsArrayWithStorage(&args[0]) ? args[0].arr->length : 0);
}

FUNCTION_BUILTIN(F_ArrayGet) {
    RValue* target = Target(argc, args);
    if (target == nullptr || target->kind != VALUE_ARRAY) {
        // A call without arguments has no target, so the message shows VALUE_UNSET as the kind.
        const uint32_t kind = target ? target->kind : VALUE_UNSET;
        ReportRuntimeError("array_get :: argument 0 is not an array %d(%08x)", static_cast<int32_t>(kind), kind);
        return;
    }
    if (target->arr == nullptr) {
        ReportRuntimeError("array_get :: takes 2 arguments");
        return;
    }
    const int32_t index = Arg_GetInt32(argc, args, 1);
    // A true third argument asks for a reference to the element in place of its value.
    const bool forWriting = argc > 2 && Arg_GetBool(argc, args, 2);
    ArrayIndexError_Clear();
    if (!forWriting) {
        Array_GetElement(&result, target, AsObject(self), index, false, false);
        RaiseIndexError("array_get :: Index [%d] out of range [%d]");
        return;
    }
    RValue element;
    RValue_SetUndefined(&element);
    Array_GetElement(&element, target, AsObject(self), index, true, false);
    if (RaiseIndexError("array_get :: Index [%d] out of range [%d]")) return;
    // The address fetched above only proves that the element can be written. The script gets a
    // table reference built from the array and index, which survives a move of the storage.
    if (element.kind == VALUE_PTR) ArrayElementRef_Make(&result, target, index);
}

FUNCTION_BUILTIN(F_ArraySet) {
    static const SetMessages m{"array_set :: argument 0 is not an array", "array_set :: takes 3 arguments",
                               "array_set :: variable Index [%d] out of range [%d]"};
    SetElement(result, self, argc, args, m, false);
}

FUNCTION_BUILTIN(F_ArraySetPre) {
    static const SetMessages m{"array_set_pre :: argument 0 is not an array", "array_set_pre :: takes 3 arguments",
                               "array_set_pre :: variable Index [%d] out of range [%d]"};
    SetElement(result, self, argc, args, m, true);
}

FUNCTION_BUILTIN(F_ArraySetPost) {
    RValue* target = Target(argc, args);
    if (target == nullptr) return;
    const int32_t index = Arg_GetInt32(argc, args, 1);
    ArrayIndexError_Clear();
    RValue previous;
    RValue_SetUndefined(&previous);
    // Reading a value that is no array reports "trying to index a variable which is not an array".
    Array_GetElement(&previous, target, AsObject(self), index, false, false);
    if (target->kind != VALUE_ARRAY) {
        RValue_Free(&previous);
        return;
    }
    // An index outside the array ends the call before the write, whereas the two-dimensional Post
    // form writes first and reports afterwards.
    if (RaiseIndexError("array_set_post :: variable Index [%d] out of range [%d]")) {
        RValue_Free(&previous);
        return;
    }
    RValue value;
    RValue_SetUndefined(&value);
    // Without a third argument the element is set to undefined.
    if (argc > 2) RValue_Copy(&value, &args[2]);
    Array_SetElement(target, &value, AsObject(self), index);
    RValue_Free(&value);
    // The old value was copied out before the write, so it outlives the element it came from. It
    // is released once the result has its own copy.
    Result_SetCopy(result, &previous);
    RValue_Free(&previous);
}

FUNCTION_BUILTIN(F_ArrayGet2D) {
    RValue* target = Target(argc, args);
    if (target == nullptr || target->kind != VALUE_ARRAY) {
        ReportRuntimeError("array_get_2D :: argument 0 is not an array");
        return;
    }
    if (argc != 3 || target->arr == nullptr) {
        ReportRuntimeError("array_get_2D :: takes 3 arguments");
        return;
    }
    const int32_t i = Arg_GetInt32(argc, args, 1);
    const int32_t j = Arg_GetInt32(argc, args, 2);
    ArrayIndexError_Clear();
    const RefArray* outer = target->arr;
    if (i < 0 || i >= outer->length) {
        ReportRuntimeError("array_get_2d :: variable Index [%d] out of range [%d]", i, outer->length);
        return;
    }
    // A read needs no owner scope: the row is used where it lies in the outer array, and only the
    // element lookup goes through Array_GetElement.
    RValue* inner = &outer->items[i];
    if (!IsArrayWithStorage(inner)) {
        ReportRuntimeError("array_get_2D :: first referenced entry is not an array");
        return;
    }
    Array_GetElement(&result, inner, AsObject(self), j, false, false);
    RaiseIndexError("array_get_2d :: variable Index [%d] out of range [%d]");
}

FUNCTION_BUILTIN(F_ArraySet2D) {
    static const Set2DMessages m{"array_set_2d :: argument 0 is not an array", "array_set_2d :: takes 4 arguments",
                                 "array_set_2D :: first referenced entry is not an array",
                                 "array_set_2d :: variable Index [%d] out of range [%d]"};
    Set2D(result, self, argc, args, m, WriteForm::Plain);
}

FUNCTION_BUILTIN(F_ArraySet2DPre) {
    static const Set2DMessages m{"array_set_2d_pre :: argument 0 is not an array",
                                 "array_set_2d_pre :: takes 4 arguments",
                                 "array_set_2D_pre :: first referenced entry is not an array",
                                 "array_set_2d_pre :: variable Index [%d] out of range [%d]"};
    Set2D(result, self, argc, args, m, WriteForm::Pre);
}

FUNCTION_BUILTIN(F_ArraySet2DPost) {
    static const Set2DMessages m{"array_set_2d_post :: argument 0 is not an array",
                                 "array_set_2d_post :: takes 4 arguments",
                                 "array_set_2D_post :: first referenced entry is not an array",
                                 "array_set_2d_post :: variable Index [%d] out of range [%d]"};
    Set2D(result, self, argc, args, m, WriteForm::Post);
}

// Sets the shared owner value directly, with no scope to restore the former one, so it stays until
// other code changes it.
FUNCTION_BUILTIN(F_ArraySetOwner) { g_CurrentArrayOwner = Arg_GetInt64(argc, args, 0); }
