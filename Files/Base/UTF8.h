// UTF-8 in zero-terminated byte strings: decoding, encoding, stepping, counting, comparing and
// searching. Nothing here validates: a malformed sequence decodes to some value and a scan goes on.
// Decoding never reads past the terminator: a sequence cut short by the zero byte ends there, its
// missing bytes counting as zero bits.
#pragma once

#include <cstdint>

// Bytes of the sequence a lead byte starts: 1 below 0x80, 4 for F0-F7, otherwise 3 when bit 5 is
// set and 2 when not (so stray continuation bytes and F8-FF are leads too).
inline int UTF8_SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xF8) == 0xF0) return 4;
    return (lead & 0x20) ? 3 : 2;
}

// Bytes that UTF8_Encode writes for a code point.
inline int UTF8_EncodedLength(uint32_t codePoint) {
    if (codePoint < 0x80) return 1;
    if (codePoint < 0x800) return 2;
    if (codePoint < 0x10000) return 3;
    return 4;
}

// The code point at text and the number of bytes it takes (1-4, fewer only when the terminator
// cuts the sequence short).
inline uint32_t UTF8_DecodeLen(const char* text, int* length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    uint32_t lead = p[0];
    if (lead < 0x80) {
        *length = 1;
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
    int n = 1;
    for (; more > 0; --more) {
        uint32_t b = p[n];
        if (b == 0) {
            cp <<= 6 * more;
            break;
        }
        cp = (cp << 6) | (b & 0x3F);
        ++n;
    }
    *length = n;
    return cp;
}

inline uint32_t UTF8_Decode(const char* text) {
    int length;
    return UTF8_DecodeLen(text, &length);
}

inline uint32_t UTF8_ReadCharLen(const char** cursor, int* length) {
    uint32_t cp = UTF8_DecodeLen(*cursor, length);
    *cursor += *length;
    return cp;
}
inline uint32_t UTF8_ReadCharLen(char** cursor, int* length) {
    return UTF8_ReadCharLen(const_cast<const char**>(cursor), length);
}

inline uint32_t UTF8_ReadChar(const char** cursor) {
    int length;
    return UTF8_ReadCharLen(cursor, &length);
}
inline uint32_t UTF8_ReadChar(char** cursor) { return UTF8_ReadChar(const_cast<const char**>(cursor)); }

inline void UTF8_Skip(const char** cursor) {
    int length;
    UTF8_DecodeLen(*cursor, &length);
    *cursor += length;
}
inline void UTF8_Skip(char** cursor) { UTF8_Skip(const_cast<const char**>(cursor)); }

// Writes the encoding of a code point (room for 4 bytes needed) and returns its byte count.
// Surrogates are encoded as they are; bits above 0x1FFFFF are dropped.
inline int UTF8_Encode(char* buffer, uint32_t codePoint) {
    unsigned char* p = reinterpret_cast<unsigned char*>(buffer);
    uint32_t c = codePoint;
    if (c < 0x80) {
        p[0] = static_cast<unsigned char>(c);
        return 1;
    }
    if (c < 0x800) {
        p[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        p[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        p[0] = static_cast<unsigned char>(0xE0 | ((c >> 12) & 0x0F));
        p[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        p[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
    }
    p[0] = static_cast<unsigned char>(0xF0 | ((c >> 18) & 0x07));
    p[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    p[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    p[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 4;
}

inline void UTF8_WriteChar(char** cursor, uint32_t codePoint) { *cursor += UTF8_Encode(*cursor, codePoint); }

// Code points of a text: the steps from its start to its terminator, each as long as its lead
// byte says (UTF8_SequenceLength), the last one cut short by the terminator. Every walk over
// text steps so, whether or not the text is well formed, and so they all agree.
int UTF8_Length(const char* text);

// Steps code points from p (standing on one) until it reaches or passes target, never past end
// (the text's terminator); adds the number of steps to *count when given.
const char* UTF8_StepTo(const char* p, const char* target, const char* end, int64_t* count = nullptr);

// Steps whole words of eight bytes from p (standing on a code point) while every continuation
// byte in them is one that a lead byte before it asks for, and no other byte is: there the lead
// bytes' steps land exactly on the bytes that are not continuations, so those can be counted
// eight at a time. Stops before target - 7, and before the first word where the lengths disagree
// (stray continuations, short sequences), always on a code point; adds the steps to *n.
const char* UTF8_StepWords(const char* p, const char* target, int64_t* n);

// The difference of the first differing code points (a's minus b's), 0 when both end together.
int32_t UTF8_Compare(const char* a, const char* b);

// 0 when the texts are equal after simple lower-casing of every code point; otherwise the
// difference of the original code points where the lower-cased ones first differ. Independent of
// the process locale.
int32_t UTF8_CompareNoCase(const char* a, const char* b);

// Compares at most n code points (always at least one pair), stopping early at a difference or
// at the end of a; returns the difference of the last pair compared.
int32_t UTF8_CompareN(const char* a, const char* b, int n);

// The first code-point position of text where pattern starts, or null; an empty pattern never
// matches.
const char* UTF8_FindSubstring(const char* text, const char* pattern);
inline char* UTF8_FindSubstring(char* text, const char* pattern) {
    return const_cast<char*>(UTF8_FindSubstring(const_cast<const char*>(text), pattern));
}

// The last code point of text equal to c1 or c2, or null (the code points as UTF8_Length steps
// them). The characters are compared as signed bytes, so only ASCII ones can ever be found.
const char* UTF8_FindLast(const char* text, char c1, char c2);
inline char* UTF8_FindLast(char* text, char c1, char c2) {
    return const_cast<char*>(UTF8_FindLast(const_cast<const char*>(text), c1, c2));
}

// Whether the first code point of text is white space (ASCII spaces, NEL, NBSP, the Unicode
// spaces, the zero-width characters U+180E and U+200B-U+200D, U+2060 and U+FEFF).
bool UTF8_IsWhitespace(const char* text);
