// The open-addressing hash map behind most keyed tables of the runner (property maps, name maps,
// id maps, address sets, task tokens).
//
// Linear probing with Robin Hood insertion keeps probe runs short and lets a failed look-up stop
// as soon as it has gone further than the resident it meets; deletion shifts the rest of the run
// back, so there are no tombstones and look-up cost does not grow with churn. The table doubles
// once the count passes 0.6 of the capacity.
//
// Keys and values are plain data (integers, pointers): slots are moved with plain copies and the
// slot array comes zero-filled from the memory manager. A map has no lock of its own; its owner
// guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "Platform/MemoryManager.h"

// MurmurHash3_x86_32 with seed 0, the hash of names and keys in PlatformHashMap.
uint32_t MurmurHash3_32(const void* bytes, uint32_t length);
// The same with any seed.
uint32_t MurmurHash3_x86_32(const void* bytes, uint32_t length, uint32_t seed);

// Stored hashes keep 31 bits so that 0 can mark an empty slot.
constexpr uint32_t kHashMapHashMask = 0x7FFFFFFFu;

// Key kinds. Each gives the raw hash of a key (before the top bit is cleared) and key equality.

// 32-bit integers: ids, task tokens, function indices.
struct IntHashKey {
    static uint32_t Hash(uint32_t key) { return key * 0x1E3779B1u + 1u; }
    template <typename K>
    static bool Equal(K a, K b) { return a == b; }
};

// Property slot ids of managed objects: small and dense, so the id itself spreads well.
struct PropertyIdHashKey {
    static uint32_t Hash(uint32_t key) { return key + 1u; }
    template <typename K>
    static bool Equal(K a, K b) { return a == b; }
};

// Object addresses: the low bits are alignment and carry no information.
struct AddressHashKey {
    static uint32_t Hash(const void* key) {
        uint64_t a = reinterpret_cast<uintptr_t>(key);
        return static_cast<uint32_t>(((a >> 6) * 7u) + 1u);
    }
    static bool Equal(const void* a, const void* b) { return a == b; }
};

// 64-bit integers, such as event keys (type in the high half, subtype in the low half).
struct Int64HashKey {
    static uint32_t Hash(uint64_t key) {
        return static_cast<uint32_t>(((key * 0x9E3779B97F4A7C55ull) >> 32) + 1u);
    }
    template <typename K>
    static bool Equal(K a, K b) { return a == b; }
};

// NUL-terminated names. The map keeps the pointer, so the text must outlive its entry.
struct NameHashKey {
    static uint32_t Hash(const char* key) {
        return MurmurHash3_32(key, static_cast<uint32_t>(std::strlen(key)));
    }
    static bool Equal(const char* a, const char* b) { return a == b || std::strcmp(a, b) == 0; }
};

// The key kind a map uses when its owner names none.
template <typename Key>
struct DefaultHashKey;
template <> struct DefaultHashKey<int32_t> { using Type = IntHashKey; };
template <> struct DefaultHashKey<uint32_t> { using Type = IntHashKey; };
template <> struct DefaultHashKey<int64_t> { using Type = Int64HashKey; };
template <> struct DefaultHashKey<uint64_t> { using Type = Int64HashKey; };
template <> struct DefaultHashKey<long long> { using Type = Int64HashKey; };
template <> struct DefaultHashKey<unsigned long long> { using Type = Int64HashKey; };
template <> struct DefaultHashKey<const char*> { using Type = NameHashKey; };
template <> struct DefaultHashKey<char*> { using Type = NameHashKey; };
template <typename T> struct DefaultHashKey<T*> { using Type = AddressHashKey; };

// The probe-run steps of a Robin Hood table (slots with a stored hash, 0 for empty, whose low
// bits are the home), shared by PlatformHashMap and tables that lay out their own slots.
namespace RobinHood {
// The slot of the entry with stored hash HASH for which matches(slot) holds, or -1: the probe
// stops at an empty slot or at a resident nearer its home than the key would be.
template <typename Slot, typename Matches>
int Find(const Slot* slots, uint32_t mask, uint32_t hash, Matches&& matches) {
    uint32_t p = hash & mask;
    for (uint32_t i = 0;; ++i) {
        const Slot& s = slots[p];
        // A stored hash is never 0, so an empty slot never matches.
        if (s.hash == hash && matches(s)) return static_cast<int>(p);
        if (s.hash == 0 || i > ((p - s.hash) & mask)) return -1;
        p = (p + 1) & mask;
    }
}
// Puts CARRIED, whose key is not in the table, at probe position P, D steps from its home,
// moving richer residents on.
template <typename Slot>
void Place(Slot* slots, uint32_t mask, Slot carried, uint32_t p, uint32_t d) {
    for (;;) {
        Slot& s = slots[p];
        if (s.hash == 0) break;
        const uint32_t r = (p - s.hash) & mask;
        if (r < d) {
            std::swap(carried, s);
            d = r;
        }
        p = (p + 1) & mask;
        ++d;
    }
    slots[p] = carried;
}
// Empties the occupied slot SLOT, pulling the rest of its run back by one.
template <typename Slot>
void PullBack(Slot* slots, uint32_t mask, uint32_t slot) {
    uint32_t p = slot;
    for (;;) {
        const uint32_t q = (p + 1) & mask;
        const Slot& next = slots[q];
        if (next.hash == 0 || ((q - next.hash) & mask) == 0) break;
        slots[p] = next;
        p = q;
    }
    slots[p].hash = 0;
}
// Hands every entry to take(key, value) and empties its slot in the same pass; COUNT (the
// table's) falls to 0.
template <typename Slot, typename Count, typename Take>
void DrainEach(Slot* slots, int capacity, Count& count, Take&& take) {
    for (int i = 0; i < capacity && count > 0; ++i) {
        Slot& s = slots[i];
        if (s.hash == 0) continue;
        take(s.key, s.value);
        s.hash = 0;
        --count;
    }
}
}  // namespace RobinHood

// Reports a map that cannot grow any further and stops; never returns.
[[noreturn]] void PlatformHashMap_CapacityExhausted(int capacity);

template <typename Key, typename Value, typename KeyKind = typename DefaultHashKey<Key>::Type>
class PlatformHashMap {
    static_assert(std::is_trivially_copyable_v<Key> && std::is_trivially_copyable_v<Value>,
                  "PlatformHashMap holds plain data; keep owned resources behind pointers");

public:
    struct Slot {
        Value value;
        Key key;
        uint32_t hash;  // 0: empty
    };

    // Called with the old entry before it is replaced or deleted.
    using ReleaseCallback = void (*)(Key* key, Value* value);

    // An empty map with no slot array yet; the first insertion gives it the default capacity.
    PlatformHashMap() = default;
    explicit PlatformHashMap(int capacity) { Init(capacity); }
    ~PlatformHashMap() { Free(); }

    PlatformHashMap(const PlatformHashMap&) = delete;
    PlatformHashMap& operator=(const PlatformHashMap&) = delete;
    PlatformHashMap(PlatformHashMap&& other) noexcept { TakeFrom(other); }
    PlatformHashMap& operator=(PlatformHashMap&& other) noexcept {
        if (this != &other) {
            Free();
            TakeFrom(other);
        }
        return *this;
    }

    static constexpr int kDefaultCapacity = 8;

    // Makes an empty table. A capacity that is not a power of two is rounded up to one.
    void Init(int capacity = kDefaultCapacity) {
        Free();
        int c = 1;
        while (c < capacity && c < kMaxCapacity) c <<= 1;
        Allocate(c);
        m_count = 0;
    }

    // Frees the slot array (unless it was lent, see LendSlots). Values that hold resources must
    // be released by the owner first.
    void Free() {
        if (m_slots != EmptySlots() && !m_lent) MemoryManager::Free(m_slots);
        m_slots = EmptySlots();
        m_capacity = 0;
        m_count = 0;
        m_mask = 0;
        m_lent = 0;
    }

    // Drops every entry and keeps the slot array, so a map that is emptied and filled again
    // allocates nothing. Values that hold resources must be released by the owner first.
    void Clear() {
        if (m_slots != EmptySlots()) std::memset(static_cast<void*>(m_slots), 0, sizeof(Slot) * static_cast<size_t>(m_capacity));
        m_count = 0;
    }

    // For an owner that emptied every occupied slot itself (hash 0) in a walk of its own that
    // released the values: the map is then empty, as Clear leaves it, without a second pass.
    void ForgetEmptiedEntries() { m_count = 0; }

    // Hands every entry to take(key, value) and empties its slot in the same pass, keeping the
    // slot array as Clear does. take must not touch the map.
    template <typename Take>
    void DrainEach(Take&& take) {
        RobinHood::DrainEach(m_slots, m_capacity, m_count, take);
    }

    void SetReleaseCallback(ReleaseCallback callback) { m_release = callback; }

    // Inserts the pair, or replaces the value (and key) of an equal key already present.
    void Insert(Key key, Value value) {
        if (Full()) Grow();
        ++m_count;
        uint32_t h = StoredHash(key);
        uint32_t mask = static_cast<uint32_t>(m_mask);
        uint32_t p = h & mask;
        uint32_t d = 0;
        Slot carried{value, key, h};
        bool placed = false;  // once the new entry sits in the table it cannot meet its equal
        for (;;) {
            Slot& s = m_slots[p];
            if (s.hash == 0) break;
            uint32_t r = (p - s.hash) & mask;
            if (r < d) {
                std::swap(carried, s);
                d = r;
                placed = true;
            } else if (!placed && r == d && s.hash == h && KeyKind::Equal(s.key, key)) {
                if (m_release) m_release(&s.key, &s.value);
                s.value = value;
                s.key = key;
                --m_count;
                return;
            }
            p = (p + 1) & mask;
            ++d;
        }
        m_slots[p] = carried;
    }

    // The value of the key; when absent, make() gives the value to insert, in the same walk of
    // the probe run that looked for it. A make() that returns a false value (a null pointer)
    // inserts nothing and that value is returned.
    template <typename Make>
    Value FindOrAdd(Key key, Make&& make) {
        uint32_t h = StoredHash(key);
        uint32_t mask = static_cast<uint32_t>(m_mask);
        uint32_t p = h & mask;
        uint32_t d = 0;
        for (;;) {
            const Slot& s = m_slots[p];
            // An empty slot, or a resident nearer home than the key would be: the key is absent,
            // and Robin Hood insertion would place it here.
            if (s.hash == 0 || ((p - s.hash) & mask) < d) break;
            if (s.hash == h && KeyKind::Equal(s.key, key)) return s.value;
            p = (p + 1) & mask;
            ++d;
        }
        Value value = make();
        if (!value) return value;
        if (Full()) {
            Insert(key, value);  // grows first; the run found above is gone
            return value;
        }
        ++m_count;
        Place(Slot{value, key, h}, p, d);
        return value;
    }

    // FindOrAdd without the growing, for callers that want it inline: true with OUT set (to
    // make()'s value for a new entry, inserted unless false); false, with nothing made, when the
    // key is absent and the table must grow first, which is left to FindOrAdd. (A map with no
    // table yet counts as full.)
    template <typename Make>
    bool FindOrAddUnlessFull(Key key, Make&& make, Value* out) {
        const uint32_t h = StoredHash(key);
        const uint32_t mask = static_cast<uint32_t>(m_mask);
        uint32_t p = h & mask;
        uint32_t d = 0;
        for (;;) {
            const Slot& s = m_slots[p];
            if (s.hash == 0 || ((p - s.hash) & mask) < d) break;
            if (s.hash == h && KeyKind::Equal(s.key, key)) {
                *out = s.value;
                return true;
            }
            p = (p + 1) & mask;
            ++d;
        }
        if (Full()) return false;
        const Value value = make();
        *out = value;
        if (!value) return true;
        ++m_count;
        Place(Slot{value, key, h}, p, d);
        return true;
    }

    // Slot index of the key, or -1.
    int Find(Key key) const {
        uint32_t h = StoredHash(key);
        return RobinHood::Find(m_slots, static_cast<uint32_t>(m_mask), h,
                               [key](const Slot& s) { return KeyKind::Equal(s.key, key); });
    }

    // The value of the key, writable in place, or null.
    Value* FindValue(Key key) {
        int p = Find(key);
        return p < 0 ? nullptr : &m_slots[p].value;
    }
    const Value* FindValue(Key key) const {
        int p = Find(key);
        return p < 0 ? nullptr : &m_slots[p].value;
    }
    bool Contains(Key key) const { return Find(key) >= 0; }

    // Removes the key when present; true when it was.
    bool Delete(Key key) {
        int p = Find(key);
        if (p < 0) return false;
        if (m_release) m_release(&m_slots[p].key, &m_slots[p].value);
        DeleteAt(p);
        return true;
    }

    // Removes the entry in an occupied slot, pulling the rest of its run back by one.
    void DeleteAt(int slot) {
        if (m_slots[slot].hash == 0) return;  // an empty slot must not lower the count
        RobinHood::PullBack(m_slots, static_cast<uint32_t>(m_mask), static_cast<uint32_t>(slot));
        --m_count;
    }

    // Doubles the capacity and re-inserts every entry in slot order.
    void Grow() {
        if (m_capacity >= kMaxCapacity) PlatformHashMap_CapacityExhausted(m_capacity);
        GrowTo(m_capacity == 0 ? kDefaultCapacity : m_capacity * 2);
    }

    // Grows the table at once to the capacity that COUNT entries reach when inserted one by
    // one, for an owner about to insert that many: one slot array instead of one per doubling.
    void Reserve(int count) {
        if (count <= m_count) return;
        int c = m_capacity == 0 ? kDefaultCapacity : m_capacity;
        // The last insertion finds the others there and must not find the table full.
        while (static_cast<int64_t>(count - 1) * 5 >= static_cast<int64_t>(c) * 3 && c < kMaxCapacity) c <<= 1;
        if (c > m_capacity) GrowTo(c);
    }

    // Moves every entry, in slot order, into a new slot array of CAPACITY (a larger power of two).
    void GrowTo(int capacity) {
        MoveInto(static_cast<Slot*>(MemoryManager::AllocChecked(sizeof(Slot) * static_cast<size_t>(capacity), __FILE__,
                                                                 __LINE__, true)),
                 capacity);
    }

    // The same into a smaller power of two that still holds the entries below the growth
    // threshold, for an owner giving room back: when the new array cannot be had, false, with
    // the map as it was and nothing reported, since giving memory back must never fail.
    bool TryRehash(int capacity) {
        auto* fresh = static_cast<Slot*>(
            MemoryManager::Alloc(sizeof(Slot) * static_cast<size_t>(capacity), __FILE__, __LINE__, true));
        if (fresh == nullptr) return false;
        MoveInto(fresh, capacity);
        return true;
    }

    int Count() const { return m_count; }
    int Capacity() const { return m_capacity; }
    // Derived rather than stored, which leaves room for the lent-slots mark in the same 32 bytes.
    int GrowThreshold() const { return m_capacity == 0 ? -1 : static_cast<int>(static_cast<float>(m_capacity) * 0.6f); }

    // Slot access for iteration (slots 0 .. Capacity() - 1) and for the index Find returns.
    bool IsOccupied(int slot) const { return m_slots[slot].hash != 0; }
    uint32_t HashAt(int slot) const { return m_slots[slot].hash; }
    Key& KeyAt(int slot) { return m_slots[slot].key; }
    const Key& KeyAt(int slot) const { return m_slots[slot].key; }
    Value& ValueAt(int slot) { return m_slots[slot].value; }
    const Value& ValueAt(int slot) const { return m_slots[slot].value; }
    // The whole slot array (Capacity() slots), for a pass that must not read the map again
    // while it writes through the values.
    const Slot* SlotArray() const { return m_slots; }

    // Walks the occupied slots in slot order; the order changes when the map grows, and the
    // map must not be changed during the walk.
    template <typename SlotT>
    class IteratorT {
    public:
        IteratorT(SlotT* p, SlotT* end) : m_p(p), m_end(end) { Skip(); }
        SlotT& operator*() const { return *m_p; }
        SlotT* operator->() const { return m_p; }
        IteratorT& operator++() {
            ++m_p;
            Skip();
            return *this;
        }
        bool operator==(const IteratorT& o) const { return m_p == o.m_p; }
        bool operator!=(const IteratorT& o) const { return m_p != o.m_p; }

    private:
        void Skip() {
            while (m_p != m_end && m_p->hash == 0) ++m_p;
        }
        SlotT* m_p;
        SlotT* m_end;
    };
    using Iterator = IteratorT<Slot>;
    using ConstIterator = IteratorT<const Slot>;
    Iterator begin() { return Iterator(m_slots, m_slots + m_capacity); }
    Iterator end() { return Iterator(m_slots + m_capacity, m_slots + m_capacity); }
    ConstIterator begin() const { return ConstIterator(m_slots, m_slots + m_capacity); }
    ConstIterator end() const { return ConstIterator(m_slots + m_capacity, m_slots + m_capacity); }

    // The hash a key is stored under: the key kind's hash with the top bit cleared. The one key
    // in 2^31 whose cleared hash is 0 would look like an empty slot, so it is stored under 1.
    static uint32_t StoredHash(Key key) {
        uint32_t h = KeyKind::Hash(key) & kHashMapHashMask;
        return h == 0 ? 1u : h;
    }

protected:
    // Makes the map an empty table over STORAGE (capacity entries, a power of two) that its
    // owner keeps: the map never frees it, and leaves it for a slot array of its own when it grows.
    void LendSlots(Slot* storage, int capacity) {
        Free();
        std::memset(static_cast<void*>(storage), 0, sizeof(Slot) * static_cast<size_t>(capacity));
        m_slots = storage;
        m_capacity = capacity;
        m_mask = capacity - 1;
        m_lent = 1;
    }

private:
    static constexpr int kMaxCapacity = 1 << 30;

    // Whether the next insertion must grow the table first: the count is past GrowThreshold.
    // Every insertion asks, so it is asked in integers: 3/5 of a power of two is never whole,
    // which makes count > 0.6 * capacity the same as 5 * count >= 3 * capacity (and an empty
    // table with no slots is full).
    bool Full() const { return static_cast<int64_t>(m_count) * 5 >= static_cast<int64_t>(m_capacity) * 3; }

    // Puts an entry whose key is not in the table at probe position P, D steps from its home,
    // moving richer residents on (Robin Hood): the count is the caller's.
    void Place(Slot carried, uint32_t p, uint32_t d) {
        RobinHood::Place(m_slots, static_cast<uint32_t>(m_mask), carried, p, d);
    }

    // A map without a table of its own probes this one empty slot: look-ups fail and the first
    // insertion grows, with no extra test on the hot paths.
    static Slot* EmptySlots() {
        static Slot empty{};
        return &empty;
    }

    // Makes FRESH (capacity zeroed slots) the slot array, moving every entry into it in slot order.
    void MoveInto(Slot* fresh, int capacity) {
        Slot* old = m_slots;
        const int oldCapacity = m_capacity;
        const bool oldLent = m_lent != 0;
        m_slots = fresh;
        m_capacity = capacity;
        m_mask = capacity - 1;
        m_lent = 0;
        const uint32_t mask = static_cast<uint32_t>(m_mask);
        for (int i = 0; i < oldCapacity; ++i) {
            if (old[i].hash == 0) continue;
            // Keys are distinct, so only the displacement rule applies.
            Place(old[i], old[i].hash & mask, 0);
        }
        if (old != EmptySlots() && !oldLent) MemoryManager::Free(old);
    }

    void Allocate(int capacity) {
        m_slots = static_cast<Slot*>(
            MemoryManager::AllocChecked(sizeof(Slot) * static_cast<size_t>(capacity), __FILE__, __LINE__, true));
        m_capacity = capacity;
        m_mask = capacity - 1;
        m_lent = 0;
    }

    void TakeFrom(PlatformHashMap& other) {
        m_release = other.m_release;
        if (other.m_lent) {
            // Lent slots belong to the other map's owner: this map takes a copy of its own.
            Allocate(other.m_capacity);
            std::memcpy(static_cast<void*>(m_slots), other.m_slots, sizeof(Slot) * static_cast<size_t>(other.m_capacity));
            m_count = other.m_count;
            other.Free();
            return;
        }
        m_capacity = other.m_capacity;
        m_count = other.m_count;
        m_mask = other.m_mask;
        m_lent = 0;
        m_slots = other.m_slots;
        other.m_slots = EmptySlots();
        other.m_capacity = 0;
        other.m_count = 0;
        other.m_mask = 0;
    }

    int m_capacity = 0;
    int m_count = 0;
    int m_mask = 0;
    int m_lent = 0;  // 1: the slot array is the owner's storage, never freed here
    Slot* m_slots = EmptySlots();
    ReleaseCallback m_release = nullptr;
};
