/*
 * Looks up file attributes, searches directories by wildcard and puts finished files in place
 * through a temporary one. Host calls go through Host_Files(), and their results become the bits
 * and names that game code sees. A whole-file write takes two calls: File_CreateBeside opens the
 * temporary file, the caller fills it, and File_CommitBeside closes it and moves it over the
 * target. A search collects names in a FileFindList, which the caller clears beforehand, since
 * File_FindMatching only appends.
 */
#include "Files/Support/Base/Support_FileM.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Base/Paths.h"
#include "Files/Base/UTF8.h"
#include "Files/Code/Unicode/Code_Unicode.h"
#include "Files/IO/Base/LoadSave.h"
#include "Host/Files/Host_Files.h"
#include "Host/Process/Host_Process.h"
#include "Platform/MemoryManager.h"

namespace {

char* NewText(const char* text, size_t length) {
    char* out = static_cast<char*>(MemoryManager::AllocChecked(length + 1, __FILE__, __LINE__, false));
    if (length) std::memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

std::string StripTrailingSlashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

// Whole code points rather than bytes, so that '?' takes one character even where UTF-8 needs
// several bytes. A decoded 0 ends the loop.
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
    // starP is the pattern index after the latest '*', SIZE_MAX while there is none, and starN is
    // where in the name the text after that star was last tried.
    size_t p = 0, n = 0, starP = SIZE_MAX, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starP != SIZE_MAX) {
            // On a mismatch the latest star takes one more character and the pattern after it is
            // tried again. "*ab" against "aab" fails at the second 'a', goes back to starN = 1 and
            // then matches.
            p = starP;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// 0 stands for a missing entry, but also for a writable, visible one that is neither regular file
// nor directory. A writable regular file named ".cfg" gives 2 | 32 = 34.
int32_t AttributesOf(const char* path) {
    HostFileInfo info;
    if (path == nullptr || path[0] == '\0' || !Host_Files().Stat(path, &info)) return 0;
    int32_t attributes = 0;
    // Root passes every access() test, so read-only comes from the owner's write bit.
    if ((info.mode & 0200) == 0) attributes |= FILE_ATTR_READONLY;
    // Without the strip, "saves/.old/" would have an empty last part and lose its hidden bit.
    std::string name = StripTrailingSlashes(path);
    size_t slash = name.rfind('/');
    std::string_view base = slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
    if (!base.empty() && base[0] == '.' && base != "." && base != "..") attributes |= FILE_ATTR_HIDDEN;
    if (info.type == HostFileType::Directory) attributes |= FILE_ATTR_DIRECTORY;
    else if (info.type == HostFileType::Regular) attributes |= FILE_ATTR_ARCHIVE;
    return attributes & FILE_ATTR_MASK;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tests and simple actions

int32_t File_GetAttributes(const char* name) {
    std::string path;
    LoadSave_SavePath(path, name);
    if (path.empty() || !Host_Files().Stat(path.c_str(), nullptr)) LoadSave_BundlePath(path, name);
    return AttributesOf(path.c_str());
}

// Process id and counter make the name: "a.sav" in process 812 at count 3 gives
// "a.sav.812.3.part". The counter is atomic, so threads draw different numbers. tempPath is set
// only on success.
std::FILE* File_CreateBeside(const std::string& path, std::string* tempPath) {
    static std::atomic<uint32_t> s_counter{0};
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld.%u.part", static_cast<long>(Host_Process_Id()), s_counter.fetch_add(1));
        const std::string candidate = path + suffix;
        // Never through a link, never onto a file that is there already.
        int error = 0;
        std::FILE* file = Host_Files().CreateNew(candidate.c_str(), &error);
        if (file == nullptr) {
            if (error == EEXIST) continue;
            return nullptr;
        }
        *tempPath = candidate;
        return file;
    }
    return nullptr;
}

bool File_CommitBeside(std::FILE* file, const std::string& tempPath, const std::string& path, bool written) {
    HostFiles& files = Host_Files();
    bool ok = written && files.Flush(file);
    // fclose stands first so that it runs even after a failed write; the caller must not use the
    // file again whatever the outcome.
    ok = std::fclose(file) == 0 && ok;
    if (ok && files.Rename(tempPath.c_str(), path.c_str()) == 0) return true;
    files.Unlink(tempPath.c_str());
    return false;
}

int File_Rename(const char* oldPath, const char* newPath) {
    if (oldPath == nullptr || newPath == nullptr) return -1;
    // A rename never replaces an existing file: a game that renames onto a name in use must not
    // lose what that name held.
    return Host_Files().RenameNoReplace(oldPath, newPath) == 0 ? 0 : -1;
}

bool Directory_DeleteRecursive(const char* path) { return Host_Files().DeleteTree(path); }

char* Platform_GetEnv(const char* name) {
    if (name == nullptr) return nullptr;
    const char* value = Host_Process_GetEnv(name);
    return value ? NewText(value, std::strlen(value)) : nullptr;
}

char* Platform_GetCurrentDirectory() {
    const std::string directory = Host_Files().CurrentDirectory();
    return NewText(directory.data(), directory.size());
}

// ---------------------------------------------------------------------------------------------
// File search

void FileFindList_Add(FileFindList& list, const char* name) {
    if (name == nullptr || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
    // The save-area pattern is searched first, so a name found in both places keeps its earlier
    // spot.
    for (const std::string& held : list.names) {
        if (held == name) return;
    }
    list.names.emplace_back(name);
}

void FileFindList_Clear(FileFindList& list) {
    list.names.clear();
    list.index = 0;
    list.active = false;
}

void File_FindMatching(FileFindList& list, const char* savePattern, const char* bundlePattern, int32_t mask) {
    for (const char* pattern : {savePattern, bundlePattern}) {
        if (pattern == nullptr || pattern[0] == '\0') continue;
        std::string text = pattern;
        size_t slash = text.rfind('/');
        // The directory keeps its separator: each name found is joined to it for its attributes.
        std::string directory = slash == std::string::npos ? std::string("./") : text.substr(0, slash + 1);
        std::string wildcard = slash == std::string::npos ? text : text.substr(slash + 1);
        if (wildcard.empty()) continue;
        std::vector<std::string> names;
        if (!Host_Files().ListDirectory(directory.c_str(), &names)) continue;
        for (const std::string& entry : names) {
            if (!WildcardMatch(wildcard.c_str(), entry.c_str())) continue;
            int32_t attributes = AttributesOf((directory + entry).c_str());
            // Directories need the directory bit in mask. Other entries pass when mask is 0 or
            // exactly 16, and otherwise must share a bit with it: with mask 17 a read-only file (1
            // | 32 = 33) passes, a writable one (32) does not.
            bool passes = (attributes & FILE_ATTR_DIRECTORY)
                              ? (mask & FILE_ATTR_DIRECTORY) != 0
                              : (mask == 0 || mask == FILE_ATTR_DIRECTORY || (attributes & mask & FILE_ATTR_MASK) != 0);
            if (!passes) continue;
            // Matching and attributes use the full name; the list holds at most its first 8191
            // bytes.
            FileFindList_Add(list, entry.substr(0, 8191).c_str());
        }
    }
}
