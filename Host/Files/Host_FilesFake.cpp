/*
 * Keeps a whole file system in memory: m_nodes maps absolute paths to folders, files and links,
 * and a node's data holds a file's contents or a link's target. A path given by a caller is first
 * made absolute by Normal, then Resolve replaces the links in it, and Find looks up the node and
 * checks the folders above it. Methods that change the tree edit m_nodes under the resolved key.
 * Errors set in m_failures let chosen paths fail, and read handles are indexes into m_open.
 */
#include "Host/Files/Host_FilesFake.h"

#include <cerrno>
#include <cstring>

namespace {

// Empty parts are skipped, so "/a//b/" gives "a" and "b", and "/" gives nothing.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// Counts the root itself as below. The character after the root must be a slash, so "/ab" is not
// below "/a"; "/" is handled apart because it already ends in one.
bool IsBelow(const std::string& path, const std::string& root) {
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root == "/" || path[root.size()] == '/'));
}

std::string Join(const std::string& folder, const std::string& name) { return folder == "/" ? "/" + name : folder + "/" + name; }

}  // namespace

// The root must be there from the start: Find climbs to it for each lookup, and MakeParents stops
// at it without making it.
FakeFiles::FakeFiles() { m_nodes["/"] = Node{}; }

// With m_cwd "/game", "../save//a.txt" becomes "/save/a.txt". The work is done on the text alone,
// so ".." drops the part before it without looking whether that is a link, and at the root it has
// no effect. An empty path gives the working directory.
std::string FakeFiles::Normal(const std::string& path) const {
    const std::string full = (!path.empty() && path[0] == '/') ? path : m_cwd + "/" + path;
    std::vector<std::string> kept;
    for (const std::string& part : Components(full)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string out;
    for (const std::string& part : kept) out += "/" + part;
    return out.empty() ? "/" : out;
}

// Expects a path from Normal: "/a/b" gives "/a", and both "/a" and "/" give "/". Loops that climb
// must therefore stop at "/" themselves.
std::string FakeFiles::Parent(const std::string& path) const {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Walks the path from the root and, at a link, puts its target in place and starts again, because
// the target may hold links too. With "/s" linking to "data/x", "/s/f" becomes "/data/x/f". Parts
// that do not exist are kept, so a result does not prove that anything is there. followLast false
// leaves a link in the last place alone.
std::string FakeFiles::Resolve(const std::string& path, bool followLast) const {
    std::string pending = Normal(path);
    // Allows 40 links to be followed; the 41st, as in a loop of links, ends in the empty string.
    for (int links = 0; links <= 40; ++links) {
        const std::vector<std::string> parts = Components(pending);
        std::string current = "/";
        bool restarted = false;
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string next = Join(current, parts[i]);
            const auto found = m_nodes.find(next);
            const bool last = i + 1 == parts.size();
            if (found != m_nodes.end() && found->second.type == HostFileType::Link && (!last || followLast)) {
                const std::string& target = found->second.data;
                std::string rest;
                for (size_t k = i + 1; k < parts.size(); ++k) rest += "/" + parts[k];
                // A relative target counts from the folder holding the link, which is current at
                // this point. The unwalked rest of the path is added after it.
                pending = Normal((!target.empty() && target[0] == '/' ? target : Join(current, target)) + rest);
                restarted = true;
                break;
            }
            current = next;
        }
        if (!restarted) return current;
    }
    return std::string();
}

// The pointer leads into m_nodes and is of no use once that entry is erased, so callers finish
// with it before erasing.
const FakeFiles::Node* FakeFiles::Find(const char* path, bool followLast) const {
    // Tested before Resolve, which would turn an empty path into the working directory.
    if (path == nullptr || path[0] == '\0') return nullptr;
    const std::string resolved = Resolve(path, followLast);
    if (resolved.empty()) return nullptr;
    // Every folder on the way must be there and be a folder.
    for (std::string up = resolved; up != "/";) {
        up = Parent(up);
        const auto folder = m_nodes.find(up);
        if (folder == m_nodes.end() || folder->second.type != HostFileType::Directory) return nullptr;
    }
    const auto found = m_nodes.find(resolved);
    return found == m_nodes.end() ? nullptr : &found->second;
}

// Looks up the path as named, with links not followed. An error set on a folder does not extend to
// what is inside it.
int FakeFiles::Failure(const std::string& path) const {
    const auto found = m_failures.find(Normal(path));
    return found == m_failures.end() ? 0 : found->second;
}

// Climbs until it meets an entry that exists, whatever its type, and fills in the missing ones on
// the way.
void FakeFiles::MakeParents(const std::string& path) {
    for (std::string up = Parent(path); up != "/" && !m_nodes.count(up); up = Parent(up)) m_nodes[up] = Node{};
}

// Like AddFile and AddLink, replaces an entry already under that key and follows no links. What
// belongs in a linked folder must be added under the folder's real path, or Find will not reach
// it.
void FakeFiles::AddDirectory(const std::string& path, uint32_t mode, bool ownedByUser) {
    const std::string at = Normal(path);
    MakeParents(at);
    m_nodes[at] = Node{HostFileType::Directory, mode, ownedByUser, std::string()};
}

void FakeFiles::AddFile(const std::string& path, const std::string& contents, uint32_t mode) {
    const std::string at = Normal(path);
    MakeParents(at);
    m_nodes[at] = Node{HostFileType::Regular, mode, true, contents};
}

void FakeFiles::AddLink(const std::string& path, const std::string& target) {
    const std::string at = Normal(path);
    MakeParents(at);
    m_nodes[at] = Node{HostFileType::Link, 0777, true, target};
}

// A missing file and an empty one both give an empty string.
std::string FakeFiles::Contents(const std::string& path) const {
    const Node* node = Find(path.c_str(), true);
    return node != nullptr && node->type == HostFileType::Regular ? node->data : std::string();
}

bool FakeFiles::Stat(const char* path, HostFileInfo* info) {
    const Node* node = Find(path, true);
    if (node == nullptr) return false;
    if (info != nullptr)
        *info = HostFileInfo{node->type, node->mode, static_cast<int64_t>(node->data.size()), node->ownedByUser};
    return true;
}

// For a link the size is the length of its target text.
bool FakeFiles::LinkStat(const char* path, HostFileInfo* info) {
    const Node* node = Find(path, false);
    if (node == nullptr) return false;
    if (info != nullptr)
        *info = HostFileInfo{node->type, node->mode, static_cast<int64_t>(node->data.size()), node->ownedByUser};
    return true;
}

bool FakeFiles::ListDirectory(const char* path, std::vector<std::string>* names) {
    const Node* node = Find(path, true);
    if (node == nullptr || node->type != HostFileType::Directory || Failure(path) != 0) return false;
    const std::string folder = Resolve(path, true);
    names->clear();
    for (const auto& [key, entry] : m_nodes) {
        // Takes direct children only. The first test is needed because Parent("/") is "/", which
        // would make the root its own child. The cut removes the folder and its slash: for "/a",
        // three characters of "/a/b", leaving "b".
        if (key != folder && Parent(key) == folder) names->push_back(key.substr(folder == "/" ? 1 : folder.size() + 1));
    }
    return true;
}

bool FakeFiles::RealPath(const char* path, std::string* resolved) {
    if (Find(path, true) == nullptr) return false;
    *resolved = Resolve(path, true);
    return true;
}

int FakeFiles::MakeDirectory(const char* path, uint32_t mode) {
    if (const int error = Failure(path)) return error;
    const std::string at = Normal(path);
    // The parent is looked up through links, but the new name itself is not, so a dangling link
    // there also gives EEXIST.
    const Node* parent = Find(Parent(at).c_str(), true);
    if (parent == nullptr) return ENOENT;
    if (parent->type != HostFileType::Directory) return ENOTDIR;
    if (Find(path, false) != nullptr) return EEXIST;
    // Stored under the real folder: with "/l" linking to "/data", making "/l/new" adds
    // "/data/new".
    m_nodes[Join(Resolve(Parent(at), true), at.substr(at.rfind('/') + 1))] = Node{HostFileType::Directory, mode, true, {}};
    return 0;
}

int FakeFiles::Rename(const char* from, const char* to) {
    if (const int error = Failure(from) ? Failure(from) : Failure(to)) return error;
    const Node* source = Find(from, false);
    if (source == nullptr) return ENOENT;
    const Node* parent = Find(Parent(Normal(to)).c_str(), true);
    if (parent == nullptr || parent->type != HostFileType::Directory) return ENOENT;
    // A link in the last place is kept as it is, so renaming a link moves the link and not its
    // target.
    const std::string oldKey = Resolve(from, false);
    const std::string newKey = Resolve(to, false);
    // Must come before the next test, since IsBelow also accepts equal paths. That test refuses to
    // move a folder into itself, such as "/a" to "/a/b".
    if (oldKey == newKey) return 0;
    if (IsBelow(newKey, oldKey)) return EINVAL;
    if (const Node* target = Find(to, false)) {
        if (target->type == HostFileType::Directory && source->type != HostFileType::Directory) return EISDIR;
        if (target->type == HostFileType::Directory) {
            std::vector<std::string> inside;
            // An error set on this path has already been answered at the top, so it cannot make
            // the listing fail and the folder look empty.
            ListDirectory(to, &inside);
            if (!inside.empty()) return ENOTEMPTY;
        }
        // Needed before the insert at the end, which keeps an existing entry instead of replacing
        // it.
        m_nodes.erase(newKey);
    }
    // Collected apart so that the loop never meets the new keys. Everything below moves along:
    // from "/a" to "/b", "/a/x" becomes "/b" plus "/x".
    std::map<std::string, Node> moved;
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        if (IsBelow(it->first, oldKey)) {
            moved[newKey + it->first.substr(oldKey.size())] = it->second;
            it = m_nodes.erase(it);
        } else {
            ++it;
        }
    }
    m_nodes.insert(moved.begin(), moved.end());
    return 0;
}

int FakeFiles::RenameNoReplace(const char* from, const char* to) {
    // A missing source goes on to Rename, which answers ENOENT. Renaming an existing name to
    // itself gives EEXIST here, where Rename gives 0.
    if (Find(from, false) != nullptr && Find(to, false) != nullptr) return EEXIST;
    return Rename(from, to);
}

int FakeFiles::Unlink(const char* path) {
    if (const int error = Failure(path)) return error;
    const Node* node = Find(path, false);
    if (node == nullptr) return ENOENT;
    // A link to a folder has type Link, so it passes and only the link goes.
    if (node->type == HostFileType::Directory) return EISDIR;
    m_nodes.erase(Resolve(path, false));
    return 0;
}

int FakeFiles::RemoveDirectory(const char* path) {
    if (const int error = Failure(path)) return error;
    const Node* node = Find(path, false);
    if (node == nullptr) return ENOENT;
    // The link is not followed, so a link to a folder is refused with ENOTDIR.
    if (node->type != HostFileType::Directory) return ENOTDIR;
    std::vector<std::string> inside;
    ListDirectory(path, &inside);
    if (!inside.empty()) return ENOTEMPTY;
    m_nodes.erase(Resolve(path, false));
    return 0;
}

int FakeFiles::SetMode(const char* path, uint32_t mode) {
    if (const int error = Failure(path)) return error;
    if (Find(path, true) == nullptr) return ENOENT;
    // Follows links, so the target's mode changes. Find has shown that the entry exists, so the
    // index adds none.
    m_nodes[Resolve(path, true)].mode = mode & 07777;
    return 0;
}

bool FakeFiles::DeleteTree(const char* path) {
    const Node* node = Find(path, false);
    if (node == nullptr || node->type != HostFileType::Directory) return false;
    const std::string root = Resolve(path, false);
    // The keys are copied first because the loop below erases from m_nodes while it goes.
    std::vector<std::string> keys;
    for (const auto& entry : m_nodes)
        if (IsBelow(entry.first, root)) keys.push_back(entry.first);
    // Deepest first, as the system's walk goes; an entry that fails stays, and so do its folders.
    bool whole = true;
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        // Compared with the resolved key, so an error set under a path that runs through a link is
        // not seen here.
        bool held = m_failures.count(*it) != 0;
        if (!held && m_nodes[*it].type == HostFileType::Directory) {
            std::vector<std::string> inside;
            ListDirectory(it->c_str(), &inside);
            // Anything left inside holds its folder. If "/t/a/f" fails, "/t/a" and "/t" stay too,
            // while "/t/b" still goes.
            held = !inside.empty();
        }
        if (held) {
            whole = false;
            continue;
        }
        m_nodes.erase(*it);
    }
    return whole;
}

// Never gives a stream, so Host_Files_WriteWhole fails before any bytes are written; the error is
// the one set for the path, else EACCES.
std::FILE* FakeFiles::CreateNew(const char* path, int* error) {
    *error = Failure(path) ? Failure(path) : EACCES;
    return nullptr;
}

bool FakeFiles::Flush(std::FILE* file) { return std::fflush(file) == 0; }

// The handle keeps the resolved path and a position, not the contents: later changes to the file
// show in Read, and once the name is gone Read gives -1. A folder can be opened too, but not read.
int FakeFiles::OpenRead(const char* path) {
    if (Failure(path) != 0 || Find(path, true) == nullptr) return -1;
    OpenFile file{Resolve(path, true), 0, true};
    for (size_t i = 0; i < m_open.size(); ++i) {
        // A closed slot is used again before the table grows, so a handle's number may return
        // after Close.
        if (!m_open[i].open) {
            m_open[i] = file;
            return static_cast<int>(i);
        }
    }
    m_open.push_back(file);
    return static_cast<int>(m_open.size() - 1);
}

bool FakeFiles::StatOpen(int handle, HostFileInfo* info) {
    if (handle < 0 || static_cast<size_t>(handle) >= m_open.size() || !m_open[handle].open) return false;
    return Stat(m_open[handle].path.c_str(), info);
}

int64_t FakeFiles::Read(int handle, void* bytes, size_t count) {
    if (handle < 0 || static_cast<size_t>(handle) >= m_open.size() || !m_open[handle].open) return -1;
    OpenFile& file = m_open[handle];
    const Node* node = Find(file.path.c_str(), true);
    if (node == nullptr || node->type != HostFileType::Regular) return -1;
    // The position can lie past the end if the contents became shorter, and the subtraction would
    // then wrap around. With 10 bytes and position 8, asking for 4 gives 2, and the next call
    // gives 0.
    const size_t left = file.position < node->data.size() ? node->data.size() - file.position : 0;
    const size_t n = count < left ? count : left;
    if (n != 0) std::memcpy(bytes, node->data.data() + file.position, n);
    file.position += n;
    return static_cast<int64_t>(n);
}

void FakeFiles::Close(int handle) {
    // The slot is only marked, not removed, so the other handles keep their numbers. An unknown
    // handle is ignored.
    if (handle >= 0 && static_cast<size_t>(handle) < m_open.size()) m_open[handle].open = false;
}
