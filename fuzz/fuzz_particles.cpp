// Fuzz target: the particle chunks of the game data file. The bytes are a game file whose PSEM
// (emitter assets), PSYS (system assets) and EMBI (embedded images) chunks go through their
// readers; every system asset that loads is then instantiated, burst into and updated for a few
// steps, at a bounded size. Whatever the bytes, the readers accept or refuse the chunks
// without reading outside the file, and the systems made from what they accepted never touch a
// record that is not there.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "FuzzCommon.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Particle/Particle_Structs.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterParticles.h"

namespace {

void WriteSeeds(const fuzz::Seeds& seeds) {
    using namespace mbtest;
    GameDataWriter w;
    ParticleEmitterSpec burst{.name = "burst", .mode = 1, .number = 4, .delayMin = 2, .delayMax = 3};
    burst.width = 40, burst.height = 20, burst.shape = 1, burst.distribution = 2;
    burst.deathType = 1, burst.deathNumber = 2;
    ParticleEmitterSpec stream{.name = "stream", .mode = 0, .number = -3, .relative = true};
    stream.stepType = 0, stream.stepNumber = -2, stream.lifeMin = 2, stream.lifeMax = 5;
    ParticleEmitterSpec gap{.present = false};
    AddParticleEmitterChunk(w, {burst, stream, gap});
    AddParticleSystemChunk(w, {{.name = "a", .emitters = {1, 0, 2}}, {.present = false},
                               {.name = "b", .globalSpace = true, .emitters = {7, -1, 0}}});
    AddTexturePages(w, {{.width = 2, .height = 2}}, {{.w = 2, .h = 2, .page = 0}});
    AddEmbeddedImageChunk(w, {{"pt_shape_star", 0}, {"other", 0}});
    seeds.Add("particles", w.Build());
}

// Systems exercised, emitters of each and particles of each emitter, at most. The readers take
// every count the file gives, but a system of thousands of emitters, or chains of spawns that fill
// every emitter to the runner's limit of half a million particles, only repeat the same steps at
// a hundredth of the fuzzer's speed; the limit is met as often at a few hundred.
constexpr int32_t kSystems = 4;
constexpr size_t kEmittersPerSystem = 4;
constexpr int32_t kParticlesPerEmitter = 256;

void BoundSystems() {
    for (int32_t a = 0; a < ParticleAsset_Count(); ++a)
        if (CParticleSystemAsset* system = ParticleAsset_Get(a); system != nullptr && system->emitters.size() > kEmittersPerSystem)
            system->emitters.resize(kEmittersPerSystem);
}

void Exercise() {
    for (int32_t a = 0; a < std::min(ParticleAsset_Count(), kSystems); ++a) {
        const int32_t s = ParticleSystemAsset_Instantiate(a, -1, true, nullptr);
        ParticleSystem_BurstAsset(s, 10, 10, a);
        for (int step = 0; step < 4; ++step) ParticleSystem_Update(s);
    }
    for (int32_t shape = 0; shape < kParticleShapeCount; ++shape) Particle_ShapeImage(shape);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    fuzz::StartRunner();
    Particle_RegisterChunkReader();
    ParticleEmitter_SetLimit(kParticlesPerEmitter);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::RunCollected([data, size] {
        std::vector<uint8_t> bytes(data, data + size);
        GameData_ClearLoadError();
        GameImage image;
        GameImage_Wrap(bytes.data(), bytes.size(), &image);
        // A spawning type raises the game's error from inside an update: caught like game code's.
        // A type that spawns itself reports the game's error from an update: flagged, not shown.
        if (GameImage_Frame(&image) && LoadGameData(image)) {
            const ErrorState saved = g_ErrorState;
            g_ErrorState.suppressed = true;
            BoundSystems();
            Exercise();
            g_ErrorState = saved;
        }
        Particle_DestroyAll();
        ParticleAsset_FreeAll();
        Particle_DestroyAll();
        GameImage_Free(&image);
        GameData_ClearLoadError();
        fuzz::ForgetLoadedGame();
    });
    return 0;
}
