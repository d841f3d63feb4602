// Cutting a decoded strip into trimmed frame regions: what a frame without any opaque pixel, a
// strip asked for more frames than it has columns and an image too large for the regions get.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Graphics/Graphics_AssetRequest.h"

namespace {

TEST(AssetTrimTest, RegionsStayInsideTheImage) {
    // 4 x 2, one opaque pixel at (3, 1).
    std::vector<uint8_t> px(4 * 2 * 4, 0);
    px[(1 * 4 + 3) * 4 + 3] = 1;
    const struct {
        int32_t frames;
        size_t count;
    } kCases[] = {{0, 1}, {2, 2}, {4, 4}, {9, 4}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.frames);
        std::vector<TexturePageEntry> regions;
        float box[4];
        ASSERT_TRUE(AssetRequest_TrimFrames(px.data(), 4, 2, c.frames, regions, box));
        ASSERT_EQ(regions.size(), c.count);
        const int32_t fw = 4 / int32_t(c.count);
        for (size_t k = 0; k < regions.size(); ++k) {
            const TexturePageEntry& e = regions[k];
            EXPECT_GE(e.x, int32_t(k) * fw);
            EXPECT_LE(e.x + e.width, int32_t(k + 1) * fw);
            EXPECT_LE(e.y + e.height, 2);
            EXPECT_GT(e.width, 0);
        }
        // The last frame holds the pixel: its region is that pixel, and so is the box.
        const TexturePageEntry& last = regions.back();
        EXPECT_EQ(last.x, 3);
        EXPECT_EQ(last.y, 1);
        EXPECT_EQ(last.width, 1);
        EXPECT_EQ(last.xOffset, 3 - (4 - fw));
        EXPECT_EQ(box[0], float(last.xOffset));
        EXPECT_EQ(box[1], float(last.xOffset));
        EXPECT_EQ(box[2], 1);
        EXPECT_EQ(box[3], 1);
    }
}

TEST(AssetTrimTest, ImagesWiderThanARegionCanNameAreRefused) {
    std::vector<uint8_t> px(40000 * 4, 255);
    std::vector<TexturePageEntry> regions;
    float box[4];
    EXPECT_FALSE(AssetRequest_TrimFrames(px.data(), 40000, 1, 1, regions, box));
    EXPECT_TRUE(regions.empty());
    EXPECT_TRUE(AssetRequest_TrimFrames(px.data(), 32767, 1, 1, regions, box));
}

}  // namespace
