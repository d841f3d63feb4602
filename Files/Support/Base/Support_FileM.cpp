#include "Files/Support/Base/Support_FileM.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/UTF8.h"
#include "Files/Code/Unicode/Code_Unicode.h"
#include "Files/Function/Function_File.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Base/Paths.h"
#include "Platform/MemoryManager.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

const char* FindLastSeparator(const char* path) { return UTF8_FindLast(path, '\\', '/'); }

char* NewText(const char* text, size_t length) {
    char* out = static_cast<char*>(MemoryManager::AllocChecked(length + 1, __FILE__, __LINE__, false));
    if (length) std::memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

char* NewText(std::string_view text) { return NewText(text.data(), text.size()); }

std::vector<uint32_t> LowerCodePoints(const char* text) {
    std::vector<uint32_t> out;
    while (uint32_t c = UTF8_ReadChar(&text)) out.push_back(Unicode_ToLower(c));
    return out;
}

// Windows wildcards: '*' any run, '?' one character, case ignored. "*.*" matches names without
// a full stop too, as the Windows search does.
bool WildcardMatch(const char* patternText, const char* nameText) {
    if (std::strcmp(patternText, "*.*") == 0) patternText = "*";
    std::vector<uint32_t> pattern = LowerCodePoints(patternText);
    std::vector<uint32_t> name = LowerCodePoints(nameText);
    size_t p = 0, n = 0, starP = SIZE_MAX, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starP != SIZE_MAX) {
            p = starP;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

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

int32_t AttributesOf(const char* path) {
    struct stat st;
    if (path == nullptr || path[0] == '\0' || stat(path, &st) != 0) return 0;
    int32_t attributes = 0;
    // Root passes every access() test, so read-only comes from the owner's write bit.
    if ((st.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTR_READONLY;
    std::string name = StripTrailingSlashes(path);
    size_t slash = name.rfind('/');
    std::string_view base = slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
    if (!base.empty() && base[0] == '.' && base != "." && base != "..") attributes |= FILE_ATTR_HIDDEN;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTR_DIRECTORY;
    else if (S_ISREG(st.st_mode)) attributes |= FILE_ATTR_ARCHIVE;
    return attributes & FILE_ATTR_MASK;
}

// ---- Temporary and cache directories.
std::mutex g_dirLock;
bool g_tempCreated = false;
char g_tempPath[PATH_MAX];
bool g_cacheCreated = false;
char g_cachePath[PATH_MAX];

// An existing directory that someone else made (or a link planted under its name in a shared
// temporary folder) must not become a place where the game reads and writes.
bool IsOwnRealDirectory(const char* path) {
    struct stat st;
    std::string bare = StripTrailingSlashes(path);
    return lstat(bare.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

void PermitEverywhere(const char* path) {
    PermittedPathList_Add(ExtraReadableDirs, path, true);
    PermittedPathList_Add(ExtraWritableDirs, path, true);
}

int DeleteEntry(const char* path, const struct stat* st, int type, struct FTW*) {
    switch (type) {
        case FTW_DP:
            return rmdir(path) == 0 ? 0 : 1;
        case FTW_F:
            // The read-only bit is cleared first, as a game expects of a read-only file.
            if ((st->st_mode & S_IWUSR) == 0) chmod(path, st->st_mode | S_IWUSR);
            return unlink(path) == 0 ? 0 : 1;
        case FTW_SL:
        case FTW_SLN:
            // Links are removed, never followed.
            return unlink(path) == 0 ? 0 : 1;
        default:
            // A directory that cannot be listed or an entry that cannot be examined.
            return 1;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Path text

char* Path_GetDirectory(const char* path, bool keepSeparator) {
    if (path == nullptr) return NewText("", 0);
    const char* last = FindLastSeparator(path);
    if (last == nullptr) return NewText("", 0);
    size_t length = static_cast<size_t>(last - path) + (keepSeparator ? 1 : 0);
    return NewText(path, length);
}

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
    return NewText(dot, std::strlen(dot));
}

char* Path_GetDrive(const char* path) {
    // Names written on Windows may still carry a drive; this host has none of its own.
    const bool drive = path != nullptr && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
    return drive ? NewText(path, 2) : NewText("", 0);
}

void Path_StripTrailingBackslash(char* path) {
    if (path == nullptr) return;
    size_t length = std::strlen(path);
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
    if (out.empty()) return absolute ? "/" : ".";
    if (trailing && out.back() != '/') out += '/';
    return out;
}

bool Path_IsUnder(std::string_view path, std::string_view root) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    if (root.empty()) return false;
    if (root == "/") return !path.empty() && path[0] == '/';
    if (path.substr(0, root.size()) != root) return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

std::string Path_Below(std::string_view path, std::string_view root) {
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    if (root == "/") root = "";
    std::string_view rest = path.size() > root.size() ? path.substr(root.size()) : std::string_view();
    while (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
    return std::string(rest);
}

std::string Path_FindNoCase(std::string_view root, std::string_view rest) {
    std::string current = StripTrailingSlashes(root);
    if (current == "/") current.clear();
    std::vector<std::string_view> parts = SplitComponents(rest);
    bool trailing = !rest.empty() && rest.back() == '/';
    size_t i = 0;
    for (; i < parts.size(); ++i) {
        std::string exact = current + "/" + std::string(parts[i]);
        struct stat st;
        if (lstat(exact.c_str(), &st) == 0) {
            current = exact;
            continue;
        }
        DIR* dir = opendir(current.empty() ? "/" : current.c_str());
        if (dir == nullptr) break;
        const std::string wanted(parts[i]);
        std::string best;
        while (const dirent* entry = readdir(dir)) {
            // Of several names that differ only in case, the smallest is taken, so the answer
            // does not depend on the order of the listing.
            if (UTF8_CompareNoCase(entry->d_name, wanted.c_str()) == 0 && (best.empty() || best > entry->d_name))
                best = entry->d_name;
        }
        closedir(dir);
        if (best.empty()) break;
        current += "/" + best;
    }
    for (; i < parts.size(); ++i) current += "/" + std::string(parts[i]);
    if (current.empty()) current = "/";
    if (trailing && current.back() != '/') current += '/';
    return current;
}

bool Path_StaysInside(std::string_view root, std::string_view path) {
    std::string bareRoot = StripTrailingSlashes(root);
    char resolved[PATH_MAX];
    if (realpath(bareRoot.c_str(), resolved) == nullptr) return true;  // nothing below it exists
    std::string realRoot = resolved;
    std::string current = bareRoot == "/" ? "" : bareRoot;
    const std::string below = Path_Below(path, root);
    for (std::string_view part : SplitComponents(below)) {
        current += "/" + std::string(part);
        struct stat st;
        if (lstat(current.c_str(), &st) != 0) return true;  // the rest does not exist yet
        if (S_ISLNK(st.st_mode)) {
            if (realpath(current.c_str(), resolved) == nullptr) return false;
            if (!Path_IsUnder(resolved, realRoot)) return false;
        }
    }
    return true;
}

char* Path_SanitiseComponent(const char* name) {
    if (name == nullptr) return nullptr;
    std::string out = name;
    for (char& c : out) {
        if (IsSeparator(c) || static_cast<unsigned char>(c) < 0x20) c = '_';
    }
    if (out.empty() || out == "." || out == "..") return nullptr;
    return NewText(out);
}

// ---------------------------------------------------------------------------------------------
// Tests and simple actions

bool File_Exists(const char* path) {
    struct stat st;
    return path != nullptr && path[0] != '\0' && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool Directory_Exists(const char* path) {
    struct stat st;
    return path != nullptr && path[0] != '\0' && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int32_t File_GetAttributes(const char* name) {
    std::string path;
    LoadSave_SavePath(path, name);
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) LoadSave_BundlePath(path, name);
    return AttributesOf(path.c_str());
}

bool Directory_Create(const char* path) {
    return path != nullptr && path[0] != '\0' && mkdir(path, 0777) == 0;
}

bool Directory_CreateRecursive(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    if (Directory_Exists(path)) return true;
    char* parent = Path_GetDirectory(path, false);
    bool ok = parent[0] == '\0' || Directory_CreateRecursive(parent);
    MemoryManager::Free(parent);
    // Another thread or process may have made it meanwhile; that is success too.
    if (ok && !Directory_Create(path) && !Directory_Exists(path)) ok = false;
    if (!ok) MainLogConsole.Output("Error creating directory %s\n", path);
    return ok;
}

std::FILE* File_CreateBeside(const std::string& path, std::string* tempPath) {
    static std::atomic<uint32_t> s_counter{0};
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.part", static_cast<long>(getpid()), s_counter.fetch_add(1));
        const std::string candidate = path + suffix;
        // Never through a link, never onto a file that is there already.
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE* file = fdopen(fd, "wb");
        if (file == nullptr) {
            close(fd);
            unlink(candidate.c_str());
            return nullptr;
        }
        *tempPath = candidate;
        return file;
    }
    return nullptr;
}

bool File_CommitBeside(std::FILE* file, const std::string& tempPath, const std::string& path, bool written) {
    bool ok = written && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    ok = std::fclose(file) == 0 && ok;
    if (ok && std::rename(tempPath.c_str(), path.c_str()) == 0) return true;
    unlink(tempPath.c_str());
    return false;
}

int File_Rename(const char* oldPath, const char* newPath) {
    if (oldPath == nullptr || newPath == nullptr) return -1;
    // A rename never replaces an existing file: a game that renames onto a name in use must not
    // lose what that name held.
    if (renameat2(AT_FDCWD, oldPath, AT_FDCWD, newPath, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the no-replace flag: a hard link refuses an existing name too.
    if (link(oldPath, newPath) != 0) return -1;
    if (unlink(oldPath) != 0) {
        unlink(newPath);
        return -1;
    }
    return 0;
}

bool Directory_DeleteRecursive(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    std::string bare = StripTrailingSlashes(path);
    struct stat st;
    // Only a real directory: a link in its place is not a tree to empty.
    if (lstat(bare.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return nftw(bare.c_str(), DeleteEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

char* Platform_GetEnv(const char* name) {
    if (name == nullptr) return nullptr;
    const char* value = std::getenv(name);
    return value ? NewText(value, std::strlen(value)) : nullptr;
}

char* Platform_GetCurrentDirectory() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) return NewText(buffer.data(), std::strlen(buffer.data()));
        if (errno != ERANGE || buffer.size() > (1u << 20)) return NewText("", 0);
        buffer.resize(buffer.size() * 2);
    }
}

// ---------------------------------------------------------------------------------------------
// File search

void File_FindMatching(FileFindList& list, const char* savePattern, const char* bundlePattern, int32_t mask) {
    for (const char* pattern : {savePattern, bundlePattern}) {
        if (pattern == nullptr || pattern[0] == '\0') continue;
        std::string text = pattern;
        size_t slash = text.rfind('/');
        std::string directory = slash == std::string::npos ? std::string(".") : text.substr(0, slash + 1);
        std::string wildcard = slash == std::string::npos ? text : text.substr(slash + 1);
        if (wildcard.empty()) continue;
        DIR* dir = opendir(directory.c_str());
        if (dir == nullptr) continue;
        while (const dirent* entry = readdir(dir)) {
            if (!WildcardMatch(wildcard.c_str(), entry->d_name)) continue;
            int32_t attributes = AttributesOf((directory + entry->d_name).c_str());
            bool passes = (attributes & FILE_ATTR_DIRECTORY)
                              ? (mask & FILE_ATTR_DIRECTORY) != 0
                              : (mask == 0 || mask == FILE_ATTR_DIRECTORY || (attributes & mask & FILE_ATTR_MASK) != 0);
            if (!passes) continue;
            size_t length = std::min<size_t>(std::strlen(entry->d_name), 8191);
            FileFindList_Add(list, std::string(entry->d_name, length).c_str());
        }
        closedir(dir);
    }
}

// ---------------------------------------------------------------------------------------------
// Temporary and cache directories

std::string TempDir_GetSystemFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = (tmp != nullptr && tmp[0] == '/' && Directory_Exists(tmp)) ? tmp : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

bool TempDir_Create() {
    std::lock_guard<std::mutex> hold(g_dirLock);
    if (g_tempCreated) return true;
    std::string folder = TempDir_GetSystemFolder();
    if (folder.size() > 261) {
        MainLogConsole.Output("Unable to create temporary directory - buffer too short for GetTempPath() path\n");
        return false;
    }
    std::string game = Game_GetName();
    char* component = Path_SanitiseComponent(game.empty() ? "Morrowbox" : game.c_str());
    std::string name = component ? component : "Morrowbox";
    MemoryManager::Free(component);
    long long t = static_cast<long long>(std::time(nullptr));
    // Bounded, so that a folder crowded with earlier runs cannot keep start-up spinning.
    for (int attempt = 0; attempt < 10000; ++attempt, ++t) {
        char path[PATH_MAX];
        int written = std::snprintf(path, sizeof path, "%s%s.%lld/", folder.c_str(), name.c_str(), t);
        if (written < 0 || static_cast<size_t>(written) >= sizeof path) break;
        if (mkdir(path, 0700) == 0) {
            std::memcpy(g_tempPath, path, static_cast<size_t>(written) + 1);
            g_tempCreated = true;
            PermitEverywhere(g_tempPath);
            return true;
        }
        if (errno != EEXIST) {
            MainLogConsole.Output("Unable to create temporary directory %s (%u)\n", path, static_cast<unsigned>(errno));
            return false;
        }
    }
    MainLogConsole.Output("Unable to create temporary directory %s%s (%u)\n", folder.c_str(), name.c_str(),
                          static_cast<unsigned>(EEXIST));
    return false;
}

const char* TempDir_Get() {
    std::lock_guard<std::mutex> hold(g_dirLock);
    return g_tempCreated ? g_tempPath : nullptr;
}

void TempDir_Delete() {
    std::lock_guard<std::mutex> hold(g_dirLock);
    if (!g_tempCreated) return;
    Directory_DeleteRecursive(g_tempPath);
    g_tempCreated = false;
}

const char* CacheDir_Get() {
    std::lock_guard<std::mutex> hold(g_dirLock);
    if (g_cacheCreated) return g_cachePath;
    std::string game = Game_GetName();
    if (game.empty()) return nullptr;
    std::string folder = TempDir_GetSystemFolder();
    if (folder.size() > 261) {
        MainLogConsole.Output("Unable to create cache directory - buffer too short for GetTempPath() path\n");
        return nullptr;
    }
    // The name comes from the game data: it must stay one folder inside the temporary folder.
    char* component = Path_SanitiseComponent(game.c_str());
    bool usable = component != nullptr;
    std::string path = folder + (component ? component : game) + "/";
    MemoryManager::Free(component);
    if (!usable || path.size() >= sizeof g_cachePath ||
        !Path_IsUnder(Path_Normalise(path), folder) || Path_Normalise(path) == Path_Normalise(folder)) {
        MainLogConsole.Output("Unable to create cache directory %s (%u)\n", path.c_str(), static_cast<unsigned>(EINVAL));
        return nullptr;
    }
    if (mkdir(path.c_str(), 0700) != 0) {
        int error = errno;
        if (error != EEXIST || !IsOwnRealDirectory(path.c_str())) {
            MainLogConsole.Output("Unable to create cache directory %s (%u)\n", path.c_str(),
                                  static_cast<unsigned>(error == EEXIST ? EPERM : error));
            return nullptr;
        }
    }
    std::memcpy(g_cachePath, path.c_str(), path.size() + 1);
    g_cacheCreated = true;
    PermitEverywhere(g_cachePath);
    return g_cachePath;
}
