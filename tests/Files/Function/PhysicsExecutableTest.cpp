// A game whose room has a physics world, played by the real executable: bodies made from the
// objects' physics settings fall and land through the world, and the landing is a collision event.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/Assembler.h"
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
    const std::string path = box.Game() + "data.win";
    {
        const std::vector<uint8_t> image = w.Build();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    const std::string command = std::string("'") + MB_RUNNER_PATH + "' -game '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> said;
    std::string all;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.rfind("> ", 0) == 0) said.push_back(text);
        else all += text + "\n";
    }
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << all;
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
