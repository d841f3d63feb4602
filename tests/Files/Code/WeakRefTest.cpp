// Weak references, the object container, built-in struct classes and the instance registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "GCFixture.h"
#include "support/RaisedError.h"

namespace {

class WeakRefTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        g_ErrorState = ErrorState{};
    }

    // What weak_ref_create does.
    static WeakRef* MakeWeakRef(CManagedObject* target) {
        auto* ref = new WeakRef();
        ref->SetTarget(target);
        WeakRef_Register(target, ref);
        return ref;
    }
    // Reading the member "ref" as game code does.
    static RValue ReadRef(WeakRef* ref) { return *ref->GetProperty(Variable_GetOrAddSlot("ref")); }
};

TEST_F(WeakRefTest, ReadsItsTargetUntilTheCollectorFreesIt) {
    CManagedObject* global = MakeGlobalObject();
    CManagedObject* target = New();
    WeakRef* first = MakeWeakRef(target);
    WeakRef* second = MakeWeakRef(target);
    Link(global, "first", first);
    Link(global, "second", second);
    EXPECT_STREQ(first->ClassName(), "WeakRef");
    ASSERT_EQ(target->weakRefCount, 2u);

    RValue before = ReadRef(first);
    EXPECT_EQ(before.kind, static_cast<uint32_t>(VALUE_OBJECT));
    EXPECT_EQ(before.obj, target);

    GC_Collect(0);
    EXPECT_FALSE(Alive(target));
    EXPECT_EQ(first->target, nullptr);
    EXPECT_EQ(second->target, nullptr);
    EXPECT_EQ(ReadRef(first).kind, static_cast<uint32_t>(VALUE_UNDEFINED));
    EXPECT_EQ(ReadRef(second).kind, static_cast<uint32_t>(VALUE_UNDEFINED));
}

TEST_F(WeakRefTest, LivesAsLongAsItsTarget) {
    CManagedObject* global = MakeGlobalObject();
    CManagedObject* target = New();
    Link(global, "target", target);
    WeakRef* ref = MakeWeakRef(target);  // held by nothing but the target's list
    GC_Collect(0);
    GC_Collect(2);
    EXPECT_TRUE(Alive(ref));
    EXPECT_EQ(ref->target, target);
}

TEST_F(WeakRefTest, WeakRefGoneBeforeItsTargetLeavesNoEntry) {
    CManagedObject* target = New();
    WeakRef* freed = MakeWeakRef(target);
    WeakRef* deleted = MakeWeakRef(target);
    WeakRef* kept = MakeWeakRef(target);
    ASSERT_EQ(target->weakRefCount, 3u);

    FreeManagedObject(freed);  // the collector's way on the main thread
    ASSERT_EQ(target->weakRefCount, 2u);
    deleted->Delete(true);     // an owner deleting it directly
    ASSERT_EQ(target->weakRefCount, 1u);
    EXPECT_EQ(target->weakRefs[0], kept);

    // Retargeting leaves the old target's list.
    CManagedObject* other = New();
    kept->SetTarget(other);
    WeakRef_Register(other, kept);
    EXPECT_EQ(target->weakRefCount, 0u);
    EXPECT_EQ(other->weakRefCount, 1u);
}

TEST_F(WeakRefTest, IndexingRefAsAnArrayIsAnError) {
    CManagedObject* target = New();
    WeakRef* ref = MakeWeakRef(target);
    RValue* member = ref->properties->Find(Variable_GetOrAddSlot("ref"));
    ASSERT_NE(member, nullptr);
    ASSERT_TRUE(RValue_IsPropertyAccessor(member));
    RValue out;
    RValue_SetUndefined(&out);
    const std::string raised = mbtest::Raised([&] { Property_GetValue(&out, member, ref, 0); });
    EXPECT_NE(raised.find("trying to index a property which is not an array"), std::string::npos) << raised;

    Property_GetValue(&out, member, ref, ARRAY_INDEX_NONE);
    EXPECT_EQ(out.obj, target);
}

TEST_F(WeakRefTest, ContainerKeepsMembersAndShrinksAsTheyLeave) {
    MakeGlobalObject();
    ObjectContainer* container = g_ObjectContainer;
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->members->Capacity(), 8);
    std::vector<CManagedObject*> members;
    for (int i = 0; i < 40; ++i) {
        members.push_back(New());
        ObjectContainer_Add(members.back());
    }
    EXPECT_EQ(container->members->Capacity(), 128);
    GC_Collect(0);
    for (CManagedObject* o : members) EXPECT_TRUE(Alive(o));

    // Capacity after removing down to each count: it shrinks once a quarter is no longer used.
    struct Step {
        int remaining;
        int capacity;
    };
    const Step steps[] = {{32, 128}, {31, 64}, {16, 64}, {15, 32}, {8, 32}, {7, 16}, {3, 8}, {0, 8}};
    int count = 40;
    for (const Step& s : steps) {
        while (count > s.remaining) ObjectContainer_Remove(members[--count]);
        EXPECT_EQ(container->members->Capacity(), s.capacity) << s.remaining;
        EXPECT_EQ(container->members->Count(), s.remaining);
    }
    ObjectContainer_Add(members[0]);
    ObjectContainer_Release(members[1]);  // not a member: nothing happens
    ObjectContainer_Release(members[0]);
    EXPECT_EQ(container->members->Count(), 0);
    GC_Collect(1);
    EXPECT_FALSE(Alive(members[0]));
}

// A room replaced whole: while the shrink is held, members leave without the table shrinking,
// a reservation makes room for those coming at once, and the release shrinks what is left over
// once. Holds nest.
TEST_F(WeakRefTest, ContainerHeldFromShrinkingKeepsItsSizeUntilReleased) {
    MakeGlobalObject();
    ObjectSet* set = g_ObjectContainer->members;
    std::vector<CManagedObject*> members;
    for (int i = 0; i < 40; ++i) {
        members.push_back(New());
        ObjectContainer_Add(members.back());
    }
    ASSERT_EQ(set->Capacity(), 128);
    ObjectContainer_HoldShrink();
    ObjectContainer_HoldShrink();
    for (CManagedObject* o : members) ObjectContainer_Remove(o);
    EXPECT_EQ(set->Capacity(), 128);
    ObjectContainer_Reserve(300);
    EXPECT_EQ(set->Capacity(), 512);
    for (int i = 0; i < 3; ++i) ObjectContainer_Add(members[static_cast<size_t>(i)]);
    ObjectContainer_ReleaseShrink();
    EXPECT_EQ(set->Capacity(), 512) << "an inner release leaves the hold";
    ObjectContainer_ReleaseShrink();
    EXPECT_EQ(set->Capacity(), 8);
    EXPECT_EQ(set->Count(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(set->Contains(members[static_cast<size_t>(i)]));
    for (int i = 0; i < 3; ++i) ObjectContainer_Remove(members[static_cast<size_t>(i)]);
    // An unmatched release does nothing: the next removals shrink as before.
    ObjectContainer_ReleaseShrink();
    EXPECT_EQ(set->Count(), 0);
}

CManagedObject* g_physicsReleased = nullptr;

TEST_F(WeakRefTest, ReleasingAnInstanceDestroysItsPhysicsFirst) {
    MakeGlobalObject();
    const ValueCalls installed = ValueModel_Calls();
    ValueCalls calls = installed;
    calls.releaseInstancePhysics = [](CManagedObject* instance) { g_physicsReleased = instance; };
    ValueModel_SetCalls(calls);
    CManagedObject* instance = New();
    instance->kind = OBJECT_KIND_INSTANCE;
    CManagedObject* plain = New();
    ObjectContainer_Add(instance);
    ObjectContainer_Add(plain);
    ObjectContainer_Release(plain);
    EXPECT_EQ(g_physicsReleased, nullptr);
    ObjectContainer_Release(instance);
    EXPECT_EQ(g_physicsReleased, instance);
    EXPECT_EQ(g_ObjectContainer->members->Count(), 0);
    ValueModel_SetCalls(installed);
    g_physicsReleased = nullptr;
    instance->kind = OBJECT_KIND_STRUCT;
}

void WidthGetter(CManagedObject* self, CManagedObject*, RValue& result, int, RValue**) {
    result.val = self->kind == OBJECT_KIND_NINESLICE ? 42.0 : -1.0;
    result.flags = 0;
    result.kind = VALUE_REAL;
}
void HeightGetter(CManagedObject*, CManagedObject*, RValue& result, int, RValue**) {
    result.val = 7.0;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

TEST_F(WeakRefTest, BuiltinStructClassesShareOnePrototypeOfAccessors) {
    MakeGlobalObject();
    static const BuiltinStructMember kMembers[] = {
        {"width", WidthGetter, nullptr},
        {"height", HeightGetter, nullptr},
    };
    CManagedObject* holder = nullptr;
    CManagedObject* a = New();
    a->kind = OBJECT_KIND_NINESLICE;
    CManagedObject* b = New();
    b->kind = OBJECT_KIND_NINESLICE;
    InitBuiltinStruct(a, &holder, "NineSlice", "NineSlicePrototype", kMembers, 2);
    ASSERT_NE(holder, nullptr);
    CManagedObject* prototype = holder;
    RValue* widthAccessor = prototype->properties->Find(Variable_GetOrAddSlot("width"));
    InitBuiltinStruct(b, &holder, "NineSlice", "NineSlicePrototype", kMembers, 2);

    EXPECT_EQ(holder, prototype);  // built once
    EXPECT_EQ(prototype->properties->Find(Variable_GetOrAddSlot("width")), widthAccessor);
    EXPECT_EQ(prototype->properties->Count(), 2);
    EXPECT_EQ(prototype->kind, OBJECT_KIND_PROTOTYPE);
    EXPECT_STREQ(prototype->ClassName(), "NineSlicePrototype");
    EXPECT_EQ(prototype->prototype, JS_GetObjectPrototype());
    EXPECT_TRUE(g_ObjectContainer->members->Contains(prototype));
    for (CManagedObject* o : {a, b}) {
        EXPECT_EQ(o->prototype, prototype);
        EXPECT_STREQ(o->ClassName(), "NineSlice");
        EXPECT_EQ(o->GetProperty(Variable_GetOrAddSlot("width"))->val, 42.0);
        EXPECT_EQ(o->GetProperty(Variable_GetOrAddSlot("height"))->val, 7.0);
    }

    // The prototype outlives every instance of the class.
    int32_t slotA = a->tableSlot;
    int32_t slotB = b->tableSlot;
    GC_Collect(4);
    EXPECT_NE(g_ObjectTable.Get(slotA), a);  // deleted: instances of such classes are not recycled
    EXPECT_NE(g_ObjectTable.Get(slotB), b);
    EXPECT_TRUE(Alive(prototype));
}

// Stands in for an instance: counts its deletions.
int g_instancesDeleted = 0;
class CountedInstance : public CManagedObject {
public:
    CountedInstance() : CManagedObject(0, VALUE_UNSET) { ManagedObject_Register(this, OBJECT_KIND_INSTANCE); }
    ~CountedInstance() override { ++g_instancesDeleted; }
};

TEST_F(WeakRefTest, RegistryTeardownDeletesEveryInstance) {
    g_instancesDeleted = 0;
    std::vector<int32_t> slots;
    // 100001 and 100513 share a bucket.
    for (int32_t id : {100001, 100513, 100007, 100002}) {
        auto* instance = new CountedInstance();
        slots.push_back(instance->tableSlot);
        g_InstanceRegistry.Insert(id, instance);
    }
    ASSERT_EQ(g_InstanceRegistry.count, 4);
    ASSERT_NE(g_InstanceRegistry.Find(100513), nullptr);
    InstanceRegistry_DeleteAll();
    EXPECT_EQ(g_instancesDeleted, 4);
    EXPECT_EQ(g_InstanceRegistry.count, 0);
    EXPECT_EQ(g_InstanceRegistry.Find(100513), nullptr);
    for (int32_t slot : slots) EXPECT_EQ(g_ObjectTable.Get(slot), nullptr);
}

// A table of many more instances than its first buckets widens and still finds, removes and
// misses each id exactly; ids that shared a bucket before the widening are looked up too.
TEST(IdHashTableTest, GrowsPastItsFirstBucketsWithoutLosingIds) {
    IdHashTable table;
    std::vector<int32_t> ids;
    for (int32_t k = 0; k < 3000; ++k) ids.push_back(100001 + k);
    for (int32_t k = 0; k < 200; ++k) ids.push_back(200001 + k * IdHashTable::kBucketCount);
    auto valueOf = [](int32_t id) { return reinterpret_cast<CManagedObject*>(static_cast<uintptr_t>(id) * 16); };
    for (int32_t id : ids) table.Insert(id, valueOf(id));
    EXPECT_EQ(table.count, static_cast<int32_t>(ids.size()));
    EXPECT_GE(table.BucketCount(), static_cast<int32_t>(ids.size()));
    for (int32_t id : ids) ASSERT_EQ(table.Find(id), valueOf(id)) << id;
    for (size_t k = 0; k < ids.size(); k += 2) ASSERT_TRUE(table.Remove(ids[k]));
    EXPECT_FALSE(table.Remove(ids[0]));
    for (size_t k = 0; k < ids.size(); ++k)
        ASSERT_EQ(table.Find(ids[k]), k % 2 == 0 ? nullptr : valueOf(ids[k])) << ids[k];
    EXPECT_EQ(table.Find(999999), nullptr);
    EXPECT_EQ(table.count, static_cast<int32_t>(ids.size() / 2));
}

// An id entered twice (an instance registered again before the one it replaces went) is found
// as it was entered first, in its bucket and in the chain behind it, and a removal takes the
// first entry, leaving the later one found; removing a bucket's first entry keeps the entries
// chained behind it.
TEST(IdHashTableTest, AnIdEnteredTwiceIsFoundAndRemovedInTheOrderEntered) {
    IdHashTable table;
    auto valueAt = [](uintptr_t n) { return reinterpret_cast<CManagedObject*>(n * 16); };
    const int32_t id = 100007;
    const int32_t sameBucket = id + IdHashTable::kBucketCount;
    table.Insert(id, valueAt(1));
    table.Insert(sameBucket, valueAt(2));
    table.Insert(id, valueAt(3));
    table.Insert(sameBucket, valueAt(4));
    EXPECT_EQ(table.Find(id), valueAt(1));
    EXPECT_EQ(table.Find(sameBucket), valueAt(2));
    ASSERT_TRUE(table.Remove(id));
    EXPECT_EQ(table.Find(id), valueAt(3));
    EXPECT_EQ(table.Find(sameBucket), valueAt(2));
    ASSERT_TRUE(table.Remove(sameBucket));
    EXPECT_EQ(table.Find(sameBucket), valueAt(4));
    ASSERT_TRUE(table.Remove(id));
    EXPECT_EQ(table.Find(id), nullptr);
    EXPECT_EQ(table.Find(sameBucket), valueAt(4));
    EXPECT_FALSE(table.Remove(id));
    EXPECT_EQ(table.count, 1);
    // Widening keeps the order of an id entered twice.
    table.Insert(id, valueAt(5));
    table.Insert(id, valueAt(6));
    for (int32_t k = 0; k < 2 * IdHashTable::kBucketCount; ++k) table.Insert(200001 + k, valueAt(100 + k));
    EXPECT_GT(table.BucketCount(), IdHashTable::kBucketCount);
    EXPECT_EQ(table.Find(id), valueAt(5));
    ASSERT_TRUE(table.Remove(id));
    EXPECT_EQ(table.Find(id), valueAt(6));
    EXPECT_EQ(table.Find(sameBucket), valueAt(4));
}

}  // namespace
