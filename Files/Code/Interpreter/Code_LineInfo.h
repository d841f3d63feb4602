// Source lines of bytecode positions. A code entry's line table maps bytecode offsets to
// character positions in its source text; a text is indexed into lines once (honouring "#line"
// directives) and the index is kept for the rest of the run.
#pragma once

#include <cstdint>

// One pair of a line table: from this bytecode offset on, code belongs to this character
// position of the source text.
struct VMLinePair {
    int32_t offset;
    int32_t position;
};

// One record of a line index.
struct LineIndexEntry {
    int32_t position;  // character (code point) index of the newline that starts the line
    int32_t line;
    char* fileName;    // name from the last "#line" directive, null before any
};

struct LineIndex {
    int32_t lineCount;  // newlines + 1
    int64_t length;     // bytes of the text
    LineIndexEntry* entries;  // lineCount + 1 records; the last one holds the character count
    char** names;       // every directive name, owned
    int32_t nameCount;
};

// The pair with the greatest offset not above pc in a table of `lengthBytes` bytes (pairs of two
// little-endian int32; a partial pair at the end is ignored). False when there is no table or
// the first offset is above pc.
bool Code_FindLinePair(const void* table, int32_t lengthBytes, int32_t pc, VMLinePair* out);

// The index of a text, built on first use. Null for a null text.
const LineIndex* Code_GetLineIndex(const char* text);

// The source line of the pair's position; -1 for a null pair, a null source or a position
// outside the text. With fileName given and a "#line" name in force there, a copy of the name
// goes there (the caller frees it with MemoryManager::Free); otherwise it is set to null.
int32_t Code_GetLineNumber(const VMLinePair* pair, const char* lineSource, char** fileName = nullptr);

// The text of the source line that holds the pair's position, at most 255 bytes, in a buffer
// that the next call overwrites; "<unknown source line>" without a pair or a source.
const char* Code_GetSourceLineText(const VMLinePair* pair, const char* lineSource);

// The line of a bytecode position: the pair lookup and the line number in one; -1 without a
// table or a source.
int32_t Code_GetLineOfPc(const void* table, int32_t lengthBytes, const char* lineSource, int32_t pc);

// The same for a running frame, whose line table is held by a VMBuffer (data = the first pair,
// length = the table's bytes); -1 without a table. With fileName given, as Code_GetLineNumber.
class VMBuffer;
int32_t Code_GetFrameLine(const VMBuffer* lineTable, const char* lineSource, int32_t pc, char** fileName = nullptr);
// The source line text of a frame's position, as Code_GetSourceLineText.
const char* Code_GetFrameSourceLine(const VMBuffer* lineTable, const char* lineSource, int32_t pc);

// Drops the index of one text. An owner that frees a text it has looked lines up in calls it
// first, so that a later text at the same address is not read through a stale index.
void Code_ForgetLineIndex(const char* text);
// Drops every index (end of the run, and tests whose texts do not live that long).
void Code_FreeLineIndexes();
