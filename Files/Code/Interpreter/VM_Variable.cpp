// The variable instructions: variable pushes (push, pushv), the fast pushes of locals, globals
// and built-ins, the variable pops (pop, popv) with the value-first form and the stack shuffle,
// and the pre-decoded store into a local.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/JS_Convert.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Break.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Files/Variable/Interpreter/Variable_Managed.h"
#include "Files/Variable/Interpreter/Variable_Targets.h"

namespace {

VMHandler s_constantPush = nullptr;

const char* NameOf(const VMExec* ctx) { return ctx->name != nullptr ? ctx->name : "<unknown>"; }

inline uint32_t KindOf(const RValue* v) { return v->kind & RVALUE_KIND_MASK; }

inline RValue Undefined() {
    RValue v;
    RValue_SetUndefined(&v);
    return v;
}
inline RValue Unset() {
    RValue v;
    RValue_SetUnset(&v);
    return v;
}

// A value this handler holds: released on every way out, an exception included.
struct HeldValue {
    RValue v = Unset();
    HeldValue() = default;
    HeldValue(const HeldValue&) = delete;
    HeldValue& operator=(const HeldValue&) = delete;
    ~HeldValue() { RValue_Free(&v); }
    // Hands the value over; nothing is released any more.
    RValue Take() {
        RValue out;
        RValue_CopyBits(&out, &v);
        v = Unset();
        return out;
    }
};

// Reads what the frame holds above the stack pointer, checking that it is there.
class StackReader {
public:
    StackReader(VMExec* ctx, uint8_t* sp) : m_ctx(ctx), m_sp(sp) {}
    bool Has(size_t bytes) const { return VM_FrameBytesAbove(m_ctx, m_sp) >= static_cast<ptrdiff_t>(bytes); }
    bool Fail() {
        ReportFatalVMError(m_ctx, "VM stack underflow in %s at offset %d", NameOf(m_ctx), m_ctx->currentPc);
        VM_FinishContext(m_ctx);
        return false;
    }
    bool PopInt(int32_t* out) {
        if (!Has(4)) return Fail();
        *out = VM_Pop<int32_t>(m_sp);
        return true;
    }
    // Moves a whole value out of its slot; the slot is left undefined so that nothing that
    // later releases stack slots can release it a second time.
    bool PopValue(RValue* out) {
        if (!Has(16)) return Fail();
        RValue_CopyBits(out, m_sp);
        VM_Write(m_sp, Undefined());
        m_sp += 16;
        return true;
    }
    uint8_t* sp() const { return m_sp; }
    void Skip(size_t bytes) { m_sp += bytes; }
    VMExec* Context() const { return m_ctx; }

private:
    VMExec* m_ctx;
    uint8_t* m_sp;
};

struct VarRef {
    int32_t kind;
    int32_t slot = -1;
    int32_t index = ARRAY_INDEX_NONE;
    bool write = false;   // bit 28
    bool write2 = false;  // bits 31 and 28 in a push
    uint32_t word = 0;
};

// Pops the array index and the instance kind the operand asks for. In a push, bits 31 and 28
// together pop an index too; a pop takes one only when bit 31 is clear. `taken` counts the values
// the instruction popped before these (the value of a value-first store).
bool DecodeRef(VMInstruction w, const uint8_t* operand, StackReader& reader, bool push, VarRef* r, int32_t taken = 0) {
    r->kind = VMInstruction_Immediate(w);
    if (!VMInstruction_HasOperand(w)) return true;
    const uint32_t ref = VM_Read<uint32_t>(operand);
    r->word = ref;
    r->write = (ref & VMVAR_WRITE) != 0;
    r->write2 = push && (ref & VMVAR_NO_INDEX) && r->write;
    const bool indexPopped = !(ref & VMVAR_NO_INDEX) || r->write2;
    if (indexPopped && !reader.PopInt(&r->index)) return false;
    if (!(ref & VMVAR_KIND_IN_WORD)) {
        if (!reader.PopInt(&r->kind)) return false;
        // Only the constant that names a value on the stack brings one: verification counted none
        // below a kind worked out at run time.
        if ((r->kind == VMKIND_STACK_HOLDER || r->kind == VMKIND_STACK_CONTAINER) && !(ref & VMVAR_KIND_IS_ID) &&
            !VM_KindNamesStackValue(reader.Context(), r->kind, taken + (indexPopped ? 1 : 0))) {
            VMExec* ctx = reader.Context();
            ReportFatalVMError(ctx, "Instance kind %d at offset %d in %s names no value on the stack", r->kind,
                               ctx->currentPc, NameOf(ctx));
            return false;
        }
    }
    r->slot = static_cast<int32_t>(ref & VMVAR_SLOT_MASK);
    if (ref & VMVAR_KIND_IS_ID) r->kind += INSTANCE_ID_BASE;
    return true;
}

// ---- Cells of the locals and statics structs ----

// Locals are members of the frame's Locals struct by their slot id, whatever the struct's fixed
// slot count says: a local is never dropped.
RValue* LocalCell(CManagedObject* locals, int32_t slot, bool create) {
    if (locals == nullptr) return nullptr;
    if (RValue* cell = locals->SlotCell(slot)) return cell;
    if (create) return locals->FindOrAddSlot(slot);
    return locals->properties != nullptr ? locals->properties->Find(slot) : nullptr;
}

RValue* StructCell(CManagedObject* object, int32_t slot) {
    if (object == nullptr) return nullptr;
    if (RValue* cell = object->SlotCell(slot)) return cell;
    return object->properties != nullptr ? object->properties->Find(slot) : nullptr;
}

class OwnerScope {
public:
    explicit OwnerScope(CManagedObject* owner) : m_saved(g_ArrayWriteOwner) { g_ArrayWriteOwner = owner; }
    ~OwnerScope() { g_ArrayWriteOwner = m_saved; }

private:
    CManagedObject* m_saved;
};


// The link from a "Locals" struct to the statics it was given (the called method's bound value).
// The cell of local SLOT of the running frame: one of the frame's cells when its code names the
// local (the code's few locals are looked through in turn: handlers come here only on the rare
// paths), else a member of its Locals struct (a name the code reaches some other way), made when
// CREATE asks for it (with the struct, when the frame has made none yet).
RValue* FrameLocalCell(VMExec* ctx, int32_t slot, bool create) {
    if (const VMBuffer* buffer = ctx->buffer)
        for (int32_t i = 0; i < buffer->localCellCount; ++i)
            if (buffer->localCellSlots[i] == slot) return ctx->localBase + i;
    return LocalCell(create ? VM_FrameLocals(ctx) : ctx->locals, slot, create);
}
CManagedObject* LocalsStaticsLink(CManagedObject* locals) { return locals != nullptr ? locals->prototype : nullptr; }

// The element container of an "Arguments" object or an "Array" struct: member slot 1.
RValue* ElementContainer(CManagedObject* object) {
    RValue* cell = StructCell(object, 1);
    return (cell != nullptr && KindOf(cell) == VALUE_ARRAY && cell->arr != nullptr) ? cell : nullptr;
}

// The argument a -13 slot id names; null when there is none. Fatal when the depth walk ends
// without a struct.
RValue* ArgumentScopeCell(VMExec* ctx, int32_t slot, bool* failed) {
    const int32_t number = slot & 0xFF;
    const int32_t depth = (slot >> 8) & 0xFF;
    *failed = false;
    if (depth == 0) return number < g_VMArgumentCount && g_VMArguments != nullptr ? &g_VMArguments[number] : nullptr;
    CManagedObject* s = VM_FrameStaticsLink(ctx);
    for (int32_t d = 1; d < depth && s != nullptr; ++d) s = LocalsStaticsLink(s);
    if (s == nullptr) {
        ReportFatalVMError(ctx, "Unable to find any instance for argument scope '%d / %d'", number, depth);
        *failed = true;
        return nullptr;
    }
    RValue* arguments = StructCell(s, 0);
    if (arguments == nullptr || KindOf(arguments) != VALUE_OBJECT || arguments->obj == nullptr) return nullptr;
    RValue* elements = ElementContainer(arguments->obj);
    if (elements == nullptr) return nullptr;
    return number < elements->arr->length ? &elements->arr->items[number] : nullptr;
}

// The argument that a -15 slot id names, with the array index to apply; null when none.
RValue* BuiltinArgumentCell(int32_t slot, int32_t* index) {
    const int32_t g = Variable_BuiltIn_FirstGlobal();
    int32_t number;
    if (slot < g + 1) return nullptr;
    if (slot == g + 1) {
        number = *index;
        *index = ARRAY_INDEX_NONE;
    } else {
        number = slot - g - 2;
    }
    if (number < 0 || number >= g_VMArgumentCount || g_VMArguments == nullptr) return nullptr;
    return &g_VMArguments[number];
}

bool IsNumberLike(uint32_t kind) {
    switch (kind) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: return true;
    default: return false;
    }
}

// The first instance a number names that is not removed or waiting for removal.
CManagedObject* FirstInstanceOf(VMExec* ctx, int32_t target) {
    return Targets_World().FirstOfTarget(target, ctx->self, ctx->other, true);
}

void ReportUnresolved(VMExec* ctx, const VarRef& r, bool referenceError) {
    char text[2048];
    std::snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.",
                  Variable_GetTargetName(ctx->self, ctx->other, r.kind), Variable_GetName(r.slot), r.slot, r.index);
    if (referenceError)
        JS_ThrowReferenceError(text);
    else
        ReportRuntimeError("%s", text);
}

// ---- Reads ----

// A holder or container that arrives as a prepared array element stands for what the element
// holds now (the number 0 when its array has shrunk below it).
void ElementToValue(RValue* v) {
    if (!VM_IsElementRef(*v)) return;
    if (const RValue* cell = VM_ElementRefCell(*v)) {
        RValue_Copy(v, cell);
        return;
    }
    v->val = 0.0;
    v->flags = 0;
    v->kind = VALUE_REAL;
}

bool HoldsAccessorPair(const RValue* v) {
    return KindOf(v) == VALUE_OBJECT && v->obj != nullptr && v->obj->kind == OBJECT_KIND_ACCESSOR;
}


// Kind -9: the holder names where the variable lives.
bool ReadThroughHolder(VMExec* ctx, const VarRef& r, const RValue* holder, RValue* out) {
    const uint32_t kind = KindOf(holder);
    if (kind == VALUE_OBJECT) {
        if (holder->obj == nullptr) return true;
        return Variable_GetValue(holder->obj, r.slot, r.index, out, r.write, r.write2);
    }
    if (kind == VALUE_PTR && holder->ptr == nullptr) return true;
    if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) {
        if (g_VariableBadRefsIgnore) {
            *out = Undefined();
            return true;
        }
        ReportUnresolved(ctx, r, kind == VALUE_UNSET);
        *out = Undefined();
        return true;
    }
    // Raw pointers are never taken for objects: a number-like reading finds the instance.
    const int32_t target = RValue_ToInt32(holder);
    CManagedObject* found = FirstInstanceOf(ctx, target);
    if (found == nullptr) {
        if (IsNumberLike(kind))
            ReportRuntimeError("Unable to find instance for object index %d", target);
        else
            ReportRuntimeError("Unable to get object for index %d\n", target);
        *out = Undefined();
        return true;
    }
    return Variable_GetValue(found, r.slot, r.index, out, r.write, r.write2);
}

// The key of an array container as an index.
int32_t KeyIndex(const RValue* key) {
    if (KindOf(key) == VALUE_REAL) return Double_TruncToInt32(key->val);
    return Double_TruncToInt32(RValue_ToReal(key));
}

void ReadStructMember(VMExec* ctx, CManagedObject* object, const RValue* key, RValue* out) {
    if (object->ClassName() != nullptr && std::strcmp(object->ClassName(), "Array") == 0) {
        RValue* elements = ElementContainer(object);
        const uint32_t keyKind = KindOf(key);
        const int32_t n = keyKind == VALUE_REAL ? Double_TruncToInt32(key->val) : RValue_ToInt32(key);
        if (elements == nullptr || keyKind == VALUE_UNDEFINED || n < 0 || n >= elements->arr->length) {
            *out = Undefined();
            return;
        }
        RValue_Copy(out, &elements->arr->items[n]);
        return;
    }
    HeldValue name;
    name.v = Undefined();
    const int converted = JS_ToString(&name.v, key);
    const char* text = RValue_GetText(&name.v);
    if (converted != JS_RESULT_DONE || text == nullptr) {
        *out = Undefined();
        return;
    }
    RValue member;
    RValue_SetUnset(&member);
    const uint32_t found = JS_GetProperty(object, &member, text);
    if (found == VALUE_UNSET || KindOf(&member) == VALUE_UNSET) {
        *out = Undefined();
        return;
    }
    if (HoldsAccessorPair(&member)) {
        *out = Undefined();
        if (const auto callGetter = Variable_GetRunningCode().callGetter) {
            RValue got = Unset();
            callGetter(member.obj, object, &got);
            *out = KindOf(&got) == VALUE_UNSET ? Undefined() : got;
        }
        return;
    }
    (void)ctx;
    RValue_Copy(out, &member);
}

// Kind -10: a container and a key.
void ReadThroughContainer(VMExec* ctx, const VarRef& r, const RValue* container, const RValue* key, RValue* out) {
    const uint32_t kind = KindOf(container);
    if (kind == VALUE_ARRAY) {
        RefArray* array = container->arr;
        const int32_t index = KeyIndex(key);
        if (index == ARRAY_INDEX_NONE) {
            RValue_Copy(out, container);
            return;
        }
        const int32_t length = array != nullptr ? array->length : 0;
        if (index >= 0 && index < length) {
            const RValue* element = &array->items[index];
            if (RValue_IsPropertyAccessor(element))
                Property_GetValue(out, element, ctx->self, index);
            else
                RValue_Copy(out, element);
            return;
        }
        g_ArrayIndexError = ArrayIndexError{true, index, length};
        out->val = 0.0;
        out->flags = 0;
        out->kind = VALUE_REAL;
        return;
    }
    if (kind == VALUE_OBJECT) {
        if (container->obj == nullptr) {
            *out = Undefined();
            return;
        }
        ReadStructMember(ctx, container->obj, key, out);
        return;
    }
    if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) {
        *out = Undefined();
        if (!g_VariableBadRefsIgnore) ReportUnresolved(ctx, r, kind == VALUE_UNSET);
        return;
    }
    const int32_t target = RValue_ToInt32(container);
    CManagedObject* found = FirstInstanceOf(ctx, target);
    if (found == nullptr) {
        *out = Undefined();
        ReportRuntimeError("Unable to get object for index %d\n", target);
        return;
    }
    ReadStructMember(ctx, found, key, out);
}

// The read of the generic variable push, by instance kind. `viaTarget` tells the kinds that went
// through the target reader.
bool ReadVariable(VMExec* ctx, const VarRef& r, RValue* holder, RValue* key, RValue* out, bool* viaTarget) {
    *viaTarget = false;
    switch (r.kind) {
    case VMKIND_SELF: return Variable_GetValue(ctx->self, r.slot, r.index, out, r.write, r.write2);
    case VMKIND_OTHER: return Variable_GetValue(ctx->other, r.slot, r.index, out, r.write, r.write2);
    case VMKIND_NOONE: g_VariableNoInstance = true; return false;
    case VMKIND_GLOBAL: return Variable_Global_GetValue(r.slot, r.index, out, r.write, r.write2);
    case VMKIND_BUILTIN:
        if (Variable_Global_IsMarked(r.slot)) return Variable_Global_GetValue(r.slot, r.index, out, r.write, r.write2);
        if (r.slot >= Variable_BuiltIn_FirstGlobal() && r.slot <= BUILTIN_VARIABLE_MAX_ID) {
            CInstance* self = (ctx->self != nullptr && ctx->self->kind == OBJECT_KIND_INSTANCE)
                                  ? AsWorldInstance(ctx->self)
                                  : nullptr;
            return Variable_BuiltIn_Get(self, r.slot, r.index, out);
        }
        return Variable_GetValue(ctx->self, r.slot, r.index, out, r.write, r.write2);
    case VMKIND_LOCAL: {
        RValue* cell = FrameLocalCell(ctx, r.slot, r.write);
        if (cell == nullptr) return false;
        CManagedObject* locals = VM_FrameLocals(ctx);
        OwnerScope owner(locals);
        if (r.write && KindOf(cell) != VALUE_ARRAY) {
            RValue_Free(cell);
            RefArray* array = RefArray_Create();
            cell->arr = array;
            cell->flags = 0;
            cell->kind = VALUE_ARRAY;
            GC_WriteBarrier(locals, array->proxy);
        }
        return Array_GetElement(out, cell, locals, r.index, r.write, r.write2);
    }
    case VMKIND_LOCAL_OR_SELF: {
        if (r.slot >= VARIABLE_SLOT_BASE && VM_FrameHasLocals(ctx)) {
            if (RValue* cell = FrameLocalCell(ctx, r.slot, false); cell != nullptr && KindOf(cell) != VALUE_UNSET) {
                CManagedObject* locals = VM_FrameLocals(ctx);
                OwnerScope owner(locals);
                if (Array_GetElement(out, cell, locals, r.index, r.write, r.write2)) return true;
                ArrayIndexError_Clear();
                RValue_Free(out);
                *out = Unset();
            }
        }
        return Variable_GetValue(ctx->self, r.slot, r.index, out, r.write, r.write2);
    }
    case VMKIND_STACK_HOLDER: return ReadThroughHolder(ctx, r, holder, out);
    case VMKIND_STACK_CONTAINER: ReadThroughContainer(ctx, r, holder, key, out); return true;
    case VMKIND_ARGUMENT: {
        bool failed = false;
        RValue* cell = ArgumentScopeCell(ctx, r.slot, &failed);
        if (failed) return true;
        if (cell == nullptr) {
            *out = Undefined();
            return true;
        }
        CManagedObject* locals = VM_FrameLocals(ctx);
        OwnerScope owner(locals);
        return Array_GetElement(out, cell, locals, r.index, r.write, r.write2);
    }
    case VMKIND_UNSET: return true;
    case VMKIND_BUILTIN_ARGUMENT: {
        if (r.slot < Variable_BuiltIn_FirstGlobal() + 1) return false;
        int32_t index = r.index;
        RValue* cell = BuiltinArgumentCell(r.slot, &index);
        if (cell == nullptr) {
            *out = Undefined();
            return true;
        }
        CManagedObject* locals = VM_FrameLocals(ctx);
        OwnerScope owner(locals);
        return Array_GetElement(out, cell, locals, index, r.write, r.write2);
    }
    case VMKIND_STATIC: {
        if (ctx->code == nullptr) return true;
        CManagedObject* statics = VM_GetRunningStatics(ctx);
        RValue* cell = StructCell(statics, r.slot);
        if (cell == nullptr) return false;
        OwnerScope owner(statics);
        return Array_GetElement(out, cell, statics, r.index, r.write, r.write2);
    }
    default:
        // Object indices, instance ids, all, and the kinds without a holder of their own.
        *viaTarget = true;
        return Variable_GetFromTarget(r.kind, r.slot, r.index, out, r.write, r.write2);
    }
}

// A whole built-in global read as a plain value (undefined, pi, the room's settings...): its
// getter alone, without the holder and target work of the general read. False when the read is
// not one of those, or the getter gave nothing: the general read then runs it for its report.
bool PushBuiltInGlobal(VMExec* ctx, const VarRef& r, uint8_t* result) {
    if (r.kind != VMKIND_BUILTIN || r.write || r.index != ARRAY_INDEX_NONE || r.slot > BUILTIN_VARIABLE_MAX_ID ||
        r.slot < Variable_BuiltIn_FirstGlobal() || Variable_Global_IsMarked(r.slot))
        return false;
    CInstance* self =
        (ctx->self != nullptr && ctx->self->kind == OBJECT_KIND_INSTANCE) ? AsWorldInstance(ctx->self) : nullptr;
    HeldValue out;
    g_VariableNoInstance = false;
    ArrayIndexError_Clear();
    if (!Variable_BuiltIn_Get(self, r.slot, r.index, &out.v) || KindOf(&out.v) == VALUE_UNSET) return false;
    VM_Write(result, out.Take());
    return true;
}

// The cell of a local or global that is there already, for the plain reads and stores below;
// null for any other kind, or one not made yet (the general path makes it).
RValue* PresentCell(VMExec* ctx, const VarRef& r) {
    if (r.kind == VMKIND_LOCAL) return VM_FrameHasLocals(ctx) ? FrameLocalCell(ctx, r.slot, false) : nullptr;
    if (r.kind == VMKIND_GLOBAL && GlobalObject != nullptr && GlobalObject->slotCount > 0)
        return StructCell(GlobalObject, r.slot);
    return nullptr;
}

// The reference of a plain access to a local or global (no write flag, no instance id), read
// from the stack at SP as DecodeRef pops it: the index when the operand takes one, then the
// kind when the word does not hold it. POPPED gets the bytes they take. False, with nothing
// popped, for any other reference: the general path decodes it.
bool DecodeLocalOrGlobal(VMInstruction word, const uint8_t* operand, const uint8_t* sp, VMExec* ctx, VarRef* r,
                         int32_t* popped) {
    if (!VMInstruction_HasOperand(word)) return false;
    const uint32_t ref = VM_Read<uint32_t>(operand);
    if ((ref & (VMVAR_WRITE | VMVAR_KIND_IS_ID)) != 0) return false;
    const bool indexPopped = (ref & VMVAR_NO_INDEX) == 0;
    const bool kindInWord = (ref & VMVAR_KIND_IN_WORD) != 0;
    const int32_t bytes = (indexPopped ? 4 : 0) + (kindInWord ? 0 : 4);
    if (VM_FrameBytesAbove(ctx, sp) < bytes) return false;
    r->kind = kindInWord ? VMInstruction_Immediate(word) : VM_Read<int32_t>(sp + (indexPopped ? 4 : 0));
    if (r->kind != VMKIND_LOCAL && r->kind != VMKIND_GLOBAL) return false;
    r->index = indexPopped ? VM_Read<int32_t>(sp) : ARRAY_INDEX_NONE;
    r->slot = static_cast<int32_t>(ref & VMVAR_SLOT_MASK);
    r->word = ref;
    *popped = bytes;
    return true;
}

// A local's or global's number, whole or as an element of the array it holds, written at RESULT
// when the read has nothing else to do (see Array_ReadPlainElement). The kind on the stack and
// the index reach these reads too, where the loop's own forms take only the kind in the word.
bool PushPlainCell(VMExec* ctx, const VarRef& r, uint8_t* result) {
    const RValue* cell = PresentCell(ctx, r);
    if (cell == nullptr) return false;
    RValue out = Unset();
    if (r.index == ARRAY_INDEX_NONE) {
        if (!RValue_IsPlainKind(cell->kind)) return false;
        out = *cell;
    } else if (!Array_ReadPlainElement(cell, r.index, &out)) {
        return false;
    }
    VM_Write(result, out);
    return true;
}

uint8_t* DoPushVariable(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    {
        VarRef quick;
        int32_t popped = 0;
        if (DecodeLocalOrGlobal(word, operand, sp, ctx, &quick, &popped) && PushPlainCell(ctx, quick, sp + popped - 16))
            return sp + popped - 16;
    }
    ContextStackScope owner(nullptr);
    StackReader reader(ctx, sp);
    VarRef r;
    if (!DecodeRef(word, operand, reader, true, &r)) return ctx->frameMarker;
    if (PushBuiltInGlobal(ctx, r, reader.sp() - 16)) return reader.sp() - 16;

    HeldValue holder, key;
    uint8_t* result;
    if (r.kind == VMKIND_STACK_HOLDER) {
        if (!reader.PopValue(&holder.v)) return ctx->frameMarker;
        result = reader.sp() - 16;
    } else if (r.kind == VMKIND_STACK_CONTAINER) {
        if (!reader.PopValue(&holder.v) || !reader.PopValue(&key.v)) return ctx->frameMarker;
        result = reader.sp() - 16;
    } else {
        result = reader.sp() - 16;
    }
    ElementToValue(&holder.v);
    VM_Write(result, Unset());

    HeldValue out;
    g_VariableNoInstance = false;
    ArrayIndexError_Clear();
    bool viaTarget = false;
    const bool found = ReadVariable(ctx, r, &holder.v, &key.v, &out.v, &viaTarget);

    if (viaTarget && !found && !g_ArrayIndexError.set && g_VariableNoInstance) {
        ReportFatalVMError(ctx, "Unable to find any instance for object index '%d' name '%s'", r.kind,
                           Targets_ObjectName(r.kind));
    } else if (KindOf(&out.v) == VALUE_UNSET) {
        ReportFatalVMError(ctx, "Variable %s.%s(%d, %d) not set before reading it.",
                           Variable_GetTargetName(ctx->self, ctx->other, r.kind), Variable_GetName(r.slot), r.slot,
                           r.index);
    } else if (!found) {
        if (g_ArrayIndexError.set) {
            ReportFatalVMError(ctx, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                               g_ArrayIndexError.index, g_ArrayIndexError.length, r.kind, Variable_GetName(r.slot),
                               r.slot, r.index);
        } else if (g_VariableNoInstance) {
            ReportFatalVMError(ctx, "Unable to find any instance for object index '%d' name '%s'", r.kind,
                               Targets_ObjectName(r.kind));
        } else {
            int32_t printed = r.kind;
            if (printed == VMKIND_SELF && ctx->self != nullptr && ctx->self->kind == OBJECT_KIND_INSTANCE)
                printed = AsInstance(ctx->self)->id;
            ReportFatalVMError(ctx, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", printed,
                               Variable_GetName(r.slot), r.slot, r.index);
        }
    }
    // The element read for writing stays on the stack while the rest of the target is worked
    // out, which may run code that moves the array's items: it is handed on as (array, index).
    if (r.write) VM_ElementRefFromPointer(out.v, &out.v);
    VM_Write(result, out.Take());
    return result;
}

uint8_t* DoPush(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    if (VMInstruction_FirstType(word) == VMT_VARIABLE) return DoPushVariable(word, sp, operand, ctx);
    return s_constantPush != nullptr ? s_constantPush(word, sp, operand, ctx) : sp;
}

bool ValidatePush(const VMValidation&, VMInstruction word, int32_t offset, char* error, size_t size) {
    const uint8_t opcode = VMInstruction_Opcode(word);
    const bool variable = VMInstruction_FirstType(word) == VMT_VARIABLE;
    if (opcode == VMO_PUSHV ? !variable : (opcode != VMO_PUSH || (variable && !VMInstruction_HasOperand(word)))) {
        std::snprintf(error, size, "instruction \"%s\" (%08x) at offset %d is not supported",
                      VMOpcode_Name(opcode, word), word, offset);
        return false;
    }
    if (!variable && s_constantPush == nullptr) {
        std::snprintf(error, size, "constant push %08x at offset %d has no handler", word, offset);
        return false;
    }
    return true;
}

bool ValidateFastPush(const VMValidation&, VMInstruction word, int32_t offset, char* error, size_t size) {
    if (!VMInstruction_HasOperand(word) || VMInstruction_FirstType(word) != VMT_VARIABLE) {
        std::snprintf(error, size, "fast push %08x at offset %d has no variable operand", word, offset);
        return false;
    }
    return true;
}

// ---- Fast pushes ----

uint8_t* PushCellCopy(uint8_t* sp, const RValue* cell) {
    RValue copy;
    RValue_Copy(&copy, cell);
    sp -= 16;
    VM_Write(sp, copy);
    return sp;
}

uint8_t* DoPushLocal(VMInstruction, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    const int32_t slot = static_cast<int32_t>(VM_Read<uint32_t>(operand) & VMVAR_SLOT_MASK);
    const RValue* cell = FrameLocalCell(ctx, slot, false);
    if (cell == nullptr || KindOf(cell) == VALUE_UNSET) {
        ReportFatalVMError(ctx, "local variable %s(%d) not set before reading it.", Variable_GetName(slot), slot);
        sp -= 16;
        VM_Write(sp, Undefined());
        return sp;
    }
    return PushCellCopy(sp, cell);
}

uint8_t* DoPushGlobal(VMInstruction, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    const int32_t slot = static_cast<int32_t>(VM_Read<uint32_t>(operand) & VMVAR_SLOT_MASK);
    CManagedObject* global = GlobalObject;
    const RValue* cell = (global != nullptr && global->slotCount > 0) ? StructCell(global, slot) : nullptr;
    if (cell == nullptr || KindOf(cell) == VALUE_UNSET) {
        ReportFatalVMError(ctx, "global variable name '%s' index (%d) not set before reading it.",
                           Variable_GetName(slot), slot);
        sp -= 16;
        VM_Write(sp, Undefined());
        return sp;
    }
    return PushCellCopy(sp, cell);
}

uint8_t* DoPushBuiltin(VMInstruction, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    const int32_t index = static_cast<int32_t>(VM_Read<uint32_t>(operand) & VMVAR_SLOT_MASK);
    sp -= 16;
    RValue value;
    value.val = 0.0;
    value.flags = 0;
    value.kind = VALUE_REAL;
    VM_Write(sp, value);
    if (index >= Variable_BuiltIn_Count()) {
        ReportFatalVMError(ctx, "DoPushBuiltin :: variable index is out of range %d max is %d", index,
                           Variable_BuiltIn_Count());
        return sp;
    }
    HeldValue out;
    Variable_BuiltIn_Get(nullptr, index, ARRAY_INDEX_NONE, &out.v);
    // A getter that wrote nothing leaves the number 0.
    if (KindOf(&out.v) != VALUE_UNSET) VM_Write(sp, out.Take());
    return sp;
}

// ---- Stores ----

// The value of a store, taken from the stack by the second data type. False, after the report,
// for a type that cannot be stored or a frame that does not hold the value.
bool TakeStoreValue(uint32_t type, bool valueFirst, StackReader& reader, RValue* out, bool* deleteForm, VMExec* ctx) {
    *deleteForm = false;
    const bool known = type == VMT_DOUBLE || type == VMT_INT || type == VMT_LONG || type == VMT_BOOL ||
                       type == VMT_STRING || type == VMT_VARIABLE ||
                       (!valueFirst && (type == VMT_UNDEFINED || type == VMT_DELETE));
    if (!known) {
        ReportFatalVMError(ctx, "Pop :: Execution Engine");
        return false;
    }
    const size_t size = type == VMT_VARIABLE ? 16 : VMType_StackSize(type);
    if (!reader.Has(size)) return reader.Fail();
    const uint8_t* at = reader.sp();
    out->flags = 0;
    switch (type) {
    case VMT_DOUBLE: out->val = VM_Read<double>(at); out->kind = VALUE_REAL; break;
    case VMT_INT: out->val = VM_Read<int32_t>(at); out->kind = VALUE_REAL; break;
    case VMT_LONG:
        if (valueFirst) {
            out->val = static_cast<double>(VM_Read<int64_t>(at));
            out->kind = VALUE_REAL;
        } else {
            out->v64 = VM_Read<int64_t>(at);
            out->kind = VALUE_INT64;
        }
        break;
    case VMT_BOOL: out->val = VM_Read<int32_t>(at) != 0 ? 1.0 : 0.0; out->kind = VALUE_BOOL; break;
    case VMT_STRING:
        out->v64 = 0;
        out->str = VM_Read<RefString*>(at);
        out->kind = VALUE_STRING;
        VM_Write<RefString*>(const_cast<uint8_t*>(at), nullptr);
        break;
    case VMT_VARIABLE:
        *out = VM_Read<RValue>(at);
        VM_Write(const_cast<uint8_t*>(at), Undefined());
        break;
    case VMT_UNDEFINED:
        *out = Unset();
        break;
    case VMT_DELETE:
        *out = Unset();
        *deleteForm = true;
        break;
    default: return false;
    }
    reader.Skip(size);
    return true;
}

void PushBool(uint8_t*& top, double value) {
    RValue b;
    b.val = value;
    b.flags = 0;
    b.kind = VALUE_BOOL;
    top -= 16;
    VM_Write(top, b);
}

// Kind -10 store. Returns false when the store failed.
bool StoreIntoContainer(VMExec* ctx, const VarRef& r, RValue* container, const RValue* key, RValue* value,
                        bool deleteForm, uint8_t*& top, bool* ended) {
    const uint32_t kind = KindOf(container);
    if (kind == VALUE_ARRAY) {
        // The element is found again here, with the usual copy-on-write and immutability rules.
        Variable_Assign(container, value, ctx->self, KeyIndex(key));
        return true;
    }
    if (kind == VALUE_OBJECT && container->obj != nullptr) {
        CManagedObject* object = container->obj;
        HeldValue name;
        name.v = Undefined();
        const int converted = JS_ToString(&name.v, key);
        if (converted == JS_RESULT_THROWING) {
            *ended = true;
            return true;
        }
        const char* text = RValue_GetText(&name.v);
        if (converted != JS_RESULT_DONE || text == nullptr) {
            ReportRuntimeError("could not convert array-style access key to a string");
            *ended = true;
            return true;
        }
        if (deleteForm) {
            HeldValue result;
            result.v = Undefined();
            if (DeletePropertyFn del = object->DeleteHook()) del(object, &result.v, text, false);
            top -= 16;
            VM_Write(top, result.Take());
            return true;
        }
        const int32_t slot = Variable_GetOrAddSlot(text);
        if (slot >= 0 && ManagedChange_CheckWrite(object, slot, value)) return true;
        ContextStackScope owner(object);
        RValue* cell = slot >= 0 ? object->FindOrAddSlot(slot) : nullptr;
        if (cell == nullptr) return false;
        if (HoldsAccessorPair(cell)) {
            if (const auto callSetter = Variable_GetRunningCode().callSetter) callSetter(cell->obj, object, value);
            return true;
        }
        Variable_Assign(cell, value, object, ARRAY_INDEX_NONE);
        return true;
    }
    if (g_VariableBadRefsIgnore) return true;
    ReportRuntimeError("Variable %s[%s](%d, %d) cannot be resolved.",
                       Variable_GetTargetName(ctx->self, ctx->other, r.kind), Variable_GetName(r.slot), r.slot,
                       r.index);
    return true;
}

uint8_t* StoreRawNumberIntoSelf(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx);

// A number into an element of a local's or global's array, the store of a loop that names its
// array's scope on the stack as well as in the word, the value above the reference (value
// first) or below it: none of the general store's work (see Array_StorePlainInPlace). Null,
// with nothing done, for anything else.
uint8_t* StorePlainIntoElement(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    const bool valueFirst = VMInstruction_FirstType(word) == VMT_INT;
    const uint8_t* refAt = valueFirst ? sp + 16 : sp;
    VarRef r;
    int32_t popped = 0;
    if (VM_FrameBytesAbove(ctx, sp) < 16 || !DecodeLocalOrGlobal(word, operand, refAt, ctx, &r, &popped) ||
        r.index == ARRAY_INDEX_NONE || VM_FrameBytesAbove(ctx, sp) < popped + 16)
        return nullptr;
    const RValue value = VM_Read<RValue>(valueFirst ? sp : sp + popped);
    RValue* cell = PresentCell(ctx, r);
    if (cell == nullptr || !Array_StorePlainInPlace(cell, &value, r.index)) return nullptr;
    return sp + popped + 16;
}

uint8_t* DoPop(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    const uint32_t first = VMInstruction_FirstType(word);
    const uint32_t second = VMInstruction_SecondType(word);
    if (first == VMT_VARIABLE && (second == VMT_INT || second == VMT_DOUBLE))
        if (uint8_t* top = StoreRawNumberIntoSelf(word, sp, operand, ctx)) return top;
    if ((first == VMT_VARIABLE || first == VMT_INT) && second == VMT_VARIABLE)
        if (uint8_t* top = StorePlainIntoElement(word, sp, operand, ctx)) return top;
    if (first == VMT_IMMEDIATE) {
        // Stack shuffle; preparation checked the offsets.
        const int32_t s = VMType_StackSize(second);
        const int32_t o = 4 * static_cast<int8_t>(word & 0xFF);
        const int32_t a = 4 * static_cast<int8_t>((word >> 8) & 0xFF);
        if (VM_FrameBytesAbove(ctx, sp) < o + s) {
            StackReader(ctx, sp).Fail();
            return ctx->frameMarker;
        }
        // The top element goes below the o bytes that were above it.
        uint8_t saved[16];
        std::memcpy(saved, sp, static_cast<size_t>(s));
        std::memmove(sp, sp + s, static_cast<size_t>(o));
        std::memcpy(sp + o, saved, static_cast<size_t>(s));
        return sp + a;
    }
    if (first != VMT_VARIABLE && first != VMT_INT) {
        ReportFatalVMError(ctx, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    const bool valueFirst = first == VMT_INT;

    ContextStackScope contextOwner(nullptr);
    StackReader reader(ctx, sp);
    HeldValue value;
    bool deleteForm = false;
    if (valueFirst && !TakeStoreValue(second, true, reader, &value.v, &deleteForm, ctx)) return ctx->frameMarker;
    VarRef r;
    if (!DecodeRef(word, operand, reader, false, &r, valueFirst ? 1 : 0)) return ctx->frameMarker;
    HeldValue holder, key;
    if (r.kind == VMKIND_STACK_HOLDER) {
        if (!reader.PopValue(&holder.v)) return ctx->frameMarker;
    } else if (r.kind == VMKIND_STACK_CONTAINER) {
        if (!reader.PopValue(&holder.v) || !reader.PopValue(&key.v)) return ctx->frameMarker;
    }
    if (!valueFirst && !TakeStoreValue(second, false, reader, &value.v, &deleteForm, ctx)) return ctx->frameMarker;
    if (valueFirst && second == VMT_VARIABLE && (r.word & VMVAR_WRITE)) value.v.flags &= ~RVALUE_FLAG_CONFIGURABLE;

    // A container that is a prepared element is written where it lies, found again now; anything
    // else stands for the value the element holds.
    const bool intoElement = VM_IsElementRef(holder.v) && r.kind == VMKIND_STACK_CONTAINER && !deleteForm;
    if (!intoElement) ElementToValue(&holder.v);

    uint8_t* top = reader.sp();
    if (deleteForm && (r.kind == VMKIND_STACK_HOLDER || r.kind == VMKIND_STACK_CONTAINER) &&
        KindOf(&holder.v) == VALUE_UNSET) {
        JS_ThrowReferenceError("Cannot find variable to delete");
        return top;
    }

    ArrayIndexError_Clear();
    bool stored = true;
    bool ended = false;
    // Null when the element cannot be made again: an immutable array that would have to grow
    // (reported already) or a refused index (recorded, reported below).
    RValue* container = intoElement ? VM_ElementRefForWrite(holder.v) : &holder.v;
    switch (r.kind) {
    case VMKIND_SELF: stored = !deleteForm && Variable_SetValue(ctx->self, r.slot, r.index, &value.v); break;
    case VMKIND_OTHER: stored = !deleteForm && Variable_SetValue(ctx->other, r.slot, r.index, &value.v); break;
    case VMKIND_GLOBAL:
        if (deleteForm) stored = false;
        else Variable_Global_SetValue(r.slot, r.index, &value.v);
        break;
    case VMKIND_BUILTIN:
        if (deleteForm) {
            stored = false;
        } else if (Variable_Global_IsMarked(r.slot)) {
            Variable_Global_SetValue(r.slot, r.index, &value.v);
        } else if (r.slot >= Variable_BuiltIn_FirstGlobal() && r.slot <= BUILTIN_VARIABLE_MAX_ID) {
            if (!Variable_BuiltIn_IsSettable(r.slot)) {
                ReportRuntimeError("unable to set built in variable %s\n", Variable_BuiltIn_GetName(r.slot));
                stored = false;
            } else {
                CInstance* self = (ctx->self != nullptr && ctx->self->kind == OBJECT_KIND_INSTANCE)
                                      ? AsWorldInstance(ctx->self)
                                      : nullptr;
                stored = Variable_BuiltIn_Set(self, r.slot, r.index, &value.v);
            }
        } else {
            stored = Variable_SetValue(ctx->self, r.slot, r.index, &value.v);
        }
        break;
    case VMKIND_LOCAL: {
        if (!VM_FrameHasLocals(ctx)) {
            if (deleteForm) PushBool(top, 0.0);
            break;
        }
        RValue* cell = FrameLocalCell(ctx, r.slot, true);
        if (cell == nullptr) break;
        if (deleteForm) {
            PushBool(top, KindOf(cell) == VALUE_UNDEFINED ? 1.0 : 0.0);
            break;
        }
        CManagedObject* locals = VM_FrameLocals(ctx);
        ContextStackScope owner(locals);
        Variable_Assign(cell, &value.v, locals, r.index);
        break;
    }
    case VMKIND_LOCAL_OR_SELF:
        if (deleteForm) stored = false;
        else if (Variable_Global_IsMarked(r.slot)) Variable_Global_SetValue(r.slot, r.index, &value.v);
        else stored = Variable_SetValue(ctx->self, r.slot, r.index, &value.v);
        break;
    case VMKIND_STATIC: {
        if (deleteForm) {
            stored = false;
            break;
        }
        if (ctx->code == nullptr) break;
        CManagedObject* statics = VM_GetRunningStatics(ctx);
        RValue* cell = StructCell(statics, r.slot);
        if (cell == nullptr) {
            stored = Variable_SetValue(statics, r.slot, r.index, &value.v);
            break;
        }
        ContextStackScope owner(statics);
        Variable_Assign(cell, &value.v, statics, r.index);
        break;
    }
    case VMKIND_BUILTIN_ARGUMENT: {
        if (deleteForm) {
            stored = false;
            break;
        }
        int32_t index = r.index;
        RValue* cell = BuiltinArgumentCell(r.slot, &index);
        if (cell == nullptr) {
            stored = false;
            break;
        }
        Variable_Assign(cell, &value.v, nullptr, index);
        break;
    }
    case VMKIND_ARGUMENT: {
        if (deleteForm) {
            PushBool(top, 0.0);
            break;
        }
        bool failed = false;
        RValue* cell = ArgumentScopeCell(ctx, r.slot, &failed);
        if (failed) return top;
        if (cell == nullptr) {
            stored = false;
            break;
        }
        RValue copy;
        RValue_Copy(&copy, &value.v);
        RValue_Free(cell);
        *cell = copy;
        break;
    }
    case VMKIND_STACK_HOLDER: {
        if (deleteForm) {
            stored = false;
            break;
        }
        const uint32_t kind = KindOf(&holder.v);
        if (kind == VALUE_OBJECT) {
            if (holder.v.obj != nullptr) stored = Variable_SetValue(holder.v.obj, r.slot, r.index, &value.v);
        } else if (kind == VALUE_PTR && holder.v.ptr == nullptr) {
            // A null holder stores nothing.
        } else if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
                   kind == VALUE_REF) {
            stored = Variable_SetOnTarget(RValue_ToInt32(&holder.v), r.slot, r.index, &value.v);
        } else if (!g_VariableBadRefsIgnore) {
            ReportUnresolved(ctx, r, false);
        }
        break;
    }
    case VMKIND_STACK_CONTAINER:
        if (container == nullptr) break;
        if (intoElement) {
            // The element is real storage: an element write goes through the variable rules
            // (copy-on-write, a new row where it holds no array), as the nested store does.
            ContextStackScope owner(holder.v.arr->proxy);
            if (KindOf(container) == VALUE_OBJECT)
                stored = StoreIntoContainer(ctx, r, container, &key.v, &value.v, deleteForm, top, &ended);
            else
                Variable_Assign(container, &value.v, ctx->self, KeyIndex(&key.v));
            break;
        }
        stored = StoreIntoContainer(ctx, r, &holder.v, &key.v, &value.v, deleteForm, top, &ended);
        break;
    default:
        if (r.kind >= 0 && !deleteForm) {
            stored = Variable_SetOnTarget(r.kind, r.slot, r.index, &value.v);
            break;
        }
        if (r.kind >= 0) {
            stored = false;
            break;
        }
        ReportFatalVMError(ctx, "Pop :: Execution Error - Variable references invalid object (%d).%s", r.kind,
                           Variable_GetName(r.slot));
        return top;
    }
    if (ended) return top;
    // A delete always answers: the stores that give no answer of their own answer false.
    if (deleteForm && top == reader.sp()) PushBool(top, 0.0);

    if (!stored || g_ArrayIndexError.set) {
        if (g_ArrayIndexError.set) {
            ReportFatalVMError(ctx, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                               g_ArrayIndexError.index, g_ArrayIndexError.length, r.kind, Variable_GetName(r.slot),
                               r.slot, r.index);
        } else {
            ReportFatalVMError(ctx, "Pop :: Execution Error - Variable set failed %s - read only variable?",
                               Variable_GetName(r.slot));
        }
    }
    return top;
}

// The number of type TYPE at AT as a store takes it (TakeStoreValue's usual form); false for a
// type that is no number.
bool ReadStoredNumber(uint32_t type, const uint8_t* at, RValue* out) {
    out->flags = 0;
    switch (type) {
    case VMT_DOUBLE: out->val = VM_Read<double>(at); out->kind = VALUE_REAL; return true;
    case VMT_INT: out->val = VM_Read<int32_t>(at); out->kind = VALUE_REAL; return true;
    case VMT_BOOL: out->val = VM_Read<int32_t>(at) != 0 ? 1.0 : 0.0; out->kind = VALUE_BOOL; return true;
    case VMT_LONG: out->v64 = VM_Read<int64_t>(at); out->kind = VALUE_INT64; return true;
    default: return false;
    }
}

// pop.v.i, pop.v.d, pop.v.b or pop.v.l into an element of an array held by a local, or by a
// variable the game declares of the global scope, self or other (a[i] = 0 as compilers write it:
// the index on top, the raw number below it). The number goes in where it lies when the store
// has nothing else to do but claim or grow the array (Array_StorePlainInPlace); anything else is
// DoPop's. Preparation installs it for those forms alone (SpecializePop).
uint8_t* DoPopNumberIntoElement(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    const uint32_t type = VMInstruction_SecondType(word);
    const int32_t size = VMType_StackSize(type);
    if (VM_FrameBytesAbove(ctx, sp) >= 4 + size) {
        const int32_t slot = static_cast<int32_t>(VM_Read<uint32_t>(operand) & VMVAR_SLOT_MASK);
        RValue* cell = nullptr;
        switch (VMInstruction_Immediate(word)) {
        case VMKIND_LOCAL: cell = VM_FrameHasLocals(ctx) ? FrameLocalCell(ctx, slot, false) : nullptr; break;
        case VMKIND_GLOBAL:
            if (GlobalObject != nullptr && GlobalObject->slotCount > 0) cell = StructCell(GlobalObject, slot);
            break;
        // A managed instance while writes are locked is DoPop's, which refuses the store.
        case VMKIND_SELF:
            if (!ManagedChange_CellLocked(ctx->self)) cell = StructCell(ctx->self, slot);
            break;
        case VMKIND_OTHER:
            if (!ManagedChange_CellLocked(ctx->other)) cell = StructCell(ctx->other, slot);
            break;
        default: break;
        }
        RValue value;
        if (cell != nullptr && ReadStoredNumber(type, sp + 4, &value) &&
            Array_StorePlainInPlace(cell, &value, VM_Read<int32_t>(sp)))
            return sp + 4 + size;
    }
    return DoPop(word, sp, operand, ctx);
}

// DoPopNumberIntoElement for the forms it takes: a raw number stored by index into a variable
// named in the word; a scope other than a local's only for a variable the game declares (the
// built-ins have setters).
VMHandler SpecializePop(VMInstruction word, const uint8_t* operand) {
    if (!VMInstruction_HasOperand(word) || VMInstruction_FirstType(word) != VMT_VARIABLE) return nullptr;
    const uint32_t type = VMInstruction_SecondType(word);
    if (type != VMT_INT && type != VMT_DOUBLE && type != VMT_BOOL && type != VMT_LONG) return nullptr;
    const uint32_t ref = VM_Read<uint32_t>(operand);
    const uint32_t form = VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD | VMVAR_KIND_IS_ID | VMVAR_WRITE;
    if ((ref & form) != VMVAR_KIND_IN_WORD) return nullptr;
    const int32_t kind = VMInstruction_Immediate(word);
    if (kind == VMKIND_LOCAL) return DoPopNumberIntoElement;
    const bool declared = (ref & VMVAR_SLOT_MASK) >= static_cast<uint32_t>(VARIABLE_SLOT_BASE);
    return declared && (kind == VMKIND_GLOBAL || kind == VMKIND_SELF || kind == VMKIND_OTHER) ? DoPopNumberIntoElement
                                                                                               : nullptr;
}

// The hot paths below move plain numbers as bytes and leave every other kind to the general code.
inline bool IsPlainKind(uint32_t kind) { return RValue_IsPlainKind(kind); }

// pop.v.i / pop.v.d of self's member by name (a timer reset, a state set): the raw number is
// stored as the real it is into a member that holds a number or nothing yet, or into a built-in
// of the instance that is a float field of it, as its setter stores it. Null, with nothing
// done, leaves the store to the general path (a member not made yet, one holding anything
// else, any other built-in).
uint8_t* StoreRawNumberIntoSelf(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    const uint32_t ref = VM_Read<uint32_t>(operand);
    const uint32_t form = VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD | VMVAR_KIND_IS_ID | VMVAR_WRITE;
    CManagedObject* self = ctx->self;
    if (VMInstruction_Immediate(word) != VMKIND_SELF || (ref & form) != (VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD) ||
        self == nullptr)
        return nullptr;
    const bool isInt = VMInstruction_SecondType(word) == VMT_INT;
    const ptrdiff_t size = isInt ? 4 : 8;
    if (VM_FrameBytesAbove(ctx, sp) < size) return nullptr;
    const double value = isInt ? static_cast<double>(VM_Read<int32_t>(sp)) : VM_Read<double>(sp);
    const int32_t slot = static_cast<int32_t>(ref & VMVAR_SLOT_MASK);
    if (self->kind == OBJECT_KIND_INSTANCE && Variable_IsBuiltInId(slot)) {
        if (slot >= Variable_BuiltIn_FirstGlobal()) return nullptr;
        const BuiltInField& field = g_VariableBuiltInFields[slot];
        const float v = static_cast<float>(value);
        return BuiltInField_Store(field, AsWorldInstance(self), v) ? sp + size : nullptr;
    }
    // An own member is the one a store writes; a number in it holds no setter.
    if (ManagedChange_CellLocked(self)) return nullptr;
    RValue* cell = StructCell(self, slot);
    if (cell == nullptr || !(IsPlainKind(cell->kind) || cell->kind == VALUE_UNSET)) return nullptr;
    cell->val = value;
    cell->flags = 0;
    cell->kind = VALUE_REAL;
    return sp + size;
}

// push.v of the running frame's argument by number (predecoded only for depth 0 without index).
uint8_t* DoPushArgumentFast(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    const int32_t number = static_cast<int32_t>(VM_Read<uint32_t>(operand) & 0xFF);
    if (number < g_VMArgumentCount && g_VMArguments != nullptr) {
        const RValue* cell = &g_VMArguments[number];
        if (IsPlainKind(cell->kind)) {
            sp -= 16;
            std::memcpy(sp, static_cast<const void*>(cell), 16);
            return sp;
        }
    }
    return DoPushVariable(word, sp, operand, ctx);
}

uint8_t* DoPopLocalFast(VMInstruction, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    const uint32_t ref = VM_Read<uint32_t>(operand);
    // A number into a local that holds a number (or nothing yet): a plain store.
    if ((ref & (VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD)) == (VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD) &&
        VM_FrameBytesAbove(ctx, sp) >= 16) {
        if (VM_FrameHasLocals(ctx)) {
            const int32_t slot = static_cast<int32_t>(ref & VMVAR_SLOT_MASK);
            RValue* cell = FrameLocalCell(ctx, slot, false);
            uint32_t kind;
            std::memcpy(&kind, sp + offsetof(RValue, kind), sizeof kind);
            if (cell != nullptr && IsPlainKind(kind) && (IsPlainKind(cell->kind) || cell->kind == VALUE_UNSET)) {
                std::memcpy(static_cast<void*>(cell), sp, 16);
                return sp + 16;
            }
        }
    }
    StackReader reader(ctx, sp);
    int32_t index = ARRAY_INDEX_NONE;
    if (!(ref & VMVAR_NO_INDEX) && !reader.PopInt(&index)) return ctx->frameMarker;
    if (!(ref & VMVAR_KIND_IN_WORD)) {
        if (!reader.Has(4)) {
            reader.Fail();
            return ctx->frameMarker;
        }
        reader.Skip(4);
    }
    HeldValue value;
    if (!reader.PopValue(&value.v)) return ctx->frameMarker;
    if (VM_FrameHasLocals(ctx)) {
        // A number into an element that the loop's form left here for a claim or a growth.
        if (index != ARRAY_INDEX_NONE && RValue_IsPlainKind(value.v.kind))
            if (RValue* cell = FrameLocalCell(ctx, static_cast<int32_t>(ref & VMVAR_SLOT_MASK), false);
                cell != nullptr && Array_StorePlainInPlace(cell, &value.v, index))
                return reader.sp();
        CManagedObject* locals = VM_FrameLocals(ctx);
        ContextStackScope owner(locals);
        if (RValue* cell = FrameLocalCell(ctx, static_cast<int32_t>(ref & VMVAR_SLOT_MASK), true)) {
            ArrayIndexError_Clear();
            Variable_Assign(cell, &value.v, locals, index);
            if (g_ArrayIndexError.set) {
                const int32_t slot = static_cast<int32_t>(ref & VMVAR_SLOT_MASK);
                ReportFatalVMError(ctx,
                                   "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                                   g_ArrayIndexError.index, g_ArrayIndexError.length, VMKIND_LOCAL,
                                   Variable_GetName(slot), slot, index);
            }
        }
    }
    return reader.sp();
}

// A member named by its slot alone: the kind in the word, no index, not read for writing.
// A read of the built-in argumentN (no index, not for writing) as the frame's argument N: true
// when the ids of argument0..15 follow one another.
bool IsBuiltinArgumentRead(const uint8_t* operand, bool kindInWord) {
    const uint32_t ref = VM_Read<uint32_t>(operand);
    if (kindInWord) {
        const uint32_t form = VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD | VMVAR_KIND_IS_ID | VMVAR_WRITE;
        if ((ref & form) != (VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD)) return false;
    }
    // Looked up at every choice, so the loop's base is that of the table the code was prepared on.
    const int32_t first = Variable_BuiltIn_Find("argument0");
    if (first < 0 || Variable_BuiltIn_Find("argument15") != first + 15) return false;
    g_VMBuiltinArgumentBase = first;
    const uint32_t number = (ref & VMVAR_SLOT_MASK) - static_cast<uint32_t>(g_VMBuiltinArgumentBase);
    return number < 16;
}

// The built-in named NAME (the argument array, argument_count) read through the global getters,
// as the operand at OPERAND names it; the form is checked by the caller.
bool IsBuiltinGlobalRead(const uint8_t* operand, const char* name) {
    const int32_t slot = Variable_BuiltIn_Find(name);
    return slot >= Variable_BuiltIn_FirstGlobal() && slot <= BUILTIN_VARIABLE_MAX_ID &&
           static_cast<uint32_t>(slot) == (VM_Read<uint32_t>(operand) & VMVAR_SLOT_MASK);
}

// A read of a built-in whose value never changes (no index, not for writing), as a push.v of
// kind builtin or a push.b names one.
bool IsBuiltinConstantRead(const uint8_t* operand, bool kindInWord) {
    const uint32_t ref = VM_Read<uint32_t>(operand);
    if (kindInWord) {
        const uint32_t form = VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD | VMVAR_KIND_IS_ID | VMVAR_WRITE;
        if ((ref & form) != (VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD)) return false;
    }
    const int32_t slot = static_cast<int32_t>(ref & VMVAR_SLOT_MASK);
    // A push.v reads only the global family through the getter; push.b reads any entry so.
    if (kindInWord && slot < Variable_BuiltIn_FirstGlobal()) return false;
    return Variable_BuiltIn_Constant(slot) != nullptr;
}

bool IsMemberRef(const uint8_t* operand) {
    const uint32_t ref = VM_Read<uint32_t>(operand);
    const uint32_t form = VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD | VMVAR_KIND_IS_ID | VMVAR_WRITE;
    return (ref & form) == (VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD);
}

// The same naming a variable the game declares. Members of structs and instances may also be
// named by the ids of built-ins (a struct's x); the loop tells those apart when it runs.
bool IsPlainMemberRef(const uint8_t* operand) {
    return IsMemberRef(operand) &&
           (VM_Read<uint32_t>(operand) & VMVAR_SLOT_MASK) >= static_cast<uint32_t>(VARIABLE_SLOT_BASE);
}

// An element by an index popped from the stack: the kind in the word, not read for writing.
bool IsElementRef(const uint8_t* operand) {
    const uint32_t ref = VM_Read<uint32_t>(operand);
    const uint32_t form = VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD | VMVAR_KIND_IS_ID | VMVAR_WRITE;
    return (ref & form) == VMVAR_KIND_IN_WORD;
}

// A member named by its slot, the kind on the stack (an instance id, or -9 with the holder below).
bool IsStackKindMemberRef(const uint8_t* operand) {
    const uint32_t form = VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD | VMVAR_WRITE;
    return (VM_Read<uint32_t>(operand) & form) == VMVAR_NO_INDEX;
}

// An element by an index popped from the stack, the kind below it, not read for writing.
bool IsStackKindElementRef(const uint8_t* operand) {
    const uint32_t form = VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD | VMVAR_WRITE;
    return (VM_Read<uint32_t>(operand) & form) == 0;
}

// The form of a read through kind -15, which names the argument family by its place after the
// first global: `argument` (the frame's arguments by an index on the stack), then argument0...
// argumentN take the built-in reads' forms where the table lays argument0.. out at that place.
VMInlineOp ArgumentScopeRead(const uint8_t* operand) {
    const int32_t first = Variable_BuiltIn_FirstGlobal();
    const uint32_t slot = VM_Read<uint32_t>(operand) & VMVAR_SLOT_MASK;
    if (IsMemberRef(operand))
        return IsBuiltinArgumentRead(operand, true) && g_VMBuiltinArgumentBase == first + 2 ? VMIN_PUSH_BUILTIN_ARG
                                                                                          : VMIN_NONE;
    return IsElementRef(operand) && slot == static_cast<uint32_t>(first + 1) ? VMIN_PUSH_BUILTIN_ARG_ELEM : VMIN_NONE;
}

// The form of a store into an argument of the running frame: `arg` of depth 0 by its number, and
// argumentN through kind -15 by its id; the store of anything else is the handler's.
VMInlineOp ArgumentStore(int32_t kind, const uint8_t* operand) {
    const uint32_t ref = VM_Read<uint32_t>(operand);
    const uint32_t form = VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD | VMVAR_KIND_IS_ID | VMVAR_WRITE;
    if ((ref & form) != (VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD)) return VMIN_NONE;
    if (kind == VMKIND_ARGUMENT) return ((ref & VMVAR_SLOT_MASK) >> 8) == 0 ? VMIN_POP_ARG : VMIN_NONE;
    return IsBuiltinArgumentRead(operand, true) && g_VMBuiltinArgumentBase == Variable_BuiltIn_FirstGlobal() + 2
               ? VMIN_POP_BUILTIN_ARG
               : VMIN_NONE;
}

}  // namespace

void VM_RegisterVariableHandlers() {
    if (VMHandler current = VM_GetHandler(VMOP_PUSH); current != nullptr && current != DoPush) s_constantPush = current;
    VM_RegisterHandler(VMOP_PUSH, DoPush, ValidatePush);
    VM_RegisterHandler(VMOP_PUSHLOC, DoPushLocal, ValidateFastPush);
    VM_RegisterHandler(VMOP_PUSHGLB, DoPushGlobal, ValidateFastPush);
    VM_RegisterHandler(VMOP_PUSHBLTN, DoPushBuiltin, ValidateFastPush);
    VM_RegisterHandler(VMOP_POP, DoPop, nullptr);
    VM_RegisterSpecializer(VMOP_POP, SpecializePop);
    VM_RegisterPredecoded(VMPRE_LOCAL_STORE, DoPopLocalFast);
    VM_RegisterPredecoded(VMPRE_PUSH_ARGUMENT, DoPushArgumentFast);
    // In place: members of a struct on the stack or of self, and elements of a local array (their
    // stores come through the local store below).
    VM_RegisterInline(DoPush, [](VMInstruction word, const uint8_t* operand) {
        if (VMInstruction_Opcode(word) != VMO_PUSH || VMInstruction_FirstType(word) != VMT_VARIABLE)
            return VMIN_NONE;
        const int32_t kind = VMInstruction_Immediate(word);
        if (kind == VMKIND_BUILTIN && IsBuiltinArgumentRead(operand, true)) return VMIN_PUSH_BUILTIN_ARG;
        if (kind == VMKIND_BUILTIN && IsBuiltinConstantRead(operand, true)) return VMIN_PUSH_BUILTIN_CONST;
        if (kind == VMKIND_BUILTIN && IsMemberRef(operand) && IsBuiltinGlobalRead(operand, "argument_count"))
            return VMIN_PUSH_BUILTIN_ARG_COUNT;
        if (kind == VMKIND_BUILTIN && IsElementRef(operand) && IsBuiltinGlobalRead(operand, "argument"))
            return VMIN_PUSH_BUILTIN_ARG_ELEM;
        if (kind == VMKIND_BUILTIN_ARGUMENT) return ArgumentScopeRead(operand);
        if (IsStackKindMemberRef(operand)) return VMIN_PUSH_STACK;
        if (IsStackKindElementRef(operand)) return VMIN_PUSH_STACK_ELEM;
        // A global by name reads as push.g.v reads it whenever the loop's form takes it (a value
        // there already); the rest (a global not set, read as a built-in function) is this
        // handler's.
        if (kind == VMKIND_GLOBAL && IsPlainMemberRef(operand)) return VMIN_PUSH_GLOBAL;
        // A local named through the variable push reads as push.l.v reads it.
        if (kind == VMKIND_LOCAL && IsMemberRef(operand)) return VMIN_PUSH_LOCAL;
        if (IsMemberRef(operand))
            return kind == VMKIND_STACK_HOLDER ? VMIN_PUSH_HOLDER
                   : kind == VMKIND_SELF       ? VMIN_PUSH_SELF
                   : kind == VMKIND_OTHER      ? VMIN_PUSH_OTHER
                   : kind == VMKIND_STATIC     ? VMIN_PUSH_STATIC
                                               : VMIN_NONE;
        if (!IsElementRef(operand)) return VMIN_NONE;
        switch (kind) {
        case VMKIND_GLOBAL: return VMIN_PUSH_GLOBAL_ELEM;
        case VMKIND_SELF: return VMIN_PUSH_SELF_ELEM;
        case VMKIND_LOCAL: return VMIN_PUSH_LOCAL_ELEM;
        case VMKIND_OTHER: return VMIN_PUSH_OTHER_ELEM;
        case VMKIND_STATIC: return VMIN_PUSH_STATIC_ELEM;
        default: return VMIN_NONE;
        }
    });
    VM_RegisterInline(DoPop, [](VMInstruction word, const uint8_t* operand) {
        const int32_t kind = VMInstruction_Immediate(word);
        const uint32_t byNameOnly = VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD;
        if (VMInstruction_FirstType(word) == VMT_VARIABLE && kind == VMKIND_LOCAL &&
            (VM_Read<uint32_t>(operand) & (byNameOnly | VMVAR_KIND_IS_ID)) == byNameOnly) {
            if (VMInstruction_SecondType(word) == VMT_INT) return VMIN_POP_LOCAL_I;
            if (VMInstruction_SecondType(word) == VMT_DOUBLE) return VMIN_POP_LOCAL_D;
        }
        if (VMInstruction_FirstType(word) == VMT_VARIABLE) {
            const uint32_t second = VMInstruction_SecondType(word);
            const bool raw = second == VMT_LONG || second == VMT_BOOL || second == VMT_STRING;
            if (kind == VMKIND_SELF && IsMemberRef(operand)) {
                if (second == VMT_INT) return VMIN_POP_SELF_I;
                if (second == VMT_DOUBLE) return VMIN_POP_SELF_D;
                if (raw) return VMIN_POP_SELF_RAW;
            }
            if (kind == VMKIND_LOCAL && raw &&
                (VM_Read<uint32_t>(operand) & (byNameOnly | VMVAR_KIND_IS_ID)) == byNameOnly)
                return VMIN_POP_LOCAL_RAW;
        }
        if (VMInstruction_TypeByte(word) != ((VMT_VARIABLE << 4) | VMT_VARIABLE)) return VMIN_NONE;
        if (kind == VMKIND_ARGUMENT || kind == VMKIND_BUILTIN_ARGUMENT) return ArgumentStore(kind, operand);
        // argumentN named as a built-in: its setter stores into the frame's argument N.
        if (kind == VMKIND_BUILTIN && IsBuiltinArgumentRead(operand, true)) return VMIN_POP_BUILTIN_ARG;
        if (IsStackKindMemberRef(operand)) return VMIN_POP_STACK;
        if (IsStackKindElementRef(operand)) return VMIN_POP_STACK_ELEM;
        if (IsElementRef(operand)) {
            switch (kind) {
            case VMKIND_SELF: return VMIN_POP_SELF_ELEM;
            case VMKIND_OTHER: return VMIN_POP_OTHER_ELEM;
            case VMKIND_STATIC: return VMIN_POP_STATIC_ELEM;
            case VMKIND_GLOBAL: return VMIN_POP_GLOBAL_ELEM;
            default: return VMIN_NONE;
            }
        }
        if (!IsMemberRef(operand)) return VMIN_NONE;
        switch (kind) {
        case VMKIND_STACK_HOLDER: return VMIN_POP_HOLDER;
        case VMKIND_SELF: return VMIN_POP_SELF;
        case VMKIND_OTHER: return VMIN_POP_OTHER;
        case VMKIND_STATIC: return VMIN_POP_STATIC;
        default: return kind == VMKIND_GLOBAL && IsPlainMemberRef(operand) ? VMIN_POP_GLOBAL : VMIN_NONE;
        }
    });
    VM_RegisterInline(DoPushLocal, [](VMInstruction, const uint8_t*) { return VMIN_PUSH_LOCAL; });
    VM_RegisterInline(DoPushGlobal, [](VMInstruction, const uint8_t*) { return VMIN_PUSH_GLOBAL; });
    VM_RegisterInline(DoPushBuiltin, [](VMInstruction, const uint8_t* operand) {
        if (IsBuiltinArgumentRead(operand, false)) return VMIN_PUSH_BUILTIN_ARG;
        if (IsBuiltinGlobalRead(operand, "argument_count")) return VMIN_PUSH_BUILTIN_ARG_COUNT;
        return IsBuiltinConstantRead(operand, false) ? VMIN_PUSH_BUILTIN_CONST : VMIN_NONE;
    });
    VM_RegisterInline(DoPushArgumentFast, [](VMInstruction, const uint8_t*) { return VMIN_PUSH_ARG; });
    VM_RegisterInline(DoPopLocalFast, [](VMInstruction, const uint8_t* operand) {
        const uint32_t form = VMVAR_NO_INDEX | VMVAR_KIND_IN_WORD;
        if ((VM_Read<uint32_t>(operand) & form) == form) return VMIN_POP_LOCAL;
        return IsElementRef(operand) ? VMIN_POP_LOCAL_ELEM : VMIN_NONE;
    });
}
