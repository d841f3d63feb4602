#include "Files/Function/Function_Method.h"

#include <unordered_map>
#include <vector>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/JS_Convert.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"

namespace {

constexpr int32_t kScriptRefTag = REFTYPE_ASSET_BASE + 5;
// The id that stands for "no instance" as a method target.
constexpr int32_t kNoTargetId = -16;

// Methods made from a function index without a target: the same index gives the same object for
// as long as the game's object container holds them.
struct UnboundCache {
    std::unordered_map<int32_t, CMethodObject*> methods;
    const ObjectContainer* container = nullptr;

    CMethodObject* Find(int32_t index) {
        if (container != g_ObjectContainer) Clear();
        auto found = methods.find(index);
        return found != methods.end() ? found->second : nullptr;
    }
    void Add(int32_t index, CMethodObject* method) {
        if (container != g_ObjectContainer) Clear();
        methods[index] = method;
        ObjectContainer_Add(method);
        if (g_ObjectContainer) GC_WriteBarrier(g_ObjectContainer, method);
    }
    void Clear() {
        methods.clear();
        container = g_ObjectContainer;
    }
};

void ForgetCache();

UnboundCache& Cache() {
    static UnboundCache cache;
    static const GCRootHolder holder{[](int32_t) {}, ForgetCache};
    GC_AddRootHolder(&holder);
    return cache;
}

void ForgetCache() { Cache().Clear(); }

CManagedObject* AsObject(CInstance* instance) { return reinterpret_cast<CManagedObject*>(instance); }

// The target argument of method(): none, an object, or the first instance an id names. False
// after the report when an id names no instance.
bool ReadTarget(int32_t argc, RValue* args, CInstance* self, CInstance* other, CManagedObject** target) {
    *target = nullptr;
    if (argc < 1 || args[0].kind == VALUE_UNDEFINED) return true;
    if ((args[0].kind & RVALUE_KIND_MASK) == VALUE_OBJECT) {
        *target = args[0].obj;
        return true;
    }
    // method(self, f), as a constructor binds its methods: self without the instance search.
    if (args[0].kind == VALUE_REAL && args[0].val == TARGET_SELF && self != nullptr) {
        *target = AsObject(self);
        return true;
    }
    const int32_t id = Arg_GetInt32(argc, args, 0);
    InstanceIterator it;
    it.Begin(id, AsObject(self), AsObject(other));
    *target = it.Current();
    if (*target != nullptr || id == kNoTargetId) return true;
    ReportRuntimeError("Unable to find instance for id %d", id);
    return false;
}

// A wrapped built-in: a native function object calling the entry.
CMethodObject* WrapBuiltin(const BuiltinFunctionEntry* entry, CManagedObject* target) {
    CMethodObject* method = JS_NewCppFunction(entry->implementation, entry->argumentCount);
    if (target != nullptr) {
        method->boundSelf.obj = target;
        method->boundSelf.flags = 0;
        method->boundSelf.kind = VALUE_OBJECT;
        GC_WriteBarrierInline(method, target);
    }
    return method;
}

// method() with a function index: a built-in's index wraps the built-in, any other names a
// script unless it carries bit 0x1000000.
CMethodObject* MethodForIndex(int32_t i, CManagedObject* target) {
    if (target == nullptr)
        if (CMethodObject* cached = Cache().Find(i)) return cached;
    if (i == -1) return nullptr;
    const uint32_t low = static_cast<uint32_t>(i) & 0xFFFFFF;
    CMethodObject* method = nullptr;
    if (low < static_cast<uint32_t>(Function_Count())) {
        method = WrapBuiltin(Function_GetEntryPointer(static_cast<int32_t>(low)), target);
    } else if ((static_cast<uint32_t>(i) & 0x1000000) == 0) {
        if (CScript* script = Method_FindScriptByFunctionIndex(i)) method = Method_CreateForScript(script, target);
    }
    if (method != nullptr && target == nullptr) Cache().Add(i, method);
    return method;
}

bool IsMethodValue(const RValue& v) {
    return (v.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && v.obj != nullptr && v.obj->kind == OBJECT_KIND_METHOD;
}

// The script of a function reference as compiled code names one (a script's own index, from the
// table without a call); null for anything else, and for a script that does not exist.
inline CScript* CompiledScript(int32_t i) {
    // Compiled code names a script by its plain index: one with bits above the low 24 set (-1
    // among them) is left to ScriptToBind, which finds the same script for the same low bits.
    const uint32_t index = static_cast<uint32_t>(i);
    if (index > 0xFFFFFF || index < static_cast<uint32_t>(Function_Count())) return nullptr;
    const uint32_t scriptIndex = index - FUNCTION_INDEX_SCRIPT_BASE;
    if (scriptIndex < static_cast<uint32_t>(Script_Main_number) && Script_Main_items != nullptr)
        return Script_Main_items[scriptIndex];
    return nullptr;
}

// The script a function reference names when method() should bind it: not a built-in's index,
// nor one with bit 0x1000000, nor -1. Null for those and for a script that does not exist.
CScript* ScriptToBind(int32_t i) {
    const uint32_t low = static_cast<uint32_t>(i) & 0xFFFFFF;
    if (i == -1 || low < static_cast<uint32_t>(Function_Count()) || (static_cast<uint32_t>(i) & 0x1000000) != 0)
        return nullptr;
    if (CScript* script = CompiledScript(i)) return script;
    return Method_FindScriptByFunctionIndex(i);
}

// method(self, f) or method(struct, f) with f a script's reference, as constructors bind their
// methods: the target without the instance search, and no cache to ask (only unbound methods are
// kept). Null when the call is not of that shape; everything else takes MethodGeneral.
CManagedObject* BindableTarget(CInstance* self, int32_t argc, const RValue* args) {
    if (argc < 2 || args[1].kind != VALUE_REF) return nullptr;
    if (args[0].kind == VALUE_REAL) return args[0].val == TARGET_SELF ? AsObject(self) : nullptr;
    return (args[0].kind & RVALUE_KIND_MASK) == VALUE_OBJECT ? args[0].obj : nullptr;
}

[[gnu::noinline]] void MethodGeneral(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    CManagedObject* target = nullptr;
    if (!ReadTarget(argc, args, self, other, &target)) return;
    if (argc > 1 && (args[1].kind & RVALUE_KIND_MASK) == VALUE_OBJECT) {
        if (!IsMethodValue(args[1])) return;
        CScript* script = Method_GetScript(static_cast<CMethodObject*>(args[1].obj));
        if (script == nullptr) {
            Result_SetCopy(result, &args[1]);  // a wrapped built-in stays as it is, unbound
            return;
        }
        Result_SetObject(result, Method_CreateForScript(script, target));
        return;
    }
    // A function's reference (how compiled code names one) is its index as it stands.
    const int32_t index = argc > 1 && args[1].kind == VALUE_REF ? args[1].v32 : Arg_GetInt32(argc, args, 1);
    CMethodObject* method = MethodForIndex(index, target);
    if (method != nullptr) Result_SetObject(result, method);
}

}  // namespace

void Method_ForgetUnboundCache() { Cache().Clear(); }

CScript* Method_GetScript(const CMethodObject* method) {
    return method != nullptr ? static_cast<CScript*>(method->function) : nullptr;
}

CScript* Method_FindScriptByFunctionIndex(int32_t index) {
    const int32_t j = static_cast<int32_t>(static_cast<uint32_t>(index) & 0xFFFFFF);
    if (j >= FUNCTION_INDEX_SCRIPT_BASE) return Script_Get(j - FUNCTION_INDEX_SCRIPT_BASE);
    return Script_FindByCodeIndex(j);
}

int32_t Method_GetFunctionIndex(const RValue* value) {
    if (!IsMethodValue(*value)) return -1;
    const auto* method = static_cast<const CMethodObject*>(value->obj);
    if (method->function == nullptr) {
        const void* native = method->natives->native;
        for (int32_t i = Function_Count() - 1; i >= 0; --i) {
            const BuiltinFunctionEntry* entry = Function_GetEntryPointer(i);
            if (entry && native && reinterpret_cast<void*>(entry->implementation) == native) return i;
        }
        return -1;
    }
    for (int32_t i = Script_Count() - 1; i >= 0; --i)
        if (Script_Get(i) != nullptr && Script_Get(i) == method->function) return FUNCTION_INDEX_SCRIPT_BASE + i;
    return -1;
}

namespace {
// method(target, f) past the test of its target, when f is not a compiled script's reference: f
// naming a script some other way binds it, and anything else takes MethodGeneral.
[[gnu::noinline]] void BindScriptOrGeneral(RValue& result, CInstance* self, CInstance* other, int32_t argc,
                                           RValue* args, CManagedObject* target) {
    CScript* script = ScriptToBind(args[1].v32);
    if (script == nullptr) return MethodGeneral(result, self, other, argc, args);
    Method_SetForScript(&result, script, target);
}
}  // namespace

// Every way out is a jump, so that method(self, f) as constructors bind their methods costs no
// frame here.
FUNCTION_BUILTIN(F_Method) {
    if (CManagedObject* target = BindableTarget(self, argc, args)) {
        if (CScript* script = CompiledScript(args[1].v32)) return Method_SetForScript(&result, script, target);
        return BindScriptOrGeneral(result, self, other, argc, args, target);
    }
    MethodGeneral(result, self, other, argc, args);
}

bool Method_QuickBind(RValue* arguments, int32_t count, CManagedObject* self) {
    CManagedObject* target = count == 2 ? BindableTarget(reinterpret_cast<CInstance*>(self), count, arguments) : nullptr;
    CScript* script = target != nullptr ? CompiledScript(arguments[1].v32) : nullptr;
    // The reference it replaces holds nothing counted, and the target is not let go of.
    return script != nullptr && Method_SetForScriptAlone(&arguments[1], script, target);
}

FUNCTION_BUILTIN(F_MethodGetIndex) {
    if (argc < 1 || !JS_IsCallable(&args[0])) return;
    Result_SetRef(result, kScriptRefTag, Method_GetFunctionIndex(&args[0]));
}

FUNCTION_BUILTIN(F_MethodGetSelf) {
    if (argc < 1 || !JS_IsCallable(&args[0]) || !IsMethodValue(args[0])) return;
    const RValue& bound = static_cast<CMethodObject*>(args[0].obj)->boundSelf;
    if (bound.kind != VALUE_OBJECT || bound.obj == nullptr) return;
    if (bound.obj->kind == OBJECT_KIND_INSTANCE)
        Result_SetReal(result, static_cast<CInstance*>(bound.obj)->id);
    else
        Result_SetObject(result, bound.obj);
}

FUNCTION_BUILTIN(F_MethodCall) {
    if (argc < 2) return;
    if (args[1].kind != VALUE_ARRAY) {
        ReportRuntimeError("method_call : argument 1 must be an array");
        return;
    }
    const RefArray* array = args[1].arr;
    const int32_t length = array != nullptr ? array->length : 0;
    const double offset = argc > 2 ? Arg_GetInt32(argc, args, 2) : 0;
    const double count = argc > 3 ? Arg_GetInt32(argc, args, 3) : length;
    const ArrayRange range = Array_ResolveRange(length, offset, count);
    // The callee's copies are taken before it runs, so the pointers only have to hold until then.
    std::vector<RValue*> pointers(static_cast<size_t>(range.count));
    for (int32_t k = 0; k < range.count; ++k) pointers[static_cast<size_t>(k)] = &array->items[range.Index(k)];
    RValue callee = args[0];
    VM_CallMethod(AsObject(self), AsObject(other), &result, range.count, &callee, pointers.data());
}
