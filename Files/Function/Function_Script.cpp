/*
 * Lets game code test, name and call functions picked at run time. Numbers below
 * FUNCTION_INDEX_SCRIPT_BASE mean built-ins, and scripts are numbered from that base upward. Both
 * script_execute and script_execute_ext end in Execute, which settles the target's number and then
 * either calls a built-in directly on copied arguments or hands a script to VM_CallMethod.
 */
#include "Files/Function/Function_Script.h"

#include <algorithm>
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/JS_Convert.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_ResourceArgs.h"
#include "Files/Object/Instance.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"

namespace {

// The null test has to come before the look at the object's kind.
bool IsMethod(const RValue& v) {
    return (v.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && v.obj != nullptr && v.obj->kind == OBJECT_KIND_METHOD;
}

FUNCTION_BUILTIN(F_ScriptExists) {
    int32_t index = Arg_GetExistsIndex(argc, args, 0, REFTYPE_SCRIPT);
    // A script may be given with or without the base: with base B, both 3 and B + 3 ask about
    // script 3. A number below the base is thus taken as a script here, whereas F_ScriptGetName
    // takes it as a built-in.
    if (index >= FUNCTION_INDEX_SCRIPT_BASE) index -= FUNCTION_INDEX_SCRIPT_BASE;
    Result_SetReal(result, index >= 0 && index < Script_Count() && Script_Get(index) != nullptr ? 1 : 0);
}

FUNCTION_BUILTIN(F_ScriptGetName) {
    if (argc > 0 && JS_IsCallable(&args[0]) && IsMethod(args[0])) {
        auto* method = static_cast<CMethodObject*>(args[0].obj);
        // The name is looked up on first request and stored in the method object, so later calls
        // return it directly. A method without a script, or whose number is below the script base,
        // gets no name here and yields undefined.
        if (method->name == nullptr) {
            if (const CScript* script = Method_GetScript(method)) {
                const int32_t id = Method_GetFunctionIndex(&args[0]);
                if (id >= FUNCTION_INDEX_SCRIPT_BASE) method->name = Script_GetName(id);
                (void)script;
            }
        }
        if (method->name == nullptr) return Result_SetUndefined(result);
        return Result_SetString(result, method->name);
    }
    const auto index = static_cast<int32_t>(Arg_GetRef(argc, args, 0, REFTYPE_SCRIPT, false));
    // This is the text "<undefined>", unlike the undefined value a nameless method gives.
    if (index < 0) return Result_SetString(result, "<undefined>");
    if (index < FUNCTION_INDEX_SCRIPT_BASE) {
        const BuiltinFunctionEntry* entry = index < Function_Count() ? Function_GetEntryPointer(index) : nullptr;
        return Result_SetString(result, entry != nullptr && entry->name != nullptr ? entry->name : "<unknown>");
    }
    Result_SetString(result, Script_GetName(index));
}

// Calls the function or script that the first argument names with the given arguments, on the
// caller's self and other (a method's bound self is not used).
void Execute(RValue& result, CInstance* self, CInstance* other, const RValue& target, int32_t count, RValue* values,
             bool becomeRunning) {
    const int32_t index = IsMethod(target) ? Method_GetFunctionIndex(&target)
                                           : static_cast<int32_t>(Arg_GetRef(1, const_cast<RValue*>(&target), 0,
                                                                             REFTYPE_SCRIPT, false));
    // With count at 0 or more, the size below cannot go negative even when the built-in is
    // registered with a negative argument count.
    if (count < 0) count = 0;
    if (index >= 0 && index < FUNCTION_INDEX_SCRIPT_BASE && index < Function_Count()) {
        const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
        // The built-in reads up to its registered count: the rest reads as undefined.
        const size_t size = static_cast<size_t>(std::max(count, entry->argumentCount));
        // A built-in registered for 3 arguments and called with 1 gets three slots, the last two
        // undefined, but is still told that count is 1.
        std::vector<RValue> copies(size);
        for (size_t i = 0; i < size; ++i) {
            if (static_cast<int32_t>(i) < count) RValue_Copy(&copies[i], &values[i]);
            else RValue_SetUndefined(&copies[i]);
        }
        // Frees the copies on every way out of this block, an exception included. Being declared
        // after the vector, it is destroyed first, while the values still exist.
        struct Release {
            std::vector<RValue>& v;
            ~Release() {
                for (RValue& r : v) RValue_Free(&r);
            }
        } release{copies};
        // RunningBuiltinScope has to live for the whole call, so the call is written once inside
        // its block and once without it.
        if (becomeRunning) {
            RunningBuiltinScope running(entry);
            entry->implementation(result, self, other, count, copies.data());
        } else {
            entry->implementation(result, self, other, count, copies.data());
        }
        return;
    }
    const int32_t s = index - FUNCTION_INDEX_SCRIPT_BASE;
    // The base may have been added twice: 2B + 5 becomes B + 5 and then 5. A built-in number past
    // the end of the table turns negative here and is reported below.
    const int32_t script = s < FUNCTION_INDEX_SCRIPT_BASE ? s : s - FUNCTION_INDEX_SCRIPT_BASE;
    if (script < 0 || script >= Script_Count() || Script_Get(script) == nullptr)
        return ReportRuntimeError("Trying to execute non-existing script.");
    // The callee is rebuilt as a plain number with the base added once, so the call gets no method
    // object and runs on the self and other passed in.
    RValue callee;
    callee.val = static_cast<double>(FUNCTION_INDEX_SCRIPT_BASE + script);
    callee.flags = 0;
    callee.kind = VALUE_REAL;
    std::vector<RValue*> pointers(static_cast<size_t>(count));
    // These point at the caller's values without copying, so the values must outlive the call.
    for (int32_t i = 0; i < count; ++i) pointers[static_cast<size_t>(i)] = &values[i];
    VM_CallMethod(self, other, &result, count, &callee, pointers.data());
}

FUNCTION_BUILTIN(F_ScriptExecute) {
    if (argc < 1) return ReportRuntimeError("Trying to execute non-existing script.");
    // The target is args[0]; everything after it is passed on.
    Execute(result, self, other, args[0], argc - 1, args + 1, true);
}

FUNCTION_BUILTIN(F_ScriptExecuteExt) {
    RValue* items = nullptr;
    int32_t length = 0;
    const bool isArray = argc >= 2 && (args[1].kind & RVALUE_KIND_MASK) == VALUE_ARRAY;
    if (isArray && args[1].arr != nullptr) {
        items = args[1].arr->items;
        length = args[1].arr->length;
    }
    if (argc >= 3) {
        const int32_t offset = Arg_GetInt32(argc, args, 2);
        // An offset equal to the length is allowed and leaves nothing to pass. This check runs
        // before the one for a non-array, whose length counts as 0, so a nonzero offset is
        // reported first.
        if (offset < 0 || offset > length) return ReportRuntimeError("array base offset %d is out of range 0..%d", offset, length);
        if (items != nullptr) items += offset;
        length -= offset;
    }
    int32_t count = length;
    // The count is limited to what remains after the offset: 5 items with offset 2 leave 3, so
    // asking for 10 passes 3. A negative count ends up as 0 below.
    if (argc >= 4) count = std::min(Arg_GetInt32(argc, args, 3), length);
    if (argc >= 2 && !isArray) return ReportRuntimeError("script_execute_ext : argument 2 is not an array");
    if (argc < 2) count = 0;
    // Copies, so that the called code may change the array without touching the values passed.
    const int32_t n = std::max(count, 0);
    std::vector<RValue> copies(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) RValue_Copy(&copies[static_cast<size_t>(i)], &items[i]);
    struct Release {
        std::vector<RValue>& v;
        ~Release() {
            for (RValue& r : v) RValue_Free(&r);
        }
    } release{copies};
    // The copies are released after Execute returns, which keeps the pointers it makes valid
    // during the call.
    Execute(result, self, other, args[0], n, copies.data(), false);
}

const FunctionRow kRows[] = {
    {"script_exists", F_ScriptExists, 1},
    {"script_get_name", F_ScriptGetName, 1},
    {"script_execute", F_ScriptExecute, FUNCTION_ARGCOUNT_VARIABLE},
    {"script_execute_ext", F_ScriptExecuteExt, FUNCTION_ARGCOUNT_VARIABLE},
};

}  // namespace

// The table is private to this source, so registration goes through here.
void Function_Script_Register() { Function_AddRows(kRows); }
