// Whole games through their rooms: instance creation order, room changes, persistent instances
// and rooms, restart, the end of the game, and the refusal of rooms that do not exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/RValue.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"

namespace {

using mbtest::GameDataWriter;
using mbtest::RoomSpec;

// A handler: (event type, subtype, code index).
struct EventSpec {
    int32_t type, subtype, code;
};
struct ObjectSpec {
    std::string name;
    bool persistent = false;
    std::vector<EventSpec> events;
};

constexpr int32_t kCreate = 0, kOther = 7, kCleanUp = 12, kPreCreate = 14;
constexpr int32_t kGameStart = 2, kGameEnd = 3, kRoomStart = 4, kRoomEnd = 5;

class RoomRunTest : public testing::Test {
protected:
    // A code entry that writes "> text" and then runs the extra instructions.
    int Say(const std::string& text, const std::string& extra = "") {
        const std::string name = "gml_Object_obj_Create_" + std::to_string(m_codes++);
        return m_w->AddCode(name, mbtest::AssembleOrFail("push.s \"> " + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n" +
                                                          extra + "exit.i",
                                                      &m_w->Strings()));
    }
    // A code entry of the instructions given (an exit is added).
    int Code(const std::string& body) {
        const std::string name = "gml_Object_obj_Create_" + std::to_string(m_codes++);
        return m_w->AddCode(name, mbtest::AssembleOrFail(body + "exit.i", &m_w->Strings()));
    }
    static std::string Call(const std::string& name) { return "call.i " + name + " 0\npopz.v\n"; }
    static std::string Goto(int room) { return "push.i " + std::to_string(room) + "\nconv.i.v\ncall.i room_goto 1\npopz.v\n"; }

    mbtest::GameRunResult Run(const std::vector<ObjectSpec>& objects, const std::vector<RoomSpec>& rooms,
                              std::vector<uint32_t> order, int64_t frames) {
        std::vector<mbtest::ObjectSpec> specs;
        for (const ObjectSpec& o : objects) {
            mbtest::ObjectSpec written;
            written.name = o.name;
            written.persistent = o.persistent;
            for (const EventSpec& e : o.events)
                written.events.push_back({e.type, static_cast<uint32_t>(e.subtype), e.code});
            specs.push_back(written);
        }
        mbtest::AddObjectChunk(*m_w, specs);
        mbtest::AddRoomChunk(*m_w, rooms);
        m_w->Gen8().roomOrder = std::move(order);
        return mbtest::RunGame(m_w->Build(), mbtest::GameRunOptions().Frames(frames).NoWindow());
    }

    static int Count(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<int>(std::count(lines.begin(), lines.end(), text));
    }

    std::unique_ptr<GameDataWriter> m_w = std::make_unique<GameDataWriter>();
    int m_codes = 0;
};

TEST_F(RoomRunTest, InstancesOfARoomAreCreatedInEntryOrderWithTheirCodesAroundTheEvents) {
    ObjectSpec a{"obj_a", false,
                 {{kPreCreate, 0, Say("pre a")},
                  {kCreate, 0, Say("create a")},
                  {kOther, kGameStart, Say("game start a")},
                  {kOther, kRoomStart, Say("room start a")},
                  {kOther, kRoomEnd, Say("room end a")},
                  {kOther, kGameEnd, Say("game end a")},
                  {kCleanUp, 0, Say("clean up a")}}};
    ObjectSpec b{"obj_b", false, {{kCreate, 0, Say("create b")}}};
    RoomSpec room;
    room.name = "rm_one";
    room.creationCode = Say("room code");
    room.instances = {{.x = 1, .object = 0, .id = 100001, .creationCode = Say("cc 1"), .preCreateCode = Say("pc 1")},
                      {.x = 2, .object = -1, .id = 100002},  // creates nothing
                      {.x = 3, .object = 1, .id = 100003, .creationCode = Say("cc 3")}};
    const mbtest::GameRunResult r = Run({a, b}, {room}, {0}, 1);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{
                                     "> pre a", "> pc 1", "> create a", "> cc 1", "> create b", "> cc 3",
                                     "> game start a", "> room code", "> room start a",
                                     // the end of the run
                                     "> room end a", "> game end a", "> clean up a"}));
}

TEST_F(RoomRunTest, PersistentInstancesTravelAndPersistentRoomsAreEnteredAgainAsLeft) {
    // Room 0 is persistent: its instance is created once, though the game passes through it
    // again and again; the persistent traveller is created once and sees every room start.
    ObjectSpec keeper{"obj_keeper", false,
                      {{kCreate, 0, Say("create keeper")}, {kOther, kRoomStart, Say("keeper start", Goto(1))}}};
    ObjectSpec visitor{"obj_visitor", false,
                       {{kCreate, 0, Say("create visitor")}, {kOther, kRoomStart, Say("visitor start", Goto(0))}}};
    ObjectSpec traveller{"obj_traveller", true,
                         {{kCreate, 0, Say("create traveller")}, {kOther, kRoomStart, Say("traveller start")}}};
    RoomSpec home;
    home.name = "rm_home";
    home.persistent = true;
    home.instances = {{.object = 2, .id = 100001}, {.object = 0, .id = 100002}};
    RoomSpec away;
    away.name = "rm_away";
    away.instances = {{.object = 1, .id = 100003}};
    const mbtest::GameRunResult r = Run({keeper, visitor, traveller}, {home, away}, {0, 1}, 3);
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> m = r.DebugMessages();
    EXPECT_EQ(Count(m, "> create traveller"), 1);
    EXPECT_EQ(Count(m, "> create keeper"), 1);
    // Start: home, then away at once; each of the three frames switches once more.
    // home, away, home, away, home.
    EXPECT_EQ(Count(m, "> keeper start"), 3);
    EXPECT_EQ(Count(m, "> create visitor"), 2);
    EXPECT_EQ(Count(m, "> visitor start"), 2);
    EXPECT_EQ(Count(m, "> traveller start"), 5);
    ASSERT_GE(m.size(), 4u);
    EXPECT_EQ((std::vector<std::string>(m.begin(), m.begin() + 4)),
              (std::vector<std::string>{"> create traveller", "> create keeper", "> traveller start", "> keeper start"}));
}

// room_assign makes the instances of the source's entries at once, held by the new definition
// (emptying its entry list afterwards does not take them away): they run nothing and are not in
// the game until the room is entered, which brings each of them once, with its entry's id, and
// runs its creation events then. The source room is not touched.
TEST_F(RoomRunTest, AnAssignedRoomBringsTheInstancesMadeAtTheAssignmentOnce) {
    const std::string sayId = "push.v builtin $id$\n";
    const auto said = [&](const std::string& text) {
        return Code(sayId + "push.s \"> " + text + " {0}\"\nconv.s.v\ncall.i show_debug_message 2\npopz.v\n");
    };
    const std::string count =
        "push.i 100002\nconv.i.v\ncall.i instance_exists 1\npush.i 1\nconv.i.v\ncall.i instance_number 1\n"
        "push.s \"> assigned: {0} of obj_a, 100002 exists {1}\"\nconv.s.v\ncall.i show_debug_message 3\npopz.v\n";
    const std::string assign = "push.i 1\nconv.i.v\npush.i 2\nconv.i.v\ncall.i room_assign 2\npopz.v\n"
                               "push.i 2\nconv.i.v\ncall.i room_instance_clear 1\npopz.v\n";
    struct Case {
        const char* what;
        int room;  // entered after the assignment
    };
    const Case cases[] = {{"the assigned room", 2}, {"the source room", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_w = std::make_unique<GameDataWriter>();
        m_codes = 0;
        ObjectSpec ctl{"obj_ctl", false, {{kCreate, 0, Code(assign + count)}, {3, 0, Code(Goto(c.room))}}};
        ObjectSpec a{"obj_a", false, {{kCreate, 0, said("create a")}, {3, 0, said("step a")}}};
        ObjectSpec b{"obj_b", false, {{kCreate, 0, Say("create b")}, {3, 0, Say("step b")}}};
        std::vector<RoomSpec> rooms(3);
        rooms[0].instances = {{.object = 0, .id = 100001}};
        rooms[1].name = "rm_source";
        rooms[1].instances = {{.x = 4, .object = 1, .id = 100002, .creationCode = Say("cc 2")},
                              {.x = 5, .object = -1, .id = 100004},
                              {.x = 6, .object = 1, .id = 100003, .creationCode = Say("cc 3")}};
        rooms[2].name = "rm_target";
        rooms[2].instances = {{.object = 2, .id = 100005}};
        const mbtest::GameRunResult r = Run({ctl, a, b}, rooms, {0, 1, 2}, 2);
        EXPECT_EQ(r.exitCode, 0);
        // Frame 1 is room 0's: the held instances run no Step there. Frame 2 is the entered room's,
        // with each instance once: room 2's own (obj_b) are gone.
        EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{
                                         "> assigned: 0 of obj_a, 100002 exists 0", "> create a ref instance 100002",
                                         "> cc 2", "> create a ref instance 100003", "> cc 3",
                                         "> step a ref instance 100002", "> step a ref instance 100003"}));
    }
}

TEST_F(RoomRunTest, RoomGotoInCreateStopsTheOtherCreatesButNotThePersistentOnes) {
    ObjectSpec first{"obj_first", false, {{kCreate, 0, Say("create first", Goto(1))}}};
    ObjectSpec plain{"obj_plain", false, {{kCreate, 0, Say("create plain")}}};
    ObjectSpec kept{"obj_kept", true, {{kCreate, 0, Say("create kept")}, {kOther, kRoomStart, Say("kept start")}}};
    RoomSpec one;
    one.name = "rm_one";
    one.instances = {{.object = 0, .id = 100001}, {.object = 1, .id = 100002}, {.object = 2, .id = 100003}};
    RoomSpec two;
    two.name = "rm_two";
    const mbtest::GameRunResult r = Run({first, plain, kept}, {one, two}, {0, 1}, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> create first", "> create kept", "> kept start"}));
}

TEST_F(RoomRunTest, RestartEndsTheGameAndStartsTheFirstRoomAgain) {
    ObjectSpec a{"obj_a", false,
                 {{kCreate, 0, Say("create", "call.i game_restart 0\npopz.v\n")},
                  {kOther, kRoomEnd, Say("room end")},
                  {kOther, kGameEnd, Say("game end")}}};
    RoomSpec room;
    room.instances = {{.object = 0, .id = 100001}};
    const mbtest::GameRunResult r = Run({a}, {room}, {0}, 2);
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> m = r.DebugMessages();
    // Two restarts in two frames, then the end of the run.
    EXPECT_EQ(Count(m, "> create"), 3);
    EXPECT_EQ(Count(m, "> game end"), 3);
    ASSERT_GE(m.size(), 4u);
    EXPECT_EQ((std::vector<std::string>(m.begin(), m.begin() + 4)),
              (std::vector<std::string>{"> create", "> room end", "> game end", "> create"}));
}

TEST_F(RoomRunTest, GameEndSetsTheExitCodeAndALaterRoomGotoIsRefused) {
    ObjectSpec a{"obj_a", false,
                 {{kCreate, 0, Say("create", "push.i 3\nconv.i.v\ncall.i game_end 1\npopz.v\ncall.i game_end 0\npopz.v\n" + Goto(0))},
                  {kOther, kRoomStart, Say("room start")},
                  {kOther, kGameEnd, Say("game end")}}};
    RoomSpec room;
    room.instances = {{.object = 0, .id = 100001}};
    const mbtest::GameRunResult r = Run({a}, {room}, {0}, 5);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(r.Logged("###game_end###3"));
    EXPECT_TRUE(r.Logged("Unable to change room when exiting the game"));
    // The pending end keeps the room's start events from running.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> create", "> game end"}));
}

TEST_F(RoomRunTest, RoomsThatDoNotExistEndTheRunWithAnError) {
    struct Case {
        const char* what;
        std::vector<uint32_t> order;
        int gotoRoom;  // -1: none
        const char* logged;
    };
    const Case cases[] = {
        {"empty room order", {}, -1, "room order"},
        {"room order naming no room", {4}, -1, "names no room"},
        {"room_goto past the table", {0}, 5, "invalid reference to (room) - requested 5 max is 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_w = std::make_unique<GameDataWriter>();
        m_codes = 0;
        ObjectSpec a{"obj_a", false, {}};
        if (c.gotoRoom >= 0) a.events.push_back({kCreate, 0, Say("create", Goto(c.gotoRoom))});
        RoomSpec room;
        room.instances = {{.object = 0, .id = 100001}};
        const mbtest::GameRunResult r = Run({a}, {room}, c.order, 2);
        EXPECT_NE(r.exitCode, 0);
        const bool found = r.Logged(c.logged) || std::any_of(r.dialogs.begin(), r.dialogs.end(), [&](const std::string& d) {
                               return d.find(c.logged) != std::string::npos;
                           });
        EXPECT_TRUE(found);
    }
}

TEST_F(RoomRunTest, RoomGotoTakesARoomReferenceButRefusesAReferenceOfAnotherKind) {
    const struct {
        const char* what;
        const char* push;
        bool arrives;
    } cases[] = {
        {"room reference", "pushref 3:1", true},
        {"sprite reference", "pushref 1:1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_w = std::make_unique<GameDataWriter>();
        m_codes = 0;
        ObjectSpec go{"obj_go", false, {{kCreate, 0, Code(std::string(c.push) + "\ncall.i room_goto 1\npopz.v\n")}}};
        ObjectSpec there{"obj_there", false, {{kOther, kRoomStart, Say("in 1")}}};
        RoomSpec one, two;
        one.instances = {{.object = 0, .id = 100001}};
        two.instances = {{.object = 1, .id = 100002}};
        const mbtest::GameRunResult r = Run({go, there}, {one, two}, {0, 1}, 1);
        EXPECT_EQ(r.exitCode == 0, c.arrives);
        EXPECT_EQ(Count(r.DebugMessages(), "> in 1"), c.arrives ? 1 : 0);
        if (!c.arrives) {
            const bool found = std::any_of(r.lines.begin(), r.lines.end(), [](const std::string& l) {
                return l.find("room_goto argument 1 incorrect type") != std::string::npos;
            });
            EXPECT_TRUE(found);
        }
    }
}

TEST_F(RoomRunTest, RoomPreviousAndRoomNextFollowTheRoomOrderNotTheRoomIndices) {
    // Order 2, 0, 1; room 3 is in no place of the order and gets the scans' last candidates.
    std::string body;
    for (int r = 0; r < 4; ++r) {
        const std::string arg = "push.i " + std::to_string(r) + "\nconv.i.v\n";
        body += arg + "call.i room_next 1\n" + arg + "call.i room_previous 1\n" + arg +
                "push.s \"> {0}: {1} {2}\"\nconv.s.v\ncall.i show_debug_message 4\npopz.v\n";
    }
    ObjectSpec a{"obj_a", false, {{kCreate, 0, Code(body)}}};
    std::vector<RoomSpec> rooms(4);
    rooms[2].instances = {{.object = 0, .id = 100001}};
    const mbtest::GameRunResult r = Run({a}, rooms, {2, 0, 1}, 0);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 0: 2 1", "> 1: 0 -1", "> 2: -1 0", "> 3: 0 0"}));
}

TEST_F(RoomRunTest, RoomGotoNextAndPreviousMoveAlongTheRoomOrder) {
    // Room 2 opens the order and sends the game on to room 0, room 0 on to room 1, and room 1
    // back to room 0.
    ObjectSpec in0{"obj_in0", false, {{kOther, kRoomStart, Say("start 0", Call("room_goto_next"))}}};
    ObjectSpec in1{"obj_in1", false, {{kOther, kRoomStart, Say("start 1", Call("room_goto_previous"))}}};
    ObjectSpec in2{"obj_in2", false, {{kOther, kRoomStart, Say("start 2", Call("room_goto_next"))}}};
    std::vector<RoomSpec> rooms(3);
    for (int k = 0; k < 3; ++k) rooms[k].instances = {{.object = k, .id = 100001 + k}};
    const mbtest::GameRunResult r = Run({in0, in1, in2}, rooms, {2, 0, 1}, 2);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> start 2", "> start 0", "> start 1", "> start 0"}));
}

TEST_F(RoomRunTest, MovingPastEitherEndOfTheRoomOrderEndsTheRunWithAnError) {
    // Every instance asks for the move in its Create event. With the order 1, 0 the game first
    // moves from room 1 to room 0, the last room; with 0, 1 it is in the first room at once.
    const struct {
        const char* builtin;
        std::vector<uint32_t> order;
        int creates;
        const char* message;
    } cases[] = {
        {"room_goto_next", {1, 0}, 2, "Moving to next room after the last room."},
        {"room_goto_previous", {0, 1}, 1, "Moving to previous room before the first room."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.builtin);
        m_w = std::make_unique<GameDataWriter>();
        m_codes = 0;
        ObjectSpec a{"obj_a", false, {{kCreate, 0, Say("create", Call(c.builtin))}, {kOther, kRoomStart, Say("start")}}};
        RoomSpec one, two;
        one.instances = {{.object = 0, .id = 100001}};
        two.instances = {{.object = 0, .id = 100002}};
        const mbtest::GameRunResult r = Run({a}, {one, two}, c.order, 2);
        EXPECT_NE(r.exitCode, 0);
        const bool found = r.Logged(c.message) || std::any_of(r.dialogs.begin(), r.dialogs.end(), [&](const std::string& d) {
                               return d.find(c.message) != std::string::npos;
                           });
        EXPECT_TRUE(found);
        const std::vector<std::string> m = r.DebugMessages();
        EXPECT_EQ(Count(m, "> create"), c.creates);
        EXPECT_EQ(Count(m, "> start"), 0) << "no room start runs while the change or the error is pending";
    }
}

TEST_F(RoomRunTest, RoomRestartEntersTheSameRoomAfreshWithoutAnotherGameStart) {
    ObjectSpec a{"obj_a", false,
                 {{kCreate, 0, Say("create")},
                  {kOther, kGameStart, Say("game start")},
                  {kOther, kRoomStart, Say("start", Call("room_restart"))},
                  {kOther, kRoomEnd, Say("end")}}};
    RoomSpec room;
    room.instances = {{.object = 0, .id = 100001}};
    const mbtest::GameRunResult r = Run({a}, {room}, {0}, 1);
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> m = r.DebugMessages();
    // The start switches once at once, the frame once more, and the end of the run leaves it.
    EXPECT_EQ(Count(m, "> create"), 3);
    EXPECT_EQ(Count(m, "> start"), 3);
    EXPECT_EQ(Count(m, "> end"), 3);
    EXPECT_EQ(Count(m, "> game start"), 1);
    ASSERT_GE(m.size(), 6u);
    EXPECT_EQ((std::vector<std::string>(m.begin(), m.begin() + 6)),
              (std::vector<std::string>{"> create", "> game start", "> start", "> end", "> create", "> start"}));
}

// The Clean Up events of the instances that die with a room run as the room is freed; an error
// one of them raises is the game's error like any other (it ends the run with its report), and
// the room is freed all the same.
TEST_F(RoomRunTest, AnErrorRaisedByACleanUpEventAsTheRoomIsFreedEndsTheRunWithIt) {
    for (const bool gameEnding : {false, true}) {
        SCOPED_TRACE(gameEnding ? "at the end of the game" : "at a room change");
        m_w = std::make_unique<GameDataWriter>();
        m_codes = 0;
        ObjectSpec a{"obj_a", false,
                     {{kCreate, 0, gameEnding ? Say("create") : Say("create", Goto(1))},
                      {kCleanUp, 0, Say("clean up", Goto(7))}}};
        ObjectSpec b{"obj_b", false, {{kCreate, 0, Say("create b")}}};
        RoomSpec first;
        first.instances = {{.object = 0, .id = 100001}, {.object = 0, .id = 100002}};
        RoomSpec second;
        second.instances = {{.object = 1, .id = 100003}};
        const mbtest::GameRunResult r = Run({a, b}, {first, second}, {0, 1}, 2);
        EXPECT_EQ(r.exitCode, 1);
        const std::vector<std::string> m = r.DebugMessages();
        EXPECT_EQ(Count(m, "> clean up"), 1);
        EXPECT_EQ(Count(m, "> create b"), 0);
        const bool reported = r.Logged("requested 7") || std::any_of(r.dialogs.begin(), r.dialogs.end(), [](const std::string& d) {
                                  return d.find("requested 7") != std::string::npos;
                              });
        EXPECT_TRUE(reported);
    }
}

TEST_F(RoomRunTest, GameRestartDropsPersistentRoomsAndInstances) {
    // A persistent instance in a persistent room: a restart must build both anew, and the
    // instance carried out of the room must not outlive the game that carried it.
    ObjectSpec a{"obj_a", true,
                 {{kCreate, 0, Say("create", Call("game_restart"))},
                  {kOther, kGameEnd, Say("game end")},
                  {kCleanUp, 0, Say("clean up")}}};
    RoomSpec room;
    room.persistent = true;
    room.instances = {{.object = 0, .id = 100001}};
    const mbtest::GameRunResult r = Run({a}, {room}, {0}, 1);
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> m = r.DebugMessages();
    EXPECT_EQ(Count(m, "> create"), 2);
    EXPECT_EQ(Count(m, "> game end"), 2);
    EXPECT_EQ(Count(m, "> clean up"), 2);
}

}  // namespace
