// Per-path state of a sequence instance: a map keyed by a copy of the evaluation path, so that
// one track reached through two nestings of sequences keeps two entries.
//
// It is the shared Robin Hood map underneath, which fixes the slot order that walks over the
// entries follow (the order in which bound instances are made, driven and let go). The map owns
// the items array of every key it stores: it copies the caller's path on insertion and frees the
// copy when the entry is replaced, removed or cleared. Keys are always compared item by item
// when their hashes agree, so two paths whose hashes collide never share an entry.
#pragma once

#include <cstring>

#include "Files/Sequence/Sequence_EvalPath.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

struct SeqPathHashKey {
    // The path hash, with no + 1 (an empty path hashes to 0; the map stores that as 1).
    static uint32_t Hash(SeqPathKey key) { return SeqEvalPath_HashItems(key.count, key.items); }
    static bool Equal(SeqPathKey a, SeqPathKey b) {
        return a.count == b.count &&
               (a.count == 0 || std::memcmp(a.items, b.items, sizeof(CManagedObject*) * static_cast<size_t>(a.count)) == 0);
    }
};

template <typename Value>
class SeqPathMap {
    using Map = PlatformHashMap<SeqPathKey, Value, SeqPathHashKey>;

public:
    static constexpr int kFirstCapacity = 8;

    SeqPathMap() : m_map(kFirstCapacity) { m_map.SetReleaseCallback(&ReleaseKey); }
    ~SeqPathMap() { FreeKeys(); }
    SeqPathMap(const SeqPathMap&) = delete;
    SeqPathMap& operator=(const SeqPathMap&) = delete;

    // Stores VALUE under a copy of PATH, replacing the value of an equal path.
    void Insert(SeqPathKey path, Value value) { m_map.Insert(Copy(path), value); }
    // The slot of PATH, or -1.
    int FindSlot(SeqPathKey path) const { return m_map.Find(path); }
    Value* Find(SeqPathKey path) { return m_map.FindValue(path); }
    bool Remove(SeqPathKey path) { return m_map.Delete(path); }
    void RemoveAt(int slot) {
        if (!m_map.IsOccupied(slot)) return;
        ReleaseKey(&m_map.KeyAt(slot), nullptr);
        m_map.DeleteAt(slot);
    }
    // Drops every entry; the slot array stays for the next ones.
    void Clear() {
        FreeKeys();
        m_map.Clear();
    }

    int Count() const { return m_map.Count(); }
    int Capacity() const { return m_map.Capacity(); }
    bool IsOccupied(int slot) const { return m_map.IsOccupied(slot); }
    SeqPathKey KeyAt(int slot) const { return m_map.KeyAt(slot); }
    Value& ValueAt(int slot) { return m_map.ValueAt(slot); }
    const Value& ValueAt(int slot) const { return m_map.ValueAt(slot); }

private:
    static SeqPathKey Copy(SeqPathKey path) {
        SeqPathKey copy{path.count, nullptr};
        if (path.count <= 0) return SeqPathKey{0, nullptr};
        const size_t bytes = sizeof(CManagedObject*) * static_cast<size_t>(path.count);
        copy.items = static_cast<CManagedObject**>(MemoryManager::AllocChecked(bytes, __FILE__, __LINE__, false));
        std::memcpy(copy.items, path.items, bytes);
        return copy;
    }
    static void ReleaseKey(SeqPathKey* key, Value*) {
        MemoryManager::Free(key->items);
        key->items = nullptr;
        key->count = 0;
    }
    void FreeKeys() {
        for (int i = 0; i < m_map.Capacity(); ++i)
            if (m_map.IsOccupied(i)) ReleaseKey(&m_map.KeyAt(i), nullptr);
    }

    Map m_map;
};
