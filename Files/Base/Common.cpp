#include "Files/Base/Common.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Platform/Timing.h"

namespace {

// Constant-initialised to what Random_SetSeed(0) makes, so that draws taken before any seeding
// (even from other files' start-up code) already follow the seed-0 sequence.
constinit RandomState g_random = {
    {38, 162, 567, 1890, 6210, 20317, 849, 2811, 9218, 30140, 32927, 42028, 6212, 20324, 872, 2886},
    0,
    0,
};

constexpr size_t kSpineErrorSize = 1024;
constinit char g_spineLastError[kSpineErrorSize] = {};
constinit int32_t g_spineErrorCount = 0;

}  // namespace

bool Random_SeedReadOnly = false;

uint32_t Random_SetSeed(uint32_t seed)
{
    g_random.seed = seed;
    uint32_t x = seed;
    for (uint32_t& word : g_random.words) {
        // Only the shifted value feeds the next step, so every word stays below 65536.
        x = (x * 214013u + 2531011u) >> 16;
        word = x;
    }
    g_random.index = 0;
    return seed;
}

uint32_t Random_GetSeed()
{
    return g_random.seed;
}

uint32_t Random_Next()
{
    uint32_t* s = g_random.words;
    const uint32_t i = g_random.index;
    uint32_t a = s[i];
    uint32_t c = s[(i + 13) & 15];
    const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = s[(i + 9) & 15];
    c ^= c >> 11;
    a = s[i] = b ^ c;
    const uint32_t d = a ^ ((a << 5) & 0xDA442D24u);
    const uint32_t next = (i + 15) & 15;
    g_random.index = next;
    a = s[next];
    s[next] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    return s[next];
}

uint32_t Random_Next31()
{
    return Random_Next() & 0x7FFFFFFFu;
}

double Random_Real(double x)
{
    // 2^-32 is exact, so r is the draw scaled without rounding and stays below 1.
    const double r = static_cast<double>(Random_Next()) * (1.0 / 4294967296.0);
    return x == 1.0 ? r : r * x;
}

uint32_t Random_IntBelow(int32_t n)
{
    if (n == 0)
        return 0;
    // Unsigned negation so that INT32_MIN gives 2^31 instead of overflowing.
    const uint32_t range = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    return Random_Next() % range;
}

void RandomState_Save(RandomState* out)
{
    if (out)
        *out = g_random;
}

void RandomState_Restore(const RandomState* state)
{
    if (!state)
        return;
    g_random = *state;
    g_random.index &= 15;  // a damaged record must not index outside the words
}

uint32_t Random_SeedFromTime(int64_t t)
{
    const uint64_t u = static_cast<uint64_t>(t);
    const uint32_t low = static_cast<uint32_t>(u);
    const uint32_t high = static_cast<uint32_t>(u >> 32);
    return (high + low) ^ (low >> 16) ^ (low << 16);
}

uint32_t Random_Randomize()
{
    // Unsigned addition: the sum of two clock readings may wrap without undefined behaviour.
    const int64_t t = static_cast<int64_t>(static_cast<uint64_t>(Timing_Time()) +
                                           static_cast<uint64_t>(Timing_StartCounter()));
    return Random_SetSeed(Random_SeedFromTime(t));
}

void Spine_ErrorHook(const char* message)
{
    if (!message)
        message = "";
    MainLogConsole.Output("Spine Error:%s\n", message);
    size_t length = strlen(message);
    if (length > kSpineErrorSize - 1)
        length = kSpineErrorSize - 1;
    memcpy(g_spineLastError, message, length);
    g_spineLastError[length] = '\0';
    ++g_spineErrorCount;
}

const char* Spine_GetLastError()
{
    return g_spineLastError;
}

int32_t Spine_GetErrorCount()
{
    return g_spineErrorCount;
}
