// Skeleton sprites on the runner's side: the skeleton block of the game file, an instance's
// skeleton following its frame, bounds and collisions, skins, attachments and slot colours,
// bone and slot maps, and a skeleton drawn and read back from the frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "SkeletonFixture.h"
#include "SpriteFixture.h"
#include "support/FileSandbox.h"
#include "support/GraphicsFixture.h"
#include "support/RaisedError.h"

namespace {

using skeletontest::kAtlas;
using skeletontest::kJson;

// A failed load is reported through EXPECT_TRUE, which does not stop the test, so the caller still
// gets an object that is not null. The default texture of -1 serves the tests that draw nothing;
// SkeletonPixelTest passes the id of a real texture.
std::unique_ptr<CSkeletonSprite> LoadTestSkeleton(int32_t texture = -1) {
    auto s = std::make_unique<CSkeletonSprite>();
    std::string error;
    EXPECT_TRUE(s->LoadFromText(kJson.data(), kJson.size(), kAtlas.data(), kAtlas.size(), "", {{nullptr, texture, true}},
                                &error))
        << error;
    return s;
}

// ---- The skeleton block ----

class SkeletonBlockTest : public spritetest::PictureLoadTest {};

// All six sprites go through one load. A refused block costs only its own skeleton: the load still
// succeeds and the sprite still exists, with a skeleton object that answers false to IsValid.
TEST_F(SkeletonBlockTest, VersionsReadTheirPagesAndDamagedBlocksLeaveAnInvalidSkeleton) {
    AddPages();
    struct Case {
        uint32_t version;
        bool valid;
    } cases[] = {{0, true}, {1, true}, {2, true}, {3, true}, {4, false}};
    std::vector<mbtest::SpriteSpec> sprites;
    // Sprites are added in the order of the cases, so sprite i belongs to cases[i]. The loops
    // below and the fixed index 5 for "cut" depend on that order.
    for (const Case& c : cases)
        sprites.push_back({.name = "skel" + std::to_string(c.version), .frames = {2, 5}, .version = 3, .type = 2,
                           .body = mbtest::SkeletonBlock(c.version, kJson, kAtlas, {{32, 16}})});
    // A block whose JSON is cut short.
    sprites.push_back({.name = "cut", .frames = {2}, .version = 3, .type = 2,
                       .body = mbtest::SkeletonBlock(3, kJson.substr(0, 40), kAtlas, {{32, 16}})});
    mbtest::AddSpriteChunk(W(), sprites);
    // The capture has to exist before Load runs, because the error lines checked at the end are
    // written during the load.
    mbtest::LogCapture log;
    std::vector<uint8_t> img = W().Build();
    ASSERT_TRUE(Load(img));
    for (size_t i = 0; i < std::size(cases); ++i) {
        CSprite* s = Sprite_Data(static_cast<int32_t>(i));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, SPRITE_SKELETON);
        // The largest int32_t, not the two frames listed in the sprite: a skeleton's frame count
        // does not come from its frame entries.
        EXPECT_EQ(s->frameCount, 2147483647);
        ASSERT_NE(s->skeleton, nullptr) << cases[i].version;
        EXPECT_EQ(s->skeleton->IsValid(), cases[i].valid) << cases[i].version;
        // A refused skeleton has no bones or pages worth looking at, so the checks stop here for
        // version 4.
        if (!cases[i].valid) continue;
        EXPECT_EQ(s->skeleton->data.bones.size(), 2u);
        // Page 0 draws with the sprite's first entry.
        EXPECT_EQ(s->skeleton->GetAtlasPageTexture(0), s->frameEntries[0]->texture);
    }
    // The five cases take indexes 0 to 4, which puts the shortened block at 5.
    CSprite* cut = Sprite_Data(5);
    ASSERT_NE(cut, nullptr);
    EXPECT_FALSE(cut->skeleton->IsValid());
    EXPECT_TRUE(log.Contains("Spine Error Detected: cut - "));
    EXPECT_TRUE(log.Contains("Spine Error Detected: skel4 - "));
    EXPECT_TRUE(log.Contains(std::string(77, '!')));
}

// Both blocks start as copies of one valid block and differ from it in a single field, so a
// refusal can only come from that field.
TEST_F(SkeletonBlockTest, LengthsBeyondTheFileAreRefused) {
    AddPages();
    std::vector<uint8_t> block = mbtest::SkeletonBlock(3, kJson, kAtlas, {{32, 16}});
    std::vector<uint8_t> longJson = block, manyPages = block;
    // Still positive as a signed 32-bit number, but so near the top that adding 16 to it would
    // already pass 0x7FFFFFFF. A bounds check that adds an offset to the length in 32 bits would
    // go wrong here.
    const uint32_t huge = 0x7FFFFFF0u;
    std::memcpy(&longJson[8], &huge, 4);
    std::memcpy(&manyPages[16], &huge, 4);
    mbtest::AddSpriteChunk(W(), {{.name = "a", .frames = {0}, .version = 3, .type = 2, .body = longJson},
                                 {.name = "b", .frames = {0}, .version = 3, .type = 2, .body = manyPages}});
    std::vector<uint8_t> img = W().Build();
    ASSERT_TRUE(Load(img));
    // As with other damaged blocks, the file loads and the sprite keeps an invalid skeleton object
    // instead of a null pointer.
    for (int32_t i = 0; i < 2; ++i) {
        ASSERT_NE(Sprite_Data(i)->skeleton, nullptr);
        EXPECT_FALSE(Sprite_Data(i)->skeleton->IsValid());
    }
}

// Both calls work in place and keep the length. The check in the middle matters: without it, a
// pair of functions that did nothing would pass the round trip.
TEST(SkeletonTextTest, ScramblingIsUndoneByteForByte) {
    std::string text = kJson;
    SkeletonText_Scramble(reinterpret_cast<uint8_t*>(text.data()), text.size());
    EXPECT_NE(text, kJson);
    SkeletonText_Unscramble(reinterpret_cast<uint8_t*>(text.data()), text.size());
    EXPECT_EQ(text, kJson);
}

// ---- Instances ----

class SkeletonInstanceTest : public ::testing::Test {
protected:
    // Frame numbers in these tests rest on this rate: at 30 frames a second, an animation of 1 s
    // is 30 frames long and a key at 0.5 s falls on frame 15.
    void SetUp() override {
        FrameTimer_SetTargetFPS(30);
        sprite.playbackSpeed = 30;
        sprite.playbackSpeedType = 0;
    }
    // The target rate is global and outlives the fixture, so it is put back to 0 for the tests
    // that follow.
    void TearDown() override { FrameTimer_SetTargetFPS(0); }
    // Bone 1 is "arm". This reads its local rotation, which UpdatePose sets from the animation,
    // and not its direction in the room.
    float ArmRotation(const CSkeletonInstance& k) const { return k.skeleton->bones[1].rotation; }

    // The fixture owns the skeleton data, and each test hands its raw pointer to instances local
    // to the test body. Those are gone before this member is destroyed.
    std::unique_ptr<CSkeletonSprite> data = LoadTestSkeleton();
    CSprite sprite;
};

TEST_F(SkeletonInstanceTest, StartsWithTheFirstAnimationAndTheDefaultSkin) {
    CSkeletonInstance k(data.get());
    ASSERT_TRUE(k.HasSkeleton());
    EXPECT_EQ(k.GetTrackAnimationName(0), "raise");
    EXPECT_TRUE(k.IsTrackLooping(0));
    EXPECT_EQ(k.GetSkinName(), "default");
    EXPECT_EQ(k.GetSlotAttachmentName("arm"), "arm");
    EXPECT_TRUE(k.reset);
    EXPECT_EQ(k.GetAnimationFrames("raise"), 30);
    EXPECT_DOUBLE_EQ(k.GetAnimationDuration("walk"), 1.0);
    mbtest::LogCapture log;
    // An unknown animation gives 0 and a warning rather than an error, so a caller cannot tell it
    // from an empty animation by the value alone.
    EXPECT_EQ(k.GetAnimationDuration("nope"), 0);
    EXPECT_TRUE(log.Contains("WARNING: Could not find animation \"nope\""));
    EXPECT_EQ(k.GetEventFrames("hit", "raise"), std::vector<float>({15}));  // 0.5 s at 30 fps
    // An empty list has two causes, told apart only by the warning: the animation has events but
    // none of this name, or, as for "walk" below, it has no events at all.
    EXPECT_TRUE(k.GetEventFrames("miss", "raise").empty());
    EXPECT_TRUE(log.Contains("WARNING: Could not find event with name \"miss\" in animation \"raise\""));
    EXPECT_TRUE(k.GetEventFrames("hit", "walk").empty());
    EXPECT_TRUE(log.Contains("WARNING: Could not find any events in animation \"walk\""));
}

TEST_F(SkeletonInstanceTest, FrameStepsMoveForwardsBackwardsAndAcrossTheLoop) {
    CSkeletonInstance k(data.get());
    // The 1 s animation is 30 frames long.
    EXPECT_TRUE(k.UpdatePose(0, 0, 0, 1, 1, 0, nullptr, &sprite));
    EXPECT_NEAR(ArmRotation(k), 0, 1e-4);
    // The steps form one chain and cannot be reordered: how a frame is read depends on the frame
    // and direction the step before left in k.
    struct Step {
        float frame;
        float rotation;  // 3 degrees a frame
        // 1 after a move forwards, -1 after a move backwards and 0 when the step was too large to
        // have a direction.
        int32_t direction;
        // The frame the instance holds afterwards, brought into the animation's range: -2 is kept
        // as 28, and 28 frames of 3 degrees give the 84 expected.
        float kept;
    } steps[] = {
        {3, 9, 1, 3},      // small steps forwards
        {5, 15, 1, 5},
        {2, 6, -1, 2},     // smaller after moving forwards: a wrap through the end (27 frames on)
        {4, 12, 1, 4},     // larger after moving backwards: a wrap back through the start (28 back)
        {-2, 84, -1, 28},  // below zero after moving forwards: a wrap on to frame 28
        {10, 30, 0, 10},   // half the animation or more: a plain step back without direction
    };
    // The last step goes from 28 to 10. That is 18 frames back, more than half of 30, so it is
    // taken as a jump and the direction becomes 0.
    for (const Step& s : steps) {
        EXPECT_TRUE(k.UpdatePose(s.frame, 0, 0, 1, 1, 0, nullptr, &sprite)) << s.frame;
        EXPECT_NEAR(ArmRotation(k), s.rotation, 1e-2) << s.frame;
        EXPECT_EQ(k.direction, s.direction) << s.frame;
        EXPECT_FLOAT_EQ(k.frame, s.kept) << s.frame;
    }
    // Nothing changed and no instance: no update at all.
    EXPECT_FALSE(k.UpdatePose(10, 0, 0, 1, 1, 0, nullptr, &sprite));
}

// Stands in for the instance code: records the events a skeleton raises and the maps it hands.
class RecordingLink final : public SkeletonOwnerLink {
public:
    // This and the three queries below give fixed answers, so the link needs no real instance
    // behind the pointer it is handed.
    CSkeletonInstance* SkeletonOf(CInstance*) override { return nullptr; }
    float ImageSpeed(CInstance*) override { return 1; }
    int32_t SpriteIndexOf(CInstance*) override { return -1; }
    float ImageAngle(CInstance*) override { return 0; }
    void PerformOther(CInstance*, int32_t subtype) override { others.push_back(subtype); }
    // Turns the map into one line of text, with the keys in a fixed order and a space after each
    // value, the last included. Hence the trailing space in the text the test expects.
    void PerformAnimationEvent(CInstance*, int32_t map) override {
        std::string text;
        for (const char* key : {"name", "track", "integer", "float", "string"}) {
            // The key is a string value made for this one lookup and freed straight after it. The
            // node found belongs to the map, so it stays usable once the key is gone.
            RValue k;
            RValue_SetString(&k, key);
            const DsMapNode* node = FindDsMap(map)->FindKey(k);
            RValue_Free(&k);
            // A missing key shows as "?", which keeps it distinct from a key holding 0 or an empty
            // text. Numbers are cut to whole ones, so any fraction below 1 shows as 0.
            if (node == nullptr) text += "?";
            else if ((node->value.kind & RVALUE_KIND_MASK) == VALUE_STRING) text += RValue_GetText(&node->value);
            else text += std::to_string(static_cast<int>(node->value.val));
            text += " ";
        }
        events.push_back(text);
        // The receiver destroys the map here. This has to come last, since the nodes read above
        // live inside it.
        DestroyDsMap(map);
    }
    std::vector<int32_t> others;
    std::vector<std::string> events;
};

// The link and the owner are global. Both are saved first and put back at the end, as later tests
// would otherwise call through a pointer to a local object that is gone.
TEST_F(SkeletonInstanceTest, AnimationEventsReachTheOwnerWithTheirMap) {
    SkeletonOwnerLink* savedLink = Skeleton_GetOwnerLink();
    CInstance* savedOwner = Skeleton_GetOwner();
    RecordingLink link;
    Skeleton_SetOwnerLink(&link);
    alignas(16) char stand[16] = {};
    CInstance* owner = reinterpret_cast<CInstance*>(stand);  // only handed through to the link
    CSkeletonInstance k(data.get());
    k.UpdatePose(10, 0, 0, 1, 1, 0, nullptr, &sprite);  // no owner: nothing is raised
    EXPECT_TRUE(link.events.empty());
    Skeleton_SetOwner(owner);
    // Moving from frame 10 to 20 crosses frame 15, where the key at 0.5 s lies. The event is
    // raised for the span passed, not only for a pose that lands on the key.
    k.UpdatePose(20, 0, 0, 1, 1, 0, nullptr, &sprite);  // passes 0.5 s, where "hit" is keyed
    EXPECT_EQ(link.events, std::vector<std::string>({"hit 0 3 0 pow "}));
    EXPECT_TRUE(link.others.empty());
    // Given its instance, an unchanged pose still raises Other event 58.
    EXPECT_FALSE(k.UpdatePose(20, 0, 0, 1, 1, 0, owner, &sprite));
    EXPECT_EQ(link.others, std::vector<int32_t>({58}));
    Skeleton_SetOwner(savedOwner);
    Skeleton_SetOwnerLink(savedLink);
}

// A false answer from SetAnimation has several meanings: track 0 was restarted without a mix, the
// name is unknown, or the track is not track 0. Only true says that the frame was kept.
TEST_F(SkeletonInstanceTest, SetAnimationRestartsWithoutAMixAndKeepsTheFrameWithOne) {
    CSkeletonInstance k(data.get());
    k.UpdatePose(10, 0, 0, 1, 1, 0, nullptr, &sprite);
    EXPECT_FALSE(k.SetAnimation("walk", 0, true, nullptr));
    EXPECT_EQ(k.frame, 0);
    EXPECT_TRUE(k.reset);
    // Moves off frame 0 first; otherwise a kept frame and a restarted one would look the same
    // below.
    k.UpdatePose(6, 0, 0, 1, 1, 0, nullptr, &sprite);
    // The mix is set for one direction, from "walk" to "raise", and has to be in place before
    // SetAnimation makes that change.
    k.SetMix("walk", "raise", 0.2f);
    EXPECT_TRUE(k.SetAnimation("raise", 0, true, nullptr));
    EXPECT_EQ(k.frame, 6);
    // An unknown name leaves the track playing what it had.
    EXPECT_FALSE(k.SetAnimation("nope", 0, true, nullptr));
    EXPECT_EQ(k.GetTrackAnimationName(0), "raise");
    // Other tracks answer false and leave track 0 alone.
    EXPECT_FALSE(k.SetAnimation("walk", 2, false, nullptr));
    EXPECT_EQ(k.GetTrackAnimationName(2), "walk");
    EXPECT_EQ(k.GetTrackAnimationName(1), "");
    EXPECT_EQ(k.GetTrackAnimationName(-1), "");
    k.SetTrackFrame(2, 45);  // 45 frames into a 30-frame animation: frame 15
    EXPECT_FLOAT_EQ(k.GetTrackFrame(2), 15);
    // A cleared track reads like one that was not set: its animation name is the empty text.
    k.ClearTrack(2, false, 0);
    EXPECT_EQ(k.GetTrackAnimationName(2), "");
}

TEST_F(SkeletonInstanceTest, BoundsFollowPositionAndAngle) {
    CSkeletonInstance k(data.get());
    float box[4];
    // The box is filled as left, top, right, bottom. The polygon reaches 8 to each side of the
    // root, so (100, 50) gives 92, 42, 108, 58.
    ASSERT_TRUE(k.GetBoundsForInstance(0, 100, 50, 1, 1, 0, box));
    EXPECT_EQ(std::vector<float>(box, box + 4), std::vector<float>({92, 42, 108, 58}));
    // Doubled in x, the box has half sides of 16 and 8. Turned by 45 degrees, a corner reaches (16
    // + 8) / sqrt(2), about 16.97, so the left side is near 83.03 and the bottom near 66.97.
    ASSERT_TRUE(k.GetBoundsForInstance(0, 100, 50, 2, 1, 45, box));
    // A 32 x 16 box turned by 45 degrees: its corners reach 12 * sqrt(2) across.
    EXPECT_NEAR(box[0], 100 - 12 * std::sqrt(2.0), 1e-3);
    EXPECT_NEAR(box[3], 50 + 12 * std::sqrt(2.0), 1e-3);
    EXPECT_EQ(k.GetBoundsCount(), 1);
    std::string name;
    std::vector<float> points;
    ASSERT_TRUE(k.GetBoundsPolygon(0, &name, &points));
    EXPECT_EQ(name, "box");
    // Four corners, stored as x and y in turn.
    EXPECT_EQ(points.size(), 8u);
    EXPECT_FALSE(k.GetBoundsPolygon(1, &name, &points));
}

TEST_F(SkeletonInstanceTest, CollisionTestsUseTheBoundingPolygons) {
    CSkeletonInstance k(data.get()), other(data.get());
    // The box covers 92..108 x 42..58 at (100, 50).
    EXPECT_TRUE(k.CollidesWithPoint(0, 100, 50, 1, 1, 0, 95, 45));
    EXPECT_FALSE(k.CollidesWithPoint(0, 100, 50, 1, 1, 0, 110, 45));
    EXPECT_TRUE(k.CollidesWithSegment(0, 100, 50, 1, 1, 0, 80, 50, 120, 50));
    EXPECT_FALSE(k.CollidesWithSegment(0, 100, 50, 1, 1, 0, 80, 70, 120, 70));
    EXPECT_TRUE(k.CollidesWithRectangle(0, 100, 50, 1, 1, 0, 105, 55, 120, 70));  // crosses an edge
    // Containment either way collides.
    EXPECT_TRUE(k.CollidesWithRectangle(0, 100, 50, 1, 1, 0, 80, 30, 120, 70));
    // The small rectangle lies wholly inside the polygon and crosses none of its edges, so testing
    // edges alone would miss it.
    EXPECT_TRUE(k.CollidesWithRectangle(0, 100, 50, 1, 1, 0, 98, 48, 99, 49));
    EXPECT_FALSE(k.CollidesWithRectangle(0, 100, 50, 1, 1, 0, 110, 30, 120, 70));
    // The ellipse is a circle of radius 10 round (114, 56). The polygon's right side at 108 is 6
    // away, so they overlap.
    EXPECT_TRUE(k.CollidesWithEllipse(0, 100, 50, 1, 1, 0, 104, 46, 124, 66));
    // Here the centre is (117, 67) and the nearest point of the polygon is its corner (108, 58),
    // about 12.7 away and beyond the radius of 10, although the two boxes share 107..108 by
    // 57..58.
    EXPECT_FALSE(k.CollidesWithEllipse(0, 100, 50, 1, 1, 0, 107, 57, 127, 77));  // only the corners' boxes touch
    EXPECT_TRUE(k.CollidesWithSkeleton(0, 100, 50, 1, 1, 0, other, 0, 110, 50, 1, 1, 0));
    // At scale 2 the first box covers 84..116 by 34..66 and encloses the other without their edges
    // meeting.
    EXPECT_TRUE(k.CollidesWithSkeleton(0, 100, 50, 2, 2, 0, other, 0, 100, 50, 1, 1, 0));  // inside
    EXPECT_FALSE(k.CollidesWithSkeleton(0, 100, 50, 1, 1, 0, other, 0, 130, 50, 1, 1, 0));
    // Against a 4 x 4 sprite without a mask placed at (110, 50): its box reaches the polygon.
    auto solid = spritetest::SolidSprite(4);
    solid->collisionKind = COLLISION_BOX;
    // The first box starts at 106, inside the polygon's right side at 108; the second starts at
    // 120, clear of it.
    const float near[4] = {106, 48, 109, 51}, far[4] = {120, 48, 123, 51};
    EXPECT_TRUE(k.CollidesWithMask(0, 100, 50, 1, 1, 0, solid.get(), near, 0, 106, 48, 1, 1, 0));
    EXPECT_FALSE(k.CollidesWithMask(0, 100, 50, 1, 1, 0, solid.get(), far, 0, 120, 48, 1, 1, 0));
}

TEST_F(SkeletonInstanceTest, SkinsAndAttachmentsAreSearchedInOrder) {
    CSkeletonInstance k(data.get());
    mbtest::LogCapture log;
    k.SetSkin("big");
    EXPECT_EQ(k.GetSkinName(), "big");
    EXPECT_EQ(k.skeleton->slots[1].attachment->width, 16);  // big's arm
    // A null attachment name empties the slot. The empty slot then serves as a marker: it shows
    // whether the next SetSkin touched the slots.
    k.SetAttachment("arm", nullptr, false);
    k.SetSkin("big");  // the current skin: nothing changes, not even the slots
    EXPECT_EQ(k.GetSlotAttachmentName("arm"), "");
    k.SetSkin("nope");  // no such skin: the skin stays, the slots are reset
    EXPECT_EQ(k.GetSkinName(), "big");
    EXPECT_EQ(k.GetSlotAttachmentName("arm"), "arm");
    k.SetSkin(nullptr);
    EXPECT_EQ(k.GetSkinName(), "default");
    k.SetAttachment("arm", "arm2", false);  // only the big skin has it
    EXPECT_EQ(k.GetSlotAttachmentName("arm"), "arm2");
    // The last argument limits the search to custom attachments, so the same name is found without
    // it and not found with it.
    EXPECT_TRUE(k.HasAttachment("arm", "arm2", false));
    EXPECT_FALSE(k.HasAttachment("arm", "arm2", true));
    // A name that is not found leaves the slot as it was; it does not empty it.
    k.SetAttachment("arm", "arm", true);  // custom only: none is made yet
    EXPECT_EQ(k.GetSlotAttachmentName("arm"), "arm2");
    EXPECT_EQ(k.GetSlotAttachmentName("nope"), "");

    // Combined skins hold their skins' attachments and count their users.
    CSkeletonSkinData* both = SkeletonSkin_Create(k, "both", {"default", "big", "missing"});
    // A missing skin is logged and skipped, and the skins that were found are still combined.
    EXPECT_TRUE(log.Contains("Skin missing not found in skeleton"));
    k.SetCombinedSkin(both);
    EXPECT_EQ(both->uses, 1);
    EXPECT_EQ(k.GetSkinName(), "both");
    // Skins are copied in the order given, and a later one wins where both fill the same slot and
    // name. Listing "big" first would leave default's arm here.
    EXPECT_EQ(k.skeleton->slots[1].attachment->width, 16);  // big's arm replaced default's
    // Changing to another skin gives up the instance's use of the combined one. The delete below
    // has to wait for that, or the instance would be left with a freed skin.
    k.SetSkin("default");
    EXPECT_EQ(both->uses, 0);
    delete both;
}

TEST_F(SkeletonInstanceTest, CombinedSkinsBringTheirSkinsConstraints) {
    // "arm" turns toward "aim" only while a skin that lists the IK constraint is on.
    const std::string json = R"({"bones": [{"name": "root"}, {"name": "arm", "parent": "root", "length": 5},
      {"name": "aim", "parent": "root", "x": 0, "y": 10}],
      "ik": [{"name": "point", "bones": ["arm"], "target": "aim", "skin": true}],
      "skins": [{"name": "default"}, {"name": "aiming", "ik": ["point"]}],
      "animations": {"still": {}}})";
    CSkeletonSprite rig;
    std::string error;
    ASSERT_TRUE(rig.LoadFromText(json.data(), json.size(), kAtlas.data(), kAtlas.size(), "", {{nullptr, -1, true}},
                                 &error))
        << error;
    CSkeletonInstance k(&rig);
    ASSERT_TRUE(k.HasSkeleton());
    EXPECT_FALSE(k.skeleton->ikConstraints[0].active);
    CSkeletonSkinData* both = SkeletonSkin_Create(k, "both", {"default", "aiming"});
    // The combined skin carries the index of the constraint in the skeleton's list, not a copy of
    // the constraint.
    EXPECT_EQ(both->skin.ikConstraints, std::vector<int>{0});
    k.SetCombinedSkin(both);
    EXPECT_TRUE(k.skeleton->ikConstraints[0].active);
    // Setting the skin only switches the constraint on. The bone turns when the world transforms
    // are worked out again.
    skel::UpdateWorldTransform(*k.skeleton);
    const skel::Bone& arm = k.skeleton->bones[1];
    EXPECT_NEAR(std::atan2(arm.c, arm.a), -M_PI / 2, 1e-5);  // up the screen: room y grows downwards
    // Switches the constraint off again and also lets go of the combined skin before it is
    // deleted.
    k.SetSkin("default");
    EXPECT_FALSE(k.skeleton->ikConstraints[0].active);
    delete both;
}

TEST_F(SkeletonInstanceTest, PoseUpdatesApplyConstraintsAndDeforms) {
    // The box's bone is drawn onto "target" 50 to the right; the animation moves the box's points a
    // further 10 to the right.
    const std::string json = R"({"bones": [{"name": "root"}, {"name": "mover", "parent": "root"},
      {"name": "target", "parent": "root", "x": 50}],
      "slots": [{"name": "hit", "bone": "mover", "attachment": "box"}],
      "transform": [{"name": "follow", "bones": ["mover"], "target": "target", "mixRotate": 0, "mixScaleX": 0,
                     "mixShearY": 0}],
      "skins": [{"name": "default", "attachments": {"hit": {"box": {"type": "boundingbox", "vertexCount": 4,
        "vertices": [-5, -5, 5, -5, 5, 5, -5, 5]}}}}],
      "animations": {"shift": {"deform": {"default": {"hit": {"box": [{"vertices": [10, 0, 10, 0, 10, 0, 10, 0]}]}}}}}})";
    CSkeletonSprite rig;
    std::string error;
    ASSERT_TRUE(rig.LoadFromText(json.data(), json.size(), kAtlas.data(), kAtlas.size(), "", {{nullptr, -1, true}},
                                 &error))
        << error;
    CSkeletonInstance k(&rig);
    // The mixes set to 0 leave only the position to follow, which puts the box's bone at x 50. The
    // deform moves the points from -5..5 to 5..15, and with the instance at 100 the box spans
    // 155..165. In y only the instance's 100 counts, giving 95..105.
    ASSERT_TRUE(k.UpdatePose(0, 100, 100, 1, 1, 0, nullptr, &sprite));
    EXPECT_NEAR(k.bounds.minX, 155, 1e-3);
    EXPECT_NEAR(k.bounds.maxX, 165, 1e-3);
    EXPECT_NEAR(k.bounds.minY, 95, 1e-3);
    EXPECT_NEAR(k.bounds.maxY, 105, 1e-3);
}

TEST_F(SkeletonInstanceTest, CustomAttachmentsAreMadeReplacedAndDestroyed) {
    CSkeletonInstance k(data.get());
    const skel::Colour white;
    ASSERT_TRUE(k.AddAttachment("patch", "page", 7, 4, 4, 0, 0, 1, 1, 0, 0, 1, 1, 0, white, false));
    EXPECT_TRUE(k.CustomAttachmentExists("patch"));
    // The duplicate name is a run-time error; when the error is let pass the entry is added too.
    g_ErrorState.suppressed = true;
    // The flag is cleared first, so that finding it set below proves this call raised the error.
    g_ErrorState.flag = false;
    k.AddAttachment("patch", "page", 8, 4, 4, 0, 0, 1, 1, 0, 0, 1, 1, 0, white, false);
    EXPECT_TRUE(g_ErrorState.flag);
    // The error state is global, so both the flag and the suppression are reset before anything
    // else runs.
    g_ErrorState = ErrorState{};
    EXPECT_EQ(k.customAttachments.size(), 2u);
    k.SetAttachment("body", "patch", true);
    EXPECT_EQ(k.GetSlotAttachmentName("body"), "patch");
    // With the last argument true, a name already in use is replaced instead of being an error.
    // The slot showing the old attachment has to move to the new one.
    ASSERT_TRUE(k.AddAttachment("patch", "page", 9, 6, 6, 0, 0, 1, 1, 0, 0, 1, 1, 0, white, true));
    const skel::Attachment* shown = k.skeleton->slots[0].attachment;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->width, 6);  // the slot shows the replacement
    EXPECT_EQ(AtlasPageTexture_Id(static_cast<const AtlasPageTexture*>(shown->rendererObject)), 9);
    // Each call removes one entry of that name, so the two entries need two calls and the third
    // finds nothing. The slot that showed the attachment is emptied with it.
    EXPECT_TRUE(k.DestroyAttachment("patch"));
    EXPECT_EQ(k.GetSlotAttachmentName("body"), "");
    EXPECT_TRUE(k.DestroyAttachment("patch"));  // the duplicate
    EXPECT_FALSE(k.DestroyAttachment("patch"));
}

TEST_F(SkeletonInstanceTest, SlotColoursAndAlphaAreClampedBytes) {
    CSkeletonInstance k(data.get());
    k.SetSlotColour("body", 0x0000FF);  // red
    // 0xFF0000FF: alpha in the top byte and red in the lowest. Setting the colour takes no alpha,
    // and the slot's alpha stays full.
    EXPECT_EQ(k.GetSlotColour("body"), 4278190335u);
    k.skeleton->slots[0].colour = {1, 0.5f, 0, 1};
    // Channels are cut, not rounded, to bytes: 0.5 of 255 is 127.5 and becomes 0x7F.
    EXPECT_EQ(k.GetSlotColour("body"), 0xFF007FFFu);
    k.SetSlotAlpha("body", 3);
    EXPECT_EQ(k.GetSlotAlpha("body"), 1);
    // An unknown slot reads as opaque white, the same as a slot without any tint.
    EXPECT_EQ(k.GetSlotColour("nope"), 0xFFFFFFFFu);
    EXPECT_EQ(k.GetSlotAlpha("nope"), 1);
}

TEST_F(SkeletonInstanceTest, BoneAndSlotMaps) {
    CSkeletonInstance k(data.get());
    k.UpdatePose(0, 100, 50, 1, 1, 0, nullptr, &sprite);
    const int map = CreateDsMap(0);
    // Gives -12345 for a missing key, which has() relies on to tell a missing key from one holding
    // 0. The map is looked up by id on each call, so the helper sees whatever the last call wrote.
    auto number = [&](const char* key) {
        RValue rk;
        RValue_SetString(&rk, key);
        const DsMapNode* node = FindDsMap(map)->FindKey(rk);
        RValue_Free(&rk);
        return node ? node->value.val : -12345.0;
    };
    auto has = [&](const char* key) { return number(key) != -12345.0; };
    ASSERT_TRUE(k.GetBoneData("root", map));
    EXPECT_TRUE(has("parent"));  // the empty text for the root
    EXPECT_EQ(number("length"), 0);
    ASSERT_TRUE(k.GetBoneState(0, "root", map));
    // GetBoneData wrote "parent" a moment ago, so its absence shows that GetBoneState empties the
    // map before filling it.
    EXPECT_FALSE(has("parent"));
    ASSERT_TRUE(k.GetBoneState(0, "arm", map));
    // The arm sits 20 to the right of the root, which the pose above placed at (100, 50).
    EXPECT_EQ(number("worldX"), 120);
    EXPECT_EQ(number("worldY"), 50);
    EXPECT_FALSE(k.GetBoneState(0, "nope", map));
    EXPECT_FALSE(k.GetBoneData("arm", map + 1000));

    // Unchanged world position: "x" is written as the local x.
    FindDsMap(map)->AddTextKey("x", 0, nullptr);
    RValue key, value;
    RValue_SetString(&key, "x");
    RValue_SetReal(&value, 25);
    // Only "x" changes. The world position still in the map is the one GetBoneState wrote, equal
    // to the bone's own, so the local value decides.
    FindDsMap(map)->Replace(key, value);
    RValue_Free(&key);
    ASSERT_TRUE(k.SetBoneState(0, "arm", map));
    EXPECT_EQ(k.skeleton->bones[1].x, 25);
    // A new world position moves the bone through its parent.
    FindDsMap(map)->Clear();
    FindDsMap(map)->AddTextKey("worldX", 130, nullptr);
    ASSERT_TRUE(k.SetBoneState(0, "arm", map));
    // The local x is measured from the root at 100, so a world x of 130 becomes 30.
    EXPECT_NEAR(k.skeleton->bones[1].x, 30, 1e-4);
    DestroyDsMap(map);

    const int list = DsList_Create();
    ASSERT_TRUE(data->ListSlotData(list));
    ASSERT_TRUE(data->ListBones(list));
    DsMutexScope hold;
    // Three slots and two bones: the second call adds to the list and does not clear it.
    EXPECT_EQ(g_DsListPool.Get(list)->count, 5);
}

TEST_F(SkeletonInstanceTest, FindSlotsAtListsTheTopmostFirst) {
    const int list = DsList_Create();
    data->FindSlotsAt(nullptr, 0, 100, 50, 1, 1, 0, 102, 52, list);
    std::vector<std::string> names;
    {
        // The texts are copied while the pool's mutex is held, because they belong to the list.
        // The inner scope lets the mutex go before FindSlotsAt uses the list again.
        DsMutexScope hold;
        CDsList* l = g_DsListPool.Get(list);
        for (int32_t i = 0; i < l->count; ++i) names.emplace_back(RValue_GetText(l->GetItem(i)));
    }
    EXPECT_EQ(names, std::vector<std::string>({"hit", "body"}));
    data->FindSlotsAt(nullptr, 0, 100, 50, 1, 1, 0, 120, 50, list);  // the arm alone
    DsMutexScope hold;
    // One entry and not three: FindSlotsAt clears the list before it fills it.
    EXPECT_EQ(g_DsListPool.Get(list)->count, 1);
    // The names come from all the skins, as "arm2" is in the big skin only.
    EXPECT_EQ(data->GetSlotAttachmentNames("arm"), std::vector<std::string>({"arm", "arm2"}));
}

// ---- Drawn on OpenGL ----

class SkeletonPixelTest : public mbtest::GLGraphicsTest {
protected:
    void SetUp() override {
        GLGraphicsTest::SetUp();
        // Without a device the texture stays -1 and data stays null. Each test therefore has to
        // make the same check and skip before it touches data.
        if (!GR_D3D_IsInitialised()) return;
        // The body's region red, the arm's green, the rest blue.
        std::vector<uint32_t> px(32 * 16, 0xFFFF0000u);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) px[size_t(y * 32 + x)] = kRed;
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 16; x < 24; ++x) px[size_t(y * 32 + x)] = kGreen;
        // The size is given in bytes: 512 pixels of 4 bytes make 2048.
        texture = Texture_CreateFromPixels(32, 16, px.data(), int32_t(px.size() * 4), 6);
        data = LoadTestSkeleton(texture);
    }
    // Taken down in the reverse order of set-up: the skeleton that draws with the texture first,
    // then the texture, then the graphics device. The check covers a set-up that returned early.
    void TearDown() override {
        data.reset();
        if (texture >= 0) Texture_Free(texture);
        GLGraphicsTest::TearDown();
    }
    // Red is in the lowest byte and alpha in the highest, for the texture's pixels as well as for
    // those read back from the frame.
    static constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlack = 0xFF000000u;
    int32_t texture = -1;
    std::unique_ptr<CSkeletonSprite> data;
};

TEST_F(SkeletonPixelTest, RegionsLandAtTheirBonesAndTurnWithTheAngle) {
    if (!GR_D3D_IsInitialised()) GTEST_SKIP() << "no OpenGL";
    BeginFrame();
    data->DrawAnimation("raise", nullptr, 0, 16, 24, 1, 1, 0, 0xFFFFFF, 1, nullptr, nullptr);
    // Drawing only gathers vertices in a batch. Without the flush the frame would be read before
    // the skeleton is in it.
    GR_Batch_Flush();
    EXPECT_EQ(FramePixel(16, 24), kRed);    // the body round the root
    EXPECT_EQ(FramePixel(9, 17), kRed);
    EXPECT_EQ(FramePixel(36, 24), kGreen);  // the arm 20 to the right
    // Between the two regions: the body covers x 8 to 24, and the arm is centred on 36.
    EXPECT_EQ(FramePixel(27, 24), kBlack);

    BeginFrame();
    // A quarter turn counter-clockwise on screen: the arm goes up.
    data->DrawAnimation("raise", nullptr, 0, 32, 28, 1, 1, 90, 0xFFFFFF, 1, nullptr, nullptr);
    GR_Batch_Flush();
    // The arm's 20 to the right now points up, from (32, 28) to (32, 8). The next check looks at
    // (52, 28), where the arm would be without the turn.
    EXPECT_EQ(FramePixel(32, 8), kGreen);
    EXPECT_EQ(FramePixel(52, 28), kBlack);
    EXPECT_EQ(FramePixel(32, 28), kRed);
}

TEST_F(SkeletonPixelTest, DrawColourAndSlotColourTintTheVertices) {
    if (!GR_D3D_IsInitialised()) GTEST_SKIP() << "no OpenGL";
    BeginFrame();
    // Only the red channel survives a red draw colour on the green arm.
    data->DrawAnimation("raise", nullptr, 0, 16, 24, 1, 1, 0, 0x0000FF, 1, nullptr, nullptr);
    GR_Batch_Flush();
    EXPECT_EQ(FramePixel(16, 24), kRed);
    // Colours multiply channel by channel: green times red leaves nothing in any of the three,
    // while the red body above comes through unchanged.
    EXPECT_EQ(FramePixel(36, 24), kBlack);
}

}  // namespace
