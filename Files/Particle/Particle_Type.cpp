/*
 * Keeps the table of particle types, where a type's index is its slot in a vector of owned
 * records. Creation fills the lowest empty slot, so an index may come back after its type is
 * destroyed; destruction therefore first takes the index away from the particles that carry it.
 * The setters find their record through ParticleType_Get, do nothing when there is none, and store
 * their values unchecked. The step of the emitters reads the records through the same lookup, so a
 * change also reaches particles already alive.
 */
#include <memory>
#include <vector>

#include "Files/Particle/Particle_Main.h"

namespace {

// A null entry is a free slot. Destroying a type never shortens the vector, so the other indices
// stay valid, and growing it moves only the owning pointers, so a record keeps its address until
// it is destroyed.
std::vector<std::unique_ptr<CParticleType>> s_types;

// Every particle that names the type forgets it: it ages out as a particle of no type and never
// takes on a type that a later creation puts in the same slot.
void OrphanParticles(int32_t type) {
    for (int32_t s = 0; s < ParticleSystem_TableSize(); ++s) {
        CParticleSystem* system = ParticleSystem_Get(s);
        if (system == nullptr) continue;
        // Disabled emitters are walked too: the update skips them, but their particles would still
        // carry the index when they are enabled again.
        for (auto& e : system->emitters) {
            int32_t* types = e->particles.Live(e->particles.type);
            for (int32_t i = 0; i < e->particleCount; ++i)
                if (types[i] == type) types[i] = -1;
        }
    }
}

}  // namespace

CParticleType* ParticleType_Get(int32_t index) {
    // The -1 of orphaned particles gives null here, just as an emptied slot does.
    if (index < 0 || static_cast<size_t>(index) >= s_types.size()) return nullptr;
    return s_types[static_cast<size_t>(index)].get();
}

bool ParticleType_Exists(int32_t index) { return ParticleType_Get(index) != nullptr; }

// Empty slots count too, so it bounds the indices and is not the number of types.
int32_t ParticleType_TableSize() { return static_cast<int32_t>(s_types.size()); }

int32_t ParticleType_Create() {
    // With slots 0 and 2 in use the new type gets 1; with 0, 1 and 2 in use it gets 3.
    size_t slot = 0;
    while (slot < s_types.size() && s_types[slot]) ++slot;
    if (slot == s_types.size()) s_types.emplace_back();
    // A new record's additive flag and colour parameters 4 to 6 start clear; reset keeps them.
    s_types[slot] = std::make_unique<CParticleType>();
    return static_cast<int32_t>(slot);
}

void ParticleType_Reset(int32_t index) {
    CParticleType* t = ParticleType_Get(index);
    if (t == nullptr) return;
    // The copy must come before the record is overwritten in place; slot and address stay the
    // same, so living particles keep their type.
    const CParticleType kept = *t;
    *t = CParticleType();
    for (int k = 3; k < 6; ++k) t->colourParam[k] = kept.colourParam[k];
    t->additive = kept.additive;
}

void ParticleType_Destroy(int32_t index) {
    if (!ParticleType_Exists(index)) return;
    OrphanParticles(index);
    s_types[static_cast<size_t>(index)].reset();
}

void ParticleType_DestroyAll() {
    s_types.clear();
    s_types.shrink_to_fit();
    Effect_Forget();
}

// Either pointer may be null. With slots 0 and 2 live in a table of three it returns 2 with last
// index 2; once slot 2 is destroyed it returns 1 with last index 0, the size still 3.
int32_t ParticleType_Stats(int32_t* lastIndex, int32_t* tableSize) {
    int32_t live = 0, last = -1;
    for (size_t i = 0; i < s_types.size(); ++i)
        if (s_types[i]) {
            ++live;
            last = static_cast<int32_t>(i);
        }
    if (lastIndex) *lastIndex = last;
    if (tableSize) *tableSize = ParticleType_TableSize();
    return live;
}

// Declares t and returns from the enclosing function, so it fits only functions returning void, at
// the top of their body: after an unbraced if, only the declaration would be conditional.
#define WITH_TYPE(index)                     \
    CParticleType* t = ParticleType_Get(index); \
    if (t == nullptr) return

void ParticleType_SetShape(int32_t index, int32_t shape) {
    WITH_TYPE(index);
    t->shape = shape;
    // A shape drops the sprite set before it, while setting a sprite leaves the shape as it was.
    t->sprite = -1;
}

void ParticleType_SetSprite(int32_t index, int32_t sprite, bool animate, bool stretch, bool random) {
    WITH_TYPE(index);
    t->sprite = sprite;
    t->animate = animate;
    t->stretch = stretch;
    t->randomStart = random;
}

void ParticleType_SetSubimage(int32_t index, int32_t subimage) {
    WITH_TYPE(index);
    t->subimage = subimage;
}

void ParticleType_SetSize(int32_t index, float min, float max, float incr, float wiggle) {
    ParticleType_SetSizeX(index, min, max, incr, wiggle);
    ParticleType_SetSizeY(index, min, max, incr, wiggle);
}

void ParticleType_SetSizeX(int32_t index, float min, float max, float incr, float wiggle) {
    WITH_TYPE(index);
    t->sizeXMin = min, t->sizeXMax = max, t->sizeXIncr = incr, t->sizeXWiggle = wiggle;
}

void ParticleType_SetSizeY(int32_t index, float min, float max, float incr, float wiggle) {
    WITH_TYPE(index);
    t->sizeYMin = min, t->sizeYMax = max, t->sizeYIncr = incr, t->sizeYWiggle = wiggle;
}

void ParticleType_SetScale(int32_t index, float x, float y) {
    WITH_TYPE(index);
    t->scaleX = x, t->scaleY = y;
}

void ParticleType_SetLife(int32_t index, int32_t min, int32_t max) {
    WITH_TYPE(index);
    t->lifeMin = min, t->lifeMax = max;
}

// SpawnCount reads the number: 3 spawns three in each step the particle survives, -4 spawns one
// with chance 1 in 4, 0 none. A type naming itself here spawns nothing and raises an error.
void ParticleType_SetStep(int32_t index, int32_t number, int32_t type) {
    WITH_TYPE(index);
    t->stepNumber = number, t->stepType = type;
}

// The number is read as for step spawns, but a type may name itself here.
void ParticleType_SetDeath(int32_t index, int32_t number, int32_t type) {
    WITH_TYPE(index);
    t->deathNumber = number, t->deathType = type;
}

void ParticleType_SetSpeed(int32_t index, float min, float max, float incr, float wiggle) {
    WITH_TYPE(index);
    t->speedMin = min, t->speedMax = max, t->speedIncr = incr, t->speedWiggle = wiggle;
}

void ParticleType_SetDirection(int32_t index, float min, float max, float incr, float wiggle) {
    WITH_TYPE(index);
    t->dirMin = min, t->dirMax = max, t->dirIncr = incr, t->dirWiggle = wiggle;
}

void ParticleType_SetOrientation(int32_t index, float min, float max, float incr, float wiggle, bool relative) {
    WITH_TYPE(index);
    t->orientMin = min, t->orientMax = max, t->orientIncr = incr, t->orientWiggle = wiggle;
    t->orientRelative = relative;
}

void ParticleType_SetGravity(int32_t index, float amount, float direction) {
    WITH_TYPE(index);
    t->gravityAmount = amount, t->gravityDir = direction;
}

void ParticleType_SetColour1(int32_t index, uint32_t c1) {
    WITH_TYPE(index);
    // Modes 0, 3, 4 and 5 settle the colour while the age is 0 and then keep it; 1 and 2 derive it
    // from age over life.
    t->colourMode = 0;
    t->colourParam[0] = c1;
}

void ParticleType_SetColour2(int32_t index, uint32_t c1, uint32_t c2) {
    WITH_TYPE(index);
    t->colourMode = 1;
    t->colourParam[0] = c1, t->colourParam[1] = c2;
}

void ParticleType_SetColour3(int32_t index, uint32_t c1, uint32_t c2, uint32_t c3) {
    WITH_TYPE(index);
    // The second colour is reached at half the life: with life 40, age 10 merges the first two at
    // 0.5 and age 30 the last two at 0.5.
    t->colourMode = 2;
    t->colourParam[0] = c1, t->colourParam[1] = c2, t->colourParam[2] = c3;
}

void ParticleType_SetColourRGB(int32_t index, const uint32_t bounds[6]) {
    WITH_TYPE(index);
    t->colourMode = 3;
    // Three pairs of lower and upper bound, for red, green and blue; a pair whose upper bound is
    // not above the lower gives the lower.
    for (int k = 0; k < 6; ++k) t->colourParam[k] = bounds[k];
}

void ParticleType_SetColourHSV(int32_t index, const uint32_t bounds[6]) {
    WITH_TYPE(index);
    t->colourMode = 4;
    for (int k = 0; k < 6; ++k) t->colourParam[k] = bounds[k];
}

void ParticleType_SetColourMix(int32_t index, uint32_t c1, uint32_t c2) {
    WITH_TYPE(index);
    // One random amount blends both colours as a whole, where mode 3 draws each channel
    // separately.
    t->colourMode = 5;
    t->colourParam[0] = c1, t->colourParam[1] = c2;
}

void ParticleType_SetAlpha1(int32_t index, float a) {
    WITH_TYPE(index);
    t->alpha1 = t->alpha2 = t->alpha3 = a;
}

void ParticleType_SetAlpha2(int32_t index, float a, float b) {
    WITH_TYPE(index);
    // The mean in the middle makes three values out of two: 1 and 0 give 1, 0.5, 0.
    t->alpha1 = a, t->alpha2 = (a + b) * 0.5f, t->alpha3 = b;
}

void ParticleType_SetAlpha3(int32_t index, float a, float b, float c) {
    WITH_TYPE(index);
    t->alpha1 = a, t->alpha2 = b, t->alpha3 = c;
}

void ParticleType_SetBlend(int32_t index, bool additive) {
    WITH_TYPE(index);
    t->additive = additive;
}
