// Fuzz target: the skeletal kit's readers, an atlas text and a skeleton JSON text as a skeleton
// sprite hands them over. The input is the atlas text, a zero byte, then the JSON text. The readers
// build the data or refuse it with a reason; data they build holds no index outside its arrays,
// which is checked here before the skeleton is posed and animated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "Files/Sprite/Skeleton/Skeleton_Animation.h"
#include "Files/Sprite/Skeleton/Skeleton_Atlas.h"
#include "Files/Sprite/Skeleton/Skeleton_Bounds.h"
#include "Files/Sprite/Skeleton/Skeleton_Json.h"
#include "Files/Sprite/Skeleton/Skeleton_Pose.h"
#include "Files/Sprite/Skeleton/Skeleton_State.h"

namespace {

// The region names are what the attachments in kSeedJson ask for, so a name changed here must
// change there too. The body region has offsets and the arm region is turned by 90 degrees, which
// gives the reader both cases.
const char kSeedAtlas[] =
    "hero.png\nsize: 64, 64\nfilter: Linear, Linear\nbody\nbounds: 0, 0, 4, 2\noffsets: 1, 1, 6, 4\n"
    "arm\nbounds: 8, 0, 8, 4\nrotate: 90\n";
// Box and tri show the two vertex layouts. Tri has two numbers for each of its 3 vertices. Box has
// 14 for 2 vertices, so it is weighted: a bone count, then bone, x, y and weight for each. Its
// first vertex is 2, (0, 1, 1, 0.5), (1, 2, 2, 0.5), its second 1, (2, 3, 1, 1).
const char kSeedJson[] = R"({"skeleton": {"spine": "4.1.24"},
 "bones": [{"name": "root"}, {"name": "a", "parent": "root", "rotation": 30, "transform": "onlyTranslation"},
           {"name": "b", "parent": "a", "skin": true, "x": 3, "scaleX": 2}],
 "slots": [{"name": "s", "bone": "a", "attachment": "body", "color": "ff00ff80"}, {"name": "t", "bone": "b", "dark": "010203"}],
 "skins": [{"name": "default", "attachments": {"s": {"body": {"width": 4, "height": 2}}}},
           {"name": "x", "bones": ["b"], "attachments": {"t": {"arm": {"rotation": 90, "width": 8, "height": 4},
             "box": {"type": "boundingbox", "vertexCount": 2, "vertices": [2, 0, 1, 1, 0.5, 1, 2, 2, 0.5, 1, 2, 3, 1, 1]},
             "tri": {"type": "boundingbox", "vertexCount": 3, "vertices": [0, 0, 4, 0, 2, 3]},
             "c": {"type": "clipping", "end": "s", "vertexCount": 1, "vertices": [4, 5]}}}}],
 "animations": {"go": {"bones": {"a": {"rotate": [{"value": 5}, {"time": 1, "curve": "stepped"}],
   "translate": [{"x": 1, "curve": [0.1, 0.2, 0.3, 0.4]}, {"time": 2, "y": 3}]}}}}})";

// Constraints of each kind, their keys, and deform and two-colour keys.
const char kConstraintJson[] = R"({"skeleton": {"spine": "4.1.24"},
 "bones": [{"name": "root"}, {"name": "a", "parent": "root", "length": 10, "transform": "noScale"},
           {"name": "b", "parent": "a", "x": 10, "length": 8, "transform": "noRotationOrReflection"},
           {"name": "t", "parent": "root", "x": 12, "y": 5}, {"name": "c", "parent": "root", "length": 4}],
 "slots": [{"name": "p", "bone": "root", "attachment": "rail"}, {"name": "m", "bone": "a", "attachment": "mesh", "dark": "000000"}],
 "ik": [{"name": "k", "bones": ["a", "b"], "target": "t", "softness": 2, "stretch": true, "bendPositive": false}],
 "transform": [{"name": "x", "order": 2, "bones": ["c"], "target": "b", "local": true, "mixRotate": 0.5}],
 "path": [{"name": "y", "order": 1, "bones": ["c"], "target": "p", "spacingMode": "proportional", "rotateMode": "chainScale"}],
 "skins": [{"name": "default", "attachments": {
   "p": {"rail": {"type": "path", "closed": true, "vertexCount": 6, "lengths": [5, 10],
                  "vertices": [0, 0, 1, 0, 2, 1, 3, 3, 4, 4, 5, 2]}},
   "m": {"mesh": {"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1], "triangles": [0, 1, 2],
                  "vertices": [1, 1, 0, 0, 1, 1, 2, 1, 1, 1, 2, 1, 2, 0, 0.5, 4, 0, 0, 0.5]}}}}],
 "animations": {"go": {
   "ik": {"k": [{"mix": 0.5}, {"time": 1, "softness": 1, "curve": [0.2, 0.5, 0.7, 0.5, 0.2, 1, 0.7, 2]}]},
   "transform": {"x": [{"mixX": 0.2}, {"time": 0.5, "mixShearY": 0.3}]},
   "path": {"y": {"position": [{"value": 0.3}], "spacing": [{"time": 1, "value": 2}], "mix": [{"mixRotate": 0.5}]}},
   "slots": {"m": {"rgba2": [{"light": "ff00ff80", "dark": "102030"}, {"time": 1, "light": "ffffffff", "dark": "000000"}]}},
   "attachments": {"default": {"m": {"mesh": {"deform": [{"offset": 1, "vertices": [1, 2, 3]}, {"time": 2}]}}}}}}})";

// Each seed is atlas text, a zero byte and JSON. The zero has to be added as a char or a counted
// string, because a literal "\0" converted to std::string would be empty.
void WriteSeeds(const fuzz::Seeds& seeds) {
    seeds.Add("constraints", std::string(1, '\0') + kConstraintJson);
    seeds.Add("skeleton", std::string(kSeedAtlas) + '\0' + kSeedJson);
    // The older shapes: indented xy and size lines in the atlas, and skins as an object keyed by
    // name instead of a list.
    seeds.Add("older_skins", std::string("p.png\nsize: 8,8\nr\n  xy: 0, 0\n  size: 2, 2\n") + '\0' +
                                 R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "root"}],
                                     "skins": {"default": {"s": {"r": {}}}}})");
}

// Aborts at the first broken rule, so a bad index is reported here and not as a stray read
// somewhere in the posing code. It must run before anything uses the data.
void CheckData(const skel::SkeletonData& d, const skel::Atlas& atlas) {
    // Parents come before their children, and bone 0 is the only root. Bone 2 may name 0 or 1 as
    // its parent, while 2 or -1 aborts.
    for (size_t i = 0; i < d.bones.size(); ++i)
        if (d.bones[i].parent >= static_cast<int>(i) || (i > 0 && d.bones[i].parent < 0)) std::abort();
    for (const skel::SlotData& s : d.slots)
        if (s.bone < 0 || static_cast<size_t>(s.bone) >= d.bones.size()) std::abort();
    for (const skel::Skin& skin : d.skins) {
        for (const skel::SkinEntry& e : skin.entries) {
            if (e.slot < 0 || static_cast<size_t>(e.slot) >= d.slots.size() || !e.attachment) std::abort();
            // A negative region means the attachment has none and is allowed. The size is cast to
            // int for that reason: compared as unsigned, -1 would become a huge number and abort.
            if (e.attachment->region >= static_cast<int>(atlas.regions.size())) std::abort();
        }
        for (int b : skin.bones)
            if (b < 0 || static_cast<size_t>(b) >= d.bones.size()) std::abort();
    }
    for (const skel::Skin& skin : d.skins)
        for (const skel::SkinEntry& e : skin.entries) {
            const skel::Attachment& m = *e.attachment;
            for (uint16_t t : m.triangles)
                if (t >= m.vertexCount) std::abort();
            // UVs are two floats a vertex, so 3 vertices need 6. They are required only of a mesh
            // that has a region.
            if (m.kind == skel::AttachmentKind::Mesh && m.region >= 0 && m.meshUVs.size() != size_t(m.vertexCount) * 2)
                std::abort();
        }
    for (const skel::Animation& a : d.animations) {
        for (const skel::Timeline& t : a.timelines)
            if (t.bone < 0 || static_cast<size_t>(t.bone) >= d.bones.size()) std::abort();
        // Names and times are parallel arrays, one name for each key time.
        for (const skel::AttachmentTimeline& t : a.attachments)
            if (t.slot < 0 || static_cast<size_t>(t.slot) >= d.slots.size() || t.names.size() != t.times.size())
                std::abort();
        for (const skel::ColourTimeline& t : a.colours) {
            if (t.slot < 0 || static_cast<size_t>(t.slot) >= d.slots.size()) std::abort();
            if (t.channelCount < 1 || t.channelCount > skel::kColourChannels) std::abort();
        }
        for (const std::vector<int>& order : a.drawOrder.orders) {
            // An empty order is accepted. Any other must be a permutation of the slots: the right
            // length, in range and without repeats leaves no slot out. With 3 slots, {2, 0, 1}
            // passes and {0, 0, 1} aborts at the second 0.
            if (!order.empty() && order.size() != d.slots.size()) std::abort();
            std::vector<bool> seen(order.size());
            for (int slot : order) {
                if (slot < 0 || static_cast<size_t>(slot) >= order.size() || seen[slot]) std::abort();
                seen[slot] = true;
            }
        }
        for (const skel::EventKey& k : a.events)
            if (k.data < 0 || static_cast<size_t>(k.data) >= d.events.size()) std::abort();
        for (const skel::ConstraintTimeline& t : a.constraints) {
            // The constraint index counts within the list of its own kind, so the same number can
            // be valid for one kind and out of range for another.
            const size_t count = t.kind == skel::ConstraintTimelineKind::Ik          ? d.ikConstraints.size()
                                 : t.kind == skel::ConstraintTimelineKind::Transform ? d.transformConstraints.size()
                                                                                     : d.pathConstraints.size();
            if (t.constraint < 0 || static_cast<size_t>(t.constraint) >= count || t.valueCount < 1 || t.valueCount > 6)
                std::abort();
        }
        for (const skel::DeformTimeline& t : a.deforms) {
            if (t.slot < 0 || static_cast<size_t>(t.slot) >= d.slots.size() || t.attachment == nullptr) std::abort();
            // Weighted vertices take three floats per bone influence but are deformed by two. The
            // mesh in kConstraintJson has 1 + 1 + 2 = 4 influences, so 12 floats and 8 offsets.
            // Each key must hold all 8, even where the JSON gives just three or none.
            const size_t n = t.attachment->vertexBones.empty() ? t.attachment->vertices.size()
                                                               : t.attachment->vertices.size() / 3 * 2;
            for (const skel::DeformKey& k : t.frames)
                if (k.offsets.size() != n) std::abort();
        }
    }
    auto bonesOk = [&](const std::vector<int>& bones, int target) {
        if (bones.empty() || target < 0 || static_cast<size_t>(target) >= d.bones.size()) std::abort();
        for (int b : bones)
            if (b < 0 || static_cast<size_t>(b) >= d.bones.size()) std::abort();
    };
    for (const skel::IkConstraintData& c : d.ikConstraints) {
        bonesOk(c.bones, c.target);
        // An IK constraint moves one bone, or two where the second is the direct child of the
        // first. bonesOk runs first, which makes bones[1] a valid index here.
        if (c.bones.size() > 2 || (c.bones.size() == 2 && d.bones[size_t(c.bones[1])].parent != c.bones[0])) std::abort();
    }
    for (const skel::TransformConstraintData& c : d.transformConstraints) bonesOk(c.bones, c.target);
    for (const skel::PathConstraintData& c : d.pathConstraints) {
        // A path constraint targets a slot, not a bone, so 0 is passed to satisfy the bone test
        // and the real target is checked against the slots below.
        bonesOk(c.bones, 0);
        if (c.target < 0 || static_cast<size_t>(c.target) >= d.slots.size()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(text, 0, size);
    // The first zero byte splits the input. The constraints seed starts with one, so its atlas
    // length is 0 and its JSON starts at byte 1. Without a zero the whole input is atlas text.
    size_t atlasLength = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : size;
    skel::Atlas atlas;
    std::string error;
    bool atlasRead = skel::ReadAtlas(text, atlasLength, "", atlas, error);
    if (!atlasRead && error.empty()) std::abort();  // a refusal always says why
    if (zero == nullptr) return 0;
    skel::SkeletonData sd;
    // A refused atlas does not end the run: the skeleton is then read with a null atlas, so that
    // path is tried too.
    if (!skel::ReadSkeletonJson(text + atlasLength + 1, size - atlasLength - 1, atlasRead ? &atlas : nullptr, 1.0f,
                                sd, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    CheckData(sd, atlas);
    // Starts at -1, no skin chosen, then takes at most the first four skins, which bounds the time
    // an input can cost. Each round poses a new skeleton.
    for (int skin = -1; skin < static_cast<int>(sd.skins.size()) && skin < 4; ++skin) {
        skel::Skeleton sk = skel::MakeSkeleton(sd);
        sk.skin = skin;
        sk.yDown = true;
        // Needs sk.skin set first, since a skin can list bones of its own, as skin x does with
        // bone b in kSeedJson.
        skel::UpdateBoneActivity(sk);
        skel::SetSlotsToSetupPose(sk);
        for (const skel::Animation& a : sd.animations) {
            // One time falls inside the animation and one beyond its end: 0.74 and 3 for a
            // duration of 2.
            skel::ApplyAnimation(sk, a, a.duration * 0.37f, false, 1.0f);
            skel::ApplyAnimation(sk, a, a.duration * 1.5f, true, 0.5f);
        }
        skel::UpdateWorldTransform(sk);
        // This skin hides the outer index. The entries of every skin are walked, not just those of
        // the chosen one, so vertices are also computed for attachments the current skin does not
        // hold.
        for (const skel::Skin& skin : sd.skins)
            for (const skel::SkinEntry& e : skin.entries)
                if (e.attachment->vertexCount > 0) {
                    // Sized to exactly two floats a vertex, so a longer write leaves the
                    // allocation.
                    std::vector<float> world(size_t(e.attachment->vertexCount) * 2);
                    skel::VertexWorldVertices(*e.attachment, sk, sk.slots[size_t(e.slot)], world.data());
                }
        // Tracks cross-fading between the animations, with a fade out at the end.
        skel::AnimationStateData mixes;
        mixes.defaultMix = 0.1f;
        {
            // The state is given the addresses of animations in sd, so that vector must not change
            // while the state lives. The block ends the state before mixes goes.
            skel::AnimationState state(mixes);
            for (size_t i = 0; i < sd.animations.size() && i < 4; ++i) {
                // Tracks 0 and 1 take turns, so the third animation replaces the first on track 0.
                // The step of 0.07 is shorter than the default mix of 0.1, so Apply meets a fade
                // still under way.
                state.SetAnimation(static_cast<int>(i % 2), &sd.animations[i], i % 3 == 0);
                state.Update(0.07f);
                state.Apply(sk);
            }
            // Taking the first or last element of an empty vector is undefined, hence the test.
            // Track 2 has had no animation before this.
            if (!sd.animations.empty()) {
                state.AddAnimation(0, &sd.animations[0], false, 0);
                state.AddAnimation(2, &sd.animations.back(), true, 0.05f);
            }
            state.AddEmptyAnimation(1, 0.1f, 0);
            for (int i = 0; i < 3; ++i) {
                state.Update(0.3f);
                state.Apply(sk);
            }
            state.SetEmptyAnimation(0, 0.2f);
            // Stops at 0.15 of a 0.2 fade, so the world transforms and the bounds below come from
            // a half-faded pose.
            state.Update(0.15f);
            state.Apply(sk);
            skel::UpdateWorldTransform(sk);
        }
        skel::SkeletonBounds bounds;
        // Works from the world transforms, so it has to follow UpdateWorldTransform. The query
        // results are dropped: only the reads they make matter.
        skel::UpdateBounds(bounds, sk);
        skel::BoundsContainsPoint(bounds, 1.5f, 2.5f);
        skel::BoundsIntersectsSegment(bounds, -3, -2, 4, 5);
    }
    return 0;
}
