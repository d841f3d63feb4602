/*
 * Parses the texture groups of the game file into one table and answers lookups on it by index,
 * name or texture id. A read builds a complete new table and swaps it in at the end, so a
 * malformed group leaves the previous one in place. Names and the sprite, font and tileset lists
 * stay as pointers into the file image, which must therefore outlive the table; only the texture
 * lists are copied. The debug list walks the same table and asks the load manager for each visible
 * group's status.
 */
#include "Files/Graphics/Graphics_TextureGroup.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Runner/GameData/Runner_Form.h"

namespace {

// Lookups hand out pointers into this vector, so they go stale on the next successful read or on
// TextureGroup_FreeAll.
std::vector<TextureGroup> s_groups;

// A list at a file offset: a count and that many words, all inside the file. Offset 0 is empty.
bool ReadList(const ChunkView& c, uint32_t at, int32_t* count, const uint8_t** ids, const char* what) {
    *count = 0;
    *ids = nullptr;
    if (at == 0) return true;
    uint32_t n = 0;
    if (!c.FileU32(at, &n, what)) return false;
    // The count is widened before multiplying: 0x40000000 words would wrap to 0 bytes in 32 bits
    // and pass the check.
    if (!c.FileHas(at + 4ull, static_cast<uint64_t>(n) * 4)) return c.Fail("%s at %u runs past the end of the file", what, at);
    *count = static_cast<int32_t>(n);
    *ids = c.Image() + at + 4;
    return true;
}

bool ReadGroup(const ChunkView& c, uint32_t at, TextureGroup* g) {
    // This one check covers all eight words, which is why the results of the reads below are
    // ignored.
    if (!c.FileHas(at, 32)) return c.Fail("texture group record at %u lies outside the file", at);
    uint32_t w[8];
    for (uint32_t k = 0; k < 8; ++k) c.FileU32(at + 4 * k, &w[k], "texture group field");
    if (!c.String(w[0], &g->name, "texture group name") || !c.String(w[1], &g->directory, "texture group directory") ||
        !c.String(w[2], &g->extension, "texture group extension"))
        return false;
    g->loadType = static_cast<int32_t>(w[3]);
    // Default groups count as loaded from the start, since their pages are in the game file.
    g->loaded = g->loadType == 0 ? 1 : 0;
    int32_t n = 0;
    const uint8_t* textures = nullptr;
    if (!ReadList(c, w[4], &n, &textures, "texture group texture list") ||
        !ReadList(c, w[5], &g->spriteCount, &g->spriteIds, "texture group sprite list") ||
        !ReadList(c, w[6], &g->fontCount, &g->fontIds, "texture group font list") ||
        !ReadList(c, w[7], &g->tilesetCount, &g->tilesetIds, "texture group tileset list"))
        return false;
    // Copied rather than pointed at because page registration later replaces the page indices with
    // texture ids.
    g->textures.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) g->textures[static_cast<size_t>(i)] = TextureGroup_ListId(textures, i);
    return true;
}

}  // namespace

bool TextureGroup::IsInternal() const { return name && std::strncmp(name, "__XQ__", 6) == 0; }

int32_t TextureGroup_ListId(const uint8_t* list, int32_t i) {
    int32_t v;
    // A list may start at any byte offset, so the word is copied out instead of read through an
    // int32 pointer. The index is not checked; i must be below the group's count.
    std::memcpy(&v, list + 4 * static_cast<size_t>(i), 4);
    return v;
}

bool TextureGroup_ReadTGIN(const ChunkView& c) {
    int32_t version = 0;
    if (!c.I32(0, &version)) return false;
    if (version > 1) return true;  // a later layout: the game runs without groups
    uint32_t count = 0;
    if (!c.U32(4, &count)) return false;
    // Checked before the vector is sized, so a bad count fails here instead of asking for a huge
    // allocation.
    if (!c.Has(8, static_cast<uint64_t>(count) * 4)) return c.Fail("%u texture groups do not fit", count);
    std::vector<TextureGroup> groups(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = 0;
        c.U32(8 + 4ull * i, &at);
        if (!ReadGroup(c, at, &groups[i])) return false;
    }
    s_groups = std::move(groups);
    return true;
}

void TextureGroup_FreeAll() { s_groups.clear(); }

void TextureGroup_RegisterChunkReader() {
    GameData_RegisterChunkReader(GameData_Tag("TGIN"), [](GameImage&, const ChunkView& c) { return TextureGroup_ReadTGIN(c); }, TextureGroup_FreeAll);
}

int32_t TextureGroup_Count() { return static_cast<int32_t>(s_groups.size()); }

TextureGroup* TextureGroup_Get(int32_t index) {
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (index < 0 || static_cast<size_t>(index) >= s_groups.size()) return nullptr;
    return &s_groups[static_cast<size_t>(index)];
}

TextureGroup* TextureGroup_FindByName(const char* name, int32_t* index) {
    if (!name) return nullptr;
    for (size_t i = 0; i < s_groups.size(); ++i)
        if (s_groups[i].name && ::strcasecmp(s_groups[i].name, name) == 0) {
            // Written only on a match; a caller that reads the index after a failed search must
            // have set it beforehand.
            if (index) *index = static_cast<int32_t>(i);
            return &s_groups[i];
        }
    return nullptr;
}

TextureGroup* TextureGroup_FindByTexture(int32_t textureId) {
    for (TextureGroup& g : s_groups)
        for (int32_t t : g.textures)
            if (t == textureId) return &g;
    return nullptr;
}

void TextureGroup_DrawDebugInfo(const DebugTextDrawer& text) {
    constexpr uint32_t kOutline = 0xFF000000u, kColour = 0xFFFFFFFFu;
    const int32_t count = TextureGroup_Count();
    int32_t column = 200;
    for (int32_t i = 0; i < count; ++i) {
        const TextureGroup* g = TextureGroup_Get(i);
        // The status column follows the widest name plus 20, and is at least 200: a name 250 wide
        // gives 270, so statuses start at 280. Internal groups are measured too, although they are
        // not listed.
        column = std::max(column, text.width(g->name ? g->name : "") + 20);
    }
    const float x = 10.0f, statusX = 10.0f + static_cast<float>(column);
    text.drawOutlined(x, 100.0f, kOutline, kColour, "Texture Group Info");
    float y = 100.0f + 2.0f * text.lineHeight;
    text.drawOutlined(x, y, kOutline, kColour, "Name:");
    text.drawOutlined(statusX, y, kOutline, kColour, "Status:");
    // The order must follow the values 0 to 3 of TextureGroupStatus; TEXTUREGROUP_NONE and other
    // values print as Unknown.
    static const char* const kStatus[] = {"Unloaded", "Loading", "Loaded", "Fetched"};
    for (int32_t i = 0; i < count; ++i) {
        const TextureGroup* g = TextureGroup_Get(i);
        // Skipped before y advances, so internal groups leave no blank rows. The status is still
        // asked for by table index, not by row.
        if (g->IsInternal()) continue;
        y += text.lineHeight;
        const int32_t status = TextureLoadManager::GetGroupStatus(i);
        text.drawOutlined(x, y, kOutline, kColour, g->name ? g->name : "");
        text.drawOutlined(statusX, y, kOutline, kColour, status >= 0 && status <= 3 ? kStatus[status] : "Unknown");
    }
}
