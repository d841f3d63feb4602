/*
 * Tests the bytecode disassembler, the mapping from code positions to source lines, and the call
 * stack text. The disassembler tests assemble small sources, print single instructions at known
 * offsets and compare the columns with the emitted bytes. The line tests go from a program offset
 * through a table of offset and position pairs to a character position, and from there to a line
 * number and its text. The call stack tests build execution contexts and frame markers by hand and
 * point g_pCurrentExec at them. Several of these paths read process-wide state, such as name
 * tables, code tables, line indexes and the current context, so the tests put it back after use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "Files/Code/Interpreter/Code_LineInfo.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_StringBuilder.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/VM_CallStack.h"
#include "Files/Code/Interpreter/VM_Disasm.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Platform/MemoryManager.h"

namespace {

using mbtest::AssembleOrFail;
using mbtest::AsmProgram;

// The line without its first column (the instruction's address, which differs per run).
std::string LineAt(const std::vector<uint8_t>& code, int32_t offset, int32_t* next = nullptr, int32_t length = -1) {
    // A negative length stands for the whole vector. The disassembler returns the offset of the
    // following instruction, which callers receive through next.
    StringBuilder sb;
    StringBuilder_Init(&sb);
    int32_t n = VM_DisassembleInstructionText(&sb, code.data(), length < 0 ? static_cast<int32_t>(code.size()) : length,
                                              offset);
    if (next) *next = n;
    // The text is copied into a std::string first, because the builder's buffer is gone after the
    // free.
    std::string line = StringBuilder_CStr(&sb);
    StringBuilder_Free(&sb);
    // The length check keeps short text whole: an offset past the end yields an empty line, and
    // substr(11) on that would throw.
    return line.size() > 11 ? line.substr(11) : line;
}

// Covers the half-open range from..to, two lowercase digits per byte in memory order. The caller
// must keep to within the vector, as the index is not checked; b holds two digits and the
// terminator.
std::string Hex(const std::vector<uint8_t>& code, int32_t from, int32_t to) {
    std::string s;
    char b[3];
    for (int32_t i = from; i < to; ++i) {
        std::snprintf(b, sizeof b, "%02x", code[i]);
        s += b;
    }
    return s;
}

// Gives each test fresh variable name tables in which x has a known instance slot, so that $x$
// operands can be turned back into a name.
class DisasmTest : public testing::Test {
protected:
    void SetUp() override {
        // The tables are global, so whatever an earlier test left is dropped before the new ones
        // are set up.
        Variable_FreeNameTables();
        Variable_InitNameTables(0, 4);
        xSlot = Variable_FindOrAddInstanceSlot("x");
    }
    // Besides the name tables, this clears the built-in name hook and the code tables that single
    // tests install; otherwise a later test would print names or strings that are not its own.
    void TearDown() override {
        Variable_FreeNameTables();
        g_VMDisasmBuiltinName = nullptr;
        g_CodeTables = CodeGameTables{};
    }
    int32_t xSlot = 0;
};

// Ids the fixture knows, so that operands can show names.
class FixedIds : public mbtest::AsmStringList {
public:
    explicit FixedIds(int32_t x) : m_x(x) {}
    // Only x resolves, to the slot passed in; every other name gives nullopt.
    std::optional<int32_t> Variable(const std::string& name) override {
        if (name == "x") return m_x;
        return std::nullopt;
    }

private:
    int32_t m_x;
};

TEST_F(DisasmTest, LinesHaveTheColumnsAndOperandTexts) {
    FixedIds ids(xSlot);
    g_VMDisasmBuiltinName = [](int32_t i) -> const char* { return i == 0 ? "first_builtin" : nullptr; };
    AsmProgram p = AssembleOrFail(
        "push.i.e -1\n"          // 0
        "call.i 0 2\n"           // 4  built-in 0 shows its name
        "call.i 7 1\n"           // 12 a built-in the table does not name shows the number
        "push.d 1.5\n"           // 20
        "b 3\n"                  // 32 target = 32 + 12
        "push.v self $x$\n"      // 36
        "push.v stack $x$\n"     // 44 kind popped: the name is not shown
        "push.b true\n"          // 52
        "push.l -5\n"            // 60
        "chkindex\n"             // 72
        "add.i.v dyn\n",         // 76
        &ids);
    // The hex column shows bytes in memory order, so the call with two arguments starts with 0200
    // and its operand word follows. The column is 24 digits wide, enough for a 12-byte instruction
    // such as push.d. The branch counts in words: 3 * 4 + 32 = 44, shown as 0x0000002c.
    struct Row {
        int32_t offset;
        const char* expected;
    } rows[] = {
        {0, "00000000 : ffff0f84                 push.i.e  -1\n"},
        {4, "00000004 : 020002d900000000         call.i    first_builtin\n"},
        {12, "0000000c : 010002d907000000         call.i    7\n"},
        {20, "00000014 : 000000c0000000000000f83f push.d    1.500000\n"},
        {32, "00000020 : 030000b6                 b         0x0000002c\n"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(LineAt(p.bytes, r.offset), r.expected) << "offset " << r.offset;
    }
    // LineAt has already removed the address column; the second cut of 11 characters removes the
    // offset and its colon. Reading by whitespace then yields hex, mnemonic and operand, so this
    // suits only operands without spaces.
    auto operandOf = [&](int32_t offset) {
        std::istringstream fields(LineAt(p.bytes, offset).substr(11));
        std::string hex, mnemonic, operand;
        fields >> hex >> mnemonic >> operand;
        return operand;
    };
    EXPECT_EQ(operandOf(36), "$x$");
    EXPECT_EQ(operandOf(44), "$unknown$");
    EXPECT_EQ(operandOf(52), "true");
    EXPECT_EQ(operandOf(60), "-5");
    // The source line names no operand, yet the listing shows the number -1 for it.
    EXPECT_EQ(operandOf(72), "-1");
    // An instruction without operand text still gets its mnemonic padded to the operand column,
    // hence the trailing spaces.
    EXPECT_EQ(LineAt(p.bytes, 76), "0000004c : 0001520c                 add.i.v   \n");
}

TEST_F(DisasmTest, StringOperandsComeFromTheLoadedStringTable) {
    mbtest::GameDataWriter w;
    // Assembling against the writer's own string list makes the index inside push.s agree with the
    // table that Build writes. Index 99 has no entry there and must show a placeholder.
    AsmProgram p = AssembleOrFail("push.s \"hello\"\npush.s 99\n", &w.Strings());
    w.AddCode("c", p);
    std::vector<uint8_t> image = w.Build();
    w.InstallCodeTables(image);
    // Two push.s instructions of 8 bytes each make the 16 bytes, which is why the second one is
    // read at offset 8.
    std::vector<uint8_t> code(image.begin() + w.Layout().codeBytecode[0], image.begin() + w.Layout().codeBytecode[0] + 16);
    EXPECT_NE(LineAt(code, 0).find("push.s    \"hello\"\n"), std::string::npos) << LineAt(code, 0);
    EXPECT_NE(LineAt(code, 8).find("\"<string 99>\""), std::string::npos) << LineAt(code, 8);
}

// Whatever the bytes say, the disassembler stays inside the block and the walk ends.
TEST_F(DisasmTest, CutOffInstructionsStayInsideTheBlock) {
    // Each block ends before its instruction does: 2 of the 8 bytes of a double, half of an
    // instruction word, and a break word whose following operand word is absent.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* hex;
    } cases[] = {
        {"double operand missing", {0x00, 0x00, 0x00, 0xC0, 0x01, 0x02}, "0000"},
        {"word cut short", {0x01, 0x02}, ""},
        {"operand of a break word missing", {0xF5, 0xFF, 0x02, 0xFF}, ""},
    };
    for (const Case& c : cases) {
        // A heap copy of exactly the block's size lets the sanitizer catch any read beyond it.
        std::vector<uint8_t> exact(c.bytes);
        // Starting from -1 shows that the offset really was written. It must equal the block size,
        // so that a loop stepping from instruction to instruction stops there.
        int32_t next = -1;
        std::string line = LineAt(exact, 0, &next);
        EXPECT_EQ(next, static_cast<int32_t>(exact.size())) << c.name;
        EXPECT_NE(line.find("<truncated>"), std::string::npos) << c.name << ": " << line;
    }
    // An offset at or past the end gives the end and no text.
    std::vector<uint8_t> one = {0, 0, 0, 0x9C};
    int32_t next = 0;
    EXPECT_EQ(LineAt(one, 4, &next), "");
    EXPECT_EQ(next, 4);
}

// Every opcode family: assembling and disassembling gives back the source mnemonic and the
// emitted bytes.
TEST_F(DisasmTest, AssembledCodeDisassemblesToItsMnemonicsAndBytes) {
    // Holds one instruction per line, because the loop below pairs each line with its entry in
    // lineOffsets. The first line is a bare label.
    const char* source =
        "top:\n"
        "popv.v.v self\n"
        "conv.i.v\n"
        "conv.v.b truth\n"
        "mul.d.d\n"
        "div.i.i dyn\n"
        "rem.l.l\n"
        "mod.d.i\n"
        "add.v.v num\n"
        "sub.f.f\n"
        "and.b.b\n"
        "or.i.l\n"
        "xor.i.i mode=1\n"
        "neg.d.d\n"
        "not.b.b dyn\n"
        "shl.i.i\n"
        "shr.i.i unsigned\n"
        "set.d.d le\n"
        "set.v.v seq\n"
        "pop.v.i self $x$\n"
        "pop.v.v local $x$ []\n"
        "pop.i.v global $x$ +wr\n"
        "pop.v.~ holder $x$\n"
        "pop.e.v imm=0x0102\n"
        "pushv.v other\n"
        "push.i.e -1\n"
        "dup.v 3\n"
        "dup.i swap 1 2\n"
        "call.v 2\n"
        "ret.v\n"
        "exit.i\n"
        "popz.v\n"
        "b top\n"
        "bt end\n"
        "bf top\n"
        "pushenv end struct\n"
        "popenv top\n"
        "popenv drop\n"
        "push.d -2.25\n"
        "push.f 0.25\n"
        "push.i 70000\n"
        "push.l 1234567890123\n"
        "push.b false\n"
        "push.s \"a\\\"b\"\n"
        "push.ds 3\n"
        "push.e -5\n"
        "push.u\n"
        "push.v self $x$\n"
        "push.v stack $x$ [] +id\n"
        "push.l.v $x$\n"
        "push.g.v #3\n"
        "push.b.v #12\n"
        "call.i some_function 2\n"
        "call.i 100001 0\n"
        "break\n"
        "break 5\n"
        "chkindex\n"
        "pushaf\n"
        "popaf\n"
        "pushac\n"
        "setowner\n"
        "isstaticok\n"
        "setstatic\n"
        "savearef\n"
        "restorearef\n"
        "isnullish\n"
        "pushref 14:7\n"
        "pushref fn:some_function\n"
        "end: .word 0x01234567\n";
    FixedIds ids(xSlot);
    AsmProgram p = AssembleOrFail(source, &ids);
    std::istringstream lines(source);
    std::string text;
    size_t checked = 0;
    for (size_t i = 0; std::getline(lines, text); ++i) {
        // A negative offset marks a line that emitted nothing, here the bare label.
        int32_t at = p.lineOffsets.at(i);
        if (at < 0) continue;
        std::string mnemonic = text.substr(0, text.find_first_of(" \n"));
        // For the last line this strips "end:" and leaves .word as the mnemonic and the rest as
        // the text.
        if (mnemonic.back() == ':') {  // "label: instruction"
            text = text.substr(text.find(' ') + 1);
            mnemonic = text.substr(0, text.find(' '));
        }
        int32_t next = 0;
        std::string line = LineAt(p.bytes, at, &next);
        // Skips the offset column, so the first field read is the hex bytes.
        std::istringstream fields(line.substr(line.find(" : ") + 3));
        std::string hex, shown;
        fields >> hex >> shown;
        // Checks two things at once: the printed bytes, and that next lies exactly at the end of
        // the instruction, since the expected text is cut from at to next.
        EXPECT_EQ(hex, Hex(p.bytes, at, next)) << text;
        // Mnemonics of ten characters or more run into the operand column; a raw word that is
        // no instruction shows as "unknown" with its type suffixes.
        const std::string want = mnemonic == ".word" ? "unknown" : mnemonic;
        // Only the beginning is compared, as the field may go on with operand text or type
        // suffixes.
        EXPECT_EQ(shown.substr(0, want.size()), want) << text;
        ++checked;
    }
    // Each line ends in a newline and only the bare label is skipped, so the number of checks is
    // the newline count less one. This catches instructions passed over by the continue above.
    EXPECT_EQ(checked, static_cast<size_t>(std::count(source, source + std::strlen(source), '\n') - 1));
    // Forward and backward branches show their byte targets.
    int32_t bt = p.lineOffsets[33];
    EXPECT_NE(LineAt(p.bytes, bt).find(std::string("0x") + [&] {
        char b[9];
        std::snprintf(b, sizeof b, "%08x", p.labels.at("end"));
        return std::string(b);
    }()), std::string::npos);
}

// ------------------------------------------------------------------------------------------
// Line information
// ------------------------------------------------------------------------------------------

class LineInfoTest : public testing::Test {
protected:
    // Indexes are kept by text address, and a later test may place another text at the same
    // address, so they are all dropped here.
    void TearDown() override { Code_FreeLineIndexes(); }
};

// The file name comes back as an allocated string that the caller must release through
// MemoryManager; it is copied out first, and a null one reads as empty.
int32_t LineOf(const char* text, int32_t position, std::string* name = nullptr) {
    VMLinePair pair{0, position};
    char* file = nullptr;
    int32_t line = Code_GetLineNumber(&pair, text, &file);
    if (name) *name = file ? file : "";
    MemoryManager::Free(file);
    return line;
}

TEST_F(LineInfoTest, PositionsMapToLinesAndDirectives) {
    // Characters: "a\n" (0-1), "b\n" (2-3), " #line lib.qel 10\n" (4-21), "c\n" (22-23), "d" (24).
    static const char text[] = "a\nb\n #line lib.qel 10\nc\nd";
    struct Row {
        int32_t position;
        int32_t line;
        const char* file;
    } rows[] = {
        {0, 1, ""},  {1, 2, ""},  // the newline itself starts the next line's range
        {2, 2, ""},  {3, 10, "lib.qel"}, {5, 10, "lib.qel"}, {22, 11, "lib.qel"}, {24, 12, "lib.qel"},
        {25, -1, ""}, {-1, -1, ""},
    };
    for (const Row& r : rows) {
        std::string file;
        EXPECT_EQ(LineOf(text, r.position, &file), r.line) << "position " << r.position;
        EXPECT_EQ(file, r.file) << "position " << r.position;
    }
    static const char oneLine[] = "x = 1; y = 2;";
    for (int32_t d : {0, 5, 12}) EXPECT_EQ(LineOf(oneLine, d), 1);
    // Positions count characters, not bytes.
    static const char utf8[] = "\xC3\xA9\xC3\xA9\nz";
    EXPECT_EQ(LineOf(utf8, 2), 2);
    EXPECT_EQ(LineOf(utf8, 3), 2);
    EXPECT_EQ(Code_GetLineNumber(nullptr, text), -1);
}

// The index belongs to the text's address: a text rewritten in place keeps its old lines until
// its owner forgets the index.
TEST_F(LineInfoTest, ForgettingATextRebuildsItsIndex) {
    char text[16] = "a\nb\nc";
    EXPECT_EQ(LineOf(text, 4), 3);
    std::strcpy(text, "abcd\ne");
    EXPECT_EQ(LineOf(text, 4), 3);
    Code_ForgetLineIndex(text);
    EXPECT_EQ(LineOf(text, 4), 2);
}

TEST_F(LineInfoTest, PairLookupTakesTheLastOffsetNotAbovePc) {
    const int32_t table[] = {0, 10, 8, 20, 24, 30, 99};  // three pairs and half of a fourth
    VMLinePair pair{};
    struct Row {
        int32_t pc;
        bool found;
        int32_t position;
    } rows[] = {{0, true, 10}, {4, true, 10}, {8, true, 20}, {23, true, 20}, {24, true, 30}, {1000, true, 30}};
    // For example, pc 23 lies between the offsets 8 and 24 and takes the pair at 8. A pc far past
    // the last offset keeps the last whole pair, and the odd 99 is ignored.
    for (const Row& r : rows) {
        EXPECT_EQ(Code_FindLinePair(table, sizeof table, r.pc, &pair), r.found) << r.pc;
        EXPECT_EQ(pair.position, r.position) << r.pc;
    }
    const int32_t late[] = {8, 1};
    // No pair applies when the first offset, 8, is already above the pc.
    EXPECT_FALSE(Code_FindLinePair(late, sizeof late, 4, &pair));
    EXPECT_FALSE(Code_FindLinePair(nullptr, 0, 4, &pair));
    // The size is in bytes: 7 is less than one pair of 8, so the table counts as empty.
    EXPECT_FALSE(Code_FindLinePair(table, 7, 4, &pair));
    EXPECT_EQ(Code_GetLineOfPc(nullptr, 0, "a", 0), -1);
}

TEST_F(LineInfoTest, SourceLineTextIsTheWholeLineBounded) {
    static const char text[] = "first\nsecond line\nthird";
    // Position 9 falls in the middle of the second line, which spans 6 to 16, yet the text
    // returned starts at the line's beginning.
    VMLinePair pair{0, 9};
    EXPECT_STREQ(Code_GetSourceLineText(&pair, text), "second line");
    pair.position = 0;
    EXPECT_STREQ(Code_GetSourceLineText(&pair, text), "first");
    pair.position = 500;  // beyond the text: the last line
    EXPECT_STREQ(Code_GetSourceLineText(&pair, text), "third");
    EXPECT_STREQ(Code_GetSourceLineText(nullptr, text), "<unknown source line>");
    // A long line of two-byte characters is cut at a character boundary within 255 bytes.
    std::string longLine;
    // Makes 400 bytes. A cut at 255 would split the 128th character, so 127 whole ones remain,
    // which is 254 bytes.
    for (int i = 0; i < 200; ++i) longLine += "\xC3\xA9";
    pair.position = 3;
    const char* shown = Code_GetSourceLineText(&pair, longLine.c_str());
    EXPECT_EQ(std::strlen(shown), 254u);
    EXPECT_EQ(std::string(shown), longLine.substr(0, 254));
}

TEST(CallStackTest, NoRunningCodeGivesTheOutsideText) {
    char* text = VM_GetCallStackText();
    EXPECT_STREQ(text, "allocated_outside_vm:-1");
    MemoryManager::Free(text);
    // The counter travels through the callback's user pointer; it must stay 0, as no frame means
    // no call.
    int calls = 0;
    EXPECT_EQ(VM_GetCallStackFrames(100, [](void* n, const char*) { ++*static_cast<int*>(n); }, &calls), 0);
    EXPECT_EQ(calls, 0);
}

// Two contexts, the inner one with a nested script frame: the text lists the running frame,
// then its caller, then the outer context, innermost first.
TEST(CallStackTest, FramesOfEveryContextInnermostFirst) {
    // One block serves both contexts: the outer one has the lower 2048 bytes as its stack, the
    // inner one the upper half.
    std::vector<uint8_t> block(4096);
    VMBuffer callerBuffer;
    VMExec outer{};
    outer.name = "outer_event";
    outer.stackBlock = block.data();
    outer.stackEnd = block.data() + 2048;
    outer.stackSize = 2048;
    VMExec inner{};
    inner.name = "script_b";
    inner.outer = &outer;
    inner.stackBlock = block.data() + 2048;
    inner.stackEnd = block.data() + 4096;
    inner.stackSize = 2048;
    // One nested frame goes with one marker, and previousMarker is -1 because no earlier marker
    // exists.
    inner.nestedFrames = 1;
    VMFrameMarker marker{};
    marker.magic = VM_FRAME_MAGIC;
    marker.previousMarker = -1;
    marker.callerBuffer = &callerBuffer;
    CCode callerCode(-1);
    callerCode.name = "script_a";
    marker.callerCode = &callerCode;
    // Puts the marker 256 bytes below the end of the inner stack, inside that context's own range.
    inner.frameMarker = inner.stackEnd - 256;
    VM_WriteMarker(inner.frameMarker, marker);
    outer.inner = &inner;

    // The contexts are locals of this test, so the global must be put back before they go out of
    // scope.
    VMExec* saved = g_pCurrentExec;
    g_pCurrentExec = &inner;
    char* text = VM_GetCallStackText();
    // Neither the contexts nor the caller code were given a line table, so every line number is
    // -1.
    EXPECT_STREQ(text, "script_b:-1\nscript_a:-1\nouter_event:-1\n");
    MemoryManager::Free(text);
    std::vector<std::string> frames;
    auto take = [](void* v, const char* t) { static_cast<std::vector<std::string>*>(v)->push_back(t); };
    // The limit cuts the list from the innermost end, and the result is the number of frames
    // delivered. The callback gets the bare name here, without the line suffix of the text form.
    EXPECT_EQ(VM_GetCallStackFrames(2, take, &frames), 2);
    EXPECT_EQ(frames, (std::vector<std::string>{"script_b", "script_a"}));
    frames.clear();
    EXPECT_EQ(VM_GetCallStackFrames(100, take, &frames), 3);
    // A zero or negative limit delivers nothing.
    EXPECT_EQ(VM_GetCallStackFrames(0, take, &frames), 0);
    EXPECT_EQ(VM_GetCallStackFrames(-3, take, &frames), 0);
    g_pCurrentExec = saved;
}

TEST_F(LineInfoTest, FrameLinesComeFromTheHeldTable) {
    static const char source[] = "a = 1;\nb = 2;\nc = 3;";
    // Pairs of code offset and character position: the lines of the source start at characters 0,
    // 7 and 14.
    const int32_t pairs[] = {0, 0, 8, 7, 16, 14};
    VMBuffer holder;
    // The buffer holds raw bytes, so the table is passed as a byte pointer with its size in bytes,
    // not in entries.
    holder.bytecode = reinterpret_cast<const uint8_t*>(pairs);
    holder.length = sizeof pairs;
    EXPECT_EQ(Code_GetFrameLine(&holder, source, 4), 1);
    EXPECT_EQ(Code_GetFrameLine(&holder, source, 12), 2);
    EXPECT_EQ(Code_GetFrameLine(&holder, source, 40), 3);
    EXPECT_STREQ(Code_GetFrameSourceLine(&holder, source, 12), "b = 2;");
    EXPECT_EQ(Code_GetFrameLine(nullptr, source, 12), -1);
    EXPECT_STREQ(Code_GetFrameSourceLine(nullptr, source, 12), "<unknown source line>");
    holder.bytecode = nullptr;  // the holder does not own the table
}

}  // namespace

// Each frame's line comes from its own line table at its own position: the running frame at the
// instruction being executed, a caller at the place it returns to.
TEST(CallStackTest, FramesCarryTheLinesOfTheirPositions) {
    static const char source[] = "a = 1;\nb = 2;\nc = 3;";
    const int32_t pairs[] = {0, 0, 8, 7, 16, 14};
    VMBuffer table;
    table.bytecode = reinterpret_cast<const uint8_t*>(pairs);
    table.length = sizeof pairs;
    VMBuffer callerBuffer;
    std::vector<uint8_t> block(2048);
    VMExec ctx{};
    ctx.name = "script_b";
    ctx.stackBlock = block.data();
    ctx.stackEnd = block.data() + block.size();
    ctx.stackSize = static_cast<int32_t>(block.size());
    ctx.lineTable = &table;
    ctx.lineSource = source;
    ctx.currentPc = 12;
    ctx.nestedFrames = 1;
    VMFrameMarker marker{};
    marker.magic = VM_FRAME_MAGIC;
    marker.previousMarker = -1;
    marker.callerBuffer = &callerBuffer;
    CCode callerCode(-1);
    callerCode.name = "script_a";
    marker.callerCode = &callerCode;
    // The caller is resolved through the table and source of its own code object, not through
    // those of the context.
    callerCode.lineTable = &table;
    callerCode.lineSource = source;
    marker.returnPc = 20;
    ctx.frameMarker = ctx.stackEnd - 256;
    VM_WriteMarker(ctx.frameMarker, marker);

    VMExec* saved = g_pCurrentExec;
    g_pCurrentExec = &ctx;
    char* text = VM_GetCallStackText();
    EXPECT_STREQ(text, "script_b:2\nscript_a:3\n");
    MemoryManager::Free(text);
    VMCodeLocation where{};
    ASSERT_TRUE(VM_GetCurrentLocation(&where));
    EXPECT_EQ(where.line, 2);
    EXPECT_STREQ(where.sourceLine, "b = 2;");
    g_pCurrentExec = saved;
    table.bytecode = nullptr;  // the buffer does not own the table
    callerCode.lineTable = nullptr;  // nor does the code
}
