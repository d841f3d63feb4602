/*
 * Checks the game data images that the test writer builds, by reading them back at fixed offsets.
 * Each test fills a writer, calls Build, and then uses Layout to find chunk payloads, code records
 * and strings in the result. Small helpers walk the chunk framing and follow the chains of
 * variable and function references. Two tests also install the image in the interpreter's global
 * tables, and clear those tables again because the image dies with the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"

namespace {

using namespace mbtest;

// payload is the offset of the first data byte, just past the four-character tag and the length
// word; length leaves out those eight bytes.
struct Chunk {
    std::string tag;
    uint32_t payload;
    uint32_t length;
};

// Walks the FORM the way a loader does; fails the test on any framing fault.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& image) {
    std::vector<Chunk> out;
    EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "FORM");
    EXPECT_EQ(GetU32(image, 4), image.size() - 8);
    // The outer header takes eight bytes as well, so the first inner chunk starts at 8.
    size_t pos = 8;
    while (pos < image.size()) {
        Chunk c{std::string(image.begin() + static_cast<long>(pos), image.begin() + static_cast<long>(pos) + 4),
                static_cast<uint32_t>(pos + 8), GetU32(image, pos + 4)};
        out.push_back(c);
        pos += 8 + c.length;
    }
    // A length that is too large carries pos past the end and stops the loop, so this comparison
    // is what catches it.
    EXPECT_EQ(pos, image.size());
    return out;
}

// Reads up to the terminating zero. The offset must be that of the first character, not of the
// length word before it.
std::string TextAt(const std::vector<uint8_t>& image, uint32_t offset) {
    return std::string(reinterpret_cast<const char*>(image.data() + offset));
}

// Follows a VARI/FUNC chain as the loader's linking does: `count` places from `first`, each
// step read from the argument word (low `bits` bits, sign-extended).
std::vector<uint32_t> FollowChain(const std::vector<uint8_t>& image, uint32_t first, uint32_t count,
                                  uint32_t wordOffset, int bits) {
    std::vector<uint32_t> places;
    uint32_t place = first;
    for (uint32_t i = 0; i < count; ++i) {
        places.push_back(place);
        // The step is relative to the current place, not to the word that holds it. wordOffset is
        // 4 when a place is the instruction and 0 when it is already the argument word.
        uint32_t w = GetU32(image, place + wordOffset);
        // Shifting left drops the flag bits and the arithmetic shift back restores the sign. With
        // 28 bits, 0x30000008 becomes 0x00000080 and then 8. The step read at the last place is
        // added too, but nothing uses the result.
        int32_t step = bits == 32 ? static_cast<int32_t>(w) : static_cast<int32_t>(w << (32 - bits)) >> (32 - bits);
        place += static_cast<uint32_t>(step);
    }
    return places;
}

TEST(GameDataWriterTest, ChunksAreFramedInTheChosenOrder) {
    GameDataWriter w;
    w.Gen8().roomOrder = {0};
    std::vector<uint8_t> image = w.Build();
    std::vector<Chunk> chunks = Chunks(image);
    std::vector<std::string> tags;
    for (const Chunk& c : chunks) tags.push_back(c.tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"GEN8", "STRG", "CODE", "VARI", "SCPT", "GLOB", "FUNC"}));

    GameDataWriter v;
    // Only the named chunks are written from the usual set, in this order; the options and raw
    // chunks come after them without being listed.
    v.SetChunkOrder({"STRG", "GEN8"});
    v.Options().flags = 1ull << 29;
    v.AddRawChunk("ZZZZ", {1, 2, 3});
    std::vector<Chunk> other = Chunks(v.Build());
    ASSERT_EQ(other.size(), 4u);
    EXPECT_EQ(other[2].tag, "OPTN");
    EXPECT_EQ(other[3].tag, "ZZZZ");
    // The length is the raw byte count, with no padding to a multiple of four.
    EXPECT_EQ(other[3].length, 3u);
}

TEST(GameDataWriterTest, HeaderFieldsMoveWithTheVersion) {
    // The room count lies further into the header as the version grows, from 44 at version 7 to
    // 128 at 14, and stays there at 17.
    struct Row {
        uint8_t version;
        uint32_t roomCountAt;
    } rows[] = {{7, 44}, {8, 100}, {9, 100}, {10, 104}, {11, 112}, {12, 120}, {13, 124}, {14, 128}, {17, 128}};
    for (const Row& r : rows) {
        GameDataWriter w;
        w.Gen8().bytecodeVersion = r.version;
        w.Gen8().roomOrder = {3, 1};
        w.Gen8().gameSpeed = 30.0f;
        std::vector<uint8_t> image = w.Build();
        const uint32_t g = w.Layout().chunkPayload.at("GEN8");
        EXPECT_EQ(image[g + 1], r.version);
        EXPECT_EQ(GetU32(image, g + r.roomCountAt), 2u) << int(r.version);
        // The count is followed by the room numbers in the given order, so the first one is 3 and
        // not the lowest.
        EXPECT_EQ(GetU32(image, g + r.roomCountAt + 4), 3u) << int(r.version);
        EXPECT_EQ(TextAt(image, GetU32(image, g + 40)), "TestGame");
        if (r.version >= 14) {
            EXPECT_EQ(GetU32(image, g + 124), 6502u);
            float speed;
            // The two room numbers take 4 * 2 bytes, which puts the speed at 180 from the payload
            // start. It is the last field: 180 + 4 equals the chunk length of 184 checked below.
            std::memcpy(&speed, image.data() + g + 172 + 4 * 2, 4);
            EXPECT_EQ(speed, 30.0f);
            EXPECT_EQ(GetU32(image, g - 4), 176u + 8u);
        }
    }
}

TEST(GameDataWriterTest, StringTableEntriesAndNullEntries) {
    GameDataWriter w;
    EXPECT_EQ(w.AddString("one"), 0);
    EXPECT_EQ(w.AddNullString(), 1);
    EXPECT_EQ(w.AddString("two"), 2);
    // Adding a string again returns its first index, so this leaves the indices of the later
    // entries unchanged.
    EXPECT_EQ(w.AddString("one"), 0);
    std::vector<uint8_t> image = w.Build();
    const uint32_t s = w.Layout().chunkPayload.at("STRG");
    const uint32_t count = GetU32(image, s);
    // At least, not exactly, three: the build adds strings of its own, such as the game name.
    ASSERT_GE(count, 3u);
    // The count is followed by one offset per string, so index i lies at s + 4 + 4 * i. Index 1 is
    // the null entry, stored as offset 0.
    EXPECT_EQ(GetU32(image, s + 8), 0u);
    const uint32_t two = GetU32(image, s + 12);
    EXPECT_EQ(GetU32(image, two), 3u);
    EXPECT_EQ(TextAt(image, two + 4), "two");
    // An entry is a length word followed by the characters, and StringOffset gives the position
    // after that word.
    EXPECT_EQ(w.Layout().StringOffset("two"), two + 4);
    // Names of other chunks are string entries too, referenced at their first character.
    EXPECT_EQ(TextAt(image, w.Layout().StringOffset("TestGame")), "TestGame");
}

// A test's next image may lie where its last one did: installing it must not leave the last
// image's string records in place of its own.
TEST(GameDataWriterTest, InstalledTablesDoNotKeepTheLastImagesStrings) {
    GameDataWriter first, second;
    ASSERT_EQ(first.AddString("boom"), 0);
    ASSERT_EQ(second.AddString("x"), 0);
    std::vector<uint8_t> a = first.Build(), b = second.Build();
    // Sized for the larger image so that both fit without reallocation. The test depends on the
    // second image having the same address as the first.
    std::vector<uint8_t> image(std::max(a.size(), b.size()));
    std::copy(a.begin(), a.end(), image.begin());
    first.InstallCodeTables(image);
    RefString* before = Code_PushConstantString(0);
    ASSERT_NE(before, nullptr);
    EXPECT_STREQ(before->text, "boom");
    // The test gives back its own hold on the record before the text beneath it is overwritten.
    RefString_Release(before);

    std::copy(b.begin(), b.end(), image.begin());  // the same address, other strings
    second.InstallCodeTables(image);
    RefString* after = Code_PushConstantString(0);
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(after->text, "x");
    RefString_Release(after);
    // The tables and the constant string records are global and would outlive this image, so both
    // are cleared for the tests that follow.
    g_CodeTables = CodeGameTables{};
    Code_ForgetConstantStrings();
}

// The records of the code chunk in both layouts, with two entries sharing one block.
TEST(GameDataWriterTest, CodeRecordsPointAtTheirBytecode) {
    GameDataWriter w;
    // Three one-word instructions make 12 bytes. The inner entry begins after the first two, at
    // byte 8.
    AsmProgram p = AssembleOrFail(
        ".entry outer locals=3 args=2 flags=5\n"
        "push.i.e 1\nret.i\n"
        ".entry inner\n"
        "exit.i\n");
    // The .entry names are used instead of the name passed here, and the result is the index of
    // the first of the two entries.
    int first = w.AddCode("unused", p);
    std::vector<uint8_t> image = w.Build();
    const auto& L = w.Layout();
    ASSERT_EQ(L.codeRecord.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const uint32_t r = L.codeRecord[first + i];
        // Both records give the length of the whole shared block, not of their own part; the start
        // offset at + 16 tells the entries apart.
        EXPECT_EQ(GetU32(image, r + 4), 12u);
        // The word at + 12 holds a distance measured from that word itself, not an offset from the
        // start of the image.
        EXPECT_EQ(r + 12 + GetU32(image, r + 12), L.codeBytecode[first + i]);
        EXPECT_EQ(std::memcmp(image.data() + L.codeBytecode[first + i], p.bytes.data(), 12), 0);
    }
    const uint32_t outer = L.codeRecord[first];
    EXPECT_EQ(TextAt(image, GetU32(image, outer)), "outer");
    EXPECT_EQ(image[outer + 8], 3);
    // Arguments and flags share 16 bits, with the flags from bit 13 up: 2 | (5 << 13) is 0xA002,
    // stored as the bytes 02 A0.
    EXPECT_EQ(image[outer + 10] | (image[outer + 11] << 8), 2 | (5 << 13));
    EXPECT_EQ(GetU32(image, outer + 16), 0u);
    EXPECT_EQ(GetU32(image, L.codeRecord[first + 1] + 16), 8u);
    EXPECT_EQ(L.codeBytecode[0], L.codeBytecode[1]);

    // At version 14 there is no distance word: the bytecode follows the name and length directly,
    // eight bytes into the record.
    GameDataWriter old;
    old.Gen8().bytecodeVersion = 14;
    old.AddCode("c", AssembleOrFail("ret.v"));
    std::vector<uint8_t> oldImage = old.Build();
    const uint32_t r = old.Layout().codeRecord[0];
    EXPECT_EQ(GetU32(oldImage, r + 4), 4u);
    EXPECT_EQ(GetU32(oldImage, r + 8), 0x9C050000u);
    EXPECT_EQ(old.Layout().codeBytecode[0], r + 8);
}

// The place chains lead the loader to exactly the instructions that name each variable and
// function, and keep the access flags of the reference words.
TEST(GameDataWriterTest, PlaceChainsVisitEveryReference) {
    for (uint8_t version : {17, 14}) {
        const bool later = version >= 15;
        GameDataWriter w;
        w.Gen8().bytecodeVersion = version;
        // Never used by any code, so its record must have a count of 0 and no chain to follow.
        w.AddVariable("declared", 7, 9);
        AsmProgram a = AssembleOrFail(
            "push.v self $hp$\n"            // 0
            "call.i f 0\n"                  // 8
            "pop.v.v global $hp$ [] +wr\n"  // 16
            "push.v other $speed$\n",       // 24
            &w.Strings());
        // The second block uses the same names, so the chains of f and hp have to cross from one
        // block to the other.
        AsmProgram b = AssembleOrFail("pushref fn:f\npush.v self $hp$\ncall.i g 1\n", &w.Strings());
        w.AddCode("a", a, 4);
        w.AddCode("b", b, 6);
        w.AddCodeLocals("a", {"i", "j"});
        std::vector<uint8_t> image = w.Build();
        const uint32_t A = w.Layout().codeBytecode[0], B = w.Layout().codeBytecode[1];

        uint32_t v = w.Layout().chunkPayload.at("VARI");
        if (later) {
            EXPECT_EQ(GetU32(image, v), 3u);
            EXPECT_EQ(GetU32(image, v + 8), 6u);  // the largest locals count
            v += 12;
        }
        // Later versions put a 12-byte header before the records, and each record is 20 bytes
        // instead of 12, with the reference count at + 12 instead of + 4.
        const uint32_t entry = later ? 20 : 12;
        struct Var {
            const char* name;
            // Offsets of the instructions, in chain order. For hp the steps are 16, from A to A +
            // 16, and then the distance to B + 8, past the 8-byte pushref.
            std::vector<uint32_t> places;
        } vars[] = {{"declared", {}}, {"hp", {A, A + 16, B + 8}}, {"speed", {A + 24}}};
        for (int i = 0; i < 3; ++i) {
            const uint32_t e = v + entry * static_cast<uint32_t>(i);
            EXPECT_EQ(TextAt(image, GetU32(image, e)), vars[i].name);
            const uint32_t countAt = e + (later ? 12 : 4);
            const uint32_t count = GetU32(image, countAt);
            ASSERT_EQ(count, vars[i].places.size()) << vars[i].name;
            if (count > 0) {
                // The later format leaves four bits of the argument word for flags and the earlier
                // one three, hence 28 and 29 bits for the step.
                EXPECT_EQ(FollowChain(image, GetU32(image, countAt + 4), count, 4, later ? 28 : 29), vars[i].places)
                    << vars[i].name << " v" << int(version);
            }
        }
        if (later) {
            EXPECT_EQ(GetU32(image, v + 4), 7u);
            // This is the argument word of the pop at A + 16. The chain step fills its low bits
            // only.
            EXPECT_EQ(GetU32(image, A + 20) & 0xF0000000u, 0x30000000u);  // [] and +wr kept
        }

        uint32_t f = w.Layout().chunkPayload.at("FUNC");
        if (later) {
            EXPECT_EQ(GetU32(image, f), 2u);
            f += 4;
        }
        // From version 15 a place is the argument word; before, the instruction.
        const uint32_t shift = later ? 4 : 0;
        struct Fn {
            const char* name;
            std::vector<uint32_t> places;
        } fns[] = {{"f", {A + 8 + shift, B + shift}}, {"g", {B + 16 + shift}}};
        for (int i = 0; i < 2; ++i) {
            const uint32_t e = f + 12 * static_cast<uint32_t>(i);
            EXPECT_EQ(TextAt(image, GetU32(image, e)), fns[i].name);
            // A function record is name, count and first place. Its steps use the full 32 bits, as
            // no flags share the word.
            EXPECT_EQ(FollowChain(image, GetU32(image, e + 8), GetU32(image, e + 4), 4 - shift, 32), fns[i].places);
        }
        if (later) {
            // The table of local names starts right after the two 12-byte function records.
            const uint32_t locals = f + 24;
            EXPECT_EQ(GetU32(image, locals), 1u);
            EXPECT_EQ(GetU32(image, locals + 4), 2u);
            EXPECT_EQ(TextAt(image, GetU32(image, locals + 8)), "a");
            EXPECT_EQ(TextAt(image, GetU32(image, locals + 16)), "i");
            EXPECT_EQ(TextAt(image, GetU32(image, locals + 24)), "j");
            // One 4-byte table count, 8 bytes for the entry's count and name, and 8 for each of
            // the two locals make 28, which must be exactly where the chunk ends.
            EXPECT_EQ(locals + 28, w.Layout().chunkPayload.at("FUNC") + GetU32(image, w.Layout().chunkPayload.at("FUNC") - 4));
        }
    }
}

TEST(GameDataWriterTest, ScriptsGlobalsAndOptions) {
    GameDataWriter w;
    int c = w.AddCode("qel_Script_go", AssembleOrFail("ret.v"));
    w.AddScript("qel_Script_go", c, true);
    w.AddEmptyScript();
    w.AddGlobalInit(c);
    OptnFields& o = w.Options();
    // The flags are 64 bits wide and stored low word first. Both bits set here fall in the low
    // word, so the high word must read 0.
    o.flags = (1ull << 21) | (1ull << 29);
    o.colour = 0x123456;
    o.constants = {{"@@SleepMargin", "2"}};
    std::vector<uint8_t> image = w.Build();
    const auto& L = w.Layout();
    const uint32_t s = L.chunkPayload.at("SCPT");
    EXPECT_EQ(GetU32(image, s), 2u);
    // An empty script keeps its place in the list as offset 0, so the indices of later scripts do
    // not shift.
    EXPECT_EQ(GetU32(image, s + 8), 0u);
    const uint32_t rec = GetU32(image, s + 4);
    EXPECT_EQ(TextAt(image, GetU32(image, rec)), "qel_Script_go");
    // Passing true to AddScript sets the top bit of the stored code index.
    EXPECT_EQ(GetU32(image, rec + 4), 0x80000000u | static_cast<uint32_t>(c));
    const uint32_t g = L.chunkPayload.at("GLOB");
    EXPECT_EQ(GetU32(image, g), 1u);
    EXPECT_EQ(GetU32(image, g + 4), static_cast<uint32_t>(c));
    const uint32_t op = L.chunkPayload.at("OPTN");
    EXPECT_EQ(static_cast<int32_t>(GetU32(image, op)), -1);
    EXPECT_EQ(GetU32(image, op + 4), 2u);
    EXPECT_EQ(GetU32(image, op + 12), 0u);  // high word of the flags
    EXPECT_EQ(GetU32(image, op + 8), (1u << 21) | (1u << 29));
    EXPECT_EQ(GetU32(image, op + 20), 0x123456u);
    // A count of constants is followed by name and value pairs, both given as string offsets, even
    // for a number such as "2".
    EXPECT_EQ(GetU32(image, op + 60), 1u);
    EXPECT_EQ(TextAt(image, GetU32(image, op + 64)), "@@SleepMargin");
    EXPECT_EQ(TextAt(image, GetU32(image, op + 68)), "2");

    GameDataWriter old;
    // The old layout has no leading -1, and its fields lie elsewhere: the colour is at 32 here and
    // at 20 in the newer one.
    old.Options().oldLayout = true;
    old.Options().fatalErrors = 1;
    old.Options().colour = 7;
    std::vector<uint8_t> oldImage = old.Build();
    const uint32_t oo = old.Layout().chunkPayload.at("OPTN");
    EXPECT_EQ(GetU32(oldImage, oo), 0u);
    EXPECT_EQ(GetU32(oldImage, oo + 128), 1u);
    EXPECT_EQ(GetU32(oldImage, oo + 32), 7u);
}

// The direct mode: code entries built from the writer's image without the loader.
TEST(GameDataWriterTest, CodeEntriesCanBeMadeFromTheImage) {
    GameDataWriter w;
    // push.s takes two words and ret.v one, so the block is 12 bytes long and tail starts at byte
    // 8.
    AsmProgram p = AssembleOrFail(".entry main locals=2 args=1 flags=2\npush.s \"hi\"\n.entry tail\nret.v\n",
                                  &w.Strings());
    w.AddCode("", p);
    std::vector<uint8_t> image = w.Build();
    w.InstallCodeTables(image);
    {
        // The entries are looked up by index in the installed tables, so those must be in place
        // first. The inner scope destroys both objects before the tables are cleared.
        CCode main(0);
        CCode tail(1);
        ASSERT_NE(main.buffer, nullptr);
        EXPECT_STREQ(main.name, "main");
        // The buffer points into the image instead of holding a copy, so the image must outlive
        // the entry.
        EXPECT_EQ(main.buffer->bytecode, image.data() + w.Layout().codeBytecode[0]);
        EXPECT_EQ(main.buffer->length, 12);
        EXPECT_EQ(main.localsCount, 2);
        EXPECT_EQ(main.argumentCount, 1);
        EXPECT_EQ(main.flags, 2);
        EXPECT_EQ(tail.startOffset, 8);
        EXPECT_STREQ(Code_GetString(0), "hi");
    }
    g_CodeTables = CodeGameTables{};
}

}  // namespace
