// The string built-ins: text of values and formats, searching and editing, characters and case,
// trimming, splitting and joining; against Python on the same UTF-8 data where Python is an
// independent reference, and on malformed UTF-8, which no step may read past.
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Files/Code/Values/JS_Object.h"
#include "PythonReference.h"
#include "support/LoadProof.h"

namespace {

using namespace fntest;

// Calls the string built-ins by name and compares their printed results with known answers. Small
// tables of calls fix single rules, one row per call, and share one checking function defined at
// the end. For wide random input the answers come from elsewhere: from Python, fed the same data
// as text lines, or from slow reference walkers that step one code point at a time. The random
// generators have fixed seeds, so a failing round comes back in the next run. The callback tests
// collect what they saw in one shared list, which has to be cleared before each walk.
class StringTest : public BuiltinFixture {};

// One row of a table: the built-in's name, its arguments and the printed form of the result. A
// string prints in single quotes and a number without them, so '5' and 5 are different answers.
struct Case {
    const char* fn;
    std::vector<Value> args;
    std::string expected;
};

void Check(StringTest* t, const std::vector<Case>& cases);

// Filled-in text is not scanned again: "{0}" given the text "{0}" stays "{0}". A placeholder
// without an argument stays as written, as {1} does in "a and {1}", and so do "{x}" and a lone
// "{". When the first argument is not a string, as in string(5, 6), the rest is ignored. In
// string_format the width counts integer places, so 3 places and 2 decimals make 3 + 1 + 2 = 6
// columns, and 3.14 gets two leading spaces; a longer text is not cut.
TEST_F(StringTest, TextOfValuesAndPlaceholders) {
    const std::vector<Case> cases = {
        {"string", {5}, "'5'"},
        {"string", {1.5}, "'1.50'"},
        {"string", {0.1 + 0.2}, "'0.30'"},
        {"string", {-0.0}, "'0'"},
        {"string", {1e20}, "'100000000000000000000.00'"},
        {"string", {Bool(true)}, "'1'"},
        {"string", {Undef()}, "'undefined'"},
        {"string", {Array({1, "a"})}, "'[ 1,\"a\" ]'"},
        {"string", {"{0} and {1}", "a"}, "'a and {1}'"},
        {"string", {"{0}{0}", 7}, "'77'"},
        {"string", {"{0}", "{0}"}, "'{0}'"},
        {"string", {"x{0}"}, "'x{0}'"},
        {"string", {5, 6}, "'5'"},
        {"string", {"{10}{1}", 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, "ten"}, "'ten1'"},
        {"string", {"{ {0} {x} {5}", "a"}, "'{ a {x} {5}'"},
        {"string_ext", {"{1}-{0}", Array({"a", "b"})}, "'b-a'"},
        {"string_ext", {"{0}", Array({})}, "'{0}'"},
        {"string_format", {3.14159, 3, 2}, "'  3.14'"},
        {"string_format", {-2, 1, 0}, "'-2'"},
        {"string_format", {7, 0, 3}, "'7.000'"},
        {"string_format", {"abc", 9, 9}, "'abc'"},
        {"string_format", {0.125, 0, 2}, "'0.12'"},
        {"string_format", {-0.001, 0, 2}, "'-0.00'"},
    };
    Check(this, cases);
    // string() takes a number first, but string_ext insists on a string there and an array after
    // it, and raises an error otherwise.
    EXPECT_EQ(Raises("string_ext", {5, Array({})}), "string_ext :: argument 0 is not a string");
    EXPECT_EQ(Raises("string_ext", {"x", 5}), "string_ext :: argument 1 is not an array");
}

// Numbers of every kind and magnitude as string() prints them: whole numbers as integers, other
// reals with two decimals (rounded as exactly as their binary value says), the specials by name.
// The texts are the ones printed before the printing was made quick, byte for byte.
TEST_F(StringTest, TextOfNumbersOfEveryMagnitude) {
    // 2^63 is one more than the largest 64-bit integer, while -2^63 is still in range. That is why
    // the negative value prints as a whole number and the positive one goes the way of the other
    // reals and gets ".00".
    const double kTwo63 = 9223372036854775808.0;
    // Rounding looks at the stored binary value, not the decimal literal. 0.125 and 0.375 are
    // exact ties and go to the even digit, 0.12 and 0.38; 0.015 is stored slightly below its
    // literal and gives 0.01, while 0.005 is stored slightly above and gives 0.01 too.
    // 9007199254740993 is 2^53 + 1, which a double can't hold, so the literal itself is already
    // 9007199254740992.
    const std::vector<Case> cases = {
        {"string", {0}, "'0'"},
        {"string", {-0.0}, "'0'"},
        {"string", {7}, "'7'"},
        {"string", {-42}, "'-42'"},
        {"string", {1e15}, "'1000000000000000'"},
        {"string", {9007199254740993.0}, "'9007199254740992'"},
        {"string", {-kTwo63}, "'-9223372036854775808'"},
        {"string", {kTwo63}, "'9223372036854775808.00'"},
        {"string", {1e22}, "'10000000000000000000000.00'"},
        {"string", {0.5}, "'0.50'"},
        {"string", {-0.5}, "'-0.50'"},
        {"string", {0.125}, "'0.12'"},
        {"string", {0.375}, "'0.38'"},
        {"string", {0.005}, "'0.01'"},
        {"string", {0.015}, "'0.01'"},
        {"string", {2.675}, "'2.67'"},
        {"string", {99.995}, "'100.00'"},
        {"string", {123.456}, "'123.46'"},
        {"string", {1.0 / 3}, "'0.33'"},
        {"string", {-1e-7}, "'-0.00'"},
        {"string", {5e-324}, "'0.00'"},
        {"string", {1234567.5}, "'1234567.50'"},
        {"string", {std::nan("")}, "'NaN'"},
        {"string", {HUGE_VAL}, "'inf'"},
        {"string", {-HUGE_VAL}, "'-inf'"},
        {"string", {Int32(0)}, "'0'"},
        {"string", {Int32(-2147483647 - 1)}, "'-2147483648'"},
        {"string", {Int32(2147483647)}, "'2147483647'"},
        {"string", {Int64(INT64_MAX)}, "'9223372036854775807'"},
        {"string", {Int64(INT64_MIN)}, "'-9223372036854775808'"},
        {"string", {Bool(false)}, "'0'"},
    };
    Check(this, cases);
    // The largest reals print all their integer digits.
    const Value big = Call("string", {1e300});
    ASSERT_EQ(big.v.kind, static_cast<uint32_t>(VALUE_STRING));
    const std::string text = big.v.str->text;
    // 1e300 has 301 integer digits, and the point with two decimals makes 304. The digits after
    // the seventeenth or so are not zeros because the exact binary value is printed.
    EXPECT_EQ(text.size(), 304u);
    EXPECT_EQ(text.substr(0, 20), "10000000000000000525");
    EXPECT_EQ(text.substr(text.size() - 3), ".00");
    // The std::string was read up to the terminating zero, so this also shows that the length kept
    // in the record agrees with the text.
    EXPECT_EQ(static_cast<size_t>(big.v.str->length), text.size());
}

// Compares the arena after a few fills with the arena after 20000 more. The first round takes care
// of anything that is set up once; if a call left even a few bytes behind, the second round would
// lower the remaining space or add overflow blocks.
TEST_F(StringTest, NumbersFillingPlaceholdersDoNotPileUpInFrameScratch) {
    // A step may fill placeholders with numbers thousands of times: the scratch arena is only
    // reset between frames, so the printed numbers must not stay in it.
    auto fill = [&](int times) {
        for (int i = 0; i < times; ++i) Call("string", {"{0}: {1}", i, 2.5});
        Call("string_ext", {"{0}", Array({7})});
        return Scratch_GetStats();
    };
    const ScratchArenaStats few = fill(10);
    const ScratchArenaStats many = fill(20000);
    EXPECT_EQ(many.overflowBlocks, few.overflowBlocks);
    EXPECT_EQ(many.remaining, few.remaining);
    EXPECT_EQ(S("string", {"{0}: {1}", 3, 2.5}), "'3: 2.50'");
}

TEST_F(StringTest, FormatIsNeverCutAndMatchesPrintfDigits) {
    // Texts far past any fixed buffer come out whole.
    const std::string big = Show(Call("string_format", {1e300, 0, 0}));
    // 301 digits, and the two quotes that Show puts around a string. The next check counts the
    // same way: a width of 1000 and two quotes.
    EXPECT_EQ(big.size(), 301u + 2u);
    EXPECT_EQ(Show(Call("string_format", {1, 1000, 0})).size(), 1002u);
    // Python's '%*.*f' prints the exact binary value correctly rounded, as the built-in must.
    std::mt19937_64 random(11);
    std::string input;
    std::vector<std::string> ours;
    for (int i = 0; i < 300; ++i) {
        double x;
        const uint64_t bits = random();
        std::memcpy(&x, &bits, sizeof x);
        // Random bits often make a NaN, an infinity or a huge number. Those are replaced by a
        // value made from the same bits: the top 53 bits scaled by 2^-50 lie in 0 to 8, so x lands
        // between -2000 and -1992 with a long binary fraction, which puts the rounding to work.
        if (!std::isfinite(x) || std::fabs(x) > 1e30) x = std::ldexp(static_cast<double>(bits >> 11), -50) - 2000;
        const int total = static_cast<int>(random() % 12), decimals = static_cast<int>(random() % 25);
        char line[64];
        // %a writes the double in hexadecimal without loss, and float.fromhex reads back the same
        // bits. A decimal text could round on the way, and the two sides would then format
        // different numbers.
        std::snprintf(line, sizeof line, "%a %d %d\n", x, total, decimals);
        input += line;
        ours.push_back(Show(Call("string_format", {x, total, decimals})));
    }
    // The width handed to Python is rebuilt from the built-in's meaning: integer places plus
    // decimals, plus one for the point when there are decimals. Python also adds the quotes that
    // Show prints, so the lines can be compared as they are.
    const std::vector<std::string> theirs = RunPython(
        "import sys\n"
        "for line in sys.stdin:\n"
        "    x, t, d = line.split()\n"
        "    x, t, d = float.fromhex(x), int(t), int(d)\n"
        "    print(\"'\" + '%*.*f' % (t + d + (1 if d > 0 else 0), d, x) + \"'\")\n",
        input);
    EXPECT_EQ(ours, theirs);
}

// A sprite reference is looked up among the sprites that exist, while "ref layer 7" comes back as
// a reference although this test makes no such layer. Whatever can't be turned into a reference
// gives undefined, not an error.
TEST_F(StringTest, HandleParse) {
    EXPECT_EQ(S("handle_parse", {"ref sprite 3"}), "undefined");  // no sprite 3 in this game
    EXPECT_EQ(S("handle_parse", {"ref sprite"}), "undefined");
    EXPECT_EQ(S("handle_parse", {"REF sprite 3"}), "undefined");
    EXPECT_EQ(S("handle_parse", {"ref nothing 3"}), "undefined");
    EXPECT_EQ(S("handle_parse", {"ref layer 7"}), "ref layer 7");
    EXPECT_EQ(S("handle_parse", {"ref buffer -5"}), "undefined");
    // The round trip: the printed form of a live time source parses back to the same reference.
    Value source = Call("time_source_create", {1, 1, 0, 0});
    EXPECT_EQ(S("handle_parse", {Call("string", {source})}), Show(source));
}

// Positions count characters from 1, and 0 means not found. Counting lets matches overlap ("aa" is
// in "aaaa" three times), but replacing does not and never looks at its own output, so "aaaa"
// becomes "aa". A negative count in string_delete runs backwards from the index and includes it:
// from 4, two characters of "abcdef" are d and c. In string_hash_to_newline a backslash directly
// before # keeps the # and is itself dropped.
TEST_F(StringTest, SearchAndEdit) {
    const std::vector<Case> cases = {
        {"string_length", {"héllo"}, "5"},
        {"string_pos", {"l", "héllo"}, "3"},
        {"string_pos", {"abc", "ab"}, "0"},
        {"string_pos", {"", ""}, "1"},
        {"string_pos_ext", {"a", "banana", 3}, "4"},
        {"string_pos_ext", {"a", "banana", 0}, "2"},
        {"string_pos_ext", {"a", "banana", -1}, "0"},
        {"string_last_pos", {"a", "banana"}, "6"},
        {"string_last_pos_ext", {"a", "banana", 5}, "4"},
        {"string_last_pos_ext", {"a", "banana", 99}, "6"},
        {"string_last_pos_ext", {"b", "banana", 0}, "1"},
        {"string_count", {"aa", "aaaa"}, "3"},
        {"string_count", {"", "héllo"}, "5"},
        {"string_copy", {"héllo", 2, 3}, "'éll'"},
        {"string_copy", {"abc", 0, 2}, "'ab'"},
        {"string_copy", {"abc", 5, 1}, "''"},
        {"string_delete", {"abcdef", 2, 2}, "'adef'"},
        {"string_delete", {"abcdef", -1, 1}, "'abcde'"},
        {"string_delete", {"abcdef", 4, -2}, "'abef'"},
        {"string_delete", {"abc", 10, -2}, "'ab'"},
        {"string_insert", {"X", "abc", 2}, "'aXbc'"},
        {"string_insert", {"X", "abc", 0}, "'Xabc'"},
        {"string_insert", {"X", "abc", 9}, "'abcX'"},
        {"string_replace_all", {"a.b.c", ".", "--"}, "'a--b--c'"},
        {"string_replace", {"a.b.c", ".", ""}, "'ab.c'"},
        {"string_replace_all", {"aaaa", "aa", "a"}, "'aa'"},
        {"string_replace_all", {"abc", "", "x"}, "'abc'"},
        {"string_repeat", {"ab", 3}, "'ababab'"},
        {"string_repeat", {"ab", -1}, "''"},
        {"string_ends_with", {"file.png", ".png"}, "true"},
        {"string_starts_with", {"a", "ab"}, "false"},
        {"string_hash_to_newline", {"a#b\\#c\\\\#"}, "'a\r\nb#c\\#'"},
    };
    Check(this, cases);
}

// The ends differ from function to function. For "abc", string_ord_at gives 0 at position 4, where
// the terminator stands, and -1 at 5; string_char_at gives the first character for index 0 and an
// empty text past the end; string_byte_at falls back to the last byte, so index 99 gives 99, the
// code of "c". Writing a zero byte shortens the string. The letter filters keep ASCII only and
// drop "é".
TEST_F(StringTest, CharactersBytesAndClasses) {
    const std::vector<Case> cases = {
        {"chr", {65}, "'A'"},
        {"chr", {233}, "'\xC3\xA9'"},
        {"chr", {0x1F600}, "'\xF0\x9F\x98\x80'"},
        {"chr", {0}, "''"},
        {"ord", {"é"}, "233"},
        {"ord", {""}, "0"},
        {"ansi_char", {0xE9}, "'\xE9'"},
        {"string_char_at", {"héllo", 2}, "'é'"},
        {"string_char_at", {"abc", 0}, "'a'"},
        {"string_char_at", {"abc", 4}, "''"},
        {"string_ord_at", {"abc", 3}, "99"},
        {"string_ord_at", {"abc", 4}, "0"},
        {"string_ord_at", {"abc", 5}, "-1"},
        {"string_byte_length", {"é"}, "2"},
        {"string_byte_at", {"é", 1}, "195"},
        {"string_byte_at", {"abc", 99}, "99"},
        {"string_byte_at", {"", 1}, "0"},
        {"string_set_byte_at", {"abc", 2, 66}, "'aBc'"},
        {"string_set_byte_at", {"abc", 2, 0}, "'a'"},
        {"string_digits", {"a1b2é3"}, "'123'"},
        {"string_letters", {"héllo"}, "'hllo'"},
        {"string_lettersdigits", {"a-1_b"}, "'a1b'"},
        {"string_upper", {"abc1"}, "'ABC1'"},
        {"string_lower", {"ABC1"}, "'abc1'"},
        {"string_upper", {"\xF0\x9D\x90\x9A"}, "'\xF0\x9D\x90\x9A'"},  // above U+FFFF: unchanged
    };
    Check(this, cases);
    // Index 4 is where the terminator of "abc" stands. Reading there is allowed, writing is not.
    EXPECT_EQ(Raises("string_set_byte_at", {"abc", 4, 1}), "string_set_byte_at : index beyond end of string");
}

// The case mapping takes its locale from the environment, while the process itself stays in the
// "C" locale. If the mapping switched the whole process over, number printing could pick up a
// decimal comma, which the last check would notice where the user's locale has one.
TEST_F(StringTest, CaseFollowsTheUserLocaleAndLeavesTheProcessInC) {
    setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(S("string_upper", {"héllo ωσ"}), "'HÉLLO ΩΣ'");
    EXPECT_EQ(S("string_lower", {"ÀÉÎ ΔΣ"}), "'àéî δσ'");
    unsetenv("LC_ALL");
    EXPECT_EQ(S("string", {1.5}), "'1.50'");  // still a point, whatever the user's locale
}

// Games change case every frame: a call must not rebuild the user's locale from its files (that
// took milliseconds of work a call, measured in this thread's processor time), yet a change of the
// locale variables is still followed.
TEST_F(StringTest, CaseCallsStayCheapAndFollowALocaleChange) {
    setenv("LC_ALL", "C.UTF-8", 1);
    // Processor time of this thread, not time on the clock, so that a busy machine does not fail
    // the test. The limit allows 2 s / 5000 = 0.4 ms a call, well under the milliseconds that
    // rebuilding a locale costs.
    const double start = mbtest::ThreadCpuSeconds();
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(S(i % 2 == 0 ? "string_upper" : "string_lower", {"Ab"}), i % 2 == 0 ? "'AB'" : "'ab'");
    EXPECT_LT(mbtest::ThreadCpuSeconds() - start, 2.0);
    // The variable changes between two calls of the same process, so a locale kept from the
    // earlier calls has to be dropped here, and again when the variable is set back.
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(S("string_upper", {"héllo"}), "'HéLLO'");  // "C" maps ASCII letters only
    setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(S("string_upper", {"héllo"}), "'HÉLLO'");
    unsetenv("LC_ALL");
}

// Where several strings could match, the first in the list wins, not the longest. Trimming "abcc"
// with "c" then "bc" takes "c" twice and leaves "ab"; splitting "xaby" at "a" or "ab" cuts at "a"
// and leaves "by". Offsets into arrays count from 0, negative ones from the end, and a negative
// length walks backwards: -1 and -2 on four items give "4-3". Offset 4 is just past the end and
// uses up one of the two steps, so only "4" is left.
TEST_F(StringTest, TrimSplitJoin) {
    const std::vector<Case> cases = {
        {"string_trim", {"  a b \t"}, "'a b'"},
        {"string_trim", {"\xE2\x80\x83x\xC2\xA0"}, "'x'"},
        {"string_trim_start", {"xxabx", Array({"x"})}, "'abx'"},
        {"string_trim_end", {"abcc", Array({"c", "bc"})}, "'ab'"},
        {"string_trim", {"--a-", Array({"-"})}, "'a'"},
        {"string_trim", {"aa", Array({"", "a"})}, "''"},  // an empty trim string is left out
        {"string_split", {"a,b,,c", ","}, "['a', 'b', '', 'c']"},
        {"string_split", {"a,b,,c", ",", Bool(true)}, "['a', 'b', 'c']"},
        {"string_split", {"a,b,,c", ",", Bool(false), 1}, "['a', 'b,,c']"},
        {"string_split", {"", ","}, "['']"},
        {"string_split", {"", ",", Bool(true)}, "[]"},
        {"string_split", {12, ",", Bool(false), 0}, "[12]"},
        {"string_split", {"ab", ""}, "['ab']"},
        {"string_split", {",,a", ",", Bool(true), 2}, "['a']"},
        {"string_split_ext", {"a-b_c", Array({"-", "_"})}, "['a', 'b', 'c']"},
        {"string_split_ext", {"xaby", Array({"a", "ab"})}, "['x', 'by']"},
        {"string_split_ext", {"xy", Array({})}, "['xy']"},
        {"string_join", {", ", 1, "b", 2.5}, "'1, b, 2.50'"},
        {"string_join", {","}, "''"},
        {"string_join_ext", {"-", Array({1, 2, 3, 4}), 1, 2}, "'2-3'"},
        {"string_join_ext", {"-", Array({1, 2, 3, 4}), -1, -2}, "'4-3'"},
        {"string_join_ext", {"-", Array({1, 2, 3, 4}), 4, -2}, "'4'"},
        {"string_concat", {"a", 1, Bool(true)}, "'a11'"},
        {"string_concat_ext", {Array({"a", "b", "c"}), -2}, "'bc'"},
    };
    Check(this, cases);
    // Messages are compared character by character, so their spacing and the name in front belong
    // to the expected behaviour; string_join_ext reports under the name string_build_ext.
    EXPECT_EQ(Raises("string_trim", {"a", 5}), "string_trim :: argument 1 is not an array");
    EXPECT_EQ(Raises("string_trim", {"a", Array({1})}), "string_trim :: argument1 should be an array of strings");
    EXPECT_EQ(Raises("string_trim_start", {"a", Array({}), 3}),
              "string_trim_start:: function expects either 1 or 2 arguments");
    EXPECT_EQ(Raises("string_concat"), "string_concat :: needs at least 1 argument to operate on");
    EXPECT_EQ(Raises("string_join_ext", {"-", 5}), "string_build_ext :: argument 1 is not an array");
    EXPECT_EQ(Raises("string_split_ext", {"a", 5}), "string_split_ext :: argument 1 is not an array");
}

// What the callback saw, in the order of the calls. The callback has a fixed signature without
// room for a test's own data, so the list is static and outlives each walk: clear it before every
// call that is to be checked.
std::vector<std::string>& Visits() {
    static std::vector<std::string> visits;
    return visits;
}

// Notes each visit as the character, an @ and its position, for example 'é'@2. It leaves its
// result alone.
void Visit(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Visits().push_back(Show(args[0]) + "@" + Show(args[1]));
}

TEST_F(StringTest, ForeachWalksCodePointsEitherWay) {
    Value f = Object(JS_NewCppFunction(Visit, 2));
    Visits().clear();
    Call("string_foreach", {"héllo", f});
    EXPECT_EQ(Visits(), (std::vector<std::string>{"'h'@1", "'é'@2", "'l'@3", "'l'@4", "'o'@5"}));
    Visits().clear();
    // A negative start counts from the end and a negative length walks backwards, yet the
    // positions reported are still counted from the front.
    Call("string_foreach", {"héllo", f, -1, -2});
    EXPECT_EQ(Visits(), (std::vector<std::string>{"'o'@5", "'l'@4"}));
    Visits().clear();
    // Position 4 of a three-character text holds nothing but still uses up one of the two steps,
    // so only "c" is visited.
    Call("string_foreach", {"abc", f, 4, -2});
    EXPECT_EQ(Visits(), (std::vector<std::string>{"'c'@3"}));
}

// Texts built from a pool of one- to four-byte characters, delimiters among them.
std::string RandomText(std::mt19937& random) {
    // The delimiters used by the Python comparison are in here alone and within longer entries,
    // and "a" followed by "b" makes another "ab". Up to 11 entries are joined, and none gives the
    // empty text.
    static const char* const pool[] = {"a", "b", ",", ", ", "é", "ß", "€", "😀", " ", "ab", "€,"};
    std::string s;
    const int n = static_cast<int>(random() % 12);
    for (int i = 0; i < n; ++i) s += pool[random() % (sizeof pool / sizeof pool[0])];
    return s;
}

TEST_F(StringTest, SplittingAndSearchingAgreeWithPython) {
    std::mt19937 random(3);
    std::string input;
    std::vector<std::string> ours;
    for (int i = 0; i < 400; ++i) {
        const std::string text = RandomText(random);
        const std::string delimiter = i % 3 == 0 ? "," : (i % 3 == 1 ? "€" : "ab");
        const bool removeEmpty = random() % 2 != 0;
        // Runs from -1 to 2. Only a positive limit is passed on; for -1 and 0 both sides split
        // without one.
        const int maxSplits = static_cast<int>(random() % 4) - 1;
        // The leading "h" keeps the first field from vanishing when the text is empty. Without it
        // Python's split() would find three fields instead of four.
        input += "h" + Hex(text) + " " + Hex(delimiter) + " " + std::to_string(removeEmpty) + " " + std::to_string(maxSplits) + "\n";
        std::string line;
        std::vector<Value> args = {text, delimiter, Bool(removeEmpty)};
        if (maxSplits > 0) args.push_back(maxSplits);
        const Value pieces = CallWith("string_split", args);
        // Each piece is closed by a point, so empty pieces stay visible: "a", "" and "b" give
        // "61..62.".
        for (int32_t k = 0; k < pieces.v.arr->length; ++k) line += Hex(RValue_GetText(&pieces.v.arr->items[k])) + ".";
        line += " " + Show(Call("string_pos", {delimiter, text}));
        line += " " + Show(Call("string_count", {delimiter, text}));
        const Value replaced = Call("string_replace_all", {text, delimiter, "<>"});
        line += " " + Hex(RValue_GetText(&replaced.v));
        line += " " + Show(Call("string_length", {text}));
        ours.push_back(line);
    }
    // Prints the fields in the order in which the loop above appends them. Empty pieces are
    // dropped after the split, so they still use up the limit. The count tries every start because
    // Python's own count() skips overlapping matches, and find() + 1 turns "absent" into 0.
    const std::vector<std::string> theirs = RunPython(
        "import sys\n"
        "def h(s): return s.encode().hex()\n"
        "for line in sys.stdin:\n"
        "    t, d, r, m = line.split()\n"
        "    t, d = bytes.fromhex(t[1:]).decode(), bytes.fromhex(d).decode()\n"
        "    pieces = t.split(d, int(m)) if int(m) > 0 else t.split(d)\n"
        "    if r == '1': pieces = [p for p in pieces if p]\n"
        "    count = sum(1 for i in range(len(t)) if t.startswith(d, i))\n"
        "    print(''.join(h(p) + '.' for p in pieces), t.find(d) + 1, count, h(t.replace(d, '<>')), len(t))\n",
        input);
    EXPECT_EQ(ours, theirs);
}

// Text that ends inside a multi-byte sequence: every routine that steps or decodes stops at the
// terminating zero byte. A lead byte starts one character, whose bytes run to the lead's length or
// to the end; decoded, its missing bytes count as zero bits. Every result that is a piece of the
// text is made of its whole characters; the case mappings, which decode each character and encode
// its code point again, give a cut sequence back whole (and one that decodes to 0 ends the text).
// The sanitizer build also sees any read past the end.
TEST_F(StringTest, TruncatedSequencesNeverCarryPastTheEnd) {
    // A cut text with what it should be taken apart into. Missing bytes count as zero bits: F0 9F
    // decodes to 0x1F << 12 = 0x1F000, and E2 82 to 0x2080. A lone F0 decodes to 0, which ends the
    // text in the case mappings, so "ab" and F0 give just "AB".
    struct Cut {
        std::string text;
        std::vector<std::string> characters;
        std::vector<double> codes;  // what each character decodes to
        std::string upper;
        std::vector<std::string> lower;  // À lower-cased where the user's locale knows it
    } cuts[] = {
        {"ab\xF0", {"a", "b", "\xF0"}, {97, 98, 0}, "AB", {"ab"}},
        {"ab\xF0\x9F", {"a", "b", "\xF0\x9F"}, {97, 98, 0x1F000}, "AB\xF0\x9F\x80\x80", {"ab\xF0\x9F\x80\x80"}},
        {"ab\xE2\x82", {"a", "b", "\xE2\x82"}, {97, 98, 0x2080}, "AB\xE2\x82\x80", {"ab\xE2\x82\x80"}},
        {"\xC3", {"\xC3"}, {0xC0}, "\xC3\x80", {"\xC3\x80", "\xC3\xA0"}},
        {"x\xF0\x9F\x98", {"x", "\xF0\x9F\x98"}, {120, 0x1F600}, "X\xF0\x9F\x98\x80", {"x\xF0\x9F\x98\x80"}},
    };
    auto text = [](const Value& v) { return std::string(RValue_GetText(&v.v)); };
    // Joins the characters from one index up to, but not including, another. Ranges that reach
    // past the end are cut short, so the loops below can ask for the place after the last
    // character and get an empty text.
    auto join = [](const std::vector<std::string>& parts, size_t from, size_t to) {
        std::string joined;
        for (size_t k = from; k < to && k < parts.size(); ++k) joined += parts[k];
        return joined;
    };
    Value f = Object(JS_NewCppFunction(Visit, 2));
    for (const Cut& c : cuts) {
        SCOPED_TRACE(Hex(c.text));
        const Value s(c.text);
        const int n = static_cast<int>(c.characters.size());
        std::string letters, swapped;
        // Going byte by byte is enough here, because in these texts the bytes of the multi-byte
        // sequences are all 0x80 or above and can't be taken for a letter.
        for (const char ch : c.text) {
            if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) letters += ch;
            swapped += ch == 'b' ? 'c' : ch;
        }
        EXPECT_EQ(S("string_length", {s}), std::to_string(n));
        EXPECT_EQ(Show(Call("ord", {s})), Show(Value(c.codes[0])));
        EXPECT_EQ(text(Call("string_upper", {s})), c.upper);
        const std::string lowered = text(Call("string_lower", {s}));
        EXPECT_NE(std::find(c.lower.begin(), c.lower.end(), lowered), c.lower.end()) << Hex(lowered);
        for (const char* same : {"string_hash_to_newline", "string_trim"}) EXPECT_EQ(text(Call(same, {s})), c.text) << same;
        EXPECT_EQ(text(Call("string_letters", {s})), letters);
        EXPECT_EQ(text(Call("string_digits", {s})), "");
        // Goes one past the last character on purpose: there reading gives nothing, deleting
        // changes nothing and inserting appends.
        for (int i = 1; i <= n + 1; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(text(Call("string_char_at", {s, i})), join(c.characters, i - 1, i));
            // Just past the last character stands the terminator.
            EXPECT_EQ(Show(Call("string_ord_at", {s, i})), Show(Value(i <= n ? c.codes[i - 1] : 0.0)));
            EXPECT_EQ(text(Call("string_copy", {s, i, 3})), join(c.characters, i - 1, i + 2));
            EXPECT_EQ(text(Call("string_delete", {s, i, 1})), join(c.characters, 0, i - 1) + join(c.characters, i, n));
            EXPECT_EQ(text(Call("string_insert", {"z", s, i})), join(c.characters, 0, i - 1) + "z" + join(c.characters, i - 1, n));
        }
        EXPECT_EQ(S("string_ord_at", {s, n + 2}), "-1");
        // The results are not compared. These calls are here for the stepping itself, from indexes
        // before the start and beyond the end.
        for (int i : {-1, 0, 9}) {
            Call("string_char_at", {s, i});
            Call("string_ord_at", {s, i});
            Call("string_copy", {s, i, 3});
            Call("string_delete", {s, i, -3});
            Call("string_insert", {"z", s, i});
        }
        for (int i : {-1, 0, 1, 2, 3, 4, 9}) {
            // Found only where a character of its own is "b", never inside a cut sequence.
            const double b = c.characters.size() > 1 && c.characters[1] == "b" ? 2 : 0;
            EXPECT_EQ(Show(Call("string_last_pos_ext", {"b", s, i})), Show(Value(i >= 2 ? b : 0.0))) << i;
            // 9F is a continuation byte that sits inside some of these sequences. Only the search
            // is run here; its answer is not compared.
            Call("string_pos_ext", {"\x9F", s, i});
        }
        // An empty pattern counts every character.
        EXPECT_EQ(S("string_count", {"", s}), std::to_string(n));
        EXPECT_EQ(S("string_last_pos", {"a", s}), c.text[0] == 'a' ? "1" : "0");
        EXPECT_EQ(text(Call("string_replace_all", {s, "b", "c"})), swapped);
        // Putting the "b" back between the pieces has to give the input again, so no byte of a cut
        // sequence gets lost or added at a split.
        const Value pieces = Call("string_split", {s, "b"});
        std::string rejoined;
        for (int32_t k = 0; k < pieces.v.arr->length; ++k)
            rejoined += (k > 0 ? "b" : "") + std::string(RValue_GetText(&pieces.v.arr->items[k]));
        EXPECT_EQ(rejoined, c.text);
        EXPECT_EQ(text(Call("string", {s, 1})), c.text);
        // Backwards from the last character, as far as there are characters.
        Visits().clear();
        // Asks for nine characters back from the last one, more than any of the texts has; the
        // walk has to stop at the first.
        Call("string_foreach", {s, f, -1, -9});
        std::vector<std::string> visited;
        for (int k = n; k >= 1; --k) visited.push_back(Show(Value(c.characters[k - 1])) + "@" + std::to_string(k));
        EXPECT_EQ(Visits(), visited);
    }
}

// The searches jump between occurrences of the pattern and step the code points between them in
// words of eight bytes. On text whose sequences are cut short, run on or begin with stray
// continuation bytes, they must still find exactly what a walk of one code point at a time finds.
size_t RefStep(const std::string& s, size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const size_t bytes = lead < 0x80 ? 1 : (lead & 0xF8) == 0xF0 ? 4 : (lead & 0x20) ? 3 : 2;
    return std::min(i + bytes, s.size());
}

// Compares only where a code point begins, so 9F is not found inside F0 9F 99 82: the walk jumps
// over all four bytes. A start of 1 or less begins at the front.
int64_t RefPos(const std::string& sub, const std::string& s, int64_t start) {
    size_t i = 0;
    int64_t position = 1;
    for (; position < start && i < s.size(); ++position) i = RefStep(s, i);
    for (; i < s.size() && s.size() - i >= sub.size(); i = RefStep(s, i), ++position)
        if (s.compare(i, sub.size(), sub) == 0) return position;
    return 0;
}

// Moves on by one code point even after a match, so overlapping matches count. An empty pattern
// matches at each step and gives the number of code points.
int64_t RefCount(const std::string& sub, const std::string& s) {
    int64_t count = 0;
    for (size_t i = 0; i < s.size(); i = RefStep(s, i)) count += s.size() - i >= sub.size() && s.compare(i, sub.size(), sub) == 0;
    return count;
}

// After a match the walk goes on right behind the matched bytes, even if the pattern ended in the
// middle of a sequence. The pattern must not be empty: it would match without moving forward, and
// the loop would not end.
std::string RefReplaceAll(const std::string& s, const std::string& sub, const std::string& with) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s.size() - i >= sub.size() && s.compare(i, sub.size(), sub) == 0) {
            out += with;
            i += sub.size();
        } else {
            const size_t next = RefStep(s, i);
            out.append(s, i, next - i);
            i = next;
        }
    }
    return out;
}

// At each place the first delimiter in list order wins. What follows the last match is always
// added, so a text without any match gives one piece and one that ends in a delimiter gives an
// empty last piece. No delimiter may be empty, or the loop would stand still.
std::vector<std::string> RefSplit(const std::string& s, const std::vector<std::string>& delimiters) {
    std::vector<std::string> pieces;
    size_t start = 0, i = 0;
    while (i < s.size()) {
        const std::string* match = nullptr;
        for (const std::string& d : delimiters)
            if (!match && s.size() - i >= d.size() && s.compare(i, d.size(), d) == 0) match = &d;
        if (!match) {
            i = RefStep(s, i);
            continue;
        }
        pieces.push_back(s.substr(start, i - start));
        i += match->size();
        start = i;
    }
    pieces.push_back(s.substr(start));
    return pieces;
}

TEST_F(StringTest, SearchesOnMalformedTextMatchAWalkOfOneCodePointAtATime) {
    // Whole sequences of each length, and single bytes of every class: ASCII, continuations,
    // two-, three- and four-byte leads, 0xF8 to 0xFF.
    const std::vector<std::string> pieces = {"a", "b", ",", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x99\x82",
                                             "ab", "\x80", "\x9F", "\xA9", "\xBF", "\xC3", "\xDF", "\xE2",
                                             "\xEF", "\xF0", "\xF4", "\xF8", "\xFF"};
    std::mt19937 random(7);
    // Some texts are well formed throughout (long runs of whole sequences), the others mix in
    // broken bytes.
    bool wellFormed = false;
    // Joins up to maxPieces - 1 pieces. The first seven entries of the list are whole characters
    // and the rest are single broken bytes, so the 7 below has to follow if the list changes.
    auto randomText = [&](size_t maxPieces) {
        std::string t;
        for (size_t n = random() % maxPieces; n > 0; --n)
            t += pieces[random() % (wellFormed || random() % 2 ? 7 : pieces.size())];
        return t;
    };
    for (int round = 0; round < 3000; ++round) {
        wellFormed = round % 3 == 0;
        const std::string text = randomText(30);
        // Cutting the pattern to between one and four bytes can split a sequence, so patterns may
        // end in the middle of a character.
        const std::string sub = randomText(3).substr(0, 1 + random() % 4);
        // The added "a" keeps the second delimiter from being empty, which the splitting walk
        // could not handle.
        const std::string other = randomText(2) + "a";
        SCOPED_TRACE(Hex(text) + " / " + Hex(sub) + " / " + Hex(other));
        if (sub.empty() || text.find('\0') != std::string::npos) continue;
        EXPECT_EQ(Show(Call("string_pos", {sub, text})), std::to_string(RefPos(sub, text, 1)));
        const int start = static_cast<int>(random() % 12);
        EXPECT_EQ(Show(Call("string_pos_ext", {sub, text, start})), std::to_string(RefPos(sub, text, start)));
        EXPECT_EQ(Show(Call("string_count", {sub, text})), std::to_string(RefCount(sub, text)));
        EXPECT_EQ(Show(Call("string_count", {"", text})), std::to_string(RefCount("", text)));
        EXPECT_EQ(Show(Call("string_replace_all", {text, sub, "<>"})), "'" + RefReplaceAll(text, sub, "<>") + "'");
        // Both sides get the delimiters in the same order, which matters when one of them begins
        // with the other.
        const Value split = Call("string_split_ext", {text, Array({sub, other})});
        std::vector<std::string> ours;
        for (int32_t k = 0; k < split.v.arr->length; ++k) ours.push_back(RValue_GetText(&split.v.arr->items[k]));
        EXPECT_EQ(ours, RefSplit(text, {sub, other}));
    }
}

// Code point positions are found in one step on ASCII text and by stepping elsewhere; both must
// give what a walk of one code point at a time gives, whatever the index and count.
size_t RefSkip(const std::string& s, int64_t n, int64_t* stepped) {
    // Returns the byte offset and reports how many steps were really made. The two together tell
    // the end from beyond it: on "abc" 3 and 4 steps both return offset 3, but with 4 asked for
    // only 3 are reported.
    size_t i = 0;
    *stepped = 0;
    for (; *stepped < n && i < s.size(); ++*stepped) i = RefStep(s, i);
    return i;
}

// Indexes of 1 and less mean the first character. The place just after the last one and everything
// beyond it give an empty text.
std::string RefCharAt(const std::string& s, int index) {
    int64_t stepped;
    const int64_t skip = index > 1 ? index - 1 : 0;
    const size_t at = RefSkip(s, skip, &stepped);
    if (stepped < skip || at == s.size()) return "";
    return s.substr(at, RefStep(s, at) - at);
}

// A start beyond the end gives an empty text, and so does a count of zero or less. A count that is
// too large stops at the end.
std::string RefCopy(const std::string& s, int index, int count) {
    int64_t stepped;
    const int64_t skip = index > 1 ? index - 1 : 0;
    const size_t from = RefSkip(s, skip, &stepped);
    if (stepped < skip) return "";
    const size_t to = from + RefSkip(s.substr(from), count > 0 ? count : 0, &stepped);
    return s.substr(from, to - from);
}

// Ignores how many steps were made, so an index beyond the end appends: "X" into "abc" at 9 gives
// "abcX".
std::string RefInsert(const std::string& sub, const std::string& s, int index) {
    int64_t stepped;
    const size_t at = RefSkip(s, index > 1 ? index - 1 : 0, &stepped);
    return s.substr(0, at) + sub + s.substr(at);
}

// Asks for more steps than a text can have; the number really made is the length.
int64_t RefLength(const std::string& s) {
    int64_t n;
    RefSkip(s, INT64_MAX, &n);
    return n;
}

std::string RefDelete(const std::string& s, int index, int count) {
    const int64_t n = RefLength(s);
    // The starting place, counted from 0. Positive indexes are held at n, the empty place after
    // the last character; negative ones count from the end and stop at the front. Index -1 of
    // "abcdef" gives 5, the "f".
    const int64_t p = index > 0 ? std::min<int64_t>(index - 1, n) : index == 0 ? 0 : std::max<int64_t>(n + index, 0);
    int64_t first = p, k = std::min<int64_t>(count, n - p);
    // Backwards the range ends at p and includes it, so at most p + 1 characters go. "abcdef" from
    // 4 with -2: p = 3, k = 2, first = 2, which removes "cd". If p is the empty place after the
    // end, one of the counted places holds nothing: "abc" from 10 with -2 has p = 3 and first = 2,
    // k drops to 1, and only "c" goes. The count is widened before its sign is turned, so the
    // smallest int can't overflow.
    if (count < 0) {
        k = std::min<int64_t>(-int64_t{count}, p + 1);
        first = p - k + 1;
        if (p == n && k > 0) --k;
    }
    int64_t stepped;
    const size_t from = RefSkip(s, first, &stepped);
    const size_t to = from + RefSkip(s.substr(from), k, &stepped);
    return s.substr(0, from) + s.substr(to);
}

// The last occurrence that begins on a code point at or before position limit.
int64_t RefLastPos(const std::string& sub, const std::string& s, int64_t limit) {
    int64_t found = 0, position = 1;
    for (size_t i = 0; i < s.size() && position <= limit; i = RefStep(s, i), ++position)
        if (s.size() - i >= sub.size() && s.compare(i, sub.size(), sub) == 0) found = position;
    return found;
}

TEST_F(StringTest, PositionsOnAsciiAndOtherTextMatchAWalkOfOneCodePointAtATime) {
    const std::vector<std::string> pieces = {"a", "b", "xyz", "0123456789", "\xC3\xA9", "\xE4\xB8\xAD",
                                             "\xF0\x9F\x99\x82", "\x80", "\xC3", "\xF0"};
    std::mt19937 random(11);
    for (int round = 0; round < 2000; ++round) {
        // Half the texts are ASCII only (the first four pieces), long enough for word steps.
        const size_t kinds = round % 2 == 0 ? 4 : pieces.size();
        std::string text;
        for (size_t n = random() % 12; n > 0; --n) text += pieces[random() % kinds];
        // Runs from -3 to 36, as the count does, to cover negative values, zero, places inside the
        // text and places beyond it.
        const int index = static_cast<int>(random() % 40) - 3;
        const int count = static_cast<int>(random() % 40) - 3;
        SCOPED_TRACE(Hex(text) + " index " + std::to_string(index) + " count " + std::to_string(count));
        EXPECT_EQ(Show(Call("string_char_at", {text, index})), "'" + RefCharAt(text, index) + "'");
        EXPECT_EQ(Show(Call("string_copy", {text, index, count})), "'" + RefCopy(text, index, count) + "'");
        EXPECT_EQ(Show(Call("string_insert", {"<>", text, index})), "'" + RefInsert("<>", text, index) + "'");
        int64_t stepped;
        const size_t at = RefSkip(text, index > 1 ? index - 1 : 0, &stepped);
        // The expected code comes from ord on the rest of the text, so this compares where
        // string_ord_at lands, not how a character is decoded: -1 beyond the end, 0 exactly at it.
        const std::string ord = stepped < (index > 1 ? index - 1 : 0) ? "-1"
                                : at == text.size()                   ? "0"
                                                                      : Show(Call("ord", {text.substr(at)}));
        EXPECT_EQ(Show(Call("string_ord_at", {text, index})), ord);
        // Counting, deleting and searching backwards step the same code points.
        const int64_t n = RefLength(text);
        EXPECT_EQ(Show(Call("string_length", {text})), std::to_string(n));
        EXPECT_EQ(Show(Call("string_delete", {text, index, count})), "'" + RefDelete(text, index, count) + "'");
        const std::string sub = pieces[random() % pieces.size()];
        const bool fits = text.size() >= sub.size();
        EXPECT_EQ(Show(Call("string_last_pos", {sub, text})), std::to_string(fits ? RefLastPos(sub, text, n) : 0))
            << Hex(sub);
        // Index 0 is treated as 1, and large indexes are held just past the last character.
        // Negative ones find nothing, which the expectation below handles apart.
        const int64_t limit = std::min<int64_t>(std::max(index, 1), n + 1);
        EXPECT_EQ(Show(Call("string_last_pos_ext", {sub, text, index})),
                  std::to_string(fits && index >= 0 ? RefLastPos(sub, text, limit) : 0))
            << Hex(sub);
    }
}

// Strings whose record holds a zero byte end there, as C text does; texts of numbers and other
// kinds are read through their printed form.
TEST_F(StringTest, TextEndsAtAZeroByteAndOtherKindsArePrinted) {
    RValue raw;
    RValue_SetUndefined(&raw);
    // The length is passed along because the text has a zero byte in the middle; measured as a C
    // string it would be "ab" before the test began.
    RValue_SetStringN(&raw, "ab\0cd", 5);
    const Value zero(raw);
    // The fourth place in the record holds a "c", but the text has ended by then, so the answer is
    // empty. 3.5 is first printed as "3.50", and two characters from the second are ".5".
    const std::vector<Case> cases = {
        {"string_length", {zero}, "2"},
        {"string_char_at", {zero, 4}, "''"},
        {"string_copy", {zero, 1, 5}, "'ab'"},
        {"string_insert", {"-", zero, 9}, "'ab-'"},
        {"string_char_at", {12345, 2}, "'2'"},
        {"string_length", {1234}, "4"},
        {"string_copy", {3.5, 2, 2}, "'.5'"},
    };
    Check(this, cases);
    // Results that are the whole text must not hand on the bytes after the zero byte either.
    const std::vector<Case> whole = {
        {"string_copy", {zero, 1, 9}, ""},           {"string_delete", {zero, 9, 1}, ""},
        {"string_insert", {"", zero, 1}, ""},        {"string_replace_all", {zero, "x", "y"}, ""},
        {"string_trim", {zero}, ""},
    };
    for (const Case& c : whole) {
        SCOPED_TRACE(c.fn);
        const Value r = Call(c.fn, c.args);
        ASSERT_EQ(r.v.kind, static_cast<uint32_t>(VALUE_STRING));
        // Reads as many bytes as the record claims instead of stopping at a zero byte, so
        // leftovers behind it would show. The expected column of this table is not used; each
        // result has to be "ab".
        EXPECT_EQ(std::string(r.v.str->text, static_cast<size_t>(r.v.str->length)), "ab");
    }
}

// Runs each row through the fixture and goes on after a mismatch, so one run lists all the wrong
// rows. They all fail at the same place in the source, so the trace names the built-in and its
// arguments.
void Check(StringTest* t, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::string shown;
        for (const Value& a : c.args) shown += Show(a) + " ";
        SCOPED_TRACE(std::string(c.fn) + " " + shown);
        EXPECT_EQ(Show(t->Call(c.fn, c.args)), c.expected);
    }
}

}  // namespace
