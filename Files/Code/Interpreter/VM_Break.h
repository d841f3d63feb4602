// The "break" family: nested array element access, the once-only static initialisation of a
// function, array-owner bookkeeping, the nullish test and typed references. Sub-opcode 0 (the
// debugger's breakpoint and stop word) is handed to the debug support.
#pragma once

#include <cstdint>

#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VM_Exec.h"

// An array element made ready for a nested write ("pushac"): the holding array and the index,
// not the element's address, so the element is found again at the write even when code run in
// between (an index expression's call) has grown, shrunk or moved the array's items. The kind
// word reads as an array to everything that masks it (the collector's stack scan keeps the
// holding array alive through it) and as no kind at all to code that compares it whole.
constexpr uint32_t VM_ELEMENT_REF_TAG = 0x40000000u;
constexpr uint32_t VM_ELEMENT_REF_KIND = VALUE_ARRAY | VM_ELEMENT_REF_TAG;

inline bool VM_IsElementRef(const RValue& v) { return v.kind == VM_ELEMENT_REF_KIND; }
inline RValue VM_MakeElementRef(RefArray* holder, int32_t index) {
    RValue v;
    v.arr = holder;
    v.flags = static_cast<uint32_t>(index);
    v.kind = VM_ELEMENT_REF_KIND;
    return v;
}
inline int32_t VM_ElementRefIndex(const RValue& v) { return static_cast<int32_t>(v.flags); }

// The element a reference names, for a read: null when the holding array has since shrunk
// below it.
inline RValue* VM_ElementRefCell(const RValue& ref) {
    const int32_t index = VM_ElementRefIndex(ref);
    return index >= 0 && index < ref.arr->length ? &ref.arr->items[index] : nullptr;
}
// The element a reference names, for a write. Code run since the reference was made may have
// shrunk the holding array; the element is then made again, as any write past the end would.
// Null when the index is refused (the index error recorded) or the holding array is immutable
// and would have to grow (reported).
RValue* VM_ElementRefForWrite(const RValue& ref);
// A raw element pointer made by an element read for writing becomes a reference to the same
// element, so that it stays good when the array's items move. False, ref untouched, for any
// other value.
bool VM_ElementRefFromPointer(const RValue& pointer, RValue* ref);

// The typed reference that "pushref" pushes for its operand: the type in the top byte (14 for an
// instance, else an asset type), the index in the low 24 bits.
inline RValue VM_RefOfOperand(uint32_t operand) {
    const uint32_t type = operand >> 24;
    const int32_t refType = type == 14 ? REFTYPE_INSTANCE : REFTYPE_ASSET_BASE | static_cast<int32_t>(type);
    RValue ref;
    ref.v64 = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(refType)) << 32) | (operand & 0xFFFFFFu));
    ref.flags = 0;
    ref.kind = VALUE_REF;
    return ref;
}

// The slot id under which a function's statics struct records that its static variables have
// been initialised.
constexpr int32_t VM_STATICS_READY_SLOT = 99999;

// The statics struct of the running code entry, made on first use and shared with the script
// whose entry it is.
CManagedObject* VM_GetRunningStatics(VMExec* ctx);

// The copy of the last written array that "savearef" keeps for "restorearef" (null when none),
// and its release (between runs of tests).
class ArrayGCProxy* VM_GetSavedLastWrittenArray();
void VM_ForgetSavedLastWrittenArray();

void VM_RegisterBreakHandlers();
