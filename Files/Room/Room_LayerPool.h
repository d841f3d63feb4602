// The containers of the layer system: intrusive lists with an ownership mode, and free-list pools
// of layer records that grow in doubling batches.
//
// A record is on at most one list at a time: a pool strings its free records through the same
// next and previous links that put them into a room's layer list, a layer's element list or a
// tile block list.
#pragma once

#include <cstdint>
#include <new>

// What clearing a list does to its items.
enum LayerListMode : int32_t {
    kListMode_Borrowed = 0,  // the list only forgets them
    kListMode_Owned = 1,     // destroyed and freed
    kListMode_Freed = 2,     // freed; our records release what they hold when freed, so as 1
    kListMode_Pool = 3,      // a pool's free list: as 1
};

// Items link through `T* next` and `T* prev`. Clear destroys an owned item with `delete`, which
// runs the item's own destructor (a layer clears its element list, an old-tile list its blocks).
template <typename T>
struct IntrusiveList {
    T* first = nullptr;
    T* last = nullptr;
    int32_t count = 0;
    int32_t mode = kListMode_Owned;

    void PushFront(T* item) {
        item->prev = nullptr;
        item->next = first;
        if (first != nullptr) first->prev = item;
        else last = item;
        first = item;
        ++count;
    }
    void PushBack(T* item) {
        item->next = nullptr;
        item->prev = last;
        if (last != nullptr) last->next = item;
        else first = item;
        last = item;
        ++count;
    }
    // After `after`; at the front when `after` is null.
    void InsertAfter(T* after, T* item) {
        if (after == nullptr) return PushFront(item);
        item->prev = after;
        item->next = after->next;
        if (after->next != nullptr) after->next->prev = item;
        else last = item;
        after->next = item;
        ++count;
    }
    // Before `before`; at the end when `before` is null.
    void InsertBefore(T* before, T* item) {
        if (before == nullptr) return PushBack(item);
        InsertAfter(before->prev, item);
    }
    // The item's own links are left as they were.
    bool Unlink(T* item) {
        if (item->prev != nullptr) item->prev->next = item->next;
        else first = item->next;
        if (item->next != nullptr) item->next->prev = item->prev;
        else last = item->prev;
        --count;
        return true;
    }

    // Splices of a run of n items already chained from `f` to `l`.
    void InsertChainAfter(T* after, T* f, T* l, int32_t n) {
        if (f == nullptr) return;
        T* next = after != nullptr ? after->next : first;
        f->prev = after;
        l->next = next;
        if (after != nullptr) after->next = f;
        else first = f;
        if (next != nullptr) next->prev = l;
        else last = l;
        count += n;
    }
    void InsertChainBefore(T* before, T* f, T* l, int32_t n) {
        InsertChainAfter(before != nullptr ? before->prev : last, f, l, n);
    }
    void PrependChain(T* f, T* l, int32_t n) { InsertChainAfter(nullptr, f, l, n); }
    void AppendChain(T* f, T* l, int32_t n) { InsertChainAfter(last, f, l, n); }

    void Clear() {
        for (T* item = first; item != nullptr;) {
            T* next = item->next;
            if (mode != kListMode_Borrowed) delete item;
            item = next;
        }
        first = last = nullptr;
        count = 0;
    }
};

// A free list of records of one kind. `Link` is the type the records' links point to (the
// element head for the element kinds).
template <typename T, typename Link = T>
class LayerPool {
public:
    explicit LayerPool(int32_t firstBatch) : m_firstBatch(firstBatch) {}
    ~LayerPool() {
        m_free.mode = kListMode_Pool;
        m_free.Clear();
    }
    LayerPool(const LayerPool&) = delete;
    LayerPool& operator=(const LayerPool&) = delete;

    // Fills the pool with its first batch (once).
    void Setup() {
        if (m_batch != 0) return;
        m_free.mode = kListMode_Pool;
        m_batch = m_firstBatch;
        Refill();
    }
    // A record in its initial state; its links are the caller's to set.
    T* Take() {
        if (m_free.count == 0) Refill();
        T* record = static_cast<T*>(m_free.first);
        m_free.Unlink(record);
        return record;
    }
    // The record must be out of every list. It is destroyed and rebuilt in place: whatever it held
    // is released and every field is back at its initial value.
    void Give(T* record) {
        if (record == nullptr) return;
        record->T::~T();
        new (record) T();
        m_free.PushFront(record);
    }

    int32_t FreeCount() const { return m_free.count; }
    int32_t Batch() const { return m_batch; }

private:
    void Refill() {
        if (m_batch == 0) m_batch = m_firstBatch;
        for (int32_t k = 0; k < m_batch; ++k) m_free.PushFront(new T());
        m_batch *= 2;
    }

    IntrusiveList<Link> m_free;
    int32_t m_firstBatch;
    int32_t m_batch = 0;
};
