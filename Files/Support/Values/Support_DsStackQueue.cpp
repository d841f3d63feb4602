// ds_stack and ds_queue containers.
#include <cstring>

#include "Files/Support/Values/Support_DsContainers.h"
#include "Files/Support/Base/Support_Stream.h"
#include "Platform/MemoryManager.h"

// Cells from oldCount up are zeroed, and since VALUE_REAL is 0 they read as the number 0. Cells
// cut off by shrinking are not released, so callers release them first; the caller also records
// the new capacity itself. A newCount of zero or less frees the block and leaves cells null.
void Ds_ResizeCells(RValue*& cells, int32_t oldCount, int32_t newCount) {
    if (newCount <= 0) {
        MemoryManager::Free(cells);
        cells = nullptr;
        return;
    }
    cells = static_cast<RValue*>(MemoryManager::ReAlloc(cells, sizeof(RValue) * static_cast<size_t>(newCount)));
    if (oldCount < 0) oldCount = 0;
    if (newCount > oldCount) std::memset(static_cast<void*>(cells + oldCount), 0, sizeof(RValue) * static_cast<size_t>(newCount - oldCount));
}

namespace {

// Reads count values into cells [0, count) of a fresh block, with the collector told of each.
void ReadCells(CStream& stream, ReadValueMode mode, RValue* cells, int32_t count, DsGCProxy*& proxy, int32_t dsKind,
               void* container) {
    for (int32_t i = 0; i < count; ++i) {
        RValue v;
        RValue_SetUndefined(&v);
        ReadValue(v, stream, mode);
        // The value moves into the cell, so v is not released afterwards.
        Ds_MoveInto(proxy, dsKind, container, &cells[i], v);
    }
}

}  // namespace

// ---- Stack ----

CDsStack::~CDsStack() { Clear(); }

// Releases only the cells below count; a popped cell lies above that and is the business of
// whoever popped it.
void CDsStack::Clear() {
    for (int32_t i = 0; i < count; ++i) Ds_Release(&items[i]);
    MemoryManager::Free(items);
    items = nullptr;
    count = capacity = 0;
    DsGCProxy_Drop(proxy);
}

// Room grows by 16 cells at a time: a push at count 16 with capacity 16 makes it 32. The proxy is
// ensured before the scope opens, because the scope takes it as owner for the copy.
void CDsStack::Push(const RValue& value) {
    if (count >= capacity) {
        Ds_ResizeCells(items, capacity, count + 16);
        capacity = count + 16;
    }
    DsGCProxy_Ensure(proxy, DS_KIND_STACK, this, value);
    ContextStackScope owner(proxy);
    Ds_CopyInto(&items[count], value);
    ++count;
}

// Gives a pointer into the stack's own storage, with the value neither copied nor released. It
// must be used before the next Push, which may move the block or overwrite that cell. An empty
// stack gives null.
RValue* CDsStack::Pop() {
    if (count == 0) return nullptr;
    --count;
    return &items[count];
}

void CDsStack::CopyFrom(const CDsStack* source) {
    if (source == this) return;
    if (source == nullptr) {
        Clear();
        return;
    }
    for (int32_t i = 0; i < count; ++i) Ds_Release(&items[i]);
    // The released cells still hold their old bits; zeroing keeps the copies below from landing on
    // stale references.
    if (items) std::memset(static_cast<void*>(items), 0, sizeof(RValue) * static_cast<size_t>(capacity));
    Ds_ResizeCells(items, capacity, source->capacity);
    capacity = source->capacity;
    count = source->count;
    if (proxy == nullptr && source->proxy != nullptr) proxy = new DsGCProxy(DS_KIND_STACK, this);
    ContextStackScope owner(proxy);
    for (int32_t i = 0; i < count; ++i) Ds_CopyInto(&items[i], source->items[i]);
}

char* CDsStack::WriteToString() const {
    CStream stream;
    stream.WriteInt32(103);
    stream.WriteInt32(count);
    for (int32_t i = 0; i < count; ++i) WriteValue(stream, items[i]);
    return Ds_StreamToHex(stream);
}

bool CDsStack::ReadFromString(const char* text, bool legacy) {
    CStream stream;
    stream.SetFromHex(text);
    ReadValueMode mode;
    // The header is checked before the clear, so a text of the wrong version leaves the stack as
    // it was.
    if (stream.GetSize() < 4 || !Ds_ModeForVersion(stream.ReadInt32(), 100, legacy, &mode)) return false;
    Clear();
    const int32_t n = Ds_BoundCount(stream.ReadInt32(), stream);
    Ds_ResizeCells(items, 0, n);
    count = capacity = n;
    ReadCells(stream, mode, items, n, proxy, DS_KIND_STACK, this);
    return true;
}

void CDsStack::QueueChildren() const {
    for (int32_t i = 0; i < count; ++i) DsGC_QueueValue(items[i]);
}

// ---- Queue ----

CDsQueue::~CDsQueue() {
    Clear();
    MemoryManager::Free(items);
    items = nullptr;
    allocated = 0;
}

// Keeps the block and its allocated size while capacity drops to 0, so the next Enqueue goes
// through the resize, and the destructor has to free the block itself.
void CDsQueue::Clear() {
    for (int32_t i = 0; i < capacity; ++i) {
        Ds_Release(&items[i]);
        RValue_SetUndefined(&items[i]);
    }
    tail = head = capacity = 0;
    DsGCProxy_Drop(proxy);
}

void CDsQueue::Enqueue(const RValue& value) {
    if (tail >= capacity) {
        // The block a clear kept is reused: its cells still read as undefined.
        Ds_ResizeCells(items, allocated, tail + 16);
        allocated = capacity = tail + 16;
    }
    DsGCProxy_Ensure(proxy, DS_KIND_QUEUE, this, value);
    ContextStackScope owner(proxy);
    Ds_CopyInto(&items[tail], value);
    ++tail;
}

// The old content of out is released first, so it must hold a valid value on entry. An empty queue
// leaves it undefined and returns false.
bool CDsQueue::Dequeue(RValue* out) {
    Ds_Release(out);
    RValue_SetUndefined(out);
    if (head == tail) return false;
    const int32_t taken = head++;
    // Compacts once more than 16 slots are taken and they pass half of tail. With tail 33 and head
    // just raised to 17, the 16 live entries move to slots 0 to 15, and the taken slot 16 is
    // untouched. Source and target ranges never overlap.
    if (head > 16 && head > tail / 2) {
        // The live entries move to the front; the taken slot lies above where they end.
        const int32_t live = tail - head;
        for (int32_t i = 0; i < live; ++i) {
            Ds_Release(&items[i]);
            items[i] = items[head + i];
            Ds_SetZero(&items[head + i]);
        }
        tail = live;
        head = 0;
    }
    *out = items[taken];
    out->kind &= RVALUE_KIND_MASK;
    // The reference now belongs to out, so the slot is zeroed rather than released.
    Ds_SetZero(&items[taken]);
    return true;
}

void CDsQueue::CopyFrom(const CDsQueue* source) {
    if (source == this) return;
    if (source == nullptr) {
        Clear();
        return;
    }
    for (int32_t i = 0; i < capacity; ++i) Ds_Release(&items[i]);
    // Covers allocated rather than capacity, since the block may be larger than the part in use
    // after a clear.
    if (items) std::memset(static_cast<void*>(items), 0, sizeof(RValue) * static_cast<size_t>(allocated));
    Ds_ResizeCells(items, allocated, source->capacity);
    allocated = capacity = source->capacity;
    tail = source->tail;
    head = source->head;
    if (proxy == nullptr && source->proxy != nullptr) proxy = new DsGCProxy(DS_KIND_QUEUE, this);
    ContextStackScope owner(proxy);
    // Copies every slot, not just the live ones, so that head and tail taken from the source still
    // point at the same entries.
    for (int32_t i = 0; i < capacity; ++i) Ds_CopyInto(&items[i], source->items[i]);
}

char* CDsQueue::WriteToString() const {
    CStream stream;
    stream.WriteInt32(203);
    stream.WriteInt32(tail);
    stream.WriteInt32(head);
    stream.WriteInt32(capacity);
    for (int32_t i = 0; i < capacity; ++i) WriteValue(stream, items[i]);
    return Ds_StreamToHex(stream);
}

bool CDsQueue::ReadFromString(const char* text, bool legacy) {
    CStream stream;
    stream.SetFromHex(text);
    ReadValueMode mode;
    if (stream.GetSize() < 4 || !Ds_ModeForVersion(stream.ReadInt32(), 200, legacy, &mode)) return false;
    // Both positions stay in locals until they are checked, so a rejected text changes nothing in
    // the queue.
    const int32_t newTail = stream.ReadInt32();
    const int32_t newHead = stream.ReadInt32();
    const int32_t n = Ds_BoundCount(stream.ReadInt32(), stream);
    // Positions outside the slots the text holds would later reach outside the storage.
    if (newHead < 0 || newHead > newTail || newTail > n) return false;
    Clear();
    MemoryManager::Free(items);
    items = nullptr;
    Ds_ResizeCells(items, 0, n);
    allocated = capacity = n;
    tail = newTail;
    head = newHead;
    ReadCells(stream, mode, items, n, proxy, DS_KIND_QUEUE, this);
    return true;
}

// Starts at head, as Dequeue zeroes each slot it takes.
void CDsQueue::QueueChildren() const {
    for (int32_t i = head; i < tail; ++i) DsGC_QueueValue(items[i]);
}
