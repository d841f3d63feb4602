#include "Files/Code/Interpreter/VM_Break.h"

#include <cstdio>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"

namespace {
ArrayGCProxy* g_SavedLastWrittenArray = nullptr;
}  // namespace

ArrayGCProxy* VM_GetSavedLastWrittenArray() { return g_SavedLastWrittenArray; }
void VM_ForgetSavedLastWrittenArray() { g_SavedLastWrittenArray = nullptr; }

namespace {

constexpr int32_t kMaxCheckedIndex = ARRAY_MAX_CHECKED_INDEX;
// Literal texts, so that the format checks see them.
#define INDEX_ERROR_TEXT "Variable Index [%d] out of range [%d]"
#define IMMUTABLE_ERROR_TEXT "Unable to write to immutable array"

const char* NameOf(const VMExec* ctx) { return ctx->name != nullptr ? ctx->name : "<unknown>"; }

inline RValue Undefined() {
    RValue v;
    RValue_SetUndefined(&v);
    return v;
}

// After a fatal error that came back (errors suppressed) the context is over; its stack is
// handed back empty so that nothing half-made is taken for a result.
uint8_t* Stopped(VMExec* ctx) {
    VM_FinishContext(ctx);
    return ctx->frameMarker;
}

// Bytecode that pops more than its frame holds is refused before anything is read.
inline bool Holds(VMExec* ctx, const uint8_t* sp, size_t bytes) {
    if (VM_FrameBytesAbove(ctx, sp) >= static_cast<ptrdiff_t>(bytes)) return true;
    ReportFatalVMError(ctx, "VM stack underflow in %s at offset %d", NameOf(ctx), ctx->currentPc);
    return false;
}

// Reports the index error the last element access recorded, if any; true when there was one.
bool ReportIndexError() {
    if (!g_ArrayIndexError.set) return false;
    const ArrayIndexError error = g_ArrayIndexError;
    ArrayIndexError_Clear();
    ReportRuntimeError(INDEX_ERROR_TEXT, error.index, error.length);
    return true;
}

bool IsArray(const RValue* v) { return v->kind == VALUE_ARRAY && v->arr != nullptr; }

bool WritableOrReported(RefArray* array) {
    if (!(array->flags & REFARRAY_FLAG_IMMUTABLE)) return true;
    ReportRuntimeError(IMMUTABLE_ERROR_TEXT);
    return false;
}

// A container slot resolved to the cell that holds the container. `holder` is the array that
// cell lies in (null when the cell is the stack slot itself, or a raw element pointer whose
// array is unknown).
struct Container {
    RValue* cell = nullptr;
    RefArray* holder = nullptr;
};

// The copy-on-write rule of every write through a variable, for a cell inside an array: an
// array another scope owns and someone else shares is replaced, in this cell only, by a copy.
void SeparateInCell(RValue* cell, RefArray* holder) {
    RefArray* array = cell->arr;
    if (!g_ArrayCopyOnWrite || array->owner == g_CurrentArrayOwner || array->refCount == 1) return;
    RefArray* copy = RefArray_CopyRange(array, 0, ARRAY_COPY_ALL);
    cell->arr = copy;
    GC_WriteBarrier(holder->proxy, copy->proxy);
}

// ---- pushac ----

uint8_t* DoPushAC(uint8_t* sp, VMExec* ctx) {
    if (!Holds(ctx, sp, 20)) return Stopped(ctx);
    const int32_t index = VM_Pop<int32_t>(sp);
    RValue slot = VM_Read<RValue>(sp);
    ArrayIndexError_Clear();

    // Any other pointer is no element: it is taken as the value it is, which is no array.
    Container c;
    if (VM_IsElementRef(slot) || VM_ElementRefFromPointer(slot, &slot)) {
        c.holder = slot.arr;
        c.cell = VM_ElementRefForWrite(slot);
    } else {
        c.cell = &slot;
    }

    // A refused preparation leaves undefined in the slot, released before the report raises so
    // that nothing the slot held is lost with the unwound stack.
    auto release = [&]() {
        if (c.cell == &slot) RValue_Free(&slot);
        VM_Write(sp, Undefined());
    };
    if (c.cell == nullptr) {
        // An immutable holder has been reported already; only an index error is left to report.
        const ArrayIndexError error = g_ArrayIndexError;
        ArrayIndexError_Clear();
        release();
        if (error.set) ReportRuntimeError(INDEX_ERROR_TEXT, error.index, error.length);
        return sp;
    }
    if (!IsArray(c.cell)) {
        release();
        ReportRuntimeError("variable is not an array");
        return sp;
    }
    // A cell inside an array is real storage and gets the copy-on-write rule; the stack slot is
    // a temporary (a call's result, or a copy a push made) whose array is written in place.
    if (c.holder != nullptr) SeparateInCell(c.cell, c.holder);
    RefArray* array = c.cell->arr;
    if (array->owner == 0) array->owner = g_CurrentArrayOwner;
    const bool immutable = (array->flags & REFARRAY_FLAG_IMMUTABLE) != 0;
    if (index < 0) {
        const int32_t length = array->length;
        release();
        ReportRuntimeError(INDEX_ERROR_TEXT, index, length);
        return sp;
    }
    if (index >= array->length) {
        if (immutable) {
            release();
            ReportRuntimeError(IMMUTABLE_ERROR_TEXT);
            return sp;
        }
        // The array's own growth keeps its spare capacity in step with its block.
        if (!RefArray_Grow(array, index)) {
            const ArrayIndexError error = g_ArrayIndexError;
            ArrayIndexError_Clear();
            release();
            if (error.set) ReportRuntimeError(INDEX_ERROR_TEXT, error.index, error.length);
            return sp;
        }
    }
    RValue* element = &array->items[index];
    if (!IsArray(element)) {
        if (immutable) {
            release();
            ReportRuntimeError(IMMUTABLE_ERROR_TEXT);
            return sp;
        }
        RValue_Free(element);
        RefArray* row = RefArray_Create();
        element->arr = row;
        element->flags = 0;
        element->kind = VALUE_ARRAY;
        GC_WriteBarrier(array->proxy, row->proxy);
    }
    // The slot's own reference (a temporary array) is given up: the reference below keeps the
    // array alive for the collector, and its count only serves copy-on-write.
    if (c.cell == &slot) RValue_Free(&slot);
    VM_Write(sp, VM_MakeElementRef(array, index));
    g_LastWrittenArray = array->proxy;
    return sp;
}

// ---- pushaf ----

uint8_t* DoPushAF(uint8_t* sp, VMExec* ctx) {
    if (!Holds(ctx, sp, 20)) return Stopped(ctx);
    const int32_t index = VM_Pop<int32_t>(sp);
    RValue slot = VM_Read<RValue>(sp);

    // The source is read as it is: no reference is taken for the read.
    RValue source;
    bool ownSlot = false;
    if (VM_IsElementRef(slot) || VM_ElementRefFromPointer(slot, &slot)) {
        if (const RValue* cell = VM_ElementRefCell(slot))
            source = *cell;
        else {
            source.val = 0.0;
            source.flags = 0;
            source.kind = VALUE_REAL;
        }
    } else if (slot.kind == VALUE_PTR) {
        // A pointer that names no element is never read through: it may point anywhere.
        ReportRuntimeError("trying to index a variable which is not an array");
        RValue_Free(&slot);
        VM_Write(sp, Undefined());
        return sp;
    } else {
        source = slot;
        ownSlot = true;
    }

    ArrayIndexError_Clear();
    RValue out = Undefined();
    Array_GetElement(&out, &source, nullptr, index, false, false);
    // The slot still holds what was pushed until the read is done, so an error raised by the
    // read leaves nothing released twice.
    if (ownSlot) RValue_Free(&slot);
    VM_Write(sp, out);
    ReportIndexError();
    return sp;
}

// ---- popaf ----

uint8_t* DoPopAF(uint8_t* sp, VMExec* ctx) {
    if (!Holds(ctx, sp, 36)) return Stopped(ctx);
    const int32_t index = VM_Read<int32_t>(sp);
    RValue target = VM_Read<RValue>(sp + 4);
    // The value moves off the stack: the store may run game code (an accessor).
    RValue value = VM_Read<RValue>(sp + 20);
    VM_Write(sp + 20, Undefined());

    RValue* destination = nullptr;
    ArrayGCProxy* owner = nullptr;
    ArrayIndexError_Clear();
    // A pointer that names no element is never written through: it may point anywhere.
    if (VM_IsElementRef(target) || VM_ElementRefFromPointer(target, &target)) {
        owner = target.arr->proxy;
        destination = VM_ElementRefForWrite(target);
    } else {
        RValue_Free(&target);
        RValue_Free(&value);
        VM_Write(sp + 4, Undefined());
        sp += 36;
        ReportRuntimeError("Array setup incorrect");
        return sp;
    }

    if (destination != nullptr) {
        struct Release {
            RValue* value;
            ~Release() { RValue_Free(value); }
        } release{&value};
        if (owner != nullptr) {
            ContextStackScope scope(owner);
            Variable_Assign(destination, &value, nullptr, index);
        } else {
            Variable_Assign(destination, &value, nullptr, index);
        }
    } else {
        RValue_Free(&value);
    }
    g_LastWrittenArray = nullptr;
    sp += 36;
    ReportIndexError();
    return sp;
}

// ---- statics ----


bool StaticsReady(const CManagedObject* statics) {
    if (const RValue* cell = statics->SlotCell(VM_STATICS_READY_SLOT))
        return cell->kind == VALUE_REAL;  // a fixed slot exists from the start; only the mark sets it
    return statics->properties != nullptr && statics->properties->Find(VM_STATICS_READY_SLOT) != nullptr;
}

// ---- pushref ----

// Every function and asset reference that code names is pushed here: preparation installs it in
// place of the family's handler, whose switch and saved registers would cost more than the push.
uint8_t* DoPushRef(VMInstruction, uint8_t* sp, const uint8_t* operand, VMExec*) {
    // Preparation made sure the 32-bit operand is there.
    return VM_Push(sp, VM_RefOfOperand(VM_Read<uint32_t>(operand)));
}

VMHandler SpecializeBreak(VMInstruction word, const uint8_t*) {
    return VMInstruction_Immediate(word) == VMBRK_PUSHREF ? DoPushRef : nullptr;
}

// ---- the family ----

uint8_t* DoBreak(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    switch (VMInstruction_Immediate(word)) {
    case VMBRK_BREAK:
        if (const VMHandler breakpoint = VM_GetHost().breakpoint) return breakpoint(word, sp, operand, ctx);
        return sp;

    case VMBRK_CHKINDEX: {
        if (!Holds(ctx, sp, 4)) return Stopped(ctx);
        const int32_t index = VM_Read<int32_t>(sp);
        if (index < 0) {
            ReportFatalVMError(ctx, "Array index must be positive");
            return Stopped(ctx);
        }
        if (index >= kMaxCheckedIndex) {
            ReportFatalVMError(ctx, "Array index must be < %d", kMaxCheckedIndex);
            return Stopped(ctx);
        }
        return sp;
    }

    case VMBRK_PUSHAF: return DoPushAF(sp, ctx);
    case VMBRK_POPAF: return DoPopAF(sp, ctx);
    case VMBRK_PUSHAC: return DoPushAC(sp, ctx);

    case VMBRK_SETOWNER:
        if (!Holds(ctx, sp, 4)) return Stopped(ctx);
        g_CurrentArrayOwner = static_cast<int64_t>(VM_Pop<int32_t>(sp));
        return sp;

    case VMBRK_ISSTATICOK: {
        CManagedObject* statics = VM_GetRunningStatics(ctx);
        return VM_Push<int32_t>(sp, statics != nullptr && StaticsReady(statics) ? 1 : 0);
    }

    case VMBRK_SETSTATIC: {
        CManagedObject* statics = VM_GetRunningStatics(ctx);
        if (statics == nullptr) return sp;
        RValue* cell = statics->FindOrAddSlot(VM_STATICS_READY_SLOT);
        RValue_Free(cell);
        cell->val = 1.0;
        cell->flags = 0;
        cell->kind = VALUE_REAL;
        return sp;
    }

    case VMBRK_SAVEAREF: g_SavedLastWrittenArray = g_LastWrittenArray; return sp;
    case VMBRK_RESTOREAREF:
        g_LastWrittenArray = g_SavedLastWrittenArray;
        g_SavedLastWrittenArray = nullptr;
        return sp;

    case VMBRK_ISNULLISH: {
        if (!Holds(ctx, sp, 16)) return Stopped(ctx);
        const RValue top = VM_Read<RValue>(sp);
        const uint32_t kind = top.kind & RVALUE_KIND_MASK;
        const bool nullish = kind == VALUE_UNDEFINED || (top.kind == VALUE_PTR && top.ptr == nullptr);
        return VM_Push<int32_t>(sp, nullish ? 1 : 0);
    }

    case VMBRK_PUSHREF: return DoPushRef(word, sp, operand, ctx);

    default:
        ReportFatalVMError(ctx, "Unhandled break instruction %08x", VMInstruction_ImmediateU(word));
        return Stopped(ctx);
    }
}

bool ValidateBreak(const VMValidation&, VMInstruction word, int32_t offset, char* error, size_t size) {
    if (VMInstruction_Immediate(word) == VMBRK_PUSHREF &&
        !(VMInstruction_HasOperand(word) && VMType_Size(VMInstruction_FirstType(word)) == 4)) {
        std::snprintf(error, size, "pushref at offset %d has no 32-bit operand", offset);
        return false;
    }
    return true;
}

}  // namespace

RValue* VM_ElementRefForWrite(const RValue& ref) {
    RefArray* holder = ref.arr;
    const int32_t index = VM_ElementRefIndex(ref);
    if (index < 0) {
        g_ArrayIndexError = ArrayIndexError{true, index, holder->length};
        return nullptr;
    }
    if (index >= holder->length && (!WritableOrReported(holder) || !RefArray_Grow(holder, index))) return nullptr;
    return &holder->items[index];
}

// The element read for writing has just recorded its array as the last written one; a pointer
// into that array's items is one of its elements.
bool VM_ElementRefFromPointer(const RValue& pointer, RValue* ref) {
    if (pointer.kind != VALUE_PTR || (pointer.flags & RVALUE_FLAG_OWNED_PTR) || pointer.ptr == nullptr ||
        g_LastWrittenArray == nullptr)
        return false;
    RefArray* array = g_LastWrittenArray->array;
    const RValue* element = static_cast<const RValue*>(pointer.ptr);
    if (array == nullptr || array->items == nullptr || element < array->items || element >= array->items + array->length)
        return false;
    *ref = VM_MakeElementRef(array, static_cast<int32_t>(element - array->items));
    return true;
}

void VM_RegisterBreakHandlers() {
    VM_RegisterHandler(VMOP_BREAK, DoBreak, ValidateBreak);
    VM_RegisterSpecializer(VMOP_BREAK, SpecializeBreak);
    VM_RegisterInline(DoBreak, [](VMInstruction word, const uint8_t*) {
        switch (VMInstruction_Immediate(word)) {
        case VMBRK_PUSHAF: return VMIN_PUSHAF_ARRAY;
        case VMBRK_PUSHAC: return VMIN_PUSHAC_ARRAY;
        case VMBRK_POPAF: return VMIN_POPAF_NUMBER;
        case VMBRK_CHKINDEX: return VMIN_CHKINDEX;
        case VMBRK_SETOWNER: return VMIN_SETOWNER;
        default: return VMIN_NONE;
        }
    });
    VM_RegisterInline(DoPushRef, [](VMInstruction, const uint8_t*) { return VMIN_PUSHREF; });
}

// The statics struct of the running code entry, made on first use; the script whose entry this
// is shares it, so that the function's statics are the same whichever way they are reached.
CManagedObject* VM_GetRunningStatics(VMExec* ctx) {
    CCode* code = ctx->code;
    if (code == nullptr) return nullptr;
    if (code->statics == nullptr) {
        CManagedObject* statics = CreateStaticsStruct();
        if (code->name != nullptr) statics->SetClassName(code->name);
        code->statics = statics;
        if (code->codeIndex >= 0) {
            if (CScript* script = Script_FindByCodeIndex(code->codeIndex)) script->statics = statics;
        }
    }
    return code->statics;
}
