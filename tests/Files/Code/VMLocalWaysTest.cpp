// The ways of the fast loop's cache of local cells: preparation gives the locals of each function
// of a block ways of their own in their operand words, whatever their name ids, and the words
// keep naming the same locals for every other reader.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/VMBuffer.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"

namespace {

// A block as a compiler writes a function with a nested one: the outer's code branches over the
// inner's body and goes on after it. Slots 100003, 100019 and 100035 agree in their low bits.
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

struct LocalWord {
    uint32_t at;
    uint32_t slot;
    uint32_t way;
};

// The words that name locals, after preparation, each checked against the word it was before.
std::vector<LocalWord> PreparedLocalWords(const std::string& source) {
    mbtest::AsmStringList strings;
    mbtest::AsmProgram program = mbtest::AssembleOrFail(source, &strings);
    const std::vector<uint8_t> before = program.bytes;
    VMBuffer buffer;
    buffer.bytecode = program.bytes.data();
    buffer.length = static_cast<int32_t>(program.bytes.size());
    buffer.uncached = true;
    EXPECT_TRUE(buffer.Prepare()) << buffer.error;
    std::vector<LocalWord> words;
    for (uint32_t at = 0; at < before.size(); at += static_cast<uint32_t>(VMInstruction_Length(before.data(), static_cast<int32_t>(at)))) {
        const uint32_t w = VM_Read<uint32_t>(before.data() + at);
        const uint8_t opcode = VMInstruction_Opcode(w);
        const bool local = opcode == VMO_PUSHLOC || ((opcode == VMO_PUSH || opcode == VMO_POP) &&
                                                     VMInstruction_FirstType(w) == VMT_VARIABLE &&
                                                     VMInstruction_Immediate(w) == VMKIND_LOCAL);
        if (!VMInstruction_HasOperand(w)) continue;
        const uint32_t old = VM_Read<uint32_t>(before.data() + at + 4);
        const uint32_t now = VM_Read<uint32_t>(program.bytes.data() + at + 4);
        if (!local) {
            EXPECT_EQ(now, old) << "only the words of locals change, at " << at;
            continue;
        }
        EXPECT_EQ(now & ~VMVAR_WAY_MASK, old & ~VMVAR_WAY_MASK) << "the word still names its local, at " << at;
        words.push_back({at, now & VMVAR_SLOT_MASK, (now & VMVAR_WAY_MASK) >> VMVAR_WAY_SHIFT});
    }
    return words;
}

TEST(VMLocalWaysTest, TheLocalsOfEachFunctionOfABlockTakeWaysOfTheirOwn) {
    const mbtest::AsmProgram program = mbtest::AssembleOrFail(kNested);
    const uint32_t innerStart = program.entries.at(1).start, bodyStart = program.labels.at("body");
    // By function (the inner's body lies between the outer's two parts), the way of each slot.
    std::map<uint32_t, uint32_t> outer, inner;
    for (const LocalWord& word : PreparedLocalWords(kNested)) {
        std::map<uint32_t, uint32_t>& ways = word.at >= innerStart && word.at < bodyStart ? inner : outer;
        const auto [it, added] = ways.emplace(word.slot, word.way);
        EXPECT_EQ(it->second, word.way) << "every use of slot " << word.slot << " in one function takes one way";
    }
    ASSERT_EQ(outer.size(), 2u);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_NE(outer[100003], outer[100019]);
    EXPECT_NE(inner[100019], inner[100035]);
}

// Past the number of ways the locals share some, the most named keeping theirs alone.
TEST(VMLocalWaysTest, AFunctionWithMoreLocalsThanWaysKeepsItsMostNamedApart) {
    std::string source;
    for (int i = 0; i < 20; ++i) {
        const std::string local = "#" + std::to_string(100000 + 16 * i);
        // The first four are named three times more than the others.
        const int uses = i < 4 ? 4 : 1;
        for (int u = 0; u < uses; ++u) source += "push.i " + std::to_string(i) + "\npop.v.i local " + local + "\n";
    }
    source += "exit.i\n";
    std::map<uint32_t, uint32_t> ways;
    for (const LocalWord& word : PreparedLocalWords(source)) ways[word.slot] = word.way;
    ASSERT_EQ(ways.size(), 20u);
    std::set<uint32_t> taken;
    for (const auto& [slot, way] : ways) taken.insert(way);
    EXPECT_EQ(taken.size(), 16u);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 20; ++j) {
            if (j != i) {
                EXPECT_NE(ways[100000 + 16 * i], ways[100000 + 16 * j]) << i << " and " << j;
            }
        }
}

// Locals named in a loop take ways apart from each other, against locals named more often in
// straight code, and the locals of loops that follow each other share ways across the loops
// only. All the ids agree in their low bits, as the ids of a game's names may.
TEST(VMLocalWaysTest, TheLocalsOfEachLoopTakeWaysApart) {
    struct Case {
        const char* name;
        std::vector<int> loopSizes;  // loops one after the other, by their number of locals
        int straightLocals;          // named before the loops, each three times
    };
    const Case cases[] = {
        {"a loop of sixteen after eight locals named more", {16}, 8},
        {"two loops of twelve", {12, 12}, 0},
        {"three loops of ten after four", {10, 10, 10}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int next = 0;
        auto local = [](int i) { return "#" + std::to_string(100000 + 16 * i); };
        std::string source;
        for (int i = 0; i < c.straightLocals; ++i, ++next)
            for (int u = 0; u < 3; ++u) source += "push.i 1\npop.v.i local " + local(next) + "\n";
        std::vector<std::vector<uint32_t>> loops;
        for (size_t l = 0; l < c.loopSizes.size(); ++l) {
            const std::string label = "loop" + std::to_string(l);
            source += label + ":\n";
            loops.emplace_back();
            for (int i = 0; i < c.loopSizes[l]; ++i, ++next) {
                source += "push.l.v " + local(next) + "\npop.v.v local " + local(next) + "\n";
                loops.back().push_back(static_cast<uint32_t>(100000 + 16 * next));
            }
            source += "push.l.v " + local(next - 1) + "\npush.i 10\nset.i.v lt\nbt " + label + "\n";
        }
        source += "exit.i\n";
        std::map<uint32_t, uint32_t> ways;
        for (const LocalWord& word : PreparedLocalWords(source)) {
            const auto [it, added] = ways.emplace(word.slot, word.way);
            EXPECT_EQ(it->second, word.way) << "one way for every use of slot " << word.slot;
        }
        for (const std::vector<uint32_t>& loop : loops) {
            std::set<uint32_t> taken;
            for (uint32_t slot : loop) taken.insert(ways[slot]);
            EXPECT_EQ(taken.size(), loop.size()) << "the locals of one loop share no way";
        }
    }
}

// Through the loader: the outer function's two locals have name ids 16 apart, and the nested
// function names both for values of its own while the outer's loop runs around its call.
TEST(VMLocalWaysTest, LocalsThatShareLowIdBitsAndNamesKeepTheirValues) {
    const char* const outerAndInner = R"(
.entry qel_Script_outer args=1
        push.i 0
        pop.v.i local $acc$
        push.i 1
        pop.v.i local $step$
        b body
.entry qel_Script_inner args=1
        push.v arg #0
        pop.v.v local $step$
        push.i 1000
        pop.v.i local $acc$
        push.l.v $acc$
        push.l.v $step$
        add.v.v
        ret.v
body:
        push.l.v $acc$
        push.l.v $step$
        add.v.v
        pop.v.v local $acc$
        push.l.v $step$
        push.i 1
        add.i.v
        pop.v.v local $step$
        push.l.v $step$
        call.i qel_Script_inner 1
        push.l.v $acc$
        add.v.v
        pop.v.v local $acc$
        push.l.v $step$
        push.v arg #0
        set.v.v le
        bt body
        push.l.v $acc$
        ret.v
)";
    const char* const create = R"(
        push.i 10
        conv.i.v
        call.i qel_Script_outer 1
        push.s "> outer {0}"
        conv.s.v
        call.i show_debug_message 2
        popz.v
        call.i game_end 0
        popz.v
        exit.i
)";
    mbtest::GameDataWriter w;
    // Declared first, in this order, the two names get ids 16 apart.
    w.AddVariable("acc");
    for (int i = 0; i < 15; ++i) w.AddVariable("filler" + std::to_string(i));
    w.AddVariable("step");
    const mbtest::AsmProgram program = mbtest::AssembleOrFail(outerAndInner, &w.Strings());
    const int code = w.AddCode("", program);
    for (size_t i = 0; i < program.entries.size(); ++i)
        w.AddScript(program.entries[i].name, code + static_cast<int>(i));
    mbtest::AddOneInstanceGame(w, "obj_ways", w.AddCode("gml_Object_obj_ways_Create_0",
                                                        mbtest::AssembleOrFail(create, &w.Strings())));
    const mbtest::GameRunResult r = mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(1).NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(r.dialogs.empty()) << r.dialogs[0];
    // Each round adds step, then what the inner gives for the grown step (1000 + step + 1): for
    // step 1..10, 55 + 10000 + 65.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> outer 10120"}));
}

}  // namespace
