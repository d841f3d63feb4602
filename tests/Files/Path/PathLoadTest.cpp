// The PATH and TMLN chunks: what their entries become, and the refusal of damaged ones.
#include <gtest/gtest.h>

#include <cstring>

#include "../Runner/LoadFixture.h"
#include "Files/Object/Object_Class.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Timeline/Timeline_Main.h"
#include "support/Assembler.h"
#include "support/GameDataWriterPaths.h"

namespace {

// Puts the PATH and TMLN readers on top of the base fixture. A test adds chunks to w, builds image
// from it, may damage the bytes with Poke, then loads them; the tables filled by the load are what
// it checks.
class PathLoadTest : public loadtest::LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        Path_RegisterChunkReader();
        Timeline_RegisterChunkReader();
    }
    // The path and timeline tables outlive a test, so they are emptied here; counts such as
    // Path_Count() == 3 rely on starting from nothing. The base fixture is torn down last,
    // mirroring SetUp.
    void TearDown() override {
        Path_FreeAll();
        Timeline_FreeTables();
        GameData_UnregisterChunkReader(GameData_Tag("PATH"));
        GameData_UnregisterChunkReader(GameData_Tag("TMLN"));
        LoadTest::TearDown();
    }
    // Overwrites four bytes, with offset counted from the start of the chunk's payload. Call it
    // after Build, which fills image; at() throws for a chunk the layout does not hold.
    void Poke(const char* chunk, uint32_t offset, uint32_t value) {
        std::memcpy(image.data() + w.Layout().chunkPayload.at(chunk) + offset, &value, 4);
    }
    mbtest::GameDataWriter w;
    std::vector<uint8_t> image;
};

TEST_F(PathLoadTest, PathEntriesBecomeComputedPathsAndGapsStayEmpty) {
    mbtest::PathSpec a{.name = "pth_a", .kind = 1, .closed = false, .precision = 12};
    a.points = {{0, 0, 100}, {100, 0, 50}, {100, 100, 100}};
    // An absent entry still takes its index, so pth_b lands at 2 and the table counts 3 slots but
    // 2 paths.
    mbtest::PathSpec gap{.present = false};
    mbtest::PathSpec b{.name = "pth_b", .kind = 7};
    b.points = {{1, 2, 100}};
    mbtest::AddPathChunk(w, {a, gap, b});
    image = w.Build();
    ASSERT_TRUE(Load(image)) << Error();
    EXPECT_EQ(Path_Count(), 3);
    EXPECT_EQ(Path_CountExisting(), 2);
    EXPECT_EQ(Path_Find("pth_b"), 2);
    EXPECT_STREQ(Path_GetName(1), "<undefined>");
    const CPath* p = Path_Get(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Kind(), 1);
    EXPECT_FALSE(p->Closed());
    EXPECT_EQ(p->Precision(), 8) << "a file's precision is held to the run-time range";
    EXPECT_EQ(p->ControlPoints()[1].speed, 50.0f);
    // An open straight path would give just its 3 control points; more than 3 shows that kind 1
    // was honoured and the curve subdivided.
    EXPECT_GT(p->ComputedPoints().size(), 3u);
    // A kind other than 1 is straight.
    EXPECT_EQ(Path_Get(2)->ComputedPoints().size(), 2u);
}

TEST_F(PathLoadTest, APathClaimingMorePointsThanTheFileHoldsIsRefused) {
    mbtest::PathSpec a{.name = "pth_a"};
    a.points = {{0, 0, 100}};
    mbtest::AddPathChunk(w, {a});
    image = w.Build();
    // Until this write the file is well formed, so the refusal comes from the changed value alone.
    // It is the largest positive int32, so a check for negative values would not catch it.
    Poke("PATH", 8 + 16, 0x7FFFFFFF);
    EXPECT_FALSE(Load(image));
    EXPECT_NE(Error().find("points run past the end of the file"), std::string::npos) << Error();
}

TEST_F(PathLoadTest, TimelineMomentsTakeTheirCodeFromTheActionRecord) {
    const int code = w.AddCode("gml_Timeline_t_0", mbtest::AssembleOrFail("exit.i\n", &w.Strings()));
    mbtest::TimelineSpec t{.name = "tl_a"};
    // Listed out of step order on purpose. Step 2 has no code, step 5 no event record and step 7
    // no action to carry its code, which leaves step 9 as the one moment with code.
    t.moments = {{.step = 9, .code = code}, {.step = 2, .code = -1}, {.step = 5, .eventRecord = false},
                 {.step = 7, .code = code, .action = false}};
    mbtest::TimelineSpec gap{.present = false};
    mbtest::AddTimelineChunk(w, {t, gap});
    image = w.Build();
    ASSERT_TRUE(Load(image)) << Error();
    EXPECT_EQ(Timeline_Count(), 2);
    EXPECT_FALSE(Timeline_Exists(1));
    EXPECT_EQ(Timeline_FindByName("tl_a"), 0);
    ASSERT_EQ(Timeline_MomentCount(0), 4);
    // Kept in step order; only the moment whose action names code has any.
    const int32_t steps[] = {2, 5, 7, 9};
    for (int32_t m = 0; m < 4; ++m) {
        const TimelineMoment* moment = Timeline_GetMoment(0, m);
        EXPECT_EQ(moment->time, steps[m]);
        // A moment's code field holds a CEvent. It is non-null even for step 5, which had no event
        // record in the file; the lack of code shows in the event's own code pointer.
        const auto* event = reinterpret_cast<const CEvent*>(moment->code);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->code != nullptr, steps[m] == 9) << steps[m];
    }
}

TEST_F(PathLoadTest, ATimelineMomentNamingNoCodeEntryIsRefused) {
    const int code = w.AddCode("gml_Timeline_t_0", mbtest::AssembleOrFail("exit.i\n", &w.Strings()));
    mbtest::TimelineSpec t{.name = "tl_a"};
    // One code entry was added, so an index 40 above it names nothing.
    t.moments = {{.step = 1, .code = code + 40}};
    mbtest::AddTimelineChunk(w, {t});
    image = w.Build();
    EXPECT_FALSE(Load(image));
    EXPECT_NE(Error().find("names code entry"), std::string::npos) << Error();
    // A refused load leaves no timeline behind, not even a partly read one.
    EXPECT_EQ(Timeline_Count(), 0);
}

}  // namespace
