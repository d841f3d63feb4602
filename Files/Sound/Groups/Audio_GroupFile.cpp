/*
 * Checks a group file held in memory and turns its offset list into direct pointers, one per list
 * position. The tests run from the outside in (header, chunk, count, entries), so that reads and
 * subtractions rest on bounds proved before them. The pointers lead into the caller's block and
 * are good only while it exists.
 */
#include "Files/Sound/Groups/Audio_GroupFile.h"

#include <cstring>

namespace {

constexpr uint32_t kAudoTag = 0x4F445541;  // "AUDO"
constexpr size_t kTagAt = 8;
constexpr size_t kListAt = 16;

uint32_t U32(const uint8_t* at) {
    uint32_t v = 0;
    std::memcpy(&v, at, 4);
    return v;
}

AudioGroupFileCheck Damaged(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return AudioGroupFileCheck::Damaged;
}

}  // namespace

AudioGroupFileCheck AudioGroupFile_Read(const uint8_t* data, size_t size, AudioGroupFileView* view, std::string* why) {
    *view = AudioGroupFileView{};
    if (data == nullptr || size < kTagAt + 8) {
        if (data && size >= kTagAt + 4) view->tag = U32(data + kTagAt);
        return AudioGroupFileCheck::BadChunk;
    }
    view->tag = U32(data + kTagAt);
    view->size = U32(data + kTagAt + 4);
    if (view->tag != kAudoTag || view->size == 0) return AudioGroupFileCheck::BadChunk;
    if (view->size > size - kListAt)
        return Damaged(why, "its chunk of " + std::to_string(view->size) + " bytes runs past the end of the file");
    if (size < kListAt + 4) return Damaged(why, "it ends before the count of its entries");
    const uint32_t count = U32(data + kListAt);
    // Multiplied in 64 bits: a count of 0x40000001 times 4 would wrap to 4 in 32 bits. Passing
    // also keeps the reserve below within the file's size.
    if (uint64_t{count} * 4 > size - kListAt - 4)
        return Damaged(why, "its list of " + std::to_string(count) + " entries runs past the end of the file");
    view->entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = U32(data + kListAt + 4 + size_t{i} * 4);
        if (at == 0) {
            view->entries.push_back(nullptr);
            continue;
        }
        // The left test must come first, as it makes the length readable. In a file of 100 bytes,
        // an entry at 90 may have a length of at most 6.
        if (uint64_t{at} + 4 > size || uint64_t{U32(data + at)} > size - at - 4) {
            view->entries.clear();
            return Damaged(why, "entry " + std::to_string(i) + " at " + std::to_string(at) +
                                    " runs past the end of the file");
        }
        view->entries.push_back(data + at);
    }
    return AudioGroupFileCheck::Ok;
}
