/*
 * Plans motion in two ways: by searching a grid of cells for a route, and by moving an instance
 * towards a goal one step at a time. Grids live in a table whose index is the id callers hold. A
 * search writes its distances into the grid itself, walks them back from the goal, and zeroes them
 * again before it returns. The path forms run the same step functions on the real instance, record
 * where it goes and then put it back. The potential steps share one set of global settings.
 */
#include "Files/Object/Instance_MotionPlan.h"

#include <algorithm>
#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/Object/Collision_Query.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_Motion.h"
#include "Files/Sprite/Sprite_Class.h"

PotentialSettings g_PotentialSettings;

namespace {

// Owns the grids. A destroyed grid leaves a null entry, so the ids of the others stay valid and a
// later create can fill the gap.
std::vector<CMotionGrid*> s_grids;
// The search queue, kept between searches so that it only grows.
struct QueuedCell {
    int32_t x, y;
};
// After a search this also lists the cells that hold a distance, which MotionGrid_FindPath uses to
// clean the grid.
std::vector<QueuedCell> s_queue;

// The neighbours of the walk back: left, right, up, down, then the diagonals with the two
// orthogonal neighbours (indices into the first four) they pass between.
struct Step {
    int32_t dx, dy, via1, via2;
};
// The first four have no via cells, and their -1 entries are not read because the corner test
// starts at index 4.
constexpr Step kWalk[8] = {{-1, 0, -1, -1}, {1, 0, -1, -1}, {0, -1, -1, -1}, {0, 1, -1, -1},
                           {-1, 1, 0, 3},   {1, 1, 1, 3},   {-1, -1, 0, 2},  {1, -1, 1, 2}};

// Spreads outwards from the start, writing 1 there and w + 1 into the free neighbours of a cell
// holding w. Only a 0 counts as free, so blocked cells and cells already reached are both passed
// over. It ends when the goal is taken from the queue, or returns false once the queue runs dry.
// The distances stay in the grid for WalkBack.
bool Flood(CMotionGrid& g, int32_t sx, int32_t sy, int32_t gx, int32_t gy, bool diagonal) {
    const int32_t rows = g.rows;
    g.Cell(sx, sy) = 1;
    s_queue.clear();
    s_queue.push_back({sx, sy});
    for (size_t head = 0; head < s_queue.size(); ++head) {
        // Copied rather than referenced, because the pushes below can move the queue's storage.
        const QueuedCell m = s_queue[head];
        if (m.x == gx && m.y == gy) return true;
        // The cell's column, so that neighbours are found by offsets rather than divisions.
        int32_t* at = &g.Cell(m.x, m.y);
        const int32_t w = *at;
        // Which neighbours are free is decided before any is written.
        const bool l = m.x > 0 && at[-rows] == 0, r = m.x + 1 < g.columns && at[rows] == 0;
        const bool u = m.y > 0 && at[-1] == 0, d = m.y + 1 < rows && at[1] == 0;
        bool dl = false, ul = false, dr = false, ur = false;
        if (diagonal) {
            // A diagonal needs both cells beside it free as well, so a route does not cut a
            // blocked corner. The tests of l and d also keep the offset inside the grid.
            dl = l && d && at[1 - rows] == 0;
            ul = l && u && at[-1 - rows] == 0;
            dr = r && d && at[1 + rows] == 0;
            ur = r && u && at[-1 + rows] == 0;
        }
        // Columns lie rows entries apart: with 10 rows, the cell to the right is at +10 and the
        // one below at +1. The value is written on queueing, so no cell is queued twice.
        auto reach = [&](bool ok, int32_t dx, int32_t dy) {
            if (!ok) return;
            at[dx * rows + dy] = w + 1;
            s_queue.push_back({m.x + dx, m.y + dy});
        };
        reach(l, -1, 0), reach(r, 1, 0), reach(u, 0, -1), reach(d, 0, 1);
        reach(dl, -1, 1), reach(ul, -1, -1), reach(dr, 1, 1), reach(ur, 1, -1);
    }
    return false;
}

// Follows falling distances from the goal to the start and appends the centre of each cell between
// them, so the points come out in reverse. A goal holding 5 leads to a 4, then 3, 2 and the
// start's 1. Neither end cell adds its centre, since the caller adds the exact end points.
void WalkBack(const CMotionGrid& g, MotionRoute* route, int32_t sx, int32_t sy, int32_t gx, int32_t gy, bool diagonal) {
    int32_t x = gx, y = gy;
    while (x != sx || y != sy) {
        const int32_t w = g.CellAt(x, y);
        bool moved = false;
        for (int k = 0; k < (diagonal ? 8 : 4) && !moved; ++k) {
            // The first match wins, so a straight move is preferred to a diagonal one of equal
            // distance.
            const Step& s = kWalk[k];
            const int32_t nx = x + s.dx, ny = y + s.dy;
            if (!g.Inside(nx, ny) || g.CellAt(nx, ny) != w - 1) continue;
            // The same corner rule as in the flood, but here the side cells may hold distances, so
            // only negative ones refuse the move.
            if (k >= 4 && (g.CellAt(x + kWalk[s.via1].dx, y) < 0 || g.CellAt(x, y + kWalk[s.via2].dy) < 0)) continue;
            x = nx;
            y = ny;
            moved = true;
        }
        // The flood gives every reached cell a neighbour one step nearer; stop safely if not.
        if (!moved) break;
        // With left 0 and a cell width of 32, column 2 gives 0 + 64 + 16 = 80.
        if (x != sx || y != sy)
            route->push_back({static_cast<float>(g.left) + static_cast<float>(x * g.cellWidth) + static_cast<float>(g.cellWidth) * 0.5f,
                              static_cast<float>(g.top) + static_cast<float>(y * g.cellHeight) + static_cast<float>(g.cellHeight) * 0.5f,
                              100.0f});
    }
}

float Distance(float x1, float y1, float x2, float y2) { return std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1)); }

float Reduce(float d) {
    // fmod keeps the sign of its argument, so -30 stays -30 here and becomes 330 below.
    d = std::fmod(d, 360.0f);
    return d < 0.0f ? d + 360.0f : d;
}

// Puts the instance back where a path form found it.
class SavedPlace {
public:
    explicit SavedPlace(CInstance* i) : m_i(i), m_x(i->x), m_y(i->y), m_dir(i->direction) {}
    // Runs on every return of a path form, including the failures.
    ~SavedPlace() {
        m_i->SetPosition(m_x, m_y);
        m_i->SetDirection(m_dir);
    }
    // A copy would put the instance back a second time, at a moment nobody chose.
    SavedPlace(const SavedPlace&) = delete;
    SavedPlace& operator=(const SavedPlace&) = delete;

private:
    CInstance* m_i;
    float m_x, m_y, m_dir;
};

}  // namespace

// --- Grids ---

CMotionGrid::CMotionGrid(int32_t left_, int32_t top_, int32_t columns_, int32_t rows_, int32_t cellWidth_, int32_t cellHeight_)
    : left(left_), top(top_), cellWidth(cellWidth_), cellHeight(cellHeight_), columns(columns_), rows(rows_),
      cells(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), 0) {}

int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight) {
    if (cellWidth <= 0 || cellHeight <= 0 || columns < 0 || rows < 0) return -1;
    // Widened before multiplying, since the product of two large 32-bit counts would overflow and
    // could pass the limit.
    if (static_cast<int64_t>(columns) * rows > kMotionGridMaxCells) return -1;
    auto* g = new CMotionGrid(left, top, columns, rows, cellWidth, cellHeight);
    // The lowest empty slot is reused: after grid 1 of 0, 1 and 2 is destroyed, the next one made
    // gets id 1.
    for (size_t k = 0; k < s_grids.size(); ++k)
        if (s_grids[k] == nullptr) {
            s_grids[k] = g;
            return static_cast<int32_t>(k);
        }
    s_grids.push_back(g);
    return static_cast<int32_t>(s_grids.size() - 1);
}

CMotionGrid* MotionGrid_Get(int32_t id) {
    return id >= 0 && static_cast<size_t>(id) < s_grids.size() ? s_grids[static_cast<size_t>(id)] : nullptr;
}

void MotionGrid_Destroy(int32_t id) {
    if (MotionGrid_Get(id) == nullptr) return;
    delete s_grids[static_cast<size_t>(id)];
    s_grids[static_cast<size_t>(id)] = nullptr;
}

void MotionGrid_FreeAll() {
    // Deleting the null entries of destroyed grids does nothing. Clearing the table makes ids
    // start from 0 again.
    for (CMotionGrid* g : s_grids) delete g;
    s_grids.clear();
}

// Either output may be null. The last id is -1 when no grid exists, and the table count includes
// empty slots.
int32_t MotionGrid_CountExisting(int32_t* lastId, int32_t* tableCount) {
    int32_t n = 0, last = -1;
    for (size_t k = 0; k < s_grids.size(); ++k)
        if (s_grids[k] != nullptr) {
            ++n;
            last = static_cast<int32_t>(k);
        }
    if (lastId != nullptr) *lastId = last;
    if (tableCount != nullptr) *tableCount = static_cast<int32_t>(s_grids.size());
    return n;
}

void MotionGrid_ClearAll(int32_t id) {
    if (CMotionGrid* g = MotionGrid_Get(id)) std::fill(g->cells.begin(), g->cells.end(), 0);
}

void MotionGrid_SetCell(int32_t id, int32_t x, int32_t y, int32_t value) {
    CMotionGrid* g = MotionGrid_Get(id);
    if (g != nullptr && g->Inside(x, y)) g->Cell(x, y) = value;
}

// An unknown id or a cell outside gives -1, the same value as a blocked cell.
int32_t MotionGrid_GetCell(int32_t id, int32_t x, int32_t y) {
    const CMotionGrid* g = MotionGrid_Get(id);
    return (g != nullptr && g->Inside(x, y)) ? g->CellAt(x, y) : -1;
}

void MotionGrid_SetRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value) {
    CMotionGrid* g = MotionGrid_Get(id);
    if (g == nullptr) return;
    // 64-bit so that room coordinates far outside the grid cannot overflow.
    const int64_t c0 = std::max<int64_t>(0, (static_cast<int64_t>(std::min(x1, x2)) - g->left) / g->cellWidth);
    // Both edges are inclusive. With left 0 and width 32, x from 40 to 100 covers columns 1 to 3.
    // When the rectangle lies beyond the grid the first index exceeds the last and the loops do
    // nothing.
    const int64_t c1 = std::min<int64_t>(g->columns - 1, (static_cast<int64_t>(std::max(x1, x2)) - g->left) / g->cellWidth);
    const int64_t r0 = std::max<int64_t>(0, (static_cast<int64_t>(std::min(y1, y2)) - g->top) / g->cellHeight);
    const int64_t r1 = std::min<int64_t>(g->rows - 1, (static_cast<int64_t>(std::max(y1, y2)) - g->top) / g->cellHeight);
    for (int64_t x = c0; x <= c1; ++x)
        for (int64_t y = r0; y <= r1; ++y) g->Cell(static_cast<int32_t>(x), static_cast<int32_t>(y)) = value;
}

void MotionGrid_AddInstance(int32_t id, CInstance* i, bool precise) {
    CMotionGrid* g = MotionGrid_Get(id);
    if (g == nullptr || i == nullptr) return;
    // The cell range is taken from the bounding box, so a stale one has to be recomputed first.
    if ((i->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) Compute_BoundingBox(i, false);
    // Pulls the edges in slightly so that a box ending exactly on a cell border does not block the
    // next cell: a right edge of 64 with cells 32 wide gives column 1, not 2. Inclusive integer
    // edges need no such margin.
    const float e = Collision_IntegerBounds() ? 0.0f : 0.0001f;
    const float cw = static_cast<float>(g->cellWidth), ch = static_cast<float>(g->cellHeight);
    const float l = static_cast<float>(g->left), t = static_cast<float>(g->top);
    // Clamped as floats before the truncation, so that far-away boxes cannot overflow.
    auto cell = [](float v, float hi) { return Real_ToIntSaturated<int32_t>(std::clamp(v, -1.0f, hi + 1.0f)); };
    const int32_t c0 = std::max(0, cell((i->bboxLeft + e - l) / cw, static_cast<float>(g->columns)));
    const int32_t c1 = std::min(g->columns - 1, cell((i->bboxRight - e - l) / cw, static_cast<float>(g->columns)));
    const int32_t r0 = std::max(0, cell((i->bboxTop + e - t) / ch, static_cast<float>(g->rows)));
    const int32_t r1 = std::min(g->rows - 1, cell((i->bboxBottom - e - t) / ch, static_cast<float>(g->rows)));
    const CSprite* s = i->GetCollisionSprite();
    // The bounding box of a rotated rectangle also covers cells the rectangle misses, so such an
    // instance is tested cell by cell even when precise is false.
    const bool exact = precise || (i->maskIndex < 0 && s != nullptr && s->collisionKind == COLLISION_ROTATED_RECT);
    for (int32_t x = c0; x <= c1; ++x)
        for (int32_t y = r0; y <= r1; ++y) {
            int32_t& c = g->Cell(x, y);
            if (!exact) {
                c = -1;
            } else if (c == 0) {
                const float cl = l + static_cast<float>(x) * cw, ct = t + static_cast<float>(y) * ch;
                // The far edges are one less than the next cell's start, so a cell 32 wide is
                // tested from 0 to 31. Cells that are not 0 skip this costly test.
                if (i->CollisionRectangle(cl, ct, cl + cw - 1.0f, ct + ch - 1.0f, true)) c = -1;
            }
        }
}

// The grid is its own work space: the flood fills it, WalkBack reads it, and the clean-up has to
// come last. Start and goal in one cell give a route of just those two points.
bool MotionGrid_FindPath(int32_t id, MotionRoute* route, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                         bool diagonal) {
    CMotionGrid* g = MotionGrid_Get(id);
    if (g == nullptr || route == nullptr) return false;
    const int32_t sx = (xstart - g->left) / g->cellWidth, sy = (ystart - g->top) / g->cellHeight;
    const int32_t gx = (xgoal - g->left) / g->cellWidth, gy = (ygoal - g->top) / g->cellHeight;
    if (!g->Inside(sx, sy) || !g->Inside(gx, gy) || g->CellAt(sx, sy) < 0 || g->CellAt(gx, gy) < 0) return false;
    const bool found = Flood(*g, sx, sy, gx, gy, diagonal);
    if (found) {
        route->clear();
        route->push_back({static_cast<float>(xgoal), static_cast<float>(ygoal), 100.0f});
        // The route is built from goal to start, hence the goal pushed before this and the
        // reversal after it.
        WalkBack(*g, route, sx, sy, gx, gy, diagonal);
        route->push_back({static_cast<float>(xstart), static_cast<float>(ystart), 100.0f});
        std::reverse(route->begin(), route->end());
    }
    // Every cell the flood gave a distance went through the queue.
    for (const QueuedCell& m : s_queue) g->Cell(m.x, m.y) = 0;
    return found;
}

// --- Local planners ---

void Motion_SetPotentialSettings(float maxRotation, float rotationStep, float lookAhead, bool rotateOnSpot) {
    // The lower bound of 1 matters most for the rotation step, as a step of 0 would keep the loop
    // in Motion_PotentialStep from ending.
    g_PotentialSettings = {std::max(1.0f, maxRotation), std::max(1.0f, rotationStep), std::max(1.0f, lookAhead), rotateOnSpot};
}

// Degrees run counter-clockwise from the right while y grows downwards, so the angle's sign is
// turned: from (0, 0) to (1, -1), atan2 gives -45 and the result is 45. Two equal points give 0.
float Motion_PointDirection(float x1, float y1, float x2, float y2) {
    const float dx = x2 - x1, dy = y2 - y1;
    if (dx == 0.0f) return dy > 0.0f ? 270.0f : (dy < 0.0f ? 90.0f : 0.0f);
    const float a = std::atan2(dy, dx) * 180.0f / 3.1415927f;
    return a <= 0.0f ? -a : 360.0f - a;
}

// The shorter way round, from 0 to 180: 350 and 10 differ by 340, which becomes 20.
float Motion_DirectionDifference(float a, float b) {
    const float d = std::fabs(Reduce(b) - Reduce(a));
    return d > 180.0f ? 360.0f - d : d;
}

bool Motion_IsFree(CInstance* self, float x, float y, int32_t target, bool checkAll) {
    if (target == -3) return checkAll ? Command_PlaceEmpty(self, x, y) : Command_PlaceFree(self, x, y);
    return Command_InstancePlace(self, x, y, target, nullptr) == nullptr;
}

// Moves straight towards the goal if the landing place is free, and otherwise leaves the instance
// alone. True means the goal was within one step, even when it was blocked and no move was made.
bool Motion_LinearStep(CInstance* self, float x, float y, float step, int32_t target, bool checkAll) {
    if (self->x == x && self->y == y) return true;
    const float d = Distance(self->x, self->y, x, y);
    bool reached = false;
    float nx = x, ny = y;
    if (step >= d) {
        reached = true;
    } else {
        // From (0, 0) to (3, 4) the distance is 5, so a step of 2 lands on (1.2, 1.6).
        nx = self->x + (x - self->x) * step / d;
        ny = self->y + (y - self->y) * step / d;
    }
    if (Motion_IsFree(self, nx, ny, target, checkAll)) {
        // Has to come before SetPosition, since it needs the old position.
        self->direction = Reduce(Motion_PointDirection(self->x, self->y, nx, ny));
        self->UpdateHVSpeed();
        self->SetPosition(nx, ny);
    }
    return reached;
}

// Turns and moves the instance only if the turn is within maxRotation and both places tested are
// free. On false nothing has changed, so the caller can try another direction.
bool Motion_TryPotentialDirection(CInstance* self, float dir, float step, int32_t target, bool checkAll) {
    if (Motion_DirectionDifference(self->direction, dir) > g_PotentialSettings.maxRotation) return false;
    const float r = dir * 3.1415927f / 180.0f, c = std::cos(r), s = std::sin(r);
    // With a step of 4 and the default lookAhead of 3, the place 12 away is tested before the
    // landing place, so obstacles are met early.
    const float ahead = step * g_PotentialSettings.lookAhead;
    if (!Motion_IsFree(self, self->x + c * ahead, self->y - s * ahead, target, checkAll)) return false;
    const float sx = self->x + c * step, sy = self->y - s * step;
    if (!Motion_IsFree(self, sx, sy, target, checkAll)) return false;
    self->SetDirection(dir);
    self->SetPosition(sx, sy);
    return true;
}

// Returns true once the goal is within one step, whether or not it was free. False covers both a
// step made and no way found.
bool Motion_PotentialStep(CInstance* self, float x, float y, float step, int32_t target, bool checkAll) {
    if (self->x == x && self->y == y) return true;
    if (step >= Distance(self->x, self->y, x, y)) {
        if (Motion_IsFree(self, x, y, target, checkAll)) {
            self->SetDirection(Motion_PointDirection(self->x, self->y, x, y));
            self->SetPosition(x, y);
        }
        return true;
    }
    const float d = Motion_PointDirection(self->x, self->y, x, y);
    // Fans out from the goal's direction, with the default step trying d, then d - 10, d + 10, d -
    // 20 and so on, so the smallest detour wins.
    for (float k = 0.0f; k < 180.0f; k += g_PotentialSettings.rotationStep) {
        if (Motion_TryPotentialDirection(self, d - k, step, target, checkAll)) return false;
        if (Motion_TryPotentialDirection(self, d + k, step, target, checkAll)) return false;
    }
    // Turning in place brings other directions within maxRotation for the next call.
    if (g_PotentialSettings.rotateOnSpot) self->SetDirection(self->direction + g_PotentialSettings.maxRotation);
    return false;
}

bool Motion_LinearPath(CInstance* self, MotionRoute* route, float x, float y, float step, int32_t target, bool checkAll) {
    // Written as a negation so that a NaN step is refused as well.
    if (route == nullptr || !(step > 0.0f)) return false;
    SavedPlace saved(self);
    route->clear();
    route->push_back({self->x, self->y, 100.0f});
    while (route->size() < kMotionRouteMaxPoints) {
        const float px = self->x, py = self->y;
        if (Motion_LinearStep(self, x, y, step, target, checkAll)) {
            // Records the goal itself, not the instance's position, which stays behind if the last
            // step was blocked.
            route->push_back({x, y, 100.0f});
            return true;
        }
        // No movement means the next attempt would be identical, so the walk ends here.
        if (self->x == px && self->y == py) return false;
        route->push_back({self->x, self->y, 100.0f});
    }
    return false;
}

bool Motion_PotentialPath(CInstance* self, MotionRoute* route, float x, float y, float step, float factor, int32_t target,
                          bool checkAll) {
    if (route == nullptr || factor < 1.0f || !(step > 0.0f)) return false;
    // Measured before any step is taken. A distance of 100 and a factor of 1.5 allow 150 of
    // travel.
    const float limit = Distance(self->x, self->y, x, y) * factor;
    SavedPlace saved(self);
    route->clear();
    route->push_back({self->x, self->y, 100.0f});
    int32_t stuck = 0;
    float lastLength = 0.0f, length = 0.0f;
    while (route->size() < kMotionRouteMaxPoints) {
        if (Motion_PotentialStep(self, x, y, step, target, checkAll)) {
            route->push_back({x, y, 100.0f});
            return true;
        }
        // The reference is used up before the push below, which may move the points.
        const MotionPathPoint& prev = route->back();
        length += Distance(prev.x, prev.y, self->x, self->y);
        route->push_back({self->x, self->y, 100.0f});
        if (length > limit) return false;
        if (length == lastLength) {
            // Standing still is allowed for a while because the instance may be turning on the
            // spot; the 101st step in a row without added length gives up.
            if (++stuck > 100) return false;
        } else {
            stuck = 0;
        }
        lastLength = length;
    }
    return false;
}
