/*
 * Exercises CStream and the ZCompressStream/ZDecompressStream pair on exact bytes. Most cases
 * build a source with StreamOf, move its position with Seek or Rewind, run one operation, then
 * check the returned value together with size and position. The helper Bytes looks only at what
 * lies before the position, while StreamOf gives a stream whose size equals its content, so the
 * two serve written and read data respectively. Block and Deflate build compressed input by hand,
 * which lets the failure cases damage a known good block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

#include "Files/Support/Base/Support_Stream.h"
#include "Platform/MemoryManager.h"
#include "support/FileSandbox.h"

using mbtest::FileSandbox;

namespace {

// Stops at the position, not at GetSize, so spare room left by growth is not compared. After a
// Rewind it gives an empty vector until something is written.
std::vector<uint8_t> Bytes(const CStream& s) { return std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetPosition()); }

// Takes ownership of the text: it is copied first, then given back to MemoryManager. A null
// becomes "<null>", which keeps it apart from an empty string in the comparisons.
std::string TakeText(char* text) {
    std::string out = text ? text : "<null>";
    MemoryManager::Free(text);
    return out;
}

// A stream holding exactly the given bytes, positioned at 0.
std::unique_ptr<CStream> StreamOf(const std::vector<uint8_t>& bytes) {
    // From size 0 the buffer grows to fit the single write, so GetSize equals bytes.size(). The
    // end-of-data tests depend on there being no spare room.
    auto s = std::make_unique<CStream>(0);
    s->WriteBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
    s->Rewind();
    return s;
}

// Puts a four-byte length, low byte first, in front of the data, the form ZDecompressStream reads.
// A length of 258 becomes 02 01 00 00.
std::vector<uint8_t> Block(const std::vector<uint8_t>& zlibData) {
    std::vector<uint8_t> out;
    out.reserve(zlibData.size() + 4);
    uint32_t n = static_cast<uint32_t>(zlibData.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    for (uint8_t b : zlibData) out.push_back(b);
    return out;
}

// Sizes the buffer for the worst case, because compress needs the full room up front. It then
// stores the real length in size, and the resize cuts the unused tail off.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
    uLongf size = compressBound(raw.size());
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress(out.data(), &size, raw.data(), raw.size()), Z_OK);
    out.resize(size);
    return out;
}

}  // namespace

// Each Rewind puts the next write at 0, so Bytes shows that item alone. A bool takes four bytes,
// like an int32. The double 1.0 has the bit pattern 0x3FF0000000000000, which puts F0 3F last.
TEST(Stream, WireFormsAreLittleEndian) {
    using V = std::vector<uint8_t>;
    CStream s;
    s.WriteInt32(258);
    EXPECT_EQ(Bytes(s), (V{0x02, 0x01, 0, 0}));
    s.Rewind();
    s.WriteBool(true);
    EXPECT_EQ(Bytes(s), (V{1, 0, 0, 0}));
    s.Rewind();
    s.WriteInt64(-2);
    EXPECT_EQ(Bytes(s), (V{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    s.Rewind();
    s.WriteDouble(1.0);
    EXPECT_EQ(Bytes(s), (V{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
}

TEST(Stream, TypedItemsRoundTrip) {
    CStream s;
    s.WriteInt32(-123456);
    // Sets the top bit and some low bits, so losing either half of the 64-bit value would show.
    s.WriteInt64(INT64_MIN + 5);
    s.WriteDouble(-0.1);
    s.WriteBool(false);
    s.WriteBool(true);
    s.WriteString("h\xC3\xA9llo");
    s.Rewind();
    EXPECT_EQ(s.ReadInt32(), -123456);
    EXPECT_EQ(s.ReadInt64(), INT64_MIN + 5);
    // Exact comparison is right here, since the same eight bytes are read back without any
    // arithmetic.
    EXPECT_EQ(s.ReadDouble(), -0.1);
    EXPECT_FALSE(s.ReadBool());
    EXPECT_TRUE(s.ReadBool());
    EXPECT_EQ(TakeText(s.ReadString()), "h\xC3\xA9llo");
}

// Both calls write just a zero length, four bytes each, which makes the eight zero bytes. The
// reader answers null for a zero length, so an empty string and a null one cannot be told apart
// afterwards.
TEST(Stream, EmptyStringsReadBackAsNull) {
    CStream s;
    s.WriteString("");
    s.WriteString(nullptr);
    EXPECT_EQ(Bytes(s), std::vector<uint8_t>(8, 0));
    s.Rewind();
    EXPECT_EQ(s.ReadString(), nullptr);
    EXPECT_EQ(s.ReadString(), nullptr);
}

TEST(Stream, ReadsNeverPassTheEnd) {
    auto s = StreamOf({1, 2, 3, 4, 5, 6});
    // At the end, typed reads give 0 or false and leave the position where it was.
    s->Seek(6);
    EXPECT_EQ(s->ReadInt32(), 0);
    EXPECT_EQ(s->ReadInt64(), 0);
    EXPECT_FALSE(s->ReadBool());
    EXPECT_EQ(s->GetPosition(), 6);
    uint8_t buffer[8];
    EXPECT_EQ(s->ReadBytes(buffer, 8), 0);
    s->Seek(100);
    EXPECT_EQ(s->ReadInt32(), 0);

    // A read cut short by the end takes what remains and stops at the end.
    s->Seek(4);
    // Just 5 and 6 remain. They fill the low bytes and the missing high ones count as zero: 5 + (6
    // << 8) = 0x0605.
    EXPECT_EQ(s->ReadInt32(), 0x0605);
    EXPECT_EQ(s->GetPosition(), 6);
    s->Seek(2);
    EXPECT_EQ(s->ReadBytes(buffer, 8), 4);
    EXPECT_EQ(s->ReadBytes(nullptr, 1), 0);

    s->Seek(-5);  // nothing lies before the start
    EXPECT_EQ(s->GetPosition(), 0);
}

TEST(Stream, LengthPrefixesAreClampedToWhatRemains) {
    // A string claiming four billion bytes over three real ones.
    auto s = StreamOf({0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'});
    // The claimed length is cut to the three bytes left, so the position ends at 4 + 3 = 7.
    EXPECT_EQ(TakeText(s->ReadString()), "abc");
    EXPECT_EQ(s->GetPosition(), 7);

    // Fewer than four bytes of length: they are the low bytes.
    auto t = StreamOf({0, 0, 0, 0, 2, 0});
    t->Seek(4);
    EXPECT_EQ(TakeText(t->ReadString()), "");  // length 2, nothing left to take: empty, not null
    EXPECT_EQ(t->GetPosition(), 6);

    auto u = StreamOf({10, 0, 0, 0, 1, 2, 3});
    // The length 10 is cut to 3, and 4 prefix bytes plus 3 give 7.
    EXPECT_EQ(u->SkipBlock(), 7);
    u->Rewind();
    // The caller owns the stream that ReadStream returns. It holds the block's content without the
    // prefix.
    std::unique_ptr<CStream> sub(u->ReadStream());
    EXPECT_EQ(sub->GetSize(), 3);
    EXPECT_EQ(sub->GetPosition(), 0);
    EXPECT_EQ(sub->ReadBytes(nullptr, 0), 0);
    EXPECT_EQ(std::memcmp(sub->GetData(), "\1\2\3", 3), 0);
}

// A length of 0 does not mean an empty block: the copy takes all 6 bytes, prefix included, and the
// source ends up at its end.
TEST(Stream, ZeroLengthBlockCopiesTheWholeSource) {
    auto s = StreamOf({0, 0, 0, 0, 9, 8});
    std::unique_ptr<CStream> sub(s->ReadStream());
    EXPECT_EQ(sub->GetSize(), 6);
    EXPECT_EQ(s->GetPosition(), 6);
}

// Four bytes at position 6 need 10, and doubling 8 to 16 covers that. Twenty bytes at 6 need 26,
// more than 16, so the size becomes exactly 26.
TEST(Stream, GrowthDoublesOrFitsTheWrite) {
    CStream a(8);
    a.Seek(6);
    a.WriteInt32(1);
    EXPECT_EQ(a.GetSize(), 16);
    CStream b(8);
    b.Seek(6);
    std::vector<uint8_t> twenty(20, 7);
    EXPECT_EQ(b.WriteBytes(twenty.data(), 20), 20);
    EXPECT_EQ(b.GetSize(), 26);
    EXPECT_EQ(b.GetPosition(), 26);
    EXPECT_EQ(b.WriteBytes(twenty.data(), 0), 0);
    EXPECT_EQ(b.WriteBytes(nullptr, 4), 0);

    // A view of someone else's bytes never grows.
    uint8_t outside[4] = {};
    CStream view;
    view.Attach(outside, 4);
    // Marks the array as not owned by the stream. The first int fills all 4 bytes, the second is
    // dropped without moving the position, and FreeData leaves the pointer in place.
    view.SetExternal(true);
    view.WriteInt32(0x01020304);
    EXPECT_EQ(outside[0], 4);
    view.WriteInt32(5);
    EXPECT_EQ(view.GetSize(), 4);
    EXPECT_EQ(view.GetPosition(), 4);
    view.FreeData();
    EXPECT_EQ(view.GetData(), outside);
}

TEST(Stream, CopyFromAppendsOrWraps) {
    auto source = StreamOf({1, 2, 3, 4, 5});
    CStream all;
    source->Seek(3);
    // A count of 0 copies the whole source even though it stands at 3, and leaves it at its end.
    all.CopyFrom(source.get(), 0, false);
    EXPECT_EQ(Bytes(all), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(source->GetPosition(), 5);

    source->Seek(1);
    CStream part;
    // A count of 10 is cut to the 4 bytes after position 1.
    part.CopyFrom(source.get(), 10, false);
    EXPECT_EQ(Bytes(part), (std::vector<uint8_t>{2, 3, 4, 5}));

    source->Seek(2);
    CStream view(16);
    // Wrapping shares the source's memory from its position on, so the source must outlive the
    // view. The size is 5 - 2 = 3, and the view is left at its own end, needing a Rewind before
    // reading.
    view.CopyFrom(source.get(), 10, true);
    EXPECT_TRUE(view.IsExternal());
    EXPECT_EQ(view.GetData(), source->GetData() + 2);
    EXPECT_EQ(view.GetSize(), 3);
    EXPECT_EQ(view.GetPosition(), 3);
    EXPECT_EQ(source->GetPosition(), 5);
}

TEST(Stream, HexText) {
    auto s = StreamOf({0x00, 0xAB});
    // ToHex covers the bytes before the position, so at 0 there is nothing to show and it returns
    // null.
    EXPECT_EQ(TakeText(s->ToHex()), "<null>");  // position 0
    s->Seek(2);
    EXPECT_EQ(TakeText(s->ToHex()), "00AB");

    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    };
    // Parsing goes by pairs and stops at the first character that is not a hex digit: "0aFfz9"
    // gives two bytes and the 9 after the z is ignored. A lone last digit is dropped, so "ABC"
    // gives just AB.
    const Case cases[] = {
        {"0aFfz9", {0x0A, 0xFF}}, {"ABC", {0xAB}}, {"zz", {}}, {"0123456789abcdef", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
        {"G0", {}},
    };
    for (const Case& c : cases) {
        // Starts with a size and position that differ from every expected result, so a value left
        // over from before would be noticed.
        CStream t(3);
        t.Seek(2);
        t.SetFromHex(c.text);
        EXPECT_EQ(t.GetSize(), static_cast<int64_t>(c.bytes.size())) << c.text;
        EXPECT_EQ(t.GetPosition(), 0);
        EXPECT_EQ(std::vector<uint8_t>(t.GetData(), t.GetData() + t.GetSize()), c.bytes) << c.text;
    }
    CStream untouched(3);
    untouched.Seek(1);
    // Empty text is a no-op: size and position both stay, unlike "zz", which empties the stream.
    untouched.SetFromHex("");
    EXPECT_EQ(untouched.GetSize(), 3);
    EXPECT_EQ(untouched.GetPosition(), 1);

    // Round trip through the text form.
    CStream back;
    back.SetFromHex("00AB");
    // SetFromHex leaves the position at 0, and ToHex would return null there.
    back.Seek(2);
    EXPECT_EQ(TakeText(back.ToHex()), "00AB");
}

TEST(Stream, CompressedBlocksRoundTrip) {
    // The fixed seed repeats the same bytes on every run. Noise hardly compresses and the run of
    // one letter shrinks greatly, so output both near and far below the input size is covered.
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(50000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> repetitive(200000, 'x');
    const std::vector<uint8_t>* inputs[] = {&noise, &repetitive};
    std::vector<uint8_t> nothing;
    // The cast gives the three list elements one type, which the braced list needs to be deduced.
    for (const std::vector<uint8_t>* raw : {inputs[0], inputs[1], static_cast<const std::vector<uint8_t>*>(&nothing)}) {
        auto source = StreamOf(*raw);
        // Compression must take the whole source whatever its position, and leave that position as
        // it was. For the empty input, 3 lies past the end and must still be kept.
        source->Seek(3);
        CStream packed;
        packed.WriteInt32(77);  // something before the block
        ASSERT_TRUE(ZCompressStream(&packed, source.get()));
        EXPECT_EQ(source->GetPosition(), 3);
        int64_t end = packed.GetPosition();
        packed.Rewind();
        EXPECT_EQ(packed.ReadInt32(), 77);
        std::unique_ptr<CStream> out(ZDecompressStream(&packed));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetPosition(), 0);
        EXPECT_EQ(packed.GetPosition(), end);
        // The result's size may exceed the data, so callers cannot take GetSize as the unpacked
        // length.
        ASSERT_GE(out->GetSize(), static_cast<int64_t>(raw->size()));
        if (!raw->empty()) {
            EXPECT_EQ(std::memcmp(out->GetData(), raw->data(), raw->size()), 0);
        }
    }
}

TEST(Stream, DamagedCompressedBlocksFail) {
    std::vector<uint8_t> raw(100000);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7 % 251);
    std::vector<uint8_t> good = Deflate(raw);

    auto ok = StreamOf(Block(good));
    std::unique_ptr<CStream> inflated(ZDecompressStream(ok.get()));
    ASSERT_NE(inflated, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(inflated->GetData(), inflated->GetData() + raw.size()), raw);

    // The last byte belongs to the checksum that closes a zlib stream, so the stream never reaches
    // its proper end although all the data is there.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    auto cut = StreamOf(Block(truncated));
    EXPECT_EQ(ZDecompressStream(cut.get()), nullptr);

    // A length prefix that promises more than the stream holds is clamped, then the data ends.
    std::vector<uint8_t> claimed = Block(good);
    // Byte 3 is the highest byte of the length, so the prefix now claims about two billion bytes.
    claimed[3] = 0x7F;
    claimed.resize(claimed.size() / 2);
    auto shortStream = StreamOf(claimed);
    EXPECT_EQ(ZDecompressStream(shortStream.get()), nullptr);

    std::vector<uint8_t> corrupt = good;
    corrupt[good.size() / 2] ^= 0x55;
    corrupt[good.size() / 2 + 1] ^= 0xAA;
    auto bad = StreamOf(Block(corrupt));
    EXPECT_EQ(ZDecompressStream(bad.get()), nullptr);

    // The low four bits of 'n' (0x6E) are 14, while a zlib header has 8 there for deflate, so the
    // first byte already rules it out.
    auto notZlib = StreamOf(Block({'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'}));
    EXPECT_EQ(ZDecompressStream(notZlib.get()), nullptr);

    // A stream made with a preset dictionary cannot be read here.
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, Z_DEFAULT_COMPRESSION), Z_OK);
    const Bytef dictionary[] = "dictionary";
    // Has to come after deflateInit and before the first deflate call. The stream then records
    // that a dictionary is needed, and inflate stops to ask for it.
    deflateSetDictionary(&zs, dictionary, sizeof dictionary);
    std::vector<uint8_t> withDict(256);
    uint8_t text[] = "dictionary dictionary";
    zs.next_in = text;
    zs.avail_in = sizeof text;
    zs.next_out = withDict.data();
    zs.avail_out = static_cast<uInt>(withDict.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // total_out is read before deflateEnd releases the state.
    withDict.resize(zs.total_out);
    deflateEnd(&zs);
    auto dict = StreamOf(Block(withDict));
    EXPECT_EQ(ZDecompressStream(dict.get()), nullptr);

    CStream empty;
    EXPECT_EQ(ZDecompressStream(&empty), nullptr);
}

TEST(Stream, BlockWithoutLengthIsTheWholeSource) {
    std::vector<uint8_t> raw = {'a', 'b', 'c'};
    std::vector<uint8_t> bytes = {0, 0, 0, 0};
    // A source read from its end: the length reads as 0 and the whole source is the input,
    // which here is not a zlib stream.
    auto s = StreamOf(bytes);
    s->Seek(4);
    EXPECT_EQ(ZDecompressStream(s.get()), nullptr);
    EXPECT_EQ(s->GetPosition(), 4);
    // A whole source that is a zlib stream inflates.
    auto whole = StreamOf(Deflate(raw));
    // At the end the length reads as 0, so the input is the whole source from byte 0, with no
    // prefix in it.
    whole->Seek(whole->GetSize());
    std::unique_ptr<CStream> out(ZDecompressStream(whole.get()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::memcmp(out->GetData(), "abc", 3), 0);
}

TEST(Stream, FilesInTheSaveArea) {
    FileSandbox box;
    CStream s;
    s.WriteString("payload");
    s.WriteInt32(5);
    ASSERT_TRUE(s.SaveToFile("stream.bin"));
    // The string takes 4 + 7 bytes and the int 4, which makes 15.
    EXPECT_EQ(FileSandbox::Read(box.Save() + "stream.bin").size(), 15u);

    CStream back(4);
    // The offset 4 skips the string's length, leaving 11 bytes with the bare text at the front.
    // The old 4-byte buffer is replaced.
    back.LoadFromFile("stream.bin", 4);
    EXPECT_EQ(back.GetSize(), 11);
    EXPECT_EQ(back.GetPosition(), 0);
    char text[8] = {};
    back.ReadBytes(text, 7);
    EXPECT_STREQ(text, "payload");
    EXPECT_EQ(back.ReadInt32(), 5);

    // The game's directory is the second place to look.
    FileSandbox::Write(box.Game() + "Bundled.bin", "xyz");
    // The name differs in case from the file written above and must still be found.
    back.LoadFromFile("bundled.bin", 0);
    EXPECT_EQ(back.GetSize(), 3);

    // An offset past the 15 bytes gives an empty stream, and so does a missing file; the earlier
    // content does not survive a failed load.
    back.LoadFromFile("stream.bin", 100);
    EXPECT_EQ(back.GetSize(), 0);
    back.LoadFromFile("missing.bin", 0);
    EXPECT_EQ(back.GetSize(), 0);
    EXPECT_EQ(back.GetData(), nullptr);

    CStream nothing;
    EXPECT_FALSE(nothing.SaveToFile("nothing.bin"));
    EXPECT_FALSE(std::filesystem::exists(box.Save() + "nothing.bin"));
}
