// The frame the six container kinds share: pools, the lock, the collector proxy and the teardown.
#include <cstring>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "Host/Time/Host_Time.h"
#include "Platform/MemoryManager.h"

// Keeps one slot table per container kind, so that a container is named by its index, and supplies
// the lock held while slots change. A container that takes in collectable values gets a proxy
// object, and the collector reaches those values by marking the proxy. When the container goes,
// its proxy is detached rather than deleted. A value may carry a map or list mark; destroying such
// a value also destroys the container it names, and a stamp stops cycles. The final teardown
// empties the pools one after another, maps first.
DsPool<CDsMap> g_DsMapPool;
DsPool<CDsList> g_DsListPool;
DsPool<CDsStack> g_DsStackPool;
DsPool<CDsQueue> g_DsQueuePool;
DsPool<CDsGrid> g_DsGridPool;
DsPool<CDsPriority> g_DsPriorityPool;

// The tolerance handed to CompareValue by searches, sorts and grid extremes. A sort copies it once
// at the start, so all its comparisons use the same value.
double g_DsPrecision = 1e-08;

// Constant-initialised: usable before any dynamic initialisation, from any thread.
constinit CDsLock g_DsMutex;

// The depth must fall to 0 before blocking: LockOther keeps m_inner while it polls for that 0, so
// waiting here with the depth still raised would leave both threads stuck.
void CDsLock::LockMainQueued() {
    __atomic_store_n(&m_mainDepth, 0, __ATOMIC_RELEASE);
    m_inner.Lock();
}

void CDsLock::LockOther() {
    // Raised before the depth is read further down; the sequentially consistent order of the two
    // is what the handshake with the main thread rests on.
    __atomic_add_fetch(&m_othersWanting, 1, __ATOMIC_SEQ_CST);
    // The main thread announces itself without a fence when this barrier is there.
    if (Thread_ProcessBarrierReady()) Thread_ProcessBarrier();
    m_inner.Lock();
    // The main thread's holds are short (one built-in): waiting them out by polling is enough.
    while (__atomic_load_n(&m_mainDepth, __ATOMIC_SEQ_CST) != 0) Host_Time_SleepMicros(20);
}

void CDsLock::UnlockOther() {
    m_inner.Unlock();
    // Dropped last, so the count stays above zero for the whole time the inner lock is held.
    __atomic_sub_fetch(&m_othersWanting, 1, __ATOMIC_RELEASE);
}

// ---- Pools ----

int32_t DsPoolBase::Alloc() {
    // Slots below firstFree are taken, so the scan starts there. The slot found stays null until
    // the caller sets it, and clearing a lower index in between would let the scan offer it again;
    // allocation and Set therefore belong under one hold of the lock.
    for (int32_t i = firstFree; i < count; ++i) {
        if (slots[i] == nullptr) {
            firstFree = i + 1;
            return i;
        }
    }
    if (count >= capacity) {
        const int32_t grown = capacity + 16;
        slots = static_cast<void**>(MemoryManager::ReAlloc(slots, sizeof(void*) * static_cast<size_t>(grown)));
        // Null means free, so new slots must be zeroed. With count and capacity both 16, the table
        // grows to 32, slots 16 to 31 are cleared and index 16 is returned.
        std::memset(slots + capacity, 0, sizeof(void*) * 16);
        capacity = grown;
    }
    firstFree = count + 1;
    return count++;
}

int32_t AllocDsMapIndex() {
    DsMutexScope hold;
    return g_DsMapPool.Alloc();
}

// Takes no lock itself, unlike the map version: DsList_Create holds it across this call and the
// Set that follows.
int32_t AllocDsListIndex() { return g_DsListPool.Alloc(); }

// Only forgets the pointer; deleting the container is the caller's job. With firstFree at 5,
// clearing index 2 makes 2 the next index handed out.
void DsPoolBase::Clear(int32_t index) {
    if (index < 0 || index >= count) return;
    slots[index] = nullptr;
    if (index < firstFree) firstFree = index;
}

// ---- Collector proxy ----

DsGCProxy::DsGCProxy(int32_t kind, void* holder) : CManagedObject(0, VALUE_UNSET), dsKind(kind), container(holder) {
    ManagedObject_Register(this, OBJECT_KIND_CONTAINER);
    ObjectContainer_Add(this);
}

DsGCProxy::~DsGCProxy() = default;

// The proxy outlives its container until Free or FreeDeferred deletes it. With the pointer nulled,
// a later Mark stops before it would touch the dead container.
void DsGCProxy::Detach() {
    dsKind = -1;
    container = nullptr;
    ObjectContainer_Release(this);
}

void DsGC_QueueValue(const RValue& v) {
    switch (v.kind & RVALUE_KIND_MASK) {
    case VALUE_ARRAY:
        // An array is queued through its proxy object; one without a proxy has nothing to queue.
        if (v.arr && v.arr->proxy) GC_QueueForMark(v.arr->proxy, false);
        break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        if (v.obj) GC_QueueForMark(v.obj, false);
        break;
    default:
        break;
    }
}

bool DsGCProxy::Mark(uint32_t* liveBits, int liveBitCount) {
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    if (container == nullptr) return true;
    switch (dsKind) {
    case DS_KIND_MAP: static_cast<CDsMap*>(container)->QueueChildren(); break;
    case DS_KIND_LIST: static_cast<CDsList*>(container)->QueueChildren(); break;
    case DS_KIND_STACK: static_cast<CDsStack*>(container)->QueueChildren(); break;
    case DS_KIND_QUEUE: static_cast<CDsQueue*>(container)->QueueChildren(); break;
    case DS_KIND_GRID: static_cast<CDsGrid*>(container)->QueueChildren(); break;
    case DS_KIND_PRIORITY: static_cast<CDsPriority*>(container)->QueueChildren(); break;
    default: break;
    }
    return true;
}

void DsGCProxy::Free(bool keepMap) {
    FreeProperties(keepMap, nullptr);
    delete this;
}

void DsGCProxy::FreeDeferred(bool keepMap, DecRefList* list) {
    FreeProperties(keepMap, list);
    delete this;
}

void DsGCProxy_Ensure(DsGCProxy*& proxy, int32_t dsKind, void* container, const RValue& value) {
    // Called before the value is stored. A container that has only held values needing no proxy
    // never pays for one.
    if (proxy == nullptr && DsNeedsProxy(value)) proxy = new DsGCProxy(dsKind, container);
}

void DsGCProxy_Drop(DsGCProxy*& proxy) {
    if (proxy == nullptr) return;
    proxy->Detach();
    proxy = nullptr;
}

// ---- Nested containers ----

void Ds_DestroyMarked(const RValue& value) {
    if ((value.kind & DS_MARKS) == 0) return;
    RValue bare = value;
    // The marks sit in the same field as the type, so they are stripped from a copy before the
    // type is compared. A marked real 3.0 then yields index 3.
    bare.kind &= RVALUE_KIND_MASK;
    int32_t index = -1;
    switch (bare.kind) {
    case VALUE_REAL:
    case VALUE_BOOL: index = Double_TruncToInt32(bare.val); break;
    case VALUE_INT32: index = bare.v32; break;
    case VALUE_INT64:
    case VALUE_REF: index = static_cast<int32_t>(bare.v64); break;
    default: return;  // a mark on anything else names no container
    }
    DsMutexScope hold;
    if (value.kind & DS_MARK_MAP) {
        CDsMap* map = g_DsMapPool.Get(index);
        // A set stamp means this map is already being destroyed further up the call chain, as when
        // two maps mark each other.
        if (map == nullptr || map->cascadeStamp != 0) return;
        map->cascadeStamp = 1;
        // The slot is emptied before the delete, so a mark met inside the destructor no longer
        // finds this container.
        g_DsMapPool.Clear(index);
        delete map;
    } else {
        CDsList* list = g_DsListPool.Get(index);
        if (list == nullptr || list->cascadeStamp != 0) return;
        list->cascadeStamp = 1;
        g_DsListPool.Clear(index);
        delete list;
    }
}

// ---- Teardown ----

namespace {
template <class T>
void DestroyAll(DsPool<T>& pool) {
    for (int32_t i = 0; i < pool.count; ++i) {
        T* container = pool.Get(i);
        if (container == nullptr) continue;
        pool.Clear(i);
        delete container;
    }
    // Every slot is null by now, so the next allocation starts again at index 0; the slot array
    // itself is kept.
    pool.firstFree = 0;
}
}  // namespace

void FreeAllDataStructures() {
    DsMutexScope hold;
    // Maps first: a map's cascade may reach lists, which are then gone before the list pass.
    for (int32_t i = 0; i < g_DsMapPool.count; ++i) {
        CDsMap* map = g_DsMapPool.Get(i);
        if (map == nullptr) continue;
        map->cascadeStamp = 1;
        g_DsMapPool.Clear(i);
        delete map;
    }
    g_DsMapPool.firstFree = 0;
    DestroyAll(g_DsListPool);
    DestroyAll(g_DsStackPool);
    DestroyAll(g_DsQueuePool);
    DestroyAll(g_DsGridPool);
    DestroyAll(g_DsPriorityPool);
}
