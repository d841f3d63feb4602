// Construction with new, static inheritance, the language's typeof / instanceof / delete, the
// text form of a struct, and the internal built-ins through which compiled code reaches them.
#include <cstring>
#include <iterator>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/JS_Construct.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Variable/Interpreter/Variable_Targets.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Platform/MemoryManager.h"

ConstructorSlot g_ConstructorSlots[kConstructorSlotCount];

namespace {

constexpr int32_t kReservedSlotId = 99999;
constexpr int kMaxChainHops = 100000;

CManagedObject* AsObject(CInstance* instance) { return reinterpret_cast<CManagedObject*>(instance); }

void SetObjectResult(RValue& result, CManagedObject* object) {
    RValue_Free(&result);
    result.obj = object;
    result.kind = VALUE_OBJECT;
}

bool IsMethod(const RValue* v) {
    return v->kind == VALUE_OBJECT && v->obj != nullptr && v->obj->kind == OBJECT_KIND_METHOD;
}

RValue* OwnCell(CManagedObject* object, int32_t slotId) {
    if (RValue* cell = object->SlotCell(slotId)) return cell;
    return object->properties != nullptr ? object->properties->Find(slotId) : nullptr;
}

// A method for a script, unbound, made as the method built-in makes one.
CMethodObject* MakeScriptMethod(int32_t scriptIndex) { return Method_CreateForScript(Script_Get(scriptIndex), nullptr); }

// The slot of a script's name in the table of variable names, by script id (ConstructorSlot):
// every `new` of a script looks its global up, and the name's hash is the dearest part of that.
// A global changed, removed or moved is found again by its slot.
[[gnu::always_inline]] inline const RValue* GlobalCell(ConstructorSlot& cached) {
    if (const RValue* cell = GlobalObject->SlotCell(cached.slot)) return cell;
    const PropertyMap* map = GlobalObject->properties;
    if (map == nullptr) return nullptr;
    const int32_t place = cached.place;
    if (place >= 0 && place < map->Capacity() && map->HashAt(place) != 0 && map->KeyAt(place) == cached.slot)
        return map->ValueAt(place);
    cached.place = map->FindSlot(cached.slot);
    return cached.place >= 0 ? map->ValueAt(cached.place) : nullptr;
}

[[gnu::noinline]] ConstructorSlot* FillConstructorSlot(ConstructorSlot& cached, int32_t id) {
    if (!Script_Exists(id)) return nullptr;
    const int32_t* entry = Variable_FindNameEntry(Script_GetName(id));
    if (entry == nullptr) return nullptr;
    cached = ConstructorSlot{id, g_VariableNames.epoch, *entry, -1, nullptr, nullptr, nullptr};
    return &cached;
}

// The cache entry of a script (by function id), filled when the script exists and its name is
// a variable name; null otherwise.
[[gnu::always_inline]] inline ConstructorSlot* ScriptConstructorSlot(int32_t id) {
    if (GlobalObject == nullptr) return nullptr;
    ConstructorSlot& cached = g_ConstructorSlots[static_cast<uint32_t>(id) % kConstructorSlotCount];
    if (cached.id != id || cached.epoch != g_VariableNames.epoch || g_VariableNames.epoch == 0)
        return FillConstructorSlot(cached, id);
    return &cached;
}

// The global member that holds the constructor of a script (by function id), or null when
// there is none yet.
const RValue* ScriptConstructorCell(int32_t id) {
    ConstructorSlot* cached = ScriptConstructorSlot(id);
    const RValue* cell = cached != nullptr ? GlobalCell(*cached) : nullptr;
    return cell != nullptr && cell->kind != VALUE_UNSET ? cell : nullptr;
}

// The constructor a script function id names: the global member of the script's name, made
// and stored there on first use.
bool ConstructorForScript(int32_t id, RValue* constructor) {
    if (id < FUNCTION_INDEX_SCRIPT_BASE || !Script_Exists(id)) return false;
    const int32_t index = id - FUNCTION_INDEX_SCRIPT_BASE;
    const char* name = Script_GetName(id);
    if (const RValue* cell = ScriptConstructorCell(id)) {
        *constructor = *cell;
        return true;
    }
    CMethodObject* method = MakeScriptMethod(index);
    if (GlobalObject != nullptr) Struct_SetObject(GlobalObject, name, method, 0);
    constructor->obj = method;
    constructor->flags = 0;
    constructor->kind = VALUE_OBJECT;
    return true;
}

// Appends a member value's printed form; strings come out quoted as inside any struct.
void AppendValueText(std::string& text, const RValue* value) {
    char* buffer = nullptr;
    char* write = nullptr;
    int capacity = 0;
    {
        PrintNestingScope nested;
        RValue_AppendText(&write, &buffer, &capacity, value);
    }
    if (buffer != nullptr) text += buffer;
    MemoryManager::Free(buffer);
}

void AppendMember(std::string& text, bool* first, const char* name, const RValue* cell, CManagedObject* self) {
    if (!*first) text += ", ";
    *first = false;
    text += name;
    text += " : ";
    if (cell->kind == VALUE_UNDEFINED) {
        text += "undefined";
        return;
    }
    if (cell->kind == VALUE_OBJECT && cell->obj != nullptr && PrintVisited_Contains(cell->obj)) {
        text += "\"Warning: recursive struct found\"";
        return;
    }
    RValue value;
    RValue_SetUndefined(&value);
    if (RValue_IsPropertyAccessor(cell))
        Property_GetValue(&value, cell, self, ARRAY_INDEX_NONE);
    else
        RValue_Copy(&value, cell);
    AppendValueText(text, &value);
    RValue_Free(&value);
}

bool Printable(int32_t slotId, const char** name) {
    if (slotId == kReservedSlotId) return false;
    *name = Variable_GetName(slotId);
    return *name != nullptr && std::strncmp(*name, "@@", 2) != 0;
}

// The first object a script's `new` names, or one that came with another class: the record is
// looked up, and kept on the script when later objects will come with the same class.
[[gnu::noinline]] void NameBuilt(CManagedObject* object, CScript* script) {
    const bool plain = object->objectClass == &ObjectClass::kObject;
    object->SetClassName(script->name);
    if (plain) script->builtClass.store(object->objectClass, std::memory_order_relaxed);
}

// What `new` does to its object before the constructor runs: the constructor's statics become
// its prototype, the constructor is bound to it, and both take the constructor's name.
void BindConstructed(CManagedObject* object, CMethodObject* method) {
    RValue& bound = method->boundSelf;
    if (bound.kind == VALUE_OBJECT) {
        // The constructor is still bound to the object it built last, which it most likely
        // filled as it will fill this one: the new object's map starts as large as that one's
        // ended. (An object value holds nothing to release.)
        const PropertyMap* last = bound.obj != nullptr ? bound.obj->properties : nullptr;
        if (last != nullptr && (object->properties == nullptr || object->properties->Capacity() < last->Capacity()))
            object->PresizeMembers(last->Capacity());
    } else {
        RValue_Free(&bound);
    }
    object->prototype = method->statics;
    GC_WriteBarrierInline(object, method->statics);
    method->boundSelf.obj = object;
    method->boundSelf.flags = 0;
    method->boundSelf.kind = VALUE_OBJECT;
    // Each new object replaces the last one here: the method is remembered, not the object, or
    // every object it ever built would stay a root of young collections.
    GC_WriteBarrierInline(method, object);
    if (method->function != nullptr) {
        auto* script = static_cast<CScript*>(method->function);
        const ObjectClass* built = script->builtClass.load(std::memory_order_relaxed);
        if (object->objectClass == &ObjectClass::kObject && built != nullptr) [[likely]]
            object->objectClass = built;
        else
            NameBuilt(object, script);
        if (object->prototype != nullptr) object->prototype->SetClassName(script->name);
    }
}

// ---- The internal built-ins ----

void F_NewQELObject(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RValue_Free(&result);
    JS_NewObject(&result);
    CManagedObject* object = result.obj;

    RValue constructor;
    RValue_SetUnset(&constructor);
    if (argc > 0) constructor = args[0];
    if (constructor.kind != VALUE_OBJECT) {
        if (constructor.kind == VALUE_UNSET) {
            JS_ThrowReferenceError("Trying to find a constructor which does not exist");
            return;
        }
        ConstructorForScript(Arg_GetInt32(argc, args, 0), &constructor);
    }
    if (!IsMethod(&constructor)) {
        ReportRuntimeError("Trying to construct something that isn't a function");
        return;
    }
    auto* method = static_cast<CMethodObject*>(constructor.obj);
    if ((method->flags & MANAGED_FLAG_CONSTRUCTOR) == 0)
        ReportRuntimeError("target function for 'new' must be a constructor");

    BindConstructed(object, method);
    ContextStackScope owner(object);

    const int32_t count = argc > 1 ? argc - 1 : 0;
    RValue* local[8];
    RValue** pointers = count <= 8 ? local : static_cast<RValue**>(MEM_ALLOC(sizeof(RValue*) * static_cast<size_t>(count)));
    for (int32_t i = 0; i < count; ++i) pointers[i] = &args[i + 1];
    RValue dropped;
    RValue_SetUndefined(&dropped);
    struct Release {
        RValue* dropped;
        RValue** pointers;
        RValue** local;
        ~Release() {
            RValue_Free(dropped);
            if (pointers != local) MemoryManager::Free(pointers);
        }
    } release{&dropped, pointers, local};
    VM_CallMethod(object, AsObject(self), &dropped, count, &constructor, pointers);
}

}  // namespace

bool JS_IsNewObjectBuiltin(int32_t id) {
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(id);
    return entry != nullptr && entry->implementation == F_NewQELObject;
}

namespace {
// The code `new` enters for the constructor METHOD, or null when the built-in must make the call.
CCode* EnterableCode(const CMethodObject* method, int32_t argumentCount) {
    if (method->kind != OBJECT_KIND_METHOD || (method->flags & MANAGED_FLAG_CONSTRUCTOR) == 0 ||
        method->function == nullptr)
        return nullptr;
    // Bound values would go in front of the arguments, and a declared length pads them.
    if (method->properties != nullptr || method->slots != nullptr) {
        const RValue* bound = nullptr;
        auto* unbound = const_cast<CMethodObject*>(method);
        if (Method_GetBoundArgs(unbound, &bound) != 0 || Method_GetLength(unbound) > argumentCount) return nullptr;
    }
    CCode* code = static_cast<CScript*>(method->function)->code;
    if (code == nullptr || (code->flags & CODE_FLAG_USES_ARGUMENTS) != 0) return nullptr;
    const VMBuffer* buffer = code->buffer;
    if (buffer == nullptr || buffer->length <= 0 || !buffer->IsEntry(code->startOffset)) return nullptr;
    return code;
}
}  // namespace

CCode* JS_EnterableConstructor(const RValue* callee, int32_t argumentCount, CMethodObject** constructor) {
    if (callee->kind == VALUE_REF) {
        // A script's reference: its constructor is the global of its name, once made there.
        const int32_t id = callee->v32;
        ConstructorSlot* cached = id >= FUNCTION_INDEX_SCRIPT_BASE ? ScriptConstructorSlot(id) : nullptr;
        const RValue* value = cached != nullptr ? GlobalCell(*cached) : nullptr;
        if (value == nullptr || value->kind != VALUE_OBJECT || value->obj == nullptr) return nullptr;
        auto* method = static_cast<CMethodObject*>(value->obj);
        CCode* code = EnterableCode(method, argumentCount);
        if (code == nullptr) return nullptr;
        // Kept only when no bound value or declared length took part in the verdict, and only
        // for a name table that can be told from its successor.
        if (method->properties == nullptr && method->slots == nullptr && cached->epoch != 0) {
            cached->method = method;
            cached->function = method->function;
            cached->code = code;
        }
        *constructor = method;
        return code;
    }
    if (callee->kind != VALUE_OBJECT || callee->obj == nullptr) return nullptr;
    auto* method = static_cast<CMethodObject*>(callee->obj);
    CCode* code = EnterableCode(method, argumentCount);
    if (code != nullptr) *constructor = method;
    return code;
}

CManagedObject* JS_StartConstruct(CMethodObject* method) {
    // Never pointed at the Object prototype (nor passed through the barrier for it): binding
    // gives it the constructor's statics straight away. The Object prototype is still made, as
    // every other new object makes it.
    (void)JS_CreateObjectPrototype();
    CManagedObject* object = JS_NewObjectWithoutPrototype();
    BindConstructed(object, method);
    return object;
}

namespace {

void F_NewQELArray(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RValue_Free(&result);
    result.arr = RefArray_Create();
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    struct Restore {
        int64_t owner;
        ~Restore() {
            g_CurrentArrayOwner = owner;
            PopContextStack();
        }
    } restore{g_CurrentArrayOwner};
    g_CurrentArrayOwner = 0;
    PushContextStack(AsObject(self));
    // The last element first: the first store gives the array its whole length.
    for (int32_t i = argc - 1; i >= 0; --i) Array_SetElement(&result, &args[i], AsObject(self), i);
}

void F_This(RValue& result, CInstance* self, CInstance*, int32_t, RValue*) {
    result.obj = AsObject(self);
    result.kind = VALUE_OBJECT;
}

void F_Other(RValue& result, CInstance*, CInstance* other, int32_t, RValue*) {
    result.obj = AsObject(other);
    result.kind = VALUE_OBJECT;
}

void F_Global(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    result.obj = GlobalObject;
    result.kind = VALUE_OBJECT;
}

// The global scope chain is the global object alone until scopes are linked behind it.
void F_GlobalScope(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    result.obj = GlobalObject;
    result.kind = VALUE_OBJECT;
}

void F_Null(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    result.v64 = 0;
    result.kind = VALUE_NULL;
}

void F_NullObject(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    result.obj = nullptr;
    result.kind = VALUE_OBJECT;
}

void F_Print(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    MainLogConsole.Output("%s", Arg_GetString(argc, args, 0));
}

void F_Fail(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    ReportRuntimeError("%s", Arg_GetString(argc, args, 0));
}

void F_TypeOf(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue undefined;
    RValue_SetUndefined(&undefined);
    RValue_SetString(&result, JS_TypeOf(argc > 0 ? &args[0] : &undefined));
}

void F_New(RValue& result, CInstance*, CInstance* other, int32_t argc, RValue* args) {
    if (argc > 0 && args[0].kind == VALUE_OBJECT) {
        CManagedObject* object = args[0].obj;
        if (object == nullptr || object->kind != OBJECT_KIND_METHOD) {
            ReportRuntimeError("Trying to construct something that isn't a function");
            return;
        }
        auto* method = static_cast<CMethodObject*>(object);
        if (method->natives->construct == nullptr) {
            ReportRuntimeError("Trying to construct something that does not have a constructor");
            return;
        }
        ContextStackScope owner(method);
        method->natives->construct(&result, method, AsObject(other), argc - 1, args + 1);
        return;
    }
    if (argc == 0 || args[0].kind == VALUE_UNSET) {
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
        return;
    }
    ReportRuntimeError("Trying to construct something which isn't an object");
}

void F_Delete(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc > 0) {
        RValue_Free(&args[0]);
        RValue_SetUndefined(&args[0]);
    }
    RValue_Free(&result);
    RValue_SetUndefined(&result);
}

void F_InstanceOf(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 2 || args[1].kind == VALUE_UNSET) {
        JS_ThrowReferenceError("lhs of instanceof does not exist");
        return;
    }
    if (args[0].kind == VALUE_UNSET) {
        JS_ThrowReferenceError("rhs of instanceof does not exist");
        return;
    }
    RValue_Free(&result);
    result.val = 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
    if (args[0].kind != VALUE_OBJECT) {
        ReportRuntimeError("Trying to look for instances of something which isn't an object");
        return;
    }
    CManagedObject* object = args[0].obj;
    if (object == nullptr) return;
    if (object->kind != OBJECT_KIND_METHOD) {
        ReportRuntimeError("Trying to find instances of something which isn't a function (2)");
        return;
    }
    auto* method = static_cast<CMethodObject*>(object);
    if (method->natives->hasInstance == nullptr) {
        ReportRuntimeError("Trying to find instances of something which isn't a function (1)");
        return;
    }
    const int answer = method->natives->hasInstance(method, &args[1]);
    if (answer == 2) {
        ReportRuntimeError("Left-hand side of instanceof is not an object");
        return;
    }
    result.val = answer == 1 ? 1.0 : 0.0;
}

void F_GetInstance(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    const int32_t id = Arg_GetInt32(argc, args, 0);
    result.obj = Instance_FindFirst(AsObject(self), AsObject(other), id);
    result.kind = VALUE_OBJECT;
}

void F_NewObject(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_Free(&result);
    JS_NewObject(&result);
    CManagedObject* object = result.obj;
    ContextStackScope owner(object);
    // A literal of many members gets its map at its full size at once rather than growing it.
    object->ReserveMembers(argc / 2);
    // A trailing name without a value is left out.
    for (int32_t i = 0; i + 1 < argc; i += 2) {
        if (RValue_GetText(&args[i]) == nullptr) continue;
        const int32_t slotId = Variable_StructSlotOfRecord(args[i].str);
        RValue* cell = slotId >= 0 ? object->FindOrAddSlot(slotId) : nullptr;
        if (cell == nullptr) continue;
        RValue copy;
        RValue_Copy(&copy, &args[i + 1]);
        RValue_Free(cell);
        *cell = copy;
        cell->flags = JS_ATTR_ALL;
    }
}

void F_NewProperty(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CManagedObject* pair = JS_NewAccessorPair();
    auto fill = [pair](int slot, const RValue* from) {
        RValue* cell = pair->FindOrAddSlot(slot);
        if (cell == nullptr) return;
        cell->obj = from != nullptr ? from->obj : nullptr;
        cell->flags = 0;
        cell->kind = VALUE_ACCESSOR;
        GC_WriteBarrier(pair, cell->obj);
    };
    fill(0, argc > 1 ? &args[1] : nullptr);
    fill(1, argc > 0 ? &args[0] : nullptr);
    SetObjectResult(result, pair);
}

void F_CopyStatic(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    int32_t index = Arg_GetInt32(argc, args, 0);
    if (index >= FUNCTION_INDEX_SCRIPT_BASE) index -= FUNCTION_INDEX_SCRIPT_BASE;
    VMExec* ctx = g_pCurrentExec;
    CCode* code = ctx != nullptr ? ctx->code : nullptr;
    if (code == nullptr) return;
    if (code->statics == nullptr) {
        CManagedObject* statics = CreateStaticsStruct();
        statics->SetClassName(code->name);
        code->statics = statics;
        if (code->codeIndex >= 0) {
            if (CScript* own = Script_FindByCodeIndex(code->codeIndex)) own->statics = statics;
        }
    }
    if (index < 0 || !Script_Exists(index)) return;
    CScript* parent = Script_Get(index);
    if (parent == nullptr || parent->code == nullptr || parent->code->statics == nullptr) return;
    // A chain that would loop back on itself is refused: every member read would walk it.
    for (CManagedObject* p = parent->code->statics; p != nullptr; p = p->prototype)
        if (p == code->statics) return;
    code->statics->prototype = parent->code->statics;
    GC_WriteBarrier(code->statics, parent->code->statics);
}

}  // namespace

// ---- Construction and type tests ----

void JS_Construct(RValue* out, CManagedObject* method, CManagedObject* other, int argumentCount, RValue* arguments) {
    JS_NewObject(out);
    CManagedObject* object = out->obj;
    if (method == nullptr || method->kind != OBJECT_KIND_METHOD) return;
    const RValue* prototype = OwnCell(method, 0);
    object->prototype = (prototype != nullptr && prototype->kind == VALUE_OBJECT) ? prototype->obj : nullptr;
    GC_WriteBarrier(object, object->prototype);
    auto* function = static_cast<CMethodObject*>(method);
    if (function->function == nullptr) return;
    RValue dropped;
    RValue_SetUndefined(&dropped);
    Method_Call(object, other, &dropped, function, argumentCount, arguments);
    RValue_Free(&dropped);
}

int JS_FunctionHasInstance(CManagedObject* function, RValue* candidate) {
    if (candidate == nullptr || candidate->kind != VALUE_OBJECT || candidate->obj == nullptr) return 0;
    const RValue* prototype = function != nullptr ? OwnCell(function, 0) : nullptr;
    if (prototype == nullptr || prototype->kind != VALUE_OBJECT) return 2;
    int hops = 0;
    for (CManagedObject* p = candidate->obj->prototype; p != nullptr && hops < kMaxChainHops; p = p->prototype, ++hops)
        if (p == prototype->obj) return 1;
    return 0;
}

const char* JS_TypeOf(const RValue* value) {
    switch (value->kind) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF: return "number";
    case VALUE_STRING: return "string";
    case VALUE_UNDEFINED:
    case VALUE_UNSET: return "undefined";
    case VALUE_OBJECT: return IsMethod(value) ? "function" : "object";
    case VALUE_NULL: return "object";
    case VALUE_BOOL: return "boolean";
    default: return "[[unknown]]";
    }
}

CManagedObject* Instance_FindFirst(CManagedObject* self, CManagedObject* other, int32_t id) {
    return Targets_World().FirstOfTarget(id, self, other, false);
}

void JS_ObjectToString(RValue& result, CInstance* instance, CInstance*, int32_t, RValue*) {
    auto* self = reinterpret_cast<CManagedObject*>(instance);
    std::string text = "{ ";
    bool first = true;
    if (self != nullptr && self->properties != nullptr) {
        const PropertyMap& map = *self->properties;
        for (int slot = 0; slot < map.Capacity(); ++slot) {
            if (!map.IsOccupied(slot)) continue;
            const RValue* cell = map.ValueAt(slot);
            const char* name = nullptr;
            if (cell == nullptr || cell->kind == VALUE_UNSET || !Printable(map.KeyAt(slot), &name)) continue;
            AppendMember(text, &first, name, cell, self);
        }
    }
    // Dynamically bound properties of the prototypes belong to the struct's own text.
    int hops = 0;
    for (CManagedObject* p = self != nullptr ? self->prototype : nullptr; p != nullptr && hops < kMaxChainHops;
         p = p->prototype, ++hops) {
        if (p->properties == nullptr) continue;
        const PropertyMap& map = *p->properties;
        for (int slot = 0; slot < map.Capacity(); ++slot) {
            if (!map.IsOccupied(slot)) continue;
            const RValue* cell = map.ValueAt(slot);
            const char* name = nullptr;
            if (cell == nullptr || !RValue_IsPropertyAccessor(cell) || !Printable(map.KeyAt(slot), &name)) continue;
            AppendMember(text, &first, name, cell, self);
        }
    }
    text += " }";
    RValue_SetString(&result, text.c_str());
}

void JS_RegisterFunctions() {
    Function_Add("@@NewQELObject@@", F_NewQELObject, 0);
    Function_Add("@@NewQELArray@@", F_NewQELArray, 0);
    Function_Add("@@This@@", F_This, 0);
    Function_Add("@@Global@@", F_Global, 0);
    Function_Add("@@try_hook@@", F_JS_TryHook, 2);
    Function_Add("@@try_unhook@@", F_JS_TryUnhook, 0);
    Function_Add("@@throw@@", F_JS_Throw, 1);
    Function_Add("@@finish_catch@@", F_JS_FinishCatch, 0);
    Function_Add("@@finish_finally@@", F_JS_FinishFinally, 0);
    Function_Add("$PRINT", F_Print, 1);
    Function_Add("$FAIL", F_Fail, 1);
    Function_Add("$ERROR", F_Fail, 1);
    Function_Add("ERROR", F_Fail, 1);
    Function_Add("testFailed", F_Fail, 1);
    Function_Add("@@typeof@@", F_TypeOf, 1);
    Function_Add("@@new@@", F_New, 1);
    Function_Add("@@delete@@", F_Delete, 1);
    Function_Add("exception_unhandled_handler", F_ExceptionUnhandledHandler, 1);
    Function_Add("@@instanceof@@", F_InstanceOf, 2);
    Function_Add("@@Null@@", F_Null, 0);
    Function_Add("@@NullObject@@", F_NullObject, 0);
    Function_Add("@@Other@@", F_Other, 0);
    Function_Add("@@GetInstance@@", F_GetInstance, 1);
    Function_Add("@@GlobalScope@@", F_GlobalScope, 0);
    Function_Add("@@NewObject@@", F_NewObject, 0);
    Function_Add("@@NewProperty@@", F_NewProperty, 0);
    Function_Add("@@CopyStatic@@", F_CopyStatic, 1);
}
