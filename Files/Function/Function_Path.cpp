/*
 * Lets scripts query, build and change paths through a table that ties each script name to a
 * function and its argument count. Most of the functions turn argument 0 into a path through
 * PathIndex and Path_Get, then call one CPath method. When there is no path, queries answer with a
 * fallback number and edits leave everything as it is. Starting and ending a path work on the
 * calling instance instead, so they first check that self is one. The paths themselves live in the
 * path table, and the script names become available once Function_Path_Register has run.
 */
#include "Files/Function/Function_Path.h"

#include "Files/Code/Values/Code_Error.h"
#include "Files/Function/Function_Common.h"
#include "Files/Function/Function_ResourceArgs.h"
#include "Files/Object/Instance.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"

namespace {

// Path_Count gives the upper limit for the range check. An index within the range can still be a
// slot without a path, so callers also test the pointer or call Path_Exists.
int32_t PathIndex(int32_t argc, RValue* args, int32_t i) {
    return Arg_GetResourceIndex(argc, args, i, REFTYPE_PATH, Path_Count());
}

// The path argument 0 names, or null (after the report for an index out of range).
CPath* PathArg(int32_t argc, RValue* args) { return Path_Get(PathIndex(argc, args, 0)); }

// The index is read with Arg_GetExistsIndex and not PathIndex, because asking about a path that is
// not there is a normal question here.
FUNCTION_BUILTIN(F_PathExists) { Result_SetReal(result, Path_Exists(Arg_GetExistsIndex(argc, args, 0, REFTYPE_PATH)) ? 1 : 0); }

FUNCTION_BUILTIN(F_PathGetName) {
    // The reference is read by tag without the range check of PathIndex, so Path_GetName can be
    // handed an index with no path behind it.
    const auto index = static_cast<int32_t>(Arg_GetRef(argc, args, 0, REFTYPE_PATH, false));
    Result_SetString(result, Path_GetName(index));
}

// Shared body of the simple queries. The caller supplies the fallback for a missing path and a
// small function that reads one value; integer results are widened to double because missing is a
// double.
template <class Get>
void Getter(RValue& result, int32_t argc, RValue* args, double missing, Get get) {
    const CPath* p = PathArg(argc, args);
    Result_SetReal(result, p != nullptr ? get(*p) : missing);
}

FUNCTION_BUILTIN(F_PathGetLength) { Getter(result, argc, args, -1, [](const CPath& p) { return p.Length(); }); }
FUNCTION_BUILTIN(F_PathGetKind) { Getter(result, argc, args, -1, [](const CPath& p) { return p.Kind(); }); }
// A missing path reads as not closed, so this query stays within 0 and 1, while its neighbours use
// -1 as a value apart.
FUNCTION_BUILTIN(F_PathGetClosed) { Getter(result, argc, args, 0, [](const CPath& p) { return p.Closed() ? 1 : 0; }); }
FUNCTION_BUILTIN(F_PathGetPrecision) { Getter(result, argc, args, -1, [](const CPath& p) { return p.Precision(); }); }
FUNCTION_BUILTIN(F_PathGetNumber) { Getter(result, argc, args, -1, [](const CPath& p) { return p.ControlCount(); }); }

// A control point's field; a point outside the list reads as (0, 0, speed 1).
template <int Field>
FUNCTION_BUILTIN(F_PathGetPoint) {
    const CPath* p = PathArg(argc, args);
    // A missing path gives -1, which is a different answer from the default point used when only
    // the point number is wrong.
    if (p == nullptr) return Result_SetReal(result, -1);
    const int32_t n = Arg_GetInt32(argc, args, 1);
    PathControlPoint point{0.0f, 0.0f, 1.0f};
    // Point numbers count from 0, so a path with 3 points accepts 0 to 2. For 3 or -1 the default
    // stays, and path_get_point_speed returns 1.
    if (n >= 0 && n < p->ControlCount()) point = p->ControlPoints()[static_cast<size_t>(n)];
    Result_SetReal(result, Field == 0 ? point.x : (Field == 1 ? point.y : point.speed));
}

template <int Field>
FUNCTION_BUILTIN(F_PathGetPosition) {
    const CPath* p = PathArg(argc, args);
    if (p == nullptr) return Result_SetReal(result, -1);
    // The three variables have no initial values, so GetPosition has to set all of them on every
    // path through it, whichever field is wanted.
    float x, y, s;
    p->GetPosition(Arg_GetFloat(argc, args, 1), &x, &y, &s);
    // Field is fixed at compile time: 0 picks x, 1 picks y and any other value picks s, so one
    // template covers the three script functions.
    Result_SetReal(result, Field == 0 ? x : (Field == 1 ? y : s));
}

FUNCTION_BUILTIN(F_PathSetKind) {
    // The pointer exists only inside the if, and argument 1 is read only when a path was found.
    // The other edit built-ins keep to this form.
    if (CPath* p = PathArg(argc, args)) p->SetKind(Arg_GetInt32(argc, args, 1));
}
FUNCTION_BUILTIN(F_PathSetClosed) {
    if (CPath* p = PathArg(argc, args)) p->SetClosed(Arg_GetBool(argc, args, 1));
}
FUNCTION_BUILTIN(F_PathSetPrecision) {
    if (CPath* p = PathArg(argc, args)) p->SetPrecision(Arg_GetInt32(argc, args, 1));
}

FUNCTION_BUILTIN(F_PathAdd) { Result_SetRef(result, REFTYPE_PATH, Path_Add()); }

FUNCTION_BUILTIN(F_PathDuplicate) {
    const int32_t index = PathIndex(argc, args, 0);
    if (!Path_Exists(index)) {
        ReportRuntimeError("Trying to duplicate non-existing path.");
        return Result_SetReal(result, 0);
    }
    // The new index comes back as a plain number, whereas F_PathAdd returns a reference with the
    // path tag.
    Result_SetReal(result, Path_Duplicate(index));
}

FUNCTION_BUILTIN(F_PathAssign) {
    // A negative source is refused before Path_Assign is called, since the test stops at its first
    // half. A false result from Path_Assign ends in the same general message.
    const int32_t target = PathIndex(argc, args, 0);
    const int32_t source = PathIndex(argc, args, 1);
    // Path_Assign reports the same-index case itself before the general message.
    if (source < 0 || !Path_Assign(target, source)) ReportRuntimeError("Error assigning a path.");
}

FUNCTION_BUILTIN(F_PathAppend) {
    CPath* target = Path_Get(PathIndex(argc, args, 0));
    // Both arguments are resolved before either pointer is tested, so both index checks run even
    // when the target is missing. The two may name the same path, and Append is then given its own
    // object.
    const CPath* source = Path_Get(PathIndex(argc, args, 1));
    if (target == nullptr) return ReportRuntimeError("Appending to non-existing path.");
    if (source == nullptr) return ReportRuntimeError("Appending a non-existing path.");
    target->Append(source);
}

FUNCTION_BUILTIN(F_PathDelete) {
    const int32_t index = PathIndex(argc, args, 0);
    // Path_Delete tells by its result whether there was a path to delete, so no separate existence
    // test is needed. The script sees 1 or 0.
    if (!Path_Delete(index)) {
        ReportRuntimeError("Trying to delete non-existing path.");
        return Result_SetReal(result, 0);
    }
    Result_SetReal(result, 1);
}

FUNCTION_BUILTIN(F_PathAddPoint) {
    if (CPath* p = PathArg(argc, args))
        p->AddPoint(Arg_GetFloat(argc, args, 1), Arg_GetFloat(argc, args, 2), Arg_GetFloat(argc, args, 3));
}
FUNCTION_BUILTIN(F_PathInsertPoint) {
    // The point number takes argument 1, which moves the three floats to 2 to 4, one later than in
    // F_PathAddPoint.
    if (CPath* p = PathArg(argc, args))
        p->InsertPoint(Arg_GetInt32(argc, args, 1), Arg_GetFloat(argc, args, 2), Arg_GetFloat(argc, args, 3),
                       Arg_GetFloat(argc, args, 4));
}
FUNCTION_BUILTIN(F_PathChangePoint) {
    if (CPath* p = PathArg(argc, args))
        p->ChangePoint(Arg_GetInt32(argc, args, 1), Arg_GetFloat(argc, args, 2), Arg_GetFloat(argc, args, 3),
                       Arg_GetFloat(argc, args, 4));
}
FUNCTION_BUILTIN(F_PathDeletePoint) {
    // No range test is made here; the number is passed to CPath as it was read.
    if (CPath* p = PathArg(argc, args)) p->DeletePoint(Arg_GetInt32(argc, args, 1));
}
FUNCTION_BUILTIN(F_PathClearPoints) {
    if (CPath* p = PathArg(argc, args)) p->Clear();
}
FUNCTION_BUILTIN(F_PathReverse) {
    if (CPath* p = PathArg(argc, args)) p->Reverse();
}
FUNCTION_BUILTIN(F_PathMirror) {
    if (CPath* p = PathArg(argc, args)) p->Mirror();
}
FUNCTION_BUILTIN(F_PathFlip) {
    if (CPath* p = PathArg(argc, args)) p->Flip();
}
FUNCTION_BUILTIN(F_PathRotate) {
    if (CPath* p = PathArg(argc, args)) p->Rotate(Arg_GetFloat(argc, args, 1));
}
FUNCTION_BUILTIN(F_PathRescale) {
    if (CPath* p = PathArg(argc, args)) p->Rescale(Arg_GetFloat(argc, args, 1), Arg_GetFloat(argc, args, 2));
}
FUNCTION_BUILTIN(F_PathShift) {
    if (CPath* p = PathArg(argc, args)) p->Shift(Arg_GetFloat(argc, args, 1), Arg_GetFloat(argc, args, 2));
}

// Following a path as self: the path runs at the speed given, scale 1, not turned.
FUNCTION_BUILTIN(F_PathStart) {
    // A script can run with a self that is not an instance. The kind is tested before StartPath,
    // because that method works on instance data another kind of object does not have.
    if (self == nullptr || self->kind != OBJECT_KIND_INSTANCE)
        return ReportRuntimeError("path_start :: function cannot be called from outside the scope of an instance");
    const int32_t path = PathIndex(argc, args, 0);
    const float speed = Arg_GetFloat(argc, args, 1);
    const int32_t endAction = Arg_GetInt32(argc, args, 2);
    const bool absolute = Arg_GetBool(argc, args, 3);
    // The script asks for absolute while StartPath takes the opposite sense, hence the negation:
    // true from the script becomes false here.
    self->StartPath(path, speed, 1.0f, 0.0f, !absolute, endAction);
}

FUNCTION_BUILTIN(F_PathEnd) {
    if (self == nullptr || self->kind != OBJECT_KIND_INSTANCE)
        return ReportRuntimeError("path_end :: function cannot be called from outside the scope of an instance");
    // The index -1 leaves the instance without a path to follow.
    self->SetPathIndex(-1);
}

// Each row holds the script name, the function and the number of arguments, counting the path
// itself. The number has to agree with the highest index the function reads: F_PathInsertPoint
// reads up to index 4, so its row says 5. Change both together.
const FunctionRow kRows[] = {
    {"path_exists", F_PathExists, 1},
    {"path_get_name", F_PathGetName, 1},
    {"path_get_length", F_PathGetLength, 1},
    {"path_get_kind", F_PathGetKind, 1},
    {"path_get_closed", F_PathGetClosed, 1},
    {"path_get_precision", F_PathGetPrecision, 1},
    {"path_get_number", F_PathGetNumber, 1},
    {"path_get_point_x", F_PathGetPoint<0>, 2},
    {"path_get_point_y", F_PathGetPoint<1>, 2},
    {"path_get_point_speed", F_PathGetPoint<2>, 2},
    {"path_get_x", F_PathGetPosition<0>, 2},
    {"path_get_y", F_PathGetPosition<1>, 2},
    {"path_get_speed", F_PathGetPosition<2>, 2},
    {"path_set_kind", F_PathSetKind, 2},
    {"path_set_closed", F_PathSetClosed, 2},
    {"path_set_precision", F_PathSetPrecision, 2},
    {"path_add", F_PathAdd, 0},
    {"path_duplicate", F_PathDuplicate, 1},
    {"path_assign", F_PathAssign, 2},
    {"path_append", F_PathAppend, 2},
    {"path_delete", F_PathDelete, 1},
    {"path_add_point", F_PathAddPoint, 4},
    {"path_insert_point", F_PathInsertPoint, 5},
    {"path_change_point", F_PathChangePoint, 5},
    {"path_delete_point", F_PathDeletePoint, 2},
    {"path_clear_points", F_PathClearPoints, 1},
    {"path_reverse", F_PathReverse, 1},
    {"path_mirror", F_PathMirror, 1},
    {"path_flip", F_PathFlip, 1},
    {"path_rotate", F_PathRotate, 2},
    {"path_rescale", F_PathRescale, 3},
    {"path_shift", F_PathShift, 3},
    {"path_start", F_PathStart, 4},
    {"path_end", F_PathEnd, 0},
};

}  // namespace

// kRows has static storage, so the rows outlive this call.
void Function_Path_Register() { Function_AddRows(kRows); }
