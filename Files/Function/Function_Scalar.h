// Scalar maths built-ins and the maths epsilon that every comparison of reals uses.
#pragma once

#include "Files/Function/Function_Common.h"

FUNCTION_BUILTIN(F_Abs);
FUNCTION_BUILTIN(F_Round);
FUNCTION_BUILTIN(F_Floor);
FUNCTION_BUILTIN(F_Ceil);
FUNCTION_BUILTIN(F_Sign);
FUNCTION_BUILTIN(F_Frac);
FUNCTION_BUILTIN(F_Sqrt);
FUNCTION_BUILTIN(F_Sqr);
FUNCTION_BUILTIN(F_Exp);
FUNCTION_BUILTIN(F_Ln);
FUNCTION_BUILTIN(F_Log2);
FUNCTION_BUILTIN(F_Log10);
FUNCTION_BUILTIN(F_Sin);
FUNCTION_BUILTIN(F_Cos);
FUNCTION_BUILTIN(F_Tan);
FUNCTION_BUILTIN(F_DSin);
FUNCTION_BUILTIN(F_DCos);
FUNCTION_BUILTIN(F_DTan);
FUNCTION_BUILTIN(F_ArcSin);
FUNCTION_BUILTIN(F_ArcCos);
FUNCTION_BUILTIN(F_DArcSin);
FUNCTION_BUILTIN(F_DArcCos);
FUNCTION_BUILTIN(F_ArcTan);
FUNCTION_BUILTIN(F_DArcTan);
FUNCTION_BUILTIN(F_ArcTan2);
FUNCTION_BUILTIN(F_DArcTan2);
FUNCTION_BUILTIN(F_DegToRad);
FUNCTION_BUILTIN(F_RadToDeg);
FUNCTION_BUILTIN(F_Power);
FUNCTION_BUILTIN(F_LogN);
FUNCTION_BUILTIN(F_Min);
FUNCTION_BUILTIN(F_Max);
FUNCTION_BUILTIN(F_Mean);
FUNCTION_BUILTIN(F_Median);
FUNCTION_BUILTIN(F_Clamp);
FUNCTION_BUILTIN(F_Lerp);
FUNCTION_BUILTIN(F_MathSetEpsilon);
FUNCTION_BUILTIN(F_MathGetEpsilon);

// The value of a one-argument built-in for an argument it answers without being called: a real
// for the maths built-ins, an array for array_length. False leaves the call to be made (anything
// the built-in would convert, report or refuse). Null for built-ins that have no such form.
PureUnaryFn Function_PureUnaryOf(BuiltinFn implementation);
// The same for calls of several arguments that the maths built-ins answer in place when every
// argument is a real (see QuickCallFn). Null for built-ins that have no such form.
QuickCallFn Maths_QuickCallOf(BuiltinFn implementation);
