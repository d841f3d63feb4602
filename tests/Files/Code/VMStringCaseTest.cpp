// A switch on a string as compiled game code writes it (dup.v 0; push.s; set.s.v eq; bt per case),
// run fused into the loop's case form and apart: every kind of switch value must pick the case
// the single forms pick, and neither the value's text nor the constants may gain or lose a
// reference on the way.
#include <gtest/gtest.h>

#include <string>

#include "VMSplitFixture.h"
#include "Files/Code/Values/Code_Object.h"
#include "support/ValueMakers.h"

namespace {

// Two rounds over one switch, so that the second finds the constants' shared records made by the
// first: each round adds the number of the case taken (100 for the default). The chain mixes a
// numeric case into the string ones, has an empty text among its cases, and ends with a case
// compared for inequality, which is no equality case: any value but "run" takes it.
std::string SwitchProgram(const std::string& pushValue) {
    std::string s = "push.i.e 0\npop.v.i local $m$\npush.i.e 0\npop.v.i local $k$\nround:\n" + pushValue + "\n";
    const char* const constants[] = {"push.s \"idle\"\n|set.s.v eq", "push.s \"walk\"\n|set.s.v eq",
                                     "push.i.e 3\n|set.i.v eq",       "push.s \"\"\n|set.s.v eq",
                                     "push.s \"crouch\"\n|set.s.v eq", "push.s \"run\"\n|set.s.v ne"};
    for (int i = 0; i < 6; ++i) s += "dup.v 0\n|" + std::string(constants[i]) + "\n|bt case" + std::to_string(i + 1) + "\n";
    s += "popz.v\npush.l.v $m$\npush.i.e 100\nb add\n";
    for (int i = 1; i <= 6; ++i)
        s += "case" + std::to_string(i) + ":\npopz.v\npush.l.v $m$\npush.i.e " + std::to_string(i) + "\nb add\n";
    return s + "add:\nadd.i.v\npop.v.v local $m$\n"
               "push.l.v $k$\npush.i.e 1\nadd.i.v\npop.v.v local $k$\npush.l.v $k$\npush.i.e 2\nset.i.v lt\nbt round\n"
               "push.l.v $m$\nret.v\n";
}

class VMStringCaseTest : public mbtest::VMSplitFixture {};

TEST_F(VMStringCaseTest, EachKindOfSwitchValueTakesTheCaseTheSingleFormsTake) {
    RValue walk = mbtest::String("walk");  // a record of its own, not the constant's
    RValue crouch = mbtest::String("crouch");
    RValue empty = mbtest::String("");
    RValue missing = mbtest::Bits(VALUE_STRING);  // a string value without text equals ""
    missing.str = nullptr;
    RValue three = mbtest::String("3");
    RValue structValue = mbtest::Bits(VALUE_OBJECT);
    structValue.obj = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    struct Case {
        const char* what;
        std::string push;
        RValue arg;
        double sum;
    };
    const std::string fromArg = "push.v arg #0";
    const Case cases[] = {
        {"the constant's own record", "push.s \"idle\"\nconv.s.v", mbtest::Undefined(), 2},
        {"equal text in another record", fromArg, walk, 4},
        {"a later case of the chain", fromArg, crouch, 10},
        {"an empty text", fromArg, empty, 8},
        {"a string value without text", fromArg, missing, 8},
        {"a text that reads as the numeric case", fromArg, three, 6},
        {"a number equal to the numeric case", fromArg, mbtest::Real(3), 6},
        {"a number no equality case holds", fromArg, mbtest::Real(5), 12},
        {"undefined", fromArg, mbtest::Undefined(), 12},
        {"a struct", fromArg, structValue, 12},
        {"a text no equality case holds", "push.s \"jump\"\nconv.s.v", mbtest::Undefined(), 12},
        {"the text the inequality case excludes", "push.s \"run\"\nconv.s.v", mbtest::Undefined(), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RValue args[] = {c.arg};
        const int32_t before = c.arg.kind == VALUE_STRING && c.arg.str != nullptr ? c.arg.str->refCount : 0;
        const mbtest::Outcome out = RunBoth(SwitchProgram(c.push), 1, args);
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.kind, VALUE_REAL);
        EXPECT_EQ(out.value, c.sum);
        if (c.arg.kind == VALUE_STRING && c.arg.str != nullptr) {
            EXPECT_EQ(c.arg.str->refCount, before);
        }
        // The constants' records hold no reference of the switch's once it is done either.
        int made = 0;
        for (int32_t i = 0; i < g_CodeConstantStrings.count; ++i) {
            if (const RefString* constant = g_CodeConstantStrings.records[i]) {
                ++made;
                EXPECT_EQ(constant->refCount, CODE_CONSTANT_STRING_COUNT) << constant->text;
            }
        }
        EXPECT_GT(made, 0);
    }
    for (RValue* v : {&walk, &crouch, &empty, &three}) RValue_Free(v);
}

}  // namespace
