// ds_list container.
#include <cstring>

#include "Files/Base/Common.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "Files/Support/Base/Support_Stream.h"
#include "Platform/MemoryManager.h"

namespace {
// Beyond this many items a list would need gigabytes: a set that far out is refused.
constexpr int32_t kMaxListItems = 0x8000000;
}  // namespace

CDsList::~CDsList() {
    // Comes first because it needs the items to destroy marked containers and release values; it
    // also drops the proxy.
    Clear();
    MemoryManager::Free(items);
    items = nullptr;
    capacity = 0;
}

// Takes the capacity as given, so callers add their own headroom.
void CDsList::Reserve(int32_t newCapacity) {
    Ds_ResizeCells(items, capacity, newCapacity);
    capacity = newCapacity;
}

void CDsList::Store(RValue* cell, const RValue& value) {
    Ds_StoreInto(proxy, DS_KIND_LIST, this, cell, value);
}

int32_t CDsList::Add(const RValue& value) {
    if (count >= capacity) {
        // Grows by an eighth but by at least 16: a full list of 64 grows to 80, one of 800 to 900.
        // Long lists are thus reallocated less often.
        const int32_t step = capacity / 8 > 16 ? capacity / 8 : 16;
        Reserve(count + step);
    }
    Store(&items[count], value);
    return count++;
}

void CDsList::Insert(int32_t index, const RValue& value) {
    if (index < 0 || index > count) return;
    if (count >= capacity) Reserve(count + 16);
    // An index equal to count moves nothing and appends.
    std::memmove(items + index + 1, items + index, sizeof(RValue) * static_cast<size_t>(count - index));
    // The slot still holds the bits of the item that moved up. Storing over them would release a
    // reference now owned by the next slot.
    RValue_SetUnset(&items[index]);
    Store(&items[index], value);
    ++count;
}

void CDsList::Set(int32_t index, const RValue& value, RValue* previous) {
    if (index < 0) {
        ReportRuntimeError("DS_LIST index is negative (%d)\n", index);
        return;
    }
    if (index >= kMaxListItems) {
        ReportRuntimeError("DS_LIST index is too large (%d)\n", index);
        return;
    }
    // Setting past the end lengthens the list: index 10 in a list of 3 makes the count 11, and if
    // that reaches the capacity, 27 slots are reserved.
    if (index >= count) {
        if (index + 1 >= capacity) Reserve(index + 1 + 16);
        count = index + 1;
    } else if (count >= capacity) {
        Reserve(count + 16);
    }
    // Must come before the store, which overwrites the old value.
    if (previous) Ds_Assign(previous, items[index]);
    Store(&items[index], value);
}

// Reports an index outside the list as an error, where Set would lengthen the list.
void CDsList::Replace(int32_t index, const RValue& value) {
    if (index < 0 || index >= count) {
        ReportRuntimeError("ds_list_replace :: Trying to access an out-of-bounds index [| %d]", index);
        return;
    }
    Ds_Release(&items[index]);
    RValue_SetUndefined(&items[index]);
    Store(&items[index], value);
}

void CDsList::Delete(int32_t index) {
    if (index < 0 || index >= count) return;
    Ds_Release(&items[index]);
    std::memmove(items + index, items + index + 1, sizeof(RValue) * static_cast<size_t>(count - index - 1));
    --count;
    // After the shift the last slot repeats the bits of the item before it; zeroing keeps a later
    // store from releasing that item's reference.
    Ds_SetZero(&items[count]);
}

int32_t CDsList::FindIndex(const RValue& value) const {
    for (int32_t i = 0; i < count; ++i)
        if (CompareValue(items[i], value, g_DsPrecision) == 0) return i;
    return -1;
}

void CDsList::Clear() {
    DsMutexScope hold;
    const uint32_t savedStamp = cascadeStamp;
    cascadeStamp = 1;  // a mark that leads back here is skipped
    for (int32_t i = 0; i < count; ++i) {
        RValue item = items[i];
        // The mark is taken off the stored item before the container it names is destroyed, while
        // the copy still carries it. Should the destruction lead back to this list, the item no
        // longer names anything.
        items[i].kind &= RVALUE_KIND_MASK;
        Ds_DestroyMarked(item);
        Ds_Release(&items[i]);
        RValue_SetUndefined(&items[i]);
    }
    if (items) std::memset(static_cast<void*>(items), 0, sizeof(RValue) * static_cast<size_t>(capacity));
    count = 0;
    // A later store of a collectable value makes a new proxy.
    DsGCProxy_Drop(proxy);
    // Restored because a cleared list stays in use and must remain destroyable through a mark.
    cascadeStamp = savedStamp;
}

void CDsList::Sort(bool ascending) {
    const int direction = ascending ? 1 : -1;
    const double epsilon = g_DsPrecision;
    Ds_MergeSort(items, count, [direction, epsilon](const RValue& a, const RValue& b) {
        return CompareValue(a, b, epsilon) * direction;
    });
}

void CDsList::Shuffle() {
    if (count <= 0) return;
    // Eight random swaps per item, counted in 64 bits. The swaps move raw bits and leave reference
    // counts alone.
    const int64_t steps = int64_t{8} * count;
    const auto n = static_cast<uint32_t>(count);
    for (int64_t s = 0; s < steps; ++s) {
        const uint32_t i = Random_Next() % n;
        const uint32_t j = Random_Next() % n;
        const RValue t = items[i];
        items[i] = items[j];
        items[j] = t;
    }
}

void CDsList::CopyFrom(const CDsList* source) {
    if (source == this) return;
    if (source == nullptr) {
        Clear();
        return;
    }
    // Does not go through Clear as the null case does: Ds_DestroyMarked is not called for the old
    // items and an existing proxy is kept.
    for (int32_t i = 0; i < count; ++i) Ds_Release(&items[i]);
    if (items) std::memset(static_cast<void*>(items), 0, sizeof(RValue) * static_cast<size_t>(capacity));
    // Taking over the source's capacity guarantees room for its count.
    Reserve(source->capacity);
    count = source->count;
    if (proxy == nullptr && source->proxy != nullptr) proxy = new DsGCProxy(DS_KIND_LIST, this);
    ContextStackScope owner(proxy);
    for (int32_t i = 0; i < count; ++i) Ds_CopyInto(&items[i], source->items[i]);
}

char* CDsList::WriteToString() const {
    CStream stream;
    stream.WriteInt32(303);
    stream.WriteInt32(count);
    for (int32_t i = 0; i < count; ++i) WriteValue(stream, items[i]);
    return Ds_StreamToHex(stream);
}

bool CDsList::ReadFromString(const char* text, bool legacy) {
    CStream stream;
    stream.SetFromHex(text);
    ReadValueMode mode;
    // Checked before Clear, so text with an unsuitable version leaves the list as it was.
    if (stream.GetSize() < 4 || !Ds_ModeForVersion(stream.ReadInt32(), 300, legacy, &mode)) return false;
    Clear();
    // The count comes from the text, so it is bounded against the stream before it sizes the
    // allocation.
    const int32_t n = Ds_BoundCount(stream.ReadInt32(), stream);
    Reserve(n);
    count = n;
    for (int32_t i = 0; i < n; ++i) {
        RValue v;
        RValue_SetUndefined(&v);
        ReadValue(v, stream, mode);
        Ds_MoveInto(proxy, DS_KIND_LIST, this, &items[i], v);
    }
    return true;
}

void CDsList::QueueChildren() const {
    // Slots from count up to the capacity hold no items and are not visited.
    for (int32_t i = 0; i < count; ++i) DsGC_QueueValue(items[i]);
}
