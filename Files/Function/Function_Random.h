// Random numbers drawn from the runner's one generator, and seeding it.
#pragma once

#include <cstdint>

#include "Files/Function/Function_Common.h"

// A uniform integer in [0, span] for any span, from two draws (the low word, then the high one).
// Up to 2^63 values the 64 bits lose their top bit and are reduced modulo span + 1, as the
// integer draws of the language always were; wider spans use all 64 bits, so every integer of
// the whole int64 range can come out.
uint64_t Random_UInt64UpTo(uint64_t span);

FUNCTION_BUILTIN(F_Random);
FUNCTION_BUILTIN(F_RandomRange);
FUNCTION_BUILTIN(F_IRandom);
FUNCTION_BUILTIN(F_IRandomRange);
FUNCTION_BUILTIN(F_RandomSetSeed);
FUNCTION_BUILTIN(F_RandomGetSeed);
FUNCTION_BUILTIN(F_Randomize);
FUNCTION_BUILTIN(F_Choose);
