/*
 * Computes the numeric built-ins of the script language and offers short cuts that skip a full
 * call. A typical built-in sets its result to the real 0, reads its arguments through RealArgument
 * and then overwrites the number, so a call that stops early still returns a real. The shared
 * g_CompareEpsilon is written by F_MathSetEpsilon and widens the domain checks of sqrt and the
 * inverse sines and cosines. Two lookup functions map a built-in's address to a form that answers
 * plain reals in place and returns false when the ordinary call has to be made.
 */
#include "Files/Function/Function_Scalar.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/VM_Compare.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Vector.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Arg_GetReal, with no call for the plain number that nearly every argument of these is.
inline double RealArgument(int32_t argc, RValue* args, int32_t index) {
    // The unsigned casts fold two tests into one: a negative index turns into a huge number and
    // fails against argc. The kind is compared without a mask, so a value with extra kind bits
    // takes the slower path below.
    if (args != nullptr && static_cast<uint32_t>(index) < static_cast<uint32_t>(argc) && args[index].kind == VALUE_REAL)
        return args[index].val;
    return Arg_GetReal(argc, args, index);
}

// The one-argument built-ins: the result is a number before the argument is read, so a refused
// argument (errors suppressed) leaves 0.
template <double (*F)(double)>
void Unary(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    Result_SetReal(result, 0);
    // F is a template argument, so every instantiation calls its maths function directly and not
    // through a pointer.
    result.val = F(RealArgument(argc, args, 0));
}

double Abs(double x) { return std::fabs(x); }
double Floor(double x) { return std::floor(x); }
double Ceil(double x) { return std::ceil(x); }
double Sqr(double x) { return x * x; }
double Exp(double x) { return std::exp(x); }
double Ln(double x) { return std::log(x); }
// A quotient of two rounded logarithms can differ in the last bits from std::log2, so swapping one
// for the other can change results.
double Log2(double x) { return std::log(x) / std::log(2.0); }
double Log10(double x) { return std::log10(x); }
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
// The degrees are multiplied by kPi before the division by 180. As kPi is itself rounded, the sine
// of 180 degrees comes out as a tiny nonzero number, not exactly 0.
double DSin(double x) { return std::sin(x * kPi / 180); }
double DCos(double x) { return std::cos(x * kPi / 180); }
double DTan(double x) { return std::tan(x * kPi / 180); }
double ArcTan(double x) { return std::atan(x); }
double DArcTan(double x) { return std::atan(x) * 180 / kPi; }
double DegToRad(double x) { return x * kPi / 180; }
double RadToDeg(double x) { return x * 180 / kPi; }

// Rounds halves to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The trip through int64_t also
// turns a negative zero, as from -0.25, into plain 0.
double Round(double x) {
    // NaN and the infinities come back unchanged; the range test below would turn them into 0.
    if (!std::isfinite(x)) return x;
    const double r = std::nearbyint(x);  // ties to even in the default rounding mode
    // A cast of a double outside the int64_t range is undefined, so such values give 0: 1e19
    // rounds to 0. The upper bound is exclusive because 2^63 itself does not fit.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return 0;
    return static_cast<double>(static_cast<int64_t>(r));
}

// Compares exactly, without the epsilon: 1e-20 gives 1, and negative zero gives 0.
double Sign(double x) {
    if (x > 0) return 1;
    if (x == 0) return 0;
    return -1;  // NaN too
}

// The fraction keeps the sign of x, as modf cuts toward zero: -1.25 gives -0.25, not 0.75.
double Frac(double x) {
    double whole;
    return std::modf(x, &whole);
}

// The argument of the inverse sines and cosines, checked against [-1, 1] widened by epsilon.
bool InverseDomain(double x, const char* message, double* clamped) {
    const double e = g_CompareEpsilon;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // With an epsilon of 1e-11, 1 + 5e-12 passes and is then clamped to 1, since asin and acos
    // would return NaN for it.
    if (!(x >= -1 - e && x <= 1 + e)) {
        ReportRuntimeError("%s", message);
        // Here clamped stays unwritten, so a caller must not read it after false.
        return false;
    }
    *clamped = std::min(1.0, std::max(-1.0, x));
    return true;
}

// Shared body of the four inverse functions. The flags choose sine or cosine, degrees or radians,
// and whether the argument is read through Arg_GetFloat, which happens before the domain check and
// so can alter which values pass it.
void Inverse(RValue& result, int32_t argc, RValue* args, bool sine, bool degrees, bool asFloat) {
    Result_SetReal(result, 0);
    const double x = asFloat ? static_cast<double>(Arg_GetFloat(argc, args, 0)) : RealArgument(argc, args, 0);
    double c;
    // A refused argument leaves the 0 set above as the result.
    if (!InverseDomain(x, sine ? "Error in function arcsin()." : "Error in function arccos().", &c)) return;
    const double a = sine ? std::asin(c) : std::acos(c);
    result.val = degrees ? a * 180 / kPi : a;
}

// min and max: a copy of the winning argument, ties keeping the earlier one.
void Extreme(RValue& result, int32_t argc, RValue* args, bool takeSmaller) {
    // With no arguments there is no args[0] to copy, so the answer is 0.
    if (argc <= 0) {
        Result_SetReal(result, 0);
        return;
    }
    // The argument itself is copied, not the number read from it, so the winner is not turned into
    // a real by the comparison.
    Result_SetCopy(result, &args[0]);
    double best = RealArgument(argc, args, 0);
    for (int32_t i = 1; i < argc; ++i) {
        const double v = RealArgument(argc, args, i);
        // The strict comparison is what keeps the earlier of two equal arguments. It is also false
        // for NaN, so the position matters: the maximum of (5, NaN) is 5, but that of (NaN, 5) is
        // NaN.
        if (takeSmaller ? best > v : best < v) {
            Result_SetCopy(result, &args[i]);
            best = v;
        }
    }
}

}  // namespace

// The names result, self, other, argc and args come from the FUNCTION_BUILTIN macro. Each wrapper
// is a function of its own because Function_PureUnaryOf recognises built-ins by address.
FUNCTION_BUILTIN(F_Abs) { Unary<Abs>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_Round) { Unary<Round>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_Floor) { Unary<Floor>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_Ceil) { Unary<Ceil>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_Sign) { Unary<Sign>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_Frac) { Unary<Frac>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_Sqr) { Unary<Sqr>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_Exp) { Unary<Exp>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_Ln) { Unary<Ln>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_Log2) { Unary<Log2>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_Log10) { Unary<Log10>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_Sin) { Unary<Sin>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_Cos) { Unary<Cos>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_Tan) { Unary<Tan>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_DSin) { Unary<DSin>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_DCos) { Unary<DCos>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_DTan) { Unary<DTan>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_ArcTan) { Unary<ArcTan>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_DArcTan) { Unary<DArcTan>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_DegToRad) { Unary<DegToRad>(result, self, other, argc, args); }
FUNCTION_BUILTIN(F_RadToDeg) { Unary<RadToDeg>(result, self, other, argc, args); }

FUNCTION_BUILTIN(F_Sqrt) {
    Result_SetReal(result, 0);
    double x = RealArgument(argc, args, 0);
    // NaN needs its own test, since it would pass the comparison with the epsilon below and reach
    // std::sqrt.
    if (std::isnan(x)) {
        ReportRuntimeError("Cannot apply sqrt to NaN");
        return;
    }
    if (x < -g_CompareEpsilon) {
        ReportRuntimeError("Cannot apply sqrt to negative number.");
        return;
    }
    // Values that got here below zero lie within the epsilon, such as -1e-12 with an epsilon of
    // 1e-11. They count as 0, because std::sqrt would give NaN.
    if (x < 0) x = 0;
    result.val = std::sqrt(x);
}

// The flags are sine, degrees and asFloat. This is the one of the four that reads its argument
// through Arg_GetFloat, so its result can differ from F_DArcSin by more than the conversion to
// degrees.
FUNCTION_BUILTIN(F_ArcSin) { Inverse(result, argc, args, true, false, true); }
FUNCTION_BUILTIN(F_ArcCos) { Inverse(result, argc, args, false, false, false); }
FUNCTION_BUILTIN(F_DArcSin) { Inverse(result, argc, args, true, true, false); }
FUNCTION_BUILTIN(F_DArcCos) { Inverse(result, argc, args, false, true, false); }

FUNCTION_BUILTIN(F_ArcTan2) {
    Result_SetReal(result, 0);
    // Reading y in a statement of its own fixes the order in which the arguments are converted;
    // C++ leaves the order open between the arguments of one call.
    const double y = RealArgument(argc, args, 0);
    result.val = std::atan2(y, RealArgument(argc, args, 1));
}

FUNCTION_BUILTIN(F_DArcTan2) {
    Result_SetReal(result, 0);
    const double y = RealArgument(argc, args, 0);
    result.val = std::atan2(y, RealArgument(argc, args, 1)) * 180 / kPi;
}

FUNCTION_BUILTIN(F_Power) {
    Result_SetReal(result, 0);
    const double x = RealArgument(argc, args, 0);
    result.val = std::pow(x, RealArgument(argc, args, 1));
}

// The base is the first argument and the value the second: (2, 8) gives log 8 / log 2, about 3.
// The value is read first, so that order also holds for whatever reading reports.
FUNCTION_BUILTIN(F_LogN) {
    Result_SetReal(result, 0);
    const double x = RealArgument(argc, args, 1);
    result.val = std::log(x) / std::log(RealArgument(argc, args, 0));
}

FUNCTION_BUILTIN(F_Min) { Extreme(result, argc, args, true); }
FUNCTION_BUILTIN(F_Max) { Extreme(result, argc, args, false); }

FUNCTION_BUILTIN(F_Mean) {
    Result_SetReal(result, 0);
    // Without arguments the division below would be 0 / 0, so the result stays 0.
    if (argc <= 0) return;
    double sum = 0;
    for (int32_t i = 0; i < argc; ++i) sum += RealArgument(argc, args, i);
    result.val = sum / argc;
}

// Sorts a copy of the numbers and takes the element at argc / 2. An even count gives the upper of
// the two middle values, not their mean: (1, 2, 3, 4) picks index 2, which is 3.
FUNCTION_BUILTIN(F_Median) {
    Result_SetReal(result, 0);
    if (argc < 1) return;
    std::vector<double> values(static_cast<size_t>(argc));
    for (int32_t i = 0; i < argc; ++i) values[static_cast<size_t>(i)] = RealArgument(argc, args, i);
    // NaN orders after everything, as a difference that is not negative.
    std::sort(values.begin(), values.end(), [](double a, double b) {
        // Two NaNs compare as equivalent here. A bare a < b would break the strict weak ordering
        // that std::sort requires once a NaN is among the values.
        if (std::isnan(a)) return false;
        return std::isnan(b) || a < b;
    });
    result.val = values[static_cast<size_t>(argc / 2)];
}

FUNCTION_BUILTIN(F_Clamp) {
    Result_SetReal(result, 0);
    const double value = RealArgument(argc, args, 0);
    const double low = RealArgument(argc, args, 1);
    const double high = RealArgument(argc, args, 2);
    // The lower limit is applied first and the upper one last, so the upper limit wins when they
    // are crossed: (5, 10, 3) becomes 10 and then 3. A NaN value passes through both tests
    // unchanged.
    const double m = low > value ? low : value;
    result.val = high < m ? high : m;
}

FUNCTION_BUILTIN(F_Lerp) {
    Result_SetReal(result, 0);
    const double a = RealArgument(argc, args, 0);
    const double span = RealArgument(argc, args, 1) - a;
    // The amount is not limited to 0..1, so it extrapolates: (10, 20, 1.5) gives 1.5 * 10 + 10 =
    // 25.
    result.val = RealArgument(argc, args, 2) * span + a;
}

FUNCTION_BUILTIN(F_MathSetEpsilon) {
    const double e = RealArgument(argc, args, 0);
    // A negative number, NaN or anything from 1 up leaves the epsilon as it was, without a report.
    // This function does not write result.
    if (!(e >= 0 && e < 1)) return;
    // Zero selects 1e-11, so a zero epsilon cannot be set from here.
    g_CompareEpsilon = e == 0 ? 1e-11 : e;
}

FUNCTION_BUILTIN(F_MathGetEpsilon) { Result_SetReal(result, g_CompareEpsilon); }

namespace {

template <double (*F)(double)>
bool OfReal(const RValue& argument, double* value) {
    // On false, value is untouched and the caller has to make the real call, which does the
    // conversion or the report.
    if (argument.kind != VALUE_REAL) return false;
    *value = F(argument.val);
    return true;
}

// NaN and negatives are reported, or clamped within epsilon of 0, by the call.
bool SqrtOfReal(const RValue& argument, double* value) {
    if (argument.kind != VALUE_REAL || !(argument.val >= 0)) return false;
    *value = std::sqrt(argument.val);
    return true;
}

bool LengthOfArray(const RValue& argument, double* value) {
    if (argument.kind != VALUE_ARRAY || argument.arr == nullptr) return false;
    *value = argument.arr->length;
    return true;
}

// string_length and ord of a text, read as the built-ins read it (a text is never refused).
bool LengthOfText(const RValue& argument, double* value) {
    if (argument.kind != VALUE_STRING) return false;
    // The text helpers take an argument list that is not const, so the single value is presented
    // as a list of length 1.
    RValue* args = const_cast<RValue*>(&argument);
    *value = static_cast<double>(Text_CountIn(Text_OfArg(1, args, 0)));
    return true;
}
bool OrdOfText(const RValue& argument, double* value) {
    if (argument.kind != VALUE_STRING) return false;
    RValue* args = const_cast<RValue*>(&argument);
    // With an ASCII record the first byte already is the character code, and the unsigned cast
    // keeps it from going negative. Other text has its first character decoded from UTF-8.
    if (const RefString* s = Text_AsciiRecord(1, args, 0))
        *value = static_cast<unsigned char>(s->text[0]);
    else
        *value = UTF8_Decode(Arg_GetString(1, args, 0));
    return true;
}

}  // namespace

// Looks the built-in up by function address. A row must give exactly what the full call gives for
// the arguments it accepts, which is why both sides share the same maths functions. The inverse
// sines and cosines have no row and are called in full.
PureUnaryFn Function_PureUnaryOf(BuiltinFn implementation) {
    static constexpr struct {
        BuiltinFn builtin;
        PureUnaryFn pure;
    } kPure[] = {
        {F_Abs, OfReal<Abs>},   {F_Floor, OfReal<Floor>}, {F_Ceil, OfReal<Ceil>}, {F_Round, OfReal<Round>},
        {F_Sign, OfReal<Sign>}, {F_Frac, OfReal<Frac>},   {F_Sqr, OfReal<Sqr>},   {F_Sqrt, SqrtOfReal},
        {F_Sin, OfReal<Sin>},   {F_Cos, OfReal<Cos>},     {F_DSin, OfReal<DSin>}, {F_DCos, OfReal<DCos>},
        {F_Tan, OfReal<Tan>},   {F_DTan, OfReal<DTan>},   {F_Exp, OfReal<Exp>},   {F_Ln, OfReal<Ln>},
        {F_Log2, OfReal<Log2>}, {F_Log10, OfReal<Log10>}, {F_ArcTan, OfReal<ArcTan>},
        {F_DArcTan, OfReal<DArcTan>}, {F_DegToRad, OfReal<DegToRad>}, {F_RadToDeg, OfReal<RadToDeg>},
        {F_ArrayLength, LengthOfArray}, {F_StringLength, LengthOfText}, {F_Ord, OrdOfText},
    };
    for (const auto& entry : kPure)
        if (entry.builtin == implementation) return entry.pure;
    return nullptr;
}

namespace {

// A call of a maths built-in of several arguments that are all reals, answered in place by the
// built-in itself: on reals these report nothing and make nothing but a real, so the loop may take
// the answer without the call's frame. Any other argument (a text to convert, an integer, a
// struct) and any other count leave the call to be made.
template <BuiltinFn F, int32_t kLeast, int32_t kMost>
bool RealsAnswered(RValue* args, int32_t count, CManagedObject*) {
    // Each row in the table below asks for at least one argument, which keeps the write to
    // args[count - 1] inside the list.
    if (count < kLeast || count > kMost) return false;
    for (int32_t i = 0; i < count; ++i)
        if (args[i].kind != VALUE_REAL) return false;
    // The answer is built in a separate value because the slot it will end up in is still an input
    // while F runs.
    RValue answer{};
    answer.kind = VALUE_REAL;
    F(answer, nullptr, nullptr, count, args);
    // The caller finds the answer in the slot of the last argument.
    args[count - 1] = answer;  // the arguments were reals: nothing to let go of
    return true;
}

// Stands for no practical upper limit on the count.
constexpr int32_t kAny = 1 << 30;

}  // namespace

// Finds the in-place form for a built-in by address. The two numbers in a row are the smallest and
// largest count accepted; min, max and mean start at 1, so an empty call takes the normal path and
// gets its 0 there. F_Median has no row.
QuickCallFn Maths_QuickCallOf(BuiltinFn implementation) {
    static constexpr struct {
        BuiltinFn builtin;
        QuickCallFn quick;
    } kQuick[] = {
        {F_ArcTan2, RealsAnswered<F_ArcTan2, 2, 2>},
        {F_DArcTan2, RealsAnswered<F_DArcTan2, 2, 2>},
        {F_Power, RealsAnswered<F_Power, 2, 2>},
        {F_LogN, RealsAnswered<F_LogN, 2, 2>},
        {F_Min, RealsAnswered<F_Min, 1, kAny>},
        {F_Max, RealsAnswered<F_Max, 1, kAny>},
        {F_Mean, RealsAnswered<F_Mean, 1, kAny>},
        {F_Clamp, RealsAnswered<F_Clamp, 3, 3>},
        {F_Lerp, RealsAnswered<F_Lerp, 3, 3>},
        {F_PointDistance, RealsAnswered<F_PointDistance, 4, 4>},
        {F_PointDistance3D, RealsAnswered<F_PointDistance3D, 6, 6>},
        {F_PointDirection, RealsAnswered<F_PointDirection, 4, 4>},
        {F_LengthDirX, RealsAnswered<F_LengthDirX, 2, 2>},
        {F_LengthDirY, RealsAnswered<F_LengthDirY, 2, 2>},
        {F_DotProduct, RealsAnswered<F_DotProduct, 4, 4>},
        {F_DotProduct3D, RealsAnswered<F_DotProduct3D, 6, 6>},
        {F_DotProductNormalised, RealsAnswered<F_DotProductNormalised, 4, 4>},
        {F_DotProduct3DNormalised, RealsAnswered<F_DotProduct3DNormalised, 6, 6>},
        {F_AngleDifference, RealsAnswered<F_AngleDifference, 2, 2>},
    };
    for (const auto& entry : kQuick)
        if (entry.builtin == implementation) return entry.quick;
    return nullptr;
}
