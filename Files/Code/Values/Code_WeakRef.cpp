/*
 * Holds object references of different strength and the table of instances by id. A weak reference
 * and its target point at each other, so that either side can cut the link: SetTarget stores the
 * pointer, and WeakRef_Register must follow to list the reference in the target. The object
 * container does the reverse, queueing its members whenever it is marked. Built-in struct
 * prototypes are made on first use, put into that container and also queued as collection roots
 * through their recorded holders. The registry owns its nodes but not its instances, which are
 * deleted only by the two DeleteAll functions.
 */
#include "Files/Code/Values/Code_WeakRef.h"

#include <climits>
#include <vector>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_ObjectSet.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/JS_Object.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

ObjectContainer* g_ObjectContainer = nullptr;
IdHashTable g_InstanceRegistry;

namespace {

constexpr int kContainerInitialCapacity = 8;

// Every holder a built-in class prototype was stored in, so that the prototypes outlive their
// instances and the holders can be cleared at shutdown.
std::vector<CManagedObject**>& PrototypeHolders() {
    // Allocated once and not deleted, so the list stays usable while other static objects are
    // being destroyed.
    static auto* holders = new std::vector<CManagedObject**>();
    return *holders;
}

// Removes ref from the object's weakRefs: the last entry takes its place.
void RemoveWeakRef(CManagedObject* object, WeakRef* ref) {
    // Order is not kept, and the array keeps its size. Only the first match goes, so a reference
    // must not be listed twice.
    for (uint32_t i = 0; i < object->weakRefCount; ++i) {
        if (object->weakRefs[i] != ref) continue;
        object->weakRefs[i] = object->weakRefs[object->weakRefCount - 1];
        --object->weakRefCount;
        return;
    }
}

void ShrinkContainer(ObjectSet* set) {
    int count = set->Count();
    int capacity = set->Capacity();
    // Shrinks only below a quarter full, and then leaves slack so that the next few additions do
    // not grow the table again. With capacity 64, 16 members change nothing; 15 give about 25,
    // rounded up to 32.
    if (count * 4 >= capacity) return;
    int c = static_cast<int>(static_cast<float>(count) * 1.6666666f);
    int newCapacity = ObjectSet_NextPowerOfTwo(c > kContainerInitialCapacity ? c : kContainerInitialCapacity);
    if (newCapacity < capacity) set->Shrink(newCapacity);
}

}  // namespace

// ---- WeakRef ----

WeakRef::WeakRef() : CManagedObject(0, VALUE_UNSET), target(nullptr) {
    ManagedObject_Register(this, OBJECT_KIND_WEAKREF);
    RValue self;
    self.obj = this;
    self.flags = 0;
    self.kind = VALUE_OBJECT;
    Struct_SetRootPrototype(&self);
    SetClassName("WeakRef");
    // The setter is null: game code reads the target through "ref", while SetTarget is what
    // changes it.
    Struct_SetObject(this, "ref", CreatePropertyAccessor(this, WeakRef_GetRef, nullptr), 0);
}

WeakRef::~WeakRef() {
    // Deleted on the freeing thread only after the collector detached it on the main thread.
    if (target && Thread_IsMain()) LeaveTarget();
}

// Clearing target makes a second call harmless, which matters because ReleaseWeakRefs and the
// destructor may both come here.
void WeakRef::LeaveTarget() {
    if (!target) return;
    RemoveWeakRef(target, this);
    target = nullptr;
}

void WeakRef::SetTarget(CManagedObject* newTarget) {
    // Leaving even the same target keeps a single entry once WeakRef_Register adds it again.
    LeaveTarget();
    // Until WeakRef_Register runs, the target does not know of this reference and nothing would
    // clear the pointer when the target is freed.
    target = newTarget;
}

void WeakRef::ReleaseWeakRefs() {
    LeaveTarget();
    CManagedObject::ReleaseWeakRefs();
}

void WeakRef::Free(bool keepMap) {
    // The base class part comes first, since the object no longer exists after the delete.
    CManagedObject::Free(keepMap);
    delete this;
}

void WeakRef::FreeDeferred(bool keepMap, DecRefList* list) {
    CManagedObject::FreeDeferred(keepMap, list);
    delete this;
}

void WeakRef_Register(CManagedObject* target, WeakRef* ref) {
    if (!target || !ref) return;
    // Grows to exactly one more than the count, 3 entries becoming room for 4. The result is
    // checked before it replaces weakRefs, so on failure the array and count stay as they were and
    // ref is not listed.
    auto* grown = static_cast<WeakRef**>(
        MemoryManager::ReAlloc(target->weakRefs, sizeof(WeakRef*) * (static_cast<size_t>(target->weakRefCount) + 1)));
    if (!grown) return;
    target->weakRefs = grown;
    target->weakRefs[target->weakRefCount++] = ref;
    GC_WriteBarrier(target, ref);
}

void WeakRef_GetRef(CManagedObject* self, CManagedObject* other, RValue& result, int argumentCount,
                    RValue** arguments) {
    (void)other;
    // Set first, so that each early return below yields undefined.
    RValue_SetUndefined(&result);
    // INT32_MIN in the low 32 bits of the first argument means that no array index was given.
    // Every other value, 0 included, is taken as an attempt to index the member.
    if (argumentCount >= 1 && arguments && arguments[0] &&
        static_cast<int32_t>(arguments[0]->v64) != INT32_MIN) {
        ReportRuntimeError("trying to index a property which is not an array");
        return;
    }
    // The kind check is what makes the cast below valid, as the getter can be handed another
    // object as self.
    if (!self || self->kind != OBJECT_KIND_WEAKREF) return;
    CManagedObject* target = static_cast<WeakRef*>(self)->target;
    if (!target) return;
    result.obj = target;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// ---- ObjectContainer ----

ObjectContainer::ObjectContainer()
    : CManagedObject(ValueModel_Settings().structSlotCount, VALUE_UNSET), members(new ObjectSet(kContainerInitialCapacity)) {
    ManagedObject_Register(this, OBJECT_KIND_CONTAINER);
}

ObjectContainer::~ObjectContainer() {
    // Only a container that is still the current one clears the global; one destroyed after its
    // successor was made leaves the successor in place.
    if (g_ObjectContainer == this) g_ObjectContainer = nullptr;
    delete members;
    members = nullptr;
}

bool ObjectContainer::Mark(uint32_t* liveBits, int liveBitCount) {
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    // Runs over the capacity, not the count, because the occupied places lie scattered through the
    // table. Members are queued rather than marked here, which avoids deep recursion.
    for (int i = 0; i < members->Capacity(); ++i)
        if (members->IsOccupied(i)) GC_QueueForMark(members->KeyAt(i), false);
    return true;
}

void ObjectContainer::Free(bool keepMap) {
    CManagedObject::Free(keepMap);
    delete this;
}

void ObjectContainer::FreeDeferred(bool keepMap, DecRefList* list) {
    CManagedObject::FreeDeferred(keepMap, list);
    delete this;
}

ObjectContainer* ObjectContainer_Create(CManagedObject* globalObject) {
    auto* container = new ObjectContainer();
    g_ObjectContainer = container;
    if (globalObject) {
        Struct_SetObject(globalObject, "@@ObjectContainer@@", container, 0);
        GC_Remember(globalObject, GC_GENERATION_COUNT - 1);
    }
    return container;
}

void ObjectContainer_Add(CManagedObject* object) {
    ObjectContainer* container = g_ObjectContainer;
    if (!container || !object) return;
    container->members->Add(object);
    // Reports the new reference from container to object, as the collector works by generations
    // and the container may be older than its new member.
    GC_WriteBarrier(container, object);
}

void ObjectContainer_Remove(CManagedObject* object) {
    ObjectContainer* container = g_ObjectContainer;
    if (!container || !object) return;
    container->members->Remove(object);
    // While held, removals leave the table as large as it is.
    if (container->shrinkHolds == 0) ShrinkContainer(container->members);
}

void ObjectContainer_Reserve(int more) {
    // The count is added because the set takes a total: 300 members held and 5000 more ask for
    // 5300.
    if (ObjectContainer* container = g_ObjectContainer; container != nullptr && more > 0)
        container->members->Reserve(container->members->Count() + more);
}

void ObjectContainer_HoldShrink() {
    if (g_ObjectContainer != nullptr) ++g_ObjectContainer->shrinkHolds;
}

void ObjectContainer_ReleaseShrink() {
    // With two holds, the first release only counts down and the second shrinks. The count belongs
    // to the container, so a release that meets a container without holds does nothing.
    ObjectContainer* container = g_ObjectContainer;
    if (container != nullptr && container->shrinkHolds > 0 && --container->shrinkHolds == 0)
        ShrinkContainer(container->members);
}

void ObjectContainer_Release(CManagedObject* object) {
    if (!object) return;
    if (object->kind == OBJECT_KIND_INSTANCE) {
        // The hook is optional and runs while the container still holds the instance.
        if (const auto release = ValueModel_Calls().releaseInstancePhysics) release(object);
    }
    ObjectContainer_Remove(object);
}

void ObjectContainer_Detach() { g_ObjectContainer = nullptr; }

// ---- Prototypes ----

void StructPrototypes_QueueRoots(int generation) {
    auto queue = [generation](CManagedObject* prototype) {
        // A collection of generation 0 queues only prototypes of generation 0. Null covers
        // prototypes that do not exist.
        if (prototype && prototype->generation <= generation) GC_QueueForMark(prototype, true);
    };
    queue(JS_GetObjectPrototype());
    queue(JS_GetFunctionPrototype());
    queue(JS_GetRootStructPrototype());
    queue(Method_GetPrototype());
    for (CManagedObject** holder : PrototypeHolders()) queue(*holder);
}

void StructPrototypes_Forget() {
    JS_ForgetPrototypes();
    // Nulling the holders makes the next InitBuiltinStruct build its prototype anew and record its
    // holder again. The prototypes themselves are not freed here.
    for (CManagedObject** holder : PrototypeHolders()) *holder = nullptr;
    PrototypeHolders().clear();
}

void InitBuiltinStruct(CManagedObject* object, CManagedObject** prototypeHolder, const char* className,
                       const char* prototypeClassName, const BuiltinStructMember* entries, int count) {
    if (!object) return;
    object->flags |= MANAGED_FLAG_EXTENSIBLE;
    object->SetClassName(className);
    if (!prototypeHolder) return;
    // Only the call that finds the holder empty uses prototypeClassName, entries and count; later
    // calls share the prototype already built.
    if (!*prototypeHolder) {
        CManagedObject* objectPrototype = JS_CreateObjectPrototype();
        CManagedObject* prototype = AllocManagedObject(ValueModel_Settings().structSlotCount, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
        prototype->flags |= MANAGED_FLAG_EXTENSIBLE;
        // Chains the object to its class prototype and that one to the common object prototype.
        prototype->prototype = objectPrototype;
        GC_WriteBarrier(prototype, objectPrototype);
        prototype->SetClassName(prototypeClassName);
        for (int i = 0; i < count && entries; ++i) {
            int32_t slotId = Variable_GetOrAddSlot(entries[i].memberName);
            if (slotId < 0) continue;
            // Uses the direct cell when the prototype has a slot array; otherwise, or when there
            // is no cell, the slot is looked up or added.
            RValue* member = prototype->slots ? prototype->SlotCell(slotId) : prototype->FindOrAddSlot(slotId);
            if (!member) member = prototype->FindOrAddSlot(slotId);
            if (!member) continue;
            // Releases what the slot held before it is overwritten, so for a name listed twice the
            // later entry replaces the earlier.
            RValue_Free(member);
            RValue_SetUndefined(member);
            // No owner is passed, unlike in the WeakRef constructor, because one accessor serves
            // every object of the class.
            CManagedObject* accessor = CreatePropertyAccessor(nullptr, entries[i].getter, entries[i].setter);
            if (!accessor) continue;
            member->obj = accessor;
            member->flags = 0;
            member->kind = VALUE_OBJECT;
            GC_WriteBarrier(prototype, accessor);
        }
        ObjectContainer_Add(prototype);
        *prototypeHolder = prototype;
        // The holder's address is kept, not its value, so the holder variable must stay valid
        // until StructPrototypes_Forget.
        PrototypeHolders().push_back(prototypeHolder);
    }
    object->prototype = *prototypeHolder;
    GC_WriteBarrier(object, *prototypeHolder);
}

// ---- Instance registry ----

IdHashTable::IdHashTable() : buckets(initial), mask(kBucketCount - 1), count(0), initial{} {}

// The values belong to the runner's teardown; only the table's own nodes go here.
IdHashTable::~IdHashTable() { Clear(); }

void IdHashTable::Clear() {
    for (int32_t b = 0; b < BucketCount(); ++b) {
        for (Node* node = buckets[b].more; node != nullptr;) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        buckets[b] = Bucket{0, nullptr, nullptr};
    }
    // Only a grown array came from the heap; the initial one is part of the table and must not be
    // deleted. The table can be filled again afterwards.
    if (buckets != initial) delete[] buckets;
    buckets = initial;
    mask = kBucketCount - 1;
    count = 0;
}

void IdHashTable::Append(Bucket* table, int32_t tableMask, int32_t id, CManagedObject* value) {
    // The bucket count is a power of two, so the mask picks a valid bucket even for a negative id.
    // With 512 buckets, ids 600 and 1112 both fall into bucket 88, the second one chained.
    Bucket& bucket = table[id & tableMask];
    if (bucket.value == nullptr) {
        bucket = Bucket{id, value, nullptr};
        return;
    }
    Node** end = &bucket.more;
    while (*end != nullptr) end = &(*end)->next;
    *end = new Node{nullptr, id, value};
}

// Twice the buckets; each bucket's entries are dealt out to its two successors in their order,
// so that an id entered twice keeps its first entry ahead of the later one.
void IdHashTable::Grow() {
    const int32_t widerCount = BucketCount() * 2;
    // The braces zero the buckets; Append relies on a null value to recognise an empty one.
    Bucket* wider = new Bucket[widerCount]{};
    for (int32_t b = 0; b < BucketCount(); ++b) {
        Bucket& bucket = buckets[b];
        if (bucket.value == nullptr) continue;
        Append(wider, widerCount - 1, bucket.id, bucket.value);
        for (Node* node = bucket.more; node != nullptr;) {
            Node* next = node->next;
            // Makes a new node or fills a bucket, so pointers into the old table do not survive
            // growth. Going from 512 to 1024 buckets, id 1112 stays in bucket 88 while id 600
            // moves to 600.
            Append(wider, widerCount - 1, node->id, node->value);
            delete node;
            node = next;
        }
    }
    if (buckets != initial) delete[] buckets;
    buckets = wider;
    mask = widerCount - 1;
}

void IdHashTable::Insert(int32_t id, CManagedObject* value) {
    // A null value marks an empty bucket, so storing one would hide the bucket's chain.
    if (value == nullptr) return;
    // The 513th entry triggers the first doubling. Growth stops at 2^25 buckets, after which the
    // chains just get longer.
    if (count >= BucketCount() && mask < (1 << 24)) Grow();
    Append(buckets, mask, id, value);
    ++count;
}

bool IdHashTable::Remove(int32_t id) {
    Bucket& bucket = buckets[id & mask];
    if (bucket.value == nullptr) return false;
    if (bucket.id == id) {
        // The first of the chain takes the bucket's place.
        if (Node* first = bucket.more) {
            // Pulling the first node up keeps the rule that a bucket without a value has no chain;
            // Find, Grow and DeleteAll depend on it.
            bucket = Bucket{first->id, first->value, first->next};
            delete first;
        } else {
            bucket = Bucket{0, nullptr, nullptr};
        }
        --count;
        return true;
    }
    // Walks the links rather than the nodes, so that unlinking the first node updates the bucket
    // itself without a special case.
    for (Node** link = &bucket.more; *link != nullptr; link = &(*link)->next) {
        Node* node = *link;
        if (node->id != id) continue;
        *link = node->next;
        delete node;
        --count;
        return true;
    }
    return false;
}

void IdHashTable::DeleteAll() {
    // The table is empty before the first value goes, so that no value's teardown finds another.
    std::vector<CManagedObject*> values;
    values.reserve(static_cast<size_t>(count));
    for (int32_t b = 0; b < BucketCount(); ++b) {
        if (buckets[b].value == nullptr) continue;
        values.push_back(buckets[b].value);
        for (const Node* node = buckets[b].more; node != nullptr; node = node->next)
            if (node->value != nullptr) values.push_back(node->value);
    }
    Clear();
    for (CManagedObject* value : values) value->Delete(true);
}

void InstanceRegistry_DeleteAll() {
    IdHashTable& table = g_InstanceRegistry;
    // Each entry is taken out before its instance goes, so that nothing the instance's teardown
    // does can find it half deleted. A bucket is looked at until it is empty.
    for (int32_t b = 0; b < table.BucketCount();) {
        // Fetched again on each turn, and the instance is copied out before Remove overwrites the
        // bucket. Removing by the head's id always takes the head, since Remove tests it first.
        const IdHashTable::Bucket& bucket = table.buckets[b];
        CManagedObject* instance = bucket.value;
        if (instance == nullptr) {
            ++b;
            continue;
        }
        table.Remove(bucket.id);
        instance->Delete(true);
    }
    // Catches entries that a teardown added to buckets the loop had already passed.
    table.DeleteAll();
}
