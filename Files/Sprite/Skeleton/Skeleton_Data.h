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
    // Custom attachments made at run time are counted; the skins' own are never released.
    int refCount = 1;
    void* rendererObject = nullptr;  // the page record the texture comes from (custom attachments)
};

bool IsVertexAttachment(AttachmentKind kind);
// Page texture coordinates of a mesh from its region coordinates.
void UpdateMeshUVs(Attachment& att, const AtlasRegion& region);

// Places a region attachment's quad corners (bone space) and texture coordinates from its region.
void UpdateRegionAttachment(Attachment& att, const AtlasRegion& region);

struct SkinEntry {
    int slot = 0;
    std::string name;  // the name the slot refers to it by
    std::shared_ptr<Attachment> attachment;
};

struct Skin {
    std::string name;
    std::vector<SkinEntry> entries;
    std::vector<int> bones;  // skin-required bones it brings in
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

struct Timeline {
    TimelineKind kind = TimelineKind::Rotate;
    int bone = 0;
    std::vector<Keyframe> frames;  // in increasing time
};

// A slot's attachment keys: at each time the slot shows the named attachment ("" for none).
struct AttachmentTimeline {
    int slot = 0;
    std::vector<float> times;
    std::vector<std::string> names;
};

// A slot's colour keys; colours move linearly to the next key unless stepped.
struct ColourKey {
    float time = 0;
    Colour colour;
    bool stepped = false;
};
struct ColourTimeline {
    int slot = 0;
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
    DrawOrderTimeline drawOrder;
    std::vector<EventKey> events;  // in rising time
    bool hasEventTimeline = false;
    bool HasTimelines() const {
        return !timelines.empty() || !attachments.empty() || !colours.empty() || !drawOrder.times.empty() ||
               hasEventTimeline;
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

    int findEvent(const std::string& name) const;
    int findBone(const std::string& name) const;
    int findSlot(const std::string& name) const;
    int findSkin(const std::string& name) const;
    int findAnimation(const std::string& name) const;
};

}  // namespace skel
