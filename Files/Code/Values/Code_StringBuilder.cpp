/*
 * Builds zero-terminated text in one heap block, replaced by a larger one when it runs short.
 * StringBuilder_Reserve does the growing but leaves length alone, so a caller that writes at the
 * returned position must add to length itself, as StringBuilder_Append does. A builder has to be
 * initialised before other calls, which rely on its pointer and sizes.
 */
#include "Files/Code/Values/Code_StringBuilder.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/RValue.h"
#include "Platform/MemoryManager.h"

void StringBuilder_Init(StringBuilder* builder) {
    builder->data = nullptr;
    builder->capacity = 0;
    builder->length = 0;
}

void StringBuilder_Free(StringBuilder* builder) {
    if (builder->data) MEM_FREE(builder->data);
    // Back to the empty state, so a second free does nothing and the builder can be used again.
    StringBuilder_Init(builder);
}

char* StringBuilder_Reserve(StringBuilder* builder, int n) {
    if (n < 0) n = 0;
    int64_t capacity = builder->capacity;
    int64_t length = builder->length;
    // One byte is held back for the terminator: capacity 256 with length 200 has room for 55 more.
    if (capacity - length - 1 < n) {
        // For example, an empty builder asked for 10 gets 15 bytes; with capacity 16, length 10
        // and n = 100, 24 is too small, so it becomes 110 * 3 / 2 = 165.
        int64_t newCapacity = (capacity != 0 ? capacity : n) * 3 / 2;
        if (newCapacity - length - 1 < n) newCapacity = (length + n) * 3 / 2;
        // Tiny requests (length + n below 2) would still come out a byte short of the terminator.
        if (newCapacity < length + n + 1) newCapacity = length + n + 1;
        if (newCapacity > INT_MAX) {
            // The fields are 32-bit; clamp rather than wrap, and give up when even that is short.
            if (length + n + 1 > INT_MAX) {
                ReportRuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                                   static_cast<unsigned long long>(newCapacity));
                return nullptr;
            }
            newCapacity = INT_MAX;
        }
        char* block = static_cast<char*>(MEM_ALLOC_UNCLEARED(static_cast<size_t>(newCapacity)));
        if (!block) return nullptr;
        if (builder->data) {
            // The whole block is copied, not just length bytes, so that Append can still find its
            // source at the old offset after StringBuilder_Take has set length to 0.
            std::memcpy(block, builder->data, static_cast<size_t>(capacity));
            MEM_FREE(builder->data);
        }
        builder->data = block;
        builder->capacity = static_cast<int>(newCapacity);
    }
    return builder->data + builder->length;
}

void StringBuilder_Append(StringBuilder* builder, const char* text) {
    if (!text) return;
    size_t n = std::strlen(text);
    // Keeps n + 1 within int below.
    if (n >= INT_MAX) {
        ReportRuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                           static_cast<unsigned long long>(n) + builder->length + 1);
        return;
    }
    // Appending a piece of the builder's own text must survive the block moving.
    const char* oldData = builder->data;
    bool inside = oldData && text >= oldData && text < oldData + builder->capacity;
    ptrdiff_t offset = inside ? text - oldData : 0;
    char* write = StringBuilder_Reserve(builder, static_cast<int>(n) + 1);
    if (!write) return;
    if (inside) text = builder->data + offset;
    // The ranges can overlap: appending "abc" to itself reads bytes 0 to 3 and writes bytes 3 to
    // 6.
    std::memmove(write, text, n + 1);
    builder->length += static_cast<int>(n);
}

const char* StringBuilder_CStr(const StringBuilder* builder) {
    return builder->length != 0 ? builder->data : "";
}

const char* StringBuilder_Take(StringBuilder* builder) {
    const char* text = StringBuilder_CStr(builder);
    builder->length = 0;
    return text;
}

void StringBuilder_AppendValue(StringBuilder* builder, const RValue* value) {
    if (const char* text = RValue_GetText(value)) {
        StringBuilder_Append(builder, text);
        return;
    }
    // The printed form grows in a block of its own, which starts at 256 bytes.
    int capacity = 256;
    char* start = static_cast<char*>(MEM_ALLOC_UNCLEARED(static_cast<size_t>(capacity)));
    if (!start) return;
    start[0] = '\0';
    char* write = start;
    // Holds the address of start, not its value, because RValue_AppendText may replace the block;
    // the current one is freed at scope end, even during unwinding.
    struct Release {
        char** block;
        ~Release() { MemoryManager::Free(*block); }
    } release{&start};
    RValue_AppendText(&write, &start, &capacity, value);
    StringBuilder_Append(builder, start);
}
