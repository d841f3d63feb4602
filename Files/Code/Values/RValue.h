// The one value type of game code, its kinds, and the small operations that move values around
// without leaking or double-freeing what they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Files/Code/Values/Code_GC.h"

class CManagedObject;
class ArrayGCProxy;

enum RValueKind : uint32_t {
    VALUE_REAL = 0,
    VALUE_STRING = 1,
    VALUE_ARRAY = 2,
    VALUE_PTR = 3,
    VALUE_VEC3 = 4,
    VALUE_UNDEFINED = 5,
    VALUE_OBJECT = 6,
    VALUE_INT32 = 7,
    VALUE_VEC4 = 8,
    VALUE_VEC44 = 9,
    VALUE_INT64 = 10,
    VALUE_ACCESSOR = 11,
    VALUE_NULL = 12,
    VALUE_BOOL = 13,
    VALUE_ITERATOR = 14,
    VALUE_REF = 15,
    VALUE_UNSET = 0xFFFFFF,
};

constexpr uint32_t RVALUE_KIND_MASK = 0xFFFFFF;
// Bit (kind & 31) set for the kinds whose payload is shared and must be accounted for.
constexpr uint32_t RVALUE_COUNTED_KINDS = (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_OBJECT);
// Bit set for the kinds whose payload is a plain number (undefined too, and a reference by id,
// such as an instance's, which is a number with its type beside it): copying one is its 16
// bytes, with no reference to take, and releasing one does nothing.
constexpr uint32_t RVALUE_PLAIN_KINDS = (1u << VALUE_REAL) | (1u << VALUE_INT32) | (1u << VALUE_INT64) |
                                        (1u << VALUE_BOOL) | (1u << VALUE_UNDEFINED) | (1u << VALUE_REF);

// Flags word: property attributes of a member, and ownership of a raw pointer.
constexpr uint32_t RVALUE_FLAG_ENUMERABLE = 0x1;
constexpr uint32_t RVALUE_FLAG_CONFIGURABLE = 0x2;
constexpr uint32_t RVALUE_FLAG_WRITABLE = 0x4;
constexpr uint32_t RVALUE_FLAG_OWNED_PTR = 0x8;

// Text shared by string values. A negative length marks text the record does not own (game data
// or static storage): it is never freed. The text of a record never changes once it is shared.
struct RefString {
    char* text;
    int32_t refCount;
    int32_t length;
    uint32_t form = 0;  // REFSTRING_* bits; above REFSTRING_SLOT_SHIFT, the stamp of nameSlot
    // The member slot the text names, remembered by the name tables (it fills what would be
    // padding): valid while the stamp in form matches their generation.
    int32_t nameSlot = 0;
};
static_assert(sizeof(RefString) == 24, "the remembered slot must not grow string records");

// The record and its text are one memory-manager block, freed as one.
constexpr uint32_t REFSTRING_ONE_BLOCK = 0x1;
// The record lives for the whole run (shared one-byte and empty texts): it is never freed.
constexpr uint32_t REFSTRING_STATIC = 0x2;
// REFSTRING_ASCII is known to be right: every byte of the text (length of them) is in 1..0x7F,
// so that code points are bytes and the C text ends at length.
constexpr uint32_t REFSTRING_ASCII_KNOWN = 0x4;
constexpr uint32_t REFSTRING_ASCII = 0x8;
// nameSlot holds the text's hash (RefString_TextHash) rather than a member slot. It counts only
// while no slot stamp is set: a record that comes to remember a slot forgets its hash.
constexpr uint32_t REFSTRING_HASHED = 0x10;
// form >> REFSTRING_SLOT_SHIFT: the name-table generation nameSlot was found in (0: none).
constexpr uint32_t REFSTRING_SLOT_SHIFT = 8;

constexpr uint32_t REFARRAY_FLAG_IMMUTABLE = 0x1;

// Elements shared by array values. The collector frees arrays (through their proxy); the count
// only serves the copy-on-write decision and only while that option is on.
struct RefArray {
    ArrayGCProxy* proxy;
    struct RValue* items;
    int64_t owner;     // array-owner stamp of the scope that made or last claimed it; 0 = none
    int32_t refCount;
    uint32_t flags;
    int32_t length;    // never above 0x7FFFFFFE: writes at larger indices are refused
    // Elements the items block has room for; appends fill it before it is reallocated. A record
    // filled by hand may leave it 0, and then its block is taken to hold exactly `length`.
    int32_t capacity;
};

// Pointee of a VALUE_PTR value carrying RVALUE_FLAG_OWNED_PTR: dropping the value deletes it.
class COwnedPointer {
public:
    virtual ~COwnedPointer();
};

// A value declared without one is undefined, never whatever its memory held: every setter drops
// what the cell holds first, and stale bytes taken for a string or an array would be released.
// The default is two stores, and where the compiler sees the value written whole right after,
// none. Memory that becomes values in bulk (stacks, frames, element blocks) is raw memory that
// its owner fills, and takes no part in this.
struct RValue {
    union {
        double val;
        int32_t v32;
        int64_t v64 = 0;
        void* ptr;
        RefString* str;
        RefArray* arr;
        CManagedObject* obj;
    };
    uint32_t flags = 0;
    uint32_t kind = VALUE_UNDEFINED;
};

// Arrays of values are moved with memcpy and sorted bitwise.
static_assert(sizeof(RValue) == 16, "RValue must stay 16 bytes");
static_assert(std::is_trivially_copyable_v<RValue>, "RValue must be bitwise relocatable");

// The copy-on-write option of the game (fixed for the run; the options reader sets it) and the
// stamp of the scope now running, which arrays take as their owner.
extern bool g_ArrayCopyOnWrite;
extern int64_t g_CurrentArrayOwner;

// Frees a record whose last reference has gone.
void RefString_Destroy(RefString* string);

// Only the main thread changes the count of a record that another thread can reach: the
// collector's freeing thread hands the strings of what it frees back to it, and the engine's other
// threads count only records of their own, which nobody else sees until they are handed over (and
// the run's own records, whose counts a race may put off harmlessly). So releases are plain
// decrements, as copies are plain increments. A thread that is given references to records the
// main thread also holds is counted here for as long as it holds them, and while the count is not
// zero every release is an atomic one. Such a thread may read and release what it was given but
// not copy it: copies stay plain increments, which two threads must never make on one record at
// once. A copy on the main thread racing the other thread's release can only lose that release
// (the record then lives on), never free a record early.
inline constinit int g_StringSharers = 0;
inline bool Strings_SharedNow() { return __atomic_load_n(&g_StringSharers, __ATOMIC_ACQUIRE) != 0; }
// On the main thread, before it hands string references to another thread or starts one that
// takes them; its own releases from here on are atomic.
inline void Strings_BeginSharing() { __atomic_add_fetch(&g_StringSharers, 1, __ATOMIC_SEQ_CST); }
// On the other thread, once it has dropped or handed back every reference and touches no count:
// the main thread, reading zero, sees all it did.
inline void Strings_EndSharing() { __atomic_sub_fetch(&g_StringSharers, 1, __ATOMIC_RELEASE); }

// RefString_Release while another thread may release references to the same record.
void RefString_ReleaseShared(RefString* string);
// Drops one reference; the last one frees the record. The run's own records (REFSTRING_STATIC)
// are reset when their count runs down rather than freed.
inline void RefString_Release(RefString* string) {
    if (string == nullptr) return;
    if (Strings_SharedNow()) [[unlikely]] {
        RefString_ReleaseShared(string);
        return;
    }
    const int32_t count = string->refCount;
    if (count == 1)
        RefString_Destroy(string);
    else
        string->refCount = count - 1;
}
// Out-of-line halves of copy and free for arrays: copy-on-write bookkeeping and the barrier.
void RValue_CopyArrayRef(RefArray* array);
void RValue_DropArrayRef(RefArray* array);

inline bool RValue_IsCounted(uint32_t kind) { return ((RVALUE_COUNTED_KINDS >> (kind & 31)) & 1u) != 0; }
inline bool RValue_IsPlainKind(uint32_t kind) { return kind < 32 && ((RVALUE_PLAIN_KINDS >> kind) & 1u) != 0; }
// Whether RValue_Free may have something to let go of: a string, an array or a pointer (owned
// or not). Numbers, undefined and objects (the collector's) have nothing.
inline bool RValue_MayRelease(uint32_t kind) {
    constexpr uint32_t kReleased = (1u << VALUE_STRING) | (1u << VALUE_ARRAY) | (1u << VALUE_PTR);
    return ((kReleased >> (kind & 31)) & 1u) != 0;
}

// Takes the reference of a counted source; the caller has set kind and flags already.
inline void RValue_CopyRef(RValue* dst, const RValue* src) {
    switch (src->kind) {
    case VALUE_STRING: {
        RefString* s = src->str;
        dst->str = s;
        if (s) ++s->refCount;
        break;
    }
    case VALUE_ARRAY:
        dst->arr = src->arr;
        if (src->arr) RValue_CopyArrayRef(src->arr);
        break;
    case VALUE_OBJECT:
        dst->obj = src->obj;
        if (src->obj) GC_WriteBarrier(ContextStack_Top(), src->obj);
        break;
    default:
        dst->v64 = src->v64;  // a kind word with stray upper bits: copy it as plain bits
        break;
    }
}

// Copy into a cell that holds nothing.
inline void RValue_Copy(RValue* dst, const RValue* src) {
    dst->kind = src->kind;
    dst->flags = src->flags;
    if (RValue_IsCounted(src->kind))
        RValue_CopyRef(dst, src);
    else
        dst->v64 = src->v64;
}

// Drops what the value holds. Kind and flags stay; an owned pointer's payload is cleared so that
// a second free cannot delete it again.
inline void RValue_Free(RValue* v) {
    uint32_t kind = v->kind;
    if (RValue_IsCounted(kind)) {
        if (kind == VALUE_STRING) {
            RefString* s = v->str;
            v->str = nullptr;
            if (s) RefString_Release(s);
        } else if (kind == VALUE_ARRAY) {
            if (g_ArrayCopyOnWrite && v->arr) RValue_DropArrayRef(v->arr);
        }
    } else if (kind == VALUE_PTR && (v->flags & RVALUE_FLAG_OWNED_PTR) && v->ptr) {
        COwnedPointer* p = static_cast<COwnedPointer*>(v->ptr);
        v->ptr = nullptr;
        delete p;
    }
}

// Overwrites a cell: what it held is dropped first. Assigning a cell to itself changes nothing.
inline void RValue_Assign(RValue* dst, const RValue* src) {
    if (dst == src) return;
    if (RValue_IsCounted(dst->kind)) RValue_Free(dst);
    RValue_Copy(dst, src);
}

inline void RValue_SetUndefined(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}

// Drops what the cell holds and makes it the number.
inline void RValue_SetReal(RValue* v, double value) {
    RValue_Free(v);
    v->val = value;
    v->flags = 0;
    v->kind = VALUE_REAL;
}

inline void RValue_SetUnset(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNSET;
}

inline RefString* RefString_AddRef(RefString* string) {
    if (string) ++string->refCount;
    return string;
}
// The same as RefString_Release, for a pointer that may be null.
inline void RefString_ReleaseIfAny(RefString* string) {
    if (string) RefString_Release(string);
}

// A record holding a copy of text (null text gives null text and length 0), refCount 1.
RefString* RefString_Create(const char* text);
// The same for the first length bytes of text (which need not be terminated, nor free of NULs).
RefString* RefString_CreateN(const char* text, size_t length);
// A new record (refCount 1) with room for length bytes of text, left for the caller to write
// before the record is shared; the terminator is written. One block holds record and text.
// Lengths above 0x7FFFFFFE are cut to it; when memory runs out the text is null, the length 0.
RefString* RefString_Alloc(size_t length);
// A reference to a record holding the bytes: the shared record of the run for the empty text and
// for a single byte below 0x80, else a new one. The text of what it returns must not be written.
RefString* RefString_Shared(const char* text, size_t length);

// True when every byte of the text is in 1..0x7F (code points are bytes); learned once a record.
bool RefString_LearnAscii(RefString* string);
inline bool RefString_IsAscii(RefString* string) {
    if (string->form & REFSTRING_ASCII_KNOWN) return (string->form & REFSTRING_ASCII) != 0;
    return RefString_LearnAscii(string);
}
// True when each of the length bytes is in 1..0x7F.
bool Text_IsAscii(const char* text, size_t length);

// The hash by which maps file a text key: the CRC-32 (CRC32_StringOrNull) of its bytes up to the
// first zero byte. A record remembers it (in the room of nameSlot) unless it remembers a member
// slot there, so a key is hashed once however often it is looked up.
uint32_t RefString_TextHash(RefString* string);
inline bool RefString_RecallHash(const RefString* string, uint32_t* hash) {
    if ((string->form >> REFSTRING_SLOT_SHIFT) != 0 || (string->form & REFSTRING_HASHED) == 0) return false;
    *hash = static_cast<uint32_t>(string->nameSlot);
    return true;
}
// Remembers the hash when the record has room for it; false when it has not.
inline bool RefString_RememberHash(RefString* string, uint32_t hash) {
    if ((string->form >> REFSTRING_SLOT_SHIFT) != 0) return false;
    string->nameSlot = static_cast<int32_t>(hash);
    string->form |= REFSTRING_HASHED;
    return true;
}

// Frees what the cell holds and makes it a string with a new copy of the text; flags become 0.
void RValue_SetString(RValue* value, const char* text);
// The same with the first length bytes of text.
void RValue_SetStringN(RValue* value, const char* text, size_t length);
// The same for a cell that holds nothing: nothing is freed and the flags stay.
void RValue_InitString(RValue* value, const char* text);
// Frees what the cell holds and makes it a string sharing the stored record (one more reference);
// the holder of the stored record keeps it. A null record gives a string value with no record.
void RValue_SetStringFromRef(RValue* value, RefString* stored);

// The text of a string value, or null for any other kind or a string without a record.
inline const char* RValue_GetText(const RValue* v) {
    return (v->kind == VALUE_STRING && v->str) ? v->str->text : nullptr;
}

// Typed-reference tags: a category byte above a type code.
constexpr int32_t REFTYPE_INSTANCE = 0x4000001;
constexpr int32_t REFTYPE_ASSET_BASE = 0x1000000;
// The name of a tag, or "unknown".
const char* RefType_GetName(int32_t tag);
// The tag of an exact (case-sensitive) name, or -1.
int32_t RefType_FromName(const char* name);

inline int64_t RValue_MakeRefPayload(int32_t tag, int32_t index) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(tag)) << 32) |
                                static_cast<uint32_t>(index));
}

// The printed name of a value's kind ("number", "string", "struct", "method", ... "unknown").
const char* RValue_GetKindName(const RValue* value);

// Barrier for a pointer stored into an owner's own field (not into a value).
inline void GC_WriteBarrierField(CManagedObject* owner, CManagedObject* const* stored) {
    GC_WriteBarrier(owner, *stored);
}

// A whole value copied bit for bit (no reference taken) as two 8-byte halves. Values are written
// in halves (a payload, then flags and kind), and a 16-byte load of two fresh 8-byte stores
// cannot be forwarded from them: it waits until both have reached the cache. Copies of values
// that may have just been written therefore read them in halves too.
inline void RValue_CopyBits(void* to, const void* from) {
    const unsigned char* at = static_cast<const unsigned char*>(from);
    uint64_t low, high;
    std::memcpy(&low, at, 8);
    // Hides that the second half is next to the first, so that the two loads are not merged back
    // into one vector load (a barrier on the halves themselves would tie up two registers).
    asm("" : "+r"(at));
    std::memcpy(&high, at + 8, 8);
    std::memcpy(to, &low, 8);
    std::memcpy(static_cast<unsigned char*>(to) + 8, &high, 8);
}
