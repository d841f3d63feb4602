#include "Files/Base/UTF8.h"

#include <cstddef>
#include <cstring>

#include "Files/Code/Unicode/Code_Unicode.h"

namespace {

// Whole aligned words are read past the terminator's position when it lies inside the word. An
// aligned word never crosses a page, so the read cannot fault, but it can touch bytes beyond the
// text's allocation: the sanitizer is told to look away, and the word goes through a type that may
// alias chars.
typedef uint64_t __attribute__((may_alias)) AliasWord;

constexpr uint64_t ONES = 0x0101010101010101ull;
constexpr uint64_t HIGHS = 0x8080808080808080ull;

inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

__attribute__((no_sanitize("address"))) int UTF8_Length(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t bytes = 0;
    size_t continuations = 0;
    while ((reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        unsigned char b = *p;
        if (b == 0) return static_cast<int>(bytes - continuations);
        continuations += IsContinuation(b);
        ++bytes;
        ++p;
    }
    for (;;) {
        uint64_t w = *reinterpret_cast<const AliasWord*>(p);
        if (((w - ONES) & ~w & HIGHS) != 0) break;
        // Bit 7 set and bit 6 clear marks a continuation byte; sum the eight marks in the top byte.
        uint64_t marks = (w & ~(w << 1) & HIGHS) >> 7;
        continuations += (marks * ONES) >> 56;
        bytes += 8;
        p += 8;
    }
    for (unsigned char b; (b = *p) != 0; ++p) {
        continuations += IsContinuation(b);
        ++bytes;
    }
    return static_cast<int>(bytes - continuations);
}

int32_t UTF8_Compare(const char* a, const char* b) {
    const unsigned char* pa = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* pb = reinterpret_cast<const unsigned char*>(b);
    for (;;) {
        uint32_t ca = *pa;
        uint32_t cb = *pb;
        if ((ca | cb) < 0x80) {
            if (ca != cb) return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
            if (ca == 0) return 0;
            ++pa;
            ++pb;
            continue;
        }
        int la, lb;
        ca = UTF8_DecodeLen(reinterpret_cast<const char*>(pa), &la);
        cb = UTF8_DecodeLen(reinterpret_cast<const char*>(pb), &lb);
        if (ca != cb) return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
        pa += la;
        pb += lb;
    }
}

int32_t UTF8_CompareNoCase(const char* a, const char* b) {
    for (;;) {
        uint32_t ca = UTF8_ReadChar(&a);
        uint32_t cb = UTF8_ReadChar(&b);
        if (ca != cb && Unicode_ToLower(ca) != Unicode_ToLower(cb))
            return static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
        if (ca == 0) return 0;
    }
}

int32_t UTF8_CompareN(const char* a, const char* b, int n) {
    for (int i = 1;; ++i) {
        uint32_t ca = UTF8_ReadChar(&a);
        uint32_t cb = UTF8_ReadChar(&b);
        int32_t d = static_cast<int32_t>(ca) - static_cast<int32_t>(cb);
        if (d != 0 || ca == 0 || i >= n) return d;
    }
}

const char* UTF8_FindSubstring(const char* text, const char* pattern) {
    if (*pattern == 0) return nullptr;
    int patternLength = UTF8_Length(pattern);
    int firstLength;
    uint32_t first = UTF8_DecodeLen(pattern, &firstLength);
    // Matching decoded code points rather than bytes keeps the search equal to UTF8_CompareN even
    // on malformed text, where different bytes can decode alike.
    while (*text != 0) {
        int length;
        uint32_t c = UTF8_DecodeLen(text, &length);
        if (c == first && UTF8_CompareN(text, pattern, patternLength) == 0) return text;
        text += length;
    }
    return nullptr;
}

const char* UTF8_FindLast(const char* text, char c1, char c2) {
    const int w1 = static_cast<signed char>(c1);
    const int w2 = static_cast<signed char>(c2);
    const unsigned char* start = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* p = start + std::strlen(text);
    for (;;) {
        int c = static_cast<int>(UTF8_Decode(reinterpret_cast<const char*>(p)));
        if (c == w1 || c == w2) return reinterpret_cast<const char*>(p);
        if (p == start) return nullptr;
        --p;
        while (p > start && IsContinuation(*p)) --p;
    }
}

bool UTF8_IsWhitespace(const char* text) {
    uint32_t c = UTF8_Decode(text);
    if (c < 0x80) return c == 32 || (c >= 9 && c <= 13);
    switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x180E:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x2060:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200D;
    }
}
