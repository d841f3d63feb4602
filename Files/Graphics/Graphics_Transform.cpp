// Shortcuts over the world, view and projection matrices, and the stack of saved world matrices.
#include <cmath>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"

namespace {

// s_top is the index of the last saved matrix, with -1 for an empty stack. Pushes fill indices 0
// to 50, and the 52nd in a row is refused.
constexpr int32_t kStackSize = 51;
Matrix44 s_stack[kStackSize];
int32_t s_top = -1;
bool s_ortho = true;

Matrix44 World() {
    Matrix44 m;
    GR_D3D_GetMatrix(kMatrix_World, m);
    return m;
}

// Every change marks the culling rectangle stale, with or without a device.
void SetWorld(const Matrix44& m) { GR_D3D_SetMatrixAndMark(kMatrix_World, m); }
// Matrix products depend on order: the current world matrix must stay the first operand, or
// earlier and later transforms would swap places.
void AddWorld(const Matrix44& m) { SetWorld(Matrix_Product(World(), m)); }

Matrix44 Translation(float x, float y, float z) {
    Matrix44 m;
    Matrix_SetIdentity(m);
    // The offset sits in the fourth row, where Transform_Point reads it.
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

Matrix44 Scaling(float x, float y, float z) {
    Matrix44 m;
    Matrix_SetIdentity(m);
    m.m[0][0] = x, m.m[1][1] = y, m.m[2][2] = z;
    return m;
}

// Axes 0, 1 and 2 are x, y and z. Turning by 90 degrees about z gives c = 0 and s = 1, which takes
// the point (1, 0, 0) to (0, -1, 0): counter-clockwise when y points down.
Matrix44 Rotation(int axis, float degrees) {
    const float a = degrees * kDegreesToRadians, c = std::cos(a), s = std::sin(a);
    Matrix44 m;
    Matrix_SetIdentity(m);
    if (axis == 0) m.m[1][1] = c, m.m[1][2] = -s, m.m[2][1] = s, m.m[2][2] = c;
    if (axis == 1) m.m[0][0] = c, m.m[0][2] = s, m.m[2][0] = -s, m.m[2][2] = c;
    if (axis == 2) m.m[0][0] = c, m.m[0][1] = -s, m.m[1][0] = s, m.m[1][1] = c;
    return m;
}

Matrix44 AxisRotation(float x, float y, float z, float degrees) {
    Matrix44 m;
    Matrix_BuildRotation(m, Vec3{x, y, z}, -degrees);
    return m;
}

// A null projection leaves the current one in force.
void SetViewProjection(const Matrix44& view, const Matrix44* projection) {
    GR_D3D_SetMatrixAndMark(kMatrix_View, view);
    if (projection) GR_D3D_SetMatrixAndMark(kMatrix_Projection, *projection);
}

// Looks straight along z at the middle of the rectangle: x 0, y 0, w 640, h 360 aims at (320,
// 180). eyeZ must not be 0, or eye and target would coincide. The angle turns only the up vector.
Matrix44 LookAt2D(float x, float y, float w, float h, float angle, float eyeZ) {
    const float a = -angle * kDegreesToRadians;
    Matrix44 view;
    Matrix_BuildLookAt(view, Vec3{x + w / 2, y + h / 2, eyeZ}, Vec3{x + w / 2, y + h / 2, 0.0f},
                       Vec3{std::sin(a), std::cos(a), 0.0f});
    return view;
}

}  // namespace

void Transform_SetIdentity() {
    Matrix44 m;
    Matrix_SetIdentity(m);
    SetWorld(m);
}
void Transform_SetTranslation(float x, float y, float z) { SetWorld(Translation(x, y, z)); }
void Transform_AddTranslation(float x, float y, float z) { AddWorld(Translation(x, y, z)); }
void Transform_SetScaling(float x, float y, float z) { SetWorld(Scaling(x, y, z)); }
void Transform_AddScaling(float x, float y, float z) { AddWorld(Scaling(x, y, z)); }
void Transform_SetRotationX(float d) { SetWorld(Rotation(0, d)); }
void Transform_AddRotationX(float d) { AddWorld(Rotation(0, d)); }
void Transform_SetRotationY(float d) { SetWorld(Rotation(1, d)); }
void Transform_AddRotationY(float d) { AddWorld(Rotation(1, d)); }
void Transform_SetRotationZ(float d) { SetWorld(Rotation(2, d)); }
void Transform_AddRotationZ(float d) { AddWorld(Rotation(2, d)); }
void Transform_SetRotationAxis(float x, float y, float z, float d) { SetWorld(AxisRotation(x, y, z, d)); }
void Transform_AddRotationAxis(float x, float y, float z, float d) { AddWorld(AxisRotation(x, y, z, d)); }

void Transform_StackClear() { s_top = -1; }
bool Transform_StackIsEmpty() { return s_top < 0; }

// Saves a copy and leaves the world matrix as it is.
bool Transform_StackPush() {
    if (s_top >= kStackSize - 1) return false;
    s_stack[++s_top] = World();
    return true;
}

bool Transform_StackPop() {
    if (s_top < 0) return false;
    SetWorld(s_stack[s_top--]);
    return true;
}

// Restores the saved matrix but keeps it on the stack, so it can be restored again.
bool Transform_StackTop() {
    if (s_top < 0) return false;
    SetWorld(s_stack[s_top]);
    return true;
}

// Drops the saved matrix without touching the world matrix.
bool Transform_StackDiscard() {
    if (s_top < 0) return false;
    --s_top;
    return true;
}

void Transform_Point(float* x, float* y, float* z) {
    const Matrix44 w = World();
    // The inputs are copied first because each output line needs all three. With a translation of
    // (10, 20, 0), the point (1, 2, 3) becomes (11, 22, 3).
    const float px = *x, py = *y, pz = *z;
    *x = px * w.m[0][0] + py * w.m[1][0] + pz * w.m[2][0] + w.m[3][0];
    *y = px * w.m[0][1] + py * w.m[1][1] + pz * w.m[2][1] + w.m[3][1];
    *z = px * w.m[0][2] + py * w.m[1][2] + pz * w.m[2][2] + w.m[3][2];
}

// Changes the view only; the projection and the ortho flag stay.
void Projection_SetLookAt(float fx, float fy, float fz, float tx, float ty, float tz, float ux, float uy, float uz) {
    Matrix44 view;
    Matrix_BuildLookAt(view, Vec3{fx, fy, fz}, Vec3{tx, ty, tz}, Vec3{ux, uy, uz});
    SetViewProjection(view, nullptr);
}

void Projection_SetPerspectiveLookAt(float fx, float fy, float fz, float tx, float ty, float tz, float ux, float uy,
                                     float uz, float fov, float aspect, float zNear, float zFar) {
    Matrix44 view, projection;
    Matrix_BuildLookAt(view, Vec3{fx, fy, fz}, Vec3{tx, ty, tz}, Vec3{ux, uy, uz});
    Matrix_BuildPerspectiveFOV(projection, fov * kDegreesToRadians, aspect, zNear, zFar);
    SetViewProjection(view, &projection);
    s_ortho = false;
}

void Projection_SetOrtho(float x, float y, float w, float h, float angle) {
    Matrix44 projection;
    // The negated height makes y grow downwards. With the eye at z -16000 and planes at 1 and
    // 32000, depths from -15999 to 16000 are visible.
    Matrix_BuildOrtho(projection, w, -h, 1.0f, 32000.0f);
    SetViewProjection(LookAt2D(x, y, w, h, angle, -16000.0f), &projection);
    s_ortho = true;
}

void Projection_SetPerspective(float x, float y, float w, float h, float angle) {
    Matrix44 projection;
    // The view is 1 wide and h / w high at distance 1. The eye stands w away from z 0, so that
    // plane shows exactly w by h: for 640 by 360, 0.5625 * 640 = 360. w must not be 0.
    Matrix_BuildPerspective(projection, 1.0f, h / w, 1.0f, 32000.0f);
    SetViewProjection(LookAt2D(x, y, w, h, angle, -w), &projection);
    s_ortho = false;
}

// Changes the flag alone, for callers that set their matrices some other way.
void Graphics_SetOrthoFlag(bool ortho) { s_ortho = ortho; }
bool Graphics_GetOrthoFlag() { return s_ortho; }
