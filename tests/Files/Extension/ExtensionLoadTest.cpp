// Where native libraries come from and what runs when they are bound: the game's own folder only,
// the reasons logged when a library cannot be loaded, the initialisation entries, callback
// registrations, the libraries of "options.ini" and the initialisation and finalisation functions
// of extension files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ExtensionGame.h"
#include "support/Assembler.h"
#include "support/FileSandbox.h"
#include "support/GameDataWriter.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::CorePackage;
using mbtest::ExtFileSpec;
using mbtest::ExtFunctionSpec;
using mbtest::ExtPackageSpec;
using mbtest::N;
using mbtest::RunWithCore;
using mbtest::S;
using mbtest::V;

// 200 bytes that begin like a 64-bit Windows DLL: "MZ", the PE offset 64, "PE\0\0", x64.
std::string WindowsDll() {
    // The buffer starts as zeros and only the fields a loader looks at are filled. Byte 60 is the
    // low byte of the four-byte little-endian PE offset, so 64 there leaves the upper three bytes
    // zero and points at the signature.
    std::string bytes(200, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[60] = 64;
    // The length is given as 6 because the literal holds two zero bytes: a copy that stopped at
    // the first one would lose the machine field, whose bytes 64 86 read as 0x8664 in
    // little-endian order.
    std::memcpy(&bytes[64], "PE\0\0\x64\x86", 6);
    return bytes;
}

// The two arguments differ on purpose. The expected 5 is 1 * 1 + 2 * 2, a sum weighted by
// position, so swapped arguments would show 4 and a plain sum 3, while a call that could not be
// bound shows 0.
mbtest::ScriptGame AddGame() {
    mbtest::ScriptGame game;
    game.Create().Call("r", "add", {N(1), N(2)}).Show(V("r"));
    return game;
}

// Only the file name varies between callers: the function stays "add" for game code and "r_dd"
// inside the library. The argument type 2 goes with the numbers that AddGame passes.
ExtPackageSpec AddPackage(const std::string& fileName) {
    return CorePackage({{.name = "add", .external = "r_dd", .id = 1, .args = {2, 2}}}, fileName);
}

// Each row runs a whole game and checks both the value add gives and the line in the log. A
// library that cannot be loaded does not end the game: the exit code stays 0 and the call yields
// 0. The Windows build has two rows with the same input because a row holds one log text, first
// the failure line and then the diagnosis that goes with it.
TEST(ExtensionLoad, LibrariesAreLoadedOnlyFromTheGamesOwnFolder) {
    struct Case {
        const char* what;
        std::string fileName;                  // the extension file's name in the game data
        std::string placedAs;                  // where the test library is put, relative to the game's folder
        std::string placedBytes;
        const char* said;                      // add(1, 2)
        std::string logged;                    // a line that must be in the log
    } cases[] = {
        {"the library itself", "libxqcore.so", "", "", "> 5", ""},
        {"a Windows name, its Linux build beside it", "xqcore.dll", "", "", "> 5", ""},
        {"missing", "libnothere.so", "", "", "> 0",
         "libnothere.so\") failed with error code 2 (\"No such file or directory\"). File doesn't exist."},
        {"a Windows build", "winext.dll", "winext.dll", WindowsDll(), "> 0",
         "winext.dll\") failed with error code"},
        {"a Windows build, told apart", "winext.dll", "winext.dll", WindowsDll(), "> 0",
         "(expected a 0x7f454c46 signature, got 0x4d5a0000). Looks like a Windows binary (PE/DLL)."},
        {"above the game's folder", "../libxqabove.so", "../libxqabove.so", mbtest::TestLibrary("libxqcore.so"), "> 0",
         "libxqabove.so\") failed with error code 1 (\"libraries are loaded only from the game's own folder\")"},
        {"a bare name the system would find", "libm.so.6", "", "", "> 0", "libm.so.6\") failed with error code 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mbtest::ScriptGame game = AddGame();
        mbtest::GameRunOptions options = mbtest::GameRunOptions().Frames(1).NoWindow();
        // An empty placedAs puts no further file into the sandbox, which is what the missing
        // library and the system library rows rely on.
        if (!c.placedAs.empty()) options.File(c.placedAs, c.placedBytes);
        ExtPackageSpec package = AddPackage(c.fileName);
        // hypot is a function the system's maths library really has, with two numbers as
        // arguments. Were the bare name passed on to the system's search, add(1, 2) would show
        // about 2.236 instead of 0, so the 0 proves that the search did not happen.
        if (c.fileName == "libm.so.6") package.files[0].functions[0] = {.name = "add", .external = "hypot", .id = 1, .args = {2, 2}};
        const mbtest::GameRunResult r = RunWithCore(game, {package}, options);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{c.said}));
        // Rows that load have an empty text here, as they only have to give the right sum.
        if (!c.logged.empty()) {
            EXPECT_TRUE(r.Logged(c.logged));
        }
    }
}

// Both runs and the later external_define run share one data home, so they have the same save
// area. The library placed there is a working one, which means a 0 can come only from where it
// lies and not from what it holds.
TEST(ExtensionLoad, ALibraryInTheSaveAreaIsNeverLoaded) {
    mbtest::FileSandbox home;
    const std::string dataHome = home.root + "/home";
    mbtest::ScriptGame game = AddGame();
    // The first run finds the save area; the library is then put there under the file's name.
    const mbtest::GameRunResult first =
        RunWithCore(game, {AddPackage("libxqsaved.so")}, mbtest::GameRunOptions().Frames(1).NoWindow().DataHome(dataHome));
    // The write below joins this directory and the file name directly. With an empty directory it
    // would land in the test's working directory, and the second run would then prove nothing.
    ASSERT_FALSE(first.saveDirectory.empty());
    mbtest::FileSandbox::Write(first.saveDirectory + "libxqsaved.so", mbtest::TestLibrary("libxqcore.so"));
    const mbtest::GameRunResult r =
        RunWithCore(game, {AddPackage("libxqsaved.so")}, mbtest::GameRunOptions().Frames(1).NoWindow().DataHome(dataHome));
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 0"}));
    // Code 2 is the answer for a file that was not found: a plain name is looked up in the game's
    // folder and the copy in the save area plays no part. The full path used further down is
    // refused with code 1 instead.
    EXPECT_TRUE(r.Logged("libxqsaved.so\") failed with error code 2"));
    // Nor when game code names it by its path.
    mbtest::ScriptGame define;
    // The fifth argument of external_define is the number of arguments, here 2, and one type for
    // each follows it.
    define.Create()
        .Call("id", "external_define", {S(first.saveDirectory + "libxqsaved.so"), S("r_dd"), N(0), N(0), N(2), N(0), N(0)});
    const mbtest::GameRunResult d = define.Run(mbtest::GameRunOptions().Frames(1).NoWindow().DataHome(dataHome));
    // This has to be an ASSERT, since the next line indexes the first dialog and would read past
    // an empty list.
    ASSERT_FALSE(d.dialogs.empty());
    EXPECT_NE(d.dialogs[0].find("Error defining an external function."), std::string::npos);
    EXPECT_TRUE(d.Logged("failed with error code 1 (\"libraries are loaded only from the game's own folder\")"));
}

// Three libraries take part, each through its own package. The core counts the calls of its entry
// and keeps the size it was given, and the game reads both back through plain functions of the
// same library.
TEST(ExtensionLoad, EveryFormOfTheInitialisationEntryIsCalledWithTheInterface) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("a", "core_calls", {})
        .Call("b", "core_size", {})
        .Call("c", "initc", {})
        .Call("d", "initb", {})
        .ShowAll({V("a"), V("b"), V("c"), V("d")});
    ExtPackageSpec core = CorePackage({{.name = "core_calls", .external = "core_initialise_calls", .id = 1},
                                       {.name = "core_size", .external = "core_initialise_size", .id = 2}});
    // A library named by two files is initialised for each.
    core.files.push_back({.fileName = "libxqcore.so"});
    ExtPackageSpec c{.name = "InitC", .files = {{.fileName = "libxqinitc.so",
                                                 .functions = {{.name = "initc", .external = "initc_state", .id = 3}}}}};
    ExtPackageSpec b{.name = "InitB", .files = {{.fileName = "libxqinitb.so",
                                                 .functions = {{.name = "initb", .external = "initb_state", .id = 4}}}}};
    // RunWithCore is relied on for the core library alone; the other two have to be put into the
    // game's folder here.
    mbtest::GameRunOptions options = mbtest::GameRunOptions().Frames(1).NoWindow();
    options.File("libxqinitc.so", mbtest::TestLibrary("libxqinitc.so"));
    options.File("libxqinitb.so", mbtest::TestLibrary("libxqinitb.so"));
    const mbtest::GameRunResult r = RunWithCore(game, {core, c, b}, options);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 2 800 10800 10800"}));
    // The library formats this line itself through the log function in the table, with "%d%%" and
    // "%zu". The text therefore also shows that the arguments pass through that variadic function
    // unharmed.
    EXPECT_TRUE(r.Logged("xqcore: initialised with 100% of 800 bytes"));
    EXPECT_TRUE(r.Logged("xqinitc: initialised"));
    EXPECT_TRUE(r.Logged("xqinitb: initialised"));
}

// Game code never calls "register": binding the entry is enough to run it, which gives the first
// count of 1. Defining the same entry with external_define binds it again and gives 2.
TEST(ExtensionLoad, RegisterCallbacksEntriesGetTheFourRunnerFunctionsEachTimeTheyAreBound) {
    mbtest::ScriptGame game;
    game.Create()
        .Call("n", "registrations", {})
        .Show(V("n"))
        .Call("", "post", {N(5)})
        .Call("", "external_define", {S("libxqcore.so"), S("MyRegisterCallbacksV2"), N(0), N(0), N(4), N(0), N(0), N(0), N(0)})
        .Call("n", "registrations", {})
        .Show(V("n"));
    // Subtype 70 is the event number the library passes to its post callback. The map made by the
    // library is reached through async_load, and its two keys give "callbacks" and 5.
    game.On(7, 70)
        .Read("m", "async_load")
        .Call("s", "ds_map_find_value", {V("m"), S("source")})
        .Call("v", "ds_map_find_value", {V("m"), S("value")})
        .ShowAll({V("s"), V("v")});
    const mbtest::GameRunResult r = RunWithCore(
        game,
        {CorePackage({{.name = "register", .external = "MyRegisterCallbacksV2", .id = 1, .args = {2, 2, 2, 2}},
                      {.name = "registrations", .external = "core_registrations", .id = 2},
                      {.name = "post", .external = "core_post_by_callbacks", .id = 3, .args = {2}}})},
        mbtest::GameRunOptions().Frames(2).NoWindow());
    // The posted event is shown last although post is called before the second count: it is queued
    // and handled after the Create event has finished. That is why the run has two frames.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 1", "> 2", "> callbacks 5"}));
}

// The library starts with "(not called)" as its stored argument, so "hello" can only come from the
// pre-graphics entry. The list "missing.so||libxqcore.so" also has an empty name in the middle,
// which must be passed over like the absent file. The section before it names two files that do
// not exist, and its failure is logged without stopping the later section.
TEST(ExtensionLoad, OptionsIniRunsThePreGraphicsEntryOfTheFirstLibraryThatExists) {
    mbtest::ScriptGame game;
    game.Create().Call("p", "pre", {}).Show(V("p"));
    // Return type 1 fits core_pre_graphics, which returns a text and not a number.
    const std::vector<ExtPackageSpec> packages = {
        CorePackage({{.name = "pre", .external = "core_pre_graphics", .id = 1, .returnType = 1}})};
    mbtest::GameRunOptions options = mbtest::GameRunOptions().Frames(1).NoWindow();
    options.File("options.ini",
                 "[Nothing]\nPreGraphicsInitFile=a.so|b.so\n[Extension]\nPreGraphicsInitFile=missing.so||libxqcore.so\n"
                 "PreGraphicsInitArg=hello\n");
    const mbtest::GameRunResult r = RunWithCore(game, packages, options);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> hello"}));
    EXPECT_TRUE(r.Logged("Failed to initialized extension, tried files: a.so|b.so."));
}

// The initialisation and finalisation functions of each file: a script of that name, else a
// native function of the package; a package tagged "TiloWorks" is never bound natively.
TEST(ExtensionLoad, FilesInitialiseAtGameStartAndFinaliseAtGameEnd) {
    mbtest::ScriptGame game;
    game.Create().Call("n", "started", {}).Show(V("n")).Call("t", "tilo", {}).Show(V("t"));
    ExtPackageSpec scripts{.name = "Scripts", .files = {{.fileName = "code.qel", .init = "script_init"}}};
    ExtPackageSpec core = CorePackage({{.name = "ext_start", .external = "core_start", .id = 1},
                                       {.name = "ext_stop", .external = "core_stop", .id = 2},
                                       {.name = "started", .external = "core_started", .id = 3}});
    // These are the names the package gives its functions, not the external names: ext_start leads
    // to core_start through the function list.
    core.files[0].init = "ext_start";
    core.files[0].final = "ext_stop";
    ExtPackageSpec tilo{.name = "Tilo", .tag = "TiloWorks",
                        .files = {{.fileName = "libxqcore.so",
                                   .functions = {{.name = "tilo", .external = "core_start", .id = 4}},
                                   .init = "tilo"}}};
    // The packages are captured by reference, so they must stay alive until the game data has been
    // built by the run below.
    game.extraChunks = [&](mbtest::GameDataWriter& w) {
        // The file asks for "script_init" while the script carries the prefix "qel_Script_". Its
        // text includes the leading "> " because it calls show_debug_message itself and does not
        // go through Show.
        const int code = w.AddCode("qel_Script_script_init",
                                   mbtest::AssembleOrFail("push.s \"> script init\"\nconv.s.v\ncall.i show_debug_message 1\n"
                                                          "popz.v\nexit.i\n",
                                                          &w.Strings()));
        w.AddScript("qel_Script_script_init", code);
        mbtest::AddExtensionChunk(w, {scripts, core, tilo});
    };
    mbtest::GameRunOptions options = mbtest::GameRunOptions().Frames(1).NoWindow();
    // This test writes its own extension chunk and calls Run directly, so the library has to be
    // placed here too.
    options.File("libxqcore.so", mbtest::TestLibrary("libxqcore.so"));
    const mbtest::GameRunResult r = game.Run(options);
    EXPECT_EQ(r.exitCode, 0);
    // The tagged package's function is no native one: it gives undefined.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> script init", "> 1", "> undefined"}));
    EXPECT_TRUE(r.Logged("xqcore: stopped after 1 start(s)"));
}

// A library that cannot be loaded lets a game go on, but an unknown initialisation function does
// not. The Create event never runs, so "created" is not shown, and the reason reaches the player
// in a dialog.
TEST(ExtensionLoad, AMissingInitialisationFunctionStopsTheGameStart) {
    mbtest::ScriptGame game;
    game.Create().Say("created");
    ExtPackageSpec core = CorePackage({});
    core.files[0].init = "nothing_here";
    const mbtest::GameRunResult r = RunWithCore(game, {core});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.DebugMessages().empty());
    ASSERT_FALSE(r.dialogs.empty());
    EXPECT_NE(r.dialogs[0].find("Could not locate initialization function nothing_here"), std::string::npos);
}

}  // namespace

namespace {

// The same library and package give 5 in an ordinary run, so the 0 comes from the wallpaper mode
// and not from an absent file. The external_define call comes after add and its result, so "> 0"
// is already out when the call raises its error.
TEST(ExtensionLoad, ALiveWallpaperLoadsNoLibrary) {
    mbtest::ScriptGame game = AddGame();
    game.Create().Call("id", "external_define", {S("libxqcore.so"), S("r_"), N(0), N(0), N(0)});
    const mbtest::GameRunResult r =
        RunWithCore(game, {AddPackage("libxqcore.so")}, mbtest::GameRunOptions().Frames(1).NoWindow().Arg("-wallpaper"));
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 0"}));
    EXPECT_TRUE(r.Logged("Unable to load DLL libxqcore.so in Live Wallpaper"));
    ASSERT_FALSE(r.dialogs.empty());
    EXPECT_NE(r.dialogs[0].find("Error :: external_define invalid in a Live Wallpaper"), std::string::npos);
}

}  // namespace
