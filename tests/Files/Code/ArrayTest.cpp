// Arrays: growth, index errors, copy-on-write between scopes, immutability and accessors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "support/RaisedError.h"
#include "support/ValueMakers.h"
#include "ArrayFixture.h"

namespace {

using namespace mbtest;
using testing::HasSubstr;

bool IsNumber(const RValue& v, double d) { return v.kind == VALUE_REAL && v.val == d; }

class ArrayTest : public ArrayFixture {};

TEST_F(ArrayTest, WritingPastTheEndGrowsWithZeros) {
    RValue v = Undefined();
    RValue seven = Real(7);
    Variable_Assign(&v, &seven, nullptr, 5);
    ASSERT_EQ(v.kind, VALUE_ARRAY);
    ASSERT_EQ(v.arr->length, 6);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(IsNumber(v.arr->items[i], 0.0)) << i;
    EXPECT_TRUE(IsNumber(v.arr->items[5], 7.0));
    RValue_Free(&v);
}

TEST_F(ArrayTest, OutOfRangeReadsRecordTheIndexError) {
    RValue v = Numbers(3);
    struct Case {
        int32_t index;
        int32_t length;
    };
    for (Case c : {Case{-1, 3}, Case{3, 3}, Case{INT32_MAX, 3}}) {
        SCOPED_TRACE(c.index);
        ArrayIndexError_Clear();
        RValue result = String("old");
        EXPECT_FALSE(Array_GetElement(&result, &v, nullptr, c.index, false, false));
        EXPECT_TRUE(IsNumber(result, 0.0));
        EXPECT_TRUE(g_ArrayIndexError.set);
        EXPECT_EQ(g_ArrayIndexError.index, c.index);
        EXPECT_EQ(g_ArrayIndexError.length, c.length);
    }
    RValue result = Undefined();
    EXPECT_TRUE(Array_GetElement(&result, &v, nullptr, 2, false, false));
    EXPECT_TRUE(IsNumber(result, 2.0));
    EXPECT_EQ(g_LastWrittenArray, nullptr);
    RValue_Free(&v);
}

TEST_F(ArrayTest, WritesAtTheLargestIndicesAreRefusedNotWrapped) {
    RValue v = Numbers(2);
    RValue one = Real(1);
    for (int32_t index : {INT32_MAX, INT32_MAX - 1}) {
        SCOPED_TRACE(index);
        ArrayIndexError_Clear();
        Variable_Assign(&v, &one, nullptr, index);
        EXPECT_EQ(v.arr->length, 2);
        EXPECT_TRUE(g_ArrayIndexError.set);
        EXPECT_EQ(g_ArrayIndexError.index, index);

        RValue result = Undefined();
        EXPECT_FALSE(Array_GetElement(&result, &v, nullptr, index, true, true));
        EXPECT_EQ(v.arr->length, 2);
        EXPECT_EQ(Array_GetElementPtrForWrite(&v, index), nullptr);
        EXPECT_EQ(v.arr->length, 2);
    }
    // A negative index writes nothing and is recorded.
    ArrayIndexError_Clear();
    Variable_Assign(&v, &one, nullptr, -4);
    EXPECT_EQ(v.arr->length, 2);
    EXPECT_EQ(g_ArrayIndexError.index, -4);
    EXPECT_EQ(g_ArrayIndexError.length, 2);
    EXPECT_EQ(Array_GetElementPtrForWrite(&v, -1), nullptr);
    RValue_Free(&v);
}

TEST_F(ArrayTest, NumbersStoredIntoSpareRoomAndOverOtherKinds) {
    RValue v = Undefined();
    RValue zero = Real(0);
    Variable_Assign(&v, &zero, nullptr, 2);
    ASSERT_GT(v.arr->capacity, 4);

    // A string element overwritten by a number lets go of its text.
    RValue text = String("held");
    Variable_Assign(&v, &text, nullptr, 1);
    EXPECT_EQ(text.str->refCount, 2);
    RValue five = Int32(5);
    Variable_Assign(&v, &five, nullptr, 1);
    EXPECT_EQ(text.str->refCount, 1);
    EXPECT_EQ(v.arr->items[1].kind, VALUE_INT32);
    RValue_Free(&text);

    // An append into spare room takes the value's kind and flags, whatever the slot held before.
    std::memset(static_cast<void*>(&v.arr->items[3]), 0x5A, sizeof(RValue));
    RValue truth = Bool(true);
    truth.flags = RVALUE_FLAG_ENUMERABLE;
    Variable_Assign(&v, &truth, nullptr, 3);
    ASSERT_EQ(v.arr->length, 4);
    EXPECT_EQ(v.arr->items[3].kind, VALUE_BOOL);
    EXPECT_EQ(v.arr->items[3].flags, RVALUE_FLAG_ENUMERABLE);
    EXPECT_EQ(v.arr->items[3].val, 1.0);

    // The growth limit holds even where the block has room.
    const int32_t savedLimit = g_ArrayGrowLimit;
    g_ArrayGrowLimit = 4;
    ArrayIndexError_Clear();
    Variable_Assign(&v, &five, nullptr, 4);
    g_ArrayGrowLimit = savedLimit;
    EXPECT_EQ(v.arr->length, 4);
    EXPECT_TRUE(g_ArrayIndexError.set);
    EXPECT_EQ(g_ArrayIndexError.index, 4);

    // Past the end by more than one the gap is still zeros.
    Variable_Assign(&v, &five, nullptr, 6);
    ASSERT_EQ(v.arr->length, 7);
    EXPECT_TRUE(IsNumber(v.arr->items[4], 0.0));
    EXPECT_TRUE(IsNumber(v.arr->items[5], 0.0));
    RValue_Free(&v);
}

TEST_F(ArrayTest, TwoDimensionalWriteCreatesTheRow) {
    RValue v = Undefined();
    RValue result = Undefined();
    ASSERT_TRUE(Array_GetElement(&result, &v, nullptr, 2, true, true));
    ASSERT_EQ(v.kind, VALUE_ARRAY);
    ASSERT_EQ(v.arr->length, 3);
    ASSERT_EQ(result.kind, VALUE_PTR);
    EXPECT_EQ(result.flags, 0u);
    RValue* row = static_cast<RValue*>(result.ptr);
    EXPECT_EQ(row, &v.arr->items[2]);
    ASSERT_EQ(row->kind, VALUE_ARRAY);
    EXPECT_EQ(row->arr->length, 0);
    EXPECT_EQ(g_LastWrittenArray, v.arr->proxy);

    RValue x = String("x");
    Array_SetElement(row, &x, nullptr, 3);
    EXPECT_EQ(row->arr->length, 4);
    EXPECT_STREQ(RValue_GetText(&row->arr->items[3]), "x");
    RValue_Free(&x);
    RValue_Free(&v);
}

TEST_F(ArrayTest, AssigningAnElementOfTheSameArrayAcrossGrowth) {
    RValue v = Undefined();
    RValue s = String("first");
    Variable_Assign(&v, &s, nullptr, 0);
    RValue_Free(&s);
    // The source lies in the block that the growth replaces.
    Variable_Assign(&v, &v.arr->items[0], nullptr, 10);
    ASSERT_EQ(v.arr->length, 11);
    EXPECT_STREQ(RValue_GetText(&v.arr->items[10]), "first");
    EXPECT_EQ(v.arr->items[0].str, v.arr->items[10].str);
    EXPECT_EQ(v.arr->items[0].str->refCount, 2);

    // A variable assigned into an element of itself while it becomes an array.
    RValue t = String("self");
    Variable_Assign(&t, &t, nullptr, 1);
    ASSERT_EQ(t.kind, VALUE_ARRAY);
    EXPECT_STREQ(RValue_GetText(&t.arr->items[1]), "self");
    RValue_Free(&t);
    RValue_Free(&v);
}

TEST_F(ArrayTest, CopyOnWriteGivesTheWritingScopeItsOwnArray) {
    for (bool copyOnWrite : {true, false}) {
        SCOPED_TRACE(copyOnWrite ? "copy-on-write" : "shared");
        g_ArrayCopyOnWrite = copyOnWrite;
        g_CurrentArrayOwner = 100;  // scope A
        RValue a = Numbers(3);
        RefArray* original = a.arr;

        g_CurrentArrayOwner = 200;  // scope B receives it and writes through its own variable
        RValue b;
        RValue_Copy(&b, &a);
        RValue nine = Real(9);
        Variable_Assign(&b, &nine, nullptr, 5);

        if (copyOnWrite) {
            EXPECT_NE(b.arr, original);
            EXPECT_EQ(b.arr->owner, 200);
            EXPECT_EQ(b.arr->length, 6);
            EXPECT_EQ(a.arr, original);
            EXPECT_EQ(original->length, 3);
            EXPECT_EQ(original->refCount, 1);
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(IsNumber(original->items[i], i));
            // The copy is the writer's: its next write goes straight in.
            RefArray* copy = b.arr;
            Variable_Assign(&b, &nine, nullptr, 0);
            EXPECT_EQ(b.arr, copy);
        } else {
            EXPECT_EQ(b.arr, original);
            EXPECT_EQ(original->length, 6);
            EXPECT_TRUE(IsNumber(original->items[5], 9.0));
        }

        // The owning scope writes in place.
        g_CurrentArrayOwner = 100;
        Variable_Assign(&a, &nine, nullptr, 1);
        EXPECT_EQ(a.arr, original);
        RValue_Free(&b);
        RValue_Free(&a);
    }
}

TEST_F(ArrayTest, CopyOnWriteOfARowFetchedForWriting) {
    g_ArrayCopyOnWrite = true;
    g_CurrentArrayOwner = 100;
    RValue a = Numbers(2);
    RefArray* original = a.arr;
    g_CurrentArrayOwner = 200;
    RValue b;
    RValue_Copy(&b, &a);
    RValue result = Undefined();
    ASSERT_TRUE(Array_GetElement(&result, &b, nullptr, 4, true, true));
    EXPECT_NE(b.arr, original);
    EXPECT_EQ(b.arr->length, 5);
    EXPECT_EQ(original->length, 2);
    EXPECT_EQ(static_cast<RValue*>(result.ptr), &b.arr->items[4]);
    RValue_Free(&b);
    RValue_Free(&a);
}

TEST_F(ArrayTest, PlainAssignmentSharesAndClaimsTheOwner) {
    g_ArrayCopyOnWrite = true;
    g_CurrentArrayOwner = 0;
    RValue a = Numbers(1);
    EXPECT_EQ(a.arr->owner, 0);
    g_CurrentArrayOwner = 300;
    RValue b = Numbers(1);
    Variable_Assign(&b, &a, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(b.arr, a.arr);
    EXPECT_EQ(a.arr->owner, 300);
    RValue_Free(&b);
    RValue_Free(&a);
}

TEST_F(ArrayTest, ImmutableArraysRefuseWrites) {
    RValue v = Numbers(2);
    v.arr->flags |= REFARRAY_FLAG_IMMUTABLE;
    RValue nine = Real(9);
    EXPECT_THAT(Raised([&] { Variable_Assign(&v, &nine, nullptr, 0); }),
                HasSubstr("Unable to write to immutable array"));
    EXPECT_THAT(Raised([&] { Array_GetElementPtrForWrite(&v, 0); }), HasSubstr("Unable to write to immutable array"));

    // With errors suppressed the report returns, and still nothing is written.
    g_ErrorState.suppressed = true;
    Variable_Assign(&v, &nine, nullptr, 0);
    Variable_Assign(&v, &nine, nullptr, 7);
    EXPECT_EQ(Array_GetElementPtrForWrite(&v, 0), nullptr);
    EXPECT_TRUE(g_ErrorState.flag);
    EXPECT_EQ(v.arr->length, 2);
    EXPECT_TRUE(IsNumber(v.arr->items[0], 0.0));

    // Fetching a row for writing may neither grow it nor replace an element by a new row.
    RValue result = Undefined();
    EXPECT_FALSE(Array_GetElement(&result, &v, nullptr, 5, true, true));
    EXPECT_FALSE(Array_GetElement(&result, &v, nullptr, 0, true, true));
    EXPECT_EQ(v.arr->length, 2);
    EXPECT_TRUE(IsNumber(v.arr->items[0], 0.0));
    g_ErrorState.suppressed = false;

    // A row that exists is still handed out: the write lands in the row, not in this array.
    RValue row = Numbers(1);
    v.arr->flags = 0;
    Variable_Assign(&v, &row, nullptr, 1);
    v.arr->flags |= REFARRAY_FLAG_IMMUTABLE;
    EXPECT_TRUE(Array_GetElement(&result, &v, nullptr, 1, true, true));
    EXPECT_EQ(result.ptr, &v.arr->items[1]);
    RValue_Free(&row);
    RValue_Free(&v);
}

TEST_F(ArrayTest, IndexingWhatIsNoArray) {
    RValue number = Real(4);
    RValue result = Undefined();
    EXPECT_THAT(Raised([&] { Array_GetElement(&result, &number, nullptr, 0, false, false); }),
                HasSubstr("trying to index a variable which is not an array"));
    g_ErrorState.suppressed = true;
    EXPECT_TRUE(Array_GetElement(&result, &number, nullptr, 0, false, false));
    EXPECT_TRUE(IsNumber(result, 4.0));
    g_ErrorState.suppressed = false;

    // Without an index the value itself is the result.
    RValue s = String("whole");
    EXPECT_TRUE(Array_GetElement(&result, &s, nullptr, ARRAY_INDEX_NONE, false, false));
    EXPECT_EQ(result.str, s.str);
    RValue_Free(&result);
    RValue_Free(&s);

    RValue unset;
    RValue_SetUnset(&unset);
    EXPECT_THAT(Raised([&] { Array_GetElementPtr(&unset, 0); }), HasSubstr("ARRAY argument is unset"));
    RValue v = Numbers(2);
    EXPECT_EQ(Array_GetElementPtr(&v, 1), &v.arr->items[1]);
    EXPECT_EQ(Array_GetElementPtr(&v, 2), nullptr);
    EXPECT_EQ(Array_GetElementPtr(&number, 0), nullptr);
    RValue_Free(&v);
}

struct AccessorLog {
    int gets = 0;
    int sets = 0;
    int64_t index = 0;
    double stored = 0;
    CManagedObject* self = nullptr;
};
AccessorLog g_accessorLog;

void LoggingGetter(CManagedObject* self, CManagedObject*, RValue& result, int, RValue** arguments) {
    ++g_accessorLog.gets;
    g_accessorLog.index = arguments[0]->v64;
    g_accessorLog.self = self;
    result = Real(55);
}

void LoggingSetter(CManagedObject* self, CManagedObject*, RValue&, int, RValue** arguments) {
    ++g_accessorLog.sets;
    g_accessorLog.stored = arguments[0]->val;
    g_accessorLog.index = arguments[1]->v64;
    g_accessorLog.self = self;
}

TEST_F(ArrayTest, AccessorsAreReadAndWrittenThroughTheirFunctions) {
    g_accessorLog = AccessorLog{};
    CManagedObject* self = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    RValue accessor = Undefined();
    RValue_MakePropertyAccessor(&accessor, nullptr, &LoggingGetter, &LoggingSetter);

    RValue v = Numbers(3);
    Variable_Assign(&v, &accessor, nullptr, 1);
    RValue result = Undefined();
    EXPECT_TRUE(Array_GetElement(&result, &v, self, 1, false, false));
    EXPECT_TRUE(IsNumber(result, 55.0));
    EXPECT_EQ(g_accessorLog.gets, 1);
    EXPECT_EQ(g_accessorLog.index, 1);
    EXPECT_EQ(g_accessorLog.self, self);

    // A write to the element goes to the setter; the accessor stays.
    RValue eight = Real(8);
    Variable_Assign(&v, &eight, self, 1);
    EXPECT_EQ(g_accessorLog.sets, 1);
    EXPECT_EQ(g_accessorLog.stored, 8.0);
    EXPECT_EQ(g_accessorLog.index, 1);
    EXPECT_TRUE(RValue_IsPropertyAccessor(&v.arr->items[1]));

    // An accessor variable read with or without an index.
    EXPECT_TRUE(Array_GetElement(&result, &accessor, self, ARRAY_INDEX_NONE, false, false));
    EXPECT_EQ(g_accessorLog.index, INT32_MIN);
    EXPECT_TRUE(Array_GetElement(&result, &accessor, self, 4, false, false));
    EXPECT_EQ(g_accessorLog.index, 4);
    EXPECT_EQ(g_accessorLog.gets, 3);

    // With neither a context nor a self there is no target.
    EXPECT_THAT(Raised([&] { Array_GetElement(&result, &accessor, nullptr, 0, false, false); }),
                HasSubstr("Dynamically bound property called with NULL self"));
    RValue_Free(&v);
}

TEST_F(ArrayTest, CopyRangeAndDeepCopy) {
    g_ArrayCopyOnWrite = true;
    g_CurrentArrayOwner = 100;
    RValue row = Numbers(1);
    RValue s = String("s");
    RValue v = Numbers(4);
    Variable_Assign(&v, &s, nullptr, 1);
    Variable_Assign(&v, &row, nullptr, 2);
    RefArray* source = v.arr;
    const int32_t refCount = source->refCount;

    g_CurrentArrayOwner = 200;
    RefArray* part = RefArray_CopyRange(source, 1, 2);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->length, 2);
    EXPECT_EQ(part->owner, 200);
    EXPECT_EQ(part->items[0].str, s.str);
    EXPECT_EQ(part->items[1].arr, row.arr);
    EXPECT_EQ(source->refCount, refCount - 1);
    EXPECT_EQ(RefArray_CopyRange(nullptr, 0, ARRAY_COPY_ALL), nullptr);
    RefArray* whole = RefArray_CopyRange(source, 0, ARRAY_COPY_ALL);
    EXPECT_EQ(whole->length, 4);

    // A deep copy: a new top-level array, elements shared; the source keeps its count.
    RValue copy;
    const int32_t before = source->refCount;
    const int32_t strings = s.str->refCount;
    RValue_CopyArrayDeep(&copy, &v);
    ASSERT_EQ(copy.kind, VALUE_ARRAY);
    EXPECT_NE(copy.arr, source);
    EXPECT_EQ(copy.arr->length, 4);
    EXPECT_EQ(copy.arr->items[2].arr, row.arr);
    EXPECT_EQ(source->refCount, before);
    EXPECT_EQ(s.str->refCount, strings + 1);
    RValue sCopy;
    RValue_CopyArrayDeep(&sCopy, &s);
    EXPECT_EQ(sCopy.str, s.str);

    // The copies' elements stay with them: arrays are the collector's to free.
    for (RValue* r : {&sCopy, &copy, &v, &s, &row}) RValue_Free(r);
}

TEST_F(ArrayTest, ElementPointerForWriteMakesAnArray) {
    RValue v = String("gone");
    RValue* element = Array_GetElementPtrForWrite(&v, 3);
    ASSERT_EQ(v.kind, VALUE_ARRAY);
    EXPECT_EQ(v.arr->length, 4);
    EXPECT_EQ(element, &v.arr->items[3]);
    EXPECT_EQ(v.arr->owner, g_CurrentArrayOwner);
    EXPECT_EQ(Array_GetElementPtrForWrite(&v, 1), &v.arr->items[1]);
    EXPECT_EQ(v.arr->length, 4);
    RValue_Free(&v);
}

}  // namespace

namespace {

// An object owns the arrays made while it ran for as long as it lives. Objects are recycled at
// once (a Locals struct freed at its return, a struct the collector swept, both reused by the
// next struct made): the one at the same address afterwards must not write into them in place.
TEST_F(ArrayTest, ARecycledObjectDoesNotOwnTheArraysOfTheOneBefore) {
    g_ArrayCopyOnWrite = true;
    CManagedObject* first = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_CurrentArrayOwner = ArrayOwner_Of(first);
    RValue kept = Numbers(3);
    RefArray* original = kept.arr;
    RValue passed;
    RValue_Copy(&passed, &kept);
    GC_ForgetObject(first);
    FreeManagedObject(first);

    CManagedObject* second = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    ASSERT_EQ(second, first) << "the free list hands the same memory back";
    g_CurrentArrayOwner = ArrayOwner_Of(second);
    RValue nine = Real(9);
    Variable_Assign(&passed, &nine, nullptr, 0);
    EXPECT_NE(passed.arr, original);
    EXPECT_TRUE(IsNumber(original->items[0], 0.0));
    EXPECT_NE(original->owner, g_CurrentArrayOwner);
    RValue_Free(&passed);
    RValue_Free(&kept);
    GC_ForgetObject(second);
    FreeManagedObject(second);
}

// When the serials run out every object is numbered again: a live owner keeps its arrays, the
// arrays of an object that is gone belong to nobody, and no two objects share a number.
TEST_F(ArrayTest, RenumberingKeepsOwnersAndDropsTheGone) {
    g_ArrayCopyOnWrite = true;
    CManagedObject* live = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    CManagedObject* gone = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    g_CurrentArrayOwner = ArrayOwner_Of(live);
    RValue ownedByLive = Numbers(2);
    g_CurrentArrayOwner = ArrayOwner_Of(gone);
    RValue ownedByGone = Numbers(2);
    GC_ForgetObject(gone);
    FreeManagedObject(gone);
    g_CurrentArrayOwner = ArrayOwner_Of(live);

    ObjectTable_SetNextSerial(0);  // the serials ran out: the next object numbers them again
    CManagedObject* next = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    EXPECT_NE(next->ownerSerial, 0u);
    EXPECT_NE(ArrayOwner_Of(next), ArrayOwner_Of(live));
    EXPECT_EQ(g_CurrentArrayOwner, ArrayOwner_Of(live)) << "the running owner follows its object";
    EXPECT_EQ(ownedByLive.arr->owner, ArrayOwner_Of(live));
    EXPECT_EQ(ownedByGone.arr->owner, ARRAY_OWNER_GONE);

    // The live owner still writes in place into a shared array of its own.
    RValue shared;
    RValue_Copy(&shared, &ownedByLive);
    RefArray* original = ownedByLive.arr;
    RValue nine = Real(9);
    Variable_Assign(&shared, &nine, nullptr, 0);
    EXPECT_EQ(shared.arr, original);

    for (RValue* v : {&shared, &ownedByLive, &ownedByGone}) RValue_Free(v);
    for (CManagedObject* o : {live, next}) {
        GC_ForgetObject(o);
        FreeManagedObject(o);
    }
}

}  // namespace
