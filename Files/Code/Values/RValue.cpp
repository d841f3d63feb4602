#include "Files/Code/Values/RValue.h"

#include <bit>
#include <cstring>
#include <new>

#include "Files/Code/Values/Code_Object.h"
#include "Files/Support/Base/Support_CRC.h"
#include "Platform/MemoryManager.h"

bool g_ArrayCopyOnWrite = true;
int64_t g_CurrentArrayOwner = 0;

COwnedPointer::~COwnedPointer() = default;

namespace {

// Records of short texts come and go by the million (every join, every number printed), so each
// thread keeps the blocks of its own freed ones by size and hands them out again: a push and a pop
// instead of a trip through the memory manager each way. Blocks of class c hold kClassBytes << c
// bytes; a block may sit in a smaller class than its own, never in a larger one.
constexpr int kRecordClasses = 4;
constexpr size_t kClassBytes = 32;
constexpr size_t kLargestClassBytes = kClassBytes << (kRecordClasses - 1);
constexpr int32_t kRecordsKept = 128;

struct RecordCache {
    void* blocks[kRecordClasses][kRecordsKept];
    int32_t counts[kRecordClasses];
    uint8_t state;  // kCacheUnused until a first block is kept, kCacheOpen, kCacheClosed at exit
};
constexpr uint8_t kCacheUnused = 0, kCacheOpen = 1, kCacheClosed = 2;
static_assert(kCacheUnused == 0, "a thread's cache starts unused from its zero fill");
constinit thread_local RecordCache t_records = {};

inline int RecordClass(size_t bytes) {
    if (bytes <= kClassBytes) return 0;
    return static_cast<int>(std::bit_width((bytes - 1) / kClassBytes));  // 1, 2, 3 up to 256 bytes
}

void FlushRecordCache() {
    for (int c = 0; c < kRecordClasses; ++c) {
        for (int32_t i = 0; i < t_records.counts[c]; ++i) MemoryManager::Free(t_records.blocks[c][i]);
        t_records.counts[c] = 0;
    }
}

// A thread's kept blocks go back to the memory manager when the thread ends.
struct RecordCacheFlusher {
    ~RecordCacheFlusher() {
        t_records.state = kCacheClosed;  // what is freed after this goes to the manager
        FlushRecordCache();
    }
};

[[gnu::noinline]] void KeepFirstRecord(void* block, int c) {
    if (t_records.state == kCacheClosed) return MemoryManager::Free(block);
    t_records.state = kCacheOpen;
    static thread_local RecordCacheFlusher flusher;
    (void)flusher;
    t_records.blocks[c][t_records.counts[c]++] = block;
}

// Hands a record's block back: to this thread's cache when there is room, else to the manager.
inline void FreeRecordBlock(RefString* string) {
    const size_t bytes = sizeof(RefString) + static_cast<size_t>(string->length) + 1;
    if (bytes <= kLargestClassBytes) {
        const int c = RecordClass(bytes);
        const int32_t count = t_records.counts[c];
        if (count < kRecordsKept) [[likely]] {
            if (t_records.state != kCacheOpen) [[unlikely]]
                return KeepFirstRecord(string, c);
            t_records.blocks[c][count] = string;
            t_records.counts[c] = count + 1;
            return;
        }
    }
    MemoryManager::Free(string);
}

inline void* AllocRecordBlock(size_t bytes) {
    if (bytes <= kLargestClassBytes) {
        const int c = RecordClass(bytes);
        const int32_t count = t_records.counts[c];
        if (count > 0) {
            t_records.counts[c] = count - 1;
            return t_records.blocks[c][count - 1];
        }
        // The whole class size: the block can serve any record of its class when it comes back.
        bytes = kClassBytes << c;
    }
    return MemoryManager::AllocChecked(bytes, __FILE__, __LINE__, false);
}

}  // namespace

void RefString_Destroy(RefString* string) {
    if (string->form & REFSTRING_STATIC) {
        string->refCount = 1 << 30;  // unbalanced releases must never reach it again
        return;
    }
    if (string->form & REFSTRING_ONE_BLOCK) {
        FreeRecordBlock(string);
        return;
    }
    if (string->length >= 0) MemoryManager::Free(string->text);
    string->text = nullptr;
    string->length = 0;
    delete string;
}

void RefString_ReleaseShared(RefString* string) {
    // The holder of the only reference has no one to race with, and a count off by a race on the
    // run's own records harms nothing.
    const int32_t count = __atomic_load_n(&string->refCount, __ATOMIC_ACQUIRE);
    if (count == 1) {
        RefString_Destroy(string);
    } else if (string->form & REFSTRING_STATIC) {
        __atomic_store_n(&string->refCount, count - 1, __ATOMIC_RELAXED);
    } else if (__atomic_sub_fetch(&string->refCount, 1, __ATOMIC_ACQ_REL) == 0) {
        RefString_Destroy(string);
    }
}

RefString* RefString_Alloc(size_t length) {
    // Lengths are 32-bit; longer text is cut rather than given a negative (unowned) length.
    if (length > 0x7FFFFFFE) length = 0x7FFFFFFE;
    void* block = AllocRecordBlock(sizeof(RefString) + length + 1);
    if (block == nullptr) {
        auto* s = new RefString;
        s->text = nullptr;
        s->refCount = 1;
        s->length = 0;
        return s;
    }
    auto* s = new (block) RefString;
    s->text = reinterpret_cast<char*>(s + 1);
    s->refCount = 1;
    s->length = static_cast<int32_t>(length);
    s->form = REFSTRING_ONE_BLOCK;
    s->text[length] = '\0';
    return s;
}

RefString* RefString_Create(const char* text) { return RefString_CreateN(text, text ? std::strlen(text) : 0); }

RefString* RefString_CreateN(const char* text, size_t length) {
    if (!text) {
        auto* s = new RefString;
        s->text = nullptr;
        s->refCount = 1;
        s->length = 0;
        return s;
    }
    RefString* s = RefString_Alloc(length);
    if (s->text != nullptr) std::memcpy(s->text, text, static_cast<size_t>(s->length));
    return s;
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

// The run's records of the empty text and of each byte 1..0x7F, with their texts.
struct SharedTexts {
    char bytes[128][2] = {};
    RefString records[128] = {};
    constexpr SharedTexts() {
        for (int c = 0; c < 128; ++c) {
            bytes[c][0] = static_cast<char>(c);
            records[c].text = bytes[c];
            records[c].refCount = 1 << 30;
            records[c].length = c == 0 ? 0 : 1;
            records[c].form = REFSTRING_STATIC | REFSTRING_ASCII_KNOWN | REFSTRING_ASCII;
        }
    }
};
constinit SharedTexts g_shared;

}  // namespace

RefString* RefString_Shared(const char* text, size_t length) {
    if (length <= 1) {
        const auto c = length == 0 ? 0u : static_cast<unsigned char>(text[0]);
        if (c < 128 && (length == 0 || c != 0)) {
            RefString* s = &g_shared.records[c];
            ++s->refCount;
            return s;
        }
    }
    return RefString_CreateN(text, length);
}

bool Text_IsAscii(const char* text, size_t length) {
    size_t i = 0;
    uint64_t bad = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        std::memcpy(&w, text + i, sizeof w);
        bad |= (w | ((w - kOnes) & ~w)) & kHighBits;  // a high bit, or a zero byte
    }
    for (; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0 || c >= 0x80) return false;
    }
    return bad == 0;
}

bool RefString_LearnAscii(RefString* string) {
    bool ascii = false;
    if (string->text != nullptr && string->length >= 0) ascii = Text_IsAscii(string->text, static_cast<size_t>(string->length));
    // Unowned text has no length to trust: it keeps to the stepping path.
    string->form |= REFSTRING_ASCII_KNOWN | (ascii ? REFSTRING_ASCII : 0u);
    return ascii;
}

uint32_t RefString_TextHash(RefString* string) {
    uint32_t hash;
    if (RefString_RecallHash(string, &hash)) return hash;
    // An ASCII text has no zero byte: its length is where the C text ends, with no scan for it.
    constexpr uint32_t kAsciiKnown = REFSTRING_ASCII_KNOWN | REFSTRING_ASCII;
    const bool ascii = (string->form & kAsciiKnown) == kAsciiKnown;
    hash = ascii && string->text != nullptr && string->length >= 0
               ? CRC32_Buffer(string->text, static_cast<size_t>(string->length))
               : CRC32_StringOrNull(string->text);
    RefString_RememberHash(string, hash);
    return hash;
}

void RValue_CopyArrayRef(RefArray* array) {
    if (g_ArrayCopyOnWrite) {
        ++array->refCount;
        if (array->owner == 0) array->owner = g_CurrentArrayOwner;
    }
    GC_WriteBarrier(ContextStack_Top(), array->proxy);
}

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

void RValue_InitString(RValue* value, const char* text) {
    value->str = RefString_Create(text);
    value->kind = VALUE_STRING;
}

void RValue_SetStringFromRef(RValue* value, RefString* stored) {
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
static_assert(sizeof(kRefTypes) / sizeof(kRefTypes[0]) == 31);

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

const char* RValue_GetKindName(const RValue* value) {
    uint32_t kind = value->kind;
    if (kind == VALUE_OBJECT)
        return (value->obj && value->obj->kind == OBJECT_KIND_METHOD) ? "method" : "struct";
    if (kind < sizeof(kKindNames) / sizeof(kKindNames[0])) return kKindNames[kind];
    return "unknown";
}
