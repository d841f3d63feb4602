// The evaluation path: the stack of sequences and tracks being evaluated right now. A snapshot of
// it keys the per-path state of a sequence instance, so that one track reached through two
// nestings of sequences keeps two states.
#pragma once

#include <cstdint>

class CManagedObject;

struct SeqEvalPath {
    int32_t count;
    int32_t capacity;
    CManagedObject** items;  // innermost last
};
extern SeqEvalPath g_SeqEvalPath;

// A copy of the path that owns its items; copying copies them.
struct SeqEvalPathSnapshot {
    int32_t count = 0;
    CManagedObject** items = nullptr;

    SeqEvalPathSnapshot() = default;
    SeqEvalPathSnapshot(const SeqEvalPathSnapshot& other);
    SeqEvalPathSnapshot& operator=(const SeqEvalPathSnapshot& other);
    ~SeqEvalPathSnapshot();
};

void SeqEvalPath_Push(CManagedObject* item);
// Removes the innermost item; an empty path stays empty.
void SeqEvalPath_Pop();
// Pop, giving the new count.
int32_t SeqEvalPath_PopOnly();
void SeqEvalPath_Snapshot(SeqEvalPathSnapshot* out);
void SeqEvalPath_FreeSnapshot(SeqEvalPathSnapshot* snapshot);
uint32_t SeqEvalPath_Hash(const SeqEvalPathSnapshot& snapshot);
bool SeqEvalPath_Equal(const SeqEvalPathSnapshot& a, const SeqEvalPathSnapshot& b);
uint32_t SeqEvalPath_HashItems(int32_t count, CManagedObject* const* items);

// A path as the key of a per-path map: plain data, so that it can sit in a map slot; the map
// that stores one owns a copy of its items (Sequence_PathMap.h).
struct SeqPathKey {
    int32_t count;
    CManagedObject** items;
};
// The current path, borrowed: valid until the next push or pop.
inline SeqPathKey SeqEvalPath_Current() { return SeqPathKey{g_SeqEvalPath.count, g_SeqEvalPath.items}; }

// Pushes one item for a scope, so that the path stays balanced when an exception leaves an
// evaluation.
class SeqEvalPathScope {
public:
    explicit SeqEvalPathScope(CManagedObject* item) { SeqEvalPath_Push(item); }
    ~SeqEvalPathScope() { SeqEvalPath_Pop(); }
    SeqEvalPathScope(const SeqEvalPathScope&) = delete;
    SeqEvalPathScope& operator=(const SeqEvalPathScope&) = delete;
};
