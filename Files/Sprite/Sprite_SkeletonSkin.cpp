// What a skeleton shows: its skin (named or combined at run time), the attachment of each slot,
// attachments made from textures and sprite frames, and slot colours.
#include <algorithm>
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Skeleton.h"

namespace {

float Clamp01(float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; }

// Points the slot at an attachment without taking ownership. Whoever destroys an attachment must
// first move the slots off it, as AddAttachment and DestroyAttachment do.
void Show(skel::Slot& slot, const skel::Attachment* attachment) {
    if (slot.attachment != attachment) slot.attachment = attachment;
}

}  // namespace

// Merges the named skins, in the order given, into a newly allocated skin that the caller receives
// as a raw pointer. A name that isn't found is logged and skipped. Without skeleton data the
// result has its name and no entries. The use count is not touched here; SetCombinedSkin does
// that.
CSkeletonSkinData* SkeletonSkin_Create(const CSkeletonInstance& instance, const char* name,
                                       const std::vector<std::string>& skins) {
    auto* out = new CSkeletonSkinData;
    out->skin.name = name ? name : "";
    if (instance.data == nullptr) return out;
    for (const std::string& s : skins) {
        const int i = instance.data->findSkin(s);
        if (i < 0) {
            MainLogConsole.Output("Skin %s not found in skeleton\n", s.c_str());
            continue;
        }
        const skel::Skin& from = instance.data->skins[i];
        for (const skel::SkinEntry& e : from.entries) {
            // A later skin's entry for the same slot and name wins.
            auto same = [&](const skel::SkinEntry& o) { return o.slot == e.slot && o.name == e.name; };
            auto it = std::find_if(out->skin.entries.begin(), out->skin.entries.end(), same);
            // The replacement happens in place, so the entry keeps its position. If two skins both
            // have "hat" on slot 2, the result has one such entry, from the later skin.
            if (it != out->skin.entries.end()) *it = e;
            else out->skin.entries.push_back(e);
        }
        // The bones and constraints each skin brings in, each once.
        auto addNew = [](std::vector<int>& into, const std::vector<int>& more) {
            for (int x : more)
                if (std::find(into.begin(), into.end(), x) == into.end()) into.push_back(x);
        };
        addNew(out->skin.bones, from.bones);
        addNew(out->skin.ikConstraints, from.ikConstraints);
        addNew(out->skin.transformConstraints, from.transformConstraints);
        addNew(out->skin.pathConstraints, from.pathConstraints);
    }
    return out;
}

// Drops this instance's hold on its combined skin. The skeleton is detached first, because its
// override points inside the object that the last release may destroy. Afterwards no skin is
// current, so a caller that wants one must set it.
void CSkeletonInstance::ReleaseCombinedSkin() {
    if (combinedSkin == nullptr) return;
    if (skeleton) {
        skeleton->skinOverride = nullptr;
        skeleton->skin = -1;
        skel::UpdateBoneActivity(*skeleton);
    }
    CSkeletonSkinData* held = combinedSkin;
    // Cleared before the callback runs, so a nested call finds nothing held and can't count the
    // same use down twice.
    combinedSkin = nullptr;
    // Two instances sharing the skin take the count from 2 to 1 and then to 0; only the second
    // release runs the callback.
    if (--held->uses == 0 && held->onLastRelease) held->onLastRelease(held);
}

// A combined skin takes precedence over a named one. The result is null when there is no skeleton
// or when the index is -1 or out of range, so callers must test it.
const skel::Skin* CSkeletonInstance::CurrentSkin() const {
    if (!skeleton) return nullptr;
    if (skeleton->skinOverride) return skeleton->skinOverride;
    return skeleton->skin >= 0 && size_t(skeleton->skin) < data->skins.size() ? &data->skins[skeleton->skin] : nullptr;
}

std::string CSkeletonInstance::GetSkinName() const {
    const skel::Skin* s = CurrentSkin();
    return s ? s->name : "";
}

// Switches to a named skin, or to the default one for a null name. An unknown name leaves the skin
// index as it is, but the slots are still reset.
void CSkeletonInstance::SetSkin(const char* name) {
    if (!skeleton) return;
    // Must come before the name check below: it clears the override, so the comparison can't match
    // a combined skin that happens to have the wanted name.
    ReleaseCombinedSkin();
    std::string wanted;
    if (name == nullptr) {
        // The combined skin is already gone here, so without a default skin the skeleton ends up
        // with none.
        if (data->defaultSkin < 0) return;
        wanted = data->skins[data->defaultSkin].name;
    } else {
        wanted = name;
    }
    // Choosing the skin already in use returns before ResetSlots, which keeps attachments and
    // colours set since.
    if (const skel::Skin* cur = CurrentSkin(); cur != nullptr && cur->name == wanted) return;
    if (const int i = data->findSkin(wanted); i >= 0) {
        skeleton->skin = i;
        skel::UpdateBoneActivity(*skeleton);
    }
    ResetSlots();
}

// Shows a skin built at run time and counts this instance as a user. Passing the one already shown
// does nothing; otherwise the release below could take its count to 0 and run its last-release
// callback just before it is used again.
void CSkeletonInstance::SetCombinedSkin(CSkeletonSkinData* s) {
    if (!skeleton || s == nullptr || skeleton->skinOverride == &s->skin) return;
    ReleaseCombinedSkin();
    if (s->uses++ == 0 && s->onFirstUse) s->onFirstUse(s);
    // Two pointers to the same object: this one carries the counted use, while the skeleton's
    // override is what skin lookups read. They are set and cleared together.
    combinedSkin = s;
    skeleton->skinOverride = &s->skin;
    skel::UpdateBoneActivity(*skeleton);
    ResetSlots();
}

// Puts draw order, colours and attachments back to the set-up state. Attachments are looked up by
// name for the current skeleton, so callers set the skin before calling this.
void CSkeletonInstance::ResetSlots() {
    if (!skeleton) return;
    for (size_t i = 0; i < skeleton->slots.size(); ++i) {
        // Slot i is drawn i-th again: three slots give 0, 1, 2.
        skeleton->drawOrder[i] = static_cast<int>(i);
        skel::Slot& slot = skeleton->slots[i];
        slot.colour = slot.data->colour;
        if (slot.data->hasDarkColour) slot.darkColour = slot.data->darkColour;
        const std::string& n = slot.data->attachmentName;
        // A slot with no set-up attachment name is emptied, which also takes off whatever was put
        // there at run time.
        Show(slot, n.empty() ? nullptr : skel::GetAttachment(*skeleton, static_cast<int>(i), n));
    }
}

int32_t CSkeletonInstance::FindSlot(const char* name) const {
    return data != nullptr && name != nullptr ? data->findSlot(name) : -1;
}

// Puts a named attachment on a slot, or empties the slot for a null name. The search goes through
// the current skin, then the other skins, then the custom attachments, and the first match wins. A
// custom attachment that shares a name with a skin's is therefore reached with customOnly. If
// nothing matches, the slot keeps what it shows.
void CSkeletonInstance::SetAttachment(const char* slotName, const char* name, bool customOnly) {
    // A current skin is required even for custom attachments, and the search below uses the
    // CurrentSkin result without a null test because of this.
    if (!skeleton || CurrentSkin() == nullptr) {
        MainLogConsole.Output(!skeleton ? "Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n"
                                        : "Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
                              name ? name : "", slotName ? slotName : "");
        return;
    }
    const int32_t i = FindSlot(slotName);
    if (i < 0) return;
    skel::Slot& slot = skeleton->slots[i];
    if (name == nullptr) {
        Show(slot, nullptr);
        return;
    }
    if (!customOnly) {
        const skel::Skin* cur = CurrentSkin();
        if (const skel::Attachment* a = cur->find(i, name)) return Show(slot, a);
        // A combined skin is not an element of this vector, so with one in use no skin is skipped
        // here.
        for (const skel::Skin& s : data->skins)
            if (&s != cur)
                if (const skel::Attachment* a = s.find(i, name)) return Show(slot, a);
    }
    for (const auto& a : customAttachments)
        if (a->name == name) return Show(slot, a.get());
}

// The skins are searched for this slot, but custom attachments belong to no slot, so a custom name
// is found whatever slot is given.
bool CSkeletonInstance::HasAttachment(const char* slotName, const char* name, bool customOnly) const {
    if (data == nullptr || name == nullptr) return false;
    if (!customOnly) {
        const int32_t i = FindSlot(slotName);
        for (const skel::Skin& s : data->skins)
            if (s.find(i, name) != nullptr) return true;
    }
    return CustomAttachmentExists(name);
}

bool CSkeletonInstance::CustomAttachmentExists(const char* name) const {
    for (const auto& a : customAttachments)
        if (name != nullptr && a->name == name) return true;
    return false;
}

// An empty result means an unknown slot, a slot showing nothing or no skeleton; the caller can't
// tell these apart.
std::string CSkeletonInstance::GetSlotAttachmentName(const char* slotName) const {
    const int32_t i = skeleton ? FindSlot(slotName) : -1;
    if (i < 0 || skeleton->slots[i].attachment == nullptr) return "";
    return skeleton->slots[i].attachment->name;
}

// Builds a region attachment over a texture. The attachment and its page are stored at the same
// index of customAttachments and customPages, so every insert, replacement or removal must touch
// both vectors.
bool CSkeletonInstance::AddAttachment(const char* name, const char* pageName, int32_t textureId, float width,
                                      float height, float u, float v, float u2, float v2, float x, float y,
                                      float xscale, float yscale, float rotation, skel::Colour colour, bool replace) {
    if (name == nullptr) return false;
    int replaced = -1;
    for (size_t i = 0; i < customAttachments.size(); ++i)
        if (customAttachments[i]->name == name) {
            if (replace) {
                replaced = static_cast<int>(i);
                break;
            }
            ReportRuntimeError("Custom attachment with name '%s' already exists", name);
            break;
        }
    (void)pageName;
    auto page = std::make_unique<AtlasPageTexture>(AtlasPageTexture{nullptr, textureId, true});
    skel::AtlasRegion region;
    region.name = name;
    region.width = region.originalWidth = Real_ToIntSaturated<int>(width);
    region.height = region.originalHeight = Real_ToIntSaturated<int>(height);
    region.u = u, region.v = v, region.u2 = u2, region.v2 = v2;
    auto att = std::make_unique<skel::Attachment>();
    att->kind = skel::AttachmentKind::Region;
    att->name = att->path = name;
    att->width = width, att->height = height, att->x = x, att->y = y;
    att->scaleX = xscale, att->scaleY = yscale, att->rotation = rotation, att->colour = colour;
    skel::UpdateRegionAttachment(*att, region);
    // A raw pointer into the page, which must therefore outlive the attachment.
    att->rendererObject = page.get();
    if (replaced >= 0) {
        const skel::Attachment* old = customAttachments[replaced].get();
        // Slots showing the old attachment move to the new one while the old still exists; the
        // assignment below destroys it and would leave them dangling. The new address stays good,
        // since moving a unique_ptr does not move the object.
        if (skeleton)
            for (skel::Slot& s : skeleton->slots)
                if (s.attachment == old) Show(s, att.get());
        // The attachment is replaced before its page, so the old one never outlives the page it
        // points to.
        customAttachments[replaced] = std::move(att);
        customPages[replaced] = std::move(page);
    } else {
        customAttachments.push_back(std::move(att));
        customPages.push_back(std::move(page));
    }
    return true;
}

// Turns one frame of a sprite into a custom attachment by converting its rectangle on the texture
// page to texture coordinates. It fails if the sprite has no frames, or the frame has no entry or
// texture.
bool CSkeletonInstance::AddSpriteAttachment(const char* name, const CSprite& sprite, int32_t frame, float x, float y,
                                            float xscale, float yscale, float rotation, uint32_t colour, float alpha,
                                            bool replace) {
    if (sprite.frameEntries.empty()) {
        MainLogConsole.Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", sprite.name ? sprite.name : "");
        return false;
    }
    const int32_t count = static_cast<int32_t>(sprite.frameEntries.size());
    // The empty case was turned away above, so this never divides by zero. With 4 frames, 9
    // becomes 1, and -1 stays -1 here and becomes 3 on the next line.
    frame %= count;
    if (frame < 0) frame += count;  // negative frames wrap like image indices
    const TexturePageEntry* e = sprite.frameEntries[frame];
    const CTexture* texture = e ? Texture_Get(e->texture) : nullptr;
    if (texture == nullptr) return false;
    // With a texelWidth of 1/1024, an entry at x = 256 that is 128 wide runs from u = 0.25 to u2 =
    // 0.375.
    const float u = e->x * texture->texelWidth, v = e->y * texture->texelHeight;
    const float u2 = (e->x + e->width) * texture->texelWidth, v2 = (e->y + e->height) * texture->texelHeight;
    // This is a warning only; the attachment is still made from the cropped rectangle.
    if (e->width != e->fullWidth || e->height != e->fullHeight)
        MainLogConsole.Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n",
                              sprite.name ? sprite.name : "");
    // Red is in the low byte: 0x0000FF gives r = 1 and g = b = 0. The bytes can't leave 0 to 1, so
    // only alpha is clamped.
    const skel::Colour c{(colour & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f, ((colour >> 16) & 0xFF) / 255.0f,
                         Clamp01(alpha)};
    return AddAttachment(name, sprite.name, e->texture, e->width, e->height, u, v, u2, v2, x - e->xOffset,
                         y - e->yOffset, xscale, yscale, rotation, c, replace);
}

// Removes the first custom attachment with this name. Slots showing it are emptied first, then the
// attachment goes, then the page it points to.
bool CSkeletonInstance::DestroyAttachment(const char* name) {
    for (size_t i = 0; i < customAttachments.size(); ++i) {
        if (name == nullptr || customAttachments[i]->name != name) continue;
        if (skeleton)
            for (skel::Slot& s : skeleton->slots)
                if (s.attachment == customAttachments[i].get()) Show(s, nullptr);
        customAttachments.erase(customAttachments.begin() + static_cast<ptrdiff_t>(i));
        customPages.erase(customPages.begin() + static_cast<ptrdiff_t>(i));
        return true;
    }
    return false;
}

// Sets red, green and blue from the low three bytes and keeps the slot's own alpha, ignoring the
// top byte. 0x0080FF gives r = 1, g = 128 / 255 = 0.502 and b = 0. ResetSlots brings the set-up
// colour back.
void CSkeletonInstance::SetSlotColour(const char* slotName, uint32_t colour) {
    const int32_t i = skeleton ? FindSlot(slotName) : -1;
    if (i < 0) return;
    skel::Colour& c = skeleton->slots[i].colour;
    c.r = Clamp01((colour & 0xFF) / 255.0f);
    c.g = Clamp01(((colour >> 8) & 0xFF) / 255.0f);
    c.b = Clamp01(((colour >> 16) & 0xFF) / 255.0f);
    c.a = Clamp01(c.a);
}

void CSkeletonInstance::SetSlotAlpha(const char* slotName, float alpha) {
    const int32_t i = skeleton ? FindSlot(slotName) : -1;
    if (i < 0) return;
    skel::Colour& c = skeleton->slots[i].colour;
    c.a = Clamp01(alpha);
    c.r = Clamp01(c.r), c.g = Clamp01(c.g), c.b = Clamp01(c.b);
}

// Packs the slot's colour with red in the low byte. The top byte is fixed at 0xFF, so the slot's
// alpha has to be read with GetSlotAlpha. An unknown slot gives opaque white.
uint32_t CSkeletonInstance::GetSlotColour(const char* slotName) const {
    const int32_t i = skeleton ? FindSlot(slotName) : -1;
    if (i < 0) return 0xFFFFFFFFu;
    const skel::Colour& c = skeleton->slots[i].colour;
    // The cast drops the fraction: 0.5 becomes 127, not 128.
    auto byte = [](float v) { return static_cast<uint32_t>(Clamp01(v) * 255.0f); };
    return 0xFF000000u | byte(c.b) << 16 | byte(c.g) << 8 | byte(c.r);
}

float CSkeletonInstance::GetSlotAlpha(const char* slotName) const {
    const int32_t i = skeleton ? FindSlot(slotName) : -1;
    return i < 0 ? 1.0f : skeleton->slots[i].colour.a;
}
