// The ds_grid built-ins: single cells, whole grids, regions, disks and statistics.
#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Files/Function/Function_DsCommon.h"
#include "Files/Object/Instance_MotionPlan.h"

namespace {

// Puts script calls to work on the grids of g_DsGridPool: a wrapper resolves argument 0 to a
// CDsGrid, converts the remaining arguments and hands the job to a method of the grid. When no
// grid comes back, the error has been dealt with and the wrapper does nothing more. Sizes, reads
// and stores also have quick forms that take plain arguments straight from the interpreter's loop
// and return false to leave a call to the full built-in. Both forms share small helpers such as
// ReadInside and StoreInside, so they give the same answer. Registration installs the validating
// accessors, and DsGrid_SelectAccessors can swap them afterwards.
CDsGrid* Grid(int32_t argc, RValue* args, int32_t i, int32_t* index = nullptr) {
    return Ds_Arg(g_DsGridPool, REFTYPE_DS_GRID, argc, args, i, index);
}
// Coordinates are read on every cell access: a number inside the int32 range is truncated here,
// anything else takes the general reading with its conversions and errors.
inline int32_t Int(int32_t argc, RValue* args, int32_t i) {
    // Truncation goes toward zero, so 2.9 reads as column 2 and -0.5 as column 0. The range test
    // has to come before the cast, because casting a double that int32 can't hold is undefined in
    // C++.
    if (i < argc && args[i].kind == VALUE_REAL && Real_FitsInt<int32_t>(args[i].val))
        return static_cast<int32_t>(args[i].val);
    return Arg_GetInt32(argc, args, i);
}
double Real(int32_t argc, RValue* args, int32_t i) { return Arg_GetReal(argc, args, i); }

// A width or height beyond the 32-bit range is refused as it was asked for, not wrapped.
bool FitsGrid(int64_t w, int64_t h) { return w >= INT32_MIN && w <= INT32_MAX && h >= INT32_MIN && h <= INT32_MAX; }

DS_BUILTIN(F_GridCreate) {
    const int64_t w = Arg_GetSize(argc, args, 0), h = Arg_GetSize(argc, args, 1);
    // The sizes are still 64-bit here. Cast first, a width of 4294967298 would typically turn into
    // 2 and pass as a small grid.
    if (!FitsGrid(w, h)) {
        RValue_Free(&result);
        // The result is given a reference with index -1 before the report, so a script that
        // carries on after the error holds a reference to no grid rather than an old value.
        result = DsRef(REFTYPE_DS_GRID, -1);
        ReportRuntimeError("ds_grid_create :: invalid ds_grid size (%lld, %lld)", static_cast<long long>(w),
                           static_cast<long long>(h));
        return;
    }
    CreateDsGrid(&result, static_cast<int32_t>(w), static_cast<int32_t>(h));
}
DS_BUILTIN(F_GridDestroy) { Ds_DestroyArg(g_DsGridPool, REFTYPE_DS_GRID, argc, args); }
// Resizes in place, so the grid keeps its index and references to it stay good. The result is left
// as it came in.
DS_BUILTIN(F_GridResize) {
    CDsGrid* g = Grid(argc, args, 0);
    if (g == nullptr) return;
    const int64_t w = Arg_GetSize(argc, args, 1), h = Arg_GetSize(argc, args, 2);
    // The order matters: the casts are reached only once both sizes are known to fit. A size that
    // fits but that Resize turns down ends in the same error, which prints the 64-bit values as
    // asked for.
    if (!FitsGrid(w, h) || !g->Resize(static_cast<int32_t>(w), static_cast<int32_t>(h)))
        ReportRuntimeError("ds_grid_resize :: invalid ds_grid size (%lld, %lld)", static_cast<long long>(w),
                           static_cast<long long>(h));
}
// Argument 0 is the destination and argument 1 the source. Both are resolved before the test, so
// with errors suppressed two bad arguments are each checked, and nothing is copied unless both
// grids exist.
DS_BUILTIN(F_GridCopy) {
    CDsGrid* d = Grid(argc, args, 0);
    CDsGrid* s = Grid(argc, args, 1);
    if (d && s) d->CopyFrom(s);
}
// The sizes: the built-ins' work and their answers in the loop.
void WidthOf(CDsGrid* g, RValue& result) { Ds_ResultReal(result, g->width); }
void HeightOf(CDsGrid* g, RValue& result) { Ds_ResultReal(result, g->height); }
DS_BUILTIN(F_GridWidth) {
    if (CDsGrid* g = Grid(argc, args, 0)) WidthOf(g, result);
}
DS_BUILTIN(F_GridHeight) {
    if (CDsGrid* g = Grid(argc, args, 0)) HeightOf(g, result);
}
DS_BUILTIN(F_GridClear) {
    if (CDsGrid* g = Grid(argc, args, 0)) g->Clear(args[1]);
}

// A cell inside the grid, read and written: the built-ins' work and their answers in the loop.
void ReadInside(CDsGrid* g, int32_t x, int32_t y, RValue& result) { Ds_CopyOut(&result, *g->Cell(x, y)); }
// The caller must have tested the position with Inside first; StoreCell and QuickCell both do so.
void StoreInside(CDsGrid* g, int32_t x, int32_t y, const RValue& value) { g->SetCell(x, y, value); }

// The single-cell store and read; the validating forms log coordinates outside the grid, the
// release-mode forms stay silent but never reach outside it either.
bool StoreCell(int32_t argc, RValue* args, bool validating) {
    // The pool index is kept beside the pointer because ApplyCell takes it for the line it logs.
    // The return value is true only when the cell was written, which F_GridSetPre relies on.
    int32_t index = -1;
    CDsGrid* g = Grid(argc, args, 0, &index);
    if (g == nullptr) return false;
    const int32_t x = Int(argc, args, 1), y = Int(argc, args, 2);
    if (!validating && !g->Inside(x, y)) return false;
    if (!g->Inside(x, y)) {
        // The position is known to be outside here, so this call is made for its log line and not
        // for a store. The silent form has already left above.
        g->ApplyCell(index, DS_CELL_SET, x, y, args[3]);  // logs the writing line
        return false;
    }
    StoreInside(g, x, y, args[3]);
    return true;
}
void ReadCell(RValue& result, int32_t argc, RValue* args, bool validating) {
    // Clearing the result first means that a missing grid and a position outside it both read as
    // undefined, with no further code on those paths.
    Ds_ResultUndefined(result);
    int32_t index = -1;
    CDsGrid* g = Grid(argc, args, 0, &index);
    if (g == nullptr) return;
    const int32_t x = Int(argc, args, 1), y = Int(argc, args, 2);
    if (g->Inside(x, y)) {
        ReadInside(g, x, y, result);
    } else if (validating) {
        MainLogConsole.Output("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n", index, x, y, g->width,
                              g->height);
    }
}
DS_BUILTIN(F_GridSet) { StoreCell(argc, args, true); }
DS_BUILTIN(F_GridSetFast) { StoreCell(argc, args, false); }
DS_BUILTIN(F_GridGet) { ReadCell(result, argc, args, true); }
DS_BUILTIN(F_GridGetFast) { ReadCell(result, argc, args, false); }
// Gives back the value just stored, as a pre-increment does: setting a cell from 4 to 5 answers 5.
// If the store was refused, the result stays undefined.
DS_BUILTIN(F_GridSetPre) {
    Ds_ResultUndefined(result);
    if (StoreCell(argc, args, true)) Ds_CopyOut(&result, args[3]);
}
// Gives back the cell's old value, as a post-increment does: setting a cell from 4 to 5 answers 4.
// The old value must be copied out before StoreCell overwrites it. Outside the grid the result
// stays undefined and StoreCell logs the position.
DS_BUILTIN(F_GridSetPost) {
    Ds_ResultUndefined(result);
    CDsGrid* g = Grid(argc, args, 0);
    if (g == nullptr) return;
    const int32_t x = Int(argc, args, 1), y = Int(argc, args, 2);
    if (g->Inside(x, y)) Ds_CopyOut(&result, *g->Cell(x, y));
    StoreCell(argc, args, true);
}
// Add and multiply hand the position to ApplyCell without an Inside test of their own, so the
// handling of positions outside the grid is left to that method. Anything added here should not
// assume that the cell exists.
void CellOp(int32_t argc, RValue* args, int32_t op) {
    int32_t index = -1;
    if (CDsGrid* g = Grid(argc, args, 0, &index)) g->ApplyCell(index, op, Int(argc, args, 1), Int(argc, args, 2), args[3]);
}
DS_BUILTIN(F_GridAdd) { CellOp(argc, args, DS_CELL_ADD); }
DS_BUILTIN(F_GridMultiply) { CellOp(argc, args, DS_CELL_MULTIPLY); }
DS_BUILTIN(F_GridShuffle) {
    if (CDsGrid* g = Grid(argc, args, 0)) g->Shuffle();
}
DS_BUILTIN(F_GridSort) {
    // The script's boolean becomes a direction for Sort: true gives 1 and false gives -1. The
    // column to sort by is argument 1.
    if (CDsGrid* g = Grid(argc, args, 0)) g->Sort(Int(argc, args, 1), Arg_GetBool(argc, args, 2) ? 1 : -1);
}
DS_BUILTIN(F_GridWrite) {
    // WriteToString's text block passes to the result, which adopts it without a copy, so it must
    // not be freed here. A null block becomes an empty string.
    if (CDsGrid* g = Grid(argc, args, 0)) Ds_ResultAdoptText(result, g->WriteToString());
}
DS_BUILTIN(F_GridRead) {
    CDsGrid* g = Grid(argc, args, 0);
    if (g) g->ReadFromString(Arg_GetString(argc, args, 1), argc == 3 && Int(argc, args, 2) > 0);
}
// Every motion-grid cell from the ds_grid cell of the same column and row, rows in the outer loop:
// blocked when the function says so or, without one, when the value is not the number 0.
void F_GridToMpGrid(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    // Both grids are looked up by number, not through Grid(), so a bad one reaches this function
    // as null and gets the error below, which covers source and destination together.
    CDsGrid* grid = g_DsGridPool.Get(Double_TruncToInt32(Real(argc, args, 0)));
    CMotionGrid* motion = MotionGrid_Get(Double_TruncToInt32(Real(argc, args, 1)));
    if (grid == nullptr || motion == nullptr) {
        ReportRuntimeError("ds_grid_to_mp_grid :: Invalid source or destination grid");
        return;
    }
    // Equal sizes let the loops below run over the motion grid's bounds and use the same x and y
    // in the data grid.
    if (grid->width != motion->columns || grid->height != motion->rows) {
        ReportRuntimeError("ds_grid_to_mp_grid :: Error, grid sizes do not match");
        return;
    }
    // Three cases follow from the third argument: absent, the cell's own number decides; callable,
    // its answer decides; present but not callable, blocked stays false and the cell is freed.
    const RValue* function = argc > 2 ? &args[2] : nullptr;
    const bool callable = function != nullptr && VM_IsCallable(function);
    // The answer is not cleared between cells: a function value that cannot be called leaves
    // every cell free.
    RValue answer;
    RValue_SetUndefined(&answer);
    for (int32_t y = 0; y < motion->rows; ++y) {
        for (int32_t x = 0; x < motion->columns; ++x) {
            RValue* cell = grid->Cell(x, y);
            bool blocked = false;
            if (function == nullptr) {
                const double v = RValue_ToReal(cell);
                // Written as a negated equality so that NaN, which equals nothing, counts as
                // blocked. A cell holding 0 is free; 1, -1 or 0.5 blocks.
                blocked = !(v == 0.0);
            } else if (callable) {
                RValue column, row;
                RValue_SetReal(&column, x);
                RValue_SetReal(&row, y);
                // The function receives the cell's value, then its column and row. The first
                // pointer leads straight into the grid's storage, so it must not be used after the
                // call, which may have moved or freed that storage.
                RValue* call[3] = {cell, &column, &row};
                VM_CallMethod(reinterpret_cast<CManagedObject*>(self), reinterpret_cast<CManagedObject*>(other),
                              &answer, 3, function, call);
                blocked = RValue_ToBool(&answer);
                // The call may have resized or freed either grid.
                grid = g_DsGridPool.Get(Double_TruncToInt32(Real(argc, args, 0)));
                motion = MotionGrid_Get(Double_TruncToInt32(Real(argc, args, 1)));
                // The fresh pointers are tested for this very position, since a grid that still
                // exists may have shrunk. Leaving here reports nothing and keeps the motion cells
                // already written; the answer is released first because it may hold a string or
                // another counted value.
                if (grid == nullptr || motion == nullptr || !grid->Inside(x, y) || !motion->Inside(x, y)) {
                    RValue_Free(&answer);
                    return;
                }
            }
            // A motion cell holds -1 when blocked and 0 when free, and its old content is
            // overwritten either way.
            motion->Cell(x, y) = blocked ? -1 : 0;
        }
    }
    RValue_Free(&answer);
}

// ---- Regions and disks ----

void Region(int32_t argc, RValue* args, int32_t op) {
    // The four region coordinates are truncated to whole cells and passed on in script order, with
    // the value as argument 5. Clipping and ordering of the corners are not done here.
    if (CDsGrid* g = Grid(argc, args, 0))
        g->ApplyRegion(op, Int(argc, args, 1), Int(argc, args, 2), Int(argc, args, 3), Int(argc, args, 4), args[5]);
}
void Disk(int32_t argc, RValue* args, int32_t op) {
    // Centre and radius stay real numbers, unlike region coordinates, so a disk may be centred
    // between cells: 2.5 is passed as 2.5, not as 2.
    if (CDsGrid* g = Grid(argc, args, 0))
        g->ApplyDisk(op, Real(argc, args, 1), Real(argc, args, 2), Real(argc, args, 3), args[4]);
}
// Argument 0 is the grid written to and argument 1 the grid read from. Arguments 2 to 5 and then 6
// and 7 go on in script order, and op chooses between set, add and multiply.
void GridRegion(int32_t argc, RValue* args, int32_t op) {
    CDsGrid* g = Grid(argc, args, 0);
    CDsGrid* s = Grid(argc, args, 1);
    if (g && s)
        g->ApplyGridRegion(op, s, Int(argc, args, 2), Int(argc, args, 3), Int(argc, args, 4), Int(argc, args, 5),
                           Int(argc, args, 6), Int(argc, args, 7));
}
DS_BUILTIN(F_SetRegion) { Region(argc, args, DS_CELL_SET); }
DS_BUILTIN(F_AddRegion) { Region(argc, args, DS_CELL_ADD); }
DS_BUILTIN(F_MultiplyRegion) { Region(argc, args, DS_CELL_MULTIPLY); }
DS_BUILTIN(F_SetDisk) { Disk(argc, args, DS_CELL_SET); }
DS_BUILTIN(F_AddDisk) { Disk(argc, args, DS_CELL_ADD); }
DS_BUILTIN(F_MultiplyDisk) { Disk(argc, args, DS_CELL_MULTIPLY); }
DS_BUILTIN(F_SetGridRegion) { GridRegion(argc, args, DS_CELL_SET); }
DS_BUILTIN(F_AddGridRegion) { GridRegion(argc, args, DS_CELL_ADD); }
DS_BUILTIN(F_MultiplyGridRegion) { GridRegion(argc, args, DS_CELL_MULTIPLY); }

DS_BUILTIN(F_GetSum) {
    if (CDsGrid* g = Grid(argc, args, 0)) {
        // Each cell is read as if it were argument 0 of a one-argument call, so a cell that is not
        // a number gets the same conversion and errors as a script argument would.
        const auto number = [](RValue* cell) { return Arg_GetReal(1, cell, 0); };
        Ds_ResultReal(result, g->GetSum(Int(argc, args, 1), Int(argc, args, 2), Int(argc, args, 3),
                                        Int(argc, args, 4), number));
    }
}
DS_BUILTIN(F_GetMean) {
    if (CDsGrid* g = Grid(argc, args, 0))
        Ds_ResultReal(result, g->GetMean(Int(argc, args, 1), Int(argc, args, 2), Int(argc, args, 3), Int(argc, args, 4)));
}
DS_BUILTIN(F_GetDiskSum) {
    if (CDsGrid* g = Grid(argc, args, 0))
        Ds_ResultReal(result, g->GetDiskSum(Real(argc, args, 1), Real(argc, args, 2), Real(argc, args, 3)));
}
DS_BUILTIN(F_GetDiskMean) {
    if (CDsGrid* g = Grid(argc, args, 0))
        Ds_ResultReal(result, g->GetDiskMean(Real(argc, args, 1), Real(argc, args, 2), Real(argc, args, 3)));
}
// The result is made undefined before the lookup, so it holds a proper value when there is no grid
// or when GetBest writes nothing. One body serves maximum and minimum through highest, and name
// carries the script name of the caller.
void RegionBest(RValue& result, int32_t argc, RValue* args, bool highest, const char* name) {
    Ds_ResultUndefined(result);
    if (CDsGrid* g = Grid(argc, args, 0))
        g->GetBest(&result, Int(argc, args, 1), Int(argc, args, 2), Int(argc, args, 3), Int(argc, args, 4), highest, name);
}
void DiskBest(RValue& result, int32_t argc, RValue* args, bool highest, const char* name) {
    Ds_ResultUndefined(result);
    if (CDsGrid* g = Grid(argc, args, 0))
        g->GetDiskBest(&result, Real(argc, args, 1), Real(argc, args, 2), Real(argc, args, 3), highest, name);
}
DS_BUILTIN(F_GetMax) { RegionBest(result, argc, args, true, "ds_grid_get_max"); }
DS_BUILTIN(F_GetMin) { RegionBest(result, argc, args, false, "ds_grid_get_min"); }
DS_BUILTIN(F_GetDiskMax) { DiskBest(result, argc, args, true, "ds_grid_get_disk_max"); }
DS_BUILTIN(F_GetDiskMin) { DiskBest(result, argc, args, false, "ds_grid_get_disk_min"); }

// What a search gives: 0 exists, 1 column, 2 row.
void RegionSearch(RValue& result, int32_t argc, RValue* args, int what) {
    CDsGrid* g = Grid(argc, args, 0);
    if (g == nullptr) return;
    // The position starts at -1, so the column and row forms answer -1 when the search writes no
    // position. All three forms run the same search and differ only in which part of the outcome
    // they return.
    int32_t x = -1, y = -1;
    const bool found = g->FindValue(Int(argc, args, 1), Int(argc, args, 2), Int(argc, args, 3), Int(argc, args, 4),
                                    args[5], &x, &y);
    Ds_ResultReal(result, what == 0 ? (found ? 1 : 0) : (what == 1 ? x : y));
}
void DiskSearch(RValue& result, int32_t argc, RValue* args, int what) {
    CDsGrid* g = Grid(argc, args, 0);
    if (g == nullptr) return;
    int32_t x = -1, y = -1;
    const bool found = g->FindDiskValue(Real(argc, args, 1), Real(argc, args, 2), Real(argc, args, 3), args[4], &x, &y);
    Ds_ResultReal(result, what == 0 ? (found ? 1 : 0) : (what == 1 ? x : y));
}
DS_BUILTIN(F_ValueExists) { RegionSearch(result, argc, args, 0); }
DS_BUILTIN(F_ValueX) { RegionSearch(result, argc, args, 1); }
DS_BUILTIN(F_ValueY) { RegionSearch(result, argc, args, 2); }
DS_BUILTIN(F_ValueDiskExists) { DiskSearch(result, argc, args, 0); }
DS_BUILTIN(F_ValueDiskX) { DiskSearch(result, argc, args, 1); }
DS_BUILTIN(F_ValueDiskY) { DiskSearch(result, argc, args, 2); }

// The same in the loop, for a live grid, a cell inside it named by positions that need no
// conversion and, for a store, a number or a string. Outside the grid, the built-in logs.
[[gnu::always_inline]] inline CDsGrid* QuickCell(const RValue* args, int32_t* x, int32_t* y) {
    // Arguments 1 and 2 are read without a count check, so callers must test argc first. A null
    // return changes nothing, which leaves the call intact for the built-in.
    if (!Ds_QuickIndex(args[1], x) || !Ds_QuickIndex(args[2], y)) return nullptr;
    CDsGrid* g = Ds_Live(g_DsGridPool, REFTYPE_DS_GRID, args[0]);
    return g != nullptr && g->Inside(*x, *y) ? g : nullptr;
}
// The size helper is a template argument, so width and height share this body while each instance
// remains a plain function that fits QuickCallFn.
template <void (*kSize)(CDsGrid*, RValue&)>
bool QuickSize(RValue* args, int32_t argc, CManagedObject*) {
    CDsGrid* g = argc == 1 ? Ds_Live(g_DsGridPool, REFTYPE_DS_GRID, args[0]) : nullptr;
    if (g == nullptr) return false;
    return Ds_QuickAnswer(args, 1, 1, [&](RValue& result) { kSize(g, result); });
}
bool QuickGet(RValue* args, int32_t argc, CManagedObject*) {
    int32_t x = 0, y = 0;
    CDsGrid* g = argc == 3 ? QuickCell(args, &x, &y) : nullptr;
    if (g == nullptr) return false;
    // A number or a string (the cells grids mostly hold) is copied straight into the answer's
    // place: the positions before it hold nothing to let go of.
    const RValue* cell = g->Cell(x, y);
    // The kind is compared whole, so a cell with extra bits set in its kind does not match and
    // goes through ReadInside instead.
    if (RValue_IsPlainKind(cell->kind) || cell->kind == VALUE_STRING) {
        RValue_Copy(&args[2], cell);
        return true;
    }
    return Ds_QuickAnswer(args, 3, 3, [&](RValue& result) { ReadInside(g, x, y, result); });
}
bool QuickSet(RValue* args, int32_t argc, CManagedObject*) {
    int32_t x = 0, y = 0;
    // The count is tested first because it guards the reads of args[3] and of the positions.
    CDsGrid* g = argc == 4 && Ds_QuickStored(args[3]) ? QuickCell(args, &x, &y) : nullptr;
    if (g == nullptr) return false;
    // The value is argument 3, so releasing starts there, after the store has used it. Its place
    // then takes the undefined result.
    return Ds_QuickAnswer(args, 4, 3, [&](RValue&) { StoreInside(g, x, y, args[3]); });
}

}  // namespace

QuickCallFn DsGrid_QuickCallOf(BuiltinFn implementation) {
    // Matching is by function address, so it keeps working when the script name is switched to
    // another form. The validating and silent forms share one quick answer because they differ
    // only outside the grid, where the quick answer declines.
    if (implementation == F_GridGet || implementation == F_GridGetFast) return QuickGet;
    if (implementation == F_GridSet || implementation == F_GridSetFast) return QuickSet;
    if (implementation == F_GridWidth) return QuickSize<WidthOf>;
    if (implementation == F_GridHeight) return QuickSize<HeightOf>;
    return nullptr;
}

void CreateDsGrid(RValue* result, int32_t width, int32_t height) {
    RValue_Free(result);
    *result = DsRef(REFTYPE_DS_GRID, -1);
    // The product is taken in 64 bits: 65536 by 65536 is 4294967296, which 32 bits can't hold. A
    // width or height of zero is accepted and makes a grid without cells.
    if (width < 0 || height < 0 ||
        (width >= 1 && height >= 1 && static_cast<int64_t>(width) * height > DS_GRID_MAX_CELLS)) {
        ReportRuntimeError("ds_grid_create :: invalid ds_grid size (%d, %d)", width, height);
        return;
    }
    const int32_t index = g_DsGridPool.Alloc();
    // The slot in the pool owns the new grid until Ds_DestroyArg clears the slot and deletes it.
    g_DsGridPool.Set(index, new CDsGrid(width, height));
    *result = DsRef(REFTYPE_DS_GRID, index);
}

void DsGrid_SelectAccessors(bool validating) {
    // The shared release-mode flag is the opposite of validating and must change together with the
    // two accessors. Only plain set and get are swapped; the pre and post forms still go through
    // the validating store.
    Ds_SetReleaseMode(!validating);
    Function_Replace("ds_grid_set", validating ? F_GridSet : F_GridSetFast);
    Function_Replace("ds_grid_get", validating ? F_GridGet : F_GridGetFast);
}

// The number is the argument count a script must pass, and -1 leaves it open, as
// ds_grid_to_mp_grid needs for its optional function. The validating set and get go in here, so a
// choice of accessors has to be made after this runs.
void Function_DsGrid_Register() {
    Function_Add("ds_grid_create", F_GridCreate, 2);
    Function_Add("ds_grid_destroy", F_GridDestroy, 1);
    Function_Add("ds_grid_resize", F_GridResize, 3);
    Function_Add("ds_grid_copy", F_GridCopy, 2);
    Function_Add("ds_grid_width", F_GridWidth, 1);
    Function_Add("ds_grid_height", F_GridHeight, 1);
    Function_Add("ds_grid_clear", F_GridClear, 2);
    Function_Add("ds_grid_set", F_GridSet, 4);
    Function_Add("ds_grid_set_pre", F_GridSetPre, 4);
    Function_Add("ds_grid_set_post", F_GridSetPost, 4);
    Function_Add("ds_grid_add", F_GridAdd, 4);
    Function_Add("ds_grid_multiply", F_GridMultiply, 4);
    Function_Add("ds_grid_get", F_GridGet, 3);
    Function_Add("ds_grid_shuffle", F_GridShuffle, 1);
    Function_Add("ds_grid_sort", F_GridSort, 3);
    Function_Add("ds_grid_write", F_GridWrite, 1);
    Function_Add("ds_grid_read", F_GridRead, 2);
    Function_Add("ds_grid_to_mp_grid", F_GridToMpGrid, -1);
    Function_Add("ds_grid_set_region", F_SetRegion, 6);
    Function_Add("ds_grid_add_region", F_AddRegion, 6);
    Function_Add("ds_grid_multiply_region", F_MultiplyRegion, 6);
    Function_Add("ds_grid_set_disk", F_SetDisk, 5);
    Function_Add("ds_grid_add_disk", F_AddDisk, 5);
    Function_Add("ds_grid_multiply_disk", F_MultiplyDisk, 5);
    Function_Add("ds_grid_set_grid_region", F_SetGridRegion, 8);
    Function_Add("ds_grid_add_grid_region", F_AddGridRegion, 8);
    Function_Add("ds_grid_multiply_grid_region", F_MultiplyGridRegion, 8);
    Function_Add("ds_grid_get_sum", F_GetSum, 5);
    Function_Add("ds_grid_get_max", F_GetMax, 5);
    Function_Add("ds_grid_get_min", F_GetMin, 5);
    Function_Add("ds_grid_get_mean", F_GetMean, 5);
    Function_Add("ds_grid_get_disk_sum", F_GetDiskSum, 4);
    Function_Add("ds_grid_get_disk_min", F_GetDiskMin, 4);
    Function_Add("ds_grid_get_disk_max", F_GetDiskMax, 4);
    Function_Add("ds_grid_get_disk_mean", F_GetDiskMean, 4);
    Function_Add("ds_grid_value_exists", F_ValueExists, 6);
    Function_Add("ds_grid_value_x", F_ValueX, 6);
    Function_Add("ds_grid_value_y", F_ValueY, 6);
    Function_Add("ds_grid_value_disk_exists", F_ValueDiskExists, 5);
    Function_Add("ds_grid_value_disk_x", F_ValueDiskX, 5);
    Function_Add("ds_grid_value_disk_y", F_ValueDiskY, 5);
}
