// The loop's forms of the typed operators, set, conv, neg and not over plain numbers: every type
// pair of raw reals, int32, int64, bools and values holding a real, an int32, an int64 or a bool,
// each run once through the loop and once with the instruction's inline forms taken away (its
// handler alone). Both must leave the same kind and the same bits, or raise the same error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Arith.h"
#include "Files/Code/Values/Code_Error.h"
#include "VMProgramFixture.h"

namespace {

using namespace vmprog;

// The operands of each type: raw, or a value of each number kind (the int32 values come from the
// fixture's globals #0..#2).
struct Operand {
    uint32_t type;
    std::string lines;
};

const std::string kNaN = "push.d 0\npush.d 0\ndiv.d.d\n";

std::vector<Operand> OperandsOf(uint32_t type) {
    switch (type) {
    case VMT_DOUBLE:
        return {{type, "push.d 2.5\n"}, {type, "push.d -7.75\n"}, {type, "push.d 0\n"}, {type, "push.d -0\n"},
                {type, "push.d 3\n"}, {type, "push.d 1e300\n"}, {type, "push.d 4294967296.5\n"}, {type, kNaN}};
    case VMT_INT:
        return {{type, "push.i 3\n"}, {type, "push.i -7\n"}, {type, "push.i 0\n"}, {type, "push.i 2147483647\n"},
                {type, "push.i -2147483648\n"}, {type, "push.i -1\n"}, {type, "push.i 40\n"}};
    case VMT_LONG:
        return {{type, "push.l 5\n"}, {type, "push.l -1\n"}, {type, "push.l 0\n"},
                {type, "push.l 9223372036854775807\n"}, {type, "push.l -9223372036854775808\n"},
                {type, "push.l 2147483648\n"}, {type, "push.l -2147483649\n"}};
    case VMT_BOOL: return {{type, "push.i 1\n"}, {type, "push.i 0\n"}};  // a raw bool is an int32 0 or 1
    default:
        return {{type, "push.d 2.5\nconv.d.v\n"},
                {type, "push.d -0\nconv.d.v\n"},
                {type, kNaN + "conv.d.v\n"},
                {type, "push.g.v #0\n"},  // int32 minimum
                {type, "push.g.v #1\n"},  // int32 7
                {type, "push.g.v #2\n"},  // int32 0
                {type, "push.l -9223372036854775808\nconv.l.v\n"},
                {type, "push.l 7\nconv.l.v\n"},
                {type, "push.i 1\nconv.b.v\n"},
                {type, "push.i 0\nconv.b.v\n"}};
    }
}

const uint32_t kNumberTypes[] = {VMT_DOUBLE, VMT_INT, VMT_LONG, VMT_BOOL, VMT_VARIABLE};

std::string Letter(uint32_t type) { return std::string(VMType_Suffix(type)).substr(1); }
// The end of a program that returns a result of TYPE (a float as a real).
std::string Ret(uint32_t type) {
    return type == VMT_FLOAT ? "conv.f.d\nret.d\n" : std::string("ret") + VMType_Suffix(type) + "\n";
}

// What a program left: its result, or the error it raised.
struct Outcome {
    bool raised = false;
    std::string error;
    RValue value{};
};

class VMNumberFormsTest : public VMProgramTest {
protected:
    void SetUp() override {
        VMProgramTest::SetUp();
        Value(Int(INT32_MIN));
        Value(Int(7));
        Value(Int(0));
    }

    Outcome Play(const std::string& source) {
        Outcome out;
        RValue_SetUndefined(&out.value);
        try {
            out.value = Run(source);
        } catch (const XQQELException& e) {
            out.raised = true;
            out.error = MessageOf(e.Value());
        }
        g_ErrorState.flag = false;
        return out;
    }

    // SOURCE run through the loop and through the handler of OPERATION alone: the same outcome.
    void Compare(uint32_t operation, const std::string& source) {
        const Outcome fast = Play(source);
        const VMHandler handler = VM_GetHandler(operation);
        const VMInliner inliner = VM_GetInline(handler);
        VM_RegisterInline(handler, [](VMInstruction, const uint8_t*) { return VMIN_NONE; });
        const Outcome slow = Play(source);
        VM_RegisterInline(handler, inliner);
        ++compared;
        SCOPED_TRACE(source);
        ASSERT_EQ(fast.raised, slow.raised) << fast.error << slow.error;
        if (fast.raised) {
            EXPECT_EQ(fast.error, slow.error);
            return;
        }
        EXPECT_EQ(fast.value.kind, slow.value.kind);
        EXPECT_EQ(fast.value.v64, slow.value.v64) << fast.value.val << " / " << slow.value.val;
        RValue result = fast.value;
        RValue_Free(&result);
        result = slow.value;
        RValue_Free(&result);
    }

    // Every pair of the number types and their operands under the instruction TEXT (with its
    // type letters after it and SUFFIX after those), its result returned by its own type.
    void EveryPair(uint32_t operation, const std::string& text, const std::string& suffix = "") {
        for (uint32_t right : kNumberTypes)
            for (uint32_t left : kNumberTypes) {
                const VMInstruction word = VMInstruction_Make(static_cast<uint8_t>(operation), right, left);
                const VMArithEffect effect = VM_ArithEffect(word);
                if (effect.fails) continue;
                const std::string instruction = text + "." + Letter(right) + "." + Letter(left) + suffix;
                for (const Operand& l : OperandsOf(left))
                    for (const Operand& r : OperandsOf(right))
                        Compare(operation, l.lines + r.lines + instruction + "\n" +
                                               Ret(static_cast<uint32_t>(effect.result)));
            }
    }

    int compared = 0;
};

TEST_F(VMNumberFormsTest, ArithmeticOfEveryPairMatchesTheHandler) {
    EveryPair(VMOP_ADD, "add");
    EveryPair(VMOP_SUB, "sub");
    EveryPair(VMOP_MUL, "mul");
    EveryPair(VMOP_DIV, "div");
    EveryPair(VMOP_MOD, "mod");
    EveryPair(VMOP_REM, "rem");
    EXPECT_GT(compared, 1000);
}

TEST_F(VMNumberFormsTest, BitwiseAndShiftsOfEveryPairMatchTheHandler) {
    EveryPair(VMOP_AND, "and");
    EveryPair(VMOP_OR, "or");
    EveryPair(VMOP_XOR, "xor");
    EveryPair(VMOP_SHL, "shl");
    EveryPair(VMOP_SHR, "shr");
    EveryPair(VMOP_SHR, "shr", " unsigned");
}

TEST_F(VMNumberFormsTest, ComparisonsOfEveryPairMatchTheHandler) {
    const uint32_t types[] = {VMT_DOUBLE, VMT_FLOAT, VMT_INT, VMT_LONG, VMT_BOOL, VMT_VARIABLE};
    for (const char* code : {"lt", "le", "eq", "ne", "ge", "gt"})
        for (uint32_t right : types)
            for (uint32_t left : types) {
                auto operands = [](uint32_t t) {
                    return t == VMT_FLOAT ? std::vector<Operand>{{t, "push.f 1.5\n"}} : OperandsOf(t);
                };
                for (const Operand& l : operands(left))
                    for (const Operand& r : operands(right))
                        Compare(VMOP_SET, l.lines + r.lines + "set." + Letter(right) + "." + Letter(left) + " " +
                                              code + "\nret.b\n");
            }
}

TEST_F(VMNumberFormsTest, ConversionsAndUnaryOperatorsMatchTheHandler) {
    const uint32_t types[] = {VMT_DOUBLE, VMT_FLOAT, VMT_INT, VMT_LONG, VMT_BOOL, VMT_VARIABLE};
    for (uint32_t from : types) {
        std::vector<Operand> operands = from == VMT_FLOAT ? std::vector<Operand>{{from, "push.f 1.5\n"},
                                                                                 {from, "push.f -2.75\n"}}
                                                          : OperandsOf(from);
        for (const Operand& o : operands) {
            for (uint32_t to : types)
                Compare(VMOP_CONV, o.lines + "conv" + VMType_Suffix(from) + VMType_Suffix(to) + "\n" + Ret(to));
            Compare(VMOP_CONV, o.lines + "conv" + VMType_Suffix(from) + ".b truth\nret.b\n");
            for (const char* op : {"neg", "not"}) {
                const std::string result = Ret(from);
                Compare(std::string(op) == "neg" ? VMOP_NEG : VMOP_NOT,
                        o.lines + op + VMType_Suffix(from) + VMType_Suffix(from) + "\n" + result);
            }
        }
    }
}

// The pairs the sweeps above compare run in the loop's generic forms, not in the handler.
TEST_F(VMNumberFormsTest, PairsWithoutFormsOfTheirOwnTakeTheGenericForms) {
    const struct {
        std::string source;
        VMInlineOp form;
    } cases[] = {
        {"push.l 1\npush.d 2\nadd.d.l\nret.d", VMIN_NUM_ADD},
        {"push.i 1\npush.l 2\nrem.l.i\nret.l", VMIN_NUM_REM},
        {"push.i 1\npush.i 0\nor.b.b\nret.b", VMIN_NUM_OR},
        {"push.d 1\npush.i 2\nshr.i.d unsigned\nret.d", VMIN_NUM_SHR},
        {"push.d 1\npush.i 2\nset.i.d lt\nret.b", VMIN_NUM_SET},
        {"push.l 1\npush.f 2\nset.f.l eq\nret.b", VMIN_NUM_SET},
        {"push.l 1\npush.i 2\nconv.i.l\nret.l", VMIN_NUM_CONV},
        {"push.l 1\npush.l 2\nconv.l.b truth\nret.b", VMIN_NUM_CONV},
        {"push.l 1\npush.l 2\nneg.l.l\nret.l", VMIN_NUM_NEG},
        {"push.l 1\npush.d 2\nnot.d.d\nret.d", VMIN_NUM_NOT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        RValue result = Run(c.source);
        RValue_Free(&result);
        EXPECT_EQ(codes.back()->buffer->inlineOps[2], c.form);
    }
}

// The values and kinds themselves at the edges, through the loop.
TEST_F(VMNumberFormsTest, EdgesKeepTheirKindsAndRefusalsRaise) {
    struct Case {
        std::string source;
        uint32_t kind;
        int64_t bits;
    };
    auto real = [](double d) {
        int64_t b;
        std::memcpy(&b, &d, 8);
        return b;
    };
    const int64_t nanBits = Play(kNaN + "conv.d.v\nret.v").value.v64;
    const Case cases[] = {
        // The int32 / int64 boundary: an int32 pair wraps, an int64 in the pair widens.
        {"push.i 2147483647\npush.i 1\nadd.i.i\nconv.i.v\nret.v", VALUE_REAL, real(-2147483648.0)},
        {"push.l 2147483647\npush.i 1\nadd.i.l\nconv.l.v\nret.v", VALUE_INT64, 2147483648},
        {"push.l 9223372036854775807\npush.l 1\nadd.l.l\nret.l", VALUE_INT64, INT64_MIN},
        {"push.l -9223372036854775808\npush.l -1\ndiv.l.l\nret.l", VALUE_INT64, INT64_MIN},
        {"push.l -9223372036854775808\npush.i -1\nmod.i.l\nret.l", VALUE_INT64, 0},
        // A value holding an int32 with a raw int64: an int64 value.
        {"push.g.v #0\npush.l -1\nmul.l.v\nret.v", VALUE_INT64, 2147483648},
        // A real with an int64: a real.
        {"push.l 3\npush.d 0.5\nadd.d.l\nret.d", VALUE_REAL, real(3.5)},
        // Bools: and / or / xor of two stay bools; with a real a number; not flips a raw bool.
        {"push.i 1\npush.i 0\nor.b.b\nconv.b.v\nret.v", VALUE_BOOL, real(1.0)},
        {"push.i 1\npush.i 1\nxor.b.b\nconv.b.v\nret.v", VALUE_BOOL, real(0.0)},
        {"push.d 6.9\npush.i 1\nand.b.d\nret.d", VALUE_REAL, real(0.0)},
        {"push.d 6.9\npush.i 1\nor.b.d\nret.d", VALUE_REAL, real(7.0)},
        {"push.i 1\nnot.b.b\nconv.b.v\nret.v", VALUE_BOOL, real(0.0)},
        // NaN: neg flips its sign bit; against a number it holds no code, ne included.
        {kNaN + "neg.d.d\nconv.d.v\nret.v", VALUE_REAL, nanBits ^ INT64_MIN},
        {kNaN + "push.i 1\nset.i.d ne\nconv.b.v\nret.v", VALUE_BOOL, real(0.0)},
        {kNaN + "push.l 1\nset.l.d lt\nconv.b.v\nret.v", VALUE_BOOL, real(0.0)},
        // Conversions: a real truncates into an int64, a negative int64 is false.
        {"push.d -2.9\nconv.d.l\nret.l", VALUE_INT64, -2},
        {"push.l -5\nconv.l.b\nconv.b.v\nret.v", VALUE_BOOL, real(0.0)},
        {"push.l -5\nconv.l.v\nret.v", VALUE_INT64, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const Outcome out = Play(c.source);
        ASSERT_FALSE(out.raised) << out.error;
        EXPECT_EQ(out.value.kind, c.kind);
        EXPECT_EQ(out.value.v64, c.bits);
    }
    // Divisors the operators refuse raise their errors, whatever the pair.
    const struct {
        std::string source;
        const char* error;
    } refusals[] = {
        {"push.i 5\npush.i 0\ndiv.i.i\nret.i", "DoDiv :: Divide by zero"},
        {"push.l 5\npush.g.v #2\ndiv.v.l\nret.v", "DoDiv :: Divide by zero"},
        {"push.l 5\npush.l 0\nmod.l.l\nret.l", "DoMod :: Divide by zero"},
        {"push.d 5\npush.d 1e-11\nmod.d.d\nret.d", "DoMod :: Divide by zero"},
        {"push.l 5\npush.d 0.5\nrem.d.l\nret.d", "DoRem :: Divide by zero"},
        {"push.g.v #1\npush.l 0\nrem.l.v\nret.v", "DoRem :: Divide by zero"},
        {"push.i 5\npush.i 1\nadd.b.i\nret.i", "DoAdd :: Execution Error"},
        {"push.d 5\npush.i 1\nxor.b.d\nret.d", "DoXor :: Execution Error"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.source);
        const Outcome out = Play(r.source);
        ASSERT_TRUE(out.raised);
        EXPECT_NE(out.error.find(r.error), std::string::npos) << out.error;
    }
}

}  // namespace
