// Calling functions and method values from native code.
#pragma once

#include <cstdint>

#include "Files/Code/Interpreter/VM_Exec.h"

// True for a method object, and for a number, bool or script reference whose value names a
// built-in or an existing script.
bool VM_IsCallable(const RValue* value);
// Calls a method or function value with the arguments (which stay the caller's) into the
// result. Errors for values that cannot be called.
RValue* VM_CallMethod(CManagedObject* self, CManagedObject* other, RValue* result, int32_t argumentCount,
                      const RValue* callee, RValue** arguments);

class CMethodObject;
class CCode;
struct BuiltinFunctionEntry;
// A callee value worked out once for many calls from one built-in (a sort's comparator, the
// function an array walk calls per element): what it runs, the self a binding imposes, whether
// bound values go in front, and the least arguments it takes.
struct VMNativeCallee {
    CMethodObject* method = nullptr;
    CCode* code = nullptr;                         // a script method's code, run without Method_Call
    CCode* scriptCode = nullptr;                   // a script named by its index
    const BuiltinFunctionEntry* builtin = nullptr;
    void* native = nullptr;
    CManagedObject* boundSelf = nullptr;
    int32_t leastArguments = 0;                    // the built-in's registered count or the declared length
    bool boundValues = false;                      // read on each call: the values stay the method's
};
// False, after the report that VM_CallMethod makes, when the value cannot be called.
bool VM_ResolveNativeCallee(const RValue* callee, VMNativeCallee* out);
// VM_CallMethod of a resolved callee.
RValue* VM_CallNativeCallee(const VMNativeCallee& callee, CManagedObject* self, CManagedObject* other, RValue* result,
                            int32_t argumentCount, RValue** arguments);

struct VMExec;
// A call of the built-in with this id on the n arguments at sp, from the loop: as the call
// instruction's handler makes it once the stack is known to hold them. Returns the stack with
// the result on top.
uint8_t* VM_CallBuiltinById(VMExec* ctx, int32_t id, uint8_t* sp, int32_t n);
// The same for a built-in that the loop calls as lean (one that runs no game code and changes
// nothing that was there before it): always when `lean`, else (a plain built-in, which converts
// its arguments) unless a struct or an array is among them. The arguments' kinds are read before
// the call: a built-in never stores into its arguments, so those are what there is to release
// after it. The stack comes back as an address; with VM_LEAN_CALL_UNUSUAL set in it when the call
// did not simply return (an exception is under way, or the general call was made, which may have
// moved pc or left the frame): the loop then finds its state again as after a handler.
constexpr uintptr_t VM_LEAN_CALL_UNUSUAL = 1;
uintptr_t VM_CallLeanBuiltinById(VMExec* ctx, int32_t id, uint8_t* sp, int32_t n, bool lean);

// One bit per value, by its kind's low six bits, for the n values at `at`. A kind word with other
// bits set may alias any kind: every test made on this must then err towards the general way.
inline uint64_t VM_KindsOf(const uint8_t* at, int32_t n) {
    const auto bit = [at](int32_t i) {
        return uint64_t{1} << (VM_Read<uint32_t>(at + 16 * static_cast<size_t>(i) + offsetof(RValue, kind)) & 63);
    };
    switch (n) {
    case 3: return bit(0) | bit(1) | bit(2);
    case 2: return bit(0) | bit(1);
    case 1: return bit(0);
    case 0: return 0;
    default: {
        uint64_t kinds = 0;
        for (int32_t i = 0; i < n; ++i) kinds |= bit(i);
        return kinds;
    }
    }
}

// Built-ins whose calls the loop answers in place for the arguments their evaluator takes, by
// id: the entry the evaluators stand for and the evaluators. Either one-argument calls (a real
// for the maths built-ins, an array for array_length, a text for string_length and ord), or calls
// that the built-in answers itself without its own frame, with nothing run, reported or taken out
// and nothing made but its result (it lets go of the arguments and leaves its result in the last
// one's place). Filled as such calls are prepared, so an id that has one of those forms is
// always below the count; an answer a record does not have is an evaluator that declines.
struct VMPureBuiltin {
    const void* builtin;
    bool (*pure)(const RValue& argument, double* value);
    bool (*quick)(RValue* arguments, int32_t count, CManagedObject* self);
};
extern VMPureBuiltin* g_VMPureBuiltins;
extern uint32_t g_VMPureBuiltinCount;
// Empties the records of the ids whose entries no longer hold the built-in they were made for,
// once the built-in table has changed under them (an entry replaced, the table freed): a call of
// a form prepared before is then made, as the table now names it. That is why the loop trusts a
// record without looking in the table.
void VM_ForgetBuiltinAnswers();
// While set, every record declines, so that the calls that the loop would answer in place are
// made: the profiler measures each built-in's calls, for a frame that it measures.
void VM_DeclineBuiltinAnswers(bool decline);

class CCode;
class CMethodObject;
// `new` in the loop. Whether the built-in with this id is the one that `new` calls.
bool JS_IsNewObjectBuiltin(int32_t id);
// The code of the constructor that `new` of the callee (a method, or a script's reference whose
// constructor exists), given that many arguments, calls, when the loop can enter its frame as
// it enters a script's: a script constructor, prepared, with no bound values, no declared
// length beyond the arguments and no arguments object (arguments its code declares beyond
// those given are the caller's to add); the method goes to *constructor. Null: the built-in's.
CCode* JS_EnterableConstructor(const RValue* callee, int32_t argumentCount, CMethodObject** constructor);
// Makes the object for `new` of the method, bound to it as the built-in binds it.
CManagedObject* JS_StartConstruct(CMethodObject* method);
