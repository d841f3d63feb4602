// Switches of a run that the command line and the game's options set once, and that the rest
// of the runner reads.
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

    // Kept across passes.
    uint32_t debugLevel = 0;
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
};
constexpr int32_t kMonitor_Span = -1;
constexpr int32_t kMonitor_Main = -2;
extern RunSettings g_RunSettings;

// Test-only controls of the in-process driver; never set by the command line.
struct RunTestControls {
    bool noWindow = false;      // skip the window and the graphics device
    int64_t maxFrames = -1;     // the game ends after this many frames; -1 never
    // Called before each frame with its number (the driver moves its clock here).
    void (*beforeFrame)(int64_t frame, void* user) = nullptr;
    void* user = nullptr;
    // Run_ExitProcess unwinds to the run's entry (RunExitRequest) instead of ending the process,
    // so that a test survives a game that ends itself through an error report.
    bool exitUnwinds = false;
};
extern RunTestControls g_RunTestControls;
