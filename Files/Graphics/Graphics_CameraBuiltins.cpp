// The camera_ and view_ built-ins: thin readers and writers of cameras and of the current room's
// views.
#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Support.h"

namespace {

// Upper half of a surface reference: view_get_surface_id builds references with it and
// view_set_surface_id expects it.
constexpr int32_t kRefTagSurface = 0x8000004;

// The signature shared by the built-ins: result is the return value, n the argument count and a
// the arguments. The two instances are unnamed because no built-in here uses them.
#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

void SetReal(RValue& r, double v) { RValue_SetReal(&r, v); }

void SetRef(RValue& r, int32_t tag, int32_t index) {
    // Whatever the result held has to be released before its fields are overwritten.
    RValue_Free(&r);
    r.flags = 0;
    r.kind = VALUE_REF;
    r.v64 = RValue_MakeRefPayload(tag, index);
}

// Demands an exact count. Built-ins with optional arguments, such as camera_create_view, do their
// own test instead.
bool CheckCount(int32_t n, int32_t want, const char* name) {
    if (n == want) return true;
    ReportRuntimeError("%s() - wrong number of arguments", name);
    return false;
}

// The camera a built-in names: result -1 first, then the count check and the lookup.
CCamera* Named(RValue& result, int32_t n, RValue* a, int32_t want, const char* name) {
    // Set before anything can fail, so each early exit already returns -1. Built-ins that only
    // change a camera leave it there, so -1 from them does not mean failure.
    SetReal(result, -1.0);
    if (!CheckCount(n, want, name)) return nullptr;
    return Camera_Manager().GetCamera(Arg_GetInt32(n, a, 0));
}

// Replaces the result with a new array of 16 reals, row by row: entry 13 is row 3, column 1.
// SetMatrix reads its array in the same layout.
void MatrixResult(RValue& result, const Matrix44& m) {
    RValue_Free(&result);
    result.arr = RefArray_Create();
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    int32_t i = 0;
    for (const auto& row : m.m)
        for (float f : row) {
            RValue v;
            v.flags = 0;
            v.kind = VALUE_REAL;
            v.val = f;
            Array_SetElement(&result, &v, nullptr, i++);
        }
}

// Hands out the value as it was stored, be it a number, a reference or a method, in place of the
// -1 that Named put there.
void ScriptResult(RValue& result, const RValue& value) {
    RValue_Free(&result);
    RValue_Copy(&result, &value);
}

// ---- camera_ ----

MB_BUILTIN(F_CameraCreate) {
    SetReal(result, -1.0);
    if (n != 0) {
        ReportRuntimeError("camera_create() - doesn't take any arguments");
        return;
    }
    SetReal(result, Camera_Manager().CreateCamera()->id);
}

MB_BUILTIN(F_CameraCreateView) {
    SetReal(result, -1.0);
    // Four is the minimum; up to ten are read: the rectangle, angle, target, two speeds and two
    // borders.
    if (n < 4) {
        ReportRuntimeError("camera_create_view() - must have at least 4 arguments");
        return;
    }
    CCamera* c = Camera_Manager().CreateCamera();
    c->viewX = Arg_GetFloat(n, a, 0);
    c->viewY = Arg_GetFloat(n, a, 1);
    c->viewWidth = Arg_GetFloat(n, a, 2);
    c->viewHeight = Arg_GetFloat(n, a, 3);
    c->angle = n > 4 ? Arg_GetFloat(n, a, 4) : 0.0f;
    c->target = n > 5 ? Arg_GetInt32(n, a, 5) : -1;
    // A missing speed becomes -1, which LimitSpeed takes as no limit; 0 would keep the view from
    // ever following.
    c->speedX = n > 6 ? Arg_GetFloat(n, a, 6) : -1.0f;
    c->speedY = n > 7 ? Arg_GetFloat(n, a, 7) : -1.0f;
    c->borderX = n > 8 ? Arg_GetFloat(n, a, 8) : 0.0f;
    c->borderY = n > 9 ? Arg_GetFloat(n, a, 9) : 0.0f;
    // Builds the matrices at once rather than marking the camera dirty, so the new camera is
    // usable straight away.
    c->Rebuild();
    SetReal(result, c->id);
}

MB_BUILTIN(F_CameraDestroy) {
    CCameraManager& cameras = Camera_Manager();
    if (CCamera* c = Named(result, n, a, 1, "camera_destroy")) {
        // Has to come before the destruction, or the manager would keep an active pointer to a
        // camera that is gone.
        if (c == cameras.GetActive()) cameras.SetActiveCamera(nullptr);
        cameras.DestroyCamera(c->id);
    }
}

MB_BUILTIN(F_CameraApply) {
    if (CCamera* c = Named(result, n, a, 1, "camera_apply")) c->Apply();
}

MB_BUILTIN(F_CameraCopyTransforms) {
    SetReal(result, -1.0);
    if (!CheckCount(n, 2, "camera_copy_transforms")) return;
    CCamera* d = Camera_Manager().GetCamera(Arg_GetInt32(n, a, 0));
    CCamera* s = Camera_Manager().GetCamera(Arg_GetInt32(n, a, 1));
    // The destination is tested before the source, so when both are unknown the message is about
    // the destination.
    if (!d) return ReportRuntimeError("camera_copy_transforms() - camera to copy to doesn't exist");
    if (!s) return ReportRuntimeError("camera_copy_transforms() - camera to copy from doesn't exist");
    if (d == s) return ReportRuntimeError("camera_copy_transforms() - source and destination cameras are the same");
    d->viewX = s->viewX;
    d->viewY = s->viewY;
    d->viewWidth = s->viewWidth;
    d->viewHeight = s->viewHeight;
    d->speedX = s->speedX;
    d->speedY = s->speedY;
    d->borderX = s->borderX;
    d->borderY = s->borderY;
    d->angle = s->angle;
    // Going through the setters recomputes the product, the inverses and the 2D flag in the
    // destination. Its id, target and scripts are left alone.
    d->SetViewMat(s->GetViewMat());
    d->SetProjMat(s->GetProjMat());
}

MB_BUILTIN(F_CameraGetActive) {
    const CCamera* c = Camera_Manager().GetActive();
    // Without an active camera the answer is -1, the same number that stands for no camera
    // elsewhere.
    SetReal(result, c ? c->id : -1);
}

MB_BUILTIN(F_CameraGetDefault) {
    // The stored id is looked up first, because the default camera may have been destroyed since
    // it was chosen; -1 is returned then.
    SetReal(result, Camera_Manager().GetCamera(Camera_GetDefault()) ? Camera_GetDefault() : -1);
}

MB_BUILTIN(F_CameraSetDefault) {
    // An id without a camera leaves the present default in place.
    if (const CCamera* c = Camera_Manager().GetCamera(Arg_GetInt32(n, a, 0))) Camera_SetDefault(c->id);
}

// Shared by camera_set_view_mat and camera_set_proj_mat; projection picks the matrix to replace.
// An unknown camera ends the call quietly with -1, while a bad array is reported.
void SetMatrix(RValue& result, int32_t n, RValue* a, const char* name, bool projection) {
    SetReal(result, -1.0);
    if (!CheckCount(n, 2, name)) return;
    CCamera* c = Camera_Manager().GetCamera(Arg_GetInt32(n, a, 0));
    if (!c) return;
    // The kind has to be tested before arr is read, since the field holds an array only for that
    // kind.
    if ((a[1].kind & RVALUE_KIND_MASK) != VALUE_ARRAY || a[1].arr == nullptr)
        return ReportRuntimeError("%s() - array invalid (has it been created properly?)", name);
    RefArray* arr = a[1].arr;
    if (arr->length != 16) return ReportRuntimeError("%s() - must be 16 entries in array", name);
    Matrix44 m;
    // The 16 entries fill the matrix row by row: entry 6 goes to row 1, column 2.
    for (int32_t i = 0; i < 16; ++i) m.m[i / 4][i % 4] = Arg_GetFloat(16, arr->items, i);
    // A pending rebuild is done now. Left for later, it would overwrite the matrix set below with
    // one made from the rectangle.
    if (c->dirty) c->Rebuild();
    if (projection) c->SetProjMat(m);
    else c->SetViewMat(m);
}

MB_BUILTIN(F_CameraSetViewMat) { SetMatrix(result, n, a, "camera_set_view_mat", false); }
MB_BUILTIN(F_CameraSetProjMat) { SetMatrix(result, n, a, "camera_set_proj_mat", true); }

MB_BUILTIN(F_CameraSetUpdateScript) {
    // The value is checked by SetScript before it is stored; -1 takes the script away, so the
    // camera follows its target again.
    if (CCamera* c = Named(result, n, a, 2, "camera_set_update_script")) c->SetUpdateScript(a[1]);
}
MB_BUILTIN(F_CameraSetBeginScript) {
    if (CCamera* c = Named(result, n, a, 2, "camera_set_begin_script")) c->SetBeginScript(a[1]);
}
MB_BUILTIN(F_CameraSetEndScript) {
    if (CCamera* c = Named(result, n, a, 2, "camera_set_end_script")) c->SetEndScript(a[1]);
}

MB_BUILTIN(F_CameraSetViewPos) {
    if (CCamera* c = Named(result, n, a, 3, "camera_set_view_pos")) {
        c->viewX = Arg_GetFloat(n, a, 1);
        c->viewY = Arg_GetFloat(n, a, 2);
        // The matrices are only marked as out of date. Several setters in a row then cost one
        // rebuild, done at the next Update, Apply or matrix read.
        c->dirty = true;
    }
}
MB_BUILTIN(F_CameraSetViewSize) {
    if (CCamera* c = Named(result, n, a, 3, "camera_set_view_size")) {
        c->viewWidth = Arg_GetFloat(n, a, 1);
        c->viewHeight = Arg_GetFloat(n, a, 2);
        // The size also decides the centre the view is built around, so the view matrix changes
        // along with the projection.
        c->dirty = true;
    }
}
MB_BUILTIN(F_CameraSetViewSpeed) {
    if (CCamera* c = Named(result, n, a, 3, "camera_set_view_speed")) {
        // No dirty mark is needed: the speeds are read only while following and do not enter the
        // matrices. A negative value removes the limit.
        c->speedX = Arg_GetFloat(n, a, 1);
        c->speedY = Arg_GetFloat(n, a, 2);
    }
}
MB_BUILTIN(F_CameraSetViewBorder) {
    if (CCamera* c = Named(result, n, a, 3, "camera_set_view_border")) {
        // Also used only while following. A border of half the view size or more keeps the target
        // centred on that axis.
        c->borderX = Arg_GetFloat(n, a, 1);
        c->borderY = Arg_GetFloat(n, a, 2);
    }
}
MB_BUILTIN(F_CameraSetViewAngle) {
    if (CCamera* c = Named(result, n, a, 2, "camera_set_view_angle")) {
        // In degrees; the build methods convert it to radians and reverse its sign.
        c->angle = Arg_GetFloat(n, a, 1);
        c->dirty = true;
    }
}
MB_BUILTIN(F_CameraSetViewTarget) {
    // A negative value turns following off. The view itself does not move until the next update.
    if (CCamera* c = Named(result, n, a, 2, "camera_set_view_target")) c->target = Arg_GetInt32(n, a, 1);
}

MB_BUILTIN(F_CameraGetViewMat) {
    if (CCamera* c = Named(result, n, a, 1, "camera_get_view_mat")) {
        // Makes a position, size or angle set just before visible in the matrix that is returned.
        if (c->dirty) c->Rebuild();
        MatrixResult(result, c->GetViewMat());
    }
}
MB_BUILTIN(F_CameraGetProjMat) {
    if (CCamera* c = Named(result, n, a, 1, "camera_get_proj_mat")) {
        if (c->dirty) c->Rebuild();
        Matrix44 flip;
        Matrix_SetIdentity(flip);
        // Gives the projection with y negated, the same form that Apply sends to the device. The
        // camera's own matrix is not touched.
        flip.m[1][1] = -1.0f;
        Matrix44 p;
        Matrix_Multiply(p, c->GetProjMat(), flip);
        MatrixResult(result, p);
    }
}
MB_BUILTIN(F_CameraGetUpdateScript) {
    if (CCamera* c = Named(result, n, a, 1, "camera_get_update_script")) ScriptResult(result, c->GetUpdateScript());
}
MB_BUILTIN(F_CameraGetBeginScript) {
    if (CCamera* c = Named(result, n, a, 1, "camera_get_begin_script")) ScriptResult(result, c->GetBeginScript());
}
MB_BUILTIN(F_CameraGetEndScript) {
    if (CCamera* c = Named(result, n, a, 1, "camera_get_end_script")) ScriptResult(result, c->GetEndScript());
}

// The field is a template argument, so each getter built from this reads one fixed member. An
// unknown camera leaves the -1 from Named.
template <float CCamera::*Field>
void GetField(RValue& result, int32_t n, RValue* a, const char* name) {
    if (CCamera* c = Named(result, n, a, 1, name)) SetReal(result, c->*Field);
}
// Defines a complete built-in from a function name, a field and the script name used in error
// messages.
#define MB_CAMERA_GETTER(fn, field, name) \
    MB_BUILTIN(fn) { GetField<&CCamera::field>(result, n, a, name); }
MB_CAMERA_GETTER(F_CameraGetViewX, viewX, "camera_get_view_x")
MB_CAMERA_GETTER(F_CameraGetViewY, viewY, "camera_get_view_y")
MB_CAMERA_GETTER(F_CameraGetViewWidth, viewWidth, "camera_get_view_width")
MB_CAMERA_GETTER(F_CameraGetViewHeight, viewHeight, "camera_get_view_height")
MB_CAMERA_GETTER(F_CameraGetViewSpeedX, speedX, "camera_get_view_speed_x")
MB_CAMERA_GETTER(F_CameraGetViewSpeedY, speedY, "camera_get_view_speed_y")
MB_CAMERA_GETTER(F_CameraGetViewBorderX, borderX, "camera_get_view_border_x")
MB_CAMERA_GETTER(F_CameraGetViewBorderY, borderY, "camera_get_view_border_y")
MB_CAMERA_GETTER(F_CameraGetViewAngle, angle, "camera_get_view_angle")

MB_BUILTIN(F_CameraGetViewTarget) {
    if (CCamera* c = Named(result, n, a, 1, "camera_get_view_target")) {
        // A negative target is returned as a plain number, so scripts can compare it with -1; from
        // 0 upwards it is wrapped in a reference.
        if (c->target < 0) SetReal(result, c->target);
        else SetRef(result, REFTYPE_INSTANCE, c->target);
    }
}

// ---- view_ ----

// Views outside 0 to 7 mean view 0; null without a current room.
CView* ViewArg(int32_t n, RValue* a) {
    int32_t v = Arg_GetInt32(n, a, 0);
    // An index out of range is redirected, not refused: a setter called with view 9 changes view
    // 0.
    if (v < 0 || v >= ROOM_VIEW_COUNT) v = 0;
    CView* const* views = Graphics_World().RoomViews();
    // The entry itself may be null as well, so callers must test the result even inside a room.
    return views ? views[v] : nullptr;
}

int32_t RoundHalfEven(double d) { return Real_RoundToIntSaturated<int32_t>(d); }

MB_BUILTIN(F_ViewGetCamera) {
    const CView* v = ViewArg(n, a);
    // Without a view this gives 0, where the other view getters give -1.
    SetReal(result, v ? v->cameraId : 0);
}
MB_BUILTIN(F_ViewGetVisible) {
    const CView* v = ViewArg(n, a);
    // Three answers: 1 for visible, 0 for hidden and -1 when there is no view to ask.
    SetReal(result, v ? (v->visible ? 1 : 0) : -1);
}
template <int32_t CView::*Field>
void GetPort(RValue& result, int32_t n, RValue* a) {
    const CView* v = ViewArg(n, a);
    SetReal(result, v ? v->*Field : -1);
}
// One body for the four port setters, chosen by member pointer. The result is left untouched, and
// without a view nothing happens.
template <int32_t CView::*Field>
void SetPort(RValue&, int32_t n, RValue* a) {
    if (CView* v = ViewArg(n, a)) {
        v->*Field = RoundHalfEven(Arg_GetReal(n, a, 1));
        // The stale mark follows each write to a port, even one that stores the value already
        // there.
        Graphics_MarkCullRectStale();
    }
}
MB_BUILTIN(F_ViewGetXPort) { GetPort<&CView::xport>(result, n, a); }
MB_BUILTIN(F_ViewGetYPort) { GetPort<&CView::yport>(result, n, a); }
MB_BUILTIN(F_ViewGetWPort) { GetPort<&CView::wport>(result, n, a); }
MB_BUILTIN(F_ViewGetHPort) { GetPort<&CView::hport>(result, n, a); }
MB_BUILTIN(F_ViewSetXPort) { SetPort<&CView::xport>(result, n, a); }
MB_BUILTIN(F_ViewSetYPort) { SetPort<&CView::yport>(result, n, a); }
MB_BUILTIN(F_ViewSetWPort) { SetPort<&CView::wport>(result, n, a); }
MB_BUILTIN(F_ViewSetHPort) { SetPort<&CView::hport>(result, n, a); }

MB_BUILTIN(F_ViewGetSurfaceId) {
    const CView* v = ViewArg(n, a);
    // Without a room there is no view to ask: -1, like its siblings.
    if (!v) return SetReal(result, -1);
    // The id is wrapped even when it is -1, so inside a room the caller gets a reference, not a
    // number.
    SetRef(result, kRefTagSurface, v->surfaceId);
}
MB_BUILTIN(F_ViewSetCamera) {
    // Stored without looking the camera up, so code that reads cameraId has to do the lookup
    // itself.
    if (CView* v = ViewArg(n, a)) v->cameraId = RoundHalfEven(Arg_GetReal(n, a, 1));
}
MB_BUILTIN(F_ViewSetVisible) {
    // The value is rounded to an integer first, so the test means 1 or more: 0.7 shows the view,
    // while 0.4 and negative numbers hide it.
    if (CView* v = ViewArg(n, a)) v->visible = RoundHalfEven(Arg_GetReal(n, a, 1)) > 0.5;
}
MB_BUILTIN(F_ViewSetSurfaceId) {
    if (CView* v = ViewArg(n, a)) {
        const int64_t ref = Arg_GetRef(n, a, 1, kRefTagSurface, true);
        // Keeps the lower 32 bits, the part that holds the index; SetRef adds the tag again when
        // the id is read back.
        v->surfaceId = static_cast<int32_t>(ref);
    }
}

// One row of the table below: the name scripts use, the function behind it and the argument count
// given at registration.
struct Registration {
    const char* name;
    void (*fn)(RValue&, CInstance*, CInstance*, int32_t, RValue*);
    int32_t args;
};

// A new built-in needs a row here to be reachable by name. The count must fit the function's own
// test: camera_create_view is listed with 4, its minimum, though it reads up to ten.
const Registration kBuiltins[] = {
    {"camera_create", F_CameraCreate, 0},
    {"camera_create_view", F_CameraCreateView, 4},
    {"camera_destroy", F_CameraDestroy, 1},
    {"camera_apply", F_CameraApply, 1},
    {"camera_copy_transforms", F_CameraCopyTransforms, 2},
    {"camera_get_active", F_CameraGetActive, 0},
    {"camera_get_default", F_CameraGetDefault, 0},
    {"camera_set_default", F_CameraSetDefault, 1},
    {"camera_set_view_mat", F_CameraSetViewMat, 2},
    {"camera_set_proj_mat", F_CameraSetProjMat, 2},
    {"camera_set_update_script", F_CameraSetUpdateScript, 2},
    {"camera_set_begin_script", F_CameraSetBeginScript, 2},
    {"camera_set_end_script", F_CameraSetEndScript, 2},
    {"camera_set_view_pos", F_CameraSetViewPos, 3},
    {"camera_set_view_size", F_CameraSetViewSize, 3},
    {"camera_set_view_speed", F_CameraSetViewSpeed, 3},
    {"camera_set_view_border", F_CameraSetViewBorder, 3},
    {"camera_set_view_angle", F_CameraSetViewAngle, 2},
    {"camera_set_view_target", F_CameraSetViewTarget, 2},
    {"camera_get_view_mat", F_CameraGetViewMat, 1},
    {"camera_get_proj_mat", F_CameraGetProjMat, 1},
    {"camera_get_update_script", F_CameraGetUpdateScript, 1},
    {"camera_get_begin_script", F_CameraGetBeginScript, 1},
    {"camera_get_end_script", F_CameraGetEndScript, 1},
    {"camera_get_view_x", F_CameraGetViewX, 1},
    {"camera_get_view_y", F_CameraGetViewY, 1},
    {"camera_get_view_width", F_CameraGetViewWidth, 1},
    {"camera_get_view_height", F_CameraGetViewHeight, 1},
    {"camera_get_view_speed_x", F_CameraGetViewSpeedX, 1},
    {"camera_get_view_speed_y", F_CameraGetViewSpeedY, 1},
    {"camera_get_view_border_x", F_CameraGetViewBorderX, 1},
    {"camera_get_view_border_y", F_CameraGetViewBorderY, 1},
    {"camera_get_view_angle", F_CameraGetViewAngle, 1},
    {"camera_get_view_target", F_CameraGetViewTarget, 1},
    {"view_get_camera", F_ViewGetCamera, 1},
    {"view_get_visible", F_ViewGetVisible, 1},
    {"view_get_xport", F_ViewGetXPort, 1},
    {"view_get_yport", F_ViewGetYPort, 1},
    {"view_get_wport", F_ViewGetWPort, 1},
    {"view_get_hport", F_ViewGetHPort, 1},
    {"view_get_surface_id", F_ViewGetSurfaceId, 1},
    {"view_set_camera", F_ViewSetCamera, 2},
    {"view_set_visible", F_ViewSetVisible, 2},
    {"view_set_xport", F_ViewSetXPort, 2},
    {"view_set_yport", F_ViewSetYPort, 2},
    {"view_set_wport", F_ViewSetWPort, 2},
    {"view_set_hport", F_ViewSetHPort, 2},
    {"view_set_surface_id", F_ViewSetSurfaceId, 2},
};

}  // namespace

// The functions are local to this file, so this loop is what makes them available to scripts.
void Camera_RegisterBuiltins() {
    for (const Registration& r : kBuiltins) Function_Add(r.name, r.fn, r.args);
}
