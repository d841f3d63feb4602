#include "Files/Base/Paths.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

#include "Files/Base/Console.h"
#include "Files/Support/Base/Support_FileM.h"
#include "Platform/MemoryManager.h"

namespace {

std::mutex g_lock;
std::string g_gameName;
std::string g_savePrePend;  // empty until computed for the current name
std::string g_gameDirectory;
std::string g_gameFileDirectory;

std::string WithSeparator(std::string path) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path;
}

std::string Absolute(const char* directory) {
    std::string text = Path_ToHost(directory);
    if (text.empty() || text[0] != '/') {
        char* cwd = Platform_GetCurrentDirectory();
        text = std::string(cwd ? cwd : "/") + "/" + text;
        MemoryManager::Free(cwd);
    }
    return Path_Normalise(text);
}

std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Relative values are invalid by the XDG rules and would make the area move with the
    // working directory.
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* pw = getpwuid(getuid());
        home = (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') ? pw->pw_dir : nullptr;
    }
    if (home == nullptr) return TempDir_GetSystemFolder();
    return std::string(home) + "/.local/share";
}

}  // namespace

void Game_SetName(const char* name) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_gameName = name ? name : "";
    g_savePrePend.clear();
}

std::string Game_GetName() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_gameName;
}

std::string Win32_GetSavePrePend() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_savePrePend.empty()) {
        // A game without a usable name still gets a folder of its own rather than the data
        // home itself or a path that climbs out of it.
        char* component = Path_SanitiseComponent(g_gameName.c_str());
        std::string name = component ? component : "Morrowbox";
        MemoryManager::Free(component);
        g_savePrePend = WithSeparator(Path_Normalise(DataHome() + "/" + name));
        LoadingLogConsole->Output("SavePrePend = %s\n", g_savePrePend.c_str());
    }
    return g_savePrePend;
}

void Game_SetDirectory(const char* directory) {
    std::string dir = (directory && directory[0]) ? WithSeparator(Absolute(directory)) : std::string();
    std::lock_guard<std::mutex> hold(g_lock);
    g_gameDirectory = dir;
}

std::string Win32_GetGameDirectory() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_gameDirectory.empty()) return g_gameDirectory;
    }
    return WithSeparator(Absolute("."));
}

void Game_SetFileDirectory(const char* directory) {
    std::string dir = (directory && directory[0]) ? WithSeparator(Absolute(directory)) : std::string();
    std::lock_guard<std::mutex> hold(g_lock);
    g_gameFileDirectory = dir;
}

std::string Game_GetFileDirectory() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_gameFileDirectory;
}
