// The records of particles and effects: particle types, the particles themselves, emitters and the
// systems that own them, and the particle system assets of the game file. Types and systems live
// in global tables addressed by index (game code holds the index as a typed reference); a freed
// slot is empty and the next creation takes the first empty one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Base/Maths.h"

// Typed-reference tags the particle family hands to game code.
constexpr int32_t REFTYPE_PARTICLE_TYPE = 0x4000010;
constexpr int32_t REFTYPE_PARTICLE_SYSTEM = 0x4000004;
constexpr int32_t REFTYPE_PARTICLE_EMITTER = 0x4000008;
constexpr int32_t REFTYPE_PARTICLE_ASSET = 0x100000B;

constexpr int32_t kParticleShapeCount = 14;

// A type is read afresh by every particle that names it on every frame, so a change shows on the
// particles already alive.
struct CParticleType {
    int32_t sprite = -1;
    int32_t subimage = 0;
    bool animate = true, stretch = false, randomStart = false;
    int32_t shape = 0;
    float sizeXMin = 1, sizeXMax = 1, sizeYMin = 1, sizeYMax = 1;
    float sizeXIncr = 0, sizeYIncr = 0, sizeXWiggle = 0, sizeYWiggle = 0;
    float scaleX = 1, scaleY = 1;
    int32_t lifeMin = 100, lifeMax = 100;
    int32_t deathType = 0, deathNumber = 0;
    int32_t stepType = 0, stepNumber = 0;
    float speedMin = 0, speedMax = 0, speedIncr = 0, speedWiggle = 0;
    float dirMin = 0, dirMax = 0, dirIncr = 0, dirWiggle = 0;
    float gravityAmount = 0, gravityDir = 270;
    float orientMin = 0, orientMax = 0, orientIncr = 0, orientWiggle = 0;
    bool orientRelative = false;
    int32_t colourMode = 0;
    uint32_t colourParam[6] = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 0};
    float alpha1 = 1, alpha2 = 1, alpha3 = 1;
    bool additive = false;
};

// One particle as a record: what a new particle is made as, and what a reader of one particle
// gets back from its emitter's arrays.
struct CParticle {
    int32_t type = -1;
    int32_t age = 0, life = 0;
    float x = 0, y = 0, xPrevious = 0, yPrevious = 0;
    float speed = 0, direction = 0, angle = 0;
    int32_t colour = 0xFFFFFF;
    float alpha = 1;
    float xSize = 1, ySize = 1;
    int32_t startImage = 0;
    float image = 0;
    int32_t seed = 0;
};

// The particles of one emitter, one array per field, so that the update and the quads walk each
// field in order several particles at a time, and removing the dead moves whole runs of a field.
// Every array has the same size, the capacity. The live particles start at `first` (the oldest
// die first, so the live block slides towards the end as they go, instead of every survivor being
// moved each step); the slots before and after it are spare. Indices given to Get, Set, Move and
// Live count from the first live particle.
struct CParticleArrays {
    std::vector<int32_t> type, age, life, colour, startImage, seed;
    std::vector<float> x, y, xPrevious, yPrevious, speed, direction, angle, alpha, xSize, ySize, image;
    size_t first = 0;

    template <class F>
    void ForEachField(F&& f) {
        for (auto* v : {&type, &age, &life, &colour, &startImage, &seed}) f(*v);
        for (auto* v : {&x, &y, &xPrevious, &yPrevious, &speed, &direction, &angle, &alpha, &xSize, &ySize, &image})
            f(*v);
    }
    // The field from the first live particle on.
    template <class T>
    T* Live(std::vector<T>& field) {
        return field.data() + first;
    }
    template <class T>
    const T* Live(const std::vector<T>& field) const {
        return field.data() + first;
    }
    size_t Capacity() const { return x.size(); }
    // Slots free after `count` live particles.
    size_t SpareAfter(size_t count) const { return Capacity() - first - count; }
    void Resize(size_t n) {
        ForEachField([n](auto& v) { v.resize(n); });
    }
    void Release() {
        ForEachField([](auto& v) {
            v.clear();
            v.shrink_to_fit();
        });
        first = 0;
    }
    // Particles [from, from + n) to [to, to + n) in every field; the ranges may overlap.
    void Move(size_t to, size_t from, size_t n);
    // The `n` oldest live particles go without anything being moved.
    void DropFront(size_t n) { first += n; }
    // The `count` live particles move back to the start of the arrays.
    void Recentre(size_t count);
    CParticle Get(size_t i) const;
    void Set(size_t i, const CParticle& p);
};

// An emitter of a system; the same record holds an emitter asset of the game file (which never
// holds particles).
struct CEmitter {
    CParticleArrays particles;
    int32_t particleCount = 0;
    // The positions of the particles that died in the step under way (kept to spare allocations).
    std::vector<int32_t> dead;
    bool exists = true, draining = false;
    const char* name = nullptr;  // the asset's text; never owned by a running emitter
    bool enabled = true;
    int32_t mode = -1;  // -1 not set, 0 stream, 1 burst
    float number = 0;
    bool relative = false;
    double delayMin = 0, delayMax = 0, delayCurrent = 0;
    int32_t delayUnit = 1;
    double intervalMin = 0, intervalMax = 0, intervalCurrent = 0;
    int32_t intervalUnit = 1;
    float xMin = 0, xMax = 0, yMin = 0, yMax = 0;
    int32_t distribution = 0, shape = 0;
    int32_t particleType = 0;
};

struct CParticleSystem {
    int32_t assetIndex = -1;
    std::vector<std::unique_ptr<CEmitter>> emitters;  // slots are never removed while the system lives
    bool oldToNew = true;
    float depth = 0, x = 0, y = 0;
    bool automaticUpdate = true, automaticDraw = true;
    int32_t colour = 0xFFFFFF;
    float alpha = 1, angle = 0;
    bool globalSpace = false;
    Matrix44 worldMatrix;
    int32_t elementId = -1;
    bool notPersistent = false;
    // No other system of the run has it: who holds an index knows the slot still holds its system.
    uint64_t serial = 0;
};

// An emitter asset: an emitter record whose particleType is the type made for it at load.
struct CParticleEmitterAsset : CEmitter {
    std::unique_ptr<char[]> ownName;
    // The type as the file describes it, made again when a restart has destroyed every type.
    CParticleType recipe;
};

struct CParticleSystemAsset {
    std::unique_ptr<char[]> name;  // null when the record has none
    int32_t originX = 0, originY = 0;
    int32_t drawOrder = 0;
    bool globalSpace = false;
    int32_t index = -1;
    std::vector<int32_t> emitters;  // indices into the emitter-asset table

    void AddEmitter(int32_t emitterAsset) { emitters.push_back(emitterAsset); }
    int32_t EmitterCount() const { return static_cast<int32_t>(emitters.size()); }
    int32_t EmitterAt(int32_t i) const {
        return i >= 0 && i < EmitterCount() ? emitters[static_cast<size_t>(i)] : -1;
    }
};
