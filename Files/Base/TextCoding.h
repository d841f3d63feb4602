// Base64, URL percent-encoding and a growable text buffer with printf-style appending.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) of count bytes into out,
// NUL-terminated. A buffer smaller than 4 * ceil(count / 3) + 1 bytes is reported as a run-time
// error and receives nothing.
void base64_encode(const void* data, size_t count, char* out, size_t outSize);
// Bytes of the Base64 text up to its NUL, its first "=" or its first non-alphabet character.
// With terminate, at most outSize - 1 bytes are written and a NUL follows; without it at most
// outSize bytes. Returns the number of bytes decoded.
size_t Base64_Decode(const char* text, size_t outSize, uint8_t* out, bool terminate);
bool Base64_IsChar(char c);
// Position in the alphabet searched from its end: a NUL gives 64; -1 when absent.
int Base64_IndexOf(char c);
// What the text decodes to, counted as the decoder would.
size_t Base64_DecodedLength(const char* text);
// Length of the encoded text of count bytes, without its NUL.
inline size_t Base64_EncodedLength(size_t count) { return 4 * ((count + 2) / 3); }

// Every byte but letters, digits and "-._~" as "%XX" (upper case). New memory-manager text.
char* URL_Encode(const char* text);
// Replaces every '"' by a space, in place.
char* String_ReplaceQuotes(char* text);

// A growable C-heap text; NUL-terminated once anything has been appended.
struct TextBuffer {
    char* data = nullptr;
    int32_t capacity = 0;
    int32_t length = 0;

    TextBuffer() = default;
    ~TextBuffer() { Free(); }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    void Free();
    char* Reset();
    void Grow(int32_t n);
    // Room for n more bytes and a NUL; the position at the end of the text.
    char* Reserve(int32_t n);
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void VPrintf(const char* format, va_list args);
    void Append(const char* text, int32_t n);
};
