// The garbage collector: a generational, incremental mark-and-sweep collector over the object
// table. Five generations (0 youngest, 4 oldest); collecting generation G collects 0..G together;
// remembered sets stand in for references that older objects hold to younger ones; marking stops
// when the step's time budget is spent and resumes in the next step; freeing is handed to a
// background thread so that member values and arrays are released off the main thread.
#pragma once

#include <atomic>
#include <cstdint>

class CManagedObject;
class ObjectSet;

constexpr int GC_GENERATION_COUNT = 5;
// The growth of the object table allowed between two collections that safe points start is half
// the live set plus four times it, held between these two, so that an event's memory follows
// what it keeps. A collection's work is in the live set it marks: where that is a few dozen
// objects, collecting every few hundred made costs little and keeps a small program's memory
// near its live set. A young collection marks every young survivor: where those are a few
// hundred objects that a loop replaces all along, a smaller growth would mark them again every
// few hundred objects made, hence the full extra from a live set of 384 on. A larger extra
// saves little marking and lets a live set of a thousand or two entries hold garbage of two
// to three times itself.
constexpr int32_t kSafePointMinimumGrowth = 512;
constexpr int32_t kSafePointSteadyGrowth = 1536;
// The growth between two safe-point collections for LIVE entries in use after a full one.
int64_t GC_SafePointGrowthFor(int64_t live);

// One record per generation.
struct GCGeneration {
    int32_t minSlot = 0x7FFFFFFF;  // lowest object-table slot of the generation's objects
    int32_t maxSlot = -1;          // highest
    ObjectSet* remembered = nullptr;  // objects treated as roots when this generation is collected
    CManagedObject** roots = nullptr;  // engine roots of the current collection
    int32_t rootCount = 0;
    int32_t rootCapacity = 0;
    int32_t lastCounter = -1;  // stepCounter at the generation's previous completed collection
    int32_t baselineTouched = 0;
    int32_t baselineCollected = 0;
    int32_t touched = 0;    // objects marked in its last collection
    int32_t collected = 0;  // objects freed in its last collection
    float freeRatio = 4096.0f;
    int64_t traversalTime = 0;  // microseconds in its current or last collection, over all steps
};

// A queued object, with its force bit in the pointer's lowest bit (objects are at least 8-byte
// aligned): a full collection of a large heap may queue every live object, and one word per
// entry halves what the queue takes then.
struct GCMarkEntry {
    uintptr_t bits;

    static GCMarkEntry Of(CManagedObject* object, bool force) {
        return GCMarkEntry{reinterpret_cast<uintptr_t>(object) | (force ? uintptr_t{1} : uintptr_t{0})};
    }
    CManagedObject* object() const { return reinterpret_cast<CManagedObject*>(bits & ~uintptr_t{1}); }
    bool force() const { return (bits & 1) != 0; }
    void Forget() { bits = 0; }
};

// The collector's settings, which start-up hands down.
struct GCSettings {
    bool headless = false;  // "-headless": GC_CollectAll does nothing
};
void GC_Configure(const GCSettings& settings);

struct VMExec;

// What the collector reaches on the floors above it, handed down at start-up (GC_SetRoots). An
// entry left null stands for a floor that is not there: no code runs, no room is current.
struct GCRoots {
    // Queues every object that running game code holds: its stacks, frames and saved selves.
    // Values there change without a write barrier, so it is walked at every collection step.
    void (*queueRunningCode)(void (*queue)(CManagedObject* object)) = nullptr;
    // Whether a safe point of the context may collect: it runs the only context (no native code
    // below holds values of its own) and no exception is on its way. Null: never.
    bool (*safePointMayCollect)(const VMExec* context) = nullptr;
    // The interpreter's count of branches: a request for a safe point sets its low twelve bits,
    // so that the next branch goes to the handler that runs the safe point.
    uint32_t* branchCount = nullptr;
    // Whether a room is current: the instances that run layer, camera and debugger code are
    // roots only then.
    bool (*roomIsCurrent)() = nullptr;
};
void GC_SetRoots(const GCRoots& roots);

// The process-wide collector state. Everything but the hand-over counters and collectionTime
// belongs to the main thread.
struct GCState {
    bool enabled = true;           // collection steps run
    bool forceRequested = false;   // the next step is a forced, finishing collection
    int32_t nextGeneration = 0;    // the generation the next collection collects
    int32_t state = 0;             // 0 idle, 1 marking in progress, 2 abandoned after dispose methods ran
    uint32_t epoch = 1;            // collection counter stamped into objects
    int32_t collectGeneration = 0; // generation of the collection in progress
    int32_t markGenerationLimit = 5;  // objects of a higher generation are not marked unless forced
    int32_t rangeLow = 0;          // table-slot range [rangeLow, rangeHigh) being collected; 0, 0 when idle
    int32_t rangeHigh = 0;
    int32_t newObjectGeneration = 0;  // generation given to new objects

    GCMarkEntry* markQueue = nullptr;
    int32_t markCount = 0;
    int32_t markCapacity = 0;
    uint32_t markPosition = 0;  // next queue entry to process
    int32_t markedCount = 0;    // objects marked in the collection in progress

    uint32_t* liveBits = nullptr;  // one bit per table slot, set when marked in this epoch
    int32_t liveWords = 0;

    int32_t lastCollected = 0;  // generation of the last completed collection
    int32_t stepCounter = 0;    // steps that completed or abandoned a collection
    bool statsValid = false;
    int64_t targetFrameTime = 100;  // marking budget per step, microseconds
    float averageGrowth = 0.0f;     // sets the minimum batch of queue entries per step
    int32_t lastUsedCount = -1;     // object-table used at the previous step
    int32_t disposeSlotId = -1;     // slot id of "@@Dispose@@", looked up once

    bool freeingRequested = true;  // freeing is wanted on the freeing thread
    bool freeingInUse = true;      // takes freeingRequested between marking and sweeping

    CManagedObject** freeBatch = nullptr;  // swept and not yet freed
    int32_t freeCount = 0;
    int32_t freeCapacity = 0;
    int32_t batchSize = 0;
    std::atomic<int32_t> batchesSubmitted{0};
    std::atomic<int32_t> batchesCompleted{0};
    // Batches taken by whichever thread frees them: the freeing thread, or the main thread when it
    // would only wait for the freeing thread to finish.
    std::atomic<int32_t> batchesClaimed{0};
    std::atomic<int32_t> collectionTime{0};  // microseconds the thread spent on its last batch

    GCGeneration generations[GC_GENERATION_COUNT];

    // Collections in the middle of a long event (GC_SafePoint): once more object-table entries
    // than the limit are in use, the interpreter's next safe point collects.
    int32_t safePointLimit = kSafePointMinimumGrowth;
    bool safePointDue = false;      // the limit was passed since the last safe point
    bool collectEverySafePoint = false;  // debug setting: every safe point collects
    bool collecting = false;        // a collection step is running (its dispose methods may run code)
    int32_t safePointFullBase = 0;  // entries in use after the last full collection
    int32_t safePointGrowth = 0;    // entries made between two safe-point collections (0: not set yet)
    // Objects that the last young collection at a safe point marked, less the survivors that it
    // found for a second time or more (0 where the live set grew).
    int32_t lastYoungMarked = 0;
    int32_t lastYoungLive = 0;      // entries in use after it
    int32_t youngSurvivorsSeenBefore = 0;  // its survivors that had lived through a young one before
    int32_t safePointLive = 0;      // entries in use after the last collection
    // Of the entries made between two collections, the share that the later one's
    // young collection freed (or its full one, where the young one was passed over).
    float youngFreedShare = 1.0f;
    int32_t safePointYoungCollections = 0;  // safe-point collections that collected the young generation first
    bool promotingYoung = false;    // the collection in progress moves generation 0's survivors up
    bool atSafePoint = false;       // the collection in progress runs at a branch of the only context
    bool tracingForAge = false;     // a young collection that ages is tracing one object's children
    bool tracedHoldsYoung = false;  // and one of them stays in generation 0
    int32_t safePointCollections = 0;  // collections that safe points ran
    int32_t safePointFullCollections = 0;  // those of them that collected every generation
    int32_t safePointPeakUsed = 0;     // most entries in use that a safe point found

    GCSettings settings;
    GCRoots roots;

    // Instances that their subsystems make on first need as the self of code they run outside any
    // room instance (layer scripts, camera scripts, debugger evaluation). They survive every
    // collection while a room is current; null when absent.
    CManagedObject* layerScriptInstance = nullptr;
    CManagedObject* cameraScriptInstance = nullptr;
    CManagedObject* debuggerEvalInstance = nullptr;
};

extern GCState g_GC;

inline uint32_t GC_GetEpoch() { return g_GC.epoch; }
inline int32_t GC_GetNewObjectGeneration() { return g_GC.newObjectGeneration; }
void GC_SetNewObjectGeneration(int32_t generation);

// Widens a generation's slot range to include slot; the generation is one of 0..4, as the
// generation given to new objects always is.
inline void GC_WidenGenerationRangeOf(GCGeneration& g, int32_t slot) {
    g.minSlot = slot < g.minSlot ? slot : g.minSlot;
    g.maxSlot = slot > g.maxSlot ? slot : g.maxSlot;
}
// The same for any generation number; others are ignored.
inline void GC_WidenGenerationRange(int32_t generation, int32_t slot) {
    if (generation < 0 || generation >= GC_GENERATION_COUNT) return;
    GC_WidenGenerationRangeOf(g_GC.generations[generation], slot);
}

// Called after a reference to child was stored into owner. Refused (after the log line) on any
// thread but the main thread. An owner older than its child enters the remembered sets of the
// child's generation up to its own: collections of those trace the owner, whatever its fields
// hold then, so that the young objects it held and dropped since are not kept as roots.
void GC_WriteBarrier(CManagedObject* owner, CManagedObject* child);

// Appends the object to the mark queue unless it is queued already, was marked in this epoch, or
// (without force) is older than the generations being marked.
void GC_QueueForMark(CManagedObject* object, bool force);

// Enters the object into the remembered set of the generation, so that collections of that
// generation treat it as a root (the loader does it for the global object).
void GC_Remember(CManagedObject* object, int32_t generation);

// Takes the object out of every remembered set, so that it is collected once nothing reaches it
// (main thread: the sets have no lock).
void GC_Unremember(CManagedObject* object);

// Native holders of game values that live outside every object (the array element references,
// the time sources): queueRoots marks what the holder keeps at the start of each collection of
// the generation, forget lets go of it all when the collector shuts down at the end of a game.
struct GCRootHolder {
    void (*queueRoots)(int32_t generation);
    void (*forget)();
};
// Registers a holder once (a holder registered again is ignored); holders live for the process.
void GC_AddRootHolder(const GCRootHolder* holder);

// Safe-point collection. Garbage that one long event makes is collected at the interpreter's
// safe points: a branch that the loop hands to its handler, which it does at every 4096th
// branch and at the next branch once the limit of entries in use was passed. A safe point
// collects only when everything live is reachable from the roots: the running context is the
// outermost one (no native code below it holds values in its own variables while it waits for
// game code to return), no exception is on its way and no collection is running. It collects
// the young generation: the running code's stacks and frames, and the remembered sets that the
// write barrier kept, are its roots, and its survivors move up a generation, so that the next
// one traces only what was made since (a survivor moves up at its third young collection).
// Once what moved up leaves less than a quarter of a growth below the ceiling that
// GC_ArmSafePoint keeps, the safe point collects everything. Where that is due already and the
// young collections have been freeing too little of what was made to keep it off (a program
// building what it keeps), the safe point collects everything at once.
// Called by the branch handler when its pump is due.
void GC_SafePoint(VMExec* ctx);
// Sets the limit from the entries in use now (after a collection) and the growth that the last
// full collection set: GC_SafePointGrowthFor the entries it left in use.
void GC_ArmSafePoint();
// The allocation side: the limit was passed. The next branch of the loop goes to its handler.
void GC_RequestSafePoint();
// Debug setting: every safe point collects (and every branch becomes one), so that a test shows
// at once any live value the roots miss.
void GC_SetCollectAtEverySafePoint(bool every);
// One collection step: -1 lets the collector choose the generation and mark within the time
// budget; 0..4 runs a finishing collection of that generation.
void GC_Collect(int32_t generation);
// The work of one step for nextGeneration.
void GC_CollectGenerations(bool finish);
// A full collection with collection enabled for the call (nothing in a headless run).
void GC_CollectAll();
// Empties roots, remembered sets and statistics (teardown, relaunch).
void GC_Reset();
// Detaches the global roots, stops the freeing thread and drains its lists (teardown, relaunch).
void GC_Shutdown();

// The freeing thread. Without it (not started, or it could not start) the main thread frees.
void GC_StartFreeThread();
// Stops and joins the thread after its last batch; GC_Shutdown does it.
void GC_StopFreeThread();
bool GC_IsFreeThreadRunning();
// Returns once every submitted batch is done; does the batch itself when no thread runs.
void GC_WaitForFreeThread();
// The main-thread half of freeing: deferred lists onto free lists, hand-back values released.
void GC_FinishDeferredFrees();
// The same within a time budget in microseconds (negative: none): the clock is read after every
// eighth object or value, and once the budget is spent the rest waits for the next call. True
// when nothing is left.
bool GC_FinishDeferredFreesWithin(int64_t budgetMicros);

// Removes the object from the collector's sets and queue; its destructor calls this so that a
// managed object deleted outside the collector leaves nothing pointing at it.
void GC_ForgetObject(CManagedObject* object);
// The same for an object that never enters the object container (a frame's Locals struct).
void GC_ForgetUncontained(CManagedObject* object);

// Main-thread guard of the object table and the write barrier: on another thread it logs the
// thread-safety error with what, aborts when aborting is on, and returns false.
bool GC_CheckMainThread(const char* what);
// Aborting after the log line is on in debug builds and off in release builds; tests switch it.
void GC_SetThreadErrorAborts(bool aborts);
bool GC_GetThreadErrorAborts();

// The stack of owners: its top is the object currently receiving stored references.
struct ContextStackState {
    CManagedObject** owners;
    int32_t count;
    int32_t capacity;
};
extern ContextStackState g_ContextStack;
// Every store into a member goes through a push and a pop: both are inline, growth is not.
void ContextStack_Grow();
inline void PushContextStack(CManagedObject* object) {
    if (g_ContextStack.count == g_ContextStack.capacity) ContextStack_Grow();
    g_ContextStack.owners[g_ContextStack.count++] = object;
}
// Never pops below an empty stack.
inline void PopContextStack() {
    if (g_ContextStack.count > 0) --g_ContextStack.count;
}
inline CManagedObject* ContextStack_Top() {
    return g_ContextStack.count > 0 ? g_ContextStack.owners[g_ContextStack.count - 1] : nullptr;
}

// Holds an owner on the context stack for a scope, so an exception cannot leave it there.
class ContextStackScope {
public:
    explicit ContextStackScope(CManagedObject* owner) { PushContextStack(owner); }
    ~ContextStackScope() { PopContextStack(); }
    ContextStackScope(const ContextStackScope&) = delete;
    ContextStackScope& operator=(const ContextStackScope&) = delete;
};
