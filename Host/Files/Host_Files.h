// The file system: what a path names, directory listings, links resolved, folders made, files
// renamed and removed, and whole files read. The runner's rules for game-written names (where
// game code may read and write, how links are treated) sit above; this layer only carries out.
// Plain C and C++ file streams are used beside it where a file is simply read or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class HostFileType : uint8_t { Missing, Regular, Directory, Link, Other };

struct HostFileInfo {
    HostFileType type = HostFileType::Missing;
    uint32_t mode = 0;         // the permission bits (0777)
    int64_t size = 0;
    bool ownedByUser = false;  // owned by the user the process runs as
};

class HostFiles {
public:
    virtual ~HostFiles() = default;

    // What the path names, following links (Stat) or not (LinkStat); false when nothing is there.
    virtual bool Stat(const char* path, HostFileInfo* info) = 0;
    virtual bool LinkStat(const char* path, HostFileInfo* info) = 0;
    // The names in a directory, without "." and "..", in the order the system keeps them; false
    // when it cannot be listed.
    virtual bool ListDirectory(const char* path, std::vector<std::string>* names) = 0;
    // The absolute path with every link resolved; false when some part of it does not exist.
    virtual bool RealPath(const char* path, std::string* resolved) = 0;
    // The working directory; empty when it cannot be read.
    virtual std::string CurrentDirectory() = 0;

    // The actions answer 0, or the system's error number (errno) when they failed.
    virtual int MakeDirectory(const char* path, uint32_t mode) = 0;
    // Renames, replacing what the new name held.
    virtual int Rename(const char* from, const char* to) = 0;
    // Renames, never replacing: an existing new name fails with EEXIST. On a file system that
    // cannot refuse a replacement in one step, a hard link to the new name stands in for it.
    virtual int RenameNoReplace(const char* from, const char* to) = 0;
    // Removes a file or a link, never what a link points to.
    virtual int Unlink(const char* path) = 0;
    virtual int RemoveDirectory(const char* path) = 0;
    virtual int SetMode(const char* path, uint32_t mode) = 0;
    // Empties and removes a directory tree without following a link: links are removed, files
    // made writable first. A link or a file in the directory's place is refused. True when the
    // whole tree went.
    virtual bool DeleteTree(const char* path) = 0;

    // Makes a new file and opens it for writing, never through a link and never over a name in
    // use (EEXIST); null, with the error number in *error, when it cannot.
    virtual std::FILE* CreateNew(const char* path, int* error) = 0;
    // Writes an open stream's bytes through to the disk; false when they may not be there.
    virtual bool Flush(std::FILE* file) = 0;

    // Whole-file reads: a handle (at least 0, or -1 with nothing opened), what it names, its bytes
    // in turn (-1 on an error, 0 at the end; an interrupted read is resumed), and its close.
    virtual int OpenRead(const char* path) = 0;
    virtual bool StatOpen(int handle, HostFileInfo* info) = 0;
    virtual int64_t Read(int handle, void* bytes, size_t count) = 0;
    virtual void Close(int handle) = 0;
};

// The file system in use: the system's unless another was installed.
HostFiles& Host_Files();
// Installs the file system that Host_Files answers (null goes back to the system's). The caller
// keeps it alive while installed.
void Host_Files_Install(HostFiles* files);
HostFiles& Host_Files_System();

// Writes a whole file so that its name holds either what it held before or all of the new bytes,
// never a part: the bytes go to a new file beside it (never through a link), reach the disk, and
// only then take the name. A failure leaves no file behind. 0, or the system's error number.
int Host_Files_WriteWhole(const char* path, const void* bytes, size_t size);

// The system's temporary folder ($TMPDIR when it names a directory, else /tmp), ending with '/'.
std::string Host_Files_TempFolder();
