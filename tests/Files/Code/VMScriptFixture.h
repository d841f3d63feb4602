// A small game for the call, control and script tests: scripts assembled from text, laid out in
// a game data image, loaded and prepared; test built-ins registered once.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/ValueMakers.h"
#include "Files/Code/Interpreter/Code_EntryTable.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Files/Code/Interpreter/Script_Main.h"

void VM_RegisterCallHandlers();
void VM_RegisterControlHandlers();

namespace vmtest {

// What the test built-ins saw.
struct Seen {
    int32_t argc = -1;
    std::vector<uint32_t> kinds;
    std::vector<CManagedObject*> selves;
    std::vector<CManagedObject*> others;
    RValue method{};
};
inline Seen g_seen;

// The method a test serves waits in g_seen, where the collector does not look: it is kept as a
// native holder of game values keeps its values, so that a collection at a safe point before a
// script has fetched it does not free it.
inline void QueueSeenMethod(int32_t) {
    if (g_seen.method.kind == VALUE_OBJECT && g_seen.method.obj != nullptr) GC_QueueForMark(g_seen.method.obj, true);
}
inline void ForgetSeenMethod() {}
inline const GCRootHolder kSeenMethodHolder{QueueSeenMethod, ForgetSeenMethod};

inline double Num(const RValue& v) { return v.kind == VALUE_REAL ? v.val : 0.0; }
inline void SetReal(RValue& r, double d) {
    r.val = d;
    r.flags = 0;
    r.kind = VALUE_REAL;
}

// sum(a, b, c): registered with 3 arguments; records how many it got and their kinds.
inline void Sum(RValue& r, CInstance*, CInstance*, int32_t argc, RValue* args) {
    g_seen.argc = argc;
    g_seen.kinds.clear();
    double total = 0;
    for (int32_t i = 0; i < argc; ++i) {
        g_seen.kinds.push_back(args[i].kind);
        total += Num(args[i]);
    }
    SetReal(r, total);
}
// arg(i): argument i of the calling frame.
inline void Arg(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t i = static_cast<int32_t>(args[0].val);
    if (i < g_VMArgumentCount) RValue_Copy(&r, &g_VMArguments[i]);
}
inline void Argc(RValue& r, CInstance*, CInstance*, int32_t, RValue*) { SetReal(r, g_VMArgumentCount); }
// digits(): the calling frame's numeric arguments as decimal digits (1, 2, 3 -> 123).
inline void Digits(RValue& r, CInstance*, CInstance*, int32_t, RValue*) {
    double d = 0;
    for (int32_t i = 0; i < g_VMArgumentCount; ++i) d = d * 10 + Num(g_VMArguments[i]);
    SetReal(r, d);
}
inline void Dec(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) { SetReal(r, args[0].val - 1); }
inline void Inc(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) { SetReal(r, args[0].val + 1); }
inline void Zero(RValue& r, CInstance*, CInstance*, int32_t, RValue*) { SetReal(r, 0); }
// self(): records self and other, returns self as a struct value (undefined without one).
inline void Self(RValue& r, CInstance* self, CInstance* other, int32_t, RValue*) {
    auto* s = reinterpret_cast<CManagedObject*>(self);
    g_seen.selves.push_back(s);
    g_seen.others.push_back(reinterpret_cast<CManagedObject*>(other));
    if (s != nullptr) {
        r.obj = s;
        r.flags = 0;
        r.kind = VALUE_OBJECT;
    }
}
// method(): the value the test put in g_seen.method.
inline void GetMethod(RValue& r, CInstance*, CInstance*, int32_t, RValue*) { RValue_Copy(&r, &g_seen.method); }

// A method value of SCRIPT's function, bound to SELF.
inline CMethodObject* BoundScriptMethod(int32_t script, CManagedObject* self) {
    auto* method = new CMethodObject();
    method->function = Script_Get(script);
    method->boundSelf.obj = self;
    method->boundSelf.kind = VALUE_OBJECT;
    return method;
}
// Makes METHOD the value that method() gives.
inline void ServeMethod(CMethodObject* method) {
    g_seen.method.obj = method;
    g_seen.method.kind = VALUE_OBJECT;
}

// pick(n): the count script while n > 1, else the zero built-in.
inline void Pick(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t zero = -1;
    Function_Find("test_zero", &zero);
    SetReal(r, args[0].val > 1 ? 100000 : zero);
}

inline int32_t Builtin(const char* name, BuiltinFn fn, int32_t argc) {
    int32_t index = -1;
    if (!Function_Find(name, &index)) {
        Function_Add(name, fn, argc);
        Function_Find(name, &index);
    }
    return index;
}

using mbtest::Describe;

class ScriptGame : public testing::Test {
protected:
    void SetUp() override {
        GC_AddRootHolder(&kSeenMethodHolder);
        Variable_InitNameTables(0, 8);
        Run_SetErrorsShown(false);
        g_ErrorState = ErrorState{};
        g_CodeTables = CodeGameTables{};
        VM_RegisterCallHandlers();
        VM_RegisterControlHandlers();
        g_seen = Seen{};
        RValue_SetUndefined(&g_seen.method);
        inUseBefore = VMStackPool_InUseCount();
        ids = {{"SUM", Builtin("test_sum", Sum, 3)},     {"ARG", Builtin("test_arg", Arg, 1)},
               {"ARGC", Builtin("test_argc", Argc, 0)},  {"DIGITS", Builtin("test_digits", Digits, 0)},
               {"DEC", Builtin("test_dec", Dec, 1)},     {"INC", Builtin("test_inc", Inc, 1)},
               {"ZERO", Builtin("test_zero", Zero, 1)},  {"SELF", Builtin("test_self", Self, 0)},
               {"METHOD", Builtin("test_method", GetMethod, 0)}, {"PICK", Builtin("test_pick", Pick, 1)}};
    }
    void TearDown() override {
        // What the test made goes with it: a struct left behind would be read with the names of
        // a later test's game, its members standing for others (a dispose method among them).
        GC_CollectAll();
        Script_Free();
        Code_FreeEntries();
        g_CodeTables = CodeGameTables{};
        RefString_ReleaseIfAny(g_ErrorState.lastText);
        g_ErrorState = ErrorState{};
        Variable_FreeNameTables();
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_EQ(VMStackPool_InUseCount(), inUseBefore);
    }

    // Replaces {NAME} by the id of a test built-in or {s:NAME} by a script's function index.
    std::string Expand(std::string text) const {
        for (const auto& [name, id] : ids) {
            const std::string key = "{" + name + "}";
            for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), std::to_string(id));
        }
        return text;
    }
    // Script i (function index 100000 + i).
    int AddScript(const std::string& name, const std::string& source, uint16_t args = 0, uint16_t flags = 0) {
        const int code = w.AddCode(name, mbtest::AssembleOrFail(Expand(source), &w.Strings()), 8, args, flags);
        ids.emplace_back("s:" + name, 100000 + static_cast<int32_t>(w.scripts.size()));
        return w.AddScript(name, code);
    }
    void Load() {
        image = w.Build();
        w.InstallCodeTables(image);
        const uint32_t at = w.Layout().chunkPayload.at("SCPT");
        ASSERT_TRUE(Script_Load(image.data() + at, mbtest::GetU32(image, at - 4))) << Script_GetLoadError();
        ASSERT_TRUE(Script_Prepare());
    }
    RValue Run(int32_t script, CManagedObject* self = nullptr) {
        RValue result;
        RValue_SetUndefined(&result);
        Code_Execute(self, self, Script_Get(script)->code, &result);
        return result;
    }
    std::string RunError(int32_t script, CManagedObject* self = nullptr) {
        try {
            RValue result = Run(script, self);
            RValue_Free(&result);
        } catch (const XQQELException& e) {
            const char* text = XQQELException_GetLongMessage(&e.Value());
            return text != nullptr ? text : "<no text>";
        }
        return "";
    }

    mbtest::GameDataWriter w;
    std::vector<uint8_t> image;
    std::vector<std::pair<std::string, int32_t>> ids;
    int32_t inUseBefore = 0;
};

// Scripts assembled from text, with the exception built-ins registered. In the sources "{label}"
// stands for a label's byte offset ("{-}" for -1), "{f:name}" for a built-in's index and "{s:n}"
// for script n.
class LabelledScriptGame : public ScriptGame {
protected:
    void SetUp() override {
        ScriptGame::SetUp();
        int32_t index = -1;
        if (!Function_Find("@@try_hook@@", &index)) JS_RegisterFunctions();
    }

    static std::string Fill(const std::string& source, const std::map<std::string, uint32_t>* labels) {
        return mbtest::ReplaceBraced(source, [labels](const std::string& key) -> std::optional<std::string> {
            int64_t value = -1;
            if (key.rfind("f:", 0) == 0) {
                int32_t index = -1;
                EXPECT_TRUE(Function_Find(key.substr(2).c_str(), &index)) << key;
                value = index;
            } else if (key.rfind("s:", 0) == 0) {
                value = VM_SCRIPT_ID_BASE + std::stoi(key.substr(2));
            } else if (key != "-" && labels != nullptr) {
                value = labels->at(key);
            }
            return std::to_string(value);
        });
    }
    // Adds script n (the next one) to the game; a first pass finds the labels' offsets.
    int32_t Add(const std::string& name, const std::string& source) {
        mbtest::AsmStringList strings;
        const mbtest::AsmProgram first = mbtest::AssembleOrFail(Fill(source, nullptr), &strings);
        return AddScript(name, Fill(source, &first.labels));
    }
};

}  // namespace vmtest
