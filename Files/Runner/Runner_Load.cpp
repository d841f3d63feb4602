#include "Files/Runner/Runner_Load.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Extension/Extension_Library.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/IO/Base/IniFile.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Base/Paths.h"
#include "Files/Runner/Morrowbox.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Runner/GameData/Runner_Header.h"
#include "Files/Runner/GameData/Runner_Options.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Sequence/Sequence_Load.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Host/Dialogs/Host_Dialogs.h"
#include "Host/Files/Host_Files.h"
#include "Platform/MemoryManager.h"

namespace {

uint32_t Read32(const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, 4);
    return v;
}

bool IsRegularFile(const std::string& path) {
    HostFileInfo info;
    return Host_Files().Stat(path.c_str(), &info) && info.type == HostFileType::Regular;
}

std::string BaseName(const std::string& path) {
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// Walks the FORM framing of the debug-information image and keeps the three chunks it uses.
void WalkDebugInfo(DebugInfo& d) {
    if (d.size < 8 || std::memcmp(d.image, "FORM", 4) != 0 || Read32(d.image + 4) != d.size - 8) return;
    size_t at = 8;
    while (at + 8 <= d.size) {
        const uint32_t length = Read32(d.image + at + 4);
        if (length > d.size - at - 8) break;  // a chunk that runs past the file ends the walk
        char tag[5] = {0};
        std::memcpy(tag, d.image + at, 4);
        MainLogConsole.Output("Process Chunk: %s   %d\n", tag, static_cast<int32_t>(length));
        const uint8_t* payload = d.image + at + 8;
        if (std::strcmp(tag, "DBGI") == 0) {
            d.dbgi = payload;
            d.dbgiLength = length;
        } else if (std::strcmp(tag, "SCPT") == 0) {
            d.scpt = payload;
            d.scptLength = length;
        } else if (std::strcmp(tag, "INST") == 0) {
            d.inst = payload;
            d.instLength = length;
        }
        at += 8 + static_cast<size_t>(length);
    }
    d.walked = true;
}

void ReadDebugInfo(const std::string& gamePath, DebugInfo* info) {
    const std::string base = BaseName(gamePath);
    const size_t dot = base.find_last_of('.');
    if (dot == std::string::npos) return;
    const std::string path = Runner_DirectoryOf(gamePath) + base.substr(0, dot) + ".xqdebug";
    if (!IsRegularFile(path)) return;
    int32_t size = 0;
    uint8_t* image = LoadSave_ReadFile(path.c_str(), &size);
    if (!image) return;
    info->image = image;
    info->size = static_cast<size_t>(size);
    WalkDebugInfo(*info);
}

void ReadOptionsIni(const std::string& directory, RunSettings& settings) {
    const std::string path = Runner_FindFileNoCase(directory, "options.ini");
    IniFile* ini = nullptr;
    if (!path.empty()) {
        int32_t size = 0;
        uint8_t* text = LoadSave_ReadFile(path.c_str(), &size);
        if (text) {
            ini = IniFile::FromText(reinterpret_cast<const char*>(text));
            MemoryManager::Free(text);
        }
    }
    OptionsIniGiven given;
    given.sleepMargin = settings.sleepMarginGiven;
    given.manualVSync = settings.manualVSync;
    given.vertexBufferMethod = settings.vertexBufferMethodGiven;
    OptionsIniResult result;
    Options_ReadIni(ini, given, &result);
    // Libraries that must run before the window and the graphics device exist.
    for (const auto& [files, argument] : result.preGraphicsInit)
        Extension_RunPreGraphicsInit(files.c_str(), argument.c_str());
    if (result.alternateSync) settings.manualVSync = true;
    if (result.debug) {
        settings.debug = true;
        settings.debugLevel = 0x40000002u;
        settings.debugOverlayFlags = 0x40000002u;
    }
    if (!result.debugAddress.empty()) {
        settings.debuggerAddress = result.debugAddress;
        settings.debuggerPort = result.debugPort;
    }
    if (result.trace) {
        settings.trace = true;
        VM_SetTrace(true);
    }
    delete ini;
}

// Why the named game file could not be read, as a player would put it.
std::string WhyNotAGame(const std::string& path) {
    HostFileInfo info;
    if (!Host_Files().Stat(path.c_str(), &info)) return "there is no such file";
    if (info.type == HostFileType::Directory) return "it is a folder, not a game data file";
    if (info.type != HostFileType::Regular) return "it is not a file";
    if (info.size == 0) return "the file is empty";
    return GameData_GetLoadError()[0] != '\0' ? GameData_GetLoadError() : "the file cannot be read";
}

void SetGameDirectoryOnce(const std::string& path, bool* set) {
    if (*set) return;
    *set = true;
    const std::string directory = Runner_DirectoryOf(path);
    if (directory.empty()) return;
    Game_SetDirectory(directory.c_str());
    Game_SetFileDirectory(directory.c_str());
    const std::string bar(73, '#');
    MainLogConsole.Output("%s\n", bar.c_str());
    MainLogConsole.Output("####!!!!$$$$$$ pwd - %s\n", directory.c_str());
    MainLogConsole.Output("%s\n", bar.c_str());
}
}  // namespace

void Runner_TakeCodePassResults(const GameImage& image) {
    ValueModel_Configure(ValueModelSettings{image.game.structSlotCount, false, image.laterLayout});
    const GameHeader& h = image.game.header;
    // What game code reads of the header: the window caption and the dialogs take the name too.
    GameId = static_cast<int32_t>(h.gameId);
    Run_SetGameNames(h.fileName, h.projectName.c_str());
    Run_SetGameConfig(h.configName);
}

void Runner_TakeDataPassResults(const LoadedGame& game) {
    Run_SetErrorsEndGame(game.options.errorsEndGame);
    // A game built without the file-system sandbox reaches files anywhere by name.
    LoadSave_SetUnrestricted(game.options.sandboxOff);
    // The game starts drawing in its own colour (white unless its options say otherwise).
    Graphics_SetColour(game.options.startDrawColour);
}

std::string Options_IniPath(const char* gamePath) {
    // The one directory helper the loader uses: a bare file name is in the working directory,
    // never at the root.
    return Runner_DirectoryOf(gamePath ? gamePath : "") + "options.ini";
}

std::string Runner_DirectoryOf(const std::string& path) {
    // A name written for Windows has only backslashes.
    size_t at = path.find_last_of('/');
    if (at == std::string::npos) at = path.find_last_of('\\');
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string Runner_FindFileNoCase(const std::string& directory, const char* name) {
    if (!name || !*name) return std::string();
    std::string dir = directory.empty() ? std::string("./") : directory;
    if (dir.back() != '/') dir += '/';
    if (IsRegularFile(dir + name)) return dir + name;
    std::vector<std::string> names;
    if (!Host_Files().ListDirectory(dir.c_str(), &names)) return std::string();
    for (const std::string& entry : names) {
        if (::strcasecmp(entry.c_str(), name) == 0 && IsRegularFile(dir + entry)) return dir + entry;
    }
    return std::string();
}

bool RunnerLoadGame(RunningGame& game) {
    GameImage* image = &game.image;
    const std::string name = game.gamePath;
    MainLogConsole.Output("RunnerLoadGame: %s\n", name.empty() ? "(null)" : name.c_str());
    std::string path;
    const bool imageKept = image->data != nullptr;
    if (!name.empty()) {
        if (imageKept || IsRegularFile(name)) {
            path = name;
        } else {
            // The same name with other letter case beside it counts as the bundle's file.
            path = Runner_FindFileNoCase(Runner_DirectoryOf(name), BaseName(name).c_str());
            if (path.empty()) {
                std::string saved;
                LoadSave_SavePath(saved, BaseName(name).c_str());
                MainLogConsole.Output("not in bundle\n");
                path = saved.empty() ? name : saved;
            }
        }
    } else {
        // No file dialog here: the runner names what it needs and stops.
        MainLogConsole.Output("No game data file: put \"data.win\" beside the runner or give -game <file>\n");
        std::fprintf(stderr, "Cannot play \"data.win\": there is none beside the runner (give -game <file>)\n");
        std::fflush(stderr);
        Run_SetExitCode(1);
        return false;
    }
    game.gamePath = path;
    // The game's folder is the one it was named in, also when the file came from the save area.
    SetGameDirectoryOnce(name, &game.session.gameDirectorySet);
    // The game as it was named; the lines below say where it is read from.
    MainLogConsole.Output("XQT Game launching. Game file: %s\n", name.c_str());
    ReadOptionsIni(Runner_DirectoryOf(name), game.settings);
    ReadDebugInfo(path, &game.debugInfo);

    MainLogConsole.Output("Reading File %s\n", path.c_str());
    if (imageKept || GameImage_Read(path.c_str(), image))
        MainLogConsole.Output("Loaded File %s(%d)\n", path.c_str(), static_cast<int32_t>(image->size));
    else
        MainLogConsole.Output("FAILED to load File %s\n", path.c_str());
    if (!image->data) {
        char text[4200];
        std::snprintf(text, sizeof text, "Unable to find game!!: %s", name.c_str());
        Runner_RefuseGame(game, WhyNotAGame(name), text);
        Run_SetExitCode(1);
        return false;
    }
    return true;
}

void Runner_RefuseGame(const RunningGame& game, const std::string& reason, const char* boxText) {
    // Whoever started the runner from a terminal learns why, in the words they used.
    const std::string& given = game.settings.gameGiven ? game.settings.gameFile : game.gamePath;
    std::string why = reason;
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    std::fprintf(stderr, "Cannot play \"%s\": %s\n", given.c_str(), why.c_str());
    std::fflush(stderr);
    // Where nobody can see a box, its text would only go to standard error once more.
    if (boxText && Host_Dialogs_CanShow()) ShowMessageBox(boxText);
}

void DebugInfo_Free(DebugInfo* info) {
    MemoryManager::Free(info->image);
    *info = DebugInfo{};
}

bool DebugInfo_LineTable(const DebugInfo& d, int32_t codeIndex, uint32_t* count, const uint8_t** words) {
    if (!d.walked || !d.dbgi || d.dbgiLength < 4 || codeIndex < 0) return false;
    const uint32_t n = Read32(d.dbgi);
    if (static_cast<uint32_t>(codeIndex) >= n || (static_cast<uint64_t>(n) + 2) * 4 > d.dbgiLength) return false;
    const int32_t j = static_cast<int32_t>(Read32(d.dbgi + 4 + 4 * static_cast<size_t>(codeIndex)));
    const size_t mAt = 4 + 4 * static_cast<size_t>(n);
    const uint32_t m = Read32(d.dbgi + mAt);
    if (j < 0 || static_cast<uint32_t>(j) >= m || mAt + 4 + 4 * static_cast<uint64_t>(m) > d.dbgiLength) return false;
    const uint32_t offset = Read32(d.dbgi + mAt + 4 + 4 * static_cast<size_t>(j));
    if (offset == 0 || offset > d.size || d.size - offset < 4) return false;
    const uint32_t c = Read32(d.image + offset);
    if (c > (d.size - offset - 4) / 4) return false;
    *count = c;
    *words = d.image + offset + 4;
    return true;
}

const char* DebugInfo_SourceText(const DebugInfo& d, int32_t codeIndex) {
    if (!d.walked || !d.scpt || d.scptLength < 4 || codeIndex < 0) return nullptr;
    const uint32_t n = Read32(d.scpt);
    if (static_cast<uint32_t>(codeIndex) >= n || 4 + 4 * (static_cast<uint64_t>(codeIndex) + 1) > d.scptLength)
        return nullptr;
    const uint32_t at = Read32(d.scpt + 4 + 4 * static_cast<size_t>(codeIndex));
    if (at == 0 || at > d.size || d.size - at < 4) return nullptr;
    const uint32_t text = Read32(d.image + at);
    if (text == 0 || text >= d.size) return nullptr;
    const char* start = reinterpret_cast<const char*>(d.image + text);
    // A text that runs to the end of the file without its zero is not one.
    return std::memchr(start, 0, d.size - text) != nullptr ? start : nullptr;
}

namespace {
const DebugInfo* s_installedDebugInfo = nullptr;
const char* InstalledSource(int32_t codeIndex) {
    return s_installedDebugInfo != nullptr ? DebugInfo_SourceText(*s_installedDebugInfo, codeIndex) : nullptr;
}
const uint32_t* InstalledLineTable(int32_t codeIndex) {
    uint32_t count = 0;
    const uint8_t* words = nullptr;
    if (s_installedDebugInfo == nullptr || !DebugInfo_LineTable(*s_installedDebugInfo, codeIndex, &count, &words))
        return nullptr;
    // The entry starts with its count, four bytes before the words.
    return reinterpret_cast<const uint32_t*>(words - 4);
}
}  // namespace

void DebugInfo_Install(const DebugInfo* info) {
    s_installedDebugInfo = info;
    const bool any = info != nullptr && info->walked;
    g_CodeTables.debugSource = any ? InstalledSource : nullptr;
    g_CodeTables.debugLineTable = any ? InstalledLineTable : nullptr;
}

bool PrepareGame() {
    MainLogConsole.Output("Game_Prepare()\n");
    FrameTimer_Reset();
    Score = 0;
    Lives = -1;
    CursorSprite = -1;
    TransitionKind = 0;

    MainLogConsole.Output("Script_Prepare() \n");
    // Method objects and function objects made while the scripts prepare need their prototypes.
    if (!Method_GetPrototype()) Method_CreatePrototype();
    JS_CreateFunctionPrototype();
    if (!Script_Prepare()) return false;
    MainLogConsole.Output("Object_Prepare() \n");
    Object_Prepare();
    Sequence_BindEventFunctions();
    MainLogConsole.Output("Finished PrepareGame() \n");
    return true;
}
