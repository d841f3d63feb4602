// Calling the ds_* built-ins as compiled code does: through the built-in table, with run-time
// errors raised as game-code exceptions; every container is destroyed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "support/RaisedError.h"
#include "support/ValueMakers.h"

namespace mbtest {

// A value owned by the test: released when it goes.
class Held {
public:
    Held() { RValue_SetUndefined(&v); }
    explicit Held(const RValue& value) : v(value) {}
    ~Held() { Ds_Release(&v); }
    Held(Held&& o) noexcept : v(o.v) { RValue_SetUndefined(&o.v); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    RValue v;
};

inline RValue Str(const char* text) { return String(text); }
inline RValue Ref(int32_t tag, int32_t index) { return DsRef(tag, index); }
// A second reference to a held value, for passing it to a call that consumes its arguments.
inline RValue Dup(const RValue& v) {
    RValue c;
    Ds_CopyInto(&c, v);
    return c;
}

// The text of a string value, or a description of any other value.
inline std::string Show(const RValue& v) {
    if (v.kind == VALUE_STRING) return RValue_GetText(&v) ? RValue_GetText(&v) : "";
    if (v.kind == VALUE_BOOL) return v.val != 0 ? "true" : "false";
    if (v.kind == VALUE_REF) {
        char text[64];
        std::snprintf(text, sizeof text, "ref %x:%d", static_cast<unsigned>(static_cast<uint64_t>(v.v64) >> 32),
                      static_cast<int32_t>(v.v64));
        return text;
    }
    if (v.kind == VALUE_REAL) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", v.val);
        return text;
    }
    return Describe(v);
}

class DsFixture : public testing::Test {
protected:
    void SetUp() override {
        Variable_FreeNameTables();
        Variable_InitNameTables(0, 8);
        g_ErrorState = ErrorState{};
        Function_Free();
        Function_Data_Structures_Register();
        g_DsPrecision = 1e-08;
    }
    void TearDown() override {
        FreeAllDataStructures();
        for (DsPoolBase* pool : std::initializer_list<DsPoolBase*>{&g_DsMapPool, &g_DsListPool, &g_DsStackPool,
                                                                    &g_DsQueuePool, &g_DsGridPool, &g_DsPriorityPool})
            pool->count = 0;
        g_DsPrecision = 1e-08;
        Function_Free();
        Variable_FreeNameTables();
        g_ErrorState = ErrorState{};
    }

public:
    // Calls a built-in by name; the arguments are consumed.
    Held Call(const char* name, std::vector<RValue> args = {}) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
        Held result;
        struct Release {
            std::vector<RValue>& args;
            ~Release() {
                for (RValue& a : args) Ds_Release(&a);
            }
        } release{args};
        if (entry == nullptr) return result;
        // Calls with fewer arguments than registered are padded with undefined, as the VM does.
        while (entry->argumentCount > 0 && static_cast<int32_t>(args.size()) < entry->argumentCount)
            args.push_back(Undefined());
        RunningBuiltinScope running(entry);
        entry->implementation(result.v, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        return result;
    }
    std::string S(const char* name, std::vector<RValue> args = {}) { return Show(Call(name, std::move(args)).v); }
    // The message of the error the call raised, "" when none.
    std::string Error(const char* name, std::vector<RValue> args = {}) {
        return Raised([&] { Call(name, std::move(args)); });
    }
    // A new container's reference (kept as a plain copy: references hold nothing counted).
    RValue Make(const char* create, std::vector<RValue> args = {}) { return Call(create, std::move(args)).v; }
};

}  // namespace mbtest
