/*
 * Keeps the change stamps of sequence structs. Building an object or marking it changed takes the
 * counter's value and moves it on, which makes earlier refresh stamps stale; the next refresh
 * recomputes, and TakeChildChange lifts newer stamps from child to parent.
 */
#include "Files/Sequence/Sequence_Object.h"

SequenceStamp SequenceChangeCounter = 1;

SequenceObject::SequenceObject(int32_t kind)
    : CManagedObject(0, VALUE_UNSET), changeStamp(SequenceChangeCounter), refreshStamp(SequenceChangeCounter) {
    ManagedObject_Register(this, kind);
    // Moving on after both stamps are taken makes the new object stale at once: built at 5 with
    // the counter now 6, its first RefreshIfStale runs Recompute.
    ++SequenceChangeCounter;
}

// The base destructor gives the object-table slot back.
SequenceObject::~SequenceObject() = default;

void SequenceObject::Free(bool keepMap) {
    CManagedObject::Free(keepMap);
    delete this;
}

void SequenceObject::FreeDeferred(bool keepMap, DecRefList* list) {
    CManagedObject::FreeDeferred(keepMap, list);
    delete this;
}

bool SequenceObject::RefreshIfStale(SequenceStamp stamp) {
    if (refreshStamp < SequenceChangeCounter) {
        Recompute();
        refreshStamp = SequenceChangeCounter;
    }
    return stamp < changeStamp;
}

void SequenceObject::TakeChildChange(SequenceObject* child) {
    if (child != nullptr && child->RefreshIfStale(changeStamp) && child->changeStamp > changeStamp)
        changeStamp = child->changeStamp;
}

SequenceObject* SequenceObject_FromValue(const RValue* value, int32_t kind) {
    if (value == nullptr || (value->kind & RVALUE_KIND_MASK) != VALUE_OBJECT || value->obj == nullptr) return nullptr;
    if (value->obj->kind != kind) return nullptr;
    return static_cast<SequenceObject*>(value->obj);
}
