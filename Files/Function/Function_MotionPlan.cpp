// Built-ins of motion planning: grids, and the straight and potential-field planners.
#include <utility>
#include <vector>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_DsCommon.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Object/Collision_Query.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Instance_MotionPlan.h"
#include "Files/Object/Object_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"

namespace {

// The path argument, or -1 after "Trying to assign to a non-existing path.".
int32_t PathArg(int32_t argc, RValue* args) {
    // Callers test for a negative value and return at once, because the error has already been
    // raised here.
    const int32_t path = Arg_GetInt32(argc, args, 0);
    if (!Path_Exists(path)) {
        ReportRuntimeError("Trying to assign to a non-existing path.");
        return -1;
    }
    return path;
}

// A planned route becomes the path: straight, open, through the route's points.
void StoreRoute(int32_t index, const MotionRoute& route) {
    // The old contents are cleared first and the kind and closed flag are set before the points,
    // so the single Compute at the end works on the complete new state. An empty route leaves the
    // path without points.
    CPath* path = Path_Get(index);
    if (path == nullptr) return;
    path->Clear();
    path->SetKind(PATH_KIND_STRAIGHT);
    path->SetClosed(false);
    // Points go in at once and the path is computed once: a route can have a million points.
    std::vector<PathControlPoint> points;
    points.reserve(route.size());
    for (const MotionPathPoint& p : route) points.push_back(PathControlPoint{p.x, p.y, p.speed});
    // The vector is moved because it is not needed again, which spares a second copy of a long
    // route.
    path->SetControlPoints(std::move(points));
    path->Compute();
}

FUNCTION_BUILTIN(F_GridCreate) {
    int32_t a[6];
    for (int k = 0; k < 6; ++k) a[k] = Arg_GetInt32(argc, args, k);
    const int32_t id = MotionGrid_Create(a[0], a[1], a[2], a[3], a[4], a[5]);
    // A negative id means the grid was refused. The result is then left unset, since the error has
    // been raised.
    if (id < 0) {
        ReportRuntimeError("mp_grid_create :: cell width and height must be above 0 and the cell counts between 0 and %lld cells",
                           static_cast<long long>(kMotionGridMaxCells));
        return;
    }
    Result_SetReal(result, id);
}

FUNCTION_BUILTIN(F_GridDestroy) { MotionGrid_Destroy(Arg_GetInt32(argc, args, 0)); }
FUNCTION_BUILTIN(F_GridClearAll) { MotionGrid_ClearAll(Arg_GetInt32(argc, args, 0)); }

// One body serves both the add and the clear built-in. The value is fixed in the table of rows: -1
// marks a cell as blocked, 0 clears it.
template <int32_t Value>
FUNCTION_BUILTIN(F_GridSetCell) {
    MotionGrid_SetCell(Arg_GetInt32(argc, args, 0), Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2), Value);
}

// Works like F_GridSetCell for a block of cells, with the same two values; the first argument is
// the grid and the other four give the rectangle.
template <int32_t Value>
FUNCTION_BUILTIN(F_GridSetRectangle) {
    int32_t a[5];
    for (int k = 0; k < 5; ++k) a[k] = Arg_GetInt32(argc, args, k);
    MotionGrid_SetRectangle(a[0], a[1], a[2], a[3], a[4], Value);
}

FUNCTION_BUILTIN(F_GridGetCell) {
    Result_SetReal(result, MotionGrid_GetCell(Arg_GetInt32(argc, args, 0), Arg_GetInt32(argc, args, 1), Arg_GetInt32(argc, args, 2)));
}

FUNCTION_BUILTIN(F_GridAddInstances) {
    const int32_t id = Arg_GetInt32(argc, args, 0), target = Arg_GetInt32(argc, args, 1);
    const bool precise = Arg_GetBool(argc, args, 2);
    InstanceIterator it;
    // Self and other are handed over so that targets relative to the caller can be resolved.
    it.Begin(target, self, other);
    for (CManagedObject* o; (o = it.Current()) != nullptr; it.Next()) {
        CInstance* i = Collision_AsInstance(o);
        // Instances that are no longer live are passed over, so they do not block cells. Each
        // remaining one is added by itself, and cells blocked earlier are not cleared here.
        if (i != nullptr && i->IsLive()) MotionGrid_AddInstance(id, i, precise);
    }
}

FUNCTION_BUILTIN(F_GridPath) {
    const int32_t path = PathArg(argc, args);
    if (path < 0) return;
    const bool diagonal = Arg_GetBool(argc, args, 6);
    int32_t a[4];
    for (int k = 0; k < 4; ++k) a[k] = Arg_GetInt32(argc, args, k + 2);
    const int32_t id = Arg_GetInt32(argc, args, 0);
    // Zero stands unless a route is found. The route is built in a local variable and stored only
    // on success, so a failed search leaves the path's old points in place.
    Result_SetReal(result, 0.0);
    MotionRoute route;
    if (!MotionGrid_FindPath(id, &route, a[0], a[1], a[2], a[3], diagonal)) return;
    StoreRoute(path, route);
    Result_SetReal(result, 1.0);
}

FUNCTION_BUILTIN(F_GridDraw) {
    const CMotionGrid* g = MotionGrid_Get(Arg_GetInt32(argc, args, 0));
    // A grid that does not exist draws nothing and raises no error.
    if (g == nullptr) return;
    for (int32_t x = 0; x < g->columns; ++x)
        for (int32_t y = 0; y < g->rows; ++y) {
            // Cells are placed from the grid's corner in room coordinates: with left = 100 and
            // cells 32 wide, column 2 runs from 164 to 196.
            const float l = static_cast<float>(g->left + x * g->cellWidth), t = static_cast<float>(g->top + y * g->cellHeight);
            // Any negative cell is drawn as blocked and everything else as free, so the test does
            // not depend on the exact value -1.
            const uint32_t c = g->CellAt(x, y) < 0 ? 0x0000FF : 0x008000;
            Graphics_DrawRectangleColour(l, t, l + static_cast<float>(g->cellWidth), t + static_cast<float>(g->cellHeight), c, c, c, c,
                                         false);
        }
}

FUNCTION_BUILTIN(F_GridToDsGrid) {
    const CMotionGrid* g = MotionGrid_Get(Arg_GetInt32(argc, args, 0));
    CDsGrid* d = g_DsGridPool.Get(Arg_GetInt32(argc, args, 1));
    // Both grids are checked before either is read, and nothing is written unless both exist.
    if (g == nullptr || d == nullptr) {
        ReportRuntimeError("Invalid source or destination grid");
        return;
    }
    // The copy goes cell for cell with no scaling or clipping, so both dimensions must match
    // exactly; a transposed grid is refused too.
    if (g->columns != d->width || g->rows != d->height) {
        ReportRuntimeError("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    for (int32_t y = 0; y < g->rows; ++y)
        for (int32_t x = 0; x < g->columns; ++x) {
            RValue v;
            // The cell value is copied unchanged, so a blocked cell arrives in the target as a
            // negative number, not as 1.
            v.val = g->CellAt(x, y);
            v.flags = 0;
            v.kind = VALUE_REAL;
            d->SetCell(x, y, v);
        }
}

// --- Step planners ---

FUNCTION_BUILTIN(F_LinearStep) {
    const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1), step = Arg_GetFloat(argc, args, 2);
    const bool all = Arg_GetBool(argc, args, 3);
    CInstance* me = Collision_AsInstance(self);
    // Without an instance the answer is 0 and no error is raised, unlike in the object version.
    // The -3 takes the place of the target given there, and the flag comes from the game's
    // argument.
    Result_SetReal(result, me != nullptr && Motion_LinearStep(me, x, y, step, -3, all) ? 1.0 : 0.0);
}

FUNCTION_BUILTIN(F_LinearStepObject) {
    const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1), step = Arg_GetFloat(argc, args, 2);
    const int32_t target = Arg_GetInt32(argc, args, 3);
    CInstance* me = Collision_AsInstance(self);
    // Here a self that is not an instance is an error, and the result stays unset.
    if (me == nullptr) {
        ReportRuntimeError("current self is not an instance");
        return;
    }
    // The flag is fixed to true, so the given target alone decides what is tested.
    Result_SetReal(result, Motion_LinearStep(me, x, y, step, target, true) ? 1.0 : 0.0);
}

FUNCTION_BUILTIN(F_PotentialStep) {
    const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1), step = Arg_GetFloat(argc, args, 2);
    const bool all = Arg_GetBool(argc, args, 3);
    CInstance* me = Collision_AsInstance(self);
    // Same contract as F_LinearStep: 0 both for a step that reports false and for a self that is
    // not an instance.
    Result_SetReal(result, me != nullptr && Motion_PotentialStep(me, x, y, step, -3, all) ? 1.0 : 0.0);
}

FUNCTION_BUILTIN(F_PotentialStepObject) {
    const float x = Arg_GetFloat(argc, args, 0), y = Arg_GetFloat(argc, args, 1), step = Arg_GetFloat(argc, args, 2);
    const int32_t target = Arg_GetInt32(argc, args, 3);
    CInstance* me = Collision_AsInstance(self);
    if (me == nullptr) {
        ReportRuntimeError("current self is not an instance");
        return;
    }
    // The target comes from the game and the flag is fixed to true, as in F_LinearStepObject.
    Result_SetReal(result, Motion_PotentialStep(me, x, y, step, target, true) ? 1.0 : 0.0);
}

FUNCTION_BUILTIN(F_PotentialSettings) {
    Motion_SetPotentialSettings(Arg_GetFloat(argc, args, 0), Arg_GetFloat(argc, args, 1), Arg_GetFloat(argc, args, 2),
                                Arg_GetBool(argc, args, 3));
}

// The path planners: potential with a factor argument, objects given as the last argument.
template <bool Potential, bool Object>
FUNCTION_BUILTIN(F_PlanPath) {
    // The path is checked before anything is planned, so an invalid one costs no search.
    const int32_t path = PathArg(argc, args);
    if (path < 0) return;
    Result_SetReal(result, 0.0);
    const float x = Arg_GetFloat(argc, args, 1), y = Arg_GetFloat(argc, args, 2), step = Arg_GetFloat(argc, args, 3);
    // The potential planner has one argument more, which shifts the last argument from index 4 to
    // index 5. That last argument is either the target or the flag for all instances, depending on
    // Object.
    const float factor = Potential ? Arg_GetFloat(argc, args, 4) : 1.0f;
    const int32_t last = Potential ? 5 : 4;
    const int32_t target = Object ? Arg_GetInt32(argc, args, last) : -3;
    // For the object versions the short circuit keeps the last argument, which is a target there,
    // from being read as a flag.
    const bool all = Object || Arg_GetBool(argc, args, last);
    CInstance* me = Collision_AsInstance(self);
    if (me == nullptr) {
        if (Object) ReportRuntimeError("current self is not an instance");
        return;
    }
    // Written as a negated comparison so that a NaN step is refused as well. A step that is not
    // positive would never advance, and on this return the path keeps its old points and the
    // result is 0.
    if (!(step > 0.0f) || (Potential && factor < 1.0f)) return;
    MotionRoute route;
    const bool found = Potential ? Motion_PotentialPath(me, &route, x, y, step, factor, target, all)
                                 : Motion_LinearPath(me, &route, x, y, step, target, all);
    // The route is stored even when the goal was not reached, so the path then holds whatever the
    // planner produced. Callers must go by the result, not by the path. F_GridPath differs: it
    // stores a route only on success.
    StoreRoute(path, route);
    Result_SetReal(result, found ? 1.0 : 0.0);
}

// The add and clear rows differ only in the template value, and the four path planners are the
// four combinations of F_PlanPath's two flags. Changing a template argument here changes what the
// built-in does.
const FunctionRow kRows[] = {
    {"mp_linear_step", F_LinearStep, 4},
    {"mp_linear_path", F_PlanPath<false, false>, 5},
    {"mp_linear_step_object", F_LinearStepObject, 4},
    {"mp_linear_path_object", F_PlanPath<false, true>, 5},
    {"mp_potential_settings", F_PotentialSettings, 4},
    {"mp_potential_step", F_PotentialStep, 4},
    {"mp_potential_path", F_PlanPath<true, false>, 6},
    {"mp_potential_step_object", F_PotentialStepObject, 4},
    {"mp_potential_path_object", F_PlanPath<true, true>, 6},
    {"mp_grid_create", F_GridCreate, 6},
    {"mp_grid_destroy", F_GridDestroy, 1},
    {"mp_grid_clear_all", F_GridClearAll, 1},
    {"mp_grid_clear_cell", F_GridSetCell<0>, 3},
    {"mp_grid_clear_rectangle", F_GridSetRectangle<0>, 5},
    {"mp_grid_add_cell", F_GridSetCell<-1>, 3},
    {"mp_grid_get_cell", F_GridGetCell, 3},
    {"mp_grid_add_rectangle", F_GridSetRectangle<-1>, 5},
    {"mp_grid_add_instances", F_GridAddInstances, 3},
    {"mp_grid_path", F_GridPath, 7},
    {"mp_grid_draw", F_GridDraw, 1},
    // Two arguments are read.
    {"mp_grid_to_ds_grid", F_GridToDsGrid, 2},
};

}  // namespace

// Makes the rows known under their script names; the functions themselves are not visible outside.
void Function_MotionPlan_Register() { Function_AddRows(kRows); }
