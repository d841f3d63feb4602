// The numbers of locals: preparation numbers the locals a block names and writes each one's
// number into its operand words, a frame keeps one cell per number, and a block naming more
// locals than the field holds leaves the rest to its handlers, which find them by name.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_LocalCells.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Script/Script_Main.h"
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

TEST(VMLocalNumbersTest, EachLocalOfABlockHasOneNumberInEveryWordThatNamesIt) {
    mbtest::AsmStringList strings;
    mbtest::AsmProgram program = mbtest::AssembleOrFail(kNested, &strings);
    const std::vector<uint8_t> before = program.bytes;
    VMBuffer buffer;
    buffer.bytecode = program.bytes.data();
    buffer.length = static_cast<int32_t>(program.bytes.size());
    buffer.uncached = true;
    ASSERT_TRUE(buffer.Prepare()) << buffer.error;
    std::map<uint32_t, uint32_t> numberOf;
    for (int32_t at = 0; at < buffer.length; at += VMInstruction_Length(before.data(), at)) {
        const uint32_t w = VM_Read<uint32_t>(before.data() + at);
        if (!VMInstruction_HasOperand(w)) continue;
        const uint32_t old = VM_Read<uint32_t>(before.data() + at + 4);
        const uint32_t now = VM_Read<uint32_t>(program.bytes.data() + at + 4);
        const uint8_t opcode = VMInstruction_Opcode(w);
        const bool local = opcode == VMO_PUSHLOC || ((opcode == VMO_PUSH || opcode == VMO_POP) &&
                                                     VMInstruction_FirstType(w) == VMT_VARIABLE &&
                                                     VMInstruction_Immediate(w) == VMKIND_LOCAL);
        if (!local) {
            EXPECT_EQ(now, old) << "only the words of locals change, at " << at;
            continue;
        }
        EXPECT_EQ(now & ~VMVAR_LOCAL_NUMBER_MASK, old) << "the word still names its local, at " << at;
        const uint32_t number = (now & VMVAR_LOCAL_NUMBER_MASK) >> VMVAR_LOCAL_NUMBER_SHIFT;
        const auto [it, added] = numberOf.emplace(now & VMVAR_SLOT_MASK, number);
        EXPECT_EQ(it->second, number) << "every word of slot " << it->first << " has one number, at " << at;
    }
    // Dense from 0, one per local, whichever function of the block names it.
    ASSERT_EQ(numberOf.size(), 3u);
    ASSERT_EQ(buffer.localCellCount, 3);
    for (const auto& [slot, number] : numberOf) {
        ASSERT_LT(number, 3u);
        EXPECT_EQ(static_cast<uint32_t>(buffer.localCellSlots[number]), slot);
    }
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

}  // namespace
