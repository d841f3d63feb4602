/*
 * Vector helpers and builders for rotation, object, view and projection matrices. Points are row
 * vectors: translation sits in row 3, and in a product a x b the effect of a comes first. Each
 * builder writes all sixteen elements, so out needs no set-up. Rotations take degrees, but the
 * field of view is in radians. The view matrix looks along +z, and the projections map depths
 * zNear to zFar onto 0 to 1.
 */
#include "Files/Base/Maths.h"

#include <cmath>

namespace {

void SetIdentity(Matrix44& out) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) out.m[r][c] = r == c ? 1.0f : 0.0f;
    }
}

void SetZero(Matrix44& out) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) out.m[r][c] = 0.0f;
    }
}

}  // namespace

float Vec3_Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A zero vector gives NaN components, from 0 / 0. The length is taken before the store, so out may
// be v, which Matrix_BuildLookAt relies on.
void Vec3_Normalise(const Vec3& v, Vec3& out) {
    float length = std::sqrt(Vec3_Dot(v, v));
    out = {v.x / length, v.y / length, v.z / length};
}

void Vec3_Cross(const Vec3& a, const Vec3& b, Vec3& out) {
    // Through a temporary so that out may be a or b.
    out = {a.y * b.z - b.y * a.z, b.x * a.z - a.x * b.z, a.x * b.y - a.y * b.x};
}

Matrix44 Matrix_Product(const Matrix44& a, const Matrix44& b) {
    Matrix44 out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c] +
                          a.m[r][3] * b.m[3][c];
        }
    }
    return out;
}

void Matrix_Multiply(Matrix44& out, const Matrix44& a, const Matrix44& b) {
    // Computed whole before the store, so that out = out x b and friends give the product.
    out = Matrix_Product(a, b);
}

void Matrix_Transpose(Matrix44& out, const Matrix44& m) {
    // Filled apart from out, because when out is m a direct store would overwrite elements still
    // to be read.
    Matrix44 t;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) t.m[c][r] = m.m[r][c];
    }
    out = t;
}

// Axis-angle formula; the axis may have any length but zero. 90 degrees about +z takes (1, 0, 0)
// to (0, 1, 0).
void Matrix_BuildRotation(Matrix44& out, const Vec3& axis, float degrees) {
    Vec3 n;
    Vec3_Normalise(axis, n);
    const float x = n.x, y = n.y, z = n.z;
    const float angle = degrees * kDegreesToRadians;
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    const float t = 1.0f - c;

    out.m[0][0] = t * x * x + c;
    out.m[0][1] = t * x * y + z * s;
    out.m[0][2] = t * x * z - y * s;
    out.m[0][3] = 0.0f;
    out.m[1][0] = t * x * y - z * s;
    out.m[1][1] = t * y * y + c;
    out.m[1][2] = t * y * z + x * s;
    out.m[1][3] = 0.0f;
    out.m[2][0] = t * x * z + y * s;
    out.m[2][1] = t * y * z - x * s;
    out.m[2][2] = t * z * z + c;
    out.m[2][3] = 0.0f;
    out.m[3][0] = 0.0f;
    out.m[3][1] = 0.0f;
    out.m[3][2] = 0.0f;
    out.m[3][3] = 1.0f;
}

// This and the Y and Z versions turn the opposite way to Matrix_BuildRotation: 90 degrees in
// Matrix_BuildRotationZ takes (1, 0, 0) to (0, -1, 0).
void Matrix_BuildRotationX(Matrix44& out, float degrees) {
    const float angle = degrees * kDegreesToRadians;
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    SetIdentity(out);
    out.m[1][1] = c;
    out.m[1][2] = -s;
    out.m[2][1] = s;
    out.m[2][2] = c;
}

void Matrix_BuildRotationY(Matrix44& out, float degrees) {
    const float angle = degrees * kDegreesToRadians;
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    SetIdentity(out);
    out.m[0][0] = c;
    out.m[0][2] = s;
    out.m[2][0] = -s;
    out.m[2][2] = c;
}

void Matrix_BuildRotationZ(Matrix44& out, float degrees) {
    const float angle = degrees * kDegreesToRadians;
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    SetIdentity(out);
    out.m[0][0] = c;
    out.m[0][1] = -s;
    out.m[1][0] = s;
    out.m[1][1] = c;
}

void Matrix_BuildTransform(Matrix44& out, float x, float y, float z, float xRotation, float yRotation,
                           float zRotation, float xScale, float yScale, float zScale) {
    // The negated angles give the same turning sense as the single-axis builders. Multiplied out,
    // the elements apply rotation about y, then x, then z, then scale, then translation. Scale
    // therefore acts along the axes after rotation: with zRotation 90 and xScale 2, (0, 1, 0)
    // lands on (2, 0, 0), while (1, 0, 0) keeps its length.
    const float a = -(xRotation * kDegreesToRadians), b = -(yRotation * kDegreesToRadians);
    const float c = -(zRotation * kDegreesToRadians);
    const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
    const float sc = std::sin(c), cc = std::cos(c);
    out.m[0][0] = (cc * cb - sa * sc * sb) * xScale;
    out.m[0][1] = (sc * cb + sa * cc * sb) * yScale;
    out.m[0][2] = -sb * ca * zScale;
    out.m[0][3] = 0.0f;
    out.m[1][0] = -sc * ca * xScale;
    out.m[1][1] = cc * ca * yScale;
    out.m[1][2] = sa * zScale;
    out.m[1][3] = 0.0f;
    out.m[2][0] = (sa * sc * cb + cc * sb) * xScale;
    out.m[2][1] = (sc * sb - sa * cc * cb) * yScale;
    out.m[2][2] = cb * ca * zScale;
    out.m[2][3] = 0.0f;
    out.m[3][0] = x;
    out.m[3][1] = y;
    out.m[3][2] = z;
    out.m[3][3] = 1.0f;
}

void Matrix_BuildLookAt(Matrix44& out, const Vec3& eye, const Vec3& target, const Vec3& up) {
    Vec3 f, u0, r, u;
    Vec3_Normalise({target.x - eye.x, target.y - eye.y, target.z - eye.z}, f);
    Vec3_Normalise(up, u0);
    // up need not be perpendicular to f, since u is rebuilt from f and r, but it must not be
    // parallel to it: the cross product would be zero and r would become NaN.
    Vec3_Cross(u0, f, r);
    Vec3_Normalise(r, r);
    Vec3_Cross(f, r, u);
    Vec3_Normalise(u, u);

    out.m[0][0] = r.x;
    out.m[0][1] = u.x;
    out.m[0][2] = f.x;
    out.m[0][3] = 0.0f;
    out.m[1][0] = r.y;
    out.m[1][1] = u.y;
    out.m[1][2] = f.y;
    out.m[1][3] = 0.0f;
    out.m[2][0] = r.z;
    out.m[2][1] = u.z;
    out.m[2][2] = f.z;
    out.m[2][3] = 0.0f;
    // Brings the eye to the origin: from eye (0, 0, -10) looking at (0, 0, 0), the target ends at
    // z = 10.
    out.m[3][0] = -Vec3_Dot(r, eye);
    out.m[3][1] = -Vec3_Dot(u, eye);
    out.m[3][2] = -Vec3_Dot(f, eye);
    out.m[3][3] = 1.0f;
}

// A NaN argument compares unequal to 0 and so goes through to the formulas.
void Matrix_BuildPerspectiveFOV(Matrix44& out, float fovRadians, float aspect, float zNear, float zFar) {
    // Each of these would lead to a division by zero below, so the result is the identity instead.
    if (fovRadians == 0.0f || aspect == 0.0f || zNear == zFar) {
        SetIdentity(out);
        return;
    }
    const float y = 1.0f / std::tan(fovRadians / 2.0f);
    SetZero(out);
    out.m[0][0] = y / aspect;
    out.m[1][1] = y;
    // With the 1 in m[2][3], w becomes the view depth. For zNear 1 and zFar 5 the terms are 1.25
    // and -1.25: depth 1 gives 0, and depth 5 gives 5 / 5 = 1.
    out.m[2][2] = zFar / (zFar - zNear);
    out.m[2][3] = 1.0f;
    out.m[3][2] = -zNear * zFar / (zFar - zNear);
}

void Matrix_BuildPerspective(Matrix44& out, float width, float height, float zNear, float zFar) {
    if (width == 0.0f || height == 0.0f || zNear == zFar) {
        SetIdentity(out);
        return;
    }
    SetZero(out);
    // width and height are measured at zNear: x = width / 2 there gives zNear, which the divide by
    // w turns into 1.
    out.m[0][0] = 2.0f * zNear / width;
    out.m[1][1] = 2.0f * zNear / height;
    out.m[2][2] = zFar / (zFar - zNear);
    out.m[2][3] = 1.0f;
    out.m[3][2] = -zNear * zFar / (zFar - zNear);
}

void Matrix_BuildOrtho(Matrix44& out, float width, float height, float zNear, float zFar) {
    if (width == 0.0f || height == 0.0f || zNear == zFar) {
        SetIdentity(out);
        return;
    }
    SetZero(out);
    out.m[0][0] = 2.0f / width;
    out.m[1][1] = 2.0f / height;
    // w stays 1, so depth is linear: with zNear 1 and zFar 5, depth 3 gives 0.75 - 0.25 = 0.5.
    out.m[2][2] = 1.0f / (zFar - zNear);
    out.m[3][2] = zNear / (zNear - zFar);
    out.m[3][3] = 1.0f;
}
