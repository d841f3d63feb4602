#include "Files/Variable/Interpreter/Variable_Access.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Files/Variable/Interpreter/Variable_Managed.h"
#include "Files/Variable/Interpreter/Variable_Targets.h"

bool g_VariableNoInstance = false;
bool g_VariableBadRefsIgnore = false;

namespace {
// Constant-initialised, so that the interpreter's hand-down before main finds it ready.
constinit VariableRunningCode s_running{};
}  // namespace

void Variable_SetRunningCode(const VariableRunningCode& running) { s_running = running; }
const VariableRunningCode& Variable_GetRunningCode() { return s_running; }

namespace {

// Marks beyond this many bytes are refused: a stray id must not allocate without bound.
constexpr int32_t kMaxGlobalMarks = 1 << 24;
// Prototype and statics chains are walked at most this deep, so a cycle cannot hang a read.
constexpr int kMaxChainDepth = 10000;

std::vector<uint8_t> s_globalMarks;

// Sets the current array owner for the duration of a read.
class ArrayOwnerScope {
public:
    explicit ArrayOwnerScope(CManagedObject* owner) : m_saved(g_ArrayWriteOwner) { g_ArrayWriteOwner = owner; }
    ~ArrayOwnerScope() { g_ArrayWriteOwner = m_saved; }
    ArrayOwnerScope(const ArrayOwnerScope&) = delete;
    ArrayOwnerScope& operator=(const ArrayOwnerScope&) = delete;

private:
    CManagedObject* m_saved;
};

RValue* OwnCell(CManagedObject* object, int32_t id) {
    if (RValue* cell = object->SlotCell(id)) return cell;
    return object->properties != nullptr ? object->properties->Find(id) : nullptr;
}

bool HasMembers(const CManagedObject* object) {
    return object->slots != nullptr || (object->properties != nullptr && object->properties->Count() != 0);
}

bool IsInstance(const CManagedObject* object) { return object != nullptr && object->kind == OBJECT_KIND_INSTANCE; }

bool IsInstanceBuiltIn(const CManagedObject* object, int32_t id) {
    // The kind first: structs, the common case, then need no call.
    return IsInstance(object) && Variable_IsBuiltInId(id) && id < Variable_BuiltIn_FirstGlobal();
}

bool HoldsObjectOfKind(const RValue* v, int32_t kind) {
    return (v->kind & RVALUE_KIND_MASK) == VALUE_OBJECT && v->obj != nullptr && v->obj->kind == kind;
}

bool IsPlainNumberCell(const RValue* cell) {
    constexpr uint32_t kPlain = (1u << VALUE_REAL) | (1u << VALUE_INT32) | (1u << VALUE_INT64) | (1u << VALUE_BOOL) |
                                (1u << VALUE_UNDEFINED);
    return cell->kind < 32 && ((kPlain >> cell->kind) & 1u) != 0;
}

// The cell becomes a new empty array owned by the owner.
void MakeEmptyArray(RValue* cell, CManagedObject* owner) {
    RValue_Free(cell);
    RefArray* array = RefArray_Create();
    cell->arr = array;
    cell->flags = 0;
    cell->kind = VALUE_ARRAY;
    GC_WriteBarrier(owner != nullptr ? owner : GlobalObject, array->proxy);
}

bool ReadCell(CManagedObject* owner, RValue* cell, int32_t index, RValue* out, bool prepareWrite,
              bool prepareWrite2) {
    // A whole number is read as it lies: no owner to claim, no getter to run.
    if (index == ARRAY_INDEX_NONE && IsPlainNumberCell(cell)) {
        if (RValue_IsCounted(out->kind)) RValue_Free(out);
        RValue_CopyBits(out, cell);
        return true;
    }
    ArrayOwnerScope scope(owner);
    return Array_GetElement(out, cell, owner, index, prepareWrite, prepareWrite2);
}

CManagedObject* RunningStatics() { return s_running.statics != nullptr ? s_running.statics() : nullptr; }

bool GlobalHoldsSlots() { return GlobalObject != nullptr && GlobalObject->slotCount > 0; }

CInstanceBase* FirstLiveInRoom() {
    CManagedObject* found = nullptr;
    Targets_World().VisitActive(
        [](void* user, CManagedObject* instance, bool) {
            *static_cast<CManagedObject**>(user) = instance;
            return false;
        },
        &found);
    return static_cast<CInstanceBase*>(found);
}

// The instances a target names for a write, each once, taken before the writes: a setter may
// move instances between lists.
bool AddOnce(void* user, CManagedObject* instance, bool) {
    auto& list = *static_cast<std::vector<CInstanceBase*>*>(user);
    for (CInstanceBase* i : list)
        if (i == instance) return true;
    list.push_back(AsInstance(instance));
    return true;
}

bool Collect(void* user, CManagedObject* instance, bool) {
    static_cast<std::vector<CInstanceBase*>*>(user)->push_back(AsInstance(instance));
    return true;
}

bool TakeFirst(void* user, CManagedObject* instance, bool) {
    *static_cast<CManagedObject**>(user) = instance;
    return false;
}

CInstanceBase* FirstOf(int32_t objectIndex, uint32_t walk) {
    CManagedObject* found = nullptr;
    Targets_World().VisitObject(objectIndex, walk, TakeFirst, &found);
    return static_cast<CInstanceBase*>(found);
}

const char* ObjectNameOrNull(int32_t objectIndex) {
    const char* name = Targets_World().ObjectName(objectIndex);
    return name != nullptr ? name : "(null)";
}

// The self of the running code, for messages that print -1 as an id.
int32_t PrintedTarget(int32_t target) {
    if (target != -1) return target;
    CManagedObject* self = s_running.self != nullptr ? s_running.self() : nullptr;
    return IsInstance(self) ? AsInstance(self)->id : target;
}

// The report of a failed reporting read, by what the read left behind.
void ReportReadFailure(int32_t target, int32_t id, int32_t index) {
    if (g_ArrayIndexError.set) {
        ReportRuntimeError("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", g_ArrayIndexError.index,
                           g_ArrayIndexError.length, target, id, id, index);
    } else if (g_VariableNoInstance) {
        ReportRuntimeError("Unable to find any instance for object index '%d' name '%s'", target,
                           Targets_ObjectName(target));
    } else {
        ReportRuntimeError("Variable Get %d (%d, %d)", PrintedTarget(target), id, index);
    }
}

bool IsNumberKind(uint32_t kind) {
    switch (kind & RVALUE_KIND_MASK) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: return true;
    default: return false;
    }
}

// A number-like holder as a target: int32 and ref give their low 32 bits.
int32_t HolderTarget(const RValue* holder) {
    const uint32_t kind = holder->kind & RVALUE_KIND_MASK;
    if (kind == VALUE_INT32 || kind == VALUE_REF) return holder->v32;
    if (kind == VALUE_REAL) return Double_TruncToInt32(holder->val);
    return RValue_ToInt32(holder);
}

// Writes one instance's slot directly, without built-in setters.
void AssignSlot(CManagedObject* object, int32_t id, int32_t index, RValue* value) {
    if (ManagedChange_CheckWrite(object, id, value)) return;
    ContextStackScope owner(object);
    RValue* cell = object->FindOrAddSlot(id);
    if (cell != nullptr) Variable_Assign(cell, value, object, index);
}

// The cell a store of member id into the object writes: its own member, else a property (with
// a setter) of its direct prototype, else a member made for it. Null when none can be made.
// Inline: every member store passes here, and its usual case is one test and a tail call.
[[gnu::always_inline]] inline RValue* StoreCell(CManagedObject* object, int32_t id) {
    const CManagedObject* prototype = object->prototype;
    // A prototype with no members (a constructor's statics, usually) has no setter to take the
    // write: the own member is found or made in one walk of the map.
    if (prototype == nullptr || !HasMembers(prototype)) return object->FindOrAddSlot(id);
    if (RValue* cell = OwnCell(object, id)) return cell;
    // A dynamically bound property on the direct prototype takes the write through its setter.
    RValue* inherited = OwnCell(object->prototype, id);
    if (inherited != nullptr && HoldsObjectOfKind(inherited, OBJECT_KIND_PROPERTY)) return inherited;
    return object->FindOrAddSlot(id);
}

// A number written over a number (or into a member not yet set) is the whole store: nothing
// counted moves, so there is no barrier to draw and no owner to name, and a number cell holds no
// setter. False, with nothing changed but a member perhaps made, leaves the rest to the caller.
bool StorePlainMember(CManagedObject* object, int32_t id, const RValue* value) {
    if (!IsPlainNumberCell(value)) return false;
    RValue* cell = StoreCell(object, id);
    if (cell == nullptr || (cell->kind != VALUE_UNSET && !IsPlainNumberCell(cell))) return false;
    RValue_CopyBits(cell, value);
    return true;
}

bool WriteS32(IBuffer* buffer, int32_t n) {
    RValue v;
    v.val = n;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return buffer->Write(BUFFER_S32, &v) == 0;
}

// A mark as the block holds it, read as a bool reads a number (what else a read gives is no mark).
bool MarkIsSet(const RValue& mark) {
    switch (mark.kind & RVALUE_KIND_MASK) {
    case VALUE_REAL: return mark.val > 0.5;
    case VALUE_BOOL: return mark.val != 0.0;
    case VALUE_INT32:
    case VALUE_REF: return mark.v32 > 0;
    case VALUE_INT64: return mark.v64 > 0;
    default: return false;
    }
}

bool ReadS32(IBuffer* buffer, RValue* out) {
    RValue_SetUndefined(out);
    return buffer->Read(BUFFER_S32, out) == 0;
}

}  // namespace

// ---- One object's slot ----

bool Variable_GetValue(CManagedObject* object, int32_t id, int32_t index, RValue* out, bool prepareWrite,
                       bool prepareWrite2) {
    if (object == nullptr) {
        RValue_Free(out);
        RValue_SetUnset(out);
        return false;
    }
    // Instance built-ins come before any map look-up: one comparison and an indirect call.
    if (IsInstanceBuiltIn(object, id))
        return Variable_BuiltIn_Get(AsWorldInstance(object), id, index, out);

    if (RValue* cell = OwnCell(object, id)) return ReadCell(object, cell, index, out, prepareWrite, prepareWrite2);

    CManagedObject* holder = object->prototype != nullptr ? object->prototype : RunningStatics();
    for (int depth = 0; holder != nullptr && depth < kMaxChainDepth; holder = holder->prototype, ++depth) {
        RValue* cell = OwnCell(holder, id);
        if (cell == nullptr) continue;
        // A property on a class's prototype reads the object it was reached through, not the
        // prototype that holds it.
        if (!prepareWrite && RValue_IsPropertyAccessor(cell)) {
            Property_GetValue(out, cell, object, index);
            return true;
        }
        return ReadCell(holder, cell, index, out, prepareWrite, prepareWrite2);
    }

    if (prepareWrite) {
        RValue* cell = object->FindOrAddSlot(id);
        if (cell != nullptr) {
            ArrayOwnerScope scope(object);
            MakeEmptyArray(cell, object);
            return Array_GetElement(out, cell, object, index, prepareWrite, prepareWrite2);
        }
    }
    RValue_Free(out);
    RValue_SetUnset(out);
    return false;
}

bool Variable_SetValue(CManagedObject* object, int32_t id, int32_t index, RValue* value) {
    if (object == nullptr) return false;
    // A refused write is reported and counts as done: the store has nothing more to say.
    if (ManagedChange_CheckWrite(object, id, value)) return true;
    if (IsInstanceBuiltIn(object, id)) {
        if (Variable_BuiltIn_IsSettable(id)) return Variable_BuiltIn_Set(AsWorldInstance(object), id, index, value);
        ReportRuntimeError("unable to set built in variable %s\n", Variable_BuiltIn_GetName(id));
        return false;
    }
    if (index == ARRAY_INDEX_NONE && StorePlainMember(object, id, value)) return true;
    ContextStackScope owner(object);
    RValue* cell = StoreCell(object, id);
    if (cell == nullptr) return false;
    Variable_Assign(cell, value, object, index);
    return true;
}

namespace {

// Variable_MoveIntoMember's every other store: out of line, so that the usual one saves no
// registers for the barriers and releases it never runs.
[[gnu::noinline]] bool MoveIntoMemberGenerally(CManagedObject* object, int32_t id, RValue* cell, RValue* value) {
    constexpr uint32_t kMovable = (1u << VALUE_REAL) | (1u << VALUE_INT32) | (1u << VALUE_INT64) | (1u << VALUE_BOOL) |
                                  (1u << VALUE_UNDEFINED) | (1u << VALUE_STRING) | (1u << VALUE_ARRAY) |
                                  (1u << VALUE_OBJECT) | (1u << VALUE_REF);
    const uint32_t kind = value->kind;
    if (kind >= 32 || ((kMovable >> kind) & 1u) == 0) return false;
    // A ref into a managed instance, or any write while managed instances are locked, is
    // Variable_SetValue's to check.
    if ((kind == VALUE_REF || g_ManagedWritesLocked != 0) && ManagedChange_State().gameActive &&
        ManagedChange_IsManaged(object))
        return false;
    if (cell == nullptr) {
        if (object == nullptr || IsInstanceBuiltIn(object, id)) return false;
        cell = StoreCell(object, id);
    }
    if (cell == nullptr || HoldsObjectOfKind(cell, OBJECT_KIND_PROPERTY)) return false;
    // What Variable_Assign's copy and the caller's release of its value leave, in one move: the
    // array's owner claimed where either of them claims it, and the barrier of the copy.
    if (kind == VALUE_ARRAY && value->arr != nullptr) {
        RefArray* array = value->arr;
        if ((g_ArrayCopyOnWrite || cell->kind == VALUE_ARRAY) && array->owner == 0) array->owner = g_CurrentArrayOwner;
        GC_WriteBarrierInline(object, array->proxy);
    } else if (kind == VALUE_OBJECT && value->obj != nullptr) {
        GC_WriteBarrierInline(object, value->obj);
    }
    RValue old;
    RValue_CopyBits(&old, cell);
    RValue_CopyBits(cell, value);
    RValue_SetUndefined(value);
    RValue_Free(&old);
    return true;
}

}  // namespace

bool Variable_MoveIntoMember(CManagedObject* object, int32_t id, RValue* cell, RValue* value) {
    // The usual store of a loop: a string over a string or a number (a local that holds a word
    // of a text, say). Neither side has an owner to claim, a barrier to draw or a setter.
    if (cell != nullptr && value->kind == VALUE_STRING && (cell->kind == VALUE_STRING || RValue_IsPlainKind(cell->kind))) {
        RefString* old = cell->kind == VALUE_STRING ? cell->str : nullptr;
        RValue_CopyBits(cell, value);
        RValue_SetUndefined(value);
        RefString_ReleaseIfAny(old);
        return true;
    }
    return MoveIntoMemberGenerally(object, id, cell, value);
}

// ---- The global object ----

bool Variable_Global_GetValue(int32_t id, int32_t index, RValue* out, bool prepareWrite, bool prepareWrite2) {
    if (!GlobalHoldsSlots()) return false;
    CManagedObject* global = GlobalObject;
    RValue* cell = global->FindOrAddSlot(id);
    if (cell == nullptr) return false;
    if (prepareWrite && (cell->kind & RVALUE_KIND_MASK) != VALUE_ARRAY) {
        ArrayOwnerScope scope(global);
        MakeEmptyArray(cell, global);
    }
    const bool found = ReadCell(global, cell, index, out, prepareWrite, prepareWrite2);
    if ((out->kind & RVALUE_KIND_MASK) != VALUE_UNSET) return found;

    // An unset global named like a built-in function reads as that function.
    void* implementation = nullptr;
    const char* entryName = nullptr;
    if (s_running.findBuiltin != nullptr) {
        if (s_running.findBuiltin(Variable_GetName(id), &implementation, &entryName)) {
            auto* method = new CMethodObject();
            method->objectClass = &ObjectClass::kMethod;
            method->SetNative(implementation);
            method->name = entryName;
            RValue_Free(out);
            out->obj = method;
            out->flags = 0;
            out->kind = VALUE_OBJECT;
            GC_WriteBarrier(ContextStack_Top(), method);
            return true;
        }
    }
    return found;
}

void Variable_Global_SetValue(int32_t id, int32_t index, RValue* value) {
    if (GlobalObject == nullptr) return;
    ContextStackScope owner(GlobalObject);
    if (!GlobalHoldsSlots()) return;
    RValue* cell = GlobalObject->FindOrAddSlot(id);
    if (cell == nullptr) return;
    const uint32_t oldFlags = cell->flags;
    const bool wasUnset = (cell->kind & RVALUE_KIND_MASK) == VALUE_UNSET;
    Variable_Assign(cell, value, GlobalObject, index);
    cell->flags = wasUnset ? (RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE) : oldFlags;
}

void Variable_Global_Init() { s_globalMarks.assign(10000, 0); }

void Variable_Global_Clear() { std::vector<uint8_t>().swap(s_globalMarks); }

void Variable_Global_Mark(int32_t id) {
    if (id < VARIABLE_SLOT_BASE) return;
    const int64_t at = static_cast<int64_t>(id) - VARIABLE_SLOT_BASE;
    if (at >= kMaxGlobalMarks) return;
    while (at >= static_cast<int64_t>(s_globalMarks.size())) s_globalMarks.resize(s_globalMarks.size() + 1000, 0);
    s_globalMarks[static_cast<size_t>(at)] = 1;
}

uint8_t Variable_Global_IsMarked(int32_t id) {
    const int64_t at = static_cast<int64_t>(id) - VARIABLE_SLOT_BASE;
    if (at < 0 || at >= static_cast<int64_t>(s_globalMarks.size())) return 0;
    return s_globalMarks[static_cast<size_t>(at)];
}

int32_t Variable_Global_MarkCount() { return static_cast<int32_t>(s_globalMarks.size()); }

// Global slot i is the variable of slot id 100000 + i.
void Variable_Global_Save(IBuffer* buffer) {
    if (buffer == nullptr) return;
    const int32_t n = GlobalObject != nullptr ? static_cast<int32_t>(GlobalObject->slotCount) : 0;
    WriteS32(buffer, n);
    RValue undefined;
    RValue_SetUndefined(&undefined);
    for (int32_t i = 0; i < n; ++i) {
        const RValue* cell = OwnCell(GlobalObject, VARIABLE_SLOT_BASE + i);
        RValue_Serialise(cell != nullptr ? cell : &undefined, buffer);
    }
    WriteS32(buffer, static_cast<int32_t>(s_globalMarks.size()));
    for (uint8_t mark : s_globalMarks) WriteS32(buffer, mark);
}

SavedGlobals::~SavedGlobals() {
    for (RValue& v : values) RValue_Free(&v);
}

bool Variable_Global_Read(IBuffer* buffer, SavedGlobals* out) {
    if (buffer == nullptr || out == nullptr) return false;
    const int32_t n = GlobalObject != nullptr ? static_cast<int32_t>(GlobalObject->slotCount) : 0;
    RValue count;
    // Each value takes its kind word at the least: a count the bytes cannot hold is damage.
    if (!ReadS32(buffer, &count) || RValue_ToInt32(&count) != n || static_cast<int64_t>(n) * 4 > buffer->Remaining()) {
        ReportRuntimeError("Save game format has changed");
        return false;
    }
    out->values.assign(static_cast<size_t>(n), RValue{});
    for (RValue& v : out->values) RValue_SetUndefined(&v);
    for (int32_t i = 0; i < n; ++i) {
        if (!RValue_Deserialise(&out->values[static_cast<size_t>(i)], buffer)) {
            ReportRuntimeError("Save game format has changed");
            return false;
        }
    }
    RValue markCount;
    const bool markCountRead = ReadS32(buffer, &markCount);
    const int32_t m = markCountRead ? RValue_ToInt32(&markCount) : -1;
    if (m < 0 || m > kMaxGlobalMarks || static_cast<int64_t>(m) * 4 > buffer->Remaining()) {
        ReportRuntimeError("Save game format has changed");
        return false;
    }
    out->marks.assign(static_cast<size_t>(m), 0);
    for (int32_t i = 0; i < m; ++i) {
        RValue mark;
        ReadS32(buffer, &mark);
        out->marks[static_cast<size_t>(i)] = MarkIsSet(mark) ? 1 : 0;
    }
    return true;
}

void Variable_Global_Apply(SavedGlobals* saved) {
    const int32_t n = static_cast<int32_t>(saved->values.size());
    if (n > 0 && GlobalObject != nullptr) {
        ContextStackScope owner(GlobalObject);
        for (int32_t i = 0; i < n; ++i) {
            RValue* cell = GlobalObject->FindOrAddSlot(VARIABLE_SLOT_BASE + i);
            if (cell != nullptr) RValue_Assign(cell, &saved->values[static_cast<size_t>(i)]);
        }
    }
    s_globalMarks.swap(saved->marks);
}

bool Variable_Global_Load(IBuffer* buffer) {
    // Everything is read before anything is replaced, so a damaged block changes nothing.
    SavedGlobals saved;
    if (!Variable_Global_Read(buffer, &saved)) return false;
    Variable_Global_Apply(&saved);
    return true;
}

// ---- The global-scope chain ----
// The chain is the global object alone until the runtime links scopes behind it.

bool Variable_GlobalScope_Delete(int32_t id, int32_t index) {
    for (CManagedObject* scope = GlobalObject; scope != nullptr; scope = nullptr) {
        if (scope->slotCount == 0) continue;
        RValue* cell = scope->FindOrAddSlot(id);
        if (cell == nullptr || (cell->kind & RVALUE_KIND_MASK) == VALUE_UNSET) continue;
        if ((cell->flags & RVALUE_FLAG_CONFIGURABLE) == 0) return false;
        RValue unset;
        RValue_SetUnset(&unset);
        ContextStackScope owner(scope);
        Variable_Assign(cell, &unset, scope, index);
        break;
    }
    return true;
}

void Variable_GlobalScope_SetValue(int32_t id, int32_t index, RValue* value) {
    CManagedObject* head = GlobalObject;
    if (head == nullptr) return;
    CManagedObject* target = head;
    for (CManagedObject* scope = head; scope != nullptr; scope = nullptr) {
        const RValue* cell = OwnCell(scope, id);
        if (cell != nullptr && (cell->kind & RVALUE_KIND_MASK) != VALUE_UNSET) {
            target = scope;
            break;
        }
    }
    RValue* cell = target->FindOrAddSlot(id);
    if (cell == nullptr) return;
    if (HoldsObjectOfKind(cell, OBJECT_KIND_ACCESSOR)) {
        if (s_running.callSetter != nullptr) s_running.callSetter(cell->obj, target, value);
        return;
    }
    ContextStackScope owner(target);
    const uint32_t oldFlags = cell->flags;
    const bool wasUnset = (cell->kind & RVALUE_KIND_MASK) == VALUE_UNSET;
    Variable_Assign(cell, value, target, index);
    cell->flags = wasUnset ? (RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE) : oldFlags;
}

// ---- Targets ----

bool Variable_GetFromObject(int32_t objectIndex, int32_t id, int32_t index, RValue* out, bool prepareWrite,
                            bool prepareWrite2) {
    CInstanceBase* instance = Targets_FirstLiveOfObject(objectIndex);
    if (instance == nullptr) {
        g_VariableNoInstance = true;
        return false;
    }
    return Variable_GetValue(instance, id, index, out, prepareWrite, prepareWrite2);
}

bool Variable_GetFromObjectLenient(int32_t objectIndex, int32_t id, int32_t index, RValue* out, bool prepareWrite,
                                   bool prepareWrite2) {
    CInstanceBase* instance = Targets_FirstLiveOfObject(objectIndex);
    if (instance == nullptr) return true;
    return Variable_GetValue(instance, id, index, out, prepareWrite, prepareWrite2);
}

bool Variable_GetFromInstanceId(int32_t instanceId, int32_t id, int32_t index, RValue* out, bool prepareWrite,
                                bool prepareWrite2) {
    CInstanceBase* instance = Targets_Find(instanceId);
    if (instance == nullptr || !instance->IsPresent()) {
        g_VariableNoInstance = true;
        return false;
    }
    return Variable_GetValue(instance, id, index, out, prepareWrite, prepareWrite2);
}

bool Variable_GetFromInstanceIdLenient(int32_t instanceId, int32_t id, int32_t index, RValue* out,
                                       bool prepareWrite, bool prepareWrite2) {
    CInstanceBase* instance = Targets_Find(instanceId);
    if (instance == nullptr || !instance->IsPresent()) return true;
    return Variable_GetValue(instance, id, index, out, prepareWrite, prepareWrite2);
}

bool Variable_GetFromTarget(int32_t target, int32_t id, int32_t index, RValue* out, bool prepareWrite,
                            bool prepareWrite2) {
    g_VariableNoInstance = false;
    if (target >= INSTANCE_ID_BASE) return Variable_GetFromInstanceId(target, id, index, out, prepareWrite, prepareWrite2);
    if (target >= 0) return Variable_GetFromObject(target, id, index, out, prepareWrite, prepareWrite2);
    if (target == TARGET_ALL) {
        if (CInstanceBase* instance = FirstLiveInRoom())
            return Variable_GetValue(instance, id, index, out, prepareWrite, prepareWrite2);
    }
    g_VariableNoInstance = true;
    return false;
}

bool Variable_GetFromTargetChecked(int32_t target, int32_t id, int32_t index, RValue* out, bool prepareWrite,
                                   bool prepareWrite2) {
    g_VariableNoInstance = false;
    ArrayIndexError_Clear();
    bool ok;
    if (target >= INSTANCE_ID_BASE) {
        CInstanceBase* instance = Targets_Find(target);
        ok = (instance == nullptr || !instance->IsPresent())
                 ? true
                 : Variable_GetValue(instance, id, index, out, prepareWrite, prepareWrite2);
    } else if (target >= 0) {
        ok = Variable_GetFromObjectLenient(target, id, index, out, prepareWrite, prepareWrite2);
    } else if (target == TARGET_GLOBAL) {
        ok = Variable_Global_GetValue(id, index, out, prepareWrite, prepareWrite2);
    } else if (target == TARGET_ALL) {
        if (!Targets_World().RoomPresent()) return false;
        CInstanceBase* instance = FirstLiveInRoom();
        if (instance == nullptr) g_VariableNoInstance = true;
        ok = instance != nullptr && Variable_GetValue(instance, id, index, out, prepareWrite, prepareWrite2);
    } else {
        // noone, and any other negative target: no value.
        RValue_Free(out);
        RValue_SetUndefined(out);
        return true;
    }
    if (!ok) ReportReadFailure(target, id, index);
    return ok;
}

bool RValue_GetVariable(const RValue* holder, int32_t id, int32_t index, RValue* out, bool prepareWrite,
                        bool prepareWrite2) {
    if ((holder->kind & RVALUE_KIND_MASK) == VALUE_OBJECT && holder->obj != nullptr) {
        CManagedObject* object = holder->obj;
        g_VariableNoInstance = false;
        ArrayIndexError_Clear();
        if (Variable_GetValue(object, id, index, out, prepareWrite, prepareWrite2)) return true;
        const int32_t printed = IsInstance(object) ? AsInstance(object)->objectIndex : -1;
        if (g_ArrayIndexError.set) {
            ReportRuntimeError("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", g_ArrayIndexError.index,
                               g_ArrayIndexError.length, printed, id, id, index);
        } else {
            ReportRuntimeError("Unable to get variable %s from object %016" PRIX64 "\n", Variable_GetName(id),
                               static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)));
        }
        return false;
    }
    return Variable_GetFromTargetChecked(HolderTarget(holder), id, index, out, prepareWrite, prepareWrite2);
}

bool RValue_GetVariableForContext(const RValue* holder, int32_t id, int32_t index, RValue* out, CManagedObject* self,
                                  CManagedObject* other) {
    if ((holder->kind & RVALUE_KIND_MASK) == VALUE_OBJECT && holder->obj != nullptr)
        return Variable_GetValue(holder->obj, id, index, out);
    if (!IsNumberKind(holder->kind)) return false;
    int32_t target = HolderTarget(holder);
    if (target == TARGET_SELF && IsInstance(self)) target = AsInstance(self)->id;
    if (target == TARGET_OTHER && IsInstance(other)) target = AsInstance(other)->id;
    ArrayIndexError_Clear();
    if (Variable_GetFromTarget(target, id, index, out)) return true;
    ReportReadFailure(target, id, index);
    return false;
}

bool Variable_SetOnTarget(int32_t target, int32_t id, int32_t index, RValue* value) {
    if (target == TARGET_ALL) {
        std::vector<CInstanceBase*> found;
        Targets_World().VisitActive(Collect, &found);
        if (found.empty()) {
            ReportRuntimeError("Unable to find any instance for object index '%d'", target);
            return false;
        }
        bool result = false;
        for (CInstanceBase* i : found) result = Variable_SetValue(i, id, index, value);
        return result;
    }
    if (target >= INSTANCE_ID_BASE) {
        CInstanceBase* instance = Targets_Find(target);
        if (instance == nullptr) {
            ReportRuntimeError("Unable to find any instance for object index '%d'", target);
            return false;
        }
        if (!instance->IsPresent()) return false;
        return Variable_SetValue(instance, id, index, value);
    }
    if (target >= 0) {
        // Taken before the writes: a setter may move instances between lists.
        std::vector<CInstanceBase*> found;
        Targets_World().VisitObject(target, OBJECT_WALK_OWN | OBJECT_WALK_CHANGES | OBJECT_WALK_ACTIVATIONS, AddOnce,
                                    &found);
        if (found.empty()) {
            ReportRuntimeError("Unable to find any instance for object index '%d' name '%s'", target,
                               ObjectNameOrNull(target));
            return false;
        }
        bool result = false;
        for (CInstanceBase* i : found) result = Variable_SetValue(i, id, index, value);
        return result;
    }
    return false;
}

bool RValue_SetVariableOnTarget(const RValue* holder, int32_t id, int32_t index, RValue* value) {
    if ((holder->kind & RVALUE_KIND_MASK) == VALUE_OBJECT && holder->obj != nullptr)
        return Variable_SetValue(holder->obj, id, index, value);
    if (IsNumberKind(holder->kind)) return Variable_SetOnTarget(HolderTarget(holder), id, index, value);
    return false;
}

void RValue_SetVariable(const RValue* holder, int32_t id, int32_t index, RValue* value) {
    if ((holder->kind & RVALUE_KIND_MASK) == VALUE_OBJECT && holder->obj != nullptr) {
        Variable_SetValue(holder->obj, id, index, value);
        return;
    }
    Variable_AssignOnTarget(HolderTarget(holder), id, index, value);
}

bool Variable_AssignOnTarget(int32_t target, int32_t id, int32_t index, RValue* value) {
    std::vector<CInstanceBase*> found;
    if (target == TARGET_ALL) {
        Targets_World().VisitActive(Collect, &found);
    } else if (target >= INSTANCE_ID_BASE) {
        CInstanceBase* instance = Targets_Find(target);
        if (instance != nullptr && instance->IsPresent()) found.push_back(instance);
    } else if (target >= 0) {
        Targets_World().VisitObject(target, OBJECT_WALK_OWN | OBJECT_WALK_CHANGES, AddOnce, &found);
    } else {
        return false;
    }
    for (CInstanceBase* i : found) AssignSlot(i, id, index, value);
    return true;
}

CInstance* Variable_FindTargetInstance(int32_t target) {
    if (target >= 0 && target < INSTANCE_ID_BASE) {
        if (CInstanceBase* first = FirstOf(target, OBJECT_WALK_OWN)) {
            if (CInstanceBase* i = FirstOf(target, OBJECT_WALK_ACTIVATIONS | OBJECT_WALK_PENDING_LIVE))
                return AsWorldInstance(i);
            if (CInstanceBase* i = FirstOf(target, OBJECT_WALK_CHANGES | OBJECT_WALK_PENDING_LIVE))
                return AsWorldInstance(i);
            return AsWorldInstance(first);
        }
    }
    if (CInstanceBase* instance = Targets_Find(target)) return AsWorldInstance(instance);
    ReportRuntimeError("Unable to find any instance for object index '%d' name '%s'", target,
                       ObjectNameOrNull(target));
    return nullptr;
}

const char* Variable_GetTargetName(CManagedObject* self, CManagedObject* other, int32_t target) {
    CManagedObject* p = Targets_World().FirstOfTarget(target, self, other, false);
    if (p == nullptr) {
        g_VariableNoInstance = true;
        return "<unknown_object>";
    }
    if (p->kind == OBJECT_KIND_INSTANCE) {
        const char* name = Targets_World().ObjectName(AsInstance(p)->objectIndex);
        if (name == nullptr) {
            g_VariableNoInstance = true;
            return "<unknown_object>";
        }
        return name;
    }
    if (p->kind == OBJECT_KIND_ACCESSOR) return "accessor";
    if (p->kind == OBJECT_KIND_METHOD) return "function";
    const char* name = p->ClassName();
    if (name == nullptr) {
        g_VariableNoInstance = true;
        return "<unknown_object>";
    }
    const char* rest = name;
    if (std::strncmp(rest, "qel_Script", 10) == 0 && std::strlen(rest) >= 11) rest += 11;
    return std::strncmp(rest, "___struct___", 12) == 0 ? "struct" : name;
}
