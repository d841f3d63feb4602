// Surfaces and the display built-ins in a whole game on the offscreen window: game code makes a
// surface, draws into it, reads it back and saves it, and the file lands in the save area.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"
#include "support/GraphicsFixture.h"

namespace {

// Takes the value already on top of the stack as its argument. The label is pushed after it and so
// becomes string's first argument, with the value filling {0}: a 1 under the label "bound " logs
// "> bound 1". The final popz drops the call's result, so the stack ends one value lower.
std::string Print(const std::string& label) {
    return "push.s \"> " + label + "{0}\"\nconv.s.v\ncall.i string 2\ncall.i show_debug_message 1\npopz.v\n";
}
// Built-ins take their arguments as variants, hence the conversion after the push.
std::string Num(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
// The text goes between the quotes unescaped, so it must not contain a quote itself.
std::string Str(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }

TEST(SurfaceGame, GameCodeDrawsIntoASurfaceReadsItAndSavesIt) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::GameDataWriter w;
    // Arguments are pushed last to first: 2, 1, then the surface reads pixel x=1, y=2, inside the
    // 8 by 8 surface. Each Print consumes the result left by the call before it, while results
    // that aren't logged need their own popz.
    const std::string create =
        Num(8) + Num(8) + "call.i surface_create 2\npop.v.v self $s$\n"
        "push.v self $s$\ncall.i surface_set_target 1\n" + Print("bound ") +
        Num(255) + "call.i draw_clear 1\npopz.v\n"
        "call.i surface_reset_target 0\npopz.v\n" +
        Num(2) + Num(1) + "push.v self $s$\ncall.i surface_getpixel 3\n" + Print("pixel ") +
        Str("shots/s.png") + "push.v self $s$\ncall.i surface_save 2\n" + Print("saved ") +
        Num(-1) + "call.i display_set_sleep_margin 1\npopz.v\n"
        "call.i display_get_sleep_margin 0\n" + Print("margin ") +
        "call.i surface_get_target 0\n" + Print("target ") + "exit.i\n";
    const int code = w.AddCode("gml_Object_obj_main_Create_0", mbtest::AssembleOrFail(create, &w.Strings()));
    mbtest::ObjectSpec main{.name = "obj_main"};
    main.events = {{.type = 0, .subtype = 0, .code = code}};
    mbtest::AddObjectChunk(w, {main});
    mbtest::RoomSpec room;
    room.name = "rm_first";
    room.instances = {{.x = 0, .object = 0, .id = 100001}};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};

    // A writable array, because mkdtemp replaces the trailing X characters in place.
    char home[] = "/tmp/mbsurfgameXXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    const mbtest::GameRunResult r = mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(2).DataHome(home));
    EXPECT_EQ(r.exitCode, 0);
    // The whole log must match in order. The pixel reads back the 255 it was cleared to, a sleep
    // margin of -1 reads back as 0, and -1 is the target once it has been reset.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> bound 1", "> pixel 255", "> saved 1", "> margin 0",
                                                          "> target -1"}));
    bool saved = false;
    // Searches at any depth, checking just the file name and its direct parent folder, so the test
    // doesn't depend on where under home the save area sits.
    for (const auto& e : std::filesystem::recursive_directory_iterator(home))
        saved = saved || (e.path().filename() == "s.png" && e.path().parent_path().filename() == "shots");
    EXPECT_TRUE(saved);
    std::filesystem::remove_all(home);
}

// An object whose Create event runs the code and whose Draw event says so, for a few frames.
std::vector<std::string> RunDrawing(const std::string& create) {
    // The fragment passed in must leave the stack balanced and not end the event itself, since
    // exit.i is appended here.
    mbtest::GameDataWriter w;
    const int c = w.AddCode("gml_Object_obj_main_Create_0", mbtest::AssembleOrFail(create + "exit.i\n", &w.Strings()));
    // With an empty label the format is just "> {0}", so each Draw event logs "> draw".
    const int d = w.AddCode("gml_Object_obj_main_Draw_0",
                            mbtest::AssembleOrFail(Str("draw") + Print("") + "exit.i\n", &w.Strings()));
    mbtest::ObjectSpec main{.name = "obj_main"};
    main.events = {{.type = 0, .subtype = 0, .code = c}, {.type = 8, .subtype = 0, .code = d}};
    mbtest::AddObjectChunk(w, {main});
    mbtest::RoomSpec room;
    room.name = "rm_first";
    room.instances = {{.x = 0, .object = 0, .id = 100001}};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    const mbtest::GameRunResult r = mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(2));
    EXPECT_EQ(r.exitCode, 0);
    return r.DebugMessages();
}

TEST(SurfaceGame, SwitchingTheDrawEventOffSkipsTheRoomsDrawing) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    // The control run: without it, the empty log expected below could also come from a Draw event
    // that never logs.
    EXPECT_FALSE(RunDrawing("").empty());
    EXPECT_EQ(RunDrawing(Num(0) + "call.i draw_enable_drawevent 1\npopz.v\n"), std::vector<std::string>{});
}

}  // namespace
