// The buffer class: element encodings, growth, wrapping, alignment, copies and fills.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Convert.h"
#include "support/ValueMakers.h"

namespace {

using mbtest::Real;

// Exercises the buffer objects directly, without the id table or the script layer, by writing,
// seeking and reading back and by looking at the raw block. The helpers wrap numbers and text into
// values and reduce a read to a short string holding its result code and value. A code of 0 means
// success and negative codes are refusals, which should leave the bytes as they were. Writing
// moves the cursor, so a test that reads its own data back has to seek first. The last tests push
// sizes and cursors to their extremes to show that each operation still ends.
std::vector<uint8_t> Bytes(const IBuffer& b, int32_t from, int32_t count) {
    return std::vector<uint8_t>(b.m_data + from, b.m_data + from + count);
}

// The value read back, as "kind value".
std::string ReadBack(IBuffer& b, int32_t type) {
    // The value starts as undefined so that it is valid for Read to replace and for RValue_Free to
    // release, even when Read refuses. A refused read still shows a value: "-1 num -3" is code -1
    // with the number -3.
    RValue v;
    RValue_SetUndefined(&v);
    const int32_t r = b.Read(type, &v);
    std::string out = std::to_string(r) + " ";
    // The mask removes any extra bits stored beside the kind, which would otherwise send a known
    // kind to the default branch.
    switch (v.kind & RVALUE_KIND_MASK) {
    case VALUE_INT32: out += "i32 " + std::to_string(v.v32); break;
    case VALUE_INT64: out += "i64 " + std::to_string(v.v64); break;
    case VALUE_REAL: {
        char text[40];
        std::snprintf(text, sizeof text, "%.9g", v.val);
        out += std::string("num ") + text;
        break;
    }
    case VALUE_STRING: out += "str " + std::string(RValue_GetText(&v)); break;
    default: out += "kind " + std::to_string(v.kind); break;
    }
    // The text was already copied into out, so the string can be released here.
    RValue_Free(&v);
    return out;
}

int32_t WriteNumber(IBuffer& b, int32_t type, double d) {
    RValue v = Real(d);
    return b.Write(type, &v);
}

int32_t WriteText(IBuffer& b, int32_t type, const char* text) {
    RValue v = mbtest::String(text);
    // The code is kept in a variable because the string value, owned by this helper, must be freed
    // after the write and before returning.
    const int32_t r = b.Write(type, &v);
    RValue_Free(&v);
    return r;
}

TEST(BufferElements, EachTypeEncodesAndReadsBack) {
    struct Case {
        int32_t type;
        double value;
        std::vector<uint8_t> bytes;
        std::string read;
    };
    // Integers keep their low bits and are stored lowest byte first: 300 - 256 = 44 is 0x2C, and
    // 70000 - 65536 = 4464 is 0x1170, stored as 70 11. A bool becomes 1 for the nonzero 7.
    // Unsigned 32-bit values read back as int64, since 4294967295 does not fit a signed 32-bit
    // integer.
    const std::vector<Case> cases = {
        {BUFFER_U8, 300, {0x2C}, "0 i32 44"},
        {BUFFER_S8, -1, {0xFF}, "0 i32 -1"},
        {BUFFER_U16, 70000, {0x70, 0x11}, "0 i32 4464"},
        {BUFFER_S16, -2, {0xFE, 0xFF}, "0 i32 -2"},
        {BUFFER_U32, 4294967295.0, {0xFF, 0xFF, 0xFF, 0xFF}, "0 i64 4294967295"},
        {BUFFER_S32, -5, {0xFB, 0xFF, 0xFF, 0xFF}, "0 i32 -5"},
        {BUFFER_F16, 1.0, {0x00, 0x3C}, "0 num 1"},
        {BUFFER_F32, 0.5, {0x00, 0x00, 0x00, 0x3F}, "0 num 0.5"},
        {BUFFER_F64, -2.0, {0, 0, 0, 0, 0, 0, 0, 0xC0}, "0 num -2"},
        {BUFFER_BOOL, 7, {0x01}, "0 i32 1"},
        {BUFFER_U64, 258, {2, 1, 0, 0, 0, 0, 0, 0}, "0 i64 258"},
    };
    for (const Case& c : cases) {
        IBuffer b(16, BUFFER_FIXED, 1);
        ASSERT_EQ(WriteNumber(b, c.type, c.value), 0) << c.type;
        EXPECT_EQ(Bytes(b, 0, static_cast<int32_t>(c.bytes.size())), c.bytes) << c.type;
        EXPECT_EQ(b.m_usedSize, static_cast<int32_t>(c.bytes.size())) << c.type;
        // The write left the cursor behind the element, so without this the read would start after
        // it.
        b.Seek(BUFFER_SEEK_START, 0);
        EXPECT_EQ(ReadBack(b, c.type), c.read) << c.type;
    }
}

TEST(BufferElements, StringsTextsAndInvalidTypes) {
    IBuffer b(16, BUFFER_FIXED, 1);
    EXPECT_EQ(WriteText(b, BUFFER_STRING, "ab"), 0);
    EXPECT_EQ(WriteText(b, BUFFER_TEXT, "cd"), 0);
    // Types 14 and 0 are refused with -1 and write nothing, as the byte check below confirms.
    EXPECT_EQ(WriteNumber(b, 14, 1), -1);
    EXPECT_EQ(WriteNumber(b, 0, 1), -1);
    // A string is stored with a closing zero and a text without one. The sixth byte is the
    // untouched zero of the new block, and it is what ends the later read of "cd".
    EXPECT_EQ(Bytes(b, 0, 6), (std::vector<uint8_t>{'a', 'b', 0, 'c', 'd', 0}));
    b.Seek(BUFFER_SEEK_START, 0);
    EXPECT_EQ(ReadBack(b, BUFFER_STRING), "0 str ab");
    EXPECT_EQ(ReadBack(b, BUFFER_TEXT), "0 str cd");
    EXPECT_EQ(ReadBack(b, 99), "-1 num 0");
    // A number written as a string is its text.
    IBuffer n(8, BUFFER_FIXED, 1);
    EXPECT_EQ(WriteNumber(n, BUFFER_STRING, 5), 0);
    EXPECT_EQ(Bytes(n, 0, 2), (std::vector<uint8_t>{'5', 0}));
}

TEST(BufferElements, StringWithoutTerminatorReadsToTheEnd) {
    IBuffer b(4, BUFFER_FIXED, 1);
    std::memcpy(b.m_data, "wxyz", 4);
    EXPECT_EQ(ReadBack(b, BUFFER_STRING), "0 str wxyz");
    // The cursor moves past four characters and the place where the terminator would be, giving 5
    // in a block of 4. The next read therefore starts outside and fails.
    EXPECT_EQ(b.m_cursor, 5);
    EXPECT_EQ(ReadBack(b, BUFFER_U8), "-1 num -3");
}

TEST(BufferHalf, RoundsTiesAwayAndSaturates) {
    struct Case {
        double value;
        uint16_t half;
    };
    // 65504 is the largest finite half, so 70000 becomes infinity with its sign kept. Tiny values
    // turn into a zero that also keeps its sign. 2^-24 is the smallest subnormal and 2^-14 the
    // smallest normal number. NaN keeps its sign as well.
    const std::vector<Case> cases = {
        {1.0, 0x3C00},
        {-2.0, 0xC000},
        {65504.0, 0x7BFF},
        {70000.0, 0x7C00},
        {-70000.0, 0xFC00},
        {1e-30, 0x0000},
        {-1e-30, 0x8000},
        {std::ldexp(1.0, -24), 0x0001},
        {std::ldexp(1.0, -14), 0x0400},
        {1.0 + std::ldexp(1.0, -11), 0x3C01},  // halfway: away from zero, not to even
        {std::numeric_limits<double>::infinity(), 0x7C00},
        {std::numeric_limits<double>::quiet_NaN(), 0x7E00},
        {-std::numeric_limits<double>::quiet_NaN(), 0xFE00},
    };
    for (const Case& c : cases) EXPECT_EQ(FloatToHalf(c.value), c.half) << c.value;
    // 0x3555 has exponent -2 and fraction 341/1024, which is 0.25 * 1.33301 = 0.33325.
    EXPECT_NEAR(HalfToFloat(0x3555), 0.33325, 1e-5);
    EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
    EXPECT_TRUE(std::isinf(HalfToFloat(0x7C00)));
    // Covers zero and each positive finite half, subnormals included. Converting to float is
    // exact, so converting back must give the same bits.
    for (uint32_t h = 0; h < 0x7C00; ++h) {
        ASSERT_EQ(FloatToHalf(HalfToFloat(static_cast<uint16_t>(h))), h) << h;
    }
}

TEST(BufferGrowth, DoublesFromFourAndFromTheSize) {
    IBuffer a(0, BUFFER_GROW, 1);
    EXPECT_EQ(WriteNumber(a, BUFFER_U16, 1), 0);
    // An empty buffer starts at 4 bytes even though 2 would do. Five bytes do not fit in 4, so the
    // next case doubles once more to 8.
    EXPECT_EQ(a.m_size, 4);
    IBuffer b(0, BUFFER_GROW, 1);
    EXPECT_EQ(WriteText(b, BUFFER_TEXT, "abcde"), 0);
    EXPECT_EQ(b.m_size, 8);
    IBuffer c(100, BUFFER_GROW, 1);
    c.Seek(BUFFER_SEEK_START, 100);
    EXPECT_EQ(WriteNumber(c, BUFFER_U8, 9), 0);
    // Byte 101 is needed, and growth doubles the existing size, giving 200 instead of a power of
    // two.
    EXPECT_EQ(c.m_size, 200);
    IBuffer d(16, BUFFER_GROW, 1);
    // Seeking past the end is allowed and does not allocate. The write needs 1001 bytes, so 16
    // doubles until it reaches 1024, and the skipped bytes must read as zero.
    d.Seek(BUFFER_SEEK_START, 1000);
    EXPECT_EQ(WriteNumber(d, BUFFER_U8, 7), 0);
    EXPECT_EQ(d.m_size, 1024);
    EXPECT_EQ(d.m_data[1000], 7);
    EXPECT_EQ(d.m_data[999], 0);
    EXPECT_EQ(d.m_usedSize, 1001);
}

TEST(BufferEnds, FixedRefusesAndWrapContinuesAtTheStart) {
    IBuffer fixed(4, BUFFER_FIXED, 1);
    std::memcpy(fixed.m_data, "\x01\x02\x03\x04", 4);
    fixed.Seek(BUFFER_SEEK_START, 3);
    // Only one of the two bytes would fit, so the write is refused as a whole with -2 and byte 3
    // keeps its value.
    EXPECT_EQ(WriteNumber(fixed, BUFFER_U16, 0xAAAA), -2);
    EXPECT_EQ(Bytes(fixed, 0, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
    fixed.Seek(BUFFER_SEEK_START, 3);
    EXPECT_EQ(ReadBack(fixed, BUFFER_U16), "-1 num -3");

    IBuffer wrap(4, BUFFER_WRAP, 1);
    wrap.Seek(BUFFER_SEEK_START, 3);
    // The low byte 0xAA goes to the last position and 0xBB to position 0, which leaves the cursor
    // at 1. Reading from 3 joins them again into 0xBBAA, or 48042.
    EXPECT_EQ(WriteNumber(wrap, BUFFER_U16, 0xBBAA), 0);
    EXPECT_EQ(wrap.m_data[3], 0xAA);
    EXPECT_EQ(wrap.m_data[0], 0xBB);
    EXPECT_EQ(wrap.m_cursor, 1);
    wrap.Seek(BUFFER_SEEK_START, 3);
    EXPECT_EQ(ReadBack(wrap, BUFFER_U16), "0 i32 48042");
    EXPECT_EQ(wrap.m_cursor, 1);
}

TEST(BufferAlignment, CursorAlignsAndWrapsKeepTheStreamAligned) {
    IBuffer b(16, BUFFER_FIXED, 4);
    b.m_data[1] = 11;
    b.m_data[4] = 44;
    b.Seek(BUFFER_SEEK_START, 1);
    // The cursor at 1 is first raised to the next multiple of 4, so the read returns byte 4 and
    // ends at 5. Peek below uses its offset as given and finds byte 1.
    EXPECT_EQ(ReadBack(b, BUFFER_U8), "0 i32 44");
    EXPECT_EQ(b.m_cursor, 5);
    RValue v;
    RValue_SetUndefined(&v);
    b.Peek(1, BUFFER_U8, &v);
    EXPECT_EQ(v.v32, 11);

    IBuffer w(6, BUFFER_WRAP, 4);
    EXPECT_EQ(WriteNumber(w, BUFFER_U32, 0x11111111), 0);
    EXPECT_EQ(WriteNumber(w, BUFFER_U32, 0x22222222), 0);
    EXPECT_EQ(w.m_cursor, 2);
    // Alignment follows the running stream, not the position in the block. After eight bytes the
    // cursor is at 2, and 2 plus the offset 2 is a multiple of 4, so the third write starts right
    // there. Aligning the bare cursor would skip to 4 and leave a hole.
    EXPECT_EQ(w.m_wrapOffset, 2);
    EXPECT_EQ(Bytes(w, 0, 6), (std::vector<uint8_t>{0x22, 0x22, 0x11, 0x11, 0x22, 0x22}));
    EXPECT_EQ(WriteNumber(w, BUFFER_U32, 0x33333333), 0);
    EXPECT_EQ(Bytes(w, 0, 6), (std::vector<uint8_t>{0x22, 0x22, 0x33, 0x33, 0x33, 0x33}));

    // Requests are rounded up to a power of two, such as 200 to 256 and 511 to 512. A request of
    // 0, or of 512 and above, gives 1.
    const std::vector<std::pair<int32_t, int32_t>> requested = {{0, 1}, {1, 1}, {3, 4}, {200, 256}, {511, 512}, {512, 1}, {1024, 1}};
    for (auto [asked, got] : requested) EXPECT_EQ(IBuffer(1, BUFFER_FIXED, asked).m_alignment, got) << asked;
}

TEST(BufferFast, BytesOnlyWithNumbers) {
    CFastBuffer f(2, 1);
    RValue v = Real(258);
    // A fast buffer takes single bytes only and answers other types with -4. Stored as a byte, 258
    // becomes 258 - 256 = 2.
    EXPECT_EQ(f.Write(BUFFER_U16, &v), -4);
    EXPECT_EQ(f.Write(BUFFER_U8, &v), 0);
    EXPECT_EQ(f.m_usedSize, 1);
    f.Seek(BUFFER_SEEK_START, 0);
    // The byte comes back as a real, where an ordinary buffer gives an int32. Reading at the end
    // also differs: code -2 with value 0.
    EXPECT_EQ(ReadBack(f, BUFFER_U8), "0 num 2");
    f.Seek(BUFFER_SEEK_START, 2);
    EXPECT_EQ(ReadBack(f, BUFFER_U8), "-2 num 0");
}

TEST(BufferSeek, Bases) {
    struct Case {
        int32_t type, size, start, base, offset, cursor;
    };
    // Seeking from the end subtracts the offset, so 1 in a block of 4 gives 3, and results below 0
    // stop at 0. A wrap buffer goes around instead: 6 + 5 = 11 becomes 3 in a block of 8. A fixed
    // cursor may pass the end, as 106 shows, and an unknown base leaves it alone.
    const std::vector<Case> cases = {
        {BUFFER_FIXED, 4, 0, BUFFER_SEEK_END, 10, 0},   {BUFFER_FIXED, 4, 0, BUFFER_SEEK_END, 1, 3},
        {BUFFER_FIXED, 4, 2, BUFFER_SEEK_START, -5, 0}, {BUFFER_WRAP, 8, 0, BUFFER_SEEK_RELATIVE, -1, 7},
        {BUFFER_WRAP, 8, 6, BUFFER_SEEK_RELATIVE, 5, 3}, {BUFFER_FIXED, 8, 6, BUFFER_SEEK_RELATIVE, -9, 0},
        {BUFFER_FIXED, 8, 6, BUFFER_SEEK_RELATIVE, 100, 106}, {BUFFER_FIXED, 8, 6, 7, 1, 6},
    };
    for (const Case& c : cases) {
        IBuffer b(c.size, c.type, 1);
        b.Seek(BUFFER_SEEK_START, c.start);
        EXPECT_EQ(b.Seek(c.base, c.offset), c.cursor) << c.type << " " << c.base << " " << c.offset;
    }
}

TEST(BufferResize, KeepsBytesZeroesTheRestAndResetsAFarCursor) {
    IBuffer b(4, BUFFER_FIXED, 1);
    std::memcpy(b.m_data, "\x01\x02\x03\x04", 4);
    b.m_usedSize = 4;
    b.Seek(BUFFER_SEEK_START, 3);
    // Resize returns the used size, here cut from 4 to 2. The cursor at 3 now lies outside, so it
    // returns to 0.
    EXPECT_EQ(b.Resize(2), 2);
    EXPECT_EQ(b.m_cursor, 0);
    // Growing again does not bring back 3 and 4, and the new bytes are zero. The negative size
    // below is refused, keeping both the used size and the block.
    EXPECT_EQ(b.Resize(6), 2);
    EXPECT_EQ(Bytes(b, 0, 6), (std::vector<uint8_t>{1, 2, 0, 0, 0, 0}));
    EXPECT_EQ(b.Resize(-1), 2);
    EXPECT_EQ(b.m_size, 6);
}

TEST(BufferFill, ElementsGapsAndWrap) {
    RValue v = Real(0x01010101);
    IBuffer a(10, BUFFER_FIXED, 1);
    // The 0xEE pattern makes untouched bytes visible. Two four-byte elements fit in ten bytes, and
    // the two left over are zeroed, not skipped.
    std::memset(a.m_data, 0xEE, 10);
    a.Fill(0, -1, BUFFER_U32, &v, -1, true);
    EXPECT_EQ(Bytes(a, 0, 10), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));

    IBuffer b(10, BUFFER_FIXED, 8);
    std::memset(b.m_data, 0xEE, 10);
    // With alignment 8 the two-byte elements start at 0 and 8, and the gap between them is filled
    // with zeros.
    b.Fill(0, -1, BUFFER_U16, &v, -1, true);
    EXPECT_EQ(Bytes(b, 0, 10), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 0, 0, 1, 1}));

    IBuffer w(4, BUFFER_WRAP, 1);
    RValue x = Real(7);
    // Four bytes from position 2 run over the end and continue at 0, so the whole block is
    // covered.
    w.Fill(2, 4, BUFFER_U8, &x, -1, true);
    EXPECT_EQ(Bytes(w, 0, 4), (std::vector<uint8_t>{7, 7, 7, 7}));
    EXPECT_EQ(w.m_usedSize, 4);

    // An element of no bytes leaves the whole range a gap rather than walking in place forever.
    IBuffer e(6, BUFFER_FIXED, 1);
    std::memset(e.m_data, 0xEE, 6);
    RValue empty = mbtest::String("");
    e.Fill(1, 3, BUFFER_TEXT, &empty, -1, true);
    EXPECT_EQ(Bytes(e, 0, 6), (std::vector<uint8_t>{0xEE, 0, 0, 0, 0xEE, 0xEE}));
    RValue_Free(&empty);
}

TEST(BufferPoke, NeverGrowsAndWrapsAround) {
    RValue v = Real(0x04030201);
    IBuffer fixed(8, BUFFER_FIXED, 1);
    // The element would need byte 8 of a block that ends at 7, so nothing is stored, not even the
    // three bytes that fit.
    fixed.Poke(5, BUFFER_U32, &v);
    EXPECT_EQ(Bytes(fixed, 5, 3), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(fixed.m_usedSize, 0);
    IBuffer wrap(8, BUFFER_WRAP, 1);
    // Offset 13 in a block of 8 means 5. Three bytes land at 5 to 7 and the last at 0, while the
    // cursor does not move.
    wrap.Poke(13, BUFFER_U32, &v);
    EXPECT_EQ(Bytes(wrap, 0, 8), (std::vector<uint8_t>{4, 0, 0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(wrap.m_cursor, 0);
    RValue out = Real(-9);
    // An offset before the start leaves the output value as it was, which is why it is preset to
    // -9.
    fixed.Peek(-1, BUFFER_U8, &out);
    EXPECT_EQ(out.val, -9);
}

TEST(BufferCopy, RangesClampGrowAndWrap) {
    IBuffer src(8, BUFFER_FIXED, 1);
    for (int i = 0; i < 8; ++i) src.m_data[i] = static_cast<uint8_t>(i + 1);
    src.m_usedSize = 8;
    IBuffer grow(0, BUFFER_GROW, 1);
    // Copying grows the destination to exactly 3 + 4 = 7 bytes, unlike element writes, which
    // double.
    src.CopyTo(2, 4, &grow, 3);
    EXPECT_EQ(grow.m_size, 7);
    EXPECT_EQ(Bytes(grow, 3, 4), (std::vector<uint8_t>{3, 4, 5, 6}));
    IBuffer fixed(4, BUFFER_FIXED, 1);
    // A size of -1 means the whole source, but from offset 2 only two bytes fit.
    src.CopyTo(0, -1, &fixed, 2);
    EXPECT_EQ(Bytes(fixed, 0, 4), (std::vector<uint8_t>{0, 0, 1, 2}));
    IBuffer wrap(4, BUFFER_WRAP, 1);
    // Six bytes go to positions 3, 0, 1, 2, 3, 0, so the 5 and the 6 overwrite the 1 and the 2.
    EXPECT_EQ(CopyMemoryToBuffer(&wrap, src.m_data, 8, 0, 6, 3, true, true, false), 1);
    EXPECT_EQ(Bytes(wrap, 0, 4), (std::vector<uint8_t>{6, 3, 4, 5}));
    EXPECT_EQ(CopyMemoryToBuffer(&wrap, src.m_data, 0, 0, 6, 3, true, true, false), -1);
    uint8_t out[4] = {};
    // The result is the number of bytes copied. From position 6 of 8 the copy takes 7 and 8, then
    // goes on with 1 and 2.
    EXPECT_EQ(CopyBufferToMemory(out, 4, src.m_data, 8, 6, -1, true), 4);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{7, 8, 1, 2}));
}

TEST(BufferRawData, WriteAndReadDataIgnoreAlignment) {
    IBuffer g(0, BUFFER_GROW, 8);
    g.Seek(BUFFER_SEEK_START, 3);
    // Raw data starts at the cursor itself. Aligned to 8 it would end at 12, so size 7 shows that
    // no alignment took place.
    EXPECT_EQ(g.WriteData("abcd", 1, 4), 4);
    EXPECT_EQ(g.m_size, 7);
    EXPECT_EQ(g.m_cursor, 7);
    IBuffer w(4, BUFFER_WRAP, 1);
    w.Seek(BUFFER_SEEK_START, 2);
    // Positions 2, 3, 0, 1, 2, 3 receive the six letters, so "ab" is overwritten by "ef" and the
    // cursor ends at 0.
    EXPECT_EQ(w.WriteData("abcdef", 1, 6), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(w.m_data), 4), "cdef");
    EXPECT_EQ(w.m_cursor, 0);
    char out[5] = {};
    w.Seek(BUFFER_SEEK_START, 3);
    EXPECT_EQ(w.ReadData(out, 3), 3);
    EXPECT_STREQ(out, "fcd");
    IBuffer f(4, BUFFER_FIXED, 1);
    f.Seek(BUFFER_SEEK_START, 2);
    // Unlike an element, raw data is written as far as it fits, and the result counts the two
    // bytes stored. That leaves the cursor at the end, so ReadString has nothing to return and
    // gives null.
    EXPECT_EQ(f.WriteData("xyz", 1, 3), 2);
    char* s = f.ReadString();
    EXPECT_EQ(s, nullptr);
}

// Buffers of no bytes and cursors far beyond the end: every operation ends.
TEST(BufferBounds, EmptyWrapAndHugeCursorsEnd) {
    RValue v = Real(1);
    RValue out = Real(5);
    // A wrap buffer normally takes positions modulo its size, which is impossible with size 0. The
    // calls have to notice this before dividing or looping.
    IBuffer w(0, BUFFER_WRAP, 4);
    EXPECT_EQ(w.Write(BUFFER_U32, &v), -2);
    EXPECT_EQ(ReadBack(w, BUFFER_U8), "-1 num -3");
    w.Peek(3, BUFFER_U8, &out);
    w.Poke(3, BUFFER_U8, &v);
    w.Fill(0, 100, BUFFER_U8, &v, -1, true);
    EXPECT_EQ(w.Seek(BUFFER_SEEK_RELATIVE, -7), 0);
    EXPECT_EQ(w.WriteData("ab", 1, 2), 0);
    char bytes[2];
    EXPECT_EQ(w.ReadData(bytes, 2), 0);
    EXPECT_EQ(CopyMemoryToBuffer(&w, reinterpret_cast<const uint8_t*>("ab"), 2, 0, 2, 0, true, true, false), -1);
    EXPECT_EQ(out.val, 5);

    // The block is smaller than its alignment, so moving to an aligned position goes around the
    // end as well. The cursor must still settle within 0 to 2, even from the extremes of a 32-bit
    // integer.
    IBuffer small(3, BUFFER_WRAP, 4);
    small.Seek(BUFFER_SEEK_START, INT32_MAX);
    EXPECT_EQ(small.Write(BUFFER_U8, &v), 0);
    EXPECT_LT(small.m_cursor, 3);
    small.Seek(BUFFER_SEEK_RELATIVE, INT32_MIN);
    EXPECT_LT(small.m_cursor, 3);
    EXPECT_GE(small.m_cursor, 0);

    IBuffer grow(16, BUFFER_GROW, 1);
    grow.Seek(BUFFER_SEEK_START, INT32_MAX);
    // The end of the element would exceed the 32-bit range. The write is refused before any
    // growth, so the size stays 16.
    EXPECT_EQ(grow.Write(BUFFER_U32, &v), -2);
    EXPECT_EQ(grow.m_size, 16);
    EXPECT_EQ(grow.WriteArray(BUFFER_U8, reinterpret_cast<const uint8_t*>("ab"), 2), -2);
}

}  // namespace
