#include "Files/Background/Background_Main.h"

#include <cstring>
#include <string>

#include "Files/Runner/GameData/Runner_Form.h"

namespace {

struct Slot {
    CBackground* background = nullptr;
    std::string name;
};
std::vector<Slot> s_list;

}  // namespace

void Background_FreeAll() {
    for (Slot& s : s_list) delete s.background;
    s_list.clear();
}

bool Background_LoadChunk(const ChunkView& c) {
    uint32_t count = 0;
    if (!c.List(0, &count)) return false;
    Background_FreeAll();
    s_list.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = c.ListEntry(0, i);
        if (at == 0) continue;
        uint32_t nameAt = 0;
        const char* name = nullptr;
        if (!c.FileU32(at, &nameAt, "background entry") || !c.String(nameAt, &name, "background name")) return false;
        auto* b = new CBackground;
        if (!b->LoadFromChunk(c, at)) {
            delete b;
            return false;
        }
        s_list[i].background = b;
        s_list[i].name = name ? name : "";
    }
    return true;
}

void Background_RegisterChunkReader() {
    GameData_RegisterChunkReader(GameData_Tag("BGND"), [](GameImage&, const ChunkView& c) { return Background_LoadChunk(c); }, Background_FreeAll);
}

int32_t Background_Count() { return static_cast<int32_t>(s_list.size()); }

CBackground* Background_Get(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= s_list.size()) return nullptr;
    return s_list[static_cast<size_t>(index)].background;
}

bool Background_Exists(int32_t index) { return Background_Get(index) != nullptr; }

const char* Background_GetName(int32_t index) {
    return Background_Exists(index) ? s_list[static_cast<size_t>(index)].name.c_str() : "<undefined>";
}

int32_t Background_Find(const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < s_list.size(); ++i)
        if (s_list[i].background && s_list[i].name == name) return static_cast<int32_t>(i);
    return -1;
}

void Background_ListIndices(std::vector<int32_t>* out) {
    for (size_t i = 0; i < s_list.size(); ++i)
        if (s_list[i].background) out->push_back(static_cast<int32_t>(i));
}
