// The ds_* built-ins shared by every kind, the stack, queue and priority families, and the
// registration of the whole data-structure family.
#include "Files/Function/Function_Data_Structures.h"

#include <cmath>

#include "Files/Function/Function_DsCommon.h"
#include "Platform/MemoryManager.h"

namespace {

// ---- Shared ----

DS_BUILTIN(F_DsSetPrecision) { g_DsPrecision = std::fabs(Arg_GetReal(argc, args, 0)); }

// False goes into the result first, so each early return below answers false without writing
// anything more. The scope object is made before any pool is read and lasts until the built-in
// returns.
DS_BUILTIN(F_DsExists) {
    DsMutexScope hold;
    Ds_ResultBool(result, false);
    // Both tables are indexed directly by the kind number from the second argument: 1 map, 2 list,
    // 3 stack, 4 queue, 5 grid, 6 priority. Slot 0 is a filler, and the two tables must keep the
    // same order, since one kind picks the pool from the first and the tag from the second.
    static DsPoolBase* const kPools[] = {nullptr, &g_DsMapPool, &g_DsListPool, &g_DsStackPool,
                                         &g_DsQueuePool, &g_DsGridPool, &g_DsPriorityPool};
    static const int32_t kTags[] = {0, REFTYPE_DS_MAP, REFTYPE_DS_LIST, REFTYPE_DS_STACK,
                                    REFTYPE_DS_QUEUE, REFTYPE_DS_GRID, REFTYPE_DS_PRIORITY};
    const int32_t kind = Arg_GetInt32(argc, args, 1);
    // This has to come before either table is indexed; a kind of 0, 7 or below zero names no pool
    // and is answered with false.
    if (kind < 1 || kind > 6) return;
    int32_t index;
    // A reference packs two numbers into its 64 bits, the tag in the upper half and the index in
    // the lower half.
    if ((args[0].kind & RVALUE_KIND_MASK) == VALUE_REF) {
        // A reference must be of the kind asked about. A reference to list 3 asked about as kind 1
        // is false even when a map with index 3 is live.
        if (static_cast<int32_t>(static_cast<uint64_t>(args[0].v64) >> 32) != kTags[kind]) return;
        index = static_cast<int32_t>(args[0].v64);
    } else {
        // A plain number carries no tag, so the kind argument alone decides which pool it is
        // looked up in.
        index = Arg_GetInt32(argc, args, 0);
    }
    Ds_ResultBool(result, kPools[kind]->Holds(index));
}

// The legacy flag of a _read built-in: a third argument above 0.
bool LegacyFlag(int32_t argc, RValue* args) { return argc >= 3 && Arg_GetInt32(argc, args, 2) > 0; }

// ---- Stack ----

CDsStack* Stack(int32_t argc, RValue* args, int32_t i) {
    // Callers must test for null before using the stack, and a call whose stack is not found does
    // no container work.
    return Ds_Arg(g_DsStackPool, REFTYPE_DS_STACK, argc, args, i);
}

DS_BUILTIN(F_StackCreate) {
    // The slot comes first because Set needs its index. The game receives that index as a
    // reference tagged as a stack, which is what lets F_DsExists tell it from another kind with
    // the same index.
    const int32_t index = g_DsStackPool.Alloc();
    g_DsStackPool.Set(index, new CDsStack());
    Ds_ResultRef(result, REFTYPE_DS_STACK, index);
}
DS_BUILTIN(F_StackDestroy) { Ds_DestroyArg(g_DsStackPool, REFTYPE_DS_STACK, argc, args); }
DS_BUILTIN(F_StackClear) {
    if (CDsStack* s = Stack(argc, args, 0)) s->Clear();
}
DS_BUILTIN(F_StackCopy) {
    CDsStack* d = Stack(argc, args, 0);
    CDsStack* s = Stack(argc, args, 1);
    // The first argument is the destination and the second the source. Both are looked up before
    // anything is changed, so a missing source leaves the destination as it was.
    if (d && s) d->CopyFrom(s);
}
// The work of the calls game code makes most, once the container is found: the built-in and its
// answer in the loop (QuickOn, below) do the same. (Those that give a value start from undefined.)
void StackSize(CDsStack* s, int32_t, RValue*, RValue& result) { Ds_ResultReal(result, s->count); }
// The answer is the number 1 or 0, not a boolean value; the queue and priority versions do the
// same.
void StackEmpty(CDsStack* s, int32_t, RValue*, RValue& result) { Ds_ResultReal(result, s->Empty() ? 1 : 0); }
// Argument 0 is the container, so the values start at 1 and are pushed from left to right: in a
// call with (s, 10, 20, 30) the value 30 is pushed last. With only the container given, the loop
// does nothing.
void StackPush(CDsStack* s, int32_t argc, RValue* args, RValue&) {
    for (int32_t i = 1; i < argc; ++i) s->Push(args[i]);
}
// The popped cell is moved into the result because the stack has given it up, whereas StackTop
// copies, since there the stack keeps its value. A null cell writes nothing, so the undefined
// value set by the caller remains the answer.
void StackPop(CDsStack* s, int32_t, RValue*, RValue& result) {
    if (RValue* cell = s->Pop()) Ds_ResultMove(result, cell);
}
void StackTop(CDsStack* s, int32_t, RValue*, RValue& result) {
    if (RValue* cell = s->Top()) Ds_CopyOut(&result, *cell);
}

DS_BUILTIN(F_StackSize) {
    if (CDsStack* s = Stack(argc, args, 0)) StackSize(s, argc, args, result);
}
DS_BUILTIN(F_StackEmpty) {
    if (CDsStack* s = Stack(argc, args, 0)) StackEmpty(s, argc, args, result);
}
DS_BUILTIN(F_StackPush) {
    if (CDsStack* s = Stack(argc, args, 0)) StackPush(s, argc, args, result);
}
DS_BUILTIN(F_StackPop) {
    // Undefined is set before the lookup, so a stack that is not found and a stack with nothing to
    // pop give the same answer. The work function relies on this, as it writes only when there is
    // a cell.
    Ds_ResultUndefined(result);
    if (CDsStack* s = Stack(argc, args, 0)) StackPop(s, argc, args, result);
}
DS_BUILTIN(F_StackTop) {
    Ds_ResultUndefined(result);
    if (CDsStack* s = Stack(argc, args, 0)) StackTop(s, argc, args, result);
}
DS_BUILTIN(F_StackWrite) {
    if (CDsStack* s = Stack(argc, args, 0)) Ds_ResultAdoptText(result, s->WriteToString());
}
DS_BUILTIN(F_StackRead) {
    // The text argument and the legacy flag are read only once the stack is found. The flag is
    // read as an integer, so a third argument of 0.5 is truncated to 0 and counts as off.
    if (CDsStack* s = Stack(argc, args, 0)) s->ReadFromString(Arg_GetString(argc, args, 1), LegacyFlag(argc, args));
}

// ---- Queue ----

CDsQueue* Queue(int32_t argc, RValue* args, int32_t i) {
    // Same contract as Stack(): null when there is no such queue, to be tested by the caller.
    return Ds_Arg(g_DsQueuePool, REFTYPE_DS_QUEUE, argc, args, i);
}

DS_BUILTIN(F_QueueCreate) {
    const int32_t index = g_DsQueuePool.Alloc();
    g_DsQueuePool.Set(index, new CDsQueue());
    Ds_ResultRef(result, REFTYPE_DS_QUEUE, index);
}
DS_BUILTIN(F_QueueDestroy) { Ds_DestroyArg(g_DsQueuePool, REFTYPE_DS_QUEUE, argc, args); }
DS_BUILTIN(F_QueueClear) {
    if (CDsQueue* q = Queue(argc, args, 0)) q->Clear();
}
DS_BUILTIN(F_QueueCopy) {
    CDsQueue* d = Queue(argc, args, 0);
    CDsQueue* s = Queue(argc, args, 1);
    if (d && s) d->CopyFrom(s);
}
void QueueSize(CDsQueue* q, int32_t, RValue*, RValue& result) { Ds_ResultReal(result, q->Size()); }
void QueueEmpty(CDsQueue* q, int32_t, RValue*, RValue& result) { Ds_ResultReal(result, q->Empty() ? 1 : 0); }
// Values are enqueued in argument order, starting after the container, so (q, 10, 20) enqueues 10
// before 20.
void QueueEnqueue(CDsQueue* q, int32_t argc, RValue* args, RValue&) {
    for (int32_t i = 1; i < argc; ++i) q->Enqueue(args[i]);
}
// Dequeue gets the result cell itself, so unlike StackPop there is no cell to test or move here.
// The caller has already made the result undefined.
void QueueDequeue(CDsQueue* q, int32_t, RValue*, RValue& result) { q->Dequeue(&result); }
// Head and tail only look at the queue: the value is copied out and the queue keeps its own.
void QueueHead(CDsQueue* q, int32_t, RValue*, RValue& result) {
    if (RValue* cell = q->Head()) Ds_CopyOut(&result, *cell);
}
void QueueTail(CDsQueue* q, int32_t, RValue*, RValue& result) {
    if (RValue* cell = q->Tail()) Ds_CopyOut(&result, *cell);
}

DS_BUILTIN(F_QueueSize) {
    if (CDsQueue* q = Queue(argc, args, 0)) QueueSize(q, argc, args, result);
}
DS_BUILTIN(F_QueueEmpty) {
    if (CDsQueue* q = Queue(argc, args, 0)) QueueEmpty(q, argc, args, result);
}
DS_BUILTIN(F_QueueEnqueue) {
    if (CDsQueue* q = Queue(argc, args, 0)) QueueEnqueue(q, argc, args, result);
}
DS_BUILTIN(F_QueueDequeue) {
    Ds_ResultUndefined(result);
    if (CDsQueue* q = Queue(argc, args, 0)) QueueDequeue(q, argc, args, result);
}
DS_BUILTIN(F_QueueHead) {
    Ds_ResultUndefined(result);
    if (CDsQueue* q = Queue(argc, args, 0)) QueueHead(q, argc, args, result);
}
DS_BUILTIN(F_QueueTail) {
    Ds_ResultUndefined(result);
    if (CDsQueue* q = Queue(argc, args, 0)) QueueTail(q, argc, args, result);
}
DS_BUILTIN(F_QueueWrite) {
    if (CDsQueue* q = Queue(argc, args, 0)) Ds_ResultAdoptText(result, q->WriteToString());
}
DS_BUILTIN(F_QueueRead) {
    if (CDsQueue* q = Queue(argc, args, 0)) q->ReadFromString(Arg_GetString(argc, args, 1), LegacyFlag(argc, args));
}

// ---- Priority ----

CDsPriority* Priority(int32_t argc, RValue* args, int32_t i) {
    // Same contract as Stack(): null when there is no such container, to be tested by the caller.
    return Ds_Arg(g_DsPriorityPool, REFTYPE_DS_PRIORITY, argc, args, i);
}

DS_BUILTIN(F_PriorityCreate) {
    const int32_t index = g_DsPriorityPool.Alloc();
    g_DsPriorityPool.Set(index, new CDsPriority());
    Ds_ResultRef(result, REFTYPE_DS_PRIORITY, index);
}
DS_BUILTIN(F_PriorityDestroy) { Ds_DestroyArg(g_DsPriorityPool, REFTYPE_DS_PRIORITY, argc, args); }
DS_BUILTIN(F_PriorityClear) {
    if (CDsPriority* p = Priority(argc, args, 0)) p->Clear();
}
DS_BUILTIN(F_PriorityCopy) {
    CDsPriority* d = Priority(argc, args, 0);
    CDsPriority* s = Priority(argc, args, 1);
    if (d && s) d->CopyFrom(s);
}
void PrioritySize(CDsPriority* p, int32_t, RValue*, RValue& result) { Ds_ResultReal(result, p->count); }
void PriorityEmpty(CDsPriority* p, int32_t, RValue*, RValue& result) { Ds_ResultReal(result, p->IsEmpty() ? 1 : 0); }
// Argument 1 is the value and argument 2 its priority. Both are read without looking at the
// argument count, so a caller must make sure there are three arguments; the quick path does so by
// asking for exactly 3.
void PriorityAdd(CDsPriority* p, int32_t, RValue* args, RValue&) { p->Add(args[1], args[2]); }

DS_BUILTIN(F_PrioritySize) {
    if (CDsPriority* p = Priority(argc, args, 0)) PrioritySize(p, argc, args, result);
}
DS_BUILTIN(F_PriorityEmpty) {
    if (CDsPriority* p = Priority(argc, args, 0)) PriorityEmpty(p, argc, args, result);
}
DS_BUILTIN(F_PriorityAdd) {
    if (CDsPriority* p = Priority(argc, args, 0)) PriorityAdd(p, argc, args, result);
}
DS_BUILTIN(F_PriorityChange) {
    if (CDsPriority* p = Priority(argc, args, 0)) p->ChangePriority(args[1], args[2]);
}
DS_BUILTIN(F_PriorityFindPriority) {
    Ds_ResultUndefined(result);
    CDsPriority* p = Priority(argc, args, 0);
    // The pointer is null both when the container is missing and when no priority is found for the
    // value, and in either case the undefined set above stays. The priority is copied, as the
    // container keeps its own.
    if (const RValue* prio = p ? p->FindPriority(args[1]) : nullptr) Ds_CopyOut(&result, *prio);
}
DS_BUILTIN(F_PriorityDeleteValue) {
    if (CDsPriority* p = Priority(argc, args, 0)) p->DeleteValue(args[1]);
}
DS_BUILTIN(F_PriorityDeleteMin) {
    if (CDsPriority* p = Priority(argc, args, 0)) p->DeleteMin(&result);
}
DS_BUILTIN(F_PriorityDeleteMax) {
    if (CDsPriority* p = Priority(argc, args, 0)) p->DeleteMax(&result);
}
DS_BUILTIN(F_PriorityFindMin) {
    Ds_ResultUndefined(result);
    CDsPriority* p = Priority(argc, args, 0);
    // FindMin gives a position in the values array, not a value, and a missing container is turned
    // into -1. The test on the next line therefore covers two things at once: a negative position
    // is not used as an index, and p is not dereferenced when it is null.
    const int32_t best = p ? p->FindMin() : -1;
    if (best >= 0) Ds_CopyOut(&result, p->values[best]);
}
DS_BUILTIN(F_PriorityFindMax) {
    Ds_ResultUndefined(result);
    CDsPriority* p = Priority(argc, args, 0);
    // Works as in F_PriorityFindMin, with -1 standing for a missing container so that one test
    // guards both the index and the pointer.
    const int32_t best = p ? p->FindMax() : -1;
    if (best >= 0) Ds_CopyOut(&result, p->values[best]);
}
DS_BUILTIN(F_PriorityWrite) {
    if (CDsPriority* p = Priority(argc, args, 0)) Ds_ResultAdoptText(result, p->WriteToString());
}
DS_BUILTIN(F_PriorityRead) {
    CDsPriority* p = Priority(argc, args, 0);
    // The flag is read differently from the stack and queue versions: as a boolean, and only when
    // there are exactly three arguments, where LegacyFlag takes an integer above 0 and accepts
    // three or more.
    if (p) p->ReadFromString(Arg_GetString(argc, args, 1), argc == 3 && Arg_GetBool(argc, args, 2));
}

// The same work in the loop, for a live container and other arguments that are numbers or
// strings (values stored as they are). kArgs is the count the call must have; 0 takes two or more.
template <class T>
using DsWork = void (*)(T* container, int32_t argc, RValue* args, RValue& result);
// Pool, tag, work and argument count are all template arguments, so each instance is a plain
// function that fits QuickCallFn and needs no lookup of its own. Returning false from one of the
// checks means that nothing has been touched yet.
template <class T, DsPool<T>* kPool, int32_t kTag, DsWork<T> kWork, int32_t kArgs>
bool QuickOn(RValue* args, int32_t argc, CManagedObject*) {
    // A fixed count must match exactly: size takes 1 argument and priority add takes 3. With kArgs
    // 0, as for push and enqueue, at least the container and one value are needed.
    if (kArgs != 0 ? argc != kArgs : argc < 2) return false;
    // Every value is checked before the work starts. If the check were made while pushing, a call
    // refused at its third value would already have stored the second.
    for (int32_t i = 1; i < argc; ++i)
        if (!Ds_QuickStored(args[i])) return false;
    T* container = Ds_Live(*kPool, kTag, args[0]);
    if (container == nullptr) return false;
    // The work function is the one the ordinary built-in calls, so a change to it reaches both
    // paths. The lambda captures locals by reference and must not be kept beyond this call.
    return Ds_QuickAnswer(args, argc, 1, [&](RValue& result) { kWork(container, argc, args, result); });
}
// These three templates tie a container type to its pool and tag in one place, so the rows of the
// table below cannot pair a stack's work with a queue's pool.
template <DsWork<CDsStack> kWork, int32_t kArgs>
constexpr QuickCallFn kOnStack = QuickOn<CDsStack, &g_DsStackPool, REFTYPE_DS_STACK, kWork, kArgs>;
template <DsWork<CDsQueue> kWork, int32_t kArgs>
constexpr QuickCallFn kOnQueue = QuickOn<CDsQueue, &g_DsQueuePool, REFTYPE_DS_QUEUE, kWork, kArgs>;
template <DsWork<CDsPriority> kWork, int32_t kArgs>
constexpr QuickCallFn kOnPriority = QuickOn<CDsPriority, &g_DsPriorityPool, REFTYPE_DS_PRIORITY, kWork, kArgs>;

}  // namespace

// Finds the quick form of a built-in by the address of its function. Rows here must name the very
// functions that are registered, and the count in each row must suit what its work function reads
// from the arguments. Stack, queue and priority calls without a row, such as clear, copy and read,
// find no match in this table.
QuickCallFn Ds_QuickCallOf(BuiltinFn implementation) {
    static constexpr struct {
        BuiltinFn builtin;
        QuickCallFn quick;
    } kQuick[] = {
        {F_StackSize, kOnStack<StackSize, 1>},
        {F_StackEmpty, kOnStack<StackEmpty, 1>},
        {F_StackPush, kOnStack<StackPush, 0>},
        {F_StackPop, kOnStack<StackPop, 1>},
        {F_StackTop, kOnStack<StackTop, 1>},
        {F_QueueSize, kOnQueue<QueueSize, 1>},
        {F_QueueEmpty, kOnQueue<QueueEmpty, 1>},
        {F_QueueEnqueue, kOnQueue<QueueEnqueue, 0>},
        {F_QueueDequeue, kOnQueue<QueueDequeue, 1>},
        {F_QueueHead, kOnQueue<QueueHead, 1>},
        {F_QueueTail, kOnQueue<QueueTail, 1>},
        {F_PrioritySize, kOnPriority<PrioritySize, 1>},
        {F_PriorityEmpty, kOnPriority<PriorityEmpty, 1>},
        {F_PriorityAdd, kOnPriority<PriorityAdd, 3>},
    };
    for (const auto& entry : kQuick)
        if (entry.builtin == implementation) return entry.quick;
    // The map, list and grid families keep their own tables and are asked in turn. The last answer
    // is returned as it is, so null from the grid family means that the built-in has no quick
    // form.
    if (QuickCallFn quick = DsMap_QuickCallOf(implementation)) return quick;
    if (QuickCallFn quick = DsList_QuickCallOf(implementation)) return quick;
    return DsGrid_QuickCallOf(implementation);
}

// Resolves an argument to a container of one pool without knowing its type. Because the return is
// an untyped pointer, the pool and the tag must both belong to the type the caller casts to.
void* Ds_ArgChecked(DsPoolBase& pool, int32_t tag, int32_t argc, RValue* args, int32_t i, int32_t* indexOut) {
    const int32_t index = Arg_GetRefIndex(argc, args, i, tag, pool.count, pool.slots, false, false);
    // The index is handed out before the pool is checked, so a caller can receive an index
    // together with a null container.
    if (indexOut) *indexOut = index;
    // Holds must come before the slot is read, since the index may come from game code and need
    // not name a live entry.
    return pool.Holds(index) ? pool.slots[index] : nullptr;
}

// The built-ins are appended to the table, so the order of the calls here, including the list, map
// and grid families in between, decides the order of the entries.
void Function_Data_Structures_Register() {
    Function_Add("ds_set_precision", F_DsSetPrecision, 1);
    Function_Add("ds_exists", F_DsExists, 2);

    Function_Add("ds_stack_create", F_StackCreate, 0);
    Function_Add("ds_stack_destroy", F_StackDestroy, 1);
    Function_Add("ds_stack_clear", F_StackClear, 1);
    Function_Add("ds_stack_copy", F_StackCopy, 2);
    Function_Add("ds_stack_size", F_StackSize, 1);
    Function_Add("ds_stack_empty", F_StackEmpty, 1);
    // Push and enqueue are registered with -1 in place of a count, and their work functions loop
    // up to whatever argc they are given.
    Function_Add("ds_stack_push", F_StackPush, -1);
    Function_Add("ds_stack_pop", F_StackPop, 1);
    Function_Add("ds_stack_top", F_StackTop, 1);
    Function_Add("ds_stack_write", F_StackWrite, 1);
    Function_Add("ds_stack_read", F_StackRead, 2);

    Function_Add("ds_queue_create", F_QueueCreate, 0);
    Function_Add("ds_queue_destroy", F_QueueDestroy, 1);
    Function_Add("ds_queue_clear", F_QueueClear, 1);
    Function_Add("ds_queue_copy", F_QueueCopy, 2);
    Function_Add("ds_queue_size", F_QueueSize, 1);
    Function_Add("ds_queue_empty", F_QueueEmpty, 1);
    Function_Add("ds_queue_enqueue", F_QueueEnqueue, -1);
    Function_Add("ds_queue_dequeue", F_QueueDequeue, 1);
    Function_Add("ds_queue_head", F_QueueHead, 1);
    Function_Add("ds_queue_tail", F_QueueTail, 1);
    Function_Add("ds_queue_write", F_QueueWrite, 1);
    Function_Add("ds_queue_read", F_QueueRead, 2);

    Function_DsList_Register();
    Function_DsMap_Register();

    Function_Add("ds_priority_create", F_PriorityCreate, 0);
    Function_Add("ds_priority_destroy", F_PriorityDestroy, 1);
    Function_Add("ds_priority_clear", F_PriorityClear, 1);
    Function_Add("ds_priority_copy", F_PriorityCopy, 2);
    Function_Add("ds_priority_size", F_PrioritySize, 1);
    Function_Add("ds_priority_empty", F_PriorityEmpty, 1);
    Function_Add("ds_priority_add", F_PriorityAdd, 3);
    Function_Add("ds_priority_change_priority", F_PriorityChange, 3);
    Function_Add("ds_priority_find_priority", F_PriorityFindPriority, 2);
    Function_Add("ds_priority_delete_value", F_PriorityDeleteValue, 2);
    Function_Add("ds_priority_delete_min", F_PriorityDeleteMin, 1);
    Function_Add("ds_priority_find_min", F_PriorityFindMin, 1);
    Function_Add("ds_priority_delete_max", F_PriorityDeleteMax, 1);
    Function_Add("ds_priority_find_max", F_PriorityFindMax, 1);
    Function_Add("ds_priority_write", F_PriorityWrite, 1);
    Function_Add("ds_priority_read", F_PriorityRead, 2);

    Function_DsGrid_Register();
}
