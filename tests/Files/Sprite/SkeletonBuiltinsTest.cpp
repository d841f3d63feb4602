// The skeleton built-ins called as game code calls them, by an instance of a skeleton sprite
// (sprite 3) and from outside an instance, as a table of calls and answers.
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Function/Function_SpriteInfo.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "SkeletonFixture.h"
#include "SpriteBuiltinsFixture.h"
#include "support/FileSandbox.h"

namespace {

using fntest::Array;
using fntest::RaisedMessage;
using fntest::Show;
using fntest::Value;

// Adds a skeleton sprite, number 3, and an instance of it to the sprites the base fixture
// provides. The sprite table is given only a raw pointer, so the fixture has to keep the sprite
// alive for as long as calls can look it up.
class SkeletonBuiltinsTest : public spritetest::SpriteBuiltinsTest {
protected:
    void SetUp() override {
        // The base goes first: the skeleton borrows the texture of its sprite 0, and the instance
        // is made with its help.
        SpriteBuiltinsTest::SetUp();
        Function_SpriteInfo_Register();
        // A fixed rate for the answers counted in frames, such as 30 for the one-second walk. The
        // setting outlives the test, so TearDown puts it back to 0.
        FrameTimer_SetTargetFPS(30);
        skeleton = std::make_unique<CSprite>();
        skeleton->type = SPRITE_SKELETON;
        skeleton->frameCount = 0x7FFFFFFF;
        skeleton->playbackSpeed = 30;
        skeleton->index = 3;
        skeleton->name = "spr_skel";
        auto data = std::make_unique<CSkeletonSprite>();
        std::string error;
        // The atlas page is handed sprite 0's texture directly. A failed load is fatal here, so
        // gtest skips the test body and no test runs on a sprite without its skeleton.
        ASSERT_TRUE(data->LoadFromText(skeletontest::kJson.data(), skeletontest::kJson.size(),
                                       skeletontest::kAtlas.data(), skeletontest::kAtlas.size(), "",
                                       {{nullptr, sprites[0]->texture, true}}, &error))
            << error;
        // The sprite now holds the data by raw pointer. A test that swaps the data must therefore
        // delete the old one itself.
        skeleton->skeleton = data.release();
        Sprite_SetEntry(3, skeleton.get());
        self = Instance(3, 0);
        // draw_skeleton_instance finds its instance by id, so the id has to be registered.
        self->RegisterId();
    }
    void TearDown() override {
        // The fixture's members are destroyed only after TearDown, so the skeleton sprite still
        // exists while the base cleans up.
        SpriteBuiltinsTest::TearDown();
        FrameTimer_SetTargetFPS(0);
    }
    // Calls a built-in with the skeleton's instance as the caller and gives the answer as text, so
    // that numbers, strings, arrays and undefined can share one table.
    std::string Do(const char* name, std::vector<Value> args) { return Show(CallAs(self, name, std::move(args))); }

    std::unique_ptr<CSprite> skeleton;
    CInstance* self = nullptr;
};

// The rows run in order on one instance, and many depend on what earlier rows left behind: an
// animation, skin or attachment is set in one row and read back in the next. Adding, moving or
// removing a row can change the answers below it.
TEST_F(SkeletonBuiltinsTest, CallsAndTheirAnswers) {
    struct Call {
        const char* name;
        std::vector<Value> args;
        std::string answer;
    };
    // Some answers worth knowing: the hit event at 0.5 s is frame 15 of 30, and a missing event or
    // animation gives [-1]. A slot's colour reads back with full alpha, 4278190335 being
    // 0xFF0000FF, while the 0.5 is read apart. Attachment -1 empties a slot, and destroying an
    // attachment in use empties its slot too. Bounds list the point count, the name, then x and y
    // pairs.
    const std::vector<Call> calls = {
        {"skeleton_animation_get", {}, "'raise'"},
        {"skeleton_animation_get_duration", {"raise"}, "1"},
        {"skeleton_animation_get_frames", {"walk"}, "30"},
        {"skeleton_animation_get_event_frames", {"raise", "hit"}, "[15]"},
        {"skeleton_animation_get_event_frames", {"raise", "miss"}, "[-1]"},
        {"skeleton_animation_get_event_frames", {"gone", "hit"}, "[-1]"},
        {"skeleton_animation_is_looping", {0}, "true"},
        {"skeleton_animation_set", {"walk"}, "1"},
        {"skeleton_animation_get", {}, "'walk'"},
        {"skeleton_animation_get_ext", {5}, "''"},
        {"skeleton_animation_set_ext", {"raise", 1, false}, "1"},
        {"skeleton_animation_get_ext", {1}, "'raise'"},
        {"skeleton_animation_is_looping", {1}, "false"},
        {"skeleton_animation_clear", {1}, "0"},
        {"skeleton_animation_get_ext", {1}, "''"},
        {"skeleton_animation_mix", {"walk", "raise", 0.2}, "1"},
        {"skeleton_skin_get", {}, "'default'"},
        {"skeleton_skin_set", {"big"}, "1"},
        {"skeleton_skin_get", {}, "'big'"},
        {"skeleton_attachment_get", {"arm"}, "'arm'"},
        {"skeleton_attachment_set", {"arm", -1}, "1"},
        {"skeleton_attachment_get", {"arm"}, "''"},
        {"skeleton_attachment_set", {"arm", "arm2"}, "1"},
        {"skeleton_attachment_get", {"arm"}, "'arm2'"},
        {"skeleton_slot_colour_set", {"body", 255, 0.5}, "1"},
        {"skeleton_slot_colour_get", {"body"}, "4278190335"},
        {"skeleton_slot_alpha_get", {"body"}, "0.5"},
        {"skeleton_slot_color_get", {"nope"}, "4294967295"},
        {"skeleton_animation_is_finished", {0}, "false"},  // poses the skeleton at the instance
        {"skeleton_get_num_bounds", {}, "1"},
        {"skeleton_get_minmax", {}, "[42, 52, 58, 68]"},
        {"skeleton_get_bounds", {0}, "[4, 'box', 42, 68, 58, 68, 58, 52, 42, 52]"},
        {"skeleton_get_bounds", {3}, "[0, '']"},
        {"skeleton_attachment_create", {"patch", 0, 1, 8, 8, 1, 1, 0}, "1"},
        {"skeleton_attachment_exists", {"patch"}, "true"},
        {"skeleton_attachment_set", {"body", "patch"}, "1"},
        {"skeleton_attachment_get", {"body"}, "'patch'"},
        {"skeleton_attachment_replace_colour", {"patch", 0, 2, 8, 8, 1, 1, 0, 255, 0.5}, "1"},
        {"skeleton_attachment_get", {"body"}, "'patch'"},
        {"skeleton_attachment_destroy", {"patch"}, "undefined"},
        {"skeleton_attachment_exists", {"patch"}, "false"},
        {"skeleton_attachment_get", {"body"}, "''"},
        {"skeleton_attachment_create", {"bad", 1, 0, 0, 0, 1, 1, 0}, "-1"},  // a vector sprite
        {"skeleton_collision_draw_set", {true}, "1"},
        {"draw_get_enable_skeleton_blendmodes", {}, "0"},
        {"draw_enable_skeleton_blendmodes", {true}, "-1"},
        {"draw_get_enable_skeleton_blendmodes", {}, "1"},
        {"draw_enable_skeleton_blendmodes", {false}, "-1"},
    };
    // The argument count in the message tells apart rows that call the same built-in.
    for (const Call& c : calls) EXPECT_EQ(Do(c.name, c.args), c.answer) << c.name << " " << c.args.size();
    EXPECT_EQ(self->imageIndex, 0);
}

// Positions are fractions of the animation and wrap at both ends, and so do frame numbers. The
// frame read back is cut to a whole one: 0.25 x 30 = 7.5 gives 7.
TEST_F(SkeletonBuiltinsTest, PositionsWrapIntoTheAnimation) {
    // Returns the bare number, since the checks need a tolerance that the text from Do cannot
    // give.
    auto number = [&](const char* name, std::vector<Value> args) {
        return CallAs(self, name, std::move(args)).v.val;
    };
    // 1.25 sets the frame of 0.25 (7 of 30), -0.25 that of 0.75 (22).
    number("skeleton_animation_set_position", {0, 1.25});
    EXPECT_NEAR(number("skeleton_animation_get_frame", {0}), 7, 1e-4);
    number("skeleton_animation_set_position", {0, -0.25});
    EXPECT_NEAR(number("skeleton_animation_get_frame", {0}), 22, 1e-4);
    // The tolerance is just over one frame, 1/30 = 0.0333, so the position may read as the 0.75
    // that was set or as the start of its frame, 0.7333.
    EXPECT_NEAR(number("skeleton_animation_get_position", {0}), 22.0 / 30, 0.034);
    number("skeleton_animation_set_frame", {0, 45});
    // 45 is one whole pass of 30 frames and 15 more.
    EXPECT_NEAR(number("skeleton_animation_get_frame", {0}), 15, 1e-4);
    // A looping track does not count as finished, even after being set past its end.
    EXPECT_FALSE(CallAs(self, "skeleton_animation_is_finished", {0}).v.val != 0);
}

// A mix has a direction: the one set here covers raise to walk and not the way back. With a mix
// the switch blends from the current pose, so the image index goes on from 12; without one it
// starts again at 0.
TEST_F(SkeletonBuiltinsTest, MixedSwitchesKeepTheImageIndexAndUnmixedOnesRestartIt) {
    Do("skeleton_animation_mix", {"raise", "walk", 0.2});
    self->imageIndex = 12;
    EXPECT_EQ(Do("skeleton_animation_set", {"walk"}), "1");
    EXPECT_EQ(self->imageIndex, 12);
    EXPECT_EQ(Do("skeleton_animation_set", {"raise"}), "1");  // no mix back
    EXPECT_EQ(self->imageIndex, 0);
    self->imageIndex = 9;
    // An unknown name still answers 1 and leaves raise playing, but resets the image index from 9
    // to 0.
    EXPECT_EQ(Do("skeleton_animation_set", {"nope"}), "1");  // restarts what plays
    EXPECT_EQ(self->imageIndex, 0);
    EXPECT_EQ(Do("skeleton_animation_get", {}), "'raise'");
}

// Two kinds of failure: some calls raise an error that stops the game code, others only write a
// log line and carry on. The checks look for part of the message where more text may surround it.
TEST_F(SkeletonBuiltinsTest, ErrorsAndLogLines) {
    // With no calling instance there is no skeleton to act on, so the call raises instead of
    // returning a value.
    EXPECT_EQ(RaisedMessage([&] { CallAs(nullptr, "skeleton_animation_set", {"walk"}); }),
              "skeleton_animation_set() must be called in an instance context");
    EXPECT_NE(Raises("skeleton_bone_list", {0, 0}).find("skeleton_bone_list: Sprite is not a Skeleton"),
              std::string::npos);
    // The second argument must be an array of skins, and the message counts arguments from 1.
    EXPECT_NE(RaisedMessage([&] { CallAs(self, "skeleton_skin_create", {"x", 3}); })
                  .find("skeleton_skin_create argument 2 incorrect type"),
              std::string::npos);
    // The first call has to succeed for the second to find the name taken. Both sit in one lambda,
    // and only the text of the expected error passes.
    EXPECT_NE(RaisedMessage([&] { CallAs(self, "skeleton_attachment_create", {"p", 0, 0, 0, 0, 1, 1, 0});
                                  CallAs(self, "skeleton_attachment_create", {"p", 0, 0, 0, 0, 1, 1, 0}); })
                  .find("Custom attachment with name 'p' already exists"),
              std::string::npos);
    // Capture starts before the calls below, which raise nothing and can be seen to fail only
    // through the log.
    mbtest::LogCapture log;
    Do("skeleton_attachment_destroy", {"nope"});
    EXPECT_TRUE(log.Contains("skeleton_attachment_destroy: Attempted to destroy non-existant attachment 'nope'"));
    Do("draw_skeleton_instance", {999, "raise", "default", 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1});
    // The log line says skeleton_draw_instance, which is not the name the built-in is called by.
    EXPECT_TRUE(log.Contains("skeleton_draw_instance: could not find specified instance 999"));
    Do("skeleton_animation_get_duration", {"gone"});
    EXPECT_TRUE(log.Contains("WARNING: Could not find animation \"gone\""));
}

TEST_F(SkeletonBuiltinsTest, ListsSkinsAndDrawing) {
    const int list = DsList_Create();
    EXPECT_EQ(Do("skeleton_bone_list", {3, list}), "-1");
    EXPECT_EQ(Do("skeleton_animation_list", {3, list}), "-1");
    EXPECT_EQ(Do("skeleton_slot_data", {3, list}), "1");
    {
        // The list pool is read directly here, so its lock is held for the read. The inner block
        // releases it before the built-ins are called again.
        DsMutexScope hold;
        // Two bones, two animations and three slots: each call appends to the list and none clears
        // it, so the counts add up to 7.
        EXPECT_EQ(g_DsListPool.Get(list)->count, 2 + 2 + 3);
    }
    const Value skin = CallAs(self, "skeleton_skin_create", {"combo", Array({"default", "big"})});
    EXPECT_EQ(Show(skin), "struct");
    // Setting a skin by struct answers -1, unlike the 1 given for a name, yet it takes effect, as
    // the next line shows.
    EXPECT_EQ(Do("skeleton_skin_set", {skin}), "-1");
    EXPECT_EQ(Do("skeleton_skin_get", {}), "'combo'");

    // Two regions drawn as two quads; the box draws nothing.
    Drawn();
    Do("draw_skeleton", {3, "raise", "default", 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1});
    // Two quads of two triangles with three vertices each, 2 x 2 x 3 = 12.
    EXPECT_EQ(Drawn().size(), 12u);
    Do("draw_skeleton", {0, "raise", "default", 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1});  // not a skeleton
    EXPECT_TRUE(Drawn().empty());
    // The time is a fraction of the animation, so 0.75 of the one-second walk is past the point
    // where the arm's attachment goes, leaving only the body's six vertices.
    Do("draw_skeleton_time", {3, "walk", "default", 0.75, 100, 100, 1, 1, 0, 0xFFFFFF, 1});
    EXPECT_EQ(Drawn().size(), 6u);  // the arm's slot is empty after 0.5 s of walk
    Do("draw_skeleton_instance", {self->id, "raise", "default", 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1});
    EXPECT_EQ(Drawn().size(), 12u);
}

// An instance's skeleton points into the data of its sprite. When that data is replaced, the next
// built-in call has to notice and build a new skeleton, which loses the animation that was set.
TEST_F(SkeletonBuiltinsTest, ASkeletonWhoseSpriteDataWentIsMadeAgain) {
    EXPECT_EQ(Do("skeleton_animation_set", {"walk"}), "1");
    // Fetched only to show that a skeleton exists before the swap. It must not be followed once
    // the old data is deleted.
    CSkeletonInstance* before = self->GetSkeleton();
    ASSERT_NE(before, nullptr);
    // The sprite loads other data (sprite_replace does so): the old skeleton must not be used.
    auto data = std::make_unique<CSkeletonSprite>();
    std::string error;
    // The new data is built while the old still exists, so the two cannot share an address, and
    // comparing pointers can tell which one a skeleton was made from.
    ASSERT_TRUE(data->LoadFromText(skeletontest::kJson.data(), skeletontest::kJson.size(), skeletontest::kAtlas.data(),
                                   skeletontest::kAtlas.size(), "", {{nullptr, sprites[0]->texture, true}}, &error));
    delete skeleton->skeleton;
    skeleton->skeleton = data.release();
    EXPECT_EQ(Do("skeleton_animation_get", {}), "'raise'");  // a new skeleton, at its first animation
    EXPECT_EQ(self->GetSkeleton()->data, &skeleton->skeleton->data);
}

// With this collision kind the hit area is the skeleton's bounding polygon as posed at the
// instance, not the sprite's image.
TEST_F(SkeletonBuiltinsTest, InstancesCollideByTheirBoundingPolygons) {
    skeleton->collisionKind = COLLISION_SKELETON;
    // The kind changed after the instance was made, so its box is marked stale and will be worked
    // out again at the next test.
    self->instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    // The box polygon covers 42..58 x 52..68 round the instance at (50, 60).
    EXPECT_TRUE(self->CollisionPoint(45, 55, true));
    // Read only after a collision call, since that call is what refreshes the box.
    EXPECT_EQ(self->bboxLeft, 42);
    EXPECT_EQ(self->bboxBottom, 68);
    EXPECT_FALSE(self->CollisionPoint(59.5f, 55, true));
    // The rectangle holds the whole polygon and crosses none of its edges, so containment must
    // count as a hit too.
    EXPECT_TRUE(self->CollisionRectangle(30, 50, 70, 70, true));
    EXPECT_TRUE(self->CollisionLine(0, 60, 100, 60, true));
    // The line runs at y 75, below the polygon's lower edge at 68.
    EXPECT_FALSE(self->CollisionLine(0, 75, 100, 75, true));
}

// Reads one member of a struct as text. A member that is not there gives "absent", which keeps it
// apart from one that holds undefined.
std::string Member(const Value& object, const char* name) {
    RValue m;
    if (JS_GetProperty(object.v.obj, &m, name) == VALUE_UNSET) return "absent";
    return Show(m);
}

TEST_F(SkeletonBuiltinsTest, SpriteInfoDescribesTheSkeleton) {
    const Value info = CallAs(self, "sprite_get_info", {3});
    ASSERT_EQ(Show(info), "struct");
    EXPECT_EQ(Member(info, "num_atlas"), "1");
    // The texture handed to the loader in SetUp is the one reported back.
    EXPECT_EQ(Member(info, "atlas_textures"), "[" + std::to_string(sprites[0]->texture) + "]");
    EXPECT_EQ(Member(info, "premultiplied"), "false");
    EXPECT_EQ(Member(info, "animation_names"), "['raise', 'walk']");
    EXPECT_EQ(Member(info, "skin_names"), "['default', 'big']");
    EXPECT_EQ(Member(info, "bones"), "[struct, struct]");
    EXPECT_EQ(Member(info, "slots"), "[struct, struct, struct]");
    // A sprite without a skeleton must leave the member out altogether, not report zero.
    EXPECT_EQ(Member(CallAs(self, "sprite_get_info", {0}), "num_atlas"), "absent");
}

// A clipping attachment on the first slot that ends at the second: the body is cut to the clip
// polygon, the arm after it is not; with blend modes on an additive slot sets its factors and the
// earlier ones come back afterwards.
TEST_F(SkeletonBuiltinsTest, ClippingAndBlendModes) {
    // Skeleton space has y up and the screen has y down, so drawn at (100, 100) the clip
    // triangle's point (0, 8) lands at y 92 and its base at y 108. The clip ends with the body
    // slot, so glow, which uses the same 16 x 16 region, is drawn whole.
    const std::string json = R"({
      "bones": [{"name": "root"}],
      "slots": [{"name": "clip", "bone": "root", "attachment": "c"}, {"name": "body", "bone": "root", "attachment": "body"},
                {"name": "glow", "bone": "root", "attachment": "body", "blend": "additive"}],
      "skins": [{"name": "default", "attachments": {
        "clip": {"c": {"type": "clipping", "end": "body", "vertexCount": 3, "vertices": [-8, -8, 8, -8, 0, 8]}},
        "body": {"body": {"width": 16, "height": 16}}, "glow": {"body": {"width": 16, "height": 16}}}}]
    })";
    CSkeletonSprite clipped;
    std::string error;
    ASSERT_TRUE(clipped.LoadFromText(json.data(), json.size(), skeletontest::kAtlas.data(), skeletontest::kAtlas.size(),
                                     "", {{nullptr, sprites[0]->texture, true}}, &error))
        << error;
    // Empties the record so that only the next draw's vertices are examined.
    Drawn();
    clipped.DrawAtTime(nullptr, nullptr, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    const std::vector<spritetest::V24> v = Drawn();
    // The quad's two triangles cut by the triangle: one piece each, then the unclipped quad.
    ASSERT_GE(v.size(), 6u + 6u);
    // The last six vertices are the unclipped glow quad, whose corners lie outside the triangle,
    // so the loop stops short of them.
    for (size_t i = 0; i + 6 < v.size(); ++i) {
        EXPECT_GE(v[i].y, 92 - 1e-3) << i;
        EXPECT_LE(v[i].y, 108 + 1e-3) << i;
        // Inside the triangle (apex up on screen at y 92, base at y 108): |x - 100| <= (y - 92) / 2.
        EXPECT_LE(std::fabs(v[i].x - 100), (v[i].y - 92) / 2 + 1e-3) << i;
    }
    // Known factors to look for afterwards. The additive slot uses 2 as its destination factor, so
    // finding 6 again shows that the earlier state came back.
    RenderStateManager::SetRenderState(kRS_SrcBlend, 5);
    RenderStateManager::SetRenderState(kRS_DestBlend, 6);
    Skeleton_SetBlendModes(true);
    clipped.DrawAtTime(nullptr, nullptr, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    // The switch is global, so it is turned off again for the tests that expect it off at the
    // start.
    Skeleton_SetBlendModes(false);
    EXPECT_EQ(RenderStateManager::GetRenderState(kRS_SrcBlend), 5);
    EXPECT_EQ(RenderStateManager::GetRenderState(kRS_DestBlend), 6);
    bool additive = false;
    // Sends out what is still batched, since only finished draws are listed with their blend
    // factors.
    GR_Batch_Flush();
    for (const auto& d : gpu.draws) additive = additive || (d.blend.srcColour == 5 && d.blend.dstColour == 2);
    EXPECT_TRUE(additive) << "the glow slot drew with source alpha, one";
}

}  // namespace
