#include "Files/Code/Interpreter/Code_Method.h"

#include <cassert>
#include <cstring>
#include <string>

#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Platform/MemoryManager.h"


namespace {
// Padding up to a declared "length" beyond this is refused: the member is writable by game
// code, and a huge value must not turn into a huge allocation.
constexpr int32_t kMaxDeclaredArguments = 0x10000;

using PointerEntry = void (*)(CManagedObject* self, CManagedObject* other, RValue* result, int argumentCount,
                              RValue** arguments);
// The native accessor a "[[Call_Cpp_Builtin]]" member points at.
using CppBuiltinAccessor = void (*)(CManagedObject* self, int unused, RValue* value);

// An own member by name, without adding it.
const RValue* FindOwnMember(const CManagedObject* object, const char* name) {
    const int32_t* slot = Variable_FindNameEntry(name);
    if (object == nullptr || slot == nullptr) return nullptr;
    if (const RValue* cell = object->SlotCell(*slot)) return cell;
    return object->properties != nullptr ? object->properties->Find(*slot) : nullptr;
}

// An own member by a fixed name whose slot is looked up once per name-table epoch: method calls
// read "length" and the bound arguments on every call.
struct CachedName {
    const char* name;
    uint32_t epoch;
    bool found;
    int32_t slot;
};

const RValue* FindOwnMemberCached(const CManagedObject* object, CachedName& cache) {
    if (g_VariableNames.slotMap == nullptr) return nullptr;
    if (cache.epoch != g_VariableNames.epoch) {
        const int32_t* slot = Variable_FindNameEntry(cache.name);
        cache.found = slot != nullptr;
        cache.slot = slot != nullptr ? *slot : 0;
        cache.epoch = g_VariableNames.epoch;
    }
    if (object == nullptr || !cache.found) return nullptr;
    if (const RValue* cell = object->SlotCell(cache.slot)) return cell;
    return object->properties != nullptr ? object->properties->Find(cache.slot) : nullptr;
}

thread_local CachedName t_lengthName{"length", ~0u, false, 0};
thread_local CachedName t_boundArgsName{"[[BoundArgs]]", ~0u, false, 0};

double NumberOf(const RValue* v) {
    switch (v->kind) {
    case VALUE_REAL: return v->val;
    case VALUE_INT32: return v->v32;
    case VALUE_INT64: return static_cast<double>(v->v64);
    case VALUE_BOOL: return v->val;
    default: return -1.0;
    }
}

// The declared argument count: the "length" member. Looked up by name on each call: the id
// would have to be dropped whenever a game's name table goes, and the lookup is one hash probe.
double DeclaredLength(const CMethodObject* method) {
    const RValue* cell = FindOwnMemberCached(method, t_lengthName);
    return cell != nullptr ? NumberOf(cell) : -1.0;
}

CManagedObject* NewLocals(const RValue& boundValue) {
    CManagedObject* locals = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    locals->objectClass = &ObjectClass::kLocals;
    // The statics link, which argument-scope reads at depth follow.
    locals->prototype = (boundValue.kind == VALUE_OBJECT) ? boundValue.obj : nullptr;
    if (locals->prototype != nullptr) GC_WriteBarrier(locals, locals->prototype);
    return locals;
}

// The Locals struct of one run of a method's code from native code. Code whose locals may
// outlive the call gets a struct of the collector's, which frees it once nothing holds it; any
// other code runs as the loop's own calls do, making its struct only if it needs one (and
// linking it to the bound value then), which the run gives back.
class CallLocals {
public:
    CallLocals(const CCode* code, const RValue& boundValue) {
        if (code->flags & CODE_FLAG_NO_LOCALS) return;
        if (Code_LocalsOutliveCall(code->flags))
            m_locals = NewLocals(boundValue);
        else
            m_bound = &boundValue;
    }
    CallLocals(const CallLocals&) = delete;
    CallLocals& operator=(const CallLocals&) = delete;
    CManagedObject* Get() const { return m_locals; }
    const RValue* Bound() const { return m_bound; }

private:
    CManagedObject* m_locals = nullptr;
    const RValue* m_bound = nullptr;
};

void MakeArgumentsIfUsed(const CCode* code, CMethodObject* method, int count, const RValue* arguments) {
    if ((code->flags & CODE_FLAG_USES_ARGUMENTS) == 0) return;
    RValue object;
    JS_CreateArgumentsObject(&object, method, count, arguments);
}

bool IsMethodValue(const RValue* value) {
    return value != nullptr && value->kind == VALUE_OBJECT && value->obj != nullptr &&
           value->obj->kind == OBJECT_KIND_METHOD;
}

// The method stored in an accessor pair's slot (0 getter, 1 setter); null when none. *unset
// tells an unset slot apart.
CMethodObject* PairFunction(RValue* accessor, int slot, bool* unset) {
    *unset = false;
    if (accessor == nullptr || accessor->kind != VALUE_OBJECT || accessor->obj == nullptr ||
        accessor->obj->kind != OBJECT_KIND_ACCESSOR)
        return nullptr;
    CManagedObject* pair = accessor->obj;
    const RValue* cell = pair->SlotCell(slot);
    if (cell == nullptr && pair->properties != nullptr) cell = pair->properties->Find(slot);
    if (cell == nullptr || cell->kind == VALUE_UNSET) {
        *unset = true;
        return nullptr;
    }
    if ((cell->kind != VALUE_ACCESSOR && cell->kind != VALUE_OBJECT) || cell->obj == nullptr ||
        cell->obj->kind != OBJECT_KIND_METHOD)
        return nullptr;
    return static_cast<CMethodObject*>(cell->obj);
}

// Runs one accessor function for self with at most one argument into result.
void CallAccessor(CMethodObject* function, CManagedObject* self, RValue* result, int argumentCount,
                  RValue* argument) {
    if (function->function != nullptr) {
        CCode* code = static_cast<CScript*>(function->function)->code;
        if (code == nullptr) return;
        CallLocals locals(code, function->boundValue);
        MakeArgumentsIfUsed(code, function, 0, nullptr);
        ContextStackScope owner(self);
        VM_ExecuteCode(code, self, self, result, locals.Get(), argumentCount, argument, locals.Bound());
        return;
    }
    if (function->natives->native != nullptr) {
        ContextStackScope owner(self);
        JS_CallNative(function->natives->native, result, self, self, argumentCount, argument);
        return;
    }
    const RValue* builtin = FindOwnMember(function, "[[Call_Cpp_Builtin]]");
    if (builtin != nullptr && builtin->kind == VALUE_PTR && builtin->ptr != nullptr) {
        ContextStackScope owner(self);
        reinterpret_cast<CppBuiltinAccessor>(builtin->ptr)(self, 0, argumentCount > 0 ? argument : result);
    }
}

// The variable-access hooks: accessor members met by the interpreter's reads and writes.
int HookGetter(CManagedObject* accessor, CManagedObject* self, RValue* out) {
    RValue pair;
    pair.obj = accessor;
    pair.flags = 0;
    pair.kind = VALUE_OBJECT;
    JS_CallGetter(self, out, &pair);
    return g_VMException.unwinding ? 2 : 0;
}

int HookSetter(CManagedObject* accessor, CManagedObject* self, const RValue* value) {
    RValue pair;
    pair.obj = accessor;
    pair.flags = 0;
    pair.kind = VALUE_OBJECT;
    JS_CallSetter(self, value, &pair);
    return g_VMException.unwinding ? 2 : 0;
}

CManagedObject* RunningStatics() {
    const VMExec* ctx = g_pCurrentExec;
    return (ctx != nullptr && ctx->code != nullptr) ? ctx->code->statics : nullptr;
}

CManagedObject* RunningSelf() { return g_pCurrentExec != nullptr ? g_pCurrentExec->self : nullptr; }

bool FindBuiltin(const char* name, void** implementation, const char** entryName) {
    int32_t function = -1;
    if (!Function_Find(name, &function) || function < 0 || function >= VM_SCRIPT_ID_BASE) return false;
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(function);
    if (entry == nullptr) return false;
    *implementation = reinterpret_cast<void*>(entry->implementation);
    *entryName = entry->name;
    return true;
}

// Handed down before main: variable access may run before any code does.
const bool s_runningCodeHandedDown = [] {
    VariableRunningCode running;
    running.statics = RunningStatics;
    running.self = RunningSelf;
    running.findBuiltin = FindBuiltin;
    running.callGetter = HookGetter;
    running.callSetter = HookSetter;
    Variable_SetRunningCode(running);
    return true;
}();
}  // namespace

double Method_GetLength(const CMethodObject* method) {
    const RValue* length = FindOwnMemberCached(method, t_lengthName);
    return (length != nullptr && length->kind == VALUE_REAL) ? length->val : -1.0;
}

int32_t Method_GetBoundArgs(const CMethodObject* method, const RValue** values) {
    *values = nullptr;
    const RValue* bound = FindOwnMemberCached(method, t_boundArgsName);
    if (bound == nullptr || bound->kind != VALUE_OBJECT || bound->obj == nullptr) return 0;
    const RValue* holder = bound->obj->SlotCell(1);
    if (holder == nullptr && bound->obj->properties != nullptr) holder = bound->obj->properties->Find(1);
    if (holder == nullptr || holder->kind != VALUE_OBJECT || holder->obj == nullptr) return 0;
    const CManagedObject* container = holder->obj;
    if (container->slots == nullptr) return 0;
    *values = container->slots;
    return static_cast<int32_t>(container->slotCount < container->slotCapacity ? container->slotCount
                                                                                : container->slotCapacity);
}


int32_t Method_GetDeclaredCount(const CMethodObject* method) {
    const double length = DeclaredLength(method);
    return (length > 0 && length <= kMaxDeclaredArguments) ? static_cast<int32_t>(length) : 0;
}

void Method_RunCode(CMethodObject* method, CCode* code, CManagedObject* self, CManagedObject* other, RValue* result,
                    int32_t argumentCount, RValue* arguments) {
    CallLocals locals(code, method->boundValue);
    MakeArgumentsIfUsed(code, method, argumentCount, arguments);
    VM_ExecuteCode(code, self, other, result, locals.Get(), argumentCount, arguments, locals.Bound());
}

void Method_RunCodeCopying(CMethodObject* method, CCode* code, CManagedObject* self, CManagedObject* other,
                           RValue* result, int32_t argumentCount, RValue* const* arguments, int32_t given) {
    assert((code->flags & CODE_FLAG_USES_ARGUMENTS) == 0);
    CallLocals locals(code, method->boundValue);
    VM_ExecuteCodeCopying(code, self, other, result, locals.Get(), argumentCount, arguments, given, locals.Bound());
}

int Method_Call(CManagedObject* self, CManagedObject* other, RValue* result, CMethodObject* method,
                int argumentCount, RValue* arguments) {
    if (method == nullptr) return 0;
    if (argumentCount < 0) argumentCount = 0;
    if (method->boundSelf.kind == VALUE_OBJECT && method->boundSelf.obj != nullptr) self = method->boundSelf.obj;
    if (method->function != nullptr) {
        CCode* code = static_cast<CScript*>(method->function)->code;
        if (code != nullptr) {
            CallLocals locals(code, method->boundValue);
            // Arguments the method declares but the caller did not pass read as undefined.
            const double length = DeclaredLength(method);
            RValue* padded = nullptr;
            int32_t count = argumentCount;
            RValue* values = arguments;
            if (length > argumentCount && length <= kMaxDeclaredArguments) {
                count = static_cast<int32_t>(length);
                padded = static_cast<RValue*>(MEM_ALLOC(sizeof(RValue) * static_cast<size_t>(count)));
                if (argumentCount > 0)
                    std::memcpy(static_cast<void*>(padded), arguments, sizeof(RValue) * static_cast<size_t>(argumentCount));
                for (int32_t i = argumentCount; i < count; ++i) RValue_SetUndefined(&padded[i]);
                values = padded;
            }
            MakeArgumentsIfUsed(code, method, count, values);
            struct Unpad {
                RValue* padded;
                RValue* arguments;
                int32_t passed;
                int32_t count;
                ~Unpad() {
                    if (padded == nullptr) return;
                    // The passed values go back into the caller's array; the padding is released.
                    if (passed > 0) std::memcpy(static_cast<void*>(arguments), padded, sizeof(RValue) * static_cast<size_t>(passed));
                    for (int32_t i = passed; i < count; ++i) RValue_Free(&padded[i]);
                    MemoryManager::Free(padded);
                }
            };
            {
                Unpad unpad{padded, arguments, argumentCount, count};
                VM_ExecuteCode(code, self, other, result, locals.Get(), count, values, locals.Bound());
            }
        }
    } else if (method->natives->native != nullptr) {
        ContextStackScope owner(self);
        JS_CallNative(method->natives->native, result, self, other, argumentCount, arguments);
    } else if (method->natives->nativeArgs != nullptr) {
        RValue* pointers[16];
        RValue** list = argumentCount <= 16
                            ? pointers
                            : static_cast<RValue**>(MEM_ALLOC(sizeof(RValue*) * static_cast<size_t>(argumentCount)));
        for (int i = 0; i < argumentCount; ++i) list[i] = &arguments[i];
        struct FreeList {
            RValue** list;
            RValue** local;
            ~FreeList() {
                if (list != local) MemoryManager::Free(list);
            }
        } freeList{list, pointers};
        ContextStackScope owner(self);
        reinterpret_cast<PointerEntry>(method->natives->nativeArgs)(self, other, result, argumentCount, list);
    }
    return g_VMException.unwinding ? 2 : 0;
}

int Method_CallWithSelf(CManagedObject* object, RValue* result, const RValue* value, int argumentCount,
                        RValue* arguments) {
    if (!IsMethodValue(value)) return 1;
    return Method_Call(object, object, result, static_cast<CMethodObject*>(value->obj), argumentCount, arguments);
}

int Method_CallIfCallable(CManagedObject* self, CManagedObject* other, RValue* result, const RValue* value,
                          int argumentCount, RValue* arguments) {
    if (!IsMethodValue(value)) return 1;
    return Method_Call(self, other, result, static_cast<CMethodObject*>(value->obj), argumentCount, arguments);
}

// ---- Accessor calls ----

void JS_CallGetter(CManagedObject* self, RValue* out, RValue* accessor) {
    bool unset = false;
    CMethodObject* getter = PairFunction(accessor, 0, &unset);
    if (unset) {
        RValue_SetUndefined(out);
        return;
    }
    if (getter != nullptr) CallAccessor(getter, self, out, 0, nullptr);
}

void JS_CallSetter(CManagedObject* self, const RValue* value, RValue* accessor) {
    bool unset = false;
    CMethodObject* setter = PairFunction(accessor, 1, &unset);
    if (unset) {
        RValue_SetUndefined(accessor);
        return;
    }
    if (setter == nullptr) return;
    RValue argument;
    RValue_Copy(&argument, value);
    RValue dropped;
    RValue_SetUndefined(&dropped);
    struct Release {
        RValue* a;
        RValue* b;
        ~Release() {
            RValue_Free(a);
            RValue_Free(b);
        }
    } release{&argument, &dropped};
    CallAccessor(setter, self, &dropped, 1, &argument);
}

// ---- The method prototype, statics and method values ----

CManagedObject* Method_CreatePrototype() {
    if (Method_GetPrototype() != nullptr) return Method_GetPrototype();
    CManagedObject* prototype = AllocManagedObject(ValueModel_Settings().structSlotCount, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
    prototype->prototype = nullptr;
    prototype->SetClassName("[[Method]]");
    prototype->flags |= MANAGED_FLAG_EXTENSIBLE;
    prototype->SetGetOwnHook(JS_GetOwnPropertyDefault);
    Method_SetPrototype(prototype);
    CMethodObject* toString = JS_NewCppFunction(Method_ToString, 0);
    Struct_SetObject(prototype, "toString", toString, JS_ATTR_HIDDEN);
    if (g_ObjectContainer != nullptr) {
        ObjectContainer_Add(prototype);
        GC_WriteBarrier(g_ObjectContainer, prototype);
    }
    return prototype;
}

CManagedObject* CreateStaticsStruct() {
    CManagedObject* objectPrototype = JS_CreateObjectPrototype();
    CManagedObject* statics =
        AllocManagedObject(ValueModel_Settings().structSlotCount > 0 ? ValueModel_Settings().structSlotCount : 2, VALUE_UNSET, OBJECT_KIND_STRUCT);
    statics->prototype = objectPrototype;
    statics->flags |= MANAGED_FLAG_EXTENSIBLE;
    statics->SetClassName("[[Method]]");
    statics->SetHooks(JS_GetOwnPropertyDefault, nullptr, nullptr);
    GC_WriteBarrier(statics, objectPrototype);
    if (g_ObjectContainer != nullptr) {
        ObjectContainer_Add(statics);
        GC_WriteBarrier(g_ObjectContainer, statics);
    }
    return statics;
}

void RValue_MakeMethodObject(RValue* value) {
    value->obj = new CMethodObject();
    value->kind = VALUE_OBJECT;
}

namespace {
// Whether the script's statics are made and shared with its code, as after its first method.
bool HasStatics(const CScript* script) {
    const CManagedObject* statics = script->statics;
    return statics != nullptr && script->code != nullptr && script->code->statics == statics;
}

// The statics of a script, made on its first method; every later method finds them on the script
// and its code alike.
CManagedObject* StaticsOf(CScript* script) {
    if (!HasStatics(script)) [[unlikely]]
        return Script_MakeStatics(script);
    return script->statics;
}
}  // namespace

namespace {
// Inline in every way of making a script's method, so that the one method() takes makes no call
// but registering. kMainReady: the caller found the method prototype and the script's statics
// made, and runs on the main thread, so none of it is asked again.
template <bool kMainReady = false>
[[gnu::always_inline]] inline CMethodObject* NewScriptMethod(CScript* script, CManagedObject* target) {
    if (!kMainReady && Method_GetPrototype() == nullptr) [[unlikely]] Method_CreatePrototype();
    CManagedObject* statics = kMainReady ? script->statics : StaticsOf(script);
    CMethodObject* method = TakeRecycledMethodObject();
    if (method == nullptr) [[unlikely]] method = AllocMethodObject();
    method->objectClass = &ObjectClass::kMethod;
    method->function = script;
    method->name = script->name;
    method->statics = statics;
    if (script->codeIndex & CODE_FLAG_CONSTRUCTOR) method->flags |= MANAGED_FLAG_CONSTRUCTOR;
    if (target != nullptr) {
        method->boundSelf.obj = target;
        method->boundSelf.flags = 0;
        method->boundSelf.kind = VALUE_OBJECT;
    }
    // A method born into the youngest generation while no marking runs points at nothing younger
    // than itself: neither store needs the barrier, and one test says so for both.
    if (method->generation > 0 || g_GC.state == 1 || (!kMainReady && !Thread_IsMain())) [[unlikely]] {
        GC_WriteBarrier(method, statics);
        GC_WriteBarrier(method, target);
    }
    return method;
}

inline void SetMethodValue(RValue* result, CMethodObject* method) {
    result->obj = method;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}
}  // namespace

CMethodObject* Method_CreateForScript(CScript* script, CManagedObject* target) { return NewScriptMethod(script, target); }

void Method_SetForScript(RValue* result, CScript* script, CManagedObject* target) {
    CMethodObject* method = NewScriptMethod(script, target);
    RValue_Free(result);
    SetMethodValue(result, method);
}

bool Method_SetForScriptAlone(RValue* result, CScript* script, CManagedObject* target) {
    if (Method_GetPrototype() == nullptr || !HasStatics(script) || !Thread_IsMain()) return false;
    SetMethodValue(result, NewScriptMethod<true>(script, target));
    return true;
}
