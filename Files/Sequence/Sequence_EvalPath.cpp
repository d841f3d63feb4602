/*
 * Keeps one growing stack of object pointers, g_SeqEvalPath, and makes owning copies of it that
 * can be hashed and compared as map keys. Evaluation pushes an item before it goes down a level
 * and pops it on the way back, so pushes and pops must pair up. A snapshot has its own array and
 * is not affected by later pushes and pops.
 */
#include "Files/Sequence/Sequence_EvalPath.h"

#include <cstring>

#include "Files/Code/Values/Code_Error.h"
#include "Platform/MemoryManager.h"

SeqEvalPath g_SeqEvalPath = {0, 0, nullptr};

namespace {

// Gives null for an empty path, so callers set their count to 0 whenever the copy is null.
CManagedObject** CopyItems(int32_t count, CManagedObject* const* items) {
    if (count <= 0 || items == nullptr) return nullptr;
    auto* copy = static_cast<CManagedObject**>(Memory_AllocChecked(sizeof(CManagedObject*) * static_cast<size_t>(count)));
    std::memcpy(copy, items, sizeof(CManagedObject*) * static_cast<size_t>(count));
    return copy;
}

// The items array outlives every game; it goes with the process.
struct PathRelease {
    ~PathRelease() {
        MemoryManager::Free(g_SeqEvalPath.items);
        g_SeqEvalPath = {0, 0, nullptr};
    }
} s_pathRelease;

}  // namespace

SeqEvalPathSnapshot::SeqEvalPathSnapshot(const SeqEvalPathSnapshot& other)
    : count(other.items != nullptr ? other.count : 0), items(CopyItems(other.count, other.items)) {}

SeqEvalPathSnapshot& SeqEvalPathSnapshot::operator=(const SeqEvalPathSnapshot& other) {
    if (this == &other) return *this;
    CManagedObject** copy = CopyItems(other.count, other.items);
    MemoryManager::Free(items);
    items = copy;
    count = copy != nullptr ? other.count : 0;
    return *this;
}

SeqEvalPathSnapshot::~SeqEvalPathSnapshot() { MemoryManager::Free(items); }

void SeqEvalPath_Push(CManagedObject* item) {
    SeqEvalPath& p = g_SeqEvalPath;
    if (p.count == p.capacity) {
        // Capacity runs 1, 2, 4, 8; the old block stays in p.items until the new one is known to
        // exist.
        const int32_t capacity = p.capacity == 0 ? 1 : p.capacity * 2;
        auto* grown = static_cast<CManagedObject**>(
            MemoryManager::ReAlloc(p.items, sizeof(CManagedObject*) * static_cast<size_t>(capacity)));
        if (grown == nullptr) {
            ReportRuntimeError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                               static_cast<unsigned long long>(sizeof(CManagedObject*) * static_cast<size_t>(capacity)));
            return;
        }
        p.items = grown;
        p.capacity = capacity;
    }
    p.items[p.count++] = item;
}

void SeqEvalPath_Pop() { SeqEvalPath_PopOnly(); }

int32_t SeqEvalPath_PopOnly() {
    if (g_SeqEvalPath.count > 0) --g_SeqEvalPath.count;
    return g_SeqEvalPath.count;
}

void SeqEvalPath_Snapshot(SeqEvalPathSnapshot* out) {
    CManagedObject** copy = CopyItems(g_SeqEvalPath.count, g_SeqEvalPath.items);
    // OUT must be initialised, since the array it held before is freed here.
    MemoryManager::Free(out->items);
    out->items = copy;
    out->count = copy != nullptr ? g_SeqEvalPath.count : 0;
}

void SeqEvalPath_FreeSnapshot(SeqEvalPathSnapshot* snapshot) {
    MemoryManager::Free(snapshot->items);
    snapshot->items = nullptr;
    snapshot->count = 0;
}

uint32_t SeqEvalPath_Hash(const SeqEvalPathSnapshot& snapshot) {
    return SeqEvalPath_HashItems(snapshot.count, snapshot.items);
}

uint32_t SeqEvalPath_HashItems(int32_t count, CManagedObject* const* items) {
    uint32_t h = 0;
    for (int32_t i = 0; i < count; ++i) {
        // Items are hashed by place and by the low 32 bits of their address. Item 0 has r = 7, so
        // low bits of 0x100 give (0x100 << 24) | (0x100 >> 7) = 0 | 2 = 2. r stays in 0 to 31,
        // which keeps both shifts within the width of the type.
        const auto v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(items[i]));
        const uint32_t r = static_cast<uint32_t>(i + 7) % 32;
        // Not quite a rotation (31 - r, not 32 - r): the maps' layout depends on this very mix.
        h ^= (v << (31 - r)) | (v >> r);
    }
    return h;
}

bool SeqEvalPath_Equal(const SeqEvalPathSnapshot& a, const SeqEvalPathSnapshot& b) {
    if (a.count != b.count) return false;
    // Identity and order both count: the same objects in another order are another path.
    for (int32_t i = 0; i < a.count; ++i)
        if (a.items[i] != b.items[i]) return false;
    return true;
}
