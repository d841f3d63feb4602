/*
 * Checks the runner from the parsing of its arguments up to whole games played inside the test
 * process. The parsing tests fill a RunSettings and look at its fields, and the file tests work on
 * real files in a FileSandbox. The run tests build a game image in memory, hand it to RunGame and
 * judge the exit code, the logged lines and the dialogs that come back. What exists just while a
 * game runs, such as the window's pixels or the audio engine, is sampled in the BeforeFrame
 * callback, which also feeds in key and gamepad input. Settings, environment variables and the
 * installed joystick belong to the whole process, so tests that change them put them back.
 */
#include <algorithm>
// Start-up of the runner: the command line, the files it looks for beside the game, the moving
// of included files, debug messages, and the failures that must end a run with a non-zero code.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/FileSandbox.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"
#include "support/GraphicsFixture.h"
#include "Host/Gpu/Host_Gpu.h"
#include "demo/DemoBuild.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_String.h"
#include "Files/Runner/Run_CommandLine.h"
#include "Files/Run/Run_Main.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Runner/Morrowbox.h"
#include "Files/Runner/Runner_Load.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Host/Gpu/Host_Gpu.h"
#include "Host/Gpu/Host_GpuFake.h"
#include "Host/Joystick/Host_Joystick.h"
#include "Host/Window/Host_Window.h"
#include "Host/Window/Host_WindowFake.h"
#include "Host/Joystick/Host_JoystickFake.h"

namespace fs = std::filesystem;

namespace {

// ---- Command line ----

class CommandLineTest : public testing::Test {
protected:
    // RunSettings_HandDown passes settings to state outside this fixture, which Run_IsHeadless and
    // Run_GetErrorsShown then read. Resetting on both sides keeps a headless test from being seen
    // by the next one, and keeps earlier tests from being seen here.
    void SetUp() override { RunSettings_ResetAll(); }
    void TearDown() override { RunSettings_ResetAll(); }

    // Puts a program name in front, as a real argv has one, so cases list just the options. The
    // list is taken by value, so the insertion does not reach the caller's copy. The settings are
    // not cleared here: a second Parse works on top of the first, which the test of kept switches
    // relies on.
    void Parse(std::vector<const char*> args, bool dataWinBeside = false) {
        args.insert(args.begin(), "runner");
        line.SetFromArgv(static_cast<int>(args.size()), args.data());
        Runner_ParseCommandLine(line, &settings, dataWinBeside);
    }
    // Takes the text as it stands, with no program name added. A braced list holding a single
    // string would also choose this overload, because it converts straight to a const char*; pass
    // a vector, or the second argument, to get the other one.
    void Parse(const char* text) {
        line.Set(text);
        Runner_ParseCommandLine(line, &settings, false);
    }

    CommandLine line;
    RunSettings settings;
};

// One row of the option table. The check is a function and not an expected value, because rows
// look at different fields and some need several at once.
struct OptionCase {
    const char* name;
    std::vector<const char*> args;
    std::function<bool(const RunSettings&)> holds;
};

// The overlay flags add up bit by bit: -debug gives 0x40000002, -audiodebug alone gives
// 0x40000010, and the two together give 0x40000012. Order counts for -debug: before -game it takes
// effect, after it the setting stays off.
TEST_F(CommandLineTest, EachOptionSetsItsSetting) {
    const std::vector<OptionCase> cases = {
        {"game with a blank inside one argument", {"-game", "/x/my game.win"},
         [](const RunSettings& s) { return s.gameGiven && s.gameFile == "/x/my game.win"; }},
        {"game as the last token is an empty name", {"-game"},
         [](const RunSettings& s) { return s.gameGiven && s.gameFile.empty(); }},
        {"debug before game", {"-debug", "-game", "g.win"},
         [](const RunSettings& s) {
             return s.debug && s.debugOverlayFlags == 0x40000002u && s.debugOverlayCollapsed == 0x40000002u;
         }},
        {"debug then audiodebug keeps the overlay open", {"-debug", "-audiodebug"},
         [](const RunSettings& s) { return s.debugOverlayFlags == 0x40000012u; }},
        {"debug after game does nothing", {"-game", "g.win", "-debug"}, [](const RunSettings& s) { return !s.debug; }},
        {"monitor number", {"-monitor", "2"}, [](const RunSettings& s) { return s.monitor == 2; }},
        {"monitor span", {"-monitor", "span"}, [](const RunSettings& s) { return s.monitor == kMonitor_Span; }},
        {"monitor main", {"-monitor", "main"}, [](const RunSettings& s) { return s.monitor == kMonitor_Main; }},
        {"monitor without digits", {"-monitor", "left"}, [](const RunSettings& s) { return s.monitor == 0; }},
        {"novb", {"-novb"}, [](const RunSettings& s) { return s.vertexBufferMethodGiven; }},
        {"multivb", {"-multivb"}, [](const RunSettings& s) { return s.vertexBufferMethodGiven; }},
        {"noaudio", {"-noaudio"}, [](const RunSettings& s) { return !s.audio; }},
        {"inawindow", {"-inawindow"}, [](const RunSettings& s) { return !s.fullscreenAllowed; }},
        {"ext", {"-ext"}, [](const RunSettings& s) { return !s.extensionsCalled; }},
        {"oldexec", {"-oldexec"}, [](const RunSettings& s) { return !s.newExecutor; }},
        {"sleepmargin with leading blanks", {"-sleepmargin", "  4ms"},
         [](const RunSettings& s) { return s.sleepMarginGiven && s.sleepMargin == 4; }},
        {"profiledump takes two arguments", {"-profiledump", "prof.txt", "30", "-noaudio"},
         [](const RunSettings& s) {
             // The trailing -noaudio shows where parsing goes on: after the file name and the
             // frame count have both been consumed. Had the option taken one argument or three,
             // the frame count or the audio setting would differ.
             return s.profileDump && s.profileDumpFile == "prof.txt" && s.profileDumpFrames == 30 && !s.audio;
         }},
        {"exit", {"-exit", "next.win"}, [](const RunSettings& s) { return s.exitGameFile == "next.win"; }},
        {"record", {"-record", "in.rec"}, [](const RunSettings& s) { return s.recordInput && s.recordFile == "in.rec"; }},
        {"playback", {"-playback", "in.rec"},
         [](const RunSettings& s) { return s.playbackInput && s.playbackFile == "in.rec"; }},
        {"fullminidump", {"-fullminidump", "-minidumpdir", "/d"},
         [](const RunSettings& s) { return s.crashDumps && s.fullCrashDumps && s.minidumpDirectory == "/d"; }},
        {"audiodebug adds its window", {"-audiodebug"},
         [](const RunSettings& s) { return s.debugOverlayFlags == 0x40000010u; }},
        {"an option's argument is taken whatever it is", {"-dir", "-noaudio"},
         [](const RunSettings& s) { return s.directory == "-noaudio" && s.audio; }},
        {"options are case-sensitive", {"-NOAUDIO"}, [](const RunSettings& s) { return s.audio; }},
        {"store build", {"-steam"}, [](const RunSettings& s) { return s.storeBuild; }},
        {"accepted without effect", {"-software", "-intel", "-vanillaGFX", "-runTest"},
         [](const RunSettings& s) { return s.audio && !s.gameGiven; }},
    };
    // Fresh settings for each row matter, since some switches survive a parse and would otherwise
    // leak from one row into the next. The trace puts the row's name into a failure, which would
    // else show just the shared line below.
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        settings = RunSettings{};
        Parse(c.args);
        EXPECT_TRUE(c.holds(settings));
    }
}

// The same lone option turns debug on in the table's rows, where no data.win stands beside the
// runner; the flag passed here is the one thing that changes the result.
TEST_F(CommandLineTest, DebugIsIgnoredWhenDataWinStandsBesideTheRunner) {
    Parse({"-debug"}, true);
    EXPECT_FALSE(settings.debug);
}

TEST_F(CommandLineTest, HeadlessAndNoErrorsReachTheirOwners) {
    Parse({"-headless", "-noerrors"});
    EXPECT_FALSE(Run_IsHeadless()) << "the parse only fills the settings";
    // A chained game's pass hands down only what every parse sets again.
    RunSettings_HandDown(settings, false);
    // With false as the second argument, headless and the error switch are held back although the
    // settings carry both. The call with true below passes them on, so the pair shows that the
    // argument decides, not the settings.
    EXPECT_FALSE(Run_IsHeadless());
    EXPECT_TRUE(Run_GetErrorsShown());
    RunSettings_HandDown(settings, true);
    EXPECT_TRUE(Run_IsHeadless());
    EXPECT_FALSE(Run_GetErrorsShown());
    // No dump option was given, so these are the defaults: crash dumps are on, in their smaller
    // form, and it takes -fullminidump to ask for the full one.
    EXPECT_TRUE(settings.crashDumps);
    EXPECT_FALSE(settings.fullCrashDumps);
}

// Both parses fill the same settings object without a reset between them, as a game change does.
// -noaudio is in the group each parse sets back, so sound returns; -trace is not, so it stays on.
TEST_F(CommandLineTest, SwitchesResetByEachParseAndKeptOnes) {
    Parse({"-noaudio", "-trace", "-game", "a.win"});
    ASSERT_FALSE(settings.audio);
    // A game change's command line: the reset group comes back, the rest stays.
    Parse("-game \"b.win\"");
    EXPECT_TRUE(settings.audio);
    EXPECT_TRUE(settings.trace);
    EXPECT_EQ(settings.gameFile, "b.win");
}

TEST_F(CommandLineTest, TextCommandLineHonoursQuotes) {
    Parse("runner -game \"C:/My Games/g.win\" -noaudio");
    EXPECT_EQ(settings.gameFile, "C:/My Games/g.win");
    EXPECT_FALSE(settings.audio);

    // Without quotes the blank ends the file name, so "C:/My Games/g.win" yields "C:/My" and the
    // rest becomes a separate token. The settings are cleared first so that the name from the
    // quoted parse cannot be mistaken for this one.
    settings = RunSettings{};
    Parse("runner -game C:/My Games/g.win");
    EXPECT_EQ(settings.gameFile, "C:/My");
}

TEST_F(CommandLineTest, NonAsciiBytesStayInsideTheirToken) {
    Parse("-game sp\xC3\xA4l.win");
    EXPECT_EQ(settings.gameFile, "sp\xC3\xA4l.win");
    std::string token;
    // The returned position is where the next call must continue in the same text. Leading blanks
    // are skipped, and quotes group characters without ending the token: "a b" followed directly
    // by c and the two bytes of one letter comes out as one token, with the quotes gone.
    size_t at = CommandLine_NextToken(0, "  \"a b\"c\xC3\xA4 d", &token);
    EXPECT_EQ(token, "a bc\xC3\xA4");
    CommandLine_NextToken(at, "  \"a b\"c\xC3\xA4 d", &token);
    EXPECT_EQ(token, "d");
}

// There are 122 tokens: the program name, t0 to t119 and -noaudio. The stored list stops at 100,
// so index 0 is the program name, t0 sits at index 1 and index 99 holds t98. The limit applies to
// the stored list, not to which options take effect.
TEST_F(CommandLineTest, ArgumentListKeepsAHundredTokensInOrder) {
    std::vector<std::string> storage;
    // The strings are all in place before any c_str pointer is taken. Taking pointers while the
    // vector still grows could leave them dangling when it moves its strings.
    for (int i = 0; i < 120; ++i) storage.push_back("t" + std::to_string(i));
    std::vector<const char*> args;
    for (const std::string& s : storage) args.push_back(s.c_str());
    args.push_back("-noaudio");  // past the hundredth token: still acted on
    Parse(args);
    ASSERT_EQ(settings.arguments.size(), static_cast<size_t>(kCommandLine_MaxArguments));
    EXPECT_EQ(settings.arguments[0], "runner");
    EXPECT_EQ(settings.arguments[99], "t98");
    EXPECT_FALSE(settings.audio);
}

// Leading blanks are skipped and reading stops at the first character that is no digit, so "  7x"
// gives 7. Text with no leading number gives 0, and a number too big for 32 bits is held at
// INT32_MAX instead of wrapping.
TEST(CommandLineNumbers, ReadLikeTheCLibrary) {
    const std::pair<const char*, int32_t> cases[] = {
        {"12", 12}, {"  7x", 7}, {"x7", 0}, {"", 0}, {"-3", -3}, {"99999999999", INT32_MAX},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(CommandLine_ReadInt(text), value) << text;
}

// ---- Files beside the game ----

TEST(RunnerFiles, NamesAreFoundWhateverTheirCase) {
    // DATA.WIN and data.win have to exist side by side further down, so this test needs a file
    // system that tells upper from lower case.
    mbtest::FileSandbox box;
    mbtest::FileSandbox::Write(box.Game() + "DATA.WIN", "x");
    mbtest::FileSandbox::Write(box.Game() + "Options.Ini", "x");
    EXPECT_EQ(Runner_FindFileNoCase(box.Game(), "data.win"), box.Game() + "DATA.WIN");
    EXPECT_EQ(Runner_FindFileNoCase(box.Game(), "options.ini"), box.Game() + "Options.Ini");
    // A name that is not there gives an empty string, which callers can tell from any real path.
    EXPECT_EQ(Runner_FindFileNoCase(box.Game(), "splash.png"), "");
    // The exact name wins over another spelling.
    mbtest::FileSandbox::Write(box.Game() + "data.win", "y");
    EXPECT_EQ(Runner_FindFileNoCase(box.Game(), "data.win"), box.Game() + "data.win");
    // A folder of that name is no file.
    fs::create_directories(box.Game() + "Splash.PNG");
    EXPECT_EQ(Runner_FindFileNoCase(box.Game(), "splash.png"), "");
}

TEST(RunnerFiles, IncludedFilesMoveIntoTheirFolders) {
    mbtest::FileSandbox box;
    const std::string g = box.Game();
    mbtest::FileSandbox::Write(g + "outer@inner@file.txt", "deep");
    mbtest::FileSandbox::Write(g + "plain.txt", "plain");
    EXPECT_EQ(Runner_RelocateIncludedFiles(g.c_str()), 1);
    EXPECT_EQ(mbtest::FileSandbox::Read(g + "outer/inner/file.txt"), "deep");
    EXPECT_FALSE(fs::exists(g + "outer@inner@file.txt"));
    EXPECT_TRUE(fs::exists(g + "plain.txt"));
}

TEST(RunnerFiles, IncludedFilesThatWouldLeaveTheFolderOrOverwriteStay) {
    mbtest::FileSandbox box;
    const std::string g = box.Game();
    // With @ read as a separator, these become /abs.txt, a name ending in a separator, a path with
    // an empty folder in it, ../up.txt, a path that enters a folder and then climbs two levels,
    // and ./here.txt. A check for a leading dot-dot alone would let the fifth one through.
    const std::vector<std::string> refused = {"@abs.txt", "trail@", "a@@b.txt", "..@up.txt", "a@..@..@up.txt",
                                              ".@here.txt"};
    for (const std::string& name : refused) mbtest::FileSandbox::Write(g + name, "x");
    // The target exists: never overwritten.
    mbtest::FileSandbox::Write(g + "dir/kept.txt", "original");
    mbtest::FileSandbox::Write(g + "dir@kept.txt", "new");
    // Read-only and hidden files and folders stay where they are.
    mbtest::FileSandbox::Write(g + "ro@file.txt", "x");
    chmod((g + "ro@file.txt").c_str(), 0444);
    mbtest::FileSandbox::Write(g + ".hidden@file.txt", "x");
    fs::create_directories(g + "folder@name");

    // None of the files prepared above may move, so the count must be exactly 0; the checks after
    // it show that each one is still in its place.
    EXPECT_EQ(Runner_RelocateIncludedFiles(g.c_str()), 0);
    for (const std::string& name : refused) EXPECT_TRUE(fs::exists(g + name)) << name;
    EXPECT_EQ(mbtest::FileSandbox::Read(g + "dir/kept.txt"), "original");
    EXPECT_TRUE(fs::exists(g + "dir@kept.txt"));
    // A refused file must not leave an empty target folder behind either, so the refusal has to
    // come before any folder is made.
    EXPECT_FALSE(fs::exists(g + "ro"));
    EXPECT_FALSE(fs::exists(g + ".hidden"));
    EXPECT_TRUE(fs::is_directory(g + "folder@name"));
    EXPECT_FALSE(fs::exists(box.root + "/up.txt"));
    // The root folder of the machine may hold an abs.txt of its own. Just one with this test's
    // content would show that the file had escaped.
    EXPECT_FALSE(fs::exists("/abs.txt") && mbtest::FileSandbox::Read("/abs.txt") == "x");
    chmod((g + "ro@file.txt").c_str(), 0644);
}

TEST(RunnerFiles, IncludedFilesDoNotFollowALinkOutOfTheFolder) {
    mbtest::FileSandbox box;
    const std::string g = box.Game();
    fs::create_directories(box.root + "/elsewhere");
    // The target link/file.txt looks harmless as text, since it has no dot-dot and no leading
    // separator. Refusing it takes a look at what the folder on disk is, because the link leads
    // out of the game's folder.
    fs::create_directory_symlink(box.root + "/elsewhere", g + "link");
    mbtest::FileSandbox::Write(g + "link@file.txt", "x");
    EXPECT_EQ(Runner_RelocateIncludedFiles(g.c_str()), 0);
    EXPECT_FALSE(fs::exists(box.root + "/elsewhere/file.txt"));
}

// ---- Debug messages ----

std::string FormatOf(const char* format, std::vector<const char*> values) {
    return String_FormatPlaceholders(format, values);
}

TEST(DebugMessageFormat, PlaceholdersAreFilledOnce) {
    EXPECT_EQ(FormatOf("{0} and {1}", {"a", "b"}), "a and b");
    EXPECT_EQ(FormatOf("{1}{0}{1}", {"x", "y"}), "yxy");
    // A brace that names no value stays as written.
    EXPECT_EQ(FormatOf("{5} {a} { 0}", {"v"}), "{5} {a} { 0}");
    // "{1}" does not match inside "{10}".
    EXPECT_EQ(FormatOf("{10}", {"a", "b"}), "{10}");
    // An inserted value is not scanned again.
    EXPECT_EQ(FormatOf("{0}{1}", {"{1}", "z"}), "{1}z");
    // The literals are split before the digit 1 because a hexadecimal escape takes in every hex
    // digit that follows: written in one piece, the 1 would become part of the escape and not the
    // inserted value.
    EXPECT_EQ(FormatOf("\xC3\xA4{0}\xE2\x82\xAC{0}", {"1"}), "\xC3\xA4" "1\xE2\x82\xAC" "1");
    EXPECT_EQ(FormatOf("no values {0}", {}), "no values {0}");
    // A null format gives an empty string, even with values to insert.
    EXPECT_EQ(FormatOf(nullptr, {"a"}), "");
}

// Calls the debug message functions straight through the function table, with no game loaded, and
// reads what they print from the captured log.
class DebugMessageTest : public testing::Test {
protected:
    void SetUp() override {
        // The function table belongs to the process, and another test may have filled it already.
        // Registering just when the lookup fails avoids doing it twice, and the second lookup then
        // fetches the new index.
        if (!Function_Find("show_debug_message", &plain)) {
            Function_Misc_Register();
            Function_Find("show_debug_message", &plain);
        }
        Function_Find("show_debug_message_ext", &ext);
        mbtest::LogCapture::Lines().clear();
    }
    // Takes over its arguments: each value is freed after the call, so a caller must not free what
    // it put in the list. The two null pointers mean that no instance stands behind the call,
    // which does for functions that just print.
    void Call(int32_t index, std::vector<RValue> args) {
        const char* name;
        BuiltinFn fn;
        int32_t argc;
        Function_GetEntry(index, &name, &fn, &argc);
        RValue result;
        RValue_SetUndefined(&result);
        fn(result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
        for (RValue& a : args) RValue_Free(&a);
    }
    static RValue Str(const char* text) {
        RValue v;
        RValue_SetUndefined(&v);
        RValue_SetString(&v, text);
        return v;
    }
    static RValue Num(double d) {
        RValue v;
        v.val = d;
        v.flags = 0;
        v.kind = VALUE_REAL;
        return v;
    }
    // Joins the captured pieces before cutting them at newlines, because one message can arrive in
    // several pieces. "5\n1.5" and "0\n" therefore give the lines "5" and "1.50". Text after the
    // last newline is kept as a line of its own.
    std::vector<std::string> Lines() const {
        std::string all;
        for (const std::string& l : mbtest::LogCapture::Lines()) all += l;
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i] == '\n') {
                out.push_back(all.substr(start, i - start));
                start = i + 1;
            }
        if (start < all.size()) out.push_back(all.substr(start));
        return out;
    }
    int32_t plain = -1;
    int32_t ext = -1;
    mbtest::LogCapture capture;
};

// A whole number prints without decimals and 1.5 prints with two. A lone string is printed as it
// stands, braces included; it is treated as a format when values follow it. The ext function takes
// the same values from an array.
TEST_F(DebugMessageTest, ValuesAndFormatsBecomeOneLineEach) {
    Call(plain, {Num(5)});
    Call(plain, {Num(1.5)});
    Call(plain, {Str("{0} braces kept")});
    Call(plain, {Str("{0} of {1}"), Num(3), Str("four")});
    RValue array;
    array.flags = 0;
    array.kind = VALUE_ARRAY;
    array.arr = RefArray_Create();
    RValue three = Num(3), four = Str("four");
    Array_SetElement(&array, &three, nullptr, 0);
    Array_SetElement(&array, &four, nullptr, 1);
    // The array keeps its own hold on the string, so the local value can be released before the
    // call; the expected "3 of four" relies on that. The array itself is not freed here, because
    // Call does it.
    RValue_Free(&four);
    Call(ext, {Str("{0} of {1}"), array});
    EXPECT_EQ(Lines(), (std::vector<std::string>{"5", "1.50", "{0} braces kept", "3 of four", "3 of four"}));
}

// 2500 characters go out as 1023, 1023 and 454, and the newline comes with the last piece alone. A
// newline after every piece would break one message into three lines.
TEST_F(DebugMessageTest, LongTextsGoOutInPieces) {
    const std::string text(2500, 'x');
    DebugOutput_PrintText(text.c_str());
    const std::vector<std::string>& raw = mbtest::LogCapture::Lines();
    ASSERT_EQ(raw.size(), 3u);
    EXPECT_EQ(raw[0].size(), 1023u);
    EXPECT_EQ(raw[1].size(), 1023u);
    EXPECT_EQ(raw[2], std::string(454, 'x') + "\n");
}

// ---- Whole runs that must fail ----

TEST(StartUpFailures, EndWithANonZeroExitCode) {
    // A missing file: the player is told, the run ends with 1.
    mbtest::GameRunResult missing = mbtest::RunWithArguments({"-game", "/nonexistent/none.win"}, mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(missing.exitCode, 1);
    // The check must stop the test here, because the next line reads the first dialog.
    ASSERT_FALSE(missing.dialogs.empty());
    EXPECT_NE(missing.dialogs[0].find("Unable to find game!!: /nonexistent/none.win"), std::string::npos);

    // No game named at all.
    mbtest::GameRunResult none = mbtest::RunWithArguments({"-noaudio"}, mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(none.exitCode, 1);

    // A damaged file: the FORM length disagrees with the file.
    mbtest::GameDataWriter w;
    w.Gen8().roomOrder = {0};
    std::vector<uint8_t> image = w.Build();
    // Offset 4 holds the FORM length, which counts the bytes after the eight-byte header. Writing
    // the full size there makes it eight too large, while the rest of the image stays as it was
    // built.
    mbtest::PutU32(image, 4, static_cast<uint32_t>(image.size()));
    mbtest::GameRunResult damaged = mbtest::RunGame(image, mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(damaged.exitCode, 1);
    EXPECT_FALSE(damaged.Logged("Entering main loop."));
}

TEST(StartUpFailures, AGameWithoutRoomsEndsWithANonZeroExitCode) {
    // The image is framed correctly and holds no rooms, so the failure comes from having nowhere
    // to start and not from a damaged file. The test asks for any non-zero code and leaves the
    // exact one open.
    mbtest::GameDataWriter w;
    std::vector<uint8_t> image = w.Build();
    mbtest::GameRunResult r = mbtest::RunGame(image, mbtest::GameRunOptions().Frames(3).NoWindow());
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(r.Logged("Entering main loop."));
}

// The global initialisation code runs while the game is prepared: show_debug_message works there
// before any room exists, and options.ini beside the game is read whatever the case of its name.
TEST(StartUpRuns, GlobalCodeWritesDebugMessagesAndOptionsIniIsFoundWhateverItsCase) {
    mbtest::GameDataWriter w;
    // Arguments are pushed last to first, so the format goes on the stack last and becomes the
    // first argument. {0} is then 2 and {1} is "two", which gives "> 2 + two".
    const int code = w.AddCode("gml_GlobalScript_init", mbtest::AssembleOrFail(R"(
        push.s "two"
        conv.s.v
        push.i 2
        conv.i.v
        push.s "> {0} + {1}"
        conv.s.v
        call.i show_debug_message 3
        popz.v
        push.d 5
        conv.d.v
        call.i show_debug_message 1
        popz.v
        exit.i
    )", &w.Strings()));
    w.AddGlobalInit(code);
    const std::vector<uint8_t> image = w.Build();
    mbtest::GameRunResult r = mbtest::RunGame(
        image, mbtest::GameRunOptions().Frames(0).NoWindow().File("OPTIONS.INI", "[DEFAULT]\nTrace=1\n"));
    EXPECT_EQ(r.DebugMessages("> "), (std::vector<std::string>{"> 2 + two"}));
    EXPECT_TRUE(r.Logged("Script_Prepare()"));
    // Trace from the ini file logs every code entry that runs.
    EXPECT_TRUE(r.Logged("gml_GlobalScript_init"));
    // The second message, 5, lacks the "> " mark and so is not in the filtered list above. It is
    // found as the line right after the first message, which also shows that the two came out in
    // order; the end is checked before each access.
    auto it = std::find(r.lines.begin(), r.lines.end(), "> 2 + two");
    ASSERT_NE(it, r.lines.end());
    ASSERT_NE(it + 1, r.lines.end());
    EXPECT_EQ(*(it + 1), "5");
}

// Two rooms: the first says so and moves on, the second says so and ends the game with a code.
std::vector<uint8_t> TwoRoomGame(int32_t exitCode, bool asksForDebugger = false) {
    // The two creation codes do all the work, so the game needs no objects. Room 0 prints and
    // calls room_goto with 1, then room 1 prints and calls game_end with the wanted code, which is
    // spliced into the assembly text as a number.
    mbtest::GameDataWriter w;
    if (asksForDebugger) w.Gen8().debuggerDisabled = 0;
    const int first = w.AddCode("gml_RoomCC_first", mbtest::AssembleOrFail(R"(
        push.s "> first room"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        push.i 1
        conv.i.v
        call.i room_goto 1
        popz.v
        exit.i
    )", &w.Strings()));
    const int second = w.AddCode("gml_RoomCC_second", mbtest::AssembleOrFail(R"(
        push.s "> second room"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        push.i )" + std::to_string(exitCode) + R"(
        conv.i.v
        call.i game_end 1
        popz.v
        exit.i
    )", &w.Strings()));
    mbtest::RoomSpec a;
    a.name = "rm_first";
    a.creationCode = first;
    mbtest::RoomSpec b;
    b.name = "rm_second";
    b.creationCode = second;
    mbtest::AddRoomChunk(w, {a, b});
    w.Gen8().roomOrder = {0, 1};
    return w.Build();
}

TEST(StartUpRuns, AGameRunsThroughItsRoomsAndEndsWithItsExitCode) {
    const std::vector<uint8_t> image = TwoRoomGame(7);
    mbtest::GameRunResult r = mbtest::RunGame(image, mbtest::GameRunOptions().Frames(10));
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> first room", "> second room"}));
    EXPECT_TRUE(r.Logged("Entering main loop."));
    EXPECT_TRUE(r.dialogs.empty());

    // The same process plays a second game from nothing.
    mbtest::GameRunResult again = mbtest::RunGame(TwoRoomGame(3), mbtest::GameRunOptions().Frames(10));
    // A code other than the first game's 7 tells this run's own result from one left over. Equal
    // messages show that the second game began again in its first room.
    EXPECT_EQ(again.exitCode, 3);
    EXPECT_EQ(again.DebugMessages(), r.DebugMessages());
}

// No debugger can connect to this runner: a game built for debugging runs at once instead of
// waiting for one.
TEST(StartUpRuns, AGameThatAsksForTheDebuggerRunsWithoutWaiting) {
    mbtest::GameRunResult r = mbtest::RunGame(TwoRoomGame(5, true), mbtest::GameRunOptions().Frames(10).NoWindow());
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_TRUE(r.Logged("[DbgServer]Failed"));
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> first room", "> second room"}));
}

// The only room has no code, so nothing in the game can end it and the four frames have to. A run
// stopped by its budget counts as a success, hence code 0.
TEST(StartUpRuns, TheFrameBudgetEndsAGameThatDoesNotEndItself) {
    mbtest::GameDataWriter w;
    mbtest::RoomSpec a;
    a.name = "rm_only";
    mbtest::AddRoomChunk(w, {a});
    w.Gen8().roomOrder = {0};
    mbtest::GameRunResult r = mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(4).NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.Logged("Entering main loop."));
}

TEST(StartUpRuns, HeadlessStartsTheGameAndRunsNoFrame) {
    // The counter is compared with its value before the run, not with 0, because games played
    // earlier in this process may already have moved it. The first room's message appears all the
    // same, since its creation code runs as part of the start.
    const int64_t framesBefore = Run_GetFramesRun();
    mbtest::GameRunResult r = mbtest::RunGame(TwoRoomGame(7), mbtest::GameRunOptions().Frames(10).Arg("-headless"));
    EXPECT_EQ(Run_GetFramesRun(), framesBefore);
    EXPECT_TRUE(r.Logged("Entering main loop."));
    ASSERT_FALSE(r.DebugMessages().empty());
    EXPECT_EQ(r.DebugMessages()[0], "> first room");
}

// The first game ends with 2 and the chained one with 5, so the code returned must be the last
// game's. The messages appear twice in one result because both games run inside the same RunGame
// call.
TEST(StartUpRuns, AChainedGameFollowsInTheSamePass) {
    mbtest::FileSandbox box;
    const std::vector<uint8_t> second = TwoRoomGame(5);
    // A quote or a blank in the chained game's path is part of the path.
    for (const char* name : {"/next.win", "/next \"game\" b.win"}) {
        const std::string next = box.root + name;
        mbtest::FileSandbox::Write(next, std::string(second.begin(), second.end()));
        mbtest::GameRunResult r =
            mbtest::RunGame(TwoRoomGame(2), mbtest::GameRunOptions().Frames(10).Arg("-exit").Arg(next).NoWindow());
        EXPECT_EQ(r.DebugMessages(),
                  (std::vector<std::string>{"> first room", "> second room", "> first room", "> second room"}))
            << name;
        EXPECT_EQ(r.exitCode, 5) << name;
    }
}

// ---- The debug-information file ----

struct DebugFile {
    std::vector<uint8_t> bytes;
    // Appends the lowest byte first: 0x11 is written as 11 00 00 00.
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
};

// FORM { DBGI: n = 2 (entry of code 0 is 0, of code 1 is 5), m = 1 offset -> {2 words} }.
DebugFile MakeDebugFile(uint32_t entryOffset, bool goodLength) {
    DebugFile f;
    f.bytes = {'F', 'O', 'R', 'M'};
    // Holds the place of the FORM length, which is patched in below once the size of the file is
    // known.
    f.U32(0);
    f.bytes.insert(f.bytes.end(), {'D', 'B', 'G', 'I'});
    // Twenty bytes: n at offset 16, the two code entries at 20 and 24, m at 28 and the offset at
    // 32. The debug entry that the offset points to follows at 36.
    f.U32(4 + 8 + 4 + 4);
    f.U32(2);
    f.U32(0);
    f.U32(5);
    f.U32(1);
    f.U32(entryOffset);
    f.U32(2);  // the entry: two words, at file offset 36
    f.U32(0x11);
    f.U32(0x22);
    // The file is 48 bytes long, so the right length is 40, leaving out the eight-byte header. The
    // bad variant says 41, one byte more than there is.
    const uint32_t length = static_cast<uint32_t>(f.bytes.size() - 8) + (goodLength ? 0 : 1);
    for (int i = 0; i < 4; ++i) f.bytes[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    return f;
}

TEST(DebugInformation, LineTablesAreFoundOnlyInsideTheFile) {
    // With offset 40 the reader lands one word late and takes 0x11 for the count. Seventeen words
    // need 68 bytes from offset 44, but the file ends at 48, so the entry is refused. The third
    // offset lies just below the 32-bit limit, where a bounds check that adds to it could wrap
    // round to a small number.
    struct Case {
        const char* name;
        uint32_t entryOffset;
        bool goodLength;
        bool walked;
        bool found;
    } cases[] = {
        {"good", 36, true, true, true},
        {"entry past the end", 40, true, true, false},
        {"entry offset far outside", 0xFFFFFFF0u, true, true, false},
        {"framing length wrong: kept, not walked", 36, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mbtest::FileSandbox box;
        // The game is built on the session, so the session is declared first and is destroyed
        // last.
        RunnerSession session;
        RunningGame game(session);
        mbtest::GameDataWriter w;
        const std::vector<uint8_t> image = w.Build();
        mbtest::FileSandbox::Write(box.Game() + "game.win", std::string(image.begin(), image.end()));
        const DebugFile d = MakeDebugFile(c.entryOffset, c.goodLength);
        // The debug file has the game's own name with another extension. Loading is told just the
        // path of game.win and has to find this file beside it.
        mbtest::FileSandbox::Write(box.Game() + "game.xqdebug", std::string(d.bytes.begin(), d.bytes.end()));
        game.gamePath = box.Game() + "game.win";
        ASSERT_TRUE(RunnerLoadGame(game));
        const DebugInfo& info = game.debugInfo;
        EXPECT_NE(info.image, nullptr);
        EXPECT_EQ(info.walked, c.walked);
        uint32_t count = 0;
        const uint8_t* words = nullptr;
        EXPECT_EQ(DebugInfo_LineTable(info, 0, &count, &words), c.found);
        if (c.found) {
            EXPECT_EQ(count, 2u);
            // The pointer is to raw bytes, not to words. Each word takes four bytes with the
            // lowest first, so indexes 0 and 4 are the low bytes of 0x11 and 0x22.
            EXPECT_EQ(words[0], 0x11);
            EXPECT_EQ(words[4], 0x22);
        }
        // Code 1 names debug entry 5 of 1; code 2 is past the list.
        EXPECT_FALSE(DebugInfo_LineTable(info, 1, &count, &words));
        EXPECT_FALSE(DebugInfo_LineTable(info, 2, &count, &words));
        EXPECT_FALSE(DebugInfo_LineTable(info, -1, &count, &words));
    }
}

// ---- The demo ----

#ifdef MB_DEMO_SOURCE
TEST(Demo, PlaysThroughBothRoomsAndEndsItself) {
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(Demo_Build(mbtest::FileSandbox::Read(MB_DEMO_SOURCE), &image, &error)) << error;
    // A run stopped by its frame budget also ends with 0, so the exit code alone does not show
    // that the demo finished. The lines compared below carry that proof.
    mbtest::GameRunResult r = mbtest::RunGame(image, mbtest::GameRunOptions().Frames(400).NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> said;
    // The log also holds the runner's own lines. Keeping just those with a known beginning leaves
    // the demo's messages, in the order they were printed.
    for (const std::string& line : r.lines)
        for (const char* start : {"Hello from", "Morrowbox demo:", "One second", "Counter", "Two seconds", "Game end event"})
            if (line.rfind(start, 0) == 0) said.push_back(line);
    const std::vector<std::string> expected = {
        "Hello from the greeter at 32,48",
        "Morrowbox demo: entering the intro room",
        "One second passed: on to the main room",
        "Counter ready",
        "Morrowbox demo: entering the main room",
        "Counter: 29 steps",
        "Counter: 59 steps",
        "Counter: 89 steps",
        "Counter: 119 steps",
        "Counter: 149 steps",
        "Two seconds of steps: the demo ends",
        "Game end event: goodbye",
    };
    EXPECT_EQ(said, expected);
}

// The demo's draw events reach the window: what a frame shows is read back from the window's
// back buffer before the next frame.
TEST(Demo, DrawsItsShapesIntoTheWindow) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(Demo_Build(mbtest::FileSandbox::Read(MB_DEMO_SOURCE), &image, &error)) << error;
    // Red goes into the lowest byte and blue into the third, so the colours in this test read as
    // blue, green, red: 0x0000FF is red, and 0x402010 is a dark blue with red 0x10, green 0x20 and
    // blue 0x40. Alpha is dropped.
    auto pixel = [](int32_t x, int32_t y) {
        uint8_t p[4] = {0, 0, 0, 0};
        Host_Gpu().ReadTexture(0, x, y, 1, 1, p);
        return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16;
    };
    std::vector<uint32_t> intro, main, coin, layers, panel;
    int32_t textInk = 0;
    mbtest::RunGame(image, mbtest::GameRunOptions().Frames(100).BeforeFrame([&](int64_t frame) {
        // The greeter stands at (32, 48) in the intro room; the counter's bar and triangle are
        // in the main room, with the player's turning coin at (100, 100) and a line of text.
        if (frame == 30) intro = {pixel(32, 48), pixel(97, 49), pixel(60, 81), pixel(600, 400)};
        if (frame == 90) main = {pixel(20, 20), pixel(200, 28), pixel(320, 353), pixel(600, 400)};
        // The main room's layers: the tiled background's coin row, a tile, the big coin in front.
        if (frame == 90) layers = {pixel(8, 8), pixel(40, 8), pixel(408, 168), pixel(424, 168), pixel(560, 100)};
        if (frame >= 90 && frame < 94) coin.push_back(pixel(100, 100));
        // The nine-slice panel under the text, (8, 434) to (272, 466): its left frame, just
        // inside the frame, the field right of the text, the top and bottom frames.
        if (frame == 90) panel = {pixel(10, 450), pixel(13, 450), pixel(265, 445), pixel(262, 436), pixel(262, 463)};
        // Counts pure white over 243 by 21 pixels, starting at (16, 440). The check below asks for
        // more than 200 and not for an exact number, so small differences in how the letters are
        // drawn do not matter.
        if (frame == 90)
            for (int32_t y = 440; y < 461; ++y)
                for (int32_t x = 16; x < 16 + 27 * 9; ++x) textInk += pixel(x, y) == 0xFFFFFFu;
    }));
    // The coin's four frames, one a frame at image speed 1.
    const std::vector<uint32_t> frames = {0x00C8FF, 0x0078FF, 0xFFC800, 0x50FF78};
    ASSERT_EQ(coin.size(), 4u);
    // Where the coin is in its turn at frame 90 is left open. Any of the four colours will do, as
    // long as the first two samples differ.
    for (uint32_t c : coin) EXPECT_NE(std::find(frames.begin(), frames.end(), c), frames.end()) << std::hex << c;
    EXPECT_NE(coin[0], coin[1]) << "the coin turns from frame to frame";
    EXPECT_GT(textInk, 200) << "white text in the default font";
    const std::vector<uint32_t> expectedIntro = {0x0000FF, 0x00FFFF, 0xFFFFFF, 0x402010};
    EXPECT_EQ(intro, expectedIntro) << "red square, yellow circle, white line, dark blue room";
    ASSERT_EQ(main.size(), 4u);
    EXPECT_GT(main[0] & 0xFF, (main[0] >> 8) & 0xFF) << "a short bar is nearer red than green";
    EXPECT_NE(main[0], 0x404040u);
    EXPECT_EQ(main[1], 0x404040u) << "the bar's back beyond the amount";
    EXPECT_NE(main[2], 0x103020u) << "the triangle covers its centre";
    EXPECT_EQ(main[3], 0x103020u);
    EXPECT_EQ(layers, (std::vector<uint32_t>{0x00C8FF, 0x00C8FF, 0x0078FF, 0xFFC800, 0x00C8FF}))
        << "background coins, tiles 1 and 2, the sprite element";
    // Stretched 16.5 times across, a plain sprite's frame would be 66 pixels wide.
    const uint32_t gold = 0x3CB4E6, navy = 0x5A281E;
    // The left edge is at x = 8, so x = 10 lies two pixels in, on the gold frame, and x = 13 lies
    // five in, on the navy field. In the same way y = 436 is two below the top edge and y = 463 is
    // three above the bottom one, both gold.
    EXPECT_EQ(panel, (std::vector<uint32_t>{gold, navy, navy, gold, gold})) << "a frame four pixels wide round the field";
}

// The main room's dancer is a skeleton sprite drawn by its instance: a blue body and a yellow
// head round (380, 80), and arms that swing from frame to frame.
TEST(Demo, DancesASkeletonSprite) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(Demo_Build(mbtest::FileSandbox::Read(MB_DEMO_SOURCE), &image, &error)) << error;
    // Reads the 48 by 48 square centred on (380, 80). Comparing all of it between two frames
    // notices arm movement without having to know where the arms are.
    auto area = [] {
        std::vector<uint8_t> rgba(48 * 48 * 4);
        Host_Gpu().ReadTexture(0, 356, 56, 48, 48, rgba.data());
        return rgba;
    };
    auto pixel = [](int32_t x, int32_t y) {
        uint8_t p[4] = {0, 0, 0, 0};
        Host_Gpu().ReadTexture(0, x, y, 1, 1, p);
        return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16;
    };
    std::vector<uint8_t> early, late;
    uint32_t body = 0, head = 0;
    mbtest::RunGame(image, mbtest::GameRunOptions().Frames(100).BeforeFrame([&](int64_t frame) {
        if (frame == 90) early = area(), body = pixel(380, 86), head = pixel(380, 66);
        if (frame == 97) late = area();
    }));
    EXPECT_EQ(body, 0xE65A28u) << std::hex << body;
    EXPECT_EQ(head, 0x28DCFAu) << std::hex << head;
    EXPECT_NE(early, late) << "the dancer moves between frames";
}

// The main room's fountain of sparks stands on its front layer, and the counter throws its ring
// of stars from game code at each report: both show as light over the dark green room.
TEST(Demo, ShowsAParticleFountainOnALayerAndStarsFromGameCode) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(Demo_Build(mbtest::FileSandbox::Read(MB_DEMO_SOURCE), &image, &error)) << error;
    // Counts pixels whose red or blue is above 0x60. The plain room has red 0x20 and blue 0x10 and
    // so counts as nothing. Green is left out of the test, being the room's own strongest colour.
    auto lit = [](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        std::vector<uint8_t> rgba(static_cast<size_t>((x1 - x0) * (y1 - y0)) * 4);
        Host_Gpu().ReadTexture(0, x0, y0, x1 - x0, y1 - y0, rgba.data());
        int32_t n = 0;
        for (size_t i = 0; i < rgba.size(); i += 4) n += rgba[i] > 0x60 || rgba[i + 2] > 0x60;
        return n;
    };
    // The quiet count starts at -1, so that if frame 96 were never reached the check for 0 would
    // fail instead of passing by accident.
    int32_t fountain = 0, stars = 0, quiet = -1;
    mbtest::RunGame(image, mbtest::GameRunOptions().Frames(100).BeforeFrame([&](int64_t frame) {
        if (frame != 96) return;
        fountain = lit(440, 250, 520, 332);
        stars = lit(200, 110, 300, 210);
        quiet = lit(560, 380, 620, 420);
    }));
    EXPECT_GT(fountain, 20) << "sparks above the fountain's foot";
    EXPECT_GT(stars, 20) << "the ring of stars round (250, 160)";
    EXPECT_EQ(quiet, 0) << "the room's plain background elsewhere";
}

// Two plays sharing a save area: the first moves the player with the right arrow, the second with
// the first gamepad's stick; the best score and the plays stay. (The driver's clock runs a hair
// slower than the room, so one frame of the ten the key is held does no step.)
// P in the main room opens the physics room, where blocks and coins fall through the room's
// physics world until the lab ends the game.
TEST(Demo, POpensThePhysicsRoom) {
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(Demo_Build(mbtest::FileSandbox::Read(MB_DEMO_SOURCE), &image, &error)) << error;
    FakeWindow window;
    HostWindowEvent key;
    key.key = 80;  // P
    // P goes down at frame 100, when the demo is already in its main room, and comes up at 102.
    // The type is set on every call, but an event is queued at just those two frames.
    auto keys = [&](int64_t frame) {
        key.type = frame == 100 ? HostWindowEventType::KeyDown : HostWindowEventType::KeyUp;
        if (frame == 100 || frame == 102) window.Queue(key);
    };
    const mbtest::GameRunResult r =
        mbtest::RunGame(image, mbtest::GameRunOptions().Frames(600).Window(&window).BeforeFrame(keys));
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> said;
    // ERROR is among the beginnings collected, so a line starting with it would turn up in the
    // list and break the comparison.
    for (const std::string& line : r.lines)
        for (const char* start : {"Morrowbox demo:", "Two seconds", "Five seconds", "ERROR"})
            if (line.rfind(start, 0) == 0) said.push_back(line);
    EXPECT_EQ(said, (std::vector<std::string>{"Morrowbox demo: entering the intro room",
                                              "Morrowbox demo: entering the main room",
                                              "Morrowbox demo: entering the physics room",
                                              "Five seconds of falling, stacking and bouncing: the demo ends"}));
}

// Where a person watches (a video driver of a desktop and a display to show on), the demo does
// not end itself: it plays on past its two seconds, and the physics room hands back to the main
// room, until Escape ends it.
TEST(Demo, APersonPlaysItUntilEscapeIsPressed) {
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(Demo_Build(mbtest::FileSandbox::Read(MB_DEMO_SOURCE), &image, &error)) << error;
    // An optional tells a variable that was not set from one set to an empty text; the first has
    // to be unset again afterwards, not set to nothing.
    struct Variable {
        const char* name;
        std::optional<std::string> before;
    } variables[] = {{"SDL_VIDEODRIVER", {}}, {"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}};
    for (Variable& v : variables)
        if (const char* value = std::getenv(v.name)) v.before = value;
    // These make the process look as if it ran on a desktop with a display. WAYLAND_DISPLAY is
    // removed so that the outcome does not depend on the machine the test runs on.
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DISPLAY", ":0", 1);
    unsetenv("WAYLAND_DISPLAY");
    // The window and the device are the test's own: nothing reaches a display.
    FakeWindow window;
    FakeGpu gpu;
    HostWindowEvent key;
    auto keys = [&](int64_t frame) {
        const int64_t p = 100, escape = 800;
        // Input goes in at four frames: P down and up at 100 and 102, then Escape (27) down and up
        // at 800 and 802. The budget of 1200 lies well past that, so Escape has time to end the
        // game.
        if (frame != p && frame != p + 2 && frame != escape && frame != escape + 2) return;
        key.key = frame < escape ? 80 : 27;
        key.type = frame == p || frame == escape ? HostWindowEventType::KeyDown : HostWindowEventType::KeyUp;
        window.Queue(key);
    };
    const mbtest::GameRunResult r =
        mbtest::RunGame(image, mbtest::GameRunOptions().Frames(1200).Window(&window).Gpu(&gpu).BeforeFrame(keys));
    // The environment belongs to the whole process, so it is put back as soon as the run is over
    // and before anything is checked.
    for (const Variable& v : variables) {
        if (v.before) setenv(v.name, v.before->c_str(), 1);
        else unsetenv(v.name);
    }
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> said;
    int32_t counted = 0;
    for (const std::string& line : r.lines) {
        for (const char* start : {"Morrowbox demo:", "Playing", "Two seconds", "Five seconds", "Escape", "ERROR"})
            if (line.rfind(start, 0) == 0) said.push_back(line);
        counted += line.rfind("Counter: ", 0) == 0;
    }
    EXPECT_EQ(said, (std::vector<std::string>{"Morrowbox demo: entering the intro room",
                                              "Playing until the window is closed or Escape is pressed",
                                              "Morrowbox demo: entering the main room",
                                              "Morrowbox demo: entering the physics room",
                                              "Five seconds of falling, stacking and bouncing: back to the main room",
                                              "Morrowbox demo: entering the main room",
                                              "Escape: the demo ends"}));
    // Back in the main room from about frame 400 to Escape at 800: far more than two seconds.
    EXPECT_GT(counted, 10);
}

TEST(Demo, MovesWithKeysAndAGamepadAndKeepsTheBestScore) {
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(Demo_Build(mbtest::FileSandbox::Read(MB_DEMO_SOURCE), &image, &error)) << error;
    // Made outside both runs, so the save folder outlasts the first play and the second finds its
    // score there.
    mbtest::FileSandbox home;
    const std::string dataHome = home.root + "/data";
    auto said = [](const mbtest::GameRunResult& r) {
        std::vector<std::string> lines;
        for (const std::string& line : r.lines)
            for (const char* start : {"Player ready", "New best", "Score"})
                if (line.rfind(start, 0) == 0) lines.push_back(line);
        return lines;
    };

    FakeWindow window;
    HostWindowEvent key;
    key.key = 39;  // right arrow
    // The key is down from frame 199 to 209. Of those ten frames one does no step, which is why
    // the score is 9 and not 10.
    auto keys = [&](int64_t frame) {
        key.type = frame == 199 ? HostWindowEventType::KeyDown : HostWindowEventType::KeyUp;
        if (frame == 199 || frame == 209) window.Queue(key);
    };
    const mbtest::GameRunResult first =
        mbtest::RunGame(image, mbtest::GameRunOptions().Frames(400).Window(&window).DataHome(dataHome).BeforeFrame(keys));
    EXPECT_EQ(said(first), (std::vector<std::string>{"Player ready: best score 0 after 0 plays", "New best score: 9",
                                                     "Score 9, best 9, plays 1"}));

    FakeJoystick joystick;
    // The runner now reads from an object local to this test, so the null install after the run
    // has to come before that object goes out of scope.
    Host_Joystick_Install(&joystick);
    // The stick is held fully over from frame 100 to 105, worth a score of 5. That stays under the
    // saved 9, so no new best is announced and just the number of plays goes up.
    auto stick = [&](int64_t frame) {
        if (frame == 100) {
            joystick.Attach(1, true);
            joystick.pads[1].leftX = 32767;
        }
        if (frame == 105) joystick.pads[1].leftX = 0;
    };
    const mbtest::GameRunResult second =
        mbtest::RunGame(image, mbtest::GameRunOptions().Frames(400).NoWindow().DataHome(dataHome).BeforeFrame(stick));
    Host_Joystick_Install(nullptr);
    EXPECT_EQ(said(second), (std::vector<std::string>{"Player ready: best score 9 after 1 plays",
                                                      "Score 5, best 9, plays 2"}));
    // Pins the file byte for byte: numbers are written as text with six decimals inside quotes,
    // and lines end with a carriage return and a newline.
    EXPECT_EQ(mbtest::FileSandbox::Read(dataHome + "/MorrowboxDemo/demo.ini"),
              "[scores]\r\nplays=\"2.000000\"\r\nbest=\"9.000000\"\r\n");
}
#endif

}  // namespace

// The audio engine starts with the game and stops with it; "-noaudio" never starts it.
TEST(StartUpRuns, TheAudioEngineRunsWithTheGameUnlessAudioIsOff) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool audio;
    };
    const Case cases[] = {{"audio", {}, true}, {"-noaudio", {"-noaudio"}, false}};
    for (const Case& c : cases) {
        mbtest::GameDataWriter w;
        mbtest::AddOneInstanceGame(w, "obj", -1);
        mbtest::GameRunOptions options = mbtest::GameRunOptions().Frames(3).NoWindow();
        for (const std::string& a : c.arguments) options.Arg(a);
        // The engine lives just as long as the game does, so its state is noted before each frame.
        // Once RunGame has returned it must be gone in both cases.
        std::vector<bool> running;
        std::vector<int64_t> firstTick;
        options.BeforeFrame([&](int64_t) {
            AudioEngine* engine = Audio_Engine();
            running.push_back(engine != nullptr);
            firstTick.push_back(engine ? engine->FirstTickTime() : 0);
        });
        const mbtest::GameRunResult r = mbtest::RunGame(w.Build(), options);
        EXPECT_EQ(r.exitCode, 0) << c.name;
        EXPECT_EQ(r.Logged("Audio_Init()"), c.audio) << c.name;
        ASSERT_FALSE(running.empty()) << c.name;
        for (bool on : running) EXPECT_EQ(on, c.audio) << c.name;
        // Frames tick the engine: by the last frame it has its first tick.
        EXPECT_EQ(firstTick.back() != 0, c.audio) << c.name;
        EXPECT_EQ(Audio_Engine(), nullptr) << c.name;
    }
}

// The main room's front layer plays a sequence that glides a coin along y = 300 from x = 40 to
// 200, and a bobber at x = 40 rises and falls on an animation curve between y = 230 and 260.
TEST(Demo, GlidesACoinWithASequenceAndBobsOneOnACurve) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(Demo_Build(mbtest::FileSandbox::Read(MB_DEMO_SOURCE), &image, &error)) << error;
    constexpr uint32_t kRoom = 0x103020;
    // The first position along a line where something other than the room's colour shows, -1 for none.
    auto first = [](int32_t x0, int32_t y0, int32_t dx, int32_t dy, int32_t n) {
        // One of dx and dy is 1 and the other 0, so the area read is one pixel thick, either n
        // wide or n high. Its pixels follow one another in the buffer both ways, and a single
        // index walks along either line.
        std::vector<uint8_t> rgba(static_cast<size_t>(n) * 4);
        Host_Gpu().ReadTexture(0, x0, y0, dx != 0 ? n : 1, dy != 0 ? n : 1, rgba.data());
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* p = &rgba[static_cast<size_t>(i) * 4];
            if ((static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16) != kRoom) return i;
        }
        return -1;
    };
    std::vector<int32_t> glide, bob;
    mbtest::RunGame(image, mbtest::GameRunOptions().Frames(120).BeforeFrame([&](int64_t frame) {
        // From frame 90 up to 119, every fifth frame is sampled: 90, 95, 100, 105, 110 and 115,
        // the six values asked for below.
        if (frame < 90 || frame % 5 != 0) return;
        const int32_t x = first(0, 300, 1, 0, 240);
        const int32_t y = first(40, 200, 0, 1, 80);
        glide.push_back(x);
        // The search down the column starts at y = 200, so its result is shifted by that much. A
        // miss stays -1, which falls below the lower bound and fails the check.
        bob.push_back(y < 0 ? -1 : 200 + y);
    }));
    ASSERT_EQ(glide.size(), 6u);
    for (size_t k = 0; k < glide.size(); ++k) {
        EXPECT_GE(glide[k], 40 - 8 - 8) << "frame " << 90 + 5 * k;  // the coin's half width and the layer's sway
        EXPECT_LE(glide[k], 200 + 8);
        // What is found is the coin's upper edge, eight pixels above its centre. A centre moving
        // between 230 and 260 therefore shows up between 222 and 252.
        EXPECT_GE(bob[k], 230 - 8) << "frame " << 90 + 5 * k;
        EXPECT_LE(bob[k], 260 - 8);
    }
    EXPECT_NE(glide.front(), glide.back()) << "the sequence moves its coin";
    EXPECT_NE(bob.front(), bob.back()) << "the curve moves the bobber";
}
