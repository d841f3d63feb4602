// A hash set of managed objects keyed by address: the collector's remembered sets and the
// object container's members. Key and value are both the object.
#pragma once

#include "Platform/Hash.h"

class CManagedObject;

class ObjectSet : public PlatformHashMap<CManagedObject*, CManagedObject*, AddressHashKey> {
public:
    using Base = PlatformHashMap<CManagedObject*, CManagedObject*, AddressHashKey>;
    explicit ObjectSet(int capacity) : Base(capacity) {}

    void Add(CManagedObject* object) { Insert(object, object); }
    bool Remove(CManagedObject* object) { return Delete(object); }

    // Drops every entry and keeps a slot array of the same capacity.
    void Clear() {
        if (Capacity() > 0)
            Base::Clear();
        else
            Init(kDefaultCapacity);
    }

    // Moves every entry into a smaller slot array of the given capacity (a power of two that
    // holds the entries below the growth threshold). Where memory is short the set keeps the
    // array it has: shrinking runs while objects are freed, and must never fail.
    void Shrink(int newCapacity) { TryRehash(newCapacity); }
};

// The next power of two at or above n (n >= 1).
inline int ObjectSet_NextPowerOfTwo(int n) {
    int c = 1;
    while (c < n && c < (1 << 30)) c <<= 1;
    return c;
}
