// The per-particle loops of the update and of the quads, over a run of particles of one type in
// an emitter's arrays. Written for the vectoriser: each loop reads and writes whole fields in
// order, so that the compiler takes several particles at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Particle/Particle_Structs.h"

// The most particles one call of ParticleRun_Corners prepares.
constexpr int32_t kParticleQuadChunk = 256;

// Ages particles [begin, end) by a step; those that reach their life are added to `dead` in order.
void ParticleRun_Age(CParticleArrays& p, int32_t begin, int32_t end, std::vector<int32_t>& dead);
// The motion of a step: speed, direction and angle change, gravity turns the motion, and the
// position moves by the speed and direction with their wiggles.
void ParticleRun_Move(CParticleArrays& p, int32_t begin, int32_t end, const CParticleType& t);
// Size, colour over life and alpha after a step.
void ParticleRun_Change(CParticleArrays& p, int32_t begin, int32_t end, const CParticleType& t);

// How an emitter's particles are drawn: their offset, the tints and alphas of the call and the
// system.
struct ParticleQuadStyle {
    float ox = 0, oy = 0;
    float systemAlpha = 1, alpha = 1;
    bool tinted = false;
    int32_t colour = 0xFFFFFF, systemColour = 0xFFFFFF;
};

// Corners (top-left, top-right, bottom-right, bottom-left) and vertex colour words of the shape
// quads of n particles from `begin`, n at most kParticleQuadChunk.
struct ParticleQuads {
    float x[4][kParticleQuadChunk];
    float y[4][kParticleQuadChunk];
    uint32_t colour[kParticleQuadChunk];
};
void ParticleRun_Corners(const CParticleArrays& p, int32_t begin, int32_t n, const CParticleType& t,
                         const ParticleQuadStyle& style, ParticleQuads& out);

// The six vertices (u, v, colour, x, y, z: top-left, top-right, bottom-right, bottom-right,
// bottom-left, top-left) of quads which[0..count) of q, one after another from `out`.
void ParticleQuads_Write(const ParticleQuads& q, const int32_t* which, int32_t count, float z, float* out);

// The channels of two colours multiplied, each divided by 255.
inline int32_t Particle_MultiplyColour(int32_t a, int32_t b) {
    int32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) out |= (((a >> shift) & 0xFF) * ((b >> shift) & 0xFF) / 255) << shift;
    return out;
}

// The vertex colour word of a colour and an alpha.
inline uint32_t Particle_ColourWord(int32_t colour, float alpha) {
    const double a = static_cast<double>(alpha) * 255.0;
    // NaN and nothing give 0, a full alpha or more 255.
    const double level = a > 0.0 ? (a < 255.0 ? a : 255.0) : 0.0;
    return static_cast<uint32_t>(static_cast<int32_t>(level)) << 24 | (static_cast<uint32_t>(colour) & 0xFFFFFFu);
}
