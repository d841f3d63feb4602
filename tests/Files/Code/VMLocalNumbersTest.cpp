// The numbers of locals: preparation numbers the locals that each function of a block names and
// writes each one's number into its operand words, a frame keeps one cell per number of its own
// function, and a function naming more locals than the field holds leaves the rest to its
// handlers, which find them by name.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_LocalCells.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "VMScriptFixture.h"
#include "support/Assembler.h"

namespace {

// A block as a compiler writes a function with a nested one: the outer's code branches over the
// inner's body and goes on after it. Both name slot 100019.
const char* const kNested = R"(
.entry qel_Script_outer
        push.i 1
        pop.v.i local #100003
        push.i 2
        pop.v.i local #100019
        b body
.entry qel_Script_inner
        push.i 3
        pop.v.i local #100019
        push.l.v #100035
        push.l.v #100019
        add.v.v
        ret.v
body:
        push.l.v #100003
        push.l.v #100019
        add.v.v
        pop.v.v local #100003
        push.l.v #100003
        push.i 10
        set.i.v lt
        bt body
        push.l.v #100003
        ret.v
)";

bool IsLocalWord(uint32_t w) {
    const uint8_t opcode = VMInstruction_Opcode(w);
    return opcode == VMO_PUSHLOC || ((opcode == VMO_PUSH || opcode == VMO_POP) &&
                                     VMInstruction_FirstType(w) == VMT_VARIABLE &&
                                     VMInstruction_Immediate(w) == VMKIND_LOCAL);
}

TEST(VMLocalNumbersTest, EachLocalOfAFunctionHasOneNumberInEveryWordThatNamesIt) {
    mbtest::AsmStringList strings;
    mbtest::AsmProgram program = mbtest::AssembleOrFail(kNested, &strings);
    const std::vector<uint8_t> before = program.bytes;
    const int32_t outer = static_cast<int32_t>(program.entries.at(0).start);
    const int32_t inner = static_cast<int32_t>(program.entries.at(1).start);
    const int32_t body = static_cast<int32_t>(program.labels.at("body"));
    // Two buffers over the block, as two code entries have: they share its tables.
    VMBuffer outerBuffer, innerBuffer;
    for (VMBuffer* buffer : {&outerBuffer, &innerBuffer}) {
        buffer->bytecode = program.bytes.data();
        buffer->length = static_cast<int32_t>(program.bytes.size());
    }
    ASSERT_TRUE(outerBuffer.PrepareEntry(outer)) << outerBuffer.error;
    ASSERT_TRUE(innerBuffer.PrepareEntry(inner)) << innerBuffer.error;
    // The inner function's code lies between its start and the outer's body.
    std::map<uint32_t, uint32_t> numberOf[2];
    for (int32_t at = 0; at < outerBuffer.length; at += VMInstruction_Length(before.data(), at)) {
        const uint32_t w = VM_Read<uint32_t>(before.data() + at);
        if (!VMInstruction_HasOperand(w)) continue;
        const uint32_t old = VM_Read<uint32_t>(before.data() + at + 4);
        const uint32_t now = VM_Read<uint32_t>(program.bytes.data() + at + 4);
        if (!IsLocalWord(w)) {
            EXPECT_EQ(now, old) << "only the words of locals change, at " << at;
            continue;
        }
        EXPECT_EQ(now & ~VMVAR_LOCAL_NUMBER_MASK, old) << "the word still names its local, at " << at;
        const uint32_t number = (now & VMVAR_LOCAL_NUMBER_MASK) >> VMVAR_LOCAL_NUMBER_SHIFT;
        const int function = at >= inner && at < body ? 1 : 0;
        const auto [it, added] = numberOf[function].emplace(now & VMVAR_SLOT_MASK, number);
        EXPECT_EQ(it->second, number) << "every word of slot " << it->first << " has one number, at " << at;
    }
    // Dense from 0 in each function, one per local it names (slot 100019 in both has a number
    // in each), and each function's frames take its own cells.
    const VMBuffer* buffers[2] = {&outerBuffer, &innerBuffer};
    for (int function = 0; function < 2; ++function) {
        SCOPED_TRACE(function == 0 ? "outer" : "inner");
        ASSERT_EQ(numberOf[function].size(), 2u);
        ASSERT_EQ(buffers[function]->localCellCount, 2);
        for (const auto& [slot, number] : numberOf[function]) {
            ASSERT_LT(number, 2u);
            EXPECT_EQ(static_cast<uint32_t>(buffers[function]->localCellSlots[number]), slot);
        }
    }
    // A buffer's frames all take one function's cells: it runs no entry of another function.
    EXPECT_FALSE(outerBuffer.PrepareEntry(inner));
    EXPECT_FALSE(outerBuffer.IsEntry(inner));
    EXPECT_TRUE(outerBuffer.VerifyEntry(inner));
    EXPECT_TRUE(outerBuffer.IsEntry(outer));
}

class VMLocalCellsTest : public vmtest::LabelledScriptGame {};

// Slot of local "cells_test_<i>".
std::string Local(int32_t i) {
    return "#" + std::to_string(Variable_GetOrAddSlot(("cells_test_" + std::to_string(i)).c_str()));
}

TEST_F(VMLocalCellsTest, LocalsPastTheLastNumberAreFoundByName) {
    // Sets 139 locals to 0..138 and sums them, each read by the fused and the single forms.
    const int32_t count = VMVAR_LOCAL_NUMBERS + 12;
    std::string source;
    for (int32_t i = 0; i < count; ++i) source += "push.i " + std::to_string(i) + "\npop.v.i local " + Local(i) + "\n";
    source += "push.l.v " + Local(0) + "\n";
    for (int32_t i = 1; i < count; ++i) source += "push.l.v " + Local(i) + "\nadd.v.v\n";
    // The sum into the last local, past the limit, read back beside one within it.
    source += "pop.v.v local " + Local(count - 1) + "\npush.l.v " + Local(count - 1) + "\npush.l.v " + Local(1) +
              "\nadd.v.v\nret.v\n";
    const int32_t script = Add("many", source);
    Load();
    RValue result = Run(script);
    ASSERT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, count * (count - 1) / 2 + 1);
    EXPECT_EQ(Script_Get(script)->code->buffer->localCellCount, VMVAR_LOCAL_NUMBERS);
}

TEST_F(VMLocalCellsTest, DeepRecursionGivesEveryFramesCellsBack) {
    // rec(n): a text and a number in locals of every frame, read after the call below returns.
    const std::string text = Local(0), number = Local(1);
    const int32_t rec = Add("rec", "push.s \"deep\"\nconv.s.v\npop.v.v local " + text + "\npush.v arg #0\npop.v.v local " +
                                       number + "\npush.l.v " + number + "\npush.i 0\nset.i.v gt\nbf done\npush.l.v " +
                                       number + "\npush.i 1\nsub.i.v\ncall.i {s:0} 1\npopz.v\ndone:\npush.l.v " + text +
                                       "\npopz.v\npush.l.v " + number + "\nret.v\n");
    const int32_t outer = Add("outer", "push.i 3000\nconv.i.v\ncall.i {s:0} 1\nret.v\n");
    ASSERT_EQ(rec, 0);
    Load();
    const RValue* top = LocalCells_Top();
    ASSERT_EQ(RunError(outer), "");
    RValue result = Run(outer);
    ASSERT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, 3000);
    EXPECT_EQ(LocalCells_Top(), top);
}

// Blocks of several functions, as a script file holds them: one code entry per function.
class VMLocalPiecesTest : public vmtest::LabelledScriptGame {
protected:
    void SetUp() override {
        LabelledScriptGame::SetUp();
        vmtest::Builtin("test_cells", Cells, 0);
    }
    // The cells that the calling frame took: it is the top one.
    static void Cells(RValue& r, CInstance*, CInstance*, int32_t, RValue*) {
        vmtest::SetReal(r, static_cast<double>(LocalCells_Top() - g_pCurrentExec->localBase));
    }
    // One script per ".entry NAME args=N" of the block, in order; "{s:n}" calls script n, "{label}"
    // is a label's offset. Returns the first script's index.
    int32_t AddFunctions(const std::string& source) {
        mbtest::AsmStringList strings;
        const mbtest::AsmProgram first = mbtest::AssembleOrFail(Fill(source, nullptr), &strings);
        const mbtest::AsmProgram program = mbtest::AssembleOrFail(Fill(source, &first.labels), &w.Strings());
        const int code = w.AddCode("", program, 8);
        int32_t script = -1;
        for (size_t i = 0; i < program.entries.size(); ++i) {
            const int32_t added = w.AddScript(program.entries[i].name, code + static_cast<int>(i));
            if (script < 0) script = added;
        }
        return script;
    }
    double RunNumber(int32_t script) {
        RValue result = Run(script);
        EXPECT_EQ(result.kind, static_cast<uint32_t>(VALUE_REAL)) << "script " << script;
        const double value = vmtest::Num(result);
        RValue_Free(&result);
        return value;
    }
    int32_t CellsOf(int32_t script) { return Script_Get(script)->code->buffer->localCellCount; }
};

// Sets COUNT locals from FIRST on to 1, 2, ..., then returns the cells its frame took times 1000
// plus their sum.
std::string CountingFunction(const std::string& name, int32_t first, int32_t count) {
    std::string s = ".entry " + name + "\n";
    for (int32_t i = 0; i < count; ++i)
        s += "push.i " + std::to_string(i + 1) + "\npop.v.i local " + Local(first + i) + "\n";
    s += "call.i {f:test_cells} 0\npush.i 1000\nmul.i.v\n";
    for (int32_t i = 0; i < count; ++i) s += "push.l.v " + Local(first + i) + "\nadd.v.v\n";
    return s + "ret.v\n";
}

TEST_F(VMLocalPiecesTest, EachFunctionsFrameTakesOnlyItsOwnCells) {
    // The third function names a local of the second too.
    const int32_t a = AddFunctions(CountingFunction("a", 0, 2) + CountingFunction("b", 2, 3) +
                                   CountingFunction("c", 4, 5));
    const int32_t main = Add("main", "call.i {s:" + std::to_string(a) + "} 0\ncall.i {s:" + std::to_string(a + 1) +
                                         "} 0\nadd.v.v\ncall.i {s:" + std::to_string(a + 2) + "} 0\nadd.v.v\nret.v\n");
    Load();
    const RValue* top = LocalCells_Top();
    EXPECT_EQ(RunNumber(a), 2 * 1000 + 3);
    EXPECT_EQ(RunNumber(a + 1), 3 * 1000 + 6);
    EXPECT_EQ(RunNumber(a + 2), 5 * 1000 + 15);
    // Called from another block's frame, each by the loop's call.
    EXPECT_EQ(RunNumber(main), 10 * 1000 + 24);
    EXPECT_EQ(CellsOf(a), 2);
    EXPECT_EQ(CellsOf(a + 1), 3);
    EXPECT_EQ(CellsOf(a + 2), 5);
    EXPECT_EQ(LocalCells_Top(), top);
}

TEST_F(VMLocalPiecesTest, ABlockOfManyLocalsKeepsEveryLocalOnItsFastForm) {
    // Three functions of 60 locals each: 180 in the block, more than the numbers the field holds.
    constexpr int32_t kEach = 60;
    std::string source;
    for (int32_t f = 0; f < 3; ++f) source += CountingFunction("f" + std::to_string(f), f * kEach, kEach);
    const int32_t first = AddFunctions(source);
    Load();
    ASSERT_GT(3 * kEach, VMVAR_LOCAL_NUMBERS);
    for (int32_t f = 0; f < 3; ++f) {
        EXPECT_EQ(RunNumber(first + f), kEach * 1000 + kEach * (kEach + 1) / 2);
        EXPECT_EQ(CellsOf(first + f), kEach);
    }
    const VMBuffer* buffer = Script_Get(first)->code->buffer;
    int32_t n = 0, locals = 0;
    for (int32_t at = 0; at < buffer->length; at += VMInstruction_Length(buffer->bytecode, at), ++n) {
        if (!IsLocalWord(VMInstruction_Read(buffer->bytecode, at))) continue;
        ++locals;
        EXPECT_NE(buffer->inlineOps[n], VMIN_NONE) << "the local at offset " << at << " goes by name";
    }
    EXPECT_EQ(locals, 3 * 2 * kEach);
}

TEST_F(VMLocalPiecesTest, RecursiveAndNestedFunctionsKeepTheirOwnLocals) {
    // outer(n) = sum(n) + n + 100, with sum(n) = n + sum(n - 1) nested in outer's code (outer
    // branches over it). Both keep n in a local of the same name, sum reads it back after its
    // recursive call, outer after its call of sum.
    const std::string n = Local(0), hundred = Local(1), rest = Local(2);
    const int32_t outer = AddFunctions(R"(
.entry outer args=1
        push.v arg #0
        pop.v.v local )" + n + R"(
        push.i 100
        pop.v.i local )" + hundred + R"(
        b body
.entry sum args=1
        push.v arg #0
        pop.v.v local )" + n + R"(
        push.l.v )" + n + R"(
        push.i 0
        set.i.v gt
        bf zero
        push.l.v )" + n + R"(
        push.i 1
        sub.i.v
        call.i {s:1} 1
        pop.v.v local )" + rest + R"(
        push.l.v )" + n + R"(
        push.l.v )" + rest + R"(
        add.v.v
        ret.v
zero:
        push.i 0
        conv.i.v
        ret.v
body:
        push.l.v )" + n + R"(
        call.i {s:1} 1
        push.l.v )" + n + R"(
        add.v.v
        push.l.v )" + hundred + R"(
        add.v.v
        ret.v
)");
    ASSERT_EQ(outer, 0);
    const int32_t caller = Add("caller", "push.i 10\nconv.i.v\ncall.i {s:0} 1\nret.v\n");
    Load();
    EXPECT_EQ(RunNumber(caller), 55 + 10 + 100);
    EXPECT_EQ(CellsOf(outer), 2);
    EXPECT_EQ(CellsOf(outer + 1), 2);
}

// The try's three pieces as compilers write them (see ExceptionTest).
std::string Hook(const std::string& catchAt) {
    return "push.i -1\nconv.i.v\npush.i " + catchAt + "\nconv.i.v\ncall.i {f:@@try_hook@@} 2\npopz.v\n";
}
const char* const kUnhook = "call.i {f:@@try_unhook@@} 0\npopz.v\n";
const char* const kThrow = "push.s \"boom\"\nconv.s.v\ncall.i {f:@@throw@@} 1\npopz.v\n";

TEST_F(VMLocalPiecesTest, ACatchResumesWithItsFunctionsLocals) {
    // g: a = 7; try { b = twice(5); throw } catch { return b * 10 + a }. twice keeps its argument
    // and result in locals of its own, numbered as g's are. The catch's code follows a return:
    // it is g's only through the try, and names b before a.
    const std::string a = Local(0), b = Local(1), c = Local(2), d = Local(3);
    const int32_t twice = AddFunctions(".entry twice args=1\npush.v arg #0\npop.v.v local " + c + "\npush.l.v " + c +
                                       "\npush.l.v " + c + "\nadd.v.v\npop.v.v local " + d + "\npush.l.v " + d +
                                       "\nret.v\n"
                                       ".entry g\npush.i 7\npop.v.i local " + a + "\n" + Hook("{catch}") +
                                       "push.i 5\nconv.i.v\ncall.i {s:0} 1\npop.v.v local " + b + "\n" + kThrow +
                                       kUnhook + "push.i 0\nconv.i.v\nret.v\ncatch:\n" + kUnhook +
                                       "popz.v\ncall.i {f:@@finish_catch@@} 0\npopz.v\npush.l.v " + b +
                                       "\npush.i 10\nmul.i.v\npush.l.v " + a + "\nadd.v.v\nret.v\n");
    ASSERT_EQ(twice, 0);
    Load();
    const RValue* top = LocalCells_Top();
    EXPECT_EQ(RunNumber(twice + 1), 107);
    EXPECT_EQ(CellsOf(twice + 1), 2);
    EXPECT_EQ(LocalCells_Top(), top);
}

TEST_F(VMLocalPiecesTest, ATryMayNotResumeInAnotherFunction) {
    // g's catch offset is worked out when it runs, and names a place in h where the stack is
    // as a catch of g's try needs it: h's code would run on g's cells.
    const int32_t h = AddFunctions(".entry h\npush.i 1\nconv.i.v\nthere:\npopz.v\npush.i 3\npop.v.i local " + Local(0) +
                                   "\npush.l.v " + Local(0) + "\nret.v\n"
                                   ".entry g\npush.i 4\npop.v.i local " + Local(1) +
                                   "\npush.i -1\nconv.i.v\npush.i {there}\npush.i 0\nadd.i.i\nconv.i.v\n"
                                   "call.i {f:@@try_hook@@} 2\npopz.v\n" + kThrow + "push.l.v " + Local(1) +
                                   "\nret.v\n");
    Load();
    EXPECT_EQ(RunNumber(h), 3);  // verifies h's code, so that the layouts agree
    EXPECT_NE(RunError(h + 1).find("where its code does not run"), std::string::npos);
}

TEST_F(VMLocalPiecesTest, FunctionsThatShareCodeShareOneNumbering) {
    // p and q run one tail; r is apart.
    const std::string p1 = Local(0), q1 = Local(1), t = Local(2), r1 = Local(3);
    const int32_t p = AddFunctions(".entry p args=1\npush.v arg #0\npop.v.v local " + p1 + "\npush.l.v " + p1 +
                                   "\npush.i 1\nadd.i.v\nb tail\n"
                                   ".entry q args=1\npush.v arg #0\npop.v.v local " + q1 + "\npush.l.v " + q1 +
                                   "\npush.i 2\nadd.i.v\n"
                                   "tail:\npop.v.v local " + t + "\npush.l.v " + t + "\npush.l.v " + t +
                                   "\nadd.v.v\nret.v\n"
                                   ".entry r args=1\npush.v arg #0\npop.v.v local " + r1 + "\npush.l.v " + r1 +
                                   "\nret.v\n");
    const std::string five = "push.i 5\nconv.i.v\ncall.i {s:";
    const int32_t main = Add("main", five + std::to_string(p) + "} 1\n" + five + std::to_string(p + 1) +
                                         "} 1\npush.i 100\nmul.i.v\nadd.v.v\n" + five + std::to_string(p + 2) +
                                         "} 1\npush.i 10000\nmul.i.v\nadd.v.v\nret.v\n");
    Load();
    EXPECT_EQ(RunNumber(main), 12 + 14 * 100 + 5 * 10000);
    EXPECT_EQ(CellsOf(p), 3);
    EXPECT_EQ(CellsOf(p + 1), 3);
    EXPECT_EQ(CellsOf(p + 2), 1);
}

}  // namespace
