// The kit's animation state: cross-fades between animations (values worked out by hand in the
// comments), events heard once per pass across loops, slot keys, meshes and linked meshes, and
// queued animations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Sprite/Skeleton/Skeleton_Json.h"
#include "Files/Sprite/Skeleton/Skeleton_State.h"
#include "SkeletonFixture.h"

namespace {

using namespace skel;

struct Loaded {
    Atlas atlas;
    SkeletonData data;
    Loaded() {
        std::string error;
        EXPECT_TRUE(ReadAtlas(skeletontest::kAtlas.data(), skeletontest::kAtlas.size(), "", atlas, error)) << error;
        EXPECT_TRUE(ReadSkeletonJson(skeletontest::kJson.data(), skeletontest::kJson.size(), &atlas, 1, data, error))
            << error;
    }
    const Animation* Anim(const char* name) const { return &data.animations[data.findAnimation(name)]; }
};

std::vector<std::string> g_Heard;
void Hear(AnimationState&, EventKind kind, TrackEntry* entry, const EventKey* event) {
    if (kind == EventKind::Event) g_Heard.push_back(std::to_string(entry->trackIndex) + ":" + std::to_string(event->time));
}

TEST(SkeletonStateTest, CrossFadeMixesBonesAndReturnsWhatOnlyTheOldAnimationKeyed) {
    Loaded l;
    Skeleton sk = MakeSkeleton(l.data);
    AnimationStateData mixes;
    mixes.SetMix(l.Anim("raise"), l.Anim("walk"), 0.2f);
    AnimationState state(mixes);
    Bone& arm = sk.bones[1];

    state.SetAnimation(0, l.Anim("raise"), true);
    state.Update(0.5f);
    state.Apply(sk);
    EXPECT_NEAR(arm.rotation, 45, 1e-4);  // half of 0 -> 90

    TrackEntry* walk = state.SetAnimation(0, l.Anim("walk"), true);
    ASSERT_NE(walk->mixingFrom, nullptr);
    EXPECT_FLOAT_EQ(walk->mixDuration, 0.2f);
    state.Update(0.1f);  // raise at 0.6 s (54 degrees), walk at 0.1 s (x + 1), half-way through the fade
    state.Apply(sk);
    EXPECT_NEAR(arm.rotation, 27, 1e-3);  // 54 faded half-way back to the set-up 0
    EXPECT_NEAR(arm.x, 20.5, 1e-4);       // set-up 20 moved half-way to 21

    state.Update(0.1f);  // the fade ends: raise (0.7 s) is gone from the pose, walk is whole
    state.Apply(sk);
    EXPECT_NEAR(arm.rotation, 0, 1e-3);
    EXPECT_NEAR(arm.x, 22, 1e-4);
    state.Update(0);
    EXPECT_EQ(state.GetCurrent(0)->mixingFrom, nullptr);

    // Without a mix the new animation takes over at once.
    TrackEntry* raise = state.SetAnimation(0, l.Anim("raise"), false);
    EXPECT_EQ(raise->mixingFrom, nullptr);
    EXPECT_EQ(raise->mixDuration, 0);
}

TEST(SkeletonStateTest, EmptyAnimationFadesATrackOutAndThenClearsIt) {
    Loaded l;
    Skeleton sk = MakeSkeleton(l.data);
    AnimationStateData mixes;
    AnimationState state(mixes);
    state.SetAnimation(0, l.Anim("raise"), true);
    state.Update(1.0f / 3);  // 30 degrees
    state.Apply(sk);
    state.SetEmptyAnimation(0, 0.5f);
    state.Update(0.25f);  // raise at 0.5833 s (52.5 degrees), half faded: 26.25
    state.Apply(sk);
    EXPECT_NEAR(sk.bones[1].rotation, 26.25, 1e-3);
    state.Update(0.25f);
    state.Apply(sk);
    EXPECT_NEAR(sk.bones[1].rotation, 0, 1e-3);
    state.Update(0.01f);
    EXPECT_EQ(state.GetCurrent(0), nullptr);
}

TEST(SkeletonStateTest, EventsAreHeardOncePerPassAndNotWhenMovedBack) {
    Loaded l;
    AnimationStateData mixes;
    AnimationState state(mixes);
    state.listener = Hear;
    g_Heard.clear();
    TrackEntry* e = state.SetAnimation(0, l.Anim("raise"), true);
    state.Update(0.4f);
    EXPECT_TRUE(g_Heard.empty());
    state.Update(0.2f);  // passes 0.5
    state.Update(2.0f);  // passes 1.5 and 2.5
    EXPECT_EQ(g_Heard.size(), 3u);
    e->trackTime = 2.4f;  // moved back by the runner: nothing is heard for going back
    state.Update(0);
    state.Update(0.2f);  // but 2.5 is heard again on the way forwards
    EXPECT_EQ(g_Heard.size(), 4u);
    // A track that does not loop hears its event once.
    state.ClearTrack(0);
    g_Heard.clear();
    state.SetAnimation(1, l.Anim("raise"), false);
    state.Update(5);
    EXPECT_EQ(g_Heard, std::vector<std::string>({"1:0.500000"}));
}

TEST(SkeletonStateTest, SlotKeysSwitchAttachmentsAndDrawOrder) {
    Loaded l;
    Skeleton sk = MakeSkeleton(l.data);
    AnimationStateData mixes;
    AnimationState state(mixes);
    state.SetAnimation(0, l.Anim("walk"), true);
    state.Update(0.3f);
    state.Apply(sk);
    EXPECT_EQ(sk.drawOrder, std::vector<int>({1, 0, 2}));  // the body moved one place forwards
    ASSERT_NE(sk.slots[1].attachment, nullptr);
    state.Update(0.3f);
    state.Apply(sk);
    EXPECT_EQ(sk.slots[1].attachment, nullptr);  // emptied at 0.5 s
}

TEST(SkeletonStateTest, MeshesAndLinkedMeshesReadWithTheirRegionCoordinates) {
    const std::string json = R"({
      "bones": [{"name": "root"}],
      "slots": [{"name": "s", "bone": "root"}, {"name": "t", "bone": "root"}],
      "skins": [{"name": "default", "attachments": {
        "s": {"m": {"type": "mesh", "path": "arm", "uvs": [0, 0, 1, 0, 1, 1], "triangles": [0, 1, 2],
                    "vertices": [0, 0, 8, 0, 8, 8], "hull": 3}},
        "t": {"l": {"type": "linkedmesh", "path": "body", "parent": "m", "skin": "default"}}}}]
    })";
    Atlas atlas;
    SkeletonData data;
    std::string error;
    ASSERT_TRUE(ReadAtlas(skeletontest::kAtlas.data(), skeletontest::kAtlas.size(), "", atlas, error));
    ASSERT_TRUE(ReadSkeletonJson(json.data(), json.size(), &atlas, 1, data, error)) << error;
    const Attachment* m = data.skins[0].find(0, "m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind, AttachmentKind::Mesh);
    EXPECT_EQ(m->vertexCount, 3);
    // The arm's region is x 16..24, y 0..8 of a 32 x 16 page.
    EXPECT_EQ(m->meshUVs, std::vector<float>({0.5f, 0, 0.75f, 0, 0.75f, 0.5f}));
    const Attachment* linked = data.skins[0].find(1, "l");
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->triangles, m->triangles);
    EXPECT_EQ(linked->meshUVs, std::vector<float>({0, 0, 0.5f, 0, 0.5f, 1}));

    // Damaged meshes are refused with a reason.
    const char* bad[] = {
        R"({"bones":[{"name":"r"}],"slots":[{"name":"s","bone":"r"}],"skins":[{"name":"default","attachments":{"s":{"m":{"type":"mesh","path":"arm","uvs":[0,0,1,0,1,1],"triangles":[0,1,7],"vertices":[0,0,1,0,1,1]}}}}]})",
        R"({"bones":[{"name":"r"}],"slots":[{"name":"s","bone":"r"}],"skins":[{"name":"default","attachments":{"s":{"m":{"type":"mesh","path":"arm","uvs":[0,0,1],"triangles":[],"vertices":[]}}}}]})",
        R"({"bones":[{"name":"r"}],"slots":[{"name":"s","bone":"r"}],"skins":[{"name":"default","attachments":{"s":{"l":{"type":"linkedmesh","path":"arm","parent":"none"}}}}]})",
    };
    for (const char* text : bad) {
        SkeletonData d;
        EXPECT_FALSE(ReadSkeletonJson(text, std::strlen(text), &atlas, 1, d, error)) << text;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace

namespace {

std::vector<std::string> g_EntryHeard;
void HearEntry(AnimationState&, EventKind kind, TrackEntry* entry, const EventKey*) {
    static const char* kNames[] = {"start", "interrupt", "end", "complete", "dispose", "event"};
    g_EntryHeard.push_back(std::string(entry->animation->name) + " " + kNames[int(kind)]);
}

TEST(SkeletonStateTest, QueuedAnimationsStartAfterTheirDelay) {
    Loaded l;
    AnimationStateData mixes;
    mixes.SetMix(l.Anim("raise"), l.Anim("walk"), 0.2f);
    AnimationState state(mixes);
    // A delay above 0: seconds of the entry before.
    state.SetAnimation(0, l.Anim("walk"), false);
    TrackEntry* raise = state.AddAnimation(0, l.Anim("raise"), false, 0.25f);
    ASSERT_NE(raise, nullptr);
    EXPECT_EQ(raise->mixDuration, 0);  // no mix from walk to raise in the table
    state.Update(0.2f);
    EXPECT_EQ(state.GetCurrent(0)->animation, l.Anim("walk"));
    state.Update(0.1f);
    ASSERT_EQ(state.GetCurrent(0), raise);
    EXPECT_NEAR(raise->trackTime, 0.05f, 1e-6);
    EXPECT_EQ(raise->mixingFrom, nullptr);
    // A delay of 0: the fade in ends as raise (1 s) completes, so walk starts at 0.8 s.
    TrackEntry* walk = state.AddAnimation(0, l.Anim("walk"), true, 0);
    EXPECT_FLOAT_EQ(walk->delay, 0.8f);
    state.Update(0.8f);  // raise at 0.85
    ASSERT_EQ(state.GetCurrent(0), walk);
    EXPECT_EQ(walk->mixingFrom, raise);
    EXPECT_NEAR(walk->trackTime, 0.05f, 1e-5);
    EXPECT_NEAR(walk->mixTime, 0.05f, 1e-5);
    // Behind a looping entry the wait runs to the end of the loop it is in (2 s at 1.05 s), less the
    // delay given.
    state.SetAnimation(0, l.Anim("raise"), true)->trackTime = 1.05f;
    EXPECT_FLOAT_EQ(state.AddAnimation(0, l.Anim("walk"), false, -0.5f)->delay, 2 - 0.2f - 0.5f);
}

TEST(SkeletonStateTest, QueuedEmptyAnimationFadesOutAndEmptiesTheTrack) {
    Loaded l;
    Skeleton sk = MakeSkeleton(l.data);
    AnimationStateData mixes;
    AnimationState state(mixes);
    state.SetAnimation(0, l.Anim("raise"), false);
    TrackEntry* out = state.AddEmptyAnimation(0, 0.5f, 0);
    EXPECT_FLOAT_EQ(out->delay, 0.5f);  // the fade ends as raise ends
    state.Update(0.75f);                // raise at 0.75 s (67.5 degrees), a quarter faded out
    state.Apply(sk);
    ASSERT_EQ(state.GetCurrent(0), out);
    EXPECT_NEAR(sk.bones[1].rotation, 67.5f * 0.5f, 1e-3);
    for (int i = 0; i < 4 && state.GetCurrent(0) != nullptr; ++i) state.Update(0.25f);
    EXPECT_EQ(state.GetCurrent(0), nullptr);
    // An empty track plays a queued animation once its own delay has passed.
    TrackEntry* late = state.AddAnimation(1, l.Anim("raise"), false, 0.5f);
    ASSERT_EQ(state.GetCurrent(1), late);
    state.Update(0.4f);
    EXPECT_EQ(late->trackTime, 0);
    state.Update(0.2f);
    EXPECT_NEAR(late->trackTime, 0.1f, 1e-6);
}

TEST(SkeletonStateTest, EntryListenersHearTheirEntryAndQueuedEntriesAreLetGo) {
    Loaded l;
    AnimationStateData mixes;
    AnimationState state(mixes);
    g_EntryHeard.clear();
    TrackEntry* raise = state.SetAnimation(0, l.Anim("raise"), false);
    raise->listener = HearEntry;
    TrackEntry* walk = state.AddAnimation(0, l.Anim("walk"), false, 2);
    walk->listener = HearEntry;
    state.Update(0.6f);
    state.Update(0.6f);
    EXPECT_EQ(g_EntryHeard, std::vector<std::string>({"raise event", "raise complete"}));
    g_EntryHeard.clear();
    // Setting an animation drops what was queued.
    state.SetAnimation(0, l.Anim("raise"), false);
    EXPECT_EQ(g_EntryHeard,
              std::vector<std::string>({"walk dispose", "raise interrupt", "raise end", "raise dispose"}));
    // Bad arguments from game code are refused.
    EXPECT_EQ(state.AddAnimation(-1, l.Anim("raise"), false, 0), nullptr);
    EXPECT_EQ(state.AddAnimation(0, nullptr, false, 0), nullptr);
    EXPECT_NE(state.AddEmptyAnimation(0, std::nanf(""), std::nanf("")), nullptr);
}

}  // namespace
