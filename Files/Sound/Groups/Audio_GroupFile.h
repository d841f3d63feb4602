// The file of one audio group, "audiogroup<id>.dat" beside the game: an "AUDO" chunk at offset 8
// whose list holds, for each of the group's sounds by audio-file index, the file offset of an
// entry (a u32 length and that many bytes of the sound's file image), or 0 for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AudioGroupFileView {
    uint32_t tag = 0;   // the four bytes at offset 8, little-endian
    uint32_t size = 0;  // the chunk size at offset 12
    // Entry i, or null for an offset of 0; each lies wholly inside the file.
    std::vector<const uint8_t*> entries;
};

enum class AudioGroupFileCheck {
    Ok,
    BadChunk,  // no "AUDO" tag or a chunk size of 0 (the tag and size read so far are in the view)
    Damaged,   // a count, offset or length that runs past the end of the file; why says which
};

// Reads the list of a group file without trusting any of its numbers. Nothing is read outside
// [data, data + size).
AudioGroupFileCheck AudioGroupFile_Read(const uint8_t* data, size_t size, AudioGroupFileView* view, std::string* why);
