// The instance, event, path and timeline built-ins in whole games: the events that creation,
// destruction and change run and their order, activation seen through the step events, inherited
// and user events, following a path loaded from the game file, and timelines across a room change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjectGame.h"
#include "support/GameDataWriterPaths.h"

namespace {

using objgame::N;
using objgame::S;
using objgame::V;
using Lines = std::vector<std::string>;

class InstanceGameTest : public objgame::ObjectGame {};

TEST_F(InstanceGameTest, CreationAndDestructionRunTheirEventsOnceInOrder) {
    auto& ctrl = Add("obj_ctrl");
    auto& thing = Add("obj_thing");
    thing.On(14, 0).Call("e", "variable_instance_exists", {N(-1), S("hp")}).ShowAll({S("pre"), V("e")});
    thing.On(0, 0).Raw("push.d 1\nconv.d.v\npop.v.v self $hp$").Say("create");
    thing.On(1, 0).Say("destroy");
    thing.On(12, 0).Say("cleanup");
    ctrl.On(0, 0)
        .Call("a", "instance_create_depth", {N(10), N(20), N(0), N(1)})
        .Call("n", "instance_id_get", {N(1)})
        .ShowAll({S("second"), V("n")})
        .Call("", "instance_destroy", {V("a")})
        .Call("", "instance_destroy", {V("a")})
        .Call("b", "instance_create_depth", {N(0), N(0), N(0), N(1)})
        .Call("", "instance_destroy", {V("b"), N(0)})
        .Call("n", "instance_id_get", {N(-1)})
        .ShowAll({S("outside"), V("n")})
        .Call("n", "instance_id_get", {N(3)})
        .ShowAll({S("past"), V("n")});
    EXPECT_EQ(Run(), (Lines{"> pre 0", "> create", "> second 100003", "> destroy", "> cleanup", "> pre 0", "> create",
                            "> cleanup", "> outside -4", "> past -4"}));
}

TEST_F(InstanceGameTest, AStructsMembersArriveBetweenPreCreateAndCreate) {
    Script("qel_Script_Init", "push.d 5\nconv.d.v\npop.v.v self $hp$\nexit.i\n", 0, true);
    auto& ctrl = Add("obj_ctrl");
    auto& thing = Add("obj_thing");
    thing.On(14, 0).Call("e", "variable_instance_exists", {N(-1), S("hp")}).ShowAll({S("pre"), V("e")});
    thing.On(0, 0).ShowAll({S("create"), V("hp")});
    ctrl.On(0, 0)
        .Raw("pushref fn:qel_Script_Init\ncall.i @@NewQELObject@@ 1\npop.v.v self $s$")
        .Call("", "instance_create_depth", {N(0), N(0), N(0), N(1), V("s")})
        .Call("", "instance_create_layer", {N(0), N(0), N(7), N(1), V("s")});
    // The second creation names a layer the room lacks: a log line, no instance.
    EXPECT_EQ(Run(), (Lines{"> pre 0", "> create 5"}));
    EXPECT_TRUE(last.Logged("Specified layer does not exist"));
}

TEST_F(InstanceGameTest, ChangeRunsTheOldObjectsEndAndTheNewObjectsStart) {
    auto& thing = Add("obj_thing");
    auto& other = Add("obj_other");
    // A change into the own object runs nothing; into another object, Destroy and Clean Up of the
    // old and PreCreate and Create of the new, on the same instance.
    thing.On(3, 0).Say("step").Call("", "instance_change", {N(0), N(1)}).Call("", "instance_change", {N(1), N(1)});
    thing.On(1, 0).Say("destroy");
    thing.On(12, 0).Say("cleanup");
    other.On(14, 0).Say("other pre");
    other.On(0, 0).Read("i", "id").ShowAll({S("other create"), V("i")});
    other.On(3, 0).Say("other step");
    EXPECT_EQ(Run(2), (Lines{"> step", "> destroy", "> cleanup", "> other pre", "> other create ref instance 100001",
                             "> other step"}));
}

TEST_F(InstanceGameTest, CopiesKeepVariablesAndTakeTheNextId) {
    auto& ctrl = Add("obj_ctrl");
    ctrl.On(0, 0)
        .Raw("push.d 7\nconv.d.v\npop.v.v self $v$")
        .Call("c", "instance_copy", {N(0)})
        .Call("n", "instance_id_get", {N(1)})
        .Call("w", "variable_instance_get", {V("n"), S("v")})
        .ShowAll({S("copy"), V("n"), V("w")});
    // The copy ran no Create event: one line only.
    EXPECT_EQ(Run(), (Lines{"> copy 100003 7"}));
}

TEST_F(InstanceGameTest, DeactivatedInstancesSitOutTheStepUntilActivated) {
    auto& ctrl = Add("obj_ctrl");
    auto& thing = Add("obj_thing");
    ctrl.On(0, 0)
        .Call("", "instance_create_depth", {N(100), N(50), N(0), N(1)})
        .Call("", "instance_create_depth", {N(300), N(300), N(0), N(1)})
        // The box of the first only touches the region's right edge: it counts as inside. The
        // caller, inside too, stays active (notme).
        .Call("", "instance_deactivate_region", {N(0), N(0), N(100), N(100), N(1), N(1)});
    ctrl.On(3, 2).Call("", "instance_activate_object", {N(1)});
    thing.On(3, 0).Read("px", "x").ShowAll({S("step"), V("px")});
    ctrl.On(3, 0).Say("ctrl");
    EXPECT_EQ(Run(2), (Lines{"> ctrl", "> step 300", "> ctrl", "> step 300", "> step 100"}));
}

TEST_F(InstanceGameTest, DeactivatedAndActivatedInOneStepStaysActive) {
    auto& ctrl = Add("obj_ctrl");
    auto& thing = Add("obj_thing");
    ctrl.On(0, 0)
        .Call("t", "instance_create_depth", {N(1), N(2), N(0), N(1)})
        .Call("u", "instance_create_depth", {N(3), N(4), N(0), N(1)})
        .Call("", "instance_deactivate_object", {N(1)})
        .Call("", "instance_activate_object", {N(1)})
        // All but the caller, then one of them again by its id.
        .Call("", "instance_deactivate_all", {N(1)})
        .Call("", "instance_activate_object", {V("t")});
    thing.On(3, 0).Read("px", "x").ShowAll({S("step"), V("px")});
    ctrl.On(3, 0).Say("ctrl");
    EXPECT_EQ(Run(2), (Lines{"> ctrl", "> step 1", "> ctrl", "> step 1"}));
}

TEST_F(InstanceGameTest, InheritedAndUserEventsClimbTheParents) {
    auto& ctrl = Add("obj_ctrl");
    auto& grand = Add("obj_grand");
    Add("obj_parent", 1);
    auto& child = Add("obj_child", 2);
    grand.On(7, 10).Say("grand user");
    grand.On(7, 11).Call("", "event_inherited").Say("grand second");
    child.On(7, 10).Say("child user").Call("", "event_inherited");
    child.On(0, 0)
        .Call("", "event_user", {N(0)})
        .Call("", "event_perform", {N(7), N(11)})
        .Call("", "event_perform_object", {N(1), N(7), N(10)});
    ctrl.On(0, 0).Call("", "instance_create_depth", {N(0), N(0), N(0), N(3)});
    // The parent lacks the user event: the grandparent's runs. Its own event_inherited finds no
    // parent and does nothing.
    EXPECT_EQ(Run(), (Lines{"> child user", "> grand user", "> grand second", "> grand user"}));
}

TEST_F(InstanceGameTest, InstancesFollowAPathFromTheGameFileAndHearItsEnd) {
    extraChunks = [](mbtest::GameDataWriter& w) {
        mbtest::PathSpec p{.name = "pth_l", .closed = false};
        p.points = {{0, 0, 100}, {10, 0, 100}, {10, 10, 100}};
        mbtest::AddPathChunk(w, {p});
    };
    auto& walker = Add("obj_walker");
    // Absolute: the walker starts at the path's first point and goes 5 units a step.
    walker.On(0, 0).Call("", "path_start", {N(0), N(5), N(0), N(1)});
    walker.On(3, 2).Read("px", "x").Read("py", "y").ShowAll({V("px"), V("py")});
    walker.On(7, 8).Say("path end");
    EXPECT_EQ(Run(5), (Lines{"> 5 0", "> 10 0", "> 10 5", "> path end", "> 10 10", "> 10 10"}));
}

TEST_F(InstanceGameTest, RelativePathsRestartAndReverseAtTheirEnds) {
    extraChunks = [](mbtest::GameDataWriter& w) {
        mbtest::PathSpec p{.name = "pth_line", .closed = false};
        p.points = {{0, 0, 100}, {10, 0, 100}};
        mbtest::AddPathChunk(w, {p});
    };
    auto& walker = Add("obj_walker");
    // From (0, 0) relative; the path is 10 long, 4 a step: reverse at the end (action 3).
    walker.On(0, 0).Call("", "path_start", {N(0), N(4), N(3), N(0)});
    walker.On(3, 2).Read("px", "x").ShowAll({V("px")});
    walker.On(7, 8).Say("end");
    // The position moves by 0.4 a step in single precision: the last lands a hair off 2.
    EXPECT_EQ(Run(5), (Lines{"> 4", "> 8", "> end", "> 10", "> 6", "> 2.00"}));
}

TEST_F(InstanceGameTest, ATimelineRunsItsMomentsAndGoesOnInTheNextRoom) {
    auto& runner = Add("obj_runner");
    mbtest::Script moment;
    moment.Read("t", "timeline_position").ShowAll({S("moment"), V("t")});
    const int code2 = w.AddCode("gml_Timeline_tl_0", mbtest::AssembleOrFail(moment.Asm(), &w.Strings()));
    mbtest::Script leave;
    leave.Say("leaving").Call("", "room_goto_next");
    const int code3 = w.AddCode("gml_Timeline_tl_1", mbtest::AssembleOrFail(leave.Asm(), &w.Strings()));
    extraChunks = [code2, code3](mbtest::GameDataWriter& wr) {
        mbtest::TimelineSpec t{.name = "tl_main"};
        t.moments = {{.step = 1, .code = code2}, {.step = 2, .code = code3}, {.step = 3, .action = false},
                     {.step = 4, .code = code2}};
        mbtest::AddTimelineChunk(wr, {t});
    };
    roomCount = 2;
    runner.On(0, 0)
        .Raw("push.d 1\nconv.d.v\npop.v.v self $persistent$")
        .Raw("push.d 0\nconv.d.v\npop.v.v self $timeline_index$")
        .Raw("push.d 1\nconv.d.v\npop.v.v self $timeline_running$");
    runner.On(7, 4).Read("r", "room").ShowAll({S("room"), V("r")});
    EXPECT_EQ(Run(5), (Lines{"> room ref room 0", "> moment 1", "> leaving", "> room ref room 1", "> moment 4"}));
}

TEST_F(InstanceGameTest, AMomentThatDeletesItsOwnTimelineEndsIt) {
    auto& runner = Add("obj_runner");
    mbtest::Script once;
    once.Say("once").Call("", "timeline_clear", {N(0)}).Call("", "timeline_delete", {N(0)}).Say("still running");
    const int code = w.AddCode("gml_Timeline_tl_0", mbtest::AssembleOrFail(once.Asm(), &w.Strings()));
    extraChunks = [code](mbtest::GameDataWriter& wr) {
        mbtest::TimelineSpec t{.name = "tl_main"};
        t.moments = {{.step = 0, .code = code}, {.step = 1, .code = code}};
        mbtest::AddTimelineChunk(wr, {t});
    };
    runner.On(0, 0)
        .Raw("push.d 0\nconv.d.v\npop.v.v self $timeline_index$")
        .Raw("push.d 1\nconv.d.v\npop.v.v self $timeline_running$");
    runner.On(3, 2).Call("e", "timeline_exists", {N(0)}).ShowAll({S("exists"), V("e")});
    EXPECT_EQ(Run(3), (Lines{"> once", "> still running", "> exists 0", "> exists 0", "> exists 0"}));
}

TEST_F(InstanceGameTest, ScriptsRunByIndexWithTheArgumentsPassed) {
    Script("qel_Script_sum", "push.v arg #0\npush.v arg #1\nadd.v.v\nret.v\n", 2);
    Script("qel_Script_count", "push.v builtin $argument_count$\nret.v\n");
    auto& ctrl = Add("obj_ctrl");
    ctrl.On(0, 0)
        .Call("a", "script_execute", {N(100000), N(2), N(3)})
        .Call("b", "script_execute", {N(100001), N(7), N(8), N(9)})
        .Call("d", "script_get_name", {N(100000)})
        .Call("e", "script_exists", {N(1)})
        .ShowAll({V("a"), V("b"), V("d"), V("e")});
    // Script 1 counts the three arguments it was given; script_exists takes a plain index too.
    EXPECT_EQ(Run(), (Lines{"> 5 3 sum 1"}));
}

}  // namespace
