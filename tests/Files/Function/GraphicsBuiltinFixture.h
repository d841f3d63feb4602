// The matrix and GPU-state built-ins called as the interpreter calls them, over the graphics layer
// started on the fake window and device, with the log captured.
#pragma once

#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Files/Base/Console.h"
#include "Files/Function/Function_Matrix.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "support/GraphicsFixture.h"

namespace fntest {

// Calls built-ins by name on freshly reset interpreter state and gathers what they return, raise
// and log. SetUp starts the base fixture first, then clears the old state and builds the name
// tables before registering the built-ins; TearDown detaches the log callback, frees what a test
// left behind and ends with the base fixture. Log text goes into one static string, which the
// captureless callback can reach without a fixture pointer.
inline std::string& CapturedLog() {
    static std::string log;
    return log;
}

class GraphicsBuiltinTest : public mbtest::FakeGraphicsTest {
protected:
    void SetUp() override {
        FakeGraphicsTest::SetUp();
        RenderStateManager::Reset();
        Function_Free();
        Variable_FreeNameTables();
        Variable_InitNameTables(0, 8);
        g_ErrorState = ErrorState{};
        Function_Matrix_Register();
        Function_GpuState_Register();
        CapturedLog().clear();
        Console_SetLogCallback([](const char* line) { CapturedLog() += line; });
    }
    void TearDown() override {
        Console_SetLogCallback(nullptr);
        FreeAllDataStructures();
        RenderStateManager::Reset();
        Graphics_ResetDrawState();
        Function_Free();
        Scratch_Reset();
        // Released before the struct is overwritten, since the assignment below would lose the
        // reference to the text.
        RefString_ReleaseIfAny(g_ErrorState.lastText);
        g_ErrorState = ErrorState{};
        Variable_FreeNameTables();
        FakeGraphicsTest::TearDown();
    }

    Value Call(const char* name, std::vector<Value> args = {}) { return CallBuiltinWith(name, args); }
    std::string S(const char* name, std::vector<Value> args = {}) { return Show(Call(name, std::move(args))); }
    std::string Raises(const char* name, std::vector<Value> args = {}) {
        return RaisedMessage([&] { Call(name, std::move(args)); });
    }
    // The message of a call with exactly these arguments, unpadded.
    std::string RaisesExact(const char* name, std::vector<Value> args) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
        // Holds plain copies of the RValues inside args, which stays alive until the call is over.
        std::vector<RValue> raw;
        for (Value& a : args) raw.push_back(a.v);
        return RaisedMessage([&] {
            Value result;
            RunningBuiltinScope running(entry);
            entry->implementation(result.v, nullptr, nullptr, static_cast<int32_t>(raw.size()), raw.data());
        });
    }
    // The log written since the last call.
    static std::string Logged() {
        std::string s;
        // The swap hands over the text and leaves the shared log empty, so successive calls never
        // return the same lines twice.
        s.swap(CapturedLog());
        return s;
    }
};

}  // namespace fntest
