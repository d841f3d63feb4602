#include <algorithm>

#include "Files/Graphics/Graphics_AssetRequest.h"

namespace {

// Smallest and largest opaque column and row of one frame (columns counted in the whole strip);
// false when the frame has no pixel with any alpha.
bool OpaqueSpan(const uint8_t* rgba, int32_t width, int32_t height, int32_t x0, int32_t x1, int32_t span[4]) {
    span[0] = x1, span[1] = x0 - 1, span[2] = height, span[3] = -1;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = rgba + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        for (int32_t x = x0; x < x1; ++x) {
            if (row[static_cast<size_t>(x) * 4 + 3] == 0) continue;
            span[0] = std::min(span[0], x), span[1] = std::max(span[1], x);
            span[2] = std::min(span[2], y), span[3] = std::max(span[3], y);
        }
    }
    return span[3] >= 0;
}

}  // namespace

bool AssetRequest_TrimFrames(const uint8_t* rgba, int32_t width, int32_t height, int32_t frames,
                             std::vector<TexturePageEntry>& regions, float box[4]) {
    regions.clear();
    box[0] = box[1] = box[2] = box[3] = 0;
    // Regions name pixels in 16 bits.
    if (rgba == nullptr || width <= 0 || height <= 0 || width > INT16_MAX || height > INT16_MAX) return false;
    const int32_t n = std::clamp(frames, 1, width), fw = width / n;
    bool any = false;
    for (int32_t k = 0; k < n; ++k) {
        int32_t s[4];
        TexturePageEntry e;
        e.fullWidth = static_cast<int16_t>(fw), e.fullHeight = static_cast<int16_t>(height);
        if (!OpaqueSpan(rgba, width, height, k * fw, (k + 1) * fw, s)) {
            // Nothing to show: one clear pixel of the frame keeps the region inside the image.
            e.x = static_cast<int16_t>(k * fw), e.width = e.height = e.targetWidth = e.targetHeight = 1;
            regions.push_back(e);
            continue;
        }
        e.x = static_cast<int16_t>(s[0]), e.y = static_cast<int16_t>(s[2]);
        e.width = e.targetWidth = static_cast<int16_t>(s[1] - s[0] + 1);
        e.height = e.targetHeight = static_cast<int16_t>(s[3] - s[2] + 1);
        e.xOffset = static_cast<int16_t>(s[0] - k * fw), e.yOffset = static_cast<int16_t>(s[2]);
        regions.push_back(e);
        const float l = float(s[0] - k * fw), r = float(s[1] - k * fw), t = float(s[2]), b = float(s[3]);
        if (!any) box[0] = l, box[1] = r, box[2] = t, box[3] = b;
        box[0] = std::min(box[0], l), box[1] = std::max(box[1], r);
        box[2] = std::min(box[2], t), box[3] = std::max(box[3], b);
        any = true;
    }
    return true;
}
