/*
 * Passes the parsed settings on to the services that act on them, and puts those services back
 * between runs. Three switches live here as file-level state, because the error report and the
 * collector are configured with whole structs built from them; each setter stores its switch and
 * then hands the structs down again. RunSettings_HandDown goes through these setters and the other
 * services' own, and RunSettings_ResetAll undoes what it did.
 */
#include "Files/Runner/Run_Settings.h"

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Run/Code_ErrorReport.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Debug.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/Networking/Networking_Table.h"
#include "Files/Runner/GameData/Runner_Header.h"
#include "Files/Runner/GameData/Runner_Options.h"
#include "Files/Support/Base/Support_Time.h"
#include "Host/Dialogs/Host_Dialogs.h"

namespace {
// Change these through the setters below: a bare assignment would not reach the services
// configured in HandDown.
bool g_headless = false;
bool g_errorsShown = true;
bool g_errorsEndGame = false;

// The services that read the switches take them as values.
void HandDown() {
    Error_ConfigureShow(ErrorShowSettings{g_headless, g_errorsShown, g_errorsEndGame});
    GC_Configure(GCSettings{g_headless});
}
}  // namespace

void Run_SetHeadless(bool headless) {
    g_headless = headless;
    Host_Dialogs_SetHeadless(headless);
    HandDown();
}

bool Run_IsHeadless() { return g_headless; }

void Run_SetErrorsShown(bool shown) {
    g_errorsShown = shown;
    HandDown();
}

bool Run_GetErrorsShown() { return g_errorsShown; }

void Run_SetErrorsEndGame(bool on) {
    g_errorsEndGame = on;
    HandDown();
}

bool Run_GetErrorsEndGame() { return g_errorsEndGame; }

void RunSettings_HandDown(const RunSettings& s, bool wholeRun) {
    // The setting says whether full screen is allowed, the header asks for a window, hence the
    // negation.
    GameHeader_SetInAWindow(!s.fullscreenAllowed);
    File_SetParameters(s.arguments);
    if (!wholeRun) return;
    if (s.trace) VM_SetTrace(true);
    // Passed on whether on or off, unlike the trace switch above, which is only ever turned on
    // here. The network, gamepad and extension calls below also pass both states.
    Debug_SetVMTrace(s.vmTrace);
    if (!s.errorsShown) Run_SetErrorsShown(false);
    if (s.outputDebugString) Console_SetOutputDebugString(true);
    if (!s.outputFile.empty()) Console_SetOutputFile(s.outputFile.c_str());
    if (!s.debugOutputFile.empty()) {
        Console_SetDebugOutputFile(s.debugOutputFile.c_str());
        // The loading log goes live only together with a debug output file.
        Console_SetLoadingLogLive(true);
    }
    if (s.headless) {
        Run_SetHeadless(true);
        // Run_SetHeadless does not touch this flag, so RunSettings_ResetAll has to turn the
        // collector back on itself.
        g_GC.enabled = false;
    }
    if (s.sleepMarginGiven) Timing_SetSleepMargin(s.sleepMargin);
    if (s.wallpaper) Options_SetWallpaperMode(true);
    Network_SetDebug(s.networkDebug);
    Network_SetLiveWallpaper(s.wallpaper);
    Gamepad_Configure(GamepadSettings{!s.noDirectInput});
    ExtensionRunFlags extensions;
    extensions.callsEnabled = s.extensionsCalled;
    extensions.wallpaper = s.wallpaper;
    Extension_SetRunFlags(extensions);
}

// Needed between runs in one process: the hand-down skips many options that are off, so without
// this a log file, a trace or headless mode would leak into the next run.
void RunSettings_ResetAll() {
    // A run without "-sleepmargin" never sets the margin, so the start value has to be restored
    // here.
    Timing_SetSleepMargin(10);
    Run_SetHeadless(false);
    Run_SetErrorsShown(true);
    VM_SetTrace(false);
    Debug_SetVMTrace(false);
    g_GC.enabled = true;
    Console_SetOutputFile(nullptr);
    Console_SetDebugOutputFile(nullptr);
    Console_SetLoadingLogLive(false);
    Console_SetOutputDebugString(false);
    Options_SetWallpaperMode(false);
    Network_SetDebug(false);
    Network_SetLiveWallpaper(false);
    GameHeader_SetInAWindow(false);
    File_SetParameters({});
    Gamepad_Configure(GamepadSettings{});
    Extension_SetRunFlags(ExtensionRunFlags{});
}
