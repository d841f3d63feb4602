/*
 * Creates and destroys the emitters of a particle system and puts new particles into them. An
 * emitter is named by its slot in the system's list, and the calls look it up afresh from the two
 * numbers. New particles come either at one point or scattered over a region; both ways cut the
 * count to the per-emitter limit, make room in the arrays, fill a record with Particle_Init and
 * append it. A destroyed emitter is only flagged, and its slot stays taken while it drains. The
 * limit is shared by all systems, and the order of the random draws decides what later draws give.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Files/Base/Colour.h"
#include "Files/Base/Common.h"
#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Particle/Particle_Main.h"

// Told +1 when an emitter is created and -1 when one is destroyed, so the two calls must stay
// paired.
void ParticleSystem_NoteEmitter(int32_t delta);

namespace {

// A 32-bit draw divided by 2^32: a share from 0 up to, but not including, 1.
double Fraction() { return Random_Next() * (1.0 / 4294967296.0); }

// min + a uniform share of (max - min); min itself for an empty or reversed range.
float UniformIn(float min, float max) {
    const float range = max - min;
    if (range <= 0.0f) return min;
    return static_cast<float>(min + Random_Real(1.0) * range);
}

// One limit for the emitters of all systems. Lowering it removes no particle that is already live.
int32_t s_limit = kMaxParticlesPerEmitter;

// The emitter's arrays hold `needed` live particles from the first live one, with a spare slot.
// When they do not, the live block goes back to the start of the arrays, and the arrays grow by
// half again (at least 100 records, never past 100 over the limit) when they are shorter than
// that: the slack lets the block slide on as the oldest die for many steps between two moves.
void MakeRoom(CEmitter& e, int32_t needed) {
    CParticleArrays& p = e.particles;
    const auto want = static_cast<size_t>(std::max(needed, 0));
    // The strict comparison is what keeps the spare slot: a block that would end exactly at the
    // capacity counts as not fitting.
    if (p.first + want < p.Capacity()) return;
    // Only the particles already live are moved, while `needed` also counts those about to be
    // written.
    p.Recentre(static_cast<size_t>(e.particleCount));
    // With a limit of 1000, 300 needed particles ask for 450 records, and 20 ask for 120.
    const size_t roomy = want + std::max<size_t>(100, want / 2);
    // The larger of want and the limit is taken because an emitter may hold more than a limit
    // lowered since; the arrays must never be cut below what is live.
    const size_t grown = std::min(roomy, std::max(want, static_cast<size_t>(s_limit)) + 100);
    if (p.Capacity() < grown) p.Resize(grown);
}

// How many of `count` new particles still fit under the per-emitter limit.
int32_t Fitting(const CEmitter& e, int32_t count) {
    // With a limit of 100 and 90 live particles, a request for 30 gives 10. An emitter already
    // over a lowered limit gives a negative difference, which becomes 0.
    return std::max(0, std::min(count, s_limit - e.particleCount));
}

// Puts the settings back to their defaults but keeps the live particles. The arrays are moved out
// before the assignment, which would otherwise replace them, and the count goes with them because
// it says how many of their records are live.
void ResetEmitter(CEmitter& e) {
    CParticleArrays kept = std::move(e.particles);
    const int32_t count = e.particleCount;
    e = CEmitter();
    e.particles = std::move(kept);
    e.particleCount = count;
}

// Rolls a countdown: lo + (a whole number of frames below the range, or seconds of it). A frame
// range of less than one whole frame has nothing to draw from and gives the lower bound. So does a
// range that is no number (a NaN bound), which would otherwise draw modulo zero.
double Roll(double a, double b, int32_t unit) {
    const double lo = std::min(a, b), range = std::fabs(a - b);
    if (!(range > 0.0)) return lo;
    if (unit == 1) {
        const double whole = std::trunc(range);
        if (whole < 1.0) return lo;
        // Bounds 10 and 15 give 10 to 14: the upper one is not reached. The cap keeps the
        // conversion to 32 bits defined for huge ranges.
        return lo + static_cast<double>(Random_Next() % static_cast<uint32_t>(std::min(whole, 4294967295.0)));
    }
    return lo + Random_Real(range);
}

}  // namespace

// Distribution 1 gathers values around the middle of the range, 2 gathers them at both ends, and
// any other value is uniform. The first two draw t evenly from -3 to 3 and keep it with
// probability exp(-t²/2), drawing again until one is kept, so the number of random draws varies.
float Particle_RandomInRange(float min, float max, int32_t distribution) {
    const float range = max - min;
    if (range <= 0.0f) return min;
    if (distribution != 1 && distribution != 2) return static_cast<float>(min + Random_Real(1.0) * range);
    float t, f;
    do {
        t = static_cast<float>((Fraction() - 0.5) * 6.0);
        f = std::exp(-t * t * 0.5f);
    } while (!(f > Fraction()));
    // Both cases bring t into 0 to 6. For the range 10 to 20, t = 0 gives 15 under distribution 1.
    // Under distribution 2 the negative half moves above the positive one: t = 0.6 gives 11 and t
    // = -0.6 gives 19.
    if (distribution == 1) t += 3.0f;
    else if (t < 0.0f) t += 6.0f;
    return t * 0.16666667f * range + min;
}

// Fills a new record from its type. With an unknown type the record is left untouched, so callers
// test the type first.
void Particle_Init(const CParticleSystem& system, float x, float y, int32_t typeIndex, CParticle& p) {
    const CParticleType* t = ParticleType_Get(typeIndex);
    if (t == nullptr) return;
    p.type = typeIndex;
    p.x = p.xPrevious = x;
    p.y = p.yPrevious = y;
    p.speed = UniformIn(t->speedMin, t->speedMax);
    p.direction = UniformIn(t->dirMin, t->dirMax);
    p.angle = UniformIn(t->orientMin, t->orientMax);
    // The difference is taken in double, where two 32-bit lives cannot overflow. Lives of 10 and
    // 20 with a draw of 0.99 give 19.9, cut to 19.
    const double lifeRange = static_cast<double>(t->lifeMax) - t->lifeMin;
    p.life = lifeRange <= 0 ? t->lifeMin : static_cast<int32_t>(std::trunc(t->lifeMin + Random_Real(1.0) * lifeRange));
    p.age = 0;
    Particle_UpdateColour(*t, p);
    p.alpha = t->alpha1;
    // One draw serves both sizes, so width and height grow together: 1 to 2 by 2 to 4 at 0.5 gives
    // 1.5 by 3.
    const auto r = static_cast<float>(Random_Real(1.0));
    p.xSize = t->sizeXMin + (t->sizeXMax - t->sizeXMin) * r;
    p.ySize = t->sizeYMin + (t->sizeYMax - t->sizeYMin) * r;
    p.startImage = t->randomStart ? static_cast<int32_t>(Random_Next() % 10000u) : t->subimage;
    p.image = static_cast<float>(p.startImage);
    // In global space the particle no longer turns with its system, so the matrix's rotation,
    // converted from radians to degrees, goes into the direction. The position is stored as
    // passed; ParticleEmitter_Emit has already mapped it.
    if (system.globalSpace)
        p.direction += std::atan2(system.worldMatrix.m[1][0], system.worldMatrix.m[0][0]) * 57.295776f;
    // The wiggle waves add multiples of the seed to the age, so particles born together do not
    // swing in step.
    p.seed = static_cast<int32_t>(Random_Next() % 100000u);
}

// Finds a slot whether its emitter exists or is draining; Existing is the stricter lookup. The
// system owns the emitter through a unique_ptr, so the pointer stays good when the list grows.
CEmitter* ParticleEmitter_Get(int32_t system, int32_t emitter) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr || emitter < 0 || static_cast<size_t>(emitter) >= s->emitters.size()) return nullptr;
    return s->emitters[static_cast<size_t>(emitter)].get();
}

namespace {
CEmitter* Existing(int32_t system, int32_t emitter) {
    CEmitter* e = ParticleEmitter_Get(system, emitter);
    return e != nullptr && e->exists ? e : nullptr;
}
}  // namespace

// Takes the first slot that is neither in use nor draining, or adds one, and returns its index, or
// -1 without a system. A draining slot is passed over because its old particles would otherwise
// join the new emitter.
int32_t ParticleEmitter_Create(int32_t system) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return -1;
    size_t slot = 0;
    while (slot < s->emitters.size() && (s->emitters[slot]->exists || s->emitters[slot]->draining)) ++slot;
    if (slot == s->emitters.size()) s->emitters.push_back(std::make_unique<CEmitter>());
    CEmitter& e = *s->emitters[slot];
    ResetEmitter(e);
    e.exists = true;
    ParticleSystem_NoteEmitter(1);
    return static_cast<int32_t>(slot);
}

bool ParticleEmitter_Exists(int32_t system, int32_t emitter) { return Existing(system, emitter) != nullptr; }

void ParticleEmitter_Reset(int32_t system, int32_t emitter) {
    if (CEmitter* e = Existing(system, emitter)) ResetEmitter(*e);
}

// The particles stay where they are; draining holds the slot for them. A second call finds no
// existing emitter and returns, so the -1 is sent once.
void ParticleEmitter_Destroy(int32_t system, int32_t emitter) {
    CEmitter* e = Existing(system, emitter);
    if (e == nullptr) return;
    e->exists = false;
    e->draining = true;
    ParticleSystem_NoteEmitter(-1);
}

void ParticleEmitter_DestroyAll(int32_t system) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return;
    for (auto i = static_cast<int32_t>(s->emitters.size()) - 1; i >= 0; --i) ParticleEmitter_Destroy(system, i);
}

void ParticleEmitter_SetEnabled(int32_t system, int32_t emitter, bool on) {
    if (CEmitter* e = Existing(system, emitter)) e->enabled = on;
}

void ParticleEmitter_SetRelative(int32_t system, int32_t emitter, bool on) {
    if (CEmitter* e = Existing(system, emitter)) e->relative = on;
}

void ParticleEmitter_SetRegion(int32_t system, int32_t emitter, float xMin, float xMax, float yMin, float yMax,
                               int32_t shape, int32_t distribution) {
    CEmitter* e = Existing(system, emitter);
    if (e == nullptr) return;
    e->xMin = xMin, e->xMax = xMax, e->yMin = yMin, e->yMax = yMax;
    e->shape = shape, e->distribution = distribution;
}

void ParticleEmitter_SetStream(int32_t system, int32_t emitter, int32_t type, float number) {
    if (!ParticleSystem_Exists(system)) {
        MainLogConsole.Output("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    CEmitter* e = ParticleEmitter_Get(system, emitter);
    if (e == nullptr) {
        MainLogConsole.Output("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    e->particleType = type;
    e->number = number;
}

void ParticleEmitter_Burst(int32_t system, int32_t emitter, int32_t type, float number) {
    CEmitter* e = Existing(system, emitter);
    if (e == nullptr || !e->enabled) return;
    // The region goes over as a corner and a size. The enabled test above belongs to this
    // function, as ParticleEmitter_Emit makes none.
    ParticleEmitter_Emit(system, emitter, e->xMin, e->yMin, e->xMax - e->xMin, e->yMax - e->yMin, e->shape,
                         e->distribution, type, number);
}

void ParticleEmitter_RollDelay(CEmitter* e) { e->delayCurrent = Roll(e->delayMin, e->delayMax, e->delayUnit); }
void ParticleEmitter_RollInterval(CEmitter* e) {
    e->intervalCurrent = Roll(e->intervalMin, e->intervalMax, e->intervalUnit);
}

void ParticleEmitter_SetDelay(int32_t system, int32_t emitter, float min, float max, int32_t unit) {
    CEmitter* e = Existing(system, emitter);
    if (e == nullptr) return;
    // The unit and bounds must be stored before the roll, which reads them from the emitter.
    // Rolling at once replaces a countdown drawn from the old bounds.
    e->delayUnit = unit, e->delayMin = min, e->delayMax = max;
    ParticleEmitter_RollDelay(e);
}

void ParticleEmitter_SetInterval(int32_t system, int32_t emitter, float min, float max, int32_t unit) {
    CEmitter* e = Existing(system, emitter);
    if (e == nullptr) return;
    e->intervalUnit = unit, e->intervalMin = min, e->intervalMax = max;
    ParticleEmitter_RollInterval(e);
}

void ParticleEmitter_SetLimit(int32_t limit) {
    // A limit of 0, a negative one or one above the maximum selects the maximum.
    s_limit = limit >= 1 && limit <= kMaxParticlesPerEmitter ? limit : kMaxParticlesPerEmitter;
}

void ParticleEmitter_CreateParticles(int32_t system, int32_t emitter, float x, float y, int32_t type, int32_t count,
                                     bool useColour, int32_t colour) {
    const CParticleSystem* s = ParticleSystem_Get(system);
    CEmitter* e = ParticleEmitter_Get(system, emitter);
    // A type that is gone gives no particle: there would be nothing to make it from.
    if (s == nullptr || e == nullptr || count <= 0 || !ParticleType_Exists(type)) return;
    // The count is cut before room is made, so a huge request cannot overflow the sum below or
    // grow the arrays for particles that will not come.
    count = Fitting(*e, count);
    MakeRoom(*e, e->particleCount + count);
    for (int32_t k = 0; k < count; ++k) {
        CParticle p;
        Particle_Init(*s, x, y, type, p);
        // This follows Particle_Init, which sets a colour of its own. For types with colour mode 1
        // or 2, ParticleRun_Change later blends over it.
        if (useColour) p.colour = colour;
        e->particles.Set(static_cast<size_t>(e->particleCount++), p);
    }
}

// Scatters particles over a region: first settles how many, then maps the region's corner and
// edges, then draws a point for each. A negative number is a chance of a single particle: -4 gives
// one in about a quarter of the calls.
void ParticleEmitter_Emit(int32_t system, int32_t emitter, float x, float y, float width, float height,
                          int32_t shape, int32_t distribution, int32_t type, float number) {
    const CParticleSystem* s = ParticleSystem_Get(system);
    CEmitter* e = ParticleEmitter_Get(system, emitter);
    if (s == nullptr || e == nullptr) return;
    // A relative number scales with the area: 10 over a region of 100 by 100 gives about 3
    // particles.
    double n = e->relative ? static_cast<double>(width) * height * number * 0.00003 : number;
    if (n < 0.0) {
        const auto k = Real_ToIntSaturated<uint32_t>(std::fabs(n));
        // Fewer than one in one has no chance to draw from: nothing comes out.
        if (k == 0 || Random_Next() % k != 0) return;
        n = 1.0;
    }
    // A NaN count (game code's, or a relative one's product) emits nothing.
    auto count = Real_ToIntSaturated<int32_t>(std::min(n, static_cast<double>(s_limit)));
    const double rest = n - count;
    // The fraction is a chance of one more: 2.3 gives 2 particles, and 3 in about 30% of calls.
    // The first test keeps a whole n from gaining one on a draw of 0. An n above the limit goes
    // one over here, which Fitting takes back.
    if (rest > 0.0 && rest >= Fraction()) ++count;
    count = Fitting(*e, count);
    if (count == 0 || !ParticleType_Exists(type)) return;
    MakeRoom(*e, e->particleCount + count);

    // (cx, cy) is the region's corner, and (ax, ay) and (bx, by) are its two edges; a point is the
    // corner plus shares a and b of them.
    float cx = x, cy = y, ax = width, ay = 0.0f, bx = 0.0f, by = height;
    if (s->globalSpace) {
        const auto& m = s->worldMatrix.m;
        const float px = x + s->x, py = y + s->y;
        cx = px * m[0][0] + py * m[1][0] + m[3][0];
        cy = px * m[0][1] + py * m[1][1] + m[3][1];
        // The edges are differences between points, so they take the matrix's rotation and scale
        // but not its translation.
        ax = width * m[0][0], ay = width * m[0][1];
        bx = height * m[1][0], by = height * m[1][1];
    }
    for (int32_t k = 0; k < count; ++k) {
        float a, b;
        for (;;) {
            a = Particle_RandomInRange(0.0f, 1.0f, distribution);
            b = Particle_RandomInRange(0.0f, 1.0f, distribution);
            // With both shares drawn towards their ends, particles would gather in the corners.
            // Making one of them uniform, picked at random, spreads them along all four edges.
            if (distribution == 2 && shape != 3) {
                if (Fraction() < 0.5) a = static_cast<float>(Random_Real(1.0));
                else b = static_cast<float>(Random_Real(1.0));
            }
            // Keeps points inside the circle of radius 0.5 in the unit square, an ellipse once
            // stretched over the region. Shares 0.9 and 0.9 give 0.32 and are drawn again; the
            // retry does not use up one of the count.
            if (shape == 1 && (a - 0.5f) * (a - 0.5f) + (b - 0.5f) * (b - 0.5f) > 0.25f) continue;
            // Keeps a diamond: 0.9 and 0.7 give 0.6, over 0.5, and are drawn again.
            if (shape == 2 && std::fabs(a - 0.5f) + std::fabs(b - 0.5f) > 0.5f) continue;
            // Equal shares put the point on the diagonal from the corner to the opposite one.
            if (shape == 3) b = a;
            break;
        }
        CParticle p;
        Particle_Init(*s, cx + ax * a + bx * b, cy + ay * a + by * b, type, p);
        e->particles.Set(static_cast<size_t>(e->particleCount++), p);
    }
}

namespace {
// The first emitter that is enabled and exists, made when there is none.
int32_t TargetEmitter(int32_t system) {
    // Callers run CheckCreate first, so the system is known to be there.
    CParticleSystem* s = ParticleSystem_Get(system);
    for (size_t i = 0; i < s->emitters.size(); ++i)
        if (s->emitters[i]->enabled && s->emitters[i]->exists) return static_cast<int32_t>(i);
    return ParticleEmitter_Create(system);
}

bool CheckCreate(int32_t system, int32_t type) {
    if (!ParticleSystem_Exists(system)) {
        MainLogConsole.Output("part_particles_create :: particle system does not exist!\n");
        return false;
    }
    if (!ParticleType_Exists(type)) {
        MainLogConsole.Output("part_particles_create :: particle type does not exist!\n");
        return false;
    }
    return true;
}
}  // namespace

void ParticleSystem_CreateParticles(int32_t system, float x, float y, int32_t type, int32_t count) {
    // Tested before TargetEmitter, which could otherwise make an emitter for a call that creates
    // nothing.
    if (!CheckCreate(system, type)) return;
    ParticleEmitter_CreateParticles(system, TargetEmitter(system), x, y, type, count, false, 0);
}

void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, int32_t colour,
                                          int32_t count) {
    if (!CheckCreate(system, type)) return;
    ParticleEmitter_CreateParticles(system, TargetEmitter(system), x, y, type, count, true, colour);
}

void ParticleSystem_BurstAsset(int32_t system, float x, float y, int32_t asset) {
    CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) {
        MainLogConsole.Output("part_particles_burst :: particle system does not exist!\n");
        return;
    }
    const CParticleSystemAsset* a = ParticleAsset_Get(asset);
    if (a == nullptr) {
        MainLogConsole.Output("part_particles_burst :: particle system asset does not exist!\n");
        return;
    }
    std::vector<int32_t> targets;
    for (size_t i = 0; i < s->emitters.size(); ++i)
        if (s->emitters[i]->enabled) targets.push_back(static_cast<int32_t>(i));
    while (static_cast<int32_t>(targets.size()) < a->EmitterCount()) targets.push_back(ParticleEmitter_Create(system));
    int32_t k = 0;
    // The asset's emitters are taken from last to first: of three, index 2 goes to the first
    // target and index 0 to the third. k also advances past skipped ones, so the pairing does not
    // shift.
    for (int32_t i = a->EmitterCount() - 1; i >= 0; --i, ++k) {
        const CParticleEmitterAsset* from = ParticleEmitterAsset_Get(a->EmitterAt(i));
        if (from == nullptr || !from->enabled) continue;
        // The asset's region is relative to the burst point, so only its corner is moved by x and
        // y.
        ParticleEmitter_Emit(system, targets[static_cast<size_t>(k)], from->xMin + x, from->yMin + y,
                             from->xMax - from->xMin, from->yMax - from->yMin, from->shape, from->distribution,
                             from->particleType, from->number);
    }
}

int32_t ParticleSystem_CountParticles(int32_t system) {
    const CParticleSystem* s = ParticleSystem_Get(system);
    if (s == nullptr) return 0;
    int64_t total = 0;
    // Draining emitters count too, as their particles are still live. The sum is 64-bit so that it
    // can be capped instead of wrapping.
    for (auto& e : s->emitters) total += e->particleCount;
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}
