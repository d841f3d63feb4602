// Managed objects: the common base of every struct, instance, method, accessor and proxy that game
// code can hold, their member maps and pooled member cells, and their recycling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <typeinfo>

#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Code/Values/RValue.h"
#include "Platform/Hash.h"
#include "Platform/Thread.h"

class CInstance;
class CManagedObject;
class WeakRef;
struct DecRefList;

// Object flags.
constexpr uint32_t MANAGED_FLAG_EXTENSIBLE = 0x1;
constexpr uint32_t MANAGED_FLAG_DISPOSED = 0x2;
constexpr uint32_t MANAGED_FLAG_CONSTRUCTOR = 0x4;
constexpr uint32_t MANAGED_FLAG_QUEUED = 0x10;
constexpr uint32_t MANAGED_FLAG_REMEMBERED = 0x20;

// ObjectKind: the kind field.
enum ObjectKind : int32_t {
    OBJECT_KIND_STRUCT = 0,
    OBJECT_KIND_INSTANCE = 1,
    OBJECT_KIND_ACCESSOR = 2,
    OBJECT_KIND_METHOD = 3,
    OBJECT_KIND_PROPERTY = 4,
    OBJECT_KIND_ARRAY = 5,
    OBJECT_KIND_WEAKREF = 6,
    OBJECT_KIND_CONTAINER = 7,
    OBJECT_KIND_SEQUENCE = 8,
    OBJECT_KIND_SEQUENCE_INSTANCE = 9,
    OBJECT_KIND_TRACK = 10,
    OBJECT_KIND_ANIMCURVE = 11,
    OBJECT_KIND_ANIMCURVE_CHANNEL = 12,
    OBJECT_KIND_ANIMCURVE_POINT = 13,
    OBJECT_KIND_TRACK_KINDS = 14,
    OBJECT_KIND_KEYFRAME = 15,
    OBJECT_KIND_KEYFRAME_DATA = 16,
    OBJECT_KIND_TRACK_NODE = 18,
    OBJECT_KIND_NINESLICE = 20,
    OBJECT_KIND_LAYER_EFFECT = 21,
    OBJECT_KIND_LAYER_EFFECT_PARAM = 22,
    OBJECT_KIND_SKELETON_SKIN = 23,
    OBJECT_KIND_AUDIO_BUS = 26,
    OBJECT_KIND_AUDIO_EFFECT = 27,
    OBJECT_KIND_ZIP = 28,
    OBJECT_KIND_PROTOTYPE = 29,
};
constexpr int OBJECT_KIND_COUNT = 30;

// Property callbacks of the language runtime.
using GetOwnPropertyFn = void (*)(CManagedObject* object, RValue* out, const char* name);
using DeletePropertyFn = void (*)(CManagedObject* object, RValue* out, const char* name, bool throwOnFailure);
// 1 accepted; 0 rejected, or 2 when rejected with throwOnFailure set.
using DefinePropertyFn = int (*)(CManagedObject* object, const char* name, RValue* value, bool throwOnFailure);

// Members beyond a map's inline pair: slot id -> pooled member cell, an open-addressing table
// with Robin Hood insertion (linear probing, runs pulled back on deletion, no tombstones). The
// table is its slots and nothing else, so that its sizes are the memory manager's pool sizes
// exactly; the owning map keeps its mask and the member count it is asked for. Growing makes a
// new block and the owner takes the new pointer (the cells stay where they are).
class PropertyOverflow {
public:
    struct Slot {
        RValue* value;
        int32_t key;
        uint32_t hash;  // 0: empty
    };
    // The smallest table: four 16-byte slots.
    static constexpr int kTailCapacity = 4;
    // A table of CAPACITY slots (a power of two, at least kTailCapacity), or null (reported)
    // when memory ran out.
    static PropertyOverflow* Create(int capacity);
    // Frees a table made by Create or Grow; its cells must have been released.
    static void Destroy(PropertyOverflow* table);
    // A table of twice CAPACITY holding the same members, with TABLE freed; or null (reported),
    // TABLE kept, when memory ran out.
    static PropertyOverflow* Grow(PropertyOverflow* table, int capacity);

    static uint32_t StoredHash(int32_t key) {
        const uint32_t h = PropertyIdHashKey::Hash(static_cast<uint32_t>(key)) & kHashMapHashMask;
        return h == 0 ? 1u : h;
    }

    // Whether an insertion into a table of MASK + 1 slots holding COUNT members must grow it
    // first: past 0.6 of the capacity, asked in integers (3/5 of a power of two is never whole).
    static bool Full(int count, uint32_t mask) {
        return static_cast<int64_t>(count) * 5 >= (static_cast<int64_t>(mask) + 1) * 3;
    }

    const Slot* SlotArray() const { return reinterpret_cast<const Slot*>(this); }
    Slot* SlotArray() { return reinterpret_cast<Slot*>(this); }
    bool IsOccupied(int slot) const { return SlotArray()[slot].hash != 0; }
    uint32_t HashAt(int slot) const { return SlotArray()[slot].hash; }
    int32_t KeyAt(int slot) const { return SlotArray()[slot].key; }
    RValue* ValueAt(int slot) const { return SlotArray()[slot].value; }

    // The slot index of a member, or -1, probing with MASK (the owner's).
    int Find(int32_t key, uint32_t mask) const {
        return RobinHood::Find(SlotArray(), mask, StoredHash(key), [key](const Slot& s) { return s.key == key; });
    }
    // The cell of a member, or null, probing with MASK: Find's probe, with a hit giving the cell
    // itself (a struct used as a dictionary probes here on every access; going through the
    // index costs it about 1%).
    RValue* FindCell(int32_t key, uint32_t mask) const {
        const Slot* slots = SlotArray();
        const uint32_t hash = StoredHash(key);
        uint32_t p = hash & mask;
        for (uint32_t distance = 0;; ++distance) {
            const Slot& s = slots[p];
            if (s.hash == hash && s.key == key) return s.value;
            if (s.hash == 0 || ((p - s.hash) & mask) < distance) return nullptr;
            p = (p + 1) & mask;
        }
    }
    // True with OUT set to the member's cell, or to make()'s cell for a new member (inserted
    // unless null); false, nothing made, when the member is missing and the table, of MASK + 1
    // slots holding COUNT members, is full. The count is the caller's to raise.
    template <typename Make>
    bool FindOrAddUnlessFull(int32_t key, uint32_t mask, int count, Make&& make, RValue** out) {
        Slot* slots = SlotArray();
        const uint32_t hash = StoredHash(key);
        uint32_t p = hash & mask;
        uint32_t d = 0;
        for (;;) {
            const Slot& s = slots[p];
            // An empty slot, or a resident nearer home than the key would be: the key is absent,
            // and Robin Hood insertion would place it here.
            if (s.hash == 0 || ((p - s.hash) & mask) < d) break;
            if (s.hash == hash && s.key == key) {
                *out = s.value;
                return true;
            }
            p = (p + 1) & mask;
            ++d;
        }
        if (Full(count, mask)) return false;
        RValue* const cell = make();
        *out = cell;
        if (cell == nullptr) return true;
        Place(Slot{cell, key, hash}, mask, p, d);
        return true;
    }
    // Empties an occupied slot of a table of MASK + 1 slots, pulling the rest of its run back by
    // one; an empty slot is left as it is.
    void DeleteAt(int slot, uint32_t mask);
    // Hands each of the COUNT cells of a table of CAPACITY slots to take(key, cell) and empties
    // its slot in the same pass.
    template <typename Take>
    void DrainEach(int capacity, int count, Take&& take) {
        RobinHood::DrainEach(SlotArray(), capacity, count, take);
    }

private:
    PropertyOverflow() = default;
    // Puts an entry whose key is not in the table at probe position P, D steps from its home,
    // moving richer residents on.
    void Place(Slot carried, uint32_t mask, uint32_t p, uint32_t d) {
        RobinHood::Place(SlotArray(), mask, carried, p, d);
    }
};

// The member map: slot id -> member cell. Most structs have one or two members (a pair, a node,
// a 2-D vector): the map holds the values of its first two members itself, so that a member
// read goes object -> map -> value, and a small struct needs no cells of its own. Further members
// live in pooled cells behind an overflow table. No cell ever moves while its member lives:
// pointers to members stay valid while the map grows.
//
// The map is indexed for walks and remembered places: 0 and 1 are the inline entries, and
// 2 .. Capacity() - 1 the overflow table's slots.
class PropertyMap {
public:
    struct Entry {
        RValue value;
        int32_t key;    // kNoKey when empty, which no member look-up asks for
        uint32_t hash;  // the key's stored hash; 0 when empty
    };
    // What a walk of the map gives for each member.
    struct Member {
        RValue* value;
        int32_t key;
        uint32_t hash;
    };
    static constexpr int kInlineCount = 2;
    static constexpr int kFirstCapacity = kInlineCount;
    static constexpr int32_t kNoKey = INT32_MIN;
    // The last object of a constructor may have gained members after it was built (a struct
    // used as a dictionary): a preset beyond one pooled block would make every later object of
    // that constructor that large. A freed map of this size is reused as it is already.
    static constexpr int kMaxPresetCapacity = 16;

    PropertyMap() : m_overflow(nullptr), m_count(0), m_overflowMask(-1) { EmptyInline(); }
    // Frees the overflow table; the values must have been released.
    ~PropertyMap();
    PropertyMap(const PropertyMap&) = delete;
    PropertyMap& operator=(const PropertyMap&) = delete;

    // A map with room for CAPACITY members without growing (at most kMaxPresetCapacity), or null
    // (reported) when memory ran out.
    static PropertyMap* Create(int capacity = kFirstCapacity);
    // Frees a map made by Create or by new; its values must have been released.
    static void Destroy(PropertyMap* map);
    // Builds an empty map in the 64 bytes at BLOCK (a map that lives inside its object's block).
    static PropertyMap* MakeAt(void* block) { return new (block) PropertyMap(); }

    int Count() const { return m_count; }
    int Capacity() const { return kInlineCount + m_overflowMask + 1; }
    const PropertyOverflow* Overflow() const { return m_overflow; }
    // The overflow table's mask, kept here so that a look-up reads it with the table's pointer
    // rather than after it; meaningless without a table.
    uint32_t OverflowMask() const { return static_cast<uint32_t>(m_overflowMask); }
    // The overflow table's slot count; meaningless without a table.
    int OverflowCapacity() const { return m_overflowMask + 1; }
    // How many members the overflow table holds: those the inline pair does not.
    int OverflowCount() const { return m_count - (m_inline[0].hash != 0) - (m_inline[1].hash != 0); }

    // The cell of a member, or null.
    RValue* Find(int32_t slotId) const {
        if (m_inline[0].key == slotId) return InlineCell(0);
        if (m_inline[1].key == slotId) return InlineCell(1);
        return m_overflow != nullptr ? FindInOverflow(slotId) : nullptr;
    }
    // The index of a member, or -1.
    int FindSlot(int32_t slotId) const {
        if (m_inline[0].key == slotId) return 0;
        if (m_inline[1].key == slotId) return 1;
        if (m_overflow == nullptr) return -1;
        const int at = m_overflow->Find(slotId, OverflowMask());
        return at < 0 ? -1 : kInlineCount + at;
    }
    // The cell at index PLACE when it holds member SLOTID (a place remembered from another
    // object of the same make), else null.
    RValue* CellAt(int place, int32_t slotId) const {
        if (static_cast<uint32_t>(place) < static_cast<uint32_t>(kInlineCount))
            return m_inline[place].key == slotId ? InlineCell(place) : nullptr;
        const PropertyOverflow* table = m_overflow;
        const uint32_t at = static_cast<uint32_t>(place - kInlineCount);
        if (at > static_cast<uint32_t>(m_overflowMask) || table == nullptr) return nullptr;
        const PropertyOverflow::Slot& s = table->SlotArray()[at];
        // An emptied slot keeps its old key: the hash tells.
        return s.key == slotId && s.hash != 0 ? s.value : nullptr;
    }

    // Index access for walks (0 .. Capacity() - 1) and for the index FindSlot returns.
    bool IsOccupied(int i) const { return HashAt(i) != 0; }
    uint32_t HashAt(int i) const { return i < kInlineCount ? m_inline[i].hash : m_overflow->HashAt(i - kInlineCount); }
    int32_t KeyAt(int i) const { return i < kInlineCount ? m_inline[i].key : m_overflow->KeyAt(i - kInlineCount); }
    RValue* ValueAt(int i) const { return i < kInlineCount ? InlineCell(i) : m_overflow->ValueAt(i - kInlineCount); }

    // The cell of a member; a missing one is added holding undefined of value kind KIND. Null
    // (reported) when memory ran out.
    RValue* FindOrAdd(int32_t slotId, uint32_t kind);
    // FindOrAdd for callers that want it inline: true with OUT set, false (nothing added) when
    // the member is missing and the overflow table must be made or grow first, which is left to
    // FindOrAdd.
    inline bool FindOrAddUnlessFull(int32_t slotId, uint32_t kind, RValue** out);
    // Removes the member at index I (a FindSlot result) and releases its value and cell. Main
    // thread only.
    void RemoveAt(int i);
    // Releases every value and cell and empties the map, keeping its overflow table. With a
    // list (the collector's freeing thread), strings and arrays and the pooled cells go to the
    // list for the main thread.
    void ReleaseAll(DecRefList* list);

    // Walks the members in index order; the map must not change during the walk.
    class Iterator {
    public:
        Iterator(const PropertyMap* map, int i, int end) : m_map(map), m_i(i), m_end(end) { Skip(); }
        Member operator*() const { return Member{m_map->ValueAt(m_i), m_map->KeyAt(m_i), m_map->HashAt(m_i)}; }
        Iterator& operator++() {
            ++m_i;
            Skip();
            return *this;
        }
        bool operator!=(const Iterator& o) const { return m_i != o.m_i; }
        bool operator==(const Iterator& o) const { return m_i == o.m_i; }

    private:
        void Skip() {
            while (m_i < m_end && !m_map->IsOccupied(m_i)) ++m_i;
        }
        const PropertyMap* m_map;
        int m_i;
        int m_end;
    };
    Iterator begin() const { return Iterator(this, 0, Capacity()); }
    Iterator end() const { return Iterator(this, Capacity(), Capacity()); }

private:
    friend class CManagedObject;
    RValue* InlineCell(int i) const { return const_cast<RValue*>(&m_inline[i].value); }
    RValue* FindInOverflow(int32_t slotId) const { return m_overflow->FindCell(slotId, OverflowMask()); }
    void EmptyInline() {
        for (Entry& e : m_inline) {
            e.value.v64 = 0;
            e.value.flags = 0;
            e.value.kind = VALUE_UNDEFINED;
            e.key = kNoKey;
            e.hash = 0;
        }
    }
    // An empty inline entry, or null.
    Entry* FreeEntry() {
        if (m_inline[0].hash == 0) return &m_inline[0];
        return m_inline[1].hash == 0 ? &m_inline[1] : nullptr;
    }
    RValue* TakeEntry(Entry* e, int32_t slotId, uint32_t kind) {
        e->value.v64 = 0;
        e->value.flags = 0;
        e->value.kind = kind;
        e->key = slotId;
        e->hash = PropertyOverflow::StoredHash(slotId);
        ++m_count;
        return &e->value;
    }

    // The slot count of the overflow table that brings the map's capacity to at most CAPACITY
    // (capped at kMaxPresetCapacity), so that a map presized from another's capacity comes out
    // the same; 0 when none is needed.
    static int PresetOverflowSlots(int capacity);
    // The slot count of the smallest overflow table that takes COUNT members beside the inline
    // pair without growing; 0 when the pair holds them.
    static int OverflowSlotsHolding(int count);
    // Frees the overflow table of an emptied map, which keeps its inline pair.
    void DropOverflow() {
        PropertyOverflow::Destroy(m_overflow);
        SetOverflow(nullptr, 0);
    }
    // Takes a new or grown overflow table of CAPACITY slots (none with a null table).
    void SetOverflow(PropertyOverflow* table, int capacity) {
        m_overflow = table;
        m_overflowMask = table != nullptr ? capacity - 1 : -1;
    }

    PropertyOverflow* m_overflow;
    int32_t m_count;
    int32_t m_overflowMask;  // the overflow table's capacity - 1; -1 with no table
    Entry m_inline[kInlineCount];
};
static_assert(sizeof(PropertyMap) == 64, "a map and its two inline members fill one 64-byte pool block");

// Hand-over record between the collector's freeing thread and the main thread: what the thread
// could not release itself.
struct DecRefList {
    RValue* cellHead;  // member cells to go back on the recycled list
    RValue* cellTail;
    int32_t cellCount;
    RValue** values;       // strings and arrays still to release on the main thread
    uint8_t* valueIsCell;  // 1: the value is a pooled member cell; 0: it lies inside an array's items
    int32_t valueCapacity;
    int32_t valueCount;
    class ArrayGCProxy** proxies;  // proxies whose arrays were emptied, deleted with the next batch
    int32_t proxyCapacity;
    int32_t proxyCount;
};
void DecRefList_AddValue(DecRefList* list, RValue* value, bool isCell);
void DecRefList_AddProxy(DecRefList* list, class ArrayGCProxy* proxy);

// An object's class name and the hooks that replace its member protocol: shared records, one for
// each combination in use, read-only and never freed. Nearly every object has one of a handful,
// so an object pays a single pointer for them.
struct ObjectClass {
    const char* name;  // by pointer: records are told apart by the address, not the text
    GetOwnPropertyFn getOwnProperty;
    DeletePropertyFn deleteProperty;
    DefinePropertyFn defineProperty;

    bool HasHooks() const { return getOwnProperty != nullptr || deleteProperty != nullptr || defineProperty != nullptr; }

    // No name, no hooks: every new or recycled object's.
    static const ObjectClass kPlain;
    // The classes of bound methods and of frames' locals, set without a look-up.
    static const ObjectClass kMethod;
    static const ObjectClass kLocals;
    // The class of the objects `new` and object literals make, before a constructor names them.
    static const ObjectClass kObject;
    // The shared record holding the same four fields; any thread.
    static const ObjectClass* Intern(const ObjectClass& wanted);
    // The shared record with this one's hooks and NAME; any thread. Remembered in a small table
    // of recent answers, so that naming each new object of a constructor takes no lock.
    const ObjectClass* WithName(const char* name) const;
};

class CManagedObject {
public:
    CManagedObject(int slotCount, int defaultSlotKind);
    virtual ~CManagedObject();
    // Every delete of a managed object comes here: a struct made with its map in front of it
    // frees the block the two share, which begins before the object, and a method object of its
    // own class goes back to the method pool.
    void operator delete(CManagedObject* object, std::destroying_delete_t);
    CManagedObject(const CManagedObject&) = delete;
    CManagedObject& operator=(const CManagedObject&) = delete;

    // Virtual methods, in this order.
    // Destructor, then the memory is freed when asked.
    void Delete(bool freeMemory);
    // Member for reading, through the prototype chain; a member nobody defined is added.
    virtual RValue* GetProperty(int slotId);
    // Own member, created when missing.
    virtual RValue* GetOrAddOwnProperty(int slotId);
    virtual bool Mark(uint32_t* liveBits, int liveBitCount);
    virtual bool MarkSelf(uint32_t* liveBits, int liveBitCount);
    virtual bool MarkChildren(uint32_t* liveBits, int liveBitCount);
    // ReleaseWeakRefs, then FreeProperties with no list; subclasses also delete themselves.
    virtual void Free(bool keepMap);
    // FreeProperties handing strings and arrays to the list; subclasses also delete themselves.
    virtual void FreeDeferred(bool keepMap, DecRefList* list);
    // Clears the target of every WeakRef pointing here and frees weakRefs.
    virtual void ReleaseWeakRefs();
    // The member "@@Dispose@@" when it holds an object and a game is loaded, else null.
    virtual RValue* GetDisposeObject();

    const char* ClassName() const { return objectClass->name; }
    GetOwnPropertyFn GetOwnHook() const { return objectClass->getOwnProperty; }
    DeletePropertyFn DeleteHook() const { return objectClass->deleteProperty; }
    DefinePropertyFn DefineHook() const { return objectClass->defineProperty; }
    // Each leaves this object's other class fields as they were and no other object's.
    void SetClassName(const char* name) {
        if (objectClass->name != name) objectClass = objectClass->WithName(name);
    }
    void SetHooks(GetOwnPropertyFn getOwn, DeletePropertyFn del, DefinePropertyFn define);
    void SetGetOwnHook(GetOwnPropertyFn getOwn) { SetHooks(getOwn, DeleteHook(), DefineHook()); }

    RValue* FindOrAddSlot(int slotId);
    RValue* FindOrAddSlotByName(const char* name);
    // False when there is no map and none could be made.
    bool CreatePropertyMap();
    // Gives an object that holds no members yet a map of at least CAPACITY slots (capped at
    // PropertyMap::kMaxPresetCapacity), so that filling it does not regrow it.
    void PresizeMembers(int capacity);
    // Gives an object that holds no members yet a map that takes COUNT members without growing,
    // however many: for a caller that knows the count (a restored instance), not a guess.
    void ReserveMembers(int count);
    void FreeProperties(bool keepMap, DecRefList* list);
    // The slot-array cell of a slot id, or null when the object has no slot array or the id lies
    // outside it (such members live in the property map).
    RValue* SlotCell(int slotId) const {
        return (slots && slotId >= 0 && static_cast<uint32_t>(slotId) < slotCapacity) ? &slots[slotId] : nullptr;
    }
    // Allocates a slot array of n undefined values (replacing none); members by slot id then live there.
    void AllocSlots(uint32_t n);
    // The map in front of an object made with mapInline set; meaningless otherwise.
    PropertyMap* InlineMap() const {
        return reinterpret_cast<PropertyMap*>(const_cast<char*>(reinterpret_cast<const char*>(this))) - 1;
    }

    // The first 64 bytes (with the virtual table pointer) hold what a member access and the collector's
    // mark read: an object is most often touched for one member, and a struct in a large set of
    // them then costs one cache line of its own, not two. The rest is read on rarer paths.
    RValue* slots;
    PropertyMap* properties;
    CManagedObject* prototype;
    int32_t kind;
    uint32_t flags;
    int32_t defaultSlotKind;
    uint32_t slotCapacity;
    uint32_t markEpoch;
    int32_t tableSlot;
    int16_t generation;  // 0 youngest .. 4 oldest
    // One bit per generation whose remembered set holds the object (the collector's own record,
    // so that entering and leaving the sets touches only the sets concerned).
    uint8_t rememberedIn;
    // 1: the object was made with its member map in the 64 bytes in front of it, which
    // properties then always points at (InlineMap): a member read finds the map beside the
    // object rather than in a block of its own, and making the struct is one allocation. The
    // map grows through its overflow table and is never freed apart from the object.
    uint8_t mapInline;
    uint32_t slotCount;

    CManagedObject* next;
    CManagedObject* prev;
    const ObjectClass* objectClass;  // never null
    WeakRef** weakRefs;
    uint32_t weakRefCount;
    // Numbers the object's life for array ownership (ArrayOwner_Of): a recycled object at the
    // same address gets a new one, so it never owns the arrays of the object it replaced.
    uint32_t ownerSerial;

    // A pooled cell holding the default kind, or null when memory ran out: the cell of a new
    // member, for the callers that place it in the map themselves.
    RValue* NewMemberCell() const;

private:
    RValue* NewCell(int slotId);
    // FindOrAddSlot when the map is missing or must grow first.
    [[gnu::noinline]] RValue* FindOrAddSlotGrowing(int slotId);
};

// Plain objects come from the memory manager's 128-byte pool; one byte more doubles them.
static_assert(sizeof(CManagedObject) <= 128, "CManagedObject outgrew its pool size");

// What only functions of the engine's own making are called or built through: shared records,
// one for each combination in use and never freed, so that a method that game code binds pays a
// single pointer for them.
struct MethodNatives {
    using HasInstanceFn = int (*)(CManagedObject* function, RValue* candidate);
    using ConstructFn = void (*)(RValue* result, CManagedObject* function, CManagedObject* other, int argumentCount,
                                 RValue* arguments);
    void* native;      // built-in entry, or null
    void* nativeArgs;  // entry taking argument pointers, or null
    HasInstanceFn hasInstance;
    ConstructFn construct;

    // The record of a method with none of them.
    static const MethodNatives kNone;
    // The shared record holding the same four entries; any thread.
    static const MethodNatives* Intern(const MethodNatives& wanted);
};

// The method and function object.
class CMethodObject : public CManagedObject {
public:
    using HasInstanceFn = MethodNatives::HasInstanceFn;
    CMethodObject();
    ~CMethodObject() override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;
    // An object of this very class takes a block of the method pool (CManagedObject's delete
    // gives it back there); a subclass, being larger, comes from the memory manager. (One that
    // added no fields would be taken for this class here, and would need an operator new of its
    // own.)
    static void* operator new(size_t size);
    void operator delete(CMethodObject* object, std::destroying_delete_t tag) {
        CManagedObject::operator delete(object, tag);
    }
    // Only for a constructor that failed: a delete expression takes the one above.
    static void operator delete(void* block, size_t size);

    // Each replaces one entry of the shared record.
    void SetNative(void* entry);
    void SetNativeArgs(void* entry);
    void SetHasInstance(HasInstanceFn hook);

    // What a call reads, together: the script function, the bound values.
    void* function;  // the script function record, or null
    const MethodNatives* natives;  // never null: MethodNatives::kNone for a script method
    RValue boundValue;
    RValue boundSelf;
    CManagedObject* statics;
    const char* name;

private:
    friend CMethodObject* AllocMethodObject();
    friend CMethodObject* TakeRecycledMethodObject();
    friend void FreeManagedObject(CManagedObject* object);
    friend void FreeSweptObject(CManagedObject* object);
    // Every field as the constructor leaves it but those registering sets.
    void ResetForReuse();
    // Members and bound values released (strings and arrays onto the list when there is one);
    // the object then waits on its kind's free list (deferred list with a list) for reuse.
    void Recycle(DecRefList* list);
    // Whether the object is of this very class and has nothing to release nor anyone to tell
    // when it goes (a method as method() and constructors make them, swept): then Shelve alone
    // frees it.
    bool IsBare() const;
    // The bound values forgotten (they hold no count), the object onto its kind's free list
    // (deferred list with a list).
    void Shelve(DecRefList* list);
    // FreeManagedObject of any method object, of this class or another.
    static void FreeOnMainThread(CManagedObject* object);
};
// A method takes 168 bytes of the method pool.
static_assert(sizeof(CMethodObject) == 168, "CMethodObject no longer fills its pool blocks");

// Whether OBJECT is of class T itself, not of a subclass. The runner is one executable and each
// of these classes has its type information emitted once (with its virtual table, beside the
// class's out-of-line destructor), so equal types share one type_info object: comparing its
// address spares the string comparison that type_info's own operator makes for every pair of
// different types (a subclass object on the freeing path, say), and the name's load.
template <class T>
inline bool IsExactly(const CManagedObject* object) {
    return &typeid(*object) == &typeid(T);
}

// Stands for an array in the collector.
class ArrayGCProxy : public CManagedObject {
public:
    ArrayGCProxy();
    ~ArrayGCProxy() override;
    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;

    // A proxy ready for a new array: one freed on the main thread and kept for reuse, or a new one.
    static ArrayGCProxy* Take();

    RefArray* array;  // the record below, or null once freed
    // The array's record lives and dies with its proxy: one block of their joint size instead
    // of two allocations and two frees per array.
    RefArray record;
    // A small items block that the proxy's last array left, for the first growth of its next
    // (RefArray_Grow): a script that makes a small array in every call and fills it then finds
    // its room without a trip to the allocator and back. Null for none; freed with the proxy.
    RValue* spareItems = nullptr;
    int32_t spareCapacity = 0;

private:
    // Releases the elements and their block.
    void ReleaseItems();
    // Back to the state of a new proxy, kept for Take; false when the proxy is not fit for it.
    bool Shelve();
};

// Process-wide pool of 16-byte member cells.
struct RValuePool {
    RValue* recycled;  // cells returned by freed objects, reused first, without locking
    int32_t recycledCount;
    void* blocks;      // chain of 0x100020-byte blocks, linked through their first word
    // The newest block's cells not yet handed out, [freeList, freeEnd): handed out in address
    // order, so that a block's pages are touched only as its cells are first used.
    RValue* freeList;
    RValue* freeEnd;
    int32_t freeCount;
    int32_t inUseCount;
    // Cells given back under the pool's lock once the main thread has released the value the
    // freeing thread handed over in them, taken before the blocks: a game whose structs hold
    // their strings and arrays in their own entries never takes member cells from the recycled
    // list, which would then only ever grow.
    RValue* returned;
    int32_t returnedCount;
};

// The managed heap's lists: the pooled member cells, what the freeing thread left for the main
// thread to release, and per kind the lists of freed objects: free lists (doubly linked, kinds 0,
// 2, 3 and 4 only) and the deferred lists filled by the freeing thread (singly linked, with tails).
struct ManagedHeap {
    RValuePool cells;
    DecRefList decRefs;
    CManagedObject* freeList[OBJECT_KIND_COUNT];
    CManagedObject* deferredList[OBJECT_KIND_COUNT];
    CManagedObject* deferredTail[OBJECT_KIND_COUNT];
};
extern ManagedHeap g_ManagedHeap;
// A cell from the blocks under the pool's lock (the recycled list is the main thread's alone).
[[gnu::noinline]] RValue* RValuePool_AllocFromBlocks();
// Inline: every member a constructor adds takes one, and a call would make the member walk
// around it keep its map in registers across the call or load it again.
inline RValue* RValuePool_Alloc() {
    RValuePool& pool = g_ManagedHeap.cells;
    if (RValue* cell = pool.recycled) [[likely]] {
        RValue* next;
        // (The link is the cell's first bytes.)
        __builtin_memcpy(&next, static_cast<const void*>(cell), sizeof(next));
        pool.recycled = next;
        --pool.recycledCount;
        // The list runs through cells freed long ago and far apart: fetching the next one now
        // spares the next allocation a wait on memory (a null link prefetches nothing).
        __builtin_prefetch(next, 1);
        return cell;
    }
    return RValuePool_AllocFromBlocks();
}
// No list: back on the recycled list. With a list: onto its cell chain (for the main thread).
void RValuePool_Release(RValue* cell, DecRefList* list);
// The chain head..tail of count cells, linked through their first bytes, back among the cells
// that any thread takes under the pool's lock.
void RValuePool_GiveBack(RValue* head, RValue* tail, int32_t count);

inline RValue* CManagedObject::NewMemberCell() const {
    RValue* cell = RValuePool_Alloc();
    if (cell) {
        cell->v64 = 0;
        cell->flags = 0;
        cell->kind = static_cast<uint32_t>(defaultSlotKind);
    }
    return cell;
}

inline bool PropertyMap::FindOrAddUnlessFull(int32_t slotId, uint32_t kind, RValue** out) {
    if (m_inline[0].key == slotId) {
        *out = InlineCell(0);
        return true;
    }
    if (m_inline[1].key == slotId) {
        *out = InlineCell(1);
        return true;
    }
    if (Entry* e = FreeEntry()) {
        // A free inline entry beside an overflow table: a member removed, or a presized map.
        if (m_overflow != nullptr)
            if (RValue* cell = FindInOverflow(slotId)) {
                *out = cell;
                return true;
            }
        *out = TakeEntry(e, slotId, kind);
        return true;
    }
    if (m_overflow == nullptr) return false;
    // Both inline entries are taken: the rest of the members are the table's.
    return m_overflow->FindOrAddUnlessFull(
        slotId, OverflowMask(), m_count - kInlineCount,
        [this, kind] {
            RValue* cell = RValuePool_Alloc();
            if (cell != nullptr) {
                cell->v64 = 0;
                cell->flags = 0;
                cell->kind = kind;
                ++m_count;
            }
            return cell;
        },
        out);
}

// The "toString" of method objects: "function", or "function NAME" for a named method.
void Method_ToString(RValue& result, CInstance* self, CInstance* other, int32_t argumentCount, RValue* arguments);

// Registers a newly made object: table slot, generation, birth epoch, generation range, kind.
// False (and no slot) when the table refused, which happens off the main thread.
bool ManagedObject_Register(CManagedObject* object, int kind);
// A plain object of the given kind, recycled or new.
CManagedObject* AllocManagedObject(int slotCount, int defaultSlotKind, int kind);
// A registered method object with no function, recycled or new.
CMethodObject* AllocMethodObject();
// The recycled half of AllocMethodObject, inline for the callers that make many method objects
// and fill them at once: null when none waits or off the main thread.
inline CMethodObject* TakeRecycledMethodObject();
// Frees a dead object on the main thread. Its "dispose" method is not run here: the collector
// runs ManagedObject_CallDispose before it sweeps.
void FreeManagedObject(CManagedObject* object);
// FreeManagedObject of an object that the sweep has just taken out of the table, inline there:
// most of the dead are bare methods, which are shelved with a few stores, and the sweep has the
// fields they are told apart by at hand already.
inline void FreeSweptObject(CManagedObject* object);
// For a plain struct without a slot array: finds its "dispose" method and calls it with the
// object as self and other. Returns true when a method was called. Exceptions stop here.
bool ManagedObject_CallDispose(CManagedObject* object);

// Setting named members of engine-built structs; nothing happens on an object that is not
// extensible.
void Struct_SetObject(CManagedObject* object, const char* name, CManagedObject* value, uint32_t flags);
void Struct_SetBool(CManagedObject* object, const char* name, bool value);
void Struct_SetInt(CManagedObject* object, const char* name, int value, uint32_t flags);
void Struct_SetReal(CManagedObject* object, const char* name, double value);
void Struct_SetInt64(CManagedObject* object, const char* name, int64_t value);
void Struct_SetString(CManagedObject* object, const char* name, const char* text);
void Struct_SetValue(CManagedObject* object, const char* name, const RValue* value, uint32_t flags);

// The write barrier with its usual exits taken here, without a call: no marking under way, and
// the owner young, the child no younger than it, or the owner already in every remembered set
// the store would put it in (a constructor bound again to each object it builds).
inline void GC_WriteBarrierInline(CManagedObject* owner, CManagedObject* child) {
    if (owner != nullptr && child != nullptr && g_GC.state != 1 && Thread_IsMain()) {
        const int ownerGeneration = owner->generation;
        const int childGeneration = child->generation > 0 ? child->generation : 0;
        if (ownerGeneration <= childGeneration) return;
        if (ownerGeneration >= GC_GENERATION_COUNT) return GC_WriteBarrier(owner, child);
        const unsigned needed = ((1u << ownerGeneration) - 1u) & ~((1u << childGeneration) - 1u);
        if ((owner->rememberedIn & needed) == needed) return;
    }
    GC_WriteBarrier(owner, child);
}

// Recycle left the links, the flags, the generation and the bound values as a new object has
// them; registering sets the table slot, serial and generation.
inline void CMethodObject::ResetForReuse() {
    next = nullptr;
    prototype = Method_GetPrototype();
    objectClass = &ObjectClass::kPlain;
    slotCount = slotCapacity = static_cast<uint32_t>(ValueModel_Settings().structSlotCount);
    markEpoch = 0;
    rememberedIn = 0;
    defaultSlotKind = VALUE_UNSET;
    function = nullptr;
    natives = &MethodNatives::kNone;
    statics = nullptr;
    name = nullptr;
}

inline CMethodObject* TakeRecycledMethodObject() {
    CManagedObject* head = g_ManagedHeap.freeList[OBJECT_KIND_METHOD];
    if (head == nullptr || !Thread_IsMain()) [[unlikely]] return nullptr;
    CManagedObject* after = head->next;
    g_ManagedHeap.freeList[OBJECT_KIND_METHOD] = after;
    if (after) after->prev = nullptr;
    auto* method = static_cast<CMethodObject*>(head);
    // Registered before it is reset (registering reads none of what the reset writes): the reset's
    // stores then meet those the caller makes next, with no call between, and the ones the
    // caller replaces are dropped.
    ManagedObject_Register(method, OBJECT_KIND_METHOD);
    method->ResetForReuse();
    return method;
}

// Inline in both the main thread's freeing and the sweep, where most method objects end.
[[gnu::always_inline]] inline bool CMethodObject::IsBare() const {
    return tableSlot < 0 && IsExactly<CMethodObject>(this) && weakRefs == nullptr &&
           (flags & (MANAGED_FLAG_REMEMBERED | MANAGED_FLAG_QUEUED)) == 0 && properties == nullptr &&
           slots == nullptr && !RValue_MayRelease(boundValue.kind) && !RValue_MayRelease(boundSelf.kind);
}

[[gnu::always_inline]] inline void CMethodObject::Shelve(DecRefList* list) {
    // The bound values are left unset here, so that reuse need not write them again; the other
    // fields are written once, by ResetForReuse.
    RValue_SetUnset(&boundValue);
    RValue_SetUnset(&boundSelf);
    flags = MANAGED_FLAG_EXTENSIBLE;
    generation = 0;
    prev = nullptr;
    if (list) {
        // The freeing thread owns the deferred lists until its batch is completed.
        next = g_ManagedHeap.deferredList[OBJECT_KIND_METHOD];
        if (!next) g_ManagedHeap.deferredTail[OBJECT_KIND_METHOD] = this;
        g_ManagedHeap.deferredList[OBJECT_KIND_METHOD] = this;
        return;
    }
    next = g_ManagedHeap.freeList[OBJECT_KIND_METHOD];
    if (next) next->prev = this;
    g_ManagedHeap.freeList[OBJECT_KIND_METHOD] = this;
}

inline void FreeSweptObject(CManagedObject* object) {
    if (object->kind == OBJECT_KIND_METHOD) {
        auto* method = static_cast<CMethodObject*>(object);
        if (method->IsBare()) [[likely]]
            return method->Shelve(nullptr);
    }
    FreeManagedObject(object);
}
