// The collision tree: an R-tree (quadratic split, at most 6 entries a node) of the bounding boxes of
// the current room's instances that take part in collisions or queries, and the two instance
// lists around it: the refresh list (boxes to recompute before the next search) and the
// collision-event list (instances the next collision step tests first).
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class CObjectDef;

// A box with min <= max on both axes; closed, so touching edges overlap.
struct CollisionRect {
    float minX, minY, maxX, maxY;
};

inline bool CollisionRect_Overlaps(const CollisionRect& a, const CollisionRect& b) {
    return !(a.minX > b.maxX || b.minX > a.maxX || a.minY > b.maxY || b.minY > a.maxY);
}
inline CollisionRect CollisionRect_Union(const CollisionRect& a, const CollisionRect& b) {
    return {a.minX < b.minX ? a.minX : b.minX, a.minY < b.minY ? a.minY : b.minY, a.maxX > b.maxX ? a.maxX : b.maxX,
            a.maxY > b.maxY ? a.maxY : b.maxY};
}
// The outer box holds the inner one whole.
inline bool CollisionRect_Contains(const CollisionRect& outer, const CollisionRect& inner) {
    return outer.minX <= inner.minX && outer.minY <= inner.minY && outer.maxX >= inner.maxX && outer.maxY >= inner.maxY;
}
inline float CollisionRect_Area(const CollisionRect& r) { return (r.maxX - r.minX) * (r.maxY - r.minY); }
// The segment from (x1, y1) to (x2, y2), x1 <= x2, against a box whose right and bottom limits
// are widened by one (integer pixel edges).
bool Rect_SegmentMeets(const CollisionRect& r, float x1, float y1, float x2, float y2);

constexpr int32_t kCollisionTreeMaxEntries = 6;
constexpr int32_t kCollisionTreeMinEntries = 2;

struct CollisionTreeNode;
struct CollisionTreeEntry {
    CollisionRect rect;
    // One pointer a node: 24-byte entries keep a node within three cache lines.
    union {
        CollisionTreeNode* child;  // inner nodes
        CInstance* instance;       // leaves
    };
};
struct CollisionTreeNode {
    int32_t count;
    int32_t level;  // 0 for a leaf
    CollisionTreeEntry entries[kCollisionTreeMaxEntries];
};

// The search callback: false stops the whole search.
using CollisionTreeVisit = bool (*)(CInstance* instance, void* context);

class CollisionTree {
public:
    CollisionTree();
    virtual ~CollisionTree();
    CollisionTree(const CollisionTree&) = delete;
    CollisionTree& operator=(const CollisionTree&) = delete;

    // Adds an entry at a level (0: an instance leaf entry; above: a child node).
    void Insert(const CollisionRect& rect, CInstance* instance, CollisionTreeNode* child, int32_t level);
    // Removes the instance's leaf entry, looking only below entries that meet the rectangle.
    // True when it was not found (nothing changed).
    bool Remove(const CollisionRect& rect, CInstance* instance);
    // Removes by the box the entry was stored with, else anywhere. True when not found.
    bool RemoveAnywhere(const CollisionRect& rect, CInstance* instance);
    // Leaf entries meeting the rectangle, counted before the callback (which may be null) is called.
    int32_t Search(const CollisionRect& rect, CollisionTreeVisit visit, void* context) const;
    // Leaf entries the segment meets; the segment is ordered to run left to right.
    int32_t SearchLine(float x1, float y1, float x2, float y2, CollisionTreeVisit visit, void* context) const;

    static CollisionRect CoverOf(const CollisionTreeNode* node);
    // A search is walking the tree: entries must not move until it ends.
    bool Searching() const { return m_searchDepth > 0; }
    int32_t RootLevel() const { return m_root->level; }
    const CollisionTreeNode* Root() const { return m_root; }
    // Nodes handed out and not yet returned (for tests of the pool).
    int32_t NodesInUse() const { return m_inUse; }

private:
    CollisionTreeNode* TakeNode(int32_t level);
    void GiveNode(CollisionTreeNode* node);
    bool InsertBelow(const CollisionTreeEntry& entry, int32_t level, CollisionTreeNode* node, CollisionTreeNode** split);
    bool AddEntry(CollisionTreeNode* node, const CollisionTreeEntry& entry, CollisionTreeNode** split);
    CollisionTreeNode* Split(CollisionTreeNode* node, const CollisionTreeEntry& entry);
    bool RemoveFrom(const CollisionRect& rect, CInstance* instance, bool containing);
    bool RemoveBelow(const CollisionRect& rect, CInstance* instance, CollisionTreeNode* node,
                     std::vector<CollisionTreeNode*>* reinsert, bool containing);

    CollisionTreeNode* m_root = nullptr;
    std::vector<CollisionTreeNode*> m_blocks;
    int32_t m_usedInLastBlock = 0;
    CollisionTreeNode* m_free = nullptr;
    int32_t m_inUse = 0;
    std::vector<CollisionTreeNode*> m_reinsert;
    mutable int32_t m_searchDepth = 0;
};

// --- The room's tree and its lists ---

// The tree of the current room: Get makes it when there is none yet, Current gives null then.
CollisionTree* CollisionTree_Get();
CollisionTree* CollisionTree_Current();
// Deletes the tree; the next that needs one builds it afresh.
void CollisionTree_Drop();
// A rollback session is running: managed instances are found by walks, not by the tree.
bool CollisionTree_IsRollbackActive();
// Starts or ends that mode: managed instances leave the tree (or may join it again) and the tree
// is built afresh.
void CollisionTree_SetRollbackActive(bool on);
// The instance's box as a tree rectangle (sides ordered).
CollisionRect Instance_CollisionRect(const CInstance* instance);
// How a query for a target proceeds: 1 through the tree (its instances made sure to be in it),
// 2 by a walk, -1 nothing to find. The object, when the target names one, goes to *object.
int32_t CollisionTree_IndexObject(int32_t target, CObjectDef** object);
// A new tree holding the current room's instances that qualify.
void CollisionTree_Rebuild(bool clearFlags);
// A new empty tree, both lists emptied (room end, game end).
void CollisionTree_Reset();
// Recomputes the boxes (and tree entries) of the instances on the refresh list.
void CollisionTree_UpdateDirty();

// The collision-event list, most recently linked first.
CInstance* CollisionEventList_First();
void CollisionEventList_Unlink(CInstance* instance);
void CollisionEventList_PushFront(CInstance* instance);
bool CollisionEventList_Contains(const CInstance* instance);
void CollisionEventList_Clear();
