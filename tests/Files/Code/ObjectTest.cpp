#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"

namespace {

class ObjectTest : public testing::Test {
protected:
    void SetUp() override {
        Variable_FreeNameTables();
        Variable_BuiltIn_Free();
        Variable_InitNameTables(0, 8);
    }
    void TearDown() override {
        Variable_FreeNameTables();
        Variable_BuiltIn_Free();
    }

    static RValue* Member(CManagedObject* o, const char* name) { return o->FindOrAddSlot(Variable_GetOrAddSlot(name)); }
};

// The first two members live in the map itself, the rest behind its overflow table: every index
// a walk or a remembered place uses must name the member that FindSlot and Find give, before
// and after the table grows.
TEST_F(ObjectTest, MapIndexesInlineAndOverflowMembersAlike) {
    PropertyMap* map = PropertyMap::Create();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Capacity(), PropertyMap::kInlineCount);
    std::vector<RValue*> cells;
    for (int i = 0; i < 12; ++i) {
        RValue* cell = map->FindOrAdd(100000 + 3 * i, VALUE_UNSET);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->kind, static_cast<uint32_t>(VALUE_UNSET));
        cell->kind = VALUE_REAL;
        cell->val = i;
        cells.push_back(cell);
        EXPECT_EQ(map->Count(), i + 1);
        EXPECT_EQ(map->Overflow() != nullptr, i >= PropertyMap::kInlineCount) << i;
    }
    EXPECT_EQ(map->FindOrAdd(100000 + 3 * 5, VALUE_UNSET), cells[5]);  // found, not added again
    EXPECT_EQ(map->Count(), 12);
    int walked = 0;
    for (int i = 0; i < 12; ++i) {
        const int32_t key = 100000 + 3 * i;
        const int at = map->FindSlot(key);
        ASSERT_GE(at, 0) << i;
        EXPECT_EQ(map->KeyAt(at), key);
        EXPECT_NE(map->HashAt(at), 0u);
        EXPECT_EQ(map->ValueAt(at), cells[i]);
        EXPECT_EQ(map->CellAt(at, key), cells[i]);
        EXPECT_EQ(map->CellAt(at, key + 1), nullptr);
        EXPECT_EQ(map->Find(key), cells[i]);
        EXPECT_EQ(cells[i]->val, i);
    }
    for (const PropertyMap::Member m : *map) {
        EXPECT_EQ(map->Find(m.key), m.value);
        ++walked;
    }
    EXPECT_EQ(walked, 12);
    // Places outside the map or empty name nothing.
    for (int place : {-1, map->Capacity(), 1 << 20}) EXPECT_EQ(map->CellAt(place, 100000), nullptr) << place;
    EXPECT_EQ(map->Find(PropertyMap::kNoKey + 1), nullptr);
    map->ReleaseAll(nullptr);
    EXPECT_EQ(map->Count(), 0);
    EXPECT_EQ(map->Find(100000), nullptr);
    PropertyMap::Destroy(map);
}

// Member tables made and freed on either thread never share a block while both live, and keep
// their members.
TEST_F(ObjectTest, SmallMemberTablesNeverShareABlockWhicheverThreadMadeThem) {
    const auto fill = [](PropertyMap* map, int members, int base) {
        for (int i = 0; i < members; ++i) {
            RValue* cell = map->FindOrAdd(100000 + base + i, VALUE_UNSET);
            ASSERT_NE(cell, nullptr);
            cell->kind = VALUE_REAL;
            cell->val = base + i;
        }
    };
    const auto holds = [](const PropertyMap* map, int members, int base) {
        for (int i = 0; i < members; ++i) {
            const RValue* cell = map->Find(100000 + base + i);
            if (cell == nullptr || cell->val != base + i) return false;
        }
        return true;
    };
    std::vector<PropertyMap*> maps;
    // Five and nine members: tables of four and of eight slots behind the two inline members,
    // then one that grows past both.
    const int sizes[] = {5, 9, 5, 9, 20};
    std::thread([&] {
        for (int k = 0; k < 5; ++k) {
            maps.push_back(PropertyMap::Create());
            fill(maps.back(), sizes[k], 1000 * k);
        }
    }).join();
    // Some go on the main thread, whose new maps then take their tables' blocks again.
    for (int k : {0, 1}) {
        maps[k]->ReleaseAll(nullptr);
        PropertyMap::Destroy(maps[k]);
        maps[k] = PropertyMap::Create();
        fill(maps[k], sizes[k], 1000 * k + 500);
    }
    for (int k = 0; k < 5; ++k) {
        ASSERT_NE(maps[k]->Overflow(), nullptr);
        EXPECT_TRUE(holds(maps[k], sizes[k], k < 2 ? 1000 * k + 500 : 1000 * k)) << k;
        for (int j = 0; j < k; ++j) EXPECT_NE(maps[k]->Overflow(), maps[j]->Overflow()) << k << " " << j;
    }
    for (PropertyMap* map : maps) {
        map->ReleaseAll(nullptr);
        PropertyMap::Destroy(map);
    }
}

// The overflow table knows neither its size nor its count: the map's mask and count stand in.
// Growth must come at the same load limit at every size (4 -> 8 -> 16 -> 32 -> 64 slots), with
// every cell where it was.
TEST_F(ObjectTest, OverflowTableGrowsAtItsLoadLimitKeepingEveryCell) {
    // Members -> the map's capacity once they are in: the inline pair plus the table's slots.
    const std::pair<int, int> expected[] = {{2, 2},   {3, 6},   {5, 6},   {6, 10},  {7, 10},
                                            {8, 18},  {12, 18}, {13, 34}, {22, 34}, {23, 66}};
    PropertyMap* map = PropertyMap::Create();
    ASSERT_NE(map, nullptr);
    std::vector<RValue*> cells;
    for (const auto& [members, capacity] : expected) {
        while (static_cast<int>(cells.size()) < members) {
            const int i = static_cast<int>(cells.size());
            RValue* cell = map->FindOrAdd(VARIABLE_SLOT_BASE + 13 * i, VALUE_UNSET);
            ASSERT_NE(cell, nullptr);
            cell->kind = VALUE_REAL;
            cell->val = i;
            cells.push_back(cell);
        }
        EXPECT_EQ(map->Capacity(), capacity) << members;
        EXPECT_EQ(map->Count(), members);
        for (int i = 0; i < members; ++i) {
            const int32_t key = VARIABLE_SLOT_BASE + 13 * i;
            ASSERT_EQ(map->Find(key), cells[i]) << members << " " << i;
            ASSERT_EQ(map->CellAt(map->FindSlot(key), key), cells[i]) << members << " " << i;
            ASSERT_EQ(cells[i]->val, i);
        }
    }
    map->ReleaseAll(nullptr);
    PropertyMap::Destroy(map);
}

// Removing members one by one, inline ones among them, from tables of every size: each removal
// pulls its run back so that every member left is still found in its own cell, and the count of
// the table's members (what the collector's walk stops at) stays that of its occupied slots.
// Freeing the map with holes in its inline pair must still release every member left.
TEST_F(ObjectTest, RemovingMembersAtEverySizeKeepsTheRestFindable) {
    RValue shared;
    shared.flags = 0;
    RValue_InitString(&shared, "shared");
    for (int members : {5, 7, 12, 22, 40}) {
        SCOPED_TRACE(members);
        CManagedObject* o = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        std::vector<int32_t> keys;
        std::vector<RValue*> cells;
        for (int i = 0; i < members; ++i) {
            keys.push_back(VARIABLE_SLOT_BASE + 7 * i);
            RValue* cell = o->FindOrAddSlot(keys.back());
            cell->kind = VALUE_STRING;
            cell->flags = 0;
            RValue_CopyRef(cell, &shared);
            cells.push_back(cell);
        }
        PropertyMap* map = o->properties;
        const int capacity = map->Capacity();
        // Every third member, first ones included, in an order unrelated to the slots.
        std::vector<bool> gone(members, false);
        for (int i = 0; i < members; i += 3) {
            map->RemoveAt(map->FindSlot(keys[i]));
            gone[i] = true;
            int occupied = 0;
            for (int k = PropertyMap::kInlineCount; k < map->Capacity(); ++k) occupied += map->IsOccupied(k);
            ASSERT_EQ(map->OverflowCount(), occupied) << i;
            for (int j = 0; j < members; ++j) {
                const int at = map->FindSlot(keys[j]);
                if (gone[j]) {
                    ASSERT_EQ(at, -1) << i << " " << j;
                    ASSERT_EQ(map->Find(keys[j]), nullptr) << i << " " << j;
                } else {
                    ASSERT_EQ(map->CellAt(at, keys[j]), cells[j]) << i << " " << j;
                    ASSERT_EQ(map->Find(keys[j]), cells[j]) << i << " " << j;
                }
            }
        }
        EXPECT_EQ(map->Capacity(), capacity);  // removals never shrink the table
        EXPECT_FALSE(map->IsOccupied(0));
        EXPECT_EQ(shared.str->refCount, 1 + members - (members + 2) / 3);
        FreeManagedObject(o);
        EXPECT_EQ(shared.str->refCount, 1);
    }
    RValue_Free(&shared);
}

// A map presized from another's capacity comes out that size (a large one no larger than a
// preset may be), and takes as many members as the other held at that size before its table
// is replaced.
TEST_F(ObjectTest, MapPresizedFromAnothersCapacityFillsWithoutRegrowing) {
    struct Case {
        int otherCapacity;
        int capacity;
        int fits;  // members it takes before its table is replaced
    };
    for (const Case& c : {Case{6, 6, 5}, Case{10, 10, 7}, Case{18, 10, 7}, Case{34, 10, 7}}) {
        SCOPED_TRACE(c.otherCapacity);
        PropertyMap* sized = PropertyMap::Create(c.otherCapacity);
        ASSERT_NE(sized, nullptr);
        EXPECT_EQ(sized->Capacity(), c.capacity);
        const PropertyOverflow* table = sized->Overflow();
        for (int i = 0; i < c.fits; ++i) ASSERT_NE(sized->FindOrAdd(VARIABLE_SLOT_BASE + i, VALUE_UNSET), nullptr);
        EXPECT_EQ(sized->Overflow(), table);
        ASSERT_NE(sized->FindOrAdd(VARIABLE_SLOT_BASE + c.fits, VALUE_UNSET), nullptr);
        EXPECT_NE(sized->Overflow(), table);
        for (int i = 0; i <= c.fits; ++i) EXPECT_NE(sized->Find(VARIABLE_SLOT_BASE + i), nullptr) << i;
        sized->ReleaseAll(nullptr);
        PropertyMap::Destroy(sized);
    }
}

// A removed member frees its value and its cell; a removed inline entry is taken by the next new
// member while the cells of the members in the overflow table stay where they were.
TEST_F(ObjectTest, RemovedMembersFreeTheirPlaceForLaterOnes) {
    CManagedObject* o = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    RValue shared;
    shared.flags = 0;
    RValue_InitString(&shared, "shared");
    std::vector<RValue*> cells;
    for (int i = 0; i < 5; ++i) {
        Struct_SetValue(o, ("m" + std::to_string(i)).c_str(), &shared, 0);
        cells.push_back(Member(o, ("m" + std::to_string(i)).c_str()));
    }
    ASSERT_EQ(shared.str->refCount, 6);
    PropertyMap* map = o->properties;
    for (int i : {0, 3}) {
        const int at = map->FindSlot(Variable_GetSlotId(("m" + std::to_string(i)).c_str()));
        ASSERT_GE(at, 0);
        map->RemoveAt(at);
    }
    EXPECT_EQ(shared.str->refCount, 4);
    EXPECT_EQ(map->Count(), 3);
    EXPECT_EQ(map->Find(Variable_GetSlotId("m0")), nullptr);
    EXPECT_EQ(map->Find(Variable_GetSlotId("m3")), nullptr);
    for (int i : {1, 2, 4}) EXPECT_EQ(Member(o, ("m" + std::to_string(i)).c_str()), cells[i]) << i;
    // The member removed from the inline pair leaves its entry to the next one.
    RValue* late = Member(o, "late");
    EXPECT_EQ(late, cells[0]);
    EXPECT_EQ(late->kind, static_cast<uint32_t>(VALUE_UNSET));
    EXPECT_EQ(Member(o, "m0") == late, false);
    EXPECT_EQ(map->Count(), 5);
    map->RemoveAt(-1);
    map->RemoveAt(map->Capacity());
    EXPECT_EQ(map->Count(), 5);
    FreeManagedObject(o);
    EXPECT_EQ(shared.str->refCount, 1);
    RValue_Free(&shared);
}

TEST_F(ObjectTest, MemberCellsStayPutWhileTheMapGrows) {
    CManagedObject* o = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // Every cell, across several doublings of the slot array.
    std::vector<RValue*> cells;
    for (int i = 0; i < 200; ++i) {
        RValue* cell = o->FindOrAddSlot(100000 + i);
        cell->kind = VALUE_REAL;
        cell->val = i;
        cells.push_back(cell);
    }
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(o->FindOrAddSlot(100000 + i), cells[i]) << i;
        ASSERT_EQ(cells[i]->val, i) << i;
    }
    FreeManagedObject(o);
}

// A new struct, which has its map in front of it, or (INLINEMAP false) one whose map is a block of
// its own, as objects of other makes have.
CManagedObject* MakeStruct(bool inlineMap) {
    if (!inlineMap) {
        auto* o = new CManagedObject(0, VALUE_UNSET);
        ManagedObject_Register(o, OBJECT_KIND_STRUCT);
        return o;
    }
    CManagedObject* waiting = g_ManagedHeap.freeList[OBJECT_KIND_STRUCT];
    g_ManagedHeap.freeList[OBJECT_KIND_STRUCT] = nullptr;
    CManagedObject* o = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_ManagedHeap.freeList[OBJECT_KIND_STRUCT] = waiting;
    return o;
}

// An object's map starts with its inline pair: filling, growing out of it, freeing the object
// with its map kept, and filling the kept map again must lose no member, and a grown overflow
// table must not hand its block's own slots to the allocator (ASan sees that).
TEST_F(ObjectTest, MapOfAnObjectGrowsOutOfItsOwnBlockAndIsReused) {
    // A new struct: one recycled from an earlier test may keep the larger map it grew.
    CManagedObject* o = MakeStruct(true);
    for (int members : {PropertyMap::kFirstCapacity, 9, 3}) {
        std::vector<RValue*> cells;
        for (int i = 0; i < members; ++i) {
            RValue* cell = o->FindOrAddSlot(100000 + 7 * i);
            ASSERT_NE(cell, nullptr);
            cell->kind = VALUE_REAL;
            cell->val = i;
            cells.push_back(cell);
        }
        if (members == PropertyMap::kFirstCapacity) { EXPECT_EQ(o->properties->Capacity(), PropertyMap::kFirstCapacity); }
        EXPECT_EQ(o->properties->Count(), members);
        for (int i = 0; i < members; ++i) {
            ASSERT_EQ(o->FindOrAddSlot(100000 + 7 * i), cells[i]) << members << " " << i;
            EXPECT_EQ(cells[i]->val, i);
        }
        EXPECT_EQ(o->properties->Find(100000 + 7 * members), nullptr);
        // Freed and made again: the same object, its map emptied.
        FreeManagedObject(o);
        ASSERT_EQ(AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT), o);
        if (o->properties != nullptr) { EXPECT_EQ(o->properties->Count(), 0); }
    }
    FreeManagedObject(o);
}

// Both makes of struct grow past the inline pair, lose members from either part, are emptied
// and recycled, presized and deleted alike; a map in front of its struct is never freed apart
// from it, and deleting the struct gives back the block the two share.
TEST_F(ObjectTest, StructsWithTheirMapInFrontOrApartGrowShrinkAndGoAlike) {
    RValue shared;
    shared.flags = 0;
    RValue_InitString(&shared, "shared");
    for (bool inlineMap : {true, false}) {
        SCOPED_TRACE(inlineMap ? "map in front" : "map apart");
        CManagedObject* o = MakeStruct(inlineMap);
        ASSERT_EQ(o->mapInline != 0, inlineMap);
        if (inlineMap) { EXPECT_EQ(o->properties, o->InlineMap()); }
        Struct_SetValue(o, "a", &shared, 0);
        RValue* a = Member(o, "a");
        RValue* b = Member(o, "b");
        for (int i = 0; i < 10; ++i) Struct_SetReal(o, ("m" + std::to_string(i)).c_str(), i);
        Struct_SetValue(o, "late", &shared, 0);
        ASSERT_NE(o->properties->Overflow(), nullptr);
        EXPECT_EQ(Member(o, "a"), a);  // the inline pair stays where it was as the map grows
        EXPECT_EQ(Member(o, "b"), b);
        EXPECT_EQ(o->properties->Count(), 13);
        EXPECT_EQ(shared.str->refCount, 3);

        // A member out of the inline pair and one from behind the table, each releasing its string.
        for (const char* name : {"a", "late"}) {
            const int32_t id = Variable_GetSlotId(name);
            o->properties->RemoveAt(o->properties->FindSlot(id));
            EXPECT_EQ(o->properties->Find(id), nullptr) << name;
        }
        EXPECT_EQ(o->properties->Count(), 11);
        EXPECT_EQ(shared.str->refCount, 1);
        Struct_SetReal(o, "again", 1);
        EXPECT_LT(o->properties->FindSlot(Variable_GetSlotId("again")), PropertyMap::kInlineCount);

        // Freed with a map too large to keep: the table goes, the map in front stays, empty.
        FreeManagedObject(o);
        if (inlineMap) {
            EXPECT_EQ(o->properties, o->InlineMap());
            EXPECT_EQ(o->properties->Count(), 0);
            EXPECT_EQ(o->properties->Overflow(), nullptr);
        } else {
            EXPECT_EQ(o->properties, nullptr);
        }
        ASSERT_EQ(AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT), o);
        o->PresizeMembers(9);
        ASSERT_NE(o->properties, nullptr);
        EXPECT_GT(o->properties->Capacity(), PropertyMap::kInlineCount);
        if (inlineMap) { EXPECT_EQ(o->properties, o->InlineMap()); }
        for (int i = 0; i < 9; ++i) Struct_SetReal(o, ("p" + std::to_string(i)).c_str(), i);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(Member(o, ("p" + std::to_string(i)).c_str())->val, i);

        o->Delete(true);
        // The block the deleted struct and its map shared is the next one handed out.
        if (inlineMap) {
            CManagedObject* next = MakeStruct(true);
            EXPECT_EQ(next, o);
            EXPECT_EQ(next->properties->Count(), 0);
            FreeManagedObject(next);
        }
    }
    RValue_Free(&shared);
}

// An object told how many members it will hold takes them all without its table growing once,
// of either make and past the preset's cap, and finds each; an object that holds members already
// keeps its map.
TEST_F(ObjectTest, ReservedMembersGoInWithoutTheTableGrowing) {
    for (bool inlineMap : {true, false}) {
        for (int count : {1, 2, 3, 6, 7, 10, 11, 12, 17, 40, 100}) {
            CManagedObject* o = MakeStruct(inlineMap);
            o->ReserveMembers(count);
            const PropertyOverflow* table = o->properties != nullptr ? o->properties->Overflow() : nullptr;
            for (int i = 0; i < count; ++i) Struct_SetReal(o, ("r" + std::to_string(i)).c_str(), i);
            ASSERT_NE(o->properties, nullptr);
            EXPECT_EQ(o->properties->Overflow(), table) << count << (inlineMap ? " in front" : " apart");
            EXPECT_EQ(o->properties->Count(), count);
            for (int i = 0; i < count; ++i) EXPECT_EQ(Member(o, ("r" + std::to_string(i)).c_str())->val, i);
            // The table is the one growing would have reached, not a larger one.
            CManagedObject* grown = MakeStruct(inlineMap);
            for (int i = 0; i < count; ++i) Struct_SetReal(grown, ("r" + std::to_string(i)).c_str(), i);
            EXPECT_EQ(o->properties->Capacity(), grown->properties->Capacity()) << count;
            FreeManagedObject(grown);

            const PropertyOverflow* held = o->properties->Overflow();
            o->ReserveMembers(count * 4);
            EXPECT_EQ(o->properties->Overflow(), held) << "a filled map is left alone";
            FreeManagedObject(o);
        }
    }
}

// Members named the way a game names them: built-in names near 0, the game's own names one after
// another from the base, and names far apart. Maps of every size, filled on a fresh object and
// again on the recycled one (its emptied map kept), must find every member in its own cell and
// show each once to a walk.
TEST_F(ObjectTest, MembersNamedNearAndFarAreFoundInMapsOfEverySize) {
    auto idsOf = [](int count, int round) {
        std::vector<int32_t> ids;
        for (int i = 0; ids.size() < static_cast<size_t>(count); ++i) {
            switch ((i + round) % 3) {
                case 0: ids.push_back(i); break;
                case 1: ids.push_back(VARIABLE_SLOT_BASE + i); break;
                default: ids.push_back(VARIABLE_SLOT_BASE + 4096 + 97 * i + round); break;
            }
        }
        return ids;
    };
    CManagedObject* o = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    for (int round = 0; round < 3; ++round) {
        for (int count = 1; count <= 40; ++count) {
            const std::vector<int32_t> ids = idsOf(count, round);
            std::vector<RValue*> cells;
            for (int i = 0; i < count; ++i) {
                RValue* cell = o->FindOrAddSlot(ids[i]);
                ASSERT_NE(cell, nullptr);
                cell->kind = VALUE_REAL;
                cell->val = i;
                cells.push_back(cell);
            }
            ASSERT_EQ(o->properties->Count(), count);
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(o->FindOrAddSlot(ids[i]), cells[i]) << count << " " << ids[i];
                ASSERT_EQ(o->properties->Find(ids[i]), cells[i]) << count << " " << ids[i];
                ASSERT_EQ(cells[i]->val, i);
            }
            std::vector<int32_t> walked;
            for (const auto& slot : *o->properties) walked.push_back(slot.key);
            std::vector<int32_t> expected = ids;
            std::sort(walked.begin(), walked.end());
            std::sort(expected.begin(), expected.end());
            ASSERT_EQ(walked, expected) << count;
            FreeManagedObject(o);
            ASSERT_EQ(AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT), o);
            if (o->properties != nullptr) { ASSERT_EQ(o->properties->Count(), 0); }
            for (int32_t id : ids)
                if (o->properties != nullptr) { ASSERT_EQ(o->properties->Find(id), nullptr) << id; }
        }
    }
    FreeManagedObject(o);
}

TEST_F(ObjectTest, ReadingAMissingMemberAddsItWithTheDefaultKind) {
    CManagedObject* proto = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CManagedObject* o = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    o->prototype = proto;
    RValue* inherited = proto->FindOrAddSlot(100001);
    inherited->kind = VALUE_REAL;
    inherited->val = 9.0;

    // Found on the prototype: nothing is added to the object.
    EXPECT_EQ(o->GetProperty(100001), inherited);
    EXPECT_EQ(o->properties->Find(100001), nullptr);

    RValue* added = o->GetProperty(100002);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->kind, static_cast<uint32_t>(VALUE_UNSET));
    EXPECT_EQ(o->properties->Find(100002), added);
    EXPECT_EQ(proto->properties->Find(100002), nullptr);

    // The own-member accessors never look at the prototype.
    RValue* own = o->GetOrAddOwnProperty(100001);
    EXPECT_NE(own, inherited);
    FreeManagedObject(o);
    FreeManagedObject(proto);
}

TEST_F(ObjectTest, SlotArrayReplacesTheMapWithinItsBounds) {
    CManagedObject* o = AllocManagedObject(0, VALUE_UNDEFINED, OBJECT_KIND_STRUCT);
    o->AllocSlots(4);
    EXPECT_EQ(o->GetProperty(2), &o->slots[2]);
    EXPECT_EQ(o->FindOrAddSlot(3), &o->slots[3]);
    EXPECT_TRUE(o->properties == nullptr || o->properties->Count() == 0);  // a recycled struct keeps an empty map
    // An id beyond the array lives in the map instead of past the array's end.
    RValue* far = o->FindOrAddSlot(100000);
    EXPECT_TRUE(far < o->slots || far >= o->slots + 4);
    EXPECT_EQ(o->properties->Find(100000), far);
    o->slots[1].kind = VALUE_STRING;
    o->slots[1].str = RefString_Create("in a slot");
    FreeManagedObject(o);  // the sanitizer build checks that the slot's string is released
}

TEST_F(ObjectTest, RecycledPlainObjectComesBackClean) {
    CManagedObject* proto = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CManagedObject* o = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    o->prototype = proto;
    o->SetClassName("Thing");
    o->flags |= MANAGED_FLAG_REMEMBERED;
    Struct_SetString(o, "name", "value");
    Struct_SetReal(o, "x", 1.0);
    int32_t oldSlot = o->tableSlot;
    FreeManagedObject(o);
    EXPECT_EQ(g_ObjectTable.Get(oldSlot), nullptr);
    EXPECT_EQ(g_ManagedHeap.freeList[OBJECT_KIND_STRUCT], o);

    CManagedObject* again = AllocManagedObject(3, VALUE_UNSET, OBJECT_KIND_STRUCT);
    EXPECT_EQ(again, o);
    EXPECT_EQ(again->next, nullptr);
    EXPECT_EQ(again->prev, nullptr);
    EXPECT_EQ(again->prototype, nullptr);
    EXPECT_EQ(again->ClassName(), nullptr);
    // The emptied member map may stay for reuse; none of the old members is visible.
    if (again->properties != nullptr) { EXPECT_EQ(again->properties->Count(), 0); }
    EXPECT_EQ(again->properties ? again->properties->Find(Variable_GetSlotId("name")) : nullptr, nullptr);
    EXPECT_EQ(again->properties ? again->properties->Find(Variable_GetSlotId("x")) : nullptr, nullptr);
    EXPECT_EQ(again->flags, MANAGED_FLAG_EXTENSIBLE);
    EXPECT_EQ(again->slotCount, 3u);
    ASSERT_GE(again->tableSlot, 0);
    EXPECT_EQ(g_ObjectTable.Get(again->tableSlot), again);
    EXPECT_EQ(again->generation, GC_GetNewObjectGeneration());
    EXPECT_LE(g_GC.generations[again->generation].minSlot, again->tableSlot);
    EXPECT_GE(g_GC.generations[again->generation].maxSlot, again->tableSlot);
    FreeManagedObject(again);
    FreeManagedObject(proto);
}

TEST_F(ObjectTest, FreeingAnObjectReleasesItsMembersReferences) {
    CManagedObject* o = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    RValue shared;
    shared.flags = 0;
    RValue_InitString(&shared, "shared");
    Struct_SetValue(o, "s", &shared, 0x7);
    EXPECT_EQ(shared.str->refCount, 2);
    EXPECT_EQ(Member(o, "s")->flags, 0x7u);
    // One more reference, held by a member added after the map grew.
    for (int i = 0; i < 2 * PropertyMap::kFirstCapacity; ++i) Struct_SetReal(o, ("f" + std::to_string(i)).c_str(), i);
    Struct_SetValue(o, "late", &shared, 0);
    EXPECT_EQ(shared.str->refCount, 3);
    FreeManagedObject(o);
    EXPECT_EQ(shared.str->refCount, 1);
    RValue_Free(&shared);
}

// Every member cell of a freed struct goes back to the pool, whichever of its members hold
// strings and wherever those sit in the walk: before them, the cells gathered so far are one chain
// not yet in the pool, and releasing a string must neither lose nor repeat them.
TEST_F(ObjectTest, FreedStructGivesBackEveryCellWhereverItsStringsSit) {
    RValue shared;
    shared.flags = 0;
    RValue_InitString(&shared, "shared");
    // Letters: n a number, s the shared string; members are added in this order.
    for (const char* layout : {"n", "s", "ns", "sn", "nnsnn", "snnns", "nsnsn", "nnnnnnn", "sssssss"}) {
        SCOPED_TRACE(layout);
        CManagedObject* o = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        const int members = static_cast<int>(std::strlen(layout));
        const int strings = static_cast<int>(std::count(layout, layout + members, 's'));
        for (int i = 0; i < members; ++i) {
            const std::string name = "m" + std::to_string(i * 5);  // ids spread over the slots
            if (layout[i] == 's')
                Struct_SetValue(o, name.c_str(), &shared, 0);
            else
                Struct_SetReal(o, name.c_str(), i);
        }
        ASSERT_EQ(shared.str->refCount, 1 + strings);
        const int32_t recycled = g_ManagedHeap.cells.recycledCount;
        // The inline pair holds its values itself: only the rest have cells of their own.
        const int pooled = std::max(0, members - PropertyMap::kInlineCount);
        FreeManagedObject(o);
        EXPECT_EQ(shared.str->refCount, 1);
        EXPECT_EQ(g_ManagedHeap.cells.recycledCount, recycled + pooled);
        // The chain holds each cell once, as undefined.
        RValue* cell = g_ManagedHeap.cells.recycled;
        for (int i = 0; i < pooled; ++i, cell = static_cast<RValue*>(cell->ptr)) {
            ASSERT_NE(cell, nullptr);
            EXPECT_EQ(cell->kind, static_cast<uint32_t>(VALUE_UNDEFINED));
        }
        if (o->properties != nullptr) { EXPECT_EQ(o->properties->Count(), 0); }
        // Reused at once, so that the next layout starts from a clean struct.
        ASSERT_EQ(AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT), o);
        FreeManagedObject(o);
    }
    RValue_Free(&shared);
}

TEST_F(ObjectTest, StructSetFamily) {
    CManagedObject* o = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Struct_SetBool(o, "yes", true);
    Struct_SetBool(o, "no", false);
    Struct_SetInt(o, "i", -7, 0x5);
    Struct_SetReal(o, "r", 2.5);
    Struct_SetInt64(o, "big", int64_t{1} << 40);
    struct Case {
        const char* name;
        uint32_t kind;
        double real;
        uint32_t flags;
    };
    const Case cases[] = {{"yes", VALUE_BOOL, 1.0, 0}, {"no", VALUE_BOOL, 0.0, 0}, {"i", VALUE_REAL, -7.0, 0x5},
                          {"r", VALUE_REAL, 2.5, 0}};
    for (const Case& c : cases) {
        RValue* m = Member(o, c.name);
        EXPECT_EQ(m->kind, c.kind) << c.name;
        EXPECT_EQ(m->val, c.real) << c.name;
        EXPECT_EQ(m->flags, c.flags) << c.name;
    }
    EXPECT_EQ(Member(o, "big")->kind, static_cast<uint32_t>(VALUE_INT64));
    EXPECT_EQ(Member(o, "big")->v64, int64_t{1} << 40);

    // A string member replaced by a string: the old record is released.
    RValue keep;
    keep.flags = 0;
    RValue_InitString(&keep, "first");
    Struct_SetValue(o, "text", &keep, 0);
    Struct_SetString(o, "text", "second");
    EXPECT_EQ(keep.str->refCount, 1);
    EXPECT_STREQ(RValue_GetText(Member(o, "text")), "second");
    // And replaced by a copy of its own text.
    Struct_SetString(o, "text", RValue_GetText(Member(o, "text")));
    EXPECT_STREQ(RValue_GetText(Member(o, "text")), "second");
    RValue_Free(&keep);

    CManagedObject* child = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Struct_SetObject(o, "child", child, 0x1);
    EXPECT_EQ(Member(o, "child")->obj, child);
    EXPECT_EQ(Member(o, "child")->flags, 0x1u);
    EXPECT_EQ(g_ContextStack.count, 0);

    // Without the extensible flag nothing is stored, nor is the name registered.
    o->flags &= ~MANAGED_FLAG_EXTENSIBLE;
    Struct_SetReal(o, "r", 99.0);
    Struct_SetString(o, "unseen", "x");
    o->flags |= MANAGED_FLAG_EXTENSIBLE;
    EXPECT_EQ(Member(o, "r")->val, 2.5);
    EXPECT_EQ(Variable_GetSlotId("unseen"), -1);
    FreeManagedObject(o);
    FreeManagedObject(child);
}

struct DisposeLog {
    int calls = 0;
    CManagedObject* self = nullptr;
    CManagedObject* other = nullptr;
    int argumentCount = -1;
    bool throwIt = false;
};
DisposeLog g_disposeLog;

void DisposeNative(RValue&, CInstance* selfInstance, CInstance* otherInstance, int32_t argumentCount, RValue*) {
    auto* self = reinterpret_cast<CManagedObject*>(selfInstance);
    auto* other = reinterpret_cast<CManagedObject*>(otherInstance);
    ++g_disposeLog.calls;
    g_disposeLog.self = self;
    g_disposeLog.other = other;
    g_disposeLog.argumentCount = argumentCount;
    if (g_disposeLog.throwIt) throw std::runtime_error("dispose failed");
}

void OwnMemberCallback(CManagedObject* object, RValue* out, const char* name) {
    int32_t id = Variable_GetSlotId(name);
    RValue* cell = (id >= 0 && object->properties) ? object->properties->Find(id) : nullptr;
    if (cell) *out = *cell;
}

TEST_F(ObjectTest, DisposeMethodIsFoundAndCalledWithTheObjectAsSelf) {
    CMethodObject* method = new CMethodObject();
    method->SetNative(reinterpret_cast<void*>(&DisposeNative));

    // Inherited from the prototype, found without a property callback.
    CManagedObject* proto = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Struct_SetObject(proto, "dispose", method, 0);
    CManagedObject* a = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    a->prototype = proto;
    g_disposeLog = DisposeLog{};
    EXPECT_TRUE(ManagedObject_CallDispose(a));
    EXPECT_EQ(g_disposeLog.calls, 1);
    EXPECT_EQ(g_disposeLog.self, a);
    EXPECT_EQ(g_disposeLog.other, a);
    EXPECT_EQ(g_disposeLog.argumentCount, 0);

    // Own member through the object's callback; an exception stops inside.
    CManagedObject* b = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    b->SetGetOwnHook(OwnMemberCallback);
    Struct_SetObject(b, "dispose", method, 0);
    g_disposeLog = DisposeLog{};
    g_disposeLog.throwIt = true;
    EXPECT_TRUE(ManagedObject_CallDispose(b));
    EXPECT_EQ(g_disposeLog.calls, 1);
    EXPECT_EQ(g_disposeLog.self, b);

    // Freeing never calls it: that is the collector's pass before the sweep.
    g_disposeLog = DisposeLog{};
    FreeManagedObject(a);
    FreeManagedObject(b);
    EXPECT_EQ(g_disposeLog.calls, 0);

    // Not a method, or not a plain struct: nothing is called.
    CManagedObject* c = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    Struct_SetReal(c, "dispose", 1.0);
    c->SetGetOwnHook(OwnMemberCallback);
    EXPECT_FALSE(ManagedObject_CallDispose(c));
    EXPECT_FALSE(ManagedObject_CallDispose(method));
    EXPECT_EQ(g_disposeLog.calls, 0);
    FreeManagedObject(c);

    // The collector's "@@Dispose@@" member is only reported while a game is loaded.
    Struct_SetObject(proto, "@@Dispose@@", method, 0);
    const ValueModelSettings before = ValueModel_Settings();
    ValueModel_Configure(ValueModelSettings{before.structSlotCount, false, before.newBytecode});
    EXPECT_EQ(proto->GetDisposeObject(), nullptr);
    ValueModel_Configure(ValueModelSettings{before.structSlotCount, true, before.newBytecode});
    RValue* dispose = proto->GetDisposeObject();
    ValueModel_Configure(before);
    ASSERT_NE(dispose, nullptr);
    EXPECT_EQ(dispose->obj, method);
    FreeManagedObject(proto);
    FreeManagedObject(method);
}

TEST_F(ObjectTest, DeferredFreeingHandsStringsAndArraysBack) {
    CManagedObject* o = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    RValue shared;
    shared.flags = 0;
    RValue_InitString(&shared, "shared");
    // The string and the array in the map's inline pair, the real and a second string in cells.
    Struct_SetValue(o, "s", &shared, 0);
    RefArray* array = RefArray_Create();
    RValue av;
    av.arr = array;
    av.flags = 0;
    av.kind = VALUE_ARRAY;
    Struct_SetValue(o, "a", &av, 0);
    Struct_SetReal(o, "r", 1.0);
    Struct_SetValue(o, "late", &shared, 0);
    RValue* inlineCell = Member(o, "s");
    RValue* lateCell = Member(o, "late");
    EXPECT_EQ(shared.str->refCount, 3);
    ObjectTable_ReleaseSlot(o->tableSlot);
    o->tableSlot = -1;

    DecRefList list = {};
    o->FreeDeferred(false, &list);
    // The cells holding strings and arrays wait for the main thread as they are; the inline
    // values move to pool cells of their own first, since the map goes.
    ASSERT_EQ(list.valueCount, 3);
    EXPECT_EQ(list.cellCount, 1);  // the real's cell
    // A map in front of the struct goes only with it, emptied; a map of its own goes now.
    if (o->mapInline) {
        EXPECT_EQ(o->properties, o->InlineMap());
        EXPECT_EQ(o->properties->Count(), 0);
        EXPECT_EQ(o->properties->Overflow(), nullptr);
    } else {
        EXPECT_EQ(o->properties, nullptr);
    }
    int lateSeen = 0;
    for (int i = 0; i < list.valueCount; ++i) {
        EXPECT_EQ(list.valueIsCell[i], 1);
        EXPECT_NE(list.values[i], inlineCell);
        if (list.values[i] == lateCell) ++lateSeen;
        RValue_Free(list.values[i]);
        RValuePool_Release(list.values[i], nullptr);
    }
    EXPECT_EQ(lateSeen, 1);
    EXPECT_EQ(shared.str->refCount, 1);
    RValue_Free(&shared);
    for (RValue* cell = list.cellHead; cell;) {
        RValue* next;
        std::memcpy(&next, cell, sizeof next);
        RValuePool_Release(cell, nullptr);
        cell = next;
    }
    MemoryManager::Free(list.values);
    MemoryManager::Free(list.valueIsCell);
    delete o;

    // An array proxy hands string elements back and waits in the list.
    RefArray* strings = RefArray_Create();
    strings->items = static_cast<RValue*>(MemoryManager::AllocChecked(2 * sizeof(RValue), __FILE__, __LINE__, true));
    strings->length = 2;
    RValue_InitString(&strings->items[0], "element");
    strings->items[1].kind = VALUE_REAL;
    ArrayGCProxy* proxy = strings->proxy;
    ObjectTable_ReleaseSlot(proxy->tableSlot);
    proxy->tableSlot = -1;
    DecRefList list2 = {};
    proxy->FreeDeferred(false, &list2);
    ASSERT_EQ(list2.valueCount, 1);
    EXPECT_EQ(list2.valueIsCell[0], 0);
    EXPECT_EQ(list2.values[0], &strings->items[0]);
    ASSERT_EQ(list2.proxyCount, 1);
    EXPECT_EQ(list2.proxies[0], proxy);
    EXPECT_EQ(strings->length, 0);
    RValue_Free(list2.values[0]);
    delete proxy;  // frees the items and the record
    MemoryManager::Free(list2.values);
    MemoryManager::Free(list2.valueIsCell);
    MemoryManager::Free(list2.proxies);
}

TEST_F(ObjectTest, FreeingATargetClearsItsWeakReferences) {
    CManagedObject* target = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    WeakRef first, second;
    first.target = target;
    second.target = target;
    target->weakRefs = static_cast<WeakRef**>(MemoryManager::AllocChecked(2 * sizeof(WeakRef*), __FILE__, __LINE__, true));
    target->weakRefs[0] = &first;
    target->weakRefs[1] = &second;
    target->weakRefCount = 2;
    FreeManagedObject(target);
    EXPECT_EQ(first.target, nullptr);
    EXPECT_EQ(second.target, nullptr);
    EXPECT_EQ(target->weakRefs, nullptr);
    EXPECT_EQ(target->weakRefCount, 0u);
}

// Fills every field a method object has with something a new one must not show.
void Dirty(CMethodObject* method, const RValue& shared, CManagedObject* statics) {
    RValue_Copy(&method->boundValue, &shared);
    method->boundSelf.obj = statics;
    method->boundSelf.flags = 0;
    method->boundSelf.kind = VALUE_OBJECT;
    method->SetClassName("method");
    method->function = method;
    method->SetNative(method);
    method->SetNativeArgs(method);
    method->statics = statics;
    method->name = "m";
    method->SetHasInstance([](CManagedObject*, RValue*) { return 1; });
    method->SetGetOwnHook(OwnMemberCallback);
    method->flags |= MANAGED_FLAG_CONSTRUCTOR | MANAGED_FLAG_DISPOSED;
    method->markEpoch = 99;
    Struct_SetValue(method, "member", &shared, 0);
}

void ExpectLikeNew(CMethodObject* method) {
    EXPECT_EQ(method->kind, OBJECT_KIND_METHOD);
    EXPECT_EQ(method->boundValue.kind, static_cast<uint32_t>(VALUE_UNSET));
    EXPECT_EQ(method->boundSelf.kind, static_cast<uint32_t>(VALUE_UNSET));
    EXPECT_EQ(method->ClassName(), nullptr);
    EXPECT_EQ(method->function, nullptr);
    EXPECT_EQ(method->natives->native, nullptr);
    EXPECT_EQ(method->natives->nativeArgs, nullptr);
    EXPECT_EQ(method->statics, nullptr);
    EXPECT_EQ(method->name, nullptr);
    EXPECT_EQ(method->natives->hasInstance, nullptr);
    EXPECT_EQ(method->GetOwnHook(), nullptr);
    EXPECT_EQ(method->flags, MANAGED_FLAG_EXTENSIBLE);
    EXPECT_EQ(method->markEpoch, 0u);
    EXPECT_EQ(method->next, nullptr);
    EXPECT_EQ(method->prototype, Method_GetPrototype());
    if (method->properties) { EXPECT_EQ(method->properties->Count(), 0); }
    ASSERT_GE(method->tableSlot, 0);
    EXPECT_EQ(g_ObjectTable.Get(method->tableSlot), method);
}

TEST_F(ObjectTest, MethodObjectsAreRecycledLikeNewOnBothFreeingPaths) {
    RValue shared;
    shared.flags = 0;
    RValue_InitString(&shared, "bound");
    CManagedObject* statics = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);

    // Freed on the main thread: straight onto the free list, its references released.
    CMethodObject* method = AllocMethodObject();
    ExpectLikeNew(method);
    Dirty(method, shared, statics);
    EXPECT_EQ(shared.str->refCount, 3);
    int32_t slot = method->tableSlot;
    FreeManagedObject(method);
    EXPECT_EQ(g_ObjectTable.Get(slot), nullptr);
    EXPECT_EQ(shared.str->refCount, 1);
    EXPECT_EQ(g_ManagedHeap.freeList[OBJECT_KIND_METHOD], method);
    EXPECT_EQ(AllocMethodObject(), method);
    ExpectLikeNew(method);

    // Freed by the freeing thread: strings handed back, the object on the deferred list.
    Dirty(method, shared, statics);
    ObjectTable_ReleaseSlot(method->tableSlot);
    method->tableSlot = -1;
    DecRefList list = {};
    CManagedObject* deferredBefore = g_ManagedHeap.deferredList[OBJECT_KIND_METHOD];
    method->FreeDeferred(false, &list);
    ASSERT_EQ(g_ManagedHeap.deferredList[OBJECT_KIND_METHOD], method);
    EXPECT_EQ(method->next, deferredBefore);
    EXPECT_EQ(shared.str->refCount, 3);  // until the main thread releases what was handed back
    ASSERT_EQ(list.valueCount, 2);
    for (int i = 0; i < list.valueCount; ++i) {
        RValue_Free(list.values[i]);
        RValuePool_Release(list.values[i], nullptr);
    }
    EXPECT_EQ(shared.str->refCount, 1);
    MemoryManager::Free(list.values);
    MemoryManager::Free(list.valueIsCell);
    // As the collector's hand-over does: the deferred list joins the free list.
    g_ManagedHeap.deferredList[OBJECT_KIND_METHOD] = method->next;
    if (!method->next) g_ManagedHeap.deferredTail[OBJECT_KIND_METHOD] = nullptr;
    method->next = g_ManagedHeap.freeList[OBJECT_KIND_METHOD];
    g_ManagedHeap.freeList[OBJECT_KIND_METHOD] = method;
    EXPECT_EQ(AllocMethodObject(), method);
    ExpectLikeNew(method);
    FreeManagedObject(method);
    FreeManagedObject(statics);
    RValue_Free(&shared);
}

// A proxy freed on the main thread serves the next array: nothing of the array it stood for,
// nor of the collector's or the game's marks on it, may show through.
TEST_F(ObjectTest, FreedArrayProxyComesBackAsANewArray) {
    RValue shared;
    shared.flags = 0;
    RValue_InitString(&shared, "element");
    RefArray* array = RefArray_Create();
    ArrayGCProxy* proxy = array->proxy;
    ASSERT_TRUE(RefArray_Grow(array, 9));
    RValue_Copy(&array->items[3], &shared);
    array->flags |= REFARRAY_FLAG_IMMUTABLE;
    array->owner = 7;
    array->refCount = 5;
    proxy->SetClassName("array");
    proxy->SetGetOwnHook(OwnMemberCallback);
    proxy->flags |= MANAGED_FLAG_DISPOSED;
    proxy->markEpoch = 99;
    WeakRef weak;
    weak.target = proxy;
    proxy->weakRefs = static_cast<WeakRef**>(MemoryManager::AllocChecked(sizeof(WeakRef*), __FILE__, __LINE__, true));
    proxy->weakRefs[0] = &weak;
    proxy->weakRefCount = 1;
    const int32_t slot = proxy->tableSlot;
    EXPECT_EQ(shared.str->refCount, 2);

    FreeManagedObject(proxy);
    EXPECT_EQ(shared.str->refCount, 1);
    EXPECT_EQ(weak.target, nullptr);
    EXPECT_EQ(g_ObjectTable.Get(slot), nullptr);

    RefArray* again = RefArray_Create();
    ASSERT_EQ(again->proxy, proxy);  // the freed one, not a new block
    EXPECT_EQ(again, proxy->array);
    EXPECT_EQ(again->items, nullptr);
    EXPECT_EQ(again->length, 0);
    EXPECT_EQ(again->capacity, 0);
    EXPECT_EQ(again->flags, 0u);
    EXPECT_EQ(again->owner, 0);
    EXPECT_EQ(again->refCount, g_ArrayCopyOnWrite ? 1 : 0);
    EXPECT_EQ(proxy->kind, OBJECT_KIND_ARRAY);
    EXPECT_EQ(proxy->ClassName(), nullptr);
    EXPECT_EQ(proxy->GetOwnHook(), nullptr);
    EXPECT_EQ(proxy->flags, MANAGED_FLAG_EXTENSIBLE);
    EXPECT_EQ(proxy->markEpoch, 0u);
    EXPECT_EQ(proxy->weakRefs, nullptr);
    EXPECT_EQ(proxy->next, nullptr);
    ASSERT_GE(proxy->tableSlot, 0);
    EXPECT_EQ(g_ObjectTable.Get(proxy->tableSlot), proxy);
    FreeManagedObject(proxy);
    RValue_Free(&shared);
}

TEST_F(ObjectTest, OtherKindsAreDeletedNotRecycled) {

    CManagedObject* prototype = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    prototype->kind = OBJECT_KIND_PROTOTYPE;
    Struct_SetString(prototype, "m", "member");
    FreeManagedObject(prototype);  // a plain object of a kind that is not recycled is deleted
    EXPECT_EQ(g_ManagedHeap.freeList[OBJECT_KIND_PROTOTYPE], nullptr);
}

TEST_F(ObjectTest, PoolCellsAreRecycledLastInFirstOut) {
    RValue* a = RValuePool_Alloc();
    RValue* b = RValuePool_Alloc();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_NE(a, b);
    int32_t recycled = g_ManagedHeap.cells.recycledCount;
    RValuePool_Release(a, nullptr);
    RValuePool_Release(b, nullptr);
    EXPECT_EQ(g_ManagedHeap.cells.recycledCount, recycled + 2);
    EXPECT_EQ(RValuePool_Alloc(), b);
    EXPECT_EQ(RValuePool_Alloc(), a);
}

// More cells than one block holds, taken straight from the blocks: each is a 16-byte cell of its
// own that keeps what was written to it, across the start of the next block too.
TEST_F(ObjectTest, BlockCellsAreDistinctAcrossBlocks) {
    constexpr int kCells = 70000;
    std::vector<RValue*> cells;
    cells.reserve(kCells);
    for (int i = 0; i < kCells; ++i) {
        RValue* cell = RValuePool_AllocFromBlocks();
        ASSERT_NE(cell, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(cell) % 16, 0u);
        cell->v64 = i;
        cell->flags = 0;
        cell->kind = VALUE_INT64;
        cells.push_back(cell);
    }
    for (int i = 0; i < kCells; ++i) ASSERT_EQ(cells[i]->v64, i) << "cell " << i << " overlaps another";
    std::vector<RValue*> sorted = cells;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_GE(g_ManagedHeap.cells.freeCount, 0);
    for (RValue* cell : cells) RValuePool_Release(cell, nullptr);
}

// A method object of the class itself takes a block of the method pool. Whichever thread made it
// and whichever freed it, its block is handed out again: at once to the thread that freed it,
// and to the main thread, when another thread freed it, once the main thread's own blocks have
// run out. Blocks handed out meanwhile, across chunks, are aligned and never overlap; a
// subclass's memory never enters the pool.
TEST_F(ObjectTest, MethodBlocksComeBackWhicheverThreadMadeOrFreedThem) {
    const bool aborts = GC_GetThreadErrorAborts();
    GC_SetThreadErrorAborts(false);  // objects made elsewhere are refused a table slot, noisily
    Console_SetLogCallback([](const char*) {});
    const auto elsewhere = [](auto&& work) { std::thread(work).join(); };
    const auto leaveTable = [](CMethodObject* m) {
        if (m->tableSlot >= 0) ObjectTable_ReleaseSlot(m->tableSlot);
        m->tableSlot = -1;
    };

    CMethodObject* mainMade = new CMethodObject();
    delete mainMade;
    CMethodObject* again = new CMethodObject();
    EXPECT_EQ(again, mainMade) << "made and freed on the main thread";
    EXPECT_EQ(again->natives, &MethodNatives::kNone);
    delete again;

    CMethodObject* otherMade = nullptr;
    elsewhere([&] { otherMade = new CMethodObject(); });
    ASSERT_NE(otherMade, nullptr);
    delete otherMade;
    again = new CMethodObject();
    EXPECT_EQ(again, otherMade) << "made elsewhere, freed on the main thread";

    leaveTable(again);
    CMethodObject* otherAgain = nullptr;
    elsewhere([&] {
        delete again;
        otherAgain = new CMethodObject();
    });
    EXPECT_EQ(otherAgain, again) << "made on the main thread, freed and made again elsewhere";

    elsewhere([&] { delete otherAgain; });
    std::vector<CMethodObject*> made;
    bool found = false;
    for (int i = 0; i < 20000 && !found; ++i) {
        CMethodObject* m = new CMethodObject();
        ASSERT_EQ(reinterpret_cast<uintptr_t>(m) % alignof(CMethodObject), 0u);
        m->boundValue.v64 = static_cast<int64_t>(made.size());
        found = m == otherAgain;
        made.push_back(m);
    }
    EXPECT_TRUE(found) << "the main thread never took over the block freed elsewhere";
    for (size_t i = 0; i < made.size(); ++i) ASSERT_EQ(made[i]->boundValue.v64, static_cast<int64_t>(i));
    std::vector<CMethodObject*> sorted = made;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i)
        ASSERT_GE(reinterpret_cast<uintptr_t>(sorted[i]) - reinterpret_cast<uintptr_t>(sorted[i - 1]),
                  sizeof(CMethodObject));
    for (CMethodObject* m : made) {
        m->boundValue.v64 = 0;
        delete m;
    }

    struct Larger : CMethodObject {
        int64_t extra = 0;
    };
    auto* larger = new Larger();
    CMethodObject* pooled = new CMethodObject();
    delete larger;
    CMethodObject* next = new CMethodObject();
    EXPECT_NE(static_cast<CMethodObject*>(larger), next);
    delete next;
    delete pooled;
    Console_SetLogCallback(nullptr);
    GC_SetThreadErrorAborts(aborts);
}

std::vector<std::string>* g_logLines = nullptr;
void CaptureLine(const char* line) {
    if (g_logLines) g_logLines->push_back(line);
}

TEST_F(ObjectTest, OtherThreadsAreRefusedAfterTheLogLine) {
    bool aborts = GC_GetThreadErrorAborts();
    GC_SetThreadErrorAborts(false);
    std::vector<std::string> lines;
    g_logLines = &lines;
    Console_SetLogCallback(CaptureLine);
    CManagedObject* made = nullptr;
    int32_t used = g_ObjectTable.used;
    std::thread worker([&] {
        made = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        GC_WriteBarrier(made, made);
    });
    worker.join();
    Console_SetLogCallback(nullptr);
    g_logLines = nullptr;
    GC_SetThreadErrorAborts(aborts);

    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->tableSlot, -1);
    EXPECT_EQ(g_ObjectTable.used, used);
    std::string all;
    for (const std::string& l : lines) all += l;
    EXPECT_NE(all.find("THREAD SAFETY ERROR, this code can only be executed on the main thread:\nYou are allocating a "
                       "struct/array on a thread"),
              std::string::npos);
    EXPECT_NE(all.find("You are copying a struct/array to another struct/array or a data structure on a thread"),
              std::string::npos);
    delete made;
}

void DeleteCallback(CManagedObject*, RValue*, const char*, bool) {}

// Names and hooks live in shared records: objects that end with the same fields share one,
// whatever order they were set in, and a change made through one object is that object's alone.
TEST_F(ObjectTest, ObjectsWithOneClassShareItsRecordAndChangeOnlyTheirOwn) {
    static const char kShared[] = "Shared";
    static const char kOther[] = "Other";
    CManagedObject* a = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CManagedObject* b = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    EXPECT_EQ(a->objectClass, &ObjectClass::kPlain);
    a->SetClassName(kShared);
    a->SetHooks(OwnMemberCallback, nullptr, nullptr);
    b->SetGetOwnHook(OwnMemberCallback);
    b->SetClassName(kShared);
    const ObjectClass* shared = a->objectClass;
    EXPECT_EQ(b->objectClass, shared);
    EXPECT_EQ(a->ClassName(), kShared);
    EXPECT_EQ(a->GetOwnHook(), &OwnMemberCallback);

    b->SetHooks(OwnMemberCallback, DeleteCallback, nullptr);
    EXPECT_EQ(a->objectClass, shared);
    EXPECT_EQ(a->DeleteHook(), nullptr);
    EXPECT_EQ(b->ClassName(), kShared);
    EXPECT_EQ(b->GetOwnHook(), &OwnMemberCallback);
    EXPECT_EQ(b->DeleteHook(), &DeleteCallback);
    b->SetClassName(kOther);
    EXPECT_EQ(a->ClassName(), kShared);
    EXPECT_EQ(b->DeleteHook(), &DeleteCallback);

    b->SetHooks(OwnMemberCallback, nullptr, nullptr);
    b->SetClassName(kShared);
    EXPECT_EQ(b->objectClass, shared);
    // Fields that a constant record holds give the constant.
    b->SetHooks(nullptr, nullptr, nullptr);
    b->SetClassName(ObjectClass::kMethod.name);
    EXPECT_EQ(b->objectClass, &ObjectClass::kMethod);
    b->SetClassName(nullptr);
    EXPECT_EQ(b->objectClass, &ObjectClass::kPlain);

    // Freed and made again, an object has no class of its last life.
    FreeManagedObject(a);
    CManagedObject* again = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ASSERT_EQ(again, a);
    EXPECT_EQ(again->objectClass, &ObjectClass::kPlain);
    FreeManagedObject(again);
    FreeManagedObject(b);
}

// More names than the look-ups remember at once, from one record and from another with hooks:
// every answer is the record of the very name asked, the first time and again after others
// have taken its place.
TEST_F(ObjectTest, RenamingThroughManyNamesGivesEachItsOwnRecord) {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        for (int i = 0; i < 1000; ++i) made.push_back("Renamed" + std::to_string(i));
        return made;
    }();
    const ObjectClass* hooked = ObjectClass::Intern({nullptr, OwnMemberCallback, DeleteCallback, nullptr});
    for (const ObjectClass* from : {&ObjectClass::kPlain, hooked}) {
        std::vector<const ObjectClass*> first;
        for (const std::string& name : names) {
            const ObjectClass* record = from->WithName(name.c_str());
            ASSERT_EQ(record->name, name.c_str());
            ASSERT_EQ(record->getOwnProperty, from->getOwnProperty);
            ASSERT_EQ(record->deleteProperty, from->deleteProperty);
            ASSERT_EQ(record->defineProperty, nullptr);
            first.push_back(record);
        }
        for (size_t i = names.size(); i-- > 0;) ASSERT_EQ(from->WithName(names[i].c_str()), first[i]) << names[i];
    }
    EXPECT_NE(ObjectClass::kPlain.WithName(names[0].c_str()), hooked->WithName(names[0].c_str()));
}

// Threads ask for the same classes at once, in different orders: each class has one record,
// whole and the same for every thread, and the main thread's objects take it afterwards.
TEST_F(ObjectTest, ClassRecordsMadeOnOtherThreadsAreSharedAndWhole) {
    constexpr int kThreads = 4;
    constexpr int kNames = 96;
    static const std::vector<std::string> names = [] {
        std::vector<std::string> made;
        for (int i = 0; i < kNames; ++i) made.push_back("Threaded" + std::to_string(i));
        return made;
    }();
    std::vector<std::vector<const ObjectClass*>> got(kThreads, std::vector<const ObjectClass*>(kNames));
    std::atomic<bool> differed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &got, &differed] {
            for (int round = 0; round < 200; ++round)
                for (int i = 0; i < kNames; ++i) {
                    const int j = (i * 7 + t * 31 + round) % kNames;
                    const ObjectClass* named = ObjectClass::kPlain.WithName(names[j].c_str());
                    const ObjectClass* hooked = ObjectClass::Intern({named->name, OwnMemberCallback, nullptr, nullptr});
                    if (hooked->name != named->name || hooked->getOwnProperty != &OwnMemberCallback ||
                        (round > 0 && got[t][j] != named))
                        differed = true;
                    got[t][j] = named;
                }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(differed);

    CManagedObject* object = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    for (int j = 0; j < kNames; ++j) {
        SCOPED_TRACE(names[j]);
        for (int t = 0; t < kThreads; ++t) ASSERT_EQ(got[t][j], got[0][j]);
        ASSERT_NE(got[0][j], nullptr);
        EXPECT_EQ(got[0][j]->name, names[j].c_str());
        EXPECT_FALSE(got[0][j]->HasHooks());
        object->objectClass = &ObjectClass::kPlain;
        object->SetClassName(names[j].c_str());
        EXPECT_EQ(object->objectClass, got[0][j]);
    }
    FreeManagedObject(object);
}

}  // namespace
