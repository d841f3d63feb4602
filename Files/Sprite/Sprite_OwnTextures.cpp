// Sprites whose frames are regions of textures of their own without bitmaps (images added by
// sprite_add_ext): built from a trimmed strip, and copied or merged texture by texture.
#include <algorithm>

#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

constexpr int32_t kFormatRGBA8 = 6;

// A copy of one of the source's owned entries, moved to the copy of the source texture it names;
// a texture the source does not own is logged and leaves the copy without one.
TexturePageEntry* CopyEntry(const TexturePageEntry& from, const CSprite& source, const std::vector<int32_t>& copies,
                            const char* errorFormat) {
    auto* e = new TexturePageEntry(from);
    // The position of the texture in ownTextures is also its position in copies, so both lists
    // must have the same order and length. A texture that could not be copied passes its -1 on to
    // the entry.
    const auto at = std::find(source.ownTextures.begin(), source.ownTextures.end(), int32_t(from.texture));
    if (at == source.ownTextures.end()) {
        MainLogConsole.Output(errorFormat, source.index);
        e->texture = -1;
    } else {
        e->texture = static_cast<int16_t>(copies[size_t(at - source.ownTextures.begin())]);
    }
    return e;
}

}  // namespace

void CSprite::LoadFromRegions(const uint8_t* rgba, int32_t w, int32_t h, const std::vector<TexturePageEntry>& regions,
                              const float box[4], int32_t ox, int32_t oy) {
    // The name and index are put back after Free, so the sprite stays the same one to the rest of
    // the game while its contents are replaced.
    const char* keptName = name;
    const int32_t keptIndex = index;
    Free();
    name = keptName;
    index = keptIndex;
    transparent = smooth = false;
    // At least one frame is counted, so the division below works without regions. A strip 256 wide
    // with 4 regions gives frames 64 wide.
    frameCount = std::max(static_cast<int32_t>(regions.size()), 1);
    width = w / frameCount;
    height = h;
    bboxMode = BBOX_AUTOMATIC;
    preload = true;
    collisionKind = COLLISION_BOX;
    xorigin = ox;
    yorigin = oy;
    // The whole strip becomes one texture shared by all the frames, and rgba must hold four bytes
    // for each of its pixels.
    const int32_t texture = Texture_CreateFromPixels(w, h, rgba, w * h * 4, kFormatRGBA8);
    ownTextures.push_back(texture);
    for (const TexturePageEntry& r : regions) {
        auto* e = new TexturePageEntry(r);
        e->texture = static_cast<int16_t>(texture);
        frameEntries.push_back(e);
    }
    ownsEntries = true;
    ComputeRadius();
    // The box is given as left, right, top, bottom, not as two corners.
    bboxLeft = box[0], bboxRight = box[1], bboxTop = box[2], bboxBottom = box[3];
}

std::vector<int32_t> CSprite::CopyOwnTextures() const {
    std::vector<int32_t> copies;
    // Each source texture gives exactly one element, -1 when it cannot be copied, so that
    // CopyEntry can match the lists by position.
    for (const int32_t id : ownTextures) {
        const CTexture* t = id >= 0 && id < TextureTable_Count() ? Texture_Get(id, false, true, true, false) : nullptr;
        std::vector<uint8_t> px;
        if (t != nullptr && !t->borrowed && t->texture != nullptr)
            px = GR_Texture_ReadPixels(t->texture, 0, 0, t->width, t->height);
        // The pixels must come back as exactly four bytes each, 8192 for a 64 x 32 texture; any
        // other amount counts as a failed copy.
        const bool whole = t != nullptr && !px.empty() && px.size() == size_t(t->width) * size_t(t->height) * 4;
        copies.push_back(whole ? Texture_CreateFromPixels(t->width, t->height, px.data(), int32_t(px.size()), kFormatRGBA8)
                               : -1);
    }
    return copies;
}

void CSprite::CopyOwnFrames(const CSprite& source) {
    const std::vector<int32_t> copies = source.CopyOwnTextures();
    ownTextures = copies;
    // Null entries are copied as null, which keeps the frame numbers the same as in the source.
    for (const TexturePageEntry* from : source.frameEntries)
        frameEntries.push_back(from ? CopyEntry(*from, source, copies, "CSprite::Assign() Error duplicating TPE data for sprite %d\n")
                                    : nullptr);
    ownsEntries = true;
}

void CSprite::MergeOwnFrames(const CSprite& source) {
    // The added frames are scaled to this sprite's size. Merging a sprite 32 wide into one 64 wide
    // gives sx = 2, and the lower limit of 1 prevents a division by zero.
    const float sx = float(width) / float(std::max(source.width, 1)), sy = float(height) / float(std::max(source.height, 1));
    const std::vector<int32_t> copies = source.CopyOwnTextures();
    // Entries name their texture by id, not by its place in this list, so the frames already here
    // are not affected by the new ones.
    ownTextures.insert(ownTextures.end(), copies.begin(), copies.end());
    // Frames drawn from pages the source does not own have nothing to copy.
    if (!source.ownsEntries) frameEntries.insert(frameEntries.end(), size_t(std::max(source.frameCount, 0)), nullptr);
    for (const TexturePageEntry* from : source.ownsEntries ? source.frameEntries : std::vector<TexturePageEntry*>{}) {
        if (from == nullptr) {
            frameEntries.push_back(nullptr);
            continue;
        }
        TexturePageEntry* e =
            CopyEntry(*from, source, copies, "CSprite::AddFromSprite() Error duplicating TPE data for sprite %d\n");
        // Only the placing inside the frame is scaled: a region 20 wide at offset 3 becomes 40
        // wide at 6 when sx is 2. The stored size on the texture stays, so drawing stretches the
        // same pixels.
        e->targetWidth = Real_ToIntSaturated<int16_t>(e->targetWidth * sx);
        e->xOffset = Real_ToIntSaturated<int16_t>(e->xOffset * sx);
        e->targetHeight = Real_ToIntSaturated<int16_t>(e->targetHeight * sy);
        e->yOffset = Real_ToIntSaturated<int16_t>(e->yOffset * sy);
        frameEntries.push_back(e);
    }
    frameCount += source.frameCount;
    ownsEntries = true;
    // The source's box is brought to this sprite's scale first, and the result encloses both
    // boxes.
    bboxLeft = std::min(bboxLeft, source.bboxLeft * sx), bboxRight = std::max(bboxRight, source.bboxRight * sx);
    bboxTop = std::min(bboxTop, source.bboxTop * sy), bboxBottom = std::max(bboxBottom, source.bboxBottom * sy);
}
