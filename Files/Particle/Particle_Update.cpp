#include <algorithm>
#include <cmath>

#include "Files/Base/Colour.h"
#include "Files/Base/Common.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Run/World/Run_Game.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kRadians = kPi / 180.0f;

// The type of the particles being walked is looked up once per run of equal types.
struct TypeCache {
    int32_t index = -2;
    const CParticleType* type = nullptr;
    const CParticleType* Get(int32_t i) {
        if (i != index) {
            index = i;
            type = ParticleType_Get(i);
        }
        return type;
    }
};

// n > 0 gives n; -n gives one with chance 1 in n.
int32_t SpawnCount(int32_t n) {
    if (n > 0) return n;
    if (n < 0) return static_cast<int32_t>(std::trunc(-static_cast<double>(n) * Random_Real(1.0))) == 0 ? 1 : 0;
    return 0;
}

// Two triangle waves in [-1, 1] from a phase in [0, 4).
constexpr float Fold(float f) { return (f > 2.0f ? 4.0f - f : f) - 1.0f; }

// The wiggle wave of a period of N steps at each step, read from a table: the division it
// takes otherwise cost as much as the rest of a particle's motion.
template <int32_t N>
struct Wave {
    float at[N] = {};
    constexpr Wave() {
        for (int32_t i = 0; i < N; ++i) at[i] = Fold(static_cast<float>(i) / (static_cast<float>(N) / 4.0f));
    }
    float operator()(int32_t phase) const {
        const int32_t i = phase % N;
        return i >= 0 ? at[i] : Fold(static_cast<float>(i) / (static_cast<float>(N) / 4.0f));
    }
};
constexpr Wave<24> kDirectionWave;
constexpr Wave<20> kSpeedWave;

void MoveParticle(const CParticleType& t, CParticle& p) {
    p.xPrevious = p.x;
    p.yPrevious = p.y;
    p.speed = std::max(0.0f, p.speed + t.speedIncr);
    p.direction += t.dirIncr;
    p.angle += t.orientIncr;
    if (t.gravityAmount != 0.0f) {
        float ds = 0, dc = 0, gs = 0, gc = 0;
        Maths_SinCosDegrees(p.direction, &ds, &dc);
        Maths_SinCosDegrees(t.gravityDir, &gs, &gc);
        const float g = t.gravityAmount;
        const float vx = dc * p.speed + gc * g;
        const float vy = -ds * p.speed - gs * g;
        float length = 0.0f;
        Particle_VectorToDirection(vx, vy, &p.direction, &length);
        p.speed = length;
    }
    // Most types have no wiggle.
    float md = p.direction, ms = p.speed;
    if (t.dirWiggle != 0.0f) md += kDirectionWave(p.age + 3 * p.seed) * t.dirWiggle;
    if (t.speedWiggle != 0.0f) ms += kSpeedWave(p.age + 4 * p.seed) * t.speedWiggle;
    float ms_sin = 0, ms_cos = 0;
    Maths_SinCosDegrees(md, &ms_sin, &ms_cos);
    p.x += ms_cos * ms;
    p.y -= ms_sin * ms;
}

void ChangeParticle(const CParticleType& t, CParticle& p) {
    p.xSize = std::max(0.0f, p.xSize + t.sizeXIncr);
    p.ySize = std::max(0.0f, p.ySize + t.sizeYIncr);
    // Only blends change a colour once it is set: the rest keep theirs without a call.
    if (t.colourMode == 1 || t.colourMode == 2 || p.age <= 0 || p.life <= 0) Particle_UpdateColour(t, p);
    const float v = p.life < 1 ? 1.0f : 2.0f * static_cast<float>(p.age) / static_cast<float>(p.life);
    p.alpha = v < 1.0f ? (1.0f - v) * t.alpha1 + v * t.alpha2 : (v - 1.0f) * t.alpha3 + (2.0f - v) * t.alpha2;
}

// One pass over an emitter's particles: ageing, death and step spawns, removal of the dead
// (the live ones are copied forward) and the motion and change of the survivors. Particles
// spawned in the pass join it at the end, so they are aged and moved in the same step (and their
// death spawns appear in it too); the per-emitter limit ends a chain of spawns that would
// otherwise never stop. A type that spawns itself is answered with one error for the step,
// raised once the system is consistent again.
bool StepEmitter(int32_t system, int32_t emitter) {
    bool selfSpawn = false;
    TypeCache types;
    // Spawning adds to this emitter's array (which may move), never to the system's emitters.
    CEmitter* e = ParticleEmitter_Get(system, emitter);
    if (e == nullptr) return false;
    int32_t live = 0;
    for (int32_t i = 0; i < e->particleCount; ++i) {
        CParticle* p = &e->particles[static_cast<size_t>(i)];
        const CParticleType* t = types.Get(p->type);
        ++p->age;
        int32_t spawnType = 0, spawn = 0;
        if (p->age >= p->life) {
            p->alive = false;
            if (t != nullptr && t->deathNumber != 0) spawn = SpawnCount(t->deathNumber), spawnType = t->deathType;
        } else if (t != nullptr && t->stepNumber != 0 && p->alive) {
            spawn = SpawnCount(t->stepNumber), spawnType = t->stepType;
            if (spawn > 0 && spawnType == p->type) {
                selfSpawn = true;
                spawn = 0;
            }
        }
        // Spawns start where the particle was before it moves; spawning may move the array.
        if (spawn > 0) {
            ParticleEmitter_CreateParticles(system, emitter, p->x, p->y, spawnType, spawn, false, 0);
            p = &e->particles[static_cast<size_t>(i)];
        }
        if (!p->alive) continue;
        CParticle& kept = e->particles[static_cast<size_t>(live++)];
        if (&kept != p) kept = *p;
        if (t == nullptr) continue;
        MoveParticle(*t, kept);
        ChangeParticle(*t, kept);
    }
    e->particleCount = live;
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
    const float share = static_cast<float>(p.age) / static_cast<float>(p.life);
    if (t.colourMode == 1) {
        p.colour = static_cast<int32_t>(Colour_Merge(c[0], c[1], std::min(1.0f, share)));
    } else if (t.colourMode == 2) {
        const float v = std::min(2.0f, 2.0f * share);
        p.colour = static_cast<int32_t>(v < 1.0f ? Colour_Merge(c[0], c[1], v) : Colour_Merge(c[1], c[2], v - 1.0f));
    }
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
