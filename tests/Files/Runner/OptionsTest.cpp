/*
 * Checks how a game's options reach the runner, both from the options stored in a built game image
 * and from ini text. The image tests fill a GameDataWriter, load the result and compare
 * Loaded().options together with process-wide settings such as the error switch, the copy-on-write
 * flag and the sleep margin. Those settings are not part of the loaded game, so the tests set the
 * ones they depend on before each load. The ini tests need no image: they parse text and pass it
 * to Options_ReadIni with a record of what the command line already gave.
 */
#include "LoadFixture.h"
#include "Files/IO/Base/IniFile.h"
#include "Files/Support/Base/Support_Time.h"

namespace loadtest {
namespace {

using namespace mbtest;

class OptionsTest : public LoadTest {
protected:
    // Loads a game whose only content is the header and the options.
    bool LoadOptions(GameDataWriter& w) {
        img = w.Build();
        return Load(img);
    }
    // A member rather than a local, so the bytes stay in place after LoadOptions returns, while
    // the test inspects the loaded game.
    std::vector<uint8_t> img;
};

// Later-layout rows carry their switches as bits in flags and leave the fields 0; earlier-layout
// rows do the reverse. An altEnter of 7 expects true, so a field counts as set when it is nonzero,
// not only when it is 1.
TEST_F(OptionsTest, FlagsOfBothLayoutsApply) {
    struct Row {
        const char* what;
        bool oldLayout;
        uint64_t flags;
        uint32_t showCursor, altEnter, pause, fatal, stored;
        bool wallpaper;
        bool expectCursor, expectAltEnter, expectPause, expectFatal, expectStored, expectCollision, expectSandboxOff,
            expectCopyOnWrite;
    } rows[] = {
        {"later, nothing set", false, 0, 0, 0, 0, 0, 0, false, false, false, false, false, false, false, false, false},
        {"later, every bit", false,
         OPTION_STORED_SWITCH | OPTION_SHOW_CURSOR | OPTION_ALT_ENTER_FULLSCREEN | OPTION_PAUSE_WHEN_INACTIVE |
             OPTION_ERRORS_END_GAME | OPTION_COLLISION_COMPATIBILITY | OPTION_SANDBOX_OFF | OPTION_ARRAY_COPY_ON_WRITE,
         0, 0, 0, 0, 0, false, true, true, true, true, true, true, true, true},
        {"later, sandbox bit in wallpaper mode", false, OPTION_SANDBOX_OFF | OPTION_ARRAY_COPY_ON_WRITE, 0, 0, 0, 0, 0,
         true, false, false, false, false, false, false, false, true},
        // The earlier layout has no fields for collision, sandbox and copy-on-write: their defaults stay.
        {"earlier, every field", true, 0, 1, 7, 1, 1, 1, false, true, true, true, true, true, false, false, true},
        {"earlier, no field", true, 0, 0, 0, 0, 0, 0, false, false, false, false, false, false, false, false, true},
    };
    for (const Row& r : rows) {
        GameDataWriter w;
        w.SetChunkOrder({"GEN8", "STRG"});
        OptnFields& o = w.Options();
        o.oldLayout = r.oldLayout;
        o.flags = r.flags;
        o.showCursor = r.showCursor;
        o.altEnter = r.altEnter;
        o.pauseInactive = r.pause;
        o.fatalErrors = r.fatal;
        o.storedSwitch = r.stored;
        o.colour = 0x123456;
        // Must precede the load, because wallpaper mode keeps the sandbox bit from taking effect.
        // Setting it for every row also stops the third row's true from carrying over.
        Options_SetWallpaperMode(r.wallpaper);
        ASSERT_TRUE(LoadOptions(w)) << r.what << ": " << Error();
        const GameOptions& g = Loaded().options;
        EXPECT_EQ(g.showCursor, r.expectCursor) << r.what;
        EXPECT_EQ(g.altEnterFullscreen, r.expectAltEnter) << r.what;
        EXPECT_EQ(g.pauseWhenInactive, r.expectPause) << r.what;
        EXPECT_EQ(Run_GetErrorsEndGame(), r.expectFatal) << r.what;
        EXPECT_EQ(g.storedSwitch, r.expectStored) << r.what;
        EXPECT_EQ(g.collisionCompatibility, r.expectCollision) << r.what;
        EXPECT_EQ(g.sandboxOff, r.expectSandboxOff) << r.what;
        EXPECT_EQ(g_ArrayCopyOnWrite, r.expectCopyOnWrite) << r.what;
        EXPECT_EQ(g.optionColour, 0x123456u) << r.what;
        // The window colour is the same 24 bits with the top byte filled: 0x123456 becomes
        // 0xFF123456.
        EXPECT_EQ(g.windowColour, 0xFF123456u) << r.what;
        // The framework runs this pair once per test, so the loop repeats it between rows. Ending
        // on SetUp leaves the framework's own final TearDown something to undo.
        TearDown();
        SetUp();
    }
}

TEST_F(OptionsTest, OtherVersionIsIgnoredAfterTheReset) {
    GameDataWriter w;
    w.SetChunkOrder({"GEN8", "STRG"});
    w.Options().version = 3;
    w.Options().flags = OPTION_PAUSE_WHEN_INACTIVE;
    img = w.Build();
    // Wrapping the image apart from running the passes leaves a gap in which stale options can be
    // planted for the reset to clear.
    Wrap(img);
    image.game.options.showCursor = false;
    image.game.options.optionColour = 1;
    image.game.options.constants = {{"old", "1"}};
    Run_SetErrorsEndGame(true);
    Run_SetErrorsShown(false);
    ASSERT_TRUE(Passes()) << Error();
    EXPECT_TRUE(Loaded().options.showCursor);
    // The image does set this bit, so false shows that the contents were skipped.
    EXPECT_FALSE(Loaded().options.pauseWhenInactive);
    EXPECT_EQ(Loaded().options.optionColour, 0xFFFFFFu);
    EXPECT_TRUE(Loaded().options.constants.empty());
    EXPECT_FALSE(Run_GetErrorsEndGame());
    // "-noerrors" holds for the whole run: the reset leaves the dialog switch alone.
    EXPECT_FALSE(Run_GetErrorsShown());
}

TEST_F(OptionsTest, ConstantsAreAppliedOrKept) {
    struct Row {
        const char* colour;
        // A leading zero means octal, so "010" is 1 * 8 + 0 = 8.
        uint32_t expected;
    } rows[] = {{"0xFF00FF", 0xFF00FFu}, {"255", 255u}, {"010", 8u}};
    for (const Row& r : rows) {
        Timing_SetSleepMargin(4);  // as "-sleepmargin 4" would
        GameDataWriter w;
        w.SetChunkOrder({"GEN8", "STRG"});
        w.Options().constants = {{"@@SleepMargin", "2"},   {"@@DrawColour", r.colour}, {"@@VersionMajor", "1"},
                                 {"@@VersionMinor", "2"},  {"@@VersionBuild", "3"},    {"@@VersionRevision", "4"},
                                 {"studio", "Tin Roof"}};
        ASSERT_TRUE(LoadOptions(w)) << Error();
        // The constant replaces the 4 set beforehand, whereas an ini value yields to the command
        // line.
        EXPECT_EQ(Timing_GetSleepMargin(), 2);
        EXPECT_EQ(Loaded().options.startDrawColour, r.expected) << r.colour;
        EXPECT_EQ(Loaded().options.versionMajor, 1);
        EXPECT_EQ(Loaded().options.versionRevision, 4);
        // Seven constants go in; the six starting with "@@" are taken out and only the game's own
        // stays.
        ASSERT_EQ(Loaded().options.constants.size(), 1u);
        EXPECT_EQ(Loaded().options.constants[0].first, "studio");
        EXPECT_EQ(Loaded().options.constants[0].second, "Tin Roof");
        TearDown();
        SetUp();
    }
    Timing_SetSleepMargin(10);
}

}  // namespace
}  // namespace loadtest

namespace loadtest {
namespace {

TEST(OptionsIniTest, KeysAndPrecedence) {
    EXPECT_EQ(Options_IniPath("/games/tin/data.win"), "/games/tin/options.ini");
    EXPECT_EQ(Options_IniPath("C:\\games\\data.win"), "C:\\games\\options.ini");
    EXPECT_EQ(Options_IniPath("data.win"), "options.ini");
    struct Row {
        const char* text;
        bool marginGiven;
        int32_t margin;
    } rows[] = {{"[Windows]\nSleepMargin=20\n", false, 20},
                {"[Windows]\nSleepMargin=20\n", true, 4},  // "-sleepmargin 4" wins over the ini
                {"[Windows]\nSleepMargin=-5\n", false, 0},
                {"[Windows]\n", false, 4}};
    for (const Row& r : rows) {
        // Starting each row from 4 shows whether the ini changed the margin: -5 is raised to 0,
        // and a missing key leaves 4.
        Timing_SetSleepMargin(4);
        IniFile* ini = IniFile::FromText(r.text);
        OptionsIniGiven given;
        given.sleepMargin = r.marginGiven;
        OptionsIniResult result;
        Options_ReadIni(ini, given, &result);
        EXPECT_EQ(Timing_GetSleepMargin(), r.margin) << r.text;
        delete ini;
    }
    IniFile* ini = IniFile::FromText(
        "[DEFAULT]\nOrientLandscape=True\nOrientLandscapeFlipped=False\nOrientPortrait=false\n"
        "OrientPortraitFlipped=3\nDebug=1\ndebugIP=10.0.0.2:6510\n[Windows]\nAlternateSyncMethod=1\n");
    OptionsIniResult result;
    Options_ReadIni(ini, OptionsIniGiven{}, &result);
    EXPECT_EQ(result.orientation[0], 1);
    EXPECT_EQ(result.orientation[1], 0);
    EXPECT_EQ(result.orientation[2], 0);  // "false" is no boolean word: read as the integer 0
    // Any nonzero integer counts as true, so 3 is stored as 1.
    EXPECT_EQ(result.orientation[3], 1);
    EXPECT_TRUE(result.debug);
    EXPECT_FALSE(result.trace);
    EXPECT_TRUE(result.alternateSync);
    // The debugIP value is split at its colon into host text and a numeric port.
    EXPECT_EQ(result.debugAddress, "10.0.0.2");
    EXPECT_EQ(result.debugPort, 6510);
    delete ini;
    Timing_SetSleepMargin(10);
}

}  // namespace
}  // namespace loadtest
