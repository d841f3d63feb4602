// Test-only writers of the particle chunks: PSEM (emitter assets with their particle types), PSYS
// (particle system assets naming PSEM records by index) and EMBI (embedded images, which name
// texture-page entries by their TPAG index). Each call adds its chunk at the end of the order.
//
//   mbtest::AddParticleEmitterChunk(w, {{.name = "sparks", .mode = 1, .number = 5}});
//   mbtest::AddParticleSystemChunk(w, {{.name = "ps_sparks", .emitters = {0}}});
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mbtest {

class GameDataWriter;

// One 236-byte PSEM record; colours are 0xAABBGGRR words.
struct ParticleEmitterSpec {
    bool present = true;  // false: a 0 offset in the record list
    std::string name = "emitter";
    bool enabled = true;
    int32_t mode = 0;
    float number = 1;
    bool relative = false;
    float delayMin = 0, delayMax = 0;
    int32_t delayUnit = 1;
    float intervalMin = 0, intervalMax = 0;
    int32_t intervalUnit = 1;
    int32_t distribution = 0, shape = 0;
    float centreX = 0, centreY = 0, width = 0, height = 0;
    int32_t sprite = -1, particleShape = 0;
    float subimage = 0;
    bool animate = true, stretch = false, randomStart = false;
    uint32_t colours[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    bool additive = false;
    float lifeMin = 100, lifeMax = 100;
    // scale x, y, size x min, max, y min, max, size x incr, y incr, x wiggle, y wiggle, speed min,
    // max, incr, wiggle, gravity amount, direction, direction min, max, incr, wiggle, orientation
    // min, max, incr, wiggle: the record's floats from offset 120 on.
    float reals[24] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 270, 0, 0, 0, 0, 0, 0, 0, 0};
    bool orientRelative = false;
    int32_t deathType = 0, deathNumber = 0, stepType = 0, stepNumber = 0;
};

struct ParticleSystemSpec {
    bool present = true;
    std::string name = "ps";
    int32_t originX = 0, originY = 0, drawOrder = 0;
    bool globalSpace = false;
    std::vector<int32_t> emitters;  // PSEM record indices
};

void AddParticleEmitterChunk(GameDataWriter& w, const std::vector<ParticleEmitterSpec>& emitters);
void AddParticleSystemChunk(GameDataWriter& w, const std::vector<ParticleSystemSpec>& systems);

struct EmbeddedImageSpec {
    std::string name;
    int32_t tpag = 0;  // TPAG entry index
};
// EMBI version 1.
void AddEmbeddedImageChunk(GameDataWriter& w, const std::vector<EmbeddedImageSpec>& images);

}  // namespace mbtest
