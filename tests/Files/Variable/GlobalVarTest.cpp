// The global built-in variables: their place in the table, arguments, constants, room and
// views, score/lives/health and their events, input, captions, dates, errors.
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "BuiltInVarFixture.h"
#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/IO/IO_Main.h"
#include "Files/Base/Paths.h"
#include "Files/Support/Base/Support_Time.h"

namespace {

using namespace mbtest;

// Adds three things to the shared fixture: initialised input state, an argument list that stands
// in for a running function's, and a log of raised events. The variables under test read and write
// process-wide globals, so whatever a test here changes has to be put back in TearDown, or the
// next test starts from it.
class GlobalVarTest : public BuiltInVarTest {
protected:
    // The base set-up runs before the input set-up. s_events is static and outlives the fixture
    // object that is made for each test, so it is emptied here.
    void SetUp() override {
        BuiltInVarTest::SetUp();
        IO_Init();
        s_events.clear();
    }
    // The argument values are freed while args still holds them, and then the globals are cleared,
    // because g_VMArguments points into a vector that dies with this fixture. The base tear-down
    // comes last, the reverse of SetUp.
    void TearDown() override {
        for (RValue& v : args) RValue_Free(&v);
        g_VMArguments = nullptr;
        g_VMArgumentCount = 0;
        FrameTimer_SetTargetFPS(0);
        Graphics_SetMatricesChanged(false);
        Date_UseLocalTimeZone = true;
        BuiltInVarTest::TearDown();
    }

    // Makes the running function's arguments.
    void Arguments(std::vector<RValue> values) {
        // The fixture takes over the values first and then publishes the vector's storage.
        // Reassigning args can move that storage, so pointer and count are set together on each
        // call.
        args = std::move(values);
        g_VMArguments = args.data();
        g_VMArgumentCount = static_cast<int32_t>(args.size());
    }

    // Has the signature Event_SetPerformer wants, so events are noted instead of run. It stores
    // the instance's id, not its pointer, which keeps the log readable whatever happens to the
    // instance.
    static void Record(CInstance* i, int32_t type, int32_t number) { s_events.push_back({i->id, type, number}); }

    struct Event {
        int32_t id, type, number;
    };
    // Record gets no fixture pointer, so its log has to be static.
    static inline std::vector<Event> s_events;
    // Backing store for g_VMArguments, which must stay in place while a test reads arguments.
    std::vector<RValue> args;
};

std::vector<std::string> s_logLines;
// Copies the text, so the tests do not depend on how long the caller keeps its buffer.
void CaptureLog(const char* line) { s_logLines.emplace_back(line); }

TEST_F(GlobalVarTest, ArgumentsComeFirstAfterTheInstanceBlock) {
    // Positions are counted from the first global, so adding an instance variable does not upset
    // them, but reordering the argument entries does. The numbered ones are consecutive: argument0
    // is at g + 2, argument15 at g + 2 + 15 = g + 17, and argument_count follows at g + 18.
    const int32_t g = Variable_BuiltIn_FirstGlobal();
    EXPECT_EQ(Variable_BuiltIn_GetName(0), std::string("x"));
    EXPECT_EQ(Variable_BuiltIn_GetName(g - 1), std::string("drawn_by_sequence"));
    EXPECT_EQ(Variable_BuiltIn_Find("argument_relative"), g);
    EXPECT_EQ(Variable_BuiltIn_Find("argument"), g + 1);
    EXPECT_EQ(Variable_BuiltIn_Find("argument0"), g + 2);
    EXPECT_EQ(Variable_BuiltIn_Find("argument15"), g + 17);
    EXPECT_EQ(Variable_BuiltIn_Find("argument_count"), g + 18);
    EXPECT_EQ(Variable_BuiltIn_GetName(Variable_BuiltIn_Count() - 1), std::string("wallpaper_subscription_data"));
    // A second start registers the same indices.
    const int32_t count = Variable_BuiltIn_Count();
    // Entries left behind by the first table would show up as a larger count after the second
    // start.
    Variable_BuiltIn_Free();
    Variable_BuiltIn_Init();
    EXPECT_EQ(Variable_BuiltIn_Count(), count);
    EXPECT_EQ(Variable_BuiltIn_FirstGlobal(), g);
}

TEST_F(GlobalVarTest, ArgumentReadsAndWritesStayWithinTheSuppliedArguments) {
    // With no arguments the two forms differ: the indexed argument raises an error, while
    // argument0 quietly reads as undefined.
    Arguments({});
    EXPECT_NE(Raised([&] {
                  RValue out;
                  RValue_SetUnset(&out);
                  Variable_BuiltIn_Get(nullptr, Index("argument"), 0, &out);
              }).find("illegal access of argument, argument is not provided to script"),
              std::string::npos);
    EXPECT_EQ(Get("argument0").kind, VALUE_UNDEFINED);
    EXPECT_EQ(Num("argument_count"), 0);

    // Element 1 of this array is 42. An index on plain argument picks which argument is meant, but
    // an index on argument1 goes into the array that argument holds, so argument1 with index 1
    // gives 42.
    RValue array;
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    array.arr = RefArray_Create();
    RValue element = Real(42);
    Array_SetElement(&array, &element, nullptr, 1);
    Arguments({Real(10), array, Str("c", 0)});
    EXPECT_EQ(Num("argument_count"), 3);
    EXPECT_EQ(Num("argument", 0), 10);
    EXPECT_EQ(Num("argument1", 1), 42);  // an element of the argument
    EXPECT_EQ(Str("argument2"), "c");
    // No index, and an index past the arguments, are refused with the report.
    for (int32_t index : {ARRAY_INDEX_NONE, 3, -1}) {
        EXPECT_NE(Raised([&] {
                      RValue out;
                      RValue_SetUnset(&out);
                      Variable_BuiltIn_Get(nullptr, Index("argument"), index, &out);
                  }),
                  "")
            << index;
    }
    // An index outside 0..15 selects slot 0.
    ASSERT_TRUE(SetNum("argument", 7, 20));
    EXPECT_EQ(Num("argument0"), 7);
    // Index 5 lies within 0..15, so it is not redirected to slot 0, but it is past the three
    // supplied arguments and is reported.
    EXPECT_NE(Raised([&] { SetNum("argument", 1, 5); }).find("illegal access of argument"), std::string::npos);
    // Numbered writes past the arguments fail without a report.
    EXPECT_FALSE(SetNum("argument5", 1));
    // The slot held the string "c"; a write may change the kind of an argument as well as its
    // value.
    ASSERT_TRUE(SetNum("argument2", 9));
    EXPECT_EQ(Num("argument2"), 9);
}

TEST_F(GlobalVarTest, ConstantsAndStartValues) {
    EXPECT_EQ(Num("debug_mode"), 1);
    RValue p = Get("pointer_invalid");
    EXPECT_EQ(p.kind, VALUE_PTR);
    // Both pointer constants are told apart by their 64-bit payload, so v64 is compared and not
    // the floating-point member.
    EXPECT_EQ(p.v64, -1);
    p = Get("pointer_null");
    EXPECT_EQ(p.kind, VALUE_PTR);
    EXPECT_EQ(p.v64, 0);
    EXPECT_EQ(Get("undefined").kind, VALUE_UNDEFINED);
    RValue nan = Get("NaN");
    // A NaN is unequal even to itself, so the bit pattern is compared; an ordinary comparison of
    // doubles would fail with the right value.
    EXPECT_EQ(nan.v64, static_cast<int64_t>(0x7FF8000000000000ull));
    EXPECT_EQ(Num("infinity"), HUGE_VAL);

    struct Case {
        const char* name;
        double value;
    };
    const Case numbers[] = {{"score", 0},         {"lives", -1},          {"health", 100},       {"show_score", 1},
                            {"show_lives", 0},    {"show_health", 0},     {"transition_kind", 0}, {"cursor_sprite", -1},
                            {"view_current", 0},  {"event_object", -1},   {"transition_steps", 0}, {"event_action", 0}};
    for (const Case& c : numbers) EXPECT_EQ(Num(c.name), c.value) << c.name;
    EXPECT_EQ(Str("caption_score"), "Score: '");
    EXPECT_EQ(Str("caption_lives"), "Lives: ");
    EXPECT_EQ(Str("caption_health"), "Health: ");
    EXPECT_EQ(Str("game_display_name"), "Made with Morrowbox");
    EXPECT_EQ(Str("game_project_name"), "");
    // The constant is too large for a positive int32_t, so the cast turns it into the signed value
    // with the same 32 bits.
    EXPECT_EQ(RefIndex("application_surface", "surface"), static_cast<int32_t>(0xFEEEDEAD));
    RValue page = Get("font_texture_page_size");
    // The size is a 64-bit integer, so its kind is checked first and the value is then taken from
    // v64.
    EXPECT_EQ(page.kind, VALUE_INT64);
    EXPECT_EQ(page.v64, 1024);
}

TEST_F(GlobalVarTest, ScoreLivesAndHealthRoundAndRaiseTheirEventsOnce) {
    // From here on events go to s_events, whose size shows after each write whether it raised one.
    Event_SetPerformer(Record);
    SetNum("score", 2.5);
    EXPECT_EQ(Num("score"), 2);  // halves to even
    // lives starts at -1, so it is raised to 1 first: the event needs a fall from above 0, not
    // just a low value.
    SetNum("lives", 1);
    SetNum("lives", 0.4);  // rounds to 0: from above 0 to below 1
    ASSERT_EQ(s_events.size(), 1u);
    EXPECT_EQ(s_events[0].type, 7);
    EXPECT_EQ(s_events[0].number, 6);
    EXPECT_EQ(s_events[0].id, 100001);
    // The old value is already 0, so going further down raises nothing more.
    SetNum("lives", -1);
    EXPECT_EQ(s_events.size(), 1u);

    // health starts at 100. At 0.25 it is below 1 but still above 0, so no event is due; the next
    // write, to 0, brings the count from 1 to 2. Rounding health as lives is rounded would raise
    // the event one write too early.
    SetNum("health", 0.25);
    EXPECT_EQ(Num("health"), 0.25);  // not rounded
    SetNum("health", 0);
    ASSERT_EQ(s_events.size(), 2u);
    EXPECT_EQ(s_events[1].number, 9);
    SetNum("health", -5);
    EXPECT_EQ(s_events.size(), 2u);
    // A pending room change holds the events back.
    SetNum("lives", 3);
    RoomChangeCode = 2;
    SetNum("lives", 0);
    EXPECT_EQ(s_events.size(), 2u);
}

TEST_F(GlobalVarTest, RoomVariablesNeedARoom) {
    struct Case {
        const char* name;
        double value;
    };
    // Most of these read -1 without a room, but view_camera reads 0. instance_count is still 1,
    // since it does not depend on Run_Room.
    const Case noRoom[] = {{"room", -1},         {"room_width", -1},  {"room_persistent", -1}, {"view_enabled", -1},
                           {"view_xview", -1},   {"view_wport", -1},  {"view_camera", 0},      {"view_surface_id", -1},
                           {"instance_count", 1}};
    for (const Case& c : noRoom) EXPECT_EQ(Num(c.name), c.value) << c.name;
    EXPECT_EQ(Str("room_caption"), "");
    // The write reports success although there is no room to hold the width.
    ASSERT_TRUE(SetNum("room_width", 800));
    // The projection is told even without a room.
    ASSERT_TRUE(SetNum("view_xview", 5));
    EXPECT_TRUE(Graphics_GetMatricesChanged());

    Run_Room = new CRoom();
    CurrentRoomIndex = 2;
    // First and last follow the play order and not the room numbers: 2 is the lowest number here,
    // yet room_first is 4.
    Room_Tables().order = {4, 2, 7};
    EXPECT_EQ(RefIndex("room", "room"), 2);
    EXPECT_EQ(RefIndex("room_first", "room"), 4);
    EXPECT_EQ(RefIndex("room_last", "room"), 7);
    // Rounding takes halves to the even neighbour, so 800.5 becomes 800 and not 801.
    SetNum("room_width", 800.5);
    EXPECT_EQ(Num("room_width"), 800);
    SetNum("room_persistent", 0.6);
    EXPECT_EQ(Num("room_persistent"), 1);
    SetNum("room_persistent", -3);
    EXPECT_EQ(Num("room_persistent"), 0);  // flag writes want 1 or more once rounded
    ASSERT_TRUE(Set("room_caption", Str("Level 1", 0)));
    EXPECT_EQ(Str("room_caption"), "Level 1");
    // A value that is not a string clears the caption and still counts as a successful write,
    // unlike caption_score and its kind, which raise an error.
    ASSERT_TRUE(SetNum("room_caption", 5));
    EXPECT_EQ(Run_Room->caption, nullptr);
}

// Writing room is room_goto: it checks the room and never undoes a pending end of the game.
TEST_F(GlobalVarTest, WritingRoomAsksForTheRoomChange) {
    // pending is RoomChangeCode before the write and after is what it must be afterwards. For a
    // valid request the code is the room number itself, so asking for room 3 leaves 3. An empty
    // error means that nothing may be raised.
    struct Case {
        const char* name;
        int32_t pending;
        double room;
        int32_t after;
        const char* error;
    };
    const Case cases[] = {
        {"a room of the game", kRoomChange_None, 3, 3, ""},
        {"a room that does not exist", kRoomChange_None, 9, kRoomChange_EndAfterError, "Unexisting room number: 9"},
        {"while the game ends", kRoomChange_EndGame, 3, kRoomChange_EndGame, ""},
        {"while the game ends after an error", kRoomChange_EndAfterError, 3, kRoomChange_EndAfterError, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four slots with only number 3 filled: room 3 exists and 9 lies past the end. The tables
        // are freed at the end of each row, so they are built again here.
        Room_Tables().definitions.assign(4, nullptr);
        Room_Tables().definitions[3] = new CRoom();
        RoomChangeCode = c.pending;
        const std::string raised = mbtest::Raised([&] { SetNum("room", c.room); });
        EXPECT_EQ(RoomChangeCode, c.after);
        if (*c.error == '\0')
            EXPECT_EQ(raised, "");
        else
            EXPECT_NE(raised.find(c.error), std::string::npos) << raised;
        Room_FreeTables();
        // Keeps an exit code set during one row from carrying over to the next row or test.
        Run_SetExitCode(0);
    }
}

TEST_F(GlobalVarTest, ViewVariablesTakeTheViewNumberAsIndex) {
    Run_Room = new CRoom();
    // Index 9 and no index both address view 0.
    SetNum("view_xview", 11, 9);
    EXPECT_EQ(Run_Room->views[0]->xview, 11);
    SetNum("view_xview", 12);
    EXPECT_EQ(Run_Room->views[0]->xview, 12);
    // 7 addresses a view of its own, so view 0 keeps its 12, which the read with index -3 then
    // shows by falling back to view 0.
    SetNum("view_xview", 13, 7);
    EXPECT_EQ(Num("view_xview", 7), 13);
    EXPECT_EQ(Num("view_xview", -3), 12);

    struct Case {
        const char* name;
        double value;
        double read;
        // Tells whether the write has to mark the projection as changed.
        bool matrices;
    };
    // View sizes are kept in single precision, so 320.1 reads back as 320.1f widened to double.
    // Ports, borders and cameras are rounded with halves to even: 10.5 gives 10 and 11.5 gives 12.
    // Only the rows that move, size or turn a view or its port mark the matrices.
    const Case cases[] = {
        {"view_wview", 320.1, static_cast<double>(320.1f), true},
        {"view_angle", 45, 45, true},
        {"view_xport", 10.5, 10, true},
        {"view_hport", 11.5, 12, true},
        {"view_hborder", 3.6, 4, false},
        {"view_object", 2, 2, false},
        {"view_camera", 5.4, 5, false},
        {"view_visible", 1, 1, false},
    };
    for (const Case& c : cases) {
        // The mark stays set until it is cleared, so without this a row that expects false would
        // see the mark of an earlier row.
        Graphics_SetMatricesChanged(false);
        ASSERT_TRUE(SetNum(c.name, c.value, 2)) << c.name;
        EXPECT_EQ(Num(c.name, 2), c.read) << c.name;
        EXPECT_EQ(Graphics_GetMatricesChanged(), c.matrices) << c.name;
    }
    ASSERT_TRUE(Set("view_surface_id", RefValue("surface", 4), 1));
    EXPECT_EQ(Run_Room->views[1]->surfaceId, 4);
}

TEST_F(GlobalVarTest, RoomSpeedRefusesRatesThatRoundToZero) {
    // Rounding only decides whether the rate is accepted; it does not change what is stored. 0.4
    // rounds to 0 and is refused, while 0.6 rounds to 1, passes, and is kept as 0.6. NaN is
    // refused too.
    EXPECT_NE(Raised([&] { SetNum("room_speed", 0.4); }).find("Trying to set the room speed to a value <= 0."),
              std::string::npos);
    EXPECT_NE(Raised([&] { SetNum("room_speed", std::nan("")); }), "");
    ASSERT_TRUE(SetNum("room_speed", 0.6));
    EXPECT_EQ(FrameTimer_GetTargetFPS(), 0.6);
    EXPECT_EQ(Num("room_speed"), 0.6);
}

TEST_F(GlobalVarTest, TransitionKindIsLoggedAndReset) {
    s_logLines.clear();
    Console_SetLogCallback(CaptureLog);
    SetNum("transition_kind", 5);
    // Detached right after the write, so the captured lines come from that write alone. The loop
    // below searches all of them, as the message need not be the only one.
    Console_SetLogCallback(nullptr);
    EXPECT_EQ(Num("transition_kind"), 0);
    bool logged = false;
    for (const std::string& l : s_logLines)
        logged |= l.find("BUG: Room transitions don't function well - setting to 0") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(GlobalVarTest, InstanceIdWalksTheRoomList) {
    // One instance makes 0 the only valid index. Anything else, a missing index included, gives -4
    // without an error.
    EXPECT_EQ(Num("instance_count"), 1);
    EXPECT_EQ(Num("instance_id", 0), 100001);
    EXPECT_EQ(Num("instance_id", 1), -4);  // at instance_count
    EXPECT_EQ(Num("instance_id", -1), -4);
    EXPECT_EQ(Num("instance_id"), -4);
    // With an empty list even index 0 has nothing to find.
    g_ActiveInstances = ActiveInstanceList{false, nullptr};
    EXPECT_EQ(Num("instance_id", 0), -4);
}

TEST_F(GlobalVarTest, InputWritesAcceptOnlyTheirRange) {
    struct Case {
        const char* name;
        double value;
        double read;
    };
    // Row order matters, because a refused write still returns true and leaves the earlier value:
    // mouse_button becomes 3, and 7 and 0 then leave it at 3. In the same way 300 and -1 leave
    // keyboard_key at 65.
    const Case cases[] = {
        {"mouse_button", 3, 3},   {"mouse_button", 7, 3},     {"mouse_button", 0, 3},
        {"mouse_lastbutton", 5, 5}, {"keyboard_key", 65, 65}, {"keyboard_key", 300, 65},
        {"keyboard_key", -1, 65}, {"cursor_sprite", 2.5, 2},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetNum(c.name, c.value)) << c.name;
        EXPECT_EQ(Num(c.name), c.read) << c.name << " = " << c.value;
    }
    EXPECT_EQ(IO_LiveState.mouseButton[0], 0);  // per-frame state only

    // A nonzero key is planted in the live state to show that writing keyboard_lastkey also resets
    // the live current key to 0.
    IO_LiveState.keyboardKey = 40;
    SetNum("keyboard_lastkey", 66);
    EXPECT_EQ(Num("keyboard_lastkey"), 66);
    EXPECT_EQ(IO_LiveState.keyboardLastKey, 66);
    EXPECT_EQ(IO_LiveState.keyboardKey, 0);

    Set("keyboard_lastchar", Str("A", 0));
    EXPECT_EQ(Str("keyboard_lastchar"), "A");
    SetNum("keyboard_lastchar", 66);  // not a string: ignored
    EXPECT_EQ(Str("keyboard_lastchar"), "A");
    // The character is stored as a code point and encoded as UTF-8 when read, so 0x20AC comes back
    // as three bytes.
    IO_FrameState.keyboardLastChar = 0x20AC;
    EXPECT_EQ(Str("keyboard_lastchar"), "\xE2\x82\xAC");
    // A character beyond ASCII is kept whole.
    Set("keyboard_lastchar", Str("\xC3\xA9t\xC3\xA9", 0));
    EXPECT_EQ(IO_LiveState.keyboardLastChar, 0xE9);
    EXPECT_EQ(Str("keyboard_lastchar"), "\xC3\xA9");
}

TEST_F(GlobalVarTest, KeyboardStringKeepsItsFirst1024CodePoints) {
    std::string longText;
    // The limit counts code points, not bytes: of the 2000 characters 1024 stay, which is 2048
    // bytes. A limit of 1024 bytes would keep only 512 of them.
    for (int i = 0; i < 2000; ++i) longText += "\xC3\xA9";  // two bytes each
    ASSERT_TRUE(Set("keyboard_string", Str(longText.c_str(), 0)));
    EXPECT_EQ(IO_FrameState.keyboardStringLength, 1024);
    EXPECT_EQ(IO_LiveState.keyboardStringLength, 1024);
    EXPECT_EQ(Str("keyboard_string"), longText.substr(0, 2048));
    ASSERT_TRUE(Set("keyboard_string", Str("hi", 0)));
    EXPECT_EQ(Str("keyboard_string"), "hi");
    // A number empties the string in both states, whereas keyboard_lastchar ignores one.
    ASSERT_TRUE(SetNum("keyboard_string", 5));
    EXPECT_EQ(Str("keyboard_string"), "");
    EXPECT_EQ(IO_LiveState.keyboardStringLength, 0);
}

TEST_F(GlobalVarTest, CaptionsAndTheLastErrorTakeStringsOnly) {
    ASSERT_TRUE(Set("caption_score", Str("Points: ", 0)));
    EXPECT_EQ(Str("caption_score"), "Points: ");
    ASSERT_TRUE(Set("error_last", Str("boom", 0)));
    EXPECT_EQ(Str("error_last"), "boom");
    for (const char* name : {"caption_score", "caption_lives", "caption_health", "error_last"}) {
        EXPECT_NE(Raised([&] { SetNum(name, 3); }).find("expecting a string"), std::string::npos) << name;
    }
    // The refused write has left the earlier text in place.
    EXPECT_EQ(Str("caption_score"), "Points: ");

    SetNum("show_score", 0);
    EXPECT_EQ(Num("show_score"), 0);
    // Besides the value, a write to show_score records that the game has made the choice.
    EXPECT_TRUE(ShowScoreSetByGame);
    SetNum("show_lives", 1);
    EXPECT_EQ(Num("show_lives"), 1);
    // Neither the text written to error_last nor the refused writes above have set this flag.
    EXPECT_FALSE(g_ErrorState.occurred);

    struct Case {
        RValue value;
        double read;
    };
    RValue boolTrue = Real(1);
    boolTrue.kind = VALUE_BOOL;
    // The flag is true from 0.5 upwards, so it does not follow the halves-to-even rule, under
    // which 0.5 would be 0. A string gives false without an error, even when its text is a number.
    const Case occurred[] = {{Real(0.5), 1}, {Real(0.4), 0}, {boolTrue, 1}, {Str("1", 0), 0}};
    for (const Case& c : occurred) {
        ASSERT_TRUE(Set("error_occurred", c.value));
        EXPECT_EQ(Num("error_occurred"), c.read);
    }
}

TEST_F(GlobalVarTest, DatesFollowTheTimeZoneSetting) {
    const char* savedTz = std::getenv("TZ");
    // Copied before setenv runs, because changing the environment can invalidate the pointer
    // getenv returned.
    const std::string saved = savedTz != nullptr ? savedTz : "";
    // Twelve hours west of UTC: local and UTC hours differ by 12.
    setenv("TZ", "XXX12", 1);
    tzset();
    // The clock is read several times, and an hour may turn in between. Results are compared only
    // when the first and last readings fall in the same hour; otherwise the round is repeated.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::time_t before = std::time(nullptr);
        Date_UseLocalTimeZone = false;
        const double utcHour = Num("current_hour");
        const double utcYear = Num("current_year");
        Date_UseLocalTimeZone = true;
        const double localHour = Num("current_hour");
        if (std::time(nullptr) / 3600 != before / 3600) continue;  // crossed an hour: try again
        std::tm utc{};
        gmtime_r(&before, &utc);
        EXPECT_EQ(utcHour, utc.tm_hour);
        EXPECT_EQ(utcYear, utc.tm_year + 1900);
        // Adding 12 modulo 24 is the same as subtracting 12: 20 in UTC is 8 locally, and 3 is 15.
        EXPECT_EQ(localHour, (utc.tm_hour + 12) % 24);
        break;
    }
    // An unset TZ and an empty one can mean different zones, so a variable that was not there is
    // removed again.
    if (savedTz != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // These values change with the clock, so only a range wide enough for all five is checked.
    for (const char* name : {"current_month", "current_day", "current_weekday", "current_minute", "current_second"}) {
        const double v = Num(name);
        EXPECT_GE(v, 0) << name;
        EXPECT_LE(v, 59) << name;
    }
}

TEST_F(GlobalVarTest, ReadOnlyGlobalsAndWrongKinds) {
    for (const char* name : {"argument_relative", "argument_count", "debug_mode", "room_first", "game_id",
                             "working_directory", "instance_count", "view_current", "mouse_x", "fps", "current_time",
                             "event_type", "application_surface", "audio_bus_main"}) {
        RValue v = Real(1);
        // The table's own answer and the actual write are both checked, so the two cannot drift
        // apart.
        EXPECT_FALSE(Variable_BuiltIn_IsSettable(Index(name))) << name;
        EXPECT_FALSE(Variable_BuiltIn_Set(nullptr, Index(name), ARRAY_INDEX_NONE, &v)) << name;
    }
    EXPECT_NE(Raised([&] { Set("score", Undefined()); }).find("REAL argument incorrect type undefined"),
              std::string::npos);
    EXPECT_NE(Raised([&] { Set("room_speed", Str("fast", 0)); }).find("unable to convert string"), std::string::npos);
}

TEST_F(GlobalVarTest, DirectoriesEndWithASeparator) {
    for (const char* name : {"program_directory", "game_save_id"}) {
        const std::string dir = Str(name);
        ASSERT_FALSE(dir.empty()) << name;
        EXPECT_EQ(dir.back(), '/') << name;
    }
    // The directory is given back exactly as set, and an empty one stays empty with no separator
    // added.
    Game_SetFileDirectory("/games/demo/");
    EXPECT_EQ(Str("working_directory"), "/games/demo/");
    Game_SetFileDirectory("");
    EXPECT_EQ(Str("working_directory"), "");
}

TEST_F(GlobalVarTest, MouseFollowsTheViewMapping) {
    IO_FrameState.deviceX[0] = 100;
    IO_FrameState.deviceY[0] = 50;
    // Without a room the window position is passed on unchanged.
    EXPECT_EQ(Num("mouse_x"), 100);
    Run_Room = new CRoom();
    Run_Room->viewsEnabled = 1;
    Run_Room->views[0]->visible = true;
    // The draw pass sets the ports from the room's views; the view is half the port, so each
    // window pixel is half a room pixel.
    GR_Window_SetPortScale(1.0f, 1.0f);
    // The port is 640 by 480 at the window's corner and shows a 320 by 240 view at 1000, 500.
    // Mouse x is 1000 + 100 * 320 / 640 = 1050, and y is 500 + 50 * 240 / 480 = 525.
    GR_Window_SetPort(0, 0, 0, 640, 480, 1000, 500, 320, 240, 0, -1, -1);
    EXPECT_EQ(Num("mouse_x"), 1050);
    EXPECT_EQ(Num("mouse_y"), 525);
    // Port settings live outside the room, so they are switched off here to keep the mapping from
    // reaching later tests.
    GR_Window_DisableAllPorts();
}

}  // namespace
