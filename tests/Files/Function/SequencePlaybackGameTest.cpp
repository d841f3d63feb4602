// A sequence placed on a room layer plays with the room: its head passes a broadcast-message key
// and a moment key, and the message reaches the instances while the moment runs its function
// with the playing sequence as self.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/CallTable.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameDataWriterSequences.h"
#include "support/GameRun.h"
#include "support/ScriptGame.h"

namespace {

using calltable::Call;
using mbtest::F;
using mbtest::N;
using mbtest::S;
using mbtest::T;
using mbtest::V;
using mbtest::W;

mbtest::SequenceSpec PlayedSequence(int32_t loopmode, bool swap) {
    mbtest::SequenceSpec s{.name = "seq_play", .loopmode = loopmode, .playbackSpeed = 1, .playbackSpeedType = 1, .length = 10};
    s.messages = {{.frame = 3, .channels = {{W(0), W(1), T("hello")}}}};
    s.moments = {{.frame = 5, .channels = {{W(0), W(1), T("qel_Script_moment")}}}};
    if (swap) {
        // At 5 the room's own instance takes the place of the one the sequence made; at 8 it is
        // where the track puts it, and alone.
        s.messages.push_back({.frame = 8, .channels = {{W(0), W(1), T("later")}}});
        s.moments = {{.frame = 5, .channels = {{W(0), W(1), T("qel_Script_swap")}}},
                     {.frame = 8, .channels = {{W(0), W(1), T("qel_Script_count")}}}};
    }
    mbtest::SeqTrackSpec position{.typeName = "KDRealTrack", .name = "position", .subType = 14, .interpolation = 1};
    position.keys = {{.frame = 0, .channels = {{W(0), F(0), W(0), W(-1)}, {W(1), F(0), W(0), W(-1)}}},
                     {.frame = 10, .channels = {{W(0), F(100), W(0), W(-1)}, {W(1), F(50), W(0), W(-1)}}}};
    // The instance the track places is moved by its position child.
    mbtest::SeqTrackSpec mover{.typeName = "KDInstanceTrack", .name = "mover"};
    mover.keys = {{.frame = 0, .length = 10, .channels = {{W(0), W(0)}}}};
    mover.children = {position};
    s.tracks = {mover};
    return s;
}

mbtest::ScriptGame SequenceRoomGame(int32_t loopmode, bool swap = false) {
    mbtest::ScriptGame game;
    game.extraChunks = [loopmode, swap](mbtest::GameDataWriter& w) {
        const std::string moment =
            "push.v self $headPosition$\npush.s \"> moment at {0}\"\nconv.s.v\ncall.i show_debug_message 2\npopz.v\nexit.i\n";
        w.AddScript("qel_Script_moment", w.AddCode("qel_Script_moment", mbtest::AssembleOrFail(moment, &w.Strings())));
        const std::string swapScript =
            "push.d 100001\nconv.d.v\npush.d 0\nconv.d.v\ncall.i @@This@@ 0\n"
            "call.i sequence_instance_override_object 3\npopz.v\nexit.i\n";
        w.AddScript("qel_Script_swap", w.AddCode("qel_Script_swap", mbtest::AssembleOrFail(swapScript, &w.Strings())));
        const std::string count = "push.d 0\nconv.d.v\ncall.i instance_number 1\npush.s \"> count {0}\"\nconv.s.v\n"
                                  "call.i show_debug_message 2\npopz.v\nexit.i\n";
        w.AddScript("qel_Script_count", w.AddCode("qel_Script_count", mbtest::AssembleOrFail(count, &w.Strings())));
        mbtest::AddSequenceChunk(w, {PlayedSequence(loopmode, swap)});
    };
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sequences = {{.name = "played", .sprite = 0, .x = 10, .y = 20}};
    game.roomLayers = {assets};
    game.On(7, 76)
        .Raw("push.v builtin $event_data$\npop.v.v self $ed$")
        .Call("m", "ds_map_find_value", {V("ed"), S("message")})
        .Call("t", "ds_map_find_value", {V("ed"), S("event_type")})
        .ShowAll({V("m"), V("t"), V("x"), V("y")});
    return game;
}

// The room's own instance hears the message where it stands; the one the sequence placed hears
// it where the track moved it: 4 frames into a ramp from (0, 0) to (100, 50) over 10 frames, with
// the element at (10, 20).
TEST(SequencePlaybackGame, ARoomSequenceMovesItsInstanceRaisesItsMessageAndCallsItsMoment) {
    const mbtest::GameRunResult r = SequenceRoomGame(0).Run(mbtest::GameRunOptions().NoWindow().Frames(14));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> hello sequence event 50 40", "> hello sequence event 0 0",
                                                           "> moment at 6"}));
}

// Overriding the object with an instance of the room destroys the instance the sequence made and
// drives the room's instance instead; when the sequence ends the room's instance stays.
TEST(SequencePlaybackGame, OverridingTheObjectDrivesAnotherInstance) {
    const mbtest::GameRunResult r = SequenceRoomGame(0, true).Run(mbtest::GameRunOptions().NoWindow().Frames(14));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> hello sequence event 50 40", "> hello sequence event 0 0",
                                                           "> later sequence event 100 65", "> count 1"}));
    EXPECT_FALSE(r.Logged("error")) << "the room's instance outlives the sequence";
}

TEST(SequencePlaybackGame, ALoopingSequencePassesItsKeysEveryRound) {
    const mbtest::GameRunResult r = SequenceRoomGame(1).Run(mbtest::GameRunOptions().NoWindow().Frames(19));
    EXPECT_EQ(r.exitCode, 0);
    // A moment runs after the step that passed its key: the head stands one frame on.
    const std::vector<std::string> messages = r.DebugMessages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "> moment at 6"), 2);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "> hello sequence event 0 0"), 2);
}

// Game code places a sequence on a layer, moves it, steers its head, pauses it and takes it away.
TEST(SequencePlaybackGame, SequenceElementBuiltIns) {
    mbtest::ScriptGame game = SequenceRoomGame(0);
    game.roomLayers.front().sequences.clear();
    game.On(7, 76) = mbtest::Script();
    const std::vector<Call> calls = {
        {"e", "layer_sequence_create", {S("Assets"), N(5), N(6), N(0)}, ""},
        {"", "layer_sequence_exists", {S("Assets"), V("e")}, "1"},
        {"", "layer_sequence_get_x", {V("e")}, "5"},
        {"", "layer_sequence_x", {V("e"), N(30)}, "-1"},
        {"", "layer_sequence_get_x", {V("e")}, "30"},
        {"", "layer_sequence_headpos", {V("e"), N(50)}, "-1"},
        {"", "layer_sequence_get_headpos", {V("e")}, "10"},  // held at the end
        {"", "layer_sequence_get_length", {V("e")}, "10"},
        {"i", "layer_sequence_get_instance", {V("e")}, ""},
        {"", "variable_struct_get", {V("i"), S("headPosition")}, "10"},
        {"", "sequence_instance_exists", {N(0)}, "1"},
        {"", "layer_sequence_headdir", {V("e"), N(-3)}, "-1"},
        {"", "layer_sequence_get_headdir", {V("e")}, "-1"},
        {"", "layer_sequence_pause", {V("e")}, "-1"},
        {"", "layer_sequence_is_paused", {V("e")}, "1"},
        {"", "layer_sequence_play", {V("e")}, "-1"},
        {"", "layer_sequence_is_paused", {V("e")}, "0"},
        {"", "layer_sequence_get_x", {N(12345)}, "-1"},
        {"", "layer_sequence_destroy", {V("e")}, "-1"},
        {"", "layer_sequence_exists", {S("Assets"), V("e")}, "0"},
        {"", "sequence_instance_exists", {N(0)}, "0"},
        {"", "layer_sequence_x", {N(12345), N(1)}, ""},  // last: its message has no line feed of its own
    };
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    calltable::Check(r, calls);
    EXPECT_TRUE(r.Logged("layer_sequence_x() - invalid sequence element specified"));
}

}  // namespace
