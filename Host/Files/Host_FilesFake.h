// A file system held in memory, for tests that need what a real one cannot give: folders owned
// by another user, failures on demand. Paths are absolute once joined to its working directory
// ('/' at first) and their "." and ".." folded by their text; links may be absolute or relative
// and are followed as the system would (at most 40 in a row).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Host/Files/Host_Files.h"

class FakeFiles final : public HostFiles {
public:
    FakeFiles();

    // ---- Setting up. Missing parent folders are made too.
    void AddDirectory(const std::string& path, uint32_t mode = 0755, bool ownedByUser = true);
    void AddFile(const std::string& path, const std::string& contents, uint32_t mode = 0644);
    void AddLink(const std::string& path, const std::string& target);
    void SetCurrentDirectory(const std::string& path) { m_cwd = Normal(path); }
    // Every later action on this exact path fails with the error number.
    void FailOn(const std::string& path, int error) { m_failures[Normal(path)] = error; }

    // ---- Looking.
    bool Exists(const std::string& path) const { return m_nodes.count(Normal(path)) != 0; }
    std::string Contents(const std::string& path) const;

    // ---- HostFiles.
    bool Stat(const char* path, HostFileInfo* info) override;
    bool LinkStat(const char* path, HostFileInfo* info) override;
    bool ListDirectory(const char* path, std::vector<std::string>* names) override;
    bool RealPath(const char* path, std::string* resolved) override;
    std::string CurrentDirectory() override { return m_cwd; }
    int MakeDirectory(const char* path, uint32_t mode) override;
    int Rename(const char* from, const char* to) override;
    int RenameNoReplace(const char* from, const char* to) override;
    int Unlink(const char* path) override;
    int RemoveDirectory(const char* path) override;
    int SetMode(const char* path, uint32_t mode) override;
    bool DeleteTree(const char* path) override;
    // Streams are the C library's own: the fake makes no file to write through one (EACCES).
    std::FILE* CreateNew(const char* path, int* error) override;
    bool Flush(std::FILE* file) override;
    int OpenRead(const char* path) override;
    bool StatOpen(int handle, HostFileInfo* info) override;
    int64_t Read(int handle, void* bytes, size_t count) override;
    void Close(int handle) override;

private:
    struct Node {
        HostFileType type = HostFileType::Directory;
        uint32_t mode = 0755;
        bool ownedByUser = true;
        std::string data;  // a file's contents, a link's target
    };
    struct OpenFile {
        std::string path;
        size_t position = 0;
        bool open = false;
    };

    // The path joined to the working directory, "." and ".." folded, no trailing '/'.
    std::string Normal(const std::string& path) const;
    std::string Parent(const std::string& path) const;
    // The path with its links resolved (the last one only when followLast); empty on a loop.
    std::string Resolve(const std::string& path, bool followLast) const;
    const Node* Find(const char* path, bool followLast) const;
    int Failure(const std::string& path) const;
    void MakeParents(const std::string& path);

    std::map<std::string, Node> m_nodes;
    std::map<std::string, int> m_failures;
    std::vector<OpenFile> m_open;
    std::string m_cwd = "/";
};
