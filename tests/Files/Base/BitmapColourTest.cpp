// Memory bitmaps and raw-pixel images (strides, the block and its header, frames and copies), and
// the colour conversions as tables of values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Files/Base/Colour.h"
#include "Files/Base/TBitmap.h"
#include "Platform/MemoryManager.h"

namespace {

// Reads a 32-bit word of the block in the machine's byte order. The memcpy makes it valid at an
// offset of any alignment.
int32_t HeaderWord(const uint8_t* block, int32_t at) {
    int32_t v;
    std::memcpy(&v, block + at, 4);
    return v;
}

TEST(TBitmap, StridesFollowFormatAndWidth) {
    struct Case {
        int32_t format, width, stride;
    };
    // Rows are not padded to a multiple of four bytes: 3 pixels of 24 bits take 9 bytes, not 12.
    // The unknown format 99 counts as 4 bytes a pixel, so 2 pixels take 8.
    for (const Case& c : {Case{PF_32BIT, 3, 12}, Case{PF_24BIT, 3, 9}, Case{PF_16BIT, 3, 6}, Case{PF_15BIT, 5, 10},
                          Case{PF_8BIT, 7, 7}, Case{PF_4BIT, 10, 5}, Case{PF_1BIT, 10, 1}, Case{PF_1BIT, 16, 2},
                          Case{99, 2, 8}}) {
        TMemoryBitmap b;
        b.SetPixelFormat(c.format);
        b.SetWidth(c.width);
        // Starts at a value no case expects, so a call that leaves the stride unwritten fails. The
        // height is not set here, which shows that the stride does not depend on it.
        int32_t stride = -1;
        b.ScanLine(0, nullptr, &stride);
        EXPECT_EQ(stride, c.stride) << "format " << c.format << " width " << c.width;
    }
    // The last pair asks for 2 bits, which has no format of its own and falls back to 32 bits.
    for (const auto& [bits, format] : std::vector<std::pair<int32_t, int32_t>>{
             {1, PF_1BIT}, {4, PF_4BIT}, {8, PF_8BIT}, {15, PF_15BIT}, {16, PF_16BIT}, {24, PF_24BIT}, {32, PF_32BIT}, {2, PF_32BIT}})
        EXPECT_EQ(TBitmap_FormatFromBits(bits), format) << bits;
}

TEST(TBitmap, FirstScanLineMakesAZeroedBlockWithItsHeader) {
    std::unique_ptr<TMemoryBitmap> b(TBitmap_Create());
    EXPECT_EQ(b->GetPixelFormat(), PF_32BIT);
    // The change count starts at -1 and goes up with each setter, so the width and the height
    // bring it to 1. Making the block in ScanLine does not count, while FreeImage does, which
    // gives the 2 at the end.
    EXPECT_EQ(b->Changes(), -1);
    b->SetWidth(3);
    b->SetHeight(2);
    EXPECT_EQ(b->Changes(), 1);
    uint8_t* row = nullptr;
    int32_t stride = 0;
    uint8_t* pixels = b->ScanLine(1, &row, &stride);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(stride, 12);
    // ScanLine returns the start of the pixels whatever row is asked for, and the row itself comes
    // back through the pointer. Row 1 lies one stride of 12 bytes further on, so rows run from the
    // top down in memory.
    EXPECT_EQ(row, pixels + 12);
    int32_t size = 0;
    const uint8_t* block = b->Block(&size);
    // 52 bytes come before the pixels, and the pixels take 3 * 2 * 4 = 24.
    EXPECT_EQ(size, 52 + 24);
    EXPECT_EQ(pixels, block + 52);
    // The word at 8 is the distance from the block's start to its pixels. The 40-byte header
    // starts at 12 with its own size, and 12 + 40 gives that 52.
    EXPECT_EQ(HeaderWord(block, 8), 52);
    EXPECT_EQ(HeaderWord(block, 12), 40);
    EXPECT_EQ(HeaderWord(block, 16), 3);
    EXPECT_EQ(HeaderWord(block, 20), 2);
    EXPECT_EQ(block[24], 1);   // planes
    EXPECT_EQ(block[26], 32);  // bits per pixel
    for (int32_t i = 0; i < 24; ++i) EXPECT_EQ(pixels[i], 0) << i;
    // Rows outside the bitmap have no pointer; the same block serves every later call.
    EXPECT_EQ(b->ScanLine(2, &row, nullptr), pixels);
    // The pointer still held row 1 from the earlier call, so null here shows that it is cleared
    // and not just left alone.
    EXPECT_EQ(row, nullptr);
    b->ScanLine(-1, &row, nullptr);
    EXPECT_EQ(row, nullptr);
    b->FreeImage();
    EXPECT_EQ(b->Block(&size), nullptr);
    EXPECT_EQ(b->Changes(), 2);
}

TEST(TBitmap, SizesThatMakeNoBlockAreRefused) {
    // Besides the negative sizes there are two that overflow. 0x40000000 pixels of 4 bytes make
    // exactly 2^32 bytes for one row, which wraps to 0 in 32 bits, and 60000 x 60000 x 4 is 14.4
    // billion bytes.
    for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{-4, 2}, {4, -2}, {0x40000000, 4}, {60000, 60000}}) {
        TMemoryBitmap b;
        b.SetWidth(w);
        b.SetHeight(h);
        // A non-null dummy, never read through: ScanLine has to overwrite it with null even when
        // it can make no block.
        uint8_t* row = reinterpret_cast<uint8_t*>(1);
        EXPECT_EQ(b.ScanLine(0, &row, nullptr), nullptr) << w << " x " << h;
        EXPECT_EQ(row, nullptr);
    }
    EXPECT_EQ(TBitmap_CreateFromPixels(nullptr, 4, 4), nullptr);
    EXPECT_EQ(TBitmap_CreateFromPixels(nullptr, -1, 4), nullptr);
}

TEST(TBitmap, ImagesGiveFramesThatAssignCopies) {
    const std::vector<uint32_t> pixels = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00, 0x01020304, 0x05060708};
    std::unique_ptr<TDIBImage> image(TBitmap_CreateFromPixels(pixels.data(), 3, 2));
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(image->IsMultiFrame());
    EXPECT_EQ(image->GetFrameCount(), 1);
    EXPECT_EQ(image->GetFrame(1), nullptr);
    EXPECT_EQ(image->GetFrame(-1), nullptr);
    // GetFrame gives a new bitmap that the caller owns, hence the unique_ptr. Only index 0 exists
    // in a single-frame image; others give null.
    std::unique_ptr<TMemoryBitmap> frame(image->GetFrame(0));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetWidth(), 3);
    EXPECT_EQ(frame->GetHeight(), 2);
    EXPECT_EQ(frame->GetPixelFormat(), PF_32BIT);
    for (int32_t r = 0; r < 2; ++r) {
        uint8_t* row = nullptr;
        frame->ScanLine(r, &row, nullptr);
        EXPECT_EQ(std::memcmp(row, pixels.data() + 3 * r, 12), 0) << r;
    }

    TMemoryBitmap copy;
    // Set to a different format first, so that the check for 32 bits below proves Assign takes
    // over the format of its source.
    copy.SetPixelFormat(PF_8BIT);
    copy.Assign(*frame);
    EXPECT_EQ(copy.GetWidth(), 3);
    EXPECT_EQ(copy.GetHeight(), 2);
    EXPECT_EQ(copy.GetPixelFormat(), PF_32BIT);
    uint8_t* row = nullptr;
    int32_t stride = 0;
    copy.ScanLine(1, &row, &stride);
    EXPECT_EQ(stride, 12);
    EXPECT_EQ(std::memcmp(row, pixels.data() + 3, 12), 0);
    int32_t a = 0, b = 0;
    EXPECT_NE(copy.Block(&a), frame->Block(&b));  // a copy, not a share

    // From a bitmap without block only the size comes along.
    TMemoryBitmap empty;
    empty.SetWidth(5);
    empty.SetHeight(1);
    // The copy still owns the 3 x 2 block from the first Assign. That block has to go, or it would
    // remain beneath a width of 5 that it does not match.
    copy.Assign(empty);
    EXPECT_EQ(copy.Block(&a), nullptr);
    EXPECT_EQ(copy.GetWidth(), 5);
}

TEST(TBitmap, SetDIBRefusesBlocksThatDoNotHoldTheirRows) {
    // The vector is gone when this statement ends, so the image must not depend on its memory
    // afterwards.
    std::unique_ptr<TDIBImage> image(TBitmap_CreateFromPixels(std::vector<uint32_t>(8, 7).data(), 4, 2));
    std::unique_ptr<TMemoryBitmap> frame(image->GetFrame(0));
    int32_t size = 0;
    const uint8_t* block = frame->Block(&size);
    struct Damage {
        int32_t at, value;
    };
    // The undamaged block is 52 + 4 * 2 * 4 = 84 bytes. Pixels starting at 60 would end at 92, a
    // width of 100 needs 800 bytes of rows and a height of 1000 needs 16000, so none of them fits.
    // The last case is a negative width.
    for (const Damage& d : {Damage{8, 60}, Damage{16, 100}, Damage{20, 1000}, Damage{16, -1}}) {
        auto* copy = static_cast<uint8_t*>(MEM_ALLOC(static_cast<size_t>(size)));
        std::memcpy(copy, block, static_cast<size_t>(size));
        std::memcpy(copy + d.at, &d.value, 4);
        TMemoryBitmap b;
        EXPECT_EQ(b.SetDIB(copy, size), 0) << d.at << " = " << d.value;
        EXPECT_EQ(b.Block(nullptr), nullptr);
    }
    auto* good = static_cast<uint8_t*>(MEM_ALLOC(static_cast<size_t>(size)));
    std::memcpy(good, block, static_cast<size_t>(size));
    TMemoryBitmap b;
    // On success the result equals the length of a row, 4 pixels * 4 bytes = 16, where a refused
    // block gives 0.
    EXPECT_EQ(b.SetDIB(good, size), 16);
    EXPECT_EQ(b.GetWidth(), 4);
}

TEST(Colour, HsvRoundTripsAndComponentsByTable) {
    struct Case {
        uint32_t colour;
        float h, s, v;
        uint32_t back;  // the colour made again from the rounded components
    };
    // Colours hold red in the low byte and blue in the high one, and hue runs over 0 to 255
    // instead of degrees, so a sixth of the circle is 42.5. Worked for 0x804000: blue 128, green
    // 64, red 0 lies 3.5 sixths round, and 3.5 * 42.5 = 148.75.
    for (const Case& c : {Case{0x000000, 0, 0, 0, 0x000000}, Case{0xFFFFFF, 0, 0, 255, 0xFFFFFF},
                          Case{0x00FFFF, 42.5f, 255, 255, 0x00FFFF}, Case{0xFF00FF, 212.5f, 255, 255, 0xFF00FF},
                          Case{0x804000, 148.75f, 255, 128, 0x804000}, Case{0x0000FF, 0, 255, 255, 0x0000FF}}) {
        const ColourHSV hsv = Colour_RGBToHSV(c.colour);
        EXPECT_NEAR(hsv.hue, c.h, 1e-3) << std::hex << c.colour;
        EXPECT_NEAR(hsv.saturation, c.s, 1e-3) << std::hex << c.colour;
        EXPECT_NEAR(hsv.value, c.v, 1e-3) << std::hex << c.colour;
        EXPECT_EQ(Colour_HSVToRGB(hsv), c.back) << std::hex << c.colour;
        const uint8_t bgr[3] = {static_cast<uint8_t>(c.colour >> 16), static_cast<uint8_t>(c.colour >> 8),
                                static_cast<uint8_t>(c.colour)};
        const ColourHSV fromBytes = Colour_BGRToHSV(bgr);
        // Compared exactly, unlike the table values above: both entry points have to arrive at the
        // same float for the same colour.
        EXPECT_EQ(fromBytes.hue, hsv.hue);
        uint8_t out[3];
        Colour_HSVToBGR(hsv, out);
        EXPECT_EQ(Colour_FromBytes(out), c.back);
    }
}

TEST(Colour, MultiplyMergeAndByteTriples) {
    struct Mul {
        uint32_t a, b, product;
    };
    // Each channel is a * b / 255 with the fraction dropped: 0x80 * 0x80 = 16384, and 16384 / 255
    // = 64.25 gives 0x40. The last row uses a different factor in each channel, so mixed-up
    // channels would show.
    for (const Mul& m : {Mul{0xFFFFFF, 0x123456, 0x123456}, Mul{0x000000, 0xFFFFFF, 0x000000},
                         Mul{0x808080, 0x808080, 0x404040}, Mul{0x0000FF, 0x00FF00, 0x000000},
                         Mul{0xFF7F01, 0x02FFFF, 0x027F01}}) {
        EXPECT_EQ(Colour_Multiply(m.a, m.b), m.product) << std::hex << m.a << " x " << m.b;
        EXPECT_EQ(Colour_Multiply(m.b, m.a), m.product);
    }
    EXPECT_EQ(Colour_Multiply(0xFF123456u, 0xFFFFFFFFu), 0x123456u);  // no fourth channel

    const uint8_t black[3] = {0, 0, 0}, red[3] = {0, 0, 255}, mixed[3] = {0x10, 0x20, 0x30};
    uint8_t out[3];
    Colour_MergeBGR(out, black, red, 0.5f);
    // Half of 255 is 127.5 and the result is 0x80 = 128, so merging rounds where multiplying cuts
    // off.
    EXPECT_EQ(Colour_FromBytes(out), 0x000080u);
    Colour_MergeBGR(out, black, mixed, 1.0f);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>({0x10, 0x20, 0x30}));
    Colour_SwapBGR(out, mixed);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), std::vector<uint8_t>({0x30, 0x20, 0x10}));
    uint8_t inPlace[3] = {1, 2, 3};
    // Source and destination are the same array here, so the swap must read both outer bytes
    // before it writes either.
    Colour_SwapBGR(inPlace, inPlace);
    EXPECT_EQ(std::vector<uint8_t>(inPlace, inPlace + 3), std::vector<uint8_t>({3, 2, 1}));
    EXPECT_EQ(Colour_FromBytes(mixed), 0x102030u);
}

}  // namespace
