// The session's events as a game meets them: each reaches every instance as the rollback event
// with its id and parameters, changes the runner's rollback state and logs its line. The events
// are handed in between frames of a running game, as a session would hand them in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Rollback/Glue/Rollback_Glue.h"
#include "Platform/Timing.h"
#include "RollbackGameFixture.h"
#include "RollbackStateHelpers.h"

namespace {

using namespace rbtest;

RollbackEvent Event(int32_t code) { return RollbackEvent(code); }

// A controller that shows the id of every rollback event it receives.
mbtest::GameRunResult Play(const std::function<void(int64_t)>& between, int64_t frames = 1,
                           const std::function<void(GameObject&)>& more = nullptr) {
    RollbackGame game;
    GameObject& controller = game.Add("obj_ctrl", false);
    controller.On(7, 78).Read("e", "rollback_event_id").ShowAll({S("event"), V("e")});
    if (more) more(controller);
    game.Place(0);
    return game.Run(frames, between);
}

TEST(RollbackEvents, EachEventChangesTheStateLogsItsLineAndReachesTheInstances) {
    struct Case {
        const char* name;
        std::function<RollbackEvent()> event;
        const char* logged;  // null: the event logs nothing
        bool performed;
    };
    const Case cases[] = {
        {"synchronizing, not the first step", [] {
             RollbackEvent e = Event(kRollbackEventSynchronizing);
             e.u.synchronizing = {1, 2, 4};
             return e;
         }, nullptr, true},
        {"synchronizing, the first step", [] {
             RollbackEvent e = Event(kRollbackEventSynchronizing);
             e.u.synchronizing = {1, 1, 4};
             return e;
         }, "Synchronizing with player 1, progress: 25%", true},
        {"chat to everyone", [] {
             RollbackEvent e = Event(kRollbackEventChat);
             e.u.chat.source = 1;
             e.u.chat.destination = -1;
             std::strcpy(e.u.chat.text, "hi");
             return e;
         }, "Received chat message from player 1 to everyone: \"hi\".", true},
        {"chat to one", [] {
             RollbackEvent e = Event(kRollbackEventChat);
             e.u.chat.source = 1;
             e.u.chat.destination = 0;
             std::strcpy(e.u.chat.text, "hi");
             return e;
         }, "Received chat message from player 1 to 0: \"hi\".", true},
        {"time sync", [] {
             RollbackEvent e = Event(kRollbackEventTimeSync);
             e.u.timeSync.framesAhead = 3;
             return e;
         }, nullptr, false},
        {"game full", [] { return Event(kRollbackEventGameFull); }, "Game is full!", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RollbackGlueState after;
        mbtest::GameRunResult r = Play([&](int64_t frame) {
            if (frame != 0) return;
            Rollback_OnEvent(c.event());
            after = Rollback_Glue();
        });
        const std::vector<std::string> shown = r.DebugMessages();
        const std::string expected = "> event " + std::to_string(c.event().code);
        EXPECT_EQ(shown, c.performed ? std::vector<std::string>{expected} : std::vector<std::string>{});
        if (c.logged != nullptr) {
            EXPECT_TRUE(r.Logged(c.logged));
        }
        if (c.event().code == kRollbackEventTimeSync) {
            EXPECT_GT(after.timeSyncDeadline, 0);
        }
        if (c.event().code == kRollbackEventGameFull) {
            EXPECT_TRUE(after.leaveRequested);
            EXPECT_FALSE(after.running);
        }
        if (c.event().code == kRollbackEventSynchronizing && c.logged == nullptr) {
            EXPECT_FALSE(r.Logged("Synchronizing with player"));
        }
    }
}

TEST(RollbackEvents, ADisconnectedPlayerWithoutAnObjectLosesItsEntryAndNothingIsDestroyed) {
    bool kept = true;
    size_t left = 99;
    mbtest::GameRunResult r = Play([&](int64_t frame) {
        if (frame != 0) return;
        Rollback_Glue().playerObjects = {{0, -1}, {1, -1}};
        RollbackEvent e = Event(kRollbackEventDisconnected);
        e.u.player.player = 1;
        Rollback_OnEvent(e);
        kept = Rollback_Glue().playerObjects.count(1) != 0;
        left = Rollback_Glue().playerObjects.size();
        // With no player in the map, the game may start at once.
        Rollback_Glue().playerObjects.clear();
        EXPECT_TRUE(Rollback_ReadyToStart());
    }, 1, [](GameObject& o) { o.On(1, 0).Say("destroyed"); });
    EXPECT_FALSE(kept);
    EXPECT_EQ(left, 1u);
    EXPECT_TRUE(r.Logged("Disconnected from player 1."));
    EXPECT_EQ(r.DebugMessages(), std::vector<std::string>{"> event 1004"});
}

TEST(RollbackEvents, TheEventParameterOutlivesACollection) {
    // The chat's struct is made in frame 0 and held by nothing of the game's; after a collection
    // and many new structs, frame 2 still reads it.
    mbtest::GameRunResult r = Play(
        [&](int64_t frame) {
            if (frame == 0) {
                RollbackEvent e = Event(kRollbackEventChat);
                e.u.chat.destination = -1;
                std::strcpy(e.u.chat.text, "kept");
                Rollback_OnEvent(e);
            }
            if (frame == 1) {
                GC_CollectAll();
                // Were the struct collected, one of these would take its place.
                for (int k = 0; k < 2000; ++k) Struct_SetString(Struct_NewPlain(), "message", "reused");
            }
        },
        3, [](GameObject& o) {
            // The struct is read through the variable alone: no variable of the game holds it.
            o.Step().Raw("push.v builtin $rollback_event_param$\npush.v holder $message$\n" + Set("m")).Show(V("m"));
        });
    const std::vector<std::string> shown = r.DebugMessages();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "> kept");
}

}  // namespace
