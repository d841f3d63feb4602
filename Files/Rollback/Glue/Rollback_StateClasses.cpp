#include "Files/Rollback/Glue/Rollback_StateClasses.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Rollback/Glue/Rollback_StateFormat.h"

namespace {

// The class of the engine's plain structs (json_parse's, and every plain struct a state gives back).
constexpr const char kPlainClass[] = "___struct___";

RollbackBuiltinMethodMaker s_builtinMaker = nullptr;

// Scripts by the address of their record and of their statics, and built-ins by their entry:
// every method and every struct of a constructor in a saved state asks one of them. Rebuilt
// when the script table or the built-in table changed, or a look-up missed (statics are made on
// first use).
struct Lookups {
    CScript** scriptItems = nullptr;
    int32_t scriptCount = -1;
    std::unordered_map<const void*, int32_t> scripts;  // CScript* -> function index
    std::unordered_map<const void*, int32_t> statics;  // statics struct -> function index
    int32_t builtinCount = -1;
    std::unordered_map<const void*, int32_t> builtins;  // entry -> index (the last of an entry)

    void RefreshScripts() {
        scriptItems = Script_Main_items;
        scriptCount = Script_Main_number;
        scripts.clear();
        statics.clear();
        // The first script wins: scripts that share a code entry share its statics too.
        for (int32_t i = Script_Main_number - 1; i >= 0; --i) {
            CScript* s = Script_Main_items != nullptr ? Script_Main_items[i] : nullptr;
            if (s == nullptr) continue;
            scripts[s] = FUNCTION_INDEX_SCRIPT_BASE + i;
            if (s->statics != nullptr) statics[s->statics] = FUNCTION_INDEX_SCRIPT_BASE + i;
        }
    }
    bool ScriptsStale() const { return scriptItems != Script_Main_items || scriptCount != Script_Main_number; }

    void RefreshBuiltins() {
        builtinCount = g_BuiltinFunctionCount;
        builtins.clear();
        for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
            builtins[reinterpret_cast<const void*>(g_BuiltinFunctions[i].implementation)] = i;
    }
};

Lookups& TheLookups() {
    static Lookups lookups;
    return lookups;
}

int32_t Find(std::unordered_map<const void*, int32_t>& map, const void* key) {
    auto found = map.find(key);
    return found != map.end() ? found->second : -1;
}

// Class names live as long as their records do (for the whole run): a name that is not a
// script's own is kept here once.
const char* StableName(const char* text, const CScript* script) {
    if (script != nullptr && script->name != nullptr && std::strcmp(script->name, text) == 0) return script->name;
    if (std::strcmp(text, "Object") == 0) return "Object";
    if (std::strcmp(text, kPlainClass) == 0) return kPlainClass;
    static std::unordered_set<std::string> names;
    return names.insert(text).first->c_str();
}

CScript* ScriptOfFunction(int32_t functionIndex) {
    if (functionIndex < FUNCTION_INDEX_SCRIPT_BASE || !Script_Exists(functionIndex)) return nullptr;
    return Script_Get(functionIndex - FUNCTION_INDEX_SCRIPT_BASE);
}

// The plain structs' prototype, made with the first plain struct.
CManagedObject* RootStructPrototype() {
    if (CManagedObject* root = JS_GetRootStructPrototype()) return root;
    return Struct_NewPlain()->prototype;
}

void SetPrototype(CManagedObject* object, CManagedObject* prototype) {
    object->prototype = prototype;
    if (prototype != nullptr) GC_WriteBarrier(object, prototype);
}

}  // namespace

void RollbackState_SetBuiltinMethodMaker(RollbackBuiltinMethodMaker maker) { s_builtinMaker = maker; }

int32_t RollbackState_MethodFunctionIndex(const CMethodObject* method) {
    if (method == nullptr) return -1;
    Lookups& l = TheLookups();
    if (method->function != nullptr) {
        if (l.ScriptsStale()) l.RefreshScripts();
        return Find(l.scripts, method->function);
    }
    const void* native = method->natives != nullptr ? method->natives->native : nullptr;
    if (native == nullptr) return -1;
    if (l.builtinCount != g_BuiltinFunctionCount) l.RefreshBuiltins();
    return Find(l.builtins, native);
}

CMethodObject* RollbackState_NewMethod(int32_t functionIndex) {
    if (CScript* script = ScriptOfFunction(functionIndex)) return Method_CreateForScript(script, nullptr);
    if (functionIndex >= 0 && functionIndex < g_BuiltinFunctionCount && s_builtinMaker != nullptr)
        return s_builtinMaker(functionIndex);
    return nullptr;
}

bool RollbackState_IsPlainStruct(const CManagedObject* object) {
    return object->prototype == JS_GetRootStructPrototype() && object->prototype != nullptr &&
           object->ClassName() != nullptr && std::strcmp(object->ClassName(), kPlainClass) == 0;
}

int32_t RollbackState_PrototypeCode(const CManagedObject* object) {
    const CManagedObject* prototype = object->prototype;
    if (prototype == nullptr) return kRollbackProtoNone;
    if (prototype == JS_GetRootStructPrototype()) return kRollbackProtoRootStruct;
    if (prototype == JS_GetObjectPrototype()) return kRollbackProtoObject;
    Lookups& l = TheLookups();
    if (l.ScriptsStale()) l.RefreshScripts();
    int32_t code = Find(l.statics, prototype);
    if (code < 0) {
        l.RefreshScripts();
        code = Find(l.statics, prototype);
    }
    return code >= 0 ? code : kRollbackProtoWritten;
}

CManagedObject* RollbackState_NewPlainStruct() {
    CManagedObject* object = Struct_NewPlain();
    object->SetClassName(kPlainClass);
    return object;
}

CManagedObject* RollbackState_NewBareStruct() { return JS_NewObjectWithoutPrototype(); }

void RollbackState_SetStructClass(CManagedObject* object, int32_t prototypeCode, CManagedObject* prototype,
                                  const char* className) {
    CScript* script = ScriptOfFunction(prototypeCode);
    if (prototypeCode == kRollbackProtoNone) {
        SetPrototype(object, nullptr);
    } else if (prototypeCode == kRollbackProtoObject) {
        SetPrototype(object, JS_CreateObjectPrototype());
    } else if (prototypeCode == kRollbackProtoWritten) {
        SetPrototype(object, prototype);
    } else if (script != nullptr) {
        SetPrototype(object, Script_MakeStatics(script));
    } else {
        SetPrototype(object, RootStructPrototype());
    }
    const ObjectClass* built = script != nullptr ? script->builtClass.load(std::memory_order_relaxed) : nullptr;
    if (built != nullptr && built->name != nullptr && std::strcmp(built->name, className) == 0)
        object->objectClass = built;
    else
        object->SetClassName(StableName(className, script));
}
