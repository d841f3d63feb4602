/*
 * Checks vector, matrix and sine/cosine routines against hand-worked results, algebraic identities
 * and the double-precision library. Matrices are compared element by element, exactly or within a
 * tolerance, or judged by where they send a point through a local row-vector transform. That
 * transform fixes the convention the expected values rest on: the left factor of a product acts
 * first, and translation sits in the last row. Degenerate input is pinned as well, because the
 * outcome differs by routine: some give NaN, others the identity. The tests share no state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "Files/Base/Maths.h"

namespace {

// Points carry w = 1 so that the last matrix row, the translation, is added once.
struct Vec4 {
    float x, y, z, w;
};

// A row vector on the left of the matrix, as the renderer transforms points.
Vec4 Transform(const Vec4& v, const Matrix44& m) {
    float in[4] = {v.x, v.y, v.z, v.w}, out[4];
    for (int c = 0; c < 4; ++c) out[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] + in[3] * m.m[3][c];
    return {out[0], out[1], out[2], out[3]};
}

Matrix44 Identity() { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

// The tolerance is absolute, not relative, so it has to be chosen for the size of the elements
// compared.
void ExpectMatrixNear(const Matrix44& actual, const Matrix44& expected, float epsilon) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], epsilon) << "element [" << r << "][" << c << "]";
        }
    }
}

// Exact float comparison: 0 and -0 count as equal, while a NaN element fails even against NaN.
void ExpectMatrixEq(const Matrix44& actual, const Matrix44& expected) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(actual.m[r][c], expected.m[r][c]) << "element [" << r << "][" << c << "]";
        }
    }
}

TEST(Vec3, DotCrossAndNormalise) {
    EXPECT_EQ(Vec3_Dot({1, 2, 3}, {4, -5, 6}), 12.0f);

    struct CrossCase {
        Vec3 a, b, expected;
    };
    // All products and differences here are exact in float, so equality is fair. Third row: x =
    // 2*6 - 3*5 = -3, y = 3*4 - 1*6 = 6, z = 1*5 - 2*4 = -3. The first two rows show that swapping
    // the operands flips the sign.
    const CrossCase crosses[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{1, 2, 3}, {4, 5, 6}, {-3, 6, -3}},
        {{2, -1, 0.5f}, {0, 3, 4}, {-5.5f, -8, 6}},
    };
    for (const CrossCase& c : crosses) {
        Vec3 out;
        Vec3_Cross(c.a, c.b, out);
        EXPECT_EQ(out.x, c.expected.x);
        EXPECT_EQ(out.y, c.expected.y);
        EXPECT_EQ(out.z, c.expected.z);
    }
    Vec3 a{1, 2, 3};
    Vec3_Cross(a, Vec3{4, 5, 6}, a);  // the result may overwrite an input
    EXPECT_EQ(a.x, -3.0f);
    EXPECT_EQ(a.y, 6.0f);
    EXPECT_EQ(a.z, -3.0f);

    Vec3 n;
    // The length is 5, giving 3/5 and -4/5. The results must equal the nearest floats to 0.6 and
    // -0.8, so a less accurate reciprocal square root would fail.
    Vec3_Normalise({3, 0, -4}, n);
    EXPECT_EQ(n.x, 0.6f);
    EXPECT_EQ(n.y, 0.0f);
    EXPECT_EQ(n.z, -0.8f);
    // A zero vector has no direction and must yield NaN, not zero; callers that may pass one have
    // to test for it.
    Vec3_Normalise({0, 0, 0}, n);
    EXPECT_TRUE(std::isnan(n.x));
}

TEST(Matrix, ProductIsRowByColumnAndAssociative) {
    const Matrix44 a = {{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}};
    const Matrix44 b = {{{2, 0, 1, 0}, {0, 1, 0, 3}, {1, 0, -1, 0}, {0, 2, 0, 1}}};
    const Matrix44 c = {{{0, 1, 0, 0}, {-1, 0, 2, 0}, {0, 0, 1, 5}, {3, 0, 0, 1}}};
    // Element [0][0] is row 0 of a times column 0 of b: 1*2 + 2*0 + 3*1 + 4*0 = 5.
    const Matrix44 ab = {{{5, 10, -2, 10}, {17, 22, -2, 26}, {29, 34, -2, 42}, {41, 46, -2, 58}}};

    ExpectMatrixEq(Matrix_Product(a, b), ab);
    // Float products are associative here only because small integers keep every intermediate sum
    // exact; fractional inputs would need a tolerance.
    ExpectMatrixEq(Matrix_Product(Matrix_Product(a, b), c), Matrix_Product(a, Matrix_Product(b, c)));
    ExpectMatrixEq(Matrix_Product(a, Identity()), a);

    Matrix44 out;
    Matrix_Multiply(out, a, b);
    ExpectMatrixEq(out, ab);
    // Accumulating into one of the operands, as transform stacks do, still gives the product.
    Matrix44 acc = a;
    Matrix_Multiply(acc, acc, b);
    ExpectMatrixEq(acc, ab);
    acc = b;
    // Aliasing the right operand is a separate hazard from aliasing the left: its columns are
    // needed for every output row, so storing row 0 early would spoil the rows after it.
    Matrix_Multiply(acc, a, acc);
    ExpectMatrixEq(acc, ab);

    Matrix44 t;
    Matrix_Transpose(t, a);
    EXPECT_EQ(t.m[0][3], 13.0f);
    EXPECT_EQ(t.m[3][0], 4.0f);
    // In place, each off-diagonal pair must be swapped through a temporary; plain copying would
    // lose one of the two values.
    Matrix_Transpose(t, t);
    ExpectMatrixEq(t, a);
}

TEST(Matrix, TransformsComposeLeftToRightWithTranslationInLastRow) {
    Matrix44 translate = Identity(), scale = Identity();
    translate.m[3][0] = 5;
    scale.m[0][0] = scale.m[1][1] = scale.m[2][2] = 2;
    Vec4 p{1, 0, 0, 1};
    // Translating first gives (1 + 5) * 2 = 12; scaling first gives 1 * 2 + 5 = 7.
    EXPECT_EQ(Transform(p, Matrix_Product(translate, scale)).x, 12.0f);  // translate, then scale
    EXPECT_EQ(Transform(p, Matrix_Product(scale, translate)).x, 7.0f);   // scale, then translate
}

TEST(Matrix, RotationsTurnVectorsTheStatedWay) {
    struct Case {
        const char* name;
        std::function<void(Matrix44&)> build;
        Vec4 in, expected;
    };
    // Each axis is built both ways with opposite expected signs: "Z 90" sends +x to -y, "axis Z
    // 90" sends it to +y. Replacing one builder with the other therefore reverses the turn. The
    // axis of length 12.5 must act like a unit one.
    const Case cases[] = {
        {"Z 90", [](Matrix44& m) { Matrix_BuildRotationZ(m, 90); }, {1, 0, 0, 1}, {0, -1, 0, 1}},
        {"axis Z 90", [](Matrix44& m) { Matrix_BuildRotation(m, {0, 0, 1}, 90); }, {1, 0, 0, 1}, {0, 1, 0, 1}},
        {"X 90", [](Matrix44& m) { Matrix_BuildRotationX(m, 90); }, {0, 1, 0, 1}, {0, 0, -1, 1}},
        {"axis X 90", [](Matrix44& m) { Matrix_BuildRotation(m, {1, 0, 0}, 90); }, {0, 1, 0, 1}, {0, 0, 1, 1}},
        {"Y 90", [](Matrix44& m) { Matrix_BuildRotationY(m, 90); }, {1, 0, 0, 1}, {0, 0, 1, 1}},
        {"axis Y 90", [](Matrix44& m) { Matrix_BuildRotation(m, {0, 1, 0}, 90); }, {1, 0, 0, 1}, {0, 0, -1, 1}},
        {"long axis Z 90", [](Matrix44& m) { Matrix_BuildRotation(m, {0, 0, 12.5f}, 90); }, {1, 0, 0, 1}, {0, 1, 0, 1}},
        {"Z 180", [](Matrix44& m) { Matrix_BuildRotationZ(m, 180); }, {2, 3, 7, 1}, {-2, -3, 7, 1}},
        {"Z 0", [](Matrix44& m) { Matrix_BuildRotationZ(m, 0); }, {2, 3, 7, 1}, {2, 3, 7, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix44 m;
        // The fill makes each float about 3.4e38, so a leftover element ruins the result unless
        // its input component is 0. Inputs such as {2, 3, 7, 1} bring all four rows into play.
        std::memset(&m, 0x7f, sizeof m);  // every element must be written
        c.build(m);
        Vec4 out = Transform(c.in, m);
        EXPECT_NEAR(out.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(out.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(out.z, c.expected.z, 1e-6f);
        EXPECT_NEAR(out.w, c.expected.w, 1e-6f);
    }
}

TEST(Matrix, AxisRotationIsOrthonormalAndKeepsItsAxis) {
    const Vec3 axes[] = {{1, 2, 3}, {-0.5f, 0.25f, 4}, {0, -7, 0}};
    // Covers a negative angle and one beyond a full turn: 400 is equivalent to 40.
    const float angles[] = {30, -135, 400};
    for (const Vec3& axis : axes) {
        for (float angle : angles) {
            Matrix44 r, rt;
            Matrix_BuildRotation(r, axis, angle);
            Matrix_Transpose(rt, r);
            // A matrix times its transpose is the identity only if its rows are of unit length and
            // mutually perpendicular, so the non-unit axes must not leak scale into the result.
            ExpectMatrixNear(Matrix_Product(r, rt), Identity(), 1e-6f);
            Vec4 along = Transform({axis.x, axis.y, axis.z, 1}, r);
            EXPECT_NEAR(along.x, axis.x, 1e-5f);
            EXPECT_NEAR(along.y, axis.y, 1e-5f);
            EXPECT_NEAR(along.z, axis.z, 1e-5f);
        }
    }
    // The single-axis builders are the transposes of the axis form.
    Matrix44 x, axisX, axisXt;
    Matrix_BuildRotationX(x, 37);
    Matrix_BuildRotation(axisX, {1, 0, 0}, 37);
    Matrix_Transpose(axisXt, axisX);
    ExpectMatrixNear(x, axisXt, 1e-7f);

    Matrix44 nanMatrix;
    // A zero axis cannot be normalised, so the NaN reaches the matrix instead of an identity
    // fallback.
    Matrix_BuildRotation(nanMatrix, {0, 0, 0}, 45);
    EXPECT_TRUE(std::isnan(nanMatrix.m[0][0]));
}

TEST(Matrix, LookAtBuildsTheViewBasisAndTranslation) {
    Matrix44 m;
    Matrix_BuildLookAt(m, {0, 0, -10}, {0, 0, 0}, {0, 1, 0});
    // Columns 0 to 2 hold the right, up and forward axes, and the last row holds minus the eye's
    // dot product with each: -(-10 * 1) = 10.
    ExpectMatrixEq(m, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 10, 1}}});

    // From +x looking back at the origin: the view's forward axis is world -x.
    Matrix_BuildLookAt(m, {10, 0, 0}, {0, 0, 0}, {0, 3, 0});
    // The up vector of length 3 still gives a unit column 1. Right is up cross forward, (0,1,0) x
    // (-1,0,0) = (0,0,1), read down column 0.
    ExpectMatrixEq(m, {{{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 10, 1}}});

    // Eye maps to the origin and the target lies straight ahead at its distance.
    Vec3 eye{3, 4, -2}, target{-1, 6, 5};
    Matrix_BuildLookAt(m, eye, target, {0, 1, 0});
    Vec4 e = Transform({eye.x, eye.y, eye.z, 1}, m);
    Vec4 t = Transform({target.x, target.y, target.z, 1}, m);
    EXPECT_NEAR(e.x, 0, 1e-5f);
    EXPECT_NEAR(e.y, 0, 1e-5f);
    EXPECT_NEAR(e.z, 0, 1e-5f);
    EXPECT_NEAR(t.x, 0, 1e-5f);
    EXPECT_NEAR(t.y, 0, 1e-5f);
    // Target minus eye is (-4, 2, 7), whose squares sum to 69.
    EXPECT_NEAR(t.z, std::sqrt(16.0f + 4.0f + 49.0f), 1e-5f);
}

TEST(Matrix, ProjectionsMapNearToZeroAndFarToOne) {
    Matrix44 m;
    Matrix_BuildPerspective(m, 4, 2, 1, 3);
    // With width 4, height 2, near 1 and far 3: 2*1/4 = 0.5, 2*1/2 = 1, 3/(3-1) = 1.5 and
    // -1*3/(3-1) = -1.5. The 1 in [2][3] copies view depth into w for the later divide.
    ExpectMatrixEq(m, {{{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.5f, 1}, {0, 0, -1.5f, 0}}});

    const float quarterTurn = 1.5707964f;  // 90 degrees of field of view
    Matrix_BuildPerspectiveFOV(m, quarterTurn, 2, 1, 3);
    ExpectMatrixNear(m, {{{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.5f, 1}, {0, 0, -1.5f, 0}}}, 1e-6f);
    // The depth terms do not depend on the angle, so they must be exact even though the tangent is
    // rounded.
    EXPECT_EQ(m.m[2][2], 1.5f);
    EXPECT_EQ(m.m[3][2], -1.5f);
    for (float depth : {1.0f, 3.0f}) {
        // Depth 1 gives z = 1.5 - 1.5 = 0; depth 3 gives z = 4.5 - 1.5 = 3 with w = 3, hence 1.
        Vec4 p = Transform({0, 0, depth, 1}, m);
        EXPECT_FLOAT_EQ(p.z / p.w, depth == 1.0f ? 0.0f : 1.0f);
    }

    Matrix_BuildOrtho(m, 4, 8, 2, 10);
    // The scales are 2/4, 2/8 and 1/(10-2), the offset is -2/8, and w stays 1, so no divide is
    // needed.
    ExpectMatrixEq(m, {{{0.5f, 0, 0, 0}, {0, 0.25f, 0, 0}, {0, 0, 0.125f, 0}, {0, 0, -0.25f, 1}}});
    EXPECT_FLOAT_EQ(Transform({0, 0, 2, 1}, m).z, 0.0f);
    EXPECT_FLOAT_EQ(Transform({0, 0, 10, 1}, m).z, 1.0f);
}

TEST(Matrix, DegenerateProjectionsGiveTheIdentity) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        // A std::function rather than a plain function pointer, because two of the lambdas capture
        // nan.
        std::function<void(Matrix44&)> build;
        bool identity;
    };
    // Zero extents and equal planes would divide by zero and must give the identity. NaN is not
    // treated as degenerate and has to show up in the matrix.
    const Case cases[] = {
        {"fov 0", [](Matrix44& m) { Matrix_BuildPerspectiveFOV(m, 0, 1.5f, 1, 10); }, true},
        {"aspect 0", [](Matrix44& m) { Matrix_BuildPerspectiveFOV(m, 1, 0, 1, 10); }, true},
        {"fov near = far", [](Matrix44& m) { Matrix_BuildPerspectiveFOV(m, 1, 1.5f, 4, 4); }, true},
        {"fov NaN aspect", [nan](Matrix44& m) { Matrix_BuildPerspectiveFOV(m, 1, nan, 1, 10); }, false},
        {"width 0", [](Matrix44& m) { Matrix_BuildPerspective(m, 0, 2, 1, 10); }, true},
        {"height 0", [](Matrix44& m) { Matrix_BuildPerspective(m, 2, 0, 1, 10); }, true},
        {"perspective near = far", [](Matrix44& m) { Matrix_BuildPerspective(m, 2, 2, 5, 5); }, true},
        {"ortho width 0", [](Matrix44& m) { Matrix_BuildOrtho(m, 0, 2, 1, 10); }, true},
        {"ortho height 0", [](Matrix44& m) { Matrix_BuildOrtho(m, 2, 0, 1, 10); }, true},
        {"ortho near = far", [](Matrix44& m) { Matrix_BuildOrtho(m, 2, 2, 3, 3); }, true},
        {"ortho NaN width", [nan](Matrix44& m) { Matrix_BuildOrtho(m, nan, 2, 1, 10); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix44 m;
        std::memset(&m, 0x7f, sizeof m);
        c.build(m);
        if (c.identity) {
            ExpectMatrixEq(m, Identity());
        } else {
            EXPECT_TRUE(std::isnan(m.m[0][0]));
        }
    }
}

}  // namespace

// Sine and cosine in degrees against the double-precision library, over whole turns, both signs,
// the quarter-turn boundaries where the reduction switches and angles far from zero.
TEST(MathsSinCos, DegreesMatchTheLibraryToAFloatUlp) {
    std::vector<float> angles;
    // Steps of an eighth of a degree from -900 to 900 are exact in float, so no input rounding
    // blurs the comparison.
    for (int i = -7200; i <= 7200; ++i) angles.push_back(static_cast<float>(i) * 0.125f);
    for (float a : {44.9999f, 45.0f, 45.0001f, 134.99f, 135.0f, 1.0e-30f, -1.0e-30f, 123456.7f, -987654.3f, 3.0e8f,
                    -2.0e9f, 1.0e20f, 3.4e38f})
        angles.push_back(a);
    for (float a : angles) {
        float s = 0, c = 0;
        Maths_SinCosDegrees(a, &s, &c);
        // Reduction is done in degrees, where fmod is exact. Converting to radians first would
        // round huge angles such as 1.0e20 by many whole turns.
        const double r = std::fmod(static_cast<double>(a), 360.0) * (3.14159265358979323846 / 180.0);
        // The bound is absolute, just above 2^-23, the spacing of floats from 1 upwards.
        EXPECT_NEAR(s, std::sin(r), 1.2e-7) << a;
        EXPECT_NEAR(c, std::cos(r), 1.2e-7) << a;
    }
}

TEST(MathsSinCos, QuarterTurnsAreExactAndNonFiniteAnglesGiveNaN) {
    const struct {
        float degrees, sine, cosine;
    } cases[] = {{0, 0, 1}, {90, 1, 0}, {180, 0, -1}, {270, -1, 0}, {360, 0, 1}, {-90, -1, 0}, {450, 1, 0}, {-720, 0, 1}};
    for (const auto& k : cases) {
        // Starting at 7, outside the range of sine and cosine, exposes an output that is never
        // written.
        float s = 7, c = 7;
        Maths_SinCosDegrees(k.degrees, &s, &c);
        EXPECT_EQ(s, k.sine) << k.degrees;
        EXPECT_EQ(c, k.cosine) << k.degrees;
    }
    for (float a : {INFINITY, -INFINITY, NAN}) {
        float s = 0, c = 0;
        Maths_SinCosDegrees(a, &s, &c);
        EXPECT_TRUE(std::isnan(s) && std::isnan(c)) << a;
    }
}
