// Variables, instance variables and struct members reached by name or by slot id, listed,
// counted, removed and visited, and the statics struct of a function or struct.
#include "Files/Function/Function_Variable.h"

#include <cstring>
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_Scalar.h"
#include "Files/Function/Function_Type.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Files/Variable/Interpreter/Variable_Managed.h"
#include "Platform/Thread.h"

namespace {

constexpr int32_t kNoSlot = -1;

CManagedObject* AsObject(CInstance* instance) { return reinterpret_cast<CManagedObject*>(instance); }

// The record of a string argument that has text, or null.
RefString* NameRecord(int32_t argc, const RValue* args, int32_t index) {
    if (index >= argc || (args[index].kind & RVALUE_KIND_MASK) != VALUE_STRING) return nullptr;
    RefString* record = args[index].str;
    return record != nullptr && record->text != nullptr ? record : nullptr;
}

// A name argument's text, as Arg_GetString gives it.
const char* NameText(int32_t argc, RValue* args, int32_t index) {
    const RefString* record = NameRecord(argc, args, index);
    return record != nullptr ? record->text : Arg_GetString(argc, args, index);
}

// The slot a name argument is read from (kNoSlot when the name has none) or, with add set, written
// to. A string argument's record remembers its slot; any other argument is named by its text,
// which the caller passes when it has already asked for it (asking again would report a refused
// argument twice).
int32_t SlotOfName(int32_t argc, RValue* args, int32_t index, bool add, const char* text = nullptr) {
    RefString* record = NameRecord(argc, args, index);
    if (record == nullptr && text == nullptr) text = Arg_GetString(argc, args, index);
    const int32_t slot = record != nullptr ? Variable_MemberSlotOfRecord(record, add) : Variable_FindMemberSlot(text, add);
    return slot >= 0 ? slot : kNoSlot;
}

// The cell of the own member of OBJECT (not an instance) that NAME names, when the record
// remembers its slot; null otherwise.
[[gnu::always_inline]] inline RValue* RememberedOwnMember(const CManagedObject* object, const RefString* name) {
    if (object == nullptr || name == nullptr || object->kind == OBJECT_KIND_INSTANCE ||
        (name->form >> REFSTRING_SLOT_SHIFT) != g_VariableNames.slotGeneration)
        return nullptr;
    const int32_t slot = name->nameSlot;
    if (RValue* cell = object->SlotCell(slot)) return cell;
    return object->properties != nullptr ? object->properties->Find(slot) : nullptr;
}

// The cell of a struct's own member that the first two arguments name (the struct, then a string
// whose record remembers its slot), or null. Nearly every call of the struct built-ins names a
// member of a struct by a literal or a kept string, which has been looked up before: the cell is
// then one map probe away. Null leaves the call to the general way (instances, ids, members met
// first through a prototype, names not seen yet), which finds the same cell when there is one.
[[gnu::always_inline]] inline RValue* KnownOwnMember(int32_t argc, const RValue* args) {
    if (argc < 2 || (args[0].kind & RVALUE_KIND_MASK) != VALUE_OBJECT || (args[1].kind & RVALUE_KIND_MASK) != VALUE_STRING)
        return nullptr;
    return RememberedOwnMember(args[0].obj, args[1].str);
}

// The same for the answers without the call, which take exactly a struct value and a string
// value (anything else is the call's).
[[gnu::always_inline]] inline RValue* QuickOwnMember(const RValue* args) {
    if (args[0].kind != VALUE_OBJECT || args[1].kind != VALUE_STRING) return nullptr;
    return RememberedOwnMember(args[0].obj, args[1].str);
}

// Numbers, booleans and undefined: values that a read or a store moves as they lie, with nothing
// to count, no owner to claim and no accessor to run.
bool IsPlainValue(const RValue& v) { return RValue_IsPlainKind(v.kind); }

int32_t SlotForReading(const char* name) {
    const int32_t slot = Variable_FindMemberSlot(name, false);
    return slot >= 0 ? slot : kNoSlot;
}

bool IsInstanceBuiltin(int32_t slot) { return slot >= 0 && slot < Variable_BuiltIn_FirstGlobal(); }

// The object an argument names: an object value, or the first instance an id names.
CManagedObject* Target(int32_t argc, RValue* args, int32_t index, CInstance* self, CInstance* other) {
    if (index < argc && (args[index].kind & RVALUE_KIND_MASK) == VALUE_OBJECT) return args[index].obj;
    const int32_t id = Arg_GetInt32(argc, args, index);
    InstanceIterator it;
    it.Begin(id, AsObject(self), AsObject(other));
    return it.Current();
}

// Reads the slot into result; an unset or failed read gives undefined.
void ReadInto(RValue& result, CManagedObject* object, int32_t slot) {
    RValue_Free(&result);
    RValue_SetUnset(&result);
    Variable_GetValue(object, slot, ARRAY_INDEX_NONE, &result);
    if ((result.kind & RVALUE_KIND_MASK) == VALUE_UNSET) RValue_SetUndefined(&result);
}

bool HasValue(CManagedObject* object, int32_t slot) {
    RValue scratch;
    RValue_SetUnset(&scratch);
    const bool found = Variable_GetValue(object, slot, ARRAY_INDEX_NONE, &scratch);
    const bool set = (scratch.kind & RVALUE_KIND_MASK) != VALUE_UNSET;
    RValue_Free(&scratch);
    return found && set;
}

// The name checks of the set forms; false when the name is refused (and errors are raised).
bool NameAllowed(const char* name, const char* emptyMessage) {
    if (std::strncmp(name, "@@", 2) == 0) {
        ReportRuntimeError("illegal to use internal names (names that start with @@)");
        return false;
    }
    if (name[0] == '\0') {
        ReportRuntimeError("%s", emptyMessage);
        return false;
    }
    return true;
}

// The direct store of the pre and post forms: the member's own cell is assigned, past setters
// and read-only marks. The cell's value before the store goes to *previous when given.
void StoreDirect(CManagedObject* target, int32_t slot, const RValue* value, RValue* previous) {
    if (ManagedChange_CheckWrite(target, slot, value)) return;
    ContextStackScope owner(target);
    RValue* cell = target->FindOrAddSlot(slot);
    if (cell == nullptr) return;
    if (previous) {
        RValue_Free(previous);
        RValue_Copy(previous, cell);
    }
    Variable_Assign(cell, value, target, ARRAY_INDEX_NONE);
}

enum class SetForm { Plain, Pre, Post };

void SetMember(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args, SetForm form) {
    const char* name = NameText(argc, args, 1);
    const bool named = NameAllowed(name, form == SetForm::Pre ? "illegal to use empty names"
                                                              : "variable_struct_set: illegal to use empty names");
    (void)named;  // with errors suppressed the store goes on under the refused name
    CManagedObject* target = Target(argc, args, 0, self, other);
    if (target == nullptr) return;
    const int32_t slot = SlotOfName(argc, args, 1, true, name);
    RValue value;
    RValue_SetUndefined(&value);
    if (argc > 2) RValue_Copy(&value, &args[2]);
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&value};
    const bool direct = form != SetForm::Plain && target != GlobalObject && slot > Variable_BuiltIn_FirstGlobal();
    if (direct) {
        StoreDirect(target, slot, &value, form == SetForm::Post ? &result : nullptr);
    } else {
        if (form == SetForm::Post) ReadInto(result, target, slot);
        Variable_SetValue(target, slot, ARRAY_INDEX_NONE, &value);
    }
    if (form == SetForm::Pre) Result_SetCopy(result, &value);
}

}  // namespace

namespace {

bool HasMemberSlot(CManagedObject* object, int32_t slot) {
    if (slot == kNoSlot || object == nullptr) return false;
    if (object->kind == OBJECT_KIND_INSTANCE) return HasValue(object, slot);
    // Bounded by the object table: a prototype loop cannot hold the walk.
    int32_t steps = 0;
    for (const CManagedObject* o = object; o != nullptr && steps < (1 << 24); o = o->prototype, ++steps) {
        if (o->slots != nullptr) return true;
        if (o->properties != nullptr && o->properties->Find(slot) != nullptr) return true;
    }
    return false;
}

}  // namespace

bool Struct_HasMember(CManagedObject* object, const char* name) { return HasMemberSlot(object, SlotForReading(name)); }

FUNCTION_BUILTIN(F_VariableGlobalExists) {
    const int32_t slot = SlotOfName(argc, args, 0, false);
    Result_SetBool(result, slot != kNoSlot && GlobalObject != nullptr && HasValue(GlobalObject, slot));
}

FUNCTION_BUILTIN(F_VariableGlobalGet) {
    const char* name = Arg_GetString(argc, args, 0);
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (IsInstanceBuiltin(builtin) || GlobalObject == nullptr) return;
    ReadInto(result, GlobalObject, builtin >= 0 ? builtin : Variable_GetSlotId(name));
}

FUNCTION_BUILTIN(F_VariableGlobalSet) {
    const char* name = Arg_GetString(argc, args, 0);
    const int32_t builtin = Variable_BuiltIn_Find(name);
    if (IsInstanceBuiltin(builtin) || GlobalObject == nullptr) return;
    RValue value;
    RValue_SetUndefined(&value);
    if (argc > 1) RValue_Copy(&value, &args[1]);
    if (builtin >= 0)
        Variable_SetValue(GlobalObject, builtin, ARRAY_INDEX_NONE, &value);
    else
        Variable_Global_SetValue(Variable_GetOrAddSlot(name), ARRAY_INDEX_NONE, &value);
    RValue_Free(&value);
}

namespace {

// The answers that need no call: an own member of a struct named by a string that has been
// looked up before, read as it lies (a number or a string: nothing to claim, no getter) or
// overwritten with a number where it holds a number or nothing (no setter sits on such a cell).
// None adds or removes a member, so whatever cells a caller holds stay good.
// (The name is let go of as the call's release of its arguments would let go of it: a string
// exactly of its kind.)
// The name's release that ends an answer. A record something else still holds (the code's
// literal, nearly always) only loses a count: the answer's way then has no call in it, and needs
// no registers saved for one. The rest is a jump to the full release.
[[gnu::noinline]] bool ReleaseName(RefString* name) {
    RefString_Release(name);
    return true;
}
[[gnu::always_inline]] inline bool LetGoOfName(RefString* name) {
    if (!Strings_SharedNow() && name->refCount > 1) [[likely]] {
        --name->refCount;
        return true;
    }
    return ReleaseName(name);
}

bool QuickExists(RValue* args, int32_t argc, CManagedObject*) {
    if (argc != 2 || QuickOwnMember(args) == nullptr) return false;
    RefString* name = args[1].str;
    args[1].val = 1.0;
    args[1].flags = 0;
    args[1].kind = VALUE_BOOL;
    return LetGoOfName(name);
}

// Whether a get reads the cell with a plain copy: a number, a string, a struct or an array; only
// a member with a getter (a property object) needs the general read to run it.
inline bool ReadsAsItLies(const RValue& cell) {
    const uint32_t kind = cell.kind;
    if (IsPlainValue(cell) || kind == VALUE_STRING || kind == VALUE_ARRAY) return true;
    return kind == VALUE_OBJECT && cell.obj != nullptr && cell.obj->kind != OBJECT_KIND_PROPERTY;
}

// The own member cell a get reads with a plain copy.
[[gnu::always_inline]] inline RValue* OwnMemberToRead(int32_t argc, const RValue* args) {
    RValue* cell = KnownOwnMember(argc, args);
    return cell != nullptr && ReadsAsItLies(*cell) ? cell : nullptr;
}

// The read of such a cell: an array nobody owns yet is claimed by the running scope on its way
// out, as every read of an array member claims it.
inline void CopyMemberOut(RValue* out, RValue* cell) {
    if (cell->kind == VALUE_ARRAY && g_ArrayCopyOnWrite && cell->arr != nullptr && cell->arr->owner == 0)
        cell->arr->owner = g_CurrentArrayOwner;
    RValue_Copy(out, cell);
}

// QuickGet of a member that holds a string, a struct or an array. The copy takes its reference
// before the name lets go of its own: the member may hold the name's very record.
[[gnu::noinline]] bool QuickGetCounted(RValue* args, RValue* cell) {
    RefString* name = args[1].str;
    CopyMemberOut(&args[1], cell);
    RefString_Release(name);
    return true;
}

bool QuickGet(RValue* args, int32_t argc, CManagedObject*) {
    RValue* cell = argc == 2 ? QuickOwnMember(args) : nullptr;
    if (cell == nullptr || !ReadsAsItLies(*cell)) return false;
    if (!IsPlainValue(*cell)) return QuickGetCounted(args, cell);
    // A number is copied as it lies, with nothing to count or claim.
    RefString* name = args[1].str;
    RValue_CopyBits(&args[1], cell);
    return LetGoOfName(name);
}

// Whether a set overwrites the cell as it lies: a number over a number or over nothing. The name
// needs no check of its own: a record remembers the slot of no name the general store refuses.
inline bool WritesAsItLies(const RValue& value, const RValue& cell) {
    return IsPlainValue(value) && (cell.kind == VALUE_UNSET || IsPlainValue(cell));
}

bool QuickSet(RValue* args, int32_t argc, CManagedObject*) {
    RValue* cell = argc == 3 ? QuickOwnMember(args) : nullptr;
    if (cell == nullptr || !WritesAsItLies(args[2], *cell)) return false;
    RValue_CopyBits(cell, &args[2]);
    RefString* name = args[1].str;
    RValue_SetUndefined(&args[2]);
    return LetGoOfName(name);
}

bool QuickGetNames(RValue* args, int32_t argc, CManagedObject* self);  // with the listing below

}  // namespace

QuickCallFn Function_QuickCallOf(BuiltinFn implementation) {
    if (implementation == F_VariableInstanceExists) return QuickExists;
    if (implementation == F_VariableInstanceGet) return QuickGet;
    if (implementation == F_VariableInstanceSet) return QuickSet;
    if (implementation == F_VariableInstanceGetNames) return QuickGetNames;
    if (implementation == F_Method) return Method_QuickBind;
    if (QuickCallFn quick = Ds_QuickCallOf(implementation)) return quick;
    if (QuickCallFn quick = Maths_QuickCallOf(implementation)) return quick;
    return Type_QuickCallOf(implementation);
}

FUNCTION_BUILTIN(F_VariableInstanceExists) {
    if (KnownOwnMember(argc, args) != nullptr) {
        Result_SetBool(result, true);
        return;
    }
    const int32_t slot = SlotOfName(argc, args, 1, false);
    Result_SetBool(result, false);
    if (argc > 0 && (args[0].kind & RVALUE_KIND_MASK) == VALUE_OBJECT) {
        Result_SetBool(result, HasMemberSlot(args[0].obj, slot));
        return;
    }
    InstanceIterator it;
    it.Begin(Arg_GetInt32(argc, args, 0), AsObject(self), AsObject(other));
    for (CManagedObject* o = it.Current(); o != nullptr; it.Next(), o = it.Current()) {
        if (o->kind == OBJECT_KIND_INSTANCE && !static_cast<CInstance*>(o)->IsLive()) continue;
        if (HasMemberSlot(o, slot)) {
            Result_SetBool(result, true);
            return;
        }
    }
}

FUNCTION_BUILTIN(F_VariableInstanceGet) {
    // An own member without a getter is read with a copy; anything else takes the general read.
    if (RValue* cell = OwnMemberToRead(argc, args)) {
        RValue_Free(&result);
        CopyMemberOut(&result, cell);
        return;
    }
    const int32_t slot = SlotOfName(argc, args, 1, false);
    CManagedObject* target = Target(argc, args, 0, self, other);
    if (target == nullptr || slot == kNoSlot) return;
    ReadInto(result, target, slot);
}

FUNCTION_BUILTIN(F_VariableInstanceSet) {
    // A number stored over a number (or into a member that is there but unset) is the whole
    // store: nothing counted moves, no setter can sit on a number cell. A refused name still
    // takes the general way, which reports it.
    if (argc >= 3) {
        RValue* cell = KnownOwnMember(argc, args);
        if (cell != nullptr && WritesAsItLies(args[2], *cell)) {
            RValue_CopyBits(cell, &args[2]);
            return;
        }
    }
    SetMember(result, self, other, argc, args, SetForm::Plain);
}
FUNCTION_BUILTIN(F_VariableStructSetPre) { SetMember(result, self, other, argc, args, SetForm::Pre); }
FUNCTION_BUILTIN(F_VariableStructSetPost) { SetMember(result, self, other, argc, args, SetForm::Post); }

namespace {

// Code that lists a struct's names nearly always reads each member by the name it got, over and
// over: each member id's name is one record kept while the name tables stand, already knowing its
// slot, so the listing allocates no text and each read finds its member in one probe. Members
// named like a built-in variable ("x", "id") have ids below the game's own and are kept apart.
// Main thread only: other threads make their own text.
std::vector<RefString*> s_memberNameRecords;   // by id above VARIABLE_SLOT_BASE
std::vector<RefString*> s_builtinNameRecords;  // by id below it
uint32_t s_memberNameRecordsEpoch = 0;
constexpr size_t kMostKeptNames = size_t{1} << 20;

// A new reference to the kept record of a member's name, or null when the name is not kept.
RefString* KeptMemberName(int32_t id, const char* name) {
    if (id < 0 || !Thread_IsMain()) return nullptr;
    if (s_memberNameRecordsEpoch != g_VariableNames.epoch) {
        // Ids may name other members now.
        for (auto* records : {&s_memberNameRecords, &s_builtinNameRecords}) {
            for (RefString* record : *records) RefString_ReleaseIfAny(record);
            records->clear();
        }
        s_memberNameRecordsEpoch = g_VariableNames.epoch;
    }
    const bool builtin = id < VARIABLE_SLOT_BASE;
    std::vector<RefString*>& records = builtin ? s_builtinNameRecords : s_memberNameRecords;
    const size_t at = static_cast<size_t>(builtin ? id : id - VARIABLE_SLOT_BASE);
    if (at >= kMostKeptNames) return nullptr;
    if (at >= records.size()) records.resize(at + 1, nullptr);
    RefString*& record = records[at];
    if (record == nullptr) {
        record = RefString_Create(name);
        Variable_MemberSlotOfRecord(record, false);
    }
    return RefString_AddRef(record);
}

// The text of a listed member's name, as a string value that holds its own reference.
RValue NameValue(int32_t id, const char* name) {
    RValue text;
    if (RefString* kept = KeptMemberName(id, name)) {
        text.str = kept;
        text.flags = 0;
        text.kind = VALUE_STRING;
    } else {
        RValue_InitString(&text, name);
    }
    return text;
}

// The names of the target's own members as a new array in result.
void ListMemberNames(RValue& result, CManagedObject* target, CInstance* self) {
    RefArray* array = Result_NewArray(result);
    if (target == nullptr || target->properties == nullptr) return;
    const PropertyMap* map = target->properties;
    // The new array is nobody else's: the names move into its items. Should it not grow to
    // hold them all, each name goes in by the general store, which reports what does not fit.
    const bool room = RefArray_Grow(array, map->Count() - 1);
    int32_t stored = 0;
    for (int i = 0; i < map->Capacity(); ++i) {
        if (!map->IsOccupied(i)) continue;
        const char* name = Variable_GetName(map->KeyAt(i));
        if (std::strncmp(name, "<u", 2) == 0) continue;
        RValue text = NameValue(map->KeyAt(i), name);
        if (room) {
            RValue_CopyBits(&array->items[stored++], &text);
            continue;
        }
        Array_SetElement(&result, &text, AsObject(self), stored++);
        RValue_Free(&text);
    }
    RefArray_Resize(array, stored);
}

// A struct's names listed without the call: the one thing made is the array of names, and a
// struct argument holds nothing to let go of. Instances, ids, other threads and a listing the
// array limit would cut (which the call reports) take the call.
bool QuickGetNames(RValue* args, int32_t argc, CManagedObject* self) {
    if (argc != 1 || args[0].kind != VALUE_OBJECT || !Thread_IsMain()) return false;
    CManagedObject* target = args[0].obj;
    if (target == nullptr || target->kind == OBJECT_KIND_INSTANCE) return false;
    if (target->properties != nullptr && target->properties->Count() > g_ArrayGrowLimit) return false;
    RValue names;
    RValue_SetUndefined(&names);
    ListMemberNames(names, target, reinterpret_cast<CInstance*>(self));
    RValue_CopyBits(&args[0], &names);
    return true;
}

}  // namespace

FUNCTION_BUILTIN(F_VariableInstanceGetNames) { ListMemberNames(result, Target(argc, args, 0, self, other), self); }

FUNCTION_BUILTIN(F_VariableInstanceNamesCount) {
    CManagedObject* target = Target(argc, args, 0, self, other);
    if (target == nullptr) {
        Result_SetReal(result, -1);
        return;
    }
    Result_SetReal(result, target->properties != nullptr ? target->properties->Count() : 0);
}

FUNCTION_BUILTIN(F_VariableStructRemove) {
    const char* name = Arg_GetString(argc, args, 1);
    CManagedObject* target = Target(argc, args, 0, self, other);
    const int32_t slot = SlotOfName(argc, args, 1, false, name);
    if (target == nullptr || slot == kNoSlot || target->properties == nullptr) return;
    PropertyMap* map = target->properties;
    int at = map->FindSlot(slot);
    // A member named like a built-in variable is stored under the name map's id.
    if (at < 0)
        if (const int32_t* entry = Variable_FindNameEntry(name)) at = map->FindSlot(*entry);
    if (at < 0) return;
    map->RemoveAt(at);
}

FUNCTION_BUILTIN(F_VariableGetHash) {
    const char* name = Arg_GetString(argc, args, 0);
    Result_SetReal(result, std::strcmp(name, "@@Dispose@@") == 0 ? -1 : Variable_GetOrAddSlot(name));
}

FUNCTION_BUILTIN(F_StructGetFromHash) {
    const int32_t slot = Arg_GetInt32(argc, args, 1);
    CManagedObject* target = Target(argc, args, 0, self, other);
    if (target == nullptr) return;
    ReadInto(result, target, slot);
}

FUNCTION_BUILTIN(F_StructSetFromHash) {
    const int32_t slot = Arg_GetInt32(argc, args, 1);
    CManagedObject* target = Target(argc, args, 0, self, other);
    if (target == nullptr) return;
    RValue value;
    RValue_SetUndefined(&value);
    if (argc > 2) RValue_Copy(&value, &args[2]);
    Variable_SetValue(target, slot, ARRAY_INDEX_NONE, &value);
    RValue_Free(&value);
}

FUNCTION_BUILTIN(F_StructForeach) {
    if (argc < 1 || args[0].kind != VALUE_OBJECT || args[0].obj == nullptr) {
        ReportRuntimeError("struct_foreach :: argument 0 should be of type struct");
        return;
    }
    const RValue* function = Arg_GetMethod(argc, args, 1, self, other);
    if (function == nullptr) return;
    const RValue callable = *function;
    CManagedObject* object = args[0].obj;
    // The map is looked at afresh before every step: members the callback adds or removes
    // change what is visited from then on.
    for (int i = 0; object->properties != nullptr && i < object->properties->Capacity(); ++i) {
        PropertyMap* map = object->properties;
        if (!map->IsOccupied(i)) continue;
        RValue pair[2];
        RValue_InitString(&pair[0], Variable_GetName(map->KeyAt(i)));
        // A counted copy: the callback may overwrite or remove the member it is given.
        RValue_Copy(&pair[1], map->ValueAt(i));
        struct Release {
            RValue* v;
            ~Release() {
                RValue_Free(&v[0]);
                RValue_Free(&v[1]);
            }
        } release{pair};
        RValue* list[2] = {&pair[0], &pair[1]};
        ScopedValue ignored;
        VM_CallMethod(AsObject(self), AsObject(other), &ignored.value, 2, &callable, list);
    }
}

FUNCTION_BUILTIN(F_StaticGet) {
    if (argc > 0 && args[0].kind == VALUE_OBJECT && args[0].obj != nullptr &&
        args[0].obj->kind != OBJECT_KIND_INSTANCE) {
        CManagedObject* object = args[0].obj;
        CManagedObject* statics = nullptr;
        if (object->ClassName() != nullptr && std::strcmp(object->ClassName(), "method") == 0 &&
            object->kind == OBJECT_KIND_METHOD)
            statics = static_cast<CMethodObject*>(object)->statics;
        else
            statics = object->prototype;
        if (statics != nullptr) Result_SetObject(result, statics);
        return;
    }
    CManagedObject* statics = Script_GetStatics(Arg_GetInt32(argc, args, 0));
    if (statics != nullptr) Result_SetObject(result, statics);
}

FUNCTION_BUILTIN(F_StaticSet) {
    CManagedObject* s = Arg_GetStruct(argc, args, 0);
    CManagedObject* t = Arg_GetStruct(argc, args, 1);
    if (s == nullptr) return;
    int32_t steps = 0;
    for (const CManagedObject* p = t; p != nullptr && steps < (1 << 24); p = p->prototype, ++steps) {
        if (p == s) {
            ReportRuntimeError("static_set :: infinite loop detected, unable to set");
            return;
        }
    }
    s->prototype = t;
    GC_WriteBarrier(s, t);
}
