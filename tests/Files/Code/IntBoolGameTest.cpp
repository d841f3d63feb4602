// Integer and boolean values through the loop's forms in a whole game loaded from its file:
// and / or / xor of int64, real and bool values with constants and with each other, the truth
// of a value branched on, and arrays filled in order with bools and int64 values. Each program
// runs fused and with a "b" wedged in at every "|" (the instructions one by one); both must show
// the value and the kind that the general path gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMSplitFixture.h"
#include "support/AsmGame.h"
#include "support/GameRun.h"

namespace {

// main leaves "<typeof v>:<string(v)>" of the value v that BODY leaves on the stack.
std::string Program(const std::string& body) {
    return "== qel_Script_main args=1\n" + body +
           "pop.v.v local $v$\npush.l.v $v$\ncall.i typeof 1\npush.s \":\"\nconv.s.v\nadd.v.v\n"
           "push.l.v $v$\ncall.i string 1\nadd.v.v\nret.v\n";
}

struct Case {
    const char* what;
    std::string body;
    std::string shown;
};

void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        for (const bool apart : {false, true}) {
            const std::vector<uint8_t> image = mbtest::BuildAsmGame("ints", mbtest::Split(Program(c.body), apart), 1);
            EXPECT_EQ(mbtest::PlayForResult(image), c.shown) << c.what << (apart ? " (apart)" : " (fused)");
        }
    }
}

const std::string kLong = "push.l -1001\nconv.l.v\n";  // an int64 value
const std::string kReal = "push.d -1001.75\nconv.d.v\n";
const std::string kTrue = "push.i.e 1\nconv.b.v\n";
const std::string kLong12 = "push.l 12\nconv.l.v\n";

TEST(IntBoolGameTest, BitwiseOperatorsKeepTheKindOfTheWidestOperand) {
    Check({
        {"int64 & immediate", kLong + "push.i.e 12\n|and.i.v\n", "int64:4"},
        {"int64 | int32 constant", kLong + "push.i 4096\n|or.i.v\n", "int64:" + std::to_string(-1001 | 4096)},
        {"int64 ^ immediate", kLong + "push.i.e -2\n|xor.i.v\n", "int64:1001"},
        {"real & constant", kReal + "push.i 12\n|and.i.v\n", "number:4"},
        {"bool & immediate", kTrue + "push.i.e 3\n|and.i.v\n", "number:1"},
        {"int64 ^ int64", kLong + kLong12 + "xor.v.v\n", "int64:-997"},
        {"int64 & real", kLong + "push.d 12.5\nconv.d.v\nand.v.v\n", "number:4"},
        {"int64 | int64, then & a constant", kLong + kLong12 + "or.v.v\npush.i 255\n|and.i.v\n",
         "int64:" + std::to_string(-993 & 255)},
        {"int64 shifted, then ^ a constant", kLong + "push.i.e 3\nshr.i.v\npush.i.e 5\n|xor.i.v\n",
         "int64:" + std::to_string((-1001 >> 3) ^ 5)},
    });
}

// if (v) for values of each kind: a real or a bool above one half is true; the others are the
// conversion's (int64 included).
TEST(IntBoolGameTest, TheTruthOfAValueDecidesItsBranch) {
    const struct {
        const char* what;
        std::string value;
        bool truth;
    } values[] = {
        {"real 0.4", "push.d 0.4\nconv.d.v\n", false}, {"real 0.6", "push.d 0.6\nconv.d.v\n", true},
        {"real -3", "push.d -3\nconv.d.v\n", false},   {"true", kTrue, true},
        {"false", "push.i.e 0\nconv.b.v\n", false},    {"int64 5", "push.l 5\nconv.l.v\n", true},
        {"int64 0", "push.l 0\nconv.l.v\n", false},
    };
    std::vector<Case> cases;
    for (const auto& v : values) {
        // bf then bt: 10 + 1 when true, 20 + 2 when false
        cases.push_back({v.what,
                         v.value + "|conv.v.b\n|bf no\npush.d 10\nb second\nno:\npush.d 20\nsecond:\npop.v.d local $a$\n" +
                             v.value + "|conv.v.b\n|bt yes\npush.d 2\nb done\nyes:\npush.d 1\ndone:\nconv.d.v\n"
                                       "push.l.v $a$\nadd.v.v\n",
                         v.truth ? "number:11" : "number:22"});
    }
    Check(cases);
    // A string has no truth here: the conversion's error, fused or apart.
    const std::string text = "push.s \"x\"\nconv.s.v\n|conv.v.b\n|bf no\npush.d 1\nconv.d.v\nb out\nno:\n"
                             "push.d 0\nconv.d.v\nout:\n";
    for (const bool apart : {false, true})
        EXPECT_EQ(mbtest::PlayForResult(mbtest::BuildAsmGame("ints", mbtest::Split(Program(text), apart), 1))
                      .rfind("error: ", 0),
                  0u);
}

// flags[i] = (i % 3 == 0) as a bool and big[i] = i as an int64 for i < 50, appended in order to
// a local array and to one of self; then the count of true flags times 1000 plus the xor of all
// of big, read back through the element forms (an int64 sum: x stays an int64 all along).
TEST(IntBoolGameTest, ArraysFilledWithBoolsAndInt64ValuesReadBackAsStored) {
    int expected = 0, x = 0;
    for (int i = 0; i < 50; ++i) expected += i % 3 == 0 ? 1000 : 0, x ^= i;
    for (const std::string holder : {"local", "self"}) {
        const std::string flags = holder + " $flags$ []\n";
        const std::string big = holder + " $big$ []\n";
        const std::string body =
            "push.i.e 0\npop.v.i local $i$\nfill:\npush.l.v $i$\npush.i 50\nset.i.v lt\nbf filled\n"
            "push.l.v $i$\npush.i.e 3\nmod.i.v\npush.i.e 0\nset.i.v eq\nconv.b.v\npush.l.v $i$\n|conv.v.i\n|pop.v.v " +
            flags + "push.l.v $i$\nconv.v.l\nconv.l.v\npush.l.v $i$\n|conv.v.i\n|pop.v.v " + big +
            "push.l.v $i$\npush.i.e 1\nadd.i.v\npop.v.v local $i$\nb fill\nfilled:\n"
            "push.l 0\nconv.l.v\npop.v.v local $x$\npush.i.e 0\npop.v.i local $n$\npush.i.e 0\npop.v.i local $i$\n"
            "scan:\npush.l.v $i$\npush.i 50\nset.i.v lt\nbf scanned\n"
            "push.l.v $x$\npush.l.v $i$\n|conv.v.i\n|push.v " + big + "xor.v.v\npop.v.v local $x$\n"
            "push.l.v $i$\n|conv.v.i\n|push.v " + flags + "|conv.v.b\n|bf skip\n"
            "push.l.v $n$\npush.i 1000\nadd.i.v\npop.v.v local $n$\nskip:\n"
            "push.l.v $i$\npush.i.e 1\nadd.i.v\npop.v.v local $i$\nb scan\nscanned:\n"
            "push.l.v $n$\nconv.v.l\nconv.l.v\npush.l.v $x$\nadd.v.v\n";
        Check({{holder.c_str(), body, "int64:" + std::to_string(expected + x)}});
    }
}

// An int32 value (buffer_peek of an s32 gives one) keeps its kind wherever game code stores it,
// so json_stringify writes it as a JSON integer: in a local, an instance, a global, a struct
// member (stored by holder, by variable_struct_set, by a constructor), an array, a ds_map, a
// script's argument and result, and int32 arithmetic. An integer the code converts with conv.i.v
// is a number, which JSON writes with its ".0".
TEST(IntBoolGameTest, Int32ValuesKeepTheirKindThroughEveryStoreAndWriteAsJsonIntegers) {
    const std::string helpers =
        "== qel_Script_Empty args=0 constructor\nexit.i\n"
        "== qel_Script_Holder args=1 constructor\npush.v arg #0\npop.v.v self $only$\nexit.i\n"
        "== qel_Script_Id args=1\npush.v arg #0\nret.v\n";
    auto json = [&](const std::string& body) {
        return helpers + "== qel_Script_main args=1\n" + body +
               "pop.v.v local $v$\npush.l.v $v$\ncall.i typeof 1\npush.s \":\"\nconv.s.v\nadd.v.v\n"
               "push.l.v $v$\ncall.i json_stringify 1\nadd.v.v\nret.v\n";
    };
    // w := buffer_peek(b, 0, buffer_s32) after buffer_poke(b, 0, buffer_s32, 7)
    const std::string w =
        "push.i 4\nconv.i.v\npush.i 1\nconv.i.v\npush.i 4\nconv.i.v\ncall.i buffer_create 3\npop.v.v local $b$\n"
        "push.i 7\nconv.i.v\npush.i 6\nconv.i.v\npush.i 0\nconv.i.v\npush.l.v $b$\ncall.i buffer_poke 4\npopz.v\n"
        "push.i 6\nconv.i.v\npush.i 0\nconv.i.v\npush.l.v $b$\ncall.i buffer_peek 3\npop.v.v local $w$\n";
    const std::string empty = "pushref fn:qel_Script_Empty\ncall.i @@NewQELObject@@ 1\npop.v.v local $s$\n";
    const struct {
        const char* what;
        std::string body;
        std::string shown;
    } cases[] = {
        {"local", w + "push.l.v $w$\n", "int32:7"},
        {"instance", w + "push.l.v $w$\n|pop.v.v self $held$\n|push.v self $held$\n", "int32:7"},
        {"global", w + "push.l.v $w$\n|pop.v.v global $held$\n|push.v global $held$\n", "int32:7"},
        {"member by holder", w + empty + "push.l.v $w$\npush.l.v $s$\n|pop.v.v holder $only$\n|push.l.v $s$\n",
         "struct:{\"only\":7}"},
        {"variable_struct_set",
         w + empty + "push.l.v $w$\npush.s \"only\"\nconv.s.v\npush.l.v $s$\ncall.i variable_struct_set 3\npopz.v\n"
                      "push.l.v $s$\n",
         "struct:{\"only\":7}"},
        {"constructor", w + "push.l.v $w$\npushref fn:qel_Script_Holder\ncall.i @@NewQELObject@@ 2\n",
         "struct:{\"only\":7}"},
        {"array", w + "push.l.v $w$\npush.i 2\nconv.i.v\ncall.i array_create 2\n", "array:[7,7]"},
        {"ds_map",
         w + "call.i ds_map_create 0\npop.v.v local $m$\npush.l.v $w$\npush.s \"k\"\nconv.s.v\npush.l.v $m$\n"
             "call.i ds_map_add 3\npopz.v\npush.s \"k\"\nconv.s.v\npush.l.v $m$\ncall.i ds_map_find_value 2\n",
         "int32:7"},
        {"script argument and result", w + "push.l.v $w$\ncall.i qel_Script_Id 1\n", "int32:7"},
        {"int32 arithmetic", w + "push.l.v $w$\npush.i.e 1\n|add.i.v\n", "int32:8"},
        {"converted literal", "push.i 7\nconv.i.v\n", "number:7.0"},
    };
    for (const auto& c : cases)
        for (const bool apart : {false, true})
            EXPECT_EQ(mbtest::PlayForResult(mbtest::BuildAsmGame("ints", mbtest::Split(json(c.body), apart), 1)), c.shown)
                << c.what << (apart ? " (apart)" : " (fused)");
}

}  // namespace
