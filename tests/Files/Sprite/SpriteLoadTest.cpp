// The SPRT chunk: what each record layout turns into, and the refusal of damaged records.
#include <gtest/gtest.h>

#include <cstring>

#include "SpriteFixture.h"

namespace {

using mbtest::SpriteSpec;
using spritetest::PictureLoadTest;

// Each test adds its chunks to the fixture's writer, builds the bytes, puts them through Load and
// reads the outcome back with the Sprite_ lookups or Error.
class SpriteLoadTest : public PictureLoadTest {};

// Indices follow the order of the list given to AddSpriteChunk: plain is 0, the absent record 1,
// spr_v3 5. A spec inserted in the middle shifts the later indices used below.
TEST_F(SpriteLoadTest, RecordLayoutsGiveTheirFramesMasksAndSettings) {
    AddPages();
    const auto mask = mbtest::MaskFromRows({"##########", "..........", ".........#"});  // 10 x 3
    // Designated initialisers must keep the order in which SpriteSpec declares its members, so
    // bottom stands before top here, while the box check below reads left, top, right, bottom: 1,
    // 0, 8, 2.
    SpriteSpec plain{.name = "spr_plain", .width = 10, .height = 3, .left = 1, .right = 8, .bottom = 2, .top = 0,
                     .collisionKind = 1, .xorigin = 5, .yorigin = 1, .frames = {0, 1, 2, 3},
                     .masks = {mask, mask, mask, mask}};
    // Entry -1 makes a frame without a picture: it still counts as a frame, but its entry loads as
    // null.
    SpriteSpec oldCount{.name = "spr_old", .width = 8, .height = 8, .frames = {4, -1}, .oldCountInBody = true};
    SpriteSpec shared{.name = "spr_shared", .width = 10, .height = 3, .frames = {0, 1, 2, 3}, .masks = {mask}};
    SpriteSpec v1{.name = "spr_v1", .width = 8, .height = 8, .frames = {5}, .version = 1, .speed = 15.0f,
                  .speedType = 1};
    SpriteSpec v3{.name = "spr_v3", .width = 8, .height = 8, .frames = {6, 7}, .version = 3,
                  .nineSlice = {1, 2, 3, 4, 1, 0, 0, 0, 0, 0}};
    // A vector block of version 4 (no page entries) around a payload of one empty frame.
    std::vector<uint8_t> vectorBody = {4, 0, 0, 0};
    const std::vector<uint8_t> payload = mbtest::VectorPayload({.version = 4, .frames = {{}}, .bounds = {0, 200, 0, 100}});
    vectorBody.insert(vectorBody.end(), payload.begin(), payload.end());
    SpriteSpec vector{.name = "spr_vec", .version = 1, .type = 1, .body = vectorBody};
    SpriteSpec skeleton{.name = "spr_skel", .version = 1, .type = 2, .body = {0, 0, 0, 0}};
    // An unknown type must not fail the chunk; the record loads with a frame count of 0.
    SpriteSpec odd{.name = "spr_odd", .version = 1, .type = 7};
    mbtest::AddSpriteChunk(W(), {plain, {.present = false}, oldCount, shared, v1, v3, vector, skeleton, odd});
    std::vector<uint8_t> img = W().Build();
    ASSERT_TRUE(Load(img)) << Error();

    // The absent record keeps its slot, so the count is 9 with eight sprites present.
    ASSERT_EQ(Sprite_Count(), 9);
    EXPECT_FALSE(Sprite_Exists(1));
    EXPECT_STREQ(Sprite_GetName(1), "<undefined>");
    EXPECT_EQ(Sprite_Find("spr_v3"), 5);
    EXPECT_EQ(Sprite_Find("spr_nothing"), -1);

    const CSprite* s = Sprite_Get(0);
    EXPECT_STREQ(s->name, "spr_plain");
    EXPECT_EQ(s->index, 0);
    EXPECT_EQ(s->frameCount, 4);
    EXPECT_TRUE(s->fromGameData);
    EXPECT_EQ(std::vector<float>({s->bboxLeft, s->bboxTop, s->bboxRight, s->bboxBottom}),
              std::vector<float>({1, 0, 8, 2}));
    EXPECT_TRUE(s->separateMasks);
    // Pixel (9, 2) of a 10 x 3 mask is bit 6 of byte 5.
    const uint8_t* bits = s->GetMaskBits(6);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bits[5], 0x40);
    // These compare addresses, not contents, since all four masks hold the same bits. Frame
    // numbers wrap by the count of 4: 6 lands on 2 and -1 on 3.
    EXPECT_EQ(s->GetMaskBits(6), s->GetMaskBits(2));
    EXPECT_EQ(s->GetMaskBits(-1), s->GetMaskBits(3));
    EXPECT_NE(s->GetMaskBits(0), s->GetMaskBits(1));
    EXPECT_EQ(s->radius, 6);  // origin (5, 1) to (10, 3): 5.39 rounded up
    EXPECT_EQ(s->FrameEntry(-1), s->frameEntries[3]);
    EXPECT_EQ(s->FrameEntry(4.9), s->frameEntries[0]);

    const CSprite* o = Sprite_Get(2);
    EXPECT_EQ(o->frameCount, 2);
    EXPECT_NE(o->frameEntries[0], nullptr);
    EXPECT_EQ(o->frameEntries[1], nullptr);
    EXPECT_FALSE(o->HasMasks());

    const CSprite* sh = Sprite_Get(3);
    EXPECT_FALSE(sh->separateMasks);
    EXPECT_EQ(sh->GetMaskBits(3), sh->GetMaskBits(0));

    const CSprite* e1 = Sprite_Get(4);
    EXPECT_EQ(e1->frameCount, 1);
    EXPECT_EQ(e1->playbackSpeed, 15.0f);
    EXPECT_EQ(e1->playbackSpeedType, 1);
    EXPECT_EQ(Sprite_Get(5)->frameCount, 2);

    // Kinds drawn by later parts of the runner load without frames of their own.
    EXPECT_EQ(Sprite_Get(6)->type, SPRITE_VECTOR);
    EXPECT_TRUE(Sprite_Get(6)->frameEntries.empty());
    EXPECT_EQ(Sprite_Get(6)->frameCount, 1);
    EXPECT_EQ(Sprite_Get(6)->width, 10);  // the frame table's bounds, in pixels
    EXPECT_EQ(Sprite_Get(7)->type, SPRITE_SKELETON);
    // With no frame entries, a large frame number must give null and not index into the empty
    // list.
    EXPECT_EQ(Sprite_Get(7)->FrameEntry(12345.0), nullptr);
    EXPECT_EQ(Sprite_Get(8)->frameCount, 0);
}

TEST_F(SpriteLoadTest, RadiusAndFrameRule) {
    struct Case {
        int32_t w, h, ox, oy, radius;
    };
    // The radius reaches from the origin to the furthest corner and is rounded up: 16 and 16 give
    // 22.63, so 23; 10 and 1 give 10.05, so 11, where rounding to nearest would give 10.
    for (const Case c : {Case{32, 32, 16, 16, 23}, Case{10, 1, 0, 0, 11}, Case{10, 10, 0, 0, 15}}) {
        CSprite s;
        s.width = c.w;
        s.height = c.h;
        s.xorigin = c.ox;
        s.yorigin = c.oy;
        s.ComputeRadius();
        EXPECT_EQ(s.radius, c.radius) << c.w << "x" << c.h;
    }
    // Fractions go down, not toward zero, so -0.5 is frame 3 of 4. A count or range of 0 must not
    // divide: the frame is then 0, and WrapFloat returns its value unchanged.
    EXPECT_EQ(Sprite_FrameOf(-1, 4), 3);
    EXPECT_EQ(Sprite_FrameOf(4.9, 4), 0);
    EXPECT_EQ(Sprite_FrameOf(-0.5, 4), 3);
    EXPECT_EQ(Sprite_FrameOf(7, 0), 0);
    EXPECT_EQ(WrapFloat(-1.0f, 4.0f), 3.0f);
    EXPECT_EQ(WrapFloat(5.5f, 4.0f), 1.5f);
    EXPECT_EQ(WrapFloat(-3.0f, 0.0f), -3.0f);
}

TEST_F(SpriteLoadTest, NamesAreToldApartByTheirText) {
    // A name map that compared hashes alone would take the first of two colliding names.
    mbtest::AddSpriteChunk(W(), {{.name = "a"}, {.name = "b"}, {.name = "c"}});
    std::vector<uint8_t> img = W().Build();
    ASSERT_TRUE(Load(img)) << Error();
    EXPECT_EQ(Sprite_Find("a"), 0);
    EXPECT_EQ(Sprite_Find("c"), 2);
    // Pins the hash value itself, so a changed seed or mixing step shows even while lookups by
    // name still succeed.
    EXPECT_EQ(HashString("a"), 0x3C2569B2u);  // MurmurHash3 x86 32, seed 0
}

// Each damage, written into an otherwise sound file, refuses the load with the chunk named.
TEST_F(SpriteLoadTest, DamagedRecordsAreRefused) {
    struct Damage {
        const char* what;
        uint32_t recordField;  // offset inside the first record
        uint32_t value;
    };
    // The count would need a gigabyte of four-byte entry offsets. The name offset is positive even
    // as a signed number, so only a comparison with the file size catches it; the width reads as
    // -1.
    const Damage damages[] = {
        {"frame count beyond the file", 56, 0x10000000u},
        {"negative width", 4, 0xFFFFFFFFu},
        {"name outside the file", 0, 0x7FFFFFF0u},
    };
    for (const Damage& d : damages) {
        // A fresh writer each round keeps the chunks of the previous round out of this image.
        m_writer = std::make_unique<mbtest::GameDataWriter>();
        AddPages();
        mbtest::AddSpriteChunk(W(), {{.name = "spr", .width = 8, .height = 8, .frames = {0}}});
        std::vector<uint8_t> img = W().Build();
        const uint32_t sprt = W().Layout().chunkPayload.at("SPRT");
        // The payload starts with the record count, so the first record's offset is at +4. It
        // counts from the start of the file and can index img directly.
        const uint32_t record = mbtest::GetU32(img, sprt + 4);
        mbtest::PutU32(img, record + d.recordField, d.value);
        EXPECT_FALSE(Load(img)) << d.what;
        EXPECT_NE(Error().find("Chunk SPRT"), std::string::npos) << d.what << ": " << Error();
        Sprite_FreeAll();
    }
    // A frame entry and a mask block that run past the end.
    for (int field : {0, 1}) {
        m_writer = std::make_unique<mbtest::GameDataWriter>();
        AddPages();
        // Exactly one frame is needed here: its entry offset fills 60 to 63, which puts the mask
        // count at 64. A second frame would move that count to 68.
        mbtest::AddSpriteChunk(W(), {{.name = "spr", .width = 8, .height = 8, .frames = {0}}});
        std::vector<uint8_t> img = W().Build();
        const uint32_t record = mbtest::GetU32(img, W().Layout().chunkPayload.at("SPRT") + 4);
        // Old layout: the entry offset at 60, the mask count at 64.
        mbtest::PutU32(img, record + 60 + 4 * field, field == 0 ? static_cast<uint32_t>(img.size() - 4) : 1000000u);
        EXPECT_FALSE(Load(img)) << field;
        EXPECT_NE(Error().find("Chunk SPRT"), std::string::npos) << Error();
        Sprite_FreeAll();
    }
}

}  // namespace
