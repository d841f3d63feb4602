#include "Files/Code/Interpreter/Code_Exception.h"

#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/JS_Convert.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_CallStack.h"
#include "Files/Code/Interpreter/VM_Unwind.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr const char* kExceptionClass = "XQQELException";
constexpr uint32_t kHiddenMember = RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;  // attributes 0x6

RValue s_unhandledHandler = {{0}, 0, VALUE_UNDEFINED};

// The current frame marker of a context; a marker that is not one means the VM stack is
// corrupt, and nothing built on it can go on.
uint8_t* CheckedMarker(VMExec* ctx, uint8_t* marker) {
    if (marker == nullptr) return nullptr;
    if (marker < ctx->stackBlock || marker + VM_FRAME_MARKER_SIZE > ctx->stackEnd ||
        VM_GetMarkerMagic(marker) != VM_FRAME_MAGIC) {
        ReportFatalVMError(ctx, "VM stack corrupt: bad frame marker in %s",
                           ctx->name != nullptr ? ctx->name : "<unknown>");
        return nullptr;
    }
    return marker;
}

uint8_t* PreviousMarker(VMExec* ctx, const uint8_t* marker) {
    VMFrameMarker m;
    VM_ReadMarker(marker, &m);
    return m.previousMarker < 0 ? nullptr : ctx->stackEnd - m.previousMarker;
}

inline TryHookRecord* TryRecordOf(const uint8_t* marker) {
    return static_cast<TryHookRecord*>(VM_GetMarkerTryHook(marker));
}

// Where an exception thrown now would be handled.
struct HandlerSearch {
    VMExec* context = nullptr;
    uint8_t* marker = nullptr;
    TryHookRecord* record = nullptr;
    int32_t offset = -1;
};

// Looks without changing anything: each context's innermost frame that holds a try record
// decides for the whole context, and a record with neither a catch nor a finally passes the
// exception on to the outer context.
bool FindHandler(HandlerSearch* found) {
    for (VMExec* ctx = g_pCurrentExec; ctx != nullptr; ctx = ctx->outer) {
        uint8_t* marker = CheckedMarker(ctx, ctx->frameMarker);
        for (int32_t depth = ctx->nestedFrames; marker != nullptr && depth > 0 && TryRecordOf(marker) == nullptr;
             --depth)
            marker = CheckedMarker(ctx, PreviousMarker(ctx, marker));
        if (marker == nullptr) continue;
        TryHookRecord* record = TryRecordOf(marker);
        if (record == nullptr) continue;
        const int32_t offset = record->catchOffset != -1 ? record->catchOffset : record->finallyOffset;
        if (offset == -1) continue;
        found->context = ctx;
        found->marker = marker;
        found->record = record;
        found->offset = offset;
        return true;
    }
    return false;
}

// Returns from every frame that the exception leaves: all nested frames of the contexts inside
// the handler's, and the handler context's frames above the one that holds the try record. What
// those frames hold on the stack is released with them, and so is what the bottom frames of the
// inner contexts hold (their runs end) and what the catching frame holds past the try's resume
// point, where the catch starts again.
void LeaveFramesFor(const HandlerSearch& handler) {
    for (VMExec* ctx = g_pCurrentExec; ctx != nullptr; ctx = ctx->outer) {
        VMUnwindStop stop = VM_UnwindCurrentStop(ctx);
        if (ctx == handler.context) {
            while (ctx->nestedFrames > 0 && ctx->frameMarker != handler.marker) {
                VM_UnwindReleaseFrame(ctx, stop, ctx->frameMarker);
                stop = VM_UnwindPopFrame(ctx, true);
            }
            if (ctx->frameMarker == handler.marker)
                VM_UnwindReleaseFrame(ctx, stop, VM_StackFromEndDistance(ctx, handler.record->stackFromEnd));
            return;
        }
        while (ctx->nestedFrames > 0) {
            VM_UnwindReleaseFrame(ctx, stop, ctx->frameMarker);
            stop = VM_UnwindPopFrame(ctx, true);
        }
        VM_UnwindReleaseFrame(ctx, stop, ctx->frameMarker);
    }
}

// ---- Text of values ----


// A struct's own member of that name, or null.
const RValue* OwnMember(const RValue* value, const char* name) {
    if (value->kind != VALUE_OBJECT || value->obj == nullptr) return nullptr;
    const int32_t slotId = Variable_GetSlotId(name);
    if (slotId < 0) return nullptr;
    CManagedObject* object = value->obj;
    const RValue* cell = object->SlotCell(slotId);
    if (cell == nullptr && object->properties != nullptr) cell = object->properties->Find(slotId);
    return (cell != nullptr && cell->kind != VALUE_UNSET) ? cell : nullptr;
}

// The text an uncaught value is reported with. A struct without a text form of its own (an
// Error object has no prototype to give one) is named by its "name" and "message" members, so
// that an uncaught error is never dropped for want of a text.
std::string UncaughtText(const RValue* value) {
    if (value->kind != VALUE_OBJECT) {
        // The language's own text of a primitive ("0.5", "true", "undefined"), not the
        // two-decimal form that printing a value gives.
        RValue converted;
        if (JS_ToString(&converted, value) == JS_RESULT_DONE && converted.kind == VALUE_STRING) {
            std::string text = RValue_Text(&converted);
            RValue_Free(&converted);
            return text;
        }
        RValue_Free(&converted);
    }
    std::string text = RValue_Text(value);
    if (!text.empty() || value->kind != VALUE_OBJECT || value->obj == nullptr) return text;
    const RValue* name = OwnMember(value, "name");
    const RValue* message = OwnMember(value, "message");
    if (message != nullptr) {
        text = name != nullptr ? RValue_Text(name) + ": " : std::string();
        return text + RValue_Text(message);
    }
    return value->obj->ClassName() != nullptr ? value->obj->ClassName() : RValue_GetKindName(value);
}

// The prototype made with every exception struct: its text conversion is all it carries.
CManagedObject* MakeExceptionPrototype() {
    CManagedObject* prototype = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
    prototype->SetClassName("[[XQQELException]]");
    prototype->prototype = nullptr;
    prototype->flags |= MANAGED_FLAG_EXTENSIBLE;
    prototype->SetGetOwnHook(JS_GetOwnPropertyDefault);
    Struct_SetObject(prototype, "toString", JS_NewCppFunction(JS_ObjectToString, 0), kHiddenMember);
    return prototype;
}

// ---- Error objects ----

void StoreErrorObject(const char* name, const char* message) {
    RValue error;
    RValue_SetUndefined(&error);
    RValue text;
    RValue_SetUndefined(&text);
    RValue_InitString(&text, message != nullptr ? message : "");
    JS_NewErrorObject(name, &error, nullptr, nullptr, 1, &text);
    RValue_Free(&text);
    RValue_Free(&g_VMException.pendingValue);
    g_VMException.pendingValue = error;  // the new object's only holder
    g_VMException.pending = true;
    JS_UnwindToHandler();
}

// ---- Methods for a function index ----

// A method object for a built-in index or a script function id, unbound.
CManagedObject* MakeMethodForIndex(int32_t index) {
    auto* method = new CMethodObject();
    method->objectClass = &ObjectClass::kMethod;
    if (index >= FUNCTION_INDEX_SCRIPT_BASE) {
        const int32_t script = index - FUNCTION_INDEX_SCRIPT_BASE;
        method->function = Script_Main_items[script];
        method->name = Script_Main_names != nullptr ? Script_Main_names[script] : nullptr;
    } else {
        const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
        method->SetNative(entry != nullptr ? reinterpret_cast<void*>(entry->implementation) : nullptr);
        method->name = entry != nullptr ? entry->name : nullptr;
    }
    return method;
}

// The report shown for an uncaught exception when the game has no handler of its own.
std::string UnhandledReportText(const RValue* value) {
    if (!XQQELException_IsStruct(value)) return UncaughtText(value) + "\n";
    const std::string rule = std::string(92, '#') + "\n";
    std::string text = rule;
    if (const RValue* longMessage = OwnMember(value, "longMessage")) text += RValue_Text(longMessage);
    text += rule;
    if (const RValue* stack = OwnMember(value, "stacktrace"); stack != nullptr && stack->kind == VALUE_ARRAY &&
                                                              stack->arr != nullptr) {
        for (int32_t i = 0; i < stack->arr->length; ++i) text += RValue_Text(&stack->arr->items[i]) + "\n";
    }
    return text;
}

}  // namespace

// ---- Throwing and unwinding ----

void JS_ThrowValue(const RValue* value) {
    // Copy before releasing: the value thrown may share what the pending value holds.
    RValue copy;
    RValue_Copy(&copy, value);
    RValue_Free(&g_VMException.pendingValue);
    g_VMException.pendingValue = copy;
    g_VMException.pending = true;
    JS_UnwindToHandler();
}

void JS_UnwindToHandler() {
    VMExceptionState& ex = g_VMException;
    HandlerSearch handler;
    if (FindHandler(&handler)) {
        LeaveFramesFor(handler);
        VMExec* ctx = handler.context;
        const TryHookRecord* record = handler.record;
        // The loop of that context checks the offset before it runs anything there.
        ctx->pc = handler.offset;
        ex.handlerContext = ctx;
        ex.resumeStackFromEnd = record->stackFromEnd;
        ex.resumeWithValue = handler.offset == record->catchOffset ? record->catchTakesValue : record->finallyTakesValue;
        ex.resumeArgumentCount = record->argumentCount;
        ex.resumeArgumentsFromEnd = record->argumentsFromEnd;
        ex.resumeContextDepth = record->contextDepth;
        ex.unwinding = true;
        return;
    }
    // Nothing takes it: the exception leaves the VM's care, so a finally block reached later in
    // the ordinary way must not find it still pending.
    ex.unwinding = false;
    ex.pending = false;
    if (XQQELException_IsStruct(&ex.pendingValue)) throw XQQELException(ex.pendingValue);
    const std::string text = UncaughtText(&ex.pendingValue);
    if (text.empty()) return;
    if (const RValue* callstack = OwnMember(&ex.pendingValue, "callstack");
        callstack != nullptr && RValue_GetText(callstack) != nullptr) {
        const std::string stack = RValue_GetText(callstack);
        ReportRuntimeError("Unable to find a handler for exception %s\n%s\n", text.c_str(), stack.c_str());
    } else {
        ReportRuntimeError("Unable to find a handler for exception %s\n", text.c_str());
    }
}

void JS_ThrowReferenceError(const char* message) { StoreErrorObject("ReferenceError", message); }
void JS_ThrowSyntaxError(const char* message) { StoreErrorObject("SyntaxError", message); }
void JS_ThrowRangeError() { StoreErrorObject("RangeError", "Unable to resize array"); }
void JS_ThrowUnimplemented() { StoreErrorObject("ReferenceError", "unimplemented function"); }

void JS_NewErrorObject(const char* name, RValue* out, CManagedObject*, CManagedObject*, int32_t argumentCount,
                       RValue* arguments) {
    const std::string message = argumentCount > 0 ? Arg_GetString(argumentCount, arguments, 0) : "";
    RValue made;
    JS_NewObject(&made);
    CManagedObject* error = made.obj;
    error->prototype = nullptr;
    error->SetClassName("Error");
    error->flags = MANAGED_FLAG_EXTENSIBLE;
    Struct_SetString(error, "message", message.c_str());
    Struct_SetString(error, "name", name);
    char* callstack = VM_GetCallStackText();
    Struct_SetString(error, "callstack", callstack != nullptr ? callstack : "");
    MemoryManager::Free(callstack);

    // Slot 0 is where instanceof looks: a prototype naming the error as its constructor.
    RValue madePrototype;
    JS_NewObject(&madePrototype);
    CManagedObject* prototype = madePrototype.obj;
    Struct_SetObject(prototype, "constructor", error, kHiddenMember);
    RValue* slot = error->FindOrAddSlot(0);
    if (slot != nullptr) {
        RValue_Free(slot);
        slot->obj = prototype;
        slot->kind = VALUE_OBJECT;
        slot->flags = kHiddenMember;
        GC_WriteBarrier(error, prototype);
    }

    RValue_Free(out);
    out->obj = error;
    out->flags = 0;
    out->kind = VALUE_OBJECT;
}

void JS_ReferenceErrorConstructor(RValue* out, CManagedObject* self, CManagedObject* other, int32_t argumentCount,
                                  RValue* arguments) {
    JS_NewErrorObject("ReferenceError", out, self, other, argumentCount > 1 ? 1 : argumentCount, arguments);
}
void JS_RangeErrorConstructor(RValue* out, CManagedObject* self, CManagedObject* other, int32_t argumentCount,
                              RValue* arguments) {
    JS_NewErrorObject("RangeError", out, self, other, argumentCount > 1 ? 1 : argumentCount, arguments);
}
void JS_SyntaxErrorConstructor(RValue* out, CManagedObject* self, CManagedObject* other, int32_t argumentCount,
                               RValue* arguments) {
    JS_NewErrorObject("SyntaxError", out, self, other, argumentCount > 1 ? 1 : argumentCount, arguments);
}
void JS_TypeErrorConstructor(RValue* out, CManagedObject* self, CManagedObject* other, int32_t argumentCount,
                             RValue* arguments) {
    JS_NewErrorObject("TypeError", out, self, other, argumentCount > 1 ? 1 : argumentCount, arguments);
}
void JS_URIErrorConstructor(RValue* out, CManagedObject* self, CManagedObject* other, int32_t argumentCount,
                            RValue* arguments) {
    JS_NewErrorObject("URIError", out, self, other, argumentCount > 1 ? 1 : argumentCount, arguments);
}

// ---- The interpreter's side ----

bool VM_FindTryHook() {
    HandlerSearch handler;
    return FindHandler(&handler);
}

VMNativeExceptionAction VM_HandleNativeException(VMExec*, const XQQELException& exception) {
    if (!VM_FindTryHook()) return VMNativeExceptionAction::Rethrow;
    JS_ThrowValue(&exception.Value());
    return VMNativeExceptionAction::Continue;
}

// ---- The exception struct ----

void XQQELException_Create(RValue* result, const char* message, const char* longMessage, const char* script,
                           int32_t line, char** stackLines, int32_t stackLineCount) {
    CManagedObject* exception = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    exception->SetClassName(kExceptionClass);
    exception->flags = MANAGED_FLAG_EXTENSIBLE;
    exception->prototype = MakeExceptionPrototype();
    GC_WriteBarrier(exception, exception->prototype);

    Struct_SetString(exception, "message", message != nullptr ? message : "");
    Struct_SetString(exception, "longMessage", longMessage != nullptr ? longMessage : "");
    Struct_SetString(exception, "script", script != nullptr ? script : "");
    Struct_SetReal(exception, "line", static_cast<double>(line));

    RValue stack;
    stack.arr = RefArray_Create();
    stack.flags = 0;
    stack.kind = VALUE_ARRAY;
    {
        ContextStackScope owner(exception);
        for (int32_t i = 0; i < stackLineCount; ++i) {
            RValue text;
            RValue_SetUndefined(&text);
            RValue_InitString(&text, stackLines[i] != nullptr ? stackLines[i] : "");
            Array_SetElement(&stack, &text, nullptr, i);
            RValue_Free(&text);
            MemoryManager::Free(stackLines[i]);
            stackLines[i] = nullptr;
        }
    }
    Struct_SetValue(exception, "stacktrace", &stack, 0);
    RValue_Free(&stack);

    RValue_Free(result);
    result->obj = exception;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}

bool XQQELException_IsStruct(const RValue* value) {
    return value->kind == VALUE_OBJECT && value->obj != nullptr && value->obj->ClassName() != nullptr &&
           std::strcmp(value->obj->ClassName(), kExceptionClass) == 0;
}

const char* XQQELException_GetLongMessage(const RValue* value) {
    if (value->kind == VALUE_STRING) return RValue_GetText(value);
    if (!XQQELException_IsStruct(value)) return nullptr;
    const RValue* member = OwnMember(value, "longMessage");
    return member != nullptr ? RValue_GetText(member) : nullptr;
}

// ---- Uncaught exceptions ----

void VM_ReportUnhandledException(const RValue* value) {
    int32_t exitCode = 1;
    bool handled = false;
    if (VM_IsCallable(&s_unhandledHandler)) {
        RValue result;
        RValue_SetUndefined(&result);
        RValue argument;
        RValue_Copy(&argument, value);
        RValue* arguments[1] = {&argument};
        try {
            VM_CallMethod(GlobalObject, GlobalObject, &result, 1, &s_unhandledHandler, arguments);
            // A handler that gives nothing back ends the process as the report would.
            exitCode = result.kind == VALUE_UNDEFINED ? 1 : RValue_ToInt32(&result);
            handled = true;
        } catch (const XQQELException&) {
            // The handler failed in its turn: the exception is reported as if it had none.
            MainLogConsole.Output("exception_unhandled_handler failed\n");
        }
        RValue_Free(&argument);
        RValue_Free(&result);
    }
    if (!handled) {
        const std::string text = UnhandledReportText(value);
        Error_Show(text.c_str(), true);
        exitCode = 1;
    }
    VM_ExitProcess(exitCode);
}

const RValue* Exception_GetUnhandledHandler() { return &s_unhandledHandler; }

void Exception_ResetUnhandledHandler() {
    if (s_unhandledHandler.kind == VALUE_OBJECT && s_unhandledHandler.obj != nullptr)
        ObjectContainer_Release(s_unhandledHandler.obj);
    RValue_Free(&s_unhandledHandler);
    RValue_SetUndefined(&s_unhandledHandler);
}

void Exception_Reset() {
    VMExceptionState& ex = g_VMException;
    RValue_Free(&ex.pendingValue);
    RValue_SetUndefined(&ex.pendingValue);
    ex.pending = false;
    ex.unwinding = false;
    ex.handlerContext = nullptr;
}

// ---- Internal built-ins ----

void F_JS_TryHook(RValue&, CInstance*, CInstance*, int32_t argumentCount, RValue* arguments) {
    VMExec* ctx = g_pCurrentExec;
    if (ctx == nullptr) return;
    uint8_t* marker = CheckedMarker(ctx, ctx->frameMarker);
    if (marker == nullptr) return;
    const int32_t catchOffset = Arg_GetInt32(argumentCount, arguments, 0);
    const int32_t finallyOffset = Arg_GetInt32(argumentCount, arguments, 1);
    const char* name = ctx->name != nullptr ? ctx->name : "<unknown>";
    // The handler resumes with the stack as it was before the hook's arguments were pushed: the
    // hook must be called by the running code itself, its two arguments on top of the frame.
    const uint8_t* top = reinterpret_cast<const uint8_t*>(arguments) + 2 * sizeof(RValue);
    const VMBuffer* buffer = ctx->buffer;
    const bool direct = buffer != nullptr && argumentCount == 2 && ctx->currentSp != nullptr &&
                        reinterpret_cast<const uint8_t*>(arguments) == ctx->currentSp && top <= marker &&
                        buffer->IsInstructionBoundary(ctx->currentPc) && ctx->currentPc < buffer->length &&
                        VMInstruction_Opcode(VMInstruction_Read(buffer->bytecode, ctx->currentPc)) == VMO_CALL;
    if (!direct) {
        ReportFatalVMError(ctx, "try block entered from outside the running code in %s", name);
        return;
    }
    // Each offset must be one where the code runs on the stack the resume leaves.
    const int32_t catchForm = catchOffset == -1 ? 0 : buffer->TryResumeForm(ctx->currentPc, catchOffset);
    const int32_t finallyForm = finallyOffset == -1 ? 0 : buffer->TryResumeForm(ctx->currentPc, finallyOffset);
    if (catchForm < 0 || finallyForm < 0) {
        ReportFatalVMError(ctx, "try block in %s at offset %d names offset %d to resume at, where its code does not run",
                           name, ctx->currentPc, catchForm < 0 ? catchOffset : finallyOffset);
        return;
    }
    auto* record = static_cast<TryHookRecord*>(
        MemoryManager::AllocChecked(sizeof(TryHookRecord), __FILE__, __LINE__, true));
    if (record == nullptr) return;
    record->next = TryRecordOf(marker);
    record->self = ctx->self;
    record->other = ctx->other;
    record->stackFromEnd = VM_StackDistanceFromEnd(ctx, top);
    record->catchOffset = catchOffset;
    record->finallyOffset = finallyOffset;
    record->catchTakesValue = catchForm == 1;
    record->finallyTakesValue = finallyForm == 1;
    record->argumentCount = ctx->argumentCount;
    record->argumentsFromEnd = ctx->arguments != nullptr ? VM_StackDistanceFromEnd(ctx, ctx->arguments)
                                                         : VM_StackDistanceFromEnd(ctx, marker + VM_FRAME_MARKER_SIZE);
    record->contextDepth = g_ContextStack.count;
    VM_SetMarkerTryHook(marker, record);
}

void F_JS_TryUnhook(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    VMExec* ctx = g_pCurrentExec;
    if (ctx == nullptr) return;
    uint8_t* marker = CheckedMarker(ctx, ctx->frameMarker);
    if (marker == nullptr) return;
    TryHookRecord* record = TryRecordOf(marker);
    if (record == nullptr) return;
    ctx->self = record->self;
    ctx->other = record->other;
    VM_SetMarkerTryHook(marker, record->next);
    MemoryManager::Free(record);
}

void F_JS_Throw(RValue&, CInstance*, CInstance*, int32_t argumentCount, RValue* arguments) {
    RValue undefined;
    RValue_SetUndefined(&undefined);
    if (argumentCount <= 0 || arguments == nullptr) {
        JS_ThrowValue(&undefined);
        return;
    }
    // The pending value keeps a copy. The caller's slot is abandoned with the frame's stack when
    // the VM is redirected, so it is released here, on every way out; the caller finds it
    // undefined.
    struct Release {
        RValue* value;
        ~Release() {
            RValue_Free(value);
            RValue_SetUndefined(value);
        }
    } release{&arguments[0]};
    JS_ThrowValue(&arguments[0]);
}

void F_JS_FinishCatch(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    g_VMException.pending = false;
    g_VMException.handlerContext = nullptr;
}

void F_JS_FinishFinally(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    if (!g_VMException.pending) return;
    JS_UnwindToHandler();
    // Redirected to a handler, the call's result is abandoned with the frame's stack; when the
    // code goes on instead (the report returned), the result is released like any other and
    // needs a reference of its own.
    if (!g_VMException.unwinding) RValue_Assign(&result, &g_VMException.pendingValue);
}

void F_ExceptionUnhandledHandler(RValue& result, CInstance*, CInstance*, int32_t argumentCount, RValue* arguments) {
    // The argument's copy is released should a report raise before it is installed.
    struct Held {
        RValue value;
        ~Held() { RValue_Free(&value); }
    } held;
    RValue& handler = held.value;
    RValue_SetUndefined(&handler);
    if (argumentCount > 0 && arguments != nullptr) RValue_Copy(&handler, &arguments[0]);

    switch (handler.kind) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
        const int32_t index = RValue_ToInt32(&handler);
        const bool builtin = index >= 0 && index < Function_Count();
        const bool script = index >= FUNCTION_INDEX_SCRIPT_BASE && Script_Exists(index);
        if (builtin || script) {
            RValue_Free(&handler);
            handler.obj = MakeMethodForIndex(index);
            handler.flags = 0;
            handler.kind = VALUE_OBJECT;
        } else {
            ReportRuntimeError("attempting to call invalid function with script index %d", index);
        }
        break;
    }
    case VALUE_UNDEFINED: break;
    default:
        if (!JS_IsCallable(&handler)) ReportRuntimeError("argument needs to be callable");
        break;
    }

    if (s_unhandledHandler.kind == VALUE_OBJECT && s_unhandledHandler.obj != nullptr)
        ObjectContainer_Release(s_unhandledHandler.obj);
    if (g_ObjectContainer != nullptr && handler.kind == VALUE_OBJECT && handler.obj != nullptr) {
        ObjectContainer_Add(handler.obj);
    }
    RValue_Assign(&result, &s_unhandledHandler);
    RValue_Free(&s_unhandledHandler);
    s_unhandledHandler = handler;  // the copy's reference moves in
    RValue_SetUndefined(&handler);
}
