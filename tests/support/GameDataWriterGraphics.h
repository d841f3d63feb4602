// Test-only writers of the picture chunks, added to a GameDataWriter: texture pages (TPAG and
// TXTR), texture groups (TGIN), sprites (SPRT), backgrounds (BGND) and fonts (FONT). Sprites,
// backgrounds and fonts name texture-page entries by their index in the TPAG list; each call
// adds its chunk at the end of the chunk order.
//
//   mbtest::AddTexturePages(w, {{.image = EncodePng(16, 16, px), .width = 16, .height = 16}},
//                           {{.w = 16, .h = 16, .page = 0}});
//   mbtest::AddSpriteChunk(w, {{.name = "spr_a", .width = 16, .height = 16, .frames = {0}}});
#pragma once

#include "GameDataWriterSequences.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mbtest {

class GameDataWriter;

struct TexturePageSpec {
    std::vector<uint8_t> image = {};  // empty: not stored (offset 0)
    int32_t width = 1, height = 1;
    uint32_t flags = 0, mips = 0, indexInGroup = 0;
};

// One TexturePageEntry record; w/h default the target and full sizes when those are 0.
struct TpagSpec {
    int16_t x = 0, y = 0, w = 0, h = 0;
    int16_t xOffset = 0, yOffset = 0;
    int16_t targetW = 0, targetH = 0;
    int16_t fullW = 0, fullH = 0;
    int16_t page = 0;
};

// Adds TPAG (the entries) and then TXTR (the pages).
void AddTexturePages(GameDataWriter& w, const std::vector<TexturePageSpec>& pages, const std::vector<TpagSpec>& entries);
// File offset of TPAG entry i once the image is built (for fixtures that point at entries).
uint32_t TpagEntryOffset(const GameDataWriter& w, int32_t index);

struct SpriteSpec {
    bool present = true;
    std::string name = "sprite";
    int32_t width = 1, height = 1;
    int32_t left = 0, right = 0, bottom = 0, top = 0;
    bool transparent = true, smooth = false, preload = true;
    int32_t bboxMode = 0, collisionKind = 1;
    int32_t xorigin = 0, yorigin = 0;
    std::vector<int32_t> frames = {};              // TPAG indices; -1: a frame without entry
    std::vector<std::vector<uint8_t>> masks = {};  // each height x ceil(width / 8) bytes
    bool oldCountInBody = false;              // old layout: 0 at +56, the count in the body
    std::optional<int32_t> version = {};           // extended header when set
    int32_t type = 0;
    float speed = 30.0f;
    int32_t speedType = 0;
    std::vector<uint8_t> body = {};               // vector or skeleton sprites: the bytes after the header
    std::vector<uint8_t> sequence = {};           // version >= 2: a record placed after the sprite
    std::optional<SequenceSpec> sequenceSpec = {};  // version >= 2: the same record, written from its fields
    std::vector<int32_t> nineSlice = {};          // version >= 3: ten words, or none
};
void AddSpriteChunk(GameDataWriter& w, const std::vector<SpriteSpec>& sprites);
// Mask bytes from rows of '#' (solid) and '.' text, all of one width.
std::vector<uint8_t> MaskFromRows(const std::vector<std::string>& rows);

struct BackgroundSpec {
    bool present = true;
    std::string name = "background";
    bool transparent = false, smooth = false, preload = true;
    int32_t tpag = -1;
    int32_t version = 2;
    int32_t tileWidth = 0, tileHeight = 0, tileSepX = 0, tileSepY = 0, columns = 0;
    int32_t framesPerTile = 1;
    int32_t tileCount = 0;
    int32_t collisionSprite = -1;
    int64_t frameLength = 0;
    std::vector<int32_t> tileIds = {};  // tileCount x framesPerTile
};
void AddBackgroundChunk(GameDataWriter& w, const std::vector<BackgroundSpec>& backgrounds);

struct GlyphSpec {
    uint16_t ch = 32;
    int16_t x = 0, y = 0, w = 0, h = 0, shift = 0, offset = 0;
    std::vector<std::pair<int16_t, int16_t>> kerning = {};  // {preceding code point, amount}
};
struct FontSpec {
    bool present = true;
    std::string name = "font";
    std::string family = "Family";
    float size = 12.0f;  // written as an int for bytecode versions below 17
    bool bold = false, italic = false;
    uint32_t rangeWord = 32;  // first | charset << 16 | (antialias + 1) << 24
    uint32_t last = 127;
    int32_t tpag = -1;
    float scaleX = 1.0f, scaleY = 1.0f;
    int32_t ascenderOffset = 0, ascender = 0, sdfSpread = 0, lineHeight = 0;
    std::vector<GlyphSpec> glyphs = {};  // sorted by ch
};
// The record layout follows the writer's bytecode version at Build() time.
void AddFontChunk(GameDataWriter& w, const std::vector<FontSpec>& fonts);

struct TextureGroupSpec {
    std::string name = "Default", directory = {}, extension = {};
    int32_t loadType = 0;
    std::vector<int32_t> textures = {}, sprites = {}, fonts = {}, tilesets = {};
};
void AddTextureGroupChunk(GameDataWriter& w, const std::vector<TextureGroupSpec>& groups, int32_t version = 1);

// A vector payload of solid triangle shapes (item i is shape i, id i + 1), frames of display
// entries and run-length masks; coordinates in twips.
struct VectorShapeSpec {
    uint32_t colour = 0xFF0000FFu;  // red in the low byte
    std::vector<float> xy;           // points, x and y after each other
    std::vector<int32_t> triangles;  // three point indices each
    std::vector<int32_t> fringeEdges;   // two point indices each (version 5 and later)
    std::vector<float> fringeOffsets;   // one x, y offset per point when there are edges
};
struct VectorEntrySpec {
    int32_t item = 0;
    int32_t depth = 1;
    int32_t clipDepth = 0;
    float m[6] = {1, 0, 0, 0, 1, 0};
    int32_t present = 1;
};
struct VectorPayloadSpec {
    int32_t version = 6;
    std::vector<VectorShapeSpec> shapes;
    std::vector<std::vector<VectorEntrySpec>> frames;
    float bounds[4] = {0, 0, 0, 0};  // x min, x max, y min, y max in twips
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<std::vector<uint8_t>> masks;  // run-length code of each mask
};
std::vector<uint8_t> VectorPayload(const VectorPayloadSpec& drawing);

// A skeleton block (SpriteSpec::body of a type 2 sprite, whose `frames` are its page entries):
// the texts scrambled as the game file stores them, and per page its width and height.
std::vector<uint8_t> SkeletonBlock(uint32_t version, const std::string& json, const std::string& atlas,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& pages);

}  // namespace mbtest
