#include "Files/Base/UTF8.h"

#include <cstddef>
#include <cstring>

#include "Files/Code/Unicode/Code_Unicode.h"

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// The number of bytes of a mask that holds only their top bits.
int CountMarks(uint64_t marks) { return static_cast<int>(((marks >> 7) * 0x0101010101010101ull) >> 56); }

}  // namespace

const char* UTF8_StepWords(const char* p, const char* target, int64_t* n) {
    uint64_t carried = 0;            // continuations that the last word's leads ask of the next
    const char* lastLead = nullptr;  // that lead, so that the run can stop on it
    int64_t counted = 0;
    while (target - p >= 8) {
        uint64_t w;
        std::memcpy(&w, p, sizeof w);
        const uint64_t continuation = w & ~(w << 1) & kHighBits;  // 10xxxxxx
        const uint64_t lead2 = w & (w << 1) & kHighBits;           // 11xxxxxx: one more byte
        const uint64_t lead3 = lead2 & (w << 2);                   // 111xxxxx: two more
        const uint64_t lead4 = lead3 & (w << 3) & ~(w << 4);       // 11110xxx: three more
        // Little-endian: a later byte sits 8 bits higher; what is pushed out of the top is asked
        // of the next word.
        if (((lead2 << 8) | (lead3 << 16) | (lead4 << 24) | carried) != continuation) break;
        const uint64_t starts = ~continuation & kHighBits;
        counted += CountMarks(starts);
        carried = (lead2 >> 56) | (lead3 >> 48) | (lead4 >> 40);
        if (carried != 0) lastLead = p + ((63 - __builtin_clzll(starts)) >> 3);
        p += 8;
    }
    if (carried != 0) {
        // The run ended inside a code point: back to its lead, which is not stepped yet.
        p = lastLead;
        --counted;
    }
    *n += counted;
    return p;
}

const char* UTF8_StepTo(const char* p, const char* target, const char* end, int64_t* count) {
    int64_t n = 0;
    while (p < target) {
        if (target - p >= 8) {
            const char* after = UTF8_StepWords(p, target, &n);
            if (after != p) {
                p = after;
                continue;
            }
        }
        const char* next = p + UTF8_SequenceLength(static_cast<unsigned char>(*p));
        p = next < end ? next : end;
        ++n;
        if (p == end) break;
    }
    if (count) *count += n;
    return p;
}

int UTF8_Length(const char* text) {
    const char* end = text + std::strlen(text);
    int64_t n = 0;
    UTF8_StepTo(text, end, end, &n);
    return static_cast<int>(n);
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
    // Forwards, so that the code points are those every other walk steps; a walk back over
    // continuation bytes would land elsewhere in text that is not well formed.
    const char* found = nullptr;
    for (const char* p = text; *p != '\0';) {
        int length;
        const int c = static_cast<int>(UTF8_DecodeLen(p, &length));
        if (c == w1 || c == w2) found = p;
        p += length;
    }
    return found;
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
