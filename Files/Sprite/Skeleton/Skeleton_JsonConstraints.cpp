/*
 * Turns the IK, transform and path constraint lists of a skeleton into records that refer to bones
 * and slots by index, and resolves the constraint names a skin lists. Names are looked up as each
 * entry is read, so bones and slots must already be in the skeleton data, and the constraints must
 * be there before a skin refers to them. Each entry is built in a local record and appended only
 * after its checks. Bad data leaves by an exception, with the entries appended so far still in the
 * output.
 */
#include <cstring>

#include "Files/Sprite/Skeleton/Skeleton_JsonRead.h"

namespace skel::jsonread {

namespace {

// Resolves the "bones" names to bone indices, keeping the order of the list, which the two-bone IK
// check relies on. `most` is the constraint's own limit, on top of the general one given to
// ArrayOf.
std::vector<int> BoneList(json_object* c, const SkeletonData& data, const std::string& name, size_t most) {
    json_object* list = ArrayOf(c, "bones", kMaxBones);
    const size_t n = list ? json_object_array_length(list) : 0;
    // A missing list counts as zero bones, so it fails here just as an empty one does.
    if (n == 0 || n > most) Fault("constraint " + name + " needs between 1 and " + std::to_string(most) + " bones");
    std::vector<int> bones;
    for (size_t i = 0; i < n; ++i) {
        json_object* b = json_object_array_get_idx(list, i);
        // An entry that is not a string gets -1, the same answer as an unknown name, so both end
        // in one message.
        const int bone = b && json_object_is_type(b, json_type_string) ? data.findBone(json_object_get_string(b)) : -1;
        if (bone < 0) Fault("constraint " + name + " names an unknown bone");
        bones.push_back(bone);
    }
    return bones;
}

int TargetBone(json_object* c, const SkeletonData& data, const std::string& name) {
    const std::string target = String(c, "target", "");
    const int bone = data.findBone(target);
    if (bone < 0) Fault("constraint " + name + " names unknown target bone \"" + target + "\"");
    return bone;
}

// Reads the fields the three kinds share. It must run before the record is appended, or the record
// would find its own name and be refused as a duplicate.
template <class T>
void Common(json_object* c, T& d, const SkeletonData& data, size_t index) {
    d.name = String(c, "name", "");
    if (d.name.empty()) Fault("a constraint has no name");
    // Names are unique across all three kinds, not just within one: a path constraint may not
    // reuse the name of an IK constraint.
    if (data.findIkConstraint(d.name) >= 0 || data.findTransformConstraint(d.name) >= 0 ||
        data.findPathConstraint(d.name) >= 0)
        Fault("constraint " + d.name + " appears twice");
    // Without "order" an entry takes its position in its own list, so the third one gets 2.
    d.order = ToInt(Number(c, "order", float(index)));
    d.skinRequired = Bool(c, "skin", false);
}

void ReadIk(json_object* list, float scale, SkeletonData& out) {
    for (size_t i = 0, n = json_object_array_length(list); i < n; ++i) {
        json_object* c = Element(list, i, "ik");
        IkConstraintData d;
        Common(c, d, out, i);
        d.bones = BoneList(c, out, d.name, 2);
        // A pair must be given parent first, and directly linked; a grandchild is refused too.
        if (d.bones.size() == 2 && out.bones[d.bones[1]].parent != d.bones[0])
            Fault("IK constraint " + d.name + ": the second bone is not the first one's child");
        d.target = TargetBone(c, out, d.name);
        // A constraint that moved its own target would be chasing itself.
        for (int b : d.bones)
            if (b == d.target) Fault("IK constraint " + d.name + " targets a bone it moves");
        d.mix = Number(c, "mix", 1);
        // Softness is a length, so it is scaled; the mix is a plain factor and is not.
        d.softness = Number(c, "softness", 0) * scale;
        d.bendDirection = Bool(c, "bendPositive", true) ? 1 : -1;
        d.compress = Bool(c, "compress", false);
        d.stretch = Bool(c, "stretch", false);
        d.uniform = Bool(c, "uniform", false);
        out.ikConstraints.push_back(std::move(d));
    }
}

void ReadTransform(json_object* list, float scale, SkeletonData& out) {
    for (size_t i = 0, n = json_object_array_length(list); i < n; ++i) {
        json_object* c = Element(list, i, "transform");
        TransformConstraintData d;
        Common(c, d, out, i);
        d.bones = BoneList(c, out, d.name, kMaxBones);
        d.target = TargetBone(c, out, d.name);
        for (int b : d.bones)
            if (b == d.target) Fault("transform constraint " + d.name + " targets a bone it moves");
        d.local = Bool(c, "local", false);
        d.relative = Bool(c, "relative", false);
        d.offsetRotation = Number(c, "rotation", 0);
        // Only the translation offsets are lengths. The rotation, scale and shear offsets stay as
        // written, whatever `scale` is.
        d.offsetX = Number(c, "x", 0) * scale;
        d.offsetY = Number(c, "y", 0) * scale;
        d.offsetScaleX = Number(c, "scaleX", 0);
        d.offsetScaleY = Number(c, "scaleY", 0);
        d.offsetShearY = Number(c, "shearY", 0);
        // Older exports give one mix for translation and one for scale.
        d.mixRotate = Number(c, "mixRotate", Number(c, "rotateMix", 1));
        // The newer name wins, then the older one, then 1. With only "translateMix" 0.5, both mixX
        // and mixY become 0.5; adding "mixX" 0.8 makes both 0.8, because mixY falls back to the
        // finished mixX. The older value is read even when the newer one is present, so it must be
        // a valid number in either case.
        d.mixX = Number(c, "mixX", Number(c, "translateMix", 1));
        d.mixY = Number(c, "mixY", d.mixX);
        d.mixScaleX = Number(c, "mixScaleX", Number(c, "scaleMix", 1));
        d.mixScaleY = Number(c, "mixScaleY", d.mixScaleX);
        d.mixShearY = Number(c, "mixShearY", Number(c, "shearMix", 1));
        out.transformConstraints.push_back(std::move(d));
    }
}

// Maps a mode word to its enum value. The fallback is a word as well and goes through the same
// table, so it has to be one of `names`.
template <class E>
E Mode(json_object* c, const char* key, const char* fallback, std::initializer_list<std::pair<const char*, E>> names,
       const std::string& name) {
    const std::string s = String(c, key, fallback);
    for (const auto& m : names)
        if (s == m.first) return m.second;
    // Fault never returns, which is why no value follows it.
    Fault("path constraint " + name + ": unknown " + key + " \"" + s + "\"");
}

void ReadPath(json_object* list, float scale, SkeletonData& out) {
    for (size_t i = 0, n = json_object_array_length(list); i < n; ++i) {
        json_object* c = Element(list, i, "path");
        PathConstraintData d;
        Common(c, d, out, i);
        d.bones = BoneList(c, out, d.name, kMaxBones);
        const std::string slot = String(c, "target", "");
        // The target of a path constraint is a slot, unlike the other two kinds, which follow a
        // bone.
        d.target = out.findSlot(slot);
        if (d.target < 0) Fault("path constraint " + d.name + " names unknown target slot \"" + slot + "\"");
        d.positionMode = Mode<PositionMode>(c, "positionMode", "percent",
                                            {{"fixed", PositionMode::Fixed}, {"percent", PositionMode::Percent}}, d.name);
        d.spacingMode = Mode<SpacingMode>(c, "spacingMode", "length",
                                          {{"length", SpacingMode::Length},
                                           {"fixed", SpacingMode::Fixed},
                                           {"percent", SpacingMode::Percent},
                                           {"proportional", SpacingMode::Proportional}},
                                          d.name);
        d.rotateMode = Mode<RotateMode>(c, "rotateMode", "tangent",
                                        {{"tangent", RotateMode::Tangent},
                                         {"chain", RotateMode::Chain},
                                         {"chainScale", RotateMode::ChainScale}},
                                        d.name);
        d.offsetRotation = Number(c, "rotation", 0);
        d.position = Number(c, "position", 0);
        // The mode must be known before this point: a fixed position is a distance and is scaled,
        // a percent one is a fraction of the path. At scale 2, a fixed 100 becomes 200 while a
        // percent 0.5 stays 0.5.
        if (d.positionMode == PositionMode::Fixed) d.position *= scale;
        d.spacing = Number(c, "spacing", 0);
        // Length and Fixed spacing are distances; Percent and Proportional spacing are factors and
        // keep their value.
        if (d.spacingMode == SpacingMode::Length || d.spacingMode == SpacingMode::Fixed) d.spacing *= scale;
        d.mixRotate = Number(c, "mixRotate", Number(c, "rotateMix", 1));
        d.mixX = Number(c, "mixX", Number(c, "translateMix", 1));
        d.mixY = Number(c, "mixY", d.mixX);
        out.pathConstraints.push_back(std::move(d));
    }
}

// `find` looks in one kind only, so an IK constraint's name under "path" is reported as unknown. A
// missing list gives an empty result, and a name listed twice is kept twice.
std::vector<int> NamedConstraints(json_object* skin, const char* key, const SkeletonData& data,
                                  int (SkeletonData::*find)(const std::string&) const) {
    std::vector<int> found;
    json_object* list = ArrayOf(skin, key, kMaxConstraints);
    for (size_t i = 0, n = list ? json_object_array_length(list) : 0; i < n; ++i) {
        json_object* e = json_object_array_get_idx(list, i);
        const int c = e && json_object_is_type(e, json_type_string) ? (data.*find)(json_object_get_string(e)) : -1;
        if (c < 0) Fault(std::string("a skin lists an unknown ") + key + " constraint");
        found.push_back(c);
    }
    return found;
}

}  // namespace

// Each list is optional, and the limit applies to each list separately.
void ReadConstraints(json_object* root, float scale, SkeletonData& out) {
    if (json_object* ik = ArrayOf(root, "ik", kMaxConstraints)) ReadIk(ik, scale, out);
    if (json_object* t = ArrayOf(root, "transform", kMaxConstraints)) ReadTransform(t, scale, out);
    if (json_object* p = ArrayOf(root, "path", kMaxConstraints)) ReadPath(p, scale, out);
}

void ReadSkinConstraints(json_object* skinJson, const SkeletonData& data, Skin& skin) {
    skin.ikConstraints = NamedConstraints(skinJson, "ik", data, &SkeletonData::findIkConstraint);
    skin.transformConstraints = NamedConstraints(skinJson, "transform", data, &SkeletonData::findTransformConstraint);
    skin.pathConstraints = NamedConstraints(skinJson, "path", data, &SkeletonData::findPathConstraint);
}

}  // namespace skel::jsonread
