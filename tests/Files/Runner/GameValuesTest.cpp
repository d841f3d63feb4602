// What game code reads of the runner: the built-in variables that the game header and the
// start-up fill, and the measured frame rate.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"

namespace {

// Code that writes "> name=value" for each built-in variable named.
std::string Say(const std::vector<std::string>& builtins) {
    std::string code;
    for (const std::string& name : builtins)
        code += "push.v builtin $" + name + "$\npush.s \"> " + name + "={0}\"\nconv.s.v\n" +
                "call.i show_debug_message 2\npopz.v\n";
    return code;
}

TEST(GameValues, TheHeaderGivesTheGamesIdentity) {
    struct Case {
        uint8_t debuggerDisabled;
        const char* debugMode;
    };
    for (const Case c : {Case{1, "0"}, Case{0, "1"}}) {
        SCOPED_TRACE(c.debugMode);
        mbtest::GameDataWriter w;
        w.Gen8().gameId = 4321;
        w.Gen8().fileName = "Star Miner";
        w.Gen8().projectName = "StarMiner";
        w.Gen8().debuggerDisabled = c.debuggerDisabled;
        const std::string code = Say({"game_id", "game_display_name", "game_project_name", "debug_mode"});
        w.AddGlobalInit(w.AddCode("gml_GlobalScript_values", mbtest::AssembleOrFail(code + "exit.i", &w.Strings())));
        const mbtest::GameRunResult r = mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(0).NoWindow());
        EXPECT_EQ(r.DebugMessages(),
                  (std::vector<std::string>{"> game_id=4321", "> game_display_name=Star Miner",
                                            "> game_project_name=StarMiner", std::string("> debug_mode=") + c.debugMode}));
    }
}

// The run's temporary folder is made at start-up, before any game code runs, and carries the
// game's name; it is on disk while the game runs, and game code finds it there.
TEST(GameValues, TheTemporaryFolderIsMadeAtStartUp) {
    const std::string name = "TempProbe" + std::to_string(getpid());
    mbtest::GameDataWriter w;
    w.Gen8().projectName = name;
    const std::string code = Say({"temp_directory"}) +
                             "push.v builtin $temp_directory$\ncall.i directory_exists 1\n"
                             "push.s \"> exists={0}\"\nconv.s.v\ncall.i show_debug_message 2\npopz.v\n";
    w.AddGlobalInit(w.AddCode("gml_GlobalScript_temp", mbtest::AssembleOrFail(code + "exit.i", &w.Strings())));
    mbtest::AddOneInstanceGame(w, "obj", -1);
    // The folders of the system's temporary folder (the run's own) that carry the game's name,
    // seen from outside while the game runs.
    std::vector<std::string> during;
    const mbtest::GameRunResult r = mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(1).NoWindow().BeforeFrame([&](int64_t) {
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path()))
            if (e.is_directory() && e.path().filename().string().rfind(name + ".", 0) == 0)
                during.push_back(e.path().string() + "/");
    }));
    const std::vector<std::string> said = r.DebugMessages();
    ASSERT_EQ(said.size(), 2u);
    const std::string folder = said[0].substr(said[0].find('=') + 1);
    EXPECT_NE(folder.find("/" + name + "."), std::string::npos) << folder;
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(said[1], "> exists=1");
    EXPECT_EQ(during, std::vector<std::string>{folder});
}

// fps_real is the rate that the last frame's work alone would allow: under the test driver's
// clock, which stands still inside a frame, a frame takes the shortest time there is.
TEST(GameValues, TheRealFrameRateIsMeasuredEachFrame) {
    mbtest::GameDataWriter w;
    const int step = w.AddCode("gml_Object_obj_Step_0", mbtest::AssembleOrFail(Say({"fps_real"}) + "exit.i", &w.Strings()));
    mbtest::ObjectSpec o;
    o.name = "obj";
    o.events = {{.type = 3, .subtype = 0, .code = step}};
    mbtest::AddObjectChunk(w, {o});
    mbtest::RoomSpec room;
    room.name = "rm";
    room.instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    w.Gen8().lastInstanceId = 100001;
    const mbtest::GameRunResult r = mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(2).NoWindow());
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> fps_real=0", "> fps_real=1000000"}));
}

}  // namespace
