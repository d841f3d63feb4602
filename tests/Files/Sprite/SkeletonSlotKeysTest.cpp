// The kit's deform keys (mesh points moved, plain and weighted, inherited by linked meshes) and
// two-colour keys, with values worked out by hand in the comments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Sprite/Skeleton/Skeleton_Animation.h"
#include "Files/Sprite/Skeleton/Skeleton_Json.h"
#include "Files/Sprite/Skeleton/Skeleton_Pose.h"

namespace {

using namespace skel;

// Slot "s" shows mesh "m" (a triangle on the root); slot "w" a weighted triangle, one point on the
// root, one on b1 (10 to the right), one half on each at (5, 5). Skin "alt" shows in "s" a mesh
// linked to "m". The older "deform" object keys m; the newer "attachments" one keys wm.
const std::string kJson = R"({
  "bones": [{"name": "root"}, {"name": "b1", "parent": "root", "x": 10}],
  "slots": [{"name": "s", "bone": "root", "attachment": "m"}, {"name": "w", "bone": "root", "attachment": "wm"},
            {"name": "t", "bone": "root", "dark": "000000"}],
  "skins": [
    {"name": "default", "attachments": {
      "s": {"m": {"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1], "triangles": [0, 1, 2], "vertices": [0, 0, 10, 0, 10, 10]}},
      "w": {"wm": {"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1], "triangles": [0, 1, 2],
                   "vertices": [1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 2, 0, 5, 5, 0.5, 1, -5, 5, 0.5]}}}},
    {"name": "alt", "attachments": {"s": {"m": {"type": "linkedmesh", "parent": "m", "skin": "default"}}}}
  ],
  "animations": {
    "bend": {
      "deform": {"default": {"s": {"m": [{"time": 0}, {"time": 1, "offset": 2, "vertices": [4, 2]}]}}},
      "attachments": {"default": {"w": {"wm": {"deform": [{"time": 0}, {"time": 1, "offset": 2, "vertices": [2, 0]}]}}}}
    },
    "tint": {"slots": {"t": {"rgba2": [{"time": 0, "light": "ffffffff", "dark": "000000"},
                                       {"time": 1, "light": "00000000", "dark": "ff8000"}]}}},
    "tintRgb": {"slots": {"t": {"rgb2": [{"time": 0, "light": "ffffff", "dark": "000000"},
                                         {"time": 1, "light": "000000", "dark": "ff8000"}]}}}
  }
})";

SkeletonData Read() {
    SkeletonData data;
    std::string error;
    EXPECT_TRUE(ReadSkeletonJson(kJson.data(), kJson.size(), nullptr, 1.0f, data, error)) << error;
    return data;
}

std::vector<float> World(const Skeleton& sk, int slot) {
    const Slot& s = sk.slots[size_t(slot)];
    std::vector<float> out(size_t(s.attachment->vertexCount) * 2);
    VertexWorldVertices(*s.attachment, sk, s, out.data());
    return out;
}

TEST(SkeletonSlotKeysTest, DeformKeysMovePlainAndWeightedPoints) {
    SkeletonData data = Read();
    const Animation& bend = data.animations[size_t(data.findAnimation("bend"))];
    ASSERT_EQ(bend.deforms.size(), 2u);
    Skeleton sk = MakeSkeleton(data);
    ApplyAnimation(sk, bend, 0.5f, false, 1.0f);
    UpdateWorldTransform(sk);
    // The second point of m, half of (4, 2) on from (10, 0).
    EXPECT_EQ(World(sk, 0), (std::vector<float>{0, 0, 12, 1, 10, 10}));
    // The second point of wm follows b1 from (0, 0) half of (2, 0) on.
    EXPECT_EQ(World(sk, 1), (std::vector<float>{0, 0, 11, 0, 5, 5}));
    // Half mixed in from where the points were.
    ApplyAnimation(sk, bend, 1.0f, false, 0.5f);
    UpdateWorldTransform(sk);
    EXPECT_EQ(World(sk, 0)[2], 13);
    // Faded out under an animation that does not key it, the deform goes back toward the set-up points.
    Skeleton fading = MakeSkeleton(data);
    ApplyAnimation(fading, bend, 1.0f, false, 1.0f);
    FadeToSetup(fading, bend, data.animations[size_t(data.findAnimation("tint"))], 0.5f);
    UpdateWorldTransform(fading);
    EXPECT_EQ(World(fading, 0)[2], 12);
    // Another attachment in the slot leaves the deform behind.
    Skeleton other = MakeSkeleton(data);
    ApplyAnimation(other, bend, 1.0f, false, 1.0f);
    other.slots[0].attachment = data.skins[0].find(1, "wm");
    EXPECT_FALSE(DeformApplies(other.slots[0], *other.slots[0].attachment));
}

TEST(SkeletonSlotKeysTest, LinkedMeshTakesItsParentsDeform) {
    SkeletonData data = Read();
    Skeleton sk = MakeSkeleton(data);
    sk.skin = data.findSkin("alt");
    UpdateBoneActivity(sk);
    SetSlotsToSetupPose(sk);
    const Attachment* linked = sk.slots[0].attachment;
    ASSERT_NE(linked, nullptr);
    ASSERT_NE(linked, data.skins[0].find(0, "m"));
    ApplyAnimation(sk, data.animations[size_t(data.findAnimation("bend"))], 1.0f, false, 1.0f);
    UpdateWorldTransform(sk);
    EXPECT_EQ(World(sk, 0), (std::vector<float>{0, 0, 14, 2, 10, 10}));
}

TEST(SkeletonSlotKeysTest, TwoColourKeysMoveTheDarkColour) {
    SkeletonData data = Read();
    for (const char* name : {"tint", "tintRgb"}) {
        SCOPED_TRACE(name);
        Skeleton sk = MakeSkeleton(data);
        ApplyAnimation(sk, data.animations[size_t(data.findAnimation(name))], 0.5f, false, 1.0f);
        const Slot& t = sk.slots[2];
        EXPECT_FLOAT_EQ(t.colour.r, 0.5f);
        // rgb2 keys leave the light alpha alone.
        EXPECT_FLOAT_EQ(t.colour.a, std::string(name) == "tint" ? 0.5f : 1.0f);
        EXPECT_FLOAT_EQ(t.darkColour.r, 0.5f);
        EXPECT_NEAR(t.darkColour.g, 0.25098f, 1e-5);
        EXPECT_FLOAT_EQ(t.darkColour.b, 0);
    }
}

TEST(SkeletonSlotKeysTest, DamagedDeformKeysAreRefused) {
    const std::string head = R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}],
      "skins": [{"name": "default", "attachments": {"s": {
        "m": {"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1], "triangles": [0, 1, 2], "vertices": [0, 0, 1, 0, 1, 1]},
        "r": {"width": 2, "height": 2}}}}],
      "animations": {"a": {"deform": )";
    const struct {
        const char* deform;
        const char* message;
    } kCases[] = {
        {R"({"default": {"s": {"m": [{"offset": 5, "vertices": [1, 2]}]}}})", "run past"},
        {R"({"default": {"s": {"m": [{"offset": -1, "vertices": [1]}]}}})", "run past"},
        {R"({"default": {"s": {"m": [{"vertices": [1, 2, 3, 4, 5, 6, 7]}]}}})", "too many entries"},
        {R"({"default": {"s": {"r": [{"time": 0}]}}})", "no points to deform"},
        {R"({"default": {"s": {"zz": [{"time": 0}]}}})", "unknown attachment"},
        {R"({"other": {"s": {"m": [{"time": 0}]}}})", "unknown skin"},
        {R"({"default": {"zz": {"m": [{"time": 0}]}}})", "unknown slot"},
        {R"({"default": {"s": {"m": [{"vertices": [1, "x"]}]}}})", "not a number"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.deform);
        const std::string json = head + c.deform + "}}}";
        SkeletonData data;
        std::string error;
        EXPECT_FALSE(ReadSkeletonJson(json.data(), json.size(), nullptr, 1.0f, data, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
