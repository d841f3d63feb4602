// The verifier's model of the instructions against the handlers themselves: what it proves is
// only as good as its agreement with what runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Arith.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Interpreter/VM_Instruction.h"
#include "Files/Code/Interpreter/VM_Verify.h"
#include "support/Assembler.h"

namespace {

// Pushes a sample operand of the static type: numbers are 3 (no division by zero), a string
// holds a number's text, a value holds the real 2.
uint8_t* PushSample(uint8_t* sp, uint32_t type) {
    switch (type) {
    case VMT_DOUBLE: return VM_Push<double>(sp, 3.0);
    case VMT_FLOAT: return VM_Push<float>(sp, 3.0f);
    case VMT_INT: return VM_Push<int32_t>(sp, 3);
    case VMT_LONG: return VM_Push<int64_t>(sp, 3);
    case VMT_BOOL: return VM_Push<int32_t>(sp, 1);
    case VMT_STRING: return VM_Push<RefString*>(sp, RefString_Create("5"));
    default: {
        RValue v;
        v.val = 2.0;
        v.flags = 0;
        v.kind = VALUE_REAL;
        return VM_Push(sp, v);
    }
    }
}

TEST(VMVerifyTest, ArithmeticEffectsAreTheHandlers) {
    VM_InitHandlers();
    // Errors stop the (stand-in) run instead of ending the process.
    g_ErrorState.suppressed = true;
    const uint32_t types[] = {VMT_DOUBLE, VMT_FLOAT, VMT_INT, VMT_LONG, VMT_BOOL, VMT_STRING, VMT_VARIABLE};
    int checked = 0;
    for (uint32_t op = VMOP_MUL; op <= VMOP_SHR; ++op) {
        const bool unary = op == VMOP_NEG || op == VMOP_NOT;
        for (uint32_t mode = 0; mode < 3; ++mode) {
            for (uint32_t right : types) {
                for (uint32_t left : types) {
                    if (unary && left != right) continue;
                    const VMInstruction w = (op << 24) | (left << 20) | (right << 16) | (mode << 8);
                    const VMArithEffect effect = VM_ArithEffect(w);
                    if (effect.fails) continue;
                    SCOPED_TRACE(std::string(VMOpcode_Name(static_cast<uint8_t>(op), w)) + VMType_Suffix(right) +
                                 VMType_Suffix(left) + " mode " + std::to_string(mode));
                    alignas(16) uint8_t stack[256];
                    uint8_t* const top = stack + sizeof stack;
                    VMExec ctx{};
                    ctx.stackBlock = stack;
                    ctx.stackSize = sizeof stack;
                    ctx.stackEnd = top;
                    ctx.frameMarker = top;
                    uint8_t* sp = top;
                    if (effect.left >= 0) sp = PushSample(sp, static_cast<uint32_t>(effect.left));
                    if (effect.right >= 0) sp = PushSample(sp, static_cast<uint32_t>(effect.right));
                    uint8_t* out = VM_GetHandler(op)(w, sp, sp + 4, &ctx);
                    // A handler that stops with its error (a bool with a number, say) never goes on:
                    // only a completed instruction must match.
                    if (ctx.finished) continue;
                    const int popped = (effect.right >= 0 ? VMType_StackSize(effect.right) : 0) +
                                       (effect.left >= 0 ? VMType_StackSize(effect.left) : 0);
                    const int pushed = effect.result >= 0 ? VMType_StackSize(effect.result) : 0;
                    ASSERT_EQ(out, sp + popped - pushed);
                    if (effect.result == VMT_VARIABLE) {
                        RValue v = VM_Read<RValue>(out);
                        const uint32_t kind = v.kind & RVALUE_KIND_MASK;
                        EXPECT_TRUE(kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 ||
                                    kind == VALUE_BOOL || kind == VALUE_STRING)
                            << kind;
                        RValue_Free(&v);
                    } else if (effect.result == VMT_STRING) {
                        RefString_ReleaseIfAny(VM_Read<RefString*>(out));
                    }
                    ++checked;
                }
            }
        }
    }
    g_ErrorState = ErrorState{};
    EXPECT_GT(checked, 400);
}

// An entry's layouts are proven once: another entry that starts where the first one reaches with
// an empty stack runs on its proof, one that reaches a place with another stack is refused.
TEST(VMVerifyTest, EntriesOfOneBlockAgreeOnEveryPlace) {
    mbtest::AsmStringList strings;
    const mbtest::AsmProgram program = mbtest::AssembleOrFail(
        "push.d 1\nconv.d.v\nmiddle: popz.v\nempty: push.d 2\nconv.d.v\nret.v\n", &strings);
    VMBuffer buffer;
    buffer.bytecode = program.bytes.data();
    buffer.length = static_cast<int32_t>(program.bytes.size());
    buffer.uncached = true;
    ASSERT_TRUE(buffer.PrepareEntry(0)) << buffer.error;
    EXPECT_TRUE(buffer.IsEntry(static_cast<int32_t>(program.labels.at("empty"))));
    const int32_t middle = static_cast<int32_t>(program.labels.at("middle"));
    EXPECT_FALSE(buffer.IsEntry(middle));
    EXPECT_FALSE(buffer.PrepareEntry(middle));
    EXPECT_NE(std::string(buffer.error).find("where other paths bring [v]"), std::string::npos) << buffer.error;
    // The refusal is remembered, and nothing of the failed pass stays.
    EXPECT_FALSE(buffer.PrepareEntry(middle));
    EXPECT_TRUE(buffer.IsEntry(0));
}

}  // namespace
