// The filter and effect built-ins and the layer effect built-ins in a whole game whose file
// declares its filters (FEDS) and carries their shaders; and the light built-ins.
#include <gtest/gtest.h>

#include "Files/Graphics/Graphics_Lights.h"
#include "Files/Graphics/Graphics_Support.h"
#include "support/Assembler.h"
#include "support/CallTable.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterEffects.h"
#include "support/GameDataWriterShaders.h"
#include "support/ScriptGame.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

// Builds whole games that carry their own filters, shaders and layers, calls the effect and light
// built-ins from scripted events, and checks the logged results. EffectGame supplies the common
// game; the host test builds its own, with an effect written in game code. An effect goes from a
// description in the file, or in a global, through fx_create to an FX object, which layers can
// then hold and share. The misuse tests start a new game for each case, because a reported error
// ends the event. The light table is shared by the whole process, so the light tests reset it
// themselves.
const char* kVertex = "attribute vec3 in_Position;\nvoid main() { gl_Position = vec4(in_Position, 1.0); }\n";
const char* kFragment = "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n";

// Makes a game with two layers, Back and Front, and two declared filters, "paint" and "bare".
// Callers get their own copy and add events to it before running.
mbtest::ScriptGame EffectGame() {
    mbtest::ScriptGame game;
    mbtest::RoomLayerSpec back;
    back.name = "Back", back.id = 1, back.depth = 100, back.type = 2, back.instanceIds = {100001};
    mbtest::RoomLayerSpec front;
    front.name = "Front", front.id = 2, front.depth = 0, front.type = 5;
    game.roomLayers = {back, front};
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        // A filter's shader is named after it with "_shader" added. "tinted_shader" has no
        // declared filter here: it is there for the test that describes "tinted" through a global.
        mbtest::AddShaderChunk(w, {{.name = "paint_shader", .vertex = kVertex, .fragment = kFragment},
                                   {.name = "bare_shader", .vertex = kVertex, .fragment = kFragment},
                                   {.name = "tinted_shader", .vertex = kVertex, .fragment = kFragment}});
        // The parameters of "paint" cover three forms of default: a list, a single number and
        // none. "bare" covers an empty parameter list.
        mbtest::AddEffectChunk(w, {{.name = "paint", .json = R"({"name":"paint","type":"filter","parameters":[
                                         {"name":"g_Colour","type":"float","elements":4,"defaults":[0,0,1,1]},
                                         {"name":"g_Amount","type":"float","elements":1,"default":0.5},
                                         {"name":"g_Steps","type":"int","elements":1}]})"},
                                   {.name = "bare", .json = R"({"name":"bare","type":"filter","parameters":[]})"}});
    };
    return game;
}

// Follows one effect through reads and changes, then copies its parameters to a second effect, and
// ends with names that make no effect.
TEST(EffectBuiltinsGame, EffectsAreMadeReadAndChangedByName) {
    mbtest::ScriptGame game = EffectGame();
    // Parameter names are case-sensitive: "g_amount" reads as -1 where "g_Amount" reads as 0.50.
    // Setting an unknown name adds nothing, so "g_Nothing" still reads as -1. Four separate
    // numbers given for g_Colour are stored as one array. Writing 9 into p2 changes neither the
    // effect nor p, which both stay at 0.25. fx_set_parameters then hands over the whole of p2, so
    // `other` gets 9 and also the changed colour [1,0,0,1].
    const std::vector<calltable::Call> calls = {
        {"fx", "fx_create", {S("paint")}},
        {"", "fx_get_name", {V("fx")}, "paint"},
        {"", "fx_get_parameter_names", {V("fx")}, "[ \"g_Colour\",\"g_Amount\",\"g_Steps\" ]"},
        {"", "fx_get_parameter", {V("fx"), S("g_Colour")}, "[ 0,0,1,1 ]"},
        {"", "fx_get_parameter", {V("fx"), S("g_Amount")}, "0.50"},
        // A declared parameter without defaults reads as a new undefined member.
        {"", "fx_get_parameter", {V("fx"), S("g_Steps")}, "undefined"},
        {"", "fx_get_parameter", {V("fx"), S("g_amount")}, "-1"},
        {"", "fx_set_parameter", {V("fx"), S("g_Amount"), N(0.25)}, "-1"},
        {"", "fx_get_parameter", {V("fx"), S("g_Amount")}, "0.25"},
        {"", "fx_set_parameter", {V("fx"), S("g_Colour"), N(1), N(0), N(0), N(1)}},
        {"", "fx_get_parameter", {V("fx"), S("g_Colour")}, "[ 1,0,0,1 ]"},
        {"", "fx_set_parameter", {V("fx"), S("g_Nothing"), N(3)}},
        {"", "fx_get_parameter", {V("fx"), S("g_Nothing")}, "-1"},
        {"", "fx_get_single_layer", {V("fx")}, "0"},
        {"", "fx_set_single_layer", {V("fx"), N(1)}},
        {"", "fx_get_single_layer", {V("fx")}, "1"},
        // Parameter structs are snapshots: another effect of the description takes them over.
        {"p", "fx_get_parameters", {V("fx")}},
        {"p2", "fx_get_parameters", {V("fx")}},
        {"", "variable_struct_get", {V("p"), S("g_Amount")}, "0.25"},
        {"", "variable_struct_set", {V("p2"), S("g_Amount"), N(9)}},
        {"", "fx_get_parameter", {V("fx"), S("g_Amount")}, "0.25"},
        {"", "variable_struct_get", {V("p"), S("g_Amount")}, "0.25"},
        {"other", "fx_create", {S("paint")}},
        {"", "fx_set_parameters", {V("other"), V("p2")}, "-1"},
        {"", "fx_get_parameter", {V("other"), S("g_Amount")}, "9"},
        {"", "fx_get_parameter", {V("other"), S("g_Colour")}, "[ 1,0,0,1 ]"},
        // Names that resolve to nothing make nothing; a description without parameters has no names.
        {"", "fx_create", {S("no_such_filter")}, "-1"},
        {"", "fx_create", {S("effect_without_constructor")}, "-1"},
        {"bare", "fx_create", {S("bare")}},
        {"", "fx_get_parameter_names", {V("bare")}, "-1"},
        {"", "fx_get_parameters", {V("bare")}, "-1"},
    };
    calltable::Append(game.Create(), calls);
    calltable::Check(game.Run(mbtest::GameRunOptions().Frames(1)), calls);
}

// A name the file does not declare is described by a global "<name>_info" holding JSON text.
TEST(EffectBuiltinsGame, AnInfoGlobalDescribesAnUndeclaredFilter) {
    mbtest::ScriptGame game = EffectGame();
    // The global has to be set before fx_create looks for it. The second text is cut off after the
    // colon, so it cannot be parsed; that case is checked through the log and not through a return
    // value.
    const std::vector<calltable::Call> calls = {
        {"", "variable_global_set", {S("tinted_info"), S(R"({"name":"tinted","type":"filter","parameters":[
            {"name":"g_Tint","type":"float","elements":1,"default":2}]})")}},
        {"fx", "fx_create", {S("tinted")}},
        {"", "fx_get_parameter_names", {V("fx")}, "[ \"g_Tint\" ]"},
        {"", "fx_get_parameter", {V("fx"), S("g_Tint")}, "2"},
        {"", "variable_global_set", {S("broken_info"), S("{\"name\":")}},
        {"", "fx_create", {S("broken")}},
    };
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1));
    calltable::Check(r, calls);
    // Shows that the description came from the global, since "tinted" is not among the filters the
    // file declares.
    EXPECT_TRUE(r.Logged("Info string found for filter/effect \"tinted\":"));
    EXPECT_TRUE(r.Logged("JSON parse error"));
}

// Puts one FX object on two layers, so that clearing Back can be told apart from destroying the
// effect: Front must still return it afterwards.
TEST(EffectBuiltinsGame, LayersTakeShowAndDropTheirEffects) {
    mbtest::ScriptGame game = EffectGame();
    // Layer names ignore case, so "bAcK" finds Back. layer_set_fx returns -1 for a real layer and
    // for an unknown one, so only the reads that follow tell whether it took effect. An unknown
    // layer reads as having no effect, yet layer_fx_is_enabled answers 1 for it.
    const std::vector<calltable::Call> calls = {
        {"fx", "fx_create", {S("paint")}},
        {"", "layer_get_fx", {S("Back")}, "-1"},
        {"", "layer_set_fx", {S("bAcK"), V("fx")}, "-1"},
        {"", "fx_get_name", {V("fx")}},
        {"got", "layer_get_fx", {S("Back")}},
        {"", "fx_get_name", {V("got")}, "paint"},
        {"", "layer_set_fx", {S("Front"), V("fx")}},
        {"", "layer_set_fx", {S("Nowhere"), V("fx")}, "-1"},
        {"", "layer_get_fx", {S("Nowhere")}, "-1"},
        {"", "layer_fx_is_enabled", {S("Back")}, "1"},
        {"", "layer_enable_fx", {S("Back"), N(0)}},
        {"", "layer_fx_is_enabled", {S("Back")}, "0"},
        {"", "layer_fx_is_enabled", {S("Nowhere")}, "1"},
        {"", "layer_clear_fx", {S("Back")}, "-1"},
        {"", "layer_get_fx", {S("Back")}, "-1"},
        {"got", "layer_get_fx", {S("Front")}},
        {"", "fx_get_name", {V("got")}, "paint"},
    };
    calltable::Append(game.Create(), calls);
    calltable::Check(game.Run(mbtest::GameRunOptions().Frames(2)), calls);
}

// A layer keeps its FX object, and the object its host, through collections once game code has
// let go of them.
TEST(EffectBuiltinsGame, ALayersEffectOutlivesTheGamesReference) {
    mbtest::ScriptGame game = EffectGame();
    // Overwriting `fx` with a number drops the variable's reference before the collection, which
    // leaves the layer as the holder. The amount 0.75 differs from the declared default 0.5, so an
    // effect made afresh would be noticed.
    game.Create()
        .Call("fx", "fx_create", {S("paint")})
        .Call("", "fx_set_parameter", {V("fx"), S("g_Amount"), N(0.75)})
        .Call("", "layer_set_fx", {S("Front"), V("fx")})
        .Call("fx", "real", {N(0)})
        .Call("", "gc_collect");
    // The first step collects before `held` has been assigned, so its message tests the layer's
    // own hold on the object. In later steps `held` still refers to it as well.
    game.Step()
        .Call("", "gc_collect")
        .Call("held", "layer_get_fx", {S("Front")})
        .Call("amount", "fx_get_parameter", {V("held"), S("g_Amount")})
        .Show(V("amount"));
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(3));
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 0.75", "> 0.75", "> 0.75"}));
}

// Checks that a wrong call logs its message and ends the event, so that the Say after it is not
// reached.
TEST(EffectBuiltinsGame, MisuseIsReported) {
    struct Case {
        std::string name;
        std::vector<mbtest::ScriptArg> args;
        const char* message;
    };
    // Where a later argument or the argument count is under test, the first argument is valid.
    // V("fx") with N(2), for instance, gets past the first check and fails on the second
    // parameter.
    const Case cases[] = {
        {"fx_create", {S("paint"), N(1)}, "fx_create() - wrong number of arguments"},
        {"fx_get_name", {N(3)}, "fx_get_name() - parameter should be an FX object"},
        {"fx_get_parameter_names", {S("x")}, "fx_get_parameter_names() - parameter should be an FX object"},
        {"fx_get_parameter", {N(1), S("a")}, "fx_get_parameter() - first parameter should be an FX object"},
        {"fx_get_parameters", {N(1)}, "fx_get_parameters() - parameter should be an FX object"},
        {"fx_get_single_layer", {N(1)}, "fx_get_single_layer() - parameter should be an FX object"},
        {"fx_set_parameter", {V("fx"), S("g_Amount")}, "fx_set_parameter() - wrong number of arguments"},
        {"fx_set_parameter", {N(1), S("g_Amount"), N(1)}, "fx_set_parameter() - first parameter should be an FX object"},
        {"fx_set_parameters", {V("fx"), N(2)}, "fx_set_parameters() - second parameter should be a parameter struct"},
        {"fx_set_single_layer", {N(1), N(1)}, "fx_set_single_layer() - first parameter should be an FX object"},
        {"layer_set_fx", {S("Back"), N(4)}, "layer_set_fx() - second parameter should be an FX object"},
        {"layer_clear_fx", {S("Back"), N(4)}, "layer_clear_fx() - wrong number of arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.message);
        // An error ends the event, so the cases cannot share a game.
        mbtest::ScriptGame game = EffectGame();
        // `fx` is made first because some cases pass it as a valid effect.
        game.Create().Call("fx", "fx_create", {S("paint")}).Call("r", c.name, c.args).Say("survived");
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1));
        EXPECT_TRUE(r.Logged(c.message));
        EXPECT_FALSE(r.Logged("> survived"));
    }
}

// An effect whose host is the game's own struct: its constructor counts the host's steps and the
// room starts it hears in members the description declares, so that game code reads them.
void AddCountingEffect(mbtest::GameDataWriter& w) {
    // Assembles the text with an exit added, against the game's own string table, and registers
    // the code and the script under one name. The last argument marks a script that constructs a
    // struct.
    auto script = [&](const std::string& name, const std::string& text, bool constructor) {
        w.AddScript(name, w.AddCode(name, mbtest::AssembleOrFail(text + "exit.i\n", &w.Strings())), constructor);
    };
    // Arguments are pushed last first, so the function pushed before this text becomes the second
    // argument of method and -1 the first. The result is bound to the struct being built, which
    // makes `self $steps$` in the step script the host's own counter.
    const std::string bindMethod = "push.i.e -1\nconv.i.v\ncall.i method 2\n";
    // The constructor sets both counters to 0 and stores the two bound methods as `step` and
    // `room_start`, the members through which the host is called. It refers by name to two scripts
    // that are added only after it.
    script("qel_Script_effect_count",
           "push.i.e 0\npop.v.i self $steps$\npush.i.e 0\npop.v.i self $starts$\n"
           "pushref fn:qel_Script_effect_count_step\n" + bindMethod + "pop.v.v self $step$\n"
           "pushref fn:qel_Script_effect_count_start\n" + bindMethod + "pop.v.v self $room_start$\n",
           true);
    // Adds 1 to the host's counter on each call, so the value read is the number of steps the host
    // has had.
    script("qel_Script_effect_count_step", "push.v self $steps$\npush.i 1\nadd.i.v\npop.v.v self $steps$\n", false);
    script("qel_Script_effect_count_start", "push.v self $starts$\npush.i 1\nadd.i.v\npop.v.v self $starts$\n", false);
    // fx_get_parameter reads only described names, so both counters are declared as parameters.
    // Their names must match the members set in the constructor.
    mbtest::AddEffectChunk(w, {{.name = "effect_count", .json = R"({"name":"effect_count","type":"effect","parameters":[
                                     {"name":"steps","type":"int"},{"name":"starts","type":"int"}]})"}});
}

// The host of an FX object shared by two layers steps once a frame; an invisible layer's does not
// step; every host hears the room start.
TEST(EffectBuiltinsGame, EffectHostsAreTheGamesStructsSteppedOnceAFrame) {
    // Uses three layers besides Back: one with the effect, one that shares its FX object and one
    // that is invisible with an effect of its own.
    mbtest::ScriptGame game;
    mbtest::RoomLayerSpec back;
    back.name = "Back", back.id = 1, back.depth = 100, back.type = 2, back.instanceIds = {100001};
    // Shown and Hidden name the effect in the room data, so each gets its own host when the room
    // is made. Sharing starts without one.
    mbtest::RoomLayerSpec shown, sharing, hidden;
    shown.name = "Shown", shown.id = 2, shown.depth = 50, shown.effect = "effect_count";
    sharing.name = "Sharing", sharing.id = 3, sharing.depth = 40;
    hidden.name = "Hidden", hidden.id = 4, hidden.depth = 30, hidden.effect = "effect_count", hidden.visible = false;
    game.roomLayers = {back, shown, sharing, hidden};
    game.extraChunks = AddCountingEffect;
    // Gives Sharing the same FX object as Shown. If hosts were stepped per layer, the first count
    // would go 0, 2, 4 instead of 0, 1, 2.
    game.Create().Call("fx", "layer_get_fx", {S("Shown")}).Call("", "layer_set_fx", {S("Sharing"), V("fx")});
    game.Step()
        .Call("fx", "layer_get_fx", {S("Shown")})
        .Call("hid", "layer_get_fx", {S("Hidden")})
        .Call("a", "fx_get_parameter", {V("fx"), S("steps")})
        .Call("b", "fx_get_parameter", {V("hid"), S("steps")})
        .Call("c", "fx_get_parameter", {V("hid"), S("starts")})
        .ShowAll({V("a"), V("b"), V("c")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(3));
    // The first number starts at 0, so the host is stepped after the instance's Step event has
    // read it. The second stays 0 because Hidden is invisible. The third is already 1 in the first
    // step, since the room start comes before it and reaches the invisible layer's host too.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 0 0 1", "> 1 0 1", "> 2 0 1"}));
}

TEST(LightBuiltinsGame, LightsAreDefinedEnabledAndReadBack) {
    // The table lives outside the game and would otherwise still hold lights from an earlier test
    // in the same process.
    Graphics_Lights() = LightTable{};
    mbtest::ScriptGame game;
    // draw_light_get returns enabled, type, three coordinates, range and colour. The direction (0,
    // 0, -2) comes back as (0, 0, 1): scaled to length 1 and turned round. Light colours gain a
    // full alpha byte, so 0x00FF00 reads as 4278255360, which is 0xFF00FF00, while the ambient
    // colour 255 reads back unchanged. Defining a light does not enable it: light 1 reads 0 first,
    // and light 3 reads 1 only because of its draw_light_enable row.
    const std::vector<calltable::Call> calls = {
        {"", "draw_light_get_ambient", {}, "4294967295"},
        {"", "draw_light_get", {N(5)}, "[ 0,0,0,0,0,0,0 ]"},
        {"", "draw_light_define_ambient", {N(255)}},
        {"", "draw_light_get_ambient", {}, "255"},
        {"", "draw_light_define_direction", {N(0), N(0), N(0), N(-2), N(0x00FF00)}},
        {"", "draw_light_get", {N(0)}, "[ 0,0,0,0,1,1,4278255360 ]"},
        {"", "draw_light_define_point", {N(3), N(10), N(20), N(30), N(100), N(0xFFFFFF)}},
        {"", "draw_light_enable", {N(3), N(1)}},
        {"", "draw_light_get", {N(3)}, "[ 1,1,10,20,30,100,4294967295 ]"},
        {"", "draw_light_define_point", {N(1), N(1), N(2), N(3), N(4), N(0x0000FF)}},
        {"", "draw_light_get", {N(1)}, "[ 0,1,1,2,3,4,4278190335 ]"},
        {"", "draw_set_lighting", {N(1)}},
        {"", "draw_get_lighting", {}, "1"},
        {"", "gpu_push_state", {}},
        {"", "draw_set_lighting", {N(0)}},
        {"", "gpu_pop_state", {}},
        {"", "draw_get_lighting", {}, "0"},
    };
    calltable::Append(game.Create(), calls);
    // Starts at a value that is neither off nor on, so the check fails if the callback never
    // stores one.
    int32_t lightingState = -1;
    calltable::Check(game.Run(mbtest::GameRunOptions().Frames(2).BeforeFrame([&](int64_t frame) {
        if (frame == 1) lightingState = RenderStateManager::GetRenderState(kRS_Lighting);
    })), calls);
    // The state stack brought the render state back; the switch stays as the game last set it.
    EXPECT_EQ(lightingState, 1);
    // Eight lights with four floats each fill the 32 entries, so light n starts at index 4 * n.
    float direction[32], posRange[32], colour[32], ambient[4];
    // The table still holds the lights after the run, so the shader arrays can be filled from it
    // here.
    Graphics_GetShaderLights(direction, posRange, colour, ambient);
    // Red is the low byte, so 255 becomes 1, 0, 0. The fourth value is 0 because the ambient
    // colour was stored without an alpha byte.
    EXPECT_EQ((std::vector<float>(ambient, ambient + 4)), (std::vector<float>{1, 0, 0, 0}));
    EXPECT_EQ((std::vector<float>(colour, colour + 4)), (std::vector<float>{0, 0, 0, 0})) << "light 0 is not enabled";
    // Offset 12 is light 3, the enabled one, whose white with full alpha becomes four ones.
    EXPECT_EQ((std::vector<float>(colour + 12, colour + 16)), (std::vector<float>{1, 1, 1, 1}));
    Graphics_Lights() = LightTable{};
}

// Tries indices on both sides of the valid range 0 to 7, along with one call that has an argument
// too many.
TEST(LightBuiltinsGame, IndicesOutsideTheTableAreReported) {
    struct Case {
        const char* name;
        std::vector<mbtest::ScriptArg> args;
        const char* message;
    };
    // The calls that change a light share one message, while draw_light_get has its own texts for
    // a bad index and for a wrong argument count.
    const Case cases[] = {
        {"draw_light_enable", {N(8), N(1)}, "Light index out of range - must be between 0 and 7 (inclusive)"},
        {"draw_light_define_point", {N(-1), N(0), N(0), N(0), N(1), N(0)},
         "Light index out of range - must be between 0 and 7 (inclusive)"},
        {"draw_light_define_direction", {N(9), N(0), N(0), N(1), N(0)},
         "Light index out of range - must be between 0 and 7 (inclusive)"},
        {"draw_light_get", {N(8)}, "draw_light_get() - light index out of range"},
        {"draw_light_get", {N(1), N(2)}, "draw_light_get() - wrong number of arguments - should take light index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        mbtest::ScriptGame game;
        game.Create().Call("r", c.name, c.args).Say("survived");
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1));
        EXPECT_TRUE(r.Logged(c.message));
        EXPECT_FALSE(r.Logged("> survived"));
    }
    // Puts the shared table back to its defaults for whatever test runs next in this process.
    Graphics_Lights() = LightTable{};
}

}  // namespace
