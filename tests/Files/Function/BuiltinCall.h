// Calls of registered built-ins by name, outside any game, for table tests of one family.
// Run-time errors are suppressed and only flagged while a call runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "support/ValueMakers.h"

namespace mbtest {

struct BuiltinResult {
    std::string text;  // Describe() of the result
    bool error = false;
};

inline BuiltinResult CallBuiltin(const char* name, std::vector<RValue> args) {
    int32_t index = -1;
    BuiltinResult out;
    if (!Function_Find(name, &index)) {
        ADD_FAILURE() << "no built-in " << name;
        return out;
    }
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
    RValue result = Real(0);
    RValue_SetUndefined(&result);
    const ErrorState saved = g_ErrorState;
    g_ErrorState.suppressed = true;
    g_ErrorState.flag = false;
    {
        RunningBuiltinScope scope(entry);
        entry->implementation(result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    }
    out.error = g_ErrorState.flag;
    g_ErrorState = saved;
    out.text = Describe(result);
    RValue_Free(&result);
    for (RValue& a : args) RValue_Free(&a);
    return out;
}

}  // namespace mbtest
