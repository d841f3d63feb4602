#include "Files/Runner/Morrowbox.h"

#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_TextureLoad.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Common.h"
#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_EntryTable.h"
#include "Files/Code/Run/Code_Services.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_LayerScript.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Json.h"
#include "Files/Function/Function_Zip.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Event.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Function_Object.h"
#include "Files/Function/Function_Path.h"
#include "Files/Function/Function_Script.h"
#include "Files/Function/Function_Timeline.h"
#include "Files/Path/Path_Main.h"
#include "Files/Timeline/Timeline_Main.h"
#include "Files/Function/Function_Time.h"
#include "Files/Language/Language_Manager.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Background/Background_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Run/Run_Async.h"
#include "Files/Runner/Run_CommandLine.h"
#include "Files/Run/Run_Game.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Run/Run_Main.h"
#include "Files/Win32/Win32_MainWindow.h"
#include "Files/Base/Paths.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Runner/GameData/Runner_Code.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Runner/GameData/Runner_Header.h"
#include "Files/Runner/Runner_Load.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Base/Support_CRC.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Base/Support_FileM.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Host/Gpu/Host_Gpu.h"
#include "Host/Signals/Host_Signals.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Matrix.h"
#include "Files/Function/Function_Surface.h"
#include "Files/Function/Function_Display.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Function_Text.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_SpriteInfo.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Host/Window/Host_Window.h"
#include "Platform/JobManager.h"
#include "Platform/Thread.h"

namespace {

bool g_quitReceived = false;
bool g_gameChange = false;
uint8_t g_runState = 0;
bool g_startUpSucceeded = false;
bool g_gameStarted = false;  // Run_Start ran for this pass, so the game has something to end
bool g_exitRequested = false;  // the process is to end: no more game code, no chained game

// Timer resolution record. Linux timers already have fine resolution; the record keeps the sleep
// margin arithmetic of the frame pacing the same as with a 1 ms system timer period.
constexpr int32_t kTimerMinPeriod = 1;
constexpr int32_t kTimerMaxPeriod = 1000000;
bool g_timerResolutionSet = false;
int32_t g_timerPeriod = -1;
int32_t g_savedSleepMargin = 10;

bool g_fixedSeed = false;
uint32_t g_seed = 0;

void LoadingLog(const char* text) { LoadingLogConsole->Output("%s", text); }

// ---- Crash handler ----

// Only async-signal-safe calls: the process is in an unknown state.
void WriteRaw(const char* text) {
    const size_t n = std::strlen(text);
    ssize_t ignored = ::write(STDOUT_FILENO, text, n);
    (void)ignored;
}

[[maybe_unused]] void CrashHandler(int signal) {
    WriteRaw("\n");
    WriteRaw("Exception detected during headless!\n");
    char line[64];
    // snprintf is not on the async-signal-safe list; the number is formed by hand.
    const char* prefix = "Exception happened code=";
    std::strcpy(line, prefix);
    char* p = line + std::strlen(prefix);
    char digits[12];
    int n = 0;
    unsigned v = static_cast<unsigned>(signal);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < 11);
    while (n) *p++ = digits[--n];
    *p++ = '\n';
    *p = 0;
    WriteRaw(line);
    // Raising a game-code error from here could never reach the exit: the process ends directly.
    _exit(1);
}

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};
struct sigaction g_previousHandlers[sizeof kCrashSignals / sizeof kCrashSignals[0]];
bool g_crashHandlerInstalled = false;

void InstallCrashHandler() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own report is worth more than ours.
    return;
#else
    if (g_crashHandlerInstalled) return;
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
        struct sigaction action {};
        action.sa_handler = CrashHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(kCrashSignals[i], &action, &g_previousHandlers[i]);
    }
    g_crashHandlerInstalled = true;
#endif
}

void RemoveCrashHandler() {
    if (!g_crashHandlerInstalled) return;
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i)
        sigaction(kCrashSignals[i], &g_previousHandlers[i], nullptr);
    g_crashHandlerInstalled = false;
}

// ---- Paths ----

std::string MakeAbsolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    char buffer[4096];
    if (!::getcwd(buffer, sizeof buffer)) return path;
    std::string out = buffer;
    if (out.empty() || out.back() != '/') out += '/';
    std::string rest = path;
    while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
    return out + rest;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Game-load step helpers.
void FreePassGlobals() {
    Run_FreeEngineGlobals();
    GameId = 0;
    ApplicationSurfaceId = APPLICATION_SURFACE_NONE;
    Runner_SetGameFilePath(std::string());
}

// An error that game code raised and nothing caught: shown as the unhandled-error report shows
// it, and the run ends with code 1. The run returns instead of ending the process, so that the
// teardown still runs (and a test process survives it).
void ReportUnhandled(const XQQELException& e) {
    const char* text = XQQELException_GetLongMessage(&e.Value());
    Error_Show(text ? text : "Unhandled exception", true);
    g_runState = 0;
    if (Process_ExitCode == 0) Process_ExitCode = 1;
}

// An in-process run whose game asked to end the process: the run ends with that code instead.
void EndOnExitRequest(const RunExitRequest& exit) {
    g_runState = 0;
    g_exitRequested = true;
    Process_ExitCode = exit.code;
}

// The interpreter's periodic check inside game code: a game that loops for ever still ends when
// it is asked to from outside. The code is left by unwinding to the run's entry, which tears
// the game down as after game_end.
void EndCodeOnTermination() {
    if (const int signal = Host_Signals_TerminationSignal()) throw RunExitRequest{128 + signal};
}

// Each teardown group runs even when an earlier one raised a game-code error.
template <typename F>
void TeardownGroup(F&& group) {
    try {
        group();
    } catch (const XQQELException&) {
        MainLogConsole.Output("Teardown: an error was raised and ignored\n");
    } catch (const RunExitRequest& exit) {
        EndOnExitRequest(exit);
    }
}

// The splash screen: five frames about half a second apart. Drawing the image itself needs the
// texture decoder of the graphics back end; until it exists the frames are cleared to black.
int32_t g_splashFramesDrawn = 0;  // never reset: later games wait on their first frame too

void ShowSplash() {
    for (int i = 0; i < 5; ++i) {
        GR_D3D_StartFrame();
        GR_D3D_ClearAll(0xFF000000u);
        GR_D3D_EndFrame();
        if (g_splashFramesDrawn > 0) Timing_Sleep(500000, false);
        ++g_splashFramesDrawn;
        GR_D3D_Present();
        Win32_PumpMessages();
    }
}

}  // namespace

// ---- State ----

uint8_t Runner_GetRunState() { return g_runState; }
void Runner_SetRunState(uint8_t state) { g_runState = state; }
bool Runner_QuitReceived() { return g_quitReceived; }
void Runner_SetQuitReceived(bool received) { g_quitReceived = received; }
void Runner_SetGameChange(bool pending) { g_gameChange = pending; }
bool Runner_GetGameChange() { return g_gameChange; }
bool Runner_StartUpSucceeded() { return g_startUpSucceeded; }

void Runner_SetFixedSeed(bool fixed, uint32_t seed) {
    g_fixedSeed = fixed;
    g_seed = seed;
}

// ---- Included files ----

int32_t Runner_RelocateIncludedFiles(const char* directory) {
    if (!directory || !*directory) return 0;
    std::string dir = directory;
    if (dir.back() != '/') dir += '/';
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (name[0] == '.') continue;  // hidden files stay where they are
        if (!std::strchr(name, '@')) continue;
        names.emplace_back(name);
    }
    ::closedir(d);

    int32_t moved = 0;
    for (const std::string& name : names) {
        const std::string from = dir + name;
        struct stat st {};
        // Only plain files the player may write are moved: directories, links and read-only
        // files are left alone.
        if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) continue;
        // Every segment must be a plain name: an empty one ("a@@b", "@a", "a@") would mean the
        // folder itself or an absolute path, and "." or ".." would climb out of the folder.
        std::vector<std::string> segments;
        size_t start = 0;
        bool ok = true;
        while (true) {
            const size_t at = name.find('@', start);
            std::string segment = name.substr(start, at == std::string::npos ? std::string::npos : at - start);
            if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string::npos) {
                ok = false;
                break;
            }
            segments.push_back(segment);
            if (at == std::string::npos) break;
            start = at + 1;
        }
        if (!ok) {
            MainLogConsole.Output("Included file \"%s\" not moved: its name is not a path inside the game folder\n",
                                  name.c_str());
            continue;
        }
        std::string target = dir;
        for (size_t i = 0; i + 1 < segments.size() && ok; ++i) {
            target += segments[i];
            if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) ok = false;
            // A link in the way could lead out of the game folder.
            if (ok && !IsDirectory(target)) ok = false;
            target += '/';
        }
        target += segments.back();
        if (!ok) {
            MainLogConsole.Output("Included file \"%s\" not moved: its folder cannot be made\n", name.c_str());
            continue;
        }
        if (Exists(target)) {
            MainLogConsole.Output("Included file \"%s\" not moved: \"%s\" exists\n", name.c_str(), target.c_str());
            continue;
        }
        if (::rename(from.c_str(), target.c_str()) == 0) ++moved;
    }
    return moved;
}

// ---- Small services ----

std::string Win32_GetExecutablePath() {
    static std::string path;
    if (path.empty()) {
        char buffer[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n > 0) path.assign(buffer, static_cast<size_t>(n));
    }
    return path;
}

float Win32_GetRefreshRate() { return Host_Window().RefreshRate(); }

void Win32_PostQuit() { Host_Window().PostQuit(); }

void Win32_SetTimerResolution(int32_t periodMillis) {
    if (g_timerResolutionSet) {
        MainLogConsole.Output("Unsetting previous scheduler resolution of %d\n", g_timerPeriod);
        Timing_SetSleepMargin(g_savedSleepMargin);
        g_timerResolutionSet = false;
        g_timerPeriod = -1;
    }
    if (periodMillis <= 0) return;
    if (periodMillis < kTimerMinPeriod) periodMillis = kTimerMinPeriod;
    if (periodMillis > kTimerMaxPeriod) periodMillis = kTimerMaxPeriod;
    g_timerResolutionSet = true;
    g_timerPeriod = periodMillis;
    MainLogConsole.Output("Setting scheduler resolution to %d\n", periodMillis);
    g_savedSleepMargin = Timing_GetSleepMargin();
    if (g_savedSleepMargin > periodMillis) Timing_SetSleepMargin(periodMillis);
}

int32_t Win32_GetTimerResolution() { return g_timerResolutionSet ? g_timerPeriod : -1; }

// ---- Built-in functions ----

void InitQELFunctions() {
    // The table is rebuilt from nothing for every game.
    if (Function_Count() > 0) Function_Free();
    LoadingLog("HighScore..");
    LoadingLog("Game..");
    Function_Game_Register();
    Function_Instance_Register();
    Function_Collision_Register();
    Function_Motion_Register();
    Function_MotionPlan_Register();
    LoadingLog("Math..");
    Function_Math_Register();
    LoadingLog("Graphic..");
    Function_Graphic_Register();
    Function_Matrix_Register();
    Function_GpuState_Register();
    Function_Sprite_Register();
    Function_Text_Register();
    Function_Font_Register();
    Function_SpriteInfo_Register();
    Camera_RegisterBuiltins();
    Function_Surface_Register();
    Function_Display_Register();
    LoadingLog("File..");
    Function_File_Register();
    Function_Json_Register();
    Function_Zip_Register();
    LoadingLog("Resource..");
    Function_Resource_Register();
    Function_Script_Register();
    Function_Path_Register();
    Function_Timeline_Register();
    Function_Object_Register();
    LoadingLog("Interaction..");
    Function_Interaction_Register();
    LoadingLog("3D..");
    LoadingLog("Particle..");
    LoadingLog("Misc..");
    Function_Misc_Register();
    Function_Event_Register();
    LoadingLog("Time..");
    Function_Time_Register();
    LoadingLog("DS..");
    Function_Data_Structures_Register();
    LoadingLog("Sound..");
    LoadingLog("Physics..");
    LoadingLog("Gamepad..");
    Function_Gamepad_Register();
    LoadingLog("Buffers..");
    Function_Buffer_Register();
    Surface_ConnectBuffers();
    Function_VertexFormat_Register();
    Function_VertexBuffer_Register();
    LoadingLog("Networking..");
    LoadingLog("Shaders..");
    Function_Shader_Register();
    LoadingLog("Tilo..");
    InitLayerFunctions();
    Function_LayerScript_Register();
    // The built-ins that compiled code calls for objects, new, try, catch and throw.
    JS_RegisterFunctions();
    LoadingLog("Multiplayer..");
    LoadingLog("Fini\n");
}

// ---- Engine initialisation ----

bool Runner_Init() {
    Timing_Init();
    CRC32_InitTable();
    g_runState = 0;
    g_quitReceived = false;
    g_gameStarted = false;
    g_startUpSucceeded = false;
    RoomChangeCode = kRoomChange_None;
    Run_SetDebuggerWait(false);
    Run_InitEngineGlobals();
    Variable_BuiltIn_Init();
    // The readers of the chunks that other areas own join the data pass.
    Object_RegisterChunkReader();
    Room_RegisterChunkReader();
    Path_RegisterChunkReader();
    Timeline_RegisterChunkReader();
    Shader_RegisterChunkReader();
    Sprite_RegisterChunkReader();
    Background_RegisterChunkReader();
    Font_RegisterChunkReader();
    TextureGroup_RegisterChunkReader();
    Texture_RegisterChunkReader();
    Language_RegisterChunkReader();
    Win32_PumpMessages();
    return true;
}

// ---- Start-up ----

void Runner_StartUp(GameImage& image) {
    g_startUpSucceeded = false;
    Thread_MarkMain();
    LoadingLog("Create Error Form\n");
    Code_InstallServices();
    JobManager::Init();
    JobManager::StartWorkers();
    LoadingLog("Initialise input\n");
    IO_Init();
    LoadingLog("Texture load manager\n");
    TextureLoadManager::Init();

    if (!RunnerLoadGame(&image)) {
        if (Process_ExitCode == 0) Process_ExitCode = 1;
        return;
    }

    LoadingLog("Get Resolution\n");
    GameData_ClearLoadError();
    if (!Code_Load(image)) {
        // The reason is already in the log; the player is told it once more, in the box.
        const char* why = GameData_GetLoadError();
        MainLogConsole.Output("Failed to load the game\n");
        ShowMessageBox(*why ? why : "The game data file is damaged.");
        if (Process_ExitCode == 0) Process_ExitCode = 1;
        return;
    }
    InitQELFunctions();
    Gamepad_Init();
    // The run's temporary folder carries the game's name, which the header has just given.
    if (!TempDir_Create()) MainLogConsole.Output("The game runs without a temporary folder\n");

    const bool headless = Run_IsHeadless();
    if (!g_RunTestControls.noWindow) {
        LoadingLog("Create Window\n");
        const char* caption = GameDisplayName ? GameDisplayName->text : "";
        if (Win32_CreateMainWindow(caption, g_GameHeader.windowWidth, g_GameHeader.windowHeight,
                                   g_GameHeader.infoFlags)) {
            LoadingLog("Init Graphics\n");
            LoadingLog("GR_D3D_Init()\n");
            GR_D3D_Init(g_GameHeader.infoFlags);
            // Game logic runs without a device; drawing then does nothing.
            if (!GR_D3D_IsInitialised()) MainLogConsole.Output("No graphics device; the game runs without drawing\n");
        } else {
            MainLogConsole.Output("No main window; the game runs without one\n");
        }
    }
    LoadingLog("Tileset_InitTextures()\n");
    LoadingLog("Sprite_InitTextures()\n");
    LoadingLog("IO Init\n");
    LoadingLog("Process Messages\n");
    Win32_PumpMessages();

    LoadingLog("Splash!\n");
    if (!headless) {
        const std::string splash = Runner_FindFileNoCase(Win32_GetGameDirectory(), "splash.png");
        if (!splash.empty()) ShowSplash();
    }

    LoadingLog("Start Frame\n");
    GR_D3D_StartFrame();
    LoadingLog("Part Create Textures\n");
    LoadingLog("Debug Init Remote Interface\n");
    LoadingLog("VM Init\n");
    VM_InitHandlers();
    if (g_RunSettings.wallpaper) {
        LoadingLog("Wallpaper Network\n");
        MainLogConsole.Output("Live wallpaper mode is not available on this system; the game runs in a window\n");
    }
    if (!g_GameHeader.debuggerDisabled) {
        // No debugger link exists in this runner yet: the game runs at once instead of waiting
        // for a debugger that can never connect.
        SecondLogConsole.Output("Start debug server2\n");
        SecondLogConsole.Output("[DbgServer]Failed\n");
    }

    LoadingLog("Create Load Form\n");
    LoadingLog("Do The Work\n");
    if (!Runner_LoadAndStartGame(image)) {
        if (Process_ExitCode == 0) Process_ExitCode = 1;
        return;
    }
    g_startUpSucceeded = true;
    if (Spine_GetErrorCount() > 0) {
        g_startUpSucceeded = false;
        ReportRuntimeError(
            "Spine Errors Detected: %d errors found - last error:\n%s\n see console output for further errors",
            Spine_GetErrorCount(), Spine_GetLastError());
    }
}

// ---- Game-load step ----

bool Runner_LoadAndStartGame(GameImage& image) {
    const uint32_t seed = g_fixedSeed ? g_seed : Random_SeedFromTime(Timing_Time() + Timing_StartCounter());
    std::srand(seed);
    Random_SetSeed(seed);
    CRC32_InitTable();

    LoadingLog("LoadGameData()\n");
    GameData_ClearLoadError();
    if (!LoadGameData(image)) {
        const char* why = GameData_GetLoadError();
        MainLogConsole.Output("Failed to load the game\n");
        if (*why) MainLogConsole.Output("%s\n", why);
        return false;
    }

    SecondLogConsole.Output("Variable_Global_Init()\n");
    LoadingLog("PrepareGame()\n");
    if (!PrepareGame()) return false;

    LoadingLog("Run_Start\n");
    if (g_runState == 0) {
        g_runState = 1;
        g_gameStarted = true;
        if (!Run_Start()) {
            // No room could be entered: the game ends before its first frame.
            g_runState = 0;
            if (Process_ExitCode == 0) Process_ExitCode = 1;
            return false;
        }
    }
    Run_SetDebuggerWait(false);
    Win32_PumpMessages();
    Run_EnterMainLoop();
    // The audio system status event belongs to the audio engine, which is not built yet.
    return true;
}

// ---- End of a run ----

void Runner_EndIO() {
    // Input recording and the profiler dump belong to subsystems not built yet.
    IO_Shutdown();
}

void Runner_Teardown(GameImage& image) {
    // Files still open when the game ends are written, as a closing game would expect.
    TeardownGroup([] { FileSlots_CloseAll(); });
    // Queued gesture events and waiting requests hold maps: they go before the containers do.
    TeardownGroup([] { Gesture_Reset(); });
    TeardownGroup([] {
        HttpWorker_JoinAll();
        AsyncRequest_FreeAll();
    });
    TeardownGroup([] {
        Zip_EndAllSaves();
        BufferAsync_Reset();
        FreeAllBuffers();
    });
    TeardownGroup([] {
        FreeAllDataStructures();
        AsyncLoadMap = -1;
    });
    TeardownGroup([] { Function_Free(); });
    TeardownGroup([] {
        Room_FreeTables();
        Run_ResetRoomState();
    });
    TeardownGroup([] {
        Object_FreeEventLists();
        Object_FreeAll();
    });
    // Sprites point into the game file: they go before the image.
    TeardownGroup([] {
        Sprite_FreeAll();
        Background_FreeAll();
        TextureGroup_FreeAll();
        Font_Reset();
        Text_Shutdown();
    });
    TeardownGroup([] {
        Code_UnloadGame();
        Variable_BuiltIn_Free();
    });
    TeardownGroup([&image] {
        GameImage_Free(&image);
        RunnerLoadGame_Free();
        g_GameHeader = GameHeader{};
    });
    TeardownGroup([] { TempDir_Delete(); });
    TeardownGroup([] {
        VertexBuffer_DeleteAll();
        VertexFormat_FreeAll();
        Shader_FreeAll();
        Graphics_Shutdown();
        Win32_DestroyMainWindow();
    });
    TeardownGroup([] {
        GC_Shutdown();
        GC_CollectAll();
        GC_Reset();
    });
    JobManager::Shutdown();
}

// ---- The whole run ----

int32_t Runner_Main(int argc, const char* const* argv) {
    Process_ExitCode = 0;
    g_gameChange = false;
    g_exitRequested = false;
    // A request to end the process from inside the run comes back here, so that the game is
    // torn down and everything given back before the process ends.
    Run_SetInsideRun(true);
    CommandLine_SetFromArgv(argc, argv);
    Host_Signals_InstallTermination();
    void (*const previousCodeCheck)() = g_VMPumpMessages;
    g_VMPumpMessages = EndCodeOnTermination;
    bool relocated = false;

    do {
        g_gameChange = false;
        // The game data image of this pass: read at start-up, freed by the teardown.
        GameImage image;
        // The "data.win" beside the executable, found whatever the case of its name.
        std::string gamePath =
            Runner_FindFileNoCase(Runner_DirectoryOf(Win32_GetExecutablePath()), "data.win");
        const bool besideExecutable = !gamePath.empty();
        Runner_ParseCommandLine(besideExecutable);
        if (g_RunSettings.gameGiven && g_RunSettings.gameFile.empty()) {
            std::fprintf(stderr, "-game needs the path of a game data file after it\n");
            if (Process_ExitCode == 0) Process_ExitCode = 1;
            break;
        }
        if (g_RunSettings.gameGiven) gamePath = g_RunSettings.gameFile;
        if (g_RunSettings.crashDumps) InstallCrashHandler();
        if (!gamePath.empty()) gamePath = MakeAbsolute(gamePath);
        Runner_SetGameFilePath(gamePath);

        // Files named "folder@file" that came with the game go into their folders, once per run
        // and only inside the game's own folder.
        if (!relocated && !gamePath.empty()) {
            relocated = true;
            Runner_RelocateIncludedFiles(Runner_DirectoryOf(gamePath).c_str());
        }

        if (!Runner_Init()) {
            if (Process_ExitCode == 0) Process_ExitCode = 1;
            break;
        }
        Win32_SetTimerResolution(1);
        try {
            Runner_StartUp(image);
        } catch (const XQQELException& e) {
            ReportUnhandled(e);
            g_startUpSucceeded = false;
        } catch (const RunExitRequest& exit) {
            EndOnExitRequest(exit);
            g_startUpSucceeded = false;
        }

        if (g_startUpSucceeded && !Run_IsHeadless()) {
            int64_t frames = 0;
            while (g_runState == 1) {
                if (g_RunTestControls.maxFrames >= 0 && frames >= g_RunTestControls.maxFrames) {
                    // The driver's frame budget is spent: the game ends as if its window closed.
                    g_runState = 0;
                    break;
                }
                if (g_RunTestControls.beforeFrame) g_RunTestControls.beforeFrame(frames, g_RunTestControls.user);
                try {
                    Run_Frame();
                } catch (const XQQELException& e) {
                    ReportUnhandled(e);
                    break;
                } catch (const RunExitRequest& exit) {
                    EndOnExitRequest(exit);
                    break;
                }
                Win32_PumpMessages();
                ++frames;
            }
        }
        if (g_runState == 0 && g_gameStarted && !g_exitRequested) TeardownGroup([] { Run_EndGame(); });
        Runner_EndIO();
        Runner_Teardown(image);

        // "-exit": the next pass plays the named game.
        if (!g_RunSettings.exitGameFile.empty() && !g_exitRequested) {
            const std::string next = "-game \"" + g_RunSettings.exitGameFile + "\"";
            g_RunSettings.exitGameFile.clear();
            g_RunSettings.gameGiven = false;
            CommandLine_Set(next.c_str());
            Game_SetName("");
            g_gameChange = true;
        }
        FreePassGlobals();
    } while (g_gameChange && !g_exitRequested && Host_Signals_TerminationSignal() == 0);
    Run_SetInsideRun(false);

    if (g_timerResolutionSet) Win32_SetTimerResolution(0);
    RemoveCrashHandler();
    g_VMPumpMessages = previousCodeCheck;
    // Ended from outside: the exit code says so, as a shell reports a process a signal ended.
    if (const int signal = Host_Signals_TerminationSignal()) {
        MainLogConsole.Output("Ended by signal %d\n", signal);
        Process_ExitCode = 128 + signal;
    }
    Host_Signals_RemoveTermination();
    return Process_ExitCode;
}
