// Particle tracks of a sequence on a room layer: drawing makes the key's system, the track steps
// it once a frame in place of the automatic update, and leaving the key destroys it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameDataWriter.h"
#include "support/GameDataWriterParticles.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameDataWriterSequences.h"
#include "support/GraphicsFixture.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::N;
using mbtest::S;
using mbtest::V;
using mbtest::W;

// Asset 0: one emitter streaming 3 long-lived particles a step.
void AddStreamAsset(mbtest::GameDataWriter& w) {
    mbtest::ParticleEmitterSpec e{.name = "stream", .mode = 0, .number = 3};
    e.lifeMin = e.lifeMax = 1000;
    mbtest::AddParticleEmitterChunk(w, {e});
    mbtest::AddParticleSystemChunk(w, {{.name = "ps_stream", .emitters = {0}}});
}

// One frame a game frame; the particle track's key covers frames 0 to 3, then nothing.
mbtest::SequenceSpec ParticleSequence() {
    mbtest::SequenceSpec s{.name = "seq_particles", .playbackSpeed = 1, .playbackSpeedType = 1, .length = 10};
    mbtest::SeqTrackSpec particles{.typeName = "KDParticleTrack", .name = "sparks"};
    particles.keys = {{.frame = 0, .length = 4, .channels = {{W(0), W(0)}}}};
    s.tracks = {particles};
    return s;
}

TEST(SequenceParticleGame, AParticleTrackStepsTheSystemItsKeyMakesAndDestroysItAfterTheKey) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        AddStreamAsset(w);
        mbtest::AddSequenceChunk(w, {ParticleSequence()});
    };
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sequences = {{.name = "played", .sprite = 0, .x = 50, .y = 60}};
    game.roomLayers = {assets};
    game.Step()
        .Call("there", "part_system_exists", {N(0)})
        .Call("n", "real", {N(-1)})
        .Raw("push.v self $there$\npush.d 1\nconv.d.v\nset.v.v eq\nbf none")
        .Call("n", "part_particles_count", {N(0)})
        .Raw("none:")
        .ShowAll({V("there"), V("n")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(6));
    EXPECT_EQ(r.exitCode, 0);
    // Frame 1 draws the system into being; frames 2 and 3 step it under the key; frame 4 (head
    // 4) is past the key, so the drawing of frame 4 destroys it.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 0 -1", "> 1 3", "> 1 6", "> 1 6", "> 0 -1", "> 0 -1"}));
}

// Game code destroys the track's system and makes one of its own, which takes the freed slot:
// the track makes itself a new system, and leaving the key destroys that one, not the game's.
TEST(SequenceParticleGame, ASystemInTheTracksOldSlotIsNotTheTracks) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        AddStreamAsset(w);
        mbtest::AddSequenceChunk(w, {ParticleSequence()});
    };
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sequences = {{.name = "played", .sprite = 0, .x = 50, .y = 60}};
    game.roomLayers = {assets};
    game.Create().Raw("push.d 2\npush.i 0\npop.v.d self $alarm$ []");
    game.On(2, 0)
        .Call("", "part_system_destroy", {N(0)})
        .Call("mine", "part_system_create")
        .Call("", "part_system_automatic_update", {V("mine"), N(0)})
        .Show(V("mine"));
    game.On(3, 2)
        .Call("a", "part_system_exists", {N(0)})
        .Call("b", "part_system_exists", {N(1)})
        .ShowAll({V("a"), V("b")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(5));
    EXPECT_EQ(r.exitCode, 0);
    // The track's first system is drawn into slot 0 after frame 1's end step; in frame 2 the
    // game's takes that slot and the track draws a new one into slot 1; the drawing of frame 4,
    // past the key, takes slot 1 away and leaves the game's.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 0 0", "> ref particle_system_instance 0", "> 1 0",
                                                           "> 1 1", "> 1 1", "> 1 0"}));
}

}  // namespace
