// Distances, directions, dot products and angle differences in 2D and 3D. Most compute in single
// precision, as these built-ins always have; the results are visible to games bit for bit.
#pragma once

#include "Files/Function/Function_Common.h"

FUNCTION_BUILTIN(F_PointDistance);
FUNCTION_BUILTIN(F_PointDistance3D);
FUNCTION_BUILTIN(F_DotProduct);
FUNCTION_BUILTIN(F_DotProduct3D);
FUNCTION_BUILTIN(F_DotProductNormalised);
FUNCTION_BUILTIN(F_DotProduct3DNormalised);
FUNCTION_BUILTIN(F_PointDirection);
FUNCTION_BUILTIN(F_LengthDirX);
FUNCTION_BUILTIN(F_LengthDirY);
FUNCTION_BUILTIN(F_AngleDifference);
