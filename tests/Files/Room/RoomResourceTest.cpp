// Rooms changed at run time: added, duplicated and assigned rooms, instance entries added to a
// room, and the look-ups along the room order.
#include <gtest/gtest.h>

#include "../Runner/LoadFixture.h"
#include "Files/Code/Interpreter/Code_EntryTable.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Main.h"
#include "support/GameDataWriterRooms.h"

namespace {

// Every test loads the same two rooms through LoadRooms and then changes them through the Room_
// functions. Only the room order varies between tests.
class RoomResourceTest : public loadtest::LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        Room_RegisterChunkReader();
    }
    // Rooms added or changed by a test live in global tables, so they are freed here before the
    // base class cleans up.
    void TearDown() override {
        Room_FreeTables();
        Room_Tables().order.clear();
        GameData_UnregisterChunkReader(GameData_Tag("ROOM"));
        LoadTest::TearDown();
    }
    // Returns nothing because ASSERT_TRUE can only be used in a void function. The two widths, 800
    // and 320, let a test tell which room's data it is looking at.
    void LoadRooms(std::vector<uint32_t> order) {
        mbtest::RoomSpec a;
        a.name = "rm_a";
        a.width = 800;
        a.instances.push_back({.x = 10, .y = 20, .object = 0, .id = 100001});
        mbtest::RoomSpec b;
        b.name = "rm_b";
        b.width = 320;
        mbtest::AddRoomChunk(w, {a, b});
        w.Gen8().roomOrder = std::move(order);
        // Equal to the highest id in use, so the next instance entry gets 100002.
        w.Gen8().lastInstanceId = 100001;
        image = w.Build();
        ASSERT_TRUE(Load(image)) << Error();
    }
    mbtest::GameDataWriter w;
    // A member rather than a local of LoadRooms, so the loaded bytes stay in place for the whole
    // test.
    std::vector<uint8_t> image;
};

TEST_F(RoomResourceTest, AddedAndDuplicatedRoomsAppendUnderNewNames) {
    LoadRooms({0, 1});
    // New rooms go to the end of the table. With two loaded rooms the first gets index 2, and that
    // index also becomes part of its name.
    EXPECT_EQ(Room_Add(), 2);
    EXPECT_EQ(Room_Add(), 3);
    EXPECT_STREQ(Room_GetName(3), "__newroom3");
    EXPECT_EQ(Room_Data(2)->speed, 30);
    EXPECT_EQ(Room_Data(2)->width, 640);
    EXPECT_EQ(Room_Find("__newroom2"), 2);

    // A copy is named after its own index, not after its source, so looking up "rm_a" still leads
    // to room 0.
    EXPECT_EQ(Room_Duplicate(0), 4);
    EXPECT_STREQ(Room_GetName(4), "__newroom4");
    const CRoom* copy = Room_Data(4);
    EXPECT_EQ(copy->width, 800);
    ASSERT_EQ(copy->instanceEntries.size(), 1u);
    EXPECT_EQ(copy->instanceEntries[0].id, 100001);
    EXPECT_EQ(copy->active.count, 0) << "no live instances until the room is entered";
    EXPECT_EQ(Room_Duplicate(9), -1);
    EXPECT_EQ(Room_Duplicate(-1), -1);
}

TEST_F(RoomResourceTest, AssignCopiesTheSourceAndHoldsTheInstancesOfItsEntries) {
    LoadRooms({0, 1});
    // A room assigned to itself stays as it was.
    EXPECT_TRUE(Room_Assign(1, 1));
    EXPECT_EQ(Room_Data(1)->width, 320);
    EXPECT_EQ(Room_Data(1)->active.count, 0);
    // The target comes first and the source second. Room 1 takes over the width and entries of
    // room 0 but keeps its own name.
    EXPECT_TRUE(Room_Assign(1, 0));
    const CRoom* r = Room_Data(1);
    EXPECT_EQ(r->width, 800);
    EXPECT_STREQ(Room_GetName(1), "rm_b");
    ASSERT_EQ(r->instanceEntries.size(), 1u);
    // The entry's instance is made now, with the entry's id, and held: the running game does
    // not see it.
    ASSERT_EQ(r->active.count, 1);
    EXPECT_EQ(r->active.first->id, 100001);
    EXPECT_EQ(r->active.first->x, 10.0f);
    EXPECT_EQ(r->active.first->y, 20.0f);
    EXPECT_EQ(Instance_Find(100001), nullptr);
    EXPECT_EQ(Room_Data(0)->active.count, 0) << "the source makes nothing";

    // The entries are the assigned room's own; assigning it on holds every id once.
    const int32_t added = Room_AddInstanceEntry(1, 1.0f, 1.0f, 0);
    // Had the two rooms shared one entry list, the entry just added to room 1 would show up here
    // as a second one.
    EXPECT_EQ(Room_Data(0)->instanceEntries.size(), 1u);
    const int32_t copy = Room_Duplicate(1);
    ASSERT_EQ(Room_Data(copy)->active.count, 1) << "a copy holds copies of what its source holds";
    EXPECT_NE(Room_Data(copy)->active.first, r->active.first);
    // Room 1 holds an instance for 100001 but has only an entry for the added id. Room 0 must end
    // up with one instance for each: the held one is not made again from its entry, and the
    // missing one is created.
    EXPECT_TRUE(Room_Assign(0, 1));
    std::vector<int32_t> held;
    for (const CInstance* i = Room_Data(0)->active.first; i != nullptr; i = i->nextActive) held.push_back(i->id);
    EXPECT_EQ(held, (std::vector<int32_t>{100001, added}));

    EXPECT_FALSE(Room_Assign(1, 7));
    EXPECT_FALSE(Room_Assign(7, 1));
}

TEST_F(RoomResourceTest, AddedEntriesTakeTheNextIdAndRunNoCreationCode) {
    LoadRooms({0, 1});
    const int32_t added = Room_Add();
    // Ids come from one counter shared by all rooms, so the next entry gets 100003 although it
    // goes into a different room.
    EXPECT_EQ(Room_AddInstanceEntry(added, 5.7f, -3.2f, 0), 100002);
    EXPECT_EQ(Room_AddInstanceEntry(0, 1.0f, 1.0f, 0), 100003);
    EXPECT_EQ(Room_GetLastInstanceId(), 100003);
    EXPECT_EQ(Room_AddInstanceEntry(42, 0, 0, 0), -1);
    const RoomInstanceEntry& e = Room_Data(added)->instanceEntries.at(0);
    // Positions are cut to whole numbers towards zero: 5.7 becomes 5 and -3.2 becomes -3, not -4.
    EXPECT_EQ(e.x, 5);
    EXPECT_EQ(e.y, -3);
    EXPECT_EQ(e.colour, 0xFFFFFFFFu);
    EXPECT_EQ(e.scaleX, 1.0f);
    EXPECT_EQ(Code_GetEntry(e.creationCode), nullptr);
    EXPECT_EQ(Code_GetEntry(e.preCreateCode), nullptr);
    // The new entry is placed after the loaded one, which keeps its position and id.
    ASSERT_EQ(Room_Data(0)->instanceEntries.size(), 2u);
    EXPECT_EQ(Room_Data(0)->instanceEntries[0].id, 100001);
}

TEST_F(RoomResourceTest, PreviousAndNextFollowTheRoomOrder) {
    // Each room appears twice, so the results depend on which occurrence a look-up starts from.
    // Room 1 is first at position 0, with nothing before it, and last at position 2, followed by
    // room 0.
    LoadRooms({1, 0, 1, 0});
    EXPECT_EQ(Room_GetFirst(), 1);
    EXPECT_EQ(Room_GetLast(), 0);
    struct Case {
        int32_t room, previous, next;
    } cases[] = {
        // Previous looks before the first occurrence, next after the last one.
        {1, -1, 0},
        {0, 1, -1},
        {5, -1, -1},
    };
    // Room 5 is nowhere in the order and gets -1 both ways, the same answer as a room at either
    // end.
    for (const Case& c : cases) {
        EXPECT_EQ(Room_GetPrevious(c.room), c.previous) << c.room;
        EXPECT_EQ(Room_GetNext(c.room), c.next) << c.room;
    }
    // With one room in the order, that room is both first and last, so neither direction finds a
    // neighbour.
    Room_Tables().order = {0};
    EXPECT_EQ(Room_GetNext(0), -1);
    EXPECT_EQ(Room_GetPrevious(0), -1);
}

}  // namespace
