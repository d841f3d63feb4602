// Exceptions of game code: try records kept per VM frame, throwing a value, unwinding the VM to
// the innermost handler, the exception values the runtime makes for its own failures, and the
// report of an exception that nothing caught.
#pragma once

#include <cstdint>

#include "Files/Code/Interpreter/VM_Exec.h"

class CInstance;
class CManagedObject;
struct RValue;

// One entered try block, linked from the frame marker of the frame that entered it (innermost
// first). A memory-manager block whose first word is `next`: frame pops and abandoned contexts
// free whole chains. Stack positions are distances from the end of the context's stack block,
// which stay right when the block grows.
struct TryHookRecord {
    TryHookRecord* next;
    CManagedObject* self;
    CManagedObject* other;
    int32_t stackFromEnd;       // the stack top before the try hook's two arguments were pushed
    int32_t catchOffset;        // -1: none
    int32_t finallyOffset;      // -1: none
    // Whether the code at each offset takes the exception on top of the try's stack (a finally
    // that the code also runs into takes the stack as it is).
    bool catchTakesValue;
    bool finallyTakesValue;
    int32_t argumentCount;
    int32_t argumentsFromEnd;
    int32_t contextDepth;       // depth of the owner stack while the block was entered
};

// ---- Throwing and unwinding ----

// Makes a copy of the value the pending exception and unwinds to the innermost handler.
void JS_ThrowValue(const RValue* value);
// Redirects the VM to the innermost try block able to handle the pending exception: frames
// without one are returned from, and the chosen context's pc points at the handler, with the
// unwinding flag set for its loop. Without a handler nothing is changed; an exception struct
// then leaves as a native XQQELException and any other value is reported.
void JS_UnwindToHandler();
// Error objects stored as the pending exception and thrown.
void JS_ThrowReferenceError(const char* message);
void JS_ThrowSyntaxError(const char* message);
void JS_ThrowRangeError();
void JS_ThrowUnimplemented();

// out becomes a new Error object of that name whose message is argument 0 as text ("" when none).
void JS_NewErrorObject(const char* name, RValue* out, CManagedObject* self, CManagedObject* other,
                       int32_t argumentCount, RValue* arguments);
// Native constructors of the error kinds (never registered as built-ins).
void JS_ReferenceErrorConstructor(RValue* out, CManagedObject* self, CManagedObject* other, int32_t argumentCount,
                                  RValue* arguments);
void JS_RangeErrorConstructor(RValue* out, CManagedObject* self, CManagedObject* other, int32_t argumentCount,
                              RValue* arguments);
void JS_SyntaxErrorConstructor(RValue* out, CManagedObject* self, CManagedObject* other, int32_t argumentCount,
                               RValue* arguments);
void JS_TypeErrorConstructor(RValue* out, CManagedObject* self, CManagedObject* other, int32_t argumentCount,
                             RValue* arguments);
void JS_URIErrorConstructor(RValue* out, CManagedObject* self, CManagedObject* other, int32_t argumentCount,
                            RValue* arguments);

// ---- The interpreter's side ----

// True when some running context has a try block that would take an exception now.
bool VM_FindTryHook();
// What the loops do with a native XQQELException: pass it on when no try block would take it,
// otherwise throw its value as game code would.
VMNativeExceptionAction VM_HandleNativeException(VMExec* ctx, const XQQELException& exception);

// ---- The exception struct ----

// True for a struct made by XQQELException_Create.
bool XQQELException_IsStruct(const RValue* value);
// The report text that an exception value carries: the struct's "longMessage", a string's own
// text; null for anything else. Valid while the value lives.
const char* XQQELException_GetLongMessage(const RValue* value);

// ---- Uncaught exceptions ----

// Reports an exception that escaped all game code and ends the process: the game's handler
// decides the exit code when one is set, otherwise the report is shown and the code is 1.
[[noreturn]] void VM_ReportUnhandledException(const RValue* value);
// The game's unhandled-exception handler (undefined when none); the value is borrowed.
const RValue* Exception_GetUnhandledHandler();
// Drops the handler (end of a game).
void Exception_ResetUnhandledHandler();
// Ends the pending exception and forgets its value (end of a game, tests).
void Exception_Reset();

// ---- Internal built-ins of try, catch and finally ----

void F_JS_TryHook(RValue& result, CInstance* self, CInstance* other, int32_t argumentCount, RValue* arguments);
void F_JS_TryUnhook(RValue& result, CInstance* self, CInstance* other, int32_t argumentCount, RValue* arguments);
void F_JS_Throw(RValue& result, CInstance* self, CInstance* other, int32_t argumentCount, RValue* arguments);
void F_JS_FinishCatch(RValue& result, CInstance* self, CInstance* other, int32_t argumentCount, RValue* arguments);
void F_JS_FinishFinally(RValue& result, CInstance* self, CInstance* other, int32_t argumentCount, RValue* arguments);
void F_ExceptionUnhandledHandler(RValue& result, CInstance* self, CInstance* other, int32_t argumentCount,
                                 RValue* arguments);
