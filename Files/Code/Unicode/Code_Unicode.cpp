/*
 * Tests white space and prepares and copies terminated texts for the scanners.
 */
#include "Files/Code/Unicode/Code_Unicode.h"

#include <climits>
#include <cstring>

const char Hex_DigitsLower[17] = "0123456789abcdef";
const char Hex_DigitsUpper[17] = "0123456789ABCDEF";

bool JS_IsWhiteSpace(uint32_t codePoint) {
    if (codePoint == 32 || (codePoint >= 9 && codePoint <= 13) || codePoint == 160 || codePoint == 0x2028)
        return true;
    if (codePoint <= 160) return false;
    int category = Unicode_GetProperty(codePoint)->category;
    // Relies on the enum's order: 23 (ZS) to 29 (CO) are accepted, and unassigned code points,
    // being 0, fall outside.
    return category == UNICODE_CATEGORY_MC || (category >= UNICODE_CATEGORY_ZS && category <= UNICODE_CATEGORY_CO);
}

void TextCursor_Init(TextCursor* cursor, const char* text) {
    cursor->start = text;
    cursor->position = text;
    // Texts beyond 2 GB are scanned only up to there rather than wrapping the length.
    size_t n = std::strlen(text);
    cursor->length = n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// Returning the terminator's address lets copies be chained without rescanning. The destination
// needs strlen + 1 bytes and must not overlap the text.
char* Text_CopyEnd(char* destination, const char* text) {
    size_t n = std::strlen(text);
    std::memcpy(destination, text, n + 1);
    return destination + n;
}
