// The ROOM chunk: what a room entry turns into, and the refusal of damaged entries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "../Runner/LoadFixture.h"
#include "support/GameDataWriterRooms.h"
#include "Files/Room/Room_Main.h"

namespace {

using mbtest::GameDataWriter;
using mbtest::RoomSpec;

// Each test describes rooms as specs, turns them into a file image with Image, passes that to
// Load, and then asks the Room_ functions what came out. Room tables and chunk readers are global,
// so the fixture registers the reader before a test and clears everything after it.
class RoomLoadTest : public loadtest::LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        Room_RegisterChunkReader();
    }
    // Undoes SetUp in reverse, with the base class last. The room order is emptied by a separate
    // step, so that no order from one test reaches the next.
    void TearDown() override {
        Room_FreeTables();
        Room_Tables().order.clear();
        GameData_UnregisterChunkReader(GameData_Tag("ROOM"));
        LoadTest::TearDown();
    }

    // Keeps the specs because Entry works out offsets from them, and reads the payload position
    // after Build, when the layout is known. The chunk goes into the current writer, so a test
    // that needs a second image calls NewWriter first.
    std::vector<uint8_t> Image(const std::vector<RoomSpec>& rooms) {
        m_rooms = rooms;
        mbtest::AddRoomChunk(W(), rooms);
        std::vector<uint8_t> image = W().Build();
        m_roomPayload = W().Layout().chunkPayload.at("ROOM");
        return image;
    }
    // File offset of a room entry of the last built image.
    uint32_t Entry(size_t index) const { return m_roomPayload + mbtest::RoomEntryOffset(m_rooms, index); }

    // Drops everything put into the old writer, its strings and code entries included, so settings
    // and code have to be added after this call.
    void NewWriter() { m_writer = std::make_unique<GameDataWriter>(); }
    GameDataWriter& W() { return *m_writer; }

    std::unique_ptr<GameDataWriter> m_writer = std::make_unique<GameDataWriter>();
    std::vector<RoomSpec> m_rooms;
    uint32_t m_roomPayload = 0;
};

TEST_F(RoomLoadTest, EntryFieldsBecomeTheRoomAndEmptySlotsNameNoRoom) {
    // The play order differs from the table order on purpose: Room_List must still give 0, 2 while
    // the stored order stays 2, 0.
    W().Gen8().roomOrder = {2, 0};
    W().Gen8().lastInstanceId = 100010;
    W().Gen8().bytecodeVersion = 17;
    RoomSpec a;
    a.name = "rm_title";
    a.caption = "Title";
    a.width = 800;
    a.height = 600;
    a.speed = 60;
    a.persistent = true;
    a.colour = 0x112233;
    a.showColour = false;
    // Bit 1 is left out as well, and the test expects clearViewportBackground to be false.
    a.flags = 0x1 | 0x4;  // views on; bit 2 turns the display-buffer clear off
    a.physics = true;
    a.gravityX = -2.5f;
    a.gravityY = 9.8f;
    a.views.push_back({.visible = true, .x = 5, .y = 6, .w = 320, .h = 240, .hborder = 10, .object = 3});
    a.instances.push_back({.x = 10, .y = 20, .object = 0, .id = 100001});
    // An entry without an object is still kept when loading, with its index of -1; the size check
    // below counts it.
    a.instances.push_back({.x = 30, .y = 40, .object = -1, .id = 100002});
    RoomSpec gap;
    // An absent room still takes up its slot, so the room after it has index 2, not 1.
    gap.present = false;
    RoomSpec b;
    b.name = "rm_title";  // a duplicate name: look-ups take the first
    std::vector<uint8_t> image = Image({a, gap, b});
    ASSERT_TRUE(Load(image)) << Error();

    // Room_Count includes the empty slot, so valid indices run from 0 to 2, while Room_Number
    // gives 2 here.
    EXPECT_EQ(Room_Count(), 3);
    EXPECT_EQ(Room_Number(), 2);
    EXPECT_EQ(Room_List(), (std::vector<int32_t>{0, 2}));
    EXPECT_TRUE(Room_Exists(0));
    EXPECT_FALSE(Room_Exists(1));
    EXPECT_FALSE(Room_Exists(3));
    EXPECT_FALSE(Room_Exists(-1));
    EXPECT_STREQ(Room_GetName(1), "<undefined>");
    EXPECT_STREQ(Room_GetName(7), "<undefined>");
    // Names are compared with regard to case, so the upper-case spelling finds nothing and gives
    // -1.
    EXPECT_EQ(Room_Find("rm_title"), 0);
    EXPECT_EQ(Room_Find("RM_TITLE"), -1);
    EXPECT_EQ(Room_Tables().order, (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(Room_GetLastInstanceId(), 100010);

    const CRoom* r = Room_Data(0);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "rm_title");
    EXPECT_STREQ(r->caption, "Title");
    EXPECT_EQ(r->width, 800);
    EXPECT_EQ(r->height, 600);
    EXPECT_EQ(r->speed, 60);
    EXPECT_EQ(r->persistent, 1);
    EXPECT_EQ(r->colour, 0x112233u);
    EXPECT_FALSE(r->showColour);
    EXPECT_EQ(r->viewsEnabled, 1);
    EXPECT_FALSE(r->clearViewportBackground);
    EXPECT_FALSE(r->clearDisplayBuffer);
    EXPECT_TRUE(r->physicsWorld);
    // Gravity is kept in whole numbers.
    EXPECT_EQ(r->physicsGravityX, -2);
    // The fraction is cut off towards zero: 9.8 becomes 9, where rounding would give 10, and -2.5
    // becomes -2, where rounding down would give -3.
    EXPECT_EQ(r->physicsGravityY, 9);
    EXPECT_EQ(r->views[0]->xview, 5.0f);
    EXPECT_EQ(r->views[0]->wview, 320.0f);
    EXPECT_EQ(r->views[0]->hborder, 10);
    EXPECT_EQ(r->views[0]->object, 3);
    EXPECT_EQ(r->views[1]->wview, 640.0f);  // unlisted views keep their defaults
    ASSERT_EQ(r->instanceEntries.size(), 2u);
    EXPECT_EQ(r->instanceEntries[1].objectIndex, -1);
    // A room without a caption has a null pointer, not an empty string, so code that reads
    // captions must check for it.
    EXPECT_EQ(r->caption != nullptr && Room_Data(2)->caption == nullptr, true);
}

TEST_F(RoomLoadTest, OldBytecodeHasNoPhysicsWhateverTheEntrySays) {
    // The entry asks for physics just as in the test above, which loads with version 17; only the
    // version differs in what decides the result.
    W().Gen8().bytecodeVersion = 5;
    RoomSpec a;
    a.physics = true;
    std::vector<uint8_t> image = Image({a});
    ASSERT_TRUE(Load(image)) << Error();
    EXPECT_FALSE(Room_Data(0)->physicsWorld);
}

TEST_F(RoomLoadTest, MoreThanEightViewsReadsTheFirstEight) {
    RoomSpec a;
    // Each view's x is its own index, so views[7] reading 7 shows that the eighth was stored in
    // place and that views 8 and 9 did not overwrite it.
    for (int v = 0; v < 10; ++v) a.views.push_back({.x = v});
    std::vector<uint8_t> image = Image({a});
    ASSERT_TRUE(Load(image)) << Error();
    EXPECT_EQ(Room_Data(0)->views[7]->xview, 7.0f);
}

TEST_F(RoomLoadTest, DamagedEntriesAreRefusedNamingTheChunk) {
    struct Case {
        const char* what;
        uint32_t at;     // offset inside room entry 0, or ~0u for the room table itself
        uint32_t value;
    };
    // Each case overwrites one 32-bit value in an otherwise valid image. Two marker values of at
    // stand for the chunk's own table: ~0u is the room count at its start, ~1u the first entry
    // offset right after it. Other values are byte offsets within room entry 0.
    const Case cases[] = {
        {"room count past the chunk", ~0u, 0x10000000},
        {"entry offset past the file", ~1u, 0x7FFFFFF0},
        {"name offset past the file", 0, 0x7FFFFFF0},
        {"view list past the file", 44, 0x7FFFFFF0},
        {"instance list past the file", 48, 0x7FFFFFF0},
        {"creation code naming no entry", 32, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case needs an undamaged image with a single ROOM chunk, so the writer is replaced
        // before anything is added.
        NewWriter();
        // One code entry, so that code indices have something to be checked against.
        W().AddCode("gml_RoomCC_room_0_Create", mbtest::AssembleOrFail("push.d 1\npop.v.d global $g$\nexit.i", &W().Strings()));
        RoomSpec a;
        a.instances.push_back({.object = 0, .id = 100001});
        std::vector<uint8_t> image = Image({a});
        if (c.at == ~0u)
            mbtest::PutU32(image, m_roomPayload, c.value);
        else if (c.at == ~1u)
            mbtest::PutU32(image, m_roomPayload + 4, c.value);
        else
            mbtest::PutU32(image, Entry(0) + c.at, c.value);
        EXPECT_FALSE(Load(image));
        EXPECT_NE(Error().find("Chunk ROOM"), std::string::npos) << Error();
        // A refused load may already have filled part of the tables, so they are emptied before
        // the next case.
        Room_FreeTables();
    }
}

TEST_F(RoomLoadTest, InstanceCountLargerThanTheFileIsRefusedWithoutAllocating) {
    RoomSpec a;
    a.instances.push_back({.object = 0, .id = 100001});
    std::vector<uint8_t> image = Image({a});
    uint32_t listAt = 0;
    // The field at byte 48 of the entry holds the file offset of the instance list, and the list
    // begins with its count. Following the offset lets the test damage the count alone.
    std::memcpy(&listAt, image.data() + Entry(0) + 48, 4);
    mbtest::PutU32(image, listAt, 0xFFFFFFFF);
    EXPECT_FALSE(Load(image));
    // Checking for this wording shows that the count itself was refused, rather than some later
    // read past the end of the file.
    EXPECT_NE(Error().find("instance list claims"), std::string::npos) << Error();
}

}  // namespace
