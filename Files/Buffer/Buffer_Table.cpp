/*
 * Hands out indices for buffers and guards their creation, use and deletion across threads.
 * Creation reserves a slot under the table lock, builds the buffer outside it and then stores it,
 * while deletion empties the slot before the buffer goes. Two counts protect buffers in use: a
 * buffer's own reference count blocks only Buffer_DeleteChecked, and the worker count delays only
 * FreeAllBuffers. FreeBuffer heeds neither.
 */
#include "Files/Buffer/Buffer_Table.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Support/Support_Async.h"

// The only writer of the table's slots and capacity.
struct BufferTableOwner {
    static IBuffer**& Slots() { return BufferTable::s_slots; }
    static int32_t& Capacity() { return BufferTable::s_capacity; }
    // Only the marker's address matters: it tells a reserved slot from an empty one and must never
    // be dereferenced or deleted as a buffer.
    static IBuffer* Reserved() { return reinterpret_cast<IBuffer*>(&BufferTable::s_reservedMarker); }
};

namespace {

// Tables outgrown: kept, so that a reader that fetched the old pointer never reads freed memory.
std::vector<IBuffer**>* g_retired = nullptr;
// Atomic because workers change it without holding BufferMutex.
std::atomic<int32_t> g_workersUsing{0};

IBuffer* Reserved() { return BufferTableOwner::Reserved(); }
// Takes no lock itself, so callers hold BufferMutex. Empty and reserved slots both come back as
// null.
IBuffer* SlotBuffer(int32_t index) { return Buffer_Get(index); }

}  // namespace

CMutex& BufferMutex() {
    // Made on first use and never destroyed, so code that runs during exit can still lock it.
    static CMutex* lock = new CMutex("BufferMutex");
    return *lock;
}

CMutex& FrameMutex() {
    static CMutex* lock = new CMutex("FrameMutex");
    return *lock;
}

int32_t AllocBufferIndex() {
    CMutexLock hold(BufferMutex());
    for (int32_t i = 0; i < BufferTableOwner::Capacity(); ++i) {
        if (BufferTableOwner::Slots()[i] == nullptr) {
            BufferTableOwner::Slots()[i] = Reserved();
            return i;
        }
    }
    const int32_t old = BufferTableOwner::Capacity();
    // With 32 slots taken, the table grows to 64 and index 32 is returned.
    const int32_t capacity = old == 0 ? 32 : 2 * old;
    auto** table = new IBuffer*[static_cast<size_t>(capacity)]();
    for (int32_t i = 0; i < old; ++i) table[i] = BufferTableOwner::Slots()[i];
    if (BufferTableOwner::Slots() != nullptr) {
        if (g_retired == nullptr) g_retired = new std::vector<IBuffer**>;
        // Because of the doubling, the retired tables together stay smaller than the live one: 32
        // + 64 against 128.
        g_retired->push_back(BufferTableOwner::Slots());
    }
    BufferTableOwner::Slots() = table;
    BufferTableOwner::Capacity() = capacity;
    BufferTableOwner::Slots()[old] = Reserved();
    return old;
}

// Overwrites the slot without deleting what it held, so it should be given a freshly reserved
// index.
void Buffer_Store(int32_t index, IBuffer* buffer) {
    CMutexLock hold(BufferMutex());
    if (index >= 0 && index < BufferTableOwner::Capacity()) BufferTableOwner::Slots()[index] = buffer;
}

void FreeBuffer(int32_t index) {
    CMutexLock hold(BufferMutex());
    if (index < 0 || index >= BufferTableOwner::Capacity()) return;
    IBuffer* b = BufferTableOwner::Slots()[index];
    BufferTableOwner::Slots()[index] = nullptr;
    if (b != Reserved()) delete b;
}

void FreeAllBuffers() {
    // Waits before taking the lock, since a worker that needs BufferMutex to finish could
    // otherwise never do so. A BufferWorkers_Enter without its Leave keeps this loop going for
    // good.
    while (g_workersUsing.load(std::memory_order_acquire) > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CMutexLock hold(BufferMutex());
    for (int32_t i = 0; i < BufferTableOwner::Capacity(); ++i) {
        IBuffer* b = BufferTableOwner::Slots()[i];
        BufferTableOwner::Slots()[i] = nullptr;
        if (b != Reserved()) delete b;
    }
}

int32_t CreateBufferOfType(int32_t size, int32_t type, int32_t alignment) {
    if (type < BUFFER_FIXED || type > BUFFER_VBUFFER) {
        ReportRuntimeError(
            "Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
            "buffer_vbuffer");
        return -1;
    }
    if (size < 0 || size > kBufferMaxSize) return -1;
    const int32_t index = AllocBufferIndex();
    // While the constructor runs, the marker keeps other threads from being given this index, and
    // lookups see no buffer.
    IBuffer* b = type == BUFFER_FAST ? new CFastBuffer(size, alignment) : new IBuffer(size, type, alignment);
    Buffer_Store(index, b);
    return index;
}

int32_t CreateBufferFromMemory(uint8_t* block, int32_t length, int32_t type, int32_t alignment) {
    const int32_t index = AllocBufferIndex();
    IBuffer* b;
    if (type == BUFFER_FAST) {
        b = new CFastBuffer(length, alignment);
        b->WriteArray(BUFFER_U8, block, length);
    } else {
        b = new IBuffer(block, length, type, alignment, true);
    }
    // Without this the data would not count as written, and Save or Compress could find an empty
    // range.
    b->m_usedSize = length;
    Buffer_Store(index, b);
    return index;
}

// The lock covers the lookup alone. A worker that keeps the pointer needs Buffer_AddRef to hold
// off Buffer_DeleteChecked.
IBuffer* Buffer_GetLocked(int32_t index) {
    CMutexLock hold(BufferMutex());
    return SlotBuffer(index);
}

bool Buffer_AddRef(int32_t index) {
    CMutexLock hold(BufferMutex());
    IBuffer* b = SlotBuffer(index);
    if (b == nullptr) return false;
    ++b->m_refCount;
    return true;
}

bool Buffer_Release(int32_t index) {
    CMutexLock hold(BufferMutex());
    IBuffer* b = SlotBuffer(index);
    if (b == nullptr) return false;
    if (--b->m_refCount < 0) MainLogConsole.Output("Decrementing buffer ref count to less than zero\n");
    return true;
}

void Buffer_DeleteChecked(int32_t index) {
    CMutexLock hold(BufferMutex());
    IBuffer* b = SlotBuffer(index);
    if (b == nullptr) return;
    // Checked under the same lock as the deletion, so no Buffer_AddRef can slip in between.
    if (b->m_refCount > 0) {
        ReportRuntimeError("Cannot delete buffer, it's in use by %d others", b->m_refCount);
        return;
    }
    BufferTableOwner::Slots()[index] = nullptr;
    delete b;
}

void BufferWorkers_Enter() { g_workersUsing.fetch_add(1, std::memory_order_acq_rel); }
void BufferWorkers_Leave() { g_workersUsing.fetch_sub(1, std::memory_order_acq_rel); }
