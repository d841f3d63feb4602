#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"
#include "support/ImageWriters.h"

namespace {

std::vector<uint8_t> Header(uint16_t w, uint16_t h) {
    return {'f', 'i', 'o', 'q', static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
            static_cast<uint8_t>(h >> 8), 0, 0, 0, 0};
}

struct Decoded {
    std::vector<uint8_t> pixels;
    int32_t w = -1, h = -1;
    bool ok = false;
};

Decoded Decode(const std::vector<uint8_t>& bytes) {
    Decoded d;
    uint8_t* p = ReadQOIF(bytes.data(), static_cast<int32_t>(bytes.size()), &d.w, &d.h);
    if (p) {
        d.ok = true;
        d.pixels.assign(p, p + static_cast<size_t>(d.w) * d.h * 4);
        MemoryManager::Free(p);
    }
    return d;
}

std::vector<uint8_t> Px(std::initializer_list<uint8_t> v) { return v; }

// Worked operation sequences from the format's description, each starting from (0, 0, 0, 255)
// with an empty table unless a prefix sets the scene.
TEST(Qoif, OperationsDecodeAsDescribed) {
    struct Case {
        const char* what;
        std::vector<uint8_t> ops;
        uint16_t pixels;
        std::vector<uint8_t> last;  // the last pixel decoded
    };
    const Case cases[] = {
        {"COLOR r g b, then a run of one", {0xFE, 0x10, 0x20, 0x30, 0x40}, 2, Px({16, 32, 48, 255})},
        {"DIFF_8 +1 -1 -2", {0x9E}, 1, Px({1, 255, 254, 255})},
        {"DIFF_16 -3 +2 -1", {0xDD, 0x2F}, 1, Px({253, 2, 255, 255})},
        {"DIFF_24 +5 -16 +15 -1", {0xE2, 0xC1, 0xFF}, 1, Px({5, 240, 15, 254})},
        {"INDEX of an unwritten slot", {0x05}, 1, Px({0, 0, 0, 0})},
        {"first RUN_8 of one", {0x40}, 1, Px({0, 0, 0, 255})},
        {"DIFF_8 -2 -2 -2 from (1,1,1)", {0xF0 | 0xE, 1, 1, 1, 0xAA}, 2, Px({255, 255, 255, 255})},
        {"COLOR then INDEX of its slot after a change",
         {0xF8, 7, 0x9E /* (8,255,254) */, 0x38 /* slot (7^0^0^255)&63 = 56 */}, 3, Px({7, 0, 0, 255})},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> img = Header(c.pixels, 1);
        img.insert(img.end(), c.ops.begin(), c.ops.end());
        const Decoded d = Decode(img);
        ASSERT_TRUE(d.ok) << c.what;
        EXPECT_EQ(std::vector<uint8_t>(d.pixels.end() - 4, d.pixels.end()), c.last) << c.what;
    }
}

TEST(Qoif, LongRunFillsExactlyItsCount) {
    // RUN_16 with the largest count emits 8224 pixels: a 8224 x 1 image needs nothing more.
    std::vector<uint8_t> img = Header(8224, 1);
    img.insert(img.end(), {0x7F, 0xFF});
    Decoded d = Decode(img);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels[4 * 8223 + 3], 255);
    // One pixel more and the data ends before the image does: a failure, not a read past the end.
    img = Header(8225, 1);
    img.insert(img.end(), {0x7F, 0xFF});
    EXPECT_FALSE(Decode(img).ok);
}

TEST(Qoif, RunIsCutAtTheLastPixel) {
    std::vector<uint8_t> img = Header(3, 1);
    img.insert(img.end(), {0x7F, 0xFF});  // 8224 pixels into a 3-pixel image
    const Decoded d = Decode(img);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels.size(), 12u);
}

TEST(Qoif, RefusesBadHeaders) {
    std::vector<uint8_t> ok = Header(1, 1);
    ok.push_back(0x40);
    EXPECT_TRUE(Decode(ok).ok);
    EXPECT_FALSE(Decode(std::vector<uint8_t>(ok.begin(), ok.begin() + 11)).ok);
    std::vector<uint8_t> textOrder = ok;
    std::memcpy(textOrder.data(), "qoif", 4);  // the text in file order is not the magic
    EXPECT_FALSE(Decode(textOrder).ok);
    for (auto [w, h] : {std::pair<uint16_t, uint16_t>{0, 1}, {1, 0}}) {
        std::vector<uint8_t> img = Header(w, h);
        img.push_back(0x40);
        EXPECT_FALSE(Decode(img).ok);
    }
}

TEST(Qoif, EncoderRoundTripAndEveryTruncationFails) {
    const std::vector<uint8_t> rgba = mbtest::GradientRgba(19, 7, true);
    const std::vector<uint8_t> img = mbtest::EncodeQoif(19, 7, rgba);
    const Decoded d = Decode(img);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, rgba);
    for (size_t n = 0; n < img.size(); ++n)
        EXPECT_FALSE(Decode(std::vector<uint8_t>(img.begin(), img.begin() + n)).ok) << "prefix " << n;
}

TEST(Qoz2, DecodesAndRefusesMismatches) {
    const std::vector<uint8_t> rgba = mbtest::GradientRgba(33, 9, false);
    const std::vector<uint8_t> inner = mbtest::EncodeQoif(33, 9, rgba);
    const Decoded d = Decode(mbtest::EncodeQoz2(inner));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.w, 33);
    EXPECT_EQ(d.pixels, rgba);

    // Stated decompressed size smaller than the content, or larger.
    EXPECT_FALSE(Decode(mbtest::EncodeQoz2(inner, static_cast<uint32_t>(inner.size() - 1))).ok);
    EXPECT_FALSE(Decode(mbtest::EncodeQoz2(inner, static_cast<uint32_t>(inner.size() + 1))).ok);
    // An absurd stated size is refused before anything is allocated for it.
    EXPECT_FALSE(Decode(mbtest::EncodeQoz2(inner, 0xFFFFFFF0u)).ok);
    // Outer header naming another size than the inner image.
    std::vector<uint8_t> other = mbtest::EncodeQoz2(inner);
    other[4] = 34;
    EXPECT_FALSE(Decode(other).ok);
    // Truncated bzip2 stream.
    std::vector<uint8_t> cut = mbtest::EncodeQoz2(inner);
    cut.resize(cut.size() - 5);
    EXPECT_FALSE(Decode(cut).ok);
}

}  // namespace
