// The runner's one pseudo-random generator (WELL512) and the error hook of the skeletal-animation
// runtime.
#pragma once

#include <cstdint>

// The whole generator state, as the rollback code saves and swaps it.
struct RandomState {
    uint32_t words[16];
    uint32_t index;  // the word the next step starts from, 0 to 15
    uint32_t seed;   // the last seed given to Random_SetSeed
};

// Set while a rollback game owns the generator: game code may then not change the seed.
extern bool Random_SeedReadOnly;

// Fills the state from seed by a small linear-congruential run and returns the seed.
uint32_t Random_SetSeed(uint32_t seed);
uint32_t Random_GetSeed();
// One WELL512 step.
uint32_t Random_Next();
// Random_Next with the top bit cleared: 0 to 2^31 - 1.
uint32_t Random_Next31();
// A uniform value in [0, x) for positive x; one step.
double Random_Real(double x);
// Random_Next modulo |n|. n = 0 has no range: it gives 0 and draws nothing.
uint32_t Random_IntBelow(int32_t n);

void RandomState_Save(RandomState* out);
void RandomState_Restore(const RandomState* state);

// The seed that a clock reading t gives: the two halves of t added, then XOR-ed with the low
// half rotated by 16 bits.
uint32_t Random_SeedFromTime(int64_t t);
// Seeds from the runner's clock (the time since start-up plus the start-up reading) and returns
// the new seed.
uint32_t Random_Randomize();

// Receives the skeletal-animation runtime's error messages: logs each one whole and keeps the
// latest (cut to 1023 bytes) and a count for the skeleton loader and start-up to report.
void Spine_ErrorHook(const char* message);
const char* Spine_GetLastError();
int32_t Spine_GetErrorCount();
