#include "Files/Code/Values/Code_GC.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_ObjectSet.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Support/Base/Support_Time.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

constinit GCState g_GC;

constinit ContextStackState g_ContextStack = {};


namespace {

std::vector<const GCRootHolder*>& RootHolders() {
    static std::vector<const GCRootHolder*> holders;
    return holders;
}
#ifdef NDEBUG
bool s_threadErrorAborts = false;
#else
bool s_threadErrorAborts = true;
#endif

constexpr int kRememberedSetCapacity = 16;


// Growth of the collector's own arrays; running out of memory here ends the program with the
// memory message, since a collection that cannot record what it reached would free live objects,
// and an error raised from the middle of one would leave it half done.
template <typename T>
[[gnu::noinline]] void GrowTo(T** items, int32_t* capacity, int32_t needed) {
    int64_t c = *capacity == 0 ? 1 : *capacity;
    while (c < needed) c *= 2;
    const size_t bytes = sizeof(T) * static_cast<size_t>(c);
    auto* grown = static_cast<T*>(MemoryManager::TryReAlloc(*items, bytes));
    if (!grown) MemoryManager::EndForWantOf(bytes);
    *items = grown;
    *capacity = static_cast<int32_t>(c);
}
// Called for every object queued or swept: the check is inline, the growth is not.
template <typename T>
inline void EnsureCapacity(T** items, int32_t* capacity, int32_t needed) {
    if (needed > *capacity) [[unlikely]] GrowTo(items, capacity, needed);
}

ObjectSet* Remembered(int generation) {
    GCGeneration& g = g_GC.generations[generation];
    if (!g.remembered) g.remembered = new ObjectSet(kRememberedSetCapacity);
    return g.remembered;
}

void RemoveFromRememberedSets(CManagedObject* object) {
    for (uint32_t in = object->rememberedIn, g = 0; in != 0; in >>= 1, ++g)
        if ((in & 1u) && g_GC.generations[g].remembered) g_GC.generations[g].remembered->Remove(object);
    object->rememberedIn = 0;
    object->flags &= ~MANAGED_FLAG_REMEMBERED;
}

// Enters the object into the remembered set of generation g unless it is there already.
inline void EnterRemembered(CManagedObject* object, int g) {
    object->flags |= MANAGED_FLAG_REMEMBERED;
    const auto bit = static_cast<uint8_t>(1u << g);
    if (object->rememberedIn & bit) return;
    object->rememberedIn |= bit;
    Remembered(g)->Add(object);
}

inline bool InRange(int32_t slot) { return slot >= g_GC.rangeLow && slot < g_GC.rangeHigh; }

// The young collections an object lives through before it moves up: safe points come after a
// number of allocations, not of rounds of the game's work, and where a round makes many objects
// several collections fall within it; what a round keeps until the next would otherwise move
// up, die there, and bring a full collection soon after.
constexpr int kYoungCollectionsBeforeMovingUp = 3;

// Whether a young survivor of an ageing young collection stays in generation 0 (it has not yet
// lived through enough of them) rather than moving up.
[[gnu::always_inline]] inline bool StaysYoung(const CManagedObject* object) {
    const int32_t slot = object->tableSlot;
    const uint8_t* info = g_ObjectTable.info;
    return slot < 0 || slot >= g_ObjectTable.capacity || info == nullptr ||
           (info[slot] & ObjectTable::kInfoAgeMask) + 1 < kYoungCollectionsBeforeMovingUp;
}

// GC_QueueForMark, inline for marking, which queues every member of every object it reaches.
// Whether this marking has yet to reach the object: not queued, not marked in this epoch, and of
// a generation it marks.
inline bool AwaitsMark(const CManagedObject* object, uint32_t epoch, int32_t generationLimit) {
    return (object->flags & MANAGED_FLAG_QUEUED) == 0 && object->markEpoch < epoch &&
           object->generation <= generationLimit;
}

// A full queue first gives up the entries marking has passed, when they are many and at least half
// of it: the queue then holds what waits to be marked rather than all that a collection queued,
// which a deep structure (a long-lived tree, a list) makes many times larger. The loop that marks
// reads its entry before marking it, so nothing it holds moves under it.
constexpr int32_t kMarkQueueCompactAfter = 4096;
[[gnu::noinline]] void MakeRoomInMarkQueue(GCState& gc) {
    const auto done = static_cast<int32_t>(gc.markPosition);
    if (done >= kMarkQueueCompactAfter && done >= gc.markCapacity / 2) {
        const int32_t waiting = gc.markCount - done;
        std::memmove(gc.markQueue, gc.markQueue + done, sizeof(GCMarkEntry) * static_cast<size_t>(waiting));
        gc.markCount = waiting;
        gc.markPosition = 0;
        return;
    }
    GrowTo(&gc.markQueue, &gc.markCapacity, gc.markCount + 1);
}

inline void PushForMark(GCState& gc, CManagedObject* object, bool force) {
    if (gc.markCount >= gc.markCapacity) [[unlikely]] MakeRoomInMarkQueue(gc);
    gc.markQueue[gc.markCount++] = GCMarkEntry::Of(object, force);
    object->flags |= MANAGED_FLAG_QUEUED;
}

inline void QueueForMark(CManagedObject* object, bool force) {
    if (!object) return;
    GCState& gc = g_GC;
    if (gc.tracingForAge && !gc.tracedHoldsYoung && object->generation == 0 && StaysYoung(object))
        gc.tracedHoldsYoung = true;
    if (!AwaitsMark(object, gc.epoch, force ? INT32_MAX : gc.markGenerationLimit)) return;
    PushForMark(gc, object, force);
}

void MarkNotingYoungChildren(CManagedObject* object, int32_t capacity);

// An object's Mark. Plain structs and methods, nearly all that a collection reaches, are marked
// without the call through their virtual table, which the compiler can then inline.
[[gnu::always_inline]] inline void MarkThrough(CManagedObject* object, uint32_t* liveBits, int32_t capacity) {
    if (IsExactly<CManagedObject>(object) || IsExactly<CMethodObject>(object))
        object->CManagedObject::Mark(liveBits, capacity);
    else
        object->Mark(liveBits, capacity);
}

// Set while a method object is marked in place: what it holds is queued, never marked in place
// too, so that a chain of methods bound to methods cannot run the stack out.
bool s_markingInPlace = false;

// A method that MarkPlainMethod refused, marked in place through its Mark.
[[gnu::noinline]] void MarkMethodInPlace(CManagedObject* method) {
    GCState& gc = g_GC;
    const bool tracing = gc.tracingForAge;
    const bool holdsYoung = gc.tracedHoldsYoung;
    gc.tracingForAge = false;
    s_markingInPlace = true;
    if (gc.promotingYoung)
        MarkNotingYoungChildren(method, gc.liveWords * 32);
    else
        MarkThrough(method, gc.liveBits, gc.liveWords * 32);
    s_markingInPlace = false;
    gc.tracingForAge = tracing;
    gc.tracedHoldsYoung = holdsYoung;
}

inline bool IsRoomCurrent() { return g_GC.roots.roomIsCurrent != nullptr && g_GC.roots.roomIsCurrent(); }

// How far ahead of the object it works on a pass over objects asks for their memory: what the
// collector visits was mostly made or last touched long ago, and is rarely in cache any more.
constexpr size_t kPrefetchDistance = 8;

// Queueing a value reads the first line of the header it points at (its kind, flags, epoch and
// generation). The items of a large array point all over the heap, and each element would
// otherwise wait for its header in turn.
[[gnu::always_inline]] inline void PrefetchQueuedHeader(const RValue& v) {
    switch (v.kind & RVALUE_KIND_MASK) {
    case VALUE_ARRAY:
        __builtin_prefetch(v.arr);
        break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        __builtin_prefetch(v.obj);
        break;
    default:
        break;
    }
}

[[gnu::always_inline]] inline void PrefetchObject(const CManagedObject* object) {
    if (object == nullptr) return;
    // The header's first and last words: the virtual table, and the collector's own fields.
    __builtin_prefetch(object);
    __builtin_prefetch(reinterpret_cast<const char*>(object) + sizeof(CManagedObject) - sizeof(int32_t));
}

// Freeing or marking an object reads its header, then its member map, the map's slot array and
// the member cells, each found through the one before. A batch is freed, and the mark queue
// marked, in order, so each link of the chain is asked for a few objects ahead of the next, one
// link per object: by the time an object is reached, what it points at has arrived. at(k) is
// the k-th object of the sequence (null for none). Inlined on purpose: the compiler takes a
// function that only reads and prefetches for one without effect, and drops its calls.
template <class At>
[[gnu::always_inline]] inline void PrefetchMemberChain(At at, int32_t i, int32_t count) {
    auto header = [](const CManagedObject* o) {
        if (o) PrefetchObject(o);
    };
    auto map = [](const CManagedObject* o) {
        if (!o) return;
        if (o->properties) __builtin_prefetch(o->properties);
        if (o->slots) __builtin_prefetch(o->slots);
    };
    // The map holds its first members' values itself; the rest lie behind its overflow table.
    auto slots = [](const CManagedObject* o) {
        const PropertyMap* m = o ? o->properties : nullptr;
        // The table's first two lines: all of the slots of the two smallest tables.
        if (const PropertyOverflow* t = m ? m->Overflow() : nullptr) {
            __builtin_prefetch(t);
            if (m->OverflowCapacity() > PropertyOverflow::kTailCapacity)
                __builtin_prefetch(reinterpret_cast<const char*>(t) + 64);
        }
    };
    // The overflow cells in use, and no look at the empty slots after the last of them.
    auto cells = [](const CManagedObject* o) {
        const PropertyMap* m = o ? o->properties : nullptr;
        const PropertyOverflow* t = m ? m->Overflow() : nullptr;
        if (!t) return;
        int left = m->OverflowCount();
        for (int k = 0, n = std::min(m->OverflowCapacity(), 8); k < n && left > 0; ++k)
            if (t->IsOccupied(k)) {
                __builtin_prefetch(t->ValueAt(k));
                --left;
            }
    };
    // Away from the end of the sequence, one test covers every stage.
    if (i + 12 < count) [[likely]] {
        header(at(i + 12));
        map(at(i + 8));
        slots(at(i + 4));
        cells(at(i + 2));
        return;
    }
    if (i + 8 < count) map(at(i + 8));
    if (i + 4 < count) slots(at(i + 4));
    if (i + 2 < count) cells(at(i + 2));
}

// ---- The freeing thread ----

struct FreeThread {
    CThread* thread = nullptr;
    std::mutex lock;
    std::condition_variable wake;  // a batch was submitted, or the thread is asked to stop
    std::condition_variable done;  // a batch was completed
};
FreeThread& Freeing() {
    static FreeThread* state = new FreeThread;
    return *state;
}

// Frees one submitted batch, by the thread that claimed it: the freeing thread, or the main thread
// when it would otherwise wait; until it is completed nobody else touches the batch or the lists.
void ProcessBatch() {
    DecRefList* list = &g_ManagedHeap.decRefs;
    // The proxies whose elements the main thread has released since the previous batch.
    for (int32_t i = list->proxyCount - 1; i >= 0; --i) {
        ArrayGCProxy* proxy = list->proxies[i];
        if (!proxy) {
            MainLogConsole.Output("NULL array found in free list\n");
            continue;
        }
        if (!proxy->array) MainLogConsole.Output("Array in free list is malformed\n");
        delete proxy;
    }
    list->proxyCount = 0;

    for (int32_t i = 0; i < g_GC.batchSize; ++i) {
        PrefetchMemberChain([](int32_t k) { return g_GC.freeBatch[k]; }, i, g_GC.batchSize);
        CManagedObject* object = g_GC.freeBatch[i];
        if (!object) continue;
        int kind = object->kind;
        bool plain = IsExactly<CManagedObject>(object);
        if (plain) {
            object->objectClass = &ObjectClass::kPlain;
            object->generation = 0;
        }
        const bool recycled =
            plain && (kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_PROPERTY);
        object->FreeDeferred(recycled, list);
        if (!plain) continue;  // subclasses deleted themselves or wait in the proxy list
        if (recycled) {
            object->flags = MANAGED_FLAG_EXTENSIBLE;
            object->prev = nullptr;
            object->next = g_ManagedHeap.deferredList[kind];
            if (!g_ManagedHeap.deferredList[kind]) g_ManagedHeap.deferredTail[kind] = object;
            g_ManagedHeap.deferredList[kind] = object;
        } else {
            // A plain object of a kind that is never recycled (a prototype, say).
            delete object;
        }
    }
    g_GC.batchesCompleted.fetch_add(1, std::memory_order_release);
}

bool BatchWaiting() {
    return g_GC.batchesCompleted.load(std::memory_order_acquire) <
           g_GC.batchesSubmitted.load(std::memory_order_acquire);
}

// A submitted batch that no thread has taken yet.
bool BatchUnclaimed() {
    return g_GC.batchesClaimed.load(std::memory_order_acquire) <
           g_GC.batchesSubmitted.load(std::memory_order_acquire);
}

// Takes the waiting batch for the calling thread; false when there is none or another took it.
bool ClaimBatch() {
    int32_t claimed = g_GC.batchesClaimed.load(std::memory_order_acquire);
    while (claimed < g_GC.batchesSubmitted.load(std::memory_order_acquire)) {
        if (g_GC.batchesClaimed.compare_exchange_weak(claimed, claimed + 1, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

int64_t FreeThreadMain(void* argument) {
    auto* self = static_cast<CThread*>(argument);
    FreeThread& ft = Freeing();
    bool firstPass = true;
    int64_t previousStart = 0;
    int64_t sleepEstimate = -1;  // unset until the first timed pass
    while (!self->IsStopRequested()) {
        int64_t start = Timing_Time();
        bool waiting = BatchUnclaimed();
        bool timed = false;
        int64_t deadline = 0;
        if (!firstPass) {
            int fps = Real_ToIntSaturated<int>(FrameTimer_GetFPS());
            if (fps <= 1) fps = 1;
            int64_t period = 1000000 / fps;
            int64_t elapsed = waiting ? start - previousStart : period;
            deadline = start + std::min({elapsed, period, int64_t{40000}});
            timed = true;
        }
        firstPass = false;
        previousStart = start;

        if (waiting && ClaimBatch()) {
            ProcessBatch();
            std::lock_guard<std::mutex> guard(ft.lock);
            ft.done.notify_all();
        }

        if (timed) {
            int64_t end = Timing_Time();
            g_GC.collectionTime.store(static_cast<int32_t>(end - start), std::memory_order_relaxed);
            int64_t remaining = deadline - end;
            if (sleepEstimate < 0) {
                sleepEstimate = 0;
            } else {
                if (static_cast<double>(sleepEstimate) > 0.7 * static_cast<double>(remaining))
                    sleepEstimate = static_cast<int64_t>(0.7 * static_cast<double>(remaining));
                else
                    sleepEstimate += static_cast<int64_t>(0.02 * static_cast<double>(remaining - sleepEstimate));
                if (sleepEstimate < 0) sleepEstimate = 0;
            }
            if (sleepEstimate > 0) {
                std::unique_lock<std::mutex> guard(ft.lock);
                ft.wake.wait_for(guard, std::chrono::microseconds(std::min<int64_t>(sleepEstimate, 3000000)),
                                 [&] { return self->IsStopRequested(); });
            }
        }
        // Nothing to do: sleep until the main thread hands a batch over rather than poll.
        std::unique_lock<std::mutex> guard(ft.lock);
        ft.wake.wait_for(guard, std::chrono::milliseconds(100),
                         [&] { return self->IsStopRequested() || BatchUnclaimed(); });
    }
    return 0;
}

void SubmitBatch() {
    FreeThread& ft = Freeing();
    g_GC.batchSize = g_GC.freeCount;
    {
        std::lock_guard<std::mutex> guard(ft.lock);
        g_GC.batchesSubmitted.fetch_add(1, std::memory_order_release);
    }
    ft.wake.notify_all();
}

void DeleteHandedOverProxies() {
    DecRefList* list = &g_ManagedHeap.decRefs;
    for (int32_t i = list->proxyCount - 1; i >= 0; --i) delete list->proxies[i];
    list->proxyCount = 0;
}

// ---- Statistics ----

void ChooseNextGeneration() {
    GCState& gc = g_GC;
    int n = gc.nextGeneration;
    GCGeneration& t = gc.generations[n];
    bool escalate = false;
    if (t.touched <= 200 && t.traversalTime <= 500) {
        escalate = false;
    } else {
        int32_t baseline = t.baselineTouched - t.baselineCollected;
        if (baseline > 0 && static_cast<double>(t.touched - t.collected) / baseline > 2.0) escalate = true;
        if (!escalate && n < 3 && t.touched > 0) {
            if (t.freeRatio == 0.0f) {
                escalate = true;
            } else if (t.freeRatio > 0.0f) {
                float r = static_cast<float>(t.collected) / static_cast<float>(t.touched);
                if (r < 4.0f && r / t.freeRatio < 0.5f) escalate = true;
                t.freeRatio *= 1.1f;
            }
        }
        if (!escalate && (n == 1 || n == 2) && gc.generations[n - 1].traversalTime > 0 &&
            static_cast<double>(t.traversalTime) / static_cast<double>(gc.generations[n - 1].traversalTime) > 2.0)
            escalate = true;
    }
    int next = 0;
    if (escalate) {
        next = n + 1;
        if (next >= 4) {
            next = 3;
            gc.generations[3].baselineTouched = gc.generations[3].touched;
        }
    }
    gc.nextGeneration = next;
    ++gc.stepCounter;
}

void UpdateStatistics(int G, int32_t stepCounterAtStart) {
    GCState& gc = g_GC;
    GCGeneration& g = gc.generations[G];
    if (g.lastCounter == -1) {
        g.baselineCollected = g.collected;
        g.baselineTouched = gc.markedCount;
    } else if (stepCounterAtStart > g.lastCounter + 1) {
        bool olderSince = false;
        for (int k = G + 1; k < GC_GENERATION_COUNT; ++k)
            if (gc.generations[k].lastCounter > g.lastCounter) olderSince = true;
        if (olderSince) {
            g.baselineTouched = gc.markedCount;
            g.freeRatio = gc.markedCount == 0 ? 4096.0f
                                               : static_cast<float>(g.collected) / static_cast<float>(gc.markedCount);
        }
    }
    g.lastCounter = stepCounterAtStart;
    g.touched = gc.markedCount;
}

// ---- Pieces of a collection step ----

void StartCollection(int G) {
    GCState& gc = g_GC;
    ++gc.epoch;
    gc.collectGeneration = G;
    gc.generations[G].traversalTime = 0;
    gc.generations[G].collected = 0;
    int32_t lo = 0x7FFFFFFF, hi = -1;
    for (int k = 0; k <= G; ++k) {
        lo = std::min(lo, gc.generations[k].minSlot);
        hi = std::max(hi, gc.generations[k].maxSlot);
    }
    if (lo <= hi) {
        gc.rangeLow = lo;
        gc.rangeHigh = hi + 1;
    } else {
        gc.rangeLow = gc.rangeHigh = 0;
    }
    // Entries an abandoned collection left unprocessed.
    for (int32_t i = static_cast<int32_t>(gc.markPosition); i < gc.markCount; ++i)
        if (CManagedObject* o = gc.markQueue[i].object()) o->flags &= ~MANAGED_FLAG_QUEUED;
    gc.state = 1;
    gc.markCount = 0;
    gc.markedCount = 0;
    gc.markPosition = 0;
    gc.markGenerationLimit = G;
    if (ObjectSet* set = gc.generations[G].remembered) {
        for (int i = 0; i < set->Capacity(); ++i)
            if (set->IsOccupied(i)) GC_QueueForMark(set->KeyAt(i), true);
    }
    // The global object lives in the oldest remembered set; one made younger (tests, or a loader
    // that did not raise the new-object generation) must not be collected with the young ones.
    if (GlobalObject && GlobalObject->generation <= G) GC_QueueForMark(GlobalObject, true);
    StructPrototypes_QueueRoots(G);
    for (const GCRootHolder* holder : RootHolders()) holder->queueRoots(G);
}

void QueueRoots(int G) {
    GCGeneration& g = g_GC.generations[G];
    g.rootCount = 0;
    if (IsRoomCurrent()) {
        for (CManagedObject* root : {g_GC.layerScriptInstance, g_GC.cameraScriptInstance, g_GC.debuggerEvalInstance}) {
            if (!root) continue;
            EnsureCapacity(&g.roots, &g.rootCapacity, g.rootCount + 1);
            g.roots[g.rootCount++] = root;
        }
    }
    for (int32_t i = 0; i < g.rootCount; ++i) GC_QueueForMark(g.roots[i], true);
    // Values on VM stacks change without a write barrier, so running code is walked at every
    // step: no game code runs between the walk of the step that sweeps and its sweep. Objects
    // older than the collection are not traced; what they hold of the young is remembered.
    if (g_GC.roots.queueRunningCode != nullptr)
        g_GC.roots.queueRunningCode([](CManagedObject* object) { GC_QueueForMark(object, false); });
}

void CallDisposeMethod(CManagedObject* object, CMethodObject* method) {
    RValue result;
    RValue_SetUndefined(&result);
    try {
        ValueModel_CallMethod(object, object, &result, method, 0, nullptr);
    } catch (const std::exception& e) {
        MainLogConsole.Output("Exception in dispose method ignored: %s\n", e.what());
    } catch (...) {
        // A finaliser's failure must not leave the collection half done.
        MainLogConsole.Output("Exception in dispose method ignored\n");
    }
    RValue_Free(&result);
}

// The slots of the collected range whose objects marking did not reach (young collections pass
// over what moved up), gathered from the live bitmap and the table alone, so that the dispose
// pass and the sweep read only dead objects, and those a few ahead of the one they work on.
// The gathering writes each unmarked slot and counts it only when it is to be swept, into room
// for the whole range, which is only ever grown: no test of the room and no branch per slot.
// Where the room cannot grow (memory has run out), the range is cut to what it holds, and the
// rest waits for a later collection: freeing never fails for want of memory.
struct SlotList {
    int32_t* room = nullptr;
    size_t capacity = 0;
    size_t count = 0;

    size_t size() const { return count; }
    int32_t operator[](size_t i) const { return room[i]; }
    const int32_t* data() const { return room; }
    // Room for n slots, or for as many as it has when it cannot grow.
    size_t Reserve(size_t n) {
        if (n > capacity) {
            if (auto* grown = static_cast<int32_t*>(MemoryManager::TryReAlloc(room, n * sizeof(int32_t)))) {
                room = grown;
                capacity = n;
            }
        }
        return std::min(n, capacity);
    }
};
SlotList& UnreachedSlots() {
    static SlotList slots;
    return slots;
}

// A pass over the dead slots asks for the object a few entries ahead (dispose methods that ran
// may have emptied its entry).
inline void PrefetchDeadAhead(const SlotList& dead, size_t i) {
    if (i + kPrefetchDistance < dead.size()) PrefetchObject(g_ObjectTable.entries[dead[i + kPrefetchDistance]]);
}

void GatherUnreached(int G, int32_t usedAtStart) {
    const GCState& gc = g_GC;
    SlotList& dead = UnreachedSlots();
    dead.count = 0;
    CManagedObject* const* entries = g_ObjectTable.entries;
    const uint8_t* info = g_ObjectTable.info;
    const uint32_t* liveBits = gc.liveBits;
    // What moved up lies among the young and is passed over by a young collection.
    const uint8_t skipped = G == 0 ? ObjectTable::kInfoMovedUp : 0;
    int32_t high = std::min(gc.rangeHigh, g_ObjectTable.capacity);
    if (high <= gc.rangeLow) return;
    high = gc.rangeLow + static_cast<int32_t>(dead.Reserve(static_cast<size_t>(high - gc.rangeLow)));
    int32_t* const out = dead.room;
    size_t count = 0;
    int32_t seen = 0;  // entries passed: once all in use are, the rest of the range is empty
    for (int32_t word = gc.rangeLow >> 5; word * 32 < high && seen < usedAtStart; ++word) {
        const int32_t from = std::max(word * 32, gc.rangeLow) - word * 32;
        const int32_t to = std::min(word * 32 + 32, high) - word * 32;
        const uint32_t inRange = (to == 32 ? ~0u : (1u << to) - 1) & ~((1u << from) - 1);
        const uint32_t live = liveBits[word] & inRange;
        seen += std::popcount(live);
        for (uint32_t unmarked = ~live & inRange; unmarked != 0; unmarked &= unmarked - 1) {
            const int32_t slot = word * 32 + std::countr_zero(unmarked);
            if (entries[slot] == nullptr) continue;
            ++seen;
            out[count] = slot;
            count += (info[slot] & skipped) == 0;
        }
    }
    dead.count = count;
}

// Runs the dispose methods of the unreachable objects before anything is freed. True when any
// object had one: the collection then frees nothing, since the methods may have made objects
// reachable again; a later collection frees whatever is still unreachable.
bool RunDisposePass(int G) {
    GCState& gc = g_GC;
    const int32_t* entry = Variable_FindNameEntry("@@Dispose@@");
    gc.disposeSlotId = entry ? *entry : -1;
    // A plain struct's own "dispose" method runs only when the main thread frees, and only
    // while the game's code is loaded (the last collection of a run comes after its unload).
    const bool structDispose = ValueModel_Settings().gameLoaded && !gc.freeingInUse;
    // No object holds a dispose member while nothing has named it: most games never read a
    // dead object here.
    if (gc.disposeSlotId < 0 && !structDispose) return false;
    bool found = false;
    const SlotList& dead = UnreachedSlots();
    for (size_t i = 0; i < dead.size(); ++i) {
        PrefetchDeadAhead(dead, i);
        const int32_t slot = dead[i];
        // Dispose methods that ran may have freed objects of the list.
        CManagedObject* object = g_ObjectTable.Get(slot);
        if (!object || object->generation > G || (object->flags & MANAGED_FLAG_DISPOSED)) continue;
        if (gc.disposeSlotId >= 0) {
            if (RValue* dispose = object->GetDisposeObject()) {
                found = true;
                object->flags |= MANAGED_FLAG_DISPOSED;
                CManagedObject* method = dispose->obj;
                if (method && method->kind == OBJECT_KIND_METHOD)
                    CallDisposeMethod(object, static_cast<CMethodObject*>(method));
                continue;
            }
        }
        if (structDispose && object->kind == OBJECT_KIND_STRUCT && !object->slots &&
            ManagedObject_CallDispose(object)) {
            found = true;
            // The object may have been resurrected and freed again by nested work; look again.
            if (g_ObjectTable.Get(slot) == object) object->flags |= MANAGED_FLAG_DISPOSED;
        }
    }
    return found;
}

// Dead arrays freed on the main thread go after every other dead object of the sweep, and are
// all emptied before the first is deleted: releasing a member or an element that holds an array
// touches the array's record (its count, with copy-on-write), which must still be there. The
// freeing thread gets the same order from the hand-back list and the one-batch delay of proxies.
void FreeDeadArrays(std::vector<CManagedObject*>& dead) {
    for (CManagedObject* object : dead) {
        // Only proxies are of the array kind, and none is of a subclass: a cast asked of every
        // dead array of a sweep would cost as much as emptying a small one.
        if (!IsExactly<ArrayGCProxy>(object)) continue;
        auto* proxy = static_cast<ArrayGCProxy*>(object);
        if (!proxy->array) continue;
        RefArray* array = proxy->array;
        for (int32_t i = 0; i < array->length; ++i) {
            RValue_Free(&array->items[i]);
            RValue_SetUndefined(&array->items[i]);
        }
    }
    for (CManagedObject* object : dead) FreeManagedObject(object);
    dead.clear();
}

// Whether FreeManagedObject lets go of the object's weak references itself: a plain struct's
// Free and a method's freeing both do, and with none registered there is nothing to order.
inline bool FreeingReleasesWeakRefs(const CManagedObject* object) {
    return object->weakRefs == nullptr && (object->kind == OBJECT_KIND_STRUCT || object->kind == OBJECT_KIND_METHOD);
}

// The sweep's pass over the dead, once for each way of freeing, so that the way is not asked
// again for every object.
template <bool kHandOver>
void SweepDead(int G, const SlotList& dead, std::vector<CManagedObject*>& deadArrays) {
    GCState& gc = g_GC;
    const int32_t* const slots = dead.data();
    const auto count = static_cast<int32_t>(dead.size());
    int32_t collected = 0;
    int32_t released = 0;  // entries given back by ReleaseSweptSlot
    int32_t lowest = INT32_MAX;
    for (int32_t i = 0; i < count; ++i) {
        if constexpr (kHandOver)
            PrefetchDeadAhead(dead, static_cast<size_t>(i));
        else
            PrefetchMemberChain([slots](int32_t k) { return g_ObjectTable.entries[slots[k]]; }, i, count);
        const int32_t slot = slots[i];
        // Gathered from the table, whose entries never move while it is swept. Freeing an array
        // on the main thread may have freed others of the list.
        CManagedObject* object = g_ObjectTable.entries[slot];
        if (!object || object->generation > G) continue;
        if (object->tableSlot != slot) [[unlikely]] {
            // Freeing it would release another slot and leave this one dangling.
            MainLogConsole.Output("Entry in wrong slot - entry = %d, actual = %d\n", object->tableSlot, slot);
            continue;
        }
        if (object->flags & MANAGED_FLAG_REMEMBERED) [[unlikely]] RemoveFromRememberedSets(object);
        // Nothing may add to a container that is on its way to the freeing thread.
        if (object == g_ObjectContainer) [[unlikely]] ObjectContainer_Detach();
        // Weak references read undefined from here on, whichever thread frees the object
        // (an array proxy's own Free leaves them pointing at it). Freeing on this thread clears
        // them itself for the kinds that nearly every dead object is of.
        if (kHandOver || !FreeingReleasesWeakRefs(object)) object->ReleaseWeakRefs();
        ++collected;
        if constexpr (kHandOver) {
            ObjectTable_ReleaseSlot(slot);
            object->tableSlot = -1;
            EnsureCapacity(&gc.freeBatch, &gc.freeCapacity, gc.freeCount + 1);
            gc.freeBatch[gc.freeCount++] = object;
        } else if (object->kind == OBJECT_KIND_ARRAY) [[unlikely]] {
            deadArrays.push_back(object);
        } else {
            // The entry is given back here, where the sweep has checked it, rather than by the
            // freeing, which would check it again.
            g_ObjectTable.ReleaseSweptSlot(slot);
            ++released;
            lowest = std::min(lowest, slot);
            object->tableSlot = -1;
            object->generation = 0;
            FreeSweptObject(object);
        }
    }
    g_ObjectTable.EndSweptReleases(released, lowest);
    gc.generations[G].collected += collected;
}

void Sweep(int G) {
    GCState& gc = g_GC;
    static std::vector<CManagedObject*> deadArrays;  // kept for its capacity
    const SlotList& dead = UnreachedSlots();
    // A safe point would free the batch on this thread right after the sweep (it waits for it):
    // each object is freed where the sweep reaches it instead, which reads it once rather than
    // twice. What the freeing thread's rules decide (struct dispose methods) is left as it was.
    const bool handOver = gc.freeingInUse && !gc.atSafePoint;
    // The proxies of the last batch wait for the next one, which a game that collects only at
    // safe points may not hand over for long. The batch was waited for and what it handed back
    // released before this sweep: nothing they held is left.
    if (gc.freeingInUse && !handOver) DeleteHandedOverProxies();
    if (handOver)
        SweepDead<true>(G, dead, deadArrays);
    else
        SweepDead<false>(G, dead, deadArrays);
    FreeDeadArrays(deadArrays);
}

void PromoteRememberedSets(int G) {
    GCState& gc = g_GC;
    for (int k = G - 2; k >= 0; --k) {
        ObjectSet* from = gc.generations[k].remembered;
        if (!from || from->Count() == 0) continue;
        for (int i = 0; i < from->Capacity(); ++i) {
            if (!from->IsOccupied(i)) continue;
            CManagedObject* o = from->KeyAt(i);
            o->rememberedIn &= static_cast<uint8_t>(~(1u << k));
            EnterRemembered(o, k + 1);
        }
        from->Clear();
    }
}

// After a young collection at a safe point: a survivor of generation 0 that survived the ones
// before too (kYoungCollectionsBeforeMovingUp) moves to generation 1, so that the next young
// collection traces only what is younger; a newer one stays a while, since most of what is
// alive at any moment of a long event (the values a loop is working on) is dropped soon after. The owners
// in remembered set 0 stay: the young objects they hold are young still or in generation 1,
// whose set holds the same owners.
void PromoteYoungSurvivors() {
    GCState& gc = g_GC;
    int32_t youngLow = 0x7FFFFFFF, youngHigh = -1;
    int32_t survivedBefore = 0;
    for (int32_t word = gc.rangeLow >> 5; word * 32 < gc.rangeHigh; ++word) {
        for (uint32_t bits = gc.liveBits[word]; bits != 0; bits &= bits - 1) {
            const int32_t slot = word * 32 + std::countr_zero(bits);
            CManagedObject* object = g_ObjectTable.Get(slot);
            if (object == nullptr || object->generation != 0) continue;
            const uint8_t age = g_ObjectTable.youngAge(slot);
            if (age > 0) ++survivedBefore;
            if (age + 1 < kYoungCollectionsBeforeMovingUp) {
                g_ObjectTable.setYoungAge(slot, static_cast<uint8_t>(age + 1));
                youngLow = std::min(youngLow, slot);
                youngHigh = std::max(youngHigh, slot);
                continue;
            }
            object->generation = 1;
            g_ObjectTable.setMovedUp(slot);
            GC_WidenGenerationRange(1, slot);
        }
    }
    gc.youngSurvivorsSeenBefore = survivedBefore;
    GCGeneration& young = gc.generations[0];
    young.minSlot = youngLow;
    young.maxSlot = youngHigh;
}

// Marks an object in a young collection that ages its survivors. One that moves up to
// generation 1 in this collection and holds an object that stays in generation 0 enters
// remembered set 0: no barrier saw the reference made while both were young.
void MarkNotingYoungChildren(CManagedObject* object, int32_t capacity) {
    GCState& gc = g_GC;
    // Only an object that moves up now can hold a young one that no barrier saw: the others
    // (most of what a young collection reaches) are marked without looking at their children's age.
    if (object->generation != 0 || StaysYoung(object)) {
        MarkThrough(object, gc.liveBits, capacity);
        return;
    }
    gc.tracingForAge = true;
    gc.tracedHoldsYoung = false;
    MarkThrough(object, gc.liveBits, capacity);
    gc.tracingForAge = false;
    if (gc.tracedHoldsYoung) EnterRemembered(object, 0);
}

void PromoteAndCompact(int G) {
    GCState& gc = g_GC;
    int32_t lo = 0x7FFFFFFF, hi = -1;
    for (int k = 0; k <= G; ++k) {
        lo = std::min(lo, gc.generations[k].minSlot);
        hi = std::max(hi, gc.generations[k].maxSlot);
        gc.generations[k].minSlot = 0x7FFFFFFF;
        gc.generations[k].maxSlot = -1;
    }
    if (lo > hi) return;
    hi = std::min(hi, g_ObjectTable.capacity - 1);
    int32_t write = lo - 1;
    for (int32_t slot = lo; slot <= hi; ++slot) {
        // Every object of the range is visited for its generation, in table order, which after a
        // few collections is often far from the order of their addresses.
        if (slot + static_cast<int32_t>(kPrefetchDistance) <= hi)
            __builtin_prefetch(g_ObjectTable.Get(slot + static_cast<int32_t>(kPrefetchDistance)), 1);
        CManagedObject* object = g_ObjectTable.Get(slot);
        if (!object) continue;
        if (object->generation < G - 1) ++object->generation;
        if (object->generation > 0) g_ObjectTable.setMovedUp(slot);
        // Every object between the write position and this slot has been placed already, so the
        // slot right after the write position is the first free one.
        int32_t target = write + 1;
        if (target < slot && g_ObjectTable.Get(target) == nullptr) {
            g_ObjectTable.MoveEntry(slot, target);
            object->tableSlot = target;
            write = target;
        } else {
            write = slot;
        }
        GC_WidenGenerationRange(object->generation, write);
    }
    g_ObjectTable.RebuildFreeStack();
}

void CompactRememberedSets(int below) {
    for (int k = 0; k < below && k < GC_GENERATION_COUNT; ++k) {
        ObjectSet* set = g_GC.generations[k].remembered;
        if (!set || set->Capacity() <= 16 || set->Count() * 16 >= set->Capacity()) continue;
        int wanted = std::max(16, static_cast<int>(static_cast<float>(set->Count()) * 1.6666666f));
        set->Shrink(ObjectSet_NextPowerOfTwo(wanted));
    }
}

}  // namespace

// ---- Thread guard ----

void GC_SetThreadErrorAborts(bool aborts) { s_threadErrorAborts = aborts; }
bool GC_GetThreadErrorAborts() { return s_threadErrorAborts; }

bool GC_CheckMainThread(const char* what) {
    if (Thread_IsMain()) return true;
    // Going on would corrupt the table or the remembered sets, which have no lock.
    MainLogConsole.Output("THREAD SAFETY ERROR, this code can only be executed on the main thread:\n%s\n", what);
    if (s_threadErrorAborts) {
        std::fflush(stdout);
        std::abort();
    }
    return false;
}

void GC_SetNewObjectGeneration(int32_t generation) {
    if (generation < 0) generation = 0;
    if (generation >= GC_GENERATION_COUNT) generation = GC_GENERATION_COUNT - 1;
    g_GC.newObjectGeneration = generation;
}

// ---- Barrier and queue ----

// Whether the collection that is marking will free the object unless something queues it: it
// lies in the collected range and has not been reached yet.
namespace {
constexpr const char* kCopyOnThreadMessage =
    "You are copying a struct/array to another struct/array or a data structure on a thread";

bool UnreachedByMarking(const CManagedObject* object) {
    const GCState& gc = g_GC;
    return gc.state == 1 && InRange(object->tableSlot) && object->markEpoch < gc.epoch &&
           object->generation <= gc.collectGeneration;
}
}  // namespace

namespace {
// The store another thread made: logged (and refused) before anything is touched.
[[gnu::noinline]] void ReportStoreOffMainThread() { GC_CheckMainThread(kCopyOnThreadMessage); }

// The rare half of the barrier: a running collection's marking and the remembered sets. The
// owner, not the child, is remembered: a young collection traces it whatever its fields hold
// then, so that the young objects it held and dropped since go in that collection, and an owner
// written many times is one entry.
[[gnu::noinline]] void WriteBarrierSlow(CManagedObject* owner, CManagedObject* child) {
    GCState& gc = g_GC;
    // A child the running collection has not reached yet, stored into an owner it will not trace
    // again (already marked, or outside the collected range), must be traced now; so must one
    // stored into an owner older than the collection, whose remembered-set entry comes too late
    // for it.
    if (UnreachedByMarking(child) && (owner->markEpoch >= gc.epoch || !InRange(owner->tableSlot) ||
                                      child->generation < owner->generation))
        GC_QueueForMark(child, false);
    for (int k = std::max<int>(child->generation, 0); k < owner->generation && k < GC_GENERATION_COUNT; ++k)
        EnterRemembered(owner, k);
}
}  // namespace

namespace {
// Whether a store needs the rare half of the barrier: no marking is under way and the child is no
// older than its owner. The owner is the object being written, in cache; the child need not be,
// and a young owner (the usual one: a struct being filled) needs no look at it.
inline bool StoreNeedsBarrier(const CManagedObject* owner, const CManagedObject* child) {
    if (g_GC.state == 1) return true;
    const int ownerGeneration = owner->generation;
    return ownerGeneration > 0 && child->generation < ownerGeneration;
}
}  // namespace

// Most stores leave here after a few loads: no owner (a stack copy), or a child no older than its
// owner while no marking is under way.
void GC_WriteBarrier(CManagedObject* owner, CManagedObject* child) {
    if (!Thread_IsMain()) [[unlikely]] {
        ReportStoreOffMainThread();
        return;
    }
    if (owner && child && StoreNeedsBarrier(owner, child)) WriteBarrierSlow(owner, child);
}

void GC_QueueForMark(CManagedObject* object, bool force) { QueueForMark(object, force); }

void GC_Remember(CManagedObject* object, int32_t generation) {
    if (!object || generation < 0 || generation >= GC_GENERATION_COUNT) return;
    if (!GC_CheckMainThread(kCopyOnThreadMessage))
        return;
    EnterRemembered(object, generation);
}

void GC_Unremember(CManagedObject* object) {
    if (object && (object->flags & MANAGED_FLAG_REMEMBERED)) RemoveFromRememberedSets(object);
}

void GC_ForgetObject(CManagedObject* object) {
    if (!object || !Thread_IsMain()) return;
    GC_ForgetUncontained(object);
    if (object != g_ObjectContainer) ObjectContainer_Remove(object);
}

void GC_ForgetUncontained(CManagedObject* object) {
    if (!object || !Thread_IsMain()) return;
    GCState& gc = g_GC;
    if (object->flags & MANAGED_FLAG_REMEMBERED) RemoveFromRememberedSets(object);
    if (object->flags & MANAGED_FLAG_QUEUED) {
        for (int32_t i = static_cast<int32_t>(gc.markPosition); i < gc.markCount; ++i)
            if (gc.markQueue[i].object() == object) gc.markQueue[i].Forget();
        object->flags &= ~MANAGED_FLAG_QUEUED;
    }
    if (object->tableSlot >= 0 && g_ObjectTable.Get(object->tableSlot) == object) {
        ObjectTable_ReleaseSlot(object->tableSlot);
        object->tableSlot = -1;
    }
}

// ---- Marking ----

namespace {
// What marking an object reads of the collector for each child, read once for the object: after
// every store into the queue or into an object the compiler must otherwise read it all again.
struct MarkContext {
    GCState& gc;
    const uint32_t epoch;
    const int32_t generationLimit;
    // A method object reached from a member is marked at once rather than queued: most are bound
    // to the struct that holds them (a constructor binds its methods), so what they hold is marked
    // already, and the queue's round trip would cost more than the marking. Only while marking
    // is under way, and never within a method marked in place.
    const bool methodsInPlace;

    MarkContext(GCState& state, bool inPlace)
        : gc(state), epoch(state.epoch), generationLimit(state.markGenerationLimit), methodsInPlace(inPlace) {}

    // What a method marked in place holds is queued, never marked in place too, and is not
    // looked at for age (the method's own age was).
    void Queue(CManagedObject* object) const {
        if (object != nullptr && AwaitsMark(object, epoch, generationLimit)) PushForMark(gc, object, false);
    }
    void QueueValue(const RValue& v) const {
        switch (v.kind & RVALUE_KIND_MASK) {
        case VALUE_ARRAY:
            if (v.arr) Queue(v.arr->proxy);
            break;
        case VALUE_OBJECT:
        case VALUE_ACCESSOR:
            Queue(v.obj);
            break;
        default:
            break;
        }
    }
};

// Most methods a marking reaches have no members or weak references of their own: Mark is left
// with the bound values, the statics and the prototype, done here without the call through the
// object's table and the walks of empty member stores, inline where marking meets a member.
// False (nothing done) for any other method, and for one that moves up in this collection, whose
// children's age must be looked at. HOLDER is the object whose member holds the method, marked
// already: a constructor binds its methods to the struct it makes, and nothing is asked of it.
[[gnu::always_inline]] inline bool MarkPlainMethod(const MarkContext& m, CManagedObject* object,
                                                   const CManagedObject* holder) {
    if ((reinterpret_cast<uintptr_t>(object->properties) | reinterpret_cast<uintptr_t>(object->slots) |
         object->weakRefCount) != 0 ||
        !IsExactly<CMethodObject>(object))
        return false;
    GCState& gc = m.gc;
    if (gc.promotingYoung && object->generation == 0 && !StaysYoung(object)) return false;
    ++gc.markedCount;
    object->flags &= ~MANAGED_FLAG_DISPOSED;
    object->markEpoch = m.epoch;
    if (const int32_t slot = object->tableSlot; slot >= 0 && slot < gc.liveWords * 32)
        gc.liveBits[slot >> 5] |= 1u << (slot & 31);
    auto* method = static_cast<CMethodObject*>(object);
    m.QueueValue(method->boundValue);
    if (method->boundSelf.obj != holder) m.QueueValue(method->boundSelf);
    m.Queue(method->statics);
    m.Queue(object->prototype);
    return true;
}

// Queues a child of the object being marked; a method that a member (KMEMBER) of HOLDER holds is
// marked in place. KNOTEAGE: the object moves up in this collection, and its children are looked
// at for age (QueueForMark).
template <bool kNoteAge, bool kMember = false>
[[gnu::always_inline]] inline void MarkChild(const MarkContext& m, CManagedObject* object,
                                             const CManagedObject* holder = nullptr) {
    if (object == nullptr) return;
    if constexpr (kNoteAge) {
        if (!m.gc.tracedHoldsYoung && object->generation == 0 && StaysYoung(object)) m.gc.tracedHoldsYoung = true;
    }
    if (!AwaitsMark(object, m.epoch, m.generationLimit)) return;
    if (kMember && m.methodsInPlace && object->kind == OBJECT_KIND_METHOD) {
        if (!MarkPlainMethod(m, object, holder)) MarkMethodInPlace(object);
    } else {
        PushForMark(m.gc, object, false);
    }
}

template <bool kNoteAge>
[[gnu::always_inline]] inline void MarkChildValue(const MarkContext& m, const RValue& v, const CManagedObject* holder) {
    switch (v.kind & RVALUE_KIND_MASK) {
    case VALUE_ARRAY:
        if (v.arr) MarkChild<kNoteAge>(m, v.arr->proxy);
        break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        MarkChild<kNoteAge, true>(m, v.obj, holder);
        break;
    default:
        break;
    }
}

// The member map's walk without its iterator: the two entries the map holds itself, then the
// overflow table's occupied slots.
template <bool kNoteAge>
inline void MarkMapMembers(const MarkContext& m, const PropertyMap* map, const CManagedObject* holder) {
    for (int i = 0; i < PropertyMap::kInlineCount; ++i)
        if (map->HashAt(i) != 0) MarkChildValue<kNoteAge>(m, *map->ValueAt(i), holder);
    const PropertyOverflow* table = map->Overflow();
    if (table == nullptr) return;
    for (int k = 0, left = map->OverflowCount(), n = map->OverflowCapacity(); k < n && left > 0; ++k) {
        if (!table->IsOccupied(k)) continue;
        --left;
        if (const RValue* v = table->ValueAt(k)) MarkChildValue<kNoteAge>(m, *v, holder);
    }
}

template <bool kNoteAge>
void MarkObjectChildren(CManagedObject* object, uint32_t* liveBits, int liveBitCount) {
    GCState& gc = g_GC;
    const MarkContext m(gc, gc.state == 1 && !s_markingInPlace);
    if (object->kind == OBJECT_KIND_METHOD) {
        auto* method = static_cast<CMethodObject*>(object);
        MarkChildValue<kNoteAge>(m, method->boundValue, object);
        MarkChildValue<kNoteAge>(m, method->boundSelf, object);
        MarkChild<kNoteAge>(m, method->statics);
    }
    const int32_t slot = object->tableSlot;
    if (liveBits && slot >= 0 && slot < liveBitCount) liveBits[slot >> 5] |= 1u << (slot & 31);
    MarkChild<kNoteAge>(m, object->prototype);
    if (const PropertyMap* map = object->properties) MarkMapMembers<kNoteAge>(m, map, object);
    if (const RValue* slots = object->slots)
        for (uint32_t i = 0, n = object->slotCapacity; i < n; ++i) MarkChildValue<kNoteAge>(m, slots[i], object);
    for (uint32_t i = 0; i < object->weakRefCount; ++i) MarkChild<kNoteAge>(m, object->weakRefs[i]);
}
}  // namespace

namespace {
// CManagedObject::Mark, inline where the object's class is known not to have a Mark of its own.
[[gnu::always_inline]] inline bool MarkPlainObject(CManagedObject* object, uint32_t* liveBits, int liveBitCount) {
    GCState& gc = g_GC;
    if (object->markEpoch >= gc.epoch) return false;
    ++gc.markedCount;
    object->flags &= ~MANAGED_FLAG_DISPOSED;
    object->markEpoch = gc.epoch;
    if (gc.tracingForAge)
        MarkObjectChildren<true>(object, liveBits, liveBitCount);
    else
        MarkObjectChildren<false>(object, liveBits, liveBitCount);
    return true;
}

// Marks an object taken from the queue. One that moves up in this young collection has its
// children looked at for age; plain structs and methods, nearly all that a collection queues,
// are marked here, without the calls through Mark.
[[gnu::always_inline]] inline void MarkFromQueue(CManagedObject* object, int32_t capacity) {
    GCState& gc = g_GC;
    if (gc.promotingYoung && object->generation == 0 && !StaysYoung(object)) {
        MarkNotingYoungChildren(object, capacity);
        return;
    }
    if (IsExactly<CManagedObject>(object) || IsExactly<CMethodObject>(object))
        MarkPlainObject(object, gc.liveBits, capacity);
    else
        object->Mark(gc.liveBits, capacity);
}
}  // namespace

bool CManagedObject::Mark(uint32_t* liveBits, int liveBitCount) { return MarkPlainObject(this, liveBits, liveBitCount); }

bool CManagedObject::MarkSelf(uint32_t* liveBits, int liveBitCount) {
    if (markEpoch >= g_GC.epoch) return false;
    markEpoch = g_GC.epoch;
    if (liveBits && tableSlot >= 0 && tableSlot < liveBitCount) liveBits[tableSlot >> 5] |= 1u << (tableSlot & 31);
    return true;
}

bool CManagedObject::MarkChildren(uint32_t* liveBits, int liveBitCount) {
    if (prototype) prototype->MarkSelf(liveBits, liveBitCount);
    auto markMember = [&](const RValue& v) {
        uint32_t k = v.kind & RVALUE_KIND_MASK;
        if ((k == VALUE_OBJECT || k == VALUE_ACCESSOR) && v.obj) v.obj->MarkSelf(liveBits, liveBitCount);
    };
    if (properties)
        for (const auto& slot : *properties)
            if (slot.value) markMember(*slot.value);
    if (slots)
        for (uint32_t i = 0; i < slotCapacity; ++i) markMember(slots[i]);
    return true;
}

namespace {
template <bool kNoteAge>
void MarkArrayItems(const RefArray* array, const CManagedObject* proxy) {
    GCState& gc = g_GC;
    const MarkContext m(gc, gc.state == 1 && !s_markingInPlace);
    // Marking changes no array: the items and their count are read once.
    const RValue* const items = array->items;
    const int32_t length = array->length;
    const int32_t prefetched = length - static_cast<int32_t>(kPrefetchDistance);
    for (int32_t i = 0; i < length; ++i) {
        if (i < prefetched) PrefetchQueuedHeader(items[i + kPrefetchDistance]);
        MarkChildValue<kNoteAge>(m, items[i], proxy);
    }
}
}  // namespace

bool ArrayGCProxy::Mark(uint32_t* liveBits, int liveBitCount) {
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    if (!array) return true;
    if (g_GC.tracingForAge)
        MarkArrayItems<true>(array, this);
    else
        MarkArrayItems<false>(array, this);
    return true;
}

// ---- Collection ----

void GC_CollectGenerations(bool finish) {
    GCState& gc = g_GC;
    const int G = gc.nextGeneration;
    const int64_t stepStart = Timing_Time();
    const int32_t usedAtStart = g_ObjectTable.used;
    const int32_t stepCounterAtStart = gc.stepCounter;
    const bool starting = gc.state == 0;
    if (starting && (G < 0 || G >= GC_GENERATION_COUNT)) return;

    // 1. The live bitmap covers the whole table.
    const int32_t capacity = g_ObjectTable.capacity;
    const int32_t words = (capacity + 31) / 32;
    if (words > gc.liveWords) {
        int32_t oldWords = gc.liveWords;
        EnsureCapacity(&gc.liveBits, &gc.liveWords, words);
        for (int32_t i = oldWords; i < gc.liveWords; ++i) gc.liveBits[i] = 0;
    }
    if (starting)
        for (int32_t i = 0; i < gc.liveWords; ++i) gc.liveBits[i] = 0;

    // 2. Start, or go on with, the collection.
    const int64_t deadline = stepStart + gc.targetFrameTime;
    if (starting) StartCollection(G);
    GCGeneration& gen = gc.generations[G];
    auto endStep = [&] { gen.traversalTime += Timing_Time() - stepStart; };

    // 3. Engine roots.
    QueueRoots(G);

    // 4. Minimum batch: the faster objects are made, the more marking a step does at least.
    int32_t minBatch = 0;
    if (gc.lastUsedCount >= 0) {
        gc.averageGrowth = static_cast<float>(std::max(g_ObjectTable.used - gc.lastUsedCount, 0)) * 3.0f * 0.02f +
                           gc.averageGrowth * 0.98f;
        minBatch = static_cast<int32_t>(gc.averageGrowth);
    }
    gc.lastUsedCount = g_ObjectTable.used;

    // 5. Mark.
    int32_t processed = 0;
    while (static_cast<int32_t>(gc.markPosition) < gc.markCount) {
        PrefetchMemberChain([](int32_t k) { return g_GC.markQueue[k].object(); },
                            static_cast<int32_t>(gc.markPosition), gc.markCount);
        const GCMarkEntry entry = gc.markQueue[gc.markPosition++];
        if (CManagedObject* object = entry.object()) {
            if (entry.force() || object->generation <= gc.markGenerationLimit) MarkFromQueue(object, capacity);
            object->flags &= ~MANAGED_FLAG_QUEUED;
        }
        if (!finish) {
            ++processed;
            if (processed >= minBatch && (processed & 31) == 0 && Timing_Time() > deadline) {
                endStep();
                return;
            }
        }
    }
    gc.markPosition = static_cast<uint32_t>(gc.markCount);

    // 6. The previous collection's batch must be done before this one sweeps.
    if (gc.freeingInUse) {
        if (!finish && BatchWaiting() && GC_IsFreeThreadRunning()) {
            endStep();
            return;
        }
        GC_WaitForFreeThread();
        GC_FinishDeferredFrees();
    }

    // 7.
    gc.freeingInUse = gc.freeingRequested && GC_IsFreeThreadRunning();
    gc.markGenerationLimit = 5;

    // 8. Dispose methods of unreachable objects, before anything is freed.
    GatherUnreached(G, usedAtStart);
    if (RunDisposePass(G)) {
        gc.state = 2;
        gc.rangeLow = gc.rangeHigh = 0;
        endStep();
        return;
    }

    // 9. Sweep.
    Sweep(G);

    // 10. Hand the batch to the thread.
    if (gc.freeingInUse) {
        if (gc.freeCount > 0)
            SubmitBatch();
        else
            gc.collectionTime.store(0, std::memory_order_relaxed);
    }

    // 11, 12. Promotion.
    PromoteRememberedSets(G);
    if (gc.promotingYoung && G == 0)
        PromoteYoungSurvivors();
    else if (G >= 2 || (usedAtStart > 0 &&
                   static_cast<double>(gen.maxSlot - gen.minSlot) / static_cast<double>(usedAtStart) > 2.0))
        PromoteAndCompact(G);

    // 13. Statistics.
    UpdateStatistics(G, stepCounterAtStart);

    // 14.
    gc.state = 0;
    gc.rangeLow = gc.rangeHigh = 0;
    gc.statsValid = true;
    endStep();
}

void GC_Collect(int32_t generation) {
    GCState& gc = g_GC;
    if (!Thread_IsMain()) return;
    gc.statsValid = false;
    if (!gc.enabled && !gc.forceRequested) return;
    // A dispose method that a step runs must not start another step inside it.
    if (gc.collecting) return;
    struct Running {
        Running() { g_GC.collecting = true; }
        ~Running() { g_GC.collecting = false; }
    } running;
    bool finish = false;
    if (gc.forceRequested || generation >= 0) {
        // Marking in progress is abandoned: the finishing collection starts over.
        gc.state = 0;
        finish = true;
    }
    gc.forceRequested = false;
    if (gc.state == 0) {
        if (generation >= 0) gc.nextGeneration = std::min(generation, GC_GENERATION_COUNT - 1);
        CompactRememberedSets(gc.nextGeneration);
    }
    GC_CollectGenerations(finish);
    if (gc.state == 1) return;
    if (gc.state == 2) {
        gc.lastCollected = gc.nextGeneration;
        gc.state = 0;
        ++gc.stepCounter;
        return;
    }
    gc.lastCollected = gc.nextGeneration;
    ChooseNextGeneration();
    GC_ArmSafePoint();
}

// ---- Safe points ----

int64_t GC_SafePointGrowthFor(int64_t live) {
    live = std::max<int64_t>(live, 0);
    return live / 2 + std::clamp<int64_t>(4 * live, kSafePointMinimumGrowth, kSafePointSteadyGrowth);
}

void GC_ArmSafePoint() {
    GCState& gc = g_GC;
    const int64_t used = g_ObjectTable.used;
    gc.safePointLive = static_cast<int32_t>(used);
    // The growth between two collections follows the live set that the last full collection
    // found, and the table never grows past that collection's count plus one growth: the young
    // collections in between only come sooner as what they move up gathers, until a full one is
    // due (FullCollectionDue). Memory then peaks where it would if every collection were full.
    if (gc.lastCollected == GC_GENERATION_COUNT - 1 || gc.safePointGrowth == 0) {
        gc.safePointGrowth = static_cast<int32_t>(std::min<int64_t>(GC_SafePointGrowthFor(used), 0x3FFFFFFF));
        gc.safePointFullBase = static_cast<int32_t>(std::min<int64_t>(used, 0x3FFFFFFF));
    }
    // A young collection marks every young survivor: where a loop keeps many alive for the
    // growth and replaces them all along, each collection would mark most of them again. The
    // growth is then raised until they are at most a quarter of it, up to a fifth more, so that
    // the peak stays within the last full collection's count and 1.2 growths: a small live set
    // that a loop replaces all along (a few hundred vectors) would otherwise hold three to five
    // times itself. A raise of a fifth rather than a half costs such a loop about 2% more
    // instructions and takes a sixth off its peak.
    const int64_t growth = std::clamp<int64_t>(int64_t{4} * gc.lastYoungMarked, gc.safePointGrowth,
                                               int64_t{gc.safePointGrowth} + gc.safePointGrowth / 5);
    const int64_t ceiling = static_cast<int64_t>(gc.safePointFullBase) + growth;
    const int64_t limit = std::max(std::min(used + growth, ceiling), used + growth / 4);
    gc.safePointLimit = static_cast<int32_t>(std::min<int64_t>(limit, 0x7FFFFFFF));
}

void GC_RequestSafePoint() {
    g_GC.safePointDue = true;
    // Until the safe point has run: one request is enough.
    g_GC.safePointLimit = 0x7FFFFFFF;
    // The loop hands the next branch to its handler, whose pump is due then.
    if (g_GC.roots.branchCount != nullptr) *g_GC.roots.branchCount |= 0xFFF;
}

void GC_SetCollectAtEverySafePoint(bool every) {
    g_GC.collectEverySafePoint = every;
    if (every) GC_RequestSafePoint();
}

namespace {
// Whether everything live at this safe point is reachable from the roots (see Code_GC.h).
bool CanCollectAt(const VMExec* ctx) {
    const GCState& gc = g_GC;
    return gc.enabled && !gc.collecting && gc.roots.safePointMayCollect != nullptr &&
           gc.roots.safePointMayCollect(ctx) && Thread_IsMain();
}
}  // namespace

namespace {
// A finishing collection of generation 0 whose survivors move up.
void CollectYoung() {
    GCState& gc = g_GC;
    gc.youngSurvivorsSeenBefore = 0;
    gc.promotingYoung = true;
    GC_Collect(0);
    gc.promotingYoung = false;
}

// Less than a quarter of a growth left below the ceiling that GC_ArmSafePoint keeps, with USED
// entries in use.
bool FullCollectionDueAt(int64_t used) {
    const GCState& gc = g_GC;
    return used > static_cast<int64_t>(gc.safePointFullBase) + gc.safePointGrowth * 3 / 4;
}

// The debug setting makes every sixteenth collection full, so that old objects are freed too.
bool FullCollectionDue() {
    const GCState& gc = g_GC;
    if (gc.collectEverySafePoint) return (gc.safePointCollections & 15) == 15;
    return FullCollectionDueAt(g_ObjectTable.used);
}

// Whether the safe point collects the young generation before it decides on a full collection.
// Not when a full one is due already and the young one, freeing the share of what was made that
// the last ones freed, would leave it due: it would only mark the young survivors and trace the
// old objects that hold them (a large array, whole) for the full one to do it all again.
bool YoungCollectionFirst(int64_t made) {
    const GCState& gc = g_GC;
    if (gc.collectEverySafePoint) return true;
    const int64_t used = g_ObjectTable.used;
    const auto expectedFreed = static_cast<int64_t>(gc.youngFreedShare * static_cast<float>(made));
    return !FullCollectionDueAt(used - expectedFreed);
}

// Records what a collection freed of the MADE entries made since the last one. A full collection
// standing for the young one frees at least what that would have: a program that turns from
// building to making garbage has its young collections back at the next safe point.
void NoteFreedShare(int64_t freed, int64_t made) {
    if (made <= 0) return;
    g_GC.youngFreedShare =
        static_cast<float>(std::clamp<int64_t>(freed, 0, made)) / static_cast<float>(made);
}
}  // namespace

void GC_SafePoint(VMExec* ctx) {
    GCState& gc = g_GC;
    if (!gc.safePointDue && !gc.collectEverySafePoint) return;
    gc.safePointDue = false;
    gc.safePointPeakUsed = std::max(gc.safePointPeakUsed, g_ObjectTable.used);
    if (CanCollectAt(ctx)) {
        struct AtSafePoint {
            AtSafePoint() { g_GC.atSafePoint = true; }
            ~AtSafePoint() { g_GC.atSafePoint = false; }
        } at;
        const int32_t usedBefore = g_ObjectTable.used;
        const int64_t made = std::max<int64_t>(int64_t{usedBefore} - gc.safePointLive, 0);
        if (YoungCollectionFirst(made)) {
            const int32_t liveBefore = gc.lastYoungLive;
            CollectYoung();
            ++gc.safePointYoungCollections;
            gc.lastYoungLive = g_ObjectTable.used;
            NoteFreedShare(int64_t{usedBefore} - g_ObjectTable.used, made);
            // Where what lives holds steady, the young survivors are values that the event keeps
            // replacing: counted for the growth. Where it grows, they are what the event builds,
            // which the growth that the last full collection set answers for. Survivors that had
            // lived through a young collection before are not replaced but kept: they move up
            // within a collection or two whatever the growth, and raising it for them would
            // only let that much more garbage gather before the next collection.
            gc.lastYoungMarked = liveBefore > 0 && gc.lastYoungLive <= liveBefore + liveBefore / 8
                                     ? std::max(gc.markedCount - gc.youngSurvivorsSeenBefore, 0)
                                     : 0;
            if (FullCollectionDue()) {
                GC_Collect(GC_GENERATION_COUNT - 1);
                ++gc.safePointFullCollections;
            }
        } else {
            GC_Collect(GC_GENERATION_COUNT - 1);
            ++gc.safePointFullCollections;
            gc.lastYoungLive = g_ObjectTable.used;
            gc.lastYoungMarked = 0;
            NoteFreedShare(int64_t{usedBefore} - g_ObjectTable.used, made);
        }
        // What the collection freed is reusable before the event goes on, so that the memory
        // an event holds follows what it keeps alive rather than what it made.
        GC_WaitForFreeThread();
        GC_FinishDeferredFrees();
        GC_ArmSafePoint();
        ++gc.safePointCollections;
    } else if (gc.enabled && !gc.collecting && Thread_IsMain()) {
        // A run nested in a built-in (a callback of an array walk, a sort's comparison) or an
        // exception on its way: the values the native code below holds are not roots. The
        // collection waits for the next safe point of the outermost run, which comes soon after
        // the built-in returns. Pushing the limit up instead would let garbage made all along
        // by such calls (a method made for each walk) pile up by half the table each time.
        gc.safePointDue = true;
    } else {
        // A collection under way, or none allowed here: try again once half as much again has
        // been made.
        const int64_t used = g_ObjectTable.used;
        gc.safePointLimit = static_cast<int32_t>(
            std::min<int64_t>(used + std::max<int64_t>(used / 2, kSafePointMinimumGrowth), 0x7FFFFFFF));
    }
    if (gc.collectEverySafePoint) GC_RequestSafePoint();
}

void GC_Configure(const GCSettings& settings) { g_GC.settings = settings; }

void GC_SetRoots(const GCRoots& roots) { g_GC.roots = roots; }

void GC_CollectAll() {
    if (g_GC.settings.headless) return;
    GCState& gc = g_GC;
    bool enabled = gc.enabled;
    gc.enabled = true;
    GC_Collect(4);
    GC_WaitForFreeThread();
    GC_FinishDeferredFrees();
    gc.enabled = enabled;
}

void GC_Reset() {
    GCState& gc = g_GC;
    GC_WaitForFreeThread();
    GC_FinishDeferredFrees();
    for (int32_t i = static_cast<int32_t>(gc.markPosition); i < gc.markCount; ++i)
        if (CManagedObject* o = gc.markQueue[i].object()) o->flags &= ~MANAGED_FLAG_QUEUED;
    gc.markCount = 0;
    gc.markPosition = 0;
    gc.state = 0;
    gc.rangeLow = gc.rangeHigh = 0;
    gc.markGenerationLimit = 5;
    gc.nextGeneration = 0;
    gc.stepCounter = 0;
    gc.safePointDue = false;
    gc.safePointLimit = kSafePointMinimumGrowth;
    gc.safePointFullBase = 0;
    gc.safePointGrowth = 0;
    gc.lastYoungMarked = 0;
    gc.lastYoungLive = 0;
    gc.youngSurvivorsSeenBefore = 0;
    gc.safePointLive = 0;
    gc.youngFreedShare = 1.0f;
    for (GCGeneration& g : gc.generations) {
        g.rootCount = 0;
        if (g.remembered) {
            for (int i = 0; i < g.remembered->Capacity(); ++i)
                if (g.remembered->IsOccupied(i)) {
                    g.remembered->KeyAt(i)->flags &= ~MANAGED_FLAG_REMEMBERED;
                    g.remembered->KeyAt(i)->rememberedIn = 0;
                }
            g.remembered->Clear();
        }
        g.minSlot = 0x7FFFFFFF;
        g.maxSlot = -1;
        g.lastCounter = -1;
        g.baselineTouched = g.baselineCollected = 0;
        g.touched = g.collected = 0;
        g.freeRatio = 4096.0f;
    }
    // The generation ranges must still cover every live object, or no sweep would reach them.
    for (int32_t slot = 0; slot < g_ObjectTable.capacity; ++slot)
        if (CManagedObject* o = g_ObjectTable.Get(slot)) GC_WidenGenerationRange(o->generation, slot);
}

void GC_Shutdown() {
    GC_StopFreeThread();
    GC_WaitForFreeThread();
    GC_FinishDeferredFrees();
    DeleteHandedOverProxies();
    GC_Unremember(GlobalObject);
    GlobalObject = nullptr;
    ObjectContainer_Detach();
    Method_SetPrototype(nullptr);
    StructPrototypes_Forget();
    for (const GCRootHolder* holder : RootHolders()) holder->forget();
}

void GC_AddRootHolder(const GCRootHolder* holder) {
    for (const GCRootHolder* known : RootHolders())
        if (known == holder) return;
    RootHolders().push_back(holder);
}

// ---- Freeing thread ----

void GC_StartFreeThread() {
    FreeThread& ft = Freeing();
    if (ft.thread) return;
    auto* thread = new CThread();
    if (!thread->Start(FreeThreadMain, nullptr)) {
        MainLogConsole.Output("Unable to start the collector's freeing thread (error %u); freeing on the main thread\n",
                              thread->LastError());
        delete thread;
        return;
    }
    ft.thread = thread;
}

void GC_StopFreeThread() {
    FreeThread& ft = Freeing();
    if (!ft.thread) return;
    {
        std::lock_guard<std::mutex> guard(ft.lock);
        ft.thread->RequestStop();
    }
    ft.wake.notify_all();
    ft.thread->Join();
    delete ft.thread;
    ft.thread = nullptr;
}

bool GC_IsFreeThreadRunning() {
    FreeThread& ft = Freeing();
    return ft.thread && ft.thread->IsRunning() && !ft.thread->IsStopRequested();
}

void GC_WaitForFreeThread() {
    FreeThread& ft = Freeing();
    while (BatchWaiting()) {
        // A batch the thread has not started is freed here rather than waited for.
        if (ClaimBatch()) {
            ProcessBatch();
            continue;
        }
        if (!GC_IsFreeThreadRunning()) {
            // The thread has stopped: once joined, whatever it took is done.
            if (ft.thread) ft.thread->Join();
            continue;
        }
        std::unique_lock<std::mutex> guard(ft.lock);
        ft.done.wait_for(guard, std::chrono::milliseconds(10), [] { return !BatchWaiting(); });
    }
}

namespace {
// Work of the main-thread half of freeing, counted one entry at a time: the clock is read after
// every eighth, and a budget that has run out leaves the rest for the next call.
class FreeBudget {
public:
    explicit FreeBudget(int64_t micros) : m_bounded(micros >= 0), m_end(m_bounded ? Timing_Time() + micros : 0) {}
    bool Spent() { return m_bounded && (++m_entries & 7) == 0 && Timing_Time() >= m_end; }

private:
    bool m_bounded;
    int64_t m_end;
    uint32_t m_entries = 0;
};
}  // namespace

void GC_FinishDeferredFrees() { GC_FinishDeferredFreesWithin(-1); }

bool GC_FinishDeferredFreesWithin(int64_t budgetMicros) {
    FreeBudget budget(budgetMicros);
    // 1. Objects the thread emptied become reusable: each deferred list goes in front of its
    // free list whole, without touching the objects in it.
    for (int kind = 0; kind < OBJECT_KIND_COUNT; ++kind) {
        CManagedObject* head = g_ManagedHeap.deferredList[kind];
        CManagedObject* tail = g_ManagedHeap.deferredTail[kind];
        if (head == nullptr) continue;
        if (tail == nullptr)  // no tail recorded: find it
            for (tail = head; tail->next != nullptr; tail = tail->next) {}
        tail->next = g_ManagedHeap.freeList[kind];
        if (tail->next) tail->next->prev = tail;
        g_ManagedHeap.freeList[kind] = head;
        g_ManagedHeap.deferredList[kind] = nullptr;
        g_ManagedHeap.deferredTail[kind] = nullptr;
    }
    // 2. Member cells the thread emptied go back to the recycled list.
    DecRefList* list = &g_ManagedHeap.decRefs;
    RValuePool& pool = g_ManagedHeap.cells;
    if (list->cellHead) {
        std::memcpy(static_cast<void*>(list->cellTail), &pool.recycled, sizeof(RValue*));
        pool.recycled = list->cellHead;
        pool.recycledCount += list->cellCount;
        list->cellHead = list->cellTail = nullptr;
        list->cellCount = 0;
    }
    // 3. Strings and arrays the thread was not allowed to release, the last first. The cells it
    // moved them into go back to where it takes its cells from.
    RValue* givenHead = nullptr;
    RValue* givenTail = nullptr;
    int32_t given = 0;
    bool spent = false;
    while (list->valueCount > 0 && !spent) {
        const int32_t i = --list->valueCount;
        if (RValue* v = list->values[i]) {
            const uint32_t kind = v->kind & RVALUE_KIND_MASK;
            if (kind == VALUE_STRING || kind == VALUE_ARRAY)
                RValue_Free(v);
            else
                MainLogConsole.Output("Invalid rval found in decref list\n");
            RValue_SetUnset(v);
            if (list->valueIsCell[i] == 1) {
                std::memcpy(static_cast<void*>(v), &givenHead, sizeof(RValue*));
                if (givenTail == nullptr) givenTail = v;
                givenHead = v;
                ++given;
            }
        }
        spent = budget.Spent();
    }
    RValuePool_GiveBack(givenHead, givenTail, given);
    if (spent) return false;
    // 4.
    g_GC.freeCount = 0;
    return true;
}

// ---- Context stack ----

void ContextStack_Grow() {
    const int32_t capacity = g_ContextStack.capacity == 0 ? 16 : g_ContextStack.capacity * 2;
    EnsureCapacity(&g_ContextStack.owners, &g_ContextStack.capacity, capacity);
}
