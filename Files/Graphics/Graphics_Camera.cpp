/*
 * Turns a camera's rectangle and angle into a view and a projection matrix, with their product and
 * the inverses, and hands them to the renderer. SetViewMat and SetProjMat work out the derived
 * matrices; CopyView and LoadState instead take over a finished set. A change to the rectangle
 * raises dirty, and Update or Apply then rebuilds before going on. Update runs the camera's script
 * or, without one, follows the target. Scripts that are objects are kept alive by a collector
 * proxy, which must be cut loose before the camera goes.
 */
#include "Files/Graphics/Graphics_Camera.h"

#include <algorithm>
#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Code/Interpreter/Script_Main.h"

namespace {

// Upper 32 bits of a reference payload that names a script; the lower 32 bits hold the index.
constexpr int32_t kRefTagScript = 0x1000005;

// Stores the number -1, which RunScript takes as no script. The old content is not freed, so this
// suits only slots that own nothing yet, as in the constructor.
void SetNone(RValue& v) {
    v.v64 = 0;
    v.flags = 0;
    v.kind = VALUE_REAL;
    v.val = -1.0;
}

bool IsMethod(const RValue& v) {
    return (v.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && v.obj && v.obj->kind == OBJECT_KIND_METHOD;
}

// Passes whatever a script slot holds on to the collector: an array through its proxy, an object
// directly. Null pointers are skipped, and plain numbers need no marking.
void QueueHeld(const RValue& v) {
    switch (v.kind & RVALUE_KIND_MASK) {
    case VALUE_ARRAY:
        if (v.arr && v.arr->proxy) GC_QueueForMark(v.arr->proxy, false);
        break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        if (v.obj) GC_QueueForMark(v.obj, false);
        break;
    default: break;
    }
}

Matrix44 Identity() {
    Matrix44 m;
    Matrix_SetIdentity(m);
    return m;
}

// The inverse, or the matrix itself when it has none.
Matrix44 InverseOrCopy(const Matrix44& m) {
    Matrix44 r = m;
    // The inversion works on a scratch copy, so whatever a failed attempt leaves behind never
    // reaches the result.
    Matrix44 t = m;
    if (Matrix_Invert(t)) r = t;
    return r;
}

}  // namespace

// ---- Collector proxy ----

CameraGCProxy::CameraGCProxy(CCamera* owner) : CManagedObject(0, VALUE_UNSET), camera(owner) {
    ManagedObject_Register(this, OBJECT_KIND_CONTAINER);
    // Paired with ObjectContainer_Release in CCamera::ReleaseScripts.
    ObjectContainer_Add(this);
}

// When the base class returns false the scripts are not queued either. The camera pointer is null
// once the camera has released its scripts, and then there is nothing left to queue.
bool CameraGCProxy::Mark(uint32_t* liveBits, int liveBitCount) {
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    if (camera) {
        QueueHeld(camera->m_beginScript);
        QueueHeld(camera->m_endScript);
        QueueHeld(camera->m_updateScript);
    }
    return true;
}

void CameraGCProxy::Free(bool keepMap) {
    FreeProperties(keepMap, nullptr);
    delete this;
}

// Differs from Free only in handing the list on to FreeProperties. Both delete the object, so a
// caller must not touch it afterwards.
void CameraGCProxy::FreeDeferred(bool keepMap, DecRefList* list) {
    FreeProperties(keepMap, list);
    delete this;
}

// ---- Camera ----

CCamera::CCamera()
    : m_proj(Identity()), m_view(Identity()), m_viewProj(Identity()), m_invProj(Identity()), m_invView(Identity()),
      m_invViewProj(Identity()) {
    SetNone(m_beginScript);
    SetNone(m_endScript);
    SetNone(m_updateScript);
}

CCamera::~CCamera() { ReleaseScripts(); }

void CCamera::SetViewMat(const Matrix44& m) {
    m_view = m;
    m_invView = InverseOrCopy(m);
    // View first, then projection: points are row vectors here, with the translation in row 3, as
    // GetPosition reads it. Swapping the factors would give a different transform.
    Matrix_Multiply(m_viewProj, m_view, m_proj);
    m_invViewProj = InverseOrCopy(m_viewProj);
    UpdateIs2D();
}

void CCamera::SetProjMat(const Matrix44& m) {
    m_proj = m;
    m_invProj = InverseOrCopy(m);
    Matrix_Multiply(m_viewProj, m_view, m_proj);
    m_invViewProj = InverseOrCopy(m_viewProj);
    UpdateIs2D();
}

// Tests for exact zeros. p[2][3] carries depth into w, so zero there means no perspective; the
// other terms would mix axes or let depth vary with x or y. A turn about the z axis changes none
// of them and still counts as 2D.
void CCamera::UpdateIs2D() {
    const auto& p = m_proj.m;
    const auto& v = m_view.m;
    is2D = p[2][3] == 0 && p[1][0] == 0 && p[2][0] == 0 && p[0][1] == 0 && p[2][1] == 0 && p[0][2] == 0 &&
           p[1][2] == 0 && v[0][2] == 0 && v[1][2] == 0;
}

void CCamera::Build2DView(float cx, float cy) {
    const float a = -angle * kDegreesToRadians;
    Matrix44 view, projection;
    // The up vector turns against the angle: 0 degrees gives (0, 1), 90 degrees gives (-1, 0). The
    // eye sits at depth -16000 and the range is 32000, so depths from -16000 to 16000 are covered
    // around the room plane at 0.
    Matrix_BuildLookAt(view, Vec3{cx, cy, -16000.0f}, Vec3{cx, cy, 0.0f}, Vec3{std::sin(a), std::cos(a), 0.0f});
    Matrix_BuildOrtho(projection, viewWidth, viewHeight, 0.0f, 32000.0f);
    SetViewMat(view);
    SetProjMat(projection);
    dirty = false;
}

void CCamera::BuildPerspectiveView(float cx, float cy) {
    const float a = -angle * kDegreesToRadians;
    Matrix44 view, projection;
    // The eye stands one view width from the room plane. With a near plane 1 wide at distance 1,
    // the plane at depth 0 then shows exactly the rectangle: for 640 by 480, h is -0.75, and at
    // distance 640 the visible area is 640 by 480.
    Matrix_BuildLookAt(view, Vec3{cx, cy, -viewWidth}, Vec3{cx, cy, 0.0f}, Vec3{std::sin(a), std::cos(a), 0.0f});
    // A zero-width view has no aspect: the projection is then the identity, like a degenerate ortho.
    const float h = viewWidth != 0.0f ? -viewHeight / viewWidth : 0.0f;
    Matrix_BuildPerspective(projection, 1.0f, h, 1.0f, 32000.0f);
    SetViewMat(view);
    SetProjMat(projection);
    dirty = false;
}

void CCamera::Rebuild() {
    const float cx = viewX + viewWidth / 2.0f, cy = viewY + viewHeight / 2.0f;
    // This element is zero without perspective, so the current projection itself decides which
    // kind is built. Matrices set by hand are replaced either way.
    if (m_proj.m[2][3] == 0.0f) Build2DView(cx, cy);
    else BuildPerspectiveView(cx, cy);
}

void CCamera::Apply() {
    if (dirty) Rebuild();
    Graphics_SetViewFromMatrices(m_view, m_proj, &m_invView, &m_invViewProj);
    Matrix44 flip = Identity();
    // Negates y in the projection sent to the device only; m_proj keeps its own sign.
    flip.m[1][1] = -1.0f;
    Matrix44 p;
    Matrix_Multiply(p, m_proj, flip);
    // Without a device the view state set above still holds; only the upload is skipped.
    if (!GR_D3D_IsInitialised()) return;
    // Vertices already batched belong to the old matrices, so they have to go out before the new
    // ones are set.
    GR_Batch_Flush();
    GR_D3D_SetMatrices(nullptr, &m_view, &p);
}

namespace {
// The new top-left on one axis: the followed point kept a border away from the edges.
float FollowAxis(float pos, float size, float border, float t) {
    // Borders that meet or overlap leave no free zone, so the point is centred: size 640, border
    // 320 and point 1000 give 680. Otherwise the view moves just enough: from 0 with border 100, a
    // point at 600 gives 60.
    if (2.0f * border >= size) return t - size / 2.0f;
    if (pos > t - border) return t - border;
    if (t + border > pos + size) return t + border - size;
    return pos;
}
float ClampAxis(float n, float size, bool haveRoom, int32_t roomSize) {
    n = std::max(0.0f, n);
    // The far edge is applied last and wins over 0: a view of 640 in a room of 500 ends at -140.
    if (haveRoom && n + size > static_cast<float>(roomSize)) n = static_cast<float>(roomSize) - size;
    return n;
}
// A negative speed means no limit and 0 holds the view still. From 100 towards 130 at speed 8 the
// result is 108.
float LimitSpeed(float pos, float n, float speed) {
    if (speed < 0.0f) return n;
    if (pos > n && pos - n > speed) n = pos - speed;
    if (n > pos && n - pos > speed) n = pos + speed;
    return n;
}
}  // namespace

void CCamera::Follow(float tx, float ty) {
    float nx = FollowAxis(viewX, viewWidth, borderX, tx);
    float ny = FollowAxis(viewY, viewHeight, borderY, ty);
    int32_t roomWidth = 0, roomHeight = 0;
    const bool haveRoom = Graphics_World().RoomSize(&roomWidth, &roomHeight);
    nx = ClampAxis(nx, viewWidth, haveRoom, roomWidth);
    ny = ClampAxis(ny, viewHeight, haveRoom, roomHeight);
    // The limit comes after the room clamp, so it bounds the actual step, and a view outside the
    // room returns to it gradually.
    nx = LimitSpeed(viewX, nx, speedX);
    ny = LimitSpeed(viewY, ny, speedY);
    viewX = nx;
    viewY = ny;
    const float cx = nx + viewWidth / 2.0f, cy = ny + viewHeight / 2.0f;
    if (m_proj.m[2][3] == 0.0f) Build2DView(cx, cy);
    else BuildPerspectiveView(cx, cy);
}

void CCamera::Update() {
    // A script that counts as run replaces following altogether, even if it moved nothing.
    if (!RunScript(m_updateScript)) {
        float x = 0.0f, y = 0.0f;
        if (target >= 0 && Graphics_World().TargetPosition(target, &x, &y)) Follow(std::floor(x), std::floor(y));
    }
    // Catches changes made by the script or by setters; following has already rebuilt and cleared
    // the flag.
    if (dirty) Rebuild();
}

// The result tells whether the slot was in use, not whether the script succeeded: false for
// undefined, unset or -1. Update depends on this to choose between script and following.
bool CCamera::RunScript(const RValue& value) {
    const uint32_t kind = value.kind & RVALUE_KIND_MASK;
    if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) return false;
    // event_object reads the camera's id while its script runs.
    struct EventObjectScope {
        explicit EventObjectScope(int32_t object) : previous(Graphics_World().SwapEventObject(object)) {}
        // Being a destructor, this puts the previous event object back on every way out.
        ~EventObjectScope() { Graphics_World().SwapEventObject(previous); }
        int32_t previous;
    } scope(id);
    CManagedObject* self = Camera_Manager().GetScriptInstance();
    RValue result;
    RValue_SetUndefined(&result);
    bool ran = true;
    if (kind == VALUE_OBJECT) {
        if (IsMethod(value))
            Method_Call(self, self, &result, static_cast<CMethodObject*>(value.obj), 0, nullptr);
    } else {
        RValue copy = value;
        const int32_t index = Arg_GetInt32(1, &copy, 0);
        if (index == -1) ran = false;
        else if (self) Script_Perform(index, self, self, 0, &result, nullptr);
    }
    RValue_Free(&result);
    return ran;
}

void Script_CheckReference(const RValue& value, const char* name) {
    switch (value.kind & RVALUE_KIND_MASK) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return;
    case VALUE_OBJECT:
        if (IsMethod(value)) return;
        break;
    case VALUE_REF:
        // Only the tag half is compared; the index is not looked up here.
        if (static_cast<int32_t>(static_cast<uint64_t>(value.v64) >> 32) == kRefTagScript) return;
        break;
    default: break;
    }
    ReportRuntimeError("%s :: invalid script reference", name);
}

void CCamera::SetScript(RValue& slot, const RValue& value, const char* name) {
    Script_CheckReference(value, name);
    // The proxy is made on the first object stored and then kept; numbers need no collector.
    if ((value.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && m_proxy == nullptr) m_proxy = new CameraGCProxy(this);
    PushContextStack(m_proxy);
    RValue_Free(&slot);
    RValue_Copy(&slot, &value);
    PopContextStack();
}

void CCamera::SetBeginScript(const RValue& v) { SetScript(m_beginScript, v, "camera_set_begin_script"); }
void CCamera::SetEndScript(const RValue& v) { SetScript(m_endScript, v, "camera_set_end_script"); }
void CCamera::SetUpdateScript(const RValue& v) { SetScript(m_updateScript, v, "camera_set_update_script"); }

void CCamera::ReleaseScripts() {
    if (m_proxy) {
        // Cleared before the release, so a proxy that is still marked later does not reach into a
        // destroyed camera.
        m_proxy->camera = nullptr;
        ObjectContainer_Release(m_proxy);
        m_proxy = nullptr;
    }
    for (RValue* slot : {&m_beginScript, &m_endScript, &m_updateScript}) {
        RValue_Free(slot);
        // Undefined slots make a second call harmless, and RunScript treats them as no script.
        RValue_SetUndefined(slot);
    }
}

// Copies the derived matrices instead of computing them again. Id, target, speeds, borders and
// scripts stay those of the receiving camera.
void CCamera::CopyView(const CCamera& o) {
    m_proj = o.m_proj;
    m_view = o.m_view;
    m_viewProj = o.m_viewProj;
    m_invProj = o.m_invProj;
    m_invView = o.m_invView;
    m_invViewProj = o.m_invViewProj;
    viewX = o.viewX;
    viewY = o.viewY;
    viewWidth = o.viewWidth;
    viewHeight = o.viewHeight;
    angle = o.angle;
}

// ---- Saved games ----

namespace {
double NumberOf(const RValue& v) {
    switch (v.kind & RVALUE_KIND_MASK) {
    case VALUE_INT32: return v.v32;
    case VALUE_INT64: return static_cast<double>(v.v64);
    case VALUE_REAL:
    case VALUE_BOOL: return v.val;
    default: return 0.0;
    }
}
// Numbers travel to the buffer as reals; a double holds every 32-bit integer exactly.
void PutS32(IBuffer* b, int32_t v) {
    RValue r;
    r.flags = 0;
    r.kind = VALUE_REAL;
    r.val = v;
    b->Write(BUFFER_S32, &r);
}
void PutF32(IBuffer* b, float v) {
    RValue r;
    r.flags = 0;
    r.kind = VALUE_REAL;
    r.val = v;
    b->Write(BUFFER_F32, &r);
}
bool GetNumber(IBuffer* b, int32_t type, double* out) {
    RValue r;
    RValue_SetUndefined(&r);
    if (b->Read(type, &r) != 0) return false;
    *out = NumberOf(r);
    return true;
}
// Reduces a script to a number that can be saved. A method object has none and becomes -1, as does
// a real outside the integer range; a reference keeps its lower 32 bits, the index.
int32_t ScriptAsInt(const RValue& v) {
    if (IsMethod(v)) return -1;
    switch (v.kind & RVALUE_KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL: return Real_FitsInt<int32_t>(v.val) ? static_cast<int32_t>(v.val) : -1;
    case VALUE_INT32: return v.v32;
    case VALUE_INT64:
    case VALUE_REF: return static_cast<int32_t>(v.v64);
    default: return -1;
    }
}
}  // namespace

void CCamera::WriteMatrix(IBuffer* buffer, const Matrix44& m) {
    for (const auto& row : m.m)
        for (float f : row) PutF32(buffer, f);
}

bool CCamera::ReadMatrix(IBuffer* buffer, Matrix44& m) {
    for (auto& row : m.m)
        for (float& f : row) {
            double d = 0;
            if (!GetNumber(buffer, BUFFER_F32, &d)) return false;
            f = static_cast<float>(d);
        }
    return true;
}

// Writes 112 values: the id, 96 matrix floats, 9 view floats, the target, 3 scripts and 2 flags.
// LoadState must read them in this same order.
void CCamera::SaveState(IBuffer* b) const {
    PutS32(b, id);
    for (const Matrix44* m : {&m_proj, &m_view, &m_viewProj, &m_invProj, &m_invView, &m_invViewProj})
        WriteMatrix(b, *m);
    for (float f : {viewX, viewY, viewWidth, viewHeight, speedX, speedY, borderX, borderY, angle}) PutF32(b, f);
    PutS32(b, target);
    for (const RValue* s : {&m_beginScript, &m_endScript, &m_updateScript}) PutS32(b, ScriptAsInt(*s));
    PutS32(b, is2D ? 1 : 0);
    PutS32(b, dirty ? 1 : 0);
}

// On false the fields read so far have already been overwritten, so the camera should be dropped.
bool CCamera::LoadState(IBuffer* b) {
    double d = 0;
    if (!GetNumber(b, BUFFER_S32, &d)) return false;
    id = static_cast<int32_t>(d);
    for (Matrix44* m : {&m_proj, &m_view, &m_viewProj, &m_invProj, &m_invView, &m_invViewProj})
        if (!ReadMatrix(b, *m)) return false;
    for (float* f : {&viewX, &viewY, &viewWidth, &viewHeight, &speedX, &speedY, &borderX, &borderY, &angle}) {
        if (!GetNumber(b, BUFFER_F32, &d)) return false;
        *f = static_cast<float>(d);
    }
    if (!GetNumber(b, BUFFER_S32, &d)) return false;
    target = static_cast<int32_t>(d);
    for (RValue* s : {&m_beginScript, &m_endScript, &m_updateScript}) {
        if (!GetNumber(b, BUFFER_S32, &d)) return false;
        // Scripts come back as plain numbers, so RunScript takes its index branch for them, and -1
        // again means none.
        RValue_SetReal(s, d);
    }
    if (!GetNumber(b, BUFFER_S32, &d)) return false;
    is2D = d > 0;
    if (!GetNumber(b, BUFFER_S32, &d)) return false;
    dirty = d > 0;
    return true;
}
