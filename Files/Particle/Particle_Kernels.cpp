#include "Files/Particle/Particle_Kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "Files/Base/Colour.h"
#include "Files/Base/Maths.h"
#include "Files/Particle/Particle_Main.h"

// Loops whose iterations touch elements of their own: the vectoriser may take them as independent.
#if defined(__clang__)
#define MB_INDEPENDENT_ITERATIONS _Pragma("clang loop vectorize(assume_safety)")
#else
#define MB_INDEPENDENT_ITERATIONS _Pragma("GCC ivdep")
#endif

// On x86-64 the loops are also built for AVX2, chosen when the program loads on a processor that
// has it: twice the lanes. The arithmetic is the same (no fused multiply-add), and so is every
// particle.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PARTICLE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PARTICLE_VECTOR_CLONES
#endif

namespace {

constexpr int32_t kChunk = kParticleQuadChunk;
// The same value of pi as the rule of a particle's direction uses.
constexpr float kPi = 3.1415927f;

// A triangle wave in [-1, 1] from a phase in [0, 4).
inline float Fold(float f) { return (f > 2.0f ? 4.0f - f : f) - 1.0f; }

// (age + k × seed) mod period: the step of a particle's wiggle wave. The sum wraps instead of
// overflowing.
inline int32_t Phase(int32_t age, int32_t seed, uint32_t k, int32_t period) {
    return static_cast<int32_t>(static_cast<uint32_t>(age) + k * static_cast<uint32_t>(seed)) % period;
}

// Sines and cosines of n angles in degrees; the rare angle beyond the series' range is done again
// by the full routine.
inline void SinCosMany(const float* degrees, float* sine, float* cosine, int32_t n) {
    int32_t far = 0;
    MB_INDEPENDENT_ITERATIONS
    for (int32_t k = 0; k < n; ++k) {
        Maths_SinCosDegreesNear(degrees[k], &sine[k], &cosine[k]);
        far |= !(std::fabs(degrees[k]) < 1.0e9f);
    }
    if (far == 0) return;
    for (int32_t k = 0; k < n; ++k)
        if (!(std::fabs(degrees[k]) < 1.0e9f)) Maths_SinCosDegrees(degrees[k], &sine[k], &cosine[k]);
}

// Gravity adds its pull to the motion and takes the motion's direction and length as the new
// direction and speed, for at most kChunk particles: Particle_VectorToDirection's rule, with only
// the arc tangent left to the library one particle at a time.
__attribute__((always_inline)) inline void Gravity(float* direction, float* speed, int32_t begin, int32_t end,
                                                  const CParticleType& t) {
    float gs = 0, gc = 0;
    Maths_SinCosDegrees(t.gravityDir, &gs, &gc);
    const float g = t.gravityAmount;
    const int32_t n = std::min(end - begin, kChunk);
    float* d = direction + begin;
    float* v = speed + begin;
    float ds[kChunk], dc[kChunk], vx[kChunk], vy[kChunk], turn[kChunk];
    SinCosMany(d, ds, dc, n);
    MB_INDEPENDENT_ITERATIONS
    for (int32_t k = 0; k < n; ++k) {
        vx[k] = dc[k] * v[k] + gc * g;
        vy[k] = -ds[k] * v[k] - gs * g;
    }
    for (int32_t k = 0; k < n; ++k) turn[k] = vx[k] != 0.0f ? std::atan2(vy[k], vx[k]) : 0.0f;
    MB_INDEPENDENT_ITERATIONS
    for (int32_t k = 0; k < n; ++k) {
        const float x = vx[k], y = vy[k];
        const float a = turn[k] * 180.0f / kPi;
        // (0, 0) has no direction: the one held stays.
        const float held = y > 0.0f ? 270.0f : (y < 0.0f ? 90.0f : d[k]);
        float r = x != 0.0f ? (a <= 0.0f ? -a : 360.0f - a) : held;
        r -= std::floor(r / 360.0f) * 360.0f;
        d[k] = r;
    }
    // The library's square root keeps errno, which stops the compiler taking several at a time;
    // the instruction gives the same roundings.
    int32_t k = 0;
#if defined(__SSE2__)
    for (; k + 4 <= n; k += 4) {
        const __m128 x = _mm_loadu_ps(vx + k), y = _mm_loadu_ps(vy + k);
        _mm_storeu_ps(v + k, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y))));
    }
#endif
    for (; k < n; ++k) v[k] = std::sqrt(vx[k] * vx[k] + vy[k] * vy[k]);
}

// The colours of living particles (age and life above 0) blended over their lives from two
// colours, or through three, channel by channel as Colour_Merge mixes and rounds them.
template <bool kThree>
inline void BlendOverLife(int32_t* colour, const int32_t* age, const int32_t* life, int32_t begin, int32_t end,
                          const uint32_t* c) {
    float lo[3], mid[3], hi[3];
    for (int ch = 0; ch < 3; ++ch) {
        lo[ch] = static_cast<float>((c[0] >> (8 * ch)) & 0xFF);
        mid[ch] = static_cast<float>((c[1] >> (8 * ch)) & 0xFF);
        hi[ch] = static_cast<float>((c[2] >> (8 * ch)) & 0xFF);
    }
    MB_INDEPENDENT_ITERATIONS
    for (int32_t i = begin; i < end; ++i) {
        const float share = static_cast<float>(age[i]) / static_cast<float>(life[i]);
        const float v = kThree ? std::min(2.0f, 2.0f * share) : std::min(1.0f, share);
        const bool later = kThree && v >= 1.0f;
        const float amount = later ? v - 1.0f : v;
        int32_t out = 0;
        for (int ch = 0; ch < 3; ++ch) {
            const float a = later ? mid[ch] : lo[ch], b = later ? hi[ch] : mid[ch];
            const float mixed = a * (1.0f - amount) + b * amount;
            out |= (static_cast<int32_t>(std::nearbyint(mixed)) & 0xFF) << (8 * ch);
        }
        colour[i] = out;
    }
}

}  // namespace

PARTICLE_VECTOR_CLONES
void ParticleRun_Age(CParticleArrays& p, int32_t begin, int32_t end, std::vector<int32_t>& dead) {
    int32_t* age = p.Live(p.age);
    const int32_t* life = p.Live(p.life);
    MB_INDEPENDENT_ITERATIONS
    for (int32_t i = begin; i < end; ++i) ++age[i];
    // Deaths are few a step: blocks without one are passed over after a test of the whole block.
    constexpr int32_t kBlock = 64;
    for (int32_t from = begin; from < end; from += kBlock) {
        const int32_t to = std::min(end, from + kBlock);
        int32_t any = 0;
        for (int32_t i = from; i < to; ++i) any |= age[i] >= life[i];
        if (any == 0) continue;
        for (int32_t i = from; i < to; ++i)
            if (age[i] >= life[i]) dead.push_back(i);
    }
}

PARTICLE_VECTOR_CLONES
void ParticleRun_Move(CParticleArrays& p, int32_t begin, int32_t end, const CParticleType& t) {
    float* x = p.Live(p.x);
    float* y = p.Live(p.y);
    float* xPrevious = p.Live(p.xPrevious);
    float* yPrevious = p.Live(p.yPrevious);
    float* speed = p.Live(p.speed);
    float* direction = p.Live(p.direction);
    float* angle = p.Live(p.angle);
    const int32_t* age = p.Live(p.age);
    const int32_t* seed = p.Live(p.seed);
    const float speedIncr = t.speedIncr, dirIncr = t.dirIncr, orientIncr = t.orientIncr;
    const float dirWiggle = t.dirWiggle, speedWiggle = t.speedWiggle;
    const bool gravity = t.gravityAmount != 0.0f;
    // A chunk at a time, so that each field comes from memory once a step and stays at hand for
    // every stage of the motion.
    for (int32_t from = begin; from < end; from += kChunk) {
        const int32_t n = std::min(kChunk, end - from);
        MB_INDEPENDENT_ITERATIONS
        for (int32_t i = from; i < from + n; ++i) {
            xPrevious[i] = x[i];
            yPrevious[i] = y[i];
            speed[i] = std::max(0.0f, speed[i] + speedIncr);
            direction[i] += dirIncr;
            angle[i] += orientIncr;
        }
        if (gravity) Gravity(direction, speed, from, from + n, t);
        // The wiggles move the particle without changing its stored speed and direction.
        float md[kChunk], ms[kChunk], sine[kChunk], cosine[kChunk];
        MB_INDEPENDENT_ITERATIONS
        for (int32_t k = 0; k < n; ++k) {
            const int32_t i = from + k;
            const float w1 = Fold(static_cast<float>(Phase(age[i], seed[i], 3, 24)) / 6.0f);
            const float w2 = Fold(static_cast<float>(Phase(age[i], seed[i], 4, 20)) / 5.0f);
            md[k] = direction[i] + w1 * dirWiggle;
            ms[k] = speed[i] + w2 * speedWiggle;
        }
        SinCosMany(md, sine, cosine, n);
        MB_INDEPENDENT_ITERATIONS
        for (int32_t k = 0; k < n; ++k) {
            x[from + k] += cosine[k] * ms[k];
            y[from + k] -= sine[k] * ms[k];
        }
    }
}

PARTICLE_VECTOR_CLONES
void ParticleRun_Change(CParticleArrays& p, int32_t begin, int32_t end, const CParticleType& t) {
    float* xSize = p.Live(p.xSize);
    float* ySize = p.Live(p.ySize);
    float* alpha = p.Live(p.alpha);
    const int32_t* age = p.Live(p.age);
    const int32_t* life = p.Live(p.life);
    const float xIncr = t.sizeXIncr, yIncr = t.sizeYIncr;
    const float alpha1 = t.alpha1, alpha2 = t.alpha2, alpha3 = t.alpha3;
    MB_INDEPENDENT_ITERATIONS
    for (int32_t i = begin; i < end; ++i) {
        xSize[i] = std::max(0.0f, xSize[i] + xIncr);
        ySize[i] = std::max(0.0f, ySize[i] + yIncr);
        // A life below one step is at the middle key (0.5 of 1 gives it without a branch).
        const bool shortLife = life[i] < 1;
        const float a = shortLife ? 0.5f : static_cast<float>(age[i]);
        const float l = shortLife ? 1.0f : static_cast<float>(life[i]);
        const float v = 2.0f * a / l;
        alpha[i] = v < 1.0f ? (1.0f - v) * alpha1 + v * alpha2 : (v - 1.0f) * alpha3 + (2.0f - v) * alpha2;
    }
    // Only blends change a colour once it is set.
    if (t.colourMode == 1) BlendOverLife<false>(p.Live(p.colour), age, life, begin, end, t.colourParam);
    else if (t.colourMode == 2) BlendOverLife<true>(p.Live(p.colour), age, life, begin, end, t.colourParam);
}

PARTICLE_VECTOR_CLONES
void ParticleRun_Corners(const CParticleArrays& p, int32_t begin, int32_t n, const CParticleType& t,
                         const ParticleQuadStyle& style, ParticleQuads& out) {
    const float* px = p.Live(p.x) + begin;
    const float* py = p.Live(p.y) + begin;
    const float* direction = p.Live(p.direction) + begin;
    const float* turn = p.Live(p.angle) + begin;
    const float* xSize = p.Live(p.xSize) + begin;
    const float* ySize = p.Live(p.ySize) + begin;
    const float* alpha = p.Live(p.alpha) + begin;
    const int32_t* colour = p.Live(p.colour) + begin;
    const int32_t* age = p.Live(p.age) + begin;
    const int32_t* seed = p.Live(p.seed) + begin;
    n = std::min(n, kChunk);
    float angle[kChunk], xs[kChunk], ys[kChunk], sine[kChunk], cosine[kChunk];
    // The direction joins the angle through a mask: +0 when the orientation is not relative.
    const uint32_t relative = t.orientRelative ? 0xFFFFFFFFu : 0u;
    const float orientWiggle = t.orientWiggle, xWiggle = t.sizeXWiggle, yWiggle = t.sizeYWiggle;
    const float scaleX = t.scaleX, scaleY = t.scaleY;
    MB_INDEPENDENT_ITERATIONS
    for (int32_t k = 0; k < n; ++k) {
        const float w3 = Fold(static_cast<float>(Phase(age[k], seed[k], 2, 16)) * 0.25f);
        const float w4 = Fold(static_cast<float>(Phase(age[k], seed[k], 1, 16)) * 0.25f);
        const float d = std::bit_cast<float>(std::bit_cast<uint32_t>(direction[k]) & relative);
        angle[k] = (turn[k] + d) + w3 * orientWiggle;
        xs[k] = (xSize[k] + w4 * xWiggle) * scaleX;
        ys[k] = (ySize[k] + w4 * yWiggle) * scaleY;
    }
    SinCosMany(angle, sine, cosine, n);
    const float ox = style.ox, oy = style.oy;
    MB_INDEPENDENT_ITERATIONS
    for (int32_t k = 0; k < n; ++k) {
        const float cx = std::trunc(ox + px[k]), cy = std::trunc(oy + py[k]);
        const float hx = 32.0f * xs[k], hy = 32.0f * ys[k];
        const float dx[4] = {-hx, hx, hx, -hx}, dy[4] = {-hy, -hy, hy, hy};
        // Below a ten-thousandth of a degree the quad is not turned at all.
        const bool turned = std::fabs(angle[k]) >= 0.0001f;
        const float s = sine[k], c = cosine[k];
        for (int corner = 0; corner < 4; ++corner) {
            out.x[corner][k] = turned ? cx + dx[corner] * c + dy[corner] * s : cx + dx[corner];
            out.y[corner][k] = turned ? cy - dx[corner] * s + dy[corner] * c : cy + dy[corner];
        }
    }
    const float systemAlpha = style.systemAlpha, callAlpha = style.alpha;
    if (!style.tinted) {
        MB_INDEPENDENT_ITERATIONS
        for (int32_t k = 0; k < n; ++k) out.colour[k] = Particle_ColourWord(colour[k], systemAlpha * alpha[k] * callAlpha);
        return;
    }
    MB_INDEPENDENT_ITERATIONS
    for (int32_t k = 0; k < n; ++k) {
        const int32_t c = Particle_MultiplyColour(Particle_MultiplyColour(colour[k], style.colour), style.systemColour);
        out.colour[k] = Particle_ColourWord(c, systemAlpha * alpha[k] * callAlpha);
    }
}

void ParticleQuads_Write(const ParticleQuads& q, const int32_t* which, int32_t count, float z, float* out) {
#if defined(__SSE2__)
    // A quad's 36 words are nine 16-byte stores, each shuffled together from the corners and a
    // vector of the colour, z, 0 and 1. The colour's bits go through as they are.
    const __m128 rest = _mm_setr_ps(0.0f, z, 0.0f, 1.0f);
    for (int32_t j = 0; j < count; ++j, out += 36) {
        const int32_t k = which[j];
        const __m128 w = _mm_or_ps(rest, _mm_castsi128_ps(_mm_cvtsi32_si128(static_cast<int32_t>(q.colour[k]))));
        const __m128 a = _mm_setr_ps(q.x[0][k], q.y[0][k], q.x[1][k], q.y[1][k]);
        const __m128 b = _mm_setr_ps(q.x[2][k], q.y[2][k], q.x[3][k], q.y[3][k]);
        const __m128 u = _mm_unpacklo_ps(w, a);                             // c x0 z y0
        const __m128 u2 = _mm_unpacklo_ps(w, b);                            // c x2 z y2
        const __m128 v = _mm_shuffle_ps(a, w, _MM_SHUFFLE(0, 1, 3, 2));     // x1 y1 z c
        const __m128 t = _mm_shuffle_ps(w, b, _MM_SHUFFLE(3, 2, 1, 0));     // c z x3 y3
        _mm_storeu_ps(out + 0, _mm_shuffle_ps(w, u, _MM_SHUFFLE(1, 0, 2, 2)));    // 0 0 c x0
        _mm_storeu_ps(out + 4, _mm_shuffle_ps(u, w, _MM_SHUFFLE(2, 3, 2, 3)));    // y0 z 1 0
        _mm_storeu_ps(out + 8, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 1, 0, 3)));    // c x1 y1 z
        _mm_storeu_ps(out + 12, _mm_shuffle_ps(w, u2, _MM_SHUFFLE(1, 0, 3, 3)));  // 1 1 c x2
        _mm_storeu_ps(out + 16, _mm_shuffle_ps(u2, w, _MM_SHUFFLE(3, 3, 2, 3)));  // y2 z 1 1
        _mm_storeu_ps(out + 20, _mm_shuffle_ps(u2, u2, _MM_SHUFFLE(2, 3, 1, 0))); // c x2 y2 z
        _mm_storeu_ps(out + 24, _mm_shuffle_ps(w, t, _MM_SHUFFLE(2, 0, 3, 2)));   // 0 1 c x3
        _mm_storeu_ps(out + 28, _mm_shuffle_ps(t, w, _MM_SHUFFLE(2, 2, 1, 3)));   // y3 z 0 0
        _mm_storeu_ps(out + 32, _mm_shuffle_ps(u, u, _MM_SHUFFLE(2, 3, 1, 0)));   // c x0 y0 z
    }
#else
    static const int kCorner[6] = {0, 1, 2, 2, 3, 0};
    static const float kU[4] = {0, 1, 1, 0}, kV[4] = {0, 0, 1, 1};
    for (int32_t j = 0; j < count; ++j) {
        const int32_t k = which[j];
        for (int i = 0; i < 6; ++i, out += 6) {
            const int c = kCorner[i];
            out[0] = kU[c], out[1] = kV[c];
            std::memcpy(&out[2], &q.colour[k], sizeof(float));
            out[3] = q.x[c][k], out[4] = q.y[c][k], out[5] = z;
        }
    }
#endif
}
