// Array growth: appending is amortised constant time, and the spare room an array keeps never
// shows through its length, its elements or its copies.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/ValueMakers.h"
#include "ArrayFixture.h"

namespace {

using namespace mbtest;

bool IsNumber(const RValue& v, double d) { return v.kind == VALUE_REAL && v.val == d; }

class ArrayGrowthTest : public ArrayFixture {
protected:
    // An array whose block was made by hand to hold exactly its elements, leaving capacity 0, as
    // code that fills a record itself does.
    static RValue HandMade(int n) {
        RefArray* array = RefArray_Create();
        array->owner = g_CurrentArrayOwner;
        array->items = static_cast<RValue*>(MEM_ALLOC(static_cast<size_t>(n) * sizeof(RValue)));
        array->length = n;
        for (int i = 0; i < n; ++i) array->items[i] = Real(i);
        RValue v = Undefined();
        v.arr = array;
        v.kind = VALUE_ARRAY;
        return v;
    }

};

// Every way game code appends must reallocate a logarithmic number of times: one block per
// append made a million appends take minutes.
TEST_F(ArrayGrowthTest, AppendingAMillionElementsReallocatesRarely) {
    constexpr int32_t kCount = 1000000;
    struct Path {
        const char* name;
        void (*append)(RValue* array, int32_t index);
    };
    const Path paths[] = {
        {"variable assignment",
         [](RValue* v, int32_t i) {
             RValue e = Real(i);
             Variable_Assign(v, &e, nullptr, i);
         }},
        {"element set",
         [](RValue* v, int32_t i) {
             RValue e = Real(i);
             Array_SetElement(v, &e, nullptr, i);
         }},
        {"element pointer for write",
         [](RValue* v, int32_t i) {
             RValue* element = Array_GetElementPtrForWrite(v, i);
             ASSERT_NE(element, nullptr);
             *element = Real(i);
         }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        RValue v = Undefined();
        RValue first = Real(0);
        Variable_Assign(&v, &first, nullptr, 0);
        ASSERT_EQ(v.kind, VALUE_ARRAY);

        int blockChanges = 0;
        int capacityChanges = 0;
        const RValue* lastItems = v.arr->items;
        int32_t lastCapacity = v.arr->capacity;
        // Growth by half again from 8 reaches a million in about 30 steps; stop early when the
        // growth is linear, which would otherwise run for minutes.
        constexpr int kMaxGrowths = 40;
        for (int32_t i = 1; i < kCount && blockChanges <= kMaxGrowths; ++i) {
            path.append(&v, i);
            if (v.arr->items != lastItems) ++blockChanges;
            if (v.arr->capacity != lastCapacity) ++capacityChanges;
            lastItems = v.arr->items;
            lastCapacity = v.arr->capacity;
            ASSERT_GE(v.arr->capacity, v.arr->length);
        }
        EXPECT_LE(blockChanges, kMaxGrowths);
        EXPECT_LE(blockChanges, capacityChanges);
        ASSERT_EQ(v.arr->length, kCount);
        for (int32_t i = 0; i < kCount; ++i) {
            if (!IsNumber(v.arr->items[i], i)) {
                ADD_FAILURE() << "element " << i;
                break;
            }
        }
        RValue_Free(&v);
    }
}

TEST_F(ArrayGrowthTest, ElementsRevealedFromSpareRoomAreZero) {
    RValue v = Numbers(3);
    ASSERT_GT(v.arr->capacity, 6);  // the next writes stay inside the block
    const RValue* block = v.arr->items;
    // Leave junk in the spare part, as an emptied and refilled record could.
    for (int32_t i = 3; i < v.arr->capacity; ++i) v.arr->items[i] = Real(-1);

    RValue seven = Real(7);
    Variable_Assign(&v, &seven, nullptr, 5);
    EXPECT_EQ(v.arr->items, block);
    ASSERT_EQ(v.arr->length, 6);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(IsNumber(v.arr->items[i], i)) << i;
    for (int i = 3; i < 5; ++i) EXPECT_TRUE(IsNumber(v.arr->items[i], 0.0)) << i;
    EXPECT_TRUE(IsNumber(v.arr->items[5], 7.0));

    // A jump far past the spare room takes the index, not just the next step.
    Variable_Assign(&v, &seven, nullptr, 1000);
    ASSERT_EQ(v.arr->length, 1001);
    EXPECT_GE(v.arr->capacity, 1001);
    for (int i = 6; i < 1000; ++i) ASSERT_TRUE(IsNumber(v.arr->items[i], 0.0)) << i;
    EXPECT_TRUE(IsNumber(v.arr->items[1000], 7.0));
    RValue_Free(&v);
}

// Blocks allocated to fit exactly (hand-filled records, range copies, deserialised arrays) must
// be reallocated on their first growth, never written past.
TEST_F(ArrayGrowthTest, ExactBlocksGrowWithoutOverrun) {
    RValue grown = Numbers(20);
    ASSERT_GT(grown.arr->capacity, 20);
    RValue copy = Undefined();
    copy.arr = RefArray_CopyRange(grown.arr, 2, 5);
    copy.kind = VALUE_ARRAY;
    EXPECT_EQ(copy.arr->length, 5);
    EXPECT_EQ(copy.arr->capacity, 5);  // a copy takes what it needs, not the source's spare room

    RValue handMade = HandMade(3);
    struct Case {
        const char* name;
        RValue* value;
        double firstElement;
        int32_t length;
    };
    for (Case c : {Case{"range copy", &copy, 2, 5}, Case{"hand-made", &handMade, 0, 3}}) {
        SCOPED_TRACE(c.name);
        RValue nine = Real(9);
        Variable_Assign(c.value, &nine, nullptr, c.length);
        RefArray* array = c.value->arr;
        ASSERT_EQ(array->length, c.length + 1);
        EXPECT_GE(array->capacity, array->length);
        for (int32_t i = 0; i < c.length; ++i) EXPECT_TRUE(IsNumber(array->items[i], c.firstElement + i)) << i;
        EXPECT_TRUE(IsNumber(array->items[c.length], 9.0));
    }
    RValue_Free(&handMade);
    RValue_Free(&copy);
    RValue_Free(&grown);
}

// Storing an element of the same array past its end, with and without the block moving.
TEST_F(ArrayGrowthTest, SourceInsideTheArraySurvivesGrowth) {
    struct Case {
        const char* name;
        int32_t target;
    };
    for (Case c : {Case{"inside the spare room", 5}, Case{"past the block", 100}}) {
        SCOPED_TRACE(c.name);
        RValue v = Numbers(4);
        v.arr->items[1] = Real(42);
        ASSERT_GT(v.arr->capacity, 5);
        const RValue* block = v.arr->items;
        Array_SetElement(&v, &v.arr->items[1], nullptr, c.target);
        ASSERT_EQ(v.arr->length, c.target + 1);
        EXPECT_EQ(v.arr->items == block, c.target < 8);
        EXPECT_TRUE(IsNumber(v.arr->items[c.target], 42.0));
        EXPECT_TRUE(IsNumber(v.arr->items[1], 42.0));
        RValue_Free(&v);
    }
}

TEST_F(ArrayGrowthTest, CopyOnWriteAfterGrowthLeavesTheOriginalAlone) {
    g_ArrayCopyOnWrite = true;
    g_CurrentArrayOwner = 100;
    RValue a = Numbers(20);
    RefArray* original = a.arr;
    const int32_t originalCapacity = original->capacity;
    ASSERT_GT(originalCapacity, 20);

    // Another scope shares the array and writes inside the original's spare room: it must get a
    // copy, and the original must not see the element or a longer length.
    g_CurrentArrayOwner = 200;
    RValue b;
    RValue_Copy(&b, &a);
    RValue nine = Real(9);
    Variable_Assign(&b, &nine, nullptr, 22);
    ASSERT_NE(b.arr, original);
    ASSERT_EQ(b.arr->length, 23);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(IsNumber(b.arr->items[i], i)) << i;
    EXPECT_TRUE(IsNumber(b.arr->items[20], 0.0));
    EXPECT_TRUE(IsNumber(b.arr->items[21], 0.0));
    EXPECT_TRUE(IsNumber(b.arr->items[22], 9.0));

    EXPECT_EQ(original->length, 20);
    EXPECT_EQ(original->capacity, originalCapacity);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(IsNumber(original->items[i], i)) << i;

    // The writer's copy keeps growing on its own.
    for (int32_t i = 23; i < 200; ++i) Variable_Assign(&b, &nine, nullptr, i);
    EXPECT_EQ(b.arr->length, 200);
    EXPECT_EQ(original->length, 20);
    RValue_Free(&b);
    RValue_Free(&a);
}

// Growth leaves the block it moves to uncleared: the elements it reveals are set one by one,
// even where that block held other values a moment before (the pool hands the block just freed
// to the next request of its size, so the freed block below is the one the array moves to).
TEST_F(ArrayGrowthTest, GrowthOntoUsedMemoryRevealsZeros) {
    struct Path {
        const char* name;
        void (*write)(RValue* array, int32_t index);
    };
    const Path paths[] = {
        {"variable assignment",
         [](RValue* v, int32_t i) {
             RValue e = Real(99);
             Variable_Assign(v, &e, nullptr, i);
         }},
        {"element set",
         [](RValue* v, int32_t i) {
             RValue e = Real(99);
             Array_SetElement(v, &e, nullptr, i);
         }},
        {"element pointer for write",
         [](RValue* v, int32_t i) {
             RValue* cell = Array_GetElementPtrForWrite(v, i);
             ASSERT_NE(cell, nullptr);
             *cell = Real(99);
         }},
        {"resize", [](RValue* v, int32_t i) { RefArray_Resize(v->arr, i + 1); }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        RValue v = Numbers(16);
        ASSERT_EQ(v.arr->capacity, 16);
        // Used memory of the size the array grows to: numbers that are not 0.
        constexpr size_t kGrownBytes = 32 * sizeof(RValue);
        auto* used = static_cast<RValue*>(MEM_ALLOC_UNCLEARED(kGrownBytes));
        for (int i = 0; i < 32; ++i) used[i] = Real(-1);
        MemoryManager::Free(used);

        path.write(&v, 20);
        ASSERT_EQ(v.arr->length, 21);
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(IsNumber(v.arr->items[i], i)) << i;
        for (int i = 16; i < 20; ++i) EXPECT_TRUE(IsNumber(v.arr->items[i], 0.0)) << i;
        if (std::strcmp(path.name, "resize") != 0) EXPECT_TRUE(IsNumber(v.arr->items[20], 99.0));
        else EXPECT_TRUE(IsNumber(v.arr->items[20], 0.0));
        RValue_Free(&v);
    }
}

TEST_F(ArrayGrowthTest, TheLargestIndexIsStillRefusedWithSpareRoom) {
    RValue v = Numbers(10);
    const int32_t capacity = v.arr->capacity;
    const RValue* block = v.arr->items;
    RValue one = Real(1);
    for (int32_t index : {INT32_MAX, ARRAY_MAX_LENGTH}) {
        SCOPED_TRACE(index);
        ArrayIndexError_Clear();
        Variable_Assign(&v, &one, nullptr, index);
        EXPECT_TRUE(g_ArrayIndexError.set);
        EXPECT_EQ(g_ArrayIndexError.index, index);
        EXPECT_EQ(g_ArrayIndexError.length, 10);

        ArrayIndexError_Clear();
        EXPECT_FALSE(RefArray_Grow(v.arr, index));
        EXPECT_TRUE(g_ArrayIndexError.set);
        EXPECT_EQ(Array_GetElementPtrForWrite(&v, index), nullptr);

        EXPECT_EQ(v.arr->length, 10);
        EXPECT_EQ(v.arr->capacity, capacity);
        EXPECT_EQ(v.arr->items, block);
    }
    RValue_Free(&v);
}

}  // namespace
