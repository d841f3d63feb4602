/*
 * Cuts paths into pieces, turns game-written names into '/'-only host paths and works out the
 * folders the game reads and writes. The char* cutters look for both separators, but the string
 * layer splits and compares on '/' alone, so a game-written name goes through Path_ToHost before
 * it is normalised, looked up or tested against a root. Path_FindNoCase and Path_StaysInside then
 * ask the host about one component at a time. The game's name and folders are globals under one
 * mutex, and their getters return copies, so nothing refers to them once the lock is released.
 */
#include "Files/Base/Paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/UTF8.h"
#include "Host/Files/Host_Files.h"
#include "Host/System/Host_System.h"
#include "Platform/MemoryManager.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

const char* FindLastSeparator(const char* path) { return UTF8_FindLast(path, '\\', '/'); }

// The length is explicit, so a slice of a longer text can be copied without a terminator of its
// own.
char* NewText(const char* text, size_t length) {
    char* out = static_cast<char*>(MemoryManager::AllocChecked(length + 1, __FILE__, __LINE__, false));
    // An empty string_view may hold a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (length) std::memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

char* NewText(std::string_view text) { return NewText(text.data(), text.size()); }

// The parts are views into path, whose storage must outlive them. Empty parts are dropped:
// "/a//b/" gives "a" and "b", so callers that care about a leading or trailing '/' note it
// themselves.
std::vector<std::string_view> SplitComponents(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

std::string StripTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

// Guards the four strings below. It is not recursive: code that holds it must read g_gameName
// directly, as Win32_GetSavePrePend does, because Game_GetName would lock it again.
std::mutex g_lock;
std::string g_gameName;
std::string g_savePrePend;  // empty until computed for the current name
std::string g_gameDirectory;
std::string g_gameFileDirectory;

std::string WithSeparator(std::string path) {
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path;
}

// A relative name is joined to the working directory and folded: "." in /home/u becomes
// "/home/u/." and then "/home/u".
std::string Absolute(const char* directory) {
    std::string text = Path_ToHost(directory);
    if (text.empty() || text[0] != '/') {
        text = Host_Files().CurrentDirectory() + "/" + text;
    }
    return Path_Normalise(text);
}

// Tries XDG_DATA_HOME, then HOME, then the account's home, and last the temporary folder. A
// variable set to an empty text is passed over like a relative one, since its first character is
// not '/'.
std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Relative values are invalid by the XDG rules and would make the area move with the
    // working directory.
    if (xdg != nullptr && xdg[0] == '/') return xdg;
    const char* variable = std::getenv("HOME");
    const std::string home = (variable != nullptr && variable[0] == '/') ? variable : Host_System_AccountHome();
    if (home.empty()) return Host_Files_TempFolder();
    return home + "/.local/share";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Path text

char* Path_GetDirectory(const char* path, bool keepSeparator) {
    if (path == nullptr) return NewText("", 0);
    const char* last = FindLastSeparator(path);
    if (last == nullptr) return NewText("", 0);
    // For "a/b.txt" the separator is at 1, giving "a", or "a/" when it is kept. "/x" without the
    // separator gives an empty text, the same as a name with no directory.
    size_t length = static_cast<size_t>(last - path) + (keepSeparator ? 1 : 0);
    return NewText(path, length);
}

// Null gives null here, where the other cutters give an empty text. A path that ends in a
// separator has an empty file name.
char* Path_GetFileName(const char* path) {
    if (path == nullptr) return nullptr;
    const char* last = FindLastSeparator(path);
    const char* name = last ? last + 1 : path;
    return NewText(name, std::strlen(name));
}

char* Path_GetExtension(const char* name) {
    if (name == nullptr) return NewText("", 0);
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) return NewText("", 0);
    // The dot is part of the result, and only the last one counts: "a.tar.gz" gives ".gz".
    return NewText(dot, std::strlen(dot));
}

char* Path_GetDrive(const char* path) {
    // Names written on Windows may still carry a drive; this host has none of its own.
    const bool drive = path != nullptr && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    // The letter is tested before path[1] is read, so an empty path is not read past its
    // terminator.
    return drive ? NewText(path, 2) : NewText("", 0);
}

void Path_StripTrailingBackslash(char* path) {
    if (path == nullptr) return;
    size_t length = std::strlen(path);
    // Works in the caller's buffer and removes one backslash at most. A lone "\" stays, as it
    // would otherwise become an empty path.
    if (length >= 2 && path[length - 1] == '\\') path[length - 1] = '\0';
}

bool Path_HasBackslashAt(const char* path, int i) {
    if (path == nullptr || i <= 0) return false;
    size_t length = std::strlen(path);
    return static_cast<size_t>(i) < length && path[i] == '\\';
}

// ---------------------------------------------------------------------------------------------
// Host path layer

std::string Path_ToHost(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string Path_Normalise(std::string_view path) {
    if (path.empty()) return std::string();
    bool absolute = path[0] == '/';
    bool trailing = path.back() == '/' && path.size() > 1;
    std::vector<std::string_view> kept;
    for (std::string_view part : SplitComponents(path)) {
        if (part == ".") continue;
        if (part == "..") {
            // A ".." cancels the component before it, unless that is itself a kept "..". So
            // "a/../../b" becomes "../b", while "/a/../../b" becomes "/b".
            if (!kept.empty() && kept.back() != "..") kept.pop_back();
            else if (!absolute) kept.push_back(part);
            continue;
        }
        kept.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    // A relative path that folds away entirely, such as "a/..", is the current directory, not an
    // empty text.
    if (out.empty()) return absolute ? "/" : ".";
    if (trailing && out.back() != '/') out += '/';
    return out;
}

// Compares text only, so both sides should be normalised first: "/a/../b" would count as lying
// under "/a".
bool Path_IsUnder(std::string_view path, std::string_view root) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    if (root.empty()) return false;
    if (root == "/") return !path.empty() && path[0] == '/';
    if (path.substr(0, root.size()) != root) return false;
    // The match must end at a component boundary; otherwise "/save2" would pass as lying under
    // "/save".
    return path.size() == root.size() || path[root.size()] == '/';
}

std::string Path_Below(std::string_view path, std::string_view root) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    if (root == "/") root = "";
    // Cuts by length without comparing, which is why path must lie under root: "/r/a/b" below "/r"
    // gives "a/b", and root itself gives an empty text.
    std::string_view rest = path.size() > root.size() ? path.substr(root.size()) : std::string_view();
    while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    return std::string(rest);
}

std::string Path_FindNoCase(std::string_view root, std::string_view rest) {
    std::string current = StripTrailingSlashes(root);
    // The root directory is held as an empty text so that joining gives "/x" and not "//x"; it is
    // put back at the end.
    if (current == "/") current.clear();
    std::vector<std::string_view> parts = SplitComponents(rest);
    bool trailing = !rest.empty() && rest.back() == '/';
    HostFiles& files = Host_Files();
    std::vector<std::string> names;
    size_t i = 0;
    for (; i < parts.size(); ++i) {
        std::string exact = current + "/" + std::string(parts[i]);
        // An exact match wins before any listing is read, so case is ignored only where the given
        // spelling is absent.
        if (files.LinkStat(exact.c_str(), nullptr)) {
            current = exact;
            continue;
        }
        if (!files.ListDirectory(current.empty() ? "/" : current.c_str(), &names)) break;
        const std::string wanted(parts[i]);
        std::string best;
        for (const std::string& name : names) {
            // Of several names that differ only in case, the smallest is taken, so the answer
            // does not depend on the order of the listing.
            if (UTF8_CompareNoCase(name.c_str(), wanted.c_str()) == 0 && (best.empty() || best > name)) best = name;
        }
        if (best.empty()) break;
        current += "/" + best;
    }
    // i still stands at the first component without a match, so it and the rest are added as
    // given. With only "Saves" on disk, "saves/New/a.ini" ends in "Saves/New/a.ini", a name that
    // can then be created.
    for (; i < parts.size(); ++i) current += "/" + std::string(parts[i]);
    if (current.empty()) current = "/";
    if (trailing && current.back() != '/') current += '/';
    return current;
}

bool Path_StaysInside(std::string_view root, std::string_view path) {
    HostFiles& files = Host_Files();
    std::string bareRoot = StripTrailingSlashes(root);
    // The root may itself be reached through links, so link targets are compared with its resolved
    // form and not with the text given.
    std::string realRoot;
    if (!files.RealPath(bareRoot.c_str(), &realRoot)) return true;  // nothing below it exists
    std::string current = bareRoot == "/" ? "" : bareRoot;
    const std::string below = Path_Below(path, root);
    std::string resolved;
    for (std::string_view part : SplitComponents(below)) {
        current += "/" + std::string(part);
        HostFileInfo info;
        if (!files.LinkStat(current.c_str(), &info)) return true;  // the rest does not exist yet
        // Only a link can lead elsewhere, so other components pass unchecked. A link that stays
        // inside is walked through, and the components below it are examined in turn.
        if (info.type == HostFileType::Link) {
            if (!files.RealPath(current.c_str(), &resolved)) return false;
            if (!Path_IsUnder(resolved, realRoot)) return false;
        }
    }
    return true;
}

char* Path_SanitiseComponent(const char* name) {
    if (name == nullptr) return nullptr;
    std::string out = name;
    for (char& c : out) {
        // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
        // each byte of a non-ASCII letter would become '_'.
        if (IsSeparator(c) || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    if (out.empty() || out == "." || out == "..") return nullptr;
    return NewText(out);
}

// ---------------------------------------------------------------------------------------------
// Tests and creation

bool File_Exists(const char* path) {
    HostFileInfo info;
    return path != nullptr && path[0] != '\0' && Host_Files().Stat(path, &info) && info.type == HostFileType::Regular;
}

bool Directory_Exists(const char* path) {
    HostFileInfo info;
    return path != nullptr && path[0] != '\0' && Host_Files().Stat(path, &info) && info.type == HostFileType::Directory;
}

bool Directory_Create(const char* path) {
    return path != nullptr && path[0] != '\0' && Host_Files().MakeDirectory(path, 0777) == 0;
}

bool Directory_CreateRecursive(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    if (Directory_Exists(path)) return true;
    char* parent = Path_GetDirectory(path, false);
    // Recurses until a folder exists, then creates the missing ones on the way back. An empty
    // parent means a single name or a child of "/", with nothing above it to make.
    bool ok = parent[0] == '\0' || Directory_CreateRecursive(parent);
    MemoryManager::Free(parent);
    // Another thread or process may have made it meanwhile; that is success too.
    if (ok && !Directory_Create(path) && !Directory_Exists(path)) ok = false;
    // Each level reports its own failure, so one missing parent can log a line for every folder
    // below it.
    if (!ok) MainLogConsole.Output("Error creating directory %s\n", path);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// The game's name and folders

void Game_SetName(const char* name) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_gameName = name ? name : "";
    // Cleared under the same lock as the name, so no caller gets the old prefix after the new name
    // is set.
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
        // With HOME=/home/u, no XDG_DATA_HOME and the name "a/b", this is
        // "/home/u/.local/share/a_b/". It ends in '/' and so is never empty, which lets the empty
        // text mean "not computed".
        g_savePrePend = WithSeparator(Path_Normalise(DataHome() + "/" + name));
        LoadingLogConsole->Output("SavePrePend = %s\n", g_savePrePend.c_str());
    }
    return g_savePrePend;
}

void Game_SetDirectory(const char* directory) {
    // Made absolute now, so a later change of working directory does not move it, and before
    // locking, so the host is not asked while the lock is held. Null or empty unsets it.
    std::string dir = (directory && directory[0]) ? WithSeparator(Absolute(directory)) : std::string();
    std::lock_guard<std::mutex> hold(g_lock);
    g_gameDirectory = dir;
}

std::string Win32_GetGameDirectory() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_gameDirectory.empty()) return g_gameDirectory;
    }
    // Not stored, so the answer follows the working directory until a directory is set.
    return WithSeparator(Absolute("."));
}

void Game_SetFileDirectory(const char* directory) {
    std::string dir = (directory && directory[0]) ? WithSeparator(Absolute(directory)) : std::string();
    std::lock_guard<std::mutex> hold(g_lock);
    g_gameFileDirectory = dir;
}

// Unlike Win32_GetGameDirectory, this does not fall back to the working directory.
std::string Game_GetFileDirectory() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_gameFileDirectory;
}
