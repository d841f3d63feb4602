// Single-precision vectors and 4x4 matrices in Direct3D's row-vector convention: a point is a row
// vector on the left of a matrix, transforms compose left to right and the translation sits in
// the last row. Builders are left-handed with depth 0 to 1. (The conversions of reals to integers
// are in RealToInt.h, which this includes.)
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "Files/Base/RealToInt.h"

// The series of Maths_SinCosDegrees for an angle already below 1e9 degrees, without a branch, so
// that a loop over many angles takes several at a time.
inline void Maths_SinCosDegreesNear(double d, float* sine, float* cosine) {
    // Nearest quarter turn, rounded by the magic number (|d| / 90 is far below 2^51); the sum
    // keeps the quarter's low bits as the low bits of its mantissa.
    constexpr double kRound = 6755399441055744.0;
    const double rounded = d * (1.0 / 90.0) + kRound;
    const double k = rounded - kRound;
    const double x = (d - k * 90.0) * (3.14159265358979323846 / 180.0), x2 = x * x;
    // |x| <= pi/4: the series' first dropped terms are below 3e-9 of the result.
    const double s = x * (1.0 + x2 * (-1.0 / 6 + x2 * (1.0 / 120 + x2 * (-1.0 / 5040 + x2 * (1.0 / 362880)))));
    const double c =
        1.0 + x2 * (-0.5 + x2 * (1.0 / 24 + x2 * (-1.0 / 720 + x2 * (1.0 / 40320 + x2 * (-1.0 / 3628800)))));
    const uint64_t quarter = std::bit_cast<uint64_t>(rounded) & 3u;
    const double sq = (quarter & 1u) ? c : s, cq = (quarter & 1u) ? s : c;
    *sine = static_cast<float>((quarter & 2u) ? -sq : sq);
    *cosine = static_cast<float>(((quarter + 1u) & 2u) ? -cq : cq);
}

// Sine and cosine of one angle in degrees, within an ulp of float and exact at multiples of 90
// degrees. Inline and without a library call, so that loops over many angles (particles and
// their quads) overlap the work of one angle with the next; the same on every machine.
inline void Maths_SinCosDegrees(float degrees, float* sine, float* cosine) {
    double d = degrees;
    if (!(std::fabs(d) < 1.0e9)) {
        if (!std::isfinite(d)) {
            *sine = *cosine = NAN;
            return;
        }
        d = std::fmod(d, 360.0);
    }
    Maths_SinCosDegreesNear(d, sine, cosine);
}

struct Vec3 {
    float x, y, z;
};

// m[r][c] is row r, column c; m[3][0..2] hold the translation.
struct Matrix44 {
    float m[4][4];
};

// Degrees to radians, in single precision as the builders take their angles.
constexpr float kDegreesToRadians = 0.017453292f;

float Vec3_Dot(const Vec3& a, const Vec3& b);
// No guard against a zero length: the result is then NaN or infinite.
void Vec3_Normalise(const Vec3& v, Vec3& out);
void Vec3_Cross(const Vec3& a, const Vec3& b, Vec3& out);

Matrix44 Matrix_Product(const Matrix44& a, const Matrix44& b);
// out = a x b; out may be a or b.
void Matrix_Multiply(Matrix44& out, const Matrix44& a, const Matrix44& b);
void Matrix_Transpose(Matrix44& out, const Matrix44& m);

// Rotation about an axis of any length (normalised here; a zero axis gives NaN elements).
void Matrix_BuildRotation(Matrix44& out, const Vec3& axis, float degrees);
// The single-axis builders turn the opposite way to Matrix_BuildRotation about the same axis.
void Matrix_BuildRotationX(Matrix44& out, float degrees);
void Matrix_BuildRotationY(Matrix44& out, float degrees);
void Matrix_BuildRotationZ(Matrix44& out, float degrees);

// Rotation about y, then x, then z (degrees, each turned the opposite way), scaling along the
// world axes, then translation.
void Matrix_BuildTransform(Matrix44& out, float x, float y, float z, float xRotation, float yRotation,
                           float zRotation, float xScale, float yScale, float zScale);
void Matrix_BuildLookAt(Matrix44& out, const Vec3& eye, const Vec3& target, const Vec3& up);
// The projections write the identity when an argument they divide by is 0 (or near equals far).
void Matrix_BuildPerspectiveFOV(Matrix44& out, float fovRadians, float aspect, float zNear, float zFar);
void Matrix_BuildPerspective(Matrix44& out, float width, float height, float zNear, float zFar);
void Matrix_BuildOrtho(Matrix44& out, float width, float height, float zNear, float zFar);
