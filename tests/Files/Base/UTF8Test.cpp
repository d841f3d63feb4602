#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Base/UTF8.h"

namespace {

std::string Encoded(uint32_t cp) {
    char buf[4];
    int n = UTF8_Encode(buf, cp);
    return std::string(buf, static_cast<size_t>(n));
}

// Copies text into an allocation of exactly its size, so that the sanitizer flags any read past
// the terminator.
std::unique_ptr<char[]> Exact(const std::string& text) {
    std::unique_ptr<char[]> p(new char[text.size() + 1]);
    std::memcpy(p.get(), text.c_str(), text.size() + 1);
    return p;
}

TEST(UTF8, EncodeAndDecodeRoundTripWellFormedCodePoints) {
    // Byte sequences as any standard encoder (Python's str.encode) writes them.
    struct Case {
        uint32_t cp;
        const char* bytes;
    } cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xD800, "\xED\xA0\x80"},  // surrogates are not rejected
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cp);
        const int n = static_cast<int>(std::strlen(c.bytes));
        EXPECT_EQ(Encoded(c.cp), c.bytes);
        EXPECT_EQ(UTF8_EncodedLength(c.cp), n);
        EXPECT_EQ(UTF8_SequenceLength(static_cast<unsigned char>(c.bytes[0])), n);

        char buf[8] = {};
        char* w = buf;
        UTF8_WriteChar(&w, c.cp);
        EXPECT_EQ(w - buf, n);

        EXPECT_EQ(UTF8_Decode(c.bytes), c.cp);
        const char* r = c.bytes;
        int length = 0;
        EXPECT_EQ(UTF8_ReadCharLen(&r, &length), c.cp);
        EXPECT_EQ(length, n);
        EXPECT_EQ(r, c.bytes + n);
        r = c.bytes;
        UTF8_Skip(&r);
        EXPECT_EQ(r, c.bytes + n);
    }
}

TEST(UTF8, LeadByteClassesCoverEveryByte) {
    struct Case {
        unsigned char lead;
        int length;
    } cases[] = {
        {0x00, 1}, {0x7F, 1}, {0x80, 2}, {0x9F, 2}, {0xA0, 3}, {0xBF, 3}, {0xC0, 2},
        {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 3}, {0xFF, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(UTF8_SequenceLength(c.lead), c.length) << int(c.lead);
}

TEST(UTF8, MalformedSequencesDecodeWithoutPassingTheTerminator) {
    struct Case {
        const char* bytes;
        uint32_t cp;
        int length;
    } cases[] = {
        {"\xC1\x81", 0x41, 2},               // overlong forms are decoded as they stand
        {"\xC3\x41", 0xC1, 2},               // continuation bytes are not checked
        {"\x80\x41", 0x01, 2},               // a stray continuation byte leads two bytes
        {"\xA0\x80\x80", 0x0000, 3},         // ... or three
        {"\xFF\x80\x80", 0xF000, 3},         // F8-FF lead three bytes
        {"\xF4\x90\x80\x80", 0x110000, 4},   // beyond U+10FFFF is not rejected
        {"\xC3", 0xC0, 1},                   // cut short by the terminator: missing bits are 0
        {"\xE2\x82", 0x2080, 2},
        {"\xF0\x9F", 0x1F000, 2},
        {"\xF0", 0x0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        auto text = Exact(c.bytes);
        const char* r = text.get();
        int length = 0;
        EXPECT_EQ(UTF8_ReadCharLen(&r, &length), c.cp);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(*r, '\0');
    }
    // A reading loop over a text that ends inside a sequence stops at the terminator.
    auto text = Exact("a\xE2\x82");
    const char* r = text.get();
    std::vector<uint32_t> read;
    for (uint32_t c; (c = UTF8_ReadChar(&r)) != 0;) read.push_back(c);
    EXPECT_EQ(read, (std::vector<uint32_t>{'a', 0x2080}));
    EXPECT_EQ(r, text.get() + 4);
}

TEST(UTF8, LengthCountsCodePointsAtEveryAlignment) {
    EXPECT_EQ(UTF8_Length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4);
    EXPECT_EQ(UTF8_Length(""), 0);

    // Mixed widths, plus malformed bytes: every byte a step lands on is a lead, stray continuation
    // bytes and F8-FF included, and a lead takes the bytes it asks for whatever they are (an
    // ASCII letter, another lead).
    const std::string unit = "ab\xC3\xA9" "c\xE2\x82\xAC\xF0\x9F\x98\x80" "\x80\xFF" "d";
    const std::string broken = "\xC3" "a\x80" "b\xE2\xC3\xA9z\xF0\x9F" "c\xFF\x80";
    std::string source;
    for (int i = 0; i < 12; ++i) source += i % 3 == 2 ? broken : unit;
    std::vector<char> buffer(source.size() + 32);
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t n = 0; n <= source.size(); n += 5) {
            char* text = buffer.data() + offset;
            std::memcpy(text, source.data(), n);
            text[n] = '\0';
            int expected = 0;
            for (size_t i = 0; i < n; i += static_cast<size_t>(UTF8_SequenceLength(static_cast<unsigned char>(text[i]))))
                ++expected;
            ASSERT_EQ(UTF8_Length(text), expected) << "offset " << offset << " bytes " << n;
        }
    }
    // An exactly-sized heap text: the word reads must stay quiet under the sanitizer.
    auto exact = Exact(source.substr(0, 61));
    EXPECT_EQ(UTF8_Length(exact.get()), UTF8_Length(source.substr(0, 61).c_str()));
}

TEST(UTF8, CompareReturnsTheFirstCodePointDifference) {
    struct Case {
        std::string a, b;
        int32_t expected;
    } cases[] = {
        {"abc", "abd", -1},
        {"abc", "abc", 0},
        {"", "", 0},
        {"ab", "abc", -'c'},
        {"abc", "ab", 'c'},
        {"\xC3\xA9", "e", 0xE9 - 'e'},
        {"a" + Encoded(0x1F600), "a" + Encoded(0x20AC), 0x1F600 - 0x20AC},
        {Encoded(0x20AC) + "x", Encoded(0x20AC) + "y", 'x' - 'y'},
    };
    for (const Case& c : cases) EXPECT_EQ(UTF8_Compare(c.a.c_str(), c.b.c_str()), c.expected) << c.a << " / " << c.b;
}

TEST(UTF8, CompareNoCaseUsesUnicodeCaseMappingNotTheLocale) {
    struct Case {
        std::string a, b;
        bool equal;
    } cases[] = {
        {"ABC", "abc", true},
        {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE", true},  // ÀÉÎ / àéî
        {Encoded(0x10400), Encoded(0x10428), true},                       // Deseret, beyond 16 bits
        {Encoded(0x1F600), Encoded(0xF600), false},                       // equal only on the low 16 bits
        {"abc", "abd", false},
        {"ab", "abc", false},
        {"", "", true},
    };
    for (const Case& c : cases) {
        int32_t r = UTF8_CompareNoCase(c.a.c_str(), c.b.c_str());
        EXPECT_EQ(r == 0, c.equal) << c.a << " / " << c.b;
    }
    // A difference reports the code points as written: final sigma has no lower-case partner in Σ.
    std::string upper = Encoded(0x3A3) + Encoded(0x391) + Encoded(0x3A3);
    std::string lower = Encoded(0x3C3) + Encoded(0x3B1) + Encoded(0x3C2);
    EXPECT_EQ(UTF8_CompareNoCase(upper.c_str(), lower.c_str()), 0x3A3 - 0x3C2);
}

TEST(UTF8, CompareNStopsAfterNPairsAtADifferenceOrAtTheEndOfA) {
    struct Case {
        const char* a;
        const char* b;
        int n;
        int32_t expected;
    } cases[] = {
        {"abc", "abd", 2, 0},
        {"abc", "abd", 3, -1},
        {"abc", "xbc", 0, 'a' - 'x'},   // the first pair is compared whatever n is
        {"abx", "aby", -5, 0},
        {"ab", "abc", 5, -'c'},
        {"abc", "ab", 5, 'c'},
        {"", "", 3, 0},
        {"\xC3\xA9" "a", "\xC3\xA9" "b", 1, 0},
        {"\xC3\xA9" "a", "\xC3\xA9" "b", 2, 'a' - 'b'},
    };
    for (const Case& c : cases) EXPECT_EQ(UTF8_CompareN(c.a, c.b, c.n), c.expected) << c.a << " / " << c.b << " " << c.n;
}

TEST(UTF8, FindSubstringReturnsTheFirstMatchingCodePointPosition) {
    const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x";
    struct Case {
        const char* text;
        const char* pattern;
        int offset;  // -1: not found
    } cases[] = {
        {"abcabc", "ca", 2},
        {"abcabc", "", -1},
        {"", "a", -1},
        {"ab", "abc", -1},
        {"aaab", "ab", 2},
        {"abcabc", "cb", -1},
        {mixed.c_str(), "\xF0\x9F\x98\x80", 6},
        {mixed.c_str(), "\xE2\x82\xAC\xF0\x9F\x98\x80", 3},
        {mixed.c_str(), "\xC3\xA9\xE2\x82\xAD", -1},  // differs only in the last continuation byte
    };
    for (const Case& c : cases) {
        auto text = Exact(c.text);
        const char* found = UTF8_FindSubstring(text.get(), c.pattern);
        if (c.offset < 0)
            EXPECT_EQ(found, nullptr) << c.text << " / " << c.pattern;
        else
            EXPECT_EQ(found, text.get() + c.offset) << c.text << " / " << c.pattern;
    }
    char writable[] = "xyz";
    char* hit = UTF8_FindSubstring(writable, "yz");
    EXPECT_EQ(hit, writable + 1);
}

TEST(UTF8, FindLastFindsTheLastCodePointAndStaysInsideTheText) {
    struct Case {
        const char* text;
        char c1, c2;
        int offset;
    } cases[] = {
        {"a.b.c", '.', '.', 3},
        {"\xC3\x80n", '.', '.', -1},
        {"dir\\sub/file.txt", '\\', '/', 7},
        {"dir\\sub", '\\', '/', 3},
        {"/a", '/', '/', 0},
        {"noslash", '/', '\\', -1},
        {"", '.', '.', -1},
        {"\x80\x80.", '.', '.', 2},
        {"a\xC3\x80", '\xC0', '\xC0', -1},  // non-ASCII characters are compared as negative bytes
        {"x\xC3\xA9", '\xA9', '\xA9', -1},  // and a continuation byte is never a code point of its own
        // Code points as the forward walk steps them: a lead that takes the separator hides it.
        {"x\xC3/name", '/', '/', -1},
        {"a/\xC3/b", '/', '/', 1},
        {"a/\xE2/x", '/', '/', 1},
    };
    for (const Case& c : cases) {
        const char* found = UTF8_FindLast(c.text, c.c1, c.c2);
        if (c.offset < 0)
            EXPECT_EQ(found, nullptr) << c.text;
        else
            EXPECT_EQ(found, c.text + c.offset) << c.text;
    }
    // The byte before the text is a full stop; stepping back over leading continuation bytes must
    // not reach it.
    char buffer[] = ".\x80\x80x";
    EXPECT_EQ(UTF8_FindLast(buffer + 1, '.', '.'), nullptr);
    char* last = UTF8_FindLast(buffer, '.', '.');
    EXPECT_EQ(last, buffer);
}

TEST(UTF8, IsWhitespaceLooksAtTheFirstCodePoint) {
    const uint32_t spaces[] = {9, 10, 11, 12, 13, 32, 0x85, 0xA0, 0x1680, 0x180E, 0x2000, 0x200A, 0x200B,
                               0x200D, 0x2028, 0x2029, 0x202F, 0x205F, 0x2060, 0x3000, 0xFEFF};
    const uint32_t others[] = {0, 8, 14, 'a', 0x84, 0x86, 0xA1, 0x167F, 0x1FFF, 0x200E, 0x2027,
                               0x202A, 0x205E, 0x2061, 0x3001, 0xFEFE, 0x1F600};
    for (uint32_t c : spaces) EXPECT_TRUE(UTF8_IsWhitespace((Encoded(c) + "x").c_str())) << std::hex << c;
    for (uint32_t c : others) EXPECT_FALSE(UTF8_IsWhitespace((Encoded(c) + " ").c_str())) << std::hex << c;
}

}  // namespace
