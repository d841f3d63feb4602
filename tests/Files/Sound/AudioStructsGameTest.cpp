// Bus and effect structs made and read by game code: audio_bus_main, audio_bus_create and
// audio_effect_create with their members, a bus's emitters, and the refusals of the built-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Sound/Effects/AudioBusManager.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "support/CallTable.h"
#include "support/GameRun.h"
#include "support/ScriptGame.h"

namespace {

using calltable::Call;
using mbtest::N;
using mbtest::S;
using mbtest::V;

TEST(AudioStructsGame, StructsMadeByGameCodeReadBackTheirMembers) {
    // The rows run in order inside one create event, so a row can use only what earlier rows have
    // named: b must be made before its gain is written, and it is read again in the step event.
    // The number rows pin the limits: a bus gain of -1 reads back as 0, a delay time of 9 as 5,
    // and a factor of 3.7 as 3, while the resolution missing from the parsed struct reads as its
    // default 8. Kind 12 raises no error and gives undefined.
    const std::vector<Call> calls = {
        {"main", "typeof", {V("m")}, "struct"},
        {"", "variable_struct_get", {V("m"), S("gain")}, "1"},
        {"", "variable_struct_get", {V("m"), S("bypass")}, "0"},
        {"b", "audio_bus_create", {}, ""},
        {"", "typeof", {V("b")}, "struct"},
        {"", "variable_struct_set", {V("b"), S("gain"), S("2")}, ""},
        {"", "variable_struct_get", {V("b"), S("gain")}, "2"},
        {"", "variable_struct_set", {V("b"), S("gain"), N(-1)}, ""},
        {"", "variable_struct_get", {V("b"), S("gain")}, "0"},
        {"fx", "variable_struct_get", {V("b"), S("effects")}, ""},
        {"", "array_length", {V("fx")}, "8"},
        {"d", "audio_effect_create", {N(1)}, ""},
        {"", "typeof", {V("d")}, "struct"},
        {"", "variable_struct_get", {V("d"), S("type")}, "1"},
        {"", "variable_struct_get", {V("d"), S("time")}, "0.20"},
        {"", "variable_struct_set", {V("d"), S("time"), N(9)}, ""},
        {"", "variable_struct_get", {V("d"), S("time")}, "5"},
        {"p", "json_parse", {S("{\"factor\": 3.7, \"mix\": 0.25}")}, ""},
        {"c", "audio_effect_create", {N(0), V("p")}, ""},
        {"", "variable_struct_get", {V("c"), S("factor")}, "3"},
        {"", "variable_struct_get", {V("c"), S("mix")}, "0.25"},
        {"", "variable_struct_get", {V("c"), S("resolution")}, "8"},
        {"q", "audio_effect_create", {N(10)}, ""},
        {"lo", "variable_struct_get", {V("q"), S("loshelf")}, ""},
        {"", "variable_struct_get", {V("lo"), S("freq")}, "200"},
        {"none", "audio_effect_create", {N(12)}, ""},
        {"", "typeof", {V("none")}, "undefined"},
        {"e", "audio_bus_get_emitters", {V("b")}, ""},
        {"", "array_length", {V("e")}, "0"},
    };
    mbtest::ScriptGame game;
    // The main bus is read before the table is appended because the first row already asks for the
    // type of m.
    game.Create().Read("m", "audio_bus_main");
    calltable::Append(game.Create(), calls);
    // The emitter game code moves: made by the engine before the first frame.
    game.Step()
        .Call("", "audio_emitter_bus", {N(0), V("b")})
        .Call("e1", "audio_bus_get_emitters", {V("b")})
        .Call("n1", "array_length", {V("e1")})
        .Call("x", "array_get", {V("e1"), N(0)})
        .Call("", "audio_bus_clear_emitters", {V("b")})
        .Call("e2", "audio_bus_get_emitters", {V("b")})
        .Call("n2", "array_length", {V("e2")})
        .ShowAll({S("emitters"), V("n1"), V("x"), V("n2")});
    // Starts at -1 so that a hook that never ran cannot pass for a count of buses.
    int32_t busesMade = -1;
    const mbtest::GameRunResult r =
        game.Run(mbtest::GameRunOptions().NoWindow().Frames(1).BeforeFrame([&](int64_t) {
            // The first emitter gets index 0, the number the step event passes to
            // audio_emitter_bus and expects back as the list's only element.
            Audio_Engine()->EmitterCreate();
            busesMade = static_cast<int32_t>(Audio_Engine()->Buses()->CreatedBuses().size());
        }));
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
    // The three numbers are the list's length after the emitter moved, the emitter's index, and
    // the length after clearing. A single frame runs the step event once, hence a single line.
    EXPECT_EQ(r.DebugMessages("> emitters"), (std::vector<std::string>{"> emitters 1 0 0"}));
    // The game has two buses by now, but CreatedBuses counts only the one from audio_bus_create
    // and leaves out the main bus. The count also shows that the create event ran before the hook.
    EXPECT_EQ(busesMade, 1);
}

TEST(AudioStructsGame, RefusedCallsReportTheirErrors) {
    struct Case {
        const char* what;
        std::vector<mbtest::ScriptArg> args;
        const char* name;
        const char* message;
    } cases[] = {
        {"no type", {}, "audio_effect_create", "audio_effect_create requires at least 1 argument"},
        {"no emitter", {N(5), V("b")}, "audio_emitter_bus", "Audio emitter with index 5 does not exist!"},
    };
    // Each refusal gets a game of its own, since the error ends the event and a second case behind
    // it would not be reached.
    for (const Case& c : cases) {
        mbtest::ScriptGame game;
        // The bus is made first so that the emitter case passes a real bus and only index 5 can be
        // at fault. The message said last is the probe: it would show up if the event went on
        // after the error.
        game.Create().Call("b", "audio_bus_create").Call("", c.name, c.args).Say("after");
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(1));
        EXPECT_TRUE(r.Logged(c.message)) << c.what;
        EXPECT_TRUE(r.DebugMessages().empty()) << c.what << ": the error stops the event";
    }
}

// With audio off the calls raise no error, otherwise the event would stop before ShowAll. Both
// create functions and the main bus variable simply give undefined.
TEST(AudioStructsGame, WithoutAudioNoStructIsMade) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("b", "audio_bus_create")
        .Call("e", "audio_effect_create", {N(2)})
        .Read("m", "audio_bus_main")
        .Call("tb", "typeof", {V("b")})
        .Call("te", "typeof", {V("e")})
        .Call("tm", "typeof", {V("m")})
        .ShowAll({S("off"), V("tb"), V("te"), V("tm")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(1).Arg("-noaudio"));
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> off undefined undefined undefined"}));
}

}  // namespace
