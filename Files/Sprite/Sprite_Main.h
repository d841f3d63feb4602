// The game's sprite table: what instances and drawing read of each sprite.
#pragma once

#include <cstdint>

struct CSprite {
    int32_t width = 0;
    int32_t height = 0;
    int32_t xorigin = 0;
    int32_t yorigin = 0;
    int32_t frameCount = 0;
    int32_t type = 0;           // 2: a skeleton sprite
    int32_t collisionKind = 0;  // 0 box, 1 precise, 2 rotated box, 3 skeleton bounds
    // Collision box in sprite pixels (inclusive).
    int32_t bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
};

// The sprite of that index, or null when the index is outside the table or its slot is empty.
CSprite* Sprite_Data(int32_t index);
int32_t Sprite_Count();
// Puts the sprite (not owned) into the table at the index, growing the table; null empties it.
void Sprite_SetEntry(int32_t index, CSprite* sprite);
// Empties the table.
void Sprite_ClearTable();
