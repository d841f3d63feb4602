#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/UTF8.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_StringBuilder.h"
#include "Files/Code/Unicode/Code_Unicode.h"
#include "Files/Code/Values/RValue.h"
#include "support/ValueMakers.h"

namespace {

TEST(UnicodeTable, AgreesWithPythonUnicodedataOnStableCodePoints) {
    // Category and single-character upper()/lower() results of Python's unicodedata, for code
    // points whose data has not changed since Unicode 8.0.
    struct Case {
        uint32_t cp;
        int category;
        uint32_t upper, lower;
    } cases[] = {
        {0x0041, UNICODE_CATEGORY_LU, 0x0041, 0x0061},   // latin capital letter a
        {0x007A, UNICODE_CATEGORY_LL, 0x005A, 0x007A},   // latin small letter z
        {0x00B5, UNICODE_CATEGORY_LL, 0x039C, 0x00B5},   // micro sign
        {0x00C0, UNICODE_CATEGORY_LU, 0x00C0, 0x00E0},   // latin capital letter a with grave
        {0x00FF, UNICODE_CATEGORY_LL, 0x0178, 0x00FF},   // latin small letter y with diaeresis
        {0x0131, UNICODE_CATEGORY_LL, 0x0049, 0x0131},   // latin small letter dotless i
        {0x01C5, UNICODE_CATEGORY_LT, 0x01C4, 0x01C6},   // latin capital letter d with small letter z with caron
        {0x02B0, UNICODE_CATEGORY_LM, 0x02B0, 0x02B0},   // modifier letter small h
        {0x05D0, UNICODE_CATEGORY_LO, 0x05D0, 0x05D0},   // hebrew letter alef
        {0x0300, UNICODE_CATEGORY_MN, 0x0300, 0x0300},   // combining grave accent
        {0x0345, UNICODE_CATEGORY_MN, 0x0399, 0x0345},   // combining greek ypogegrammeni
        {0x0903, UNICODE_CATEGORY_MC, 0x0903, 0x0903},   // devanagari sign visarga
        {0x20DD, UNICODE_CATEGORY_ME, 0x20DD, 0x20DD},   // combining enclosing circle
        {0x0660, UNICODE_CATEGORY_ND, 0x0660, 0x0660},   // arabic-indic digit zero
        {0x2160, UNICODE_CATEGORY_NL, 0x2160, 0x2170},   // roman numeral one
        {0x00B2, UNICODE_CATEGORY_NO, 0x00B2, 0x00B2},   // superscript two
        {0x005F, UNICODE_CATEGORY_PC, 0x005F, 0x005F},   // low line
        {0x2014, UNICODE_CATEGORY_PD, 0x2014, 0x2014},   // em dash
        {0x0028, UNICODE_CATEGORY_PS, 0x0028, 0x0028},   // left parenthesis
        {0x0029, UNICODE_CATEGORY_PE, 0x0029, 0x0029},   // right parenthesis
        {0x00AB, UNICODE_CATEGORY_PI, 0x00AB, 0x00AB},   // left-pointing double angle quotation mark
        {0x00BB, UNICODE_CATEGORY_PF, 0x00BB, 0x00BB},   // right-pointing double angle quotation mark
        {0x0021, UNICODE_CATEGORY_PO, 0x0021, 0x0021},   // exclamation mark
        {0x002B, UNICODE_CATEGORY_SM, 0x002B, 0x002B},   // plus sign
        {0x20AC, UNICODE_CATEGORY_SC, 0x20AC, 0x20AC},   // euro sign
        {0x005E, UNICODE_CATEGORY_SK, 0x005E, 0x005E},   // circumflex accent
        {0x00A9, UNICODE_CATEGORY_SO, 0x00A9, 0x00A9},   // copyright sign
        {0x24B6, UNICODE_CATEGORY_SO, 0x24B6, 0x24D0},   // circled latin capital letter a
        {0x1F600, UNICODE_CATEGORY_SO, 0x1F600, 0x1F600},  // grinning face
        {0x3000, UNICODE_CATEGORY_ZS, 0x3000, 0x3000},   // ideographic space
        {0x2028, UNICODE_CATEGORY_ZL, 0x2028, 0x2028},   // line separator
        {0x2029, UNICODE_CATEGORY_ZP, 0x2029, 0x2029},   // paragraph separator
        {0x0000, UNICODE_CATEGORY_CC, 0x0000, 0x0000},
        {0x200B, UNICODE_CATEGORY_CF, 0x200B, 0x200B},   // zero width space
        {0xE0001, UNICODE_CATEGORY_CF, 0xE0001, 0xE0001},  // language tag
        {0xD800, UNICODE_CATEGORY_CS, 0xD800, 0xD800},
        {0xE000, UNICODE_CATEGORY_CO, 0xE000, 0xE000},
        {0x10FFFD, UNICODE_CATEGORY_CO, 0x10FFFD, 0x10FFFD},
        {0x0378, UNICODE_CATEGORY_CN, 0x0378, 0x0378},   // unassigned
        {0x10400, UNICODE_CATEGORY_LU, 0x10400, 0x10428},  // deseret capital letter long i
        {0x13A0, UNICODE_CATEGORY_LU, 0x13A0, 0xAB70},   // cherokee letter a
        {0x1E9E, UNICODE_CATEGORY_LU, 0x1E9E, 0x00DF},   // latin capital letter sharp s
        {0xFF21, UNICODE_CATEGORY_LU, 0xFF21, 0xFF41},   // fullwidth latin capital letter a
        {0x2C65, UNICODE_CATEGORY_LL, 0x023A, 0x2C65},   // latin small letter a with stroke
        {0x4E00, UNICODE_CATEGORY_LO, 0x4E00, 0x4E00},   // inside the ideograph range
        {0xAC00, UNICODE_CATEGORY_LO, 0xAC00, 0xAC00},   // inside the Hangul syllable range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "U+" << c.cp);
        EXPECT_EQ(Unicode_GetProperty(c.cp)->category, c.category);
        EXPECT_EQ(Unicode_ToUpper(c.cp), c.upper);
        EXPECT_EQ(Unicode_ToLower(c.cp), c.lower);
    }
}

TEST(UnicodeTable, SimpleMappingsOnlyAndNothingBeyondTheLastCodePoint) {
    EXPECT_EQ(Unicode_ToUpper(0x00DF), 0x00DFu);  // "SS" is a full mapping, not a simple one
    EXPECT_EQ(Unicode_ToUpper(0x03C2), 0x03A3u);
    EXPECT_EQ(Unicode_ToLower(0x0130), 0x0069u);
    EXPECT_EQ(Unicode_GetProperty(0x41)->upper, -1);

    const UnicodeProperty* none = Unicode_GetProperty(0x0378);
    EXPECT_EQ(none, &Unicode_Properties[0]);
    for (uint32_t cp : {0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(Unicode_GetProperty(cp), none);
        EXPECT_EQ(Unicode_ToUpper(cp), cp);
        EXPECT_EQ(Unicode_ToLower(cp), cp);
    }
}

TEST(UnicodeTable, EveryCodePointHasAWellFormedRecord) {
    // Reads every entry of both stages (the sanitizer build catches a stage-1 start that runs off
    // stage 2) and checks that each record is sane.
    for (uint32_t cp = 0; cp <= UNICODE_MAX_CODE_POINT; ++cp) {
        const UnicodeProperty* p = Unicode_GetPropertyUnchecked(cp);
        ASSERT_EQ(p, Unicode_GetProperty(cp));
        ASSERT_TRUE(p->category >= 0 && p->category <= UNICODE_CATEGORY_CO) << cp;
        ASSERT_TRUE(p->upper >= -1 && p->upper <= static_cast<int32_t>(UNICODE_MAX_CODE_POINT)) << cp;
        ASSERT_TRUE(p->lower >= -1 && p->lower <= static_cast<int32_t>(UNICODE_MAX_CODE_POINT)) << cp;
        if (p->category == UNICODE_CATEGORY_CN) {
            ASSERT_TRUE(p->upper == -1 && p->lower == -1) << cp;
        }
    }
}

TEST(UnicodeText, WhiteSpaceOfNumberParsing) {
    const uint32_t spaces[] = {9, 10, 11, 12, 13, 32, 0xA0, 0x1680, 0x2000, 0x2028, 0x2029, 0x200B,
                               0x3000, 0xFEFF, 0xE000, 0xD800, 0x0903, 0x00AD};
    // U+0085 and U+009F are controls but at or below U+00A0 only the listed ones count.
    const uint32_t others[] = {0, 8, 14, 31, 'A', '0', 0x85, 0x9F, 0xA1, 0x0378, 0x4E00, 0x0300, 0x110000};
    for (uint32_t c : spaces) EXPECT_TRUE(JS_IsWhiteSpace(c)) << std::hex << c;
    for (uint32_t c : others) EXPECT_FALSE(JS_IsWhiteSpace(c)) << std::hex << c;
}

TEST(UnicodeText, HexAndDecimalDigits) {
    EXPECT_STREQ(Hex_DigitsLower, "0123456789abcdef");
    EXPECT_STREQ(Hex_DigitsUpper, "0123456789ABCDEF");
    const std::string lower = "0123456789abcdef", upper = "0123456789ABCDEF";
    for (int c = -300; c < 0x300; ++c) {
        SCOPED_TRACE(c);
        int expected = -1;
        if (c > 0 && c < 256) {
            size_t i = lower.find(static_cast<char>(c));
            if (i == std::string::npos) i = upper.find(static_cast<char>(c));
            if (i != std::string::npos) expected = static_cast<int>(i);
        }
        ASSERT_EQ(Hex_DigitValue(c), expected);
        ASSERT_EQ(JS_IsHexDigit(c), expected >= 0);
        ASSERT_EQ(Char_IsDigit(c), c >= '0' && c <= '9');
    }
}

TEST(UnicodeText, CursorDecodesUntilTheEndOfItsLength) {
    TextCursor cursor;
    TextCursor_Init(&cursor, "\xD0\xB0");
    EXPECT_EQ(cursor.length, 2);
    EXPECT_EQ(Utf8_DecodeNext(&cursor), 0x0430u);
    EXPECT_EQ(cursor.position, cursor.start + 2);
    EXPECT_EQ(Utf8_DecodeNext(&cursor), 0u);  // at the end: 0, and the cursor stays
    EXPECT_EQ(cursor.position, cursor.start + 2);

    const char* text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80z";
    TextCursor_Init(&cursor, text);
    // A stray 0x80 leads two bytes, as every walk over text reads it: it takes the z.
    const uint32_t expected[] = {'a', 0xE9, 0x20AC, 0x1F600, ('z' & 0x3F), 0};
    for (int round = 0; round < 2; ++round) {
        for (uint32_t e : expected) EXPECT_EQ(Utf8_DecodeNext(&cursor), e);
        EXPECT_EQ(cursor.position, text + std::strlen(text));
        TextCursor_Reset(&cursor);
        EXPECT_EQ(cursor.position, text);
    }

    // A length that ends inside a sequence: the missing bytes count as zero and the cursor stops.
    TextCursor cut = {"\xE2\x82\xAC", "\xE2\x82\xAC", 2};
    cut.position = cut.start;
    EXPECT_EQ(Utf8_DecodeNext(&cut), 0x2080u);
    EXPECT_EQ(cut.position, cut.start + 2);
}

// The walks over text (the UTF-8 helpers' reading, counting and stepping, and the cursor of the
// object runtime) step the same code points on malformed text: each begins where the one
// before it ends, by its lead byte, and none goes past the end.
TEST(UnicodeText, EveryWalkStepsTheSameCodePointsOnMalformedText) {
    const char* const texts[] = {
        "h\xC3\xA9llo", "a\xC3", "\xC3" "a", "a\x80" "b", "\x80\x80", "ab\xE2\x82", "\xF0\x9F\x98z", "\xFF" "ab",
        "\xE9t\xE9", "x\xC3/name", "\xA0xyz", "\xF8\x80\x80\x80", "0123456\xC3" "89abcdef\xE2\x82", "",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        const size_t bytes = std::strlen(text);
        // The starts of the code points, one lead byte after another.
        std::vector<size_t> starts;
        for (size_t i = 0; i < bytes; i += static_cast<size_t>(UTF8_SequenceLength(static_cast<unsigned char>(text[i]))))
            starts.push_back(i);
        EXPECT_EQ(UTF8_Length(text), static_cast<int>(starts.size()));
        int64_t stepped = 0;
        EXPECT_EQ(UTF8_StepTo(text, text + bytes, text + bytes, &stepped), text + bytes);
        EXPECT_EQ(stepped, static_cast<int64_t>(starts.size()));

        std::vector<size_t> read, cursorStarts;
        for (const char* p = text; *p != '\0'; UTF8_Skip(&p)) read.push_back(static_cast<size_t>(p - text));
        EXPECT_EQ(read, starts);
        TextCursor cursor;
        TextCursor_Init(&cursor, text);
        while (cursor.position < cursor.start + cursor.length) {
            cursorStarts.push_back(static_cast<size_t>(cursor.position - cursor.start));
            const char* at = cursor.position;
            EXPECT_EQ(Utf8_DecodeNext(&cursor), UTF8_Decode(at));
        }
        EXPECT_EQ(cursorStarts, starts);
        EXPECT_EQ(cursor.position, text + bytes);
    }
}

TEST(UnicodeText, Utf16SurrogatePairs) {
    struct Case {
        uint32_t cp;
        int units;
        char16_t u1, u2;
    } cases[] = {
        {0x41, 1, 0x41, 0}, {0xFFFF, 1, 0xFFFF, 0}, {0x10000, 2, 0xD800, 0xDC00},
        {0x1F600, 2, 0xD83D, 0xDE00}, {0x10FFFF, 2, 0xDBFF, 0xDFFF},
    };
    for (const Case& c : cases) {
        char16_t u1 = 0, u2 = 0;
        EXPECT_EQ(Utf16_Encode(c.cp, &u1, &u2), c.units) << c.cp;
        EXPECT_EQ(u1, c.u1) << c.cp;
        if (c.units == 2) {
            EXPECT_EQ(u2, c.u2) << c.cp;
        }
    }
}

TEST(UnicodeText, CopyEndChainsCopies) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    char* end = Text_CopyEnd(buffer, "ab");
    EXPECT_EQ(end, buffer + 2);
    end = Text_CopyEnd(end, "");
    end = Text_CopyEnd(end, "cde");
    EXPECT_EQ(end, buffer + 5);
    EXPECT_STREQ(buffer, "abcde");
    EXPECT_EQ(buffer[6], 'x');
}

// A builder that frees itself.
struct Builder {
    StringBuilder sb;
    Builder() { StringBuilder_Init(&sb); }
    ~Builder() { StringBuilder_Free(&sb); }
};

TEST(StringBuilder, CapacityGrowsByHalf) {
    Builder b;
    StringBuilder_Reserve(&b.sb, 3);
    EXPECT_EQ(b.sb.capacity, 4);
    StringBuilder_Append(&b.sb, "ab");
    EXPECT_EQ(b.sb.capacity, 4);
    EXPECT_EQ(b.sb.length, 2);

    struct Case {
        int reserve;
        int capacity;
    } cases[] = {{3, 6}, {10, 18}, {1, 4}};
    for (const Case& c : cases) {
        Builder g;
        StringBuilder_Reserve(&g.sb, 3);
        StringBuilder_Append(&g.sb, "ab");
        char* w = StringBuilder_Reserve(&g.sb, c.reserve);
        EXPECT_EQ(g.sb.capacity, c.capacity) << c.reserve;
        EXPECT_EQ(w, g.sb.data + 2);
        EXPECT_STREQ(g.sb.data, "ab");  // the text moves with the block
    }
}

TEST(StringBuilder, ReserveAlwaysLeavesRoomForTheTerminator) {
    // Every request from every small state leaves n bytes plus one free; writing them all and a
    // terminator must stay inside the block (the sanitizer build checks the writes).
    for (int start = 0; start < 6; ++start) {
        for (int n = 0; n < 40; ++n) {
            Builder b;
            if (start > 0) StringBuilder_Append(&b.sb, std::string(static_cast<size_t>(start), 's').c_str());
            char* w = StringBuilder_Reserve(&b.sb, n);
            ASSERT_NE(w, nullptr);
            ASSERT_GE(b.sb.capacity - b.sb.length - 1, n) << start << " " << n;
            std::memset(w, 'w', static_cast<size_t>(n));
            w[n] = '\0';
        }
    }
}

TEST(StringBuilder, AppendBuildsTheTextInAmortisedLinearTime) {
    Builder b;
    std::string expected;
    int moves = 0;
    const char* pieces[] = {"a", "", "bc", "\xE2\x82\xAC", "defghijklmnopqrstuvwxyz"};
    for (int i = 0; i < 5000; ++i) {
        const char* before = b.sb.data;
        StringBuilder_Append(&b.sb, pieces[i % 5]);
        expected += pieces[i % 5];
        moves += b.sb.data != before;
    }
    StringBuilder_Append(&b.sb, nullptr);
    EXPECT_EQ(b.sb.length, static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(StringBuilder_CStr(&b.sb)), expected);
    EXPECT_LT(moves, 40);  // geometric growth: about log1.5 of the final size
}

TEST(StringBuilder, EmptyTakeAndFree) {
    Builder b;
    const char* empty = StringBuilder_CStr(&b.sb);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");

    StringBuilder_Append(&b.sb, "first");
    const char* taken = StringBuilder_Take(&b.sb);
    EXPECT_STREQ(taken, "first");
    EXPECT_EQ(b.sb.length, 0);
    EXPECT_STREQ(StringBuilder_CStr(&b.sb), "");
    EXPECT_NE(b.sb.data, nullptr);  // the block stays for reuse
    StringBuilder_Append(&b.sb, "second");
    EXPECT_STREQ(StringBuilder_CStr(&b.sb), "second");

    StringBuilder_Free(&b.sb);
    EXPECT_EQ(b.sb.data, nullptr);
    EXPECT_EQ(b.sb.capacity, 0);
    EXPECT_EQ(b.sb.length, 0);
    StringBuilder_Append(&b.sb, "again");
    EXPECT_STREQ(StringBuilder_CStr(&b.sb), "again");
}

TEST(StringBuilder, AppendValueAddsThePrintedForms) {
    // A string as it is; a number and an array as the interpreter prints them; texts longer than
    // the 256-byte block the printed form starts in come whole, after what was there before.
    RValue array;
    array.arr = RefArray_Create();
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    std::string longArray = "[ ";
    for (int i = 0; i < 100; ++i) {
        const RValue item = mbtest::Real(100 + i);
        Array_SetElement(&array, &item, nullptr, i);
        longArray += (i ? "," : "") + std::to_string(100 + i);
    }
    longArray += " ]";
    const std::string longText(300, 'q');
    RValue text = mbtest::String(longText.c_str());
    const RValue number = mbtest::Real(3);
    Builder b;
    StringBuilder_Append(&b.sb, "<");
    StringBuilder_AppendValue(&b.sb, &number);
    StringBuilder_AppendValue(&b.sb, &text);
    StringBuilder_AppendValue(&b.sb, &array);
    StringBuilder_Append(&b.sb, ">");
    EXPECT_EQ(std::string(StringBuilder_CStr(&b.sb)), "<3" + longText + longArray + ">");
    EXPECT_EQ(b.sb.length, static_cast<int>(std::strlen(b.sb.data)));
    RValue_Free(&text);
    RValue_Free(&array);
}

TEST(StringBuilder, AppendingItsOwnTextSurvivesGrowth) {
    Builder b;
    StringBuilder_Append(&b.sb, "abc");
    ASSERT_LT(b.sb.capacity - b.sb.length - 1, 4);  // the next append must move the block
    StringBuilder_Append(&b.sb, b.sb.data);
    EXPECT_STREQ(StringBuilder_CStr(&b.sb), "abcabc");
    StringBuilder_Append(&b.sb, b.sb.data + 4);
    EXPECT_STREQ(StringBuilder_CStr(&b.sb), "abcabcbc");
}

}  // namespace
