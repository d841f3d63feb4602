// Shared pieces of the precise collision tests (sprites here, single tiles in
// Sprite_TileCollision): the rounding shortcuts, the rotation and one frame's mask probe.
#pragma once

#include <cstdint>

#include "Files/Sprite/Sprite_Class.h"

// floor(v) as trunc(v + 32768) - 32768 and ceil(v) as 32768 - trunc(32768 - v), exact for
// |v| < 32768; values beyond are clamped there, which also bounds every walk.
int32_t Collision_Floor(float v);
int32_t Collision_Ceil(float v);
int32_t Collision_Trunc(float v);

// Sine and cosine of -angle in radians (single precision), as every test turns a placement.
struct CollisionRotation {
    float s, c;
};
CollisionRotation Collision_Rotation(float angle);

// One frame of a sprite as a test reads it.
struct CollisionFrame {
    const CSprite* sprite;
    const uint8_t* mask;  // null: solid

    // The local box L <= lx < R + 1, T <= ly < B + 1; clamped to the image for precise sprites.
    SpriteBox LocalBox(bool clamp) const;
    // The mask probe at trunc or floor of a local point.
    bool ProbeTrunc(float lx, float ly) const;
    bool ProbeFloor(float lx, float ly) const;
};
