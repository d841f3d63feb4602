// Collision events in whole games run frame by frame: a ball thrown at a solid wall bounces once,
// a pair of overlapping instances keeps firing their events every frame, and a path walker sent
// back by a solid wall takes its path step again when it moves again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterPaths.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"
#include "support/ScriptGame.h"

namespace {

constexpr int32_t kCreate = 0, kCollision = 4, kStep = 3;

class CollisionGameTest : public testing::Test {
protected:
    int Code(const std::string& body) {
        const std::string name = "gml_Object_obj_Event_" + std::to_string(m_codes++);
        return m_w->AddCode(name, mbtest::AssembleOrFail(body + "exit.i", &m_w->Strings()));
    }
    static std::string Say(const std::string& text) {
        return "push.s \"> " + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
    }
    // The code of a script without its final exit (Code adds one).
    static std::string Body(const mbtest::Script& s) {
        std::string text = s.Asm();
        return text.substr(0, text.size() - std::string("exit.i\n").size());
    }
    static std::string Motion(int direction, int speed) {
        return "push.i " + std::to_string(speed) + "\nconv.i.v\npush.i " + std::to_string(direction) +
               "\nconv.i.v\ncall.i motion_set 2\npopz.v\n";
    }
    std::vector<std::string> Run(const std::vector<mbtest::ObjectSpec>& objects, const std::vector<mbtest::RoomInstanceSpec>& instances,
                                 int64_t frames) {
        // One 16x16 box sprite without pictures.
        mbtest::AddSpriteChunk(*m_w, {{.name = "spr_box", .width = 16, .height = 16, .right = 15, .bottom = 15, .collisionKind = 0,
                                       .frames = {-1}}});
        mbtest::AddObjectChunk(*m_w, objects);
        mbtest::RoomSpec room;
        room.width = 200;
        room.instances = instances;
        mbtest::AddRoomChunk(*m_w, {room});
        m_w->Gen8().roomOrder = {0};
        return mbtest::RunGame(m_w->Build(), mbtest::GameRunOptions().Frames(frames).NoWindow()).DebugMessages();
    }

    std::unique_ptr<mbtest::GameDataWriter> m_w = std::make_unique<mbtest::GameDataWriter>();
    int m_codes = 0;
};

TEST_F(CollisionGameTest, ABallBouncesOffASolidWallOnce) {
    mbtest::ObjectSpec ball{.name = "obj_ball", .sprite = 0};
    ball.events = {{kCreate, 0, Code(Motion(0, 4))}, {kCollision, 1, Code(Say("bounce") + Motion(180, 4))}};
    mbtest::ObjectSpec wall{.name = "obj_wall", .sprite = 0, .solid = true};
    const std::vector<std::string> said =
        Run({ball, wall}, {{.x = 0, .y = 0, .object = 0, .id = 100001}, {.x = 60, .y = 0, .object = 1, .id = 100002}}, 30);
    EXPECT_EQ(std::count(said.begin(), said.end(), "> bounce"), 1) << "the ball turned away and met the wall no more";
}

TEST_F(CollisionGameTest, OverlappingInstancesFireEveryFrame) {
    mbtest::ObjectSpec a{.name = "obj_a", .sprite = 0};
    a.events = {{kCollision, 1, Code(Say("a hits b"))}, {kStep, 0, Code(Say("step"))}};
    mbtest::ObjectSpec b{.name = "obj_b", .sprite = 0};
    b.events = {{kCollision, 0, Code(Say("b hits a"))}};
    const std::vector<std::string> said =
        Run({a, b}, {{.x = 0, .y = 0, .object = 0, .id = 100001}, {.x = 8, .y = 8, .object = 1, .id = 100002}}, 3);
    // Each frame: the Step event, then both Collision events of the one pair.
    ASSERT_EQ(said.size(), 9u);
    for (size_t f = 0; f < 3; ++f) {
        EXPECT_EQ(said[f * 3], "> step");
        std::vector<std::string> pair{said[f * 3 + 1], said[f * 3 + 2]};
        std::sort(pair.begin(), pair.end());
        EXPECT_EQ(pair, (std::vector<std::string>{"> a hits b", "> b hits a"})) << "frame " << f;
    }
}

TEST_F(CollisionGameTest, ASolidPairMovedAgainKeepsItsPathStep) {
    mbtest::PathSpec line{.name = "pth_line", .closed = false};
    line.points = {{0, 0, 100}, {100, 0, 100}};
    mbtest::AddPathChunk(*m_w, {line});
    // The walker goes 5 units a step along the path and meets the wall in its first step; the
    // wall then steps aside, so the walker's second try is free.
    mbtest::Script start, report, aside;
    start.Call("", "path_start", {mbtest::N(0), mbtest::N(5), mbtest::N(0), mbtest::N(1)});
    report.Read("p", "path_position").Read("px", "x").ShowAll({mbtest::V("p"), mbtest::V("px")});
    aside.Say("aside").Raw("push.d 200\nconv.d.v\npop.v.v self $x$");
    mbtest::ObjectSpec walker{.name = "obj_walker", .sprite = 0};
    walker.events = {{kCreate, 0, Code(Body(start))}, {kStep, 2, Code(Body(report))}};
    mbtest::ObjectSpec wall{.name = "obj_wall", .sprite = 0, .solid = true};
    wall.events = {{kCollision, 0, Code(Body(aside))}};
    const std::vector<std::string> said =
        Run({walker, wall}, {{.x = 0, .y = 0, .object = 0, .id = 100001}, {.x = 20, .y = 0, .object = 1, .id = 100002}}, 2);
    EXPECT_EQ(said, (std::vector<std::string>{"> aside", "> 0.05 5", "> 0.10 10"}));
}

}  // namespace
