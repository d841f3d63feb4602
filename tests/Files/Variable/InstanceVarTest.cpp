// The instance built-in variables: defaults, write-and-read, motion couplings, alarms and flags,
// path and timeline records, bounding box, layers, and the refusals.
#include <cmath>
#include <limits>

#include "BuiltInVarFixture.h"

namespace {

using namespace mbtest;

using InstanceVarTest = BuiltInVarTest;

TEST_F(InstanceVarTest, AFreshInstanceReadsItsDefaults) {
    struct Case {
        const char* name;
        double value;
    };
    // Read before anything is written. The timeline and path values are the answers given when the
    // instance has no path or timeline record, and they differ from the start values of a real
    // record.
    const Case cases[] = {
        {"x", 0},          {"image_xscale", 1}, {"image_yscale", 1},      {"image_alpha", 1},
        {"image_blend", 0xFFFFFF}, {"image_speed", 1}, {"image_index", 0}, {"image_number", 0},
        {"alarm", -1},     {"solid", 0},        {"timeline_speed", -1},   {"timeline_position", -1},
        {"timeline_index", -1}, {"path_scale", 1}, {"path_position", 0},  {"path_endaction", 0},
        {"sprite_width", 0}, {"sprite_yoffset", 0}, {"in_sequence", 0},   {"webgl_enabled", 1},
        {"gravity_direction", 270},
    };
    for (const Case& c : cases) EXPECT_EQ(Num(c.name), c.value) << c.name;
    // No path/timeline record was made by reading.
    EXPECT_EQ(inst->pathState, nullptr);

    // These variables return typed references instead of plain numbers, so the helper is given the
    // expected type along with the name. An index of -1 means that nothing is assigned.
    EXPECT_EQ(RefIndex("id", "instance"), 100001);
    EXPECT_EQ(RefIndex("object_index", "object"), 0);
    EXPECT_EQ(RefIndex("sprite_index", "sprite"), -1);
    EXPECT_EQ(RefIndex("mask_index", "sprite"), -1);
    EXPECT_EQ(RefIndex("path_index", "path"), -1);
    EXPECT_EQ(RefIndex("layer", "layer"), -1);
    EXPECT_EQ(RefIndex("iap_data", "ds_map"), -1);
    EXPECT_EQ(RefIndex("async_load", "ds_map"), -1);
    EXPECT_EQ(Get("sequence_instance").kind, VALUE_UNDEFINED);
}

TEST_F(InstanceVarTest, PlainFieldsReadBackWhatWasWrittenInSinglePrecision) {
    const char* names[] = {"xprevious", "yprevious", "xstart", "ystart", "friction", "gravity",
                           "gravity_direction", "image_speed", "image_alpha", "depth", "image_index"};
    for (const char* name : names) {
        // 0.1 has no exact binary form, so a float field reads back as 0.1f widened to double,
        // about 0.1000000015. Comparing with plain 0.1 would fail.
        ASSERT_TRUE(SetNum(name, 0.1)) << name;
        EXPECT_EQ(Num(name), static_cast<double>(0.1f)) << name;
    }
    // Numeric text converts like any number.
    ASSERT_TRUE(Set("friction", Str("2.5", 0)));
    EXPECT_EQ(Num("friction"), 2.5);
}

TEST_F(InstanceVarTest, MotionVariablesKeepEachOtherConsistent) {
    struct Case {
        const char* setup;  // a write made first (null: none)
        double setupValue;
        const char* name;
        double value;
        // What all four variables must read after the write, whichever of them was written.
        double direction, speed, hspeed, vspeed;
    };
    // Angles run anticlockwise in degrees while y grows downwards, so direction 90 with speed 2
    // gives vspeed -2. Directions wrap into one turn: 370 becomes 10 and -90 becomes 270. Writing
    // hspeed 3 and vspeed -4 gives speed 5, the root of 9 + 16, and direction atan2(4, 3), about
    // 53.13 degrees.
    const Case cases[] = {
        {"speed", 2, "direction", 370, 10, 2, 2 * std::cos(10 * M_PI / 180), -2 * std::sin(10 * M_PI / 180)},
        {"speed", 3, "direction", -90, 270, 3, 0, 3},
        {"direction", 90, "speed", 2, 90, 2, 0, -2},
        {nullptr, 0, "hspeed", 3, 0, 3, 3, 0},
        {"hspeed", 3, "vspeed", -4, 53.130100250244141, 5, 3, -4},
        {nullptr, 0, "vspeed", 5, 270, 5, 0, 5},
        {"hspeed", -2, "vspeed", 0, 180, 2, -2, 0},
    };
    for (const Case& c : cases) {
        // The rows share one instance, so each begins from rest. The cartesian parts are cleared
        // first and direction last, since writing a part can recompute the direction.
        for (const char* n : {"hspeed", "vspeed"}) SetNum(n, 0);
        SetNum("direction", 0);
        if (c.setup != nullptr) SetNum(c.setup, c.setupValue);
        ASSERT_TRUE(SetNum(c.name, c.value));
        SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
        // The values pass through single precision and trigonometry, so they are compared with a
        // tolerance.
        EXPECT_NEAR(Num("direction"), c.direction, 1e-4);
        EXPECT_NEAR(Num("speed"), c.speed, 1e-5);
        EXPECT_NEAR(Num("hspeed"), c.hspeed, 1e-5);
        EXPECT_NEAR(Num("vspeed"), c.vspeed, 1e-5);
    }
}

TEST_F(InstanceVarTest, UnchangedCartesianSpeedLeavesDirectionAndSpeedAlone) {
    SetNum("hspeed", 4);
    // Out of step on purpose: a recomputation would show.
    inst->direction = 123.0f;
    inst->speed = 7.0f;
    // hspeed already is 4, so the write stops early and the planted 123 and 7 survive. A
    // recomputation would have given direction 0 and speed 4.
    SetNum("hspeed", 4);
    EXPECT_EQ(Num("direction"), 123.0);
    EXPECT_EQ(Num("speed"), 7.0);
    // Direction recomputes the cartesian speeds even when it does not change.
    inst->hspeed = 99.0f;
    SetNum("direction", 123);
    EXPECT_NEAR(Num("hspeed"), 7 * std::cos(123 * M_PI / 180), 1e-4);
}

TEST_F(InstanceVarTest, PositionWritesRefreshTheBoundingBox) {
    CSprite sprite;
    sprite.width = 16;
    sprite.height = 8;
    sprite.xorigin = 8;
    sprite.yorigin = 4;
    sprite.bboxRight = 15;
    sprite.bboxBottom = 7;
    Sprite_SetEntry(0, &sprite);
    ASSERT_TRUE(Set("sprite_index", RefValue("sprite", 0)));
    EXPECT_EQ(RefIndex("sprite_index", "sprite"), 0);
    // The origin is 8, 4 inside a 16 by 8 sprite. At x 100 the left side is 100 - 8 = 92 and the
    // right is 92 + 15 + 1 = 108; at y 50 the top is 50 - 4 = 46 and the bottom 46 + 7 + 1 = 54.
    SetNum("x", 100);
    SetNum("y", 50);
    // Without integer collision bounds the right and bottom sides lie one past the last pixel.
    EXPECT_EQ(Num("bbox_left"), 92);
    EXPECT_EQ(Num("bbox_right"), 108);
    EXPECT_EQ(Num("bbox_top"), 46);
    EXPECT_EQ(Num("bbox_bottom"), 54);
    // Reading a side has brought the box up to date and cleared its mark. The unchanged write
    // below needs this clear mark to prove anything.
    EXPECT_EQ(inst->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    // Writing the same position does not mark anything.
    SetNum("x", 100);
    EXPECT_EQ(inst->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    // Scaling works about the origin, so the left side moves to 100 - 8 * 2 = 84, and width and
    // offset double with it.
    SetNum("image_xscale", 2);
    EXPECT_EQ(Num("bbox_left"), 84);
    EXPECT_EQ(Num("sprite_width"), 32);
    EXPECT_EQ(Num("sprite_xoffset"), 16);
}

TEST_F(InstanceVarTest, AlarmsTakeTheirIndexAndTruncate) {
    struct Case {
        int32_t writeIndex;
        double value;
        int32_t slot;
        int32_t stored;
    };
    // Slots 0 to 11 exist; 12, -1 and a missing index all fall back to slot 0, for reading as well
    // as writing. Values are cut towards zero and not rounded: 3.7 becomes 3 and -3.7 becomes -3.
    const Case cases[] = {
        {3, 3.7, 3, 3},     {11, -3.7, 11, -3}, {12, 5, 0, 5},
        {-1, 6, 0, 6},      {ARRAY_INDEX_NONE, 7.9, 0, 7},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetNum("alarm", c.value, c.writeIndex));
        EXPECT_EQ(inst->alarm[c.slot], c.stored) << c.writeIndex;
        EXPECT_EQ(Num("alarm", c.writeIndex), c.stored) << c.writeIndex;
    }
}

TEST_F(InstanceVarTest, FlagWritesRoundAsEachFlagDemands) {
    struct Case {
        const char* name;
        double value;
        double read;
    };
    // Nonzero flags take any value that rounds to a nonzero integer; the timeline flags want 1 or more.
    const Case cases[] = {
        {"solid", 0.4, 0},      {"solid", -1, 1},           {"solid", 0.6, 1},
        {"visible", -2, 1},     {"visible", 0, 0},          {"persistent", 1, 1},
        {"timeline_running", -1, 0}, {"timeline_running", 1, 1}, {"timeline_loop", 0.6, 1},
        {"timeline_loop", 0.4, 0},   {"drawn_by_sequence", 1, 1}, {"drawn_by_sequence", 0, 0},
    };
    // -1 is the value that separates the two rules: solid turns on, while timeline_running stays
    // off. 0.6 rounds to 1 and satisfies both.
    for (const Case& c : cases) {
        ASSERT_TRUE(SetNum(c.name, c.value)) << c.name;
        EXPECT_EQ(Num(c.name), c.read) << c.name << " = " << c.value;
    }
}

TEST_F(InstanceVarTest, SolidJoinsAndLeavesTheCollisionIndex) {
    // Set by hand, so the instance counts as indexed without building a real index.
    inst->instanceFlags |= INSTANCE_FLAG_IN_COLLISION_TREE;
    // Becoming solid queues the instance for the collision index and marks its box as out of date.
    SetNum("solid", 1);
    ASSERT_EQ(CollisionDirtyInstances.size(), 1u);
    EXPECT_NE(inst->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    // The object has no collision events here, so nothing else needs the instance indexed: it
    // leaves the queue and loses its flag.
    SetNum("solid", 0);
    EXPECT_TRUE(CollisionDirtyInstances.empty());
    EXPECT_EQ(Num("in_collision_tree"), 0);
    // An object with collision events keeps its instances indexed.
    object.flags = OBJECT_FLAG_COLLISION_EVENTS;
    // The first half of the test has cleared this flag, so it is set again.
    inst->instanceFlags |= INSTANCE_FLAG_IN_COLLISION_TREE;
    SetNum("solid", 1);
    SetNum("solid", 0);
    EXPECT_EQ(Num("in_collision_tree"), 1);
}

TEST_F(InstanceVarTest, ImageSingleSwitchesBetweenAnimationAndAFixedFrame) {
    SetNum("image_index", 4);
    // image_single is worked out from the speed and the frame: it gives -1 while image_speed is
    // nonzero and the frame number once the speed is 0.
    EXPECT_EQ(Num("image_single"), -1);  // animating
    // One write changes two fields, fixing the frame at 2 and stopping the animation. Writing -1
    // later restarts it at speed 1 and leaves the frame where it was.
    SetNum("image_single", 2);
    EXPECT_EQ(Num("image_index"), 2);
    EXPECT_EQ(Num("image_speed"), 0);
    EXPECT_EQ(Num("image_single"), 2);
    SetNum("image_single", -1);
    EXPECT_EQ(Num("image_speed"), 1);
    EXPECT_EQ(Num("image_index"), 2);
}

TEST_F(InstanceVarTest, DrawShortcutAndDepthListFollowTheirWrites) {
    // The flag is worked out explicitly first, so that the checks below see it being lost and not
    // merely absent.
    inst->RefreshPlainDrawFlag();
    EXPECT_NE(inst->instanceFlags & INSTANCE_FLAG_PLAIN_DRAW, 0u);
    SetNum("image_alpha", 0.5);
    EXPECT_EQ(inst->instanceFlags & INSTANCE_FLAG_PLAIN_DRAW, 0u);
    // Alpha returns to 1 so that the blend colour is the only reason left for losing the shortcut.
    SetNum("image_alpha", 1);
    SetNum("image_blend", 0xFF0000);
    EXPECT_EQ(inst->instanceFlags & INSTANCE_FLAG_PLAIN_DRAW, 0u);
    EXPECT_EQ(Num("image_blend"), 0xFF0000);

    // Three writes may queue the instance only once, while the new depth can be read straight
    // away.
    SetNum("depth", 10);
    SetNum("depth", 20);
    SetNum("depth", 20);
    EXPECT_EQ(Instance_Pending().depthChanges.size(), 1u);
    EXPECT_EQ(Num("depth"), 20);
}

TEST_F(InstanceVarTest, PathAndTimelineRecordIsMadeByTheFirstWrite) {
    EXPECT_EQ(Num("timeline_speed"), -1);
    EXPECT_EQ(Num("path_scale"), 1);
    // Any write to a path or timeline variable can show this; path_speed makes the record that
    // both groups share, so timeline_speed changes from -1 to 1 as well.
    SetNum("path_speed", 3);
    ASSERT_NE(inst->pathState, nullptr);
    // The record's start values now show instead of the no-record defaults.
    EXPECT_EQ(Num("timeline_speed"), 1);
    EXPECT_EQ(Num("path_scale"), 0);
    EXPECT_EQ(Num("timeline_position"), 0);
    EXPECT_EQ(Num("path_speed"), 3);

    // Path positions are held within 0..1: 1.5 becomes 1 and -0.5 becomes 0.
    SetNum("path_position", 1.5);
    EXPECT_EQ(Num("path_position"), 1);
    SetNum("path_positionprevious", -0.5);
    EXPECT_EQ(Num("path_positionprevious"), 0);
    SetNum("path_endaction", 2.5);  // rounded, halves to even
    EXPECT_EQ(Num("path_endaction"), 2);
    SetNum("timeline_index", 3.6);
    EXPECT_EQ(Num("timeline_index"), 4);
}

TEST_F(InstanceVarTest, LayerWritesMoveTheInstanceBetweenLayersOfTheRoom) {
    Run_Room = new CRoom();
    CLayer* a = LayerPool_AllocLayer();
    a->id = 5;
    a->depth = 100;
    Room_InsertLayer(Run_Room, a);
    CLayer* automatic = LayerPool_AllocLayer();
    automatic->id = 6;
    automatic->automatic = true;
    Room_InsertLayer(Run_Room, automatic);

    // Joining a layer also takes over its depth, so depth reads 100 without being written.
    ASSERT_TRUE(Set("layer", RefValue("layer", 5)));
    EXPECT_EQ(RefIndex("layer", "layer"), 5);
    EXPECT_EQ(Num("depth"), 100);
    ASSERT_EQ(a->instances.size(), 1u);

    // A layer the room does not have: the id is kept but the instance is on no layer.
    ASSERT_TRUE(SetNum("layer", 77));
    EXPECT_TRUE(a->instances.empty());
    EXPECT_EQ(inst->instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
    // Checked on the field, because the variable reads -1 for a layer the instance is not on.
    EXPECT_EQ(inst->layerId, 77);
    EXPECT_EQ(RefIndex("layer", "layer"), -1);

    // The runner's own depth layers are not shown to game code.
    ASSERT_TRUE(SetNum("layer", 6));
    // Reading layer gives -1 both off all layers and on an automatic one, so the flag is what
    // shows that the instance really joined layer 6.
    EXPECT_NE(inst->instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
    EXPECT_EQ(RefIndex("layer", "layer"), -1);
}

TEST_F(InstanceVarTest, MaskIndexChangeMarksTheBoxOnlyWhenItDiffers) {
    // The mark is cleared first so that any later one must come from the write. The mask starts at
    // -1, so writing -1 is no change.
    inst->instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    SetNum("mask_index", -1);
    EXPECT_EQ(inst->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    SetNum("mask_index", 2);
    EXPECT_NE(inst->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    EXPECT_EQ(RefIndex("mask_index", "sprite"), 2);
}

TEST_F(InstanceVarTest, ReadOnlyVariablesAndWrongKindsAreRefused) {
    const char* readOnly[] = {"id", "object_index", "bbox_left", "image_number", "sprite_width", "path_index",
                              "in_collision_tree", "managed", "async_load", "delta_time", "in_sequence",
                              "sequence_instance"};
    for (const char* name : readOnly) {
        RValue v = Real(1);
        // The table's own setter only returns false; the error naming the variable comes from
        // Variable_SetValue, so both levels are tried.
        EXPECT_FALSE(Variable_BuiltIn_Set(inst, Index(name), ARRAY_INDEX_NONE, &v)) << name;
        EXPECT_NE(Raised([&] { Variable_SetValue(inst, Index(name), ARRAY_INDEX_NONE, &v); })
                      .find(std::string("unable to set built in variable ") + name),
                  std::string::npos)
            << name;
    }
    // Kinds with no number behind them raise the conversion's type error and change nothing.
    SetNum("x", 5);
    EXPECT_NE(Raised([&] { Set("x", Undefined()); }).find("REAL argument incorrect type undefined"), std::string::npos);
    EXPECT_NE(Raised([&] { Set("speed", Undefined()); }).find("incorrect type"), std::string::npos);
    EXPECT_EQ(Num("x"), 5);
    EXPECT_NE(Raised([&] { Set("sprite_index", Str("spr", 0)); }), "");
}

TEST_F(InstanceVarTest, GettersOnAStructNeverTouchInstanceFields) {
    CManagedObject* plain = New();
    plain->SetClassName("Object");
    RValue out;
    RValue_SetUnset(&out);
    // What the debug console hands in: the global object where an instance would be.
    CInstance* asInstance = reinterpret_cast<CInstance*>(plain);
    ASSERT_TRUE(Variable_BuiltIn_Get(asInstance, Index("id"), ARRAY_INDEX_NONE, &out));
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.val, -1);
    ASSERT_TRUE(Variable_BuiltIn_Get(asInstance, Index("x"), ARRAY_INDEX_NONE, &out));
    EXPECT_EQ(out.kind, VALUE_UNDEFINED);
    RValue v = Real(3);
    // Writes are refused with false, and so are those with no self at all.
    EXPECT_FALSE(Variable_BuiltIn_Set(asInstance, Index("x"), ARRAY_INDEX_NONE, &v));
    EXPECT_FALSE(Variable_BuiltIn_Set(nullptr, Index("alarm"), 0, &v));
    // The instance-independent entries answer without any self.
    ASSERT_TRUE(Variable_BuiltIn_Get(nullptr, Index("webgl_enabled"), ARRAY_INDEX_NONE, &out));
    EXPECT_EQ(out.val, 1);
}

}  // namespace
