// Programs run as preparation fuses them and again with a "b" to the next instruction wedged in
// where each "|" stands, which keeps those instructions apart: a fused sequence must give what its
// instructions give one by one, in results, kinds, errors and branch counts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GCFixture.h"
#include "support/Assembler.h"
#include "support/RuntimeNames.h"
#include "support/StringTable.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Runner/Run_Settings.h"

namespace mbtest {

// Replaces each "|" of a program by nothing (fused) or by a b to the next instruction (apart).
inline std::string Split(const std::string& source, bool apart) {
    std::string out;
    int label = 0;
    for (char c : source) {
        if (c != '|') {
            out += c;
            continue;
        }
        if (!apart) continue;
        const std::string name = "split" + std::to_string(label++);
        out += "b " + name + "\n" + name + ":\n";
    }
    return out;
}

struct Outcome {
    uint32_t kind = VALUE_UNDEFINED;
    double value = 0;
    std::string error;
    uint32_t branches = 0;
};

class VMSplitFixture : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        Run_SetErrorsShown(false);
        g_ErrorState = ErrorState{};
        g_CodeTables = CodeGameTables{};
    }
    void TearDown() override {
        codes.clear();
        VM_SetPumpMessages(nullptr);
        g_CodeTables = CodeGameTables{};
        RefString_ReleaseIfAny(g_ErrorState.lastText);
        g_ErrorState = ErrorState{};
        GCFixture::TearDown();
    }

    // The code assembled from the source, kept until the test ends; its program in *out.
    CCode* Asm(const std::string& source, mbtest::AsmProgram* out) {
        std::string error;
        EXPECT_TRUE(mbtest::Assemble(source, names, out, &error)) << error << "\n" << source;
        if (!names.strings.empty()) mbtest::InstallStringTable(names.strings, stringImage, stringOffsets);
        blocks.push_back(std::make_unique<std::vector<uint8_t>>(out->bytes));
        auto code = std::make_unique<CCode>(-1);
        code->buffer = new VMBuffer();
        code->buffer->bytecode = blocks.back()->data();
        code->buffer->length = static_cast<int32_t>(out->bytes.size());
        code->name = "test";
        codes.push_back(std::move(code));
        return codes.back().get();
    }
    CCode* Asm(const std::string& source) {
        mbtest::AsmProgram program;
        return Asm(source, &program);
    }

    Outcome Run(const std::string& source, int32_t argc = 0, RValue* args = nullptr) {
        Outcome out;
        RValue result;
        RValue_SetUndefined(&result);
        const uint32_t before = g_VMBranchCount;
        try {
            VM_ExecuteCode(Asm(source), nullptr, nullptr, &result, nullptr, argc, args);
        } catch (const XQQELException& e) {
            const char* text = XQQELException_GetLongMessage(&e.Value());
            out.error = text != nullptr ? text : "<no text>";
        }
        out.branches = g_VMBranchCount - before;
        out.kind = result.kind & RVALUE_KIND_MASK;
        if (out.kind == VALUE_REAL) out.value = result.val;
        if (out.kind == VALUE_INT64) out.value = static_cast<double>(result.v64);
        if (out.kind == VALUE_STRING && result.str != nullptr) out.error = result.str->text;
        RValue_Free(&result);
        return out;
    }

    // Runs the program fused and apart; expects both to agree and returns the fused outcome.
    Outcome RunBoth(const std::string& source, int32_t argc = 0, RValue* args = nullptr) {
        const Outcome fused = Run(Split(source, false), argc, args);
        const Outcome apart = Run(Split(source, true), argc, args);
        EXPECT_EQ(fused.kind, apart.kind);
        // NaN on both sides agrees.
        if (fused.value == fused.value || apart.value == apart.value) {
            EXPECT_EQ(fused.value, apart.value);
        }
        EXPECT_EQ(fused.error, apart.error);
        return fused;
    }

    mbtest::RuntimeNames names;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> blocks;
    std::vector<std::unique_ptr<CCode>> codes;
    std::vector<uint8_t> stringImage;
    std::vector<uint8_t> stringOffsets;
};

}  // namespace mbtest
