// Timelines: the moment list kept in step order, and the table whose indices stay put.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Object/Object_Class.h"
#include "Files/Timeline/Timeline_Main.h"

namespace {

// Lists the step of each moment in stored order, which shows both sorting and duplicates.
std::vector<int32_t> Steps(const CTimeLine& t) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < t.Count(); ++i) out.push_back(t.Moment(i)->time);
    return out;
}

// The code value expected for a script moment: the index shifted up one with the low bit set, so
// script 3 gives 7.
uintptr_t ScriptCode(int32_t script) { return (static_cast<uintptr_t>(script) << 1) | 1u; }

class TimelineTest : public testing::Test {
protected:
    // The timeline table is global; emptying it lets each test count indices from 0.
    void TearDown() override { Timeline_FreeTables(); }
};

TEST_F(TimelineTest, MomentsStayInStepOrderOnePerStep) {
    CTimeLine t;
    t.AddEmptyMoment(5);
    t.AddEmptyMoment(20);
    t.AddScriptMoment(10, 3);
    EXPECT_EQ(Steps(t), (std::vector<int32_t>{5, 10, 20}));
    // A script at a step that has a moment replaces its code.
    t.AddScriptMoment(20, 4);
    EXPECT_EQ(Steps(t), (std::vector<int32_t>{5, 10, 20}));
    EXPECT_EQ(t.Moment(2)->code, ScriptCode(4));
    // An empty moment at an occupied step changes nothing, so script 3 stays.
    t.AddEmptyMoment(10);
    EXPECT_EQ(t.Moment(1)->code, ScriptCode(3));

    struct Search {
        double position;
        int32_t first, last;
    } cases[] = {{0, 0, -1}, {5, 0, 0}, {7.5, 1, 0}, {20, 2, 2}, {21, 3, 2}};
    // The two searches bound a range, which is empty when first is greater than last. At 7.5,
    // between steps 5 and 10, they give 1 and 0. Past the last step first equals Count, and before
    // the first step last is -1.
    for (const Search& c : cases) {
        EXPECT_EQ(t.FirstMomentFrom(c.position), c.first) << c.position;
        EXPECT_EQ(t.LastMomentUpTo(c.position), c.last) << c.position;
    }
    EXPECT_EQ(t.FindMoment(10), 1);
    EXPECT_EQ(t.FindMoment(11), -1);

    // Clearing a step that has no moment is a no-op, also on an empty list.
    t.ClearMoment(11);
    EXPECT_EQ(Steps(t), (std::vector<int32_t>{5, 10, 20}));
    t.ClearMoment(10);
    EXPECT_EQ(Steps(t), (std::vector<int32_t>{5, 20}));
    EXPECT_EQ(t.Moment(1)->code, ScriptCode(4));
    t.ClearMoment(99);
    t.Clear();
    EXPECT_EQ(t.Count(), 0);
    t.ClearMoment(5);
    Timeline_FreeRemovedMoments();
}

TEST_F(TimelineTest, DeletingATimelineLeavesTheOthersAtTheirIndices) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Timeline_Add(), i);
    Timeline_Get(3)->AddScriptMoment(7, 1);
    EXPECT_STREQ(Timeline_GetName(3), "__newtimeline3");
    EXPECT_TRUE(Timeline_Delete(2));
    EXPECT_FALSE(Timeline_Delete(2));
    EXPECT_FALSE(Timeline_Exists(2));
    EXPECT_STREQ(Timeline_GetName(2), "<undefined>");
    // The later timelines keep their index, name and moments.
    EXPECT_STREQ(Timeline_GetName(3), "__newtimeline3");
    EXPECT_EQ(Timeline_MomentCount(3), 1);
    EXPECT_EQ(Timeline_FindByName("__newtimeline4"), 4);
    // The new timeline goes to the end and does not reuse slot 2. Count therefore includes the
    // hole, 6 against 5 existing.
    EXPECT_EQ(Timeline_Add(), 5);
    EXPECT_EQ(Timeline_Count(), 6);
    EXPECT_EQ(Timeline_CountExisting(), 5);
    EXPECT_EQ(Timeline_GetMoment(3, 1), nullptr);
    EXPECT_EQ(Timeline_GetMoment(2, 0), nullptr);
    // An invalid index gives -1, which differs from the 0 of a timeline without moments.
    EXPECT_EQ(Timeline_MomentCount(-1), -1);
}

}  // namespace
