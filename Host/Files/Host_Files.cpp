/*
 * Carries out file operations on the real system through POSIX calls and turns their outcomes into
 * the bool, errno or handle answers of HostFiles. Callers reach it through Host_Files, which
 * prefers an installed implementation and otherwise gives the built-in one. The temporary-folder
 * lookup and the whole-file write also go through Host_Files, so an installed implementation
 * decides their outcome too. The whole-file write depends on its order: create under a fresh name,
 * write, flush, close, and only then rename.
 */
#include "Host/Files/Host_Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Link can only result from an lstat mode, since stat has already followed the link. Devices,
// pipes and sockets become Other.
HostFileType TypeOf(mode_t mode) {
    if (S_ISREG(mode)) return HostFileType::Regular;
    if (S_ISDIR(mode)) return HostFileType::Directory;
    if (S_ISLNK(mode)) return HostFileType::Link;
    return HostFileType::Other;
}

// Answers true so that it can end an && chain after a successful stat call. A null info makes the
// call a plain test for existence.
bool Fill(const struct stat& st, HostFileInfo* info) {
    if (info != nullptr) {
        info->type = TypeOf(st.st_mode);
        // The mask 07777 keeps the set-id and sticky bits along with the nine permission bits, and
        // drops the file type.
        info->mode = static_cast<uint32_t>(st.st_mode & 07777);
        info->size = static_cast<int64_t>(st.st_size);
        info->ownedByUser = st.st_uid == geteuid();
    }
    return true;
}

// The system call is the argument, so it has finished just before errno is read here; put no other
// call in between.
int Result(int rc) { return rc == 0 ? 0 : errno; }

// "saves//" becomes "saves", while "/" keeps its one slash. DeleteTree needs this because lstat on
// "link/" would look at the folder behind the link instead of the link.
std::string WithoutTrailingSlashes(const char* path) {
    std::string bare = path;
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    return bare;
}

// Called by nftw for each entry; a nonzero answer stops the walk, so DeleteTree reports failure
// and whatever was not yet visited stays.
int DeleteEntry(const char* path, const struct stat* st, int type, struct FTW*) {
    switch (type) {
        // The folder after its contents, which is what FTW_DEPTH asks for; rmdir would fail on a
        // folder still holding entries.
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

class SystemFiles final : public HostFiles {
public:
    bool Stat(const char* path, HostFileInfo* info) override {
        struct stat st;
        return path != nullptr && stat(path, &st) == 0 && Fill(st, info);
    }

    // For a link whose target is gone this succeeds with type Link, where Stat fails.
    bool LinkStat(const char* path, HostFileInfo* info) override {
        struct stat st;
        return path != nullptr && lstat(path, &st) == 0 && Fill(st, info);
    }

    bool ListDirectory(const char* path, std::vector<std::string>* names) override {
        DIR* dir = path != nullptr ? opendir(path) : nullptr;
        if (dir == nullptr) return false;
        // Cleared only once the folder is open, so a failed call leaves the caller's list as it
        // was.
        names->clear();
        while (const dirent* entry = readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            names->emplace_back(entry->d_name);
        }
        closedir(dir);
        return true;
    }

    bool RealPath(const char* path, std::string* resolved) override {
        // realpath needs room for PATH_MAX bytes when it is given a buffer.
        char buffer[PATH_MAX];
        if (path == nullptr || realpath(path, buffer) == nullptr) return false;
        *resolved = buffer;
        return true;
    }

    std::string CurrentDirectory() override {
        std::vector<char> buffer(PATH_MAX);
        for (;;) {
            if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
            // Only ERANGE, a buffer too small, is worth another try. Doubling stops after a try
            // with more than 1 MiB: from 4096 bytes the last try has 2 MiB.
            if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
            buffer.resize(buffer.size() * 2);
        }
    }

    int MakeDirectory(const char* path, uint32_t mode) override { return Result(mkdir(path, static_cast<mode_t>(mode))); }

    int Rename(const char* from, const char* to) override { return Result(std::rename(from, to)); }

    // Tries the one-step rename first; only EINVAL or ENOSYS leads to the fallback, any other
    // error is the answer. The fallback cannot move a folder, since link refuses directories.
    int RenameNoReplace(const char* from, const char* to) override {
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS) return errno;
        // A file system without the no-replace flag: a hard link refuses an existing name too.
        if (link(from, to) != 0) return errno;
        // Both names now point to the same file. If the old one cannot go, the new one is taken
        // back, and errno is saved first because that second unlink may change it.
        if (unlink(from) != 0) {
            const int error = errno;
            unlink(to);
            return error;
        }
        return 0;
    }

    int Unlink(const char* path) override { return Result(unlink(path)); }

    int RemoveDirectory(const char* path) override { return Result(rmdir(path)); }

    int SetMode(const char* path, uint32_t mode) override { return Result(chmod(path, static_cast<mode_t>(mode))); }

    bool DeleteTree(const char* path) override {
        if (path == nullptr || path[0] == '\0') return false;
        const std::string bare = WithoutTrailingSlashes(path);
        struct stat st;
        // Only a real directory: a link in its place is not a tree to empty.
        if (lstat(bare.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        // FTW_PHYS reports links instead of following them. The 16 limits how many folders nftw
        // holds open at once, not how deep the tree may be.
        return nftw(bare.c_str(), DeleteEntry, 16, FTW_DEPTH | FTW_PHYS) == 0;
    }

    std::FILE* CreateNew(const char* path, int* error) override {
        // O_EXCL makes the call fail with EEXIST when the name exists, even as a dangling link.
        // The process's umask reduces 0666.
        const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            *error = errno;
            return nullptr;
        }
        std::FILE* file = fdopen(fd, "wb");
        // The descriptor still belongs to this method when no stream was made, so it is closed and
        // the empty new file removed.
        if (file == nullptr) {
            *error = errno;
            close(fd);
            unlink(path);
        }
        return file;
    }

    // fflush must come first: it hands the stream's buffer to the system, and fsync can only store
    // what the system already has.
    bool Flush(std::FILE* file) override { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

    int OpenRead(const char* path) override { return path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1; }

    bool StatOpen(int handle, HostFileInfo* info) override {
        struct stat st;
        return fstat(handle, &st) == 0 && Fill(st, info);
    }

    // May give fewer bytes than asked for, so a caller reads on until 0.
    int64_t Read(int handle, void* bytes, size_t count) override {
        for (;;) {
            const ssize_t n = read(handle, bytes, count);
            if (n < 0 && errno == EINTR) continue;
            return static_cast<int64_t>(n);
        }
    }

    void Close(int handle) override {
        // Lets the -1 of a failed OpenRead be passed in without effect.
        if (handle >= 0) close(handle);
    }
};

SystemFiles g_system;
// Not owned: nothing here deletes it.
HostFiles* g_installed = nullptr;

}  // namespace

HostFiles& Host_Files() { return g_installed ? *g_installed : g_system; }

void Host_Files_Install(HostFiles* files) { g_installed = files; }

HostFiles& Host_Files_System() { return g_system; }

std::string Host_Files_TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    HostFileInfo info;
    // A relative TMPDIR is refused, as its meaning would change with the working directory. The
    // check for a leading slash also rules out an empty string, so back() below has a character to
    // read.
    const bool usable = tmp != nullptr && tmp[0] == '/' && Host_Files().Stat(tmp, &info) &&
                        info.type == HostFileType::Directory;
    std::string folder = usable ? tmp : "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

int Host_Files_WriteWhole(const char* path, const void* bytes, size_t size) {
    if (path == nullptr || path[0] == '\0' || (bytes == nullptr && size > 0)) return EINVAL;
    // Shared by all calls in the process, and atomic so that two threads never draw the same
    // number; the process id keeps other processes apart.
    static std::atomic<uint32_t> s_counter{0};
    HostFiles& files = Host_Files();
    std::string temp;
    std::FILE* file = nullptr;
    int error = 0;
    // Only EEXIST leads to another name, up to 64 times. For "/a/save.ini", process 4120 and
    // counter 7, the name tried is "/a/save.ini.4120.7.part", in the same folder so that the
    // rename need not cross file systems.
    for (int attempt = 0; attempt < 64 && file == nullptr; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.part", static_cast<long>(getpid()), s_counter.fetch_add(1));
        temp = std::string(path) + suffix;
        file = files.CreateNew(temp.c_str(), &error);
        if (file == nullptr && error != EEXIST) return error != 0 ? error : EIO;
    }
    if (file == nullptr) return EEXIST;
    // With size 0 fwrite is skipped, since bytes may then be null.
    const bool written = size == 0 || std::fwrite(bytes, 1, size, file) == size;
    const bool flushed = written && files.Flush(file);
    // Closed even after a failed write, to release the stream; a failure here counts too. All
    // three failures are answered as EIO.
    const bool closed = std::fclose(file) == 0;
    if (!written || !flushed || !closed) {
        files.Unlink(temp.c_str());
        return EIO;
    }
    // The name now refers to a new file: a link at path is itself replaced, and the old file's
    // mode is not carried over.
    const int renamed = files.Rename(temp.c_str(), path);
    if (renamed != 0) files.Unlink(temp.c_str());
    return renamed;
}
