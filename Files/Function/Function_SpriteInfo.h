// Built-ins that look inside sprites, tilesets and texture values: their textures, texture
// coordinates and frames; the texture loader's hints and the global texture scale.
#pragma once

#include <cstdint>

struct RValue;
struct TexturePageEntry;

void Function_SpriteInfo_Register();

// A texture value for game code: a pointer-kind value holding a texture id or a page entry's handle.
void Result_SetTextureValue(RValue& result, int64_t value);
// left, top, right, bottom on the GPU texture, the trim offsets and the two target-to-original
// ratios of a page entry; [0, 0, 1, 1, 0, 0, 1, 1] without an entry or its texture.
void PageEntry_UVs(const TexturePageEntry* entry, double out[8]);
