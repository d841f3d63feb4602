/*
 * Turns a bytecode offset into a source line in two steps: a binary search over the line table
 * gives a character position, and a second search over a per-text line index gives the line number
 * and file name. Indexes are built on first lookup and kept in a map keyed by the text's address,
 * so a text must be forgotten before its memory is reused. Fetching the line's text skips the
 * index and walks the source from its start.
 */
#include "Files/Code/Interpreter/Code_LineInfo.h"

#include <cstdlib>
#include <cstring>

#include "Files/Base/UTF8.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {

// Texts are told apart by address: the index belongs to one text block, not to its contents.
struct TextAddressKey {
    // Dropping the low 8 bits gives texts in the same 256-byte block one hash; Equal still tells
    // them apart.
    static uint32_t Hash(const void* key) {
        return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(key) >> 8) + 1);
    }
    static bool Equal(const void* a, const void* b) { return a == b; }
};

PlatformHashMap<const void*, LineIndex*, TextAddressKey>* g_indexes = nullptr;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

char* CopyText(const char* begin, size_t n) {
    char* copy = static_cast<char*>(MemoryManager::AllocChecked(n + 1, __FILE__, __LINE__, false));
    std::memcpy(copy, begin, n);
    copy[n] = '\0';
    return copy;
}

// Works in two passes: the first counts newlines and directives to size the arrays, the second
// fills them, so both must recognise a directive by the same test. For "ab\ncd" the records are
// {0, 1}, {2, 2} and the end record {5, 2}.
LineIndex* BuildIndex(const char* text) {
    LineIndex* index = static_cast<LineIndex*>(MemoryManager::AllocChecked(sizeof(LineIndex), __FILE__, __LINE__, true));
    int32_t newlines = 0;
    int32_t directives = 0;
    for (const char* p = text; *p != '\0';) {
        if (UTF8_ReadChar(&p) == '\n') {
            ++newlines;
            if (*p != '\0' && std::strncmp(p + 1, "#line ", 6) == 0) ++directives;
        }
    }
    index->lineCount = newlines + 1;
    index->length = static_cast<int64_t>(std::strlen(text));
    index->entries = static_cast<LineIndexEntry*>(MemoryManager::AllocChecked(
        sizeof(LineIndexEntry) * static_cast<size_t>(newlines + 2), __FILE__, __LINE__, true));
    index->names = directives > 0 ? static_cast<char**>(MemoryManager::AllocChecked(
                                        sizeof(char*) * static_cast<size_t>(directives), __FILE__, __LINE__, true))
                                  : nullptr;
    index->nameCount = 0;

    index->entries[0] = {0, 1, nullptr};
    int32_t count = 1;
    int32_t line = 1;
    char* name = nullptr;
    int32_t k = 0;
    for (const char* p = text; *p != '\0'; ++k) {
        if (UTF8_ReadChar(&p) != '\n') continue;
        // The directive is looked for from the second character of the next line.
        if (*p != '\0' && std::strncmp(p + 1, "#line ", 6) == 0) {
            const char* nameStart = p + 1 + 6;
            const char* nameEnd = nameStart;
            while (*nameEnd != '\0' && !IsSpace(*nameEnd)) ++nameEnd;
            name = CopyText(nameStart, static_cast<size_t>(nameEnd - nameStart));
            index->names[index->nameCount++] = name;
            // Read as atoi would, but a number out of range must not overflow the count.
            long n = std::strtol(nameEnd, nullptr, 10);
            if (n > 1000000000L) n = 1000000000L;
            if (n < -1000000000L) n = -1000000000L;
            line = static_cast<int32_t>(n) - 1;
        }
        ++line;
        index->entries[count++] = {k, line, name};
    }
    // Closes the last line's range, so a search can read the record after any line without a
    // bounds check.
    index->entries[count] = {k, line, nullptr};
    return index;
}

void FreeIndex(LineIndex* index) {
    // Names are freed through this array because several entries may point to the same one.
    for (int32_t i = 0; i < index->nameCount; ++i) MemoryManager::Free(index->names[i]);
    MemoryManager::Free(index->names);
    MemoryManager::Free(index->entries);
    MemoryManager::Free(index);
}

}  // namespace

bool Code_FindLinePair(const void* table, int32_t lengthBytes, int32_t pc, VMLinePair* out) {
    if (table == nullptr || lengthBytes < 8) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(table);
    auto pairAt = [bytes](int32_t i) {
        VMLinePair p;
        std::memcpy(&p, bytes + static_cast<size_t>(i) * 8, 8);
        return p;
    };
    int32_t count = lengthBytes / 8;
    if (pairAt(0).offset > pc) return false;
    int32_t lo = 0, hi = count - 1;  // pairAt(lo).offset <= pc holds throughout
    while (lo < hi) {
        // Rounds up so that lo = mid moves forward; with hi = lo + 1, rounding down could loop
        // forever. For offsets 0, 8, 20 and pc 10, mid is 1, then 2, and the pair at 8 is chosen.
        int32_t mid = lo + (hi - lo + 1) / 2;
        if (pairAt(mid).offset <= pc) lo = mid;
        else hi = mid - 1;
    }
    *out = pairAt(lo);
    return true;
}

const LineIndex* Code_GetLineIndex(const char* text) {
    if (text == nullptr) return nullptr;
    if (g_indexes == nullptr) {
        g_indexes = new PlatformHashMap<const void*, LineIndex*, TextAddressKey>();
        g_indexes->Init(8);
    }
    if (LineIndex** found = g_indexes->FindValue(text)) return *found;
    LineIndex* index = BuildIndex(text);
    g_indexes->Insert(text, index);
    return index;
}

int32_t Code_GetLineNumber(const VMLinePair* pair, const char* lineSource, char** fileName) {
    // Cleared before the first return, so the caller finds null, not an old pointer, whenever the
    // result is -1.
    if (fileName != nullptr) *fileName = nullptr;
    if (pair == nullptr || lineSource == nullptr) return -1;
    const LineIndex* index = Code_GetLineIndex(lineSource);
    const int32_t d = pair->position;
    const LineIndexEntry* e = index->entries;
    int32_t lo = 0, hi = index->lineCount - 1;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (d < e[mid].position) {
            hi = mid - 1;
        } else if (d >= e[mid + 1].position) {
            lo = mid + 1;
        } else {
            // The caller gets its own copy, since the index's name goes away when the index is
            // freed.
            if (fileName != nullptr && e[mid].fileName != nullptr) {
                *fileName = CopyText(e[mid].fileName, std::strlen(e[mid].fileName));
            }
            return e[mid].line;
        }
    }
    return -1;
}

const char* Code_GetSourceLineText(const VMLinePair* pair, const char* lineSource) {
    static char s_line[256];
    if (pair == nullptr || lineSource == nullptr) return "<unknown source line>";
    const char* p = lineSource;
    const char* lineStart = lineSource;
    // A position past the end stops at the terminator and so yields the last line; a negative one
    // yields the first.
    for (int32_t i = 0; i < pair->position && *p != '\0'; ++i) {
        if (UTF8_ReadChar(&p) == '\n') lineStart = p;
    }
    char* out = s_line;
    const char* end = s_line + 255;
    for (const char* q = lineStart; *q != '\0';) {
        uint32_t c = UTF8_ReadChar(&q);
        if (c == '\n') break;
        // A character that does not fit whole is left out rather than cut.
        if (out + UTF8_EncodedLength(c) > end) break;
        out += UTF8_Encode(out, c);
    }
    *out = '\0';
    return s_line;
}

int32_t Code_GetLineOfPc(const void* table, int32_t lengthBytes, const char* lineSource, int32_t pc) {
    VMLinePair pair;
    if (!Code_FindLinePair(table, lengthBytes, pc, &pair)) return -1;
    return Code_GetLineNumber(&pair, lineSource);
}

int32_t Code_GetFrameLine(const VMBuffer* lineTable, const char* lineSource, int32_t pc, char** fileName) {
    if (fileName != nullptr) *fileName = nullptr;
    VMLinePair pair;
    if (lineTable == nullptr || !Code_FindLinePair(lineTable->bytecode, lineTable->length, pc, &pair)) return -1;
    return Code_GetLineNumber(&pair, lineSource, fileName);
}

const char* Code_GetFrameSourceLine(const VMBuffer* lineTable, const char* lineSource, int32_t pc) {
    VMLinePair pair;
    if (lineTable == nullptr || !Code_FindLinePair(lineTable->bytecode, lineTable->length, pc, &pair))
        return Code_GetSourceLineText(nullptr, lineSource);
    return Code_GetSourceLineText(&pair, lineSource);
}

void Code_ForgetLineIndex(const char* text) {
    if (g_indexes == nullptr || text == nullptr) return;
    if (LineIndex** found = g_indexes->FindValue(text)) {
        // Freed before Delete, because found points into the map's own slot.
        FreeIndex(*found);
        g_indexes->Delete(text);
    }
}

void Code_FreeLineIndexes() {
    if (g_indexes == nullptr) return;
    // The map holds plain pointers, so the indexes are freed before it goes; the null below lets a
    // later lookup start a new map.
    for (auto& slot : *g_indexes) FreeIndex(slot.value);
    delete g_indexes;
    g_indexes = nullptr;
}
