// The kit's slot colour keys along their curves: each channel its own Bezier, alpha keyed alone,
// older exports' fraction curves, fading back to the set-up colour, and damaged keys refused.
// Every curve below has its x controls at a third and two thirds of the step, so the curve's
// parameter is the fraction of the step and its value at s is
// (1-s)^3 v0 + 3(1-s)^2 s cy1 + 3(1-s) s^2 cy2 + s^3 v1; at s = 0.5 that is
// (v0 + 3 cy1 + 3 cy2 + v1) / 8, at s = 0.25 (27 v0 + 27 cy1 + 9 cy2 + v1) / 64.
#include <gtest/gtest.h>

#include <string>

#include "Files/Sprite/Skeleton/Skeleton_Animation.h"
#include "Files/Sprite/Skeleton/Skeleton_Json.h"
#include "Files/Sprite/Skeleton/Skeleton_Pose.h"

namespace {

using namespace skel;

const std::string kSlots = R"("bones": [{"name": "root"}],
  "slots": [{"name": "s", "bone": "root", "color": "336699cc", "dark": "102030"}],)";

std::string Animations(const std::string& keys) {
    return "{" + kSlots + R"( "animations": )" + keys + "}";
}

SkeletonData Read(const std::string& json) {
    SkeletonData data;
    std::string error;
    EXPECT_TRUE(ReadSkeletonJson(json.data(), json.size(), nullptr, 1.0f, data, error)) << error;
    return data;
}

// Slot "s" of a fresh skeleton after animation `name` at `time`, fully applied.
Slot Posed(const SkeletonData& data, const char* name, float time) {
    Skeleton sk = MakeSkeleton(data);
    ApplyAnimation(sk, data.animations[size_t(data.findAnimation(name))], time, false, 1.0f);
    return sk.slots[0];
}

const std::string kCurves = Animations(R"({
  "rgba": {"slots": {"s": {"rgba": [
    {"time": 0, "color": "00000000",
     "curve": [0.333333333, 1, 0.666666667, 1,  0.333333333, 0, 0.666666667, 0,  0.333333333, -1, 0.666666667, -1,  0.333333333, 0.5, 0.666666667, 1]},
    {"time": 1, "color": "ffffffff"}]}}},
  "rgb2": {"slots": {"s": {"rgb2": [
    {"time": 0, "light": "ffffff", "dark": "000000",
     "curve": [0.333333333, 0, 0.666666667, 0,  0.333333333, 0, 0.666666667, 0,  0.333333333, 0, 0.666666667, 0,  0.333333333, 1, 0.666666667, 1,  0.333333333, 0, 0.666666667, 0,  0.333333333, 0, 0.666666667, 0]},
    {"time": 1, "light": "000000", "dark": "ff8000"}]}}},
  "fade": {"slots": {"s": {"alpha": [
    {"time": 0, "value": 1, "curve": [0.333333333, 0.2, 0.666666667, 0.2]},
    {"time": 1, "value": 0.2, "curve": "stepped"},
    {"time": 2, "value": 0.9},
    {"time": 3}]}}},
  "rgb": {"slots": {"s": {"rgb": [{"time": 0, "color": "ffffff"}]}}}
})");

TEST(SkeletonColourKeysTest, EachChannelFollowsItsOwnCurve) {
    const SkeletonData data = Read(kCurves);
    const struct {
        const char* anim;
        float time;
        Colour light, dark;
    } kCases[] = {
        // r: (0 + 3 + 3 + 1) / 8; g: 1 / 8; b dips below zero and is held at 0; a: (1.5 + 3 + 1) / 8.
        {"rgba", 0.5f, {0.875f, 0.125f, 0, 0.6875f}, {16 / 255.f, 32 / 255.f, 48 / 255.f, 1}},
        // r: (27 + 9 + 1) / 64 past a quarter of the step.
        {"rgba", 0.25f, {0.578125f, 1 / 64.f, 0, 23.5f / 64}, {16 / 255.f, 32 / 255.f, 48 / 255.f, 1}},
        // Light r, g, b from 1 with both controls at 0: 1 / 8; light alpha left as set up; dark r
        // (0 + 3 + 3 + 1) / 8, dark g 128/255 / 8.
        {"rgb2", 0.5f, {0.125f, 0.125f, 0.125f, 0.8f}, {0.875f, 128 / 255.f / 8, 0, 1}},
        // Alpha alone, 1 to 0.2 with controls at 0.2: (1 + 1.2 + 0.2) / 8; the rest as set up.
        {"fade", 0.5f, {0.2f, 0.4f, 0.6f, 0.3f}, {16 / 255.f, 32 / 255.f, 48 / 255.f, 1}},
        // A stepped key holds; a key without a value keys alpha 0.
        {"fade", 1.5f, {0.2f, 0.4f, 0.6f, 0.2f}, {16 / 255.f, 32 / 255.f, 48 / 255.f, 1}},
        {"fade", 2.5f, {0.2f, 0.4f, 0.6f, 0.45f}, {16 / 255.f, 32 / 255.f, 48 / 255.f, 1}},
        {"fade", 9.0f, {0.2f, 0.4f, 0.6f, 0.0f}, {16 / 255.f, 32 / 255.f, 48 / 255.f, 1}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.anim) + " at " + std::to_string(c.time));
        const Slot s = Posed(data, c.anim, c.time);
        EXPECT_NEAR(s.colour.r, c.light.r, 1e-5);
        EXPECT_NEAR(s.colour.g, c.light.g, 1e-5);
        EXPECT_NEAR(s.colour.b, c.light.b, 1e-5);
        EXPECT_NEAR(s.colour.a, c.light.a, 1e-5);
        EXPECT_NEAR(s.darkColour.r, c.dark.r, 1e-5);
        EXPECT_NEAR(s.darkColour.g, c.dark.g, 1e-5);
        EXPECT_NEAR(s.darkColour.b, c.dark.b, 1e-5);
    }
}

TEST(SkeletonColourKeysTest, OlderExportsShareOneFractionCurve) {
    // Before 4.0 the four controls are fractions of the step and of the change, for every channel:
    // the change times (0 + 3 + 3 + 1) / 8 half way.
    const SkeletonData data = Read(R"({"skeleton": {"spine": "3.8.99"}, )" + kSlots + R"(
      "animations": {"a": {"slots": {"s": {"color": [
        {"time": 0, "color": "00000000", "curve": [0.333333333, 1, 0.666666667, 1]},
        {"time": 2, "color": "ff8000ff"}]}}}}})");
    ASSERT_TRUE(data.fractionCurves);
    const Slot s = Posed(data, "a", 1.0f);
    EXPECT_NEAR(s.colour.r, 0.875f, 1e-5);
    EXPECT_NEAR(s.colour.g, 128 / 255.f * 0.875f, 1e-5);
    EXPECT_NEAR(s.colour.b, 0, 1e-5);
    EXPECT_NEAR(s.colour.a, 0.875f, 1e-5);
}

TEST(SkeletonColourKeysTest, FadingOutReturnsOnlyTheChannelsLeftUnkeyed) {
    const SkeletonData data = Read(kCurves);
    const Animation& fade = data.animations[size_t(data.findAnimation("fade"))];
    const Animation& rgb = data.animations[size_t(data.findAnimation("rgb"))];
    // Alpha keyed by "fade" alone goes half way back to the set-up 0.8; rgb is "rgb"'s to key.
    Skeleton sk = MakeSkeleton(data);
    ApplyAnimation(sk, fade, 9.0f, false, 1.0f);
    sk.slots[0].colour.r = 0;
    FadeToSetup(sk, fade, rgb, 0.5f);
    EXPECT_FLOAT_EQ(sk.slots[0].colour.a, 0.4f);
    EXPECT_FLOAT_EQ(sk.slots[0].colour.r, 0);
    // Faded under "fade", "rgb"'s channels go back and alpha is left alone.
    Skeleton other = MakeSkeleton(data);
    ApplyAnimation(other, rgb, 0.0f, false, 1.0f);
    other.slots[0].colour.a = 0;
    FadeToSetup(other, rgb, fade, 0.5f);
    EXPECT_NEAR(other.slots[0].colour.r, 0.6f, 1e-6);
    EXPECT_FLOAT_EQ(other.slots[0].colour.a, 0);
}

TEST(SkeletonColourKeysTest, DamagedColourKeysAreRefused) {
    const struct {
        const char* keys;
        const char* message;
    } kCases[] = {
        {R"({"rgba": [{"color": "ffffffff", "curve": [0, 0, 1, 1, 0, 0, 1, 1]}]})", "unknown curve"},
        {R"({"rgb2": [{"light": "ffffff", "curve": [0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1]}]})",
         "unknown curve"},
        {R"({"alpha": [{"value": "x"}]})", "not a number"},
        {R"({"alpha": [{"value": 1, "curve": [0, "a", 1, 1]}]})", "not numbers"},
        {R"({"rgb": [{"color": "ffffffff"}]})", "bad colour"},
        {R"({"alpha": [{"time": 2}, {"time": 1}]})", "backwards"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.keys);
        const std::string json = Animations(std::string(R"({"a": {"slots": {"s": )") + c.keys + "}}}");
        SkeletonData data;
        std::string error;
        EXPECT_FALSE(ReadSkeletonJson(json.data(), json.size(), nullptr, 1.0f, data, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
