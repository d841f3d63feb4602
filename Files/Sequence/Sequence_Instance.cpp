/*
 * Keeps the table of live sequence instances and ties its entries to the garbage collector.
 * SequenceInstance_New puts an instance in the first empty slot and in the object container, and
 * the slot number becomes its index. SequenceInstance_Free undoes this, whether called directly or
 * through Free and ReleaseWeakRefs.
 */
#include "Files/Sequence/Sequence_Instance.h"

#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Object/Instance.h"
#include "Files/Sequence/Sequence_AudioTrack.h"
#include "Files/Sequence/Sequence_InstanceTrack.h"
#include "Files/Sequence/Sequence_ParticleTrack.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Platform/MemoryManager.h"

namespace {

struct InstanceTable {
    SequenceInstance** slots = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
} s_instances;

}  // namespace

SequenceInstance::SequenceInstance() : SequenceObject(OBJECT_KIND_SEQUENCE_INSTANCE) { SequenceInstance_InitStruct(this); }

SequenceInstance::~SequenceInstance() = default;

bool SequenceInstance::Mark(uint32_t* liveBits, int liveBitCount) {
    // The sequence and the bound instances are held by number, not by pointer, so they are looked
    // up and queued by hand; without this the instance would not keep them alive.
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    if (Sequence* s = PlayedSequence()) GC_QueueForMark(s, false);
    if (activeTracks != nullptr) GC_QueueForMark(activeTracks, false);
    for (int slot = 0; slot < bindings.Capacity(); ++slot) {
        if (!bindings.IsOccupied(slot)) continue;
        if (const int32_t id = bindings.ValueAt(slot).instanceId; id >= 0)
            if (CInstance* bound = Instance_Find(id)) GC_QueueForMark(bound, false);
    }
    return true;
}

void SequenceInstance::Free(bool keepMap) {
    SequenceInstance_Free(this);
    SequenceObject::Free(keepMap);
}

void SequenceInstance::ReleaseWeakRefs() {
    // If Free and ReleaseWeakRefs both run for one instance, the second finds no slot and changes
    // nothing in the table.
    SequenceInstance_Free(this);
    SequenceObject::ReleaseWeakRefs();
}

Sequence* SequenceInstance::PlayedSequence() const { return Sequence_Get(sequenceIndex); }

SequenceInstance* SequenceInstance_New() {
    auto* instance = new SequenceInstance();
    InstanceTable& t = s_instances;
    if (t.count >= t.capacity) {
        const int32_t grown = t.capacity == 0 ? 1 : t.capacity * 2;
        auto* block = static_cast<SequenceInstance**>(
            MemoryManager::ReAlloc(t.slots, sizeof(SequenceInstance*) * static_cast<size_t>(grown)));
        if (block == nullptr) return nullptr;
        // Cleared, because the search below takes null for an empty slot.
        for (int32_t i = t.capacity; i < grown; ++i) block[i] = nullptr;
        t.slots = block;
        t.capacity = grown;
    }
    for (int32_t i = 0; i < t.capacity; ++i) {
        if (t.slots[i] != nullptr) continue;
        t.slots[i] = instance;
        instance->index = i;
        ++t.count;
        ObjectContainer_Add(instance);
        return instance;
    }
    return nullptr;
}

void SequenceInstance_Free(SequenceInstance* instance) {
    InstanceTable& t = s_instances;
    bool held = false;
    for (int32_t i = 0; instance != nullptr && i < t.capacity; ++i) held = held || t.slots[i] == instance;
    if (held) {
        // Done while the instance still has its slot, so SequenceInstance_Get can still find it.
        // The slot is searched for afresh afterwards rather than remembered from the scan above.
        SequenceInstance_DestroyInstances(instance);
        SequenceInstance_FreeAudio(instance);
        SequenceInstance_FreeParticleSystems(instance);
    }
    for (int32_t i = 0; instance != nullptr && i < t.capacity; ++i) {
        if (t.slots[i] != instance) continue;
        t.slots[i] = nullptr;
        --t.count;
        ObjectContainer_Release(instance);
        return;
    }
}

SequenceInstance* SequenceInstance_Get(int32_t index) {
    // Bounded by capacity, not count, since freed slots leave gaps.
    if (index < 0 || index >= s_instances.capacity) return nullptr;
    return s_instances.slots[index];
}

void SequenceInstanceTable_Free() {
    InstanceTable& t = s_instances;
    for (int32_t i = 0; i < t.capacity; ++i)
        if (t.slots[i] != nullptr) ObjectContainer_Release(t.slots[i]);
    MemoryManager::Free(t.slots);
    // With capacity back at 0, a later SequenceInstance_Free finds no slot and does nothing.
    t = InstanceTable{};
}
