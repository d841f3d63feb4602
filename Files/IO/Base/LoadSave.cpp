/*
 * Turns names written by game code into host paths and does whole-file reading, writing and
 * deleting on them. Two resolvers form the gate: LoadSave_BundlePath leads into the game's
 * directory for reading, LoadSave_SavePath into the save area for writing, and both fall back on a
 * list of extra permitted locations. A refused name comes out as an empty path, which the file
 * functions treat as a failure. The temporary and cache directories are created once under a
 * shared lock and then added to both lists, so the resolvers admit them from that moment on.
 */
#include "Files/IO/Base/LoadSave.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

#include "Files/Base/Console.h"
#include "Files/Base/Paths.h"
#include "Files/Base/UTF8.h"
#include "Host/Files/Host_Files.h"
#include "Host/Memory/Host_Memory.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

namespace {

// Entries are only ever pushed at the head, so readers on other threads always walk a complete
// list.
struct PermittedPathEntry {
    PermittedPathEntry* next;
    char* path;
    uint8_t prefix;  // 1: every path below the text; 0: the one path, case ignored
};
struct PermittedPathList {
    // Entries are neither unlinked nor freed, so a pointer found in the list stays valid without a
    // lock.
    std::atomic<PermittedPathEntry*> head{nullptr};
};

PermittedPathList g_extraReadable;
PermittedPathList g_extraWritable;
// Relaxed order is enough for this flag, since no other data is published through it.
std::atomic<bool> g_unrestricted{false};

PermittedPathList& ListOf(PermittedPaths list) {
    return list == PermittedPaths::Readable ? g_extraReadable : g_extraWritable;
}

// Walks from the newest entry and returns the first match. The entry itself is returned because
// SettlePermitted needs its kind and, for a prefix, its path as the root.
const PermittedPathEntry* FindPermitted(const PermittedPathList& list, const std::string& path) {
    for (const PermittedPathEntry* e = list.head.load(std::memory_order_acquire); e != nullptr; e = e->next) {
        // Prefix entries hold on whole components, so /tmp/Game does not admit /tmp/GameX.
        if (e->prefix ? Path_IsUnder(path, e->path) : UTF8_CompareNoCase(path.c_str(), e->path) == 0) return e;
    }
    return nullptr;
}

// Asked anew on each call, so a change of the current directory affects the next name resolved.
std::string WorkingDirectory() {
    const std::string cwd = Host_Files().CurrentDirectory();
    return Path_Normalise(cwd.empty() ? "/" : cwd);
}

// Makes a name absolute: with base /save, "a/b.txt" gives /save/a/b.txt, while "/x/b.txt" ignores
// the base. The result may therefore lie outside base, and callers must test it against their
// roots.
std::string FullPath(const std::string& base, const char* name) {
    std::string host = Path_ToHost(name);
    // A Windows drive names no folder of this host: it is an absolute path outside every root,
    // not a folder "C:" inside the save area.
    if (host.size() >= 2 && std::isalpha(static_cast<unsigned char>(host[0])) && host[1] == ':') return Path_Normalise("/" + host);
    if (!host.empty() && host[0] == '/') return Path_Normalise(host);
    return Path_Normalise(base + "/" + host);
}

// The final host path of full, which lies under root: a missing component is looked up again
// ignoring case, and a link along the way that leads out of root refuses the whole path.
std::string Settle(const std::string& root, const std::string& full) {
    std::string path = full;
    // The exact spelling wins when it exists; only otherwise is the path searched below root
    // without regard to case.
    if (!Host_Files().LinkStat(path.c_str(), nullptr)) path = Path_FindNoCase(root, Path_Below(full, root));
    // Callers have compared only the text of the path with root. This test runs on the final
    // spelling, after the case lookup may have chosen another component.
    if (!Path_StaysInside(root, path)) return std::string();
    return path;
}

// A prefix entry serves as the root for Settle. A single-path entry has no root to stay inside, so
// the path is used as the caller spelled it.
std::string SettlePermitted(const PermittedPathEntry* entry, const std::string& full) {
    return entry->prefix ? Settle(entry->path, full) : full;
}

}  // namespace

void PermittedPathList_Add(PermittedPaths which, const char* text, bool prefix) {
    if (text == nullptr) return;
    PermittedPathList& list = ListOf(which);
    auto* entry = static_cast<PermittedPathEntry*>(MemoryManager::AllocChecked(sizeof(PermittedPathEntry), __FILE__, __LINE__, true));
    // The entry needs text of its own, because callers such as LoadSave_PermitGameFolder pass the
    // buffer of a local string while entries stay in the list.
    entry->path = MemoryManager::DuplicateString(text);
    entry->prefix = prefix ? 1 : 0;
    entry->next = list.head.load(std::memory_order_relaxed);
    // A failed exchange loads the current head into entry->next, so the loop needs no body. The
    // release order makes the filled-in fields visible to readers that load the head with acquire.
    while (!list.head.compare_exchange_weak(entry->next, entry, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

// The path is compared as given, without going through FullPath, so a relative name is not
// completed first.
bool PermittedPathList_Matches(PermittedPaths list, const char* path) {
    return path != nullptr && FindPermitted(ListOf(list), path) != nullptr;
}

// Has its own walk because FindPermitted stops at the first match, and a newer single-path entry
// could hide a prefix entry further down.
bool PermittedPathList_HasPrefixFor(PermittedPaths list, const char* path) {
    if (path == nullptr) return false;
    for (const PermittedPathEntry* e = ListOf(list).head.load(std::memory_order_acquire); e != nullptr; e = e->next)
        if (e->prefix && Path_IsUnder(path, e->path)) return true;
    return false;
}

void LoadSave_SetUnrestricted(bool unrestricted) { g_unrestricted.store(unrestricted, std::memory_order_relaxed); }

bool LoadSave_PermitGameFolder(const char* folder) {
    if (folder == nullptr || folder[0] == '\0') return false;
    const std::string save = Win32_GetSavePrePend();
    std::string full = FullPath(save, folder);
    // The list entry ends with a slash: "mods" with the save area at /save is stored as
    // /save/mods/.
    if (full.back() != '/') full += '/';
    const char* temp = TempDir_Get();
    // Before TempDir_Create has succeeded there is no temporary folder; its root is then empty and
    // skipped, leaving just the save area.
    for (const std::string& root : {save, std::string(temp ? temp : "")}) {
        if (root.empty() || !Path_IsUnder(full, root) || !Path_StaysInside(root, full)) continue;
        PermittedPathList_Add(PermittedPaths::Writable, full.c_str(), true);
        return true;
    }
    MainLogConsole.Output("Error! not allowing file operation with filename '%s'.\n", full.c_str());
    return false;
}

// Returns 0 for a refused name too, so callers must look at destination, not at the result, to
// learn whether there is a path.
int LoadSave_BundlePath(std::string& destination, const char* name) {
    destination.clear();
    if (name == nullptr) return -1;
    const std::string working = WorkingDirectory();
    const std::string game = Win32_GetGameDirectory();
    const std::string gameFile = Game_GetFileDirectory();
    // Relative names start from the working directory here and are moved into the game's directory
    // below.
    const std::string full = FullPath(working, name);

    // Must come before the working directory test. With working directory /w and game /w/game, the
    // path /w/game/a would otherwise be moved to /w/game/game/a.
    if (Path_IsUnder(full, game)) {
        destination = Settle(game, full);
    } else if (Path_IsUnder(full, working)) {
        // Keeps the part below the working directory: with /work and /game, "data/a.txt" becomes
        // /work/data/a.txt and then /game/data/a.txt.
        destination = Settle(game, Path_Normalise(game + Path_Below(full, working)));
    } else if (!gameFile.empty() && Path_IsUnder(full, gameFile)) {
        destination = Settle(game, Path_Normalise(game + Path_Below(full, gameFile)));
    } else if (g_unrestricted.load(std::memory_order_relaxed)) {
        // Reached just for paths outside the three roots above, so even in unrestricted mode a
        // relative name still leads into the game's directory.
        destination = full;
    } else if (const PermittedPathEntry* entry = FindPermitted(g_extraReadable, full)) {
        destination = SettlePermitted(entry, full);
    }
    return 0;
}

int LoadSave_SavePath(std::string& destination, const char* name) {
    destination.clear();
    if (name == nullptr || name[0] == '\0') return -1;
    const std::string save = Win32_GetSavePrePend();
    // Unlike in LoadSave_BundlePath, relative names start from the save area itself.
    const std::string full = FullPath(save, name);
    const PermittedPathEntry* listed = FindPermitted(g_extraWritable, full);

    // Tested before all roots, in contrast to LoadSave_BundlePath: the path is handed back without
    // redirection, case lookup or link check.
    if (g_unrestricted.load(std::memory_order_relaxed)) {
        destination = full;
        return 0;
    }
    // The save area is tested first, so that a resolved path resolves to itself even when the
    // save area lies inside the working directory.
    if (Path_IsUnder(full, save)) {
        destination = Settle(save, full);
        return 0;
    }
    const std::string working = WorkingDirectory();
    const std::string gameFile = Game_GetFileDirectory();
    std::string rebased;
    // Absolute names built from the game's own folders are moved to the same place in the save
    // area: /work/data/a.txt becomes /save/data/a.txt.
    if (Path_IsUnder(full, working)) {
        rebased = save + Path_Below(full, working);
    } else if (!gameFile.empty() && Path_IsUnder(full, gameFile)) {
        rebased = save + Path_Below(full, gameFile);
    }
    if (!rebased.empty()) {
        destination = Settle(save, Path_Normalise(rebased));
        // Redirection takes precedence over the writable list, so a listed path below these
        // folders still ends up in the save area; the log tells where it went.
        if (listed) MainLogConsole.Output("Warning! Save location - redirected to: '%s'\n", destination.c_str());
        return 0;
    }
    if (listed) {
        destination = SettlePermitted(listed, full);
    } else {
        // Destination stays empty, which is how the refusal reaches the caller.
        MainLogConsole.Output("Error! not allowing file operation with filename '%s'.\n", full.c_str());
    }
    return 0;
}

bool LoadSave_FileExists(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    HostFiles& files = Host_Files();
    // Opening instead of just querying means that a file the user may not read counts as absent.
    const int handle = files.OpenRead(path);
    if (handle < 0) return false;
    HostFileInfo info;
    // A directory opens for reading here, but it is no file.
    const bool regular = files.StatOpen(handle, &info) && info.type != HostFileType::Directory;
    files.Close(handle);
    return regular;
}

namespace {
// Below this a plain read costs less than setting up a mapping.
constexpr int64_t kMapFrom = 1 << 20;
}  // namespace

// Null is also the normal answer for a small file, so callers need LoadSave_ReadFile as a second
// way. sizeOut may be null, but mappedLength is written unconditionally and may not.
uint8_t* LoadSave_MapFile(const char* path, int32_t* sizeOut, size_t* mappedLength) {
    if (sizeOut) *sizeOut = 0;
    *mappedLength = 0;
    if (path == nullptr || path[0] == '\0') return nullptr;
    HostFiles& files = Host_Files();
    const int handle = files.OpenRead(path);
    if (handle < 0) return nullptr;
    HostFileInfo info;
    // The upper bound keeps the size within int32_t for sizeOut.
    if (!files.StatOpen(handle, &info) || info.type != HostFileType::Regular || info.size < kMapFrom ||
        info.size >= INT32_MAX) {
        files.Close(handle);
        return nullptr;
    }
    // Memory of its own in huge pages where the system offers them: a large file then costs a
    // few page faults instead of one per 4 KiB, and a zero byte follows the contents.
    constexpr size_t kHuge = 2u << 20;
    const size_t size = static_cast<size_t>(info.size);
    // Adding one after the division leaves room for the zero byte even at an exact multiple: 3 MiB
    // takes 4 MiB, and exactly 2 MiB takes 4 MiB as well.
    const size_t length = (size / kHuge + 1) * kHuge;
    void* area = Host_Memory_MapAligned(length, kHuge);
    if (area == nullptr) {
        files.Close(handle);
        return nullptr;
    }
    Host_Memory_AdviseHugePages(area, length);
    auto* bytes = static_cast<uint8_t*>(area);
    size_t got = 0;
    // One read may deliver less than was asked for, so reading goes on until the size is reached,
    // the file ends or an error occurs.
    while (got < size) {
        const int64_t n = files.Read(handle, bytes + got, size - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    files.Close(handle);
    // A file that shrank while it was read gives what was there.
    bytes[got] = 0;
    // Reports the bytes really read, while mappedLength gives the whole area, which is what
    // unmapping needs.
    if (sizeOut) *sizeOut = static_cast<int32_t>(got);
    *mappedLength = length;
    return bytes;
}

void LoadSave_UnmapFile(uint8_t* bytes, size_t mappedLength) {
    if (bytes != nullptr && mappedLength > 0) Host_Memory_Unmap(bytes, mappedLength);
}

bool LoadSave_BundleFileExists(const char* name) {
    std::string path;
    // The result can be ignored: a null or refused name leaves path empty, and LoadSave_FileExists
    // answers false for that.
    LoadSave_BundlePath(path, name);
    return LoadSave_FileExists(path.c_str());
}

uint8_t* LoadSave_ReadFile(const char* path, int32_t* sizeOut) {
    if (sizeOut) *sizeOut = 0;
    if (path == nullptr || path[0] == '\0') return nullptr;
    HostFiles& files = Host_Files();
    const int handle = files.OpenRead(path);
    if (handle < 0) return nullptr;
    HostFileInfo info;
    if (!files.StatOpen(handle, &info) || info.type == HostFileType::Directory) {
        files.Close(handle);
        return nullptr;
    }
    if (info.size >= INT32_MAX) {
        MainLogConsole.Output("LoadSave_ReadFile: %s is too large to read\n", path);
        files.Close(handle);
        return nullptr;
    }
    size_t size = static_cast<size_t>(info.size);
    // The extra byte holds the final zero. An empty file thus gives a one-byte block with size 0,
    // which callers can tell from the null of a failure.
    auto* block = static_cast<uint8_t*>(MemoryManager::AllocChecked(size + 1, __FILE__, __LINE__, false));
    size_t got = 0;
    while (got < size) {
        const int64_t n = files.Read(handle, block + got, size - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    files.Close(handle);
    // A file that shrank while it was read gives what was there.
    block[got] = 0;
    if (sizeOut) *sizeOut = static_cast<int32_t>(got);
    return block;
}

namespace {

// Belongs to LoadSave_ReadFileAsync until it is queued, and from then on to RunAsyncRead, which
// deletes it.
struct AsyncReadJob {
    std::string path;
    LoadSaveReadCallback callback;
    void* userData;
};

void RunAsyncRead(void* user) {
    auto* job = static_cast<AsyncReadJob*>(user);
    int32_t size = 0;
    uint8_t* block = LoadSave_ReadFile(job->path.c_str(), &size);
    // Called on failure as well, with null and 0, so each queued job reports exactly once and
    // userData can be released there.
    job->callback(block, block ? size : 0, job->userData);
    delete job;
}

}  // namespace

bool LoadSave_ReadFileAsync(const char* name, LoadSaveReadCallback callback, void* userData) {
    if (name == nullptr || callback == nullptr) return false;
    auto* job = new AsyncReadJob{std::string(), callback, userData};
    // Resolved on the calling thread, so the working directory and lists of this moment count. A
    // refused name is queued all the same and reaches the callback as a null block.
    LoadSave_BundlePath(job->path, name);
    // Once queued, the job may already have run and been deleted, so it must not be touched after
    // success.
    if (JobManager::AddJob(RunAsyncRead, job, -1, nullptr, 0, false) >= 0) return true;
    delete job;
    return false;
}

bool LoadSave_WriteFile(const char* name, const void* bytes, size_t size) {
    std::string path;
    LoadSave_SavePath(path, name);
    if (path.empty()) return false;
    // Has to precede the write, since the new contents are first written in the same directory.
    MakeParentDirectories(path.c_str());
    // Written beside the name and renamed over it once whole: a full disk or a crash midway
    // leaves the file as it was, never a torn one.
    return Host_Files_WriteWhole(path.c_str(), bytes, bytes != nullptr ? size : 0) == 0;
}

bool LoadSave_DeleteFile(const char* name) {
    std::string path;
    LoadSave_SavePath(path, name);
    if (path.empty()) return false;
    HostFileInfo info;
    // LinkStat describes a link itself, so a link to a directory is not taken for a directory and
    // can still be removed.
    if (!Host_Files().LinkStat(path.c_str(), &info) || info.type == HostFileType::Directory) return false;
    return Host_Files().Unlink(path.c_str()) == 0;
}

// No resolver is involved: the path must already be a host path, and the caller closes the stream.
FILE* File_OpenUTF8(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr || path[0] == '\0') return nullptr;
    return std::fopen(path, mode);
}

// A plain file name has an empty directory part and needs nothing. Failure is not reported here;
// it shows when the file itself is opened or written.
void MakeParentDirectories(const char* path) {
    if (path == nullptr) return;
    char* directory = Path_GetDirectory(path, false);
    if (directory[0] != '\0' && !Directory_Exists(directory)) Directory_CreateRecursive(directory);
    MemoryManager::Free(directory);
}

// ---------------------------------------------------------------------------------------------
// Temporary and cache directories

namespace {

// Guards the flags and path buffers below. The getters return pointers into these buffers, which
// outlive the lock; a TempDir_Create after TempDir_Delete writes its new path into the same
// buffer.
std::mutex g_dirLock;
bool g_tempCreated = false;
char g_tempPath[PATH_MAX];
bool g_cacheCreated = false;
char g_cachePath[PATH_MAX];

// An existing directory that someone else made (or a link planted under its name in a shared
// temporary folder) must not become a place where the game reads and writes.
bool IsOwnRealDirectory(const char* path) {
    // The trailing slash has to go, because a path ending in one makes the system follow a link
    // instead of describing it.
    std::string bare = path;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    HostFileInfo info;
    return Host_Files().LinkStat(bare.c_str(), &info) && info.type == HostFileType::Directory && info.ownedByUser;
}

// Takes no directory lock, so it can be called while g_dirLock is held. The entries remain after
// TempDir_Delete, as the lists have no removal.
void PermitEverywhere(const char* path) {
    PermittedPathList_Add(PermittedPaths::Readable, path, true);
    PermittedPathList_Add(PermittedPaths::Writable, path, true);
}

}  // namespace

std::string TempDir_GetSystemFolder() { return Host_Files_TempFolder(); }

// Repeated calls succeed at once and keep the first directory until TempDir_Delete.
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
    // The time is just a starting number, raised by one for each name already taken: if
    // /tmp/Game.1000/ exists, /tmp/Game.1001/ is tried next.
    long long t = static_cast<long long>(std::time(nullptr));
    // Bounded, so that a folder crowded with earlier runs cannot keep start-up spinning.
    for (int attempt = 0; attempt < 10000; ++attempt, ++t) {
        char path[PATH_MAX];
        int written = std::snprintf(path, sizeof path, "%s%s.%lld/", folder.c_str(), name.c_str(), t);
        if (written < 0 || static_cast<size_t>(written) >= sizeof path) break;
        // Creation doubles as the test for existence, so no other process can slip in between, and
        // a directory that already exists is never adopted.
        const int error = Host_Files().MakeDirectory(path, 0700);
        if (error == 0) {
            std::memcpy(g_tempPath, path, static_cast<size_t>(written) + 1);
            g_tempCreated = true;
            PermitEverywhere(g_tempPath);
            return true;
        }
        // Only a taken name is worth another number; other errors would most likely repeat.
        if (error != EEXIST) {
            MainLogConsole.Output("Unable to create temporary directory %s (%u)\n", path, static_cast<unsigned>(error));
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

// Does nothing without a created directory. Clearing the flag makes TempDir_Get return null and
// lets TempDir_Create make a new one.
void TempDir_Delete() {
    std::lock_guard<std::mutex> hold(g_dirLock);
    if (!g_tempCreated) return;
    Host_Files().DeleteTree(g_tempPath);
    g_tempCreated = false;
}

// Creates the directory on first use. A failure is not remembered, so a later call tries again,
// for instance once the game has a name.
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
    // When sanitising gives nothing, the raw name is used for the log message alone; usable then
    // refuses the path below.
    std::string path = folder + (component ? component : game) + "/";
    MemoryManager::Free(component);
    // The size test leaves room for the terminator copied below. The path tests refuse a component
    // such as "..", which leaves the folder, or ".", which is the folder itself.
    if (!usable || path.size() >= sizeof g_cachePath ||
        !Path_IsUnder(Path_Normalise(path), folder) || Path_Normalise(path) == Path_Normalise(folder)) {
        MainLogConsole.Output("Unable to create cache directory %s (%u)\n", path.c_str(), static_cast<unsigned>(EINVAL));
        return nullptr;
    }
    // The name carries no time, so finding the directory of an earlier run is normal. It is reused
    // only when it passes IsOwnRealDirectory.
    if (const int error = Host_Files().MakeDirectory(path.c_str(), 0700)) {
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

std::vector<uint8_t> LoadSave_ReadGameFile(const std::string& name) {
    std::string path;
    // The save area comes first so that a file the game has written replaces the one it came with.
    LoadSave_SavePath(path, name.c_str());
    if (path.empty() || !LoadSave_FileExists(path.c_str())) {
        path.clear();
        LoadSave_BundlePath(path, name.c_str());
        if (path.empty() || !LoadSave_FileExists(path.c_str())) return {};
    }
    int32_t size = 0;
    uint8_t* bytes = LoadSave_ReadFile(path.c_str(), &size);
    std::vector<uint8_t> out;
    // An empty file and a failed read both leave the vector empty, so callers cannot tell them
    // apart.
    if (bytes != nullptr && size > 0) out.assign(bytes, bytes + size);
    MemoryManager::Free(bytes);
    return out;
}
