// The common base of every sequence and animation-curve struct, and the change stamps that let a
// container learn cheaply whether anything below it changed since it last looked, so that sampled
// curves and track rows are rebuilt only when needed.
#pragma once

#include <cstdint>

#include "Files/Code/Values/Code_Object.h"

// One process-wide counter that every change of any sequence object takes a fresh value from.
// It is 64 bits wide: it moves on with every construction and edit, and a long session must
// never see it wrap, or nothing would ever be found stale again.
using SequenceStamp = int64_t;
extern SequenceStamp SequenceChangeCounter;

class SequenceObject : public CManagedObject {
public:
    // Registers the object with the collector under KIND and takes its first stamps.
    explicit SequenceObject(int32_t kind);
    ~SequenceObject() override;

    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;

    // Brings changeStamp up to date from the children; leaves have nothing to do.
    virtual void Recompute() {}
    // Runs Recompute at most once per counter value; true when the object changed after STAMP.
    bool RefreshIfStale(SequenceStamp stamp);
    // The object changed now.
    void MarkChanged() { changeStamp = SequenceChangeCounter++; }
    // Raises changeStamp to a child's when the child changed after this object's stamp.
    void TakeChildChange(SequenceObject* child);

    SequenceStamp changeStamp;
    SequenceStamp refreshStamp;
};

// An object value of a sequence struct, or null when the value holds none of KIND.
SequenceObject* SequenceObject_FromValue(const RValue* value, int32_t kind);
