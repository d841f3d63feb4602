// The buffer table: game code names buffers by index. Slots are reused lowest first; a slot is
// empty, reserved (between AllocBufferIndex and the store of its buffer) or holds a buffer.
#pragma once

#include <cstdint>

#include "Platform/Thread.h"

class IBuffer;

constexpr int32_t kRefTag_Buffer = 0x8000001;

// Around allocation and freeing of slots, reference counts and buffer_delete.
CMutex& BufferMutex();
// Held by the main loop for a whole frame; taken by code on other threads that copies into or
// out of buffers. Taken before BufferMutex when both are held.
CMutex& FrameMutex();

// Reserves the first empty slot (growing the table: 32, then doubling); its index.
int32_t AllocBufferIndex();
// Puts the buffer into a reserved slot, or releases the reservation when the buffer is null.
void Buffer_Store(int32_t index, IBuffer* buffer);
// Deletes the buffer in the slot, if any, and empties the slot.
void FreeBuffer(int32_t index);
// Deletes every buffer whatever its reference count (end of the game); the capacity stays. Waits
// for worker jobs that are reading buffers to finish first.
void FreeAllBuffers();
// A new buffer of the type in a new slot; -1 after "Unknown buffer type..." for another type.
int32_t CreateBufferOfType(int32_t size, int32_t type, int32_t alignment);
// A buffer over the block (a fast buffer gets a copy; the caller then frees the block) with
// used size length; its index.
int32_t CreateBufferFromMemory(uint8_t* block, int32_t length, int32_t type, int32_t alignment);

// The table itself: read inline by the lookups below (main thread), changed only by the table's
// functions above (Buffer_Table.cpp). A reserved slot holds the marker's address.
class BufferTable {
    static inline IBuffer** s_slots = nullptr;
    static inline int32_t s_capacity = 0;
    static inline char s_reservedMarker = 0;

    friend IBuffer* Buffer_Get(int32_t index);
    friend int32_t Buffer_Capacity();
    friend struct BufferTableOwner;
};

// The buffer in the slot, null for an empty, reserved or out-of-range slot. Main thread.
inline IBuffer* Buffer_Get(int32_t index) {
    if (index < 0 || index >= BufferTable::s_capacity) return nullptr;
    IBuffer* b = BufferTable::s_slots[index];
    return b == reinterpret_cast<IBuffer*>(&BufferTable::s_reservedMarker) ? nullptr : b;
}
// The same under the table lock, for worker threads.
IBuffer* Buffer_GetLocked(int32_t index);
inline int32_t Buffer_Capacity() { return BufferTable::s_capacity; }

// Reference counts: while above 0, buffer_delete refuses the buffer. Any thread. False when the
// slot holds no buffer. Lowering below 0 logs and leaves the count negative.
bool Buffer_AddRef(int32_t index);
bool Buffer_Release(int32_t index);
// buffer_delete: deletes the buffer unless it is in use (reported); under the table lock.
void Buffer_DeleteChecked(int32_t index);

// Counted from the moment a worker job that reads or writes buffers is queued until it ends, so
// that the end of the game does not free buffers under it.
void BufferWorkers_Enter();
void BufferWorkers_Leave();
