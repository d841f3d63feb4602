// Texture groups: named sets of texture pages with the sprites, fonts and tilesets on them, read
// from the TGIN chunk. Default groups live in the game file; dynamic groups load their pages
// from page files on demand.
#pragma once

#include <cstdint>
#include <vector>

class ChunkView;

enum TextureGroupStatus : int32_t {
    TEXTUREGROUP_NONE = -1,
    TEXTUREGROUP_UNLOADED = 0,
    TEXTUREGROUP_LOADING = 1,
    TEXTUREGROUP_LOADED = 2,
    TEXTUREGROUP_FETCHED = 3
};

struct TextureGroup {
    const char* name = nullptr;       // in the game file; "__XQ__" starts an internal group
    const char* directory = nullptr;  // page files of a dynamic group
    const char* extension = nullptr;
    int32_t loadType = 0;  // 0 default, 1 dynamic
    uint8_t loaded = 0, fetched = 0, failed = 0;
    // Page indices of the file until the texture pages are registered, texture ids after.
    std::vector<int32_t> textures;
    // Little-endian id lists in the game file.
    int32_t spriteCount = 0, fontCount = 0, tilesetCount = 0;
    const uint8_t* spriteIds = nullptr;
    const uint8_t* fontIds = nullptr;
    const uint8_t* tilesetIds = nullptr;

    bool IsInternal() const;
};

// The TGIN reader: a version above 1 leaves the table as it was (and the load goes on); lists
// that do not lie inside the file refuse the load.
bool TextureGroup_ReadTGIN(const ChunkView& chunk);
void TextureGroup_RegisterChunkReader();
void TextureGroup_FreeAll();

int32_t TextureGroup_Count();
TextureGroup* TextureGroup_Get(int32_t index);
// The first group whose name matches without regard to letter case; its index when asked.
TextureGroup* TextureGroup_FindByName(const char* name, int32_t* index = nullptr);
// The first group whose texture list holds the id.
TextureGroup* TextureGroup_FindByTexture(int32_t textureId);
// Word i of a group's sprite, font or tileset list.
int32_t TextureGroup_ListId(const uint8_t* list, int32_t i);

// The text the debug overlay draws its lists with (outlined text in its built-in font), handed to
// the lists it draws.
struct DebugTextDrawer {
    float lineHeight = 0.0f;
    int32_t (*width)(const char* text) = nullptr;
    int32_t (*drawOutlined)(float x, float y, uint32_t outline, uint32_t colour, const char* text) = nullptr;
};
// The overlay's "Texture Group Info" list: every group but the internal ones, with its status.
void TextureGroup_DrawDebugInfo(const DebugTextDrawer& text);
