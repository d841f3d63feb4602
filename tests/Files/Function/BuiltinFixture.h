// Calling the language's built-ins directly, as the interpreter calls them: game code counts as
// loaded (errors are raised as game-code exceptions), the table holds the families, and each call
// runs with its entry as the running built-in and its missing registered arguments undefined.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Interpreter/VM_Compare.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Time.h"
#include "support/ValueMakers.h"

namespace fntest {

// A value the test owns: freed when it goes.
class Value {
public:
    Value() { RValue_SetUndefined(&v); }
    Value(const RValue& taken) : v(taken) {}  // takes the value's reference
    Value(double d) : v(mbtest::Real(d)) {}
    Value(int d) : v(mbtest::Real(d)) {}
    Value(const char* text) : v(mbtest::String(text)) {}
    Value(const std::string& text) : v(mbtest::String(text.c_str())) {}
    Value(const Value& other) { RValue_Copy(&v, &other.v); }
    Value& operator=(const Value& other) {
        if (this != &other) {
            RValue_Free(&v);
            RValue_Copy(&v, &other.v);
        }
        return *this;
    }
    ~Value() { RValue_Free(&v); }
    RValue v;
};

inline Value Bool(bool b) { return Value(mbtest::Bool(b)); }
inline Value Undef() { return Value(); }
inline Value Int32(int32_t i) { return Value(mbtest::Int32(i)); }
inline Value Int64(int64_t i) { return Value(mbtest::Bits(VALUE_INT64, i)); }
inline Value Object(CManagedObject* o) { return Value(mbtest::ObjectValue(o)); }

// A new array holding copies of the values.
inline Value Array(std::initializer_list<Value> items) {
    RValue a;
    a.arr = RefArray_Create();
    a.flags = 0;
    a.kind = VALUE_ARRAY;
    int32_t i = 0;
    for (const Value& item : items) Array_SetElement(&a, &item.v, nullptr, i++);
    return Value(a);
}

// The value as the tests compare it: "3", "1.5", "'text'", "true", "undefined", "[1, 'a']".
inline std::string Show(const RValue& v) {
    char text[64];
    switch (v.kind & RVALUE_KIND_MASK) {
    case VALUE_REAL:
        if (std::isnan(v.val)) return "nan";
        std::snprintf(text, sizeof text, "%.17g", v.val);
        return text;
    case VALUE_BOOL: return v.val != 0 ? "true" : "false";
    case VALUE_INT32: return "int32 " + std::to_string(v.v32);
    case VALUE_INT64: return "int64 " + std::to_string(v.v64);
    case VALUE_STRING: return "'" + std::string(RValue_GetText(&v) ? RValue_GetText(&v) : "") + "'";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_UNSET: return "unset";
    case VALUE_PTR: return "ptr";
    case VALUE_REF:
        std::snprintf(text, sizeof text, "ref %s %d", RefType_GetName(static_cast<int32_t>(v.v64 >> 32)), v.v32);
        return text;
    case VALUE_OBJECT: return v.obj && v.obj->kind == OBJECT_KIND_METHOD ? "method" : "struct";
    case VALUE_ARRAY: {
        if (v.arr == nullptr) return "[null]";
        std::string s = "[";
        for (int32_t i = 0; i < v.arr->length; ++i) s += (i ? ", " : "") + Show(v.arr->items[i]);
        return s + "]";
    }
    default: return "kind " + std::to_string(v.kind);
    }
}
inline std::string Show(const Value& v) { return Show(v.v); }

// The message of the run-time error the call raised, after the report's header; "" when none.
inline std::string RaisedMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const XQQELException& e) {
        const char* text = XQQELException_GetLongMessage(&e.Value());
        std::string s = text ? text : "";
        const size_t start = s.find("\n\n\n");
        if (start != std::string::npos) s = s.substr(start + 3);
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    return "";
}

// Calls the built-in of that name with the values (which it may change, as the interpreter lets it
// change its argument copies) and returns its result.
inline Value CallBuiltinWith(const char* name, std::vector<Value>& args, CInstance* self = nullptr) {
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
    if (entry == nullptr) return Value();
    while (static_cast<int32_t>(args.size()) < entry->argumentCount) args.emplace_back();
    std::vector<RValue> raw;
    for (Value& a : args) raw.push_back(a.v);
    RValue result;
    RValue_SetUndefined(&result);
    {
        RunningBuiltinScope running(entry);
        entry->implementation(result, self, self, static_cast<int32_t>(raw.size()), raw.data());
    }
    // The built-in may have changed its argument cells (a sort, a push): take them back.
    for (size_t i = 0; i < raw.size(); ++i) args[i].v = raw[i];
    return Value(result);
}

class BuiltinFixture : public testing::Test {
protected:
    void SetUp() override {
        Function_Free();
        Variable_FreeNameTables();
        Variable_InitNameTables(0, 8);
        g_ErrorState = ErrorState{};
        g_CompareEpsilon = 0.00001;
        Function_Math_Register();
        Function_Resource_Register();
        Function_Misc_Register();
        Function_Time_Register();
    }
    void TearDown() override {
        Function_Free();
        Scratch_Reset();
        RefString_ReleaseIfAny(g_ErrorState.lastText);
        g_ErrorState = ErrorState{};
        Variable_FreeNameTables();
        g_CompareEpsilon = 0.00001;
    }

public:
    // Calls the built-in of that name with the values (which it may change, as the interpreter
    // lets it change its argument copies) and returns its result.
    Value CallWith(const char* name, std::vector<Value>& args, CInstance* self = nullptr) {
        return CallBuiltinWith(name, args, self);
    }
    Value Call(const char* name, std::vector<Value> args = {}) { return CallWith(name, args); }
    std::string S(const char* name, std::vector<Value> args = {}) { return Show(Call(name, std::move(args))); }
    // The message the call raises.
    std::string Raises(const char* name, std::vector<Value> args = {}) {
        return RaisedMessage([&] { Call(name, std::move(args)); });
    }
};

}  // namespace fntest
