// Weak references, the object container through which the engine keeps objects alive, built-in
// struct classes whose members are native getters and setters, and the instance registry's
// teardown.
#pragma once

#include <cstdint>

#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Code/Values/JS_Object.h"

class ObjectSet;

// A reference that does not keep its target alive. The target lists every WeakRef pointing at
// it in its weakRefs; the collector clears `target` when it frees the target.
class WeakRef : public CManagedObject {
public:
    WeakRef();
    ~WeakRef() override;

    // Leaves the old target's list; the new target is stored (WeakRef_Register enters it in the
    // target's list).
    void SetTarget(CManagedObject* newTarget);

    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;
    void ReleaseWeakRefs() override;

    CManagedObject* target;

private:
    void LeaveTarget();
};

// Enters ref in the target's weakRefs and runs the write barrier.
void WeakRef_Register(CManagedObject* target, WeakRef* ref);
// Getter of the member "ref": the target, or undefined once it is gone.
void WeakRef_GetRef(CManagedObject* self, CManagedObject* other, RValue& result, int argumentCount,
                    RValue** arguments);

// The engine's hold on objects that game code may no longer reference (instances, prototypes of
// built-in classes, statics structs, ...). One per loaded game, a member of the global object.
class ObjectContainer : public CManagedObject {
public:
    ObjectContainer();
    ~ObjectContainer() override;
    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;

    ObjectSet* members;
    // Holds on its shrinking (ObjectContainer_HoldShrink).
    int32_t shrinkHolds = 0;
};
extern ObjectContainer* g_ObjectContainer;

// The game loader's part: makes the container, stores it as "@@ObjectContainer@@" of the global
// object and enters the global object into the oldest remembered set.
ObjectContainer* ObjectContainer_Create(CManagedObject* globalObject);
// Nothing before the container exists.
void ObjectContainer_Add(CManagedObject* object);
void ObjectContainer_Remove(CManagedObject* object);
// Drops the engine's hold; an instance's physics object goes first.
void ObjectContainer_Release(CManagedObject* object);
// Room for MORE members beyond those held, made at once (a room of thousands being built).
void ObjectContainer_Reserve(int more);
// Between a hold and its release, removals leave the container's table as large as it is, and
// the release shrinks it once: a room replaced whole takes out thousands of members and puts as
// many back, which would otherwise shrink the table and grow it again size by size. Holds nest;
// without a container both do nothing.
void ObjectContainer_HoldShrink();
void ObjectContainer_ReleaseShrink();
// Forgets the container (the collector's shutdown); it is collected like any other object.
void ObjectContainer_Detach();

// One member of a built-in struct class.
struct BuiltinStructMember {
    const char* memberName;
    PropertyAccessorFn getter;
    PropertyAccessorFn setter;
};
// Makes object an instance of a built-in struct class. The class's prototype, with one accessor
// per entry, is built at the first call for a holder and kept in the holder for the game.
void InitBuiltinStruct(CManagedObject* object, CManagedObject** prototypeHolder, const char* className,
                       const char* prototypeClassName, const BuiltinStructMember* entries, int count);

// Queues the runtime's prototypes and the built-in class prototypes as roots of a collection of
// generation G (those older than G are not collected anyway).
void StructPrototypes_QueueRoots(int generation);
// Forgets every runtime prototype and built-in class prototype (the collector's shutdown).
void StructPrototypes_Forget();

// The instance registry: instances by id. Each bucket holds its first instance itself and chains
// any others, so that finding one is mostly a single load: ids are handed out in order, and the
// instances alive at one time fall into buckets of their own. The bucket count starts at
// kBucketCount and doubles whenever the instances outnumber the buckets. An id entered twice is
// found, and removed, as it was entered first.
class IdHashTable {
public:
    struct Node {
        Node* next;
        int32_t id;
        CManagedObject* value;
    };
    struct Bucket {
        int32_t id;
        CManagedObject* value;  // null: the bucket is empty, and so is its chain
        Node* more;             // the bucket's other instances, in the order they were entered
    };
    static constexpr int kBucketCount = 512;

    IdHashTable();
    ~IdHashTable();
    IdHashTable(const IdHashTable&) = delete;
    IdHashTable& operator=(const IdHashTable&) = delete;

    // A null value is not entered.
    void Insert(int32_t id, CManagedObject* value);
    CManagedObject* Find(int32_t id) const {
        const Bucket& bucket = buckets[id & mask];
        if (bucket.id == id && bucket.value != nullptr) return bucket.value;
        for (const Node* node = bucket.more; node != nullptr; node = node->next)
            if (node->id == id) return node->value;
        return nullptr;
    }
    // Takes the id's entry out without deleting its value; false when there is none.
    bool Remove(int32_t id);
    // Empties the table and deletes every value.
    void DeleteAll();

    int32_t BucketCount() const { return mask + 1; }

    // The first kBucketCount buckets live in the table itself, so that the table is usable from
    // the start of the program to its very end; wider arrays come from the heap.
    Bucket* buckets;
    int32_t mask;
    int32_t count;

private:
    void Grow();
    void Clear();
    // Enters the pair at the end of its bucket in TABLE (MASK), without counting it.
    static void Append(Bucket* table, int32_t mask, int32_t id, CManagedObject* value);

    Bucket initial[kBucketCount];
};
extern IdHashTable g_InstanceRegistry;

// Runner teardown: deletes every registered instance, then whatever nodes are left.
void InstanceRegistry_DeleteAll();
