// A struct's "@@Dispose@@" method in a whole game loaded from its file: it runs when the struct
// dies while the game runs, and never once the game has ended and its code is going.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"

namespace {

// bye(): says which struct went.
const char* const kBye = R"(
        push.v self $tag$
        push.s "> disposed {0}"
        conv.s.v
        call.i show_debug_message 2
        popz.v
        exit.i
)";

// {tag: N} with bye bound to it as its dispose method, left in local s.
std::string Disposable(int tag) {
    return "push.i.e " + std::to_string(tag) +
           "\nconv.i.v\npush.s \"tag\"\nconv.s.v\ncall.i @@NewObject@@ 2\npop.v.v local $s$\n"
           "pushref fn:qel_Script_bye\npush.l.v $s$\ncall.i method 2\npush.l.v $s$\npop.v.v holder $@@Dispose@@$\n";
}

// Create: one struct dropped at once, one kept by the instance until the game ends, and a full
// collection asked for at the end of the frame. Step: counts the frames.
// The Step of a game that restarts once: it marks the restart in a global first.
const char* const kRestartOnce = R"(
        push.s "restarted"
        conv.s.v
        call.i variable_global_exists 1
        conv.v.b
        bt done
        push.i.e 1
        conv.i.v
        pop.v.v global $restarted$
        call.i game_restart 0
        popz.v
done:
)";

std::vector<uint8_t> DisposeGame(bool restartOnce = false) {
    mbtest::GameDataWriter w;
    w.AddScript("qel_Script_bye", w.AddCode("qel_Script_bye", mbtest::AssembleOrFail(kBye, &w.Strings())));
    const std::string create = Disposable(1) + Disposable(2) +
                               "push.l.v $s$\npop.v.v self $kept$\n"
                               "push.i.e 0\nconv.i.v\npop.v.v local $s$\n"
                               "call.i gc_collect 0\npopz.v\n"
                               "push.s \"> created\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit.i\n";
    const std::string step = std::string(restartOnce ? kRestartOnce : "") + "push.s \"> step\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit.i\n";
    mbtest::ObjectSpec object{.name = "obj_holder"};
    object.events = {{.type = 0, .subtype = 0,
                      .code = w.AddCode("gml_Object_obj_holder_Create_0", mbtest::AssembleOrFail(create, &w.Strings()))},
                     {.type = 3, .subtype = 0,
                      .code = w.AddCode("gml_Object_obj_holder_Step_0", mbtest::AssembleOrFail(step, &w.Strings()))}};
    mbtest::AddObjectChunk(w, {object});
    mbtest::RoomSpec room;
    room.name = "rm_dispose";
    room.instances = {{.x = 0, .object = 0, .id = 100001}};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

TEST(DisposeGameTest, ADroppedStructIsDisposedWhileTheGameRunsAndAKeptOneNeverAfterItEnds) {
    const mbtest::GameRunResult r = mbtest::RunGame(DisposeGame(), mbtest::GameRunOptions().Frames(3).NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(r.dialogs.empty()) << r.dialogs[0];
    // A collection at the end of a frame finds the dropped struct and runs its method once; the
    // kept one dies with the instance after the game ended, undisposed.
    const std::vector<std::string> said = r.DebugMessages();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front(), "> created");
    EXPECT_EQ(std::count(said.begin(), said.end(), "> step"), 3);
    EXPECT_EQ(std::count(said.begin(), said.end(), "> disposed 1"), 1);
    EXPECT_EQ(std::count(said.begin(), said.end(), "> disposed 2"), 0);
    EXPECT_EQ(said.size(), 5u);
}

// A restarted game is the same game: what it drops after the restart is disposed as before.
TEST(DisposeGameTest, ARestartedGameStillDisposesWhatItDrops) {
    const mbtest::GameRunResult r =
        mbtest::RunGame(DisposeGame(true), mbtest::GameRunOptions().Frames(4).NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(r.dialogs.empty()) << r.dialogs[0];
    const std::vector<std::string> said = r.DebugMessages();
    EXPECT_GE(std::count(said.begin(), said.end(), "> created"), 2);
    EXPECT_GE(std::count(said.begin(), said.end(), "> disposed 1"), 2);
}

}  // namespace
