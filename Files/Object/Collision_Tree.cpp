/*
 * Keeps instance boxes in a height-balanced tree and finds those that a rectangle or a segment
 * meets. An insertion descends to the node of the wanted level, and a full node there splits and
 * hands a sibling back up, so the tree gets taller only at its root. A removal shrinks the boxes
 * on its way back, detaches nodes left with too few entries and inserts their entries again at the
 * level they came from. Nodes come from large blocks through a free list in each tree, while spare
 * blocks are shared between trees. Instances are only pointed to, never read or freed here.
 */
#include "Files/Object/Collision_Tree.h"

#include <algorithm>

#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kNodesPerBlock = 1024;
// Blocks of dead trees kept for the next tree (a room start or a batch removal rebuilds it), so
// that a rebuild reuses memory it has already touched; a few only, the rest go back.
constexpr size_t kSpareBlockLimit = 16;
// Blocks in here still hold the bytes of the tree that gave them up, so nothing may read a node
// from them before writing it.
std::vector<CollisionTreeNode*> s_spareBlocks;
constexpr int32_t kSplitTotal = kCollisionTreeMaxEntries + 1;
// Seven entries less the minimum of two: a group that reaches five must leave the last two to the
// other group, or that one would end up underfull.
constexpr int32_t kSplitGroupLimit = kSplitTotal - kCollisionTreeMinEntries;

// Where a split puts each of the seven entries, and each group's cover so far.
struct SplitBuffer {
    CollisionTreeEntry entries[kSplitTotal];
    // Negative while the entry has no group. Split fills in the -1 values, as the struct does not
    // do so itself.
    int32_t group[kSplitTotal];
    int32_t count[2] = {0, 0};
    CollisionRect cover[2];
    float area[2] = {0.0f, 0.0f};
    int32_t assigned = 0;

    // Takes an entry that has no group yet; a second call for the same entry would count it twice.
    // The first entry of a group sets the cover outright, because the cover has no value before
    // that.
    void Assign(int32_t i, int32_t g) {
        group[i] = g;
        cover[g] = count[g] == 0 ? entries[i].rect : CollisionRect_Union(cover[g], entries[i].rect);
        area[g] = CollisionRect_Area(cover[g]);
        ++count[g];
        ++assigned;
    }
};

// Starts the two groups with the pair that would waste the most area in a common box. Boxes of 2
// by 2 at x 0..2 and 8..10 on the same row join to 10 by 2, a waste of 20 - 4 - 4 = 12, while two
// identical ones give 4 - 4 - 4 = -4.
void ChooseSeeds(SplitBuffer& b) {
    CollisionRect all = b.entries[0].rect;
    for (int32_t i = 1; i < kSplitTotal; ++i) all = CollisionRect_Union(all, b.entries[i].rect);
    // Waste can be negative but not below minus the area of the whole cover, so this start lies
    // under every pair unless rounding swallows the 1; the equality test for the first pair covers
    // that case.
    float worst = -CollisionRect_Area(all) - 1.0f;
    int32_t s0 = 0, s1 = 1;
    bool first = true;
    for (int32_t i = 0; i < kSplitTotal - 1; ++i)
        for (int32_t j = i + 1; j < kSplitTotal; ++j) {
            const CollisionRect& a = b.entries[i].rect;
            const CollisionRect& c = b.entries[j].rect;
            const float waste = CollisionRect_Area(CollisionRect_Union(a, c)) - CollisionRect_Area(a) - CollisionRect_Area(c);
            if (waste > worst || (first && waste == worst)) {
                worst = waste;
                s0 = i;
                s1 = j;
            }
            first = false;
        }
    b.Assign(s0, 0);
    b.Assign(s1, 1);
}

// Places the entry with the strongest preference first, measured as the difference between the
// growth it causes in each group. Growths of 12 for group 0 and 2 for group 1 give d = -10, so the
// entry prefers group 1 with strength 10. Equal growths choose group 0, and equal strengths go to
// the candidate whose group has fewer entries.
void Distribute(SplitBuffer& b) {
    while (b.assigned < kSplitTotal && b.count[0] < kSplitGroupLimit && b.count[1] < kSplitGroupLimit) {
        float biggest = -1.0f;
        int32_t chosen = -1, chosenGroup = 0;
        for (int32_t i = 0; i < kSplitTotal; ++i) {
            if (b.group[i] >= 0) continue;
            const CollisionRect& r = b.entries[i].rect;
            const float g0 = CollisionRect_Area(CollisionRect_Union(r, b.cover[0])) - b.area[0];
            const float g1 = CollisionRect_Area(CollisionRect_Union(r, b.cover[1])) - b.area[1];
            float d = g1 - g0;
            int32_t g = 0;
            if (d < 0.0f) {
                g = 1;
                d = -d;
            }
            if (d > biggest || (d == biggest && b.count[g] < b.count[chosenGroup])) {
                biggest = d;
                chosen = i;
                chosenGroup = g;
            }
        }
        // Growths that are not numbers compare false everywhere: take the first left.
        if (chosen < 0)
            for (int32_t i = 0; i < kSplitTotal && chosen < 0; ++i)
                if (b.group[i] < 0) chosen = i;
        // The group is still 0 if the fallback above picked the entry. Without that fallback the
        // index here would be -1.
        b.Assign(chosen, chosenGroup);
    }
    // One group has reached five, so everything left goes to the other whatever its growth, which
    // brings that one to at least two.
    if (b.assigned < kSplitTotal) {
        const int32_t g = b.count[0] >= kSplitGroupLimit ? 1 : 0;
        for (int32_t i = 0; i < kSplitTotal; ++i)
            if (b.group[i] < 0) b.Assign(i, g);
    }
}

// The union has no tag: the level of the node that holds the entry decides which pointer is read,
// so a child must go into an inner node and an instance into a leaf.
CollisionTreeEntry MakeEntry(const CollisionRect& rect, CollisionTreeNode* child, CInstance* instance) {
    CollisionTreeEntry e;
    e.rect = rect;
    if (child != nullptr)
        e.child = child;
    else
        e.instance = instance;
    return e;
}

struct SearchState {
    CollisionTreeVisit visit;
    void* context;
    int32_t count;
};

// False when the callback stopped the search.
bool SearchNode(const CollisionTreeNode* node, const CollisionRect& rect, SearchState& s) {
    // Depth first in entry order. A false from a deeper call is passed straight up, so no further
    // entry is visited at any level.
    for (int32_t k = 0; k < node->count; ++k) {
        const CollisionTreeEntry& e = node->entries[k];
        if (!CollisionRect_Overlaps(rect, e.rect)) continue;
        if (node->level == 0) {
            ++s.count;
            if (s.visit != nullptr && !s.visit(e.instance, s.context)) return false;
        } else if (!SearchNode(e.child, rect, s)) {
            return false;
        }
    }
    return true;
}

bool SearchLineNode(const CollisionTreeNode* node, float x1, float y1, float x2, float y2, SearchState& s) {
    for (int32_t k = 0; k < node->count; ++k) {
        const CollisionTreeEntry& e = node->entries[k];
        if (!Rect_SegmentMeets(e.rect, x1, y1, x2, y2)) continue;
        if (node->level == 0) {
            ++s.count;
            if (s.visit != nullptr && !s.visit(e.instance, s.context)) return false;
        } else if (!SearchLineNode(e.child, x1, y1, x2, y2, s)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Left and top limits are inclusive, the widened right and bottom ones exclusive: with maxX 9, a
// segment starting at x 9.5 can meet the box and one starting at 10 cannot.
bool Rect_SegmentMeets(const CollisionRect& r, float x1, float y1, float x2, float y2) {
    const float right = r.maxX + 1.0f, bottom = r.maxY + 1.0f;
    if (x1 >= right || x2 < r.minX) return false;
    if ((y1 >= bottom && y2 >= bottom) || (y1 < r.minY && y2 < r.minY)) return false;
    float ya = y1, yb = y2;
    // A vertical segment has nothing to clip (and no slope to clip with).
    if (x2 != x1) {
        const float slope = (y2 - y1) / (x2 - x1);
        // Moves the ends to the box's left and right limits to see the heights there. For a box
        // 0..9 on both axes, the segment (-10, 0) to (10, 40) has slope 2 and enters at y 20; both
        // heights are then past the bottom limit 10, so it misses although its own bounding box
        // meets the box.
        if (x1 < r.minX) ya = y1 + (r.minX - x1) * slope;
        if (x2 > right) yb = y1 + (right - x1) * slope;
    }
    return !((ya < r.minY && yb < r.minY) || (ya >= bottom && yb >= bottom));
}

// The root exists from the start as an empty leaf, so the other methods need no null test for it.
CollisionTree::CollisionTree() { m_root = TakeNode(0); }

// Blocks are given up whole, without walking the tree, so every node pointer taken from this tree
// is invalid afterwards.
CollisionTree::~CollisionTree() {
    for (CollisionTreeNode* b : m_blocks) {
        if (s_spareBlocks.size() < kSpareBlockLimit)
            s_spareBlocks.push_back(b);
        else
            MemoryManager::Free(b);
    }
}

CollisionTreeNode* CollisionTree::TakeNode(int32_t level) {
    CollisionTreeNode* n;
    if (m_free != nullptr) {
        n = m_free;
        // The link of a free node lies over its first bytes, where count is, so it has to be read
        // before count is written below.
        m_free = *reinterpret_cast<CollisionTreeNode**>(n);
    } else {
        // Only the last block can have unused nodes at its end, so one counter is enough for all
        // blocks.
        if (m_blocks.empty() || m_usedInLastBlock == kNodesPerBlock) {
            if (!s_spareBlocks.empty()) {
                m_blocks.push_back(s_spareBlocks.back());
                s_spareBlocks.pop_back();
            } else {
                // Uncleared: a node is written whole before it is read.
                m_blocks.push_back(
                    static_cast<CollisionTreeNode*>(MemoryManager::AllocUncleared(sizeof(CollisionTreeNode) * kNodesPerBlock)));
            }
            m_usedInLastBlock = 0;
        }
        n = &m_blocks.back()[m_usedInLastBlock++];
    }
    n->count = 0;
    n->level = level;
    ++m_inUse;
    return n;
}

// Overwrites the start of the node, count included: callers must be done reading it.
void CollisionTree::GiveNode(CollisionTreeNode* node) {
    *reinterpret_cast<CollisionTreeNode**>(node) = m_free;
    m_free = node;
    --m_inUse;
}

// An empty node gives a zero box at the origin, which is not neutral: a union with it would
// stretch a box to (0, 0).
CollisionRect CollisionTree::CoverOf(const CollisionTreeNode* node) {
    if (node->count == 0) return {0.0f, 0.0f, 0.0f, 0.0f};
    CollisionRect r = node->entries[0].rect;
    for (int32_t k = 1; k < node->count; ++k) r = CollisionRect_Union(r, node->entries[k].rect);
    return r;
}

void CollisionTree::Insert(const CollisionRect& rect, CInstance* instance, CollisionTreeNode* child, int32_t level) {
    const CollisionTreeEntry entry = MakeEntry(rect, child, instance);
    CollisionTreeNode* sibling = nullptr;
    if (!InsertBelow(entry, level, m_root, &sibling)) return;
    // The old root was split, so a new one above it takes both halves. This deepens all leaves by
    // one level together; the seventh entry put into a lone leaf root does this first.
    CollisionTreeNode* root = TakeNode(m_root->level + 1);
    root->entries[0] = MakeEntry(CoverOf(m_root), m_root, nullptr);
    root->entries[1] = MakeEntry(CoverOf(sibling), sibling, nullptr);
    root->count = 2;
    m_root = root;
}

// Returns true when the node itself was split; *split is then the new sibling, which the caller
// must link in, and is left untouched otherwise.
bool CollisionTree::InsertBelow(const CollisionTreeEntry& entry, int32_t level, CollisionTreeNode* node,
                                CollisionTreeNode** split) {
    if (node->level <= level) return AddEntry(node, entry, split);
    // The entry whose box grows least, then the smaller box, then the first.
    int32_t best = 0;
    float bestGrowth = 0.0f, bestArea = 0.0f;
    for (int32_t k = 0; k < node->count; ++k) {
        const float area = CollisionRect_Area(node->entries[k].rect);
        const float growth = CollisionRect_Area(CollisionRect_Union(node->entries[k].rect, entry.rect)) - area;
        if (k == 0 || growth < bestGrowth || (growth == bestGrowth && area < bestArea)) {
            best = k;
            bestGrowth = growth;
            bestArea = area;
        }
    }
    CollisionTreeEntry& followed = node->entries[best];
    CollisionTreeNode* childSplit = nullptr;
    if (!InsertBelow(entry, level, followed.child, &childSplit)) {
        // The child only gained an entry, so widening its box is enough.
        followed.rect = CollisionRect_Union(followed.rect, entry.rect);
        return false;
    }
    // The split moved some of the child's entries to the sibling, so the box is computed anew and
    // may shrink. This must come before AddEntry, which can move the followed entry to another
    // node.
    followed.rect = CoverOf(followed.child);
    return AddEntry(node, MakeEntry(CoverOf(childSplit), childSplit, nullptr), split);
}

bool CollisionTree::AddEntry(CollisionTreeNode* node, const CollisionTreeEntry& entry, CollisionTreeNode** split) {
    if (node->count < kCollisionTreeMaxEntries) {
        node->entries[node->count++] = entry;
        return false;
    }
    *split = Split(node, entry);
    return true;
}

// The node keeps its address and one group, so its parent's pointer stays valid, but the parent's
// box for it must be recomputed. Each group gets two to five of the seven entries, so the AddEntry
// calls below cannot split again.
CollisionTreeNode* CollisionTree::Split(CollisionTreeNode* node, const CollisionTreeEntry& entry) {
    SplitBuffer b;
    for (int32_t i = 0; i < kCollisionTreeMaxEntries; ++i) b.entries[i] = node->entries[i];
    b.entries[kCollisionTreeMaxEntries] = entry;
    std::fill(std::begin(b.group), std::end(b.group), -1);
    node->count = 0;
    CollisionTreeNode* other = TakeNode(node->level);
    ChooseSeeds(b);
    Distribute(b);
    CollisionTreeNode* unused = nullptr;
    for (int32_t i = 0; i < kSplitTotal; ++i) AddEntry(b.group[i] == 0 ? node : other, b.entries[i], &unused);
    return other;
}

// Returns true once the entry is gone. Leaves compare the instance pointer alone; the rectangle
// only chooses which branches to follow.
bool CollisionTree::RemoveBelow(const CollisionRect& rect, CInstance* instance, CollisionTreeNode* node,
                                std::vector<CollisionTreeNode*>* reinsert, bool containing) {
    if (node->level == 0) {
        for (int32_t k = 0; k < node->count; ++k)
            if (node->entries[k].instance == instance) {
                // The last entry fills the gap, so removals change the order in which searches
                // visit entries.
                node->entries[k] = node->entries[--node->count];
                return true;
            }
        return false;
    }
    for (int32_t k = 0; k < node->count; ++k) {
        CollisionTreeEntry& e = node->entries[k];
        // Unions copy existing coordinates without arithmetic, so a cover contains the boxes below
        // it exactly and the strict test loses nothing to rounding.
        const bool follow = containing ? CollisionRect_Contains(e.rect, rect) : CollisionRect_Overlaps(rect, e.rect);
        if (!follow || !RemoveBelow(rect, instance, e.child, reinsert, containing)) continue;
        if (e.child->count >= kCollisionTreeMinEntries) {
            e.rect = CoverOf(e.child);
        } else {
            // The child is saved first, because the next line overwrites the entry that e refers
            // to. It stays allocated until RemoveFrom has put its entries back.
            reinsert->push_back(e.child);
            node->entries[k] = node->entries[--node->count];
        }
        return true;
    }
    return false;
}

bool CollisionTree::Remove(const CollisionRect& rect, CInstance* instance) { return RemoveFrom(rect, instance, false); }

bool CollisionTree::RemoveFrom(const CollisionRect& rect, CInstance* instance, bool containing) {
    // Kept between removals so that a removal allocates nothing; re-inserting never removes.
    std::vector<CollisionTreeNode*>& reinsert = m_reinsert;
    reinsert.clear();
    if (!RemoveBelow(rect, instance, m_root, &reinsert, containing)) return true;
    // Detached nodes were collected from the leaf upwards, so the reverse order puts the higher
    // subtrees back first and lower entries can then choose among them.
    for (auto it = reinsert.rbegin(); it != reinsert.rend(); ++it) {
        CollisionTreeNode* n = *it;
        for (int32_t k = 0; k < n->count; ++k) {
            const CollisionTreeEntry& e = n->entries[k];
            Insert(e.rect, n->level == 0 ? e.instance : nullptr, n->level == 0 ? nullptr : e.child, n->level);
        }
        // Freed only now: Insert may take nodes from the free list and would otherwise reuse this
        // one while its entries are being read.
        GiveNode(n);
    }
    // Done after the insertions, which need a root above the level they insert at. One step is
    // enough, since nodes below the root keep at least two entries.
    if (m_root->count == 1 && m_root->level > 0) {
        CollisionTreeNode* old = m_root;
        m_root = old->entries[0].child;
        GiveNode(old);
    }
    return false;
}

bool CollisionTree::RemoveAnywhere(const CollisionRect& rect, CInstance* instance) {
    // An entry stored with this box lies below entries that contain the box, which prunes far
    // more than entries that merely meet it; a box that changed needs the walk of everything.
    if (!RemoveFrom(rect, instance, true)) return false;
    // The cover of the root meets every entry, so this pass prunes nothing.
    return Remove(CoverOf(m_root), instance);
}

int32_t CollisionTree::Search(const CollisionRect& rect, CollisionTreeVisit visit, void* context) const {
    SearchState s{visit, context, 0};
    // A depth rather than a flag, so that a search started from a callback does not clear the mark
    // of the outer one.
    ++m_searchDepth;
    SearchNode(m_root, rect, s);
    --m_searchDepth;
    return s.count;
}

int32_t CollisionTree::SearchLine(float x1, float y1, float x2, float y2, CollisionTreeVisit visit, void* context) const {
    // Rect_SegmentMeets rejects by x1 against the right side and x2 against the left, which is
    // wrong for a segment running right to left. Both coordinates are swapped so that it stays the
    // same segment.
    if (x2 < x1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    SearchState s{visit, context, 0};
    ++m_searchDepth;
    SearchLineNode(m_root, x1, y1, x2, y2, s);
    --m_searchDepth;
    return s.count;
}
