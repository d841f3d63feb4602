/*
 * Checks the image decoders on small files built in memory by the test writers, so the expected
 * pixels are known or can be worked out by hand. Most tests go through Image_Decode or ReadGIF and
 * pass the result to Take, which copies the pixels and frees the decoder's block. DecodePNG works
 * differently: its pixels stay with the decoder until ReleasePNGDecode. The decode jobs are run
 * directly as functions and report through a callback that fills a JobResult. The global texture
 * scale is shared state, so the test that changes it restores it through a guard.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"
#include "support/ImageWriters.h"

namespace {

// The ok flag is separate from the pixels so that a failed decode can be told from an image whose
// contents are merely wrong.
struct Decoded {
    std::vector<uint8_t> pixels;
    int32_t w = -1, h = -1;
    bool ok = false;
};

// Takes ownership of p: the pixels are copied into a vector of w * h * 4 bytes and the block is
// freed here. For a null p the size is kept, ok stays false and the pixels stay empty.
Decoded Take(uint8_t* p, int32_t w, int32_t h) {
    Decoded d;
    d.w = w;
    d.h = h;
    if (p) {
        d.ok = true;
        d.pixels.assign(p, p + static_cast<size_t>(w) * h * 4);
        MemoryManager::Free(p);
    }
    return d;
}

// No format is passed in, so PNG, JPEG and GIF data all go through this one entry and are told
// apart by their bytes.
Decoded DecodeAny(const std::vector<uint8_t>& bytes) {
    int32_t w, h;
    uint8_t* p = Image_Decode(bytes.data(), static_cast<int32_t>(bytes.size()), &w, &h);
    return Take(p, w, h);
}

std::vector<uint8_t> Rgba(std::initializer_list<uint8_t> v) { return v; }

// Each PNG kind, 2 x 1 pixels, against the RGBA it stands for.
TEST(PngDecode, EveryColourTypeAndDepthBecomesEightBitRgba) {
    struct Case {
        const char* what;
        int type, depth;
        // The packed bytes of the row, before any expansion. Grey 4 with 0xF3 holds samples 15 and
        // 3, which scale by 17 to 255 and 51. The 2-bit palette byte 0x40 starts with 01 and 00,
        // so entry 1 comes first and entry 0 second. Of a 16-bit sample the high byte is kept:
        // 0x1234 gives 0x12.
        std::vector<uint8_t> samples;
        std::vector<uint8_t> expected;
        // The alpha list may be shorter than the palette. In the case with alpha it holds only 40
        // for entry 0, and entry 1 becomes opaque.
        std::vector<uint8_t> palette = {}, paletteAlpha = {};
    };
    const Case cases[] = {
        {"grey 8", 0, 8, {10, 200}, Rgba({10, 10, 10, 255, 200, 200, 200, 255})},
        {"grey 1", 0, 1, {0x80}, Rgba({255, 255, 255, 255, 0, 0, 0, 255})},
        {"grey 4", 0, 4, {0xF3}, Rgba({255, 255, 255, 255, 51, 51, 51, 255})},
        {"grey 16", 0, 16, {0x12, 0x34, 0xFF, 0xFF}, Rgba({0x12, 0x12, 0x12, 255, 255, 255, 255, 255})},
        {"grey+alpha 8", 4, 8, {9, 100, 50, 0}, Rgba({9, 9, 9, 100, 50, 50, 50, 0})},
        {"rgb 8", 2, 8, {1, 2, 3, 4, 5, 6}, Rgba({1, 2, 3, 255, 4, 5, 6, 255})},
        {"rgba 16", 6, 16, {1, 0, 2, 0, 3, 0, 4, 0, 0xAA, 0, 0xBB, 0, 0xCC, 0, 0xDD, 0},
         Rgba({1, 2, 3, 4, 0xAA, 0xBB, 0xCC, 0xDD})},
        {"palette with alpha", 3, 8, {0, 1}, Rgba({10, 20, 30, 40, 50, 60, 70, 255}), {10, 20, 30, 50, 60, 70}, {40}},
        {"palette 2-bit opaque", 3, 2, {0x40}, Rgba({10, 20, 30, 255, 50, 60, 70, 255}), {50, 60, 70, 10, 20, 30}},
    };
    for (const Case& c : cases) {
        mbtest::PngOptions o;
        o.colourType = c.type;
        o.bitDepth = c.depth;
        o.palette = c.palette;
        o.paletteAlpha = c.paletteAlpha;
        const Decoded d = DecodeAny(mbtest::EncodePngRaw(2, 1, c.samples, o));
        ASSERT_TRUE(d.ok) << c.what;
        EXPECT_EQ(d.pixels, c.expected) << c.what;
    }
}

TEST(PngDecode, InterlacedImageMatchesItsPixels) {
    // Neither 13 nor 11 is a multiple of 8, the size of the interlace pattern, so the passes also
    // have to cope with cut-off blocks at the right and bottom edges.
    const std::vector<uint8_t> rgba = mbtest::GradientRgba(13, 11, true);
    mbtest::PngOptions o;
    o.interlace = true;
    const Decoded d = DecodeAny(mbtest::EncodePngRaw(13, 11, rgba, o));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, rgba);
}

// A truncated image of any kind is a failure, never a read past the end (the sanitizer build
// watches the reads).
TEST(ImageDecode, EveryTruncationFails) {
    const std::vector<uint8_t> rgba = mbtest::GradientRgba(9, 5, false);
    std::vector<uint8_t> grey(9 * 5);
    // The largest value is 44 * 5 = 220, so nothing wraps in a byte.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 5);
    mbtest::GifFrame frame{.left = 0, .top = 0, .width = 9, .height = 5, .indices = std::vector<uint8_t>(45, 1)};
    const std::vector<std::vector<uint8_t>> images = {
        mbtest::EncodePng(9, 5, rgba),
        mbtest::EncodeJpeg(9, 5, 1, grey),
        mbtest::EncodeGif(9, 5, {0, 0, 0, 255, 0, 0}, {frame}),
    };
    for (const auto& img : images) {
        // The whole image must decode first; otherwise the failures below would prove nothing
        // about the truncation.
        ASSERT_TRUE(DecodeAny(img).ok);
        // Prefixes run from the empty one to the one lacking the last two bytes. Each is copied to
        // a vector of its own, so a read past n leaves that allocation and does not run on into
        // the rest of the image.
        for (size_t n = 0; n + 1 < img.size(); ++n)
            EXPECT_FALSE(DecodeAny(std::vector<uint8_t>(img.begin(), img.begin() + n)).ok)
                << "kind byte " << int(img[0]) << " prefix " << n;
    }
}

TEST(PngDecode, SizeOfSomethingElseFailsWithLogLines) {
    const std::vector<uint8_t> jpeg = mbtest::EncodeJpeg(4, 4, 1, std::vector<uint8_t>(16, 7));
    // Starts at 0 so that the -1 seen after the failure must have been written by the call.
    int32_t w = 0, h = 0;
    EXPECT_FALSE(GetPNGSize(jpeg.data(), static_cast<int32_t>(jpeg.size()), &w, &h));
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    const std::vector<uint8_t> png = mbtest::EncodePng(7, 3, mbtest::GradientRgba(7, 3, false));
    EXPECT_TRUE(GetPNGSize(png.data(), static_cast<int32_t>(png.size()), &w, &h));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 3);
}

// Restores the scale in the destructor because a failing ASSERT returns from the test at once, and
// the scale is global to all later decodes.
struct ScaleGuard {
    explicit ScaleGuard(int32_t s) { Texture_SetGlobalScale(s); }
    ~ScaleGuard() { Texture_SetGlobalScale(1); }
};

TEST(PngDecode, HalvingByTheGlobalScale) {
    // A scale of 4 asks for two halvings: 64 x 32 becomes 32 x 16 and then 16 x 8. A 3 x 3 image
    // truncates to 1 x 1 and stops there, and 5 x 1 is left alone because its height cannot be
    // halved.
    ScaleGuard scale(4);
    struct Case {
        int w, h, ew, eh;
    };
    for (const Case c : {Case{64, 32, 16, 8}, Case{3, 3, 1, 1}, Case{5, 1, 5, 1}}) {
        const std::vector<uint8_t> png = mbtest::EncodePng(c.w, c.h, mbtest::GradientRgba(c.w, c.h, true));
        int32_t w, h;
        ASSERT_NE(DecodePNG(png.data(), static_cast<int32_t>(png.size()), &w, &h, true), nullptr);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.eh);
        // The pixels belong to the decoder, so they are released through it and not through
        // MemoryManager.
        ReleasePNGDecode();
        // Without the halve flag the image keeps its size.
        ASSERT_NE(DecodePNG(png.data(), static_cast<int32_t>(png.size()), &w, &h, false), nullptr);
        EXPECT_EQ(w, c.w);
        ReleasePNGDecode();
    }
}

TEST(PngDecode, EachCallDecodesItsOwnDataEvenWhenNotReleased) {
    const std::vector<uint8_t> a = mbtest::EncodePng(2, 2, std::vector<uint8_t>(16, 10));
    const std::vector<uint8_t> b = mbtest::EncodePng(3, 1, std::vector<uint8_t>(12, 200));
    int32_t w, h;
    // Left unreleased on purpose. If the second call still served this image, the width would be 2
    // and the first byte 10, not 3 and 200.
    DecodePNG(a.data(), static_cast<int32_t>(a.size()), &w, &h, false);
    const uint8_t* p = DecodePNG(b.data(), static_cast<int32_t>(b.size()), &w, &h, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(p[0], 200);
    ReleasePNGDecode();
}

TEST(HalfTexture, BoxFilterTruncatesEachChannel) {
    std::vector<uint8_t> px = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255, 1, 3, 0, 0};
    // Source and destination are the same memory, so the filter must work in place. Red is (255 +
    // 255 + 0 + 1) / 4 = 127.75, cut to 127; green is 3 / 4, cut to 0; alpha is 765 / 4 = 191.25,
    // cut to 191.
    HalfTextureRGBA(1, 1, px.data(), 2, 2, px.data());
    EXPECT_EQ(Rgba({px[0], px[1], px[2], px[3]}), Rgba({127, 0, 0, 191}));
}

// JPEG pixels against the library's own command-line decoder, byte for byte.
TEST(JpegDecode, MatchesDjpeg) {
    if (::access("/usr/bin/djpeg", X_OK) != 0) GTEST_SKIP() << "djpeg is not installed";
    const std::vector<uint8_t> rgba = mbtest::GradientRgba(23, 17, false);
    std::vector<uint8_t> rgb;
    // The JPEG writer is given three channels, so the alpha of each pixel is dropped.
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
    for (bool progressive : {false, true}) {
        const std::vector<uint8_t> jpeg = mbtest::EncodeJpeg(23, 17, 3, rgb, 75, progressive);
        // An array and not a pointer to a literal, because mkstemp writes the chosen name over the
        // X's.
        char path[] = "/tmp/mbjpegXXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, jpeg.data(), jpeg.size()), static_cast<ssize_t>(jpeg.size()));
        ::close(fd);
        FILE* pipe = ::popen((std::string("/usr/bin/djpeg -pnm ") + path).c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        int w = 0, h = 0, max = 0;
        ASSERT_EQ(std::fscanf(pipe, "P6 %d %d %d", &w, &h, &max), 3);
        // Exactly one whitespace byte separates the maximum value from the pixels. Trailing white
        // space in the scan format would skip further and swallow pixel bytes that happen to look
        // like blanks.
        std::fgetc(pipe);
        std::vector<uint8_t> ref(static_cast<size_t>(w) * h * 3);
        ASSERT_EQ(std::fread(ref.data(), 1, ref.size(), pipe), ref.size());
        ::pclose(pipe);
        ::unlink(path);

        const Decoded d = DecodeAny(jpeg);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.w, w);
        for (size_t i = 0; i < ref.size() / 3; ++i) {
            // The reference has three bytes per pixel and the decoder's output four, so the alpha
            // is checked on its own.
            ASSERT_EQ(0, std::memcmp(&d.pixels[i * 4], &ref[i * 3], 3)) << "pixel " << i;
            ASSERT_EQ(d.pixels[i * 4 + 3], 255);
        }
    }
}

TEST(JpegDecode, GreyGivesEqualChannels) {
    std::vector<uint8_t> grey(8 * 8);
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(i * 4);
    const Decoded d = DecodeAny(mbtest::EncodeJpeg(8, 8, 1, grey));
    ASSERT_TRUE(d.ok);
    // JPEG is lossy, so the channels are compared with each other and not with the grey values
    // that went in.
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(d.pixels[4 * i], d.pixels[4 * i + 1]);
        EXPECT_EQ(d.pixels[4 * i], d.pixels[4 * i + 2]);
        EXPECT_EQ(d.pixels[4 * i + 3], 255);
    }
}

// A refused GIF comes back as an empty vector. The width is handed out only when asked for.
std::vector<uint8_t> DecodeGif(const std::vector<uint8_t>& gif, bool bleed, int32_t* w = nullptr) {
    int32_t ww, hh;
    uint8_t* p = ReadGIF(gif.data(), static_cast<int32_t>(gif.size()), &ww, &hh, false, bleed);
    Decoded d = Take(p, ww, hh);
    if (w) *w = ww;
    return d.pixels;
}

TEST(GifDecode, TransparencyAndBleed) {
    // Palette: 0 red, 1 blue, 2 green (transparent). Middle pixel transparent between red and blue.
    const std::vector<uint8_t> palette = {255, 0, 0, 0, 0, 255, 0, 255, 0};
    mbtest::GifFrame f{.left = 0, .top = 0, .width = 3, .height = 1, .indices = {0, 2, 1}};
    // The first number switches transparency on and the second is the palette index it applies to,
    // here green.
    f.controls = {{1, 2}};
    const std::vector<uint8_t> gif = mbtest::EncodeGif(3, 1, palette, {f});
    const std::vector<uint8_t> plain = DecodeGif(gif, false);
    ASSERT_EQ(plain.size(), 12u);
    // Without bleeding the transparent pixel keeps its palette colour, and only its alpha is 0.
    EXPECT_EQ(Rgba({plain[4], plain[5], plain[6], plain[7]}), Rgba({0, 255, 0, 0}));
    const std::vector<uint8_t> bled = DecodeGif(gif, true);
    // With bleeding its colour is the mean of its neighbours, red and blue: 255 / 2 gives 127 in
    // both channels. It is still transparent; only the hidden colour changes.
    EXPECT_EQ(Rgba({bled[4], bled[5], bled[6], bled[7]}), Rgba({127, 0, 127, 0}));
    EXPECT_EQ(bled[3], 255);
}

TEST(GifDecode, LastControlBlockWinsAndImagesAreComposedIntoTheScreen) {
    const std::vector<uint8_t> palette = {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40};
    // A 2 x 1 image placed at (1, 1) in a 4 x 3 screen, so the result must have the screen's size
    // and not the image's.
    mbtest::GifFrame f{.left = 1, .top = 1, .width = 2, .height = 1, .indices = {1, 2}};
    f.controls = {{1, 1}, {1, 2}};  // the second names index 2
    int32_t w = 0;
    const std::vector<uint8_t> px = DecodeGif(mbtest::EncodeGif(4, 3, palette, {f}), false, &w);
    ASSERT_EQ(w, 4);
    ASSERT_EQ(px.size(), 4u * 3 * 4);
    // Red and alpha are enough, since each palette entry is a grey with a red value of its own.
    auto at = [&](int x, int y) { return Rgba({px[(y * 4 + x) * 4], px[(y * 4 + x) * 4 + 3]}); };
    EXPECT_EQ(at(0, 0), Rgba({0, 0}));     // outside the image: untouched
    EXPECT_EQ(at(1, 1), Rgba({20, 255}));  // index 1 is opaque
    EXPECT_EQ(at(2, 1), Rgba({30, 0}));    // index 2 is transparent
}

TEST(GifDecode, RefusesAGifWithoutImageOrWithAnOversizedOne) {
    EXPECT_TRUE(DecodeGif(mbtest::EncodeGif(4, 4, {0, 0, 0, 1, 1, 1}, {}), false).empty());
    mbtest::GifFrame big{.left = 0, .top = 0, .width = 1, .height = 1, .indices = {0}};
    std::vector<uint8_t> gif = mbtest::EncodeGif(2, 2, {0, 0, 0, 1, 1, 1}, {big});
    // The six-byte signature comes first, so bytes 6 and 7 are the screen width, low byte first.
    gif[6] = 0xFF;  // screen width 0xFFFF: past the device maximum
    gif[7] = 0xFF;
    EXPECT_TRUE(DecodeGif(gif, false).empty());
}

struct JobResult {
    std::atomic<int> calls{0};
    uint8_t* pixels = nullptr;
    int32_t w = 0, h = 0;
};

// The user value carries the address of a JobResult, which must outlive the job. The count is
// raised last, after the fields it announces are in place.
void Record(uint8_t* pixels, int32_t w, int32_t h, uint64_t user) {
    auto* r = reinterpret_cast<JobResult*>(user);
    r->pixels = pixels;
    r->w = w;
    r->h = h;
    r->calls++;
}

TEST(DecodeJobs, CallBackOnceWithPixelsOrFailure) {
    const std::vector<uint8_t> png = mbtest::EncodePng(5, 4, mbtest::GradientRgba(5, 4, true));
    std::vector<uint8_t> damaged = png;
    // The closing IEND chunk takes the last 12 bytes and the checksum of the image data the 4
    // before it, so 20 bytes back lies just inside the compressed data.
    damaged[damaged.size() - 20] ^= 0xFF;  // inside the image data, after a sound header
    struct Case {
        void (*body)(void*);
        const std::vector<uint8_t>* data;
        bool ok;
    };
    const std::vector<uint8_t> qoif = mbtest::EncodeQoif(5, 4, mbtest::GradientRgba(5, 4, true));
    for (const Case c : {Case{DecodePNGJob, &png, true}, Case{DecodePNGJob, &damaged, false},
                         Case{DecodeQOIFJob, &qoif, true}, Case{DecodeJPEGJob, &png, false}}) {
        JobResult r;
        // The job is made on the heap and handed to the body; the test does not touch it again.
        auto* job = new ImageDecodeJob{c.data->data(), static_cast<int32_t>(c.data->size()), false, Record,
                                       reinterpret_cast<uint64_t>(&r)};
        c.body(job);
        // Checked as soon as the body returns, so the callback must have come by then, and for
        // failures too.
        EXPECT_EQ(r.calls.load(), 1);
        EXPECT_EQ(r.pixels != nullptr, c.ok);
        if (c.ok) {
            EXPECT_EQ(r.w, 5);
            EXPECT_EQ(r.h, 4);
        } else if (c.body == DecodePNGJob) {
            // Only the PNG job's size is checked after a failure; for the failing JPEG job the
            // null pixels are the whole test.
            EXPECT_EQ(r.w, -1);
            EXPECT_EQ(r.h, -1);
        }
        // The callback's receiver owns the pixels. In the failing cases the pointer passed here is
        // null.
        MemoryManager::Free(r.pixels);
    }
}

}  // namespace
