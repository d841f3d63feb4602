#include "Files/Sprite/Sprite_Main.h"

#include <cstring>
#include <vector>

#include "Files/Runner/Runner_Form.h"
#include "Files/Support/Support_Digest.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {

struct Slot {
    CSprite* sprite = nullptr;
    char* name = nullptr;  // owned
    bool owned = false;
};

std::vector<Slot> s_slots;
// Name to index. Keys are the names held by the slots; look-ups compare the text, so two names
// whose hashes agree are still told apart.
PlatformHashMap<const char*, int32_t> s_names;

void EmptySlot(Slot& slot) {
    if (slot.name) s_names.Delete(slot.name);
    if (slot.owned) delete slot.sprite;
    MemoryManager::Free(slot.name);
    slot = Slot{};
}

void Store(int32_t index, CSprite* sprite, const char* name, bool owned) {
    if (index < 0) return;
    if (static_cast<size_t>(index) >= s_slots.size()) s_slots.resize(static_cast<size_t>(index) + 1);
    Slot& slot = s_slots[static_cast<size_t>(index)];
    EmptySlot(slot);
    slot.sprite = sprite;
    slot.owned = owned && sprite != nullptr;
    if (name) {
        slot.name = MemoryManager::DuplicateString(name);
        s_names.Insert(slot.name, index);
    }
    if (sprite) {
        sprite->index = index;
        sprite->name = slot.name;
    }
}

}  // namespace

uint32_t HashString(const char* text) { return MurmurHash3_32(text, static_cast<uint32_t>(std::strlen(text))); }

CSprite* Sprite_Data(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= s_slots.size()) return nullptr;
    return s_slots[static_cast<size_t>(index)].sprite;
}

int32_t Sprite_Count() { return static_cast<int32_t>(s_slots.size()); }

const char* Sprite_GetName(int32_t index) {
    const CSprite* s = Sprite_Data(index);
    const char* name = s ? s_slots[static_cast<size_t>(index)].name : nullptr;
    return name ? name : "<undefined>";
}

int32_t Sprite_Find(const char* name) {
    if (!name) return -1;
    const int32_t* index = s_names.FindValue(name);
    return index ? *index : -1;
}

int32_t Sprite_Append(CSprite* sprite, const char* name) {
    const int32_t index = Sprite_Count();
    Store(index, sprite, name, true);
    return index;
}

void Sprite_SetEntry(int32_t index, CSprite* sprite) { Store(index, sprite, nullptr, false); }

void Sprite_ClearTable() {
    for (Slot& slot : s_slots) EmptySlot(slot);
    s_slots.clear();
    s_names.Init();
}

void Sprite_Init() { Sprite_ClearTable(); }
void Sprite_FreeAll() { Sprite_ClearTable(); }

bool Sprite_Load(const ChunkView& chunk) {
    uint32_t count = 0;
    if (!chunk.List(0, &count)) return false;
    Sprite_ClearTable();
    s_slots.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = chunk.ListEntry(0, i);
        if (at == 0) continue;
        uint32_t nameAt = 0;
        const char* name = nullptr;
        if (!chunk.FileU32(at, &nameAt, "sprite record") || !chunk.String(nameAt, &name, "sprite name")) return false;
        auto* sprite = new CSprite;
        if (!sprite->LoadFromChunk(chunk, at)) {
            delete sprite;
            return chunk.Fail("sprite %u is damaged", i);
        }
        Store(static_cast<int32_t>(i), sprite, name, true);
    }
    return true;
}

void Sprite_RegisterChunkReader() { GameData_RegisterChunkReader(GameData_Tag("SPRT"), Sprite_Load, Sprite_Init); }
