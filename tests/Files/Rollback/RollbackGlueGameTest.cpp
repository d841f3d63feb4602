// Rollback games played through the real loader: a sync test of a deterministic game agrees frame
// after frame, one that keeps state outside the managed world is reported with the diff report,
// and the built-ins configure, create, read and leave games as game code meets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Rollback/Glue/Rollback_Glue.h"
#include "Files/Run/Run_Main.h"
#include "RollbackGameFixture.h"
#include "support/GameDataWriterGraphics.h"
#include "RollbackStateHelpers.h"

namespace {

using namespace rbtest;

// Object 0 is an unmanaged controller, object 1 the managed player object and object 2 a managed
// mover placed in the room, which holds the layer "Instances" for the players.
class GlueGame : public ::testing::Test {
protected:
    void SetUp() override {
        controller = &game.Add("obj_ctrl", false);
        player = &game.Add("obj_player");
        mover = &game.Add("obj_mover");
        game.Place(0);
        game.Place(2, 10, 10);
    }

    mbtest::GameRunResult Run(int64_t frames, std::function<void(int64_t)> beforeFrame = nullptr) {
        game.instancesLayer = true;
        testing::internal::CaptureStdout();
        // With the (offscreen) window: the Draw events run.
        mbtest::GameRunOptions options = mbtest::GameRunOptions().Frames(frames);
        if (beforeFrame) options.BeforeFrame(std::move(beforeFrame));
        mbtest::GameRunResult r = mbtest::RunGame(game.Build(), options);
        stdoutText = testing::internal::GetCapturedStdout();
        if (getenv("DUMP")) for (auto& l : r.lines) printf("L: %s\n", l.c_str());
        return r;
    }

    static size_t Count(const mbtest::GameRunResult& r, const std::string& text) {
        return static_cast<size_t>(std::count_if(r.lines.begin(), r.lines.end(),
                                                 [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

    RollbackGame game;
    GameObject* controller = nullptr;
    GameObject* player = nullptr;
    GameObject* mover = nullptr;
    std::string stdoutText;
};

TEST_F(GlueGame, SyncTestOfADeterministicGameAgreesEveryFrame) {
    controller->Create().Call("", "rollback_define_player", {N(1), S("Instances")}).Call("", "rollback_create_game", {N(2)});
    // Each frame the controller (not rolled back) shows the frame the game reached.
    controller->Draw().Read("f", "rollback_current_frame").Show(V("f"));
    player->Create().Call("", "show_debug_message", {S("> player {0} {1} {2}"), V("player_id"), V("player_local"), V("player_type")});
    player->Step()
        .Call("in", "rollback_get_input", {})
        .Raw(Get("in") + "\npush.v holder $left$\n" + Set("held"))
        .Call("r", "irandom", {N(1000)})
        .Raw(Add("x", 1));
    mover->Step().Call("r", "random", {N(10)}).Raw(Add("x", 2)).Raw(Get("r") + "\n" + Get("y") + "\nadd.v.v\n" + Set("y"));
    mbtest::GameRunResult r = Run(8);
    std::vector<std::string> shown = r.DebugMessages();
    const std::vector<std::string> players = {"> player 0 1 User", "> player 1 0 Guest"};
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 2), players);
    const std::vector<std::string> frames(shown.begin() + 2, shown.end());
    EXPECT_EQ(frames, (std::vector<std::string>{"> 1", "> 2", "> 3", "> 4", "> 5", "> 6", "> 7", "> 8"}));
    EXPECT_TRUE(r.Logged("Starting in local synctest mode, all events will fire twice."));
    EXPECT_TRUE(r.Logged("Game is running! You are player 0."));
    EXPECT_EQ(Count(r, "============= Diff ============="), 0u);
    EXPECT_EQ(stdoutText.find("does not match"), std::string::npos) << stdoutText;
}

TEST_F(GlueGame, StateKeptOutsideTheManagedWorldIsReportedAsADesync) {
    controller->Create()
        .Raw(Num(0) + "\npop.v.v global $counter$")
        .Call("", "rollback_create_game", {N(1)});
    // The counter is global: a frame simulated again sees it one further on.
    mover->Step().Raw("push.v global $counter$\n" + Set("x")).Raw(
        "push.v global $counter$\n" + Num(1) + "\nadd.v.v\npop.v.v global $counter$");
    mbtest::GameRunResult r = Run(4);
    EXPECT_NE(stdoutText.find("does not match saved"), std::string::npos) << stdoutText;
    EXPECT_GE(Count(r, "============= Diff ============="), 1u);
    EXPECT_GE(Count(r, "Instance 0 (obj_mover) diff in i_x: "), 1u);
    EXPECT_GE(Count(r, "** state summary **"), 2u);
    EXPECT_GE(Count(r, "=========== End Diff ==========="), 1u);
}

TEST_F(GlueGame, DestroyedManagedInstancesWaitForTheConfirmedFrame) {
    controller->Create().Call("", "rollback_create_game", {N(1)});
    // The mover destroys itself in its first running step; the sync test simulates that frame
    // again, so the instance must still be there (marked) to be simulated again.
    mover->Step().Call("", "instance_destroy", {});
    mover->On(1, 0).Say("destroyed");
    mbtest::GameRunResult r = Run(4);
    EXPECT_EQ(r.DebugMessages(), std::vector<std::string>{"> destroyed"});
    EXPECT_EQ(stdoutText.find("does not match"), std::string::npos) << stdoutText;
}

TEST_F(GlueGame, ManagedInstancesAreLockedWhileDrawingAndBeforeTheGameRuns) {
    controller->Create().Call("", "rollback_use_manual_start", {}).Call("", "rollback_create_game", {N(1)});
    // Before the start the mover's Step may not make managed instances.
    mover->Step().Call("", "instance_create_depth", {N(0), N(0), N(0), N(2)});
    mbtest::GameRunResult r = Run(2);
    EXPECT_TRUE(r.Logged("Unable to create managed object during draw or destroy event and before the rollback start "
                         "event. Managed object can't be changed before the game has started"));
}

TEST_F(GlueGame, ManagedInstancesAreLockedWhileDrawing) {
    controller->Create().Call("", "rollback_create_game", {N(1)});
    mover->Draw().Call("", "instance_create_depth", {N(0), N(0), N(0), N(2)});
    mbtest::GameRunResult r = Run(2);
    EXPECT_TRUE(r.Logged("Unable to create managed object during draw or destroy event and before the rollback start "
                         "event. Managed object can't be changed during the draw event"));
}

TEST_F(GlueGame, TheStartEventComesOnceAndTheSeedIsTheSimulations) {
    controller->Create().Call("", "rollback_create_game", {N(1), N(0)});
    mover->On(7, 77).Read("e", "rollback_event_id").Read("p", "rollback_event_param").Raw(
        Get("p") + "\npush.v holder $first_start$\n" + Set("first")).ShowAll({S("start"), V("e"), V("first")});
    // random_set_seed in the simulation is refused; in the Draw event it is allowed.
    mover->Step().Call("", "random_set_seed", {N(5)});
    mbtest::GameRunResult r = Run(3);
    std::vector<std::string> shown = r.DebugMessages();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "> start 0 1"), 1) << ::testing::PrintToString(shown);
    EXPECT_TRUE(r.Logged("Starting in single player mode."));
    EXPECT_TRUE(r.Logged("The random number seed is set to be read-only"));
}

TEST_F(GlueGame, LeavingResetsOnTheNextFrameAndGivesTheFrameStepBack) {
    controller->Create().Call("", "rollback_create_game", {N(1), N(0)});
    controller->Step().Read("running", "rollback_game_running").Show(V("running"));
    controller->On(7, 77).Call("", "rollback_leave_game", {});
    mbtest::GameRunResult r = Run(4);
    EXPECT_TRUE(r.Logged("Resetting the game state"));
    // Before the start the controller's step runs in the rollback frame (not yet running), the
    // frame of the start leaves, the next one resets, and the runner's own step runs after.
    std::vector<std::string> shown = r.DebugMessages();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "> 0");
}

// A refusal or a report of a built-in ends the game with its message; one case a run.
struct BuiltinCase {
    const char* name;
    std::function<void(GameObject&)> code;
    const char* message;
};

class GlueBuiltins : public GlueGame, public ::testing::WithParamInterface<BuiltinCase> {};

TEST_P(GlueBuiltins, ReportsItsMessage) {
    GetParam().code(*controller);
    mbtest::GameRunResult r = Run(2);
    EXPECT_TRUE(r.Logged(GetParam().message)) << ::testing::PrintToString(r.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlueBuiltins,
    ::testing::Values(
        BuiltinCase{"MultiplayerIsRefused",
                    [](GameObject& o) { o.Create().Call("", "rollback_create_game", {N(2), N(0)}); },
                    "Multiplayer rollback is only supported in the halvorn target."},
        BuiltinCase{"NoPlayers",
                    [](GameObject& o) { o.Create().Call("", "rollback_create_game", {N(0)}); },
                    "rollback_create_game, number of players set to 0 but must be in the range 1 to 4."},
        BuiltinCase{"FivePlayers",
                    [](GameObject& o) { o.Create().Call("", "rollback_create_game", {N(5)}); },
                    "rollback_create_game, number of players set to 5 but must be in the range 1 to 4."},
        BuiltinCase{"DefineInputAfterCreate",
                    [](GameObject& o) {
                        o.Create().Call("", "rollback_create_game", {N(1)}).Call("d", "json_parse", {S("{\"a\":65}")})
                            .Call("", "rollback_define_input", {V("d")});
                    },
                    "rollback_define_input must be called before rollback_create_game and rollback_join_game."},
        BuiltinCase{"InfoOutOfRange",
                    [](GameObject& o) {
                        o.Create().Call("", "rollback_create_game", {N(2)});
                        o.Step().Call("", "rollback_get_info", {N(7)});
                    },
                    "Info player_id 7 is out of range."},
        BuiltinCase{"InputOutOfRange",
                    [](GameObject& o) {
                        o.Create().Call("", "rollback_create_game", {N(2)});
                        o.Step().Call("", "rollback_get_input", {N(2)});
                    },
                    "Input player_id 2 is out of range."},
        BuiltinCase{"InputBeforeTheStart",
                    [](GameObject& o) { o.Create().Call("", "rollback_get_input", {N(0)}); },
                    "Do not read player input before the game has started. Call to rollback_get_input()."},
        BuiltinCase{"InputWithoutPlayerId",
                    [](GameObject& o) {
                        o.Create().Call("", "rollback_create_game", {N(1)});
                        o.Step().Call("", "rollback_get_input", {});
                    },
                    "Could not find player_id on this instance, you need to pass it in to rollback_get_input()."},
        BuiltinCase{"SameInputCodeTwice",
                    [](GameObject& o) {
                        o.Create().Call("d", "json_parse", {S("{\"a\":65,\"b\":65}")}).Call("", "rollback_define_input", {V("d")});
                    },
                    "Input definition contains constant 65 twice which is not allowed."},
        BuiltinCase{"PrefsLongerThanASessionTakes",
                    [](GameObject& o) { o.Create().Call("", "rollback_use_player_prefs", {S(std::string(900, 'p'))}); },
                    "Player preferences take 905 bytes, more than the 800 a game may keep."},
        BuiltinCase{"PrefsBeforeEnabling",
                    [](GameObject& o) { o.Create().Call("", "rollback_get_player_prefs", {}); },
                    "rollback_use_player_prefs must be called before rollback_get_player_prefs."}),
    [](const ::testing::TestParamInfo<BuiltinCase>& info) { return std::string(info.param.name); });

TEST_F(GlueGame, BuiltinsAnswerBeforeAndDuringAGame) {
    controller->Create()
        .Read("c", "rollback_confirmed_frame")
        .Call("s", "rollback_sync_on_frame", {})
        .Read("api", "rollback_api_server")
        .ShowAll({V("c"), V("s"), V("api")})
        .Call("", "rollback_use_player_prefs", {N(7)})
        .Call("", "rollback_create_game", {N(1), N(0)})
        .Call("s", "rollback_sync_on_frame", {})
        .Call("p", "rollback_get_player_prefs", {N(3)})
        .Call("", "rollback_chat", {S("hello")})
        .ShowAll({V("s"), V("p")});
    controller->On(7, 78).Read("e", "rollback_event_id").Read("p", "rollback_event_param").Raw(
        Get("p") + "\npush.v holder $preferences$\n" + Set("v")).ShowAll({S("event"), V("e"), V("v")});
    mbtest::GameRunResult r = Run(2, nullptr);
    std::vector<std::string> shown = r.DebugMessages();
    ASSERT_GE(shown.size(), 2u) << ::testing::PrintToString(shown);
    EXPECT_EQ(shown[0], "> -1 0 https://api.morrowbox.invalid");
    // The single-player session takes the default preferences at once and reports them.
    EXPECT_NE(std::find(shown.begin(), shown.end(), "> event 1014 7"), shown.end()) << ::testing::PrintToString(shown);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "> 1 undefined"), shown.end()) << ::testing::PrintToString(shown);
}

TEST_F(GlueGame, ARoomChangeWaitsForTheSessionAndStartsTheGameAgainInTheNewRoom) {
    controller->Create().Call("", "rollback_create_game", {N(1)});
    mover->Step().Call("", "room_goto", {N(1)});
    // Room 1 holds the layer for the players and a managed watcher of the start event.
    GameObject& watcher = game.Add("obj_watcher");
    watcher.On(7, 77).Read("p", "rollback_event_param").Raw(Get("p") + "\npush.v holder $first_start$\n" + Set("first"))
        .ShowAll({S("start in room 1"), V("first")});
    mbtest::RoomSpec second;
    second.name = "rm_second";
    second.instances = {{.x = 0, .y = 0, .object = 3, .id = 100100}};
    mbtest::RoomLayerSpec layer;
    layer.name = "Instances", layer.id = 1, layer.type = 2, layer.instanceIds = {100100};
    second.layers = {layer};
    second.formatVersion = 2;
    game.rooms = {mbtest::RoomSpec{}, second};
    mbtest::GameRunResult r = Run(3);
    EXPECT_TRUE(r.Logged("Success sync_on_frame: 0, change room to 1.")) << ::testing::PrintToString(r.lines);
    const std::vector<std::string> shown = r.DebugMessages();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "> start in room 1 0"), 1) << ::testing::PrintToString(shown);
    EXPECT_EQ(stdoutText.find("does not match"), std::string::npos) << stdoutText;
}

TEST_F(GlueGame, SavingAndLoadingThroughTheSessionsCallbacksGivesBackTheSameBytes) {
    controller->Create().Call("", "rollback_create_game", {N(1)});
    mover->Create().Call("tree", "json_parse", {S("{\"a\":[1,2,{\"b\":\"c\"}]}")});
    mover->Step().Raw(Add("x", 1)).Call("r", "irandom", {N(99)});
    std::vector<uint8_t> first, second;
    int64_t frameAfterLoad = -1;
    bool loaded = false;
    Run(4, [&](int64_t frame) {
        if (frame != 2) return;
        RollbackCallbacks& callbacks = Rollback_RunnerCallbacks();
        uint8_t *state = nullptr, *extra = nullptr;
        int32_t size = 0, extraSize = 0;
        ASSERT_TRUE(callbacks.SaveState(&state, &size, &extra, &extraSize));
        first.assign(state, state + size);
        // The game moves on, then the saved frame comes back whole: header, instances, the
        // input of the frame before and the simulation's random state.
        DoAStep();
        loaded = callbacks.LoadState(state, size, extra, extraSize);
        frameAfterLoad = Rollback_Glue().currentFrame;
        uint8_t *again = nullptr, *againExtra = nullptr;
        ASSERT_TRUE(callbacks.SaveState(&again, &size, &againExtra, &extraSize));
        second.assign(again, again + size);
        for (void* block : {static_cast<void*>(state), static_cast<void*>(extra), static_cast<void*>(again),
                            static_cast<void*>(againExtra)})
            callbacks.Free(block);
    });
    ASSERT_TRUE(loaded);
    ASSERT_GT(first.size(), 16u + 72u);
    EXPECT_EQ(first, second);
    uint64_t savedFrame = 0;
    std::memcpy(&savedFrame, first.data(), 8);
    EXPECT_EQ(static_cast<int64_t>(savedFrame), frameAfterLoad);
}

TEST_F(GlueGame, WaitingForATimeSyncRunsNothingButTheCollector) {
    controller->Create().Call("", "rollback_create_game", {N(1), N(0)});
    controller->Step().Say("step");
    controller->Draw().Say("draw");
    // At 30 frames a second, 3 frames to wait are 100,000 microseconds: the three frames after
    // the event (each 1/30 s later on the test's clock) neither step nor draw.
    mbtest::GameRunResult r = Run(8, [](int64_t frame) {
        if (frame != 3) return;
        RollbackEvent e(kRollbackEventTimeSync);
        e.u.timeSync.framesAhead = 3;
        Rollback_OnEvent(e);
    });
    const std::vector<std::string> shown = r.DebugMessages();
    const auto steps = std::count(shown.begin(), shown.end(), "> step");
    const auto draws = std::count(shown.begin(), shown.end(), "> draw");
    EXPECT_EQ(draws, steps);
    EXPECT_LE(steps, 6) << ::testing::PrintToString(shown);
    EXPECT_GE(steps, 4) << ::testing::PrintToString(shown);
}

TEST_F(GlueGame, TheApiServerComesFromTheLaunchParameterNamedWhole) {
    controller->Create().Read("api", "rollback_api_server").Show(V("api"));
    mbtest::GameRunOptions options = mbtest::GameRunOptions().Frames(1).NoWindow().Arg("api_envx=wrong").Arg("api_env=h.example");
    mbtest::RoomSpec room;
    game.rooms = {room};
    mbtest::GameRunResult r = mbtest::RunGame(game.Build(), options);
    EXPECT_EQ(r.DebugMessages(), std::vector<std::string>{"> https://h.example"});
}

}  // namespace

namespace {

// While a rollback game runs, managed instances stay out of the collision tree (its history is
// no part of the rolled-back state): the collision step's own pass finds their pairs, each pair
// once a step, also when both objects have an event for the other.
TEST(RollbackCollisions, ManagedPairsCollideOnceAStepWithoutTheTree) {
    using namespace rbtest;
    RollbackGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        mbtest::AddSpriteChunk(w, {{.name = "spr_box", .width = 16, .height = 16, .right = 15, .bottom = 15,
                                    .collisionKind = 0, .frames = {-1}}});
    };
    game.instancesLayer = true;
    game.Add("obj_ctrl", false).Create().Call("", "rollback_create_game", {N(1), N(0)});
    GameObject& a = game.Add("obj_a");
    GameObject& b = game.Add("obj_b");
    a.sprite = b.sprite = 0;
    a.On(4, 2).Say("a meets b");
    b.On(4, 1).Say("b meets a");
    game.Place(0);
    game.Place(1, 10, 10);
    game.Place(2, 14, 14);
    mbtest::GameRunResult r = game.Run(3);
    const std::vector<std::string> shown = r.DebugMessages();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "> a meets b"), 3) << ::testing::PrintToString(shown);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "> b meets a"), 3) << ::testing::PrintToString(shown);
}

}  // namespace
