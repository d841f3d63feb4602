#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Files/Support/Base/Support_Digest.h"
#include "Platform/Hash.h"

namespace {

using IntMap = PlatformHashMap<int, int>;
// Hash = key + 1, so tests can place keys on chosen home slots.
using PropMap = PlatformHashMap<int, int, PropertyIdHashKey>;

// Checks the table's structure: every entry is found where it sits, the count matches, and the
// Robin Hood order holds (no hole inside a run; displacement grows by at most one per slot).
template <typename Map>
void ExpectWellFormed(const Map& map) {
    const int cap = map.Capacity();
    const uint32_t mask = static_cast<uint32_t>(cap - 1);
    int occupied = 0;
    for (int p = 0; p < cap; ++p) {
        if (!map.IsOccupied(p)) continue;
        ++occupied;
        ASSERT_EQ(map.Find(map.KeyAt(p)), p) << "slot " << p;
        ASSERT_EQ(map.HashAt(p), Map::StoredHash(map.KeyAt(p)));
        uint32_t r = (static_cast<uint32_t>(p) - map.HashAt(p)) & mask;
        if (r > 0) {
            int prev = static_cast<int>((static_cast<uint32_t>(p) - 1) & mask);
            ASSERT_TRUE(map.IsOccupied(prev)) << "hole before displaced slot " << p;
            uint32_t rp = (static_cast<uint32_t>(prev) - map.HashAt(prev)) & mask;
            ASSERT_GE(rp + 1, r) << "Robin Hood order broken at slot " << p;
        }
    }
    ASSERT_EQ(occupied, map.Count());
}

struct ReleaseLog {
    static inline std::vector<std::pair<int, int>> calls;
    static void Record(int* key, int* value) { calls.emplace_back(*key, *value); }
};

}  // namespace

TEST(PlatformHashMap, KeyKindHashes) {
    const uint32_t m = kHashMapHashMask;
    EXPECT_EQ(IntMap::StoredHash(0), 1u);
    EXPECT_EQ(IntMap::StoredHash(1), 0x1E3779B1u + 1u);
    EXPECT_EQ(IntMap::StoredHash(3), (3u * 0x1E3779B1u + 1u) & m);  // raw hash has bit 31 set
    EXPECT_EQ(IntMap::StoredHash(-7), (static_cast<uint32_t>(-7) * 0x1E3779B1u + 1u) & m);
    EXPECT_EQ(PropMap::StoredHash(5), 6u);

    using AddrMap = PlatformHashMap<void*, int>;
    void* addr = reinterpret_cast<void*>(uintptr_t{0x7F12345678C0});
    EXPECT_EQ(AddrMap::StoredHash(addr), static_cast<uint32_t>((0x7F12345678C0ull >> 6) * 7 + 1) & m);

    using EventMap = PlatformHashMap<int64_t, void*>;
    const uint64_t ev = (uint64_t{7} << 32) | 3;
    EXPECT_EQ(EventMap::StoredHash(static_cast<int64_t>(ev)),
              static_cast<uint32_t>(((ev * 0x9E3779B97F4A7C55ull) >> 32) + 1) & m);

    using NameMap = PlatformHashMap<const char*, int>;
    EXPECT_EQ(NameMap::StoredHash("hello"), 0x248BFA47u & m);
}

// The keys whose cleared hash is 0 would look like empty slots; they must still be stored,
// found and deleted like any other key (property id -1 is one of them).
TEST(PlatformHashMap, KeysWhoseClearedHashIsZeroAreKept) {
    const int intKeys[] = {0x7174D0AF, static_cast<int>(0xF174D0AFu)};
    for (int k : intKeys) {
        ASSERT_EQ(IntHashKey::Hash(static_cast<uint32_t>(k)) & kHashMapHashMask, 0u);
        IntMap map(8);
        map.Insert(k, 11);
        map.Insert(1, 22);  // hash 0x1E3779B2, distinct from the remapped one
        EXPECT_EQ(map.Count(), 2);
        ASSERT_NE(map.FindValue(k), nullptr);
        EXPECT_EQ(*map.FindValue(k), 11);
        map.Insert(k, 33);
        EXPECT_EQ(map.Count(), 2);
        EXPECT_EQ(*map.FindValue(k), 33);
        ExpectWellFormed(map);
        EXPECT_TRUE(map.Delete(k));
        EXPECT_EQ(map.Find(k), -1);
        EXPECT_EQ(*map.FindValue(1), 22);
    }
    PropMap props(8);
    props.Insert(-1, 5);
    props.Insert(0, 6);  // stored under hash 1 as well: the keys must still be told apart
    EXPECT_EQ(props.Count(), 2);
    EXPECT_EQ(*props.FindValue(-1), 5);
    EXPECT_EQ(*props.FindValue(0), 6);
    ExpectWellFormed(props);
}

TEST(PlatformHashMap, CapacityAndGrowth) {
    struct Case {
        int initCapacity, capacity, threshold;
    };
    for (Case c : {Case{8, 8, 4}, Case{16, 16, 9}, Case{32, 32, 19}, Case{10, 16, 9}, Case{1, 1, 0}}) {
        IntMap map(c.initCapacity);
        EXPECT_EQ(map.Capacity(), c.capacity) << c.initCapacity;
        EXPECT_EQ(map.GrowThreshold(), c.threshold) << c.initCapacity;
        EXPECT_EQ(map.Count(), 0);
    }

    IntMap map(8);
    for (int i = 0; i < 5; ++i) map.Insert(i, i);
    EXPECT_EQ(map.Capacity(), 8);  // five entries fit without growing
    map.Insert(5, 5);
    EXPECT_EQ(map.Capacity(), 16);
    EXPECT_EQ(map.GrowThreshold(), 9);
    EXPECT_EQ(map.Count(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(*map.FindValue(i), i);
    ExpectWellFormed(map);
}

// A reserved map takes that many entries without growing, at the capacity growing would reach,
// and keeps the entries it held; a reservation below what it holds changes nothing.
TEST(PlatformHashMap, ReserveGrowsOnceToWhatInsertingWouldReach) {
    for (int held : {0, 3}) {
        for (int count : {1, 4, 5, 6, 9, 10, 19, 20, 1000}) {
            if (count < held) continue;
            IntMap grown;
            for (int i = 0; i < count; ++i) grown.Insert(i, i);
            IntMap map;
            for (int i = 0; i < held; ++i) map.Insert(i, i);
            map.Reserve(count);
            const int capacity = map.Capacity();
            EXPECT_EQ(capacity, grown.Capacity()) << held << " + " << count;
            for (int i = held; i < count; ++i) map.Insert(i, i);
            EXPECT_EQ(map.Capacity(), capacity) << held << " + " << count;
            ASSERT_EQ(map.Count(), count);
            for (int i = 0; i < count; ++i) ASSERT_EQ(*map.FindValue(i), i);
            ExpectWellFormed(map);
            map.Reserve(count - 1);
            EXPECT_EQ(map.Capacity(), capacity);
        }
    }
}

TEST(PlatformHashMap, UninitialisedAndFreedMapsAreUsable) {
    IntMap map;
    EXPECT_EQ(map.Find(3), -1);
    EXPECT_FALSE(map.Delete(3));
    EXPECT_EQ(map.begin(), map.end());
    map.Insert(3, 30);
    EXPECT_EQ(map.Capacity(), IntMap::kDefaultCapacity);
    EXPECT_EQ(*map.FindValue(3), 30);

    map.Free();
    map.Free();
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.Find(3), -1);
    map.Insert(4, 40);
    EXPECT_EQ(*map.FindValue(4), 40);

    IntMap moved(std::move(map));
    EXPECT_EQ(*moved.FindValue(4), 40);
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.Find(4), -1);
    map = std::move(moved);
    EXPECT_EQ(*map.FindValue(4), 40);
}

TEST(PlatformHashMap, ReplaceAndDeleteCallRelease) {
    ReleaseLog::calls.clear();
    IntMap map(8);
    map.SetReleaseCallback(&ReleaseLog::Record);
    map.Insert(1, 10);
    map.Insert(2, 20);
    EXPECT_TRUE(ReleaseLog::calls.empty());

    map.Insert(1, 11);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(*map.FindValue(1), 11);
    ASSERT_EQ(ReleaseLog::calls.size(), 1u);
    EXPECT_EQ(ReleaseLog::calls[0], std::make_pair(1, 10));

    EXPECT_TRUE(map.Delete(2));
    ASSERT_EQ(ReleaseLog::calls.size(), 2u);
    EXPECT_EQ(ReleaseLog::calls[1], std::make_pair(2, 20));

    EXPECT_FALSE(map.Delete(2));  // absent: no callback
    EXPECT_EQ(ReleaseLog::calls.size(), 2u);
    EXPECT_EQ(map.Count(), 1);

    for (int p = 0; p < map.Capacity(); ++p) {
        if (!map.IsOccupied(p)) map.DeleteAt(p);  // emptying an empty slot changes nothing
    }
    EXPECT_EQ(map.Count(), 1);
    EXPECT_EQ(*map.FindValue(1), 11);
}

// A run of keys sharing a home slot, followed by keys whose own homes the run has overrun.
// Deleting any one must leave every other key findable and the run without holes.
TEST(PlatformHashMap, DeleteInsideProbeRun) {
    // Capacity 64 (threshold 38) so nothing grows; PropMap's hash is key + 1.
    const std::vector<int> sameHome = {9, 73, 137, 201};  // home slot 10
    const std::vector<int> next = {10, 11, 75};          // homes 11, 12, 12
    const std::vector<int> wrap = {62, 126, 190};        // home 63, then wrapping to 0, 1
    std::vector<int> all = sameHome;
    all.insert(all.end(), next.begin(), next.end());
    all.insert(all.end(), wrap.begin(), wrap.end());

    for (int victim : all) {
        PropMap map(64);
        for (int k : all) map.Insert(k, k * 2);
        ExpectWellFormed(map);
        ASSERT_TRUE(map.Delete(victim));
        EXPECT_EQ(map.Find(victim), -1) << victim;
        for (int k : all) {
            if (k == victim) continue;
            const int* v = map.FindValue(k);
            ASSERT_NE(v, nullptr) << "lost " << k << " after deleting " << victim;
            EXPECT_EQ(*v, k * 2);
        }
        ExpectWellFormed(map);
    }
}

TEST(PlatformHashMap, IterationVisitsEveryEntryInSlotOrder) {
    IntMap map(8);
    for (int i = 0; i < 5; ++i) map.Insert(i * 7, i);
    std::vector<int> before;
    for (auto& slot : map) before.push_back(slot.key);
    std::vector<int> bySlot;
    for (int p = 0; p < map.Capacity(); ++p)
        if (map.IsOccupied(p)) bySlot.push_back(map.KeyAt(p));
    EXPECT_EQ(before, bySlot);

    map.Insert(100, 5);
    map.Delete(100);  // same entries, larger table
    ASSERT_EQ(map.Capacity(), 16);
    std::vector<int> after;
    for (const auto& slot : static_cast<const IntMap&>(map)) after.push_back(slot.key);
    EXPECT_NE(before, after);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
}

TEST(PlatformHashMap, NameKeysCompareText) {
    // Different names with the same 31-bit hash.
    const char* a = "name17451";
    const char* b = "name56742";
    ASSERT_EQ(MurmurHash3_32(a, 9) & kHashMapHashMask, MurmurHash3_32(b, 9) & kHashMapHashMask);

    PlatformHashMap<const char*, int> map(8);
    map.Insert(a, 1);
    map.Insert(b, 2);
    EXPECT_EQ(map.Count(), 2);
    std::string copyA = a, copyB = b;  // equal text at other addresses
    EXPECT_EQ(*map.FindValue(copyA.c_str()), 1);
    EXPECT_EQ(*map.FindValue(copyB.c_str()), 2);

    map.Insert(copyA.c_str(), 3);  // replaces, and the map now keeps the new pointer
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(map.KeyAt(map.Find(a)), copyA.c_str());
    EXPECT_EQ(*map.FindValue(a), 3);

    EXPECT_TRUE(map.Delete(b));
    EXPECT_EQ(map.Find(copyB.c_str()), -1);
    EXPECT_EQ(*map.FindValue(a), 3);
    EXPECT_EQ(map.Find(""), -1);
}

TEST(PlatformHashMap, AddressAndInt64Keys) {
    std::vector<int64_t> objects(200);
    PlatformHashMap<int64_t*, int> addrs;
    for (int i = 0; i < 200; ++i) addrs.Insert(&objects[i], i);
    PlatformHashMap<int64_t, int> events;
    for (int i = 0; i < 200; ++i) events.Insert((int64_t{i % 13} << 32) | (i / 13), i);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(*addrs.FindValue(&objects[i]), i);
        EXPECT_EQ(*events.FindValue((int64_t{i % 13} << 32) | (i / 13)), i);
    }
    int64_t other = 0;
    EXPECT_EQ(addrs.Find(&other), -1);
    EXPECT_EQ(events.Find(int64_t{13} << 32), -1);
    ExpectWellFormed(addrs);
    ExpectWellFormed(events);
}

// Long random mixes of insert, replace and delete against std::unordered_map, with keys that
// spread (IntHashKey) and keys that cluster on neighbouring home slots (PropertyIdHashKey).
template <typename Map>
void RunAgainstModel(uint32_t seed, int keyRange) {
    std::mt19937 rng(seed);
    Map map(8);
    std::unordered_map<int, int> model;
    for (int step = 0; step < 20000; ++step) {
        int key = static_cast<int>(rng() % static_cast<uint32_t>(keyRange)) - keyRange / 4;
        int op = static_cast<int>(rng() % 10);
        if (op < 6) {
            map.Insert(key, step);
            model[key] = step;
        } else if (op < 9) {
            EXPECT_EQ(map.Delete(key), model.erase(key) == 1);
        } else {
            auto it = model.find(key);
            const int* v = map.FindValue(key);
            ASSERT_EQ(v != nullptr, it != model.end()) << "key " << key << " step " << step;
            if (v) {
                ASSERT_EQ(*v, it->second);
            }
        }
        ASSERT_EQ(map.Count(), static_cast<int>(model.size()));
        ASSERT_LE(map.Count(), map.GrowThreshold() + 1);
        if (step % 1000 == 0) ExpectWellFormed(map);
    }
    ExpectWellFormed(map);
    for (auto [k, v] : model) ASSERT_EQ(*map.FindValue(k), v);
}

TEST(PlatformHashMap, RandomOperationsMatchModel) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        RunAgainstModel<IntMap>(seed, 3000);
        RunAgainstModel<PropMap>(seed, 3000);
        RunAgainstModel<PropMap>(seed + 10, 40);  // a small dense table with heavy churn
    }
}

// Finding-or-adding in one walk must leave the same table as Insert would, call make() only for
// an absent key, and grow at the same point; a refused make() adds nothing.
TEST(PlatformHashMap, FindOrAddPlacesAsInsertDoes) {
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        PropMap added(4);
        PropMap inserted(4);
        std::unordered_map<int, int> reference;
        for (int i = 0; i < 40; ++i) {
            // Few distinct homes, so runs collide, wrap and displace each other.
            const int key = static_cast<int>(rng() % 24) * 8 + static_cast<int>(rng() % 3);
            int made = 0;
            const int value = added.FindOrAdd(key, [&] { return ++made, key + 1000; });
            if (reference.count(key)) {
                EXPECT_EQ(made, 0) << key;
            } else {
                EXPECT_EQ(made, 1) << key;
                reference[key] = key + 1000;
                inserted.Insert(key, key + 1000);
            }
            EXPECT_EQ(value, reference[key]);
            ASSERT_EQ(added.Capacity(), inserted.Capacity());
            for (int p = 0; p < added.Capacity(); ++p) {
                ASSERT_EQ(added.HashAt(p), inserted.HashAt(p)) << "slot " << p;
                if (added.IsOccupied(p)) { ASSERT_EQ(added.KeyAt(p), inserted.KeyAt(p)) << "slot " << p; }
            }
        }
        ExpectWellFormed(added);
        EXPECT_EQ(added.Count(), static_cast<int>(reference.size()));
    }

    PropMap empty;  // no table yet: the first addition makes one
    EXPECT_EQ(empty.FindOrAdd(5, [] { return 0; }), 0);
    EXPECT_EQ(empty.Count(), 0);
    EXPECT_EQ(empty.Find(5), -1);
    EXPECT_EQ(empty.FindOrAdd(5, [] { return 50; }), 50);
    EXPECT_EQ(*empty.FindValue(5), 50);
}

// The inline walk, with FindOrAdd behind it, must leave the table exactly as Insert would; it
// settles a key anywhere in its run, displacing others as Insert does, but never where the
// table would have to grow.
TEST(PlatformHashMap, FindOrAddUnlessFullLeavesOnlyGrowingToFindOrAdd) {
    std::mt19937 rng(11);
    for (int round = 0; round < 50; ++round) {
        PropMap quick(2);
        PropMap inserted(2);
        std::unordered_map<int, int> reference;
        for (int i = 0; i < 40; ++i) {
            const int key = static_cast<int>(rng() % 24) * 8 + static_cast<int>(rng() % 3);
            int made = 0;
            auto make = [&] { return ++made, key + 1000; };
            int value = 0;
            if (!quick.FindOrAddUnlessFull(key, make, &value)) value = quick.FindOrAdd(key, make);
            const bool isNew = reference.count(key) == 0;
            EXPECT_EQ(made, isNew ? 1 : 0) << key;
            if (isNew) {
                reference[key] = key + 1000;
                inserted.Insert(key, key + 1000);
            }
            EXPECT_EQ(value, reference[key]);
            ASSERT_EQ(quick.Capacity(), inserted.Capacity());
            for (int p = 0; p < quick.Capacity(); ++p) {
                ASSERT_EQ(quick.HashAt(p), inserted.HashAt(p)) << "slot " << p;
                if (quick.IsOccupied(p)) { ASSERT_EQ(quick.KeyAt(p), inserted.KeyAt(p)) << "slot " << p; }
            }
        }
        ExpectWellFormed(quick);
        EXPECT_EQ(quick.Count(), static_cast<int>(reference.size()));
    }

    // Keys 7 and 15 share home slot 0 of an 8-slot table (hash = key + 1), key 0 lives in slot 1.
    struct Case {
        const char* what;
        std::vector<int> present;
        int key;
        bool settled;
        int value;
    };
    const Case cases[] = {
        {"found at home", {7}, 7, true, 107},
        {"empty home with room", {1}, 7, true, 1007},
        {"home held by another key", {7}, 15, true, 1015},
        {"found, displaced from home", {7, 15}, 15, true, 115},
        {"placed before a resident nearer its home", {7, 0}, 15, true, 1015},
        {"found in a full table", {1, 2, 3, 4, 7}, 7, true, 107},
        {"absent from a full table", {1, 2, 3, 4, 5}, 7, false, 0},
    };
    for (const Case& c : cases) {
        PropMap map(8);
        for (int k : c.present) map.Insert(k, k + 100);
        const int before = map.Count();
        int value = 0;
        EXPECT_EQ(map.FindOrAddUnlessFull(c.key, [&] { return c.key + 1000; }, &value), c.settled) << c.what;
        if (c.settled) { EXPECT_EQ(value, c.value) << c.what; }
        EXPECT_EQ(map.Count(), before + (c.settled && value == c.key + 1000 ? 1 : 0)) << c.what;
        if (c.settled) { EXPECT_EQ(*map.FindValue(c.key), c.value) << c.what; }
        ExpectWellFormed(map);
    }
    PropMap none;  // no table: always the slow way, which makes one
    int value = 0;
    EXPECT_FALSE(none.FindOrAddUnlessFull(3, [] { return 30; }, &value));
    PropMap refused(8);  // a false value from make() is handed back and nothing is inserted
    EXPECT_TRUE(refused.FindOrAddUnlessFull(3, [] { return 0; }, &value));
    EXPECT_EQ(value, 0);
    EXPECT_EQ(refused.Count(), 0);
}

// Draining hands over each entry once, keeps the table, and the emptied map fills as a new one.
TEST(PlatformHashMap, DrainEachEmptiesAndTheTableIsReused) {
    PropMap map(8);
    for (int k : {1, 9, 17, 3}) map.Insert(k, k * 10);  // three share a home slot
    std::vector<std::pair<int, int>> taken;
    map.DrainEach([&](int key, int value) { taken.emplace_back(key, value); });
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<std::pair<int, int>>{{1, 10}, {3, 30}, {9, 90}, {17, 170}}));
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.Capacity(), 8);
    for (int k : {1, 9, 17, 3}) EXPECT_EQ(map.Find(k), -1);
    map.DrainEach([&](int, int) { ADD_FAILURE() << "an empty map has nothing to hand over"; });

    for (int k : {17, 2}) map.Insert(k, k);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(*map.FindValue(17), 17);
    ExpectWellFormed(map);
}
