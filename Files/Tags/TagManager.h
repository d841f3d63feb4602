// Asset tags: the interned tag names and, per tagged asset, its list of tags. Filled from the
// TAGS chunk and changed by the tag built-ins. Main thread only.
#pragma once

#include <cstdint>
#include <string>

class ChunkView;
class IConsole;

// Tags are compared by identity: every item is an interned name.
struct TagList {
    uint32_t count = 0;
    uint32_t capacity = 0;
    const char** items = nullptr;  // from the memory manager

    // Removes the first item equal to the pointer by moving the last item into its place.
    bool Remove(const char* tag);
    // Appends each item not yet in the list; true when any was appended.
    bool AddUnique(const char* const* tags, uint32_t n);
};

constexpr uint32_t Tag_MakeAssetKey(int32_t index, int32_t type) {
    return static_cast<uint32_t>(type) << 24 | (static_cast<uint32_t>(index) & 0xFFFFFFu);
}

namespace TagManager {

constexpr size_t kJoinedTagsMax = 2047;

// Replaces the names, compacted at the front of the same array, by their interned pointers;
// unknown names are skipped, or interned first with addMissing (an empty one is still skipped).
// The number kept.
int32_t ResolveTagNames(const char** names, int32_t count, bool addMissing);
TagList* FindAsset(uint32_t key);
TagList* FindAssetByIndex(int32_t index, int32_t type);
bool AddTags(int32_t index, int32_t type, const char** names, int32_t count);
bool RemoveTags(int32_t index, int32_t type, const char** names, int32_t count);
bool ClearTags(int32_t index, int32_t type);
bool HasTags(int32_t index, int32_t type, const char** names, int32_t count, bool all);
// Calls visit(key, list) for every tagged asset in the map's storage order.
template <typename Visit>
void ForEachAsset(Visit&& visit);
int32_t AssetSlotCount();
bool AssetAt(int32_t slot, uint32_t* key, TagList** list);
// The list's names joined with "," (at most kJoinedTagsMax bytes; the rest is left out).
std::string JoinTagNames(const TagList& list);
// Writes every known name with its address, then every tagged asset with its key and tags.
void Dump(IConsole& console);
// Frees both maps and every list (the end of a game).
void FreeAll();

}  // namespace TagManager

template <typename Visit>
void TagManager::ForEachAsset(Visit&& visit) {
    uint32_t key = 0;
    TagList* list = nullptr;
    for (int32_t s = 0; s < AssetSlotCount(); ++s)
        if (AssetAt(s, &key, &list)) visit(key, *list);
}

// The TAGS chunk reader: false, with the reason in the load error, for a damaged chunk.
bool TAGS_Load(const ChunkView& chunk);
void Tags_RegisterChunkReader();
