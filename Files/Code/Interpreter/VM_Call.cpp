// The "call" instruction: built-ins, scripts, extension functions and method values, and the
// services that let native code call game functions.
#include "Files/Code/Interpreter/VM_Call.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Interpreter/VM_Support.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Debug/Profiler/Profiler.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Files/Variable/Interpreter/Variable_Targets.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kScriptRefTag = REFTYPE_ASSET_BASE + 5;
// Padding up to a method's declared "length" beyond this is refused: the member is writable by
// game code, and a huge value must not turn into a huge stack.
constexpr int32_t kMaxDeclaredArguments = 0x10000;

using NativeEntry = BuiltinFn;
using PointerEntry = void (*)(CManagedObject* self, CManagedObject* other, RValue* result, int argumentCount,
                              RValue** arguments);

const char* NameOf(const VMExec* ctx) { return ctx->name != nullptr ? ctx->name : "<unknown>"; }

inline bool CanPop(VMExec* ctx, const uint8_t* sp, size_t bytes) {
    if (VM_FrameBytesAbove(ctx, sp) >= static_cast<ptrdiff_t>(bytes)) return true;
    ReportFatalVMError(ctx, "VM stack underflow in %s at offset %d", NameOf(ctx), ctx->currentPc);
    VM_FinishContext(ctx);
    return false;
}

// Releases the values and leaves their slots undefined. Only what holds something is touched:
// numbers, references and the like keep nothing alive, and nearly every argument is one of them.
// A struct neither: the collector finds it by its owners, never by a count, and a slot left
// holding it lies outside the stack that anyone reads once the call has taken its arguments.
inline void ReleaseSlots(uint8_t* at, int32_t count) {
    constexpr uint32_t kHolding = (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_PTR);
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* slot = at + 16 * static_cast<size_t>(i);
        const uint32_t kind = VM_Read<uint32_t>(slot + offsetof(RValue, kind));
        if (kind >= 32 || ((kHolding >> kind) & 1u) == 0) continue;
        RValue v = VM_Read<RValue>(slot);
        RValue_Free(&v);
        RValue_SetUndefined(&v);
        VM_Write(slot, v);
    }
}

// ReleaseSlots for a call's arguments: the one to three that nearly every call has are released
// without the walk's loop.
inline void ReleaseArguments(uint8_t* at, int32_t count) {
    switch (count) {
    case 3: ReleaseSlots(at + 32, 1); [[fallthrough]];
    case 2: ReleaseSlots(at + 16, 1); [[fallthrough]];
    case 1: ReleaseSlots(at, 1); [[fallthrough]];
    case 0: return;
    default: ReleaseSlots(at, count); return;
    }
}

// A built-in that leaves by a native exception never reaches its call's release of the
// arguments: they are released here, with the result it may have made, so that whoever takes
// the stack over finds them empty. Disarmed once the built-in has returned.
struct ReleasedOnThrow {
    uint8_t* args;
    int32_t count;
    RValue* result;
    bool armed = true;
    ~ReleasedOnThrow() {
        if (!armed) return;
        ReleaseSlots(args, count);
        RValue_Free(result);
    }
};

// ReleaseArguments for values of which none holds a count but a string (as VM_KindsOf saw them):
// the text arguments of the string built-ins, with no test of the other kinds.
inline void ReleaseText(uint8_t* slot) {
    if (VM_Read<uint32_t>(slot + offsetof(RValue, kind)) != VALUE_STRING) return;
    RefString_Release(VM_Read<RefString*>(slot));
    RValue undefined;
    RValue_SetUndefined(&undefined);
    VM_Write(slot, undefined);
}
inline void ReleaseTextArguments(uint8_t* at, int32_t count) {
    switch (count) {
    case 3: ReleaseText(at + 32); [[fallthrough]];
    case 2: ReleaseText(at + 16); [[fallthrough]];
    case 1: ReleaseText(at); [[fallthrough]];
    case 0: return;
    default:
        for (int32_t i = 0; i < count; ++i) ReleaseText(at + 16 * static_cast<size_t>(i));
        return;
    }
}

// The kinds a call's release lets go of.
constexpr uint64_t kHoldingKinds =
    (uint64_t{1} << VALUE_STRING) | (uint64_t{1} << VALUE_ARRAY) | (uint64_t{1} << VALUE_PTR);

inline bool IsNumberKind(uint32_t kind) {
    return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}
inline bool IsScriptRef(const RValue& v) {
    return (v.kind & RVALUE_KIND_MASK) == VALUE_REF && static_cast<int32_t>(static_cast<uint64_t>(v.v64) >> 32) == kScriptRefTag;
}

// Makes room for `bytes` below `at` (a position inside the current frame); false when the
// stack could not grow, after which the context has been stopped.
bool EnsureBelow(VMExec* ctx, uint8_t*& at, size_t bytes) {
    const int32_t fromEnd = VM_StackDistanceFromEnd(ctx, at);
    VM_EnsureStack(at, ctx, bytes + 1024);
    at = VM_StackFromEndDistance(ctx, fromEnd);
    if (static_cast<size_t>(at - ctx->stackBlock) < bytes + 1024) {
        VM_FinishContext(ctx);
        return false;
    }
    return true;
}

// Moves `count` values at `args` down by `extra` slots and fills the new last ones with
// undefined. Returns the new first argument, or null when the stack could not grow.
uint8_t* PadArguments(VMExec* ctx, uint8_t* args, int32_t count, int32_t extra) {
    const size_t bytes = 16 * static_cast<size_t>(extra);
    if (!EnsureBelow(ctx, args, bytes)) return nullptr;
    uint8_t* to = args - bytes;
    std::memmove(to, args, 16 * static_cast<size_t>(count));
    RValue undefined;
    RValue_SetUndefined(&undefined);
    for (int32_t i = count; i < count + extra; ++i) VM_Write(to + 16 * static_cast<size_t>(i), undefined);
    return to;
}

// Moves a result that a built-in has just written field by field. Its fields are read one by one
// and stored in one piece: a wide load over narrower stores still on their way to the cache waits
// for them (here, and again where the next instruction reads the slot) instead of taking them as
// they are forwarded.
inline void WriteResult(uint8_t* slot, const RValue& result) {
    // Volatile keeps each read at the width of its field: merged, they would span two stores.
    const volatile RValue& fields = result;
    const uint64_t payload = static_cast<uint64_t>(fields.v64);
    const uint64_t tag = fields.flags | (static_cast<uint64_t>(fields.kind) << 32);
    using Pair = uint64_t __attribute__((vector_size(16)));
    const Pair whole = {payload, tag};
    std::memcpy(slot, &whole, sizeof whole);
}

// Calls a native entry on the `count` values at `args`; the result takes the place of the last
// of them, which becomes the stack top. (Six arguments, all in registers: the callers that
// have nothing to do after it jump to it.)
template <bool kPushContext>
[[gnu::always_inline]] inline uint8_t* CallNativeInline(VMExec* ctx, NativeEntry entry, const BuiltinFunctionEntry* builtin,
                                                        uint8_t* args, int32_t count, CManagedObject* self) {
    const int32_t endFromEnd = VM_StackDistanceFromEnd(ctx, args + 16 * static_cast<size_t>(count));
    // A built-in never reads past its arguments: those it registered but did not get are undefined.
    if (builtin != nullptr && builtin->argumentCount > count) {
        args = PadArguments(ctx, args, count, builtin->argumentCount - count);
        if (args == nullptr) return ctx->frameMarker;
        count = builtin->argumentCount;
    }
    // Built-ins read their arguments in place, as RValues (nearly always at an 8-byte position
    // already).
    if (__builtin_expect((reinterpret_cast<uintptr_t>(args) & 7u) != 0, 0)) {
        args = VM_AlignArguments(ctx, args, count);
        if (args == nullptr) return ctx->frameMarker;
    }
    RValue result;
    RValue_SetUndefined(&result);
    {
        RunningBuiltinScope running(builtin != nullptr ? builtin : g_RunningBuiltin);
        const ProfileScope profiled(PROFILE_BUILTIN, builtin != nullptr ? static_cast<int32_t>(builtin - g_BuiltinFunctions) : -1);
        if (kPushContext) PushContextStack(nullptr);
        struct Pop {
            ~Pop() {
                if (kPushContext) PopContextStack();
            }
        } pop;
        ReleasedOnThrow guard{args, count, &result};
        entry(result, AsWorldInstance(self), AsWorldInstance(ctx->other), count, reinterpret_cast<RValue*>(args));
        guard.armed = false;
    }
    g_pCurrentExec = ctx;
    // Redirected to a handler, the arguments are abandoned with the stack they lie on: they are
    // released here, as the call's own, whichever frame catches.
    ReleaseArguments(args, count);
    if (g_VMException.unwinding) {
        RValue_Free(&result);
        return args;
    }
    uint8_t* slot = VM_StackFromEndDistance(ctx, endFromEnd) - 16;
    WriteResult(slot, result);
    // Not in the lean calls: their built-ins take no time worth a request's wait.
    if (g_VMPumpRequested.load(std::memory_order_relaxed)) [[unlikely]]
        VM_PumpOnRequest();
    return slot;
}

template <bool kPushContext>
uint8_t* CallNative(VMExec* ctx, NativeEntry entry, const BuiltinFunctionEntry* builtin, uint8_t* args, int32_t count,
                    CManagedObject* self) {
    return CallNativeInline<kPushContext>(ctx, entry, builtin, args, count, self);
}

// The entry is looked up inside the call's own frame: the instruction's handler then jumps here
// without a frame of its own, as nearly every built-in call in game code goes.
template <bool kPushContext>
[[gnu::noinline]] uint8_t* CallBuiltin(VMExec* ctx, int32_t id, uint8_t* sp, int32_t n) {
    // The table read here rather than through Function_GetEntryPointer, whose null for an id out
    // of range would be tested again as a pointer.
    if (static_cast<uint32_t>(id) >= static_cast<uint32_t>(Function_Count()) ||
        g_BuiltinFunctions[id].implementation == nullptr) [[unlikely]] {
        ReportFatalVMError(ctx, "call to non-existent function %d", id);
        return sp;
    }
    const BuiltinFunctionEntry* entry = &g_BuiltinFunctions[id];
    return CallNativeInline<kPushContext>(ctx, entry->implementation,
                                          entry, sp, n, ctx->self);
}

// The entry that a lean call of this id on the count values at args runs straight away, or null
// when the call needs more (an id naming nothing, arguments to pad or to move).
inline const BuiltinFunctionEntry* LeanEntry(int32_t id, const uint8_t* args, int32_t count) {
    if (static_cast<uint32_t>(id) >= static_cast<uint32_t>(Function_Count())) return nullptr;
    const BuiltinFunctionEntry* entry = &g_BuiltinFunctions[id];
    if (entry->implementation == nullptr || entry->argumentCount > count || (reinterpret_cast<uintptr_t>(args) & 7u) != 0)
        return nullptr;
    return entry;
}

// A lean built-in stores nothing into an object that existed before it (what it makes, it fills
// itself): no owner goes on the context stack for it. When its entry wants no more arguments than
// it gets and they lie at an 8-byte position, as nearly always, nothing it runs can move the
// stack: the result goes into the last argument's slot as it stands, with no distance from the
// stack's end kept across the call.
inline uintptr_t CallLeanEntry(VMExec* ctx, const BuiltinFunctionEntry* entry, uint8_t* args, int32_t count,
                               uint64_t kinds) {
    const NativeEntry native = entry->implementation;
    RValue result;
    RValue_SetUndefined(&result);
    // RunningBuiltinScope and ReleasedOnThrow by hand: a handler keeps what it needs where the
    // unwinding restores it, with nothing stored for it before the call.
    const BuiltinFunctionEntry* const previous = g_RunningBuiltin;
    g_RunningBuiltin = entry;
    try {
        const ProfileScope profiled(PROFILE_BUILTIN, static_cast<int32_t>(entry - g_BuiltinFunctions));
        native(result, AsWorldInstance(ctx->self), AsWorldInstance(ctx->other), count, reinterpret_cast<RValue*>(args));
    } catch (...) {
        ReleaseSlots(args, count);
        RValue_Free(&result);
        g_RunningBuiltin = previous;
        throw;
    }
    g_RunningBuiltin = previous;
    g_pCurrentExec = ctx;
    const uint64_t holding = kinds & kHoldingKinds;
    if (holding == (uint64_t{1} << VALUE_STRING))
        ReleaseTextArguments(args, count);
    else if (holding != 0)
        ReleaseArguments(args, count);
    if (g_VMException.unwinding) [[unlikely]] {
        // Redirected to a handler: the result is nobody's.
        RValue_Free(&result);
        return reinterpret_cast<uintptr_t>(args) | VM_LEAN_CALL_UNUSUAL;
    }
    uint8_t* slot = args + 16 * static_cast<size_t>(count) - 16;
    WriteResult(slot, result);
    return reinterpret_cast<uintptr_t>(slot);
}

// A script without code to run: its arguments are replaced by undefined, as any call would
// replace them by its result.
uint8_t* ReplaceByUndefined(uint8_t* args, int32_t n) {
    ReleaseSlots(args, n);
    uint8_t* slot = args + 16 * static_cast<size_t>(n) - 16;
    RValue undefined;
    RValue_SetUndefined(&undefined);
    VM_Write(slot, undefined);
    return slot;
}

uint8_t* CallScript(VMExec* ctx, int32_t index, uint8_t* sp, int32_t n) {
    CScript* script = Script_Get(index);
    if (script == nullptr) {
        ReportFatalVMError(ctx, "call to non-existent script\n");
        return sp;
    }
    CCode* code = script->code;
    if (code == nullptr || code->buffer == nullptr || code->buffer->length <= 0) return ReplaceByUndefined(sp, n);
    if (g_VMTrace) MainLogConsole.Output("script call = %s\n", script->name != nullptr ? script->name : "");
    return VM_PushFrame(ctx, code, sp, n, nullptr);
}

uint8_t* CallExtension(VMExec* ctx, int32_t id, uint8_t* sp, int32_t n) {
    const int32_t endFromEnd = VM_StackDistanceFromEnd(ctx, sp + 16 * static_cast<size_t>(n));
    uint8_t* args = VM_AlignArguments(ctx, sp, n);
    if (args == nullptr) return ctx->frameMarker;
    RValue result;
    RValue_SetUndefined(&result);
    Function_CallExtension(ctx->self, ctx->other, id, n, reinterpret_cast<RValue*>(args), &result);
    g_pCurrentExec = ctx;
    ReleaseSlots(args, n);
    uint8_t* slot = VM_StackFromEndDistance(ctx, endFromEnd) - 16;
    VM_Write(slot, result);
    return slot;
}

// The instance a "this" reference names, or null.
CManagedObject* InstanceOfRef(const RValue& t) {
    return Targets_World().FirstOfTarget(static_cast<int32_t>(t.v64 & 0xFFFFFFFF),
                                         g_pCurrentExec != nullptr ? g_pCurrentExec->self : nullptr,
                                         g_pCurrentExec != nullptr ? g_pCurrentExec->other : nullptr, false);
}

// What a callee value stands for.
struct Callee {
    CMethodObject* method = nullptr;
    CScript* script = nullptr;
    NativeEntry native = nullptr;
    const BuiltinFunctionEntry* builtin = nullptr;
    bool invalidId = false;
};

// A function id, a script reference or a method object; false for anything else.
bool ResolveCallee(const RValue& v, Callee* out) {
    const uint32_t kind = v.kind & RVALUE_KIND_MASK;
    if (IsNumberKind(kind) || IsScriptRef(v)) {
        const int32_t id = RValue_ToInt32(&v);
        if (id >= 0 && id < Function_Count()) {
            out->builtin = Function_GetEntryPointer(id);
            out->native = out->builtin != nullptr ? out->builtin->implementation : nullptr;
            return out->native != nullptr;
        }
        if (id >= FUNCTION_INDEX_SCRIPT_BASE && Script_Exists(id)) {
            out->script = Script_Get(id - FUNCTION_INDEX_SCRIPT_BASE);
            return true;
        }
        ReportRuntimeError("attempting to call invalid function with script index %d", id);
        out->invalidId = true;
        return false;
    }
    if (kind == VALUE_OBJECT && v.obj != nullptr && v.obj->kind == OBJECT_KIND_METHOD) {
        out->method = static_cast<CMethodObject*>(v.obj);
        out->script = static_cast<CScript*>(out->method->function);
        out->native = reinterpret_cast<NativeEntry>(out->method->natives->native);
        return true;
    }
    return false;
}

uint8_t* CallValue(VMExec* ctx, uint8_t* sp, int32_t n) {
    if (!CanPop(ctx, sp, 32 + 16 * static_cast<size_t>(n))) return ctx->frameMarker;
    RValue v = VM_Read<RValue>(sp);
    RValue t = VM_Read<RValue>(sp + 16);
    Callee callee;
    if (!ResolveCallee(v, &callee)) {
        // The callee leaves the stack before the report, which may not return.
        const bool unset = v.kind == VALUE_UNSET;
        RValue_Free(&v);
        RValue undefined;
        RValue_SetUndefined(&undefined);
        VM_Write(sp, undefined);
        if (unset)
            JS_ThrowReferenceError("Invalid callv target");
        else if (!g_VariableBadRefsIgnore)
            ReportRuntimeError("Invalid callv target #2");
        return sp + 16;
    }
    if (callee.script == nullptr && callee.native == nullptr) {
        ReportRuntimeError("Invalid callv target #1");
        return sp + 16;
    }

    CMethodObject* method = callee.method;
    const bool boundSelf = method != nullptr && method->boundSelf.kind == VALUE_OBJECT && method->boundSelf.obj != nullptr;
    CManagedObject* self = ctx->self;
    if (boundSelf) {
        self = method->boundSelf.obj;
    } else {
        switch (t.kind & RVALUE_KIND_MASK) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64: break;
        case VALUE_OBJECT: self = t.obj; break;
        case VALUE_PTR: self = static_cast<CManagedObject*>(t.ptr); break;
        case VALUE_REF: {
            CManagedObject* instance = InstanceOfRef(t);
            if (instance != nullptr) {
                self = instance;
            } else if (callee.script == nullptr) {
                ReportRuntimeError("Unable to get object for index %d\n", static_cast<int32_t>(t.v64 & 0xFFFFFFFF));
            }
            break;
        }
        default:
            if (callee.script != nullptr) self = nullptr;
            break;
        }
    }

    // The callee and "this" leave the stack here, each released once; the slots they held (and
    // any further ones the bound values need) are then written raw.
    RValue_Free(&t);
    RValue_Free(&v);
    uint8_t* argsEnd = sp + 32 + 16 * static_cast<size_t>(n);
    const int32_t endFromEnd = VM_StackDistanceFromEnd(ctx, argsEnd);
    const RValue* bound = nullptr;
    const int32_t k = boundSelf ? Method_GetBoundArgs(method, &bound) : 0;
    uint8_t* args = sp + 32;
    if (k > 0) {
        if (k > 2 && !EnsureBelow(ctx, args, 16 * static_cast<size_t>(k))) return ctx->frameMarker;
        args -= 16 * static_cast<size_t>(k);
        for (int32_t i = 0; i < k; ++i) {
            RValue copy;
            RValue_Copy(&copy, &bound[i]);
            VM_Write(args + 16 * static_cast<size_t>(i), copy);
        }
    }
    int32_t count = n + k;

    if (callee.script == nullptr) {
        return CallNative<true>(ctx, callee.native, callee.builtin, args, count, self);
    }

    CCode* code = callee.script->code;
    if (code == nullptr || code->buffer == nullptr || code->buffer->length <= 0) {
        ReleaseSlots(args, count);
        uint8_t* slot = VM_StackFromEndDistance(ctx, endFromEnd) - 16;
        RValue undefined;
        RValue_SetUndefined(&undefined);
        VM_Write(slot, undefined);
        return slot;
    }
    const double length = method != nullptr ? Method_GetLength(method) : -1.0;
    if (length > count && length <= kMaxDeclaredArguments) {
        const int32_t declared = static_cast<int32_t>(length);
        args = PadArguments(ctx, args, count, declared - count);
        if (args == nullptr) return ctx->frameMarker;
        count = declared;
    }

    // (A constructor's prototype swap applies to the callee's self.)
    uint8_t* marker = VM_PushFrame(ctx, code, args, count, nullptr, self);
    if (marker == args) return marker;
    // Argument-scope reads of the callee follow its locals' link to the bound value (the frame
    // made that struct, or makes it, whoever owns it then).
    if (method != nullptr && method->boundValue.kind == VALUE_OBJECT) VM_SetFrameStaticsLink(ctx, method->boundValue.obj);
    return marker;
}

uint8_t* DoCall(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    const uint32_t type = VMInstruction_FirstType(word);
    int32_t n = static_cast<int32_t>(VMInstruction_ImmediateU(word));
    if (type == VMT_VARIABLE) return CallValue(ctx, sp, n);
    if (type != VMT_INT || !VMInstruction_HasOperand(word)) {
        ReportFatalVMError(ctx, "DoCall :: Execution Engine type error");
        return sp;
    }
    int32_t id = VM_Read<int32_t>(operand);
    if (id == VM_SCRIPT_ID_FROM_STACK) {
        if (n < 1) {
            ReportFatalVMError(ctx, "DoCall :: Execution Engine type error");
            return sp;
        }
        if (!CanPop(ctx, sp, 16)) return ctx->frameMarker;
        RValue idValue = VM_Read<RValue>(sp);
        id = Arg_GetInt32(1, &idValue, 0);
        RValue_Free(&idValue);
        sp += 16;
        --n;
    }
    if (!CanPop(ctx, sp, 16 * static_cast<size_t>(n))) return ctx->frameMarker;
    if (id < FUNCTION_INDEX_SCRIPT_BASE) return CallBuiltin<false>(ctx, id, sp, n);
    if (id <= FUNCTION_INDEX_EXTENSION_BASE) return CallScript(ctx, id - FUNCTION_INDEX_SCRIPT_BASE, sp, n);
    return CallExtension(ctx, id - FUNCTION_INDEX_EXTENSION_BASE, sp, n);
}

uint8_t* DoCallBuiltinDirect(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    const int32_t n = static_cast<int32_t>(VMInstruction_ImmediateU(word));
    if (!CanPop(ctx, sp, 16 * static_cast<size_t>(n))) return ctx->frameMarker;
    return CallBuiltin<true>(ctx, VM_Read<int32_t>(operand), sp, n);
}

uint8_t* DoCallScriptDirect(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    const int32_t n = static_cast<int32_t>(VMInstruction_ImmediateU(word));
    if (!CanPop(ctx, sp, 16 * static_cast<size_t>(n))) return ctx->frameMarker;
    return CallScript(ctx, VM_Read<int32_t>(operand) - FUNCTION_INDEX_SCRIPT_BASE, sp, n);
}

// Built-ins that never run game code, nor add, drop or free a member of anything that existed
// before the call, nor change the running context: after one, whatever the loop had found is
// still where it was. They read their arguments' kinds and nothing else of a struct.
constexpr const char* kLeanBuiltins[] = {
    "is_bool", "is_real", "is_numeric", "is_string", "is_array", "is_undefined", "is_int32", "is_int64",
    "is_ptr", "is_struct", "is_callable", "is_handle", "is_method", "is_nan", "typeof", "method",
    "array_length", "array_length_1d",
};
// The same for plain values only: these convert their arguments to numbers or texts, and a
// struct's conversion may run its code (an array's converts its items), so the call is lean only
// when no argument is either.
constexpr const char* kPlainBuiltins[] = {
    "abs", "round", "floor", "ceil", "sign", "frac", "sqrt", "sqr", "exp", "ln", "log2", "log10",
    "sin", "cos", "tan", "dsin", "dcos", "dtan", "arcsin", "arccos", "darcsin", "darccos", "arctan",
    "darctan", "arctan2", "darctan2", "degtorad", "radtodeg", "power", "logn", "min", "max", "clamp",
    "lerp", "point_distance", "point_distance_3d", "point_direction", "lengthdir_x", "lengthdir_y",
    "dot_product", "dot_product_3d", "angle_difference", "random", "random_range", "irandom", "irandom_range",
    "string_length", "string_pos", "string_last_pos", "string_copy", "string_char_at", "string_ord_at",
    "string_upper", "string_lower", "ord", "chr", "string_delete", "string_insert", "string_replace",
    "string_replace_all", "string_count", "string_repeat", "string_byte_length", "string_byte_at",
    "string", "string_format", "real", "bool", "int64",
    // The containers' element reads and writes: they touch only the container, whose values are
    // kept apart from every object's members (a struct value goes the general way above).
    "ds_map_exists", "ds_map_find_value", "ds_map_set", "ds_map_add", "ds_map_replace", "ds_map_delete",
    "ds_map_size", "ds_map_empty", "ds_list_add", "ds_list_set", "ds_list_insert", "ds_list_replace",
    "ds_list_delete", "ds_list_find_value", "ds_list_find_index", "ds_list_size", "ds_list_empty",
    "ds_grid_get", "ds_grid_set", "ds_grid_add", "ds_grid_width", "ds_grid_height", "ds_stack_push",
    "ds_stack_pop", "ds_stack_top", "ds_stack_size", "ds_stack_empty", "ds_queue_enqueue", "ds_queue_dequeue",
    "ds_queue_head", "ds_queue_tail", "ds_queue_size", "ds_queue_empty", "ds_priority_add",
    "ds_priority_delete_min", "ds_priority_delete_max", "ds_priority_find_min", "ds_priority_find_max",
    "ds_priority_delete_value", "ds_priority_change_priority", "ds_priority_find_priority", "ds_priority_size",
    "ds_priority_empty",
};

bool NameIn(const char* name, const char* const* names, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(name, names[i]) == 0) return true;
    return false;
}

std::vector<VMPureBuiltin> s_pureBuiltins;

// What a record holds for an answer it does not have: the loop then makes the call, with no test
// of its own for a missing answer.
bool NoPureAnswer(const RValue&, double*) { return false; }
bool NoQuickAnswer(RValue*, int32_t, CManagedObject*) { return false; }
constexpr VMPureBuiltin kNoAnswers{nullptr, NoPureAnswer, NoQuickAnswer};

// The id's record of in-place answers for its entry, made for it (empty) when there is none
// yet, and emptied when it was made for another implementation. (A built-in may answer one-argument
// calls by its evaluator and others by its quick answer: both stay.)
VMPureBuiltin* Record(int32_t id, const BuiltinFunctionEntry* entry) {
    if (s_pureBuiltins.size() <= static_cast<size_t>(id)) {
        s_pureBuiltins.resize(static_cast<size_t>(id) + 1, kNoAnswers);
        g_VMPureBuiltins = s_pureBuiltins.data();
        g_VMPureBuiltinCount = static_cast<uint32_t>(s_pureBuiltins.size());
    }
    VMPureBuiltin* record = &s_pureBuiltins[static_cast<size_t>(id)];
    const void* builtin = reinterpret_cast<const void*>(entry->implementation);
    if (record->builtin != builtin) *record = VMPureBuiltin{builtin, NoPureAnswer, NoQuickAnswer};
    return record;
}

// Whether the built-in with this id answers some one-argument calls in place; its entry is then
// recorded for the loop.
bool HasPureForm(int32_t id) {
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(id);
    const PureUnaryFn pure = entry != nullptr ? Function_PureAnswerOf(entry->implementation) : nullptr;
    if (pure == nullptr) return false;
    Record(id, entry)->pure = pure;
    return true;
}

// The same for built-ins that answer some calls themselves without their frame.
bool HasQuickForm(int32_t id) {
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(id);
    const QuickCallFn quick = entry != nullptr ? Function_QuickAnswerOf(entry->implementation) : nullptr;
    if (quick == nullptr) return false;
    Record(id, entry)->quick = quick;
    return true;
}

// The call form of the built-in with this id, by what it may change.
VMInlineOp LeanFormOf(int32_t id) {
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(id);
    if (entry == nullptr || entry->name == nullptr) return VMIN_CALL_BUILTIN;
    const VMInlineOp form = NameIn(entry->name, kLeanBuiltins, std::size(kLeanBuiltins))    ? VMIN_CALL_BUILTIN_LEAN
                            : NameIn(entry->name, kPlainBuiltins, std::size(kPlainBuiltins)) ? VMIN_CALL_BUILTIN_PLAIN
                                                                                              : VMIN_CALL_BUILTIN;
    // (A later entry of the same name is another built-in that is never found by name.)
    int32_t first = -1;
    if (form == VMIN_CALL_BUILTIN || !Function_Find(entry->name, &first) || first != id) return VMIN_CALL_BUILTIN;
    return form;
}

}  // namespace

void VM_RegisterCallHandlers() {
    VM_RegisterHandler(VMOP_CALL, DoCall, nullptr);
    VM_RegisterPredecoded(VMPRE_CALL_BUILTIN, DoCallBuiltinDirect);
    VM_RegisterPredecoded(VMPRE_CALL_SCRIPT, DoCallScriptDirect);
    VM_RegisterInline(DoCallScriptDirect, [](VMInstruction, const uint8_t*) { return VMIN_CALL_SCRIPT; });
    VM_RegisterInline(DoCallBuiltinDirect, [](VMInstruction word, const uint8_t* operand) {
        const int32_t id = VM_Read<int32_t>(operand);
        if (JS_IsNewObjectBuiltin(id)) return VMIN_CALL_NEW;
        if (VMInstruction_ImmediateU(word) == 1 && HasPureForm(id)) return VMIN_CALL_PURE1;
        if (VMInstruction_ImmediateU(word) >= 1 && HasQuickForm(id)) return VMIN_CALL_QUICK;
        return LeanFormOf(id);
    });
    VM_RegisterInline(DoCall, [](VMInstruction word, const uint8_t*) {
        return VMInstruction_FirstType(word) == VMT_VARIABLE ? VMIN_CALL_VALUE : VMIN_NONE;
    });
}

uint8_t* VM_CallBuiltinById(VMExec* ctx, int32_t id, uint8_t* sp, int32_t n) { return CallBuiltin<true>(ctx, id, sp, n); }

VMPureBuiltin* g_VMPureBuiltins = nullptr;
uint32_t g_VMPureBuiltinCount = 0;

void VM_ForgetBuiltinAnswers() {
    for (size_t id = 0; id < s_pureBuiltins.size(); ++id) {
        const BuiltinFunctionEntry* entry = Function_GetEntryPointer(static_cast<int32_t>(id));
        if (entry == nullptr || reinterpret_cast<const void*>(entry->implementation) != s_pureBuiltins[id].builtin)
            s_pureBuiltins[id] = kNoAnswers;
    }
}

uintptr_t VM_CallLeanBuiltinById(VMExec* ctx, int32_t id, uint8_t* args, int32_t count, uint64_t kinds) {
    const BuiltinFunctionEntry* entry = LeanEntry(id, args, count);
    if (entry == nullptr) [[unlikely]]
        return reinterpret_cast<uintptr_t>(CallBuiltin<false>(ctx, id, args, count)) | VM_LEAN_CALL_UNUSUAL;
    return CallLeanEntry(ctx, entry, args, count, kinds);
}

bool VM_IsCallable(const RValue* value) {
    if (value == nullptr) return false;
    const uint32_t kind = value->kind & RVALUE_KIND_MASK;
    if (kind == VALUE_OBJECT) return value->obj != nullptr && value->obj->kind == OBJECT_KIND_METHOD;
    if (!IsNumberKind(kind) && !IsScriptRef(*value)) return false;
    const int32_t id = RValue_ToInt32(value);
    if (id >= 0 && id < Function_Count()) return true;
    return id >= FUNCTION_INDEX_SCRIPT_BASE && Script_Exists(id);
}

bool VM_ResolveNativeCallee(const RValue* callee, VMNativeCallee* out) {
    Callee target;
    if (callee == nullptr || !ResolveCallee(*callee, &target)) {
        if (!target.invalidId) ReportRuntimeError("argument is not a method, unable to call");
        return false;
    }
    *out = VMNativeCallee{};
    out->builtin = target.builtin;
    out->native = reinterpret_cast<void*>(target.native);
    if (target.builtin != nullptr) out->leastArguments = target.builtin->argumentCount;
    CMethodObject* method = target.method;
    out->method = method;
    if (method == nullptr) {
        out->scriptCode = target.script != nullptr ? target.script->code : nullptr;
        return true;
    }
    if (method->boundSelf.kind == VALUE_OBJECT && method->boundSelf.obj != nullptr) {
        out->boundSelf = method->boundSelf.obj;
        const RValue* values = nullptr;
        out->boundValues = Method_GetBoundArgs(method, &values) > 0;
    }
    if (method->function != nullptr && static_cast<CScript*>(method->function)->code != nullptr) {
        out->code = static_cast<CScript*>(method->function)->code;
        out->leastArguments = Method_GetDeclaredCount(method);
    }
    return true;
}

RValue* VM_CallNativeCallee(const VMNativeCallee& target, CManagedObject* self, CManagedObject* other, RValue* result,
                            int32_t argumentCount, RValue** arguments) {
    RValue_Free(result);
    RValue_SetUndefined(result);
    CMethodObject* method = target.method;
    if (method != nullptr && method->natives->nativeArgs != nullptr && method->function == nullptr &&
        method->natives->native == nullptr) {
        CManagedObject* callSelf = target.boundSelf != nullptr ? target.boundSelf : self;
        reinterpret_cast<PointerEntry>(method->natives->nativeArgs)(callSelf, other, result, argumentCount, arguments);
        return result;
    }
    if (argumentCount < 0) argumentCount = 0;
    // The callee gets copies: its arguments are its own to change, the caller's stay intact.
    // A bound method gets its bound values in front, as it does when game code calls it.
    const RValue* bound = nullptr;
    const int32_t k = target.boundValues ? Method_GetBoundArgs(method, &bound) : 0;
    int32_t count = argumentCount + k;
    if (target.leastArguments > count) count = target.leastArguments;
    // Without bound values in front or an arguments object to build, the run copies the
    // caller's values onto its own stack itself (a sort's comparator, an array walk's function).
    const bool copiedByRun = k == 0 && (target.code != nullptr
                                            ? (target.code->flags & CODE_FLAG_USES_ARGUMENTS) == 0
                                            : method == nullptr && target.builtin == nullptr && target.scriptCode != nullptr);
    if (copiedByRun) {
        VMExec* ctx = g_pCurrentExec;
        if (target.code != nullptr)
            Method_RunCodeCopying(method, target.code, target.boundSelf != nullptr ? target.boundSelf : self, other,
                                  result, count, arguments, argumentCount);
        else
            VM_ExecuteCodeCopying(target.scriptCode, self, other, result, nullptr, count, arguments, argumentCount);
        g_pCurrentExec = ctx;
        return result;
    }
    RValue local[8];
    RValue* copies = count <= 8 ? local : static_cast<RValue*>(MEM_ALLOC(sizeof(RValue) * static_cast<size_t>(count)));
    for (int32_t i = 0; i < count; ++i) {
        if (i < k)
            RValue_Copy(&copies[i], &bound[i]);
        else if (i - k < argumentCount && arguments != nullptr && arguments[i - k] != nullptr)
            RValue_Copy(&copies[i], arguments[i - k]);
        else
            RValue_SetUndefined(&copies[i]);
    }
    struct Release {
        RValue* values;
        int32_t count;
        RValue* local;
        ~Release() {
            for (int32_t i = 0; i < count; ++i) RValue_Free(&values[i]);
            if (values != local) MemoryManager::Free(values);
        }
    } release{copies, count, local};
    VMExec* ctx = g_pCurrentExec;
    if (target.code != nullptr) {
        // A script method: padded to its declared length above, so it runs straight away.
        Method_RunCode(method, target.code, target.boundSelf != nullptr ? target.boundSelf : self, other, result, count,
                       copies);
    } else if (method != nullptr) {
        Method_Call(self, other, result, method, count, copies);
    } else if (target.builtin != nullptr) {
        RunningBuiltinScope running(target.builtin);
        JS_CallNative(target.native, result, self, other, count, copies);
    } else if (target.scriptCode != nullptr) {
        VM_ExecuteCode(target.scriptCode, self, other, result, nullptr, count, copies);
    }
    g_pCurrentExec = ctx;
    return result;
}

RValue* VM_CallMethod(CManagedObject* self, CManagedObject* other, RValue* result, int32_t argumentCount,
                      const RValue* callee, RValue** arguments) {
    VMNativeCallee target;
    if (!VM_ResolveNativeCallee(callee, &target)) return result;
    return VM_CallNativeCallee(target, self, other, result, argumentCount, arguments);
}
