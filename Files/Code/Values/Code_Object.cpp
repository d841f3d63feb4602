#include "Files/Code/Values/Code_Object.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_BlockPool.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Files/Code/Values/Code_Scratch.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/JS_Object.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

constinit ManagedHeap g_ManagedHeap = {};

namespace {
constexpr size_t kPoolBlockBytes = 0x100020;
constexpr int32_t kPoolCellsPerBlock = 65535;
// A prototype chain longer than this is a cycle; the walk stops rather than hang.
constexpr int kMaxPrototypeHops = 100000;
// A recycled struct keeps an emptied member map up to this capacity, so that the next struct
// made from it stores its first members without allocating; larger maps are freed.
constexpr int kKeptMapCapacity = 16;

CMutex& PoolLock() {
    static CMutex* lock = new CMutex("RValuePool");
    return *lock;
}

int64_t PoolFreeCount() {
    CMutexLock guard(PoolLock());
    return g_ManagedHeap.cells.freeCount + g_ManagedHeap.cells.returnedCount;
}

void SetNextCell(RValue* cell, RValue* next) { std::memcpy(static_cast<void*>(cell), &next, sizeof(next)); }

template <typename T>
bool GrowArray(T** items, int32_t* capacity, int32_t needed) {
    if (needed <= *capacity) return true;
    int64_t c = *capacity == 0 ? 1 : *capacity;
    while (c < needed) c *= 2;
    if (c > 0x7FFFFFFF) return false;
    auto* grown = static_cast<T*>(MemoryManager::ReAlloc(*items, sizeof(T) * static_cast<size_t>(c)));
    if (!grown) return false;
    *items = grown;
    *capacity = static_cast<int32_t>(c);
    return true;
}

bool HoldsStringOrArray(const RValue* v) { return v->kind == VALUE_STRING || v->kind == VALUE_ARRAY; }

// Off the main thread, strings and arrays go back to it for release. A value stored inside the
// object itself moves to a pool cell of its own first, since the object is about to go.
void HandOver(RValue* v, DecRefList* list) {
    if (RValue* cell = RValuePool_AllocFromBlocks()) {
        *cell = *v;
        DecRefList_AddValue(list, cell, true);
    }
    RValue_SetUndefined(v);
}

// The drain of DrainMembersToPool from slot K on, once a member holds a value that lets go of
// something: what it lets go of may free objects in turn, whose cells join the pool, so the pool
// is written around each release. Out of line, so that the usual drain, which calls nothing,
// keeps its state in registers that need no saving.
[[gnu::noinline]] void DrainMembersReleasing(PropertyOverflow::Slot* slots, int capacity, int k, int left, RValue* head,
                                             int32_t released) {
    RValuePool& pool = g_ManagedHeap.cells;
    pool.recycled = head;
    pool.recycledCount += released;
    for (; k < capacity && left > 0; ++k) {
        if (slots[k].hash == 0) continue;
        RValue* cell = slots[k].value;
        slots[k].hash = 0;
        --left;
        if (RValue_MayRelease(cell->kind)) RValue_Free(cell);
        cell->flags = 0;
        cell->kind = VALUE_UNDEFINED;
        cell->ptr = pool.recycled;
        pool.recycled = cell;
        ++pool.recycledCount;
    }
}

// The member cells of an overflow table freed on the main thread go back to the pool as one
// chain: the pool's list is written once per object rather than once per cell, and the cell
// stores, which may alias anything, do not make the walk read the table's fields again. The
// table is left empty: each slot's hash is cleared where the walk reads it, which spares a
// second pass over the slot array.
[[gnu::always_inline]] inline void DrainCellsToPool(PropertyOverflow* table, int capacity, int left) {
    if (left == 0) return;
    auto* slots = const_cast<PropertyOverflow::Slot*>(table->SlotArray());
    RValue* head = g_ManagedHeap.cells.recycled;
    int32_t released = 0;
    for (int k = 0; k < capacity && left > 0; ++k) {
        if (slots[k].hash == 0) continue;
        RValue* cell = slots[k].value;
        if (RValue_MayRelease(cell->kind)) [[unlikely]]
            return DrainMembersReleasing(slots, capacity, k, left, head, released);
        slots[k].hash = 0;
        --left;
        // A stale reference to the cell reads undefined; the link takes the value's place.
        cell->flags = 0;
        cell->kind = VALUE_UNDEFINED;
        cell->ptr = head;
        head = cell;
        ++released;
    }
    g_ManagedHeap.cells.recycled = head;
    g_ManagedHeap.cells.recycledCount += released;
}

// An inline member's value released in place; the entry is left empty.
[[gnu::always_inline]] inline void EmptyEntry(PropertyMap::Entry& e, DecRefList* list) {
    if (e.hash == 0) return;
    RValue* v = &e.value;
    if (list != nullptr && HoldsStringOrArray(v))
        HandOver(v, list);
    else if (RValue_MayRelease(v->kind)) [[unlikely]]
        RValue_Free(v);
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
    e.key = PropertyMap::kNoKey;
    e.hash = 0;
}

// The map of an object freed on the main thread emptied: the inline values released in place,
// the overflow cells back to the pool.
[[gnu::always_inline]] inline void DrainMembersToPool(PropertyMap* map) { map->ReleaseAll(nullptr); }
}  // namespace

// ---- Pool and hand-over list ----

RValue* RValuePool_AllocFromBlocks() {
    CMutexLock guard(PoolLock());
    RValuePool& pool = g_ManagedHeap.cells;
    if (RValue* cell = pool.returned) {
        std::memcpy(&pool.returned, static_cast<const void*>(cell), sizeof(RValue*));
        --pool.returnedCount;
        return cell;
    }
    if (pool.freeList == pool.freeEnd) {
        // Nothing is written to the block beyond its link: every cell is written when it is
        // handed out, and a game that needs few cells never touches the rest of its pages.
        // Blocks are never freed, so they may share the object pools' huge pages.
        auto* block = static_cast<uint8_t*>(MemoryManager::AllocLasting(kPoolBlockBytes));
        if (!block) return nullptr;
        if (!pool.blocks) MemoryManager::SetValueSlotFreeCountHook(PoolFreeCount);
        std::memcpy(block, &pool.blocks, sizeof(void*));
        pool.blocks = block;
        uint8_t* base = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(block) & ~uintptr_t{15});
        pool.freeList = reinterpret_cast<RValue*>(base + 32);
        pool.freeEnd = pool.freeList + kPoolCellsPerBlock;
        pool.freeCount = kPoolCellsPerBlock;
    }
    RValue* cell = pool.freeList++;
    --pool.freeCount;
    ++pool.inUseCount;
    return cell;
}

void RValuePool_GiveBack(RValue* head, RValue* tail, int32_t count) {
    if (head == nullptr) return;
    CMutexLock guard(PoolLock());
    RValuePool& pool = g_ManagedHeap.cells;
    SetNextCell(tail, pool.returned);
    pool.returned = head;
    pool.returnedCount += count;
}

void RValuePool_Release(RValue* cell, DecRefList* list) {
    if (!cell) return;
    if (!list) {
        SetNextCell(cell, g_ManagedHeap.cells.recycled);
        g_ManagedHeap.cells.recycled = cell;
        ++g_ManagedHeap.cells.recycledCount;
        return;
    }
    SetNextCell(cell, list->cellHead);
    if (!list->cellHead) list->cellTail = cell;
    list->cellHead = cell;
    ++list->cellCount;
}

void DecRefList_AddValue(DecRefList* list, RValue* value, bool isCell) {
    int32_t capacity = list->valueCapacity;
    if (!GrowArray(&list->values, &capacity, list->valueCount + 1)) return;
    int32_t flagCapacity = list->valueCapacity;
    if (!GrowArray(&list->valueIsCell, &flagCapacity, list->valueCount + 1)) return;
    list->valueCapacity = capacity < flagCapacity ? capacity : flagCapacity;
    list->values[list->valueCount] = value;
    list->valueIsCell[list->valueCount] = isCell ? 1 : 0;
    ++list->valueCount;
}

void DecRefList_AddProxy(DecRefList* list, ArrayGCProxy* proxy) {
    if (!GrowArray(&list->proxies, &list->proxyCapacity, list->proxyCount + 1)) return;
    list->proxies[list->proxyCount++] = proxy;
}

// ---- Member maps ----

// Every table size is one of the memory manager's pool sizes (64 to 512 bytes), or a large block.
PropertyOverflow* PropertyOverflow::Create(int capacity) {
    int c = kTailCapacity;
    while (c < capacity) c <<= 1;
    // A failure is reported where memory ran out.
    return static_cast<PropertyOverflow*>(
        MemoryManager::AllocChecked(sizeof(Slot) * static_cast<size_t>(c), __FILE__, __LINE__, true));
}

void PropertyOverflow::Destroy(PropertyOverflow* table) { MemoryManager::Free(table); }

PropertyOverflow* PropertyOverflow::Grow(PropertyOverflow* table, int capacity) {
    constexpr int kMaxCapacity = 1 << 30;
    if (capacity >= kMaxCapacity) PlatformHashMap_CapacityExhausted(capacity);
    PropertyOverflow* grown = Create(capacity * 2);
    if (grown == nullptr) return nullptr;
    const Slot* old = table->SlotArray();
    const uint32_t mask = static_cast<uint32_t>(capacity * 2 - 1);
    for (int i = 0; i < capacity; ++i) {
        if (old[i].hash == 0) continue;
        // Keys are distinct, so only the displacement rule applies.
        grown->Place(old[i], mask, old[i].hash & mask, 0);
    }
    Destroy(table);
    return grown;
}

void PropertyOverflow::DeleteAt(int slot, uint32_t mask) {
    Slot* slots = SlotArray();
    if (slots[slot].hash == 0) return;
    RobinHood::PullBack(slots, mask, static_cast<uint32_t>(slot));
}

PropertyMap::~PropertyMap() { DropOverflow(); }

int PropertyMap::PresetOverflowSlots(int capacity) {
    if (capacity > kMaxPresetCapacity) capacity = kMaxPresetCapacity;
    if (capacity <= kInlineCount) return 0;
    // The largest table that keeps the capacity within the preset, and no smaller than the
    // smallest table.
    int c = PropertyOverflow::kTailCapacity;
    while (c * 2 <= capacity - kInlineCount) c *= 2;
    return c;
}

int PropertyMap::OverflowSlotsHolding(int count) {
    const int overflow = count - kInlineCount;
    if (overflow <= 0) return 0;
    // The last member goes in while the table holds the others, and must not find it full.
    int c = PropertyOverflow::kTailCapacity;
    while (PropertyOverflow::Full(overflow - 1, static_cast<uint32_t>(c - 1)) && c < (1 << 30)) c *= 2;
    return c;
}

PropertyMap* PropertyMap::Create(int capacity) {
    void* block = MemoryManager::AllocChecked(sizeof(PropertyMap), __FILE__, __LINE__, false);
    if (block == nullptr) return nullptr;
    auto* map = new (block) PropertyMap();
    if (const int slots = PresetOverflowSlots(capacity)) {
        PropertyOverflow* table = PropertyOverflow::Create(slots);
        if (table == nullptr) {
            Destroy(map);
            return nullptr;
        }
        map->SetOverflow(table, slots);
    }
    return map;
}

void PropertyMap::Destroy(PropertyMap* map) {
    if (!map) return;
    // Global new and delete go through the memory manager too, so either kind of map is freed alike.
    map->~PropertyMap();
    MemoryManager::Free(map);
}

RValue* PropertyMap::FindOrAdd(int32_t slotId, uint32_t kind) {
    RValue* cell;
    if (FindOrAddUnlessFull(slotId, kind, &cell)) return cell;
    // Missing, and no room: a first table, or one twice as large, and then the insertion.
    const int capacity = m_overflow == nullptr ? PropertyOverflow::kTailCapacity : 2 * OverflowCapacity();
    PropertyOverflow* table = m_overflow == nullptr ? PropertyOverflow::Create(capacity)
                                                    : PropertyOverflow::Grow(m_overflow, OverflowCapacity());
    if (table == nullptr) return nullptr;
    SetOverflow(table, capacity);
    return FindOrAddUnlessFull(slotId, kind, &cell) ? cell : nullptr;
}

void PropertyMap::RemoveAt(int i) {
    if (i < 0 || i >= Capacity() || !IsOccupied(i)) return;
    --m_count;
    if (i < kInlineCount) {
        // Out of the map before the release, which may run anything.
        Entry& e = m_inline[i];
        RValue value = e.value;
        e.value.v64 = 0;
        e.value.flags = 0;
        e.value.kind = VALUE_UNDEFINED;
        e.key = kNoKey;
        e.hash = 0;
        RValue_Free(&value);
        return;
    }
    RValue* cell = m_overflow->ValueAt(i - kInlineCount);
    m_overflow->DeleteAt(i - kInlineCount, OverflowMask());
    RValue_Free(cell);
    RValuePool_Release(cell, nullptr);
}

void PropertyMap::ReleaseAll(DecRefList* list) {
    int left = m_count;
    if (left == 0) return;
    m_count = 0;
    for (Entry& e : m_inline) {
        if (e.hash == 0) continue;
        --left;
        EmptyEntry(e, list);
    }
    if (m_overflow == nullptr) return;
    if (list == nullptr) return DrainCellsToPool(m_overflow, OverflowCapacity(), left);
    m_overflow->DrainEach(OverflowCapacity(), left, [list](int32_t, RValue* cell) {
        if (HoldsStringOrArray(cell)) {
            DecRefList_AddValue(list, cell, true);
        } else {
            RValue_Free(cell);
            RValue_SetUndefined(cell);
            RValuePool_Release(cell, list);
        }
    });
}

// ---- CManagedObject ----

CManagedObject::CManagedObject(int slotCount, int defaultSlotKind)
    : slots(nullptr),
      properties(nullptr),
      prototype(nullptr),
      kind(OBJECT_KIND_STRUCT),
      flags(MANAGED_FLAG_EXTENSIBLE),
      defaultSlotKind(defaultSlotKind),
      slotCapacity(static_cast<uint32_t>(slotCount)),
      markEpoch(0),
      tableSlot(-1),
      generation(0),
      rememberedIn(0),
      mapInline(0),
      slotCount(static_cast<uint32_t>(slotCount)),
      next(nullptr),
      prev(nullptr),
      objectClass(&ObjectClass::kPlain),
      weakRefs(nullptr),
      weakRefCount(0),
      ownerSerial(0) {
    (void)PoolLock();
}

CManagedObject::~CManagedObject() {
    // An object deleted outside the collector must leave nothing in the table, the remembered
    // sets or the mark queue pointing at it.
    if (tableSlot >= 0 || (flags & (MANAGED_FLAG_REMEMBERED | MANAGED_FLAG_QUEUED))) GC_ForgetObject(this);
    if (properties) {
        properties->ReleaseAll(nullptr);
        if (mapInline)
            properties->DropOverflow();
        else
            PropertyMap::Destroy(properties);
        properties = nullptr;
    }
    if (slots) {
        for (uint32_t i = 0; i < slotCapacity; ++i) {
            RValue_Free(&slots[i]);
            RValue_SetUndefined(&slots[i]);
        }
        MemoryManager::Free(slots);
        slots = nullptr;
    }
    MemoryManager::Free(weakRefs);
    weakRefs = nullptr;
    weakRefCount = 0;
    slotCount = 0;
    prototype = nullptr;
}

void CManagedObject::Delete(bool freeMemory) {
    if (freeMemory)
        delete this;
    else
        this->~CManagedObject();
}

void CManagedObject::AllocSlots(uint32_t n) {
    if (slots || n == 0) return;
    slots = static_cast<RValue*>(MemoryManager::AllocChecked(sizeof(RValue) * n, __FILE__, __LINE__, false));
    if (!slots) return;
    for (uint32_t i = 0; i < n; ++i) RValue_SetUndefined(&slots[i]);
    slotCount = n;
    slotCapacity = n;
}

bool CManagedObject::CreatePropertyMap() {
    if (!properties) properties = PropertyMap::Create();
    return properties != nullptr;
}

void CManagedObject::PresizeMembers(int capacity) {
    if (capacity > PropertyMap::kMaxPresetCapacity) capacity = PropertyMap::kMaxPresetCapacity;
    PropertyMap* map = properties;
    if (map != nullptr && (map->Capacity() >= capacity || map->Count() != 0)) return;
    if (mapInline) {
        // The map stays where it is; only its overflow table is replaced.
        const int slots = PropertyMap::PresetOverflowSlots(capacity);
        if (slots == 0) return;
        PropertyOverflow* table = PropertyOverflow::Create(slots);
        if (table == nullptr) return;
        map->DropOverflow();
        map->SetOverflow(table, slots);
        return;
    }
    // Made before the old map goes: when memory runs out the object keeps what it had.
    PropertyMap* sized = PropertyMap::Create(capacity);
    if (sized == nullptr) return;
    PropertyMap::Destroy(map);
    properties = sized;
}

void CManagedObject::ReserveMembers(int count) {
    const int slots = PropertyMap::OverflowSlotsHolding(count);
    if (slots == 0) return;
    if (!CreatePropertyMap()) return;
    PropertyMap* map = properties;
    if (map->Count() != 0 || map->OverflowCapacity() >= slots) return;
    PropertyOverflow* table = PropertyOverflow::Create(slots);
    if (table == nullptr) return;
    map->DropOverflow();
    map->SetOverflow(table, slots);
}

RValue* CManagedObject::NewCell(int slotId) { return properties->FindOrAdd(slotId, static_cast<uint32_t>(defaultSlotKind)); }

RValue* CManagedObject::GetProperty(int slotId) {
    if (RValue* cell = SlotCell(slotId)) return cell;
    if (!CreatePropertyMap()) return nullptr;
    RValue* result = properties->Find(slotId);
    if (!result) {
        int hops = 0;
        for (CManagedObject* p = prototype; p && hops < kMaxPrototypeHops; p = p->prototype, ++hops) {
            if (p->properties && (result = p->properties->Find(slotId))) break;
        }
    }
    if (!result) return NewCell(slotId);
    if (result->kind == VALUE_OBJECT && result->obj && result->obj->kind == OBJECT_KIND_PROPERTY) {
        // The value of a "Property" accessor is computed on each read, into frame scratch memory.
        auto* cell = static_cast<RValue*>(Scratch_Alloc(sizeof(RValue)));
        if (!cell) return nullptr;
        RValue_SetUndefined(cell);
        Array_GetElement(cell, result, this, ARRAY_INDEX_NONE, false, false);
        return cell;
    }
    return result;
}

RValue* CManagedObject::GetOrAddOwnProperty(int slotId) { return FindOrAddSlot(slotId); }

RValue* CManagedObject::FindOrAddSlot(int slotId) {
    if (RValue* cell = SlotCell(slotId)) return cell;
    // A constructor filling its object misses on every member, and the members of one object
    // often share home slots (a built-in name such as x beside the game's own names): one short
    // walk of the probe run finds the member or places a new one without leaving here.
    RValue* cell;
    if (properties != nullptr && properties->FindOrAddUnlessFull(slotId, static_cast<uint32_t>(defaultSlotKind), &cell))
        return cell;
    return FindOrAddSlotGrowing(slotId);
}

RValue* CManagedObject::FindOrAddSlotGrowing(int slotId) {
    if (!CreatePropertyMap()) return nullptr;
    return properties->FindOrAdd(slotId, static_cast<uint32_t>(defaultSlotKind));
}

RValue* CManagedObject::FindOrAddSlotByName(const char* name) {
    int32_t slotId = Variable_GetSlotId(name);
    if (slotId < 0) return nullptr;
    return FindOrAddSlot(slotId);
}

void CManagedObject::FreeProperties(bool keepMap, DecRefList* list) {
    if (slots) {
        // The whole array, not only the slots in use: nothing stored in it may be lost.
        for (uint32_t i = 0; i < slotCapacity; ++i) {
            RValue* v = &slots[i];
            if (list && HoldsStringOrArray(v))
                HandOver(v, list);
            else
                RValue_Free(v);
            RValue_SetUndefined(v);
        }
        MemoryManager::Free(slots);
        slots = nullptr;
        slotCount = 0;
        slotCapacity = 0;
    }
    if (properties) {
        const bool keep = keepMap && properties->Capacity() <= kKeptMapCapacity;
        // The walk that releases the cells also empties the map it keeps.
        properties->ReleaseAll(list);
        if (mapInline) {
            // The map itself goes only with the object; a large table does not stay with it.
            if (!keep) properties->DropOverflow();
        } else if (!keep) {
            PropertyMap::Destroy(properties);
            properties = nullptr;
        }
    }
    prototype = nullptr;
}

void CManagedObject::Free(bool keepMap) {
    ReleaseWeakRefs();
    FreeProperties(keepMap, nullptr);
}

void CManagedObject::FreeDeferred(bool keepMap, DecRefList* list) { FreeProperties(keepMap, list); }

void CManagedObject::ReleaseWeakRefs() {
    // Every freed object passes here, and few were ever the target of a weak reference.
    if (!weakRefs) {
        weakRefCount = 0;
        return;
    }
    for (uint32_t i = 0; i < weakRefCount; ++i)
        if (weakRefs[i]) weakRefs[i]->target = nullptr;
    MemoryManager::Free(weakRefs);
    weakRefs = nullptr;
    weakRefCount = 0;
}

RValue* CManagedObject::GetDisposeObject() {
    if (!ValueModel_Settings().gameLoaded) return nullptr;
    // The collector refreshes the id before each of its dispose passes.
    int32_t disposeSlotId = g_GC.disposeSlotId;
    if (disposeSlotId < 0) {
        const int32_t* entry = Variable_FindNameEntry("@@Dispose@@");
        disposeSlotId = g_GC.disposeSlotId = entry ? *entry : -1;
    }
    if (disposeSlotId < 0) return nullptr;
    RValue* cell = SlotCell(disposeSlotId);
    if (!cell && properties) cell = properties->Find(disposeSlotId);
    return (cell && cell->kind == VALUE_OBJECT && cell->obj) ? cell : nullptr;
}

namespace {

// A plain struct and the member map in front of it: 168 bytes, where the memory manager's next
// pool size would take 256. Blocks lie end to end, with no padding to a cache line: games that
// make many structs or methods are bound by how much memory they touch, and a padded block
// would take a sixth more of it. (The chunks start on a cache line, which blocks then cross
// in a fixed pattern.)
constexpr size_t kInlineStructBytes = sizeof(PropertyMap) + sizeof(CManagedObject);
static_assert(kInlineStructBytes == 168, "a struct's block changed size");
constinit BlockPool<kInlineStructBytes, 64> g_InlineStructBlocks;
// A method object, 168 bytes, end to end as above.
constinit BlockPool<sizeof(CMethodObject), 64> g_MethodBlocks;
// An array's proxy with its record, 152 bytes, end to end as above: a game holds one for every
// array it has, and the memory manager's pool would give each 256.
constinit BlockPool<sizeof(ArrayGCProxy), 64> g_ArrayProxyBlocks;
}  // namespace

// ---- Method objects ----

void Method_ToString(RValue& result, CInstance* instance, CInstance*, int32_t, RValue*) {
    const auto* self = reinterpret_cast<const CManagedObject*>(instance);
    const char* name = (self != nullptr && self->kind == OBJECT_KIND_METHOD) ? static_cast<const CMethodObject*>(self)->name
                                                                             : nullptr;
    std::string text = "function";
    if (name != nullptr) {
        text += ' ';
        text += name;
    }
    RValue_SetString(&result, text.c_str());
}

CMethodObject::CMethodObject()
    : CManagedObject(ValueModel_Settings().structSlotCount, VALUE_UNSET),
      function(nullptr),
      natives(&MethodNatives::kNone),
      statics(nullptr),
      name(nullptr) {
    RValue_SetUnset(&boundValue);
    RValue_SetUnset(&boundSelf);
    prototype = Method_GetPrototype();
    ManagedObject_Register(this, OBJECT_KIND_METHOD);
}

CMethodObject::~CMethodObject() {
    RValue_Free(&boundValue);
    RValue_Free(&boundSelf);
}

void* CMethodObject::operator new(size_t size) {
    if (size != sizeof(CMethodObject)) return ::operator new(size);
    void* block = g_MethodBlocks.Alloc();
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void CMethodObject::operator delete(void* block, size_t size) {
    if (size != sizeof(CMethodObject)) return ::operator delete(block);
    g_MethodBlocks.Free(block);
}

const MethodNatives MethodNatives::kNone = {};

namespace {
size_t HashAddresses(std::initializer_list<const void*> addresses) {
    size_t h = 0;
    for (const void* p : addresses) h = h * 31 + AddressHashKey::Hash(p);
    return h;
}

// The shared record equal to WANTED, made the first time it is asked for; any thread. Records
// are built once and never destroyed, so they stay valid for objects freed at exit.
template <class Record, class Key>
const Record* InternRecord(const Record& wanted, const char* lockName) {
    static CMutex* lock = new CMutex(lockName);
    static auto* records = new std::unordered_map<Record, const Record*, Key, Key>();
    CMutexLock guard(*lock);
    const Record*& record = (*records)[wanted];
    if (record == nullptr) record = new Record(wanted);
    return record;
}

struct NativesKey {
    bool operator()(const MethodNatives& a, const MethodNatives& b) const {
        return a.native == b.native && a.nativeArgs == b.nativeArgs && a.hasInstance == b.hasInstance &&
               a.construct == b.construct;
    }
    size_t operator()(const MethodNatives& n) const {
        return HashAddresses({n.native, n.nativeArgs, reinterpret_cast<const void*>(n.hasInstance),
                              reinterpret_cast<const void*>(n.construct)});
    }
};
}  // namespace

const MethodNatives* MethodNatives::Intern(const MethodNatives& wanted) {
    if (NativesKey{}(wanted, kNone)) return &kNone;
    return InternRecord<MethodNatives, NativesKey>(wanted, "MethodNatives");
}

const ObjectClass ObjectClass::kPlain = {};
const ObjectClass ObjectClass::kMethod = {"method", nullptr, nullptr, nullptr};
const ObjectClass ObjectClass::kLocals = {"Locals", nullptr, nullptr, nullptr};
const ObjectClass ObjectClass::kObject = {"Object", JS_GetOwnPropertyDefault, JS_DeleteProperty, JS_DefineOwnProperty};

namespace {
bool SameClass(const ObjectClass& a, const ObjectClass& b) {
    return a.name == b.name && a.getOwnProperty == b.getOwnProperty && a.deleteProperty == b.deleteProperty &&
           a.defineProperty == b.defineProperty;
}

struct ClassKey {
    bool operator()(const ObjectClass& a, const ObjectClass& b) const { return SameClass(a, b); }
    size_t operator()(const ObjectClass& c) const {
        return HashAddresses({c.name, reinterpret_cast<const void*>(c.getOwnProperty),
                              reinterpret_cast<const void*>(c.deleteProperty),
                              reinterpret_cast<const void*>(c.defineProperty)});
    }
};

// Recent answers of the look-ups below, any thread's: a record is published whole (records never
// change nor go), and a reader checks that the one it finds is the one it wants.
constexpr int kClassCacheBits = 8;
std::atomic<const ObjectClass*> g_ClassCache[1 << kClassCacheBits];

std::atomic<const ObjectClass*>& ClassCacheSlot(uintptr_t key) {
    return g_ClassCache[(key * 0x9E3779B97F4A7C15ull) >> (64 - kClassCacheBits)];
}

const ObjectClass* CachedOrInterned(std::atomic<const ObjectClass*>& slot, const ObjectClass& wanted) {
    const ObjectClass* cached = slot.load(std::memory_order_acquire);
    if (cached != nullptr && SameClass(*cached, wanted)) [[likely]]
        return cached;
    const ObjectClass* record = ObjectClass::Intern(wanted);
    slot.store(record, std::memory_order_release);
    return record;
}
}  // namespace

const ObjectClass* ObjectClass::Intern(const ObjectClass& wanted) {
    for (const ObjectClass* constant : {&kPlain, &kMethod, &kLocals, &kObject})
        if (SameClass(wanted, *constant)) return constant;
    return InternRecord<ObjectClass, ClassKey>(wanted, "ObjectClass");
}

const ObjectClass* ObjectClass::WithName(const char* wanted) const {
    // Keyed by this record and the name, which a constructor repeats for each object it makes.
    const uintptr_t key = reinterpret_cast<uintptr_t>(this) * 31 + reinterpret_cast<uintptr_t>(wanted);
    return CachedOrInterned(ClassCacheSlot(key), {wanted, getOwnProperty, deleteProperty, defineProperty});
}

void CManagedObject::SetHooks(GetOwnPropertyFn getOwn, DeletePropertyFn del, DefinePropertyFn define) {
    const ObjectClass wanted = {objectClass->name, getOwn, del, define};
    if (SameClass(wanted, *objectClass)) return;
    objectClass = CachedOrInterned(ClassCacheSlot(ClassKey{}(wanted)), wanted);
}

void CMethodObject::SetNative(void* entry) {
    MethodNatives changed = *natives;
    changed.native = entry;
    natives = MethodNatives::Intern(changed);
}

void CMethodObject::SetNativeArgs(void* entry) {
    MethodNatives changed = *natives;
    changed.nativeArgs = entry;
    natives = MethodNatives::Intern(changed);
}

void CMethodObject::SetHasInstance(HasInstanceFn hook) {
    MethodNatives changed = *natives;
    changed.hasInstance = hook;
    natives = MethodNatives::Intern(changed);
}

void CMethodObject::Free(bool keepMap) {
    ReleaseWeakRefs();
    FreeProperties(keepMap, nullptr);
    delete this;
}

namespace {
// A bound value that holds a count let go: strings and arrays handed to the list when there is one.
[[gnu::noinline]] void ReleaseBound(RValue* bound, DecRefList* list) {
    if (list && HoldsStringOrArray(bound)) HandOver(bound, list);
    RValue_Free(bound);
}
// A bound value forgotten. The usual ones, structs and instances, hold no count.
inline void ForgetBound(RValue* bound, DecRefList* list) {
    if (RValue_MayRelease(bound->kind)) [[unlikely]] ReleaseBound(bound, list);
}
}  // namespace

// Inline in the main thread's freeing, where most method objects end.
[[gnu::always_inline]] inline void CMethodObject::Recycle(DecRefList* list) {
    // A method made by method() or a constructor has no members of its own: nothing to walk.
    if (properties || slots) [[unlikely]] FreeProperties(true, list);
    ForgetBound(&boundValue, list);
    ForgetBound(&boundSelf, list);
    Shelve(list);
}

void CMethodObject::FreeDeferred(bool keepMap, DecRefList* list) {
    // Only a method object of this very class can stand in for a new one.
    if (list && IsExactly<CMethodObject>(this)) {
        Recycle(list);
        return;
    }
    FreeProperties(keepMap, list);
    if (list && HoldsStringOrArray(&boundValue)) HandOver(&boundValue, list);
    if (list && HoldsStringOrArray(&boundSelf)) HandOver(&boundSelf, list);
    delete this;
}

CMethodObject* AllocMethodObject() {
    if (CMethodObject* method = TakeRecycledMethodObject()) return method;
    return new CMethodObject();
}

namespace {
// A method object of another class (a subclass) deletes itself, as any subclass does.
[[gnu::noinline]] void DeleteMethodSubclass(CManagedObject* object) {
    object->ReleaseWeakRefs();
    object->Delete(true);
}
}  // namespace

[[gnu::noinline]] void CMethodObject::FreeOnMainThread(CManagedObject* object) {
    // The sweep gave the entry back and cleared the weak references already; only a method
    // freed outside it has either left.
    if (object->tableSlot >= 0) {
        ObjectTable_ReleaseSlot(object->tableSlot);
        object->tableSlot = -1;
    }
    if (!IsExactly<CMethodObject>(object)) [[unlikely]]
        return DeleteMethodSubclass(object);
    // The exact class: the weak references are the base class's, without the virtual call.
    if (object->weakRefs) [[unlikely]] object->CManagedObject::ReleaseWeakRefs();
    // What deleting it would have told the collector.
    if (object->flags & (MANAGED_FLAG_REMEMBERED | MANAGED_FLAG_QUEUED)) [[unlikely]] GC_ForgetObject(object);
    static_cast<CMethodObject*>(object)->Recycle(nullptr);
}

// ---- Array proxies ----

ArrayGCProxy::ArrayGCProxy() : CManagedObject(0, VALUE_UNSET), array(&record), record{} { record.proxy = this; }

ArrayGCProxy::~ArrayGCProxy() {
    ReleaseItems();
    MemoryManager::Free(spareItems);
}

void ArrayGCProxy::ReleaseItems() {
    if (!array) return;
    for (int32_t i = 0; i < array->length; ++i) {
        RValue_Free(&array->items[i]);
        RValue_SetUndefined(&array->items[i]);
    }
    MemoryManager::Free(array->items);
    array = nullptr;
}

namespace {
// Proxies freed on the main thread, linked through next, for the arrays made next: the block,
// its virtual table and the fields a new proxy has are then there already. Capped so that a
// burst of dead arrays does not hold its proxies' memory for good.
ArrayGCProxy* g_ShelvedProxies = nullptr;
int32_t g_ShelvedProxyCount = 0;
constexpr int32_t kMaxShelvedProxies = 4096;
// The largest items block, in elements, that a shelved proxy keeps as its spare.
constexpr int32_t kMaxSpareCapacity = 16;
}  // namespace

ArrayGCProxy* ArrayGCProxy::Take() {
    ArrayGCProxy* proxy = g_ShelvedProxies;
    if (proxy == nullptr || !Thread_IsMain()) {
        void* block = g_ArrayProxyBlocks.Alloc();
        if (block == nullptr) throw std::bad_alloc();
        return new (block) ArrayGCProxy();
    }
    g_ShelvedProxies = static_cast<ArrayGCProxy*>(proxy->next);
    --g_ShelvedProxyCount;
    proxy->next = nullptr;
    return proxy;
}

bool ArrayGCProxy::Shelve() {
    // Only what a new proxy would hold may be left: no members, slots or weak references (those
    // are gone by now for every array), and nothing of the collector's pointing here.
    if (g_ShelvedProxyCount >= kMaxShelvedProxies || !Thread_IsMain() || !IsExactly<ArrayGCProxy>(this) ||
        properties != nullptr || slots != nullptr || weakRefs != nullptr)
        return false;
    if (tableSlot >= 0 || (flags & (MANAGED_FLAG_REMEMBERED | MANAGED_FLAG_QUEUED))) GC_ForgetObject(this);
    // The array's block becomes the spare when it is small and there is none yet.
    if (spareItems == nullptr && array != nullptr && array->items != nullptr && array->capacity > 0 &&
        array->capacity <= kMaxSpareCapacity && array->length <= array->capacity) {
        for (int32_t i = 0; i < array->length; ++i) RValue_Free(&array->items[i]);
        spareItems = array->items;
        spareCapacity = array->capacity;
        array->items = nullptr;
        array->length = 0;
    }
    ReleaseItems();
    prototype = nullptr;
    kind = OBJECT_KIND_STRUCT;
    flags = MANAGED_FLAG_EXTENSIBLE;
    defaultSlotKind = VALUE_UNSET;
    slotCapacity = slotCount = 0;
    markEpoch = 0;
    tableSlot = -1;
    generation = 0;
    rememberedIn = 0;
    prev = nullptr;
    objectClass = &ObjectClass::kPlain;
    weakRefCount = 0;
    ownerSerial = 0;
    record = RefArray{};
    record.proxy = this;
    array = &record;
    next = g_ShelvedProxies;
    g_ShelvedProxies = this;
    ++g_ShelvedProxyCount;
    return true;
}

void ArrayGCProxy::Free(bool keepMap) {
    // Weak references to the array must read undefined once it is gone, whoever frees it.
    ReleaseWeakRefs();
    FreeProperties(keepMap, nullptr);
    if (!Shelve()) delete this;
}

void ArrayGCProxy::FreeDeferred(bool keepMap, DecRefList* list) {
    FreeProperties(keepMap, list);
    if (array) {
        for (int32_t i = 0; i < array->length; ++i) {
            RValue* v = &array->items[i];
            if (list && HoldsStringOrArray(v)) {
                DecRefList_AddValue(list, v, false);
            } else {
                RValue_Free(v);
                RValue_SetUndefined(v);
            }
        }
        array->length = 0;
    }
    if (list)
        DecRefList_AddProxy(list, this);  // the items block stays until the main thread released them
    else
        delete this;
}

// ---- Creation and freeing ----

namespace {
// A new struct with its member map in front of it, or null when memory ran out.
CManagedObject* NewStructWithInlineMap(int slotCount, int defaultSlotKind) {
    auto* block = static_cast<uint8_t*>(g_InlineStructBlocks.Alloc());
    if (block == nullptr) return nullptr;
    PropertyMap* map = PropertyMap::MakeAt(block);
    auto* object = new (block + sizeof(PropertyMap)) CManagedObject(slotCount, defaultSlotKind);
    object->properties = map;
    object->mapInline = 1;
    return object;
}

// A new plain object: no recycled one waits, or the caller is off the main thread (the free lists
// are the main thread's; the table then refuses to register the object).
[[gnu::noinline]] CManagedObject* NewManagedObject(int slotCount, int defaultSlotKind, int kind) {
    CManagedObject* object = nullptr;
    if (kind == OBJECT_KIND_STRUCT && Thread_IsMain()) object = NewStructWithInlineMap(slotCount, defaultSlotKind);
    if (object == nullptr) object = new CManagedObject(slotCount, defaultSlotKind);
    object->kind = kind;
    object->flags = MANAGED_FLAG_EXTENSIBLE;
    ManagedObject_Register(object, kind);
    return object;
}

// A recycled object that kept a slot array keeps its size; the slots in use take the default kind.
[[gnu::noinline]] void ResetRecycledSlots(CManagedObject* object, uint32_t count, int defaultSlotKind) {
    if (defaultSlotKind == VALUE_UNDEFINED) return;
    const uint32_t n = count < object->slotCapacity ? count : object->slotCapacity;
    for (uint32_t i = 0; i < n; ++i) object->slots[i].kind = static_cast<uint32_t>(defaultSlotKind);
}
}  // namespace

void CManagedObject::operator delete(CManagedObject* object, std::destroying_delete_t) {
    const bool inlineMap = object->mapInline != 0;
    // Asked before the destructor, which leaves the base class's table behind.
    const bool method = IsExactly<CMethodObject>(object);
    const bool proxy = IsExactly<ArrayGCProxy>(object);  // every one is made by ArrayGCProxy::Take
    void* block = inlineMap ? static_cast<void*>(object->InlineMap()) : static_cast<void*>(object);
    // The destructor of the object's own class, which may be a subclass.
    object->~CManagedObject();
    if (inlineMap)
        g_InlineStructBlocks.Free(block);
    else if (method)
        g_MethodBlocks.Free(block);
    else if (proxy)
        g_ArrayProxyBlocks.Free(block);
    else
        ::operator delete(block);
}

CManagedObject* AllocManagedObject(int slotCount, int defaultSlotKind, int kind) {
    CManagedObject* object = kind >= 0 && kind < OBJECT_KIND_COUNT ? g_ManagedHeap.freeList[kind] : nullptr;
    if (object == nullptr || !Thread_IsMain()) [[unlikely]]
        return NewManagedObject(slotCount, defaultSlotKind, kind);
    CManagedObject* after = object->next;
    g_ManagedHeap.freeList[kind] = after;
    if (after) after->prev = nullptr;
    const auto count = static_cast<uint32_t>(slotCount);
    object->slotCount = count;
    object->defaultSlotKind = defaultSlotKind;
    object->next = nullptr;
    object->prev = nullptr;
    object->prototype = nullptr;
    // A new life: unmarked, as a new object is.
    object->markEpoch = 0;
    object->flags = MANAGED_FLAG_EXTENSIBLE;
    // The capacity describes a slot array only when there is one.
    if (object->slots != nullptr) [[unlikely]]
        ResetRecycledSlots(object, count, defaultSlotKind);
    else if (object->slotCapacity < count)
        object->slotCapacity = count;
    ManagedObject_Register(object, kind);
    return object;
}

namespace {
// A plain struct, accessor or property object onto its kind's free list, with the plain class's
// own Free (no calls through the object's table). Apart from FreeManagedObject, which most dead
// objects (methods) leave without needing the registers this takes.
[[gnu::noinline]] void ShelveStruct(CManagedObject* object, int kind);
// The weak references cleared first, apart: with no call before them, the usual way through
// ShelveStruct saves no registers.
[[gnu::noinline]] void ShelveStructWithWeakRefs(CManagedObject* object, int kind) {
    object->CManagedObject::ReleaseWeakRefs();
    ShelveStruct(object, kind);
}

void ShelveStruct(CManagedObject* object, int kind) {
    if (object->weakRefs != nullptr) [[unlikely]]
        return ShelveStructWithWeakRefs(object, kind);
    object->weakRefCount = 0;
    // Onto the list first, so that what follows ends the function: the usual way out then saves
    // no registers. Releasing members takes nothing from the lists.
    object->prev = nullptr;
    CManagedObject* next = g_ManagedHeap.freeList[kind];
    object->next = next;
    if (next) next->prev = object;
    g_ManagedHeap.freeList[kind] = object;
    // Nearly every dead struct has a small member map and no slot array: its cells go back and
    // its map is kept here, without the call that handles every other case.
    PropertyMap* map = object->properties;
    if (object->slots == nullptr && map != nullptr && map->Capacity() <= kKeptMapCapacity) [[likely]]
        return DrainMembersToPool(map);
    object->FreeProperties(true, nullptr);
}
}  // namespace

void FreeManagedObject(CManagedObject* object) {
    if (!object) return;
    if (object->kind == OBJECT_KIND_METHOD) {
        // Nearly every dead method is bare: it is shelved with stores alone, and what else a
        // method's freeing may have to do is kept out of the way, in a call of its own.
        auto* method = static_cast<CMethodObject*>(object);
        if (method->IsBare()) [[likely]]
            return method->Shelve(nullptr);
        return CMethodObject::FreeOnMainThread(object);
    }
    if (object->tableSlot >= 0) {
        ObjectTable_ReleaseSlot(object->tableSlot);
        object->tableSlot = -1;
        object->generation = 0;
    }
    object->objectClass = &ObjectClass::kPlain;
    object->prototype = nullptr;
    object->flags = MANAGED_FLAG_EXTENSIBLE;
    // Plain objects keep their memory for reuse; subclasses free and delete themselves. A plain
    // object of another kind (a prototype, say) has nothing that would delete it, so it is deleted here.
    bool plain = IsExactly<CManagedObject>(object);
    int kind = object->kind;
    if (plain && (kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_PROPERTY))
        return ShelveStruct(object, kind);
    object->Free(false);
    if (plain) delete object;
}

bool ManagedObject_CallDispose(CManagedObject* object) {
    if (!object || object->kind != OBJECT_KIND_STRUCT || object->slots) return false;
    RValue method;
    RValue_SetUnset(&method);
    int hops = 0;
    for (CManagedObject* p = object; p && hops < kMaxPrototypeHops; p = p->prototype, ++hops) {
        if (GetOwnPropertyFn getOwn = p->GetOwnHook()) {
            getOwn(object, &method, "dispose");
            break;
        }
    }
    if (method.kind == VALUE_UNSET && object->prototype) JS_GetProperty(object->prototype, &method, "dispose");
    if (method.kind != VALUE_OBJECT || !method.obj || method.obj->kind != OBJECT_KIND_METHOD) return false;
    RValue result;
    RValue_SetUndefined(&result);
    try {
        ValueModel_CallMethod(object, object, &result, static_cast<CMethodObject*>(method.obj), 0, nullptr);
    } catch (...) {
        // A finaliser's failure must not leave the collection half done.
        MainLogConsole.Output("Exception in dispose method ignored\n");
    }
    RValue_Free(&result);
    return true;
}

// ---- Struct_Set family ----

namespace {
// The member cell of a named member, its old counted value released; null when the object
// takes no members.
RValue* StructMember(CManagedObject* object, const char* name) {
    if (!object || !(object->flags & MANAGED_FLAG_EXTENSIBLE)) return nullptr;
    int32_t slotId = Variable_GetOrAddSlot(name);
    if (slotId < 0) return nullptr;
    return object->FindOrAddSlot(slotId);
}

void StorePlain(CManagedObject* object, const char* name, uint32_t kind, int64_t bits, uint32_t flags) {
    RValue* cell = StructMember(object, name);
    if (!cell) return;
    if (RValue_IsCounted(cell->kind)) RValue_Free(cell);
    cell->v64 = bits;
    cell->kind = kind;
    cell->flags = flags;
}

int64_t DoubleBits(double d) {
    int64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}
}  // namespace

void Struct_SetObject(CManagedObject* object, const char* name, CManagedObject* value, uint32_t flags) {
    RValue* cell = StructMember(object, name);
    if (!cell) return;
    if (RValue_IsCounted(cell->kind)) RValue_Free(cell);
    cell->obj = value;
    cell->kind = VALUE_OBJECT;
    cell->flags = flags;
    GC_WriteBarrier(object, value);
}

void Struct_SetBool(CManagedObject* object, const char* name, bool value) {
    StorePlain(object, name, VALUE_BOOL, DoubleBits(value ? 1.0 : 0.0), 0);
}

void Struct_SetInt(CManagedObject* object, const char* name, int value, uint32_t flags) {
    StorePlain(object, name, VALUE_REAL, DoubleBits(static_cast<double>(value)), flags);
}

void Struct_SetReal(CManagedObject* object, const char* name, double value) {
    StorePlain(object, name, VALUE_REAL, DoubleBits(value), 0);
}

void Struct_SetInt64(CManagedObject* object, const char* name, int64_t value) {
    StorePlain(object, name, VALUE_INT64, value, 0);
}

void Struct_SetString(CManagedObject* object, const char* name, const char* text) {
    RValue* cell = StructMember(object, name);
    if (!cell) return;
    // Copy before releasing: the text may be the member's own.
    RefString* s = RefString_Create(text);
    if (RValue_IsCounted(cell->kind)) RValue_Free(cell);
    cell->str = s;
    cell->kind = VALUE_STRING;
    cell->flags = 0;
}

void Struct_SetValue(CManagedObject* object, const char* name, const RValue* value, uint32_t flags) {
    RValue* cell = StructMember(object, name);
    if (!cell) return;
    if (cell != value) {
        // Take the new reference before dropping the old one, which may be the same string.
        RValue copy;
        copy.kind = value->kind;
        copy.flags = value->flags;
        {
            ContextStackScope owner(object);
            if (RValue_IsCounted(value->kind))
                RValue_CopyRef(&copy, value);
            else
                copy.v64 = value->v64;
        }
        if (RValue_IsCounted(cell->kind)) RValue_Free(cell);
        *cell = copy;
    }
    cell->flags = flags;
}
