/*
 * Checks the test assembler, which turns instruction text into bytecode words plus lists of
 * entries and unresolved names. Tables of short sources are assembled and compared with exact
 * words, or with part of the error message for faulty input. One larger program shows how a
 * resolver and a shared string list affect the operands.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/Assembler.h"

namespace {

using namespace mbtest;

// Views the bytes as 32-bit words in host order, so the expected constants hold on a little-endian
// host. Up to three trailing bytes would be dropped by the division.
std::vector<uint32_t> Words(const AsmProgram& p) {
    std::vector<uint32_t> w(p.bytes.size() / 4);
    if (!w.empty()) std::memcpy(w.data(), p.bytes.data(), w.size() * 4);
    return w;
}

// The fields that the disassembly does not show must still reach the encoding exactly.
TEST(AssemblerTest, ExplicitFieldsEncodeExactly) {
    // Small operands sit in the instruction word and larger ones follow it: push.i.e -1 ends in
    // FFFF, while push.i 70000 takes a second word. Branch distances count words from the branch
    // itself in the low 23 bits, so "b -1" gives 7FFFFF there and a jump to the very next
    // instruction gives 1.
    struct Case {
        const char* source;
        std::vector<uint32_t> words;
    } cases[] = {
        {"add.i.v dyn", {0x0C520100}},
        {"add.v.v num", {0x0C550200}},
        {"set.d.d le", {0x15000200}},
        {"set.v.v sne", {0x15550F00}},
        {"set.i.i cmp=11", {0x15220B00}},
        {"conv.v.b truth", {0x07450100}},
        {"conv.v.d num", {0x07050200}},
        {"shr.i.i unsigned", {0x14228000}},
        {"popv.v.v other", {0x0555FFFE}},
        {"pushv.v 7", {0x80050007}},
        {"dup.v 3", {0x86050003}},
        {"dup.i swap 1 2", {0x86029001}},
        {"push.i.e -1", {0x840FFFFF}},
        {"push.i 70000", {0xC0020000, 70000}},
        {"push.e -5", {0xC00FFFFB}},
        {"push.ds 3", {0xC0070000, 3}},
        {"push.b true", {0xC0040000, 1}},
        {"push.u", {0xC0090000}},
        {"push.v self #5", {0xC005FFFF, 0xA0000005}},
        {"push.v stack #5 [] +id", {0xC0050000, 0x40000005}},
        {"push.v global #5 +wr", {0xC005FFFB, 0xB0000005}},
        {"push.v self #5 vflags=0x90000000", {0xC005FFFF, 0x90000005}},
        {"pop.v.v local #5", {0x4555FFF9, 0xA0000005}},
        {"pop.i.v builtin #3 []", {0x4552FFFA, 0x20000003}},
        {"pop.e.v imm=0x0102", {0x455F0102}},
        {"push.l.v #2", {0xC1050000, 0xA0000002}},
        {"push.b.v #12 []", {0xC3050000, 0x2000000C}},
        {"call.i 100001 2", {0xD9020002, 100001}},
        {"call.v 3", {0x99050003}},
        {"ret.v", {0x9C050000}},
        {"popz.i", {0x9E020000}},
        {"b 1", {0xB6000001}},
        {"b -1", {0xB67FFFFF}},
        {"x: bf x", {0xB8000000}},
        {"bt y\ny: ret.v", {0xB7000001, 0x9C050000}},
        {"pushenv e struct\ne: popenv drop", {0xBA800001, 0xBBF00000}},
        {"break", {0xFF0F0000}},
        {"break 5", {0xFF0F0005}},
        {"break t2=15", {0xFFFF0000}},
        {"chkindex", {0xFF0FFFFF}},
        {"isnullish", {0xFF0FFFF6}},
        {"pushref 14:7", {0xFF02FFF5, 0x0E000007}},
        {".word 0xDEADBEEF 1", {0xDEADBEEF, 1}},
        {"ret.v imm=-1 t1=2", {0x9C02FFFF}},
        {"; nothing\n  // but comments\n", {}},
    };
    for (const Case& c : cases) {
        AsmStringList strings;
        AsmProgram p;
        std::string error;
        // The assertion ends the test at the first source that fails to assemble, since there
        // would be no words worth comparing.
        ASSERT_TRUE(Assemble(c.source, strings, &p, &error)) << c.source << ": " << error;
        EXPECT_EQ(Words(p), c.words) << c.source;
    }
}

TEST(AssemblerTest, DoublesAndLongsAreLittleEndianOperands) {
    // Each instruction word is followed by its operand: 4 + 8, 4 + 8 and 4 + 4 bytes make 32,
    // which puts the operands at 4, 16 and 28. None but the last two need be aligned to their
    // size, hence the memcpy reads.
    AsmProgram p = AssembleOrFail("push.d -2.5\npush.l -2\npush.f 0.5");
    ASSERT_EQ(p.bytes.size(), 32u);
    double d;
    std::memcpy(&d, p.bytes.data() + 4, 8);
    EXPECT_EQ(d, -2.5);
    int64_t l;
    std::memcpy(&l, p.bytes.data() + 16, 8);
    EXPECT_EQ(l, -2);
    float f;
    std::memcpy(&f, p.bytes.data() + 28, 4);
    EXPECT_EQ(f, 0.5f);
}

// Resolver that knows one variable and one function. Returning nullopt makes the assembler record
// a reference instead of failing, and the inherited string list collects the literals.
class Ids : public AsmStringList {
public:
    std::optional<int32_t> Variable(const std::string& name) override {
        if (name == "known") return 100003;
        return std::nullopt;
    }
    std::optional<int32_t> Function(const std::string& name) override {
        if (name == "show") return 12;
        return std::nullopt;
    }
};

// Names the resolver knows are written in place; the others stay references for the writer.
TEST(AssemblerTest, NamesResolveOrBecomeReferences) {
    Ids ids;
    // The numbers beside the lines are byte offsets. Every instruction here takes two words, so
    // the operand of the one at byte n is w[n / 4 + 1].
    AsmProgram p = AssembleOrFail(
        ".entry first locals=2 args=1 flags=4\n"
        "push.v self $known$\n"          // 0
        "push.v self $unknown$ []\n"     // 8
        "push.s \"a\"\n"                 // 16
        "push.s \"b\"\n"                 // 24
        "push.s \"a\"\n"                 // 32
        ".entry second\n"
        "call.i show 1\n"                // 40
        "call.i later 0\n"               // 48
        "pushref fn:later\n",            // 56
        &ids);
    std::vector<uint32_t> w = Words(p);
    EXPECT_EQ(w[1], 0xA0000000u | 100003u);
    EXPECT_EQ(w[3], 0x20000000u);  // slot left 0 for the chain, flags kept
    EXPECT_EQ(w[5], 0u);
    // Literals are numbered by first appearance: "b" gets 1, and the second "a" reuses 0 without
    // growing the list.
    EXPECT_EQ(w[7], 1u);
    EXPECT_EQ(w[9], 0u);
    EXPECT_EQ(ids.strings, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(w[11], 12u);
    ASSERT_EQ(p.variables.size(), 1u);
    EXPECT_EQ(p.variables[0].offset, 8u);
    EXPECT_EQ(p.variables[0].name, "unknown");
    // One reference is kept per use, not per name: "later" appears at 48 in a call and again at 56
    // in a pushref.
    ASSERT_EQ(p.functions.size(), 2u);
    EXPECT_EQ(p.functions[0].offset, 48u);
    EXPECT_EQ(p.functions[1].offset, 56u);
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[0].name, "first");
    EXPECT_EQ(p.entries[0].start, 0u);
    EXPECT_EQ(p.entries[0].locals, 2);
    EXPECT_EQ(p.entries[0].args, 1);
    EXPECT_EQ(p.entries[0].flags, 4);
    // An entry starts at the byte offset reached so far, and both share one block: five
    // instructions of 8 bytes precede the second.
    EXPECT_EQ(p.entries[1].start, 40u);
}

TEST(AssemblerTest, MistakesAreReportedWithTheirLine) {
    // The messages are matched as substrings, so rows without "line N" check the wording only. A
    // duplicate label is reported at its second definition, and 70000 is refused only in the
    // 16-bit form of push.
    struct Case {
        const char* source;
        const char* message;
    } cases[] = {
        {"ret.v\nfrob.i", "line 2: unknown mnemonic"},
        {"b nowhere", "line 1: unknown label"},
        {"x:\nx:", "line 2: label defined twice"},
        {"pushv.v sideways", "line 1: expected an instance kind"},
        {"push.s \"open", "line 1: unterminated string"},
        {"push.i.e 70000", "does not fit 16 bits"},
        {"set.d.d", "missing a comparison"},
        {"set.d.d about", "unknown comparison"},
        {"push.v self x", "expected $name$ or #slot"},
        {"add.i.i typed extra", "unexpected 'extra'"},
        {"push.i", "missing a number"},
        {"call.i f", "an argument count"},
        {".entry", ".entry needs a name"},
        {"add.i", "unknown mnemonic"},  // a two-type instruction needs both suffixes
    };
    for (const Case& c : cases) {
        // A fresh list and program for each row keep one failed source from affecting the next.
        AsmStringList strings;
        AsmProgram p;
        std::string error;
        EXPECT_FALSE(Assemble(c.source, strings, &p, &error)) << c.source;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.source << " gave: " << error;
    }
}

}  // namespace
