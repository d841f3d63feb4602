// Run-time error reporting: flagging, raising, the report's texts, showing and the dialog.
#include <gtest/gtest.h>

#include <algorithm>

#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Run/Code_ErrorReport.h"
#include "Files/Code/Run/Code_ErrorDialog.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Object/Object_Event.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Runner/Run_Settings.h"
#include "Host/Dialogs/Host_Dialogs.h"
#include "Platform/MemoryManager.h"
#include "support/RaisedError.h"

namespace {

using namespace mbtest;

// Holds the text handed to the console's log callback during a fixture test, joined without
// separators, so the tests look for pieces of it with find. Tests that report more than once clear
// it in between, so that an earlier message can't satisfy a later check.
std::string g_log;
void CaptureLog(const char* line) { g_log += line; }

// Plays the player at the "Code Error" dialog: answers in order, then Abort.
struct ScriptedPlayer {
    // The answer at index k belongs to the k-th showing of the dialog, counted from 0. A dialog
    // that asks again after Copy or Clear uses up one more answer.
    std::vector<int> answers;
    std::vector<std::string> captions;
    std::vector<std::string> texts;
};
// The text is recorded before the answer is picked, so texts.size() is the number of this showing,
// counted from 1. With answers {Copy, Ignore}, the second showing returns answers[1], and a third
// would find the list used up and return Abort. That fallback also ends a dialog that keeps
// asking, where repeating the last answer could loop for ever.
int AnswerAsScripted(void* userData, const char* caption, const char* text) {
    auto* player = static_cast<ScriptedPlayer*>(userData);
    player->captions.emplace_back(caption);
    player->texts.emplace_back(text);
    if (player->texts.size() > player->answers.size()) return Host_Dialogs_AnswerAbort;
    return player->answers[player->texts.size() - 1];
}

const std::string kRule = "\r\n___________________________________________\r\n";

// Every test starts with cleared error state, the log captured and the dialog answered by player.
// Code counts as not loaded until the test calls LoadCode, which decides whether an error is shown
// or raised.
class ErrorTest : public testing::Test {
protected:
    void SetUp() override {
        // Has to come first: it sets Event_CurrentObject to -1, which would overwrite the 0
        // assigned next, and the headers would then say that no event ran.
        ResetState();
        // An event runs, of an object the test has none of (so named "<undefined>").
        Event_CurrentObject = 0;
        g_log.clear();
        Console_SetLogCallback(CaptureLog);
        // The answerer keeps the address of the player member. Tests may therefore assign a new
        // ScriptedPlayer to it at any time, and the next dialog sees the new answers.
        Host_Dialogs_SetAnswerer(AnswerAsScripted, &player);
    }
    void TearDown() override {
        // The pointer to player must be withdrawn before the fixture is destroyed, as the answerer
        // is global and outlives it.
        Host_Dialogs_SetAnswerer(nullptr, nullptr);
        Console_SetLogCallback(nullptr);
        // Undoes LoadCode. It also runs after tests that never loaded the code or have freed the
        // tables themselves.
        Variable_FreeNameTables();
        ResetState();
    }
    // Besides SetUp and TearDown, table-driven tests call this between cases, so that occurred,
    // lastText and RoomChangeCode of one case don't leak into the next. It leaves the name tables,
    // the log and player alone.
    static void ResetState() {
        // The reference must be given up before the struct is overwritten, or the last pointer to
        // the text would be lost.
        RefString_ReleaseIfAny(g_ErrorState.lastText);
        g_ErrorState = ErrorState{};
        Error_SetRuntimeContext(nullptr, 0);
        Event_CurrentType = 0;
        Event_CurrentNumber = 0;
        Event_CurrentObject = -1;
        Event_CurrentAction = 0;
        RoomChangeCode = kRoomChange_None;
        CurrentRoomIndex = -1;
        // Together these three settings let the dialog appear and leave the choice to the player;
        // tests change them one at a time.
        Run_SetHeadless(false);
        Run_SetErrorsShown(true);
        Run_SetErrorsEndGame(false);
    }
    // Having the name tables is what makes the code count as loaded. From then on
    // ReportRuntimeError throws an XQQELException instead of showing the dialog.
    static void LoadCode() { Variable_InitNameTables(0, 0); }
    // Gives an empty string when no error was recorded, so a comparison fails with a message
    // instead of reading through a null pointer.
    static std::string LastErrorText() {
        return g_ErrorState.lastText != nullptr && g_ErrorState.lastText->text != nullptr ? g_ErrorState.lastText->text
                                                                                         : "";
    }

    ScriptedPlayer player;
};

TEST_F(ErrorTest, SuppressedErrorsOnlySetTheFlag) {
    // The unloaded case has to run first, because nothing inside the loop frees the tables again.
    // Both are tried since, without suppression, one would show the error and the other would
    // throw.
    for (bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "code loaded" : "before loading");
        if (loaded) LoadCode();
        g_ErrorState.suppressed = true;
        // The previous pass left the flag set, so without this the second pass could not tell
        // whether its own call set it.
        g_ErrorState.flag = false;
        EXPECT_NO_THROW(ReportRuntimeError("bad argument %d", 3));
        EXPECT_TRUE(g_ErrorState.flag);
        EXPECT_FALSE(g_ErrorState.occurred);
        EXPECT_EQ(g_ErrorState.lastText, nullptr);
        EXPECT_EQ(RoomChangeCode, kRoomChange_None);
        EXPECT_TRUE(player.texts.empty());
        EXPECT_EQ(g_log.find("bad argument"), std::string::npos);
    }
}

// Type 2 with number 4 is the alarm event for alarm 4. The action is 0 here and printed as 1,
// since the header counts actions from 1 when no code is running.
TEST_F(ErrorTest, LoadedCodeRaisesTheFullReport) {
    LoadCode();
    Event_CurrentType = 2;
    Event_CurrentNumber = 4;
    try {
        ReportRuntimeError("index %d out of range", 7);
        // FAIL returns from the test, so the checks below the catch run only when the error was
        // really thrown.
        FAIL() << "the error was not raised";
    } catch (const XQQELException& e) {
        // The long message is header, blank lines and message; the struct's "message" member,
        // checked further down, is the formatted text alone.
        EXPECT_EQ(LongMessageOf(e),
                  "ERROR in\naction number 1\nof Alarm Event for alarm 4\nfor object <undefined>:\n\n\n"
                  "index 7 out of range\n");
        // The exception struct's other members, with no game code running.
        ASSERT_TRUE(XQQELException_IsStruct(&e.Value()));
        // Reading obj is valid only because the assertion above has established that the value
        // holds a struct.
        CManagedObject* exception = e.Value().obj;
        RValue member;
        JS_GetProperty(exception, &member, "message");
        EXPECT_STREQ(RValue_GetText(&member), "index 7 out of range");
        JS_GetProperty(exception, &member, "script");
        EXPECT_STREQ(RValue_GetText(&member), "unknown");
        JS_GetProperty(exception, &member, "line");
        EXPECT_EQ(member.kind, static_cast<uint32_t>(VALUE_REAL));
        // A line of -1 stands for no known line, just as the script name falls back to "unknown"
        // and the stack trace to an empty array.
        EXPECT_EQ(member.val, -1.0);
        JS_GetProperty(exception, &member, "stacktrace");
        ASSERT_EQ(member.kind, static_cast<uint32_t>(VALUE_ARRAY));
        EXPECT_EQ(member.arr->length, 0);
    }
    // A raised error is for game code to catch: nothing is shown and the game goes on.
    EXPECT_FALSE(g_ErrorState.occurred);
    EXPECT_EQ(RoomChangeCode, kRoomChange_None);
    EXPECT_TRUE(player.texts.empty());
}

TEST_F(ErrorTest, LongMessagesAreCutWithoutSplittingCharacters) {
    LoadCode();
    // 600 two-byte characters: the cut falls inside one at byte 1023.
    std::string longText;
    // Each character takes two bytes, 1200 in all. Byte counts at character ends are even, so a
    // cut at 1023 would keep half of the 512th character; backing up to 1022 keeps 511 whole ones.
    for (int i = 0; i < 600; ++i) longText += "\xC3\xA9";
    try {
        ReportRuntimeError("%s", longText.c_str());
        FAIL() << "the error was not raised";
    } catch (const XQQELException& e) {
        const std::string text = LongMessageOf(e);
        // Nothing in the header contains this character, so its first occurrence is where the
        // message starts, and the next line break is where the cut message ends.
        const size_t start = text.find("\xC3\xA9");
        ASSERT_NE(start, std::string::npos);
        const size_t end = text.find('\n', start);
        EXPECT_EQ(end - start, 1022u);
    }
}

// One event as the globals describe it, and the whole header expected for it. The action counts
// from 0, so an action of 2 is printed as "action number 3". The shader stage matters for type -1
// alone, where 0 is the vertex and 1 the fragment shader.
struct HeaderCase {
    int32_t type;
    int32_t number;
    int32_t action;
    uint8_t shaderStage;
    const char* expected;
};

TEST_F(ErrorTest, HeaderNamesTheEventWithoutRunningCode) {
    // Several types pick their wording by number: type 7 gives "User Defined 2" for 12 but "Async
    // Event: HTTP" for 62. Types -2 and -1 print a FATAL ERROR header with no action or object and
    // end with an extra line break, and 100000 names a time line and its step. Type 12 has no name
    // and falls back to <Unknown Event>.
    static const HeaderCase kCases[] = {
        {0, 0, 0, 0, "ERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\nboom\n"},
        {1, 0, 2, 0, "ERROR in\naction number 3\nof Destroy Event\nfor object <undefined>:\n\n\nboom\n"},
        {3, 1, 0, 0, "ERROR in\naction number 1\nof  Step Event1\nfor object <undefined>:\n\n\nboom\n"},
        {4, 3, 0, 0, "ERROR in\naction number 1\nof Collision Event with <undefined>\nfor object <undefined>:\n\n\nboom\n"},
        {5, 65, 0, 0, "ERROR in\naction number 1\nof Keyboard Event for A-key Key\nfor object <undefined>:\n\n\nboom\n"},
        {6, 60, 0, 0, "ERROR in\naction number 1\nof Mouse Event for Mouse Wheel Up\nfor object <undefined>:\n\n\nboom\n"},
        {6, 23, 0, 0, "ERROR in\naction number 1\nof Mouse Event for Joystick 1 Button 3\nfor object <undefined>:\n\n\nboom\n"},
        {7, 12, 0, 0, "ERROR in\naction number 1\nof Other Event: User Defined 2\nfor object <undefined>:\n\n\nboom\n"},
        {7, 62, 0, 0, "ERROR in\naction number 1\nof Async Event: HTTP\nfor object <undefined>:\n\n\nboom\n"},
        {8, 0, 0, 0, "ERROR in\naction number 1\nof Draw Event\nfor object <undefined>:\n\n\nboom\n"},
        {9, 112, 0, 0, "ERROR in\naction number 1\nof Key Press Event for F1 Key\nfor object <undefined>:\n\n\nboom\n"},
        {10, 32, 0, 0, "ERROR in\naction number 1\nof Key Release Event for <Space> Key\nfor object <undefined>:\n\n\nboom\n"},
        {14, 0, 0, 0, "ERROR in\naction number 1\nof PreCreate Event\nfor object <undefined>:\n\n\nboom\n"},
        {12, 0, 0, 0, "ERROR in\naction number 1\nof <Unknown Event>\nfor object <undefined>:\n\n\nboom\n"},
        {-2, 0, 0, 0, "FATAL ERROR in Room Creation Code for room <undefined>\n\n\nboom\n\n"},
        {-1, 0, 0, 0, "FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_glow\n\n\nboom\n\n"},
        {-1, 0, 0, 1, "FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_glow\n\n\nboom\n\n"},
        {100000, 30, 0, 0, "ERROR in\naction number 1\nat time step30\nof time line <undefined>:\n\n\nboom\n"},
    };
    for (const HeaderCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "event type " << c.type << ", number " << c.number);
        Event_CurrentType = c.type;
        Event_CurrentNumber = c.number;
        Event_CurrentAction = c.action;
        // The shader name is set in every case, which also shows that the other headers don't pick
        // it up.
        Error_SetRuntimeContext("sh_glow", c.shaderStage);
        ErrorReport report;
        Error_BuildReport("boom", &report);
        EXPECT_STREQ(report.longMessage, c.expected);
        EXPECT_STREQ(report.script, "unknown");
        EXPECT_EQ(report.stackLineCount, 0);
        // The report owns its texts, so each build is paired with a free. The checks before it are
        // EXPECTs, which go on after a failure and so still reach it.
        Error_FreeReport(&report);
    }
}

// Between events (the frame's own work, a time source's callback) no event object is set, and
// the event type left from the last event names nothing: the header says no event ran.
TEST_F(ErrorTest, WithoutAnEventTheHeaderClaimsNone) {
    // With an object set, these types would be named Create, Step and Draw, so a header that
    // trusted the type alone would fail here.
    for (int32_t type : {0, 3, 8}) {
        SCOPED_TRACE(type);
        Event_CurrentType = type;
        Event_CurrentObject = -1;
        ErrorReport report;
        Error_BuildReport("boom", &report);
        EXPECT_STREQ(report.longMessage, "ERROR in\naction number 1\nof <Unknown Event>\nfor object <undefined>:\n\n\nboom\n");
        Error_FreeReport(&report);
    }
}

// A stand-in for running code: an alarm handler's code called from a script called from a step
// event's code in an outer context.
VMCodeLocation g_location;
// Entries run from the innermost call outwards. The last member is true on the entry that begins a
// context, as on scr_helper and on the outer context's Draw_4 in the third case.
std::vector<VMStackEntry> g_stack;
// Returning true tells the report that code is running, which turns on the location line and the
// action number taken from the code's name.
bool FakeLocation(VMCodeLocation* out) {
    *out = g_location;
    return true;
}
void FakeStack(void (*visitor)(void*, const VMStackEntry&), void* userData) {
    for (const VMStackEntry& entry : g_stack) visitor(userData, entry);
}

// The action number comes from the end of the outermost entry name in the running context. In the
// third case that is Step_2, giving 2, not 11 from the alarm between or 4 from the outer context.
// With an empty stack the location's own name serves, so Alarm_11 gives 11.
TEST_F(ErrorTest, RunningCodeGivesLocationStackAndActionNumber) {
    struct Case {
        VMCodeLocation location;
        std::vector<VMStackEntry> stack;
        int32_t actionNumber;
        const char* locationLine;
        std::vector<std::string> stackLines;
    };
    // The location line prefers the second name where there is one (scr_helper), while
    // report.script keeps the entry name. A line of -1 drops both the line number and the source
    // text. In the first case the source text is in the location line and is left out of the stack
    // line.
    const Case kCases[] = {
        {{"qel_Object_obj_player_Create_0", nullptr, 12, "x = y / 0;"},
         {{"qel_Object_obj_player_Create_0", 12, "x = y / 0;", true}},
         0,
         "\n at qel_Object_obj_player_Create_0 (line 12) - x = y / 0;\n",
         {"qel_Object_obj_player_Create_0 (line 12)"}},
        {{"qel_Object_obj_door_Alarm_11", nullptr, -1, nullptr}, {}, 11, "\nat qel_Object_obj_door_Alarm_11\n", {}},
        {{"gml_script_helper", "scr_helper", 5, "return a[9];"},
         {{"scr_helper", 5, nullptr, true},
          {"qel_Object_obj_door_Alarm_11", 8, "scr_helper();", false},
          {"qel_Object_obj_wall_Step_2", -1, nullptr, false},
          {"qel_Object_obj_hud_Draw_4", 3, nullptr, true}},
         2,
         "\n at scr_helper (line 5) - return a[9];\n",
         {"scr_helper (line 5)", "qel_Object_obj_door_Alarm_11 (line 8) - scr_helper();", "qel_Object_obj_wall_Step_2",
          "qel_Object_obj_hud_Draw_4 (line 3)"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.location.entryName);
        g_location = c.location;
        g_stack = c.stack;
        ErrorReport report;
        Error_BuildReportFrom("boom", ErrorCodeSource{FakeLocation, FakeStack}, &report);
        EXPECT_EQ(report.actionNumber, c.actionNumber);
        const std::string header = "ERROR in\naction number " + std::to_string(c.actionNumber) +
                                   "\nof Create Event\nfor object <undefined>:\n\n\nboom";
        EXPECT_EQ(report.longMessage, header + c.locationLine);
        EXPECT_STREQ(report.script, c.location.entryName);
        EXPECT_EQ(report.line, c.location.line);
        // Copied into strings so that the comparison is by content, not by pointer.
        std::vector<std::string> lines(report.stackLines, report.stackLines + report.stackLineCount);
        EXPECT_EQ(lines, c.stackLines);
        Error_FreeReport(&report);
    }
}

TEST_F(ErrorTest, BeforeCodeIsLoadedTheErrorIsShownAndEndsTheGame) {
    Event_CurrentType = 0;
    EXPECT_NO_THROW(ReportRuntimeError("missing %s", "sprite"));
    const std::string longMessage = "ERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\nmissing sprite\n";
    // An assertion, because the next lines index the first caption and text.
    ASSERT_EQ(player.texts.size(), 1u);
    EXPECT_EQ(player.captions[0], "Code Error");
    // The dialog text has the rule on top and \r\n line ends, while the recorded and logged text
    // keeps plain \n.
    EXPECT_EQ(player.texts[0], kRule + "ERROR in\r\naction number 1\r\nof Create Event\r\nfor object <undefined>:\r\n\r\n\r\n"
                                       "missing sprite\r\n");
    EXPECT_EQ(LastErrorText(), longMessage);
    EXPECT_NE(g_log.find("ERROR!!! :: " + longMessage), std::string::npos);
    EXPECT_TRUE(g_ErrorState.occurred);
    EXPECT_TRUE(g_ErrorState.endingAfterError);
    EXPECT_EQ(RoomChangeCode, kRoomChange_EndAfterError);

    // Once the game is ending, later errors are not shown again.
    g_log.clear();
    // The first dialog ran out of scripted answers and so got Abort, which set endingAfterError.
    // This call must therefore neither ask nor log.
    ReportRuntimeError("second");
    EXPECT_EQ(player.texts.size(), 1u);
    EXPECT_EQ(g_log.find("second"), std::string::npos);
}

TEST_F(ErrorTest, WithoutDialogsShowingOnlyLogs) {
    struct Case {
        bool headless;
        bool errorsShown;
        bool quit;
    };
    // Either setting alone is enough to keep the dialog away. With nobody to answer, the quit
    // argument alone decides whether the game ends.
    for (const Case c : {Case{true, true, false}, Case{false, false, false}, Case{true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "headless " << c.headless << ", shown " << c.errorsShown << ", quit "
                                        << c.quit);
        ResetState();
        g_log.clear();
        player = ScriptedPlayer{};
        Run_SetHeadless(c.headless);
        Run_SetErrorsShown(c.errorsShown);
        Error_Show("it broke", c.quit);
        EXPECT_TRUE(player.texts.empty());
        EXPECT_NE(g_log.find("ERROR!!! :: it broke\n"), std::string::npos);
        EXPECT_TRUE(g_ErrorState.occurred);
        EXPECT_EQ(LastErrorText(), "it broke");
        EXPECT_EQ(RoomChangeCode, c.quit ? kRoomChange_EndAfterError : kRoomChange_None);
    }
}

TEST_F(ErrorTest, DialogAnswerDecidesTheEnd) {
    struct Case {
        bool errorsEndGame;
        int answer;
        bool ends;
    };
    // In the third case the scripted answer is Ignore, yet the game must end, so the option has to
    // override what the answerer returns.
    for (const Case c : {Case{false, Host_Dialogs_AnswerAbort, true}, Case{false, Host_Dialogs_AnswerIgnore, false},
                         // The option takes the choice away: only Abort ends this dialog.
                         Case{true, Host_Dialogs_AnswerIgnore, true}}) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer << ", option " << c.errorsEndGame);
        ResetState();
        player = ScriptedPlayer{{c.answer}, {}, {}};
        Run_SetErrorsEndGame(c.errorsEndGame);
        Error_Show("oops", false);
        ASSERT_EQ(player.texts.size(), 1u);
        EXPECT_EQ(player.texts[0], kRule + "oops");
        EXPECT_EQ(g_ErrorState.endingAfterError, c.ends);
        EXPECT_EQ(RoomChangeCode, c.ends ? kRoomChange_EndAfterError : kRoomChange_None);
        EXPECT_TRUE(g_ErrorState.occurred);
        // The dialog's text exists only while it is open; a pointer left behind would make it look
        // open still.
        EXPECT_EQ(ErrorDialog_GetText(), nullptr);
    }
}

TEST_F(ErrorTest, AnAttachedDebuggerTakesTheErrorInsteadOfTheDialog) {
    DebuggerState.connected = true;
    Error_Show("oops", false);
    // Reset before the checks, since ResetState doesn't cover this global and later tests would
    // get no dialog.
    DebuggerState.connected = false;
    EXPECT_TRUE(player.texts.empty());
    EXPECT_EQ(Debug_ErrorText, nullptr);
    EXPECT_FALSE(g_ErrorState.endingAfterError);
    EXPECT_TRUE(g_ErrorState.occurred);
}

TEST_F(ErrorTest, CopyPutsTheTextOnTheClipboardAndAsksAgain) {
    // The clipboard needs a video driver, and the offscreen one works without a display. The last
    // argument 0 keeps a driver already chosen in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // Copy doesn't close the dialog, so a second answer is needed. Ignore then lets the game go
    // on, which the check on endingAfterError confirms.
    player = ScriptedPlayer{{Host_Dialogs_AnswerCopy, Host_Dialogs_AnswerIgnore}, {}, {}};
    const char* text = "caf\xC3\xA9 failed\n\tat step";
    Error_Show(text, false);
    ASSERT_EQ(player.texts.size(), 2u);
    // A tab becomes seven spaces wherever it stands, here even at the start of a line, and is not
    // aligned to a tab stop.
    const std::string laidOut = kRule + "caf\xC3\xA9 failed\r\n       at step";
    EXPECT_EQ(player.texts[1], laidOut);
    EXPECT_FALSE(g_ErrorState.endingAfterError);
    char* clipboard = SDL_GetClipboardText();
    ASSERT_NE(clipboard, nullptr);
    EXPECT_EQ(std::string(clipboard), laidOut);
    SDL_free(clipboard);
    // Shuts down the video subsystem that the clipboard use brought up, so the next test starts
    // without it.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Clear drops the dialog's text: the box then shows a blank, and Copy has nothing to copy.
TEST_F(ErrorTest, ClearEmptiesTheDialogAndCopyThenDoesNothing) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // Puts known text on the clipboard, so that a Copy that does nothing can be told from one that
    // stores an empty text.
    ASSERT_TRUE(Host_Dialogs_SetClipboardText("before"));
    player = ScriptedPlayer{{Host_Dialogs_AnswerClear, Host_Dialogs_AnswerCopy, Host_Dialogs_AnswerIgnore}, {}, {}};
    Error_Show("oops", false);
    ASSERT_EQ(player.texts.size(), 3u);
    EXPECT_EQ(player.texts[0], kRule + "oops");
    // The box gets one space, not an empty string, once the text is gone, and it still asks again
    // after the Copy.
    EXPECT_EQ(player.texts[1], " ");
    EXPECT_EQ(player.texts[2], " ");
    EXPECT_FALSE(g_ErrorState.endingAfterError);
    char* clipboard = SDL_GetClipboardText();
    ASSERT_NE(clipboard, nullptr);
    EXPECT_EQ(std::string(clipboard), "before");
    SDL_free(clipboard);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A report longer than the box is shown a page at a time; Earlier and Later move by a page less
// two lines, and each page says whether there is more before and after it.
TEST(ErrorDialogPages, LongReportsScrollByPages) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line " + std::to_string(i) + "\r\n";
    // On a page without a line break find gives npos, and substr then returns the whole text.
    auto firstLine = [](const Host_Dialogs_Page& page) { return page.text.substr(0, page.text.find('\n')); };
    // The last line of a page has no line break after it, so a page that isn't empty has one line
    // more than it has breaks.
    auto lineCount = [](const Host_Dialogs_Page& page) {
        return std::count(page.text.begin(), page.text.end(), '\n') + (page.text.empty() ? 0 : 1);
    };
    const Host_Dialogs_Page top = Host_Dialogs_CodeErrorPage(text.c_str(), 0);
    EXPECT_EQ(firstLine(top), "line 0");
    EXPECT_EQ(lineCount(top), Host_Dialogs_PageLines);
    EXPECT_FALSE(top.earlier);
    EXPECT_TRUE(top.later);
    EXPECT_EQ(top.text.find('\r'), std::string::npos);

    const Host_Dialogs_Page next = Host_Dialogs_CodeErrorPage(text.c_str(), Host_Dialogs_PageStep);
    EXPECT_EQ(firstLine(next), "line " + std::to_string(Host_Dialogs_PageStep));
    EXPECT_TRUE(next.earlier);
    EXPECT_TRUE(next.later);

    // This holds while the 100 lines run out on the third page. A change to the page size or step
    // may need another number of lines here.
    const Host_Dialogs_Page last = Host_Dialogs_CodeErrorPage(text.c_str(), 2 * Host_Dialogs_PageStep);
    EXPECT_EQ(firstLine(last), "line " + std::to_string(2 * Host_Dialogs_PageStep));
    EXPECT_TRUE(last.earlier);
    EXPECT_FALSE(last.later);

    // A text that fits the box is shown whole, with nothing to scroll to either way, and its \r is
    // dropped as on the long pages.
    const Host_Dialogs_Page whole = Host_Dialogs_CodeErrorPage("short\r\nreport", 0);
    EXPECT_EQ(whole.text, "short\nreport");
    EXPECT_FALSE(whole.earlier);
    EXPECT_FALSE(whole.later);
}

TEST_F(ErrorTest, DialogLayoutWidensTabsAndUnifiesLineEnds) {
    // Holds the four kinds of line end: \n, \r\n, \n\r and \r. Each must come out as one \r\n, so
    // a pair must not be counted as two breaks.
    Error_ShowDialog("a\tb\nc\r\nd\n\re\rf\n", true);
    // Tabs grow the most: 100 of them would need 700 bytes, more than the 2 * 100 + 256 = 456 the
    // layout holds. One of those is for the terminator, which leaves the 455 checked below.
    std::string longText(100, '\t');
    Error_ShowDialog(longText.c_str(), true);
    ASSERT_EQ(player.texts.size(), 2u);
    EXPECT_EQ(player.texts[0], kRule + "a       b\r\nc\r\nd\r\ne\r\nf\r\n");
    // The layout holds twice the text's length and 256 bytes; the rest is cut.
    EXPECT_LE(player.texts[1].size(), 2 * longText.size() + 255);
    // The beginning must survive, so that the cut falls at the end of the text and not on the
    // rule.
    EXPECT_EQ(player.texts[1].compare(0, kRule.size() + 7, kRule + "       "), 0);
}

// A program that installed no reporter (values alone, no run): an error that would be raised or
// shown is logged and recorded as shown, and the call returns.
TEST_F(ErrorTest, WithoutAReporterErrorsAreLoggedAndReturn) {
    LoadCode();
    ErrorReporter* installed = Errors_GetReporter();
    Errors_SetReporter(nullptr);
    EXPECT_NO_THROW(ReportRuntimeError("index %d out of range", 7));
    Error_Show("it broke", true);
    // The reporter is global, so it is put back before anything is checked.
    Errors_SetReporter(installed);
    EXPECT_NE(g_log.find("ERROR!!! :: index 7 out of range\n"), std::string::npos);
    EXPECT_NE(g_log.find("ERROR!!! :: it broke\n"), std::string::npos);
    EXPECT_EQ(LastErrorText(), "it broke");
    EXPECT_TRUE(g_ErrorState.occurred);
    EXPECT_TRUE(player.texts.empty());
    // Even with the code loaded and quit passed as true, nothing is thrown and no end of the game
    // is requested, since both are the reporter's work.
    EXPECT_EQ(RoomChangeCode, kRoomChange_None);
}

TEST_F(ErrorTest, ErrorsOffTheMainThreadAreLoggedNotRaised) {
    LoadCode();
    // An exception leaving the thread's function would end the whole process, so an error raised
    // here would take the test program down with it.
    std::thread worker([] { ReportRuntimeError("decoder failed on %s", "frame 3"); });
    // The join also makes it valid to read g_log below, as the string has no lock of its own.
    worker.join();
    EXPECT_NE(g_log.find("decoder failed on frame 3"), std::string::npos);
    EXPECT_FALSE(g_ErrorState.flag);
    EXPECT_FALSE(g_ErrorState.occurred);
    EXPECT_TRUE(player.texts.empty());
}

TEST_F(ErrorTest, FatalVMErrors) {
    // Suppressed: the running code is stopped and the caller goes on.
    g_ErrorState.suppressed = true;
    EXPECT_NO_THROW(ReportFatalVMError(nullptr, "stack corrupt"));
    EXPECT_TRUE(g_ErrorState.flag);

    // With the code loaded the error is raised like any other.
    g_ErrorState.suppressed = false;
    LoadCode();
    EXPECT_THROW(ReportFatalVMError(nullptr, "stack corrupt"), XQQELException);
    // Without the tables the next error is shown instead of raised, which is the path that ends
    // the process.
    Variable_FreeNameTables();

    // Shown instead of raised, it ends the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, so the exit doesn't end the test program. Turning the
    // shown errors off inside it keeps the child from asking through a dialog.
    EXPECT_EXIT(
        {
            Run_SetErrorsShown(false);
            ReportFatalVMError(nullptr, "stack corrupt");
        },
        testing::ExitedWithCode(255), "");
}

TEST_F(ErrorTest, CheckedAllocationReportsFailure) {
    // A request for no bytes gives null and is not an error: the code isn't loaded here, so a
    // report would have opened the dialog.
    EXPECT_EQ(Memory_AllocChecked(0), nullptr);
    void* block = Memory_AllocChecked(24);
    ASSERT_NE(block, nullptr);
    // The last of the 24 bytes is 0, as the block comes back cleared.
    EXPECT_EQ(static_cast<unsigned char*>(block)[23], 0);
    MemoryManager::Free(block);

    g_ErrorState.suppressed = true;
    // No allocator can meet this size. While errors are suppressed the caller gets null and has to
    // look at the flag.
    EXPECT_EQ(Memory_AllocChecked(SIZE_MAX), nullptr);
    EXPECT_TRUE(g_ErrorState.flag);

    g_ErrorState.suppressed = false;
    LoadCode();
    try {
        Memory_AllocChecked(SIZE_MAX);
        FAIL() << "the failure was not raised";
    } catch (const XQQELException& e) {
        // The three line breaks in front tie the match to the start of the message, right after
        // the header.
        EXPECT_NE(LongMessageOf(e).find("\n\n\nMemory allocation failed: Attempting to allocate " +
                                     std::to_string(SIZE_MAX) + " bytes\n"),
                  std::string::npos);
    }
}

}  // namespace
