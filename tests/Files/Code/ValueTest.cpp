/*
 * Exercises the value cell, RValue, and the string and array records it points to, mostly by
 * counting references. Cells are filled by a maker, by a setter or field by field, then copied,
 * assigned and freed, while the test keeps a raw pointer to the shared record and reads its count
 * directly. Later cases look up names for reference types, assets and value kinds. Array cases
 * depend on two globals, the copy-on-write option and the current array owner, so a scope object
 * puts both back before the next test runs. Some release errors show up only in a sanitizer build,
 * since freed memory cannot be checked by an expectation.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Resource.h"
#include "support/ValueMakers.h"

namespace {

using namespace mbtest;

// Restores the copy-on-write option and the array owner that a test changes.
class CopyOnWriteScope {
public:
    // The initializer list saves both globals before the body overwrites the option. The owner is
    // only saved here: tests assign it themselves afterwards, and the destructor restores it even
    // when an ASSERT returns early.
    explicit CopyOnWriteScope(bool on) : m_saved(g_ArrayCopyOnWrite), m_owner(g_CurrentArrayOwner) {
        g_ArrayCopyOnWrite = on;
    }
    ~CopyOnWriteScope() {
        g_ArrayCopyOnWrite = m_saved;
        g_CurrentArrayOwner = m_owner;
    }

private:
    bool m_saved;
    int64_t m_owner;
};

TEST(ValueTest, ExactlyStringsArraysAndObjectsAreCounted) {
    struct Case {
        uint32_t kind;
        bool counted;
    };
    const Case cases[] = {
        {VALUE_REAL, false},  {VALUE_STRING, true},    {VALUE_ARRAY, true},  {VALUE_PTR, false},
        {VALUE_VEC3, false},  {VALUE_UNDEFINED, false}, {VALUE_OBJECT, true}, {VALUE_INT32, false},
        {VALUE_INT64, false}, {VALUE_ACCESSOR, false}, {VALUE_NULL, false},  {VALUE_BOOL, false},
        {VALUE_REF, false},   {VALUE_UNSET, false},
    };
    for (const Case& c : cases) EXPECT_EQ(RValue_IsCounted(c.kind), c.counted) << "kind " << c.kind;
}

// A value declared without one is undefined whatever its memory held before: a setter drops
// what the cell holds first, and must never take stale bytes for a string or an array to release.
TEST(ValueTest, AValueDeclaredWithoutOneIsUndefinedWhateverItsMemoryHeld) {
    CopyOnWriteScope scope(true);
    RefString* text = RefString_Create("held elsewhere");
    RefArray* array = RefArray_Create();
    // These cells refer to the two records without adding a reference, so the counts of 1 checked
    // at the end show that no setter released them.
    const RValue stale[] = {Bits(VALUE_STRING, reinterpret_cast<int64_t>(text)),
                            Bits(VALUE_ARRAY, reinterpret_cast<int64_t>(array))};
    for (const RValue& before : stale) {
        // Room for two cells, both filled with the stale bytes: the first is for a plain placement
        // new, the second for the array form.
        alignas(RValue) unsigned char memory[2 * sizeof(RValue)];
        std::memcpy(memory, &before, sizeof before);
        std::memcpy(memory + sizeof before, &before, sizeof before);
        // Written without parentheses or braces, so the language does not zero the memory first.
        // The defaults have to come from the type's own construction, or the stale kind and
        // pointer would survive.
        RValue* one = new (memory) RValue;
        EXPECT_EQ(one->kind, static_cast<uint32_t>(VALUE_UNDEFINED)) << Describe(before);
        EXPECT_EQ(one->flags, 0u);
        EXPECT_EQ(one->v64, 0);
        RValue_SetReal(one, 1);
        RValue* two = new (memory + sizeof before) RValue[1];
        EXPECT_EQ(two->kind, static_cast<uint32_t>(VALUE_UNDEFINED)) << Describe(before);
        RValue_SetString(two, "x");
        RValue_Free(two);
    }
    EXPECT_EQ(text->refCount, 1);
    EXPECT_EQ(array->refCount, 1);
    EXPECT_EQ(array->owner, 0);  // nothing took it for a reference it could claim
    RefString_Release(text);
}

TEST(ValueTest, CopiesShareOneStringUntilTheLastReleases) {
    RValue a = String("hello");
    // Kept apart from the cell because freeing a clears its pointer. The count then runs 1, 2
    // after the copy, 3 after the assignment, 2 and 1 as a and b are freed, and 0 with c.
    RefString* record = a.str;
    RValue b;
    RValue_Copy(&b, &a);
    EXPECT_EQ(b.str, record);
    EXPECT_EQ(record->refCount, 2);

    RValue c = Real(1.0);
    RValue_Assign(&c, &b);
    EXPECT_EQ(record->refCount, 3);

    RValue_Free(&a);
    EXPECT_EQ(a.str, nullptr);
    EXPECT_EQ(a.kind, VALUE_STRING);  // the kind is left to the caller
    RValue_Free(&b);
    EXPECT_EQ(record->refCount, 1);
    EXPECT_STREQ(RValue_GetText(&c), "hello");
    RValue_Free(&c);  // last holder: the sanitizer build sees record and text freed
}

TEST(ValueTest, NullStringRecordCopiesWithoutCounting) {
    RValue a;
    a.str = nullptr;
    // A nonzero flag value makes it visible that the copy carries the flags along with the null
    // pointer.
    a.flags = 0x4;
    a.kind = VALUE_STRING;
    RValue b = Real(3.0);
    RValue_Copy(&b, &a);
    EXPECT_EQ(b.kind, VALUE_STRING);
    EXPECT_EQ(b.str, nullptr);
    EXPECT_EQ(b.flags, 0x4u);
    RValue_Free(&b);
}

TEST(ValueTest, AssigningACellToItselfKeepsItsString) {
    RValue a = String("self");
    RefString* record = a.str;
    // The cell holds the only reference, so releasing the old value before taking the new one
    // would drop the count from 1 to 0 and free the text about to be kept.
    RValue_Assign(&a, &a);
    EXPECT_EQ(a.str, record);
    EXPECT_EQ(record->refCount, 1);
    EXPECT_STREQ(RValue_GetText(&a), "self");
    RValue_Free(&a);
}

TEST(ValueTest, UnownedTextOutlivesItsRecord) {
    static char text[] = "static text";
    // The record comes from new but its text is a static array, which must not be handed to a
    // deallocator when the last reference goes.
    auto* record = new RefString{text, 1, -1};
    RValue v;
    v.str = record;
    v.flags = 0;
    v.kind = VALUE_STRING;
    RValue_Free(&v);  // freeing the static text would be caught by the sanitizer build
    EXPECT_STREQ(text, "static text");
}

// Empty and one-byte ASCII texts are shared records of the run: however many references come and
// go, the record and its text stay; any other text gets a record of its own.
TEST(ValueTest, SharedShortTextsOutliveEveryRelease) {
    RefString* a = RefString_Shared("a", 1);
    EXPECT_EQ(RefString_Shared("a", 1), a);
    // These two releases match the two requests above. The loop then asks for "a" again and must
    // still find its text intact.
    RefString_Release(a);
    RefString_Release(a);
    // The first pair spells out its type so that the list's element type can be deduced; the later
    // braces convert to it.
    for (const auto& [text, length] : {std::pair<const char*, size_t>{"", 0}, {"a", 1}}) {
        RefString* s = RefString_Shared(text, length);
        EXPECT_EQ(s->length, static_cast<int32_t>(length));
        EXPECT_STREQ(s->text, text);
        RefString_Release(s);
    }
    // Three near misses: one byte above the ASCII range, two bytes, and a single NUL byte, whose
    // length of 1 sets it apart from the empty text.
    for (const auto& [text, length] : {std::pair<const char*, size_t>{"\xE9", 1}, {"ab", 2}, {"\0", 1}}) {
        RefString* s = RefString_Shared(text, length);
        EXPECT_EQ(s->refCount, 1);
        // Compared by length, because a C string comparison would stop at the NUL byte and see an
        // empty text.
        EXPECT_EQ(std::string(s->text, static_cast<size_t>(s->length)), std::string(text, length));
        RefString_Release(s);  // a record of its own is freed: the sanitizer build checks
    }
}

struct Counted : COwnedPointer {
    // The counter lives outside the object so that it can still be read after the deletion.
    explicit Counted(int* deletions) : m_deletions(deletions) {}
    ~Counted() override { ++*m_deletions; }
    int* m_deletions;
};

TEST(ValueTest, OnlyOwnedPointersAreDeletedAndOnlyOnce) {
    int deletions = 0;
    // Lives on the stack, so a delete through the cell would be invalid. Its own destructor adds
    // to the counter only at the end of the test, after the last check.
    Counted borrowed(&deletions);
    RValue v;
    v.ptr = &borrowed;
    v.flags = 0;
    v.kind = VALUE_PTR;
    RValue_Free(&v);
    EXPECT_EQ(deletions, 0);

    v.ptr = new Counted(&deletions);
    v.flags = RVALUE_FLAG_OWNED_PTR;
    RValue_Free(&v);
    EXPECT_EQ(deletions, 1);
    RValue_Free(&v);  // a second free must not delete again
    EXPECT_EQ(deletions, 1);
}

TEST(ValueTest, ArrayCountsAndOwnerOnlyWithCopyOnWrite) {
    {
        CopyOnWriteScope scope(false);
        RefArray* array = RefArray_Create();
        ASSERT_NE(array->proxy, nullptr);
        EXPECT_EQ(array->proxy->kind, OBJECT_KIND_ARRAY);
        // With the option off, this owner must not reach the array: the copy and the free below
        // leave it at 0.
        g_CurrentArrayOwner = 77;
        RValue a;
        a.arr = array;
        a.flags = 0;
        a.kind = VALUE_ARRAY;
        RValue b;
        RValue_Copy(&b, &a);
        RValue_Free(&b);
        EXPECT_EQ(array->refCount, 0);
        EXPECT_EQ(array->owner, 0);
    }
    {
        CopyOnWriteScope scope(true);
        RefArray* array = RefArray_Create();
        EXPECT_EQ(array->refCount, 1);
        RValue a;
        a.arr = array;
        a.flags = 0;
        a.kind = VALUE_ARRAY;
        // The array has no owner yet, so the copy made under 42 both raises the count from 1 to 2
        // and records 42.
        g_CurrentArrayOwner = 42;
        RValue b;
        RValue_Copy(&b, &a);
        EXPECT_EQ(array->refCount, 2);
        EXPECT_EQ(array->owner, 42);  // the first copy claims the ownerless array
        g_CurrentArrayOwner = 43;
        RValue_Free(&b);
        EXPECT_EQ(array->refCount, 1);
        EXPECT_EQ(array->owner, 42);  // an owner once taken stays

        RefArray* dropped = RefArray_Create();
        RValue c;
        c.arr = dropped;
        c.flags = 0;
        c.kind = VALUE_ARRAY;
        // The count falls from 1 to 0, yet the array can still be read below because reaching zero
        // does not free it.
        RValue_Free(&c);
        EXPECT_EQ(dropped->owner, 43);  // dropping a reference also claims it
        EXPECT_EQ(dropped->refCount, 0);
        EXPECT_EQ(dropped->proxy->array, dropped);  // nothing is freed by the count
    }
}

TEST(ValueTest, NullArrayCopiesAsNull) {
    // Copy-on-write is on so that the copy would count the array, which it must not try through a
    // null pointer.
    CopyOnWriteScope scope(true);
    RValue a;
    a.arr = nullptr;
    a.flags = 0;
    a.kind = VALUE_ARRAY;
    RValue b = Real(1.0);
    RValue_Copy(&b, &a);
    EXPECT_EQ(b.kind, VALUE_ARRAY);
    EXPECT_EQ(b.arr, nullptr);
    RValue_Free(&b);
}

TEST(ValueTest, SetStringFamily) {
    // A null text still gives a record.
    RValue v = Real(1.0);
    v.flags = 0x7;
    RValue_SetString(&v, nullptr);
    ASSERT_EQ(v.kind, VALUE_STRING);
    ASSERT_NE(v.str, nullptr);
    EXPECT_EQ(v.str->text, nullptr);
    EXPECT_EQ(v.str->refCount, 1);
    EXPECT_EQ(v.str->length, 0);
    EXPECT_EQ(v.flags, 0u);  // SetString clears the flags

    // Replacing the text with a piece of itself.
    RValue_SetString(&v, "abcdef");
    // The new text points into the record being replaced, so it has to be copied before that
    // record is released. Skipping two letters of "abcdef" leaves "cdef", length 4.
    RValue_SetString(&v, RValue_GetText(&v) + 2);
    EXPECT_STREQ(RValue_GetText(&v), "cdef");
    EXPECT_EQ(v.str->length, 4);
    RValue_Free(&v);

    RValue w;
    w.flags = 0x5;
    // Unlike RValue_SetString, this leaves the flags as it finds them.
    RValue_InitString(&w, "kept flags");
    EXPECT_EQ(w.flags, 0x5u);
    EXPECT_STREQ(RValue_GetText(&w), "kept flags");
    RValue_Free(&w);
}

TEST(ValueTest, ReadingAStoredStringLeavesItWithItsHolder) {
    RefString* caption = RefString_Create("Score: ");
    // Each round must take a reference before giving one back. Otherwise the first free would
    // release the caption's only reference and the second round would read freed text.
    for (int i = 0; i < 2; ++i) {
        RValue read = Real(0.0);
        RValue_SetStringFromRef(&read, caption);
        EXPECT_STREQ(RValue_GetText(&read), "Score: ");
        RValue_Free(&read);
    }
    EXPECT_EQ(caption->refCount, 1);
    EXPECT_STREQ(caption->text, "Score: ");
    RefString_Release(caption);

    RValue none = String("old");
    RValue_SetStringFromRef(&none, nullptr);
    EXPECT_EQ(none.kind, VALUE_STRING);
    EXPECT_EQ(none.str, nullptr);
}

TEST(ValueTest, RefTypeNames) {
    struct Case {
        int32_t tag;
        const char* name;
    };
    const Case cases[] = {{0x4000002, "dbgref"},  {0x7, "unknown"},          {0x100000d, "tileset"},
                          {0x4000001, "instance"}, {0x2000020, "ds_priority"}, {0x8000006, "layer"}};
    for (const Case& c : cases) EXPECT_STREQ(RefType_GetName(c.tag), c.name);
    EXPECT_EQ(RefType_FromName("tileset"), 0x100000d);
    EXPECT_EQ(RefType_FromName("object"), 0x1000000);
    EXPECT_EQ(RefType_FromName("Tileset"), -1);  // exact case
    // The name given for an unmatched tag such as 0x7 is not itself a type name, so it does not
    // map back.
    EXPECT_EQ(RefType_FromName("unknown"), -1);
}

TEST(ValueTest, UnknownAssetNameGivesMinusOne) {
    RValue v = String("previous");
    RValue_Free(&v);
    // The freed cell still has the string kind, and now stale flags too, so a failed lookup has to
    // write the kind, the number and the flags.
    v.flags = 0x3;
    EXPECT_FALSE(Asset_GetRefByName("spr_no_such_asset", &v));
    EXPECT_EQ(v.kind, VALUE_REAL);
    EXPECT_EQ(v.val, -1.0);
    EXPECT_EQ(v.flags, 0u);
}

TEST(ValueTest, KindNames) {
    struct Case {
        uint32_t kind;
        const char* name;
    };
    const Case cases[] = {{VALUE_REAL, "number"}, {VALUE_UNDEFINED, "undefined"}, {VALUE_BOOL, "bool"},
                          {VALUE_REF, "ref"},      {VALUE_UNSET, "unknown"},        {16, "unknown"},
                          {VALUE_INT64, "int64"},  {VALUE_ITERATOR, "iterator"}};
    for (const Case& c : cases) {
        RValue v;
        // A zero payload is enough for these kinds. Objects are tested separately below, because
        // their name depends on the object pointed to.
        v.v64 = 0;
        v.flags = 0;
        v.kind = c.kind;
        EXPECT_STREQ(RValue_GetKindName(&v), c.name) << c.kind;
    }
    CMethodObject* method = new CMethodObject();
    CManagedObject* plain = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    RValue v;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    v.obj = method;
    EXPECT_STREQ(RValue_GetKindName(&v), "method");
    v.obj = plain;
    EXPECT_STREQ(RValue_GetKindName(&v), "struct");
    // The cell was filled by hand and is never freed, so both objects are given back directly.
    FreeManagedObject(method);
    FreeManagedObject(plain);
}

}  // namespace
