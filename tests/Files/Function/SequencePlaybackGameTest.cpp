// A sequence placed on a room layer plays with the room: its head passes a broadcast-message key
// and a moment key, and the message reaches the instances while the moment runs its function
// with the playing sequence as self.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameDataWriterSequences.h"
#include "support/GameRun.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::F;
using mbtest::S;
using mbtest::T;
using mbtest::V;
using mbtest::W;

mbtest::SequenceSpec PlayedSequence(int32_t loopmode) {
    mbtest::SequenceSpec s{.name = "seq_play", .loopmode = loopmode, .playbackSpeed = 1, .playbackSpeedType = 1, .length = 10};
    s.messages = {{.frame = 3, .channels = {{W(0), W(1), T("hello")}}}};
    s.moments = {{.frame = 5, .channels = {{W(0), W(1), T("qel_Script_moment")}}}};
    mbtest::SeqTrackSpec position{.typeName = "KDRealTrack", .name = "position", .subType = 14, .interpolation = 1};
    position.keys = {{.frame = 0, .channels = {{W(0), F(0), W(0), W(-1)}, {W(1), F(0), W(0), W(-1)}}},
                     {.frame = 10, .channels = {{W(0), F(100), W(0), W(-1)}, {W(1), F(50), W(0), W(-1)}}}};
    mbtest::SeqTrackSpec group{.typeName = "KDGroupTrack", .name = "mover", .keyBlock = false};
    group.children = {position};
    s.tracks = {group};
    return s;
}

mbtest::ScriptGame SequenceRoomGame(int32_t loopmode) {
    mbtest::ScriptGame game;
    game.extraChunks = [loopmode](mbtest::GameDataWriter& w) {
        const std::string moment =
            "push.v self $headPosition$\npush.s \"> moment at {0}\"\nconv.s.v\ncall.i show_debug_message 2\npopz.v\nexit.i\n";
        w.AddScript("qel_Script_moment", w.AddCode("qel_Script_moment", mbtest::AssembleOrFail(moment, &w.Strings())));
        mbtest::AddSequenceChunk(w, {PlayedSequence(loopmode)});
    };
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sequences = {{.name = "played", .sprite = 0, .x = 10, .y = 20}};
    game.roomLayers = {assets};
    game.On(7, 76)
        .Raw("push.v builtin $event_data$\npop.v.v self $ed$")
        .Call("m", "ds_map_find_value", {V("ed"), S("message")})
        .Call("t", "ds_map_find_value", {V("ed"), S("event_type")})
        .Say("message")
        .Show(V("m"))
        .Show(V("t"));
    return game;
}

TEST(SequencePlaybackGame, ARoomSequenceRaisesItsMessageAndCallsItsMoment) {
    const mbtest::GameRunResult r = SequenceRoomGame(0).Run(mbtest::GameRunOptions().NoWindow().Frames(14));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(),
              (std::vector<std::string>{"> message", "> hello", "> sequence event", "> moment at 6"}));
}

TEST(SequencePlaybackGame, ALoopingSequencePassesItsKeysEveryRound) {
    const mbtest::GameRunResult r = SequenceRoomGame(1).Run(mbtest::GameRunOptions().NoWindow().Frames(19));
    EXPECT_EQ(r.exitCode, 0);
    // A moment runs after the step that passed its key: the head stands one frame on.
    const std::vector<std::string> round = {"> message", "> hello", "> sequence event", "> moment at 6"};
    std::vector<std::string> twice = round;
    twice.insert(twice.end(), round.begin(), round.end());
    EXPECT_EQ(r.DebugMessages(), twice);
}

}  // namespace
