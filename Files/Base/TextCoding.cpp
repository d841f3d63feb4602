/*
 * Converts bytes to Base64 text and back, percent-encodes strings and keeps a growable text.
 * Encoding indexes kAlphabet directly; decoding goes through kDecode, a reverse table built during
 * static initialization, so other static initializers must not count on it. TextBuffer's appends
 * get their room from Reserve, which calls Grow when space is short, then write there and move
 * length on.
 */
#include "Files/Base/TextCoding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/Platform_Report.h"

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoded value of each byte; -1 for bytes outside the alphabet.
struct DecodeTable {
    int8_t value[256];
    DecodeTable() {
        std::memset(value, -1, sizeof value);
        // Stops before the array's own NUL, so that byte keeps -1 and ends the text in
        // Base64_Decode.
        for (int i = 0; i < 64; ++i) value[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
};
const DecodeTable kDecode;
}  // namespace

void base64_encode(const void* data, size_t count, char* out, size_t outSize) {
    const size_t needed = Base64_EncodedLength(count);
    if (out == nullptr || outSize < needed + 1) {
        // Reported as a failure of the running game, as a run-time error.
        Platform_Fail(
            "base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, buffer size %d",
            static_cast<int>(needed), static_cast<int>(outSize));
        return;
    }
    const auto* in = static_cast<const uint8_t*>(data);
    char* o = out;
    size_t i = 0;
    // Three bytes become four 6-bit indices: 4D 61 6E gives v = 0x4D616E, indices 19, 22, 5, 46
    // and the text "TWFu".
    for (; i + 3 <= count; i += 3) {
        const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (i < count) {
        // One or two bytes are left; a missing one counts as zero bits and is not read. A lone 4D
        // gives indices 19 and 16, so "TQ==".
        const uint32_t v = (uint32_t{in[i]} << 16) | (i + 1 < count ? uint32_t{in[i + 1]} << 8 : 0);
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = i + 1 < count ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *o = '\0';
}

bool Base64_IsChar(char c) { return kDecode.value[static_cast<uint8_t>(c)] >= 0; }

int Base64_IndexOf(char c) {
    for (int i = 64; i >= 0; --i)
        if (kAlphabet[i] == c) return i;
    return -1;
}

size_t Base64_Decode(const char* text, size_t outSize, uint8_t* out, bool terminate) {
    // A zero outSize has to leave here, or outSize - 1 below would wrap to a huge limit.
    if (text == nullptr || out == nullptr || outSize == 0) return 0;
    const size_t limit = terminate ? outSize - 1 : outSize;
    size_t n = 0;
    uint32_t bits = 0;
    int held = 0;
    for (const char* p = text; n < limit; ++p) {
        const int v = kDecode.value[static_cast<uint8_t>(*p)];
        if (v < 0) break;  // NUL, "=" and anything else end the text
        bits = (bits << 6) | static_cast<uint32_t>(v);
        held += 6;
        // held is below 8 before each character, so one character completes at most one byte. "TW"
        // is 19 and 22: bits = 1238, held = 12, and 1238 >> 4 gives 0x4D.
        if (held >= 8) {
            held -= 8;
            out[n++] = static_cast<uint8_t>(bits >> held);
        }
    }
    if (terminate) out[n] = '\0';
    return n;
}

size_t Base64_DecodedLength(const char* text) {
    if (text == nullptr) return 0;
    size_t chars = 0;
    while (Base64_IsChar(text[chars])) ++chars;
    return chars * 3 / 4;
}

char* URL_Encode(const char* text) {
    static const char kHex[] = "0123456789ABCDEF";
    if (text == nullptr) text = "";
    const size_t n = std::strlen(text);
    char* out = static_cast<char*>(MemoryManager::AllocChecked(n * 3 + 1, __FILE__, __LINE__, false));
    char* o = out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            *o++ = static_cast<char>(c);
        } else {
            *o++ = '%';
            *o++ = kHex[c >> 4];
            *o++ = kHex[c & 15];
        }
    }
    *o = '\0';
    return out;
}

char* String_ReplaceQuotes(char* text) {
    for (char* p = text; p && *p; ++p)
        if (*p == '"') *p = ' ';
    return text;
}

// ---- TextBuffer ----

void TextBuffer::Free() {
    std::free(data);
    data = nullptr;
    capacity = length = 0;
}

char* TextBuffer::Reset() {
    length = 0;
    if (data) data[0] = '\0';
    return data;
}

void TextBuffer::Grow(int32_t n) {
    int64_t grown = capacity ? int64_t{capacity} * 3 / 2 : int64_t{n} * 3 / 2;
    // Growth by half can be too little: capacity 100, length 90 and n = 100 give 150, short of the
    // 191 needed, so 286 is taken.
    if (grown < int64_t{length} + n + 1) grown = (int64_t{length} + n + 1) * 3 / 2;
    char* bigger = static_cast<char*>(std::realloc(data, static_cast<size_t>(grown)));
    if (bigger == nullptr) std::abort();
    data = bigger;
    capacity = static_cast<int32_t>(grown);
}

char* TextBuffer::Reserve(int32_t n) {
    // Growing can move the block, so earlier pointers into data, including a source text inside
    // this buffer, do not survive it. length waits for the caller's write.
    if (capacity - length < n + 1) Grow(n);
    return data + length;
}

void TextBuffer::Append(const char* text, int32_t n) {
    char* at = Reserve(n);
    if (n) std::memcpy(at, text, static_cast<size_t>(n));
    length += n;
    data[length] = '\0';
}

void TextBuffer::VPrintf(const char* format, va_list args) {
    va_list again;
    // The first vsnprintf only measures but uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    if (n > 0) {
        char* at = Reserve(n);
        std::vsnprintf(at, static_cast<size_t>(n) + 1, format, again);
        length += n;
    } else {
        // Empty output or a formatting error adds nothing, yet leaves a terminated text even when
        // data was null.
        Reserve(0);
        data[length] = '\0';
    }
    va_end(again);
}

void TextBuffer::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrintf(format, args);
    va_end(args);
}
