/*
 * Answers what a value is, converts it to a basic kind, names its type or class, and makes and
 * checks weak references. The kind tests are small predicates used twice: by the ordinary
 * built-ins, which write to result, and by quick forms, which overwrite the argument in place and
 * return false to hand the case back to the ordinary call. Type_QuickCallOf maps a built-in to its
 * quick form. Both forms of typeof draw on one table of shared name strings, filled on first use
 * and kept for the run.
 */
#include "Files/Function/Function_Type.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/JS_Convert.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Platform/Thread.h"

namespace {

constexpr uint32_t kCategoryAsset = 0x01;
constexpr uint32_t kCategoryDataStructure = 0x02;
constexpr int32_t kTagInstance = 0x4000001;
constexpr int32_t kTagTimeSource = 0x8000005;

uint32_t KindOf(const RValue& v) { return v.kind & RVALUE_KIND_MASK; }

}  // namespace

bool Ref_IsValid(int32_t tag, int32_t index) {
    // The top byte of a tag is its category: 0x4000001 >> 24 is 0x04 and 0x8000005 >> 24 is 0x08.
    // For assets the lower 24 bits go to the name lookup as the asset type.
    const uint32_t category = static_cast<uint32_t>(tag) >> 24;
    // A negative index never names anything, whatever its table.
    if (index < 0) return false;
    if (category == kCategoryAsset) return Asset_GetName(index, tag & 0xFFFFFF) != nullptr;
    // No data structure exists until the containers come; none of their references is alive.
    if (category == kCategoryDataStructure) return false;
    // A category with no table here counts as valid for an index of 0 or more, so a new category
    // needs its own case before its dead references are noticed.
    if (category != 0x04 && category != 0x08) return true;
    switch (tag) {
    case kTagInstance: return Instance_Find(index) != nullptr;
    case kTagTimeSource: return TimeSourceRegistry::Find(index) != nullptr;
    case 0x4000004: return ParticleSystem_Exists(index);
    case 0x4000010: return ParticleType_Exists(index);
    // Debugger references, buffers, vertex buffers and formats and surfaces: their tables stay
    // empty until their subsystems come.
    case 0x4000002:
    case 0x8000001:
    case 0x8000002:
    case 0x8000003:
    case 0x8000004: return false;
    default: return true;  // particle emitters, layers and tags of no table
    }
}

// Both error fields are saved and put back, so a quiet read inside another suppressed stretch
// leaves that stretch suppressed, and an error raised earlier stays on record.
double Arg_GetRealQuiet(int32_t argc, RValue* args, int32_t index) {
    const bool suppressed = g_ErrorState.suppressed;
    const bool flag = g_ErrorState.flag;
    g_ErrorState.suppressed = true;
    double value = Arg_GetReal(argc, args, index);
    // This has to look at the flag before it is restored below; afterwards the refusal can no
    // longer be seen.
    if (g_ErrorState.flag && !flag) value = 0;
    g_ErrorState.suppressed = suppressed;
    g_ErrorState.flag = flag;
    return value;
}

bool Value_IsNaN(RValue* value) {
    switch (value->kind) {
    case VALUE_STRING: {
        const char* text = RValue_GetText(value);
        double parsed = 0;
        // What counts is whether the text parses, not the number it gives, so a string without
        // text is NaN and one holding "12" is not.
        return text == nullptr || !Text_ParseNumber(text, &parsed);
    }
    case VALUE_ARRAY:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT: return true;
    default: return std::isnan(Arg_GetRealQuiet(1, value, 0));
    }
}

namespace {

// The rules of the kind tests, shared by the built-ins and their answers without the call.
template <uint32_t kKind>
bool WholeKind(const RValue& v) {
    // Compares the whole kind word, so a value with bits set outside RVALUE_KIND_MASK fails here,
    // although KindOf would still match it.
    return v.kind == kKind;
}

// References count as numeric, pointers do not.
bool NumericValue(const RValue& v) {
    const uint32_t kind = KindOf(v);
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL || kind == VALUE_REF;
}

// Everything object-like except an instance passes, so methods, weak references and accessors are
// structs here too.
bool StructValue(const RValue& v) { return v.kind == VALUE_OBJECT && v.obj != nullptr && v.obj->kind != OBJECT_KIND_INSTANCE; }

bool HandleValue(const RValue& v) { return KindOf(v) == VALUE_REF; }

bool CallableValue(const RValue& v) { return VM_IsCallable(&v); }

// Narrower than CallableValue: the value must be an object before it is asked whether it can be
// called, so a plain function index is not a method.
bool MethodValue(const RValue& v) { return v.kind == VALUE_OBJECT && JS_IsCallable(&v); }

// A missing argument answers false; argc is tested first because args[0] may not exist.
template <bool (*Test)(const RValue&)>
void SetKindTest(RValue& result, int32_t argc, RValue* args) {
    Result_SetBool(result, argc > 0 && Test(args[0]));
}

}  // namespace

FUNCTION_BUILTIN(F_IsBool) { SetKindTest<WholeKind<VALUE_BOOL>>(result, argc, args); }
FUNCTION_BUILTIN(F_IsReal) { SetKindTest<WholeKind<VALUE_REAL>>(result, argc, args); }
FUNCTION_BUILTIN(F_IsString) { SetKindTest<WholeKind<VALUE_STRING>>(result, argc, args); }
FUNCTION_BUILTIN(F_IsArray) { SetKindTest<WholeKind<VALUE_ARRAY>>(result, argc, args); }
FUNCTION_BUILTIN(F_IsUndefined) { SetKindTest<WholeKind<VALUE_UNDEFINED>>(result, argc, args); }
FUNCTION_BUILTIN(F_IsInt32) { SetKindTest<WholeKind<VALUE_INT32>>(result, argc, args); }
FUNCTION_BUILTIN(F_IsInt64) { SetKindTest<WholeKind<VALUE_INT64>>(result, argc, args); }
FUNCTION_BUILTIN(F_IsPtr) { SetKindTest<WholeKind<VALUE_PTR>>(result, argc, args); }
FUNCTION_BUILTIN(F_IsNumeric) { SetKindTest<NumericValue>(result, argc, args); }
FUNCTION_BUILTIN(F_IsStruct) { SetKindTest<StructValue>(result, argc, args); }
FUNCTION_BUILTIN(F_IsHandle) { SetKindTest<HandleValue>(result, argc, args); }

FUNCTION_BUILTIN(F_IsCallable) { SetKindTest<CallableValue>(result, argc, args); }
FUNCTION_BUILTIN(F_IsMethod) { SetKindTest<MethodValue>(result, argc, args); }

FUNCTION_BUILTIN(F_IsNaN) { Result_SetBool(result, argc > 0 && Value_IsNaN(&args[0])); }

// A value the quiet read refuses comes back as 0, which is finite, so the answer is false without
// an error.
FUNCTION_BUILTIN(F_IsInfinity) { Result_SetBool(result, std::isinf(Arg_GetRealQuiet(argc, args, 0))); }

FUNCTION_BUILTIN(F_Real) {
    if (argc > 0 && KindOf(args[0]) == VALUE_REAL) {
        Result_SetReal(result, args[0].val);
        return;
    }
    // The result already holds 0 while the conversion runs. A missing argument is converted as an
    // unset value, so both cases follow the same rule in RValue_ToReal; F_Bool and F_Int64 work
    // the same way.
    Result_SetReal(result, 0);
    RValue unset;
    RValue_SetUnset(&unset);
    const double value = RValue_ToReal(argc > 0 ? &args[0] : &unset);
    Result_SetReal(result, value);
}

FUNCTION_BUILTIN(F_Bool) {
    Result_SetBool(result, false);
    RValue unset;
    RValue_SetUnset(&unset);
    Result_SetBool(result, RValue_ToBool(argc > 0 ? &args[0] : &unset));
}

FUNCTION_BUILTIN(F_Int64) {
    Result_SetInt64(result, 0);
    RValue unset;
    RValue_SetUnset(&unset);
    Result_SetInt64(result, RValue_ToInt64(argc > 0 ? &args[0] : &unset));
}

FUNCTION_BUILTIN(F_Ptr) {
    RValue unset;
    RValue_SetUnset(&unset);
    const int64_t bits = RValue_ToPtr(argc > 0 ? &args[0] : &unset);
    // The old result must be released before its bits are overwritten, or a counted value in it
    // would lose its last pointer. The conversion is done by then.
    RValue_Free(&result);
    result.v64 = bits;
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// --- typeof and instanceof ---

namespace {

// Code that walks data of mixed kinds asks typeof for every value and compares the answer with
// a constant, so the answer should cost no allocation: the names are a handful of fixed texts,
// each made once into a record kept for the run and shared by every answer. The records are
// made and looked up on the main thread only (other threads make their own text).
RefString* SharedKindName(const char* name) {
    constexpr int kMost = 32;
    static const char* names[kMost];
    static RefString* records[kMost];
    static int count = 0;
    if (!Thread_IsMain()) return nullptr;
    // Names are matched by address, not by text, and the address is kept. Callers must therefore
    // pass text that stays in place unchanged for the whole run; equal text at a second address
    // would take a second record.
    for (int i = 0; i < count; ++i)
        if (names[i] == name) return RefString_AddRef(records[i]);
    // With the table full the caller gets null and falls back on a string of its own.
    if (count == kMost) return nullptr;
    RefString* record = RefString_Create(name);
    // A count no release can bring to its end, as for the code's own constant texts.
    record->refCount = CODE_CONSTANT_STRING_COUNT;
    record->form |= REFSTRING_STATIC;
    names[count] = name;
    records[count++] = record;
    // The table keeps the reference from the creation, and the caller gets one more that it owns.
    return RefString_AddRef(record);
}

}  // namespace

FUNCTION_BUILTIN(F_TypeOf) {
    if (argc < 1 || KindOf(args[0]) == VALUE_UNSET) {
        ReportRuntimeError("typeof : argument is unset");
        return;
    }
    const char* name = RValue_GetKindName(&args[0]);
    RefString* shared = SharedKindName(name);
    if (shared == nullptr) {
        Result_SetString(result, name);
        return;
    }
    // The shared record comes with a reference already taken for this answer, so it is moved into
    // result without counting it again.
    RValue_Free(&result);
    result.str = shared;
    result.flags = 0;
    result.kind = VALUE_STRING;
}

// --- Answers without the call ---

namespace {

// A kind test or typeof asked of one value, answered in the argument's place: what the call's
// release would let go of (a string, an array) is let go of here. An unset value, which typeof
// reports, and other threads, which make their own text, take the call.
template <bool (*Test)(const RValue&)>
bool QuickKindTest(RValue* args, int32_t count, CManagedObject*) {
    // Returning false sends the case to the ordinary call, so the arguments must still be
    // untouched at this point.
    if (count != 1) return false;
    // The test has to run before the release, since it may look inside the object the argument
    // holds.
    const bool answer = Test(args[0]);
    RValue_Free(&args[0]);
    args[0].val = answer ? 1.0 : 0.0;
    args[0].flags = 0;
    args[0].kind = VALUE_BOOL;
    return true;
}

// A new reference to the shared record of the value's kind name, found by its kind word (a
// struct by whether it is a method), or null off the main thread.
RefString* KindNameRecord(const RValue& v) {
    // Entries 0 to 31 are indexed by the kind word itself; 32 and 33 split VALUE_OBJECT into
    // structs and methods. A kind word of 32 or more, such as one with high flag bits, would run
    // past that range and takes the search by name instead.
    constexpr uint32_t kStruct = 32, kMethod = 33;
    static RefString* byKind[34];
    if (v.kind >= kStruct || !Thread_IsMain()) return SharedKindName(RValue_GetKindName(&v));
    uint32_t at = v.kind;
    if (at == VALUE_OBJECT) at = v.obj != nullptr && v.obj->kind == OBJECT_KIND_METHOD ? kMethod : kStruct;
    // The first value seen for an entry settles its name for the run, so RValue_GetKindName must
    // answer alike for all values that share an entry. The entry keeps one reference and the
    // caller gets another.
    if (byKind[at] == nullptr) byKind[at] = SharedKindName(RValue_GetKindName(&v));
    return RefString_AddRef(byKind[at]);
}

bool QuickTypeOf(RValue* args, int32_t count, CManagedObject*) {
    if (count != 1 || KindOf(args[0]) == VALUE_UNSET) return false;
    // The name is fetched before the argument is released: the lookup reads the value, and a null
    // answer must leave it whole for the ordinary call.
    RefString* shared = KindNameRecord(args[0]);
    if (shared == nullptr) return false;
    RValue_Free(&args[0]);
    args[0].str = shared;
    args[0].flags = 0;
    args[0].kind = VALUE_STRING;
    return true;
}

}  // namespace

// Each row must pair a built-in with the same test its ordinary form uses, or the answer would
// depend on which way the call was made. Built-ins without a row, such as F_IsNaN, give null and
// are called normally.
QuickCallFn Type_QuickCallOf(BuiltinFn implementation) {
    static constexpr struct {
        BuiltinFn builtin;
        QuickCallFn quick;
    } kQuick[] = {
        {F_IsBool, QuickKindTest<WholeKind<VALUE_BOOL>>},
        {F_IsReal, QuickKindTest<WholeKind<VALUE_REAL>>},
        {F_IsString, QuickKindTest<WholeKind<VALUE_STRING>>},
        {F_IsArray, QuickKindTest<WholeKind<VALUE_ARRAY>>},
        {F_IsUndefined, QuickKindTest<WholeKind<VALUE_UNDEFINED>>},
        {F_IsInt32, QuickKindTest<WholeKind<VALUE_INT32>>},
        {F_IsInt64, QuickKindTest<WholeKind<VALUE_INT64>>},
        {F_IsPtr, QuickKindTest<WholeKind<VALUE_PTR>>},
        {F_IsNumeric, QuickKindTest<NumericValue>},
        {F_IsStruct, QuickKindTest<StructValue>},
        {F_IsHandle, QuickKindTest<HandleValue>},
        {F_IsCallable, QuickKindTest<CallableValue>},
        {F_IsMethod, QuickKindTest<MethodValue>},
        {F_TypeOf, QuickTypeOf},
    };
    for (const auto& entry : kQuick)
        if (entry.builtin == implementation) return entry.quick;
    return nullptr;
}

namespace {

const char* StructClassName(const CManagedObject* object) {
    // A struct is named after its prototype when it has one, and by its own class name otherwise.
    const char* name = object->prototype != nullptr ? object->prototype->ClassName() : object->ClassName();
    if (name == nullptr) return object == GlobalObject ? "global" : "<unknown>";
    // Skips the prefix and the character after it: "qel_Script_Enemy" becomes "Enemy". A name of
    // exactly 10 characters becomes empty instead of being read past its end. This must precede
    // the next test, so that "qel_Script____struct___5" is first cut to "___struct___5" and then
    // answered as "struct".
    if (std::strncmp(name, "qel_Script", 10) == 0) name += std::strlen(name) >= 11 ? 11 : std::strlen(name);
    if (std::strncmp(name, "___struct___", 12) == 0) return "struct";
    return name;
}

// The name is_instanceof compares with: a script's or a built-in's, or null.
const char* FunctionNameOf(int32_t argc, RValue* args) {
    if (argc > 1 && args[1].kind == VALUE_OBJECT) {
        CManagedObject* object = args[1].obj;
        if (object == nullptr || object->kind != OBJECT_KIND_METHOD) return nullptr;
        CScript* script = Method_GetScript(static_cast<CMethodObject*>(object));
        return script != nullptr ? script->name : nullptr;
    }
    const int32_t i = Arg_GetInt32(argc, args, 1);
    if (i == -1) return nullptr;
    // The low 24 bits pick a built-in when they fall below the function count; otherwise the whole
    // index is looked up among the scripts. With 3000 built-ins, 12 names a built-in and 100012
    // goes on to the scripts.
    if ((i & 0xFFFFFF) < Function_Count() && i >= 0) {
        const BuiltinFunctionEntry* entry = Function_GetEntryPointer(i & 0xFFFFFF);
        return entry != nullptr ? entry->name : nullptr;
    }
    CScript* script = Method_FindScriptByFunctionIndex(i);
    return script != nullptr ? script->name : nullptr;
}

// A missing name matches nothing, not even another missing name.
bool SameName(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

FUNCTION_BUILTIN(F_InstanceOf) {
    if (argc != 1) {
        ReportRuntimeError("too many arguments to instanceof");
        return;
    }
    // For a value that is no object, result is left as the caller passed it.
    if (args[0].kind != VALUE_OBJECT || args[0].obj == nullptr) return;
    const CManagedObject* object = args[0].obj;
    switch (object->kind) {
    case OBJECT_KIND_STRUCT: Result_SetString(result, StructClassName(object)); break;
    case OBJECT_KIND_INSTANCE: Result_SetString(result, "instance"); break;
    case OBJECT_KIND_ACCESSOR: Result_SetString(result, "accessor"); break;
    case OBJECT_KIND_METHOD: Result_SetString(result, "function"); break;
    case OBJECT_KIND_WEAKREF: Result_SetString(result, "weakref"); break;
    default: break;
    }
}

FUNCTION_BUILTIN(F_IsInstanceOf) {
    // Set first so that each early return below answers false.
    Result_SetBool(result, false);
    const char* name = FunctionNameOf(argc, args);
    if (name == nullptr || argc < 1 || args[0].kind != VALUE_OBJECT || args[0].obj == nullptr) return;
    const CManagedObject* object = args[0].obj;
    bool match = false;
    switch (object->kind) {
    case OBJECT_KIND_STRUCT: {
        // Bounded by the object table: a prototype loop cannot hold the walk.
        int32_t steps = 0;
        // The walk begins at the prototype, so the struct's own class name is not compared. A
        // struct whose prototype is B, with A as the prototype of B, matches both. Names are
        // compared whole, without the prefix cut that instanceof makes.
        for (const CManagedObject* p = object->prototype; p != nullptr && !match && steps < (1 << 24);
             p = p->prototype, ++steps)
            match = SameName(p->ClassName(), name);
        break;
    }
    case OBJECT_KIND_INSTANCE: {
        // An instance is compared with the name of its own object definition; no parent
        // definitions are walked.
        const CObjectDef* def = static_cast<const CInstance*>(object)->objectDef;
        match = def != nullptr && SameName(def->name, name);
        break;
    }
    case OBJECT_KIND_ACCESSOR: match = SameName("accessor", name); break;
    case OBJECT_KIND_METHOD: match = SameName("function", name); break;
    case OBJECT_KIND_WEAKREF: match = SameName("weakref", name); break;
    default: break;
    }
    Result_SetBool(result, match);
}

// --- Weak references ---

FUNCTION_BUILTIN(F_WeakRefCreate) {
    if (argc != 1) {
        ReportRuntimeError("incorrect number of arguments to weak_ref_create");
        return;
    }
    if (args[0].kind != VALUE_OBJECT || args[0].obj == nullptr) {
        ReportRuntimeError("invalid argument passed to weak_ref_create");
        return;
    }
    CManagedObject* target = args[0].obj;
    // The alive tests look at nothing but target, so it must become null once the object is gone.
    // The new reference is pointed at its target and registered under it before the script
    // receives it.
    auto* ref = new WeakRef();
    ref->SetTarget(target);
    WeakRef_Register(target, ref);
    Result_SetObject(result, ref);
}

namespace {

bool IsWeakRef(const RValue& v) { return v.kind == VALUE_OBJECT && v.obj && v.obj->kind == OBJECT_KIND_WEAKREF; }

}  // namespace

FUNCTION_BUILTIN(F_WeakRefAlive) {
    if (argc != 1) {
        ReportRuntimeError("incorrect number of arguments to weak_ref_alive");
        return;
    }
    // Anything but a weak reference leaves result untouched, which is different from answering
    // false.
    if (!IsWeakRef(args[0])) return;
    Result_SetBool(result, static_cast<WeakRef*>(args[0].obj)->target != nullptr);
}

FUNCTION_BUILTIN(F_WeakRefAnyAlive) {
    if (argc < 1 || argc > 3) {
        ReportRuntimeError("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (KindOf(args[0]) != VALUE_ARRAY) {
        ReportRuntimeError("first argument to weak_ref_any_alive is not an array");
        return;
    }
    const RefArray* array = args[0].arr;
    // An empty array may have no item storage; it passes here and ends at the start test below.
    if (array == nullptr || (array->length > 0 && array->items == nullptr)) {
        ReportRuntimeError("array passed to weak_ref_any_alive is invalid");
        return;
    }
    const int32_t offset = argc > 1 ? Arg_GetInt32(argc, args, 1) : 0;
    const int32_t count = argc > 2 ? Arg_GetInt32(argc, args, 2) : array->length;
    const int64_t length = array->length;
    const int64_t start = offset > 0 ? offset : 0;
    if (start >= length) return;
    // A negative offset shortens the range instead of counting from the end.
    int64_t n = int64_t{count} + (offset < 0 ? offset : 0);
    if (n > length - start) n = length - start;
    // An empty range returns before result is written, so it does not answer false.
    if (n <= 0) return;
    Result_SetBool(result, false);
    bool any = false, undefined = false;
    // The loop does not stop at the first live reference, because a later item that is no weak
    // reference still turns the whole answer into undefined.
    for (int64_t i = start; i < start + n && i < array->length; ++i) {
        const RValue& item = array->items[i];
        if (!IsWeakRef(item))
            undefined = true;
        else if (static_cast<WeakRef*>(item.obj)->target != nullptr)
            any = true;
    }
    if (undefined)
        Result_SetUndefined(result);
    else
        Result_SetBool(result, any);
}
