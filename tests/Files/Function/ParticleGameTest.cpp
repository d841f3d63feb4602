// Particle systems in whole games: a system asset placed on a room layer and systems made by game
// code, drawn and read back from the frame; systems moved between layers and depths; what a room
// restart keeps; and the effects' shared systems.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CallTable.h"
#include "support/GameDataWriterParticles.h"
#include "support/GameDataWriterRooms.h"
#include "support/GraphicsFixture.h"
#include "support/ScriptGame.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

constexpr uint32_t kRed = 0x0000FF, kBlue = 0xFF0000, kBlack = 0x000000;

// A room layer "Effects" (id 5, depth 100) holding a particle element of asset 0 at (100, 80),
// over the instances' layer (id 6, depth 200).
std::vector<mbtest::RoomLayerSpec> Layers() {
    mbtest::RoomLayerSpec effects{.name = "Effects", .id = 5, .type = 3, .depth = 100};
    effects.particles = {{.name = "spark", .asset = 0, .x = 100, .y = 80}};
    mbtest::RoomLayerSpec instances{.name = "Instances", .id = 6, .type = 2, .depth = 200};
    instances.instanceIds = {100001};
    return {effects, instances};
}

// Asset 0: one emitter that bursts a single red 16 x 16 square at its origin, living long.
void AddSquareAsset(mbtest::GameDataWriter& w) {
    mbtest::ParticleEmitterSpec e{.name = "square", .mode = 1, .number = 1};
    e.particleShape = 2;
    for (uint32_t& c : e.colours) c = 0xFF0000FF;
    e.lifeMin = e.lifeMax = 1000;
    for (int k = 2; k < 6; ++k) e.reals[k] = 0.25f;
    mbtest::AddParticleEmitterChunk(w, {e});
    mbtest::AddParticleSystemChunk(w, {{.name = "ps_square", .emitters = {0}}});
}

// A type of 16 x 16 squares of one colour.
mbtest::Script& SquareType(mbtest::Script& s, const std::string& name, uint32_t colour) {
    return s.Call(name, "part_type_create")
        .Call("", "part_type_shape", {V(name), N(2)})
        .Call("", "part_type_size", {V(name), N(0.25), N(0.25), N(0), N(0)})
        .Call("", "part_type_life", {V(name), N(1000), N(1000)})
        .Call("", "part_type_colour1", {V(name), N(colour)});
}

TEST(ParticleGame, RoomLayerSystemsAndCodeSystemsDrawTheirParticles) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.roomLayers = Layers();
    game.extraChunks = AddSquareAsset;
    auto& create = game.Create();
    SquareType(create, "blue", kBlue);
    SquareType(create, "white", 0xFFFFFF);
    SquareType(create, "red", kRed);
    create.Call("ps", "part_system_create")
        .Call("", "part_particles_create", {V("ps"), N(200), N(80), V("blue"), N(1)})
        // A grey system colour halves a white particle.
        .Call("grey", "part_system_create")
        .Call("", "part_system_colour", {V("grey"), N(0x808080), N(1)})
        .Call("", "part_particles_create", {V("grey"), N(300), N(80), V("white"), N(1)})
        // A system that is not drawn automatically shows nothing.
        .Call("hidden", "part_system_create")
        .Call("", "part_system_automatic_draw", {V("hidden"), N(0)})
        .Call("", "part_particles_create", {V("hidden"), N(400), N(80), V("white"), N(1)})
        // A particle of no life in front of another of the same emitter: passed over, the
        // other still drawn (kept by stopping the system's updates).
        .Call("still", "part_system_create")
        .Call("", "part_system_automatic_update", {V("still"), N(0)})
        .Call("", "part_type_life", {V("white"), N(0), N(0)})
        .Call("", "part_particles_create", {V("still"), N(50), N(200), V("white"), N(1)})
        .Call("", "part_particles_create", {V("still"), N(150), N(200), V("blue"), N(1)})
        // Newest first: the older red square is drawn last, over the blue one.
        .Call("order", "part_system_create")
        .Call("", "part_system_draw_order", {V("order"), N(0)})
        .Call("", "part_particles_create", {V("order"), N(500), N(200), V("red"), N(1)})
        .Call("", "part_particles_create", {V("order"), N(500), N(200), V("blue"), N(1)});
    std::vector<uint32_t> seen;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).BeforeFrame([&](int64_t frame) {
        if (frame != 1) return;
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{
                 {100, 80}, {93, 73}, {100, 95}, {200, 80}, {211, 80}, {300, 80}, {400, 80}, {50, 200}, {150, 200}, {500, 200}})
            seen.push_back(calltable::FramePixel(x, y));
    }));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{kRed, kRed, kBlack, kBlue, kBlack, 0x808080, kBlack, kBlack, kBlue, kRed}));
}

// Three hundred particles of one type at one place, more than the drawing works out at a time:
// the oldest is blue, the rest red. Drawn oldest first the newest red one ends on top; newest
// first the oldest blue one does.
TEST(ParticleGame, ManyParticlesOfOneTypeDrawInTheirSystemsOrder) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    auto& create = game.Create();
    SquareType(create, "square", 0xFFFFFF);
    for (const char* name : {"forwards", "backwards"}) {
        const double x = name[0] == 'f' ? 100 : 200;
        create.Call(name, "part_system_create")
            .Call("", "part_system_draw_order", {V(name), N(name[0] == 'f' ? 1 : 0)})
            .Call("", "part_particles_create_colour", {V(name), N(x), N(100), V("square"), N(kBlue), N(1)})
            .Call("", "part_particles_create_colour", {V(name), N(x), N(100), V("square"), N(kRed), N(299)});
    }
    std::vector<uint32_t> seen;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).BeforeFrame([&](int64_t frame) {
        if (frame == 1) seen = {calltable::FramePixel(100, 100), calltable::FramePixel(200, 100)};
    }));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{kRed, kBlue}));
}

TEST(ParticleGame, SystemsMoveBetweenLayersAndDepths) {
    mbtest::ScriptGame game;
    game.roomLayers = Layers();
    game.extraChunks = AddSquareAsset;
    const std::vector<calltable::Call> create = {
        {"ps", "part_system_create", {}},
        {"L", "part_system_get_layer", {V("ps")}},
        {"", "layer_get_depth", {V("L")}, "0"},
        {"q", "part_system_create_layer", {S("effects")}},
        {"", "part_system_get_layer", {V("q")}, "5"},
        {"", "part_system_layer", {V("ps"), S("Effects")}},
        {"", "part_system_get_layer", {V("ps")}, "5"},
        // Cleared away from depth 0: back on the automatic layer of depth 0.
        {"", "part_system_clear", {V("ps")}},
        {"L", "part_system_get_layer", {V("ps")}},
        {"", "layer_get_depth", {V("L")}, "0"},
        // The move to a depth waits for the pending pass; the depth is truncated.
        {"", "part_system_depth", {V("ps"), N(10.7)}},
        {"", "part_system_depth", {V("ps"), N(-30.2)}},
        {"a", "part_system_create", {N(0)}},
        {"", "part_particles_count", {V("a")}, "1"},
        {"", "particle_exists", {N(0)}, "1"},
        {"", "asset_get_index", {S("ps_square")}, "ref particle_system_resource 0"},
        {"", "asset_get_type", {S("ps_square")}, "11"},
        // Systems so far: 0 the room's element, 1 ps, 2 q, 3 a. The first effect makes the
        // shared systems 4 (below) and 5 (above), even for a kind that makes no particle.
        {"", "effect_create_below", {N(12), N(100), N(100), N(1), N(0)}},
        {"", "part_particles_count", {N(4)}, "0"},
        {"", "effect_create_below", {N(0), N(100), N(100), N(5), N(kRed)}},
        {"", "part_particles_count", {N(4)}, "21"},
        {"", "effect_create_above", {N(1), N(100), N(100), N(0), N(kRed)}},
        {"", "part_particles_count", {N(5)}, "1"},
        {"", "effect_create_layer", {S("Effects"), N(7), N(0), N(0), N(2), N(kRed)}},
        {"", "effect_create_layer", {N(5), N(8), N(0), N(0), N(2), N(kRed)}},
        {"", "part_particles_count", {N(6)}, "2"},
        {"", "part_system_get_layer", {N(6)}, "5"},
        // The layer built-ins see the systems' elements as particle-system elements.
        {"els", "layer_get_all_elements", {S("Effects")}},
        {"", "array_length", {V("els")}, "3"},
        {"e", "array_get", {V("els"), N(0)}},
        {"", "layer_get_element_type", {V("e")}, "6"},
        {"", "effect_clear", {}},
        {"", "part_particles_count", {N(4)}, "0"},
        {"", "part_particles_count", {N(5)}, "0"},
        {"", "part_particles_count", {N(6)}, "2"},
    };
    calltable::Append(game.Create(), create);
    const std::vector<calltable::Call> step = {
        {"L", "part_system_get_layer", {V("ps")}},
        {"", "layer_get_depth", {V("L")}, "-30"},
        {"E", "part_system_get_layer", {N(4)}},
        {"", "layer_get_depth", {V("E")}, "50"},
    };
    calltable::Append(game.Step(), step);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1).NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, create);
    calltable::Check(r, step);
}

// A room restart ends the room: a persistent system on a room layer comes back on the layer of
// that name, a system that is not persistent goes, and the room's element stays without it.
TEST(ParticleGame, ARestartedRoomKeepsPersistentSystemsOnTheirNamedLayer) {
    mbtest::ScriptGame game;
    game.roomLayers = Layers();
    game.extraChunks = AddSquareAsset;
    game.On(7, 2)
        .Call("", "part_system_create_layer", {S("Effects"), N(1)})
        .Call("", "part_system_create_layer", {S("Effects"), N(0)})
        .Call("", "room_restart", {});
    game.On(7, 4)
        .Call("a", "part_system_exists", {N(0)})
        .Call("b", "part_system_exists", {N(1)})
        .Call("c", "part_system_exists", {N(2)})
        .Call("lay", "part_system_get_layer", {N(1)})
        .ShowAll({S("#restart"), V("a"), V("b"), V("c"), V("lay")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    // System 0 is the room's element of the first visit (not persistent); the new visit's element
    // made a new one in the freed slot 0; system 2 went; system 1 kept its layer.
    EXPECT_EQ(r.DebugMessages("> #restart"), (std::vector<std::string>{"> #restart 1 1 0 5"}));
}

}  // namespace
