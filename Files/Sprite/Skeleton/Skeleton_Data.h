// The setup data of a skeleton as read from its JSON: bones, slots, skins with their attachments,
// and animations made of timelines. Plain data: the pose (Skeleton_Pose.h) and the runner read
// and write these members directly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Files/Sprite/Skeleton/Skeleton_Atlas.h"

namespace skel {

// How much of its parent's transform a bone inherits.
enum class TransformMode : int32_t {
    Normal = 0,
    OnlyTranslation = 1,
    NoRotationOrReflection = 2,
    NoScale = 3,
    NoScaleOrReflection = 4,
};

struct Colour {
    float r = 1, g = 1, b = 1, a = 1;
};

struct BoneData {
    std::string name;
    int index = 0;
    int parent = -1;  // index of the parent bone; -1 for the root
    float length = 0;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    TransformMode transformMode = TransformMode::Normal;
    bool skinRequired = false;
};

enum class BlendMode : int32_t { Normal = 0, Additive = 1, Multiply = 2, Screen = 3 };

struct SlotData {
    std::string name;
    int index = 0;
    int bone = 0;
    std::string attachmentName;  // set-up attachment; empty for none
    Colour colour;
    bool hasDarkColour = false;
    Colour darkColour{0, 0, 0, 1};
    BlendMode blendMode = BlendMode::Normal;
};

enum class AttachmentKind : int32_t {
    Region = 0,
    BoundingBox = 1,
    Mesh = 2,
    LinkedMesh = 3,
    Path = 4,
    Point = 5,
    Clipping = 6,
};

struct Attachment {
    AttachmentKind kind = AttachmentKind::Region;
    std::string name;
    std::string path;  // the atlas region's name; the attachment's name when none is given
    // Region attachments: placement on the bone and size.
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
    Colour colour;
    int region = -1;  // index into the atlas's regions; -1 when none was found
    float offset[8] = {};  // the quad's corners in bone space (BL, TL, TR, BR)
    float uvs[8] = {};
    // Vertex attachments (bounding boxes, clipping): `vertexCount` points, either x, y pairs in the
    // slot bone's space (`vertexBones` empty) or weighted: per point a bone count n then n bone
    // indices in `vertexBones`, and per such bone x, y, weight in `vertices`.
    int vertexCount = 0;
    std::vector<float> vertices;
    std::vector<int> vertexBones;
    int endSlot = -1;  // clipping: the last slot it clips
    // Meshes: texture coordinates within the region (x, y pairs, 0..1), the triangles as indices
    // into the points, and the texture coordinates on the page worked out from the region.
    std::vector<float> regionUVs;
    std::vector<uint16_t> triangles;
    std::vector<float> meshUVs;
    int hullLength = 0;
    // Linked meshes take their points and triangles from a parent mesh of the same slot.
    std::string parentMesh, parentSkin;
    // Whose deform keys move this attachment's points: itself, or for a linked mesh that inherits
    // them, its parent (set when the links are resolved).
    const Attachment* deformSource = nullptr;
    bool inheritDeform = true;
    // Paths: whether the last point joins the first, whether positions along it are spaced evenly
    // by length rather than by curve, and the length of the path up to the end of each curve.
    bool closed = false, constantSpeed = true;
    std::vector<float> lengths;
    // Custom attachments made at run time are counted; the skins' own are never released.
    int refCount = 1;
    void* rendererObject = nullptr;  // the page record the texture comes from (custom attachments)
};

bool IsVertexAttachment(AttachmentKind kind);
// Page texture coordinates of a mesh from its region coordinates.
void UpdateMeshUVs(Attachment& att, const AtlasRegion& region);

// Places a region attachment's quad corners (bone space) and texture coordinates from its region.
void UpdateRegionAttachment(Attachment& att, const AtlasRegion& region);

// Constraints: each is worked out in its place in the update order (Skeleton::updateCache); a
// skin-required one only while the current skin lists it.
struct IkConstraintData {
    std::string name;
    int order = 0;
    bool skinRequired = false;
    std::vector<int> bones;  // one bone, or a parent and its child
    int target = 0;
    float mix = 1, softness = 0;
    int bendDirection = 1;
    bool compress = false, stretch = false, uniform = false;
};

struct TransformConstraintData {
    std::string name;
    int order = 0;
    bool skinRequired = false;
    std::vector<int> bones;
    int target = 0;
    float mixRotate = 1, mixX = 1, mixY = 1, mixScaleX = 1, mixScaleY = 1, mixShearY = 1;
    float offsetRotation = 0, offsetX = 0, offsetY = 0, offsetScaleX = 0, offsetScaleY = 0, offsetShearY = 0;
    bool relative = false, local = false;
};

enum class PositionMode : int32_t { Fixed = 0, Percent = 1 };
enum class SpacingMode : int32_t { Length = 0, Fixed = 1, Percent = 2, Proportional = 3 };
enum class RotateMode : int32_t { Tangent = 0, Chain = 1, ChainScale = 2 };

struct PathConstraintData {
    std::string name;
    int order = 0;
    bool skinRequired = false;
    std::vector<int> bones;
    int target = 0;  // the slot whose path attachment the bones follow
    PositionMode positionMode = PositionMode::Percent;
    SpacingMode spacingMode = SpacingMode::Length;
    RotateMode rotateMode = RotateMode::Tangent;
    float offsetRotation = 0, position = 0, spacing = 0, mixRotate = 1, mixX = 1, mixY = 1;
};

struct SkinEntry {
    int slot = 0;
    std::string name;  // the name the slot refers to it by
    std::shared_ptr<Attachment> attachment;
};

struct Skin {
    std::string name;
    std::vector<SkinEntry> entries;
    std::vector<int> bones;  // skin-required bones it brings in
    std::vector<int> ikConstraints, transformConstraints, pathConstraints;  // skin-required ones it brings in
    const Attachment* find(int slot, const std::string& name) const;
};

enum class CurveKind : int32_t { Linear = 0, Stepped = 1, Bezier = 2 };

// One key of a timeline; `values` holds one (rotate) or two (translate, scale, shear) numbers.
struct Keyframe {
    float time = 0;
    float values[2] = {};
    CurveKind curve = CurveKind::Linear;  // how the value moves on to the next key
    // Bezier controls cx1, cy1, cx2, cy2 per value (the second four for the second value). Newer
    // exports give them in time and value units; older ones as fractions of the step, shared
    // by both values (SkeletonData::fractionCurves).
    float bezier[8] = {};
};

enum class TimelineKind : int32_t { Rotate = 0, Translate = 1, Scale = 2, Shear = 3 };

// Keys of constraint timelines: up to six values moving together (IK: mix and softness; transform:
// the six mixes; path: position, spacing or the three mixes), each with its own Bezier controls.
struct ConstraintKey {
    float time = 0;
    float values[6] = {};
    CurveKind curve = CurveKind::Linear;
    float bezier[24] = {};
    // IK keys also switch these outright.
    int bendDirection = 1;
    bool compress = false, stretch = false;
};

enum class ConstraintTimelineKind : int32_t { Ik = 0, Transform = 1, PathPosition = 2, PathSpacing = 3, PathMix = 4 };

struct ConstraintTimeline {
    ConstraintTimelineKind kind = ConstraintTimelineKind::Ik;
    int constraint = 0;  // index into the skeleton data's list of that kind of constraint
    int valueCount = 1;
    std::vector<ConstraintKey> frames;
};

// A slot's deform keys for one attachment: at each key every point of the attachment (every
// bone influence of a weighted one) is offset by an x, y pair; between keys the offsets move
// along the key's curve.
struct DeformKey {
    float time = 0;
    CurveKind curve = CurveKind::Linear;
    float bezier[4] = {};
    std::vector<float> offsets;
};
struct DeformTimeline {
    int slot = 0;
    const Attachment* attachment = nullptr;
    std::vector<DeformKey> frames;
};

struct Timeline {
    TimelineKind kind = TimelineKind::Rotate;
    int axes = 3;  // the values it moves: 1 x only, 2 y only, 3 both
    int bone = 0;
    std::vector<Keyframe> frames;  // in increasing time
};

// A slot's attachment keys: at each time the slot shows the named attachment ("" for none).
struct AttachmentTimeline {
    int slot = 0;
    std::vector<float> times;
    std::vector<std::string> names;
};

// A slot's colour keys. A timeline keys some of the slot's seven colour channels: light r, g, b,
// a (0..3) and dark r, g, b (4..6; the dark alpha is never keyed). `channels` names them in the
// order the keys hold their values, and each moves on to the next key along its own curve.
constexpr int kColourChannels = 7;
struct ColourKey {
    float time = 0;
    float values[kColourChannels] = {};
    CurveKind curve = CurveKind::Linear;
    float bezier[4 * kColourChannels] = {};
};
struct ColourTimeline {
    int slot = 0;
    int channelCount = 0;
    int8_t channels[kColourChannels] = {};
    std::vector<ColourKey> frames;
};

// Draw order keys: each gives the slot order from back to front, empty for the set-up order.
struct DrawOrderTimeline {
    std::vector<float> times;
    std::vector<std::vector<int>> orders;
};

struct EventData {
    std::string name;
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue;
};

// One keyed event; values default to the event's data.
struct EventKey {
    float time = 0;
    int data = 0;  // index into SkeletonData::events
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    bool hasString = false;
};

struct Animation {
    std::string name;
    float duration = 0;  // the time of the last key of any timeline
    std::vector<Timeline> timelines;
    std::vector<AttachmentTimeline> attachments;
    std::vector<ColourTimeline> colours;
    std::vector<ConstraintTimeline> constraints;
    std::vector<DeformTimeline> deforms;
    DrawOrderTimeline drawOrder;
    std::vector<EventKey> events;  // in rising time
    bool hasEventTimeline = false;
    bool HasTimelines() const {
        return !timelines.empty() || !attachments.empty() || !colours.empty() || !constraints.empty() ||
               !deforms.empty() || !drawOrder.times.empty() || hasEventTimeline;
    }
};

struct SkeletonData {
    std::string name, version, hash;
    bool fractionCurves = false;  // exports before 4.0 give Bezier controls as fractions
    float x = 0, y = 0, width = 0, height = 0;
    std::vector<BoneData> bones;  // parents come before their children
    std::vector<SlotData> slots;  // in set-up draw order
    std::vector<Skin> skins;
    int defaultSkin = -1;
    std::vector<Animation> animations;
    std::vector<EventData> events;
    std::vector<IkConstraintData> ikConstraints;
    std::vector<TransformConstraintData> transformConstraints;
    std::vector<PathConstraintData> pathConstraints;

    int findEvent(const std::string& name) const;
    int findBone(const std::string& name) const;
    int findSlot(const std::string& name) const;
    int findSkin(const std::string& name) const;
    int findAnimation(const std::string& name) const;
    int findIkConstraint(const std::string& name) const;
    int findTransformConstraint(const std::string& name) const;
    int findPathConstraint(const std::string& name) const;
};

}  // namespace skel
