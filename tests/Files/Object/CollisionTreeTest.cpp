// The collision tree on its own: fake instance pointers stand for instances (the tree never reads
// them), checked against a brute-force list and a structural validator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "Files/Object/Collision_Tree.h"

namespace {

CInstance* Fake(uintptr_t n) { return reinterpret_cast<CInstance*>(n * 16 + 16); }

struct Collected {
    std::set<CInstance*> seen;
    int32_t stopAfter = -1;
};

bool Collect(CInstance* i, void* ctx) {
    auto* c = static_cast<Collected*>(ctx);
    c->seen.insert(i);
    return c->stopAfter < 0 || static_cast<int32_t>(c->seen.size()) < c->stopAfter;
}

// Levels step down by one, every non-root node holds 2..6 entries, inner rectangles are exactly
// the covers of their children; returns the leaf entries.
void Validate(const CollisionTreeNode* n, bool root, std::multiset<CInstance*>* leaves) {
    ASSERT_LE(n->count, kCollisionTreeMaxEntries);
    if (!root) {
        ASSERT_GE(n->count, kCollisionTreeMinEntries);
    }
    for (int32_t k = 0; k < n->count; ++k) {
        const CollisionTreeEntry& e = n->entries[k];
        if (n->level == 0) {
            leaves->insert(e.instance);
            continue;
        }
        ASSERT_EQ(e.child->level, n->level - 1);
        const CollisionRect c = CollisionTree::CoverOf(e.child);
        ASSERT_TRUE(c.minX == e.rect.minX && c.minY == e.rect.minY && c.maxX == e.rect.maxX && c.maxY == e.rect.maxY)
            << "inner rectangle is not the cover of its child at level " << n->level;
        Validate(e.child, false, leaves);
    }
}

CollisionRect RandomRect(std::mt19937& rng, float world, float maxSize) {
    std::uniform_real_distribution<float> pos(0.0f, world), size(0.0f, maxSize);
    const float x = std::floor(pos(rng)), y = std::floor(pos(rng));
    return {x, y, x + std::floor(size(rng)), y + std::floor(size(rng))};
}

TEST(CollisionTree, MatchesBruteForceOverRandomInsertsMovesRemovalsAndQueries) {
    for (uint32_t seed : {1u, 7u, 42u}) {
        std::mt19937 rng(seed);
        CollisionTree tree;
        std::map<CInstance*, CollisionRect> truth;
        uintptr_t next = 0;
        for (int step = 0; step < 3000; ++step) {
            const int op = static_cast<int>(rng() % 10);
            if (op < 4 || truth.empty()) {
                CInstance* i = Fake(next++);
                truth[i] = RandomRect(rng, 500.0f, 40.0f);
                tree.Insert(truth[i], i, nullptr, 0);
            } else if (op < 7) {
                auto it = std::next(truth.begin(), static_cast<long>(rng() % truth.size()));
                // Moves remove by the box the entry was stored with.
                ASSERT_FALSE(tree.RemoveAnywhere(it->second, it->first));
                it->second = RandomRect(rng, 500.0f, 40.0f);
                tree.Insert(it->second, it->first, nullptr, 0);
            } else if (op < 8) {
                auto it = std::next(truth.begin(), static_cast<long>(rng() % truth.size()));
                // Half the removals give a stale box, which the search over the whole tree still finds.
                const CollisionRect stale = rng() % 2 ? RandomRect(rng, 500.0f, 5.0f) : it->second;
                ASSERT_FALSE(tree.RemoveAnywhere(stale, it->first));
                truth.erase(it);
            } else {
                const CollisionRect q = RandomRect(rng, 500.0f, 120.0f);
                Collected got;
                const int32_t count = tree.Search(q, Collect, &got);
                std::set<CInstance*> want;
                for (const auto& [i, r] : truth)
                    if (CollisionRect_Overlaps(q, r)) want.insert(i);
                ASSERT_EQ(got.seen, want) << "seed " << seed << " step " << step;
                ASSERT_EQ(count, static_cast<int32_t>(want.size()));
            }
            if (step % 97 == 0) {
                std::multiset<CInstance*> leaves;
                Validate(tree.Root(), true, &leaves);
                ASSERT_EQ(leaves.size(), truth.size());
                for (const auto& [i, r] : truth) ASSERT_EQ(leaves.count(i), 1u);
            }
        }
        // Emptied, the tree is one leaf again and every node went back to the pool.
        for (const auto& [i, r] : truth) ASSERT_FALSE(tree.RemoveAnywhere(r, i));
        EXPECT_EQ(tree.RootLevel(), 0);
        EXPECT_EQ(tree.Root()->count, 0);
        EXPECT_EQ(tree.NodesInUse(), 1);
    }
}

TEST(CollisionTree, SplitsAtTheSeventhEntryAndCollapsesBackWhenEmptied) {
    CollisionTree tree;
    for (uintptr_t k = 0; k < 6; ++k) tree.Insert({k * 10.0f, 0, k * 10.0f + 5, 5}, Fake(k), nullptr, 0);
    EXPECT_EQ(tree.RootLevel(), 0);
    tree.Insert({60, 0, 65, 5}, Fake(6), nullptr, 0);
    ASSERT_EQ(tree.RootLevel(), 1);
    ASSERT_EQ(tree.Root()->count, 2);
    for (int32_t k = 0; k < 2; ++k) EXPECT_GE(tree.Root()->entries[k].child->count, kCollisionTreeMinEntries);
    // Removing down to one entry under the root condenses and collapses the root.
    for (uintptr_t k = 0; k < 5; ++k) ASSERT_FALSE(tree.RemoveAnywhere({k * 10.0f, 0, k * 10.0f + 5, 5}, Fake(k)));
    EXPECT_EQ(tree.RootLevel(), 0);
    EXPECT_EQ(tree.Root()->count, 2);
    EXPECT_TRUE(tree.Remove({0, 0, 1, 1}, Fake(99))) << "an instance that is not there reports not found";
}

TEST(CollisionTree, SearchCountsStopsAndTouchingEdgesOverlap) {
    CollisionTree tree;
    for (uintptr_t k = 0; k < 20; ++k) tree.Insert({0, 0, 10, 10}, Fake(k), nullptr, 0);
    tree.Insert({10, 10, 20, 20}, Fake(100), nullptr, 0);
    Collected first;
    first.stopAfter = 1;
    EXPECT_EQ(tree.Search({0, 0, 1, 1}, Collect, &first), 1) << "a callback that stops at once counts one";
    EXPECT_EQ(tree.Search({20, 20, 30, 30}, nullptr, nullptr), 1) << "touching corners overlap";
    EXPECT_EQ(tree.Search({21, 0, 30, 30}, nullptr, nullptr), 0);
}

TEST(CollisionTree, LineSearchFindsTheSameBoxesInEitherDirection) {
    CollisionTree tree;
    // Boxes on a diagonal band and off it.
    for (uintptr_t k = 0; k < 30; ++k) {
        const float p = static_cast<float>(k) * 10.0f;
        tree.Insert({p, p, p + 4, p + 4}, Fake(k), nullptr, 0);
        tree.Insert({p, p + 40, p + 4, p + 44}, Fake(100 + k), nullptr, 0);
    }
    struct Case {
        float x1, y1, x2, y2;
        int32_t hits;
    };
    for (const Case& c : {Case{0, 0, 300, 300, 30}, Case{2, 50, 2, 0, 2}, Case{-10, 2, 400, 2, 1}, Case{0, 20, 20, 0, 1}}) {
        Collected a, b;
        EXPECT_EQ(tree.SearchLine(c.x1, c.y1, c.x2, c.y2, Collect, &a), c.hits) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
        tree.SearchLine(c.x2, c.y2, c.x1, c.y1, Collect, &b);
        EXPECT_EQ(a.seen, b.seen);
    }
    // Integer pixel edges: a box's right limit is widened by one.
    EXPECT_TRUE(Rect_SegmentMeets({0, 0, 4, 4}, 4.5f, -5, 4.5f, 10));
    EXPECT_FALSE(Rect_SegmentMeets({0, 0, 4, 4}, 5.0f, -5, 5.0f, 10));
}

}  // namespace
