/*
 * Keeps sequences and animation curves in two global slot tables, where an object's index is its
 * slot number. The templates grow, fill, empty, list and free either table, and the public
 * functions choose which one. Slots can be empty between filled ones, so searches run to the
 * capacity and not to the count. Whatever fills or empties a slot also adjusts the count and pairs
 * ObjectContainer_Add with ObjectContainer_Release.
 */
#include "Files/Sequence/Sequence_Tables.h"

#include <cstring>

#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Sequence/AnimCurve_Class.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Platform/MemoryManager.h"

SequenceTableRecord SequenceTable;
AnimCurveTableRecord AnimCurveTable;

namespace {

// A null name matches nothing, not even another null, so unnamed objects are never found by name.
bool SameName(const char* a, const char* b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// Grows SLOTS to hold at least WANTED slots (doubling from 1), new slots empty.
template <class T>
bool Reserve(T**& slots, int32_t& capacity, int32_t wanted) {
    if (wanted <= capacity) return true;
    int32_t grown = capacity == 0 ? 1 : capacity;
    while (grown < wanted) {
        // Past 2^29 another doubling could leave the int32_t range. Below that, a capacity of 4
        // with 5 wanted becomes 8.
        if (grown > (1 << 29)) return false;
        grown *= 2;
    }
    auto* block = static_cast<T**>(MemoryManager::ReAlloc(slots, sizeof(T*) * static_cast<size_t>(grown)));
    if (block == nullptr) return false;
    // ReAlloc's added tail has no defined content, and the searches take any non-null slot for an
    // object.
    for (int32_t i = capacity; i < grown; ++i) block[i] = nullptr;
    // The table is changed only once the block exists, so a failed growth leaves the old slots and
    // capacity in force.
    slots = block;
    capacity = grown;
    return true;
}

// Puts the object in the lowest empty slot and grows the table only when the count says it is
// full. An index is therefore reused: with slots 0 to 2 filled and 1 freed, the next object gets
// index 1.
template <class T, class Record>
bool Enter(Record& table, T**& slots, T* object) {
    if (table.count >= table.capacity && !Reserve(slots, table.capacity, table.capacity + 1)) return false;
    for (int32_t i = 0; i < table.capacity; ++i) {
        if (slots[i] != nullptr) continue;
        slots[i] = object;
        object->index = i;
        ++table.count;
        ObjectContainer_Add(object);
        return true;
    }
    // Reached only if the count promises room but no slot is empty.
    return false;
}

// Empties the slot that holds OBJECT, when one does; the count follows the slots.
template <class T, class Record>
void Leave(Record& table, T** slots, const T* object) {
    // The slot is found by pointer, not by the object's index, so an object that is in no slot
    // changes nothing. The table does not shrink, and the object keeps its old index value.
    if (object == nullptr) return;
    for (int32_t i = 0; i < table.capacity; ++i) {
        if (slots[i] != object) continue;
        slots[i] = nullptr;
        --table.count;
        ObjectContainer_Release(const_cast<T*>(object));
        return;
    }
}

// Appends in ascending order and does not clear what the vector already holds.
template <class T>
void ListIndices(T* const* slots, int32_t capacity, std::vector<int32_t>& out) {
    for (int32_t i = 0; i < capacity; ++i)
        if (slots[i] != nullptr) out.push_back(i);
}

template <class T, class Record>
void FreeAll(Record& table, T**& slots) {
    for (int32_t i = 0; i < table.capacity; ++i)
        if (slots[i] != nullptr) ObjectContainer_Release(slots[i]);
    MemoryManager::Free(slots);
    slots = nullptr;
    table.count = 0;
    // With the capacity back at 0 lookups find nothing, and a later entry starts growing again
    // from one slot.
    table.capacity = 0;
}

}  // namespace

// ---- Sequences ----

Sequence* Sequence_New() {
    auto* sequence = new Sequence();
    if (!Enter(SequenceTable, SequenceTable.sequences, sequence)) {
        // Nothing refers to it yet: the collector takes it.
        return nullptr;
    }
    return sequence;
}

void Sequence_Free(Sequence* sequence) { Leave(SequenceTable, SequenceTable.sequences, sequence); }

Sequence* Sequence_Get(int32_t index) {
    // The bound is the capacity, so an index inside the table can still give null when its slot is
    // empty.
    if (index < 0 || index >= SequenceTable.capacity) return nullptr;
    return SequenceTable.sequences[index];
}

bool Sequence_Exists(int32_t index) { return Sequence_Get(index) != nullptr; }

const char* Sequence_GetName(int32_t index) {
    const Sequence* s = Sequence_Get(index);
    return s != nullptr ? s->name : nullptr;
}

Sequence* Sequence_FindByName(const char* name) {
    // When names repeat, the lowest index wins.
    for (int32_t i = 0; i < SequenceTable.capacity; ++i)
        if (Sequence* s = SequenceTable.sequences[i]; s != nullptr && SameName(s->name, name)) return s;
    return nullptr;
}

int32_t Sequence_FindIndexByName(const char* name) {
    const Sequence* s = Sequence_FindByName(name);
    return s != nullptr ? s->index : -1;
}

bool Sequence_TableContains(const Sequence* sequence) {
    // Only addresses are compared; the sequence itself is not read.
    for (int32_t i = 0; i < SequenceTable.capacity; ++i)
        if (sequence != nullptr && SequenceTable.sequences[i] == sequence) return true;
    return false;
}

void Sequence_ListIndices(std::vector<int32_t>& out) {
    ListIndices(SequenceTable.sequences, SequenceTable.capacity, out);
}

void SequenceTable_Free() { FreeAll(SequenceTable, SequenceTable.sequences); }

// ---- Animation curves ----

AnimationCurve* AnimCurve_New() {
    auto* curve = new AnimationCurve();
    if (!Enter(AnimCurveTable, AnimCurveTable.curves, curve)) return nullptr;
    return curve;
}

void AnimCurve_Free(AnimationCurve* curve) { Leave(AnimCurveTable, AnimCurveTable.curves, curve); }

AnimationCurve* AnimCurve_Get(int32_t index) {
    if (index < 0 || index >= AnimCurveTable.capacity) return nullptr;
    return AnimCurveTable.curves[index];
}

bool AnimCurve_Exists(int32_t index) { return AnimCurve_Get(index) != nullptr; }

const char* AnimCurve_GetName(int32_t index) {
    const AnimationCurve* c = AnimCurve_Get(index);
    return c != nullptr ? c->name : nullptr;
}

AnimationCurve* AnimCurve_FindByName(const char* name) {
    for (int32_t i = 0; i < AnimCurveTable.capacity; ++i)
        if (AnimationCurve* c = AnimCurveTable.curves[i]; c != nullptr && SameName(c->name, name)) return c;
    return nullptr;
}

int32_t AnimCurve_FindIndexByName(const char* name) {
    const AnimationCurve* c = AnimCurve_FindByName(name);
    return c != nullptr ? c->index : -1;
}

bool AnimCurveTable_Contains(const AnimationCurve* curve) {
    for (int32_t i = 0; i < AnimCurveTable.capacity; ++i)
        if (curve != nullptr && AnimCurveTable.curves[i] == curve) return true;
    return false;
}

void AnimCurve_ListIndices(std::vector<int32_t>& out) { ListIndices(AnimCurveTable.curves, AnimCurveTable.capacity, out); }

// Enters a curve at a fixed index instead of the first empty slot. Index 5 in an empty table grows
// it to 8 slots and leaves 0 to 4 empty, which AnimCurve_New fills later.
bool AnimCurve_Place(AnimationCurve* curve, int32_t index) {
    if (curve == nullptr || index < 0) return false;
    if (!Reserve(AnimCurveTable.curves, AnimCurveTable.capacity, index + 1)) return false;
    // An occupied slot is refused, never replaced; the curve then stays out of the table and its
    // index is unchanged.
    if (AnimCurveTable.curves[index] != nullptr) return false;
    AnimCurveTable.curves[index] = curve;
    curve->index = index;
    ++AnimCurveTable.count;
    ObjectContainer_Add(curve);
    return true;
}

void AnimCurveTable_Free() { FreeAll(AnimCurveTable, AnimCurveTable.curves); }
