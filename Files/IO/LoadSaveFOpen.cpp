/*
 * Opens, edits and closes files whose contents sit whole in memory. An open looks for the name in
 * the game's directory and then in the save area, and takes the contents over as a mapping or a
 * memory block. Writes go through the cursor of LoadSaveFileBuffer, which moves to a larger block
 * when it runs out of room. They stay in memory until the close, which hands the used bytes to the
 * save area and frees the file.
 */
#include "Files/IO/LoadSaveFOpen.h"

#include <climits>
#include <cstring>
#include <string>

#include "Files/IO/Base/LoadSave.h"
#include "Platform/MemoryManager.h"

// Here m_size is the capacity, while m_usedSize counts the bytes that hold contents. A full buffer
// of 100 asked for 101 grows to 200; an empty one asked for 10 gets exactly 10, since doubling 0
// gives nothing. On failure the old block and sizes are untouched.
bool LoadSaveFileBuffer::Reserve(int64_t size) {
    if (size <= m_size) return true;
    if (size > INT32_MAX - 512) return false;
    // Doubling keeps a long run of small writes linear.
    int64_t grown = static_cast<int64_t>(m_size) * 2;
    if (grown < size) grown = size;
    if (grown > INT32_MAX - 512) grown = INT32_MAX - 512;
    auto* block = static_cast<uint8_t*>(MEM_ALLOC(static_cast<size_t>(grown) + 1));
    if (block == nullptr) return false;
    if (m_size > 0) std::memcpy(block, m_data, static_cast<size_t>(m_size));
    // Clears the new part and the extra byte behind it: growing from 100 to 200 zeroes offsets 100
    // to 200, which is 101 bytes.
    std::memset(block + m_size, 0, static_cast<size_t>(grown - m_size) + 1);
    // The old block may go only now, after its bytes were copied. This also ends a mapping, so the
    // next drop frees the new block through the memory manager.
    DropBlock();
    m_dataBlock = block;
    m_data = block;
    m_allocatedSize = static_cast<int32_t>(grown) + 1;
    m_size = static_cast<int32_t>(grown);
    m_ownsData = true;
    return true;
}

LoadSaveFileBuffer::~LoadSaveFileBuffer() { DropBlock(); }

// A mapped length above 0 marks the block as a mapping, which must be unmapped and not freed. The
// sizes are left alone, so a caller that goes on using the buffer has to set them itself.
void LoadSaveFileBuffer::DropBlock() {
    if (m_mappedLength > 0) LoadSave_UnmapFile(m_dataBlock, m_mappedLength);
    else if (m_ownsData && m_dataBlock) MEM_FREE(m_dataBlock);
    m_dataBlock = nullptr;
    m_data = nullptr;
    m_mappedLength = 0;
}

void LoadSaveFileBuffer::AdoptMapping(uint8_t* bytes, int32_t size, size_t mappedLength) {
    // Adopt must run first: it releases the old block by the old mapped length, then resets that
    // length to 0 and sets the allocated size to size + 1. Both are corrected afterwards.
    Adopt(bytes, size);
    m_mappedLength = mappedLength;
    m_allocatedSize = static_cast<int32_t>(mappedLength);
}

void LoadSaveFileBuffer::Adopt(uint8_t* block, int32_t size) {
    DropBlock();
    m_dataBlock = block;
    m_data = block;
    m_size = size;
    m_allocatedSize = size + 1;
    m_usedSize = size;
    m_cursor = 0;
    m_ownsData = true;
}

int32_t LoadSaveFileBuffer::WriteBytes(const void* bytes, int32_t length) {
    if (length <= 0 || m_cursor < 0) return 0;
    // Added in 64 bits, so a cursor near the int32 limit cannot wrap before Reserve refuses the
    // size.
    const int64_t end = static_cast<int64_t>(m_cursor) + length;
    if (!Reserve(end)) return 0;
    std::memcpy(m_data + m_cursor, bytes, static_cast<size_t>(length));
    m_cursor = static_cast<int32_t>(end);
    // Overwriting in the middle never shortens the contents: with 10 bytes used and the cursor at
    // 4, writing 3 moves the cursor to 7 and leaves 10 used.
    if (m_usedSize < m_cursor) m_usedSize = m_cursor;
    return length;
}

namespace {

bool Holds(const char* mode, char c) { return std::strchr(mode, c) != nullptr; }

// The contents of a file, from the game's directory else the save area: a mapping for a large
// file that is only read, a block read whole for any other (a buffer that grows leaves a mapping,
// but only these contents know how).
LoadSaveFileBuffer* ReadNamed(const char* name, bool mayMap) {
    std::string path;
    for (int (*resolve)(std::string&, const char*) : {LoadSave_BundlePath, LoadSave_SavePath}) {
        resolve(path, name);
        int32_t size = 0;
        size_t mapped = 0;
        // When no mapping is made, the same path is read as a block before the next directory is
        // tried.
        uint8_t* bytes = mayMap ? LoadSave_MapFile(path.c_str(), &size, &mapped) : nullptr;
        if (bytes != nullptr) {
            auto* contents = new LoadSaveFileBuffer(0);
            contents->AdoptMapping(bytes, size, mapped);
            return contents;
        }
        if ((bytes = LoadSave_ReadFile(path.c_str(), &size)) != nullptr) {
            // The block read holds the zero byte that ends the contents: it is taken as it is.
            auto* contents = new LoadSaveFileBuffer(0);
            contents->Adopt(bytes, size);
            return contents;
        }
    }
    return nullptr;
}

}  // namespace

// "r" reads only and may map the file; "w" starts empty without reading; "a" and "r+" read what
// exists and can write. When those two find nothing, they start with an empty buffer instead of
// returning null.
LoadSaveFile* LoadSave_OpenFile(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr) return nullptr;
    const bool text = Holds(mode, 't');
    const bool read = Holds(mode, 'r') || Holds(mode, 'a');
    const bool write = Holds(mode, 'w') || Holds(mode, 'a') || Holds(mode, '+');
    LoadSaveFile* file = nullptr;
    if (read) {
        if (LoadSaveFileBuffer* contents = ReadNamed(name, !write)) {
            file = new LoadSaveFile;
            file->contents = contents;
            // Only the cursor skips the mark. The three bytes stay in the contents, and a writable
            // file saves them again at the close.
            if (text && contents->m_size > 2 && std::memcmp(contents->m_data, "\xEF\xBB\xBF", 3) == 0)
                contents->m_cursor = 3;
        }
    }
    if (write) {
        if (file != nullptr && Holds(mode, 'a')) {
            file->contents->m_cursor = file->contents->m_usedSize;
        } else if (file == nullptr) {
            file = new LoadSaveFile;
            file->contents = new LoadSaveFileBuffer(0);
        }
        file->writeName = MemoryManager::DuplicateString(name);
        file->writable = true;
    }
    if (file != nullptr) file->textMode = text;
    return file;
}

bool LoadSave_CloseFile(LoadSaveFile* file) {
    if (file == nullptr) return false;
    bool written = false;
    // A writable file is saved even if nothing was written to it, so opening with "w" and closing
    // at once asks for an empty file. A read-only file is freed all the same, but the result is
    // false.
    if (file->writable && file->writeName != nullptr) {
        const LoadSaveFileBuffer* c = file->contents;
        const int32_t used = c->m_usedSize < c->m_size ? c->m_usedSize : c->m_size;
        written = LoadSave_WriteFile(file->writeName, c->m_data, static_cast<size_t>(used > 0 ? used : 0));
    }
    MemoryManager::Free(file->writeName);
    delete file->contents;
    delete file;
    return written;
}

int32_t LoadSaveFile_WriteText(LoadSaveFile* file, const char* text) {
    if (file == nullptr || text == nullptr) return 0;
    const size_t length = std::strlen(text);
    // In the worst case every character is a line feed and the output doubles: 1073741823 * 2 =
    // 2147483646, which still fits int32.
    if (length > INT32_MAX / 2) return 0;
    std::string out;
    out.reserve(length + 16);
    for (size_t i = 0; i < length; ++i) {
        // "a\nb\r\n" has 5 characters and becomes "a\r\nb\r\n" with 6, as the second line feed
        // already has its carriage return.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return file->contents->WriteBytes(out.data(), static_cast<int32_t>(out.size()));
}
