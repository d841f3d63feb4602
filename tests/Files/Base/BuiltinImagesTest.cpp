/*
 * Checks the block of built-in pictures: a table of sizes and offsets followed by the images it
 * describes. The tests read the raw bytes through the small helpers at the top, so the layout is
 * checked independently of the library's own decoder. Entries 0 to 15 are raw pixels behind a
 * 16-byte header, the last of them a sheet of debug glyphs, and entry 16 is a PNG that is unpacked
 * here with zlib. Shapes are judged by their alpha alone, because the colour channels of the raw
 * images are white throughout.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/BuiltinImages.h"
#include "Files/Graphics_API/TexturesM.h"

namespace {

uint32_t LE32(const uint8_t* p)
{
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more would
    // otherwise move into the sign bit of an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t BE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// Alpha of one texel of a raw entry, found from the width in the image's own header. It checks no
// bounds and must not be used on entry 16, which has no such header.
uint8_t Alpha(int entry, int x, int y)
{
    const uint8_t* image = BuiltinImage_Data(entry);
    const int width = static_cast<int>(LE32(image + 4));
    return image[16 + (y * width + x) * 4 + 3];
}

TEST(BuiltinImages, BlockHoldsSeventeenImagesBackToBackAfterItsTable)
{
    const int32_t total = BuiltinImage_Init();
    const uint8_t* block = BuiltinImage_Block();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(LE32(block), 17u);

    // The table is a count followed by 17 pairs of size and offset, so the first image starts at 4
    // + 17 * 8 = 140.
    uint32_t expectedOffset = 4 + 17 * 8;
    for (int i = 0; i < 17; ++i) {
        const uint32_t size = LE32(block + 4 + i * 8);
        const uint32_t offset = LE32(block + 8 + i * 8);
        EXPECT_EQ(offset, expectedOffset) << "entry " << i;
        EXPECT_EQ(BuiltinImage_Data(i), block + offset);
        EXPECT_EQ(BuiltinImage_Size(i), static_cast<int32_t>(size));
        if (i < 15) {
            // A header of 16 bytes plus 64 * 64 * 4 = 16384 bytes of pixels. In the same way entry
            // 15 is 16 + 256 * 128 * 4 = 131088.
            EXPECT_EQ(size, 16400u) << "entry " << i;
        } else if (i == 15) {
            EXPECT_EQ(size, 131088u);
        }
        expectedOffset = offset + size;
    }
    // After the loop the expected offset is the end of the last image, so the total counts the
    // table as well as the images.
    EXPECT_EQ(static_cast<uint32_t>(total), expectedOffset);
    EXPECT_EQ(BuiltinImage_Init(), total);  // built once
}

TEST(BuiltinImages, IndicesOutsideTheTableGiveNothing)
{
    // 17 is the first index past the table. The two extremes catch a bounds check that does
    // arithmetic on the index and overflows.
    for (int32_t index : {-1, 17, 18, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(BuiltinImage_Data(index), nullptr) << index;
        EXPECT_EQ(BuiltinImage_Size(index), 0) << index;
        EXPECT_EQ(BuiltinImage_Decode(index, nullptr), nullptr) << index;
    }
}

TEST(BuiltinImages, ContainsCoversExactlyTheBlock)
{
    const int32_t total = BuiltinImage_Init();
    const uint8_t* block = BuiltinImage_Block();
    EXPECT_TRUE(BuiltinImage_Contains(block));
    EXPECT_TRUE(BuiltinImage_Contains(block + 4));
    // The last byte of the last image too, not only up to the sum of the image sizes.
    EXPECT_TRUE(BuiltinImage_Contains(block + total - 1));
    // The range is half open: one past the last byte is already outside.
    EXPECT_FALSE(BuiltinImage_Contains(block + total));
    EXPECT_FALSE(BuiltinImage_Contains(block - 1));
    EXPECT_FALSE(BuiltinImage_Contains(nullptr));
    // The same bytes at another address are not part of the block, so the answer must come from
    // the address and not from the content.
    const std::vector<uint8_t> copy(BuiltinImage_Data(3), BuiltinImage_Data(3) + 64);
    EXPECT_FALSE(BuiltinImage_Contains(copy.data()));
    for (int i = 0; i < 17; ++i)
        EXPECT_TRUE(BuiltinImage_Contains(BuiltinImage_Data(i) + 16)) << "pixels of entry " << i;
}

TEST(BuiltinImages, RawImagesCarryTheirHeaderAndWhitePixels)
{
    for (int i = 0; i <= 15; ++i) {
        const uint8_t* image = BuiltinImage_Data(i);
        const uint32_t width = LE32(image + 4), height = LE32(image + 8);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image), 4), "RAW ") << "entry " << i;
        EXPECT_EQ(LE32(image + 12), 0u) << "entry " << i;  // kind 0: 32-bit pixels
        EXPECT_EQ(width, i == 15 ? 256u : 64u);
        EXPECT_EQ(height, i == 15 ? 128u : 64u);
        EXPECT_EQ(16 + width * height * 4, static_cast<uint32_t>(BuiltinImage_Size(i)));
        bool white = true;
        // Fully transparent texels are included, so their colour has to be white too even though
        // it cannot be seen.
        for (uint32_t p = 0; p < width * height; ++p)
            white = white && image[16 + p * 4] == 0xFF && image[17 + p * 4] == 0xFF && image[18 + p * 4] == 0xFF;
        EXPECT_TRUE(white) << "entry " << i << ": tinting needs white colour channels";
    }
    // Entry 0 is opaque white throughout.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(Alpha(0, x, y), 0xFF);
}

TEST(BuiltinImages, ShapesAreDistinctCentredAndClearAtTheEdges)
{
    // Entry, whether its centre is fully opaque (filled shapes) or fully clear (outlines); -1: soft,
    // neither.
    struct Case {
        int entry;
        const char* name;
        int centre;
    };
    const Case cases[] = {
        {1, "pixel", 255},   {2, "disk", 255},    {3, "square", 255}, {4, "line", 255},   {5, "star", 255},
        {6, "circle", 0},    {7, "ring", 0},      {8, "sphere", 255}, {9, "flare", -1},   {10, "spark", 255},
        {11, "explosion", 255}, {12, "cloud", -1}, {13, "smoke", -1},  {14, "snow", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int inked = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint8_t a = Alpha(c.entry, x, y);
                inked += a != 0;
                // A shape drawn on a quad must not show the quad's edges.
                if (x == 0 || y == 0 || x == 63 || y == 63) {
                    ASSERT_EQ(a, 0) << "edge texel " << x << "," << y;
                }
                // Symmetric about the vertical axis except where noise makes the shape.
                if (c.entry < 11) {
                    // Column x is paired with 63 - x, so the axis runs between columns 31 and 32.
                    ASSERT_EQ(a, Alpha(c.entry, 63 - x, y)) << x << "," << y;
                }
            }
        EXPECT_GT(inked, 0);
        if (c.centre >= 0)
            EXPECT_EQ(Alpha(c.entry, 32, 32), c.centre);
        else
            EXPECT_TRUE(Alpha(c.entry, 32, 32) > 0 && Alpha(c.entry, 32, 32) < 255);
    }
    // Compares every pair of shapes once, leaving out the 16-byte headers, which are alike for all
    // of them.
    for (int a = 1; a <= 14; ++a)
        for (int b = a + 1; b <= 14; ++b)
            EXPECT_NE(memcmp(BuiltinImage_Data(a) + 16, BuiltinImage_Data(b) + 16, 64 * 64 * 4), 0)
                << "entries " << a << " and " << b << " are the same picture";
}

TEST(BuiltinImages, DebugFontKeepsEachGlyphInsideItsCell)
{
    // Counts the texels with ink in one glyph's cell. With insideOnly set, only ink outside
    // columns 3 to 12 and rows 1 to 14 counts, so 0 means that the glyph keeps to its area.
    auto cellInk = [](int code, bool insideOnly) {
        int ink = 0;
        // The sheet has 16 cells of 16 x 16 in a row and starts at code 32. For 'A', code 65, the
        // cell number is 33, so column 1 and row 2 give the corner (16, 32).
        const int cx = (code - 32) % 16 * 16, cy = (code - 32) / 16 * 16;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const bool inside = x >= 3 && x <= 12 && y >= 1 && y <= 14;
                if (Alpha(15, cx + x, cy + y) != 0 && (!insideOnly || !inside))
                    ++ink;
            }
        return ink;
    };
    for (int code = 32; code <= 136; ++code) {
        EXPECT_EQ(cellInk(code, true), 0) << "code " << code << " spills out of its ink area";
        // The space and the codes from 127 to 136 have cells as well, but these must be empty.
        const bool printable = code > 32 && code < 127;
        EXPECT_EQ(cellInk(code, false) > 0, printable) << "code " << code;
    }
    // '|' is a full-height bar in the middle column of the glyph.
    const int cx = (int('|') - 32) % 16 * 16, cy = (int('|') - 32) / 16 * 16;
    for (int y = 1; y <= 14; ++y) {
        EXPECT_EQ(Alpha(15, cx + 7, cy + y), 0xFF) << y;
        EXPECT_EQ(Alpha(15, cx + 6, cy + y), 0) << y;
    }
}

TEST(BuiltinImages, IconIsAValidRgbaPngOf64By64)
{
    const uint8_t* png = BuiltinImage_Data(16);
    const int32_t size = BuiltinImage_Size(16);
    // The smallest possible file: the signature of 8, IHDR with 12 + 13 = 25, an empty IDAT of 12
    // and IEND of 12.
    ASSERT_GT(size, 8 + 25 + 12 + 12);
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_EQ(memcmp(png, signature, 8), 0);

    // Walk the chunks, checking every CRC, and gather the compressed data.
    std::vector<uint8_t> idat;
    std::vector<std::string> types;
    int32_t pos = 8;
    while (pos + 12 <= size) {
        const uint32_t length = BE32(png + pos);
        // Must come before the CRC is read, as it proves that the whole chunk lies within the
        // image. The sum is done in 64 bits so that a huge length cannot wrap round and pass.
        ASSERT_LE(pos + 12 + static_cast<int64_t>(length), size);
        const std::string type(reinterpret_cast<const char*>(png + pos + 4), 4);
        types.push_back(type);
        // A PNG chunk's CRC covers its type and its data but not the length field, hence the start
        // at 4 and the 4 extra bytes.
        const uint32_t crc = static_cast<uint32_t>(crc32(0, png + pos + 4, length + 4));
        EXPECT_EQ(BE32(png + pos + 8 + length), crc) << type;
        if (type == "IHDR") {
            ASSERT_EQ(length, 13u);
            EXPECT_EQ(BE32(png + pos + 8), 64u);
            EXPECT_EQ(BE32(png + pos + 12), 64u);
            EXPECT_EQ(png[pos + 16], 8);  // bits per channel
            EXPECT_EQ(png[pos + 17], 6);  // RGBA
        } else if (type == "IDAT") {
            // A PNG may split its one compressed stream over several IDAT chunks, so the pieces
            // are joined before unpacking.
            idat.insert(idat.end(), png + pos + 8, png + pos + 8 + length);
        }
        pos += 12 + static_cast<int32_t>(length);
    }
    EXPECT_EQ(pos, size) << "bytes after the last chunk";
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "IHDR");
    EXPECT_EQ(types.back(), "IEND");

    // Each row is a filter byte and 64 * 4 bytes of pixels, 64 * 257 = 16448 in all. The spare
    // byte lets a stream that is one byte too long unpack and then fail the size check.
    std::vector<uint8_t> rows(64 * (1 + 64 * 4) + 1);
    uLongf rowsSize = rows.size();
    ASSERT_EQ(uncompress(rows.data(), &rowsSize, idat.data(), idat.size()), Z_OK);
    ASSERT_EQ(rowsSize, 64u * (1 + 64 * 4));
    int opaque = 0;
    for (int y = 0; y < 64; ++y) {
        const uint8_t* row = rows.data() + y * (1 + 64 * 4);
        EXPECT_LE(row[0], 4) << "filter type of row " << y;
        for (int x = 0; x < 64; ++x)
            opaque += row[1 + x * 4 + 3] == 0xFF;
    }
    EXPECT_GT(opaque, 0);
}

}  // namespace
