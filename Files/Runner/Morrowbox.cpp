#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Run/Debug_Link.h"
#include "Files/Runner/Morrowbox.h"
#include "Files/Runner/Runner_VideoSound.h"

#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_TextureLoad.h"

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
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Debug/Overlay/DbgRef.h"
#include "Files/Debug/Overlay/DebugViews.h"
#include "Files/Debug/Profiler/Profiler.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Video.h"
#include "Files/Function/Tilo_Functions.h"
#include "Files/Function/Function_Rollback.h"
#include "Files/Rollback/Glue/Rollback_Glue.h"
#include "Files/Function/Function_Wallpaper.h"
#include "Files/Function/Function_Sound.h"
#include "Files/Function/Function_Scalar.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Variable.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Light.h"
#include "Files/Function/Function_LayerScript.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Json.h"
#include "Files/Function/Function_Zip.h"
#include "Files/Function/Function_Network.h"
#include "Files/Networking/Networking_Table.h"
#include "Files/Wallpaper/Wallpaper_Config.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_AnimCurve.h"
#include "Files/Function/Function_AudioBus.h"
#include "Files/Function/Function_AudioGroups.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Function/Function_Event.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Function_Object.h"
#include "Files/Function/Function_Path.h"
#include "Files/Function/Function_Script.h"
#include "Files/Function/Function_Timeline.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Function/Function_PhysicsParticles.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Function/Function_Physics.h"
#include "Files/Path/Path_Main.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Groups/Audio_Groups.h"
#include "Files/Sound/Structs/AudioBusStruct.h"
#include "Files/Sequence/AnimCurve_Load.h"
#include "Files/Sequence/Sequence_Draw.h"
#include "Files/Sequence/Sequence_Load.h"
#include "Files/Shader/Effects/EffectsManager.h"
#include "Files/Timeline/Timeline_Main.h"
#include "Files/Function/Function_Time.h"
#include "Files/Language/Language_Manager.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Recording.h"
#include "Files/IO/HighScore.h"
#include "Files/IO/IO_LegacyJoystick.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_LayerScripts.h"
#include "Files/Room/Room_Main.h"
#include "Files/Tags/TagManager.h"
#include "Files/Sound/Assets/Audio_SoundChunks.h"
#include "Files/Sound/Assets/Audio_SoundTables.h"
#include "Files/Sound/Assets/Audio_EngineSoundView.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Background/Background_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics/Graphics_Video.h"
#include "Files/Run/Run_Async.h"
#include "Files/Runner/Run_CommandLine.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Run/World/Run_SharedRunnerBlock.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Run/Run_Main.h"
#include "Files/Win32/Win32_MainWindow.h"
#include "Files/Base/Paths.h"
#include "Files/Room/Room_Commands.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Runner/GameData/Runner_Code.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Runner/GameData/Runner_Header.h"
#include "Files/Runner/Runner_Load.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Base/Support_CRC.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/IO/Base/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Variable/Builtins/Variable_Global.h"
#include "Files/Variable/Builtins/Variable_Instance.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "Files/Variable/Interpreter/Variable_Targets.h"
#include "Files/Object/Object_Main.h"
#include "Host/Gpu/Host_Gpu.h"
#include "Host/Signals/Host_Signals.h"
#include "Files/Buffer/Buffer_Async.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Function/Function_Buffer.h"
#include "Files/Function/Function_AudioStreams.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Matrix.h"
#include "Files/Function/Function_Surface.h"
#include "Files/Function/Function_Display.h"
#include "Files/Function/Function_Sprite.h"
#include "Files/Function/Function_Text.h"
#include "Files/Function/Function_Font.h"
#include "Files/Function/Function_SpriteInfo.h"
#include "Files/Function/Function_Sequence.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Host/Files/Host_Files.h"
#include "Host/Process/Host_Process.h"
#include "Host/Window/Host_Window.h"
#include "Platform/JobManager.h"
#include "Platform/Thread.h"

namespace {

// Timer resolution record. Linux timers already have fine resolution; the record keeps the sleep
// margin arithmetic of the frame pacing the same as with a 1 ms system timer period.
constexpr int32_t kTimerMinPeriod = 1;
constexpr int32_t kTimerMaxPeriod = 1000000;
bool g_timerResolutionSet = false;
int32_t g_timerPeriod = -1;
int32_t g_savedSleepMargin = 10;

void LoadingLog(const char* text) { LoadingLogConsole->Output("%s", text); }

// The OS floor's report: lines to the log sinks, failures raised to game code.
class RunnerPlatformReport final : public ConsolePlatformReport {
public:
    constexpr RunnerPlatformReport() = default;
    void Failure(const char* text) override { ReportRuntimeError("%s", text); }
};
constinit RunnerPlatformReport g_platformReport;

// ---- Crash handler ----

// Only async-signal-safe calls: the process is in an unknown state.
void WriteRaw(const char* text) { Host_Process_WriteRaw(text); }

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
    Host_Process_ExitNow(1);
}

void InstallCrashHandler() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own report is worth more than ours.
    return;
#else
    Host_Process_InstallCrashHandler(CrashHandler);
#endif
}

void RemoveCrashHandler() { Host_Process_RemoveCrashHandler(); }

// ---- Paths ----

std::string MakeAbsolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::string out = Host_Files().CurrentDirectory();
    if (out.empty()) return path;
    if (out.back() != '/') out += '/';
    std::string rest = path;
    while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
    return out + rest;
}

bool IsDirectory(const std::string& path) {
    HostFileInfo info;
    return Host_Files().LinkStat(path.c_str(), &info) && info.type == HostFileType::Directory;
}

bool Exists(const std::string& path) { return Host_Files().LinkStat(path.c_str(), nullptr); }

// The linking's view of the extension packages: a function's index for its name.
bool FindExtensionFunction(const char* name, int32_t* index) {
    const int32_t id = Extension_FindFunctionId(name);
    if (id < 0) return false;
    *index = id + FUNCTION_INDEX_EXTENSION_BASE;
    return true;
}

// Game-load step helpers.
// The link to the wallpaper host, made once for the run. No desktop of this system lets the game
// draw behind its icons: the game plays in a window of its own and talks to the host.
void StartWallpaperLink(RunnerSession& session) {
    if (session.wallpaperLink) return;
    const int32_t port = session.controls.wallpaperPort > 0 ? session.controls.wallpaperPort : kWallpaperHostPort;
    session.wallpaperLink = std::make_unique<NetworkManager>(Wallpaper_HostMessages(), port);
    Wallpaper_SetLink(session.wallpaperLink.get());
    session.wallpaperLink->Connect();
}

void FreePassGlobals() {
    Run_FreeEngineGlobals();
    // The next game starts sandboxed until its own options say otherwise.
    LoadSave_SetUnrestricted(false);
    GameId = 0;
    ApplicationSurfaceId = APPLICATION_SURFACE_NONE;
}

// An error that game code raised and nothing caught: shown as the unhandled-error report shows
// it, and the run ends with code 1. The run returns instead of ending the process, so that the
// teardown still runs (and a test process survives it).
void ReportUnhandled(const XQQELException& e) {
    const char* text = XQQELException_GetLongMessage(&e.Value());
    Error_Show(text ? text : "Unhandled exception", true);
    Run_SetRunState(0);
    Run_SetFailureExitCode();
}

// An in-process run whose game asked to end the process: the run ends with that code instead.
void EndOnExitRequest(RunnerSession& session, const RunExitRequest& exit) {
    Run_SetRunState(0);
    session.exitRequested = true;
    Run_SetExitCode(exit.code);
}

// A request to end from outside, seen by the interpreter's periodic check inside game code (a
// game that loops for ever still ends) and between the steps of the start-up (the window, the
// device and its shaders, the splash and the load take long). The code or the start-up is left
// by unwinding to the run's entry, which tears the game down as after game_end.
void EndOnTermination() {
    if (const int signal = Host_Signals_TerminationSignal()) throw RunExitRequest{128 + signal};
}

// Each teardown group runs even when an earlier one raised a game-code error.
template <typename F>
void TeardownGroup(RunnerSession& session, F&& group) {
    try {
        group();
    } catch (const XQQELException&) {
        MainLogConsole.Output("Teardown: an error was raised and ignored\n");
    } catch (const RunExitRequest& exit) {
        EndOnExitRequest(session, exit);
    }
}

// The splash screen: five frames about half a second apart. Drawing the image itself needs the
// texture decoder of the graphics back end; until it exists the frames are cleared to black.
int32_t g_splashFramesDrawn = 0;  // never reset: later games wait on their first frame too

void ShowSplash() {
    constexpr int64_t kFrameWait = 500000, kWaitStep = 20000;  // microseconds
    for (int i = 0; i < 5; ++i) {
        GR_D3D_StartFrame();
        GR_D3D_ClearAll(0xFF000000u);
        GR_D3D_EndFrame();
        // The wait is taken in steps, so that a request to end is not kept waiting for it.
        if (g_splashFramesDrawn > 0)
            for (int64_t waited = 0; waited < kFrameWait; waited += kWaitStep) {
                EndOnTermination();
                Timing_Sleep(kWaitStep, false);
            }
        ++g_splashFramesDrawn;
        GR_D3D_Present();
        Win32_PumpMessages();
        EndOnTermination();
    }
}

}  // namespace

// ---- Included files ----

int32_t Runner_RelocateIncludedFiles(const char* directory) {
    if (!directory || !*directory) return 0;
    std::string dir = directory;
    if (dir.back() != '/') dir += '/';
    std::vector<std::string> listed;
    if (!Host_Files().ListDirectory(dir.c_str(), &listed)) return 0;
    std::vector<std::string> names;
    for (const std::string& name : listed) {
        if (name[0] == '.') continue;  // hidden files stay where they are
        if (name.find('@') == std::string::npos) continue;
        names.push_back(name);
    }

    int32_t moved = 0;
    for (const std::string& name : names) {
        const std::string from = dir + name;
        HostFileInfo info;
        // Only plain files the player may write are moved: directories, links and read-only
        // files are left alone.
        if (!Host_Files().LinkStat(from.c_str(), &info) || info.type != HostFileType::Regular) continue;
        if ((info.mode & 0222) == 0) continue;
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
            const int error = Host_Files().MakeDirectory(target.c_str(), 0755);
            if (error != 0 && error != EEXIST) ok = false;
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
        if (Host_Files().Rename(from.c_str(), target.c_str()) == 0) ++moved;
    }
    return moved;
}

// ---- Small services ----

std::string Win32_GetExecutablePath() {
    static std::string path;
    if (path.empty()) path = Host_Process_ExecutablePath();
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
    HighScore_LoadFile();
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
    Function_Light_Register();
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
    Function_Sound_Register();
    Function_AnimCurve_Register();
    Function_AudioGroups_Register();
    Function_AudioBus_Register();
    Function_Sequence_Register();
    Function_Script_Register();
    Function_Path_Register();
    Function_Timeline_Register();
    Function_Object_Register();
    LoadingLog("Interaction..");
    Function_Interaction_Register();
    Particle_Register();
    LoadingLog("Misc..");
    Function_Misc_Register();
    Function_Event_Register();
    LoadingLog("Time..");
    Function_Time_Register();
    LoadingLog("DS..");
    Function_Data_Structures_Register();
    LoadingLog("Physics..");
    InitPhysicsFunctions();
    Function_PhysicsParticles_Register();
    LoadingLog("Gamepad..");
    Function_Gamepad_Register();
    LoadingLog("Buffers..");
    Function_Buffer_Register();
    Function_AudioStreams_Register();
    Function_VertexFormat_Register();
    Function_VertexBuffer_Register();
    LoadingLog("Network..");
    Network_Register();
    LoadingLog("Shaders..");
    Function_Shader_Register();
    LoadingLog("Tilo..");
    InitLayerFunctions();
    Function_LayerScript_Register();
    Tilo_Functions_Register();
    Win8Functions_Register();
    Function_Rollback_Register();
    Wallpaper_RegisterFunctions();
    // The built-ins that compiled code calls for objects, new, try, catch and throw.
    JS_RegisterFunctions();
    LoadingLog("Fini\n");
}

// ---- Engine initialisation ----

void Runner_HandDownServices() {
    // The value model's reporter, calls and roots.
    Code_InstallServices();
    // The interpreter walks the world's instances, ends the process and asks whether the game is
    // ending the run's way, and its built-in variable table is filled by the built-ins.
    Targets_SetWorld(Object_InstanceWorld());
    VMHost host = VM_GetHost();
    host.exitProcess = Run_ExitProcess;
    host.gameEnding = [] { return RoomChangeCode == kRoomChange_EndGame; };
    VM_SetHost(host);
    Variable_BuiltIn_SetFamilies({Variable_Instance_Register, Variable_Global_Register});
    BuiltinAnswers answers;
    answers.pureOf = Function_PureUnaryOf;
    answers.quickOf = [](BuiltinFn implementation) -> QuickCallFn {
        if (QuickCallFn quick = Function_QuickCallOf(implementation)) return quick;
        return String_QuickCallOf(implementation);
    };
    Function_SetAnswers(answers);
    ExtensionFunctions extensions;
    extensions.argumentCount = Extension_FunctionArgumentCount;
    extensions.find = Extension_FindFunctionId;
    extensions.call = Extension_CallFunction;
    Function_SetExtensions(extensions);
    // The world's calls of the main window's message pump reach the run's window procedure.
    Run_SetMessagePump(Win32_PumpMessages);
    // The layers draw and build particle systems through the particle area.
    Particle_InstallLayerService();
    // A rollback game runs the frame's phases itself.
    Rollback_SetRunPhases(Run_RollbackPhases());
}

bool Runner_Init() {
    Timing_Init();
    CRC32_InitTable();
    // A runner handed a block it cannot map would open a window the old one is not waiting for.
    if (!SharedRunnerBlock_Map()) return false;
    Run_SetRunState(0);
    RoomChangeCode = kRoomChange_None;
    Run_SetDebuggerWait(false);
    Run_InitEngineGlobals();
    ViewCurrent = 0;
    ApplicationSurfaceId = APPLICATION_SURFACE_NONE;
    RoomDraw_Reset();
    LayerScript_Reset();
    Runner_HandDownServices();
    Variable_BuiltIn_Init();
    // The readers of the chunks that other areas own join the data pass.
    Object_RegisterChunkReader();
    Room_RegisterChunkReader();
    Tags_RegisterChunkReader();
    Path_RegisterChunkReader();
    Timeline_RegisterChunkReader();
    AnimCurve_RegisterChunkReader();
    Sequence_RegisterChunkReader();
    Particle_RegisterChunkReader();
    Sequence_InstallLayerHandlers();
    Shader_RegisterChunkReader();
    EffectsManager::RegisterChunkReader();
    EffectsManager::InstallLayerHandler();
    Sprite_RegisterChunkReader();
    Background_RegisterChunkReader();
    Font_RegisterChunkReader();
    TextureGroup_RegisterChunkReader();
    Texture_RegisterChunkReader();
    Language_RegisterChunkReader();
    Code_SetExtensionFunctionFinder(FindExtensionFunction);
    ExtensionChunkReaders extensionReaders;
    extensionReaders.read = Extension_ReadChunk;
    extensionReaders.forget = Extension_FreePackages;
    Code_SetExtensionChunkReaders(extensionReaders);
    Win32_PumpMessages();
    return true;
}

// ---- Start-up ----

namespace {
void StartDebugServer(RunningGame& game);
void WaitForDebugger();
}  // namespace

void Runner_StartUp(RunningGame& game) {
    game.startUpSucceeded = false;
    Thread_MarkMain();
    LoadingLog("Create Error Form\n");
    Code_InstallServices();
    JobManager::Init();
    JobManager::StartWorkers();
    HttpWorker_InstallClient();
    LoadingLog("Initialise input\n");
    HighScore_Reset();
    IO_Init();
    Joystick_Reset(game.settings.noDirectInput);
    IO_SetRawRecording(game.settings.playbackInput ? game.settings.playbackFile.c_str() : game.settings.recordFile.c_str(),
                       game.settings.recordInput, game.settings.playbackInput);
    LoadingLog("Texture load manager\n");
    TextureLoadManager::Init();
    EndOnTermination();

    if (!RunnerLoadGame(game)) {
        Run_SetFailureExitCode();
        return;
    }
    EndOnTermination();

    LoadingLog("Get Resolution\n");
    GameData_ClearLoadError();
    if (!Code_Load(game.image)) {
        EndOnTermination();
        // The reason is already in the log; the player is told it once more, in the box.
        const char* why = GameData_GetLoadError();
        MainLogConsole.Output("Failed to load the game\n");
        Runner_RefuseGame(game, *why ? why : "the game data file is damaged", *why ? why : "The game data file is damaged.");
        Run_SetFailureExitCode();
        return;
    }
    Runner_TakeCodePassResults(game.image);
    EndOnTermination();
    InitQELFunctions();
    Gamepad_Init();
    // The run's temporary folder carries the game's name, which the header has just given.
    if (!TempDir_Create()) MainLogConsole.Output("The game runs without a temporary folder\n");

    const GameHeader& header = game.image.game.header;
    const char* caption = GameDisplayName ? GameDisplayName->text : "";
    if (!game.session.controls.noWindow && game.settings.headless) {
        // Nothing is shown under -headless: the window and its device (the GL driver's load, the
        // shaders) wait until the game first draws or asks for them, which most runs never do.
        Win32_PrepareMainWindow(caption, header.windowWidth, header.windowHeight, header.infoFlags);
        GR_D3D_Init(header.infoFlags, true);
    } else if (!game.session.controls.noWindow) {
        LoadingLog("Create Window\n");
        if (Win32_CreateMainWindow(caption, header.windowWidth, header.windowHeight, header.infoFlags)) {
            // No stop between the window and its device: the GL driver's set-up for a window
            // whose context was never made is not all given back when the process ends.
            LoadingLog("Init Graphics\n");
            LoadingLog("GR_D3D_Init()\n");
            GR_D3D_Init(header.infoFlags);
            EndOnTermination();
            // Game logic runs without a device; drawing then does nothing.
            if (!GR_D3D_IsInitialised()) MainLogConsole.Output("No graphics device; the game runs without drawing\n");
        } else {
            MainLogConsole.Output("No main window; the game runs without one\n");
        }
    }
    LoadingLog("Process Messages\n");
    Win32_PumpMessages();
    EndOnTermination();

    if (!game.settings.headless) {
        const std::string splash = Runner_FindFileNoCase(Win32_GetGameDirectory(), "splash.png");
        if (!splash.empty()) {
            LoadingLog("Splash!\n");
            ShowSplash();
        }
    }

    LoadingLog("Start Frame\n");
    GR_D3D_StartFrame();
    LoadingLog("VM Init\n");
    VM_InitHandlers();
    if (game.settings.wallpaper) {
        LoadingLog("Wallpaper Network\n");
        StartWallpaperLink(game.session);
    }
    if (!header.debuggerDisabled) StartDebugServer(game);

    LoadingLog("Do The Work\n");
    if (!Runner_LoadAndStartGame(game)) {
        Run_SetFailureExitCode();
        return;
    }
    game.startUpSucceeded = true;
    if (Spine_GetErrorCount() > 0) {
        game.startUpSucceeded = false;
        ReportRuntimeError(
            "Spine Errors Detected: %d errors found - last error:\n%s\n see console output for further errors",
            Spine_GetErrorCount(), Spine_GetLastError());
    }
}

namespace {

// The debugger link, when the runner was started for debugging ("-debug", or "Debug" in
// "options.ini"); the game then waits for the debugger before its scripts are prepared.
void StartDebugServer(RunningGame& game) {
    SecondLogConsole.Output("Start debug server2\n");
    const RunSettings& settings = game.settings;
    DebugLinkSettings link;
    link.port = game.image.game.header.debuggerPort != 0 ? static_cast<int32_t>(game.image.game.header.debuggerPort)
                                                         : kDefaultDebuggerPort;
    link.listenAnywhere = settings.debugListenAnywhere;
    link.editorAddress = settings.debuggerAddress;
    link.editorPort = settings.debuggerPort;
    const DebugInfo& info = game.debugInfo;
    link.debugInfo = info.image;
    link.debugInfoSize = info.size;
    link.names.image = info.image;
    link.names.size = info.size;
    link.names.inst = info.inst;
    link.names.instLength = info.instLength;
    if (!settings.debug) {
        MainLogConsole.Output("m_Debugger already set\n");
    } else if (Debug_StartLink(link)) {
        return;
    }
    SecondLogConsole.Output("[DbgServer]Failed\n");
}

// Before the scripts are prepared, a game started for debugging waits until the debugger has
// sent its breakpoints (or the run is told to end).
void WaitForDebugger() {
    if (!DebuggerState.waiting) return;
    MainLogConsole.Output("Waiting for debugger to connect...\n");
    while ((DebuggerState.waiting || !DebuggerState.breakpointsReceived) && Debug_LinkPort() >= 0) {
        Win32_PumpMessages();
        EndOnTermination();
        Debug_TickWaiting();
    }
    DebuggerState.waiting = false;
}

}  // namespace

// ---- Game-load step ----

namespace {

void FillCodeNames(std::vector<std::string>& names) {
    for (CCode* code = Code_FirstEntry(); code != nullptr; code = code->next) {
        if (code->codeIndex < 0 || code->codeIndex >= 0x1000000 || code->name == nullptr) continue;
        if (static_cast<size_t>(code->codeIndex) >= names.size()) names.resize(static_cast<size_t>(code->codeIndex) + 1);
        names[static_cast<size_t>(code->codeIndex)] = code->name;
    }
}
int32_t BuiltinCount() { return Function_Count(); }
const char* BuiltinName(int32_t index) {
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
    return entry != nullptr ? entry->name : nullptr;
}

// The debugger's update carries the profile measured since the last one; the debugger switches
// measuring and holds it while it holds the game.
void WriteProfile(DebugWriter& w) {
    std::vector<uint8_t> block;
    Profiler::Serialise(block);
    w.Raw(block.data(), block.size());
}
void SetProfilerPaused(bool paused) { Profiler::SetPaused(paused); }
void SetProfilerEnabled(bool on) { Profiler::SetEnabled(on); }

// The profiler measures from the first frame of a game that allows debugging; "-profiledump"
// names its report, a bare name going into the save area.
void StartProfiler(const RunningGame& game) {
    ProfilerNames names;
    names.gamePath = game.gamePath;
    names.codeNames = FillCodeNames;
    names.builtinCount = BuiltinCount;
    names.builtinName = BuiltinName;
    std::string path;
    if (game.settings.profileDump && !game.settings.profileDumpFile.empty()) {
        path = game.settings.profileDumpFile;
        char* directory = Path_GetDirectory(path.c_str(), false);
        const bool hasDirectory = directory != nullptr && directory[0] != '\0';
        MemoryManager::Free(directory);
        if (!hasDirectory) LoadSave_SavePath(path, game.settings.profileDumpFile.c_str());
    }
    Profiler::Init(path.empty() ? nullptr : path.c_str(), game.settings.profileDumpFrames, names);
    DebugProfilerHooks hooks;
    hooks.writeProfile = WriteProfile;
    hooks.setPaused = SetProfilerPaused;
    hooks.setDebuggerOutput = SetProfilerEnabled;
    Debug_SetProfilerHooks(hooks);
}

}  // namespace

bool Runner_LoadAndStartGame(RunningGame& game) {
    const RunTestControls& controls = game.session.controls;
    // Only the C library's generator is seeded here: the game's own generator stays as seeding
    // with 0 left it until game code seeds it.
    const uint32_t seed =
        controls.fixedSeed ? controls.seed : Random_SeedFromTime(Timing_Time() + Timing_StartCounter());
    std::srand(seed);
    CRC32_InitTable();

    LoadingLog("LoadGameData()\n");
    EndOnTermination();
    // The sound chunks are read only when the run has audio ("-noaudio" skips them whole).
    Audio_RegisterChunkReaders(game.settings.audio);
    GameData_ClearLoadError();
    DebugInfo_Install(&game.debugInfo);
    if (!LoadGameData(game.image)) {
        EndOnTermination();
        const char* why = GameData_GetLoadError();
        MainLogConsole.Output("Failed to load the game\n");
        if (*why) MainLogConsole.Output("%s\n", why);
        Runner_RefuseGame(game, *why ? why : "the game data file is damaged");
        return false;
    }
    Runner_TakeDataPassResults(game.image.game);
    // From here until the game ends, structs that die have their dispose methods run.
    ValueModel_SetGameLoaded(true);
    EndOnTermination();

    if (game.settings.audio) {
        MainLogConsole.Output("Audio_Init()\n");
        const AudioInterfaceOptions* audio = game.session.controls.audio;
        AudioInterface_Init(audio != nullptr ? *audio : AudioInterfaceOptions{});
        AudioBus_CreateMain();
        game.videoSound = std::make_unique<VideoSoundThroughEngine>();
        Video_SetSoundOutput(game.videoSound.get());
    }
    WaitForDebugger();
    LoadingLog("PrepareGame()\n");
    if (!PrepareGame()) {
        Runner_RefuseGame(game, "its scripts cannot be compiled", "Failed to compile the scripts.");
        return false;
    }

    LoadingLog("Run_Start\n");
    EndOnTermination();
    if (Run_GetRunState() == 0) {
        Run_SetRunState(1);
        game.gameStarted = true;
        std::string why;
        if (!Run_Start(&why)) {
            // No room could be entered: the game ends before its first frame.
            if (!why.empty()) Runner_RefuseGame(game, why);
            Run_SetRunState(0);
            Run_SetFailureExitCode();
            return false;
        }
    }
    Run_SetDebuggerWait(false);
    Win32_PumpMessages();
    if (!game.image.game.header.debuggerDisabled) StartProfiler(game);
    Run_EnterMainLoop();
    // The audio system status event belongs to the audio engine, which is not built yet.
    return true;
}

// ---- End of a run ----

void Runner_EndIO() {
    // Input recording belongs to a subsystem not built yet.
    Profiler::DumpIfEnabled();
    Profiler::Shutdown();
    Debug_SetProfilerHooks(DebugProfilerHooks{});
    // The game's debug views and references point into its objects, which go with it, and what
    // it switched on in the overlay goes too.
    DebugView_Reset();
    DbgRef_Reset();
    DebugOverlay_State() = DebugOverlayState{};
    IO_Shutdown();
}

void Runner_Teardown(RunningGame& game) {
    RunnerSession& session = game.session;
    // The debugger reads the game's tables: it goes before any of them.
    TeardownGroup(session, [] { Debug_StopLink(); });
    // The video's playback thread posts events, reads its file and feeds the audio engine: it
    // stops before any of them goes.
    TeardownGroup(session, [&game] {
        Video_Shutdown();
        VideoBuiltins_Reset();
        Video_SetSoundOutput(nullptr);
        game.videoSound.reset();
    });
    // Sounds play from the game file's memory: the engine stops before anything is freed.
    TeardownGroup(session, [] {
        Audio_GroupsShutdown();
        AudioInterface_Quit();
        AudioBus_EngineStopped();
        Audio_SoundView().Clear();
    });
    // Files still open when the game ends are written, as a closing game would expect.
    TeardownGroup(session, [] { FileSlots_CloseAll(); });
    TeardownGroup(session, [] { HighScore_SaveFile(); });
    // Queued gesture events and waiting requests hold maps: they go before the containers do.
    TeardownGroup(session, [] { Gesture_Reset(); });
    // Sockets go before the queue of events they posted and the buffers those events carry.
    TeardownGroup(session, [] { Network_Shutdown(); });
    TeardownGroup(session, [] {
        HttpWorker_JoinAll();
        AsyncRequest_FreeAll();
    });
    TeardownGroup(session, [] { Gif_CloseAll(); });
    TeardownGroup(session, [] {
        Zip_EndAllSaves();
        BufferAsync_Reset();
        FreeAllBuffers();
    });
    TeardownGroup(session, [] {
        FreeAllDataStructures();
        AsyncLoadMap = -1;
    });
    TeardownGroup(session, [] { Function_Free(); });
    TeardownGroup(session, [] {
        Room_FreeTables();
        Run_ResetRoomState();
    });
    TeardownGroup(session, [] {
        Object_FreeEventLists();
        Object_FreeAll();
    });
    TeardownGroup(session, [] { Particle_Shutdown(); });
    TeardownGroup(session, [] { Physics_Shutdown(); });
    // Sprites and sounds point into the game file: they go before the image.
    TeardownGroup(session, [] { Audio_Sounds().FreeAll(); });
    TeardownGroup(session, [] {
        Sprite_FreeAll();
        Background_FreeAll();
        TextureGroup_FreeAll();
        Font_Reset();
        Text_Shutdown();
    });
    TeardownGroup(session, [] {
        Code_UnloadGame();
        Variable_BuiltIn_Free();
        // The packages' texts and bindings belong to this game; the libraries stay loaded.
        Extension_FreePackages();
    });
    TeardownGroup(session, [&game] {
        GameImage_Free(&game.image);
        DebugInfo_Install(nullptr);
        DebugInfo_Free(&game.debugInfo);
    });
    TeardownGroup(session, [] { TempDir_Delete(); });
    TeardownGroup(session, [] {
        VertexBuffer_DeleteAll();
        VertexFormat_FreeAll();
        Shader_FreeAll();
        Graphics_Shutdown();
        Win32_DestroyMainWindow();
    });
    TeardownGroup(session, [] {
        GC_Shutdown();
        GC_CollectAll();
        GC_Reset();
    });
    JobManager::Shutdown();
}

// ---- The whole run ----

void Runner_HandDownReports() { Platform_SetReport(&g_platformReport); }

namespace {

// The frames of a started game, until it stops or the driver's frame budget is spent.
void RunFrames(RunningGame& game) {
    const RunTestControls& controls = game.session.controls;
    int64_t frames = 0;
    while (Run_GetRunState() == 1) {
        if (controls.maxFrames >= 0 && frames >= controls.maxFrames) {
            // The driver's frame budget is spent: the game ends as if its window closed.
            Run_SetRunState(0);
            break;
        }
        if (controls.beforeFrame) controls.beforeFrame(frames, controls.user);
        try {
            Run_Frame();
        } catch (const XQQELException& e) {
            ReportUnhandled(e);
            break;
        } catch (const RunExitRequest& exit) {
            EndOnExitRequest(game.session, exit);
            break;
        }
        Win32_PumpMessages();
        ++frames;
    }
}

// One game of the run, from the command line of the pass to the teardown. True when another game
// is to follow ("-exit"): the session's command line then names it.
bool PlayOnePass(RunnerSession& session, bool firstPass) {
    RunSettings& settings = session.settings;
    RunningGame game(session);
    // The "data.win" beside the executable, found whatever the case of its name.
    game.gamePath = Runner_FindFileNoCase(Runner_DirectoryOf(Win32_GetExecutablePath()), "data.win");
    const bool besideExecutable = !game.gamePath.empty();
    Runner_ParseCommandLine(session.commandLine, &settings, besideExecutable);
    RunSettings_HandDown(settings, firstPass);
    if (settings.gameGiven && settings.gameFile.empty()) {
        std::fprintf(stderr, "-game needs the path of a game data file after it\n");
        Run_SetFailureExitCode();
        return false;
    }
    if (settings.gameGiven) game.gamePath = settings.gameFile;
    if (settings.crashDumps) InstallCrashHandler();
    if (!game.gamePath.empty()) game.gamePath = MakeAbsolute(game.gamePath);

    // Files named "folder@file" that came with the game go into their folders, once per run
    // and only inside the game's own folder.
    if (!session.includedFilesMoved && !game.gamePath.empty()) {
        session.includedFilesMoved = true;
        Runner_RelocateIncludedFiles(Runner_DirectoryOf(game.gamePath).c_str());
    }

    if (!Runner_Init()) {
        Run_SetFailureExitCode();
        return false;
    }
    Win32_SetTimerResolution(1);
    try {
        Runner_StartUp(game);
    } catch (const XQQELException& e) {
        ReportUnhandled(e);
        game.startUpSucceeded = false;
    } catch (const RunExitRequest& exit) {
        EndOnExitRequest(session, exit);
        game.startUpSucceeded = false;
    }

    if (game.startUpSucceeded && !settings.headless) RunFrames(game);
    if (Run_GetRunState() == 0 && game.gameStarted && !session.exitRequested)
        TeardownGroup(session, [] { Run_EndGame(); });
    // The game's code goes with the teardown: no collection may call into it any more.
    ValueModel_SetGameLoaded(false);
    Runner_EndIO();
    Runner_Teardown(game);

    // "-exit": the next pass plays the named game.
    bool another = false;
    if (!settings.exitGameFile.empty() && !session.exitRequested) {
        // Tokens, not a text to split again: a quote or blank in the path stays part of it.
        const std::string next = settings.exitGameFile;
        const char* tokens[] = {"-game", next.c_str()};
        settings.exitGameFile.clear();
        settings.gameGiven = false;
        session.commandLine.SetFromArgv(2, tokens);
        Game_SetName("");
        another = true;
    }
    FreePassGlobals();
    return another;
}

}  // namespace

int32_t Runner_Main(int argc, const char* const* argv) { return Runner_Main(argc, argv, RunTestControls{}); }

int32_t Runner_Main(int argc, const char* const* argv, const RunTestControls& controls) {
    Runner_HandDownReports();
    RunnerSession session;
    session.controls = controls;
    session.commandLine.SetFromArgv(argc, argv);
    Run_SetExitCode(0);
    Run_SetGameChange(false);
    // A request to end the process from inside the run comes back here, so that the game is
    // torn down and everything given back before the process ends.
    Run_SetInsideRun(true, controls.exitUnwinds);
    Win32_SetListener(Run_WindowListener());
    Host_Signals_InstallTermination();
    void (*const previousCodeCheck)() = VM_SetPumpMessages(EndOnTermination);
    // Game code that spends long in each built-in call sees a request at the next return.
    Host_Signals_SetNotify(VM_RequestPump);

    bool firstPass = true;
    do {
        Run_SetGameChange(false);
        Run_SetGameChange(PlayOnePass(session, firstPass));
        firstPass = false;
    } while (Run_GetGameChange() && !session.exitRequested && Host_Signals_TerminationSignal() == 0);
    Run_SetInsideRun(false);
    Win32_SetListener(nullptr);
    Wallpaper_SetLink(nullptr);
    session.wallpaperLink.reset();

    if (g_timerResolutionSet) Win32_SetTimerResolution(0);
    RemoveCrashHandler();
    Host_Signals_SetNotify(nullptr);
    VM_SetPumpMessages(previousCodeCheck);
    // Ended from outside: the exit code says so, as a shell reports a process a signal ended.
    if (const int signal = Host_Signals_TerminationSignal()) {
        MainLogConsole.Output("Ended by signal %d\n", signal);
        Run_SetExitCode(128 + signal);
    }
    Host_Signals_RemoveTermination();
    return Run_GetExitCode();
}
