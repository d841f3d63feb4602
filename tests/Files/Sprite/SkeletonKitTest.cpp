// The skeletal kit: atlas text and skeleton JSON read into plain data (and refused when damaged),
// and bone world transforms checked against skeleton_world_transforms.py beside this file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "Files/Sprite/Skeleton/Skeleton_Animation.h"
#include "Files/Sprite/Skeleton/Skeleton_Atlas.h"
#include "Files/Sprite/Skeleton/Skeleton_Bounds.h"
#include "Files/Sprite/Skeleton/Skeleton_Json.h"
#include "Files/Sprite/Skeleton/Skeleton_Pose.h"

namespace {

using namespace skel;

// The same two regions in the newer and the older atlas syntax.
const char kNewAtlas[] =
    "hero.png\n"
    "size: 64, 32\n"
    "format: RGBA8888\n"
    "filter: Linear, Linear\n"
    "pma: true\n"
    "body\n"
    "bounds: 0, 0, 16, 8\n"
    "offsets: 2, 1, 20, 10\n"
    "arm\n"
    "bounds: 16, 0, 4, 12\n"
    "rotate: 90\n"
    "index: 3\n";

// The older form opens with a blank line, indents the region keys and splits the newer "offsets"
// line in two: "orig" has the full size and "offset" the shift. "rotate: true" must read as 90
// degrees, and "index: -1" is spelt out for body.
const char kOldAtlas[] =
    "\n"
    "hero.png\n"
    "size: 64,32\n"
    "format: RGBA8888\n"
    "filter: Linear,Linear\n"
    "repeat: none\n"
    "body\n"
    "  rotate: false\n"
    "  xy: 0, 0\n"
    "  size: 16, 8\n"
    "  orig: 20, 10\n"
    "  offset: 2, 1\n"
    "  index: -1\n"
    "arm\n"
    "  rotate: true\n"
    "  xy: 16, 0\n"
    "  size: 4, 12\n"
    "  orig: 4, 12\n"
    "  offset: 0, 0\n"
    "  index: 3\n";

// Called back by ReadAtlas for the page. user must be the address of a std::vector<std::string>,
// since the cast is unchecked. Storing the page's own address lets the test see later whether the
// object handed over here is the one kept in the atlas.
void PageSeen(AtlasPage& page, const std::string& path, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(path);
    page.rendererObject = &page;
}

// Both texts run through one set of expectations, so a difference between the two syntaxes shows
// up as a failure in one pass; the trace prints which text it was.
TEST(SkeletonAtlasTest, BothSyntaxesGiveTheSameRegions) {
    for (const char* text : {kNewAtlas, kOldAtlas}) {
        SCOPED_TRACE(text);
        Atlas atlas;
        std::string error;
        std::vector<std::string> paths;
        // The "sprites/" prefix is joined to the page name before the callback sees it, which is
        // why paths holds "sprites/hero.png". &paths travels as the untyped user pointer that
        // PageSeen casts back.
        ASSERT_TRUE(ReadAtlas(text, std::strlen(text), "sprites/", atlas, error, PageSeen, &paths)) << error;
        ASSERT_EQ(atlas.pages.size(), 1u);
        EXPECT_EQ(atlas.pages[0].width, 64);
        EXPECT_EQ(atlas.pages[0].height, 32);
        EXPECT_EQ(paths, std::vector<std::string>{"sprites/hero.png"});
        // This holds only if the callback got a reference to the stored page and the page has not
        // moved since. A callback run on a temporary would leave another address here.
        EXPECT_EQ(atlas.pages[0].rendererObject, &atlas.pages[0]);
        ASSERT_EQ(atlas.regions.size(), 2u);
        const AtlasRegion* body = atlas.findRegion("body");
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->width, 16);
        // The original size is the 20 x 10 from "offsets" or "orig", kept apart from the 16 x 8
        // that is packed on the page.
        EXPECT_EQ(body->originalWidth, 20);
        EXPECT_EQ(body->originalHeight, 10);
        EXPECT_EQ(body->offsetX, 2);
        EXPECT_EQ(body->offsetY, 1);
        // Texture coordinates come from the packed size: 16 / 64 across and 8 / 32 down, both
        // 0.25. The original 20 x 10 would give 20 / 64 and 10 / 32 instead.
        EXPECT_FLOAT_EQ(body->u2, 0.25f);
        EXPECT_FLOAT_EQ(body->v2, 0.25f);
        const AtlasRegion* arm = atlas.findRegion("arm");
        ASSERT_NE(arm, nullptr);
        EXPECT_EQ(arm->degrees, 90);
        EXPECT_EQ(arm->index, 3);
        EXPECT_EQ(arm->originalWidth, 4);  // no orig line: its own size
        // Turned, it covers 12 x 4 pixels of the page.
        EXPECT_FLOAT_EQ(arm->u, 0.25f);
        // The region starts at x 16 and its height of 12 runs across the page, so its right edge
        // is (16 + 12) / 64. Its width of 4 runs down the page, which gives v2 = 4 / 32.
        EXPECT_FLOAT_EQ(arm->u2, 28.0f / 64);
        EXPECT_FLOAT_EQ(arm->v2, 4.0f / 32);
    }
}

// A case's message is a fragment that must occur in the error text; an empty message marks a text
// that must be accepted. The two rotate cases on the 8 x 4 page show that the fit is tested after
// the turn: 6 x 2 becomes 2 x 6, and 6 is more than the page's height of 4.
TEST(SkeletonAtlasTest, DamagedTextIsRefused) {
    // Kept as an array so that its length is known: building a std::string from a plain pointer
    // would stop at the zero byte in the region name. The case below passes sizeof minus 1, which
    // drops only the closing terminator.
    static const char kZeroByte[] = "p.png\nsize: 4, 4\nr\0x\nbounds: 0, 0, 4, 4\n";
    struct Case {
        std::string text, message;
    } cases[] = {
        {"", "no pages"},
        {"size: 4,4\n", "before any page"},
        {"p.png\nsize: 0, 4\n", "bad page size"},
        {"p.png\nsize: 4\n", "bad page size"},
        {"p.png\nsize: 4, 4, 4\n", "bad page size"},
        {"p.png\nsize: 99999999999, 4\n", "bad page size"},
        {"p.png\nr\nbounds: 0, 0, 4, 4\n", "has no size"},
        {"p.png\nsize: 4, 4\nr\nxy: 0, 0\n", "r has no size"},
        {"p.png\nsize: 4, 4\nr\nbounds: 2, 0, 4, 4\n", "outside page"},
        {"p.png\nsize: 8, 4\nr\nbounds: 0, 0, 2, 6\nrotate: true\n", ""},  // 6 x 2 on the page: fits
        {"p.png\nsize: 8, 4\nr\nbounds: 0, 0, 6, 2\nrotate: true\n", "outside page"},
        {"p.png\nsize: 4, 4\nr\nbounds: 0, 0, 4, 4\nrotate: 45\n", "unsupported rotate"},
        {"p.png\nsize: 4, 4\nr\nbounds: 0, 0, -4, 4\n", "bad bounds"},
        {"p.png\nsize: 4, 4\nr\nbounds: 0, 0, 4, x\n", "bad bounds"},
        {std::string(kZeroByte, sizeof kZeroByte - 1), "zero byte"},
        {"p.png\nsize: 4, 4\n" + std::string(2000, 'n') + "\n", "name too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Atlas atlas;
        // Filled beforehand so that a refusal which forgot to write its reason would fail the
        // search for the message.
        std::string error = "stale";
        bool ok = ReadAtlas(c.text.data(), c.text.size(), "", atlas, error);
        // The accepted case has to be split off here, because finding an empty string succeeds in
        // any error text and would prove nothing.
        if (c.message.empty()) {
            EXPECT_TRUE(ok) << error;
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // A refused text must leave nothing half read, even when the page line was good and only a
        // later region line failed, as with "r has no size".
        EXPECT_TRUE(atlas.pages.empty());
        EXPECT_TRUE(atlas.regions.empty());
    }
}

// Region source for the JSON tests. "body" and "head" are found by attachment name, while "helmet"
// is reached only through the "path" of the knight skin's attachment.
const char kAtlas[] =
    "hero.png\n"
    "size: 64, 64\n"
    "body\n"
    "bounds: 0, 0, 4, 2\n"
    "head\n"
    "bounds: 8, 0, 8, 8\n"
    "helmet\n"
    "bounds: 16, 0, 8, 8\n";

// The bones get the indices root 0, torso 1, neck 2 and plume 3, which the tests below use
// directly. Many keys are left out on purpose to exercise the defaults: the first rotate key has
// no time, the last has no value, and the scale key has no y.
const char kSkeleton[] = R"({
  "skeleton": {"hash": "abc", "spine": "4.1.24", "x": -5, "y": 0, "width": 40, "height": 60},
  "bones": [
    {"name": "root"},
    {"name": "torso", "parent": "root", "length": 30, "x": 10, "y": 20, "rotation": 90},
    {"name": "neck", "parent": "torso", "x": 30, "transform": "onlyTranslation", "shearX": 5},
    {"name": "plume", "parent": "neck", "skin": true, "scaleX": 2}
  ],
  "slots": [
    {"name": "body", "bone": "torso", "attachment": "body", "color": "ff000080", "blend": "additive"},
    {"name": "head", "bone": "neck", "attachment": "head", "dark": "102030"}
  ],
  "skins": [
    {"name": "default", "attachments": {
      "body": {"body": {"width": 4, "height": 2}},
      "head": {"head": {"x": 1, "rotation": 90, "width": 8, "height": 8}}}},
    {"name": "knight", "bones": ["plume"], "attachments": {
      "head": {"head": {"name": "knight-head", "path": "helmet", "width": 8, "height": 8}}}}
  ],
  "animations": {
    "wave": {"bones": {
      "torso": {"rotate": [{"value": 10}, {"time": 0.5, "value": -10, "curve": "stepped"}, {"time": 1.25}],
                "translate": [{"x": 1, "curve": [0.1, 0.2, 0.3, 0.4]}, {"time": 0.75, "y": 4}]},
      "neck": {"scale": [{"time": 0.2, "x": 2}], "shear": [{"angle": 3}]}}},
    "idle": {}
  }
})";

// The two stay together because an attachment refers to its region by index into atlas.regions, so
// the data makes sense only beside the atlas it was read with.
struct Loaded {
    Atlas atlas;
    SkeletonData data;
};

// Fills an object passed by the caller instead of returning one, because gtest's ASSERT macros
// need a function that returns void. The atlas is read first, since the JSON reader looks up the
// attachments' regions in it.
void Load(Loaded& l, const std::string& json = kSkeleton) {
    std::string error;
    ASSERT_TRUE(ReadAtlas(kAtlas, std::strlen(kAtlas), "", l.atlas, error)) << error;
    ASSERT_TRUE(ReadSkeletonJson(json.data(), json.size(), &l.atlas, 1.0f, l.data, error)) << error;
}

TEST(SkeletonJsonTest, ReadsBonesSlotsAndSkins) {
    Loaded l;
    Load(l);
    const SkeletonData& d = l.data;
    EXPECT_EQ(d.version, "4.1.24");
    EXPECT_FLOAT_EQ(d.height, 60);
    ASSERT_EQ(d.bones.size(), 4u);
    // -1 marks a bone without a parent; other bones hold the index of their parent, so the neck's
    // 1 is the torso.
    EXPECT_EQ(d.bones[0].parent, -1);
    EXPECT_EQ(d.bones[2].parent, 1);
    EXPECT_EQ(d.bones[2].transformMode, TransformMode::OnlyTranslation);
    EXPECT_FLOAT_EQ(d.bones[2].shearX, 5);
    EXPECT_FLOAT_EQ(d.bones[1].length, 30);
    EXPECT_FLOAT_EQ(d.bones[3].scaleY, 1);  // absent scales are 1
    EXPECT_TRUE(d.bones[3].skinRequired);
    ASSERT_EQ(d.slots.size(), 2u);
    EXPECT_EQ(d.slots[0].blendMode, BlendMode::Additive);
    // "ff000080" is read as red, green, blue, alpha in pairs of hex digits: ff is 255 / 255 = 1
    // and the last pair, 80, is 128 / 255.
    EXPECT_FLOAT_EQ(d.slots[0].colour.r, 1);
    EXPECT_NEAR(d.slots[0].colour.a, 128 / 255.0f, 1e-6);
    // The dark colour has six digits and no alpha. The flag tells a slot that has one from a slot
    // that doesn't; blue is the last pair, 30.
    EXPECT_TRUE(d.slots[1].hasDarkColour);
    EXPECT_NEAR(d.slots[1].darkColour.b, 0x30 / 255.0f, 1e-6);
    ASSERT_EQ(d.skins.size(), 2u);
    EXPECT_EQ(d.defaultSkin, 0);
    // A skin's bone names are resolved to indices, so "plume" is stored as 3.
    EXPECT_EQ(d.skins[1].bones, std::vector<int>{3});
    // The lookup uses the slot index and the key under the slot in the skin, not the attachment's
    // own name. That is why "head" finds an attachment called "knight-head", whose picture comes
    // from yet another name, "helmet".
    const Attachment* knight = d.skins[1].find(1, "head");
    ASSERT_NE(knight, nullptr);
    EXPECT_EQ(knight->name, "knight-head");
    EXPECT_EQ(&l.atlas.regions[knight->region], l.atlas.findRegion("helmet"));
}

TEST(SkeletonJsonTest, ReadsBoneTimelines) {
    Loaded l;
    Load(l);
    int wave = l.data.findAnimation("wave");
    // findAnimation returns an index, so it is checked before it is used as a subscript.
    ASSERT_GE(wave, 0);
    const Animation& a = l.data.animations[wave];
    // The duration is the latest key time across the timelines: 1.25 from the rotation, not the
    // 0.75 where the translation ends.
    EXPECT_FLOAT_EQ(a.duration, 1.25f);
    ASSERT_EQ(a.timelines.size(), 4u);
    // Timelines follow the order of the JSON: torso rotate, torso translate, neck scale, neck
    // shear. The fixed subscripts in this test depend on that.
    const Timeline& rotate = a.timelines[0];
    EXPECT_EQ(rotate.kind, TimelineKind::Rotate);
    EXPECT_EQ(rotate.bone, 1);
    ASSERT_EQ(rotate.frames.size(), 3u);
    EXPECT_FLOAT_EQ(rotate.frames[0].values[0], 10);
    EXPECT_EQ(rotate.frames[1].curve, CurveKind::Stepped);
    EXPECT_FLOAT_EQ(rotate.frames[2].values[0], 0);
    const Timeline& translate = a.timelines[1];
    EXPECT_EQ(translate.frames[0].curve, CurveKind::Bezier);
    // The first four entries are the curve of value 0 (x) and the next four that of value 1 (y),
    // so entry 3 is the last control of x and entry 7 the last of y.
    EXPECT_FLOAT_EQ(translate.frames[0].bezier[3], 0.4f);
    EXPECT_FLOAT_EQ(translate.frames[0].bezier[7], 0.4f);  // four controls serve both values
    EXPECT_FLOAT_EQ(translate.frames[1].values[1], 4);
    EXPECT_FLOAT_EQ(a.timelines[2].frames[0].values[1], 1);  // an absent scale is 1
    EXPECT_FLOAT_EQ(a.timelines[3].frames[0].values[0], 0);  // shear reads x and y, not angle
    // An animation without timelines is valid and lasts 0 seconds.
    EXPECT_FLOAT_EQ(l.data.animations[l.data.findAnimation("idle")].duration, 0);
}

// Here the skins are an object keyed by skin name instead of a list. The reader's scale of 2 must
// reach lengths and positions but leave ratios alone.
TEST(SkeletonJsonTest, OlderSkinObjectsAndScale) {
    const std::string json = R"({"bones": [{"name": "root", "x": 2, "length": 3}, {"name": "b", "parent": "root"}],
      "slots": [{"name": "s", "bone": "b", "attachment": "body"}],
      "skins": {"default": {"s": {"body": {"width": 4, "height": 2, "x": 1}}}},
      "animations": {"move": {"bones": {"b": {"translate": [{"x": 1, "y": 2}], "scale": [{"x": 3}]}}}}})";
    Atlas atlas;
    SkeletonData data;
    std::string error;
    ASSERT_TRUE(ReadAtlas(kAtlas, std::strlen(kAtlas), "", atlas, error));
    ASSERT_TRUE(ReadSkeletonJson(json.data(), json.size(), &atlas, 2.0f, data, error)) << error;
    // Lengths are doubled while reading: x 2 becomes 4 and length 3 becomes 6. The attachment
    // below follows suit, with width 4 becoming 8 and x 1 becoming 2.
    EXPECT_FLOAT_EQ(data.bones[0].x, 4);
    EXPECT_FLOAT_EQ(data.bones[0].length, 6);
    ASSERT_EQ(data.defaultSkin, 0);
    const Attachment* body = data.skins[0].find(0, "body");
    ASSERT_NE(body, nullptr);
    EXPECT_FLOAT_EQ(body->width, 8);
    EXPECT_FLOAT_EQ(body->x, 2);
    const Animation& move = data.animations[0];
    EXPECT_FLOAT_EQ(move.timelines[0].frames[0].values[1], 4);  // translations scale...
    EXPECT_FLOAT_EQ(move.timelines[1].frames[0].values[0], 3);  // ...scales do not
}

TEST(SkeletonJsonTest, DamagedJsonIsRefused) {
    // Two sound bones without the opening brace, so that a case can add that brace and one damaged
    // section. The error then has to come from that section and not from the bones.
    const std::string bones = R"("bones": [{"name": "root"}, {"name": "b", "parent": "root"}])";
    struct Case {
        std::string json, message;
    } cases[] = {
        {R"({"bones": [{"name": "root"})", "text ends early"},
        {"[1, 2]", "not a JSON object"},
        {R"({"bones": []})", "no bones"},
        {R"({"bones": [{"name": "root"}, {"name": "a", "parent": "b"}, {"name": "b", "parent": "root"}]})",
         "before it exists"},
        {R"({"bones": [{"name": "root"}, {"name": "other"}]})", "only the first bone"},
        {R"({"bones": [{"name": "root"}, {"name": "root", "parent": "root"}]})", "appears twice"},
        {R"({"bones": [{"name": "root", "x": "far"}]})", "\"x\" is not a number"},
        {R"({"bones": [{"name": "root", "x": 1e300}]})", "out of range"},
        {R"({"bones": [{"name": "root", "transform": "sideways"}]})", "unknown bone transform"},
        {R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "nobody"}]})", "unknown bone"},
        {"{" + bones + R"(, "slots": [{"name": "s", "bone": "b", "color": "ff00"}]})", "bad colour"},
        {"{" + bones + R"(, "slots": [{"name": "s", "bone": "b", "color": "ff00zz00"}]})", "bad colour"},
        {"{" + bones + R"(, "slots": [{"name": "s", "bone": "b", "blend": "burn"}]})", "unknown blend"},
        {"{" + bones + R"(, "skins": [{"name": "default", "attachments": {"nope": {}}}]})", "unknown slot"},
        {"{" + bones + R"(, "slots": [{"name": "s", "bone": "b"}], "skins": [{"name": "default",
          "attachments": {"s": {"gone": {}}}}]})", "not found in the atlas"},
        {"{" + bones + R"(, "slots": [{"name": "s", "bone": "b"}], "skins": [{"name": "default",
          "attachments": {"s": {"m": {"type": "wobble"}}}}]})", "unknown kind"},
        {"{" + bones + R"(, "skins": 3})", "neither a list nor an object"},
        {"{" + bones + R"(, "animations": {"a": {"bones": {"b": {"rotate": [{"time": 1}, {"time": 0.5}]}}}}})",
         "go backwards"},
        {"{" + bones + R"(, "animations": {"a": {"bones": {"b": {"rotate": [{"time": -1}]}}}}})", "below zero"},
        {"{" + bones + R"(, "animations": {"a": {"bones": {"z": {"rotate": []}}}}})", "unknown bone"},
        {"{" + bones + R"(, "animations": {"a": {"bones": {"b": {"spin": []}}}}})", "unknown bone timeline"},
        {"{" + bones + R"(, "animations": {"a": {"bones": {"b": {"rotate": [{"curve": "wobbly"}]}}}}})",
         "unknown curve"},
        {"{" + bones + R"(, "animations": {"a": {"bones": {"b": {"rotate": [{"curve": [1, 2]}]}}}}})",
         "unknown curve"},
        {"{" + bones + "} trailing", "bytes follow"},
    };
    Atlas atlas;
    std::string error;
    // A real atlas is needed here, so that the missing picture "gone" is refused as not found
    // among known regions.
    ASSERT_TRUE(ReadAtlas(kAtlas, std::strlen(kAtlas), "", atlas, error));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        SkeletonData data;
        bool ok = ReadSkeletonJson(c.json.data(), c.json.size(), &atlas, 1.0f, data, error);
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // The bones are read soundly in many of these cases before a later section fails, yet a
        // refusal must still hand back empty data.
        EXPECT_TRUE(data.bones.empty());
    }
}

TEST(SkeletonJsonTest, ReadsOnlyTheGivenLength) {
    // Game data stores the JSON straight before the atlas text, with no terminator between.
    const std::string json = R"({"bones": [{"name": "root"}]})";
    std::string joined = json + kAtlas;
    SkeletonData data;
    std::string error;
    EXPECT_TRUE(ReadSkeletonJson(joined.data(), json.size(), nullptr, 1.0f, data, error)) << error;
    // Twenty bytes end just after the colon of "name", before its value. The rest of the text is
    // still there in memory, so a reader that ran past the length would wrongly succeed.
    EXPECT_FALSE(ReadSkeletonJson(joined.data(), 20, nullptr, 1.0f, data, error));
}

// Expected values printed by skeleton_world_transforms.py.
struct WorldCase {
    // The columns of the matrix are the bone's axes in the world: (a, c) is one unit along its x
    // and (b, d) one unit along its y. worldX and worldY are its origin.
    const char* bone;
    float a, b, c, d, worldX, worldY;
};
// Worked for the root: scale 1.5 on x gives a = 1.5 cos 30 = 1.29904, y down turns c into -sin 30
// = -0.5, and the origin is (100 + 10 * 1.5, 200 - 20) = (115, 180). The badge is placed through
// the arm's matrix, but its axes ignore the arm's turn and keep only its own 10 degrees, the
// skeleton's scale and the flip.
const WorldCase kWorld[] = {
    {"root", 1.29904f, -0.75000f, -0.50000f, -0.86603f, 115.0000f, 180.0000f},
    {"arm", 0.77646f, -1.44889f, -1.93185f, -0.25882f, 179.9519f, 155.0000f},
    {"hand", 1.44889f, 0.38823f, 0.25882f, -0.96593f, 188.2366f, 115.0689f},
    {"badge", 1.47721f, -0.78142f, -0.17365f, -2.95442f, 191.9591f, 140.5805f},
};

TEST(SkeletonPoseTest, WorldTransformsMatchMatrixProducts) {
    const std::string json = R"({"bones": [
      {"name": "root", "x": 10, "y": 20, "rotation": 30},
      {"name": "arm", "parent": "root", "x": 50, "rotation": 45, "scaleX": 2},
      {"name": "hand", "parent": "arm", "x": 20, "y": 5, "rotation": -90, "scaleY": 0.5},
      {"name": "badge", "parent": "arm", "x": 8, "y": -4, "rotation": 10, "scaleY": 3, "transform": "onlyTranslation"}]})";
    SkeletonData data;
    std::string error;
    ASSERT_TRUE(ReadSkeletonJson(json.data(), json.size(), nullptr, 1.0f, data, error)) << error;
    Skeleton sk = MakeSkeleton(data);
    // The skeleton's position, scale and y direction go into the world matrices, so they have to
    // be set before UpdateWorldTransform runs.
    sk.x = 100, sk.y = 200, sk.scaleX = 1.5f, sk.yDown = true;
    UpdateWorldTransform(sk);
    for (const WorldCase& w : kWorld) {
        SCOPED_TRACE(w.bone);
        // A bone has the same index in the data as in the skeleton, so a lookup by name in one
        // serves the other.
        const Bone& b = sk.bones[data.findBone(w.bone)];
        EXPECT_NEAR(b.a, w.a, 1e-4);
        EXPECT_NEAR(b.b, w.b, 1e-4);
        EXPECT_NEAR(b.c, w.c, 1e-4);
        EXPECT_NEAR(b.d, w.d, 1e-4);
        EXPECT_NEAR(b.worldX, w.worldX, 1e-3);
        EXPECT_NEAR(b.worldY, w.worldY, 1e-3);
        // Back into the bone's own space, the world origin of the bone is (0, 0) and a point one
        // unit along x is (1, 0).
        float lx, ly;
        // The point is the bone's origin plus its x axis (a, c), so the inverse must give (1, 0)
        // whatever the scale, turn or flip.
        WorldToLocal(b, b.worldX + b.a, b.worldY + b.c, lx, ly);
        EXPECT_NEAR(lx, 1, 1e-4);
        EXPECT_NEAR(ly, 0, 1e-4);
    }
}

TEST(SkeletonPoseTest, RegionCornersFollowTheBone) {
    Loaded l;
    Load(l);
    Skeleton sk = MakeSkeleton(l.data);
    // The corners are built from the bones' world matrices, so this has to come before
    // RegionWorldVertices.
    UpdateWorldTransform(sk);
    // torso sits at (10, 20) turned a quarter: bone x points up the world's y.
    const Slot& body = sk.slots[0];
    ASSERT_NE(body.attachment, nullptr);
    float v[8];
    RegionWorldVertices(*body.attachment, sk.bones[body.bone], v);
    // The 4 x 2 quad centred on the bone: corners BL (-2, -1), TL (-2, 1), TR (2, 1), BR (2, -1)
    // turned a quarter anticlockwise and moved to (10, 20).
    const float expected[8] = {11, 18, 9, 18, 9, 22, 11, 22};
    // A quarter turn sends (x, y) to (-y, x): the bottom left corner (-2, -1) becomes (1, -2), and
    // adding (10, 20) gives (11, 18).
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(v[i], expected[i], 1e-4) << i;
    // Texture coordinates of the body region (0, 0, 4, 2 on a 64 x 64 page), bottom left first.
    const float uvs[8] = {0, 2 / 64.0f, 0, 0, 4 / 64.0f, 0, 4 / 64.0f, 2 / 64.0f};
    // v grows down the page, so the bottom left corner has the larger v, 2 / 64, and the top left
    // has 0.
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(body.attachment->uvs[i], uvs[i]) << i;
}

TEST(SkeletonPoseTest, SkinChoosesAttachmentsAndBones) {
    Loaded l;
    Load(l);
    Skeleton sk = MakeSkeleton(l.data);
    int plume = l.data.findBone("plume");
    // The plume is marked "skin": true and no skin has been chosen yet, so it starts out inactive.
    EXPECT_FALSE(sk.bones[plume].active);
    EXPECT_EQ(sk.slots[1].attachment->path, "head");
    sk.skin = l.data.findSkin("knight");
    // Choosing the skin takes three steps. Once the field is set, this call works out which bones
    // are active, and the next looks up the slots' attachments again through the new skin.
    UpdateBoneActivity(sk);
    SetSlotsToSetupPose(sk);
    EXPECT_TRUE(sk.bones[plume].active);
    EXPECT_EQ(sk.slots[1].attachment->path, "helmet");
    // The knight skin has no body of its own: the default skin's stands in.
    EXPECT_EQ(sk.slots[0].attachment->path, "body");
}

// Declared ahead because the tests that follow use it before its definition further down.
SkeletonData ReadBones(const std::string& json);

TEST(SkeletonPoseTest, VertexAttachmentsPlainAndWeighted) {
    // With vertexCount 2, four numbers are plain x, y pairs in the space of the slot's bone.
    // Another count means weighted points: a bone count, then bone index, x, y and weight for each
    // bone. So "2, 0, 0, 0, 0.5, 1, 0, 0, 0.5" is one point on two bones and "1, 1, 1, 2, 1" is
    // one point on b1.
    SkeletonData data = ReadBones(R"({"bones": [{"name": "root"}, {"name": "b1", "parent": "root", "x": 10}],
      "slots": [{"name": "box", "bone": "b1", "attachment": "box"}, {"name": "clip", "bone": "root"}],
      "skins": [{"name": "default", "attachments": {
        "box": {"box": {"type": "boundingbox", "vertexCount": 2, "vertices": [1, 1, 2, 0]},
                "tip": {"type": "point", "x": 3, "rotation": 45},
                "weighted": {"type": "boundingbox", "vertexCount": 2,
                             "vertices": [2, 0, 0, 0, 0.5, 1, 0, 0, 0.5, 1, 1, 1, 2, 1]}},
        "clip": {"c": {"type": "clipping", "end": "box", "vertexCount": 1, "vertices": [0, 0]}}}}]})");
    Skeleton sk = MakeSkeleton(data);
    UpdateWorldTransform(sk);
    const Skin& skin = data.skins[0];
    // Room for two points of x and y. The call below is given no length, so the buffer must hold
    // twice the attachment's vertexCount.
    float out[4];
    const Attachment* box = skin.find(0, "box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->kind, AttachmentKind::BoundingBox);
    VertexWorldVertices(*box, sk, sk.slots[0], out);
    // b1 lies at x 10, so (1, 1) and (2, 0) move to (11, 1) and (12, 0). These small whole numbers
    // are exact in a float, so comparing for equality is sound.
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{11, 1, 12, 0}));
    const Attachment* weighted = skin.find(0, "weighted");
    ASSERT_NE(weighted, nullptr);
    // The first point half on each bone's origin; the second wholly on b1 at (1, 2).
    VertexWorldVertices(*weighted, sk, sk.slots[0], out);
    // The first point is 0.5 * (0, 0) + 0.5 * (10, 0) = (5, 0); the second is (10 + 1, 2) = (11,
    // 2).
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{5, 0, 11, 2}));
    EXPECT_EQ(skin.find(0, "tip")->kind, AttachmentKind::Point);
    EXPECT_FLOAT_EQ(skin.find(0, "tip")->rotation, 45);
    // The "end" name is resolved to a slot index, here 0 for "box". The attachment can be found in
    // the skin although its slot shows nothing in the set-up pose.
    EXPECT_EQ(skin.find(1, "c")->endSlot, 0);
}

TEST(SkeletonBoundsTest, BoxesPointsAndSegments) {
    // In the world the square covers (10, 0) to (14, 4), since its bone is at x 10, and the
    // triangle covers (-10, -10) to (-6, -6). The third polygon is in the skin, but its slot names
    // no attachment; counting it would stretch the bounds to 60.
    SkeletonData data = ReadBones(R"({"bones": [{"name": "root"}, {"name": "b1", "parent": "root", "x": 10}],
      "slots": [{"name": "sq", "bone": "b1", "attachment": "sq"}, {"name": "tri", "bone": "root", "attachment": "tri"},
                {"name": "off", "bone": "root"}],
      "skins": [{"name": "default", "attachments": {
        "sq": {"sq": {"type": "boundingbox", "vertexCount": 4, "vertices": [0, 0, 4, 0, 4, 4, 0, 4]}},
        "tri": {"tri": {"type": "boundingbox", "vertexCount": 3, "vertices": [-10, -10, -6, -10, -8, -6]}},
        "off": {"off": {"type": "boundingbox", "vertexCount": 3, "vertices": [50, 50, 60, 50, 55, 60]}}}}]})");
    Skeleton sk = MakeSkeleton(data);
    UpdateWorldTransform(sk);
    SkeletonBounds bounds;
    UpdateBounds(bounds, sk);
    ASSERT_EQ(bounds.boxes.size(), 2u);  // the slot showing nothing adds nothing
    EXPECT_EQ(std::vector<float>({bounds.minX, bounds.minY, bounds.maxX, bounds.maxY}),
              (std::vector<float>{-10, -10, 14, 4}));
    const Attachment* sq = data.skins[0].find(0, "sq");
    const Attachment* tri = data.skins[0].find(1, "tri");
    struct PointCase {
        float x, y;
        const Attachment* hit;
    } points[] = {{12, 2, sq}, {11, 5, nullptr}, {-8, -9, tri}, {0, 0, nullptr}, {-9.5f, -6.5f, nullptr}};
    // The answer is the attachment that was hit, or null. The point (-9.5, -6.5) is inside the
    // triangle's bounding rectangle but left of its sloping edge, so it shows that the polygon
    // itself is tested; (0, 0) is inside the overall bounds but in neither shape.
    for (const PointCase& c : points) EXPECT_EQ(BoundsContainsPoint(bounds, c.x, c.y), c.hit) << c.x << "," << c.y;
    struct SegmentCase {
        float x1, y1, x2, y2;
        const Attachment* hit;
    } segments[] = {
        {8, 2, 12, 2, sq},          // enters the square
        {0, 0, 5, 5, nullptr},      // misses both
        {11, 1, 13, 3, nullptr},    // wholly inside: crosses no edge
        {-12, -8, -4, -8, tri},     // through the triangle
    };
    // The test looks for crossed edges. At y -8 the triangle reaches from x -9 to -7, so the last
    // segment, running from -12 to -4, cuts both of its slopes.
    for (const SegmentCase& c : segments)
        EXPECT_EQ(BoundsIntersectsSegment(bounds, c.x1, c.y1, c.x2, c.y2), c.hit) << c.x1 << "," << c.y1;
    // A box on a bone that only another skin brings in is left out.
    sk.bones[1].active = false;
    // The same bounds object is filled again, so the square has to disappear from the earlier
    // result and not just be skipped.
    UpdateBounds(bounds, sk);
    EXPECT_EQ(bounds.boxes, std::vector<const Attachment*>{tri});
}

TEST(SkeletonJsonTest, DamagedVerticesAreRefused) {
    // There is one bone, so 0 is the only valid bone index. The text stops where the attachment's
    // value belongs.
    const std::string head = R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}],
      "skins": [{"name": "default", "attachments": {"s": {"a": )";
    // Three numbers for two points are not the four of the plain form, so [1, 1, 2] is read as
    // weighted: one bone is announced and its four numbers are cut short. In the second case the
    // single point takes five numbers and the 9 is left over.
    struct Case {
        std::string attachment, message;
    } cases[] = {
        {R"({"type": "boundingbox", "vertexCount": 2, "vertices": [1, 1, 2]})", "end early"},
        {R"({"type": "boundingbox", "vertexCount": 1, "vertices": [1, 0, 1, 1, 1, 9]})", "do not match"},
        {R"({"type": "boundingbox", "vertexCount": 1, "vertices": [1, 3, 1, 1, 1]})", "unknown bone"},
        {R"({"type": "boundingbox", "vertexCount": 1, "vertices": [0.5, 0, 1, 1]})", "bad bone count"},
        {R"({"type": "boundingbox", "vertexCount": 1, "vertices": [7, 0, 1, 1, 1]})", "bad bone count"},
        {R"({"type": "boundingbox", "vertexCount": -1})", "bad vertexCount"},
        {R"({"type": "boundingbox", "vertexCount": 1e9})", "bad vertexCount"},
        {R"({"type": "clipping", "end": "gone", "vertexCount": 0})", "unknown slot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attachment);
        // The tail closes, in order, the slot, the attachments, the skin, the list of skins and
        // the whole object that head left open.
        std::string json = head + c.attachment + "}}}]}";
        SkeletonData data;
        std::string error;
        EXPECT_FALSE(ReadSkeletonJson(json.data(), json.size(), nullptr, 1.0f, data, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Reads with no atlas and at scale 1, so it suits skeletons without region attachments. It uses
// EXPECT because ASSERT cannot be used in a function that returns a value.
SkeletonData ReadBones(const std::string& json) {
    SkeletonData data;
    std::string error;
    EXPECT_TRUE(ReadSkeletonJson(json.data(), json.size(), nullptr, 1.0f, data, error)) << error;
    return data;
}

TEST(SkeletonAnimationTest, SamplesKeysCurvesAndLoops) {
    // Rotation keys 10 at 0, -10 at 0.5 held (stepped) until 0, at 1.25.
    Loaded l;
    Load(l);
    const Animation& wave = l.data.animations[l.data.findAnimation("wave")];
    // Halfway from 10 to -10 the key is 0, so 0.25 s gives 90. Past the end without looping, as at
    // 7 s, the last key holds. With looping the time wraps at 1.25: 1.5 and 2.75 both land on
    // 0.25, and 1.75 lands on 0.5, giving 80.
    struct Case {
        float time;
        bool loop;
        float rotation;
    } cases[] = {
        {0, false, 100},     {0.25f, false, 90}, {0.5f, false, 80},  {0.75f, false, 80},
        {1.25f, false, 90},  {7, false, 90},     {1.5f, true, 90},   {2.5f + 0.25f, true, 90},
        {1.25f + 0.5f, true, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        // A new skeleton for each time keeps one case's pose out of the next. The bone's local
        // rotation is read, so no world update is needed.
        Skeleton sk = MakeSkeleton(l.data);
        ApplyAnimation(sk, wave, c.time, c.loop, 1.0f);
        EXPECT_NEAR(sk.bones[1].rotation, c.rotation, 1e-4);  // set-up rotation 90 plus the key
    }
}

TEST(SkeletonAnimationTest, BezierCurvesInBothForms) {
    // Controls (0, 0) and (1, 0) of a unit step: x(s) = 3s^2 - 2s^3, y(s) = s^3, so halfway
    // along x (s = 1/2) the value has gone an eighth of the way.
    const std::string older = R"({"skeleton": {"spine": "3.8.99"}, "bones": [{"name": "root"}],
      "animations": {"a": {"bones": {"root": {"translate": [{"curve": [0, 0, 1, 0]}, {"time": 2, "x": 8, "y": 16}]}}}}})";
    // The same in time and value units: x runs 0..2 with controls at 0 and 2; y 0..8 and 0..16.
    const std::string newer = R"({"skeleton": {"spine": "4.1.0"}, "bones": [{"name": "root"}],
      "animations": {"a": {"bones": {"root": {"translate": [{"curve": [0, 0, 2, 0, 0, 0, 2, 0]},
                                                           {"time": 2, "x": 8, "y": 16}]}}}}})";
    for (bool fractions : {true, false}) {
        SkeletonData data = ReadBones(fractions ? older : newer);
        // The spine version decides how curve numbers are read: 3.8.99 gives fractions of the
        // step, 4.1.0 gives seconds and values.
        ASSERT_EQ(data.fractionCurves, fractions);
        const Timeline& t = data.animations[0].timelines[0];
        float x = 0, y = 0;
        // 1 s is halfway through the 2 s step, and the third argument picks the value: 0 is x, 1
        // is y. An eighth of 8 is 1 and an eighth of 16 is 2.
        ASSERT_TRUE(SampleTimeline(t, 1.0f, 0, data.fractionCurves, x));
        ASSERT_TRUE(SampleTimeline(t, 1.0f, 1, data.fractionCurves, y));
        EXPECT_NEAR(x, 1.0f, 1e-4);
        EXPECT_NEAR(y, 2.0f, 1e-4);
    }
}

TEST(SkeletonAnimationTest, MixesFromTheCurrentPose) {
    SkeletonData data = ReadBones(R"({"bones": [{"name": "root", "scaleX": 2, "x": 4}],
      "animations": {"a": {"bones": {"root": {"rotate": [{"time": 1, "value": -170}],
                                              "translate": [{"x": 10}], "scale": [{"x": 3}]}}}}})");
    Skeleton sk = MakeSkeleton(data);
    const Animation& a = data.animations[0];
    ApplyAnimation(sk, a, 0.5f, false, 1.0f);  // before the rotation's first key: left alone
    EXPECT_FLOAT_EQ(sk.bones[0].rotation, 0);
    // Translation keys are added to the set-up position, 4 + 10 = 14, whereas scale keys multiply
    // the set-up scale, 2 * 3 = 6. The absent y scale counts as 1 and leaves scaleY as it was.
    EXPECT_FLOAT_EQ(sk.bones[0].x, 14);
    EXPECT_FLOAT_EQ(sk.bones[0].scaleX, 6);
    EXPECT_FLOAT_EQ(sk.bones[0].scaleY, 1);
    // Without this reset the half-weight mix below would start from 14 and 6, already at their
    // targets. The rotation is set afterwards because the reset would overwrite it.
    SetBonesToSetupPose(sk);
    sk.bones[0].rotation = 170;
    // At weight 0.5 the pose goes half way from where it is now to the target. The rotation's
    // target is 0 - 170 = -170, only 20 degrees from 170 the short way round, so it moves by 10.
    ApplyAnimation(sk, a, 1.0f, false, 0.5f);
    // Half way from 170 to -170 the short way is 180, not 0.
    EXPECT_NEAR(std::remainder(sk.bones[0].rotation - 180.0f, 360.0f), 0, 1e-4);
    EXPECT_FLOAT_EQ(sk.bones[0].x, 9);       // 4 -> 14
    EXPECT_FLOAT_EQ(sk.bones[0].scaleX, 4);  // 2 -> 6
}

}  // namespace

namespace {

// Keys for a single axis carry one "value" and their curve has four numbers. The arm's set-up pose
// differs from the defaults on x, y and scaleY, so a value written to the wrong axis would show.
TEST(SkeletonAnimationTest, SingleAxisKeysMoveOnlyTheirAxis) {
    const std::string json = R"({"bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 20, "y": 5, "scaleY": 2}],
      "animations": {"a": {"bones": {"arm": {
        "translatex": [{"value": 10}, {"time": 1, "value": 20, "curve": [0.5, 15, 0.75, 20]}],
        "scaley": [{"value": 3}], "sheary": [{"value": 15}]}}}}})";
    SkeletonData data;
    std::string error;
    ASSERT_TRUE(ReadSkeletonJson(json.data(), json.size(), nullptr, 1.0f, data, error)) << error;
    Skeleton sk = MakeSkeleton(data);
    // 1 s falls on the last translatex key, so its value of 20 applies in full: 20 + 20 = 40. The
    // other two timelines have one key at 0, which holds from then on.
    ApplyAnimation(sk, data.animations[0], 1.0f, false, 1.0f);
    const Bone& arm = sk.bones[1];
    EXPECT_FLOAT_EQ(arm.x, 40);
    EXPECT_FLOAT_EQ(arm.y, 5);
    EXPECT_FLOAT_EQ(arm.scaleX, 1);
    // Multiplied like a two-axis scale key: set-up 2 times 3. The shear is added instead, 0 + 15.
    EXPECT_FLOAT_EQ(arm.scaleY, 6);
    EXPECT_FLOAT_EQ(arm.shearX, 0);
    EXPECT_FLOAT_EQ(arm.shearY, 15);
}

}  // namespace
