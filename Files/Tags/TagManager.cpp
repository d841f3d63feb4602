/*
 * Keeps two maps: one from tag text to a single shared pointer per name, the other from a packed
 * asset key to that asset's tag list. Names given by callers first go through ResolveTagNames,
 * which swaps them for the shared pointers inside the caller's own array; the lists then compare
 * pointers alone. TAGS_Load empties both maps and refills them with pointers into the file data,
 * while names added later are copies that FreeAll releases. A TagList has no destructor, so its
 * array is freed by hand.
 */
#include "Files/Tags/TagManager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr uint32_t kTagsVersion = 1;

// Name -> interned name. Names from the game file are used in place; names added at run time
// are copies owned here (kept in g_OwnedNames so they can be freed).
PlatformHashMap<const char*, const char*> g_Names;
// The key holds the type in the top byte and the index in the low 24 bits: type 2, index 5 gives
// 0x02000005.
PlatformHashMap<uint32_t, TagList> g_Assets;
std::vector<char*> g_OwnedNames;

// With add false an unknown name gives null and is not stored, so queries and removals do not grow
// the table.
const char* Intern(const char* name, bool add) {
    if (const char* const* found = g_Names.FindValue(name)) return *found;
    if (!add || name[0] == '\0') return nullptr;
    char* copy = MemoryManager::DuplicateString(name);
    g_OwnedNames.push_back(copy);
    g_Names.Insert(copy, copy);
    return copy;
}

// Compares addresses, not text: an equal string at another address is not found.
bool Contains(const TagList& list, const char* tag) {
    return std::find(list.items, list.items + list.count, tag) != list.items + list.count;
}

void FreeList(TagList& list) {
    if (list.items != nullptr) MemoryManager::Free(list.items);
    list = TagList{};
}

}  // namespace

bool TagList::Remove(const char* tag) {
    for (uint32_t i = 0; i < count; ++i)
        if (items[i] == tag) {
            // Order is not kept: removing a from a, b, c leaves c, b.
            items[i] = items[--count];
            return true;
        }
    return false;
}

bool TagList::AddUnique(const char* const* tags, uint32_t n) {
    // Makes room for the worst case, that all n tags are new. With 3 items, capacity 3 and n = 2
    // the array grows to 5; if one of the two is already listed, count ends at 4. The old array is
    // freed before tags is read, so tags must not point into it.
    if (count + n > capacity) {
        auto* grown = static_cast<const char**>(MemoryManager::AllocElements(count + n, sizeof(const char*)));
        if (count > 0) std::memcpy(grown, items, count * sizeof(const char*));
        if (items != nullptr) MemoryManager::Free(items);
        items = grown;
        capacity = count + n;
    }
    bool added = false;
    // Contains sees the list as it grows, so a tag given twice in one call is appended once.
    for (uint32_t i = 0; i < n; ++i)
        if (tags[i] != nullptr && !Contains(*this, tags[i])) {
            items[count++] = tags[i];
            added = true;
        }
    return added;
}

// kept never runs ahead of i, so writing results back does not overwrite a name still to be read.
// Entries from the returned count onwards are leftovers that callers must not use.
int32_t TagManager::ResolveTagNames(const char** names, int32_t count, bool addMissing) {
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
        if (names[i] != nullptr)
            if (const char* interned = Intern(names[i], addMissing)) names[kept++] = interned;
    return kept;
}

TagList* TagManager::FindAsset(uint32_t key) { return g_Assets.FindValue(key); }

TagList* TagManager::FindAssetByIndex(int32_t index, int32_t type) {
    return FindAsset(Tag_MakeAssetKey(index, type));
}

bool TagManager::AddTags(int32_t index, int32_t type, const char** names, int32_t count) {
    if (index < 0) return false;
    const uint32_t key = Tag_MakeAssetKey(index, type);
    // The entry is made before the names are resolved, so the asset gets an empty list even when
    // no name is kept.
    if (FindAsset(key) == nullptr) g_Assets.Insert(key, TagList{});
    const int32_t resolved = ResolveTagNames(names, count, true);
    return FindAsset(key)->AddUnique(names, static_cast<uint32_t>(resolved));
}

bool TagManager::RemoveTags(int32_t index, int32_t type, const char** names, int32_t count) {
    TagList* list = index < 0 ? nullptr : FindAssetByIndex(index, type);
    if (list == nullptr) return false;
    const int32_t resolved = ResolveTagNames(names, count, false);
    bool removed = false;
    // |= does not short-circuit, so the later names are removed too once one has succeeded.
    for (int32_t i = 0; i < resolved; ++i) removed |= list->Remove(names[i]);
    return removed;
}

bool TagManager::ClearTags(int32_t index, int32_t type) {
    TagList* list = index < 0 ? nullptr : FindAssetByIndex(index, type);
    if (list == nullptr) return false;
    // The array and the map entry stay, so ForEachAsset still visits the asset, with an empty
    // list.
    list->count = 0;
    return true;
}

bool TagManager::HasTags(int32_t index, int32_t type, const char** names, int32_t count, bool all) {
    const TagList* list = FindAssetByIndex(index, type);
    if (list == nullptr) return false;
    const int32_t resolved = ResolveTagNames(names, count, false);
    if (all) {
        // Null and unknown names drop out in resolving, and one such name is enough to make "all"
        // false.
        if (resolved < count) return false;
        for (int32_t i = 0; i < resolved; ++i)
            if (!Contains(*list, names[i])) return false;
        return true;
    }
    for (int32_t i = 0; i < resolved; ++i)
        if (Contains(*list, names[i])) return true;
    return false;
}

int32_t TagManager::AssetSlotCount() { return g_Assets.Capacity(); }

bool TagManager::AssetAt(int32_t slot, uint32_t* key, TagList** list) {
    if (slot < 0 || slot >= g_Assets.Capacity() || !g_Assets.IsOccupied(slot)) return false;
    *key = g_Assets.KeyAt(slot);
    *list = &g_Assets.ValueAt(slot);
    return true;
}

std::string TagManager::JoinTagNames(const TagList& list) {
    std::string out;
    // The limit is tested before each name, so the last one may overshoot: 2040 bytes plus a comma
    // and 20 more make 2061, cut to 2047 below.
    for (uint32_t i = 0; i < list.count && out.size() < kJoinedTagsMax; ++i) {
        if (i > 0) out += ',';
        if (list.items[i] != nullptr) out += list.items[i];
    }
    if (out.size() > kJoinedTagsMax) out.resize(kJoinedTagsMax);
    return out;
}

void TagManager::Dump(IConsole& console) {
    console.Output("--- all tag names ----\n");
    for (int32_t s = 0; s < g_Names.Capacity(); ++s)
        if (g_Names.IsOccupied(s)) {
            const char* name = g_Names.ValueAt(s);
            console.Output("%x: %s\n", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name)), name);
        }
    console.Output("--- all asset tags ----\n");
    ForEachAsset([&console](uint32_t key, const TagList& list) {
        console.Output("%x:%s\n", key, JoinTagNames(list).c_str());
    });
}

void TagManager::FreeAll() {
    // The arrays go first, while the map can still reach them; the owned names go last, because
    // both maps point to them.
    for (int32_t s = 0; s < g_Assets.Capacity(); ++s)
        if (g_Assets.IsOccupied(s)) FreeList(g_Assets.ValueAt(s));
    g_Assets.Free();
    g_Names.Free();
    for (char* name : g_OwnedNames) MemoryManager::Free(name);
    g_OwnedNames.clear();
}

// Every count is bounded by the chunk's bytes before anything is allocated, and every name
// must end inside the file: a damaged chunk is refused, leaving no tags.
bool TAGS_Load(const ChunkView& c) {
    TagManager::FreeAll();
    uint32_t version = 0;
    if (!c.U32(0, &version)) return false;  // the view reported it
    if (version != kTagsVersion) {
        MainLogConsole.Output("unknown TAGS_VERSION:%d expected:%d\n", static_cast<int32_t>(version),
                              static_cast<int32_t>(kTagsVersion));
        return false;
    }
    uint32_t names = 0;
    if (!c.List(4, &names)) return false;
    for (uint32_t i = 0; i < names; ++i) {
        const char* name = nullptr;
        if (!c.String(c.ListEntry(4, i), &name, "tag name", false)) return false;
        g_Names.Insert(name, name);
    }
    // Version and name count take 8 bytes, then 4 per name: with 3 names the asset list starts at
    // 20.
    const size_t assetsAt = 8 + 4 * static_cast<size_t>(names);
    uint32_t assets = 0;
    if (!c.List(assetsAt, &assets)) return false;
    for (uint32_t i = 0; i < assets; ++i) {
        const uint32_t at = c.ListEntry(assetsAt, i);
        uint32_t key = 0, count = 0;
        if (!c.FileU32(at, &key, "tagged asset") || !c.FileU32(uint64_t{at} + 4, &count, "tagged asset"))
            return false;
        if (!c.FileHas(uint64_t{at} + 8, uint64_t{count} * 4))
            return c.Fail("asset %u lists more tags than the file holds", i);
        TagList list;
        list.items = static_cast<const char**>(MemoryManager::AllocElements(std::max<uint32_t>(count, 1), sizeof(const char*)));
        list.count = list.capacity = count;
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t offset = 0;
            // The result can be ignored because FileHas has already covered these bytes.
            c.FileU32(uint64_t{at} + 8 + 4 * uint64_t{k}, &offset, "tag");
            // The pointer is stored without Intern, so matching relies on the tag offset naming
            // the same string as the name table.
            if (!c.String(offset, &list.items[k], "tag", true)) {
                FreeList(list);
                return false;
            }
        }
        // When a key occurs twice, the later list replaces the earlier one, whose array is freed
        // first.
        if (TagList* old = g_Assets.FindValue(key)) {
            FreeList(*old);
            *old = list;
        } else {
            g_Assets.Insert(key, list);
        }
    }
    return true;
}

void Tags_RegisterChunkReader() {
    GameData_RegisterChunkReader(GameData_Tag("TAGS"), [](GameImage&, const ChunkView& c) { return TAGS_Load(c); },
                                 TagManager::FreeAll);
}
