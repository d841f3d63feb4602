/*
 * Copies text into a fixed buffer, cutting what does not fit; null text gives an empty string.
 */
#include "Files/Rollback/Lib/RollbackSession.h"

#include <cstring>

void RollbackEvent_CopyText(char* to, size_t capacity, const char* text, size_t length) {
    if (capacity == 0) return;
    size_t count = text == nullptr ? 0 : strnlen(text, length);
    if (count > capacity - 1) count = capacity - 1;
    if (count > 0) std::memcpy(to, text, count);
    to[count] = '\0';
}
