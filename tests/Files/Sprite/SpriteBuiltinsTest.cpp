// The sprite drawing built-ins on the recording device, and the sprite queries and settings.
#include <gtest/gtest.h>

#include <limits>

#include "Files/Function/Function_SpriteDraw.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "SpriteBuiltinsFixture.h"

namespace {

using fntest::Value;
using spritetest::SpriteBuiltinsTest;
using spritetest::V24;

// Frames are told apart by texture coordinate: the page holds four frames, so frame 3 starts at u
// 0.75. 7.9 floors to 7 and wraps to 7 - 4 = 3; -0.5 floors to -1 and wraps to 3. Only a negative
// sub-image looks to the instance, so 1 stays 1 there, and with no instance -1 simply wraps. 1e300
// fits no integer type and must still give a valid frame, here 0.
TEST_F(SpriteBuiltinsTest, SubImagesAreFlooredAndWrappedAndNegativeOnesTakeTheInstanceImage) {
    struct Case {
        double subimg;
        bool fromInstance;
        int frame;
    } cases[] = {
        {7.9, false, 3}, {-0.5, false, 3}, {-1, false, 3}, {2, false, 2},
        {-1, true, 2},  // the instance's image_index 2.5
        {1, true, 1},   {1e300, false, 0},
    };
    CInstance* self = Instance(0, 2.5f);
    for (const Case& c : cases) {
        CallAs(c.fromInstance ? self : nullptr, "draw_sprite", {0, c.subimg, 10, 10});
        // FrameDrawn also empties the recorded draws, so each case sees its own quad and nothing
        // left from the one before.
        EXPECT_EQ(FrameDrawn(), c.frame) << c.subimg << (c.fromInstance ? " from an instance" : "");
    }
}

TEST_F(SpriteBuiltinsTest, ExtendedDrawingUsesTheLowColourBitsAndAlpha) {
    Call("draw_sprite_ext", {0, 0, 100, 100, 2, 1, 0, 0x1FF8040, 0.5});
    const std::vector<V24> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // The colour argument 0x1FF8040 has a bit above the low 24; it is dropped, leaving FF8040.
    // Alpha 0.5 becomes 127.5, cut to 0x7F, in the top byte.
    EXPECT_EQ(v[0].colour, 0x7FFF8040u);
    // The first two vertices are the left and right ends of one edge: 16 pixels at an x scale of
    // 2.
    EXPECT_FLOAT_EQ(v[1].x - v[0].x, 32.0f);
}

TEST_F(SpriteBuiltinsTest, MissingSpritesAndWrongKindsAreReportedInArgumentOrder) {
    // The fixture fills indices 0 to 2, so 3 is the first index past the table and also the "max"
    // quoted in the message.
    EXPECT_EQ(Raises("draw_sprite", {3, 0, 0, 0}), "draw_sprite argument 1 invalid reference to (sprite) - requested 3 max is 3");
    EXPECT_EQ(Raises("draw_sprite_ext", {-1, 0, 0, 0, 1, 1, 0, 0, 1}),
              "draw_sprite_ext argument 1 invalid reference to (sprite) - requested -1 max is 3");
    // Emptying a slot does not shorten the table: index 1 is still below the max of 3, yet it is
    // reported just like an index out of range.
    Sprite_SetEntry(1, nullptr);
    EXPECT_EQ(Raises("draw_sprite_pos", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}),
              "draw_sprite_pos argument 1 invalid reference to (sprite) - requested 1 max is 3");
    EXPECT_NE(Raises("draw_sprite", {Value(), 0, 0, 0}).find("argument 1 incorrect type (undefined)"), std::string::npos);
    // The sub-image is read first, so with both wrong its complaint comes first.
    EXPECT_NE(Raises("draw_sprite", {Value(), fntest::Array({}), 0, 0}).find("argument 2"), std::string::npos);
    // The remaining arguments are read last to first.
    EXPECT_NE(Raises("draw_sprite_ext", {0, 0, fntest::Array({}), 0, 1, 1, 0, 0, fntest::Array({})}).find("argument 9"),
              std::string::npos);
    // A refused call must leave nothing in the batch, so the check comes after the last of them.
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(SpriteBuiltinsTest, VectorAndSkeletonSpritesAreRefusedWhereTheyCannotBeDrawn) {
    // Sprite 1 is a vector sprite, sprite 2 a skeleton sprite.
    struct Case {
        const char* name;
        int sprite;
        // An empty message means that the call must go through without raising.
        const char* message;
    } cases[] = {
        {"draw_sprite_part", 1, "draw_sprite_part: not supported for vector sprites"},
        {"draw_sprite_part", 2, "draw_sprite_part: not supported for skeleton based sprites"},
        {"draw_sprite_part_ext", 1, "draw_sprite_part_ext: not supported for vector sprites"},
        {"draw_sprite_general", 2, "draw_sprite_general: not supported for skeleton based sprites"},
        {"draw_sprite_pos", 1, "draw_sprite_pos: not supported for vector sprites"},
        {"draw_sprite_stretched", 2, "draw_sprite_stretched: not supported for skeleton based sprites"},
        {"draw_sprite_stretched_ext", 2, "draw_sprite_stretched_ext: not supported for skeleton based sprites"},
        {"draw_sprite_stretched", 1, ""},
        {"draw_sprite_ext", 2, ""},
        {"draw_sprite", 1, ""},
    };
    // One list of nine arguments serves each form, whatever number it takes itself, so the
    // sprite's kind is what decides the outcome.
    for (const Case& c : cases) EXPECT_EQ(Raises(c.name, {c.sprite, 0, 0, 0, 4, 4, 0, 0, 1}), c.message) << c.name;
    // The tiled forms return early when there is no current room, so the refusal can only be seen
    // with one set. TearDown deletes the room.
    room = new CRoom();
    room->width = 64;
    room->height = 64;
    Room_SetCurrent(room);
    EXPECT_EQ(Raises("draw_sprite_tiled_ext", {2, 0, 0, 0, 1, 1, 0, 1}),
              "draw_sprite_tiled_ext: not supported for skeleton based sprites");
}

TEST_F(SpriteBuiltinsTest, TiledDrawingWithoutARoomReadsNothing) {
    // Sprite 99 does not exist and an array is no sub-image. Either would raise if it were read,
    // so the empty message shows that the room is checked first.
    EXPECT_EQ(Raises("draw_sprite_tiled", {99, fntest::Array({}), 0, 0}), "");
    EXPECT_TRUE(Drawn().empty());
    room = new CRoom();
    room->width = 64;
    room->height = 32;
    Room_SetCurrent(room);
    Graphics_SetView2D(0, 0, 64, 32, 0);
    Call("draw_sprite_tiled", {0, 0, 0, 0});
    // A 64 x 32 room takes 4 x 2 tiles of 16 x 16, each of six vertices. This is a lower bound, as
    // tiles may also be drawn past the room's edges.
    EXPECT_GE(Drawn().size(), 6u * 8);
}

TEST_F(SpriteBuiltinsTest, DrawSelfDrawsTheInstanceWithItsCarryAndIgnoresStructs) {
    CInstance* self = Instance(0, 1);
    // The carry is added to image_index for this draw, 1 + 2 = frame 3, and is used up by it: it
    // reads 0 afterwards.
    self->frameCarry = 2;
    self->imageBlend = 0x0000FF;
    CallAs(self, "draw_self", {});
    EXPECT_EQ(FrameDrawn(), 3);
    EXPECT_EQ(self->frameCarry, 0.0f);
    EXPECT_EQ(Sprite_GetDrawingInstance(), nullptr);

    CInstance* none = Instance(-1, 0);
    EXPECT_EQ(Raises("draw_self", {}), "");
    EXPECT_EQ(fntest::RaisedMessage([&] { CallAs(none, "draw_self", {}); }), "");
    // A struct can be self in game code too. The cast hands draw_self an object that is not a
    // CInstance, so it has to check the object's kind before it reads any instance field.
    CManagedObject* plain = Struct_NewPlain();
    EXPECT_EQ(fntest::RaisedMessage([&] { CallAs(reinterpret_cast<CInstance*>(plain), "draw_self", {}); }), "");
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(SpriteBuiltinsTest, ExtendedDrawingRestoresTheDrawingInstance) {
    CInstance* self = Instance(0, 0);
    CInstance* outer = Instance(1, 0);
    // The outer instance differs from self and is not null, so putting it back can be told apart
    // from leaving self in place or clearing the pointer.
    Sprite_SetDrawingInstance(outer);
    CallAs(self, "draw_sprite_ext", {0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1});
    EXPECT_EQ(Sprite_GetDrawingInstance(), outer);
    EXPECT_EQ(FrameDrawn(), 0);
    // The drawing instance outlives the test, while TearDown deletes the instances; left set, it
    // would dangle.
    Sprite_SetDrawingInstance(nullptr);
}

TEST_F(SpriteBuiltinsTest, NonFiniteArgumentsNeverCrash) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // With a room set, the tiled forms get past their early return and work with the bad values.
    room = new CRoom();
    room->width = 64;
    room->height = 64;
    Room_SetCurrent(room);
    for (double bad : {nan, inf, -inf}) {
        const char* names[] = {"draw_sprite",          "draw_sprite_ext",      "draw_sprite_pos",
                               "draw_sprite_part",     "draw_sprite_part_ext", "draw_sprite_general",
                               "draw_sprite_stretched", "draw_sprite_stretched_ext", "draw_sprite_tiled",
                               "draw_sprite_tiled_ext"};
        for (const char* name : names) {
            // Sprite 0 is valid, so the lookup succeeds and the bad numbers reach the drawing
            // code. Fifteen of them follow, giving sixteen arguments in total.
            std::vector<Value> args{0};
            for (int k = 1; k < 16; ++k) args.emplace_back(bad);
            // Raising an error or drawing something odd are both accepted here, so the result is
            // ignored.
            Raises(name, args);
        }
    }
    // Flushes whatever was batched, so that vertices made from non-finite numbers pass through the
    // device as well.
    Drawn();
}

TEST_F(SpriteBuiltinsTest, LooseQueriesAnswerMissingSpritesQuietlyAndStrictOnesReportThem) {
    EXPECT_EQ(S("sprite_get_number", {0}), "4");
    EXPECT_EQ(S("sprite_get_width", {0}), "16");
    EXPECT_EQ(S("sprite_exists", {0}), "1");
    Sprite_SetEntry(0, nullptr);
    EXPECT_EQ(S("sprite_exists", {0}), "0");
    EXPECT_EQ(S("sprite_exists", {Value()}), "0");
    EXPECT_EQ(S("sprite_get_number", {0}), "-1");
    EXPECT_EQ(S("sprite_get_width", {0}), "-1");
    EXPECT_EQ(S("sprite_get_name", {0}), "'<undefined>'");
    EXPECT_EQ(Raises("sprite_get_height", {0}),
              "sprite_get_height argument 1 invalid reference to (sprite) - requested 0 max is 3");
    EXPECT_EQ(Raises("sprite_set_offset", {7, 1, 1}),
              "sprite_set_offset argument 1 invalid reference to (sprite) - requested 7 max is 3");
}

TEST_F(SpriteBuiltinsTest, BoxSettingsFollowTheMode) {
    CSprite& s = sprites[0]->sprite;
    s.bboxMode = BBOX_FULL;
    // In full mode the passed edges do not stick: left stays 0 instead of becoming 1.
    Call("sprite_set_bbox", {0, 1, 2, 3, 4});
    EXPECT_EQ(S("sprite_get_bbox_left", {0}), "0");
    // Modes 3 and -1 both end up stored as 1.
    for (int bad : {3, -1}) {
        Call("sprite_set_bbox_mode", {0, bad});
        EXPECT_EQ(S("sprite_get_bbox_mode", {0}), "1");
    }
    Call("sprite_set_bbox_mode", {0, BBOX_MANUAL});
    Call("sprite_set_bbox", {0, 9.5, 2, 3, 4});
    EXPECT_EQ(S("sprite_get_bbox_left", {0}), "9.5");  // right < left is kept as passed
    EXPECT_EQ(S("sprite_get_bbox_right", {0}), "3");
    Call("sprite_set_offset", {0, 16, 16});
    EXPECT_EQ(S("sprite_get_xoffset", {0}), "16");
    // From (16, 16) the far corner is (0, 0), at a distance of sqrt(512), about 22.6.
    EXPECT_EQ(s.radius, 23);  // the far corner from the new origin, rounded up
    Call("sprite_set_speed", {0, 12.5, 1});
    EXPECT_EQ(S("sprite_get_speed", {0}), "12.5");
    EXPECT_EQ(S("sprite_get_speed_type", {0}), "1");
    // The index must be a real number: the string "0" is refused, not converted.
    EXPECT_EQ(Raises("sprite_get_tpe", {0, "0"}), "sprite_get_tpe argument 2 should be a Real!");
    EXPECT_EQ(S("sprite_get_tpe", {0, 0}), "0");
}

TEST_F(SpriteBuiltinsTest, ChangedSpritesMarkTheRoomsInstancesThatShowThem) {
    room = new CRoom();
    Room_SetCurrent(room);
    CInstance* shows = Instance(0, 0);
    CInstance* other = Instance(1, 0);
    RoomList_Append(room->active, shows);
    RoomList_Append(room->inactive, other);
    CInstance* hidden = Instance(0, 0);
    RoomList_Append(room->inactive, hidden);
    // A new instance may already be marked dirty, so the flag is cleared first; after that only
    // the call below can set it.
    for (CInstance* i : instances) i->instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    Call("sprite_set_bbox_mode", {0, 7});
    EXPECT_TRUE(shows->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY);
    // Instances on the inactive list are marked too, or their boxes would be stale once they are
    // active again.
    EXPECT_TRUE(hidden->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY);
    EXPECT_FALSE(other->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY);
    // TearDown deletes the room before the instances, so they leave its lists first, each from the
    // one it was appended to.
    for (CInstance* i : instances) RoomList_Unlink(i == shows ? room->active : room->inactive, i);
}

}  // namespace

namespace {

// An enabled nine-slice is drawn by the plain and stretched forms and refused by the others.
TEST_F(SpriteBuiltinsTest, NineSliceSpritesDrawAsGridsAndRefuseThePartForms) {
    EXPECT_EQ(Raises("sprite_get_nineslice", {}),
              "Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    EXPECT_EQ(Raises("sprite_set_nineslice", {0}),
              "Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    CSprite& s = sprites[0]->sprite;
    // Asking for the nine-slice is enough to give the sprite one, though the fixture sets none. It
    // starts out disabled.
    Call("sprite_get_nineslice", {0});
    ASSERT_NE(s.nineSlice, nullptr);
    // Borders of 4 on a 16 x 16 frame leave an 8 x 8 centre, so none of the nine cells is empty.
    s.nineSlice->left = s.nineSlice->top = s.nineSlice->right = s.nineSlice->bottom = 4;
    Call("draw_sprite_ext", {0, 0, 10, 10, 2, 2, 0, 0xFFFFFF, 1});
    EXPECT_EQ(Drawn().size(), 6u);  // not enabled: one quad
    s.nineSlice->enabled = true;
    for (const char* form : {"draw_sprite", "draw_sprite_ext", "draw_sprite_stretched"}) {
        if (std::string(form) == "draw_sprite") Call(form, {0, 0, 10, 10});
        else if (std::string(form) == "draw_sprite_ext") Call(form, {0, 0, 10, 10, 2, 2, 0, 0xFFFFFF, 1});
        else Call(form, {0, 0, 10, 10, 40, 40});
        // Three rows of three cells, at six vertices a cell, make 54.
        EXPECT_EQ(Drawn().size(), 54u) << form;
    }
    EXPECT_EQ(Raises("draw_sprite_part", {0, 0, 0, 0, 4, 4, 0, 0}),
              "This function can't be used to draw sprites that have nine-slice drawing enabled");
    // Passing -1 in place of a nine-slice takes it off the sprite.
    Call("sprite_set_nineslice", {0, -1});
    EXPECT_EQ(s.nineSlice, nullptr);
}

}  // namespace
