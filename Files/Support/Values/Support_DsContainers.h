// The six container classes behind the ds_* built-ins.
#pragma once

#include <cstdint>

#include "Files/Support/Values/Support_Data_Structures.h"

// Resizes a cell array from oldCount to newCount cells; new cells hold the number 0. Cells cut
// off by a shrink must hold nothing counted.
void Ds_ResizeCells(RValue*& cells, int32_t oldCount, int32_t newCount);

// Moves a value that a reader made into a container's cell (no reference is added), telling the
// collector that the container now holds it.
inline void Ds_MoveInto(DsGCProxy*& proxy, int32_t dsKind, void* container, RValue* cell, const RValue& value) {
    DsGCProxy_Ensure(proxy, dsKind, container, value);
    if ((value.kind & RVALUE_KIND_MASK) == VALUE_ARRAY && value.arr && proxy)
        GC_WriteBarrier(proxy, value.arr->proxy);
    *cell = value;
}

// Stores a copy of value into a container's cell. Only a value the collector follows needs the
// container's proxy, as the owner its copy is made under; any other is a plain copy.
inline void Ds_StoreInto(DsGCProxy*& proxy, int32_t dsKind, void* container, RValue* cell, const RValue& value) {
    if (!DsNeedsProxy(value)) {
        Ds_Assign(cell, value);
        return;
    }
    DsGCProxy_Ensure(proxy, dsKind, container, value);
    ContextStackScope owner(proxy);
    Ds_Assign(cell, value);
}

// Overwrites a cell with a number or a string (a value with no mark): what the cell held goes as
// Ds_Release lets it go, and a number over a number is a plain copy.
inline void Ds_Overwrite(RValue* cell, const RValue& value) {
    if (!RValue_IsPlainKind(cell->kind)) Ds_Release(cell);
    RValue_Copy(cell, &value);
}

// A stable merge sort: safe with comparisons that are not a strict order (epsilon equality,
// NaN), which would run the standard library's sorts out of bounds. less(a, b) < 0 puts a first.
template <class T, class Compare>
void Ds_MergeSort(T* items, int32_t n, Compare compare) {
    if (n < 2) return;
    T* scratch = new T[static_cast<size_t>(n)];
    T* from = items;
    T* to = scratch;
    for (int32_t width = 1; width < n; width *= 2) {
        for (int32_t lo = 0; lo < n; lo += 2 * width) {
            const int32_t mid = lo + width < n ? lo + width : n;
            const int32_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            int32_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) to[k++] = compare(from[j], from[i]) < 0 ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        T* swap = from;
        from = to;
        to = swap;
    }
    if (from != items)
        for (int32_t i = 0; i < n; ++i) items[i] = from[i];
    delete[] scratch;
}

// --- Stack ---

class CDsStack {
public:
    CDsStack() = default;
    virtual ~CDsStack();
    CDsStack(const CDsStack&) = delete;
    CDsStack& operator=(const CDsStack&) = delete;

    void Clear();
    void Push(const RValue& value);
    // The former top's cell (the caller moves the value out), or null when empty.
    RValue* Pop();
    RValue* Top() { return count > 0 ? &items[count - 1] : nullptr; }
    bool Empty() const { return count == 0; }
    void CopyFrom(const CDsStack* source);
    char* WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);
    void QueueChildren() const;

    int32_t count = 0;
    int32_t capacity = 0;
    RValue* items = nullptr;
    DsGCProxy* proxy = nullptr;
};

// --- Queue: not circular; the consumed front is compacted away now and then ---

class CDsQueue {
public:
    CDsQueue() = default;
    virtual ~CDsQueue();
    CDsQueue(const CDsQueue&) = delete;
    CDsQueue& operator=(const CDsQueue&) = delete;

    void Clear();
    void Enqueue(const RValue& value);
    // Moves the oldest value into out (released first); false, out undefined, when empty.
    bool Dequeue(RValue* out);
    RValue* Head() { return head < tail ? &items[head] : nullptr; }
    RValue* Tail() { return head < tail ? &items[tail - 1] : nullptr; }
    bool Empty() const { return head == tail; }
    int32_t Size() const { return tail - head; }
    void CopyFrom(const CDsQueue* source);
    char* WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);
    void QueueChildren() const;

    int32_t tail = 0;
    int32_t head = 0;
    int32_t capacity = 0;
    int32_t allocated = 0;  // cells in the block; a clear keeps the block for the next growth
    RValue* items = nullptr;
    DsGCProxy* proxy = nullptr;
};

// --- List ---

class CDsList {
public:
    CDsList() = default;
    virtual ~CDsList();
    CDsList(const CDsList&) = delete;
    CDsList& operator=(const CDsList&) = delete;

    // Position of the new item.
    int32_t Add(const RValue& value);
    void Insert(int32_t index, const RValue& value);
    // Raises the negative-index error; previous (when given) receives the slot's old content.
    void Set(int32_t index, const RValue& value, RValue* previous);
    void Replace(int32_t index, const RValue& value);
    void Delete(int32_t index);
    int32_t FindIndex(const RValue& value) const;
    RValue* GetItem(int32_t index) { return (index >= 0 && index < count) ? &items[index] : nullptr; }
    bool IsEmpty() const { return count == 0; }
    // Destroys the nested containers that marked items name.
    void Clear();
    void Sort(bool ascending);
    void Shuffle();
    void CopyFrom(const CDsList* source);
    char* WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);
    void QueueChildren() const;

    int32_t count = 0;
    int32_t capacity = 0;
    RValue* items = nullptr;
    uint32_t cascadeStamp = 0;  // non-zero while a cascade or a clear is walking or destroying it
    DsGCProxy* proxy = nullptr;

private:
    void Store(RValue* cell, const RValue& value);
    void Reserve(int32_t newCapacity);
};

// --- Map: a chained hash table whose bucket count is fixed when it is made ---
//
// The bucket order is what iteration shows, so the table is never rehashed. Lookups go through a
// second index by full hash that grows freely, so they do not walk long bucket chains.

struct DsMapNode {
    DsMapNode* prev;      // bucket chain
    DsMapNode* next;
    DsMapNode* samePrev;  // nodes of the same full hash, in chain order
    DsMapNode* sameNext;
    uint32_t hash;
    RValue key;
    RValue value;
};

class CDsMap {
public:
    explicit CDsMap(int32_t bucketCount = 256);
    ~CDsMap();
    CDsMap(const CDsMap&) = delete;
    CDsMap& operator=(const CDsMap&) = delete;

    static uint32_t HashKey(const RValue& key);
    // Inline: most lookups end at the node that holds the very record they are made with.
    DsMapNode* FindKey(const RValue& key) const {
        if (DsMapNode* node = FindByRecord(key)) return node;
        return FindHashed(key, KeyHash(key));
    }
    bool Exists(const RValue& key) const { return FindKey(key) != nullptr; }
    // The node that holds the very record of a string key, when a look-up would answer with it:
    // nothing hashed, nothing compared (so nothing reported either). Null for anything else.
    DsMapNode* FindByRecord(const RValue& key) const {
        if (m_byRecord == nullptr || (key.kind & RVALUE_KIND_MASK) != VALUE_STRING || key.str == nullptr)
            return nullptr;
        DsMapNode* node = m_byRecord[RecordSlot(key.str)];
        // Only the first node of its hash: a lookup answers with the first equal key in that group,
        // and another key could precede this one there.
        if (node && node->key.kind == VALUE_STRING && node->key.str == key.str && node->samePrev == nullptr)
            return node;
        return nullptr;
    }
    // Whether a look-up may meet an unset key, whose comparison with a number reports.
    bool MayHoldUnsetKey() const { return m_unsetKeys; }
    bool IsEmpty() const { return entryCount == 0; }
    int32_t Size() const { return entryCount; }
    bool Add(const RValue& key, const RValue& value);
    // Raises "Illegal key type for ds_map" for keys that cannot be keys. Inline for the store that
    // game code makes most: a number or a string over the value of a key named by the very record
    // it holds, which has nothing to check, to count for the collector or to remember.
    void Set(const RValue& key, const RValue& value, RValue* previous) {
        if (previous == nullptr && StoresAsItLies(value))
            if (DsMapNode* node = FindSameKey(key)) {
                Ds_Overwrite(&node->value, value);
                return;
            }
        SetGeneral(key, value, previous);
    }
    bool Replace(const RValue& key, const RValue& value) {
        if (StoresAsItLies(value))
            if (DsMapNode* node = FindSameKey(key)) {
                Ds_Overwrite(&node->value, value);
                return true;
            }
        return ReplaceGeneral(key, value);
    }
    void Delete(const RValue& key);
    void Clear();
    void CopyFrom(const CDsMap* source);
    bool AddTextKey(const char* key, double number, const char* text);

    DsMapNode* First() const;
    DsMapNode* Last() const;
    DsMapNode* Next(const DsMapNode* node) const;
    DsMapNode* Previous(const DsMapNode* node) const;
    DsMapNode* FindNextKey(const RValue& key) const;
    DsMapNode* FindPreviousKey(const RValue& key) const;

    char* WriteToString() const;
    bool ReadFromString(const char* text);
    void QueueChildren() const;

    uint32_t cascadeStamp = 0;
    DsGCProxy* proxy = nullptr;

private:
    struct Bucket {
        DsMapNode* first;
        DsMapNode* last;
    };
    struct IndexEntry {
        uint32_t hash;
        DsMapNode* head;  // first node of that hash in chain order; null for an empty entry
    };

    struct NodeChunk {
        NodeChunk* next;
        int32_t count;
        DsMapNode nodes[1];  // count of them
    };

    uint32_t KeyHash(const RValue& key) const;
    DsMapNode* FindHashed(const RValue& key, uint32_t hash) const;
    void SetGeneral(const RValue& key, const RValue& value, RValue* previous);
    bool ReplaceGeneral(const RValue& key, const RValue& value);
    // A value stored with no mark to note and nothing for the collector to hear of.
    static bool StoresAsItLies(const RValue& value) {
        return RValue_IsPlainKind(value.kind) || value.kind == VALUE_STRING;
    }
    // The node that the record finds and whose key has the very kind word, flags and record of
    // key: a store through it leaves the key as it is.
    DsMapNode* FindSameKey(const RValue& key) const {
        DsMapNode* node = FindByRecord(key);
        return node != nullptr && node->key.kind == key.kind && node->key.flags == key.flags ? node : nullptr;
    }
    uint32_t RecordSlot(const RefString* record) const {
        const auto bits = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record) >> 4);
        return (bits * 0x9E3779B1u) >> m_recordShift;
    }
    void RememberRecord(DsMapNode* node) const;
    void GrowRecords() const;
    DsMapNode* Append(uint32_t hash, const RValue& key, const RValue& value);
    DsMapNode* NewNode();
    void FreeNode(DsMapNode* node);
    void FreeChunks();
    void Unlink(DsMapNode* node);
    void FreeAllNodes();
    IndexEntry* IndexFind(uint32_t hash) const;
    void IndexInsert(DsMapNode* node);
    void IndexRemove(DsMapNode* node);
    void IndexGrow();
    bool ReadLegacyText(const char* text);

    Bucket* m_buckets = nullptr;
    int32_t m_mask = 0;
    int32_t entryCount = 0;
    IndexEntry* m_index = nullptr;
    uint32_t m_indexMask = 0;
    uint32_t m_indexUsed = 0;
    // Nodes come from chunks of the map's own, so that a map of a million entries is not a million
    // separate blocks to make and free.
    NodeChunk* m_chunks = nullptr;
    DsMapNode* m_freeNodes = nullptr;
    int32_t m_nextChunk = 8;
    bool m_mayHoldMarks = false;  // a marked value was stored since the last clear
    bool m_unsetKeys = false;     // an unset key was stored since the last clear
    // The string key hashed last and its hash, the string held counted so that its record is not
    // freed and made again for another text: game code asks whether a key exists, reads it and
    // writes it, one lookup after another with the same string.
    mutable RefString* m_hashedText = nullptr;
    mutable uint32_t m_hashedValue = 0;
    // Nodes with string keys by the address of their key's record, one per slot, made with the
    // first string key. Game code mostly looks a key up by the very record it stored (a literal,
    // a name kept in an array), and a node that still holds that record answers for it without
    // hashing the text. Nothing is counted: a slot is trusted only while its node holds the record.
    mutable DsMapNode** m_byRecord = nullptr;
    mutable uint32_t m_recordShift = 32 - 6;  // 32 less the bits of a slot number
};

// --- Priority queue: unsorted pairs, linear scans ---

class CDsPriority {
public:
    CDsPriority() = default;
    virtual ~CDsPriority();
    CDsPriority(const CDsPriority&) = delete;
    CDsPriority& operator=(const CDsPriority&) = delete;

    void Clear();
    void Add(const RValue& value, const RValue& priority);
    void ChangePriority(const RValue& value, const RValue& priority);
    const RValue* FindPriority(const RValue& value) const;
    void DeleteValue(const RValue& value);
    // Pair index of the lowest / highest priority, -1 when empty.
    int32_t FindMin() const { return FindBest(false); }
    int32_t FindMax() const { return FindBest(true); }
    void DeleteMin(RValue* result) { DeleteBest(result, false); }
    void DeleteMax(RValue* result) { DeleteBest(result, true); }
    bool IsEmpty() const { return count == 0; }
    void CopyFrom(const CDsPriority* source);
    char* WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);
    void QueueChildren() const;

    int32_t count = 0;
    int32_t capacity = 0;
    RValue* values = nullptr;
    RValue* priorities = nullptr;
    DsGCProxy* proxy = nullptr;

private:
    int32_t FindValue(const RValue& value) const;
    int32_t FindBest(bool highest) const;
    void DeleteBest(RValue* result, bool highest);
    void RemoveAt(int32_t index);
    void StoreCell(RValue* cell, const RValue& value);
};

// --- Grid ---

// More cells than this would take gigabytes: grids of such sizes are refused.
constexpr int64_t DS_GRID_MAX_CELLS = 0x8000000;

// Makes a grid in the lowest free slot and sets result to its reference; a negative or too large
// size reports "ds_grid_create :: invalid ds_grid size (%d, %d)" and gives the reference -1.
void CreateDsGrid(RValue* result, int32_t width, int32_t height);

enum DsCellOp : int32_t { DS_CELL_SET = 1, DS_CELL_ADD = 2, DS_CELL_MULTIPLY = 3 };

void ApplyCellOp(int32_t op, RValue* cell, const RValue& value);

class CDsGrid {
public:
    CDsGrid(int32_t width, int32_t height);
    ~CDsGrid();
    CDsGrid(const CDsGrid&) = delete;
    CDsGrid& operator=(const CDsGrid&) = delete;

    bool HasCells() const { return cells != nullptr; }
    bool Inside(int32_t x, int32_t y) const { return cells && x >= 0 && y >= 0 && x < width && y < height; }
    RValue* Cell(int32_t x, int32_t y) { return &cells[static_cast<int64_t>(y) * width + x]; }
    int64_t CellCount() const { return cells ? static_cast<int64_t>(width) * height : 0; }

    // False (nothing changed) when width × height cells cannot be held.
    bool SetSize(int32_t width, int32_t height);
    bool Resize(int32_t width, int32_t height);
    void CopyFrom(const CDsGrid* source);
    void Clear(const RValue& value);
    void Shuffle();
    void Sort(int32_t column, int32_t direction);
    // Logs the out-of-bounds writing line (with the grid's index) and changes nothing outside.
    void ApplyCell(int32_t gridIndex, int32_t op, int32_t x, int32_t y, const RValue& value);
    void SetCell(int32_t x, int32_t y, const RValue& value);
    char* WriteToString() const;
    bool ReadFromString(const char* text, bool legacy);
    void QueueChildren() const;

    // Regions, disks and grid regions.
    void ApplyRegion(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value);
    void ApplyDisk(int32_t op, double xm, double ym, double r, const RValue& value);
    void ApplyGridRegion(int32_t op, CDsGrid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t xpos,
                         int32_t ypos);
    // The sum of the region's cells, each read as a number by the caller's conversion (which
    // reports a cell that is no number as the built-in's argument would be).
    double GetSum(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double (*number)(RValue* cell));
    double GetMean(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
    double GetDiskSum(double xm, double ym, double r);
    double GetDiskMean(double xm, double ym, double r);
    // The best cell by CompareValue, copied into result; result unchanged when no cell is visited.
    void GetBest(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool highest, const char* name);
    void GetDiskBest(RValue* result, double xm, double ym, double r, bool highest, const char* name);
    // The first matching cell in walk order; false when none.
    bool FindValue(int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue& value, int32_t* x, int32_t* y);
    bool FindDiskValue(double xm, double ym, double r, const RValue& value, int32_t* x, int32_t* y);

    RValue* cells = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    DsGCProxy* proxy = nullptr;

private:
    void StoreCell(RValue* cell, const RValue& value);
    void ReleaseCells();
};

// Release mode: the mixed-kind warnings of the grid statistics are silent while it is on. The
// grid built-ins switch it with their accessors.
void Ds_SetReleaseMode(bool release);
bool Ds_ReleaseMode();
