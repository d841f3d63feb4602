/*
 * Computes 2D and 3D geometry for game code: lengths, dot products, headings and turns. Each
 * function first makes the result a real number and then overwrites only its value. Angles are in
 * degrees and a heading of 90 points to smaller y, so the direction and length functions both flip
 * the sign of y. The two length functions share one snapping helper, and the two plain dot
 * products work in double.
 */
#include "Files/Function/Function_Vector.h"

#include <cmath>

namespace {

constexpr float kPiF = 3.1415927f;
constexpr float kSnap = 0.0001f;

float F(int32_t argc, RValue* args, int32_t i) { return Arg_GetFloat(argc, args, i); }

// An integral part is kept when the fraction is below the snapping threshold: products like
// 10 * cos(90 degrees) come out as whole numbers.
float Snapped(float v) {
    // modf cuts toward zero, so only a value just past a whole number is snapped: 5.00005 gives 5,
    // while 4.99995 has the fraction 0.99995 and stays.
    float whole;
    const float fraction = std::modf(v, &whole);
    return std::fabs(fraction) < kSnap ? whole : v;
}

}  // namespace

FUNCTION_BUILTIN(F_PointDistance) {
    Result_SetReal(result, 0);
    const float x2 = F(argc, args, 2), x1 = F(argc, args, 0);
    const float y2 = F(argc, args, 3), y1 = F(argc, args, 1);
    const float dx = x2 - x1, dy = y2 - y1;
    result.val = std::sqrt(dx * dx + dy * dy);
}

FUNCTION_BUILTIN(F_PointDistance3D) {
    Result_SetReal(result, 0);
    const float x2 = F(argc, args, 3), x1 = F(argc, args, 0);
    const float y2 = F(argc, args, 4), y1 = F(argc, args, 1);
    const float z2 = F(argc, args, 5), z1 = F(argc, args, 2);
    const float dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
    result.val = std::sqrt((dx * dx + dy * dy) + dz * dz);
}

FUNCTION_BUILTIN(F_DotProduct) {
    Result_SetReal(result, 0);
    const double x1 = Arg_GetReal(argc, args, 0), y1 = Arg_GetReal(argc, args, 1);
    const double x2 = Arg_GetReal(argc, args, 2), y2 = Arg_GetReal(argc, args, 3);
    result.val = x1 * x2 + y1 * y2;
}

FUNCTION_BUILTIN(F_DotProduct3D) {
    Result_SetReal(result, 0);
    const double x1 = Arg_GetReal(argc, args, 0), y1 = Arg_GetReal(argc, args, 1), z1 = Arg_GetReal(argc, args, 2);
    const double x2 = Arg_GetReal(argc, args, 3), y2 = Arg_GetReal(argc, args, 4), z2 = Arg_GetReal(argc, args, 5);
    result.val = (x1 * x2 + y1 * y2) + z1 * z2;
}

FUNCTION_BUILTIN(F_DotProductNormalised) {
    Result_SetReal(result, 0);
    const float x1 = F(argc, args, 0), y1 = F(argc, args, 1), x2 = F(argc, args, 2), y2 = F(argc, args, 3);
    // Dividing by both lengths leaves the cosine of the angle between them: (3, 4) and (4, 3) give
    // 24 / (5 * 5) = 0.96.
    result.val = (x1 * x2 + y1 * y2) / (std::sqrt(x2 * x2 + y2 * y2) * std::sqrt(x1 * x1 + y1 * y1));
}

FUNCTION_BUILTIN(F_DotProduct3DNormalised) {
    Result_SetReal(result, 0);
    const float x1 = F(argc, args, 0), y1 = F(argc, args, 1), z1 = F(argc, args, 2);
    const float x2 = F(argc, args, 3), y2 = F(argc, args, 4), z2 = F(argc, args, 5);
    const float second = std::sqrt((x2 * x2 + y2 * y2) + z2 * z2);
    const float first = std::sqrt((x1 * x1 + y1 * y1) + z1 * z1);
    result.val = ((x1 * x2 + y1 * y2) + z1 * z2) / (second * first);
}

FUNCTION_BUILTIN(F_PointDirection) {
    Result_SetReal(result, 0);
    const float y2 = F(argc, args, 3), x2 = F(argc, args, 2);
    const float y1 = F(argc, args, 1), x1 = F(argc, args, 0);
    const float dx = x2 - x1, dy = y2 - y1;
    // Vertical lines get exact answers with no rounding from atan2, and two equal points give 0.
    if (dx == 0.0f) {
        result.val = dy > 0 ? 270.0f : (dy < 0 ? 90.0f : 0.0f);
        return;
    }
    const float a = std::atan2(dy, dx) * 180.0f / kPiF;
    // Turns the -180 to 180 of atan2 into a heading from 0 up to 360: dx 1, dy -1 gives -45 and so
    // 45; dx 1, dy 1 gives 45 and so 315.
    result.val = a <= 0 ? -a : 360.0f - a;
}

FUNCTION_BUILTIN(F_LengthDirX) {
    Result_SetReal(result, 0);
    const float direction = F(argc, args, 1);
    const float length = F(argc, args, 0);
    const float angle = direction * kPiF / 180.0f;
    result.val = Snapped(length * std::cos(angle));
}

FUNCTION_BUILTIN(F_LengthDirY) {
    Result_SetReal(result, 0);
    const float direction = F(argc, args, 1);
    const float length = F(argc, args, 0);
    const float angle = direction * kPiF / 180.0f;
    result.val = Snapped(-(length * std::sin(angle)));
}

FUNCTION_BUILTIN(F_AngleDifference) {
    Result_SetReal(result, 0);
    const float a = F(argc, args, 0), b = F(argc, args, 1);
    // The inner fmod stays above -360, so adding 540 keeps the second one positive. The result
    // runs from -180 up to, but not including, 180: 10 and 350 give -340, then 200, then 20.
    result.val = std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f;
}
