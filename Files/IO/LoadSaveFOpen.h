// Files held whole in memory: opening reads the entire file into a growing buffer, reads and
// writes move through that buffer, and closing a file opened for writing writes the buffer's
// used bytes back to the save area in one piece.
#pragma once

#include <cstdint>

#include "Files/Buffer/Values/IBuffer.h"

// The contents of an open file: a growing buffer with byte alignment.
class LoadSaveFileBuffer : public IBuffer {
public:
    explicit LoadSaveFileBuffer(int32_t size) : IBuffer(size, BUFFER_GROW, 1) {}
    ~LoadSaveFileBuffer() override;
    // Writes the bytes at the cursor, growing the buffer as needed, and moves the cursor and the
    // used size past them. Returns the bytes written (0 when the buffer cannot grow that far).
    int32_t WriteBytes(const void* bytes, int32_t length);
    // Takes over a block of the memory manager holding size bytes and a zero byte after them,
    // all of them used; the buffer's own block goes.
    void Adopt(uint8_t* block, int32_t size);
    // The same for a mapping of the file (LoadSave_MapFile); it is unmapped when the buffer grows
    // beyond it or goes.
    void AdoptMapping(uint8_t* bytes, int32_t size, size_t mappedLength);

private:
    void DropBlock();
    size_t m_mappedLength = 0;
    bool Reserve(int64_t size);
};

struct LoadSaveFile {
    LoadSaveFileBuffer* contents = nullptr;
    bool textMode = false;
    char* writeName = nullptr;  // where the close writes the contents; null for read-only files
    bool writable = false;
};

// Opens a file by name with C-style mode letters: 'r' or 'a' read the existing contents (from
// the game's directory, else the save area), 'w', 'a' or '+' make the file writable, 'a' puts
// the cursor at the end and 't' skips a UTF-8 byte-order mark. Null when reading found nothing
// and writing was not asked for.
LoadSaveFile* LoadSave_OpenFile(const char* name, const char* mode);
// Frees the file; a writable one is written to the save area first. True only when that write
// succeeded.
bool LoadSave_CloseFile(LoadSaveFile* file);
// Writes text at the cursor, turning each line feed without a carriage return before it into
// CR LF. Returns the bytes written.
int32_t LoadSaveFile_WriteText(LoadSaveFile* file, const char* text);
