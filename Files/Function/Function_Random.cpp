/*
 * Turns the raw 32-bit draws of the shared generator into reals, integers and picks among
 * arguments. Real draws and a choose with arguments take one raw draw, while integer draws go
 * through Random_UInt64UpTo and take two, so the values a seed yields depend on the order and kind
 * of the calls.
 */
#include "Files/Function/Function_Random.h"

#include <cmath>

#include "Files/Base/Common.h"
#include "Files/Code/Values/Code_Error.h"

namespace {

// The largest draw, 4294967295, scales to just under 1, so the factor lies in [0, 1).
constexpr double kUnit = 2.3283064365386963e-10;  // 2^-32

// Two separate statements fix which draw becomes the low word; inside one expression the compiler
// could make the calls in either order.
uint64_t Draw64() {
    const uint64_t low = Random_Next();
    const uint64_t high = Random_Next();
    return (high << 32) | low;
}

bool SeedWritable() {
    if (!Random_SeedReadOnly) return true;
    ReportRuntimeError("The random number seed is set to be read-only");
    return true;  // with errors suppressed the seed is changed anyway
}

}  // namespace

uint64_t Random_UInt64UpTo(uint64_t span) {
    const uint64_t v = Draw64();
    // Here span + 1 would wrap to 0 and the modulo would divide by zero.
    if (span == UINT64_MAX) return v;
    const uint64_t m = span + 1;
    // Up to 2^63 values the draw keeps to 63 bits, as the integer draws always have.
    if (m <= (uint64_t{1} << 63)) return (v & 0x7FFFFFFFFFFFFFFFull) % m;
    return v % m;
}

FUNCTION_BUILTIN(F_Random) {
    const double r = Random_Next() * kUnit;
    Result_SetReal(result, 0);
    Result_SetReal(result, r * Arg_GetReal(argc, args, 0));
}

FUNCTION_BUILTIN(F_RandomRange) {
    Result_SetReal(result, 0);
    const double b = Arg_GetReal(argc, args, 1);
    const double a = Arg_GetReal(argc, args, 0);
    const double r = Random_Next() * kUnit;
    // The bounds may come in either order: 10 and 4 give low 4 and span 6, so a factor of 0.5
    // yields 7.
    const double low = b > a ? a : b;
    const double span = b > a ? b - a : a - b;
    Result_SetReal(result, r * span + low);
}

FUNCTION_BUILTIN(F_IRandom) {
    Result_SetReal(result, 0);
    const int64_t n = Arg_GetInt64(argc, args, 0);
    // The range [0, n] or [n, 0] has |n| + 1 values; counted unsigned it cannot overflow.
    const uint64_t magnitude = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    const uint64_t v = Random_UInt64UpTo(magnitude);
    // For n = -3, v is 0 to 3 and the wrapped negation gives 0 down to -3.
    const int64_t value = n < 0 ? static_cast<int64_t>(uint64_t{0} - v) : static_cast<int64_t>(v);
    Result_SetReal(result, static_cast<double>(value));
}

FUNCTION_BUILTIN(F_IRandomRange) {
    Result_SetReal(result, 0);
    const int64_t a = Arg_GetInt64(argc, args, 0);
    const int64_t b = Arg_GetInt64(argc, args, 1);
    const int64_t low = a < b ? a : b;
    // Unsigned subtraction holds even the full int64 range; -5 and 3 give span 8, and low + v runs
    // from -5 to 3.
    const uint64_t span = static_cast<uint64_t>(a < b ? b : a) - static_cast<uint64_t>(low);
    const uint64_t v = Random_UInt64UpTo(span);
    Result_SetReal(result, static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(low) + v)));
}

FUNCTION_BUILTIN(F_RandomSetSeed) {
    SeedWritable();
    Result_SetReal(result, 0);
    Random_SetSeed(Arg_GetUInt32(argc, args, 0));
}

FUNCTION_BUILTIN(F_RandomGetSeed) { Result_SetReal(result, Random_GetSeed()); }

FUNCTION_BUILTIN(F_Randomize) {
    SeedWritable();
    Result_SetReal(result, Random_Randomize());
}

FUNCTION_BUILTIN(F_Choose) {
    // With no arguments no draw is used, and the modulo below never sees 0.
    if (argc <= 0) {
        Result_SetReal(result, 0);
        return;
    }
    const uint32_t r = Random_Next();
    const uint32_t n = static_cast<uint32_t>(argc);
    // A float is exact up to 2^24; beyond that rounding could reach n, which the clamp below
    // catches.
    int64_t index = static_cast<int64_t>(std::floor(static_cast<float>(r % n)));
    if (index >= argc) index = argc - 1;
    Result_SetCopy(result, &args[index]);
}
