#include "Files/Sprite/Sprite_Main.h"

#include <cstddef>
#include <vector>

namespace {
std::vector<CSprite*> s_sprites;
}

CSprite* Sprite_Data(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= s_sprites.size()) return nullptr;
    return s_sprites[static_cast<size_t>(index)];
}

int32_t Sprite_Count() { return static_cast<int32_t>(s_sprites.size()); }

void Sprite_SetEntry(int32_t index, CSprite* sprite) {
    if (index < 0) return;
    if (static_cast<size_t>(index) >= s_sprites.size()) s_sprites.resize(static_cast<size_t>(index) + 1, nullptr);
    s_sprites[static_cast<size_t>(index)] = sprite;
}

void Sprite_ClearTable() { s_sprites.clear(); }
