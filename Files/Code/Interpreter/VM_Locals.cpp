#include "Files/Code/Interpreter/VM_Locals.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <typeinfo>

#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Platform/Thread.h"

namespace {

// Enough for the frames of deep recursion; beyond it structs are freed as usual.
constexpr int kMaxListed = 256;
// A struct with more members than this (a frame with many locals, or one reused by many
// different functions) gives its cells back rather than keep them all.
constexpr int kMaxKeptMembers = 16;

}  // namespace

CManagedObject* g_LocalsListed = nullptr;
int g_LocalsListedCount = 0;

namespace {

// What a struct made by this pool can gain while a frame runs with it and that the next frame
// must not find: slot values, weak references, the callbacks of an object of another make. The
// two fields that must be null are tested as one: a struct given back on every return would
// otherwise pay a branch for each. Its class is the pool's own unless someone changed it.
[[gnu::always_inline]] inline bool CanListMadeHere(const CManagedObject* locals) {
    const uintptr_t attached =
        reinterpret_cast<uintptr_t>(locals->slots) | reinterpret_cast<uintptr_t>(locals->weakRefs);
    const bool hooked = locals->objectClass != &ObjectClass::kLocals && locals->objectClass->HasHooks();
    return g_LocalsListedCount < kMaxListed && attached == 0 && !hooked && Thread_IsMain();
}

// The pool makes only plain structs, and neither their make nor their kind ever changes: the
// return's common path leaves these two checks to the slow one, which any struct may reach.
[[gnu::always_inline]] inline bool CanList(const CManagedObject* locals) {
    return CanListMadeHere(locals) && locals->kind == OBJECT_KIND_STRUCT && IsExactly<CManagedObject>(locals);
}

// The whole 16 bytes of an unset cell, written in one store.
inline RValue UnsetCell() {
    RValue unset;
    unset.v64 = 0;
    unset.flags = 0;
    unset.kind = VALUE_UNSET;
    return unset;
}

// Releases the values of the LEFT members that lie at slot index AT or past it (those before it
// are unset already) and leaves their cells in the map as a new local's cell: unset. A map too
// large to keep goes whole. The pass stops at the last member rather than at the end of the
// slot array, with no test of the index: the map holds exactly `left` members from AT on, and
// a frame's map is often far from full.
void UnsetMembersFrom(CManagedObject* locals, int at, int left) {
    PropertyMap* map = locals->properties;
    if (map == nullptr) return;
    if (left > kMaxKeptMembers) {
        locals->FreeProperties(true, nullptr);
        return;
    }
    // A number needs no release, and the cell takes the unset value in one store.
    const RValue unset = UnsetCell();
    const auto unsetCell = [&unset](RValue* cell) {
        if (RValue_MayRelease(cell->kind)) RValue_Free(cell);
        std::memcpy(static_cast<void*>(cell), &unset, sizeof unset);
    };
    for (int i = at; i < PropertyMap::kInlineCount && left > 0; ++i) {
        if (!map->IsOccupied(i)) continue;
        --left;
        unsetCell(map->ValueAt(i));
    }
    if (left == 0) return;
    // The overflow's slots held in a register: the stores into the cells could otherwise point
    // into the table, and it would be read again for every slot.
    const PropertyOverflow::Slot* const slots = map->Overflow()->SlotArray();
    for (int k = std::max(at - PropertyMap::kInlineCount, 0); left > 0; ++k) {
        if (slots[k].hash == 0) continue;
        --left;
        unsetCell(slots[k].value);
    }
}

// The common case of UnsetMembersFrom, in a pass that calls nothing: members that hold nothing to
// release (numbers, undefined and objects) are unset until the first that holds a string, an
// array or an owned pointer. Returns how many members are left for UnsetMembersFrom, from slot
// index *AT on: none when the pass unset them all. A map too large to keep is left whole (all
// its members, from 0).
int UnsetPlainMembers(CManagedObject* locals, int* at) {
    PropertyMap* map = locals->properties;
    *at = 0;
    if (map == nullptr) return 0;
    int left = map->Count();
    if (left > kMaxKeptMembers) return left;
    const RValue unset = UnsetCell();
    // The two inline members are tested together, with no loop: an empty entry holds undefined,
    // so one test of both kinds says whether either holds something to release (the walk from
    // slot 0 then skips the empty one). Nearly every frame's first locals are numbers.
    static_assert(PropertyMap::kInlineCount == 2, "two inline members");
    RValue* const first = map->ValueAt(0);
    RValue* const second = map->ValueAt(1);
    if (RValue_MayRelease(first->kind) || RValue_MayRelease(second->kind)) return left;
    if (map->IsOccupied(0)) {
        --left;
        std::memcpy(static_cast<void*>(first), &unset, sizeof unset);
    }
    if (map->IsOccupied(1)) {
        --left;
        std::memcpy(static_cast<void*>(second), &unset, sizeof unset);
    }
    if (left == 0) return 0;
    const PropertyOverflow::Slot* const slots = map->Overflow()->SlotArray();
    for (int k = 0; left > 0; ++k) {
        if (slots[k].hash == 0) continue;
        RValue* const cell = slots[k].value;
        if (RValue_MayRelease(cell->kind)) {
            *at = PropertyMap::kInlineCount + k;
            return left;
        }
        --left;
        std::memcpy(static_cast<void*>(cell), &unset, sizeof unset);
    }
    return 0;
}

// Puts a struct whose members are unset on the list.
inline void List(CManagedObject* locals) {
    locals->prototype = nullptr;
    locals->generation = 0;
    locals->objectClass = &ObjectClass::kLocals;
    locals->next = g_LocalsListed;
    g_LocalsListed = locals;
    ++g_LocalsListedCount;
}

// LocalsPool_Give for a struct in no collector set whose pass over its plain members stopped at
// slot index AT with LEFT members to go: the pass goes on from there rather than over again.
[[gnu::noinline]] void GiveRest(CManagedObject* locals, int at, int left) {
    if (!CanList(locals)) {
        FreeManagedObject(locals);
        return;
    }
    UnsetMembersFrom(locals, at, left);
    List(locals);
}

// LocalsPool_Give for a struct the common case does not fit: every member is released.
[[gnu::noinline]] void GiveSlowly(CManagedObject* locals) {
    // A frame's own struct has no entry and is in no set; only a collection under way may
    // have queued it.
    if (locals->tableSlot >= 0 || (locals->flags & (MANAGED_FLAG_REMEMBERED | MANAGED_FLAG_QUEUED)) != 0)
        GC_ForgetUncontained(locals);
    const PropertyMap* map = locals->properties;
    GiveRest(locals, 0, map != nullptr ? map->Count() : 0);
}

}  // namespace

CManagedObject* LocalsPool_Take() {
    CManagedObject* locals = g_LocalsListed;
    if (locals == nullptr || !Thread_IsMain()) {
        locals = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        locals->objectClass = &ObjectClass::kLocals;
        return locals;
    }
    LocalsPool_PopListed(locals);
    ManagedObject_Register(locals, OBJECT_KIND_STRUCT);
    return locals;
}

CManagedObject* LocalsPool_TakeOwnedSlowly() {
    if (g_LocalsListed != nullptr && Thread_IsMain()) {
        CManagedObject* const locals = g_LocalsListed;
        LocalsPool_PopListed(locals);
        return locals;
    }
    CManagedObject* const locals = LocalsPool_Take();
    // (Off the main thread the table refused it: it has no entry to give back.)
    GC_ForgetUncontained(locals);
    locals->generation = 0;
    return locals;
}

void LocalsPool_Abandon(CManagedObject* locals) {
    if (locals == nullptr || locals->tableSlot >= 0) return;
    // Young: the next collection looks at it.
    ManagedObject_Register(locals, OBJECT_KIND_STRUCT);
}

void LocalsPool_Give(CManagedObject* locals) {
    if (locals == nullptr) return;
    assert(locals->kind == OBJECT_KIND_STRUCT && IsExactly<CManagedObject>(locals));
    // Straight through, with no call, for a struct in no collector set whose locals hold
    // nothing to release.
    if (__builtin_expect(locals->tableSlot >= 0 || (locals->flags & (MANAGED_FLAG_REMEMBERED | MANAGED_FLAG_QUEUED)) != 0 ||
                             !CanListMadeHere(locals),
                         0)) {
        GiveSlowly(locals);
        return;
    }
    int at;
    if (const int left = UnsetPlainMembers(locals, &at); __builtin_expect(left != 0, 0)) {
        GiveRest(locals, at, left);
        return;
    }
    List(locals);
}

int LocalsPool_Count() { return g_LocalsListedCount; }
