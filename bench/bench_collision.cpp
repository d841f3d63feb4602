// The collision tree against Boost.Geometry's R-tree (same quadratic split, 6 and 2 entries) on
// the same boxes, rectangle list queries through the tree against a walk, a frame of moving
// instances with a Collision event, and grid routes against Boost Graph's breadth-first search.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/breadth_first_search.hpp>
#include <boost/graph/visitors.hpp>

#include <random>
#include <vector>

#include "BenchRatio.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Object/Collision_Query.h"
#include "Files/Object/Collision_Step.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_MotionPlan.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<float, 2, bg::cs::cartesian>;
using BBox = bg::model::box<BPoint>;
using BValue = std::pair<BBox, uintptr_t>;
using BTree = bgi::rtree<BValue, bgi::quadratic<6, 2>>;

// Corners are drawn over this span on both axes, and boxes grow up to 32 further, so a box may
// reach past 4000.
constexpr float kWorld = 4000.0f;

// One data set, read by the tree and the Boost benchmarks alike, so that both sides do the same
// work on the same numbers.
struct Boxes {
    std::vector<CollisionRect> rects;
    std::vector<CollisionRect> moved;  // the new boxes of the moving tenth, frame after frame
    std::vector<CollisionRect> queries;
};

// Boxes for a count are made once from a fixed seed and then handed out again, so every benchmark
// with that count sees the same data. The reference points into the vector: a later call with a
// new count may move the elements, so take it once per run, as the benchmarks do.
const Boxes& MakeBoxes(int32_t n) {
    static std::vector<std::pair<int32_t, Boxes>> made;
    for (auto& [count, b] : made)
        if (count == n) return b;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(0.0f, kWorld), size(4.0f, 32.0f);
    Boxes b;
    // The corner is drawn before the size, and the braces evaluate from left to right, so the
    // order of the draws is fixed: x, y, width, height.
    auto box = [&] {
        const float x = pos(rng), y = pos(rng);
        return CollisionRect{x, y, x + size(rng), y + size(rng)};
    };
    for (int32_t k = 0; k < n; ++k) b.rects.push_back(box());
    // A tenth of the count: 10000 boxes give 1000 moved ones. A count below 10 gives none, and the
    // move loops then do nothing.
    for (int32_t k = 0; k < n / 10; ++k) b.moved.push_back(box());
    for (int32_t k = 0; k < 1000; ++k) {
        const float x = pos(rng), y = pos(rng);
        // Query windows are a fixed 64 by 64, at least twice the side of the largest box.
        b.queries.push_back({x, y, x + 64.0f, y + 64.0f});
    }
    made.push_back({n, std::move(b)});
    return made.back().second;
}

CInstance* Key(size_t k) { return reinterpret_cast<CInstance*>((k + 1) * 16); }
BBox ToBoost(const CollisionRect& r) { return BBox(BPoint(r.minX, r.minY), BPoint(r.maxX, r.maxY)); }

// Search callback that only counts. It ignores the instance, as the pointers from Key require, and
// ctx must point to an int64_t.
bool Count(CInstance*, void* ctx) {
    ++*static_cast<int64_t*>(ctx);
    return true;
}

// One frame: a tenth of the boxes move (remove by the old box, insert the new), then 1000
// rectangle queries; the build is timed separately.
void BM_TreeFrame(benchmark::State& state) {
    const Boxes& b = MakeBoxes(static_cast<int32_t>(state.range(0)));
    CollisionTree tree;
    std::vector<CollisionRect> now = b.rects;
    // The first fill happens before the timed loop, so a frame measures moves and queries on a
    // full tree.
    for (size_t k = 0; k < now.size(); ++k) tree.Insert(now[k], Key(k), nullptr, 0);
    size_t step = 0;
    int64_t hits = 0;
    for (auto _ : state) {
        for (size_t m = 0; m < b.moved.size(); ++m) {
            // Picks every tenth box and shifts the choice by one each frame. With 10000 boxes,
            // frame 0 moves 0, 10, ... 9990 and frame 3 moves 3, 13, ... 9993, so no box moves
            // twice in one frame.
            const size_t k = (m * 10 + step) % now.size();
            // The removal is given the box under which the key was inserted, so it has to come
            // before now[k] is overwritten.
            tree.RemoveAnywhere(now[k], Key(k));
            // The new box also depends on the frame: with 1000 moved boxes, m = 999 takes entry
            // 999 in frame 0 and entry 0 in frame 1.
            now[k] = b.moved[(m + step) % b.moved.size()];
            tree.Insert(now[k], Key(k), nullptr, 0);
        }
        for (const CollisionRect& q : b.queries) tree.Search(q, Count, &hits);
        ++step;
    }
    benchmark::DoNotOptimize(hits);
}

// Follows BM_TreeFrame step by step, with the same choice of boxes and the same queries; a change
// to one loop must be made in the other, or the ratio compares different work.
void BM_BoostFrame(benchmark::State& state) {
    const Boxes& b = MakeBoxes(static_cast<int32_t>(state.range(0)));
    BTree tree;
    std::vector<CollisionRect> now = b.rects;
    for (size_t k = 0; k < now.size(); ++k) tree.insert({ToBoost(now[k]), k});
    size_t step = 0;
    int64_t hits = 0;
    std::vector<BValue> out;
    for (auto _ : state) {
        for (size_t m = 0; m < b.moved.size(); ++m) {
            const size_t k = (m * 10 + step) % now.size();
            // Boost removes a value equal to the one given, box and index together, which is why
            // now must hold exactly what was inserted last.
            tree.remove(BValue{ToBoost(now[k]), k});
            now[k] = b.moved[(m + step) % b.moved.size()];
            tree.insert({ToBoost(now[k]), k});
        }
        for (const CollisionRect& q : b.queries) {
            // Clearing keeps the capacity, so after the first queries the vector seldom has to
            // allocate.
            out.clear();
            tree.query(bgi::intersects(ToBoost(q)), std::back_inserter(out));
            hits += static_cast<int64_t>(out.size());
        }
        ++step;
    }
    benchmark::DoNotOptimize(hits);
}

void BM_TreeBuild(benchmark::State& state) {
    const Boxes& b = MakeBoxes(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        // The tree is created and destroyed inside the loop, so a round covers the inserts and the
        // teardown; BM_BoostBuild does the same.
        CollisionTree tree;
        for (size_t k = 0; k < b.rects.size(); ++k) tree.Insert(b.rects[k], Key(k), nullptr, 0);
        benchmark::DoNotOptimize(tree.RootLevel());
    }
}

void BM_BoostBuild(benchmark::State& state) {
    const Boxes& b = MakeBoxes(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        BTree tree;
        for (size_t k = 0; k < b.rects.size(); ++k) tree.insert({ToBoost(b.rects[k]), k});
        benchmark::DoNotOptimize(tree.size());
    }
}

// The argument becomes part of the benchmark's name, as in BM_TreeBuild/10000. The function main
// looks results up by that name, so its lists of sizes must match these.
BENCHMARK(BM_TreeBuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostBuild)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeFrame)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostFrame)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// --- A room of instances ---

struct World {
    // The sprite, object and room are members, while global tables and Run_Room hold their
    // addresses. A World must therefore stay in place while in use, and only one can be current at
    // a time.
    CSprite sprite;
    CObjectDef object{0, "obj_box", nullptr};
    CRoom room;
    // Owned here: made with new in the constructor and deleted in the destructor.
    std::vector<CInstance*> instances;

    World(int32_t n, bool collisionEvent) {
        g_GC.enabled = false;
        sprite.width = sprite.height = 16;
        // The right and bottom edges are the last pixel counted from 0, hence 15 for a sprite 16
        // wide.
        sprite.bboxRight = sprite.bboxBottom = 15;
        sprite.frameCount = 1;
        sprite.collisionKind = COLLISION_BOX;
        Sprite_SetEntry(0, &sprite);
        object.sprite = 0;
        if (collisionEvent) {
            // Event number 0 is also the index of the one object in the room, so the instances
            // collide with their own kind.
            object.SetEvent(kEventType_Collision, 0, new CEvent(nullptr, 0));
            object.SetHasCollisionEvents();
        }
        ObjectDef_Add(&object);
        room.width = room.height = 4000;
        Run_Room = &room;
        std::mt19937 rng(9);
        for (int32_t k = 0; k < n; ++k) {
            auto* i = new CInstance(static_cast<float>(rng() % 4000), static_cast<float>(rng() % 4000), INSTANCE_ID_BASE + k, 0, true);
            i->RegisterId();
            // The remainder is cast to a signed type before 2 is taken off, since an unsigned 0 -
            // 2 would wrap to a huge number. Speeds run from -2 to 2, so some instances stand
            // still.
            i->hspeed = static_cast<float>(static_cast<int32_t>(rng() % 5) - 2);
            i->vspeed = static_cast<float>(static_cast<int32_t>(rng() % 5) - 2);
            // Appends to the active list: the new instance ends the chain, and the one before it,
            // if there is one, is linked to it.
            i->nextActive = nullptr;
            if (!instances.empty()) instances.back()->nextActive = i;
            instances.push_back(i);
            Compute_BoundingBox(i, true);
        }
        // The head is set after the loop, when the chain is complete; a room without instances
        // gets a null head.
        g_ActiveInstances = {true, instances.empty() ? nullptr : instances[0]};
    }
    // The body runs before the members are destroyed, so the globals let go of the sprite, object
    // and room while these still exist, and the next World starts from cleared tables.
    ~World() {
        for (CInstance* i : instances) delete i;
        CollisionTree_Drop();
        CollisionTreeMode = false;
        g_ActiveInstances = {false, nullptr};
        Run_Room = nullptr;
        ObjectDef_Clear();
        Sprite_ClearTable();
    }
};

void BM_RectangleList(benchmark::State& state) {
    World w(static_cast<int32_t>(state.range(0)), false);
    CollisionHits hits;
    // The same seed as in BM_RectangleListWalk, so both ask about the same run of rectangles.
    std::mt19937 rng(2);
    for (auto _ : state) {
        const float x = static_cast<float>(rng() % 4000), y = static_cast<float>(rng() % 4000);
        hits.clear();
        Command_CollisionRectangle(nullptr, x, y, x + 200.0f, y + 200.0f, 0, false, false, &hits);
        benchmark::DoNotOptimize(hits.size());
    }
}

// The same question answered by a walk over every instance of the object.
void BM_RectangleListWalk(benchmark::State& state) {
    World w(static_cast<int32_t>(state.range(0)), false);
    CollisionHits hits;
    std::mt19937 rng(2);
    for (auto _ : state) {
        const float x = static_cast<float>(rng() % 4000), y = static_cast<float>(rng() % 4000);
        hits.clear();
        for (CInstance* i : w.instances)
            if (i->CollisionRectangle(x, y, x + 200.0f, y + 200.0f, false)) hits.push_back(i);
        benchmark::DoNotOptimize(hits.size());
    }
}

BENCHMARK(BM_RectangleList)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RectangleListWalk)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Every instance moves each frame, then the collision step runs (events without code).
void BM_CollisionFrame(benchmark::State& state) {
    World w(static_cast<int32_t>(state.range(0)), true);
    // One untimed call first, so that whatever the first step has to set up stays out of the
    // measured frames.
    HandleCollision();
    for (auto _ : state) {
        for (CInstance* i : w.instances) {
            i->xprevious = i->x;
            i->yprevious = i->y;
            float nx = i->x + i->hspeed, ny = i->y + i->vspeed;
            // An instance that would leave the room keeps its place on that axis for one frame and
            // turns round. At x = 3999 with speed 2, nx would be 4001, so it stays at 3999, and
            // the next frame takes it to 3997.
            if (nx < 0 || nx > 4000) i->hspeed = -i->hspeed, nx = i->x;
            if (ny < 0 || ny > 4000) i->vspeed = -i->vspeed, ny = i->y;
            i->SetPosition(nx, ny);
        }
        HandleCollision();
    }
    // The count comes from the last step alone; it is not a sum or a mean over the frames.
    state.counters["pairs"] = Collision_LastPairCount();
}
BENCHMARK(BM_CollisionFrame)->Arg(10000)->Unit(benchmark::kMillisecond);

// --- Grid routes ---

int32_t MakeGrid(int32_t side) {
    // Cells are 1 by 1 from the origin, so a position and its cell number agree, and side - 1
    // addresses the last cell.
    const int32_t g = MotionGrid_Create(0, 0, side, side, 1, 1);
    std::mt19937 rng(4);
    // A fifth of the cells blocked, the corners kept free.
    for (int32_t k = 0; k < side * side / 5; ++k) MotionGrid_SetCell(g, static_cast<int32_t>(rng() % side), static_cast<int32_t>(rng() % side), -1);
    // Must follow the random loop, which may have blocked either corner; BM_GridPath starts in one
    // and ends in the other.
    MotionGrid_SetCell(g, 0, 0, 0);
    MotionGrid_SetCell(g, side - 1, side - 1, 0);
    return g;
}

void BM_GridPath(benchmark::State& state) {
    const int32_t side = static_cast<int32_t>(state.range(0));
    const int32_t g = MakeGrid(side);
    MotionRoute route;
    for (auto _ : state) benchmark::DoNotOptimize(MotionGrid_FindPath(g, &route, 0, 0, side - 1, side - 1, false));
    MotionGrid_FreeAll();
}

void BM_BoostGraphBfs(benchmark::State& state) {
    const int32_t side = static_cast<int32_t>(state.range(0));
    const int32_t g = MakeGrid(side);
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS>;
    // Every cell gets a vertex, numbered x * side + y; blocked cells simply have no edges.
    Graph graph(static_cast<size_t>(side * side));
    for (int32_t x = 0; x < side; ++x)
        for (int32_t y = 0; y < side; ++y) {
            if (MotionGrid_GetCell(g, x, y) != 0) continue;
            // Looking only at the next column and the next row joins each open pair once, which is
            // enough in an undirected graph. With side 50, cell (1, 2) is vertex 52 and its
            // neighbours are 102 and 53.
            if (x + 1 < side && MotionGrid_GetCell(g, x + 1, y) == 0) boost::add_edge(x * side + y, (x + 1) * side + y, graph);
            if (y + 1 < side && MotionGrid_GetCell(g, x, y + 1) == 0) boost::add_edge(x * side + y, x * side + y + 1, graph);
        }
    std::vector<int32_t> dist(static_cast<size_t>(side * side));
    for (auto _ : state) {
        // The distances are cleared each round because the visitor writes only vertices it
        // reaches, as the parent's distance plus one; the start is never written and must be 0.
        std::fill(dist.begin(), dist.end(), 0);
        boost::breadth_first_search(graph, boost::vertex(0, graph),
                                    boost::visitor(boost::make_bfs_visitor(boost::record_distances(dist.data(), boost::on_tree_edge()))));
        // The last entry is the far corner: with side 50, 49 * 50 + 49 = 2499. The search does not
        // stop there but covers all that can be reached from vertex 0.
        benchmark::DoNotOptimize(dist.back());
    }
    MotionGrid_FreeAll();
}

BENCHMARK(BM_GridPath)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoostGraphBfs)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return RunBenchmarksWithRatios(argc, argv, [](const RatioReporter& r) {
        for (const char* n : {"10000", "100000"}) {
            const std::string s = n;
            // The names must equal the registered ones with their argument, here
            // BM_TreeBuild/10000. The label is a temporary string, which lives until the call
            // returns.
            r.PrintRatio(("tree build / Boost R-tree build, " + s).c_str(), "BM_TreeBuild/" + s, "BM_BoostBuild/" + s);
            r.PrintRatio(("tree frame / Boost R-tree frame, " + s).c_str(), "BM_TreeFrame/" + s, "BM_BoostFrame/" + s);
        }
        for (const char* n : {"100", "1000", "10000"}) {
            const std::string s = n;
            r.PrintRatio(("collision_rectangle_list / walk, " + s).c_str(), "BM_RectangleList/" + s, "BM_RectangleListWalk/" + s);
        }
        for (const char* n : {"50", "100", "200", "400"}) {
            const std::string s = n;
            r.PrintRatio(("mp_grid_path / Boost Graph BFS, " + s).c_str(), "BM_GridPath/" + s, "BM_BoostGraphBfs/" + s);
        }
    });
}
