/*
 * Manages the counted strings and array references that values hold, and turns type tags, asset
 * names and value kinds into one another. A string record starts with one reference, is shared by
 * raising the count and is freed by whichever release brings it to zero. The setters take hold of
 * the new string before they let the old value go, and write the kind last. Array references also
 * record an owner and tell the collector about the store.
 */
#include "Files/Code/RValue.h"

#include <cstring>

#include "Files/Code/Code_Object.h"
#include "Files/Function/Function_Resource.h"
#include "Platform/MemoryManager.h"

bool g_ArrayCopyOnWrite = true;
int64_t g_CurrentArrayOwner = 0;

COwnedPointer::~COwnedPointer() = default;

namespace {
// Only the main thread touches values; the lock guards the one hand-over where another thread
// drops string references. A spin lock keeps the uncontended release to two atomic operations.
MemoryLock s_stringLock;
}  // namespace

void RefString_Release(RefString* string) {
    if (!string) return;
    bool last;
    {
        MemoryLockGuard guard(s_stringLock);
        // The result is taken under the lock, so of two threads dropping the last two references
        // one sees 1 and the other 0, and only the second frees.
        last = --string->refCount == 0;
    }
    if (!last) return;
    // Nobody else holds the record any more, so it can be freed outside the lock.
    if (string->length >= 0) MemoryManager::Free(string->text);
    string->text = nullptr;
    string->length = 0;
    delete string;
}

RefString* RefString_Create(const char* text) { return RefString_CreateN(text, text ? std::strlen(text) : 0); }

// Null text gives a record with null text and length 0, while an empty string still gets a
// one-byte block for its terminator. The caller holds the one reference.
RefString* RefString_CreateN(const char* text, size_t length) {
    auto* s = new RefString;
    s->refCount = 1;
    if (!text) {
        s->text = nullptr;
        s->length = 0;
        return s;
    }
    // Lengths are 32-bit; longer text is cut rather than given a negative (unowned) length.
    if (length > 0x7FFFFFFE) length = 0x7FFFFFFE;
    s->text = static_cast<char*>(MemoryManager::AllocChecked(length + 1, __FILE__, __LINE__, false));
    // A failed allocation still yields a usable record, with null text and length 0, so callers
    // need not test the result for null.
    if (!s->text) {
        s->length = 0;
        return s;
    }
    std::memcpy(s->text, text, length);
    s->text[length] = '\0';
    s->length = static_cast<int32_t>(length);
    return s;
}

// The count rises only while copy-on-write is on, and an array with no owner (0) is then claimed
// for the current one. The write barrier runs in both modes.
void RValue_CopyArrayRef(RefArray* array) {
    if (g_ArrayCopyOnWrite) {
        ++array->refCount;
        if (array->owner == 0) array->owner = g_CurrentArrayOwner;
    }
    GC_WriteBarrier(ContextStack_Top(), array->proxy);
}

// Reaching zero frees nothing here; only the count and a missing owner change.
void RValue_DropArrayRef(RefArray* array) {
    --array->refCount;
    if (array->owner == 0) array->owner = g_CurrentArrayOwner;
}

void RValue_SetString(RValue* value, const char* text) {
    // The new record first: text may lie inside the string the value holds now.
    RefString* s = RefString_Create(text);
    if (RValue_IsCounted(value->kind)) RValue_Free(value);
    value->str = s;
    value->flags = 0;
    value->kind = VALUE_STRING;
}

void RValue_SetStringN(RValue* value, const char* text, size_t length) {
    RefString* s = RefString_CreateN(text, length);
    if (RValue_IsCounted(value->kind)) RValue_Free(value);
    value->str = s;
    value->flags = 0;
    value->kind = VALUE_STRING;
}

// For storage that holds nothing counted: the old content is overwritten without a release, and
// the flags are left as they were.
void RValue_InitString(RValue* value, const char* text) {
    value->str = RefString_Create(text);
    value->kind = VALUE_STRING;
}

void RValue_SetStringFromRef(RValue* value, RefString* stored) {
    // The reference is added first because value may already hold this same record: with a count
    // of 1, freeing first would destroy the string about to be stored.
    RefString_AddRef(stored);
    if (RValue_IsCounted(value->kind)) RValue_Free(value);
    value->str = stored;
    value->flags = 0;
    value->kind = VALUE_STRING;
}

namespace {
struct RefTypeEntry {
    int32_t tag;
    const char* name;
};
constexpr RefTypeEntry kRefTypes[] = {
    {0x4000001, "instance"},
    {0x2000001, "ds_list"},
    {0x2000002, "ds_map"},
    {0x2000004, "ds_grid"},
    {0x2000008, "ds_queue"},
    {0x2000010, "ds_stack"},
    {0x2000020, "ds_priority"},
    {0x1000000, "object"},
    {0x1000001, "sprite"},
    {0x1000002, "sound"},
    {0x1000003, "room"},
    {0x1000004, "path"},
    {0x1000005, "script"},
    {0x1000006, "font"},
    {0x1000007, "timeline"},
    {0x1000008, "shader"},
    {0x1000009, "sequence"},
    {0x100000a, "animcurve"},
    {0x100000b, "particle_system_resource"},
    {0x4000002, "dbgref"},
    {0x4000004, "particle_system_instance"},
    {0x4000008, "particle_emitter"},
    {0x4000010, "particle_type"},
    {0x8000001, "buffer"},
    {0x8000002, "vertex_buffer"},
    {0x8000003, "vertex_format"},
    {0x8000004, "surface"},
    {0x8000005, "time_source"},
    {0x8000006, "layer"},
    {0x100000c, "tilemap"},
    {0x100000d, "tileset"},
};
// Adding or removing a type means changing this count too, or the build stops.
static_assert(sizeof(kRefTypes) / sizeof(kRefTypes[0]) == 31);

// The position is the kind's number, so the order must not change. Index 6 has no name, and "ref"
// at 15 is the last, so 16 and up read as "unknown".
constexpr const char* kKindNames[] = {
    "number", "string", "array", "ptr",  "vec3", "undefined", nullptr,    "int32",
    "vec4",   "vec44",  "int64", "accessor", "null", "bool",  "iterator", "ref",
};
}  // namespace

const char* RefType_GetName(int32_t tag) {
    for (const RefTypeEntry& e : kRefTypes)
        if (e.tag == tag) return e.name;
    return "unknown";
}

int32_t RefType_FromName(const char* name) {
    if (!name) return -1;
    for (const RefTypeEntry& e : kRefTypes)
        if (std::strcmp(e.name, name) == 0) return e.tag;
    return -1;
}

// A miss, a null name included, writes the number -1 and returns false. Either way out is
// overwritten without releasing what it held.
bool Asset_GetRefByName(const char* name, RValue* out) {
    int32_t type = -1;
    int32_t index = name ? Asset_FindByName(name, &type) : -1;
    if (index >= 0 && type >= 0) {
        out->v64 = RValue_MakeRefPayload(REFTYPE_ASSET_BASE | type, index);
        out->flags = 0;
        out->kind = VALUE_REF;
        return true;
    }
    out->val = -1.0;
    out->flags = 0;
    out->kind = VALUE_REAL;
    return false;
}

const char* RValue_GetKindName(const RValue* value) {
    uint32_t kind = value->kind;
    // Objects are told apart by their own kind, so they are answered before the table is
    // consulted; a null object pointer counts as "struct".
    if (kind == VALUE_OBJECT)
        return (value->obj && value->obj->kind == OBJECT_KIND_METHOD) ? "method" : "struct";
    if (kind < sizeof(kKindNames) / sizeof(kKindNames[0])) return kKindNames[kind];
    return "unknown";
}
