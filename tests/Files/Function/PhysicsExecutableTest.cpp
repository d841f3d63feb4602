// A game whose room has a physics world, played by the real executable: bodies made from the
// objects' physics settings fall and land through the world, and the landing is a collision event.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/ExecutableRun.h"
#include "support/FileSandbox.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/ImageWriters.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::N;
using mbtest::S;
using mbtest::V;

#ifdef MB_RUNNER_PATH
TEST(PhysicsExecutable, ACrateFallsOntoTheFloorAndTheGameSeesItLand) {
    mbtest::GameDataWriter w;
    std::vector<uint8_t> rgba(16 * 16 * 4, 255);
    mbtest::AddTexturePages(w, {{.image = mbtest::EncodePng(16, 16, rgba), .width = 16, .height = 16}},
                            {{.w = 16, .h = 16, .page = 0}});
    mbtest::AddSpriteChunk(w, {{.name = "spr_block", .width = 16, .height = 16, .frames = {0}}});
    mbtest::Script landed;
    landed.Read("py", "y").Read("px", "x").Call("", "show_debug_message", {S("> landed {0} {1}"), V("px"), V("py")});
    landed.Call("", "game_end");
    const int landedCode = w.AddCode("gml_Object_obj_crate_Collision_0", mbtest::AssembleOrFail(landed.Asm(), &w.Strings()));
    mbtest::ObjectSpec floor{.name = "obj_floor", .sprite = 0, .physics = true, .shape = 2, .density = 0.0f};
    floor.points = {{0, 0}, {640, 0}, {640, 16}, {0, 16}};
    mbtest::ObjectSpec crate{.name = "obj_crate", .sprite = 0, .physics = true, .shape = 2, .density = 1.0f};
    crate.points = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
    crate.events = {{.type = 4, .subtype = 0, .code = landedCode}};
    mbtest::AddObjectChunk(w, {floor, crate});
    mbtest::RoomSpec room{.name = "rm_lab", .physics = true, .gravityY = 10.0f, .pixToMeters = 0.02f};
    room.speed = 60;
    room.instances = {{.x = 0, .y = 400, .object = 0, .id = 100001}, {.x = 100, .y = 100, .object = 1, .id = 100002}};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    w.Gen8().lastInstanceId = 100002;

    mbtest::FileSandbox box;
    const mbtest::ExecutableRun run = mbtest::RunGameImage(MB_RUNNER_PATH, box, w.Build());
    const std::vector<std::string>& said = run.said;
    const std::string& all = run.other;
    ASSERT_TRUE(run.exited) << all;
    EXPECT_EQ(run.exitCode, 0) << all;
    ASSERT_EQ(said.size(), 1u) << all;
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(said[0].c_str(), "> landed %lf %lf", &x, &y), 2) << said[0];
    // The crate's top-left origin stays over x 100 and meets the floor's top at 400 with its
    // 16 pixels of height.
    EXPECT_NEAR(x, 100, 0.5);
    EXPECT_NEAR(y, 384, 2.0);
}
#endif

}  // namespace
