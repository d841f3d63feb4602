// The ds_* containers of game code (maps, lists, stacks, queues, grids and priority queues): the
// pools that number them, the lock that guards the maps, the collector proxy that keeps what they
// hold alive, value comparison and the hexadecimal text form they are written in.
#pragma once

#include <cstdint>

#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Support/Values/Support_Compare.h"
#include "Platform/Thread.h"

class CStream;
class CDsMap;
class CDsList;
class CDsStack;
class CDsQueue;
class CDsGrid;
class CDsPriority;

// The container kinds as ds_exists and the collector proxy number them.
enum DsKind : int32_t {
    DS_KIND_MAP = 1,
    DS_KIND_LIST = 2,
    DS_KIND_STACK = 3,
    DS_KIND_QUEUE = 4,
    DS_KIND_GRID = 5,
    DS_KIND_PRIORITY = 6,
};

// The tags of typed references to containers.
constexpr int32_t REFTYPE_DS_LIST = 0x2000001;
constexpr int32_t REFTYPE_DS_MAP = 0x2000002;
constexpr int32_t REFTYPE_DS_GRID = 0x2000004;
constexpr int32_t REFTYPE_DS_QUEUE = 0x2000008;
constexpr int32_t REFTYPE_DS_STACK = 0x2000010;
constexpr int32_t REFTYPE_DS_PRIORITY = 0x2000020;

// Marks in the top bits of a stored value's kind word: the value names a nested container that
// its holder owns and destroys with itself.
constexpr uint32_t DS_MARK_MAP = 0x80000000u;
constexpr uint32_t DS_MARK_LIST = 0x40000000u;
constexpr uint32_t DS_MARKS = DS_MARK_MAP | DS_MARK_LIST;

inline RValue DsRef(int32_t tag, int32_t index) {
    RValue v;
    v.v64 = RValue_MakeRefPayload(tag, index);
    v.flags = 0;
    v.kind = VALUE_REF;
    return v;
}

// --- The lock ---

// Re-entrant; guards the map pool and every map (other threads build event maps), list creation
// and clearing, ds_exists and the teardown of all pools.
//
// Every ds_map built-in takes it, nearly always on the main thread with no other thread asking. The
// main thread therefore enters by announcing itself and checking that no other thread wants in;
// another thread announces that it wants in, takes the inner lock and waits until the main thread
// is out. Each side publishes its own flag before it reads the other's, so at least one of them
// sees the other and they never both go in. While another thread wants in, the main thread queues
// on the inner lock like everyone else.
//
// Publishing before reading needs a full barrier between the store and the load on each side. The
// main thread, which announces itself on every built-in, pays nothing for its own: when the process
// barrier is available (Thread_ProcessBarrierReady) it only keeps the compiler from swapping the
// two, and the other thread, after raising its want, makes every thread of the process execute a
// full barrier before it reads the main thread's depth. That barrier falls somewhere in the main
// thread's instruction stream, and either
// - before the main thread's announcing store: the main thread's read of the want comes after the
//   barrier too, after the want was raised, so it sees the want and queues; or
// - after that store: the store is then visible to the other thread once its barrier call returns,
//   so the other thread sees a non-zero depth and waits for the main thread to leave.
// (A main thread not running at that moment has passed through the barrier a switch implies.)
// Without the process barrier the main thread's store is a sequentially consistent one instead.
class CDsLock {
public:
    constexpr CDsLock() = default;
    CDsLock(const CDsLock&) = delete;
    CDsLock& operator=(const CDsLock&) = delete;

    void Lock() {
        if (!Thread_IsMain()) {
            LockOther();
            return;
        }
        // A nested hold needs no check: the outer one already keeps the others out.
        const int depth = __atomic_load_n(&m_mainDepth, __ATOMIC_RELAXED);
        if (AnnounceMain(depth + 1) && depth == 0) [[unlikely]] LockMainQueued();
    }
    void Unlock() {
        if (!Thread_IsMain()) {
            UnlockOther();
            return;
        }
        // A queued hold is only taken at depth zero, so announced holds always sit inside queued
        // ones: while the depth is not zero, the innermost hold is an announced one.
        const int depth = __atomic_load_n(&m_mainDepth, __ATOMIC_RELAXED);
        if (depth > 0) [[likely]]
            __atomic_store_n(&m_mainDepth, depth - 1, __ATOMIC_RELEASE);
        else
            m_inner.Unlock();
    }

    // The main thread's hold for a caller that can go another way instead of waiting: false,
    // holding nothing, off the main thread or while another thread holds or wants the lock (also
    // inside a hold of the main thread's own: the other way takes the lock as a nested hold).
    bool TryLockMain() {
        if (!Thread_IsMain()) return false;
        const int depth = __atomic_load_n(&m_mainDepth, __ATOMIC_RELAXED);
        if (!AnnounceMain(depth + 1)) [[likely]]
            return true;
        __atomic_store_n(&m_mainDepth, depth, __ATOMIC_RELEASE);
        return false;
    }
    // Ends a hold that TryLockMain gave (an announced one, so the depth is not zero).
    void UnlockMain() {
        __atomic_store_n(&m_mainDepth, __atomic_load_n(&m_mainDepth, __ATOMIC_RELAXED) - 1, __ATOMIC_RELEASE);
    }

private:
    // Publishes the main thread's new depth, then tells whether another thread holds or wants
    // the lock (see above for why the store needs no fence when the process barrier is there).
    bool AnnounceMain(int depth) {
        if (Thread_ProcessBarrierReady()) [[likely]] {
            __atomic_store_n(&m_mainDepth, depth, __ATOMIC_RELAXED);
            __atomic_signal_fence(__ATOMIC_SEQ_CST);
        } else {
            __atomic_store_n(&m_mainDepth, depth, __ATOMIC_SEQ_CST);
        }
        return __atomic_load_n(&m_othersWanting, __ATOMIC_SEQ_CST) != 0;
    }
    void LockMainQueued();
    void LockOther();
    void UnlockOther();

    int m_mainDepth = 0;      // the main thread's announced holds; non-zero while it is inside
    int m_othersWanting = 0;  // other threads holding or waiting for the inner lock
    CFastRecursiveLock m_inner;
};

extern constinit CDsLock g_DsMutex;
inline void DsMutex_Enter() { g_DsMutex.Lock(); }
inline void DsMutex_Leave() { g_DsMutex.Unlock(); }
class DsMutexScope {
public:
    DsMutexScope() { g_DsMutex.Lock(); }
    ~DsMutexScope() { g_DsMutex.Unlock(); }
    DsMutexScope(const DsMutexScope&) = delete;
    DsMutexScope& operator=(const DsMutexScope&) = delete;
};

// --- Pools ---

// Slots of one container kind; a container's index is its slot. The count only grows: it is the
// high-water mark that reference checks compare with.
struct DsPoolBase {
    void** slots = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t firstFree = 0;  // no empty slot lies below it

    // The lowest empty slot, or a new one at the end (the array grows by 16 slots).
    int32_t Alloc();
    void Set(int32_t index, void* container) { slots[index] = container; }
    // Empties a slot; the caller has destroyed its container.
    void Clear(int32_t index);
    bool Holds(int32_t index) const { return index >= 0 && index < count && slots[index] != nullptr; }
};

template <class T>
struct DsPool : DsPoolBase {
    T* Get(int32_t index) const { return Holds(index) ? static_cast<T*>(slots[index]) : nullptr; }
};

extern DsPool<CDsMap> g_DsMapPool;
extern DsPool<CDsList> g_DsListPool;
extern DsPool<CDsStack> g_DsStackPool;
extern DsPool<CDsQueue> g_DsQueuePool;
extern DsPool<CDsGrid> g_DsGridPool;
extern DsPool<CDsPriority> g_DsPriorityPool;

// The lowest empty slot of the map pool (taking the lock), or of the list pool (the caller holds
// the lock); the caller stores the container.
int32_t AllocDsMapIndex();
int32_t AllocDsListIndex();

// The epsilon every container compares values with (ds_set_precision).
extern double g_DsPrecision;

// Destroys every container of every kind; counts stay, so the next create of each kind takes
// slot 0 again.
void FreeAllDataStructures();

// --- Collector proxy ---

// Stands for a container in the collector: while the container holds arrays, structs or
// accessors, its proxy is held by the object container and marks them.
class DsGCProxy : public CManagedObject {
public:
    DsGCProxy(int32_t dsKind, void* container);
    ~DsGCProxy() override;
    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;
    // The container lets go: the proxy stops marking and the collector may free it.
    void Detach();

    int32_t dsKind;
    void* container;
};

// Whether storing the value needs the holder to have a proxy.
inline bool DsNeedsProxy(const RValue& v) {
    const uint32_t k = v.kind & RVALUE_KIND_MASK;
    return k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR;
}
// Makes the proxy when the value needs one and there is none yet.
void DsGCProxy_Ensure(DsGCProxy*& proxy, int32_t dsKind, void* container, const RValue& value);
// Detaches and forgets a proxy (null does nothing).
void DsGCProxy_Drop(DsGCProxy*& proxy);
// Queues what a value holds for marking.
void DsGC_QueueValue(const RValue& v);

// Stores a copy of value into a cell that holds nothing counted (the whole kind word travels).
inline void Ds_CopyInto(RValue* cell, const RValue& value) {
    cell->kind = value.kind;
    cell->flags = value.flags;
    if (RValue_IsCounted(value.kind & RVALUE_KIND_MASK)) {
        // The reference helpers switch on the bare kind.
        RValue bare = value;
        bare.kind &= RVALUE_KIND_MASK;
        RValue_CopyRef(cell, &bare);
    } else {
        cell->v64 = value.v64;
    }
}
// Releases what a cell holds, marks or not.
inline void Ds_Release(RValue* cell) {
    const uint32_t kind = cell->kind;
    cell->kind = kind & RVALUE_KIND_MASK;
    RValue_Free(cell);
    cell->kind = kind;
}
// Overwrites a cell with a copy of value.
inline void Ds_Assign(RValue* cell, const RValue& value) {
    if (cell == &value) return;
    Ds_Release(cell);
    Ds_CopyInto(cell, value);
}
// A copy handed back to game code: marks removed.
inline void Ds_CopyOut(RValue* result, const RValue& value) {
    RValue bare = value;
    bare.kind &= RVALUE_KIND_MASK;
    RValue_Assign(result, &bare);
}
// A zero-filled cell (the number 0).
inline void Ds_SetZero(RValue* cell) {
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = VALUE_REAL;
}

// Destroys the nested container that a marked value names, unless the index is outside its pool,
// the slot is empty, or a cascade is already destroying it.
void Ds_DestroyMarked(const RValue& value);

// --- The byte record of a value and the hexadecimal text form ---

// 0: the current layout; 1: legacy {kind, double, string}; 2: arrays always two-level; 3: arrays
// two-level unless they have one row.
enum ReadValueMode : int32_t {
    READ_VALUE_CURRENT = 0,
    READ_VALUE_LEGACY = 1,
    READ_VALUE_ROWS = 2,
    READ_VALUE_ROWS_FLAT = 3,
};

void WriteValue(CStream& stream, const RValue& value);
// Replaces out's contents with the value read at the stream position. Stored pointers come back
// as int64, marks are never taken from the data, and counts are bounded by the bytes that remain.
void ReadValue(RValue& out, CStream& stream, ReadValueMode mode);

// The read mode of a container text: versions base+1, base+2 and base+3 map to 2, 3 and 0; the
// legacy flag forces 1. False for any other version.
bool Ds_ModeForVersion(int32_t version, int32_t base, bool legacy, ReadValueMode* mode);
// The stream's written bytes as upper-case hexadecimal text (memory-manager block, caller frees;
// never null: an empty stream gives an empty text).
char* Ds_StreamToHex(const CStream& stream);
// Bytes between the position and the end.
int64_t Ds_StreamRemaining(const CStream& stream);
// A new string record (reference count 1) of n bytes of text.
RefString* Ds_NewString(const char* bytes, int64_t n);
// An element count read from a stream, bounded by what the remaining bytes can hold (each record
// takes at least four bytes); negative counts become 0.
int32_t Ds_BoundCount(int32_t count, const CStream& stream);

// --- Engine-side services: maps and lists made and filled by native code ---
//
// CreateDsMap, FindDsMap, DsMap_AddReal, DsMapAddNumber and DsMapAddString may run on any thread:
// they store only strings and numbers. The rest are for the main thread.

// A new map of n entries given as triples {const char* key, double number, const char* text}: the
// value is the text as a string when the text is not null, else the number; of two equal keys the
// first wins. Returns the map's pool index.
extern "C" int CreateDsMap(int n, ...);
struct DsMapEntry {
    const char* key;
    double number;
    const char* text;
};
int CreateDsMapFrom(const DsMapEntry* entries, int n);
// The map in a pool slot; null outside the pool's capacity or for an empty slot.
CDsMap* FindDsMap(int index);
// Destroys the map in a slot (and what it marks); nothing for an index that holds none.
void DestroyDsMap(int index);
// Adds key -> number unless the key is present; false only for a null key or a missing map.
bool DsMap_AddReal(int index, const char* key, double value);
// The adders handed to native extensions: the result of the map's Add.
bool DsMapAddNumber(int index, const char* key, double value);
bool DsMapAddString(int index, const char* key, const char* value);
// A new, empty list; returns its pool index. The wrappers over the built-ins are in
// Support_DsEngineCalls.h.
int DsList_Create();
