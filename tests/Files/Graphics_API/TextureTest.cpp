// GPU textures: encoded images checked against the size their header promises, mip chains, the
// clipped read-back, and every uncompressed format through OpenGL and back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics_API/TexturesM.h"
#include "Host/Dialogs/Host_Dialogs.h"
#include "Host/Gpu/Host_Gpu.h"
#include "support/GraphicsFixture.h"

namespace {

// Builds RAW and DDS images byte by byte and hands them to the texture loader, which must weigh
// the size in the header against the bytes that follow. Put32 writes a field in the machine's byte
// order at an offset the caller keeps inside the buffer. Raw and Dds take the payload length apart
// from width and height, so a case can promise more than it holds. Later tests create textures
// from pixels or images, read them back and free them, and one collects message box texts through
// a temporary answerer.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// The 16-byte header is magic, width, height, kind. By the cases below, kind 0 takes four bytes a
// pixel (4 x 3 needs 48) and kind 1 takes two (24).
std::vector<uint8_t> Raw(uint32_t w, uint32_t h, uint32_t kind, size_t payload) {
    std::vector<uint8_t> b(16 + payload, 0x7F);
    std::memcpy(b.data(), "RAW ", 4);
    Put32(b, 4, w);
    Put32(b, 8, h);
    Put32(b, 12, kind);
    return b;
}

// The code must have at least four characters, since four are copied. "DX10" adds a 20-byte
// extension, so pixels start at 148 instead of 128. DDS stores height before width.
std::vector<uint8_t> Dds(uint32_t w, uint32_t h, const char* code, uint32_t dxgi, size_t payload) {
    const size_t header = std::strcmp(code, "DX10") == 0 ? 148 : 128;
    std::vector<uint8_t> b(header + payload, 0);
    std::memcpy(b.data(), "DDS ", 4);
    Put32(b, 4, 124);
    Put32(b, 12, h);
    Put32(b, 16, w);
    Put32(b, 76, 32);
    Put32(b, 80, 4);
    std::memcpy(b.data() + 84, code, 4);
    // Without the extension, offset 128 is already the first payload byte, so the format number
    // must not be written there.
    if (header == 148) Put32(b, 128, dxgi);
    return b;
}

TEST(TextureImages, StoredPixelsMustAllBeThere) {
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        bool accepted;
    };
    // Block formats round each side up to whole 4 x 4 blocks of 16 bytes: DXT5 at 5 x 5 is 2 x 2
    // blocks, 64 bytes, and BC7 at 8 x 4 is 2 x 1 blocks, 32 bytes.
    const Case cases[] = {
        {"RAW rgba8, exact", Raw(4, 3, 0, 48), true},
        {"RAW rgba8, one byte short", Raw(4, 3, 0, 47), false},
        {"RAW rgba4, exact", Raw(4, 3, 1, 24), true},
        {"DDS DXT5 5x5 needs 2x2 blocks", Dds(5, 5, "DXT5", 0, 64), true},
        {"DDS DXT5 5x5 with w*h bytes", Dds(5, 5, "DXT5", 0, 25), false},
        {"DDS DX10 rgba8 needs 4 bytes a pixel", Dds(4, 4, "DX10", 28, 16), false},
        {"DDS DX10 rgba8, exact", Dds(4, 4, "DX10", 28, 64), true},
        {"DDS DX10 BC7", Dds(8, 4, "DX10", 98, 32), true},
        {"an unknown magic", std::vector<uint8_t>{'X', 'Y', 'Z', 'W', 0, 0}, false},
        {"a header cut short", std::vector<uint8_t>{'R', 'A', 'W', ' ', 1}, false},
    };
    for (const Case& c : cases) {
        GRImageInfo info{};
        GRTexture* t = GR_Texture_CreateFromImageData(c.image.data(), static_cast<int32_t>(c.image.size()), &info, false);
        EXPECT_EQ(t != nullptr, c.accepted) << c.what;
        GR_Texture_Free(t);
    }
}

TEST(TextureImages, MipChainsHalveByTruncatingBoxFilter) {
    // Rows hold width, height, limit and expected levels. The longer side sets the chain: 16 x 4
    // goes 16, 8, 4, 2, 1, which is five. A limit of 0 leaves it whole, and 2 allows two levels
    // below the base.
    const int32_t levels[][4] = {{1, 1, 0, 1}, {16, 16, 0, 5}, {16, 4, 0, 5}, {16, 16, 2, 3}, {3, 1, 0, 2}};
    for (const auto& c : levels) EXPECT_EQ(GR_Texture_MipLevels(c[0], c[1], c[2]), c[3]) << c[0] << "x" << c[1];
    const uint8_t pixels[16] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 4, 4, 4, 255};  // 2 x 2
    // The result holds just the level below the base, one pixel here. The sums are 7 and 258;
    // rounding to nearest would give 2 for the colours where truncation gives 1.
    const std::vector<uint8_t> mip = GR_Texture_BuildMips(pixels, 2, 2, 2);
    EXPECT_EQ(mip, (std::vector<uint8_t>{1, 1, 1, 64})) << "(0+1+2+4)>>2 and (0+1+2+255)>>2";
}

class TextureReadTest : public mbtest::FakeGraphicsTest {};

TEST_F(TextureReadTest, AReadBackOutsideTheTextureLeavesZeroes) {
    std::vector<uint8_t> pixels(16 * 16 * 4, 0xAB);
    GRTexture* t = GR_Texture_CreateFromPixels(pixels.data(), static_cast<int32_t>(pixels.size()), 16, 16, nullptr, 6);
    // Output pixel (x, y) comes from texture pixel (x - 2, y - 2). So (1, 1) falls outside and
    // stays 0, while (2, 2), at byte 40, is the texture's first pixel.
    const std::vector<uint8_t> out = GR_Texture_ReadPixels(t, -2, -2, 4, 4);
    ASSERT_EQ(out.size(), 64u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[(1 * 4 + 1) * 4], 0);
    EXPECT_EQ(out[(2 * 4 + 2) * 4], 0xAB);
    // A region that misses the texture altogether gives an empty vector, not a block of zeroes.
    EXPECT_TRUE(GR_Texture_ReadPixels(t, 20, 20, 4, 4).empty());
    GR_Texture_Free(t);
    // Creating by size clamps the side to 16384, unlike the image path in the next test, which
    // refuses it at set-up.
    GRTexture* big = GR_Texture_Create(20000, 10, 0, 0, 6);
    EXPECT_EQ(big->width, 16384);
    GR_Texture_Free(big);
}

// A texture larger than 16384 on a side is made from its header and refused at set-up with the
// message box, once however often it is bound; 16384 itself passes.
TEST_F(TextureReadTest, ASideOver16384IsRefusedAtSetUpWithItsMessage) {
    std::vector<std::string> shown;
    Host_Dialogs_SetAnswerer(
        [](void* user, const char*, const char* text) {
            static_cast<std::vector<std::string>*>(user)->push_back(text);
            return Host_Dialogs_AnswerOK;
        },
        &shown);
    const std::vector<uint8_t> wide = Raw(16385, 1, 0, 16385 * 4);
    GRTexture* t = GR_Texture_CreateFromImageData(wide.data(), static_cast<int32_t>(wide.size()), nullptr, false);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(GR_Texture_Prepare(t, false, -1));
    EXPECT_FALSE(GR_Texture_Prepare(t, false, -1));
    // A refused texture has no pixels to give, so even a region inside its stated size reads as
    // empty.
    EXPECT_TRUE(GR_Texture_ReadPixels(t, 0, 0, 1, 1).empty());
    GR_Texture_Free(t);
    const std::vector<uint8_t> widest = Raw(16384, 1, 0, 16384 * 4);
    GRTexture* fits = GR_Texture_CreateFromImageData(widest.data(), static_cast<int32_t>(widest.size()), nullptr, false);
    EXPECT_TRUE(GR_Texture_Prepare(fits, false, -1));
    GR_Texture_Free(fits);
    // The answerer holds a pointer to the local vector, so it has to go before the vector does.
    Host_Dialogs_SetAnswerer(nullptr, nullptr);
    EXPECT_EQ(shown, (std::vector<std::string>{"Attempting to create a texture of size 16385 x 1 in SetupD3DTexture, "
                                               "this is bigger than the maximum allowable dimension (16384)\n"}));
}

using TextureFormatTest = mbtest::GLGraphicsTest;

TEST_F(TextureFormatTest, EveryUncompressedFormatComesBackAsItWentUp) {
    for (int32_t format : {6, 9, 10, 11, 12, 13, 14, 15}) {
        const int32_t unit = GR_Texture_BytesPerPixel(format);
        std::vector<uint8_t> pixels(static_cast<size_t>(4 * 2 * unit));
        // 37 is odd, so the byte values repeat only after 256 bytes and swapped channels or rows
        // show up in the comparison.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + 11);
        // 0x3B clears the sign and two exponent bits of each half float, which holds the exponent
        // to 14 at most, well below the 31 that marks infinities and NaNs.
        if (format == 9 || format == 14)  // keep half floats finite: clear each high byte's exponent top
            for (size_t i = 1; i < pixels.size(); i += 2) pixels[i] &= 0x3B;
        // The same for 32-bit floats: with the top exponent bit cleared, the exponent stays at or
        // below 127 and cannot reach 255.
        if (format == 10 || format == 15)
            for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] &= 0x3F;
        GRTexture* t = GR_Texture_CreateFromPixels(pixels.data(), static_cast<int32_t>(pixels.size()), 4, 2, nullptr, format);
        ASSERT_NE(t, nullptr) << format;
        EXPECT_EQ(GR_Texture_ReadPixels(t, 0, 0, 4, 2), pixels) << "format " << format;
        GR_Texture_Free(t);
    }
}

}  // namespace
