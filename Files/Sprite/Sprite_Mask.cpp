// Collision masks, the bounding box and the radius of a sprite.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Files/Base/RealToInt.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

// The remainder takes the sign of the frame, so -1 of 4 gives -1 and is lifted to 3, while 5 gives
// 1. The count must be above zero, which callers check first.
int32_t Wrap(int32_t frame, int32_t count) {
    const int32_t r = frame % count;
    return r < 0 ? r + count : r;
}

// The leftmost pixel of a byte is its highest bit: x = 10 lands in byte 1 as 0x80 >> 2 = 0x20.
// Nothing is range-checked, so callers must keep x and y inside the frame.
void SetBit(uint8_t* mask, int32_t rowBytes, int32_t x, int32_t y) {
    mask[static_cast<size_t>(y) * rowBytes + x / 8] |= static_cast<uint8_t>(0x80u >> (x & 7));
}

// Widens [l, t, r, b] by the pixels whose alpha word passes `above` (alpha > above).
bool WidenByPixels(const uint32_t* argb, int32_t w, int32_t h, uint32_t above, SpriteBox* box) {
    bool any = false;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Alpha is compared in place in the top byte, so the threshold has to be on that
            // scale: 0 accepts any visible pixel, while 0x80000000 accepts alpha from 0x81 up.
            if ((argb[static_cast<size_t>(y) * w + x] & 0xFF000000u) <= above) continue;
            any = true;
            box->left = std::fmin(box->left, static_cast<float>(x));
            box->right = std::fmax(box->right, static_cast<float>(x));
            box->top = std::fmin(box->top, static_cast<float>(y));
            box->bottom = std::fmax(box->bottom, static_cast<float>(y));
        }
    return any;
}

}  // namespace

// A null mask counts as solid. Coordinates are not checked here; MaskBitAt does that for its
// callers.
bool Mask_TestBit(const uint8_t* mask, int32_t x, int32_t y, int32_t width) {
    if (!mask) return true;
    return (mask[static_cast<size_t>(y) * Mask_RowBytes(width) + x / 8] & (0x80u >> (x & 7))) != 0;
}

// Clears the target, draws the shape into it and then adds the accumulator's bits. The accumulator
// must not be the target itself, as it would be wiped first. A rectangle, or a precise shape
// without pixels, sets no bits of its own.
void Mask_BuildFrame(const uint8_t* accumulator, uint8_t* target, const uint32_t* argb, int32_t width,
                     int32_t height, MaskShape shape, uint32_t tolerance, const SpriteBox& box) {
    const int32_t rowBytes = Mask_RowBytes(width);
    const size_t bytes = static_cast<size_t>(Mask_Bytes(width, height));
    std::memset(target, 0, bytes);
    if (shape == MASK_PRECISE && argb) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if ((argb[static_cast<size_t>(y) * width + x] & 0xFF000000u) > tolerance) SetBit(target, rowBytes, x, y);
    } else if (shape == MASK_ELLIPSE || shape == MASK_DIAMOND) {
        const float cx = (box.left + box.right) * 0.5f, cy = (box.top + box.bottom) * 0.5f;
        // Box edges are inclusive pixel positions, so half a pixel is added to reach the outer
        // edge. A box from 0 to 9 has centre 4.5 and half-width 5, which puts pixel 0 at dx =
        // -0.9, inside; without the addition it would sit at -1 and be lost.
        const float rx = cx - box.left + 0.5f, ry = cy - box.top + 0.5f;
        // A box turned inside out draws nothing, and the divisions below cannot meet a zero.
        if (rx > 0 && ry > 0) {
            // The ranges are cut to the frame because SetBit would otherwise write outside the
            // mask when the box reaches past it.
            const int32_t y0 = std::max(0, Real_ToIntSaturated<int32_t>(box.top));
            const int32_t y1 = std::min(height - 1, Real_ToIntSaturated<int32_t>(box.bottom));
            const int32_t x0 = std::max(0, Real_ToIntSaturated<int32_t>(box.left));
            const int32_t x1 = std::min(width - 1, Real_ToIntSaturated<int32_t>(box.right));
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x) {
                    const float dx = (static_cast<float>(x) - cx) / rx, dy = (static_cast<float>(y) - cy) / ry;
                    const bool in = shape == MASK_ELLIPSE ? dx * dx + dy * dy < 1.0f : std::fabs(dx) + std::fabs(dy) < 1.0f;
                    if (in) SetBit(target, rowBytes, x, y);
                }
        }
    }
    if (accumulator)
        for (size_t i = 0; i < bytes; ++i) target[i] |= accumulator[i];
}

// Generated masks take precedence over those from the file. Null means there is no mask, which
// MaskBitAt treats as solid.
const uint8_t* CSprite::GetMaskBits(int32_t frame) const {
    if (!generatedMasks.empty()) {
        const auto& m = generatedMasks[separateMasks ? static_cast<size_t>(Wrap(frame, static_cast<int32_t>(generatedMasks.size()))) : 0];
        return m.empty() ? nullptr : m.data();
    }
    if (!fileMasks || fileMaskCount < 1) return nullptr;
    if (!separateMasks) return fileMasks;
    // The file's masks lie one after another, Mask_Bytes apart, and the frame wraps: frame 5 of 3
    // masks reads the one at position 2.
    return fileMasks + static_cast<size_t>(Wrap(frame, fileMaskCount)) * static_cast<size_t>(Mask_Bytes(width, height));
}

bool CSprite::MaskBitAt(int32_t x, int32_t y, const uint8_t* mask) const {
    // Tested before the range, so a sprite without a mask reports a hit even for points outside
    // its frame.
    if (!mask) return true;
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    return Mask_TestBit(mask, x, y, width);
}

// Once these are gone, GetMaskBits falls back to the file's masks, if there are some.
void CSprite::FreeMasks() {
    generatedMasks.clear();
    generatedMasks.shrink_to_fit();
    masksGenerated = false;
}

// Takes the distance from the origin to the farthest frame corner, rounded up so that the circle
// covers the whole frame. A 30 x 40 frame gives 50 with its origin at a corner and 25 with it at
// the centre.
void CSprite::ComputeRadius() {
    const float ox = static_cast<float>(xorigin), oy = static_cast<float>(yorigin);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    int32_t r = 0;
    for (const float cx : {0.0f, w})
        for (const float cy : {0.0f, h}) {
            const float d = std::sqrt((cx - ox) * (cx - ox) + (cy - oy) * (cy - oy));
            r = std::max(r, Real_ToIntSaturated<int32_t>(std::ceil(d)));
        }
    radius = r;
}

void CSprite::ComputeBBox(const std::vector<const uint32_t*>& frames) {
    // The radius depends on the size and origin, not on the box, so it is renewed even when a
    // manual box is kept.
    ComputeRadius();
    if (bboxMode == BBOX_MANUAL) return;
    // Right and bottom are inclusive: an opaque 64 x 32 sprite gets 0, 0, 63, 31.
    if (!transparent || bboxMode == BBOX_FULL) {
        bboxLeft = bboxTop = 0;
        bboxRight = static_cast<float>(width - 1);
        bboxBottom = static_cast<float>(height - 1);
    }
    if (frameCount == 0) bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
    // Vector sprites keep the bounds their data stored.
    if (type == SPRITE_VECTOR || bboxMode != BBOX_AUTOMATIC || !transparent) return;
    bool any = false;
    for (const uint32_t* f : frames) any = any || f != nullptr;
    // Without any pixel data the present box is kept, as there is nothing to measure.
    if (!any) return;
    // Starts with the edges crossed over, so that visible pixels pull each one to its place: at
    // width 64, left starts at 63 and right at 0, and a single pixel column at x = 10 makes both
    // 10.
    SpriteBox box{static_cast<float>(width - 1), static_cast<float>(height - 1), 0, 0};
    for (const uint32_t* f : frames)
        if (f) WidenByPixels(f, width, height, 0, &box);
    bboxLeft = box.left;
    bboxTop = box.top;
    bboxRight = box.right;
    bboxBottom = box.bottom;
}

void CSprite::SetBBoxMode(int32_t mode) {
    // Setting the present mode again does not measure the box anew. A change to manual keeps the
    // box as it stands, since ComputeBBox then renews just the radius.
    if (mode > BBOX_MANUAL || mode < 0 || mode == bboxMode) return;
    bboxMode = mode;
    ComputeBBox();
}

void CSprite::SetBBox(float left, float top, float right, float bottom) {
    // Outside manual mode the box is derived, so the values are ignored. Accepted values are
    // stored without being limited to the frame.
    if (bboxMode != BBOX_MANUAL) return;
    bboxLeft = left;
    bboxTop = top;
    bboxRight = right;
    bboxBottom = bottom;
}

void CSprite::SetCollisionMask(bool separate, int32_t mode, const SpriteBox& manual, MaskShape shape,
                               uint32_t tolerance, const std::vector<const uint32_t*>& frames) {
    if (type != SPRITE_BITMAP) return;
    // Done before the check on the entries, so a sprite on the game file's pages loses its
    // generated masks and goes back to those of the file.
    FreeMasks();
    // Frames on the game file's texture pages keep the box and masks the file gave them.
    if (!frameEntries.empty() && !ownsEntries) return;
    bboxMode = mode;
    const float w1 = static_cast<float>(width - 1), h1 = static_cast<float>(height - 1);
    if (mode == BBOX_AUTOMATIC) {
        SpriteBox box{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
        bool any = false;
        // The box is measured with the caller's tolerance, unlike in ComputeBBox, which counts any
        // alpha above zero. When no pixel passes, the box becomes all zeros instead of keeping the
        // inverted extremes.
        for (int32_t f = 0; f < frameCount && static_cast<size_t>(f) < frames.size(); ++f)
            if (frames[static_cast<size_t>(f)] && WidenByPixels(frames[static_cast<size_t>(f)], width, height, tolerance, &box))
                any = true;
        if (!any || frameCount == 0) box = SpriteBox{0, 0, 0, 0};
        bboxLeft = box.left;
        bboxTop = box.top;
        bboxRight = box.right;
        bboxBottom = box.bottom;
    } else if (mode == BBOX_FULL) {
        bboxLeft = bboxTop = 0;
        bboxRight = w1;
        bboxBottom = h1;
    } else if (mode == BBOX_MANUAL) {
        // The inner maximum keeps the upper limit from falling below the lower one: a width of 0
        // makes w1 = -1, and std::clamp is undefined for crossed limits.
        bboxLeft = std::clamp(manual.left, 0.0f, std::max(0.0f, w1));
        bboxRight = std::clamp(manual.right, 0.0f, std::max(0.0f, w1));
        bboxTop = std::clamp(manual.top, 0.0f, std::max(0.0f, h1));
        bboxBottom = std::clamp(manual.bottom, 0.0f, std::max(0.0f, h1));
    }
    if (shape == MASK_RECTANGLE || frameCount <= 0 || width <= 0 || height <= 0) return;
    const size_t bytes = static_cast<size_t>(Mask_Bytes(width, height));
    // All masks are allocated before the loop, so the pointer into frame 0's mask stays good while
    // later frames are built.
    generatedMasks.assign(static_cast<size_t>(frameCount), std::vector<uint8_t>(bytes));
    const SpriteBox box{bboxLeft, bboxTop, bboxRight, bboxBottom};
    for (int32_t f = 0; f < frameCount; ++f) {
        // A frame without pixels passes null: an ellipse or diamond is still drawn from the box,
        // while a precise mask gets no bits of its own.
        const uint32_t* px = static_cast<size_t>(f) < frames.size() ? frames[static_cast<size_t>(f)] : nullptr;
        // Without separate masks every frame also holds frame 0's shape.
        const uint8_t* acc = (!separate && f > 0) ? generatedMasks[0].data() : nullptr;
        // Frame 0 is built first, so its mask is complete by the time later frames add it to
        // theirs.
        Mask_BuildFrame(acc, generatedMasks[static_cast<size_t>(f)].data(), px, width, height, shape, tolerance, box);
    }
    masksGenerated = true;
}

// Old masks are dropped even when one of the checks then stops the rebuild. The rebuilt ones count
// any alpha above zero and are not combined between frames.
void CSprite::GenerateMasks(const std::vector<const uint32_t*>& frames) {
    FreeMasks();
    if (collisionKind != COLLISION_PRECISE || !transparent || frameCount <= 0 || type != SPRITE_BITMAP) return;
    if (!frameEntries.empty() && !ownsEntries) return;
    if (frames.empty() || width <= 0 || height <= 0) return;
    const size_t bytes = static_cast<size_t>(Mask_Bytes(width, height));
    generatedMasks.assign(static_cast<size_t>(frameCount), std::vector<uint8_t>(bytes));
    const SpriteBox none{0, 0, 0, 0};
    for (int32_t f = 0; f < frameCount; ++f) {
        const uint32_t* px = static_cast<size_t>(f) < frames.size() ? frames[static_cast<size_t>(f)] : nullptr;
        Mask_BuildFrame(nullptr, generatedMasks[static_cast<size_t>(f)].data(), px, width, height, MASK_PRECISE, 0, none);
    }
    masksGenerated = true;
}
