/*
 * Works out an attachment's quad corners and page texture coordinates from its atlas region, and
 * looks up setup items by name. The two update functions store their results in the attachment, so
 * they must run again when the region or placement they read changes. The lookups scan their lists
 * in order and return an index, or for a skin a pointer to the attachment.
 */
#include "Files/Sprite/Skeleton/Skeleton_Data.h"

#include <cmath>

namespace skel {

namespace {

// Among duplicate names the lowest index wins; an unknown name gives -1, which must be tested
// before indexing.
template <class T>
int FindByName(const std::vector<T>& items, const std::string& name) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].name == name) return static_cast<int>(i);
    return -1;
}

}  // namespace

void UpdateRegionAttachment(Attachment& att, const AtlasRegion& region) {
    // The image's stripped whitespace is put back so the visible part sits where it was drawn.
    float origW = region.originalWidth > 0 ? float(region.originalWidth) : 1.0f;
    float origH = region.originalHeight > 0 ? float(region.originalHeight) : 1.0f;
    // Units per original pixel: width 50 over an original 100 at scaleX 2 gives 1. A missing
    // original size counts as 1, avoiding division by zero.
    float regionScaleX = att.width / origW * att.scaleX;
    float regionScaleY = att.height / origH * att.scaleY;
    // The unstripped image is centred on the origin. Continuing the example, offsetX 10 and region
    // width 60 give x1 = -50 + 10 = -40 and x2 = 20.
    float x1 = -att.width / 2 * att.scaleX + region.offsetX * regionScaleX;
    float y1 = -att.height / 2 * att.scaleY + region.offsetY * regionScaleY;
    float x2 = x1 + region.width * regionScaleX;
    float y2 = y1 + region.height * regionScaleY;
    float rad = att.rotation * float(M_PI) / 180.0f;
    float c = std::cos(rad), s = std::sin(rad);
    const float corners[8] = {x1, y1, x1, y2, x2, y2, x2, y1};
    for (int i = 0; i < 8; i += 2) {
        // Rotation comes before the shift, so att.x and att.y are neither turned nor scaled.
        att.offset[i] = corners[i] * c - corners[i + 1] * s + att.x;
        att.offset[i + 1] = corners[i] * s + corners[i + 1] * c + att.y;
    }
    // A turned region was stored a quarter turn anticlockwise on its page.
    const float straight[8] = {region.u, region.v2, region.u, region.v, region.u2, region.v, region.u2, region.v2};
    const float turned[8] = {region.u2, region.v2, region.u, region.v2, region.u, region.v, region.u2, region.v};
    const float* uv = region.degrees == 90 ? turned : straight;
    for (int i = 0; i < 8; ++i) att.uvs[i] = uv[i];
}

bool IsVertexAttachment(AttachmentKind kind) {
    return kind == AttachmentKind::BoundingBox || kind == AttachmentKind::Mesh || kind == AttachmentKind::Path ||
           kind == AttachmentKind::Clipping || kind == AttachmentKind::LinkedMesh;
}

void UpdateMeshUVs(Attachment& att, const AtlasRegion& region) {
    att.meshUVs.resize(att.regionUVs.size());
    const float du = region.u2 - region.u, dv = region.v2 - region.v;
    // An unpaired last value is skipped.
    for (size_t i = 0; i + 1 < att.regionUVs.size(); i += 2) {
        const float x = att.regionUVs[i], y = att.regionUVs[i + 1];
        if (region.degrees == 90) {
            // Stored a quarter turn round: the region's x runs down the page and its y leftwards.
            att.meshUVs[i] = region.u + y * du;
            // Point (0, 0) lands on (u, v2), matching the top left corner in
            // UpdateRegionAttachment's turned table.
            att.meshUVs[i + 1] = region.v + (1 - x) * dv;
        } else {
            att.meshUVs[i] = region.u + x * du;
            att.meshUVs[i + 1] = region.v + y * dv;
        }
    }
}

// Slot and name must both match. The skin's entry keeps ownership, so the pointer must not outlive
// the attachment.
const Attachment* Skin::find(int slot, const std::string& name) const {
    for (const SkinEntry& e : entries)
        if (e.slot == slot && e.name == name) return e.attachment.get();
    return nullptr;
}

int SkeletonData::findEvent(const std::string& name) const { return FindByName(events, name); }
int SkeletonData::findBone(const std::string& name) const { return FindByName(bones, name); }
int SkeletonData::findSlot(const std::string& name) const { return FindByName(slots, name); }
int SkeletonData::findSkin(const std::string& name) const { return FindByName(skins, name); }
int SkeletonData::findAnimation(const std::string& name) const { return FindByName(animations, name); }
int SkeletonData::findIkConstraint(const std::string& name) const { return FindByName(ikConstraints, name); }
int SkeletonData::findTransformConstraint(const std::string& name) const {
    return FindByName(transformConstraints, name);
}
int SkeletonData::findPathConstraint(const std::string& name) const { return FindByName(pathConstraints, name); }

}  // namespace skel
