// A room's views in a running game: each view's camera follows its object frame by frame, at the
// view's speed, and game code reads where it looks through the camera built-ins.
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

TEST(RoomViewCamera, TheViewsCameraFollowsItsObjectAtTheViewSpeed) {
    mbtest::GameDataWriter w;
    // Step: show_debug_message(camera_get_view_x(view_get_camera(0)))
    const int step = w.AddCode("gml_Object_obj_Step_0",
                               mbtest::AssembleOrFail("push.i 0\nconv.i.v\ncall.i view_get_camera 1\n"
                                                      "call.i camera_get_view_x 1\ncall.i show_debug_message 1\n"
                                                      "popz.v\nexit.i",
                                                      &w.Strings()));
    mbtest::AddObjectChunk(w, {{.name = "obj", .events = {{3, 0u, step}}}});
    mbtest::RoomSpec room;
    room.width = 2000;
    room.flags = 1;  // views enabled
    room.views = {{.w = 320, .h = 240, .portW = 320, .portH = 240, .hspeed = 4, .vspeed = -1, .object = 0}};
    room.instances = {{.x = 900, .y = 100, .object = 0, .id = 100001}};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    const mbtest::GameRunResult r = mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(3));
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> lines = r.DebugMessages("");
    // Each frame's step sees where the previous frame's drawing left the camera: 4 units a frame.
    const std::vector<std::string> expected = {"0", "4", "8"};
    auto at = std::search(lines.begin(), lines.end(), expected.begin(), expected.end());
    EXPECT_NE(at, lines.end()) << ::testing::PrintToString(lines);
}

}  // namespace
