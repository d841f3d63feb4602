// Constraint and deform keys of animations.
#include <cmath>
#include <cstring>

#include "Files/Sprite/Skeleton/Skeleton_JsonRead.h"

namespace skel::jsonread {

namespace {

// `keyCount` runs on over all timelines, so many short lists are limited just like one long list.
// The count is checked before any key is built, which keeps an oversized list from using memory
// first.
json_object* KeyList(json_object* keys, const std::string& where, size_t& keyCount) {
    if (!json_object_is_type(keys, json_type_array)) Fault(where + ": keys are not a list");
    keyCount += json_object_array_length(keys);
    if (keyCount > kMaxKeys) Fault("too many keys");
    return keys;
}

// Each value: its name, the older export's name for it (or null), and its default; a default
// below 0 names the earlier value it copies.
struct ValueSpec {
    const char* name;
    const char* older;
    float fallback;
    float unit;
};

// Reads one timeline whose keys hold the values in `specs`, in that order. The position of a spec
// is also the index of its value and of its four curve controls, so reordering specs changes what
// the stored numbers mean.
ConstraintTimeline ReadKeys(json_object* keys, ConstraintTimelineKind kind, int constraint,
                            std::initializer_list<ValueSpec> specs, const std::string& where, size_t& keyCount) {
    KeyList(keys, where, keyCount);
    ConstraintTimeline t;
    t.kind = kind;
    t.constraint = constraint;
    t.valueCount = static_cast<int>(specs.size());
    for (size_t i = 0, n = json_object_array_length(keys); i < n; ++i) {
        json_object* k = Element(keys, i, "keys");
        ConstraintKey key;
        // The first key is compared with 0, later ones with the key before them.
        key.time = KeyTime(k, t.frames.empty() ? 0 : t.frames.back().time, where);
        int v = 0;
        for (const ValueSpec& s : specs) {
            // A fallback of -2 copies values[1], the second value. The copied value has already
            // been multiplied by its unit, so it is divided here to survive the multiplication
            // below. This works only if both values share a unit and the copied one comes earlier
            // in `specs`.
            float fallback = s.fallback < 0 ? key.values[int(-s.fallback) - 1] / s.unit : s.fallback;
            if (s.older != nullptr) fallback = Number(k, s.older, fallback);
            // The value is looked up as newer name, older name, fallback. A path key with only
            // "translateMix" 0.3 gets mixX 0.3, and then mixY 0.3 by copying. What a key omits
            // comes from `specs`, not from the constraint's setup values.
            key.values[v++] = Number(k, s.name, fallback) * s.unit;
        }
        key.curve = ReadCurve(k, t.valueCount, key.bezier, where);
        // The bend direction and the two flags are not interpolated numbers, so they are kept
        // beside the values and not among them.
        if (kind == ConstraintTimelineKind::Ik) {
            key.bendDirection = Bool(k, "bendPositive", true) ? 1 : -1;
            key.compress = Bool(k, "compress", false);
            key.stretch = Bool(k, "stretch", false);
        }
        t.frames.push_back(std::move(key));
    }
    return t;
}

void ReadPathTimelines(json_object* timelines, int c, const PathConstraintData& d, float scale, Animation& a,
                       size_t& keyCount) {
    const std::string where = "animation " + a.name + ", path " + d.name;
    if (!json_object_is_type(timelines, json_type_object)) Fault(where + ": not an object");
    // Keys must be in the same units as the setup pose, so the constraint's modes decide the
    // scaling here as they do when the constraint itself is read.
    const float positionUnit = d.positionMode == PositionMode::Fixed ? scale : 1.0f;
    const float spacingUnit =
        d.spacingMode == SpacingMode::Length || d.spacingMode == SpacingMode::Fixed ? scale : 1.0f;
    json_object_object_foreach(timelines, kind, keys) {
        if (std::strcmp(kind, "position") == 0)
            a.constraints.push_back(ReadKeys(keys, ConstraintTimelineKind::PathPosition, c,
                                             {{"value", "position", 0, positionUnit}}, where, keyCount));
        else if (std::strcmp(kind, "spacing") == 0)
            a.constraints.push_back(ReadKeys(keys, ConstraintTimelineKind::PathSpacing, c,
                                             {{"value", "spacing", 0, spacingUnit}}, where, keyCount));
        else if (std::strcmp(kind, "mix") == 0)
            a.constraints.push_back(ReadKeys(
                keys, ConstraintTimelineKind::PathMix, c,
                {{"mixRotate", "rotateMix", 1, 1}, {"mixX", "translateMix", 1, 1}, {"mixY", nullptr, -2, 1}}, where,
                keyCount));
        else
            Fault(where + ": unknown timeline \"" + kind + "\"");
    }
}

// Looks up the attachment a deform entry names, in the named skin and slot. The timeline stores
// the returned pointer, so the attachment must keep its address for as long as the animation is in
// use.
const Attachment* FindAttachment(const SkeletonData& data, const char* skinName, int slot, const char* name,
                                 const std::string& where) {
    const int skin = data.findSkin(skinName);
    if (skin < 0) Fault(where + " names unknown skin \"" + skinName + "\"");
    const Attachment* att = data.skins[skin].find(slot, name);
    if (att == nullptr) Fault(where + " names unknown attachment \"" + name + "\"");
    // The four kinds let through are the ones with a vertex list; a region has none to offset.
    if (att->kind != AttachmentKind::Mesh && att->kind != AttachmentKind::BoundingBox &&
        att->kind != AttachmentKind::Path && att->kind != AttachmentKind::Clipping)
        Fault(where + ": attachment \"" + name + "\" has no points to deform");
    return att;
}

DeformTimeline ReadDeformKeys(json_object* keys, int slot, const Attachment& att, float scale, const std::string& where,
                              size_t& keyCount) {
    KeyList(keys, where, keyCount);
    // Weighted points are deformed per bone influence.
    const bool weighted = !att.vertexBones.empty();
    // Weighted vertices are stored as x, y, weight for each influence, and only x and y can be
    // offset. Four influences take 12 floats and need 8 offsets.
    const size_t length = weighted ? att.vertices.size() / 3 * 2 : att.vertices.size();
    DeformTimeline t;
    t.slot = slot;
    t.attachment = &att;
    for (size_t i = 0, n = json_object_array_length(keys); i < n; ++i) {
        json_object* k = Element(keys, i, "keys");
        DeformKey key;
        key.time = KeyTime(k, t.frames.empty() ? 0 : t.frames.back().time, where);
        // Every key holds the full number of offsets, even if the file gives only the part that
        // moves. With length 8, "offset" 4, "vertices" 1, 2 and scale 2, the result is 0, 0, 0, 0,
        // 2, 4, 0, 0. A key without "vertices" is all zeros, meaning the undeformed shape.
        key.offsets.assign(length, 0);
        json_object* list = ArrayOf(k, "vertices", length);
        const size_t count = list ? json_object_array_length(list) : 0;
        const float start = Number(k, "offset", 0);
        // The range is tested before the conversion to size_t, because converting a negative or
        // too large float is undefined. The start must be a whole number, and the start plus the
        // count must fit.
        if (!(start >= 0 && start <= float(length)) || start != std::floor(start) || size_t(start) + count > length)
            Fault(where + ": deform offsets run past the attachment's points");
        for (size_t j = 0; j < count; ++j) {
            json_object* v = json_object_array_get_idx(list, j);
            if (!json_object_is_type(v, json_type_double) && !json_object_is_type(v, json_type_int))
                Fault(where + ": a deform offset is not a number");
            const double value = json_object_get_double(v);
            // Written as a negated range so that NaN, for which every comparison is false, is
            // refused as well.
            if (!(value > -3.0e38 && value < 3.0e38)) Fault(where + ": a deform offset is out of range");
            key.offsets[size_t(start) + j] = static_cast<float>(value) * scale;
        }
        // One curve drives all offsets of the key together, so the value count is 1.
        key.curve = ReadCurve(k, 1, key.bezier, where);
        t.frames.push_back(std::move(key));
    }
    return t;
}

// skin -> slot -> attachment -> keys, or (`nested`) -> {"deform": keys}.
void ReadDeformTree(json_object* tree, bool nested, float scale, const SkeletonData& data, Animation& a,
                    size_t& keyCount) {
    const std::string where = "animation " + a.name;
    json_object_object_foreach(tree, skinName, slots) {
        if (!json_object_is_type(slots, json_type_object)) Fault(where + ": bad deform entry");
        json_object_object_foreach(slots, slotName, atts) {
            const int slot = data.findSlot(slotName);
            if (slot < 0) Fault(where + " deforms unknown slot \"" + slotName + "\"");
            if (!json_object_is_type(atts, json_type_object)) Fault(where + ": bad deform entry");
            json_object_object_foreach(atts, attName, keys) {
                json_object* list = keys;
                if (nested) {
                    if (!json_object_is_type(keys, json_type_object)) Fault(where + ": bad attachment keys");
                    // An attachment without deform keys is passed over before its name is looked
                    // up, so such an entry may even name a region.
                    list = Member(keys, "deform");
                    // Other attachment keys (image sequences) are not shown by this runner.
                    if (list == nullptr) continue;
                }
                const Attachment* att = FindAttachment(data, skinName, slot, attName, where);
                a.deforms.push_back(ReadDeformKeys(list, slot, *att, scale, where, keyCount));
            }
        }
    }
}

}  // namespace

// Appends the constraint timelines of one animation, in file order within each kind. Constraints
// are stored by index, so the lists in `data` must be final by now.
void ReadConstraintTimelines(json_object* anim, float scale, const SkeletonData& data, Animation& a,
                             size_t& keyCount) {
    const std::string where = "animation " + a.name;
    if (json_object* ik = ObjectOf(anim, "ik")) {
        json_object_object_foreach(ik, name, keys) {
            const int c = data.findIkConstraint(name);
            if (c < 0) Fault(where + " names unknown IK constraint \"" + name + "\"");
            // Softness is a length and takes the scale as its unit, matching the setup value.
            a.constraints.push_back(ReadKeys(keys, ConstraintTimelineKind::Ik, c,
                                             {{"mix", nullptr, 1, 1}, {"softness", nullptr, 0, scale}}, where,
                                             keyCount));
        }
    }
    if (json_object* tr = ObjectOf(anim, "transform")) {
        json_object_object_foreach(tr, name, keys) {
            const int c = data.findTransformConstraint(name);
            if (c < 0) Fault(where + " names unknown transform constraint \"" + name + "\"");
            // mixY copies mixX through -2, and mixScaleY copies mixScaleX, the fourth value,
            // through -4. Inserting a value before them means changing these numbers.
            a.constraints.push_back(ReadKeys(keys, ConstraintTimelineKind::Transform, c,
                                             {{"mixRotate", "rotateMix", 1, 1},
                                              {"mixX", "translateMix", 1, 1},
                                              {"mixY", nullptr, -2, 1},
                                              {"mixScaleX", "scaleMix", 1, 1},
                                              {"mixScaleY", nullptr, -4, 1},
                                              {"mixShearY", "shearMix", 1, 1}},
                                             where, keyCount));
        }
    }
    if (json_object* path = ObjectOf(anim, "path")) {
        json_object_object_foreach(path, name, timelines) {
            const int c = data.findPathConstraint(name);
            if (c < 0) Fault(where + " names unknown path constraint \"" + name + "\"");
            // The setup data goes along because its modes decide whether position and spacing keys
            // are scaled.
            ReadPathTimelines(timelines, c, data.pathConstraints[c], scale, a, keyCount);
        }
    }
}

// The two layouts do not exclude each other: if both are present, both are read, the older one
// first.
void ReadDeformTimelines(json_object* anim, float scale, const SkeletonData& data, Animation& a, size_t& keyCount) {
    if (json_object* older = ObjectOf(anim, "deform")) ReadDeformTree(older, false, scale, data, a, keyCount);
    if (json_object* newer = ObjectOf(anim, "attachments")) ReadDeformTree(newer, true, scale, data, a, keyCount);
}

}  // namespace skel::jsonread
