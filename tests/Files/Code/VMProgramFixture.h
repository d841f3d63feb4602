// Runs small assembled programs for the instruction-family tests. Values that no instruction can
// make yet (int32, undefined, null, arrays, structs, unset) come in through "push.g.v #N", which
// the fixture serves from its own table: the N-th value, pushed as a copy with its own reference.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/StringTable.h"
#include "support/Assembler.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Runner/Run_Settings.h"

namespace vmprog {

inline std::vector<RValue>& Values() {
    static std::vector<RValue> values;
    return values;
}

inline uint8_t* PushTestValue(VMInstruction, uint8_t* sp, const uint8_t* operand, VMExec*) {
    const uint32_t index = VM_Read<uint32_t>(operand) & VMVAR_SLOT_MASK;
    RValue copy;
    RValue_SetUndefined(&copy);
    if (index < Values().size()) RValue_Copy(&copy, &Values()[index]);
    sp -= 16;
    VM_Write(sp, copy);
    return sp;
}

inline RValue Real(double d) {
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}
inline RValue Int(int32_t i) {
    RValue v;
    v.v64 = 0;
    v.v32 = i;
    v.flags = 0;
    v.kind = VALUE_INT32;
    return v;
}
inline RValue Long(int64_t i) {
    RValue v;
    v.v64 = i;
    v.flags = 0;
    v.kind = VALUE_INT64;
    return v;
}
inline RValue Bool(bool b) {
    RValue v;
    v.val = b ? 1.0 : 0.0;
    v.flags = 0;
    v.kind = VALUE_BOOL;
    return v;
}
inline RValue OfKind(uint32_t kind, int64_t payload = 0) {
    RValue v;
    v.v64 = payload;
    v.flags = 0;
    v.kind = kind;
    return v;
}
// A new string value (reference count 1).
inline RValue Text(const char* text) {
    RValue v;
    v.str = RefString_Create(text);
    v.flags = 0;
    v.kind = VALUE_STRING;
    return v;
}

class VMProgramTest : public testing::Test {
protected:
    void SetUp() override {
        Variable_InitNameTables(0, 8);  // game code is "loaded": errors raise exceptions
        Run_SetErrorsShown(false);
        g_ErrorState = ErrorState{};
        g_CodeTables = CodeGameTables{};
        VM_InitHandlers();
        savedPushGlobal = VM_GetHandler(VMOP_PUSHGLB);
        VM_RegisterHandler(VMOP_PUSHGLB, PushTestValue, nullptr);
    }
    void TearDown() override {
        codes.clear();
        VM_RegisterHandler(VMOP_PUSHGLB, savedPushGlobal, nullptr);
        for (RValue& v : Values()) RValue_Free(&v);
        Values().clear();
        g_CodeTables = CodeGameTables{};
        RefString_ReleaseIfAny(g_ErrorState.lastText);
        g_ErrorState = ErrorState{};
        Variable_FreeNameTables();
        EXPECT_EQ(g_pCurrentExec, nullptr);
    }

    // The fixture takes over the value's reference; returns the operand for "push.g.v #N".
    std::string Value(const RValue& v) {
        Values().push_back(v);
        return "push.g.v #" + std::to_string(Values().size() - 1);
    }

    void UseStrings(const std::vector<std::string>& strings) {
        mbtest::InstallStringTable(strings, image, offsets);
    }

    CCode* Asm(const std::string& source) {
        mbtest::AsmStringList strings;
        mbtest::AsmProgram program = mbtest::AssembleOrFail(source, &strings);
        if (!strings.strings.empty()) UseStrings(strings.strings);
        blocks.push_back(std::make_unique<std::vector<uint8_t>>(program.bytes));
        auto code = std::make_unique<CCode>(-1);
        code->buffer = new VMBuffer();
        code->buffer->bytecode = blocks.back()->data();
        code->buffer->length = static_cast<int32_t>(program.bytes.size());
        code->name = "test";
        codes.push_back(std::move(code));
        return codes.back().get();
    }

    // Runs the program; the result is a whole value that the caller frees.
    RValue Run(const std::string& source) {
        RValue result;
        RValue_SetUndefined(&result);
        VM_ExecuteCode(Asm(source), nullptr, nullptr, &result, nullptr, 0, nullptr);
        return result;
    }

    // The message of the error the program raises ("" when it raises none). A result is freed.
    std::string RunError(const std::string& source) {
        try {
            RValue result = Run(source);
            RValue_Free(&result);
        } catch (const XQQELException& e) {
            return MessageOf(e.Value());
        }
        return "";
    }

    static std::string MessageOf(const RValue& exception);

    VMHandler savedPushGlobal = nullptr;
    std::vector<uint8_t> image;
    std::vector<uint8_t> offsets;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> blocks;
    std::vector<std::unique_ptr<CCode>> codes;
};

inline std::string VMProgramTest::MessageOf(const RValue& exception) {
    if (exception.kind == VALUE_STRING) return RValue_GetText(&exception) != nullptr ? RValue_GetText(&exception) : "";
    if (exception.kind != VALUE_OBJECT) return "<not an exception>";
    RValue message;
    JS_GetProperty(exception.obj, &message, "message");
    const char* text = RValue_GetText(&message);
    return text != nullptr ? text : "<no message>";
}

}  // namespace vmprog
