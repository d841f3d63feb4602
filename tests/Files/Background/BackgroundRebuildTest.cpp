// Backgrounds rebuilt at run time: from pixels, from image files and from each other, each with
// a bitmap, texture and page entry of its own; oversized and undecodable images refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Background/Background_Class.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "support/FileSandbox.h"
#include "support/GraphicsFixture.h"
#include "support/ImageWriters.h"

namespace {

// w x h opaque pixels of the colour (red, green, blue), the bottom-left one blue.
std::vector<uint8_t> Pixels(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
    // The cast comes first so that the whole product is computed in size_t. The buffer holds four
    // bytes per pixel in the order red, green, blue, alpha.
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = r;
        px[i + 1] = g;
        px[i + 2] = b;
        px[i + 3] = 255;
    }
    // Rows run from the top down, so the bottom-left pixel starts the last row: for 4 x 3 it is
    // pixel 8, at byte 32. Its alpha stays 255, so a later alpha of 0 can only come from the
    // background code.
    const size_t corner = static_cast<size_t>((h - 1) * w) * 4;
    px[corner] = px[corner + 1] = 0;
    px[corner + 2] = 255;
    return px;
}

// Runs on the fake graphics device and adds two checks: a count of valid textures, to compare
// before and after a step, and a comparison of a background's bitmap, texture and page entry.
class BackgroundRebuildTest : public mbtest::FakeGraphicsTest {
protected:
    static int32_t LiveTextures() {
        int32_t n = 0;
        for (int32_t id = 0; id < TextureTable_Count(); ++id) n += Texture_IsValid(id) ? 1 : 0;
        return n;
    }
    // The background's own pieces agree: a bitmap of its size, a texture and an entry covering it.
    static void ExpectOwnPieces(const CBackground& b, int32_t w, int32_t h) {
        // A failed ASSERT leaves only this helper, not the test that called it; it is here to keep
        // the lines below from following a null pointer.
        ASSERT_NE(b.Bitmap(), nullptr);
        EXPECT_EQ(b.Bitmap()->GetWidth(), w);
        EXPECT_EQ(b.Bitmap()->GetHeight(), h);
        EXPECT_EQ(b.width, w);
        EXPECT_EQ(b.height, h);
        EXPECT_TRUE(Texture_IsValid(b.textureId));
        ASSERT_NE(b.entry, nullptr);
        EXPECT_TRUE(b.ownsEntry);
        EXPECT_EQ(b.entry->texture, b.textureId);
        EXPECT_EQ(b.entry->width, w);
        EXPECT_EQ(b.entry->fullHeight, h);
        EXPECT_EQ(b.entry->targetWidth, w);
    }
};

TEST_F(BackgroundRebuildTest, PixelsBecomeAnOwnBitmapTextureAndEntry) {
    const std::vector<uint8_t> px = Pixels(4, 3, 255, 0, 0);
    CBackground plain;
    plain.SetPixels(px.data(), 4, 3, BACKGROUND_PRELOAD);
    ExpectOwnPieces(plain, 4, 3);
    EXPECT_TRUE(plain.preload);
    // In a 4 x 3 image (0, 2) is the blue corner pixel, and the shift by 24 leaves its alpha byte.
    EXPECT_EQ(plain.Bitmap()->Pixel(0, 2) >> 24, 255u) << "kept as it is";
    // The bytes 255, 0, 0, 255 read back as one word with alpha on top, then red, green and blue.
    EXPECT_EQ(plain.Bitmap()->Pixel(1, 1), 0xFFFF0000u);

    CBackground cut;
    cut.SetPixels(px.data(), 4, 3, BACKGROUND_TRANSPARENT);
    EXPECT_TRUE(cut.transparent);
    EXPECT_EQ(cut.Bitmap()->Pixel(0, 2) >> 24, 0u) << "the bottom-left colour is cleared";
    EXPECT_EQ(cut.Bitmap()->Pixel(1, 1) >> 24, 255u);

    // A rebuild lets go of the texture it had.
    const int32_t before = LiveTextures();
    // Only the first 8 bytes of the 4 x 3 buffer are needed for 2 x 1. The count stays equal
    // because one texture goes as another comes.
    plain.SetPixels(px.data(), 2, 1, 0);
    EXPECT_EQ(LiveTextures(), before);
    ExpectOwnPieces(plain, 2, 1);
    plain.Free();
    EXPECT_EQ(LiveTextures(), before - 1);
    EXPECT_EQ(plain.entry, nullptr);
    EXPECT_EQ(plain.textureId, -1);
    EXPECT_EQ(plain.Bitmap(), nullptr);
}

TEST_F(BackgroundRebuildTest, AnImageLargerThanTheDeviceAllowsBecomesOpaqueRed) {
    // The limit is set before graphics start, and both sides of the 40 x 64 bitmap exceed it.
    gpu.caps.maxTextureSize = 32;
    StartGraphics(320, 240);
    mbtest::LogCapture log;
    CBitmap32 big;
    big.InitFilled(40, 64, 0x00FF00);
    CBackground b;
    b.CreateFromBitmap(big, true, false, false);
    EXPECT_TRUE(log.Contains("Error creating background: image width or height exceeds maximum texture size of 32"));
    ExpectOwnPieces(b, 32, 32);
    // The source is green, so red shows that none of its pixels were kept. This is the bottom-left
    // pixel, the one whose colour a transparent background would clear.
    EXPECT_EQ(b.Bitmap()->Pixel(0, 31), 0xFFFF0000u) << "opaque red, whatever the transparent flag says";
    EXPECT_EQ(b.Bitmap()->Pixel(31, 0), 0xFFFF0000u);
}

TEST_F(BackgroundRebuildTest, ImageFilesDecodeBySignatureFromTheSaveAreaFirst) {
    mbtest::FileSandbox box;
    // The two images differ in size and colour, so the result tells which folder's bg.png was
    // read.
    const std::vector<uint8_t> green = mbtest::EncodePng(5, 2, Pixels(5, 2, 0, 255, 0));
    const std::vector<uint8_t> red = mbtest::EncodePng(3, 3, Pixels(3, 3, 255, 0, 0));
    mbtest::FileSandbox::Write(box.Game() + "bg.png", std::string(red.begin(), red.end()));
    mbtest::FileSandbox::Write(box.Game() + "only.png", std::string(red.begin(), red.end()));
    mbtest::FileSandbox::Write(box.Save() + "bg.png", std::string(green.begin(), green.end()));
    mbtest::FileSandbox::Write(box.Game() + "note.png", "not an image at all");
    mbtest::LogCapture log;

    CBackground b;
    ASSERT_TRUE(b.LoadFromFile("bg.png", 0));
    ExpectOwnPieces(b, 5, 2);
    EXPECT_EQ(b.Bitmap()->Pixel(1, 0), 0xFF00FF00u);
    // This name exists only in the game folder, so the load has to fall back to it.
    ASSERT_TRUE(b.LoadFromFile("only.png", 0));
    ExpectOwnPieces(b, 3, 3);

    EXPECT_FALSE(b.LoadFromFile("missing.png", 0));
    // The 3 x 3 image from only.png is still loaded here, which gives the checks below something
    // to find cleared.
    EXPECT_FALSE(b.LoadFromFile("note.png", 0));
    EXPECT_TRUE(log.Contains("Failed to decode background data in note.png"));
    EXPECT_EQ(b.textureId, -1) << "a failed decode leaves no texture";
    EXPECT_EQ(b.entry, nullptr) << "nor an entry naming the texture it had";

    // Image bytes of kinds backgrounds do not read, and bytes cut short.
    EXPECT_FALSE(b.DecodeImage("cut.png", red.data(), static_cast<int32_t>(red.size() / 2), 0));
    const uint8_t qoif[] = {'q', 'o', 'i', 'f', 1, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_FALSE(b.DecodeImage("page.qoi", qoif, sizeof qoif, 0));
    EXPECT_TRUE(log.Contains("Failed to decode background data in page.qoi"));
}

TEST_F(BackgroundRebuildTest, ACopySharesAFileEntryAndCopiesOwnPixels) {
    const std::vector<uint8_t> px = Pixels(4, 4, 10, 20, 30);
    CBackground source;
    source.SetPixels(px.data(), 4, 4, BACKGROUND_PRELOAD);
    CBackground copy;
    copy.Assign(source);
    ExpectOwnPieces(copy, 4, 4);
    EXPECT_NE(copy.textureId, source.textureId);
    EXPECT_NE(copy.entry, source.entry);
    EXPECT_NE(copy.Bitmap(), source.Bitmap());
    EXPECT_TRUE(copy.preload);
    // The source goes first: a texture shared by both would now be invalid.
    source.Free();
    EXPECT_TRUE(Texture_IsValid(copy.textureId)) << "the copy's texture is its own";

    // A background of the game file draws from its page entry: the copy shares it, owns none.
    TexturePageEntry page{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, 0};
    CBackground file;
    file.entry = &page;
    file.width = file.height = 8;
    CBackground shared;
    shared.Assign(file);
    EXPECT_EQ(shared.entry, &page);
    EXPECT_FALSE(shared.ownsEntry);
    EXPECT_EQ(shared.Bitmap(), nullptr);
    EXPECT_EQ(shared.textureId, -1);
    EXPECT_EQ(shared.width, 8);
    // The page is a local variable, so the background lets go of it before its own destructor
    // runs.
    file.entry = nullptr;
    shared.Free();
    EXPECT_EQ(page.width, 8) << "a shared entry is never freed";
}

}  // namespace
