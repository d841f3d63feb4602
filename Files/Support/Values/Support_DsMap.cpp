// ds_map container: a chained hash table with a bucket count fixed at creation, walked in bucket
// order, plus a growing index by full hash that keeps lookups short however long the chains get.
#include <cstring>

#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Support/Base/Support_CRC.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "Files/Support/Base/Support_Stream.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kMaxBuckets = 1 << 20;

uint32_t CrcOfDouble(double d) { return CRC32_Buffer(&d, sizeof d); }

bool IsLegalKeyKind(uint32_t kind) {
    switch (kind) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: return true;
    default: return false;
    }
}

// The table of nodes by key record starts with 64 slots and grows fourfold, up to 4096 slots, while
// the map holds more than half as many entries as it has slots: two keys in one slot push each
// other out, and each time one is looked up again its text is hashed.
constexpr uint32_t kRecordMostBits = 12;

inline size_t RecordTableBytes(uint32_t shift) { return sizeof(DsMapNode*) << (32 - shift); }

inline uint32_t IndexHome(uint32_t hash, uint32_t mask) { return (hash ^ (hash >> 15)) * 0x2C1B3C6Du >> 7 & mask; }

}  // namespace

CDsMap::CDsMap(int32_t bucketCount) {
    if (bucketCount < 1) bucketCount = 1;
    if (bucketCount > kMaxBuckets) bucketCount = kMaxBuckets;
    m_buckets = static_cast<Bucket*>(
        MemoryManager::AllocChecked(sizeof(Bucket) * static_cast<size_t>(bucketCount), __FILE__, __LINE__, true));
    m_mask = bucketCount - 1;
}

CDsMap::~CDsMap() {
    cascadeStamp = 1;
    Clear();
    RefString_ReleaseIfAny(m_hashedText);
    FreeChunks();
    MemoryManager::Free(m_buckets);
    MemoryManager::Free(m_index);
    MemoryManager::Free(m_byRecord);
}

DsMapNode* CDsMap::NewNode() {
    if (m_freeNodes == nullptr) {
        const int32_t n = m_nextChunk;
        if (m_nextChunk < 4096) m_nextChunk *= 2;
        auto* chunk = static_cast<NodeChunk*>(MemoryManager::AllocChecked(
            sizeof(NodeChunk) + sizeof(DsMapNode) * static_cast<size_t>(n - 1), __FILE__, __LINE__, false));
        chunk->next = m_chunks;
        chunk->count = n;
        m_chunks = chunk;
        for (int32_t i = n - 1; i >= 0; --i) FreeNode(&chunk->nodes[i]);
    }
    DsMapNode* node = m_freeNodes;
    m_freeNodes = node->next;
    return node;
}

void CDsMap::FreeNode(DsMapNode* node) {
    // A free node holds nothing, so that a clear can release every node of every chunk in order.
    RValue_SetUndefined(&node->key);
    RValue_SetUndefined(&node->value);
    node->next = m_freeNodes;
    m_freeNodes = node;
}

void CDsMap::FreeChunks() {
    while (m_chunks) {
        NodeChunk* next = m_chunks->next;
        MemoryManager::Free(m_chunks);
        m_chunks = next;
    }
    m_freeNodes = nullptr;
    m_nextChunk = 8;
    if (m_byRecord) std::memset(m_byRecord, 0, RecordTableBytes(m_recordShift));
}

uint32_t CDsMap::HashKey(const RValue& key) {
    switch (key.kind & RVALUE_KIND_MASK) {
    case VALUE_STRING: return key.str ? RefString_TextHash(key.str) : CRC32_StringOrNull(nullptr);
    case VALUE_REAL:
    case VALUE_BOOL: return CrcOfDouble(key.val);
    case VALUE_INT32: return CrcOfDouble(static_cast<double>(key.v32));
    case VALUE_INT64: return CrcOfDouble(static_cast<double>(key.v64));
    case VALUE_REF: return CrcOfDouble(static_cast<double>(static_cast<int32_t>(key.v64)));
    case VALUE_NULL:
    case VALUE_ITERATOR: {
        RValue bare = key;
        bare.kind &= RVALUE_KIND_MASK;
        return CrcOfDouble(RValue_ToReal(&bare));  // reports that these kinds have no number
    }
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR: return CRC32_Pointer(static_cast<uint64_t>(key.v64));
    default: return 0;
    }
}

uint32_t CDsMap::KeyHash(const RValue& key) const {
    if ((key.kind & RVALUE_KIND_MASK) != VALUE_STRING || key.str == nullptr) return HashKey(key);
    uint32_t hash;
    if (RefString_RecallHash(key.str, &hash)) return hash;
    if (key.str == m_hashedText) return m_hashedValue;
    hash = RefString_TextHash(key.str);
    if (RefString_RecallHash(key.str, &hash)) return hash;  // the record keeps it from now on
    // A record that names a member keeps its slot rather than its hash: the map remembers the
    // last one it hashed.
    RefString_ReleaseIfAny(m_hashedText);
    m_hashedText = RefString_AddRef(key.str);
    m_hashedValue = hash;
    return hash;
}

// ---- Nodes by key record ----

inline void CDsMap::RememberRecord(DsMapNode* node) const {
    if (node->key.kind != VALUE_STRING || node->key.str == nullptr) return;
    if (m_byRecord == nullptr || (entryCount > (1 << (31 - m_recordShift)) && m_recordShift > 32 - kRecordMostBits))
        GrowRecords();
    m_byRecord[RecordSlot(node->key.str)] = node;
}

void CDsMap::GrowRecords() const {
    // The table only remembers: the larger one starts empty and refills as keys are looked up.
    if (m_byRecord) m_recordShift -= 2;
    MemoryManager::Free(m_byRecord);
    m_byRecord = static_cast<DsMapNode**>(
        MemoryManager::AllocChecked(RecordTableBytes(m_recordShift), __FILE__, __LINE__, true));
}

// ---- The index by full hash ----

CDsMap::IndexEntry* CDsMap::IndexFind(uint32_t hash) const {
    if (m_index == nullptr) return nullptr;
    for (uint32_t i = IndexHome(hash, m_indexMask);; i = (i + 1) & m_indexMask) {
        IndexEntry& e = m_index[i];
        if (e.head == nullptr) return nullptr;
        if (e.hash == hash) return &e;
    }
}

void CDsMap::IndexGrow() {
    const uint32_t oldSize = m_index ? m_indexMask + 1 : 0;
    const uint32_t newSize = oldSize ? oldSize * 2 : 16;
    IndexEntry* old = m_index;
    m_index = static_cast<IndexEntry*>(
        MemoryManager::AllocChecked(sizeof(IndexEntry) * newSize, __FILE__, __LINE__, true));
    m_indexMask = newSize - 1;
    for (uint32_t i = 0; i < oldSize; ++i) {
        if (old[i].head == nullptr) continue;
        uint32_t j = IndexHome(old[i].hash, m_indexMask);
        while (m_index[j].head) j = (j + 1) & m_indexMask;
        m_index[j] = old[i];
    }
    MemoryManager::Free(old);
}

void CDsMap::IndexInsert(DsMapNode* node) {
    node->samePrev = node->sameNext = nullptr;
    if (IndexEntry* e = IndexFind(node->hash)) {
        // Nodes of one hash share a bucket, and new nodes go to the end of their chain.
        DsMapNode* tail = e->head;
        while (tail->sameNext) tail = tail->sameNext;
        tail->sameNext = node;
        node->samePrev = tail;
        return;
    }
    if (m_index == nullptr || (m_indexUsed + 1) * 2 > m_indexMask + 1) IndexGrow();
    uint32_t i = IndexHome(node->hash, m_indexMask);
    while (m_index[i].head) i = (i + 1) & m_indexMask;
    m_index[i] = IndexEntry{node->hash, node};
    ++m_indexUsed;
}

void CDsMap::IndexRemove(DsMapNode* node) {
    if (node->samePrev) {
        node->samePrev->sameNext = node->sameNext;
        if (node->sameNext) node->sameNext->samePrev = node->samePrev;
        return;
    }
    IndexEntry* e = IndexFind(node->hash);
    if (e == nullptr) return;
    if (node->sameNext) {
        node->sameNext->samePrev = nullptr;
        e->head = node->sameNext;
        return;
    }
    // Linear-probing removal: later entries of the probe run move back into the hole.
    uint32_t hole = static_cast<uint32_t>(e - m_index);
    for (uint32_t j = (hole + 1) & m_indexMask; m_index[j].head; j = (j + 1) & m_indexMask) {
        const uint32_t home = IndexHome(m_index[j].hash, m_indexMask);
        const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
        if (movable) {
            m_index[hole] = m_index[j];
            hole = j;
        }
    }
    m_index[hole].head = nullptr;
    --m_indexUsed;
}

// ---- Nodes ----

DsMapNode* CDsMap::Append(uint32_t hash, const RValue& key, const RValue& value) {
    DsMapNode* node = NewNode();
    node->hash = hash;
    if (value.kind & DS_MARKS) m_mayHoldMarks = true;
    if ((key.kind & RVALUE_KIND_MASK) == VALUE_UNSET) m_unsetKeys = true;
    RValue_SetUndefined(&node->key);
    RValue_SetUndefined(&node->value);
    if (DsNeedsProxy(key) || DsNeedsProxy(value)) {
        DsGCProxy_Ensure(proxy, DS_KIND_MAP, this, DsNeedsProxy(key) ? key : value);
        ContextStackScope owner(proxy);
        Ds_CopyInto(&node->key, key);
        Ds_CopyInto(&node->value, value);
    } else {
        Ds_CopyInto(&node->key, key);
        Ds_CopyInto(&node->value, value);
    }
    Bucket& b = m_buckets[hash & static_cast<uint32_t>(m_mask)];
    node->next = nullptr;
    node->prev = b.last;
    if (b.last)
        b.last->next = node;
    else
        b.first = node;
    b.last = node;
    IndexInsert(node);
    RememberRecord(node);
    ++entryCount;
    return node;
}

void CDsMap::Unlink(DsMapNode* node) {
    IndexRemove(node);
    Bucket& b = m_buckets[node->hash & static_cast<uint32_t>(m_mask)];
    if (node->prev)
        node->prev->next = node->next;
    else
        b.first = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        b.last = node->prev;
    --entryCount;
}

void CDsMap::FreeAllNodes() {
    // Chunk by chunk rather than chain by chain: the walk goes through memory in order.
    for (NodeChunk* chunk = m_chunks; chunk; chunk = chunk->next) {
        for (int32_t i = 0; i < chunk->count; ++i) {
            Ds_Release(&chunk->nodes[i].key);
            Ds_Release(&chunk->nodes[i].value);
        }
    }
    std::memset(m_buckets, 0, sizeof(Bucket) * (static_cast<size_t>(m_mask) + 1));
    FreeChunks();
    if (m_index) std::memset(m_index, 0, sizeof(IndexEntry) * (m_indexMask + 1));
    m_indexUsed = 0;
    entryCount = 0;
    m_unsetKeys = false;
}

DsMapNode* CDsMap::FindHashed(const RValue& key, uint32_t hash) const {
    const IndexEntry* e = IndexFind(hash);
    for (DsMapNode* node = e ? e->head : nullptr; node; node = node->sameNext) {
        // A text key is most often looked up by the record it was stored from, else by another
        // record of the same text (a word just built): two texts are the same key exactly when
        // their bytes are, as the general comparison finds after its look at the kinds.
        if (node->key.kind == VALUE_STRING && key.kind == VALUE_STRING) {
            const RefString* stored = node->key.str;
            const RefString* sought = key.str;
            const bool texts =
                stored != nullptr && sought != nullptr && stored->text != nullptr && sought->text != nullptr;
            if (stored == sought) {
                RememberRecord(node);
                return node;
            }
            if (texts && std::strcmp(stored->text, sought->text) == 0) {
                // The key takes the record it was just sought by (the same text): a word built
                // afresh and then looked up again, read and replaced, is found by its record
                // from now on, without a hash or a comparison.
                node->key.str = RefString_AddRef(const_cast<RefString*>(sought));
                RefString_ReleaseIfAny(const_cast<RefString*>(stored));
                RememberRecord(node);
                return node;
            }
            if (texts) continue;
        }
        if (CompareValue(node->key, key, g_DsPrecision) == 0) {
            RememberRecord(node);
            return node;
        }
    }
    return nullptr;
}

// ---- Changes ----

bool CDsMap::Add(const RValue& key, const RValue& value) {
    if (FindByRecord(key)) return false;
    const uint32_t hash = KeyHash(key);
    if (FindHashed(key, hash)) return false;
    Append(hash, key, value);
    return true;
}

void CDsMap::SetGeneral(const RValue& key, const RValue& value, RValue* previous) {
    if (!IsLegalKeyKind(key.kind & RVALUE_KIND_MASK)) {
        ReportRuntimeError("Illegal key type for ds_map");
        m_unsetKeys = true;  // (with errors suppressed, the key may yet be stored)
    }
    DsMapNode* node = FindByRecord(key);
    if (node == nullptr) {
        const uint32_t hash = KeyHash(key);
        node = FindHashed(key, hash);
        if (node == nullptr) {
            if (previous) Ds_Assign(previous, value);
            Append(hash, key, value);
            return;
        }
    }
    if (previous) Ds_Assign(previous, node->value);
    if (value.kind & DS_MARKS) m_mayHoldMarks = true;
    if (DsNeedsProxy(key) || DsNeedsProxy(value)) {
        DsGCProxy_Ensure(proxy, DS_KIND_MAP, this, DsNeedsProxy(key) ? key : value);
        ContextStackScope owner(proxy);
        Ds_Assign(&node->key, key);
        Ds_Assign(&node->value, value);
        return;
    }
    // The key is most often set through the very record (or bits) it holds: nothing to change.
    if (node->key.kind != key.kind || node->key.flags != key.flags || node->key.v64 != key.v64) {
        Ds_Assign(&node->key, key);
        RememberRecord(node);  // the node now holds the record it was set through
    }
    Ds_Assign(&node->value, value);
}

bool CDsMap::ReplaceGeneral(const RValue& key, const RValue& value) {
    DsMapNode* node = FindKey(key);
    if (node == nullptr) {
        Append(KeyHash(key), key, value);
        return false;
    }
    if (value.kind & DS_MARKS) m_mayHoldMarks = true;
    if (DsNeedsProxy(value)) {
        DsGCProxy_Ensure(proxy, DS_KIND_MAP, this, value);
        ContextStackScope owner(proxy);
        Ds_Assign(&node->value, value);
    } else {
        Ds_Assign(&node->value, value);
    }
    return true;
}

void CDsMap::Delete(const RValue& key) {
    DsMapNode* node = FindKey(key);
    if (node == nullptr) return;
    Unlink(node);
    Ds_Release(&node->key);
    Ds_Release(&node->value);
    FreeNode(node);
}

void CDsMap::Clear() {
    DsMutexScope hold;
    const uint32_t savedStamp = cascadeStamp;
    cascadeStamp = 1;  // a mark that leads back here is skipped
    if (m_mayHoldMarks) {
        for (DsMapNode* node = First(); node; node = Next(node)) {
            if ((node->value.kind & DS_MARKS) == 0) continue;
            const RValue marked = node->value;
            node->value.kind &= RVALUE_KIND_MASK;
            Ds_DestroyMarked(marked);
        }
    }
    FreeAllNodes();
    m_mayHoldMarks = false;
    DsGCProxy_Drop(proxy);
    cascadeStamp = savedStamp;
}

void CDsMap::CopyFrom(const CDsMap* source) {
    if (source == this) return;
    FreeAllNodes();
    if (source == nullptr) return;
    if (proxy == nullptr && source->proxy != nullptr) proxy = new DsGCProxy(DS_KIND_MAP, this);
    ContextStackScope owner(proxy);
    for (DsMapNode* node = source->First(); node; node = source->Next(node)) Append(node->hash, node->key, node->value);
}

bool CDsMap::AddTextKey(const char* key, double number, const char* text) {
    RValue k;
    k.flags = 0;
    RValue_InitString(&k, key ? key : "");
    RValue v;
    v.flags = 0;
    if (text) {
        RValue_InitString(&v, text);
    } else {
        v.kind = VALUE_REAL;
        v.val = number;
    }
    const bool added = Add(k, v);
    RValue_Free(&k);
    RValue_Free(&v);
    return added;
}

// ---- Iteration: buckets in order, each chain first to last ----

DsMapNode* CDsMap::First() const {
    for (int32_t i = 0; i <= m_mask; ++i)
        if (m_buckets[i].first) return m_buckets[i].first;
    return nullptr;
}

DsMapNode* CDsMap::Last() const {
    for (int32_t i = m_mask; i >= 0; --i)
        if (m_buckets[i].last) return m_buckets[i].last;
    return nullptr;
}

DsMapNode* CDsMap::Next(const DsMapNode* node) const {
    if (node->next) return node->next;
    for (int32_t i = static_cast<int32_t>(node->hash & static_cast<uint32_t>(m_mask)) + 1; i <= m_mask; ++i)
        if (m_buckets[i].first) return m_buckets[i].first;
    return nullptr;
}

DsMapNode* CDsMap::Previous(const DsMapNode* node) const {
    if (node->prev) return node->prev;
    for (int32_t i = static_cast<int32_t>(node->hash & static_cast<uint32_t>(m_mask)) - 1; i >= 0; --i)
        if (m_buckets[i].last) return m_buckets[i].last;
    return nullptr;
}

DsMapNode* CDsMap::FindNextKey(const RValue& key) const {
    DsMapNode* node = FindKey(key);
    return node ? Next(node) : nullptr;
}

DsMapNode* CDsMap::FindPreviousKey(const RValue& key) const {
    for (DsMapNode* node = First(); node; node = Next(node))
        if (CompareValue(node->key, key, g_DsPrecision) == 0) return Previous(node);
    return nullptr;
}

void CDsMap::QueueChildren() const {
    for (DsMapNode* node = First(); node; node = Next(node)) {
        DsGC_QueueValue(node->key);
        DsGC_QueueValue(node->value);
    }
}

// ---- Text form ----

char* CDsMap::WriteToString() const {
    CStream stream;
    stream.WriteInt32(403);
    stream.WriteInt32(entryCount);
    for (DsMapNode* node = First(); node; node = Next(node)) {
        WriteValue(stream, node->key);
        WriteValue(stream, node->value);
    }
    return Ds_StreamToHex(stream);
}

bool CDsMap::ReadFromString(const char* text) {
    Clear();
    if (text == nullptr || text[0] == '\0' || text[1] == '\0') return false;
    if (text[1] == ':') return ReadLegacyText(text);
    CStream stream;
    stream.SetFromHex(text);
    ReadValueMode mode;
    if (stream.GetSize() < 4 || !Ds_ModeForVersion(stream.ReadInt32(), 400, false, &mode)) return false;
    int32_t n = Ds_BoundCount(stream.ReadInt32(), stream);
    if (n > Ds_StreamRemaining(stream) / 8) n = static_cast<int32_t>(Ds_StreamRemaining(stream) / 8);
    for (int32_t i = 0; i < n; ++i) {
        RValue key, value;
        RValue_SetUndefined(&key);
        RValue_SetUndefined(&value);
        ReadValue(key, stream, mode);
        ReadValue(value, stream, mode);
        Add(key, value);  // the first of two equal keys wins
        Ds_Release(&key);
        Ds_Release(&value);
    }
    return true;
}

namespace {

int HexNibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool EndsField(char c) { return c == ':' || c == ',' || c == '\0'; }

// One field of the legacy text: hexadecimal bytes of a string, or the 16 digits of a double,
// most significant byte first. Stops at the field's end, never past the text.
const char* ReadLegacyField(const char* p, bool isString, RValue* out) {
    const char* start = p;
    while (!EndsField(*p)) ++p;
    const size_t digits = static_cast<size_t>(p - start);
    if (isString) {
        const size_t n = digits / 2;
        char* bytes = static_cast<char*>(MemoryManager::AllocChecked(n + 1, __FILE__, __LINE__, false));
        for (size_t i = 0; i < n; ++i) {
            const int hi = HexNibble(start[2 * i]), lo = HexNibble(start[2 * i + 1]);
            bytes[i] = static_cast<char>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo));
        }
        out->str = Ds_NewString(bytes, static_cast<int64_t>(n));
        out->kind = VALUE_STRING;
        out->flags = 0;
        MemoryManager::Free(bytes);
    } else {
        uint64_t bits = 0;
        for (size_t i = 0; i < 16; ++i) {
            const int nibble = i < digits ? HexNibble(start[i]) : 0;
            bits = (bits << 4) | static_cast<uint64_t>(nibble < 0 ? 0 : nibble);
        }
        double d;
        std::memcpy(&d, &bits, sizeof d);
        out->val = d;
        out->kind = VALUE_REAL;
        out->flags = 0;
    }
    return p;
}

}  // namespace

bool CDsMap::ReadLegacyText(const char* text) {
    const char* p = text;
    while (*p) {
        const int flags = *p - '0';
        ++p;
        if (*p == '\0') break;
        ++p;  // separator
        RValue key, value;
        RValue_SetUndefined(&key);
        RValue_SetUndefined(&value);
        p = ReadLegacyField(p, (flags & 1) != 0, &key);
        if (*p != '\0') ++p;
        p = ReadLegacyField(p, (flags & 2) != 0, &value);
        // Entries go in as they come: a repeated key gives two entries.
        Append(HashKey(key), key, value);
        Ds_Release(&key);
        Ds_Release(&value);
        if (*p == '\0') break;
        ++p;
    }
    return true;
}
