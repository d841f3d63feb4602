// Calls of the maths built-ins of several arguments, which the loop answers in place when every
// argument is a real: the answer is the built-in's own bit for bit over edge values (signed zeros,
// infinities, NaN, huge and tiny numbers), the value below the arguments stays where it was, and
// arguments of other kinds or another count are called as before.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "support/ValueMakers.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Function/Function_Scalar.h"
#include "Files/Function/Function_Vector.h"

namespace vmtest {
namespace {

struct Maths {
    const char* name;
    BuiltinFn fn;
    int32_t count;  // the count the cases call it with
};
const Maths kMaths[] = {
    {"arctan2", F_ArcTan2, 2},          {"darctan2", F_DArcTan2, 2},
    {"power", F_Power, 2},              {"logn", F_LogN, 2},
    {"min", F_Min, 3},                  {"max", F_Max, 3},
    {"mean", F_Mean, 3},                {"clamp", F_Clamp, 3},
    {"lerp", F_Lerp, 3},                {"point_distance", F_PointDistance, 4},
    {"point_distance_3d", F_PointDistance3D, 6}, {"point_direction", F_PointDirection, 4},
    {"lengthdir_x", F_LengthDirX, 2},   {"lengthdir_y", F_LengthDirY, 2},
    {"dot_product", F_DotProduct, 4},   {"dot_product_3d", F_DotProduct3D, 6},
    {"dot_product_normalised", F_DotProductNormalised, 4},
    {"dot_product_3d_normalised", F_DotProduct3DNormalised, 6},
    {"angle_difference", F_AngleDifference, 2},
};

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kEdges[] = {0.0, -0.0, 2.5, -3.0, 1.0, 90.0, 1e300, -1e-300, 360.0, kInf, -kInf, std::nan("")};
constexpr int kEdgeCount = static_cast<int>(sizeof kEdges / sizeof kEdges[0]);

// Code that pushes a real value (NaN and the infinities made by arithmetic, which the assembler
// cannot write).
std::string PushReal(double d) {
    if (std::isnan(d)) return "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n";
    if (std::isinf(d))
        return std::string("push.d ") + (d > 0 ? "1e300" : "-1e300") + "\nconv.d.v\npush.d 1e300\nconv.d.v\nmul.v.v\n";
    char text[64];
    std::snprintf(text, sizeof text, "push.d %.17g\nconv.d.v\n", d);
    return text;
}

// The arguments of the row: every edge value meets every other in some place over the rows.
std::vector<double> Row(int row, int32_t count) {
    std::vector<double> values;
    for (int32_t i = 0; i < count; ++i) values.push_back(kEdges[(row + i * (1 + row / kEdgeCount)) % kEdgeCount]);
    return values;
}

// The call's code, the last argument pushed first.
std::string CallCode(const char* name, const std::vector<std::string>& pushes) {
    std::string code;
    for (size_t i = pushes.size(); i-- > 0;) code += pushes[i];
    return code + "call.i {f:" + name + "} " + std::to_string(pushes.size()) + "\n";
}

// The built-in called on the values directly, as the general call does.
RValue CalledOn(BuiltinFn fn, std::vector<RValue> args) {
    RValue result;
    RValue_SetUndefined(&result);
    fn(result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
}

bool SameBits(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A text the test holds one reference to; the programs take copies.
RValue g_text;
void TestText(RValue& result, CInstance*, CInstance*, int32_t, RValue*) { RValue_Copy(&result, &g_text); }

class VMMathsQuickCallTest : public LabelledScriptGame {
protected:
    void SetUp() override {
        LabelledScriptGame::SetUp();
        for (const Maths& m : kMaths) Builtin(m.name, m.fn, m.count);
        Builtin("maths_test_text", TestText, 0);
        RValue_SetUndefined(&g_text);
        RValue_InitString(&g_text, "7.5");
    }
    void TearDown() override {
        RValue_Free(&g_text);
        LabelledScriptGame::TearDown();
    }
    bool HasForm(int32_t script, uint8_t form) const {
        const VMBuffer* buffer = Script_Get(script)->code->buffer;
        for (int32_t i = 0; i < buffer->length / 4; ++i)
            if (buffer->inlineOps[i] == form) return true;
        return false;
    }
};

TEST_F(VMMathsQuickCallTest, RealsAreAnsweredInPlaceAsTheBuiltInAnswers) {
    constexpr int kRows = 3 * kEdgeCount;
    struct Case {
        const Maths* maths;
        std::vector<double> args;
        int32_t script;
    };
    std::vector<Case> cases;
    for (const Maths& m : kMaths)
        for (int row = 0; row < kRows; ++row) {
            Case c{&m, Row(row, m.count), -1};
            std::vector<std::string> pushes;
            for (double d : c.args) pushes.push_back(PushReal(d));
            c.script = Add(std::string(m.name) + "_" + std::to_string(row), CallCode(m.name, pushes) + "ret.v\n");
            cases.push_back(c);
        }
    Load();
    for (const Case& c : cases) {
        std::string trace = c.maths->name;
        for (double d : c.args) trace += " " + std::to_string(d);
        SCOPED_TRACE(trace);
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(mbtest::Real(d));
        const RValue expected = CalledOn(c.maths->fn, args);
        ASSERT_EQ(expected.kind, static_cast<uint32_t>(VALUE_REAL));
        for (int run = 0; run < 2; ++run) {
            RValue result = Run(c.script);
            ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
            EXPECT_TRUE(SameBits(result.val, expected.val)) << result.val << " against " << expected.val;
        }
        EXPECT_TRUE(HasForm(c.script, VMIN_CALL_QUICK));
    }
}

TEST_F(VMMathsQuickCallTest, TheValueBelowTheArgumentsStaysInPlace) {
    // A text below the call, then the answer taken off: what is left is the text.
    std::vector<int32_t> scripts;
    for (const Maths& m : kMaths) {
        std::vector<std::string> pushes;
        for (double d : Row(2, m.count)) pushes.push_back(PushReal(d));
        scripts.push_back(
            Add(std::string("below_") + m.name, "push.s \"below\"\nconv.s.v\n" + CallCode(m.name, pushes) + "popz.v\nret.v\n"));
    }
    Load();
    for (size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE(kMaths[i].name);
        RValue result = Run(scripts[i]);
        ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_STRING));
        EXPECT_STREQ(RValue_GetText(&result), "below");
        RValue_Free(&result);
    }
}

TEST_F(VMMathsQuickCallTest, OtherKindsAndCountsAreCalledAsBefore) {
    // One argument of another kind among reals: a text the built-in converts (one the test holds,
    // which the call must let go of), a 64-bit integer, a bool; and min and max with counts other
    // than the usual, and power short of an argument.
    struct Other {
        const char* code;
        RValue value;
    };
    const Other others[] = {
        {"call.i {f:maths_test_text} 0\n", RValue{}},
        {"push.l -4\nconv.l.v\n", mbtest::Bits(VALUE_INT64, -4)},
        {"push.i.e 1\nconv.b.v\n", mbtest::Bool(true)},
    };
    struct Case {
        const Maths* maths;
        int other;
        int32_t script;
    };
    std::vector<Case> cases;
    for (const Maths& m : kMaths)
        for (int o = 0; o < 3; ++o) {
            std::vector<std::string> pushes;
            for (double d : Row(4, m.count)) pushes.push_back(PushReal(d));
            pushes[static_cast<size_t>(m.count) - 1] = others[o].code;
            cases.push_back({&m, o, Add(std::string("other_") + m.name + std::to_string(o),
                                        CallCode(m.name, pushes) + "ret.v\n")});
        }
    const int32_t minOfOne = Add("min_of_one", CallCode("min", {PushReal(-2.5)}) + "ret.v\n");
    const int32_t powerOfOne = Add("power_of_one", CallCode("power", {PushReal(2)}) + "ret.v\n");
    const int32_t maxOfSeven = Add(
        "max_of_seven",
        CallCode("max", {PushReal(1), PushReal(9), PushReal(-kInf), PushReal(9), PushReal(3), PushReal(0), PushReal(2)}) +
            "ret.v\n");
    Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.maths->name) + " with other kind " + std::to_string(c.other));
        std::vector<RValue> args;
        for (double d : Row(4, c.maths->count)) args.push_back(mbtest::Real(d));
        RValue& last = args.back();
        if (c.other == 0) {
            RValue_SetUndefined(&last);
            RValue_InitString(&last, "7.5");
        } else {
            last = others[c.other].value;
        }
        RValue expected = CalledOn(c.maths->fn, args);
        RValue result = Run(c.script);
        ASSERT_EQ(result.kind, expected.kind);
        if (expected.kind == VALUE_INT64) {
            EXPECT_EQ(result.v64, expected.v64);
        } else if (expected.kind == VALUE_REAL) {
            EXPECT_TRUE(SameBits(result.val, expected.val)) << result.val;
        }
        RValue_Free(&result);
        RValue_Free(&expected);
    }
    EXPECT_EQ(g_text.str->refCount, 1);
    EXPECT_EQ(Run(minOfOne).val, -2.5);
    // Short of an argument, the call reports it as before.
    const std::string error = RunError(powerOfOne);
    EXPECT_NE(error.find("power argument 2 incorrect type"), std::string::npos) << error;
    EXPECT_EQ(Run(maxOfSeven).val, 9.0);
}

}  // namespace
}  // namespace vmtest
