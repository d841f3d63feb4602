// The reports of saved states: the summary and the diff report, line by line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Object/Instance.h"
#include "Files/Rollback/Glue/Rollback_StateReport.h"
#include "RollbackGameFixture.h"
#include "RollbackStateHelpers.h"

namespace {

using namespace rbtest;

// A whole state as a session keeps it: frame, room, the instance section, an input block of two
// bytes and the random state.
std::vector<uint8_t> Whole(const Saved& saved, uint64_t frame) {
    // Eight bytes of frame and four of room come first, so the instance section starts at byte 12.
    // With the 2 input bytes and the 72 of the random state, a whole state is 86 bytes longer than
    // its instance section.
    std::vector<uint8_t> out(12);
    std::memcpy(out.data(), &frame, 8);
    const int32_t room = 0;
    std::memcpy(out.data() + 8, &room, 4);
    out.insert(out.end(), saved.bytes.begin(), saved.bytes.end());
    out.push_back(0x82);
    out.push_back(0x00);
    uint32_t random[18] = {};
    // Sixteen state words holding 1 to 16, all different, so that a word out of place shows up in
    // the summary.
    for (int k = 0; k < 16; ++k) random[k] = static_cast<uint32_t>(k + 1);
    random[16] = 3;   // index
    random[17] = 42;  // seed
    const auto* bytes = reinterpret_cast<const uint8_t*>(random);
    out.insert(out.end(), bytes, bytes + sizeof random);
    return out;
}

// Blank lines inside the text are kept as empty strings, which the summary test relies on; the
// newline that ends the text adds no extra line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A console that was never written to may have no text at all, which counts as no lines.
std::vector<std::string> DiffOf(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    TextBufferConsole log;
    RollbackState_LogDiff(log, a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()));
    return Lines(log.Text() != nullptr ? log.Text() : "");
}

// Every test starts from one keeper at (10, 20) with a real, a struct and a second variable
// holding that same struct. The states are built inside the running game and kept in the fixture,
// so their sizes can still be used after the run.
class ReportGame : public ::testing::Test {
protected:
    void SetUp() override {
        rbtest::GameObject& keeper = game.Add("obj_keeper");
        keeper.Create()
            .Raw(Num(5) + "\n" + Set("hp"))
            .Call("st", "json_parse", {S("{\"a\":1}")})
            .Raw("push.v self $st$\n" + Set("again"));
        game.Place(0, 10, 20);
    }
    // Saves, changes the room as CHANGE says, saves again, and reports while the game still
    // runs (the report names objects).
    void Twice(const std::function<void(CInstance*)>& change, const std::function<void()>& report) {
        // Both states carry frame 4 and the same input and random bytes, so a difference in the
        // report can only come from the change. The change is made directly on the live instance,
        // and nothing is restored in between.
        game.Run(1, [&](int64_t frame) {
            if (frame != 0) return;
            base = Whole(SaveNow(), 4);
            change(Instance_Find(100001));
            rolledBack = Whole(SaveNow(), 4);
            report();
        });
    }

    rbtest::RollbackGame game;
    std::vector<uint8_t> base, rolledBack;
};

// With no differing byte, the position reported is the length of the state.
TEST_F(ReportGame, IdenticalStatesReportNothingBetweenTheRules) {
    std::vector<std::string> lines;
    Twice([](CInstance*) {}, [&] { lines = DiffOf(base, rolledBack); });
    EXPECT_EQ(lines,
              (std::vector<std::string>{"============= Diff =============",
                                        "Diff at byte position " + std::to_string(base.size()),
                                        "=========== End Diff ==========="}));
}

TEST_F(ReportGame, AFieldThatDiffersIsNamedWithBothValues) {
    std::vector<std::string> lines;
    Twice(
        [](CInstance* i) {
            i->x = 11;
            i->alarm[3] = 7;
        },
        [&] { lines = DiffOf(base, rolledBack); });
    // The two rules and the position line make three; each differing field adds one.
    ASSERT_EQ(lines.size(), 5u);
    // 10 and 11 as floats first differ in their third byte.
    EXPECT_EQ(lines[1], "Diff at byte position " + std::to_string(12 + 4 + 60 + 2));
    EXPECT_EQ(lines[2], "Instance 0 (obj_keeper) diff in i_x: 10.000000 11.000000");
    // The line gives the two values but not which alarm differs.
    EXPECT_EQ(lines[3], "Instance 0 (obj_keeper) diff in timer[]: -1 7");
}

// Fields are compared as numbers, not as bytes: the two buffers here are the same one, yet y is
// still reported.
TEST_F(ReportGame, ANaNIsAlwaysADifference) {
    std::vector<std::string> lines;
    // Against itself too: a NaN never equals itself.
    Twice([](CInstance* i) { i->y = std::numeric_limits<float>::quiet_NaN(); },
          [&] { lines = DiffOf(rolledBack, rolledBack); });
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "Instance 0 (obj_keeper) diff in i_y: nan nan");
}

TEST_F(ReportGame, VariablesAreComparedByPathAndSharedStructsOnce) {
    std::vector<std::string> lines;
    Twice([](CInstance* i) {
        // The variables sit in a map with free slots, so each slot is tested before its value is
        // read. Values are changed in place, which leaves names and kinds as they were.
        for (int s = 0; s < i->properties->Capacity(); ++s) {
            if (!i->properties->IsOccupied(s)) continue;
            RValue* v = i->properties->ValueAt(s);
            if (v->kind == VALUE_REAL) v->val = 6;
            if (v->kind == VALUE_OBJECT) {
                // The parsed struct has a single member, found in slot 0. Both st and again lead
                // here, so the same value is set to 2 twice, with no further effect.
                RValue* a = v->obj->properties->ValueAt(0);
                a->val = 2;
            }
        }
    }, [&] { lines = DiffOf(base, rolledBack); });
    // The struct is held twice; its member differs once.
    ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[2], "Instance 0 (obj_keeper) diff in varMap.hp: 5.000000 6.000000");
    // The path goes through st, the first of the two holders reported; again.varMap.a must not
    // appear as well.
    EXPECT_EQ(lines[3], "Instance 0 (obj_keeper) diff in varMap.st.varMap.a: 1.000000 2.000000");
}

// The step creates a second keeper. The callback runs before the step of its frame, so frame 0
// saves one instance and frame 1 saves two.
TEST_F(ReportGame, CountsAndLengthsThatDifferAreSaidFirst) {
    game.objects[0].Step().Call("", "instance_create_depth", {N(0), N(0), N(0), N(0)});
    std::vector<std::string> lines, cut;
    game.Run(2, [&](int64_t frame) {
        if (frame == 0) base = Whole(SaveNow(), 1);
        if (frame != 1) return;
        rolledBack = Whole(SaveNow(), 2);
        lines = DiffOf(base, rolledBack);
        // A prefix of a state: the position is its length.
        cut = DiffOf(std::vector<uint8_t>(base.begin(), base.begin() + 40), base);
    });
    ASSERT_EQ(lines.size(), 6u) << testing::PrintToString(lines);
    // The frame number is the very first field, and 1 and 2 already differ in its lowest byte.
    EXPECT_EQ(lines[1], "Diff at byte position 0");
    EXPECT_EQ(lines[2], "Diff in current frame: base: 1 rollback: 2");
    EXPECT_EQ(lines[3], "Diff in state len: base: " + std::to_string(base.size()) + " rollback: " +
                            std::to_string(rolledBack.size()));
    EXPECT_EQ(lines[4], "Diff in number of instances: 1 != 2");
    // Only the position and length lines are pinned for the cut state; what the report says after
    // them is left open.
    ASSERT_GE(cut.size(), 3u);
    EXPECT_EQ(cut[1], "Diff at byte position 40");
    EXPECT_EQ(cut[2], "Diff in state len: base: 40 rollback: " + std::to_string(base.size()));
}

TEST_F(ReportGame, TheSummaryListsInstancesInputAndRandomState) {
    std::vector<std::string> lines;
    Twice([](CInstance*) {}, [&] {
        TextBufferConsole log;
        RollbackState_LogSummary(log, base.data(), static_cast<int32_t>(base.size()));
        lines = Lines(log.Text());
    });
    // The input bytes and the state words are printed in hex, each followed by a space even at the
    // end of the line, so 16 appears as 0010. Seed and index are decimal and come before the state
    // words, though they are stored after them.
    const std::vector<std::string> expected = {
        "** state summary **",
        "current frame: 4, current room: 0",
        "size: " + std::to_string(base.size()) + " bytes",
        "",
        "number of instances: 1",
        "- obj_keeper, x: 10.000000, y: 20.000000",
        "",
        "",
        "input data:",
        "82 00 ",
        "random state:",
        "seed: 42",
        "index: 3",
        "state: 0001 0002 0003 0004 0005 0006 0007 0008 0009 000a 000b 000c 000d 000e 000f 0010 ",
    };
    EXPECT_EQ(lines, expected);
}

}  // namespace
