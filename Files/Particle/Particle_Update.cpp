#include <algorithm>
#include <cmath>

#include "Files/Base/Colour.h"
#include "Files/Base/Common.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Particle/Particle_Kernels.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/World/Run_Game.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kRadians = kPi / 180.0f;

// n > 0 gives n; -n gives one with chance 1 in n.
int32_t SpawnCount(int32_t n) {
    if (n > 0) return n;
    if (n < 0) return static_cast<int32_t>(std::trunc(-static_cast<double>(n) * Random_Real(1.0))) == 0 ? 1 : 0;
    return 0;
}

// The end of the run of particles of the same type as particle `begin`, before `end`.
int32_t RunEnd(const CParticleArrays& p, int32_t begin, int32_t end) {
    const int32_t* type = p.Live(p.type);
    const int32_t own = type[begin];
    int32_t i = begin + 1;
    // Whole blocks of the same type are passed over after one test of the block.
    constexpr int32_t kBlock = 16;
    for (; i + kBlock <= end; i += kBlock) {
        int32_t other = 0;
        for (int32_t k = 0; k < kBlock; ++k) other |= type[i + k] != own;
        if (other != 0) break;
    }
    while (i < end && type[i] == own) ++i;
    return i;
}

// Ageing of particles [begin, end) of a type that spawns, one at a time: spawns start where the
// particle is before it moves, and go to the end of the emitter's arrays (which may move). True
// when a particle of the type would have spawned its own type.
bool AgeAndSpawn(int32_t system, int32_t emitter, CEmitter& e, int32_t begin, int32_t end, const CParticleType& t) {
    bool selfSpawn = false;
    CParticleArrays& p = e.particles;
    // Spawning may move the live block, so every particle is found again from `first`.
    for (int32_t i = begin; i < end; ++i) {
        const size_t at = p.first + static_cast<size_t>(i);
        const int32_t age = ++p.age[at];
        const int32_t own = p.type[at];
        int32_t spawnType = 0, spawn = 0;
        if (age >= p.life[at]) {
            e.dead.push_back(i);
            if (t.deathNumber != 0) spawn = SpawnCount(t.deathNumber), spawnType = t.deathType;
        } else if (t.stepNumber != 0) {
            spawn = SpawnCount(t.stepNumber), spawnType = t.stepType;
            if (spawn > 0 && spawnType == own) {
                selfSpawn = true;
                spawn = 0;
            }
        }
        if (spawn > 0) ParticleEmitter_CreateParticles(system, emitter, p.x[at], p.y[at], spawnType, spawn, false, 0);
    }
    return selfSpawn;
}

// The dead go and the live keep their order. The largest run of survivors between two deaths (or
// before the first, or after the last) stays where it is: the survivors before it move towards
// it and the live block then starts later, those after it close up towards it. The oldest die
// first, so most steps only drop a run at the front and move nothing.
void Compact(CEmitter& e) {
    const std::vector<int32_t>& dead = e.dead;
    if (dead.empty()) return;
    const auto count = static_cast<size_t>(e.particleCount);
    const size_t m = dead.size();
    auto at = [&](size_t k) { return static_cast<size_t>(dead[k]); };
    // Gap k holds the survivors just before dead k (gap m those after the last).
    size_t keep = m, widest = count - at(m - 1) - 1;
    for (size_t k = 0; k < m; ++k) {
        const size_t gap = at(k) - (k == 0 ? 0 : at(k - 1) + 1);
        if (gap > widest) widest = gap, keep = k;
    }
    CParticleArrays& p = e.particles;
    for (size_t k = keep; k-- > 0;) {
        const size_t from = k == 0 ? 0 : at(k - 1) + 1;
        p.Move(from + (keep - k), from, at(k) - from);
    }
    size_t to = keep < m ? at(keep) : count;
    for (size_t k = keep; k < m; ++k) {
        const size_t from = at(k) + 1, next = k + 1 < m ? at(k + 1) : count;
        p.Move(to, from, next - from);
        to += next - from;
    }
    p.DropFront(keep);
    e.particleCount = static_cast<int32_t>(to - keep);
}

// One step of an emitter's particles: ageing with death and step spawns, removal of the dead and
// the motion and change of the survivors. Particles spawned in the step join it at the end, so
// they are aged in the same step (and their death spawns appear in it too); the per-emitter limit
// ends a chain of spawns that would otherwise never stop. Each phase walks runs of one type, so
// that a type is looked up once a run and the loops over a run take several particles at a time;
// only the motion and change draw no random numbers, so the draws keep the order of the particles.
// A type that spawns itself is answered with one error for the step, raised once the system is
// consistent again.
bool StepEmitter(int32_t system, int32_t emitter) {
    bool selfSpawn = false;
    // Spawning adds to this emitter's arrays (which may move), never to the system's emitters.
    CEmitter* e = ParticleEmitter_Get(system, emitter);
    if (e == nullptr) return false;
    e->dead.clear();
    for (int32_t i = 0; i < e->particleCount;) {
        const int32_t end = RunEnd(e->particles, i, e->particleCount);
        const CParticleType* t = ParticleType_Get(e->particles.Live(e->particles.type)[i]);
        if (t != nullptr && (t->deathNumber != 0 || t->stepNumber != 0))
            selfSpawn |= AgeAndSpawn(system, emitter, *e, i, end, *t);
        else ParticleRun_Age(e->particles, i, end, e->dead);
        i = end;
    }
    Compact(*e);
    for (int32_t i = 0; i < e->particleCount;) {
        const int32_t end = RunEnd(e->particles, i, e->particleCount);
        if (const CParticleType* t = ParticleType_Get(e->particles.Live(e->particles.type)[i])) {
            ParticleRun_Move(e->particles, i, end, *t);
            ParticleRun_Change(e->particles, i, end, *t);
        }
        i = end;
    }
    return selfSpawn;
}

double CountdownStep(int32_t unit) {
    return unit == 1 ? 1.0 : static_cast<double>(static_cast<float>(Run_DeltaTime * 0.000001));
}

void CountDown(int32_t system, int32_t emitter) {
    CEmitter* e = ParticleEmitter_Get(system, emitter);
    if (e->delayCurrent > 0.0) {
        e->delayCurrent -= CountdownStep(e->delayUnit);
        if (e->delayCurrent <= 0.0) ParticleEmitter_Burst(system, emitter, e->particleType, e->number);
        return;
    }
    if (e->mode != 1) {
        e->intervalCurrent -= CountdownStep(e->intervalUnit);
        if (e->intervalCurrent <= 0.0) {
            ParticleEmitter_Burst(system, emitter, e->particleType, e->number);
            e = ParticleEmitter_Get(system, emitter);
            ParticleEmitter_RollInterval(e);
        }
    }
    e = ParticleEmitter_Get(system, emitter);
    if (e->particleCount == 0) e->draining = false;
}

}  // namespace

void Particle_VectorToDirection(float x, float y, float* direction, float* length) {
    if (x != 0.0f) {
        const float a = std::atan2(y, x) * 180.0f / kPi;
        *direction = a <= 0.0f ? -a : 360.0f - a;
    } else if (y > 0.0f) {
        *direction = 270.0f;
    } else if (y < 0.0f) {
        *direction = 90.0f;
    }
    // (0, 0) has no direction: the one held stays.
    *direction -= std::floor(*direction / 360.0f) * 360.0f;
    *length = std::sqrt(x * x + y * y);
}

void Particle_DirectionToVector(float direction, float length, float* x, float* y) {
    const float d = direction * kRadians;
    *x = std::cos(d) * length;
    *y = -std::sin(d) * length;
}

void Particle_UpdateColour(const CParticleType& t, CParticle& p) {
    const uint32_t* c = t.colourParam;
    if (p.age <= 0 || p.life <= 0) {
        auto channel = [](uint32_t lo, uint32_t hi) {
            const auto min = static_cast<int32_t>(lo), max = static_cast<int32_t>(hi);
            if (max <= min) return min;
            return static_cast<int32_t>(std::trunc(min + Random_Real(1.0) * (static_cast<double>(max) - min)));
        };
        switch (t.colourMode) {
        case 3: {
            const int32_t r = channel(c[0], c[1]), g = channel(c[2], c[3]), b = channel(c[4], c[5]);
            p.colour = (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16;
            return;
        }
        case 4: {
            auto clamp = [](int32_t v) { return static_cast<float>(std::clamp(v, 0, 255)); };
            const float h = clamp(channel(c[0], c[1])), s = clamp(channel(c[2], c[3])), v = clamp(channel(c[4], c[5]));
            p.colour = static_cast<int32_t>(Colour_HSVToRGB(ColourHSV_Make(h, s, v)));
            return;
        }
        case 5:
            p.colour = static_cast<int32_t>(Colour_Merge(c[0], c[1], static_cast<float>(Random_Real(1.0))));
            return;
        default: p.colour = static_cast<int32_t>(c[0]); return;
        }
    }
    p.colour = Particle_ColourOverLife(t, p.age, p.life, p.colour);
}

int32_t Particle_ColourOverLife(const CParticleType& t, int32_t age, int32_t life, int32_t colour) {
    const uint32_t* c = t.colourParam;
    const float share = static_cast<float>(age) / static_cast<float>(life);
    if (t.colourMode == 1) return static_cast<int32_t>(Colour_Merge(c[0], c[1], std::min(1.0f, share)));
    if (t.colourMode == 2) {
        const float v = std::min(2.0f, 2.0f * share);
        return static_cast<int32_t>(v < 1.0f ? Colour_Merge(c[0], c[1], v) : Colour_Merge(c[1], c[2], v - 1.0f));
    }
    return colour;
}

void ParticleSystem_Update(int32_t system) {
    bool selfSpawn = false;
    const CParticleSystem* s = ParticleSystem_Get(system);
    for (int32_t k = 0; s != nullptr && k < static_cast<int32_t>(s->emitters.size()); ++k) {
        const CEmitter* e = s->emitters[static_cast<size_t>(k)].get();
        if (!e->enabled || (!e->exists && !e->draining)) continue;
        selfSpawn |= StepEmitter(system, k);
        CountDown(system, k);
        s = ParticleSystem_Get(system);
    }
    if (selfSpawn) ReportRuntimeError("Error: a particle cannot spawn another of the same type");
}
