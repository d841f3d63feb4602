// Motion-planning grids (routes worked by hand and checked against a plain breadth-first search)
// and the straight and potential-field planners in a room with a solid wall.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <random>
#include <vector>

#include "CollisionWorldFixture.h"
#include "Files/Object/Instance_MotionPlan.h"

namespace {

// Drives the grid search and the step planners and compares the points they return with
// coordinates known in advance. The grid tests create a grid, block cells, search it and strip the
// route to bare positions, so that a whole route compares in one assertion. The step tests put a
// box 16 units square in front of a tall wall and follow both its position and its route. Grids
// and potential settings outlive a single test, so one fixture frees the grids afterwards and the
// other resets the settings beforehand.
struct Pt {
    float x, y;
    bool operator==(const Pt&) const = default;
};
std::vector<Pt> Points(const MotionRoute& r) {
    std::vector<Pt> out;
    for (const MotionPathPoint& p : r) out.push_back({p.x, p.y});
    return out;
}

class MotionGridTest : public testing::Test {
protected:
    void TearDown() override { MotionGrid_FreeAll(); }
};

TEST_F(MotionGridTest, HandWorkedRoutesOnAThreeByThreeGrid) {
    // Cells are 10 by 10 from the origin, so centres lie at 5, 15 and 25. The start (1, 1) falls
    // in cell (0, 0) and the goal (25, 25) in cell (2, 2). Routes keep the exact start and goal
    // and use centres only for the cells between.
    const int32_t g = MotionGrid_Create(0, 0, 3, 3, 10, 10);
    MotionRoute r;
    ASSERT_TRUE(MotionGrid_FindPath(g, &r, 1, 1, 25, 25, false));
    // Walked back from the goal left first: (1, 2), (0, 2), then up to (0, 1).
    EXPECT_EQ(Points(r), (std::vector<Pt>{{1, 1}, {5, 15}, {5, 25}, {15, 25}, {25, 25}}));
    ASSERT_TRUE(MotionGrid_FindPath(g, &r, 1, 1, 25, 25, true));
    EXPECT_EQ(Points(r), (std::vector<Pt>{{1, 1}, {15, 15}, {25, 25}}));
    ASSERT_TRUE(MotionGrid_FindPath(g, &r, 1, 1, 8, 8, false));
    EXPECT_EQ(Points(r), (std::vector<Pt>{{1, 1}, {8, 8}})) << "start and goal in one cell";
    ASSERT_TRUE(MotionGrid_FindPath(g, &r, 1, 1, 15, 5, false));
    EXPECT_EQ(r.size(), 2u) << "neighbouring cells: no centre between";
    for (const MotionPathPoint& p : r) EXPECT_EQ(p.speed, 100.0f);

    // A diagonal never cuts the corner of a blocked cell.
    MotionGrid_SetCell(g, 1, 0, -1);
    // The direct diagonal from (0, 0) to (1, 1) would brush the blocked cell (1, 0), so even with
    // diagonals allowed the route goes down, across twice and up again.
    ASSERT_TRUE(MotionGrid_FindPath(g, &r, 1, 1, 25, 5, true));
    EXPECT_EQ(Points(r), (std::vector<Pt>{{1, 1}, {5, 15}, {15, 15}, {25, 15}, {25, 5}}));
    // Blocked or unreachable goals leave the route as it was.
    const MotionRoute before = r;
    // With (1, 0) still blocked, these two close the whole middle column and cut the right one off
    // from the start.
    MotionGrid_SetCell(g, 1, 1, -1);
    MotionGrid_SetCell(g, 1, 2, -1);
    EXPECT_FALSE(MotionGrid_FindPath(g, &r, 1, 1, 25, 25, true));
    EXPECT_FALSE(MotionGrid_FindPath(g, &r, 1, 1, 15, 5, true));
    EXPECT_FALSE(MotionGrid_FindPath(g, &r, 1, 1, 35, 5, true)) << "goal outside the grid";
    EXPECT_EQ(Points(r), Points(before));
    // The search may leave no marks of its own in the cells, since a later search on the same grid
    // reads them again.
    for (int32_t x = 0; x < 3; ++x)
        for (int32_t y = 0; y < 3; ++y) EXPECT_LE(MotionGrid_GetCell(g, x, y), 0) << "cells hold only 0 and -1 after a search";
}

TEST_F(MotionGridTest, RouteLengthsMatchAPlainBreadthFirstSearch) {
    std::mt19937 rng(11);
    const int32_t w = 40, h = 30;
    const int32_t g = MotionGrid_Create(0, 0, w, h, 4, 4);
    // Cells may be drawn more than once, so at most 350 of the 1200 are blocked. The fixed seed
    // repeats the same map on each run.
    for (int32_t k = 0; k < 350; ++k) MotionGrid_SetCell(g, static_cast<int32_t>(rng() % w), static_cast<int32_t>(rng() % h), -1);
    // The random blocks may have hit the start cell, which both searches need free.
    MotionGrid_SetCell(g, 0, 0, 0);
    // Distances from cell (0, 0) with four neighbours.
    std::vector<int32_t> dist(static_cast<size_t>(w * h), -1);
    // Cells are numbered column by column as x * h + y. With h = 30, cell (2, 5) is 65, and 65 /
    // 30 and 65 % 30 give back 2 and 5.
    std::deque<int32_t> q{0};
    dist[0] = 0;
    while (!q.empty()) {
        const int32_t c = q.front();
        q.pop_front();
        const int32_t x = c / h, y = c % h;
        const int32_t nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& n : nb)
            if (n[0] >= 0 && n[0] < w && n[1] >= 0 && n[1] < h && MotionGrid_GetCell(g, n[0], n[1]) == 0 &&
                dist[static_cast<size_t>(n[0] * h + n[1])] < 0) {
                dist[static_cast<size_t>(n[0] * h + n[1])] = dist[static_cast<size_t>(c)] + 1;
                q.push_back(n[0] * h + n[1]);
            }
    }
    int32_t checked = 0;
    for (int32_t gx = 0; gx < w; gx += 3)
        for (int32_t gy = 0; gy < h; gy += 2) {
            MotionRoute r;
            // Blocked and unreachable cells both keep -1, and the planner must refuse both.
            const int32_t want = dist[static_cast<size_t>(gx * h + gy)];
            const bool found = MotionGrid_FindPath(g, &r, 1, 1, gx * 4 + 1, gy * 4 + 1, false);
            ASSERT_EQ(found, want >= 0) << gx << "," << gy;
            // A goal in the start cell has distance 0 but still yields two points, so the length
            // formula below doesn't hold for it.
            if (!found || want == 0) continue;
            // Start, one centre per cell between, goal; each step to a free neighbouring cell.
            ASSERT_EQ(static_cast<int32_t>(r.size()), want + 1) << gx << "," << gy;
            // The first and last points are the exact start and goal, not centres, so only the
            // points between are checked, and spacing only from the second centre on. Centres of
            // side-by-side cells are 4 apart along one axis, so a diagonal step would sum to 8.
            for (size_t k = 1; k + 1 < r.size(); ++k) {
                const int32_t cx = static_cast<int32_t>(r[k].x) / 4, cy = static_cast<int32_t>(r[k].y) / 4;
                EXPECT_EQ(MotionGrid_GetCell(g, cx, cy), 0);
                if (k > 1) {
                    EXPECT_EQ(std::fabs(r[k].x - r[k - 1].x) + std::fabs(r[k].y - r[k - 1].y), 4.0f);
                }
            }
            ++checked;
        }
    // Guards against a map so closed off that the loop would pass with hardly a route compared.
    EXPECT_GT(checked, 50);
}

TEST_F(MotionGridTest, RectanglesAndSizesThatMakeNoGrid) {
    const int32_t g = MotionGrid_Create(0, 0, 5, 5, 10, 10);
    // Sorted and clipped, x from -5 to 19 covers columns 0 and 1, and y from 9 to 30 covers rows 0
    // to 3.
    MotionGrid_SetRectangle(g, 19, 9, -5, 30, -1);  // corners in any order, x1 left of the grid
    for (int32_t x = 0; x < 5; ++x)
        for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(MotionGrid_GetCell(g, x, y), (x <= 1 && y <= 3) ? -1 : 0) << x << "," << y;
    MotionGrid_SetRectangle(g, 0, 40, 20, 40, -1);  // a right edge on a boundary takes the next column
    EXPECT_EQ(MotionGrid_GetCell(g, 2, 4), -1);
    EXPECT_EQ(MotionGrid_GetCell(g, 3, 4), 0);
    EXPECT_EQ(MotionGrid_GetCell(g, 9, 9), -1) << "outside reads as blocked";
    // A destroyed grid's id is taken again before the table grows.
    const int32_t h = MotionGrid_Create(0, 0, 2, 2, 1, 1);
    MotionGrid_Destroy(g);
    EXPECT_EQ(MotionGrid_Create(0, 0, 1, 1, 1, 1), g);
    EXPECT_EQ(MotionGrid_Create(0, 0, 1, 1, 1, 1), h + 1);
    // In turn: zero cell width, negative cell height, negative column count, and 65536 by 65536
    // cells, a product of 2^32 that doesn't fit in 32 bits.
    for (const auto& bad : std::vector<std::array<int32_t, 4>>{{5, 5, 0, 10}, {5, 5, 10, -1}, {-1, 5, 10, 10}, {1 << 16, 1 << 16, 1, 1}})
        EXPECT_EQ(MotionGrid_Create(0, 0, bad[0], bad[1], bad[2], bad[3]), -1);
    MotionRoute r;
    EXPECT_FALSE(MotionGrid_FindPath(77, &r, 0, 0, 1, 1, false)) << "an id naming no grid";
}

class MotionStepTest : public CollisionWorldTest {
protected:
    void SetUp() override {
        CollisionWorldTest::SetUp();
        g_PotentialSettings = PotentialSettings{};
        Object(0, kBoxSprite);
        Object(1, kBoxSprite, true);
        me = Place(100001, 0, 0, 0);
        wall = Place(100002, 1, 60, -40);  // 60..76 wide, -40..-24
        wall->imageYScale = 6.0f;          // -40..56 tall
        // The scale was written straight to the field, so the box is computed again before any
        // collision test relies on it.
        Compute_BoundingBox(wall, true);
        SetActive({me, wall});
    }
    CInstance* me = nullptr;
    CInstance* wall = nullptr;
};

TEST_F(MotionStepTest, DirectionsAndSettings) {
    // Angles are in degrees with y growing downwards: 0 points right, 90 up and 270 down. The
    // difference below goes the short way through 0, giving 20 rather than 340.
    EXPECT_EQ(Motion_PointDirection(0, 0, 0, 10), 270.0f);
    EXPECT_EQ(Motion_PointDirection(0, 0, 10, 0), 0.0f);
    EXPECT_EQ(Motion_PointDirection(0, 0, -10, 0), 180.0f);
    EXPECT_EQ(Motion_PointDirection(0, 0, 0, -10), 90.0f);
    EXPECT_EQ(Motion_DirectionDifference(350, 10), 20.0f);
    // Zeros are raised to 1 for the three numbers, while the flag is taken as given.
    Motion_SetPotentialSettings(0, 0, 0, false);
    EXPECT_EQ(g_PotentialSettings.maxRotation, 1.0f);
    EXPECT_EQ(g_PotentialSettings.rotationStep, 1.0f);
    EXPECT_EQ(g_PotentialSettings.lookAhead, 1.0f);
    EXPECT_FALSE(g_PotentialSettings.rotateOnSpot);
}

TEST_F(MotionStepTest, LinearStepsStopAtTheWall) {
    // The goal is 3 away and the step 5, so the instance lands on the goal instead of
    // overshooting.
    EXPECT_TRUE(Motion_LinearStep(me, 3, 0, 5, -3, false));
    EXPECT_EQ(me->x, 3);
    EXPECT_TRUE(Motion_LinearStep(me, 50, 0, 50, -3, false)) << "the goal is within one step, but blocked";
    EXPECT_EQ(me->x, 3);
    MotionRoute r;
    // From x = 3 in steps of 10 the box reaches 43, covering 43 to 59. The next step would cover
    // 53 to 69 and run into the wall at 60.
    EXPECT_FALSE(Motion_LinearPath(me, &r, 100, 0, 10, -3, false));
    EXPECT_EQ(me->x, 3) << "the path form puts the instance back";
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(r.back().x, 43) << "the route ends before the wall";
    EXPECT_TRUE(Motion_LinearPath(me, &r, 3, 0, 10, -3, false));
    EXPECT_EQ(r.size(), 2u) << "already at the goal: the position and the goal";
    EXPECT_FALSE(Motion_LinearPath(me, &r, 30, 0, 0, -3, false));
    // Non-solid instances block only when every instance counts.
    wall->instanceFlags &= ~INSTANCE_FLAG_SOLID;
    EXPECT_TRUE(Motion_LinearPath(me, &r, 100, 0, 10, -3, false));
    EXPECT_FALSE(Motion_LinearPath(me, &r, 100, 0, 10, -3, true));
    EXPECT_FALSE(Motion_LinearPath(me, &r, 100, 0, 10, 1, false)) << "an object target blocks, solid or not";
}

TEST_F(MotionStepTest, PotentialStepsTurnAroundTheWall) {
    MotionRoute r;
    EXPECT_FALSE(Motion_PotentialPath(me, &r, 120, 0, 4, 0.5f, -3, false));
    EXPECT_TRUE(r.empty()) << "a factor below 1 touches nothing";
    ASSERT_TRUE(Motion_PotentialPath(me, &r, 120, 0, 4, 4, -3, false));
    EXPECT_EQ(r.back().x, 120);
    EXPECT_EQ(me->x, 0);
    // Every point of the route is free of the wall.
    for (const MotionPathPoint& p : r) EXPECT_TRUE(Motion_IsFree(me, p.x, p.y, -3, false)) << p.x << "," << p.y;

    // Walled in on every side: the instance turns on the spot, or stays as it is.
    for (float y : {-40.0f, 40.0f}) Place(100100 + static_cast<int32_t>(y), 1, -40, y)->SetImageXScale(8.0f);
    Place(100200, 1, -40, 0);
    wall->SetPosition(20, -40);
    me->SetPosition(4, 4);
    me->direction = 0.0f;
    // The step fails and x stays at 4, yet the direction turns from 0 to 30. With turning on the
    // spot switched off, the same call leaves the direction alone too.
    EXPECT_FALSE(Motion_PotentialStep(me, 120, 4, 10, -3, false));
    EXPECT_EQ(me->direction, 30.0f);
    EXPECT_EQ(me->x, 4);
    g_PotentialSettings.rotateOnSpot = false;
    EXPECT_FALSE(Motion_PotentialStep(me, 120, 4, 10, -3, false));
    EXPECT_EQ(me->direction, 30.0f);
}

}  // namespace
