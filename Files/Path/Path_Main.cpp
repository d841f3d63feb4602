/*
 * Keeps every path in one table whose positions are the path indices, and fills it from the PATH
 * chunk or from run-time calls. An empty slot holds a null path, and lookups treat it like a bad
 * index. Additions go through AppendNamed, deletion only empties a slot, and so an index keeps its
 * meaning until the table is freed or loaded anew.
 */
#include "Files/Path/Path_Main.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Path/Path_Class.h"
#include "Files/Runner/GameData/Runner_Form.h"

namespace {

// A null path marks the slot as empty. The named flag tells a path without a name from one named
// "": Path_GetName returns "" for both, but Path_Find matches only the second.
struct PathSlot {
    std::unique_ptr<CPath> path;
    bool named = false;
    std::string name;
};

std::vector<PathSlot> g_Paths;

// The pointer goes stale as soon as the table grows or is replaced, so it must not be held across
// an append. The CPath itself is on the heap and does not move.
PathSlot* Slot(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(g_Paths.size())) return nullptr;
    return &g_Paths[static_cast<size_t>(index)];
}

// The index is read before the push, so the name carries the new slot's own number: with five
// slots in the table, the path becomes "__newpath5" at index 5.
int32_t AppendNamed(std::unique_ptr<CPath> path) {
    const auto index = static_cast<int32_t>(g_Paths.size());
    char name[32];
    std::snprintf(name, sizeof name, "__newpath%d", index);
    g_Paths.push_back(PathSlot{std::move(path), true, name});
    return index;
}

}  // namespace

int32_t Path_Count() { return static_cast<int32_t>(g_Paths.size()); }

int32_t Path_CountExisting() {
    int32_t n = 0;
    for (const PathSlot& s : g_Paths) n += s.path != nullptr ? 1 : 0;
    return n;
}

bool Path_Exists(int32_t index) { return Path_Get(index) != nullptr; }

CPath* Path_Get(int32_t index) {
    PathSlot* s = Slot(index);
    return s != nullptr ? s->path.get() : nullptr;
}

// The text belongs to the slot, so the pointer holds only until the slot is cleared or the table
// grows.
const char* Path_GetName(int32_t index) {
    PathSlot* s = Slot(index);
    if (s == nullptr || s->path == nullptr) return "<undefined>";
    return s->named ? s->name.c_str() : "";
}

int32_t Path_Find(const char* name) {
    if (name == nullptr) return -1;
    for (size_t i = 0; i < g_Paths.size(); ++i)
        if (g_Paths[i].path != nullptr && g_Paths[i].named && g_Paths[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

void Path_ListIndices(std::vector<int32_t>& out) {
    for (size_t i = 0; i < g_Paths.size(); ++i)
        if (g_Paths[i].path != nullptr) out.push_back(static_cast<int32_t>(i));
}

int32_t Path_Add() { return AppendNamed(std::make_unique<CPath>()); }

int32_t Path_Duplicate(int32_t index) {
    const CPath* source = Path_Get(index);
    if (source == nullptr) return -1;
    auto copy = std::make_unique<CPath>();
    copy->Assign(*source);
    return AppendNamed(std::move(copy));
}

// Existence is tested before the self-assignment, so an empty slot assigned to itself fails
// without a report. An existing destination keeps its name and only its path data changes.
bool Path_Assign(int32_t destination, int32_t source) {
    const CPath* from = Path_Get(source);
    PathSlot* to = Slot(destination);
    if (from == nullptr || to == nullptr) return false;
    if (destination == source) {
        ReportRuntimeError("ERROR: Can not assign a path to itself!");
        return false;
    }
    if (to->path == nullptr) {
        to->path = std::make_unique<CPath>();
        to->named = false;
        to->name.clear();
    }
    to->path->Assign(*from);
    return true;
}

bool Path_Delete(int32_t index) {
    PathSlot* s = Slot(index);
    if (s == nullptr || s->path == nullptr) return false;
    *s = PathSlot{};
    return true;
}

void Path_FreeAll() {
    g_Paths.clear();
    g_Paths.shrink_to_fit();
}

// The new table is built aside and moved in at the end. If the list cannot be read, the old table
// stays; a failure in a later record leaves the table empty.
bool PATH_Load(const ChunkView& c) {
    uint32_t count = 0;
    if (!c.List(0, &count)) return false;
    Path_FreeAll();
    std::vector<PathSlot> slots(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = c.ListEntry(0, i);
        // A zero offset leaves its slot empty instead of closing the gap, so the later paths keep
        // their indices.
        if (at == 0) continue;
        uint32_t nameOffset = 0, kind = 0, closed = 0, precision = 0, points = 0;
        // A record is five 32-bit words, then 12 bytes per point from offset 20: three points end
        // at offset 56. Offsets are widened to 64 bits so that adding to them cannot wrap.
        if (!c.FileU32(at, &nameOffset, "path name") || !c.FileU32(uint64_t{at} + 4, &kind, "path kind") ||
            !c.FileU32(uint64_t{at} + 8, &closed, "path closed flag") ||
            !c.FileU32(uint64_t{at} + 12, &precision, "path precision") ||
            !c.FileU32(uint64_t{at} + 16, &points, "path point count"))
            return false;
        // This check comes before the vector is sized by the count, so a bad count cannot ask for
        // a huge allocation.
        if (!c.FileHas(uint64_t{at} + 20, uint64_t{points} * 12))
            return c.Fail("path %u: %u points run past the end of the file", i, points);
        const char* name = nullptr;
        if (!c.String(nameOffset, &name, "path name")) return false;
        std::vector<PathControlPoint> control(points);
        if (points != 0) std::memcpy(control.data(), c.Image() + at + 20, size_t{points} * 12);
        PathSlot& s = slots[i];
        s.path = std::make_unique<CPath>();
        s.path->LoadSettings(static_cast<int32_t>(kind), closed != 0, static_cast<int32_t>(precision));
        s.path->SetControlPoints(std::move(control));
        s.path->Compute();
        // A path written without a name reads as one named "".
        s.named = true;
        s.name = name != nullptr ? name : "";
    }
    g_Paths = std::move(slots);
    return true;
}

void Path_RegisterChunkReader() {
    GameData_RegisterChunkReader(GameData_Tag("PATH"), [](GameImage&, const ChunkView& c) { return PATH_Load(c); },
                                 Path_FreeAll);
}
