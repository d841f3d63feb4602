// Maps (iteration order, keys, cascades, texts), the engine-side makers, and grids.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include <zlib.h>

#include "DsFixture.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Support/Support_DsEngineCalls.h"
#include "support/FileSandbox.h"

using namespace mbtest;
using testing::HasSubstr;

namespace {

// Exercises the map and grid built-ins through the fixture, together with the engine-side calls
// that reach the same pools by plain index. Because a call consumes its arguments, tests that need
// one string record for several calls keep it in a Held and pass Dup of it; a fresh Str of the
// same characters is a different record with equal text. Keys lists a map by walking it with
// find_first and find_next, and the grid tests compare whole grids as one line of text.
class DsMap : public DsFixture {
protected:
    std::vector<std::string> Keys(RValue map) {
        std::vector<std::string> keys;
        Held key = Call("ds_map_find_first", {map});
        while (key.v.kind != VALUE_UNDEFINED) {
            keys.push_back(Show(key.v));
            // The search consumes its key, so it gets a second reference and key stays valid for
            // the swap. After the swap, next holds the old key and releases it at the end of the
            // round.
            Held next = Call("ds_map_find_next", {map, Dup(key.v)});
            std::swap(key.v, next.v);
        }
        return keys;
    }
};

// The bucket of a text key among 256: the low byte of the CRC-32 taken without its final
// inversion, worked out here with zlib's standard CRC.
uint32_t Bucket(const std::string& key) {
    const uint32_t standard = crc32(0, reinterpret_cast<const Bytef*>(key.data()), static_cast<uInt>(key.size()));
    return (~standard) & 0xFF;
}

TEST_F(DsMap, IterationFollowsBucketsThenInsertionOrder) {
    RValue m = Make("ds_map_create");
    std::vector<std::string> keys;
    // 300 keys over 256 buckets force some keys to share a bucket, so the order within a chain is
    // tested as well.
    for (int i = 0; i < 300; ++i) keys.push_back("key" + std::to_string(i * 7));
    for (const std::string& k : keys) Call("ds_map_add", {m, Str(k.c_str()), Real(1)});
    std::vector<std::string> expected = keys;
    // The sort has to be stable: keys of one bucket must stay in the order they were added.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const std::string& a, const std::string& b) { return Bucket(a) < Bucket(b); });
    EXPECT_EQ(Keys(m), expected);
    EXPECT_EQ(S("ds_map_find_last", {m}), expected.back());
    EXPECT_EQ(S("ds_map_find_previous", {m, Str(expected[1].c_str())}), expected[0]);
    // Stepping back from the first key ends the walk with undefined, and so does stepping on from
    // a key the map does not hold.
    EXPECT_EQ(S("ds_map_find_previous", {m, Str(expected[0].c_str())}), "undefined");
    EXPECT_EQ(S("ds_map_find_next", {m, Str("missing")}), "undefined");
    // Setting an existing key keeps its place; deleting and adding moves it to its chain's end.
    Call("ds_map_set", {m, Str(expected[0].c_str()), Real(2)});
    EXPECT_EQ(Keys(m), expected);
}

TEST_F(DsMap, WhichKeysAreTheSameKey) {
    RValue m = Make("ds_map_create");
    // The rows run in order on one map, so "0" means that an earlier row already holds the key.
    // Bool(true) and Int32(1) meet Real(1), but the text "1" does not, and -0.0 is stored beside 0
    // because its bytes differ.
    struct {
        RValue key;
        const char* added;
    } cases[] = {
        {Real(1), "1"}, {Str("1"), "1"}, {Bool(true), "0"}, {Int32(1), "0"}, {Real(0), "1"}, {Real(-0.0), "1"},
        {Real(1 + 1e-12), "1"},  // within the precision, but other bytes: another key
    };
    for (auto& c : cases) EXPECT_EQ(S("ds_map_add", {m, c.key, Str("v")}), c.added);
    // Seven rows less the two refused ones leave five keys.
    EXPECT_EQ(S("ds_map_size", {m}), "5");
}

// A text looked up again and again is found by any record holding it, also after the record
// it was last looked up by has gone and another text may sit where that record was.
TEST_F(DsMap, TextKeysAreFoundByAnyRecordOfTheirText) {
    RValue m = Make("ds_map_create");
    {
        Held sword(Str("sword"));
        Call("ds_map_add", {m, Dup(sword.v), Real(1)});
        EXPECT_EQ(S("ds_map_exists", {m, Dup(sword.v)}), "1");
        Call("ds_map_set", {m, Dup(sword.v), Real(2)});
        // This Str is a new record, so the key has to be found by its text and not by the record's
        // address.
        EXPECT_EQ(S("ds_map_find_value", {m, Str("sword")}), "2");
        EXPECT_EQ(S("ds_map_exists", {m, Str("shield")}), "0");
    }
    for (const char* text : {"arrow", "bread", "cloak"}) {
        {
            // The record dies at the end of this block, so the next text may be allocated at its
            // address. A look-up that remembered just the address would then repeat the answer
            // given for "missing".
            Held gone(Str("missing"));
            EXPECT_EQ(S("ds_map_exists", {m, Dup(gone.v)}), "0");
        }
        Held key(Str(text));
        Call("ds_map_add", {m, Dup(key.v), Str(text)});
        EXPECT_EQ(S("ds_map_find_value", {m, Str(text)}), text);
    }
    // The first "sword" record held by the test went with its block, so the delete has to work
    // through a new one.
    Held sword(Str("sword"));
    Call("ds_map_delete", {m, Dup(sword.v)});
    EXPECT_EQ(S("ds_map_exists", {m, Dup(sword.v)}), "0");
    EXPECT_EQ(S("ds_map_size", {m}), "3");
}

// A key found through another record of its text takes that record; the key's text and value
// outlive both records' holders, and every later look-up, by any record, still finds it.
TEST_F(DsMap, AKeyFoundByAnotherRecordKeepsItsTextWhenBothHoldersLetGo) {
    RValue m = Make("ds_map_create");
    Call("ds_map_add", {m, Str("helm"), Real(5)});  // the first record's only other holder goes now
    // In each round a new record finds the key, replaces the value and is let go by the test. The
    // last round stores 6 + 2 = 8.
    for (int round = 0; round < 3; ++round) {
        Held sought(Str("helm"));
        EXPECT_EQ(S("ds_map_exists", {m, Dup(sought.v)}), "1");
        Call("ds_map_replace", {m, Dup(sought.v), Real(6 + round)});
    }
    EXPECT_THAT(Keys(m), testing::ElementsAre("helm"));
    EXPECT_EQ(S("ds_map_find_value", {m, Str("helm")}), "8");
    // "helmet" begins with the stored key, so a comparison that stopped at the end of "helm" would
    // find it wrongly.
    Held other(Str("helmet"));
    EXPECT_EQ(S("ds_map_exists", {m, Dup(other.v)}), "0");
}

// Keys held as records and looked up by them, by other records of their text, after sets that
// change which record a key holds, after deletes whose nodes new keys take over, and after the
// map is cleared or copied over.
TEST_F(DsMap, KeysStayFoundByTheirRecordsThroughChanges) {
    RValue m = Make("ds_map_create");
    std::vector<Held> keys;
    for (int i = 0; i < 200; ++i) {
        keys.emplace_back(Str(("k" + std::to_string(i)).c_str()));
        Call("ds_map_add", {m, Dup(keys.back().v), Real(i)});
    }
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(S("ds_map_find_value", {m, Dup(keys[i].v)}), std::to_string(i));
        // Adding an existing key is refused with 0, also when the key comes as the very record the
        // map was given.
        ASSERT_EQ(S("ds_map_add", {m, Dup(keys[i].v), Real(-1)}), "0");
    }
    // The node of k7 now holds another record of "k7"; the first one still finds it.
    Call("ds_map_set", {m, Str("k7"), Real(70)});
    EXPECT_EQ(S("ds_map_find_value", {m, Dup(keys[7].v)}), "70");
    Call("ds_map_replace", {m, Dup(keys[7].v), Real(71)});
    EXPECT_EQ(S("ds_map_find_value", {m, Str("k7")}), "71");

    // The 100 even keys go and 100 new ones come, so nodes can be reused. The old records of the
    // even keys must no longer find anything, the odd ones must, and the size is back at 200.
    for (int i = 0; i < 200; i += 2) Call("ds_map_delete", {m, Dup(keys[i].v)});
    for (int i = 0; i < 100; ++i) Call("ds_map_add", {m, Str(("n" + std::to_string(i)).c_str()), Real(i)});
    for (int i = 0; i < 200; ++i) ASSERT_EQ(S("ds_map_exists", {m, Dup(keys[i].v)}), i % 2 ? "1" : "0") << i;
    EXPECT_EQ(S("ds_map_size", {m}), "200");

    RValue other = Make("ds_map_create");
    Call("ds_map_add", {other, Dup(keys[0].v), Str("copied")});
    // Copying replaces the old contents: k0, deleted above, is found again with the other map's
    // value, and k1, present until now, is gone.
    Call("ds_map_copy", {m, other});
    EXPECT_EQ(S("ds_map_find_value", {m, Dup(keys[0].v)}), "copied");
    EXPECT_EQ(S("ds_map_exists", {m, Dup(keys[1].v)}), "0");
    Call("ds_map_clear", {m});
    EXPECT_EQ(S("ds_map_exists", {m, Dup(keys[0].v)}), "0");
    // A cleared map has to take keys again, and a lookup by another record of "k3" has to find
    // this one.
    Call("ds_map_add", {m, Dup(keys[3].v), Real(3)});
    EXPECT_EQ(S("ds_map_find_value", {m, Str("k3")}), "3");
}

TEST_F(DsMap, AddSetReplaceAndTheirResults) {
    RValue m = Make("ds_map_create");
    EXPECT_EQ(S("ds_map_add", {m, Str("k"), Real(1)}), "1");
    // Add leaves an existing key alone, so the value is still 1 afterwards.
    EXPECT_EQ(S("ds_map_add", {m, Str("k"), Real(2)}), "0");
    EXPECT_EQ(S("ds_map_find_value", {m, Str("k")}), "1");
    // Replacing a missing key adds it and answers 0; the second call finds it and answers 1.
    EXPECT_EQ(S("ds_map_replace", {m, Str("new"), Real(3)}), "0");
    EXPECT_EQ(S("ds_map_replace", {m, Str("new"), Real(4)}), "1");
    // The post form gives the old value, 1. A fresh key has no old value, and the new one, 6,
    // comes back instead.
    EXPECT_EQ(S("ds_map_set_post", {m, Str("k"), Real(5)}), "1");
    EXPECT_EQ(S("ds_map_set_post", {m, Str("fresh"), Real(6)}), "6");
    EXPECT_EQ(S("ds_map_set_pre", {m, Str("k"), Real(7)}), "7");
    EXPECT_EQ(S("ds_map_exists", {m, Str("fresh")}), "1");
    Call("ds_map_delete", {m, Str("fresh")});
    EXPECT_EQ(S("ds_map_exists", {m, Str("fresh")}), "0");
    EXPECT_EQ(S("ds_map_find_value", {m, Str("fresh")}), "undefined");
    EXPECT_THAT(Error("ds_map_set", {m, Bits(VALUE_VEC3), Real(1)}), HasSubstr("Illegal key type for ds_map"));
}

// A set or replace through the very record that the key holds overwrites the value in place: a
// text value is let go of, and a nested container's mark goes with the value it was on (the map no
// longer owns the container).
TEST_F(DsMap, StoresThroughTheKeysOwnRecordLetGoOfTheOldValue) {
    RValue m = Make("ds_map_create");
    RValue nested = Make("ds_list_create");
    // The test keeps its own reference to these texts so that it can read their counts after the
    // map lets go.
    Held key(Str("k")), first(Str("first")), second(Str("second"));
    Call("ds_map_add", {m, Dup(key.v), Dup(first.v)});
    Call("ds_map_set", {m, Dup(key.v), Dup(second.v)});
    // A count of 1 is the test's own reference; the 2 on second is that one plus the map's.
    EXPECT_EQ(first.v.str->refCount, 1);
    EXPECT_EQ(second.v.str->refCount, 2);
    EXPECT_EQ(S("ds_map_replace", {m, Dup(key.v), Real(3)}), "1");
    EXPECT_EQ(second.v.str->refCount, 1);
    EXPECT_EQ(S("ds_map_find_value", {m, Dup(key.v)}), "3");

    Call("ds_map_replace_list", {m, Dup(key.v), nested});
    EXPECT_EQ(S("ds_map_is_list", {m, Dup(key.v)}), "true");
    // Storing a number over the marked list removes the mark. The list must therefore survive both
    // this store and the destruction of the map below.
    Call("ds_map_set", {m, Dup(key.v), Real(4)});
    EXPECT_EQ(S("ds_map_is_list", {m, Dup(key.v)}), "false");
    EXPECT_EQ(S("ds_map_size", {m}), "1");
    Call("ds_map_destroy", {m});
    EXPECT_EQ(S("ds_exists", {nested, Real(DS_KIND_LIST)}), "true");
    EXPECT_EQ(key.v.str->refCount, 1);
}

TEST_F(DsMap, NestedContainersFollowTheirMarks) {
    RValue m = Make("ds_map_create");
    RValue l = Make("ds_list_create"), kept = Make("ds_list_create");
    EXPECT_EQ(S("ds_map_add_list", {m, Str("l"), l}), "1");
    Call("ds_map_add_list", {m, Str("kept"), kept});
    EXPECT_EQ(Show(Call("ds_map_find_value", {m, Str("l")}).v), "ref 2000001:0");
    EXPECT_EQ(S("ds_map_is_list", {m, Str("l")}), "true");
    EXPECT_EQ(S("ds_map_is_map", {m, Str("l")}), "false");
    EXPECT_EQ(S("ds_map_is_list", {m, Str("none")}), "undefined");
    // Destroying m later meets m among its own marked values, so the cascade has to stop there and
    // not start over.
    EXPECT_EQ(S("ds_map_add_map", {m, Str("self"), m}), "1");  // a map marked inside itself
    // Deleting the key forgets the mark without destroying the list, so kept is still there after
    // the map is gone, unlike l.
    Call("ds_map_delete", {m, Str("kept")});
    Call("ds_map_destroy", {m});
    EXPECT_EQ(S("ds_exists", {l, Real(DS_KIND_LIST)}), "false");
    EXPECT_EQ(S("ds_exists", {kept, Real(DS_KIND_LIST)}), "true");
    // Slot 0 is empty but inside the pool, so destroying it again raises nothing. Index 5 is
    // beyond the pool's count of 1 and does raise.
    EXPECT_EQ(Error("ds_map_destroy", {m}), "");
    EXPECT_THAT(Error("ds_map_destroy", {Real(5)}), HasSubstr("invalid reference to (ds_map) - requested 5 max is 1"));

    RValue n = Make("ds_map_create");
    // Replacing refuses the map itself as the value, although ds_map_add_map accepted that above.
    EXPECT_THAT(Error("ds_map_replace_map", {n, Str("k"), n}), HasSubstr("Unable to use same map for replace"));
    EXPECT_THAT(Error("ds_map_replace_map", {n, Str("k"), Real(9)}), HasSubstr("Invalid map index for value"));
    EXPECT_THAT(Error("ds_map_replace_list", {n, Str("k"), Real(-1)}), HasSubstr("Invalid list index for value"));
}

TEST_F(DsMap, KeysAndValuesToArrays) {
    RValue m = Make("ds_map_create");
    // An empty map gives an array of length 0, not undefined.
    Held empty = Call("ds_map_keys_to_array", {m});
    ASSERT_EQ(empty.v.kind, VALUE_ARRAY);
    EXPECT_EQ(empty.v.arr->length, 0);
    Call("ds_map_add", {m, Str("a"), Real(1)});
    Call("ds_map_add", {m, Str("b"), Real(2)});
    Held three = Call("ds_map_keys_to_array", {m});
    // Overwrites the two keys and assigns one index past the end, which makes the array 0, 10, 20.
    for (int i = 0; i < 3; ++i) {
        RValue e = Real(i * 10);
        Variable_Assign(&three.v, &e, nullptr, i);
    }
    // Given an array, the call appends to it: three items plus two values make five, and index 2
    // still holds 20.
    Held five = Call("ds_map_values_to_array", {m, Dup(three.v)});
    ASSERT_EQ(five.v.kind, VALUE_ARRAY);
    ASSERT_EQ(five.v.arr->length, 5);
    EXPECT_EQ(Show(five.v.arr->items[2]), "20");
    EXPECT_THAT(Error("ds_map_keys_to_array", {m, Real(1)}), HasSubstr("expected array got number"));
}

TEST_F(DsMap, TextFormsOldAndNew) {
    RValue m = Make("ds_map_create");
    EXPECT_EQ(S("ds_map_write", {m}), "9301000000000000");
    RValue l = Make("ds_list_create");
    Call("ds_map_add_list", {m, Str("list"), l});
    Call("ds_map_add", {m, Real(2.5), Str("x")});
    const std::string text = S("ds_map_write", {m});
    RValue r = Make("ds_map_create");
    Call("ds_map_read", {r, Str(text.c_str())});
    // Writing what was read gives the same text, so keys, values and their order survive the round
    // trip.
    EXPECT_EQ(S("ds_map_write", {r}), text);
    EXPECT_EQ(S("ds_map_is_list", {r, Str("list")}), "false");  // marks are not written
    // A repeated key: the hexadecimal form keeps the first, the legacy form keeps both.
    const std::string twice = "93010000020000000100000001000000" "61" "000000000000000000000040"
                              "0100000001000000" "61" "000000000000000000000840";
    Call("ds_map_read", {r, Str(twice.c_str())});
    EXPECT_EQ(S("ds_map_size", {r}), "1");
    EXPECT_EQ(S("ds_map_find_value", {r, Str("a")}), "2");
    Call("ds_map_read", {r, Str("1:61:4000000000000000,1:61:4008000000000000")});
    EXPECT_EQ(S("ds_map_size", {r}), "2");
    EXPECT_EQ(S("ds_map_find_value", {r, Str("a")}), "2");
    Call("ds_map_read", {r, Str("3:6B:4142")});  // string key and string value
    EXPECT_EQ(S("ds_map_find_value", {r, Str("k")}), "AB");
    Call("ds_map_read", {r, Str("3:6B:41,2:")});  // damaged tails stay inside the text
    Call("ds_map_read", {r, Str("")});
    EXPECT_EQ(S("ds_map_size", {r}), "0");
    // A map whose value marks a list: reading a bad version still clears it, list included.
    RValue l2 = Make("ds_list_create");
    Call("ds_map_add_list", {r, Str("l"), l2});
    // Unlike ds_grid_read, which leaves its grid alone on a refused version, this read empties the
    // map, and clearing destroys the marked list.
    Call("ds_map_read", {r, Str("9401000000000000")});
    EXPECT_EQ(S("ds_exists", {l2, Real(DS_KIND_LIST)}), "false");
}

TEST_F(DsMap, ZeroOrNegativeBucketCountsStillMakeUsableMaps) {
    // The bucket counts asked for are zero, negative and far below the 50 keys; in each case the
    // map still has to store and find all of them.
    for (double buckets : {0.0, -5.0, 3.0}) {
        RValue m = Make("ds_map_create", {Real(buckets)});
        for (int i = 0; i < 50; ++i) Call("ds_map_set", {m, Real(i), Real(i * 2)});
        EXPECT_EQ(S("ds_map_find_value", {m, Real(49)}), "98");
        EXPECT_EQ(S("ds_map_size", {m}), "50");
        Call("ds_map_destroy", {m});
    }
}

TEST_F(DsMap, SelfCopyKeepsTheMap) {
    RValue m = Make("ds_map_create");
    Call("ds_map_add", {m, Str("a"), Real(1)});
    // Copying a map onto itself must not clear it before its entries are read.
    Call("ds_map_copy", {m, m});
    EXPECT_EQ(S("ds_map_size", {m}), "1");
    RValue c = Make("ds_map_create");
    Call("ds_map_copy", {c, m});
    // Clearing the source after the copy shows that c has entries of its own.
    Call("ds_map_clear", {m});
    EXPECT_EQ(S("ds_map_find_value", {c, Str("a")}), "1");
}

TEST_F(DsMap, EngineSideMakers) {
    // The count is followed by a key, a number and a text for each entry, and a null text means
    // that the number is the value. The second "a" is refused, so one entry with value 1 remains.
    const int a = CreateDsMap(2, "a", 1.0, (const char*)nullptr, "a", 2.0, (const char*)nullptr);
    EXPECT_EQ(S("ds_map_size", {Real(a)}), "1");
    EXPECT_EQ(S("ds_map_find_value", {Real(a), Str("a")}), "1");
    // Here the text is not null, so it is stored and the 0.0 beside it is ignored.
    const int b = CreateDsMap(1, "type", 0.0, "video_end");
    EXPECT_EQ(S("ds_map_find_value", {Real(b), Str("type")}), "video_end");
    EXPECT_EQ(FindDsMap(5), nullptr);
    // The call reports true although the key exists, and the old value stays. A null key gives
    // false.
    EXPECT_TRUE(DsMap_AddReal(b, "type", 3));
    EXPECT_EQ(S("ds_map_find_value", {Real(b), Str("type")}), "video_end");
    EXPECT_FALSE(DsMap_AddReal(b, nullptr, 3));
    const int list = DsList_Create();
    // The map is added with a mark, so destroying the list destroys it as well, as the null from
    // FindDsMap confirms.
    DsList_AddMap(list, a);
    EXPECT_EQ(DsList_AddInt64(list, 7), 1);
    Call("ds_list_destroy", {Real(list)});
    EXPECT_EQ(FindDsMap(a), nullptr);
    DestroyDsMap(b);
    EXPECT_EQ(S("ds_exists", {Real(b), Real(DS_KIND_MAP)}), "false");
}

// The lock keeps the main thread and another thread out of each other's holds, however deeply
// either nests them, while both work: game code on its own map, the other thread making maps
// engine-side (which grows the pool game code looks its map up in).
TEST_F(DsMap, LockKeepsTheMainThreadAndAnotherApart) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> ready{0};
    auto holdNested = [&] {
        DsMutexScope outer;
        // A previous value other than 0 means that the other thread is inside its hold at the same
        // moment.
        if (inside.fetch_add(1) != 0) overlapped = true;
        {
            // The end of this nested scope must not free the lock: the outer hold still covers the
            // decrement below. The yield invites the other thread in while the lock is held.
            DsMutexScope nested;
            std::this_thread::yield();
        }
        inside.fetch_sub(1);
    };
    // Both threads spin here until the second one arrives, so that neither finishes its rounds
    // before the other has begun.
    auto startTogether = [&] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
    };
    constexpr int kRounds = 3000;
    // The other thread alone appends to this vector, and the main thread reads it after join, so
    // it needs no lock.
    std::vector<int> made;
    std::thread other([&] {
        startTogether();
        for (int i = 0; i < kRounds; ++i) {
            holdNested();
            if (i % 50 == 0) {
                const int map = CreateDsMap(0);
                DsMapAddNumber(map, "round", i);
                made.push_back(map);
            }
        }
    });
    RValue m = Make("ds_map_create");
    startTogether();
    for (int i = 0; i < kRounds; ++i) {
        holdNested();
        // Keys run from 0 to 63, so later rounds overwrite earlier ones. The last round, 2999,
        // stores under key 2999 % 64 = 55.
        Call("ds_map_set", {m, Real(i % 64), Real(i)});
    }
    other.join();
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(S("ds_map_size", {m}), "64");
    EXPECT_EQ(S("ds_map_find_value", {m, Real((kRounds - 1) % 64)}), std::to_string(kRounds - 1));
    // One map in every 50 of 3000 rounds makes 60; ASSERT stops the test if some are missing.
    ASSERT_EQ(made.size(), static_cast<size_t>(kRounds / 50));
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(S("ds_map_find_value", {Real(made[i]), Str("round")}), std::to_string(i * 50));
}

// ---- Grid ----

class DsGrid : public DsFixture {
protected:
    // The grid's cells row by row.
    std::string Cells(RValue g) {
        // The lower half of the reference is the pool index. Cells are read straight from the
        // object, with commas inside a row and slashes between rows.
        CDsGrid* grid = g_DsGridPool.Get(static_cast<int32_t>(g.v64));
        std::string out;
        for (int32_t y = 0; y < grid->height; ++y) {
            for (int32_t x = 0; x < grid->width; ++x) out += Show(*grid->Cell(x, y)) + (x + 1 < grid->width ? "," : "");
            if (y + 1 < grid->height) out += "/";
        }
        return out;
    }
    // Builds a grid one row high. Each value is handed on to ds_grid_set, which consumes it, so
    // callers pass fresh values and do not release them.
    RValue Row(std::vector<RValue> values) {
        RValue g = Make("ds_grid_create", {Real(static_cast<double>(values.size())), Real(1)});
        for (size_t i = 0; i < values.size(); ++i) Call("ds_grid_set", {g, Real(static_cast<double>(i)), Real(0), values[i]});
        return g;
    }
};

TEST_F(DsGrid, SizesResizesAndBounds) {
    LogCapture log;
    EXPECT_THAT(Error("ds_grid_create", {Real(-1), Real(4)}), HasSubstr("ds_grid_create :: invalid ds_grid size (-1, 4)"));
    // The product is 10,000,000,000 cells, more than a 32-bit integer can count, so the size has
    // to be refused before anything is allocated.
    EXPECT_THAT(Error("ds_grid_create", {Real(100000), Real(100000)}), HasSubstr("invalid ds_grid size"));
    RValue g = Make("ds_grid_create", {Real(3), Real(2)});
    // The value y * 10 + x tells where a cell came from, so a resize that mixed up rows and
    // columns would show.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) Call("ds_grid_set", {g, Real(x), Real(y), Real(y * 10 + x)});
    // Column 2, holding 2 and 12, is cut off, the remaining cells keep their coordinates, and the
    // new third row is filled with 0.
    Call("ds_grid_resize", {g, Real(2), Real(3)});
    EXPECT_EQ(Cells(g), "0,1/10,11/0,0");
    // Column 2 is the first one outside a width of 2. The write is logged and dropped without an
    // error.
    Call("ds_grid_set", {g, Real(2), Real(0), Real(5)});
    EXPECT_TRUE(log.Contains("Grid 0, index out of bounds writing [2,0] - size is [2,3]"));
    EXPECT_EQ(S("ds_grid_get", {g, Real(-1), Real(0)}), "undefined");
    EXPECT_TRUE(log.Contains("Grid 0, index out of bounds reading [-1,0] - size is [2,3]"));
    EXPECT_EQ(S("ds_grid_set_post", {g, Real(1), Real(1), Real(9)}), "11");
    EXPECT_EQ(S("ds_grid_set_pre", {g, Real(1), Real(1), Real(8)}), "8");
    // Release mode drops the log lines but keeps coordinates inside the grid.
    DsGrid_SelectAccessors(false);
    // The lines logged above are removed so that an empty log below speaks for the release
    // accessors.
    log.Lines().clear();
    Call("ds_grid_set", {g, Real(1000000), Real(0), Real(5)});
    EXPECT_EQ(S("ds_grid_get", {g, Real(-5), Real(9)}), "undefined");
    EXPECT_TRUE(log.Lines().empty());
    // The choice of accessors applies to the built-ins and not to one grid, so it is set back for
    // the tests that follow.
    DsGrid_SelectAccessors(true);
    Call("ds_grid_resize", {g, Real(0), Real(5)});
    EXPECT_EQ(S("ds_grid_width", {g}), "0");
    EXPECT_EQ(S("ds_grid_height", {g}), "5");
}

TEST_F(DsGrid, CellArithmetic) {
    // Adding joins two texts, but a number added to a text cell replaces it. Multiplying leaves
    // the cell as it is when either side is a text, even for "3". A bool counts as a number: 2 +
    // true = 3.
    struct {
        RValue cell, value;
        const char* op;
        const char* expected;
    } cases[] = {
        {Str("ab"), Str("cd"), "ds_grid_add", "abcd"}, {Str("ab"), Real(3), "ds_grid_add", "3"},
        {Real(2), Bool(true), "ds_grid_add", "3"},     {Str("ab"), Real(2), "ds_grid_multiply", "ab"},
        {Real(2), Str("3"), "ds_grid_multiply", "2"},  {Real(2), Real(4), "ds_grid_multiply", "8"},
    };
    RValue g = Make("ds_grid_create", {Real(1), Real(1)});
    for (auto& c : cases) {
        Call("ds_grid_set", {g, Real(0), Real(0), c.cell});
        Call(c.op, {g, Real(0), Real(0), c.value});
        EXPECT_EQ(S("ds_grid_get", {g, Real(0), Real(0)}), c.expected) << c.op;
    }
    // Two long texts join whole.
    const std::string half(900, 'x');
    Call("ds_grid_set", {g, Real(0), Real(0), Str(half.c_str())});
    Call("ds_grid_add", {g, Real(0), Real(0), Str(half.c_str())});
    EXPECT_EQ(S("ds_grid_get", {g, Real(0), Real(0)}).size(), 1800u);
    Call("ds_grid_set", {g, Real(0), Real(0), Undefined()});
    // An undefined cell can be neither added to nor replaced here; the test asks just for some
    // error message.
    EXPECT_NE(Error("ds_grid_add", {g, Real(0), Real(0), Real(1)}), "");
}

TEST_F(DsGrid, RegionsDisksAndGridRegions) {
    RValue g = Make("ds_grid_create", {Real(5), Real(5)});
    // The corners are given in reverse and still mean the block from 1,1 to 3,3.
    Call("ds_grid_set_region", {g, Real(3), Real(3), Real(1), Real(1), Real(1)});
    // Clipping this region to the grid leaves the single cell 0,0.
    Call("ds_grid_set_region", {g, Real(-5), Real(-5), Real(0), Real(0), Real(2)});
    EXPECT_EQ(Cells(g), "2,0,0,0,0/0,1,1,1,0/0,1,1,1,0/0,1,1,1,0/0,0,0,0,0");
    Call("ds_grid_clear", {g, Real(0)});
    Call("ds_grid_add_disk", {g, Real(2), Real(2), Real(1), Real(1)});
    EXPECT_EQ(Cells(g), "0,0,0,0,0/0,0,1,0,0/0,1,1,1,0/0,0,1,0,0/0,0,0,0,0");
    // A diagonal neighbour is about 1.41 away, outside the radius of 1 used before but inside 1.5.
    // All nine cells gain 1, so the five of the earlier cross reach 2.
    Call("ds_grid_add_disk", {g, Real(2), Real(2), Real(1.5), Real(1)});
    EXPECT_EQ(Cells(g), "0,0,0,0,0/0,1,2,1,0/0,2,2,2,0/0,1,2,1,0/0,0,0,0,0");
    Call("ds_grid_set_disk", {g, Real(1e300), Real(-1e300), Real(1e300), Real(7)});  // clamped, not hung
    Call("ds_grid_set_disk", {g, Real(0), Real(0), Real(std::nan("")), Real(7)});

    RValue r = Row({Real(1), Real(2), Real(3), Real(4)});
    // Source and target overlap in one grid. Copying from left to right would overwrite cells
    // before they are read and give 1,1,1,1 instead of 1,1,2,3.
    Call("ds_grid_set_grid_region", {r, r, Real(0), Real(0), Real(2), Real(0), Real(1), Real(0)});
    EXPECT_EQ(Cells(r), "1,1,2,3");
    RValue r2 = Row({Real(1), Real(2), Real(3), Real(4)});
    // Moving left needs the opposite order. The first source cell would land at -1 and is dropped;
    // the other two give 2,3.
    Call("ds_grid_set_grid_region", {r2, r2, Real(0), Real(0), Real(2), Real(0), Real(-1), Real(0)});
    EXPECT_EQ(Cells(r2), "2,3,3,4");
    // Just the first two source cells land inside: 3 + 1 = 4 and 4 + 1 = 5.
    Call("ds_grid_add_grid_region", {r2, r, Real(0), Real(0), Real(3), Real(0), Real(2), Real(0)});
    EXPECT_EQ(Cells(r2), "2,3,4,5");
}

TEST_F(DsGrid, StatisticsAndSearches) {
    LogCapture log;
    RValue g = Row({Real(1), Bool(true), Str("2")});
    // The disk covers all three cells, but its sum counts the plain number alone. The region sum
    // below also takes true as 1 and "2" as 2, which makes 4.
    EXPECT_EQ(S("ds_grid_get_disk_sum", {g, Real(1), Real(0), Real(1)}), "1");
    EXPECT_EQ(S("ds_grid_get_sum", {g, Real(0), Real(0), Real(2), Real(0)}), "4");
    RValue strings = Row({Str("a"), Str("b")});
    EXPECT_EQ(S("ds_grid_get_mean", {strings, Real(0), Real(0), Real(1), Real(0)}), "0");
    RValue u = Row({Real(1), Undefined()});
    EXPECT_THAT(Error("ds_grid_get_sum", {u, Real(0), Real(0), Real(1), Real(0)}), HasSubstr("expecting a Number"));

    RValue m = Row({Real(3), Real(7), Real(7), Str("a")});
    // The region stops before the text in column 3, so no warning about mixed kinds may appear;
    // the ds_grid_get_min call below includes that cell and has to log it.
    EXPECT_EQ(S("ds_grid_get_max", {m, Real(0), Real(0), Real(2), Real(0)}), "7");
    EXPECT_EQ(S("ds_grid_get_max", {m, Real(9), Real(9), Real(12), Real(9)}), "undefined");
    EXPECT_FALSE(log.Contains("mix of strings"));
    S("ds_grid_get_min", {m, Real(0), Real(0), Real(3), Real(0)});
    EXPECT_TRUE(log.Contains("Warning:: ds_grid_get_min called on grid with mix of strings and numerical values"));

    RValue s = Make("ds_grid_create", {Real(6), Real(6)});
    Call("ds_grid_set", {s, Real(2), Real(5), Str("v")});
    Call("ds_grid_set", {s, Real(4), Real(0), Str("v")});
    // The value stands at 2,5 and 4,0. Getting x = 2 shows that the search goes down one column
    // before moving to the next; row by row it would meet 4,0 first.
    EXPECT_EQ(S("ds_grid_value_x", {s, Real(0), Real(0), Real(5), Real(5), Str("v")}), "2");
    EXPECT_EQ(S("ds_grid_value_y", {s, Real(0), Real(0), Real(5), Real(5), Str("v")}), "5");
    EXPECT_EQ(S("ds_grid_value_x", {s, Real(0), Real(0), Real(5), Real(5), Str("w")}), "-1");
    EXPECT_EQ(Describe(Call("ds_grid_value_exists", {s, Real(0), Real(0), Real(5), Real(5), Str("v")}).v), "real 1");
    // Within radius 1 of 4,0 there is just the second "v", so its row, 0, is the answer.
    EXPECT_EQ(S("ds_grid_value_disk_y", {s, Real(4), Real(0), Real(1), Str("v")}), "0");
}

TEST_F(DsGrid, SortShuffleAndText) {
    RValue g = Make("ds_grid_create", {Real(2), Real(3)});
    const double keys[] = {2, 3, 1};
    for (int y = 0; y < 3; ++y) {
        Call("ds_grid_set", {g, Real(0), Real(y), Real(keys[y])});
        // The letters mark the original rows, so the checks show that sorting by column 0 moves
        // whole rows.
        Call("ds_grid_set", {g, Real(1), Real(y), Str(std::string(1, char('a' + y)).c_str())});
    }
    Call("ds_grid_sort", {g, Real(0), Bool(true)});
    EXPECT_EQ(Cells(g), "1,c/2,a/3,b");
    Call("ds_grid_sort", {g, Real(2), Bool(false)});  // no such column
    EXPECT_EQ(Cells(g), "1,c/2,a/3,b");
    Call("ds_grid_sort", {g, Real(0), Bool(false)});
    EXPECT_EQ(Cells(g), "3,b/2,a/1,c");

    const std::string text = S("ds_grid_write", {g});
    // The first 24 characters are the header, and the next 24 are the first cell.
    EXPECT_EQ(text.substr(0, 24), "5B0200000200000003000000");
    EXPECT_EQ(text.substr(24, 24), "000000000000000000000840");  // column 0 first: the number 3
    RValue h = Make("ds_grid_create", {Real(1), Real(1)});
    Call("ds_grid_read", {h, Str(text.c_str())});
    EXPECT_EQ(Cells(h), Cells(g));
    Call("ds_grid_read", {h, Str("5C02000000000000")});
    EXPECT_EQ(Cells(h), Cells(g));
    // A size the text cannot fill is damage.
    Call("ds_grid_read", {h, Str("5B020000FFFFFF7FFFFFFF7F")});
    EXPECT_EQ(Cells(h), Cells(g));
    EXPECT_EQ(S("ds_grid_write", {Make("ds_grid_create", {Real(0), Real(0)})}), "5B0200000000000000000000");

    Call("ds_grid_shuffle", {g});
    std::string shuffled = Cells(g);
    // With the row breaks turned into commas, one pass can split the text into its six cells.
    std::replace(shuffled.begin(), shuffled.end(), '/', ',');
    std::vector<std::string> parts;
    // When no comma is left, q becomes the size of the text, so the next p is one past it and the
    // loop ends after the last cell.
    for (size_t p = 0, q; p <= shuffled.size(); p = q + 1) {
        q = shuffled.find(',', p);
        if (q == std::string::npos) q = shuffled.size();
        parts.push_back(shuffled.substr(p, q - p));
    }
    std::sort(parts.begin(), parts.end());
    // Sorting hides the random order: the test proves that the six cells are all still there once,
    // not where they went.
    EXPECT_EQ(parts, (std::vector<std::string>{"1", "2", "3", "a", "b", "c"}));
}

}  // namespace
