// Motion planning: grids of free and blocked cells with a breadth-first route search, and the
// local planners that step an instance towards a goal straight or around obstacles. Routes come
// out as lists of points (speed 100 each), which the path built-ins store in a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CInstance;

struct MotionPathPoint {
    float x, y, speed;
};
using MotionRoute = std::vector<MotionPathPoint>;

// --- Grids ---

class CMotionGrid {
public:
    CMotionGrid(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight);
    virtual ~CMotionGrid() = default;

    bool Inside(int32_t x, int32_t y) const { return x >= 0 && x < columns && y >= 0 && y < rows; }
    int32_t& Cell(int32_t x, int32_t y) { return cells[static_cast<size_t>(x) * static_cast<size_t>(rows) + static_cast<size_t>(y)]; }
    int32_t CellAt(int32_t x, int32_t y) const { return cells[static_cast<size_t>(x) * static_cast<size_t>(rows) + static_cast<size_t>(y)]; }

    int32_t left, top, cellWidth, cellHeight, columns, rows;
    std::vector<int32_t> cells;  // column-major: 0 free, -1 blocked, positive only during a search
};

// Grids larger than this many cells are refused (the memory would be out of proportion).
constexpr int64_t kMotionGridMaxCells = int64_t{1} << 28;

// The new grid's id, or -1 when the sizes cannot make a grid: a cell width or height of 0 or
// less, a negative cell count, or more cells than kMotionGridMaxCells.
int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t columns, int32_t rows, int32_t cellWidth, int32_t cellHeight);
void MotionGrid_Destroy(int32_t id);
void MotionGrid_FreeAll();
// The grid of that id, or null.
CMotionGrid* MotionGrid_Get(int32_t id);
int32_t MotionGrid_CountExisting(int32_t* lastId, int32_t* tableCount);

void MotionGrid_ClearAll(int32_t id);
void MotionGrid_SetCell(int32_t id, int32_t x, int32_t y, int32_t value);
int32_t MotionGrid_GetCell(int32_t id, int32_t x, int32_t y);
// Cells covered by a room rectangle (any corner order) become value.
void MotionGrid_SetRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value);
void MotionGrid_AddInstance(int32_t id, CInstance* instance, bool precise);
// A breadth-first route from the start point to the goal point: start, the centres of the cells
// between, goal. False (route untouched) when a cell is outside, blocked or unreachable.
bool MotionGrid_FindPath(int32_t id, MotionRoute* route, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                         bool diagonal);

// --- Local planners ---

struct PotentialSettings {
    float maxRotation = 30.0f;
    float rotationStep = 10.0f;
    float lookAhead = 3.0f;
    bool rotateOnSpot = true;
};
extern PotentialSettings g_PotentialSettings;
void Motion_SetPotentialSettings(float maxRotation, float rotationStep, float lookAhead, bool rotateOnSpot);

float Motion_PointDirection(float x1, float y1, float x2, float y2);
float Motion_DirectionDifference(float a, float b);

// Whether the instance placed at (x, y) is clear of the target: -3 every instance (checkAll) or
// the solid ones; any other target any instance of it.
bool Motion_IsFree(CInstance* self, float x, float y, int32_t target, bool checkAll);
bool Motion_LinearStep(CInstance* self, float x, float y, float step, int32_t target, bool checkAll);
bool Motion_TryPotentialDirection(CInstance* self, float dir, float step, int32_t target, bool checkAll);
bool Motion_PotentialStep(CInstance* self, float x, float y, float step, int32_t target, bool checkAll);

// Routes are capped at this many points: a tiny step over a long way would otherwise run for
// ever inside one frame.
constexpr size_t kMotionRouteMaxPoints = 1000000;

// The path forms: the steps from the instance's position recorded, the instance put back. The
// route holds the points found also on failure.
bool Motion_LinearPath(CInstance* self, MotionRoute* route, float x, float y, float step, int32_t target, bool checkAll);
bool Motion_PotentialPath(CInstance* self, MotionRoute* route, float x, float y, float step, float factor, int32_t target,
                          bool checkAll);
