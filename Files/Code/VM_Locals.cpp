#include "Files/Code/VM_Locals.h"

#include <cstring>
#include <typeinfo>

#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Object.h"
#include "Platform/Thread.h"

namespace {

// Enough for the frames of deep recursion; beyond it structs are freed as usual.
constexpr int kMaxListed = 256;
// A struct with more members than this (a frame with many locals, or one reused by many
// different functions) gives its cells back rather than keep them all.
constexpr int kMaxKeptMembers = 16;

CManagedObject* s_listed = nullptr;  // linked through next
int s_listedCount = 0;

bool CanList(const CManagedObject* locals) {
    return s_listedCount < kMaxListed && IsExactly<CManagedObject>(locals) &&
           locals->kind == OBJECT_KIND_STRUCT && locals->slots == nullptr && locals->weakRefs == nullptr &&
           locals->getOwnProperty == nullptr && locals->deleteProperty == nullptr &&
           locals->defineProperty == nullptr && Thread_IsMain();
}

// Releases every member value and leaves the cells in the map as a new local's cell: unset.
void UnsetMembers(CManagedObject* locals) {
    PropertyMap* map = locals->properties;
    if (map == nullptr) return;
    if (map->Count() > kMaxKeptMembers) {
        locals->FreeProperties(true, nullptr);
        return;
    }
    // One pass over the slot array by index, its start and length held in registers: the
    // stores into the cells could otherwise point into the map, and the map would be read
    // again for every slot. A number needs no release, and the cell takes the unset value in
    // one store.
    RValue unset;
    unset.v64 = 0;
    unset.flags = 0;
    unset.kind = VALUE_UNSET;
    const int capacity = map->Capacity();
    const PropertyMap::Slot* const slots = map->SlotArray();
    for (int i = 0; i < capacity; ++i) {
        if (slots[i].hash == 0) continue;
        RValue* const cell = slots[i].value;
        const uint32_t kind = cell->kind;
        if (RValue_IsCounted(kind) || (kind & RVALUE_KIND_MASK) == VALUE_PTR) RValue_Free(cell);
        std::memcpy(static_cast<void*>(cell), &unset, sizeof unset);
    }
}

// Takes the first listed struct (LOCALS) off the list, reset to a new life: unmarked and
// unlinked, as a struct made now would be.
void PopListed(CManagedObject* locals) {
    s_listed = locals->next;
    --s_listedCount;
    locals->next = nullptr;
    locals->prev = nullptr;
    locals->prototype = nullptr;
    locals->flags = MANAGED_FLAG_EXTENSIBLE;
    locals->markEpoch = 0;
}

}  // namespace

CManagedObject* LocalsPool_Take() {
    CManagedObject* locals = s_listed;
    if (locals == nullptr || !Thread_IsMain()) {
        locals = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        locals->className = "Locals";
        // A recycled struct may come with the callbacks of the struct it was; a Locals struct has none.
        locals->getOwnProperty = nullptr;
        locals->deleteProperty = nullptr;
        locals->defineProperty = nullptr;
        return locals;
    }
    PopListed(locals);
    ManagedObject_Register(locals, OBJECT_KIND_STRUCT);
    return locals;
}

CManagedObject* LocalsPool_TakeOwned() {
    CManagedObject* locals = s_listed;
    if (locals == nullptr || !Thread_IsMain()) {
        locals = LocalsPool_Take();
        // (Off the main thread the table refused it: it has no entry to give back.)
        GC_ForgetUncontained(locals);
        locals->generation = 0;
        return locals;
    }
    PopListed(locals);
    return locals;
}

void LocalsPool_Abandon(CManagedObject* locals) {
    if (locals == nullptr || locals->tableSlot >= 0) return;
    // Young: the next collection looks at it.
    ManagedObject_Register(locals, OBJECT_KIND_STRUCT);
}

void LocalsPool_Give(CManagedObject* locals) {
    if (locals == nullptr) return;
    // A frame's own struct has no entry and is in no set; only a collection under way may
    // have queued it.
    if (locals->tableSlot >= 0 || (locals->flags & (MANAGED_FLAG_REMEMBERED | MANAGED_FLAG_QUEUED)) != 0)
        GC_ForgetUncontained(locals);
    if (!CanList(locals)) {
        FreeManagedObject(locals);
        return;
    }
    UnsetMembers(locals);
    locals->prototype = nullptr;
    locals->generation = 0;
    locals->className = "Locals";
    locals->next = s_listed;
    s_listed = locals;
    ++s_listedCount;
}

int LocalsPool_Count() { return s_listedCount; }
