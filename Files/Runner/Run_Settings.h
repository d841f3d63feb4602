// The settings of a run: what the command line asks for, as one value that start-up owns, and
// the handing of each part to the service that acts on it. The switches below are the parts that
// the error report and the dialogs read.
#pragma once

// "-headless": nobody watches the run, so nothing may wait for an answer in a dialog.
void Run_SetHeadless(bool headless);
bool Run_IsHeadless();

// Whether run-time errors are shown in the "Code Error" dialog; on by default, off with
// "-noerrors". It holds for the whole run: reading the options chunk leaves it alone, so a
// player who asked for no dialogs never gets one.
void Run_SetErrorsShown(bool shown);
bool Run_GetErrorsShown();

// The game option that makes every shown error end the game (bit 21 of the options flags).
constexpr unsigned long long kOption_ErrorsEndGame = 1ull << 21;
void Run_SetErrorsEndGame(bool on);
bool Run_GetErrorsEndGame();

#include <cstdint>
#include <string>
#include <vector>

// The switches the command line sets (every option of the runner's command line). The parse
// resets the first group at its start; the rest keep the value of an earlier pass.
struct RunSettings {
    // Reset by every parse.
    bool newExecutor = true;     // off with "-oldexec"
    bool debug = false;          // "-debug" (only before a game file is known)
    bool extensionsCalled = true;  // off with "-ext"
    bool recordInput = false;    // "-record"
    bool playbackInput = false;  // "-playback"
    bool audio = true;           // off with "-noaudio"
    bool fullscreenAllowed = true;  // off with "-inawindow"
    uint32_t debugOverlayFlags = 0;
    uint32_t debugOverlayCollapsed = 0;
    // The argument list (at most 100 tokens) that parameter_count and parameter_string read.
    std::vector<std::string> arguments;

    // Kept across passes.
    uint32_t debugLevel = 0;
    bool headless = false;           // "-headless"
    bool errorsShown = true;         // off with "-noerrors"
    bool trace = false;              // "-trace"
    bool vmTrace = false;            // "-vmtrace"
    bool crashDumps = false;         // "-minidump", "-fullminidump", "-headless"
    bool fullCrashDumps = false;     // "-fullminidump"
    bool outputDebugString = false;  // "-outputdebugstring"
    bool storeBuild = false;         // "-steam"
    bool networkDebug = false;       // "-networkdebug"
    bool sleepMarginGiven = false;   // "-sleepmargin"
    int32_t sleepMargin = 0;
    bool vertexBufferMethodGiven = false;  // "-multivb", "-novb"
    bool manualVSync = false;        // "-manualvsync"
    bool noDirectInput = false;      // "-nodirectinput"
    bool wallpaper = false;          // "-wallpaper"
    int32_t monitor = 0;             // "-monitor": a display index, or the two codes below
    bool profileDump = false;        // "-profiledump"
    int32_t profileDumpFrames = 0;
    bool gameGiven = false;          // "-game" was on this or an earlier command line
    std::string gameFile;            // "-game"
    std::string exitGameFile;        // "-exit"
    std::string directory;           // "-dir" (stored only)
    std::string debugInfoPath;       // "-xqdebugpath" (stored only)
    std::string recordFile;          // "-record"
    std::string playbackFile;        // "-playback"
    std::string minidumpDirectory;   // "-minidumpdir"
    std::string outputFile;          // "-output"
    std::string debugOutputFile;     // "-debugoutput"
    std::string profileDumpFile;     // "-profiledump"
    // "-debuglisten": the addresses the debug server listens on, "loopback" (the default) or
    // "any" (every address, for a debugger on another machine).
    bool debugListenAnywhere = false;
    // The editor's address and port that the debug server pings ("debugIP" of "options.ini").
    std::string debuggerAddress;
    int32_t debuggerPort = -1;
};
constexpr int32_t kMonitor_Span = -1;
constexpr int32_t kMonitor_Main = -2;

// Hands each service the part of the settings it acts on, after a parse. The parts that every
// parse sets again (the full-screen switch of the header, the argument list of the built-ins)
// always; with wholeRun also those that only a run's first command line gives: the log files,
// the dialogs and the error report, the collector, the sleep margin, the traces, the wallpaper
// switch and the kinds of gamepad. An option that is off leaves its service as it is.
void RunSettings_HandDown(const RunSettings& settings, bool wholeRun);
// Every service that the settings reach back to its start value (the in-process driver runs one
// game after another).
void RunSettings_ResetAll();

struct AudioInterfaceOptions;

// Test-only controls of the in-process driver; never set by the command line.
struct RunTestControls {
    // How the audio engine starts when audio is on (a test's null device and clock); the
    // system's output when null.
    const AudioInterfaceOptions* audio = nullptr;
    bool noWindow = false;      // skip the window and the graphics device
    int64_t maxFrames = -1;     // the game ends after this many frames; -1 never
    // Called before each frame with its number (the driver moves its clock here).
    void (*beforeFrame)(int64_t frame, void* user) = nullptr;
    void* user = nullptr;
    // Run_ExitProcess unwinds to the run's entry (RunExitRequest) instead of ending the process,
    // so that a test survives a game that ends itself through an error report.
    bool exitUnwinds = false;
    // The seed of the C random generator and the game's random generator at the game-load step;
    // without one they are seeded from the clock.
    bool fixedSeed = false;
    uint32_t seed = 0;
    // The wallpaper host's port on the loopback address (a test's own host); 0: the usual one.
    int32_t wallpaperPort = 0;
};
