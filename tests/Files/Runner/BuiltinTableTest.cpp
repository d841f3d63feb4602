// The built-in tables are filled by many registration functions, one per area: a name registered
// twice would silently leave one of its implementations unreachable.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Runner/Morrowbox.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"

namespace {

TEST(BuiltinTables, EveryFunctionAndVariableNameIsRegisteredOnce) {
    Variable_BuiltIn_Init();
    InitQELFunctions();
    std::map<std::string, int> functions;
    for (int32_t i = 0; i < Function_Count(); ++i) {
        const char* name = nullptr;
        BuiltinFn fn = nullptr;
        int32_t argc = 0;
        Function_GetEntry(i, &name, &fn, &argc);
        ASSERT_NE(name, nullptr) << i;
        EXPECT_NE(fn, nullptr) << name;
        ++functions[name];
    }
    for (const auto& [name, count] : functions) EXPECT_EQ(count, 1) << "built-in function " << name;
    std::map<std::string, int> variables;
    for (int32_t i = 0; i < Variable_BuiltIn_Count(); ++i) ++variables[Variable_BuiltIn_GetName(i)];
    for (const auto& [name, count] : variables) EXPECT_EQ(count, 1) << "built-in variable " << name;
    Function_Free();
}

}  // namespace
