#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/StringTable.h"
#include "support/Assembler.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Interpreter/VM_Instruction.h"
#include "Files/Runner/Run_Settings.h"

void VM_RegisterCallHandlers();
void VM_RegisterBreakHandlers();

namespace {

// ---- Encoding ----

TEST(VMInstructionTest, LengthsFollowTheOperandBitAndTheFirstType) {
    struct Case {
        uint32_t word;
        int length;
    } cases[] = {
        {0xC0000000u, 12},  // push.d
        {0xC0030000u, 12},  // push.l
        {0xC0020000u, 8},   // push.i
        {0xC0050000u, 8},   // push.v (variable reference word)
        {0xC0060000u, 8},   // push.s
        {0xC0070000u, 8},   // push.ds: a debugger string index
        {0xC00F0000u, 4},   // push.e: immediate only
        {0x45080000u, 4},   // operand bit with a data-less type
        {0x0C000000u, 4},   // add.d.d: no operand bit, whatever the types say
        {0x9C050000u, 4},
        {0xFFFF0000u, 4},   // the breakpoint word fits over any instruction
        {0xFF02FFF5u, 8},   // pushref carries a 32-bit operand
        {0xD9020000u, 8},   // call.i with the function id
        {0x99050000u, 4},   // callv: callee on the stack
    };
    for (const Case& c : cases) {
        uint8_t bytes[4];
        std::memcpy(bytes, &c.word, 4);
        EXPECT_EQ(VMInstruction_Length(bytes, 0), c.length) << std::hex << c.word;
    }
}

TEST(VMInstructionTest, DecodesBranchesImmediatesAndNames) {
    EXPECT_EQ(VMInstruction_BranchOffset(VMInstruction_MakeBranch(VMO_B, 1)), 4);
    EXPECT_EQ(VMInstruction_BranchOffset(0xB67FFFFFu), -4);
    EXPECT_EQ(VMInstruction_BranchOffset(VMInstruction_MakeBranch(VMO_BT, VMI_BRANCH_FIELD_MIN)), -(1 << 24));
    EXPECT_EQ(VMInstruction_Immediate(0x8400FFFFu), -1);
    EXPECT_EQ(VMInstruction_Operation(0xD9020000u), VMInstruction_Operation(0x99050000u));

    struct Name {
        uint32_t word;
        const char* name;
    } names[] = {
        {0x99050000u, "call"}, {0xD9020000u, "call"},  {0xFFFF0000u, "break"},  {0xFF0FFFFFu, "chkindex"},
        {0xFF0FFFF5u, "pushref"}, {0xFF0FFFF4u, "break"}, {0xFF0F0001u, "break"}, {0x01000000u, "unknown"},
        {0xC1050000u, "push.l"}, {0x84000000u, "push.i"},
    };
    for (const Name& n : names) EXPECT_STREQ(VMOpcode_Name(VMInstruction_Opcode(n.word), n.word), n.name);
    EXPECT_STREQ(VMType_Suffix(7), ".ds");
    EXPECT_STREQ(VMType_Suffix(12), "");
    EXPECT_EQ(VMType_StackSize(VMT_DEBUGSTRING), 8);
    EXPECT_EQ(VMType_StackSize(VMT_IMMEDIATE), 0);
}

// ---- Running code ----

// A one-entry program assembled from text, with its own string table image.
class VMTest : public testing::Test {
protected:
    void SetUp() override {
        Variable_InitNameTables(0, 8);  // game code is "loaded": errors raise exceptions
        Run_SetErrorsShown(false);
        g_ErrorState = ErrorState{};
        g_CodeTables = CodeGameTables{};
        inUseBefore = VMStackPool_InUseCount();
    }
    void TearDown() override {
        codes.clear();
        // The frame tests stand in for the call and break families: put the real ones back.
        VM_RegisterCallHandlers();
        VM_RegisterBreakHandlers();
        g_CodeTables = CodeGameTables{};
        RefString_ReleaseIfAny(g_ErrorState.lastText);
        g_ErrorState = ErrorState{};
        Variable_FreeNameTables();
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_EQ(VMStackPool_InUseCount(), inUseBefore);
    }

    // Lays the strings out as the game data does: offsets to {u32 length, text, NUL}.
    void UseStrings(const std::vector<std::string>& strings) {
        mbtest::InstallStringTable(strings, image, offsets);
    }

    CCode* Make(const std::vector<uint8_t>& bytes, int32_t args = 0, int32_t start = 0, const char* name = "test") {
        blocks.push_back(std::make_unique<std::vector<uint8_t>>(bytes));
        auto code = std::make_unique<CCode>(-1);
        code->buffer = new VMBuffer();
        code->buffer->bytecode = blocks.back()->data();
        code->buffer->length = static_cast<int32_t>(bytes.size());
        code->argumentCount = args;
        code->startOffset = start;
        code->name = name;
        codes.push_back(std::move(code));
        return codes.back().get();
    }
    CCode* Asm(const std::string& source, int32_t args = 0) {
        mbtest::AsmStringList strings;
        mbtest::AsmProgram program = mbtest::AssembleOrFail(source, &strings);
        if (!strings.strings.empty()) UseStrings(strings.strings);
        return Make(program.bytes, args);
    }
    static std::vector<uint8_t> Words(const std::vector<uint32_t>& words) {
        std::vector<uint8_t> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        return bytes;
    }

    RValue Run(CCode* code, int32_t argc = 0, RValue* args = nullptr) {
        RValue result;
        RValue_SetUndefined(&result);
        VM_ExecuteCode(code, nullptr, nullptr, &result, nullptr, argc, args);
        return result;
    }
    // The text of the error that running the code raises ("" when it raises none).
    std::string RunError(CCode* code) {
        try {
            RValue result = Run(code);
            RValue_Free(&result);
        } catch (const XQQELException& e) {
            const char* text = XQQELException_GetLongMessage(&e.Value());
            return text != nullptr ? text : "<no text>";
        }
        return "";
    }

    int32_t inUseBefore = 0;
    std::vector<uint8_t> image;
    std::vector<uint8_t> offsets;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> blocks;
    std::vector<std::unique_ptr<CCode>> codes;
};

TEST_F(VMTest, ConstantPushesBecomeTheResult) {
    struct Case {
        const char* source;
        uint32_t kind;
        double real;
        int64_t integer;
    } cases[] = {
        {"push.d 2.5\nconv.d.v\nret.v", VALUE_REAL, 2.5, 0},
        {"push.f 0.25\nconv.f.v\nret.v", VALUE_REAL, 0.25, 0},
        {"push.i 70000\nconv.i.v\nret.v", VALUE_REAL, 70000, 0},  // whole ints arrive as numbers
        {"push.l 1234567890123\nconv.l.v\nret.v", VALUE_INT64, 0, 1234567890123},
        {"push.b true\nconv.b.v\nret.v", VALUE_BOOL, 1.0, 0},
        {"push.e -5\nconv.i.v\nret.v", VALUE_REAL, -5, 0},
        {"push.i.e 0xFFFF\nconv.i.v\nret.v", VALUE_REAL, -1, 0},
        // A raw value returned from the outermost frame still arrives as a whole value.
        {"push.l 77\nret.l", VALUE_INT64, 0, 77},
        {"push.d 1.5\nexit.i", VALUE_UNDEFINED, 0, 0},  // exit leaves no result
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        RValue result = Run(Asm(c.source));
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind == VALUE_REAL || c.kind == VALUE_BOOL) {
            EXPECT_EQ(result.val, c.real);
        } else if (c.kind == VALUE_INT32) {
            EXPECT_EQ(result.v32, c.integer);
        } else if (c.kind == VALUE_INT64) {
            EXPECT_EQ(result.v64, c.integer);
        }
    }
}

TEST_F(VMTest, PushesOfAStringTableEntryShareOneRecord) {
    // Every push takes a reference of its own to the entry's one record (a dropped copy gives
    // its own back), and the record outlives the values that held it.
    RValue result = Run(Asm("push.s \"hello\"\nconv.s.v\npush.s \"hello\"\ndup.s 0\npopz.s\nconv.s.v\npopz.v\nret.v"));
    ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_STRING));
    ASSERT_NE(result.str, nullptr);
    EXPECT_STREQ(result.str->text, "hello");
    EXPECT_EQ(result.str, Code_KnownConstantString(0));
    EXPECT_EQ(mbtest::References(result.str), 1);
    RefString* const shared = result.str;
    RValue_Free(&result);
    EXPECT_EQ(mbtest::References(shared), 0);
    EXPECT_STREQ(shared->text, "hello");
}

TEST_F(VMTest, RawTextsBecomeValuesThatHoldTheirOneReference) {
    // conv.s.v moves the raw text's reference into the value, whatever made the text: a copy
    // counted twice would never be freed, one not counted would be freed under the value.
    const struct {
        const char* source;
        const char* text;
    } cases[] = {
        {"push.d 12\nconv.d.s\nconv.s.v\nret.v", "12"},
        {"push.i 7\nconv.i.s\ndup.s 0\nconv.s.v\npopz.v\nconv.s.v\nret.v", "7"},
        {"push.s \"x\"\nconv.s.v\npush.s \"y\"\nconv.s.v\nadd.v.v\nret.v", "xy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        RValue result = Run(Asm(c.source));
        ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_STRING));
        ASSERT_NE(result.str, nullptr);
        EXPECT_STREQ(result.str->text, c.text);
        EXPECT_EQ(mbtest::References(result.str), 1);
        RValue_Free(&result);
    }
}

TEST_F(VMTest, BranchesFollowTheirConditions) {
    // bt/bf pop a 4-byte condition whatever happens; any non-zero bit counts as true.
    const char* source = R"(
        push.i 0x100
        bt yes
        push.d 1
        b out
    yes:
        push.i 0
        bf no
        push.d 2
        b out
    no:
        push.d 3
    out:
        conv.d.v
        ret.v
    )";
    const uint32_t branchesBefore = g_VMBranchCount;
    RValue result = Run(Asm(source));
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(result.val, 3.0);
    EXPECT_EQ(g_VMBranchCount - branchesBefore, 2u);
}

TEST_F(VMTest, DupCopiesAndSwapsElements) {
    // Copy mode: two ints copied above themselves, then the top four are popped pairwise.
    RValue copied = Run(Asm("push.i 1\npush.i 2\ndup.i 1\npopz.i\nconv.i.v\nret.v"));
    EXPECT_EQ(copied.val, 1.0);  // the stack was 1 2 1 2 (top last): after one pop, 1 is on top
    // Swap mode with values: c = 1 top value goes below d = 2 values.
    RValue swapped = Run(Asm(R"(
        push.d 1
        conv.d.v
        push.d 2
        conv.d.v
        push.d 3
        conv.d.v
        dup.v swap 1 2
        ret.v
    )"));
    EXPECT_EQ(swapped.val, 2.0);  // order now 3 1 2 (bottom to top)
}

TEST_F(VMTest, WordSwapsAndCopiesKeepEveryElement) {
    // Six ints, 1 at the bottom; after the swap each depth is read back by popping down to it.
    // Small groups and larger ones take different paths.
    struct Swap {
        int top, below;
        std::vector<int32_t> topFirst;  // the stack after the swap, top element first
    } swaps[] = {
        {1, 1, {5, 6, 4, 3, 2, 1}}, {1, 2, {5, 4, 6, 3, 2, 1}}, {2, 1, {4, 6, 5, 3, 2, 1}},
        {2, 2, {4, 3, 6, 5, 2, 1}}, {1, 4, {5, 4, 3, 2, 6, 1}}, {4, 1, {2, 6, 5, 4, 3, 1}},
        {5, 1, {1, 6, 5, 4, 3, 2}}, {1, 5, {5, 4, 3, 2, 1, 6}},
    };
    for (const Swap& c : swaps) {
        for (size_t depth = 0; depth < c.topFirst.size(); ++depth) {
            std::string source = "push.i 1\npush.i 2\npush.i 3\npush.i 4\npush.i 5\npush.i 6\ndup.i swap " +
                                 std::to_string(c.top) + " " + std::to_string(c.below) + "\n";
            for (size_t i = 0; i < depth; ++i) source += "popz.i\n";
            source += "conv.i.v\nret.v";
            SCOPED_TRACE(source);
            RValue result = Run(Asm(source.c_str()));
            EXPECT_EQ(result.val, c.topFirst[depth]);
        }
    }
    // Copies of one word and of one double word sit above their originals.
    EXPECT_EQ(Run(Asm("push.i 7\ndup.i 0\nadd.i.i\nconv.i.v\nret.v")).val, 14.0);
    EXPECT_EQ(Run(Asm("push.d 1.5\ndup.d 0\nadd.d.d\nconv.d.v\nret.v")).val, 3.0);
    // More than the frame holds is refused before the code runs, never read from below the frame.
    EXPECT_NE(RunError(Asm("push.i 1\ndup.i swap 1 1\nret.i")).find("moves nothing as plain bytes"), std::string::npos);
    EXPECT_NE(RunError(Asm("dup.i 0\nret.i")).find("moves nothing as plain bytes"), std::string::npos);
}

TEST_F(VMTest, DupOfAValueTakesAReference) {
    // Had the copy not taken its own reference, popping it would free the record under the result.
    RValue result = Run(Asm("push.s \"x\"\nconv.s.v\ndup.v 0\npopz.v\nret.v"));
    ASSERT_EQ(result.kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(result.str->text, "x");
    EXPECT_EQ(mbtest::References(result.str), 1);
    RValue_Free(&result);
}

TEST_F(VMTest, ValidationRejectsCodeThatCouldLeaveItsBounds) {
    UseStrings({"only"});
    struct Case {
        std::vector<uint32_t> words;
        int32_t start;
        const char* expected;
    } cases[] = {
        {{0x01000000u}, 0, "unknown instruction"},
        {{0xC0000000u, 0}, 0, "runs past the end"},                       // push.d missing half its operand
        {{0xB6000003u, 0x9C050000u}, 0, "not an instruction"},            // b to the end + 4
        {{0xB67FFFFFu}, 0, "not an instruction"},                         // b before the start
        {{0xB6000002u, 0xC0020000u, 7, 0x9C050000u}, 0, "not an instruction"},  // into an operand
        {{0xC0060000u, 1, 0x9C050000u}, 0, "string index 1"},
        {{0xC0070000u, 0, 0x9C050000u}, 0, "debugger string index 0"},
        {{0x80020000u}, 0, "\"pushv\""},                                  // pushv of a raw type
        {{0xC1020000u, 5, 0x9C050000u}, 0, "no variable operand"},        // push.l.i: a fast push needs a reference
        {{0x455F0101u}, 0, "stack shuffle"},                              // o = 4 < element size 16
        {{0xC0020000u, 1, 0x9C050000u}, 4, "start offset 4"},            // start inside an operand
    };
    for (const Case& c : cases) {
        CCode* code = Make(Words(c.words), 0, c.start);
        SCOPED_TRACE(c.expected);
        EXPECT_NE(RunError(code).find(c.expected), std::string::npos) << RunError(code);
    }
    // A block whose length is not whole words is rejected before anything is read.
    CCode* odd = Make({0x9C, 0x00, 0x05});
    EXPECT_FALSE(odd->buffer->Prepare());
    EXPECT_NE(std::string(odd->buffer->error).find("whole number"), std::string::npos);
}

TEST_F(VMTest, PoppingPastTheFrameStopsTheRun) {
    // popz.v on an empty frame: the code is refused and everything is given back.
    EXPECT_NE(RunError(Asm("popz.v\npopz.v\nret.v")).find("popz.v at offset 0 finds nothing where it takes a value"),
              std::string::npos);
    // The same with errors suppressed: the code simply ends.
    g_ErrorState.suppressed = true;
    EXPECT_EQ(RunError(Asm("popz.v\npopz.v\npush.d 1\nconv.d.v\nret.v")), "");
    g_ErrorState.suppressed = false;
    // A dup of more elements than the frame holds.
    EXPECT_NE(RunError(Asm("push.i 1\ndup.v 20\nret.v")).find("moves nothing as plain bytes"), std::string::npos);
}

TEST_F(VMTest, SharedBytecodeSharesTablesUntilTheLastUserGoes) {
    std::vector<uint8_t> bytes = Words({0xC0000000u, 0, 0x40000000u, 0x07500000u, 0x9C050000u});
    blocks.push_back(std::make_unique<std::vector<uint8_t>>(bytes));
    const uint8_t* shared = blocks.back()->data();
    auto a = std::make_unique<CCode>(-1);
    auto b = std::make_unique<CCode>(-1);
    for (CCode* c : {a.get(), b.get()}) {
        c->buffer = new VMBuffer();
        c->buffer->bytecode = shared;
        c->buffer->length = static_cast<int32_t>(bytes.size());
    }
    ASSERT_TRUE(a->buffer->Prepare());
    ASSERT_TRUE(b->buffer->Prepare());
    EXPECT_EQ(a->buffer->handlers, b->buffer->handlers);
    EXPECT_EQ(VMBuffer_FindCached(shared), a->buffer);
    a.reset();  // the owner goes first
    EXPECT_EQ(VMBuffer_FindCached(shared), nullptr);
    RValue result = Run(b.get());
    EXPECT_EQ(result.val, 2.0);
    // A buffer made later over the same address prepares tables of its own.
    auto c = std::make_unique<CCode>(-1);
    c->buffer = new VMBuffer();
    c->buffer->bytecode = shared;
    c->buffer->length = static_cast<int32_t>(bytes.size());
    ASSERT_TRUE(c->buffer->Prepare());
    EXPECT_NE(c->buffer->handlers, b->buffer->handlers);
}

// ---- Frames: a test call instruction stands in for the call family ----

CCode* g_callee = nullptr;
int32_t g_depth = 0;
int32_t g_maxDepth = 0;
std::vector<std::pair<int32_t, std::vector<uint32_t>>> g_probes;

// call.i ID N: frames g_callee until g_maxDepth frames are open, then pushes the depth.
uint8_t* TestCall(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec* ctx) {
    if (g_depth < g_maxDepth) {
        ++g_depth;
        return VM_PushFrame(ctx, g_callee, sp, VMInstruction_Immediate(word), nullptr);
    }
    RValue depth;
    depth.val = g_depth;
    depth.flags = 0;
    depth.kind = VALUE_REAL;
    return VM_Push(sp, depth);
}

// "savearef" stands for a probe: records the argument count and kinds the code sees, sets
// argument 0 to 42, and raises an error when the immediate is 1.
uint8_t* TestProbe(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec*) {
    std::vector<uint32_t> kinds;
    for (int32_t i = 0; i < g_VMArgumentCount; ++i) kinds.push_back(g_VMArguments[i].kind);
    g_probes.emplace_back(g_VMArgumentCount, kinds);
    if (g_VMArgumentCount > 0) {
        RValue_Free(&g_VMArguments[0]);
        g_VMArguments[0].val = 42;
        g_VMArguments[0].kind = VALUE_REAL;
    }
    if ((word & 0xFFFF) == 1) ReportRuntimeError("probe failed");
    return sp;
}

class VMFrameTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        VM_RegisterHandler(VMOP_CALL, TestCall, nullptr);
        VM_RegisterPredecoded(VMPRE_CALL_SCRIPT, nullptr);
        VM_RegisterPredecoded(VMPRE_CALL_BUILTIN, nullptr);
        VM_RegisterHandler(VMOP_BREAK, TestProbe, nullptr);
        g_depth = 0;
        g_maxDepth = 0;
        g_probes.clear();
    }
};

TEST_F(VMFrameTest, DeepRecursionGrowsTheStackAndEveryFrameReturns) {
    // Each frame calls the next and returns what it got; ~2000 frames outgrow the 32 KB block
    // several times.
    CCode* rec = Asm("call.i 100000 0\nret.v");
    g_callee = rec;
    g_maxDepth = 2000;
    RValue result = Run(rec);
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(result.val, 2000.0);
}

TEST_F(VMFrameTest, NestedFramesReturnValuesZeroAndUndefined) {
    struct Case {
        const char* callee;
        uint32_t kind;
        double value;
    } cases[] = {
        {"push.d 7\nconv.d.v\nret.v", VALUE_REAL, 7.0},
        {"push.i 9\nret.i", VALUE_INT32, 9.0},      // a raw return arrives as a whole value
        {"push.d 7\nexit.i", VALUE_UNDEFINED, 0.0},
        {"push.d 7\npopz.d", VALUE_REAL, 0.0},      // ran off its end: the number 0
        {"ret.e", VALUE_UNDEFINED, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callee);
        g_callee = Asm(c.callee);
        g_depth = 0;
        g_maxDepth = 1;
        RValue result = Run(Asm("push.d 5\nconv.d.v\ncall.i 100000 1\nret.v"));
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind == VALUE_REAL) {
            EXPECT_EQ(result.val, c.value);
        } else if (c.kind == VALUE_INT32) {
            EXPECT_EQ(result.v32, static_cast<int32_t>(c.value));
        }
    }
}

TEST_F(VMFrameTest, ArgumentsArePaddedKeptAndHandedBack) {
    // The callee declares 3 arguments and is called with 1: the others read as undefined.
    g_callee = Asm("savearef\nexit.i", 3);
    g_maxDepth = 1;
    Run(Asm("push.d 5\nconv.d.v\ncall.i 100000 1\npopz.v\nsavearef\nexit.i"));
    ASSERT_EQ(g_probes.size(), 2u);
    EXPECT_EQ(g_probes[0].first, 3);
    EXPECT_EQ(g_probes[0].second, (std::vector<uint32_t>{VALUE_REAL, VALUE_UNDEFINED, VALUE_UNDEFINED}));
    EXPECT_EQ(g_probes[1].first, 0);  // the caller's own arguments are current again

    // A run with more arguments than declared keeps them all, and the caller sees the final
    // values; a big array gets a block sized for it.
    for (int32_t count : {2, 5000}) {
        g_probes.clear();
        std::vector<RValue> args(static_cast<size_t>(count));
        for (RValue& a : args) RValue_SetUndefined(&a);
        RValue_SetString(&args[0], "replaced");
        RValue_SetString(&args[count - 1], "kept");
        Run(Asm("savearef\nexit.i", 1), count, args.data());
        ASSERT_EQ(g_probes.size(), 1u);
        EXPECT_EQ(g_probes[0].first, count);
        EXPECT_EQ(args[0].kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(args[0].val, 42.0);
        EXPECT_STREQ(RValue_GetText(&args[count - 1]), "kept");
        for (RValue& a : args) RValue_Free(&a);
    }
}

TEST_F(VMFrameTest, AnErrorInANestedFrameLeavesTheCallerIntact) {
    // The error escapes from two frames deep into a caller that goes on: the context chain, the
    // argument globals and the stack block are all restored, and the VM runs again.
    g_callee = Asm("break 1\nret.e");
    g_maxDepth = 1;
    RValue outerArgs[1];
    outerArgs[0].val = 1;
    outerArgs[0].flags = 0;
    outerArgs[0].kind = VALUE_REAL;
    g_VMArgumentCount = 1;
    g_VMArguments = outerArgs;
    CCode* caller = Asm("push.d 5\nconv.d.v\ncall.i 100000 1\nret.v");
    EXPECT_NE(RunError(caller).find("probe failed"), std::string::npos);
    EXPECT_EQ(g_pCurrentExec, nullptr);
    EXPECT_EQ(g_VMArgumentCount, 1);
    EXPECT_EQ(g_VMArguments, outerArgs);
    EXPECT_EQ(VMStackPool_InUseCount(), inUseBefore);
    g_VMArgumentCount = 0;
    g_VMArguments = nullptr;
    EXPECT_EQ(Run(Asm("push.d 3\nconv.d.v\nret.v")).val, 3.0);
}

TEST_F(VMTest, NativeStackExhaustionEndsTheProcess) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    CCode* code = Asm("ret.e");
    EXPECT_EXIT(
        {
            VM_SetNativeStackReserve(size_t{1} << 40);
            Run(code);
        },
        testing::ExitedWithCode(1), "");
}

// ---- Code entries from game data ----

TEST(CodeEntryTest, RecordsOfBothLayoutsAndIndicesOutOfRange) {
    Variable_InitNameTables(0, 8);
    // Image: name "fn" at 4; a later-layout record at 8 whose bytecode lies at 40; an earlier-
    // layout record at 60 with its bytecode inline.
    std::vector<uint8_t> image(96, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&image[at], &v, 2); };
    std::memcpy(&image[4], "fn", 3);
    put32(8, 4);                     // name
    put32(12, 8);                    // length
    put16(16, 3);                    // locals
    put16(18, 0x4000 | 2);           // flag 2 (locals outlive the call), 2 arguments
    put32(20, 40 - 20);              // bytecode relative to this field
    put32(24, 4);                    // start offset
    put32(40, 0x9C0F0000u);
    put32(44, 0x9C0F0000u);
    put32(60, 0);                    // no name
    put32(64, 4);
    put32(68, 0x9C0F0000u);
    std::vector<uint8_t> table(8);
    uint32_t later = 8, earlier = 60;
    std::memcpy(&table[0], &later, 4);
    std::memcpy(&table[4], &earlier, 4);
    g_CodeTables = CodeGameTables{};
    g_CodeTables.data = image.data();
    g_CodeTables.dataSize = image.size();
    g_CodeTables.codeCount = 2;
    g_CodeTables.codeOffsets = table.data();

    const int32_t listedBefore = Code_EntryCount();
    {
        CCode a(0);
        EXPECT_STREQ(a.name, "fn");
        EXPECT_EQ(a.buffer->bytecode, image.data() + 40);
        EXPECT_EQ(a.buffer->length, 8);
        EXPECT_EQ(a.localsCount, 3);
        EXPECT_EQ(a.argumentCount, 2);
        EXPECT_EQ(a.flags, CODE_FLAG_LOCALS_OUTLIVE_CALL);
        EXPECT_EQ(a.startOffset, 4);
        EXPECT_EQ(Code_FirstEntry(), &a);
        EXPECT_EQ(Code_EntryCount(), listedBefore + 1);

        g_CodeTables.laterLayout = false;
        CCode b(1);
        EXPECT_EQ(b.name, nullptr);
        EXPECT_EQ(b.buffer->bytecode, image.data() + 68);
        EXPECT_EQ(b.startOffset, 0);
        EXPECT_EQ(b.argumentCount, 0);
        EXPECT_EQ(b.flags, 0);

        CCode beyond(5);
        EXPECT_EQ(beyond.buffer, nullptr);
        EXPECT_EQ(beyond.name, nullptr);
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_TRUE(Code_Execute(nullptr, nullptr, &beyond, &result));
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_UNDEFINED));

        // A constructor index keeps its flag but does not enter the list.
        CCode ctor(static_cast<int32_t>(0x80000000u));
        EXPECT_EQ(ctor.codeIndex, 0);
        EXPECT_NE(ctor.flags & CODE_FLAG_CONSTRUCTOR, 0);
        EXPECT_EQ(Code_EntryCount(), listedBefore + 3);
    }
    EXPECT_EQ(Code_EntryCount(), listedBefore);

    // A record whose bytecode would lie outside the image gets no code.
    g_CodeTables.laterLayout = true;
    put32(20, 0x7FFFFF00u);
    CCode bad(0);
    EXPECT_EQ(bad.buffer->bytecode, nullptr);
    EXPECT_EQ(bad.buffer->length, 0);
    g_CodeTables = CodeGameTables{};
    Variable_FreeNameTables();
}

// ---- The common instructions run in place; they must agree with their handlers ----

TEST_F(VMTest, TypedArithmeticKeepsOperandOrderResultKindsAndWrapping) {
    // Left operand pushed first; "sub.X.Y" has X on top (right) and Y below it (left). Variables
    // holding other kinds than reals take the handler's way, which must give the same answers.
    struct Case {
        const char* source;
        uint32_t kind;
        double value;
    } cases[] = {
        {"push.d 7\npush.d 2\nsub.d.d\nconv.d.v\nret.v", VALUE_REAL, 5},
        {"push.d 7\nconv.d.v\npush.d 2\nconv.d.v\nsub.v.v\nret.v", VALUE_REAL, 5},
        {"push.d 7\nconv.d.v\npush.d 2\nsub.d.v\nret.v", VALUE_REAL, 5},
        {"push.d 7\npush.d 2\nconv.d.v\nsub.v.d\nret.v", VALUE_REAL, 5},
        {"push.d 7\nconv.d.v\npush.i 2\nsub.i.v\nret.v", VALUE_REAL, 5},
        {"push.i 7\npush.i 2\nsub.i.i\nconv.i.v\nret.v", VALUE_REAL, 5},
        {"push.d 1.5\nconv.d.v\npush.i 4\nmul.i.v\nret.v", VALUE_REAL, 6},
        {"push.d 0.5\npush.d 0.25\nadd.d.d\nconv.d.v\nret.v", VALUE_REAL, 0.75},
        // int32 results wrap in two's complement
        {"push.i 2147483647\npush.i 1\nadd.i.i\nconv.i.v\nret.v", VALUE_REAL, -2147483648.0},
        {"push.i -2147483648\npush.i 1\nsub.i.i\nconv.i.v\nret.v", VALUE_REAL, 2147483647.0},
        {"push.i 65536\npush.i 65537\nmul.i.i\nconv.i.v\nret.v", VALUE_REAL, 65536},
        // bitwise with a real on the left: truncated toward zero, the result a real again
        {"push.d 13.9\nconv.d.v\npush.i 6\nand.i.v\nret.v", VALUE_REAL, 4},
        {"push.d 13.9\nconv.d.v\npush.i 6\nor.i.v\nret.v", VALUE_REAL, 15},
        {"push.d 13.9\nconv.d.v\npush.i 6\nxor.i.v\nret.v", VALUE_REAL, 11},
        {"push.d -1.5\nconv.d.v\npush.i 6\nand.i.v\nret.v", VALUE_REAL, 6},
        // an int64 variable is no real: the handler promotes
        {"push.l 7\nconv.l.v\npush.d 2\nconv.d.v\nsub.v.v\nret.v", VALUE_REAL, 5},
        {"push.l 7\nconv.l.v\npush.i 2\nsub.i.v\nret.v", VALUE_INT64, 5},
        // a real truncated to int32 for an index or a count
        {"push.d -3.75\nconv.d.v\nconv.v.i\nconv.i.v\nret.v", VALUE_REAL, -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        RValue result = Run(Asm(c.source));
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.kind == VALUE_INT64 ? static_cast<double>(result.v64) : result.val, c.value);
    }
    // A string on the left of add concatenates, through the handler.
    UseStrings({"ab", "c"});
    RValue text = Run(Asm("push.s \"ab\"\nconv.s.v\npush.s \"c\"\nconv.s.v\nadd.v.v\nret.v"));
    ASSERT_EQ(text.kind, static_cast<uint32_t>(VALUE_STRING));
    EXPECT_STREQ(text.str->text, "abc");
    RValue_Free(&text);
}

TEST_F(VMTest, ComparisonsAloneAndFusedWithTheirBranchAgree) {
    // Each comparison runs once pushing its flag and once deciding the bf (or bt) right after it.
    struct Case {
        const char* operands;  // pushes left, then right
        const char* set;
        bool expected;
    } cases[] = {
        {"push.d 1\npush.d 2\n", "set.d.d lt", true},
        {"push.d 2\npush.d 1\n", "set.d.d lt", false},
        {"push.d 1\npush.d 1.000001\n", "set.d.d eq", true},  // within the epsilon
        {"push.d 1\npush.d 1.000001\n", "set.d.d lt", false},
        {"push.i 3\npush.i 3\n", "set.i.i ge", true},
        {"push.i -2147483648\npush.i 2147483647\n", "set.i.i lt", true},
        {"push.d 5\nconv.d.v\npush.d 4\nconv.d.v\n", "set.v.v gt", true},
        {"push.d 5\nconv.d.v\npush.d 5\n", "set.d.v le", true},
        {"push.d 5\npush.d 6\nconv.d.v\n", "set.v.d ne", true},
        {"push.d 5.5\nconv.d.v\npush.i 5\n", "set.i.v gt", true},
        // a NaN on the left: no code holds, not even "not equal", inline or not
        {"push.d 0\npush.d 0\ndiv.d.d\nconv.d.v\npush.i 5\n", "set.i.v ne", false},
        {"push.d 0\npush.d 0\ndiv.d.d\nconv.d.v\npush.d 5\n", "set.d.v ne", false},
        {"push.d 0\npush.d 0\ndiv.d.d\nconv.d.v\npush.d 5\n", "set.d.v lt", false},
        {"push.d 0\npush.d 0\ndiv.d.d\nconv.d.v\npush.d 5\n", "set.d.v le", false},
        {"push.d 0\npush.d 0\ndiv.d.d\nconv.d.v\npush.d 5\n", "set.d.v eq", false},
        {"push.d 0\npush.d 0\ndiv.d.d\nconv.d.v\npush.d 5\n", "set.d.v ge", false},
        {"push.d 5\nconv.d.v\npush.d 0\npush.d 0\ndiv.d.d\n", "set.d.v gt", false},
        {"push.d 0\npush.d 0\ndiv.d.d\nconv.d.v\npush.i 5\n", "set.i.v lt", false},
        // NaN against NaN is unequal: the fused form must hand that to the comparison's own way
        {"push.d 0\npush.d 0\ndiv.d.d\nconv.d.v\npush.d 0\npush.d 0\ndiv.d.d\n", "set.d.v ne", true},
        {"push.d 0\npush.d 0\ndiv.d.d\nconv.d.v\npush.d 0\npush.d 0\ndiv.d.d\nconv.d.v\n", "set.v.v ne", true},
        {"push.d 0\npush.d 0\ndiv.d.d\nconv.d.v\npush.d 0\npush.d 0\ndiv.d.d\nconv.d.v\n", "set.v.v eq", false},
        // two infinities of one sign are equal
        {"push.d 1\npush.d 0\ndiv.d.d\npush.d 1\npush.d 0\ndiv.d.d\n", "set.d.d eq", true},
        // an int32 variable compares through the handler
        {"push.l 9\nconv.l.v\npush.d 8\nconv.d.v\n", "set.v.v gt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operands) + c.set);
        const std::string alone = std::string(c.operands) + c.set + "\nconv.b.v\nret.v";
        RValue flag = Run(Asm(alone));
        EXPECT_EQ(flag.kind, static_cast<uint32_t>(VALUE_BOOL));
        EXPECT_EQ(flag.val, c.expected ? 1.0 : 0.0);
        for (const char* branch : {"bf", "bt"}) {
            const std::string fused = std::string(c.operands) + c.set + "\n" + branch +
                                      " taken\npush.d 1\nconv.d.v\nret.v\ntaken:\npush.d 2\nconv.d.v\nret.v";
            const uint32_t branchesBefore = g_VMBranchCount;
            RValue result = Run(Asm(fused));
            const bool taken = (branch[1] == 't') == c.expected;
            EXPECT_EQ(result.val, taken ? 2.0 : 1.0) << branch;
            EXPECT_EQ(g_VMBranchCount - branchesBefore, 1u) << branch;
        }
    }
}

TEST_F(VMTest, CodeThatJumpsToTheBranchOfAFusedComparisonTakesIt) {
    // The loop's condition is skipped on entry: the bf is reached with a flag pushed elsewhere.
    const char* source = R"(
        push.d 0
        conv.d.v
        push.i 1
        b check
    loop:
        push.d 1
        add.d.v
        dup.v 0
        push.d 3
        set.d.v lt
    check:
        bt loop
        ret.v
    )";
    RValue result = Run(Asm(source));
    EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(result.val, 3.0);
}

TEST_F(VMTest, ErrorsAfterInPlaceInstructionsNameTheirOwnOffset) {
    // push.i 8 + push.i 8 + add 4: the swap at 20 finds one word where it needs two.
    EXPECT_NE(RunError(Asm("push.i 1\npush.i 2\nadd.i.i\ndup.i swap 1 1\nret.i")).find("at offset 20"),
              std::string::npos);
    // The second popz would leave the frame: it is the one named.
    EXPECT_NE(RunError(Asm("push.d 1\npopz.d\npopz.d\npush.d 5\nconv.d.v\nret.v")).find("popz.d at offset 16"),
              std::string::npos);
}

}  // namespace
