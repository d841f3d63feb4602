// Paths that game code edits point by point and transforms, a path ended by game code, and the
// straight-line and potential-field planners walking an instance towards a goal past a solid
// wall, in whole games.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CallTable.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

TEST(PathPlanGame, PathsAreEditedAndTransformedAboutTheirCentre) {
    // Points (0, 0), (10, 0), (10, 20): the centre is (5, 10).
    const std::vector<calltable::Call> calls = {
        {"p", "path_add", {}},
        {"", "path_set_closed", {V("p"), N(0)}},
        {"", "path_add_point", {V("p"), N(0), N(0), N(100)}},
        {"", "path_add_point", {V("p"), N(10), N(0), N(50)}},
        {"", "path_add_point", {V("p"), N(10), N(20), N(100)}},
        {"", "path_get_length", {V("p")}, "30"},
        // Positions are fractions of the length, held to 0 to 1.
        {"", "path_get_y", {V("p"), N(0.5)}, "5"},
        {"", "path_get_y", {V("p"), N(1)}, "20"},
        {"", "path_get_y", {V("p"), N(2)}, "20"},
        {"", "path_get_y", {V("p"), N(-1)}, "0"},
        {"", "path_mirror", {V("p")}},
        {"", "path_get_point_x", {V("p"), N(0)}, "10"},
        {"", "path_get_point_x", {V("p"), N(1)}, "0"},
        {"", "path_get_point_x", {V("p"), N(2)}, "0"},
        {"", "path_get_point_y", {V("p"), N(2)}, "20"},
        {"", "path_mirror", {V("p")}},
        {"", "path_flip", {V("p")}},
        {"", "path_get_point_y", {V("p"), N(0)}, "20"},
        {"", "path_get_point_y", {V("p"), N(1)}, "20"},
        {"", "path_get_point_y", {V("p"), N(2)}, "0"},
        {"", "path_get_point_x", {V("p"), N(2)}, "10"},
        {"", "path_flip", {V("p")}},
        // Twice as wide about the centre: (-5, 0), (15, 0), (15, 20); speeds stay.
        {"", "path_rescale", {V("p"), N(2), N(1)}},
        {"", "path_get_point_x", {V("p"), N(0)}, "-5"},
        {"", "path_get_point_x", {V("p"), N(1)}, "15"},
        {"", "path_get_point_y", {V("p"), N(2)}, "20"},
        {"", "path_get_point_speed", {V("p"), N(1)}, "50"},
        {"", "path_get_length", {V("p")}, "40"},
        // Back to front.
        {"", "path_reverse", {V("p")}},
        {"", "path_get_point_x", {V("p"), N(0)}, "15"},
        {"", "path_get_point_y", {V("p"), N(0)}, "20"},
        {"", "path_get_point_x", {V("p"), N(2)}, "-5"},
        {"", "path_get_point_speed", {V("p"), N(1)}, "50"},
        // One point changed, one removed; indices past the end change nothing.
        {"", "path_change_point", {V("p"), N(1), N(7), N(8), N(25)}},
        {"", "path_change_point", {V("p"), N(3), N(1), N(1), N(1)}},
        {"", "path_get_point_x", {V("p"), N(1)}, "7"},
        {"", "path_get_point_y", {V("p"), N(1)}, "8"},
        {"", "path_get_point_speed", {V("p"), N(1)}, "25"},
        {"", "path_get_number", {V("p")}, "3"},
        {"", "path_delete_point", {V("p"), N(0)}},
        {"", "path_delete_point", {V("p"), N(5)}},
        {"", "path_get_number", {V("p")}, "2"},
        {"", "path_get_point_x", {V("p"), N(0)}, "7"},
        {"", "path_get_point_x", {V("p"), N(1)}, "-5"},
        // Cleared points leave the settings.
        {"", "path_set_precision", {V("p"), N(6)}},
        {"", "path_clear_points", {V("p")}},
        {"", "path_get_number", {V("p")}, "0"},
        {"", "path_get_length", {V("p")}, "0"},
        {"", "path_get_closed", {V("p")}, "0"},
        {"", "path_get_precision", {V("p")}, "6"},
        {"", "path_get_y", {V("p"), N(0.5)}, "0"},
        // Half a turn of (0, 0), (10, 0), (10, 20): (10, 20), (0, 20), (0, 0) up to float rounding.
        {"", "path_add_point", {V("p"), N(0), N(0), N(100)}},
        {"", "path_add_point", {V("p"), N(10), N(0), N(100)}},
        {"", "path_add_point", {V("p"), N(10), N(20), N(100)}},
        {"", "path_rotate", {V("p"), N(180)}},
        {"v", "path_get_point_x", {V("p"), N(0)}},
        {"", "round", {V("v")}, "10"},
        {"v", "path_get_point_y", {V("p"), N(0)}},
        {"", "round", {V("v")}, "20"},
        {"v", "path_get_point_x", {V("p"), N(1)}},
        {"", "round", {V("v")}, "0"},
        {"v", "path_get_point_y", {V("p"), N(2)}},
        {"", "round", {V("v")}, "0"},
        // A quarter turn counter-clockwise on the screen: (0, 0) goes to (-5, 15) about the centre.
        {"", "path_rotate", {V("p"), N(-180)}},
        {"", "path_rotate", {V("p"), N(90)}},
        {"v", "path_get_point_x", {V("p"), N(0)}},
        {"", "round", {V("v")}, "-5"},
        {"v", "path_get_point_y", {V("p"), N(0)}},
        {"", "round", {V("v")}, "15"},
    };
    mbtest::ScriptGame game;
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
}

TEST(PathPlanGame, APathEndedByGameCodeStopsTheInstance) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("p", "path_add")
        .Call("", "path_set_closed", {V("p"), N(0)})
        .Call("", "path_add_point", {V("p"), N(0), N(0), N(100)})
        .Call("", "path_add_point", {V("p"), N(100), N(0), N(100)})
        .Call("", "path_start", {V("p"), N(4), N(0), N(1)})
        .Read("i", "path_index")
        .ShowAll({S("started"), V("i")})
        .Call("", "path_end")
        .Read("i", "path_index")
        .ShowAll({S("ended"), V("i")});
    game.Step().Read("x", "x").ShowAll({S("x"), V("x")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).NoWindow());
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> started ref path 0", "> ended ref path -1", "> x 0",
                                                          "> x 0"}));
}

// A 16 x 16 mover starts at (0, 100); a solid wall 16 wide and 64 high stands at (100, 76), so
// that the mover fits up to x = 80 on its row.
mbtest::GameRunResult RunPlanner(const mbtest::Script& create) {
    mbtest::GameDataWriter w;
    mbtest::AddSpriteChunk(w, {{.name = "spr_box", .width = 16, .height = 16, .right = 15, .bottom = 15,
                                .collisionKind = 0, .frames = {-1}},
                               {.name = "spr_wall", .width = 16, .height = 64, .right = 15, .bottom = 63,
                                .collisionKind = 0, .frames = {-1}}});
    mbtest::ObjectSpec mover{.name = "obj_mover", .sprite = 0};
    mover.events = {{.type = 0, .subtype = 0,
                     .code = w.AddCode("gml_Object_obj_mover_Create_0", mbtest::AssembleOrFail(create.Asm(), &w.Strings()))}};
    mbtest::ObjectSpec wall{.name = "obj_wall", .sprite = 1, .solid = true};
    mbtest::AddObjectChunk(w, {mover, wall});
    mbtest::RoomSpec room;
    room.name = "rm_plan";
    room.instances = {{.x = 100, .y = 76, .object = 1, .id = 100001}, {.x = 0, .y = 100, .object = 0, .id = 100002}};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    w.Gen8().lastInstanceId = 100002;
    return mbtest::RunGame(w.Build(), mbtest::GameRunOptions().NoWindow());
}

TEST(PathPlanGame, PlannersWalkTowardsTheGoalAndStopOrTurnAtTheWall) {
    const std::vector<calltable::Call> calls = {
        {"p", "path_add", {}},
        {"", "path_set_kind", {V("p"), N(1)}},
        // Straight into the wall: the route ends at the last free place, and the mover is put back.
        {"", "mp_linear_path", {V("p"), N(200), N(100), N(10), N(0)}, "0"},
        {"", "path_get_number", {V("p")}, "9"},
        {"", "path_get_point_x", {V("p"), N(8)}, "80"},
        {"", "path_get_point_speed", {V("p"), N(4)}, "100"},
        {"", "path_get_kind", {V("p")}, "0"},
        {"", "path_get_closed", {V("p")}, "0"},
        {"x", "variable_instance_get", {N(100002), S("x")}, "0"},
        // Upwards nothing is in the way: 100, 90, 80, 70, 60, then the goal.
        {"", "mp_linear_path", {V("p"), N(0), N(55), N(10), N(0)}, "1"},
        {"", "path_get_number", {V("p")}, "6"},
        {"", "path_get_point_y", {V("p"), N(4)}, "60"},
        {"", "path_get_point_y", {V("p"), N(5)}, "55"},
        {"", "variable_instance_get", {N(100002), S("y")}, "100"},
        // At the goal already: where it stands, and the goal.
        {"", "mp_linear_path", {V("p"), N(0), N(100), N(10), N(0)}, "1"},
        {"", "path_get_number", {V("p")}, "2"},
        // Against the wall's object alone.
        {"", "mp_linear_path_object", {V("p"), N(200), N(100), N(10), N(1)}, "0"},
        {"", "path_get_number", {V("p")}, "9"},
        // Against its own object nothing is in the way: 0, 10 ... 190, then the goal.
        {"", "mp_linear_path_object", {V("p"), N(195), N(100), N(10), N(0)}, "1"},
        {"", "path_get_number", {V("p")}, "21"},
        // A factor below 1 plans nothing.
        {"", "mp_potential_path", {V("p"), N(200), N(100), N(4), N(0.5), N(0)}, "0"},
        {"", "path_get_number", {V("p")}, "21"},
        // Around the wall, to the goal behind it, no farther than four times the distance.
        {"", "mp_potential_path", {V("p"), N(200), N(108), N(4), N(4), N(0)}, "1"},
        {"", "path_get_x", {V("p"), N(1)}, "200"},
        {"", "path_get_y", {V("p"), N(1)}, "108"},
        {"len", "path_get_length", {V("p")}},
        {"mid", "path_get_y", {V("p"), N(0.5)}},
        {"", "mp_potential_path_object", {V("p"), N(200), N(108), N(4), N(4), N(1)}, "1"},
        {"", "path_get_x", {V("p"), N(1)}, "200"},
        {"", "variable_instance_get", {N(100002), S("x")}, "0"},
        {"", "variable_instance_get", {N(100002), S("y")}, "100"},
        // Single steps move the mover itself.
        {"", "mp_linear_step", {N(200), N(100), N(10), N(0)}, "0"},
        {"", "variable_instance_get", {N(100002), S("x")}, "10"},
        {"", "variable_instance_get", {N(100002), S("direction")}, "0"},
        {"", "mp_linear_step_object", {N(200), N(100), N(10), N(1)}, "0"},
        {"", "variable_instance_get", {N(100002), S("x")}, "20"},
        {"", "mp_potential_step", {N(200), N(100), N(10), N(0)}, "0"},
        {"", "variable_instance_get", {N(100002), S("x")}, "30"},
        {"", "mp_potential_step_object", {N(200), N(100), N(10), N(1)}, "0"},
        {"", "variable_instance_get", {N(100002), S("x")}, "40"},
        // Within a step of the goal: there, and done.
        {"", "mp_potential_step", {N(45), N(100), N(10), N(0)}, "1"},
        {"", "variable_instance_get", {N(100002), S("x")}, "45"},
        {"", "mp_linear_step", {N(45), N(95), N(10), N(1)}, "1"},
        {"", "variable_instance_get", {N(100002), S("y")}, "95"},
    };
    mbtest::Script create;
    calltable::Append(create, calls);
    // The route around is longer than the way straight through, and its middle passes over the
    // wall's top (y 76).
    create.Raw("push.v self $len$\npush.d 200\nset.d.v gt\nconv.b.v\npop.v.v self $longer$")
        .Raw("push.v self $mid$\npush.d 76\nset.d.v lt\nconv.b.v\npop.v.v self $over$")
        .ShowAll({S("detour"), V("longer"), V("over")});
    const mbtest::GameRunResult r = RunPlanner(create);
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
    EXPECT_EQ(r.DebugMessages("> detour"), std::vector<std::string>{"> detour 1 1"});
}

}  // namespace
