// Character data and the small text scanners of the object runtime: general categories and
// simple case mappings, white-space and digit tests, a UTF-8 cursor and UTF-16 encoding.
#pragma once

#include <cstdint>

// General categories as stored in the character table; 0 is an unassigned code point.
enum UnicodeCategory : int16_t {
    UNICODE_CATEGORY_CN = 0,
    UNICODE_CATEGORY_LU = 1,
    UNICODE_CATEGORY_LL = 2,
    UNICODE_CATEGORY_LT = 3,
    UNICODE_CATEGORY_LM = 4,
    UNICODE_CATEGORY_LO = 5,
    UNICODE_CATEGORY_MN = 6,
    UNICODE_CATEGORY_MC = 7,
    UNICODE_CATEGORY_ME = 8,
    UNICODE_CATEGORY_ND = 9,
    UNICODE_CATEGORY_NL = 10,
    UNICODE_CATEGORY_NO = 11,
    UNICODE_CATEGORY_PC = 12,
    UNICODE_CATEGORY_PD = 13,
    UNICODE_CATEGORY_PS = 14,
    UNICODE_CATEGORY_PE = 15,
    UNICODE_CATEGORY_PI = 16,
    UNICODE_CATEGORY_PF = 17,
    UNICODE_CATEGORY_PO = 18,
    UNICODE_CATEGORY_SM = 19,
    UNICODE_CATEGORY_SC = 20,
    UNICODE_CATEGORY_SK = 21,
    UNICODE_CATEGORY_SO = 22,
    UNICODE_CATEGORY_ZS = 23,
    UNICODE_CATEGORY_ZL = 24,
    UNICODE_CATEGORY_ZP = 25,
    UNICODE_CATEGORY_CC = 26,
    UNICODE_CATEGORY_CF = 27,
    UNICODE_CATEGORY_CS = 28,
    UNICODE_CATEGORY_CO = 29,
};

// One record of the character table. A mapping of -1 means the code point has none.
struct UnicodeProperty {
    int16_t category;
    int32_t upper;
    int32_t lower;
};

constexpr uint32_t UNICODE_MAX_CODE_POINT = 0x10FFFF;
constexpr int UNICODE_STAGE1_SIZE = (UNICODE_MAX_CODE_POINT + 1) >> 8;

// The generated table (Code_UnicodeTable.cpp). Record 0 is the unassigned code point.
extern const uint16_t Unicode_Stage1[UNICODE_STAGE1_SIZE];
extern const uint16_t Unicode_Stage2[];
extern const UnicodeProperty Unicode_Properties[];

// For code points known to be at most U+10FFFF.
inline const UnicodeProperty* Unicode_GetPropertyUnchecked(uint32_t codePoint) {
    return &Unicode_Properties[Unicode_Stage2[Unicode_Stage1[codePoint >> 8] + (codePoint & 0xFF)]];
}

inline const UnicodeProperty* Unicode_GetProperty(uint32_t codePoint) {
    if (codePoint > UNICODE_MAX_CODE_POINT) return &Unicode_Properties[0];
    return Unicode_GetPropertyUnchecked(codePoint);
}

// Simple (one-to-one) case mappings; a code point without one maps to itself.
inline uint32_t Unicode_ToUpper(uint32_t codePoint) {
    if (codePoint > UNICODE_MAX_CODE_POINT) return codePoint;
    int32_t mapped = Unicode_GetPropertyUnchecked(codePoint)->upper;
    return mapped < 0 ? codePoint : static_cast<uint32_t>(mapped);
}

inline uint32_t Unicode_ToLower(uint32_t codePoint) {
    if (codePoint > UNICODE_MAX_CODE_POINT) return codePoint;
    int32_t mapped = Unicode_GetPropertyUnchecked(codePoint)->lower;
    return mapped < 0 ? codePoint : static_cast<uint32_t>(mapped);
}

// White space as number parsing of the object runtime sees it: the ASCII spaces, U+00A0, U+2028,
// and above U+00A0 every Mc, Z* and C* code point except unassigned ones.
bool JS_IsWhiteSpace(uint32_t codePoint);

extern const char Hex_DigitsLower[17];  // "0123456789abcdef"
extern const char Hex_DigitsUpper[17];  // "0123456789ABCDEF"

// 0 to 15 for a hexadecimal digit of either case, -1 for anything else (the terminator included).
inline int Hex_DigitValue(int character) {
    unsigned d = static_cast<unsigned>(character - '0');
    if (d < 10) return static_cast<int>(d);
    unsigned l = static_cast<unsigned>((character | 0x20) - 'a');
    return l < 6 ? static_cast<int>(l) + 10 : -1;
}

inline bool JS_IsHexDigit(int character) { return Hex_DigitValue(character) >= 0; }

inline bool Char_IsDigit(int character) { return static_cast<unsigned>(character - '0') < 10; }

// A read position over a UTF-8 text of known byte length.
struct TextCursor {
    const char* start;
    const char* position;
    int length;
};

void TextCursor_Init(TextCursor* cursor, const char* text);
inline void TextCursor_Reset(TextCursor* cursor) { cursor->position = cursor->start; }

// The code point at the cursor; the cursor moves past it. The sequence is as long as its lead
// byte says (as UTF8_SequenceLength reads it: stray continuation bytes and F8-FF are leads too),
// and the bytes it takes are not validated. At the end of the text it returns 0 and stays; a
// sequence cut short by the end keeps the bits it has (the missing bytes count as zero) and
// stops at the end.
inline uint32_t Utf8_DecodeNext(TextCursor* cursor) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(cursor->position);
    const unsigned char* end = reinterpret_cast<const unsigned char*>(cursor->start) + cursor->length;
    if (p >= end) return 0;
    uint32_t lead = *p++;
    if (lead < 0x80) {
        cursor->position = reinterpret_cast<const char*>(p);
        return lead;
    }
    int more;
    uint32_t cp;
    if ((lead & 0xF8) == 0xF0) {
        more = 3;
        cp = lead & 0x07;
    } else if (lead & 0x20) {
        more = 2;
        cp = lead & 0x0F;
    } else {
        more = 1;
        cp = lead & 0x1F;
    }
    for (; more > 0; --more) {
        uint32_t bits = p < end ? (*p++ & 0x3Fu) : 0u;
        cp = (cp << 6) | bits;
    }
    cursor->position = reinterpret_cast<const char*>(p);
    return cp;
}

// 1 with the code point itself below U+10000, else 2 with the surrogate pair.
inline int Utf16_Encode(uint32_t codePoint, char16_t* unit1, char16_t* unit2) {
    if (codePoint < 0x10000) {
        *unit1 = static_cast<char16_t>(codePoint);
        return 1;
    }
    *unit1 = static_cast<char16_t>(0xD800 | (((codePoint - 0x10000) >> 10) & 0x3FF));
    *unit2 = static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF));
    return 2;
}

// Copies the text with its terminator and returns the address of the copied terminator.
char* Text_CopyEnd(char* destination, const char* text);
