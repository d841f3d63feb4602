// The tilemap built-ins in a whole game: a room's tilemap read and written cell by cell and pixel
// by pixel through its layer's offset, its masks, and tilemaps and single tiles drawn by game code
// into the frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CallTable.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GraphicsFixture.h"
#include "support/ImageWriters.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

constexpr double kMirror = 0x10000000;
constexpr uint32_t kGrey = 0x404040, kRed = 0x0000FF, kBlue = 0xFF0000, kWhite = 0xFFFFFF, kBlack = 0;

// A tileset of three 8 x 8 tiles (24 x 8 pixels): empty, red, and blue on its left half and white
// on its right half.
void AddTileset(mbtest::GameDataWriter& w) {
    std::vector<uint8_t> rgba(24 * 8 * 4, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 24; ++x) {
            uint8_t* p = &rgba[(y * 24 + x) * 4];
            const uint32_t c = x < 16 ? kRed : x < 20 ? kBlue : kWhite;
            p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = c >> 16, p[3] = 255;
        }
    mbtest::AddTexturePages(w, {{.image = mbtest::EncodePng(24, 8, rgba), .width = 24, .height = 8}},
                            {{.x = 0, .y = 0, .w = 24, .h = 8, .page = 0}});
    mbtest::BackgroundSpec ts;
    ts.name = "ts_test";
    ts.tpag = 0;
    ts.tileWidth = 8;
    ts.tileHeight = 8;
    ts.columns = 3;
    ts.tileCount = 3;
    ts.tileIds = {0, 1, 2};
    mbtest::AddBackgroundChunk(w, {ts});
}

// Two hidden tilemap layers (the room does not draw them): "Tiles", 4 x 4 empty cells on a layer
// moved 8 pixels right, and "Art", whose first row holds red, blue-white and a mirrored blue-white.
std::vector<mbtest::RoomLayerSpec> TilemapLayers() {
    mbtest::RoomLayerSpec tiles;
    tiles.name = "Tiles";
    tiles.id = 1;
    tiles.type = 4;
    tiles.depth = 100;
    tiles.x = 8;
    tiles.visible = false;
    tiles.tileset = 0;
    tiles.tilesWide = 4;
    tiles.tilesHigh = 4;
    tiles.codedCells = mbtest::EncodeTileRuns(std::vector<uint32_t>(16, 0));
    mbtest::RoomLayerSpec art = tiles;
    art.name = "Art";
    art.id = 2;
    art.x = 0;
    std::vector<uint32_t> cells(16, 0);
    cells[0] = 1;
    cells[1] = 2;
    cells[2] = 2 | 0x10000000u;
    art.codedCells = mbtest::EncodeTileRuns(cells);
    return {tiles, art};
}

TEST(TilemapGame, CellsAreReadAndWrittenByCellAndByPixelThroughTheMasks) {
    const std::vector<calltable::Call> calls = {
        {"t", "layer_tilemap_get_id", {S("Tiles")}},
        {"", "tilemap_get_tileset", {V("t")}, "0"},
        {"", "tilemap_get_tile_width", {V("t")}, "8"},
        {"", "tilemap_get_tile_height", {V("t")}, "8"},
        {"", "tilemap_get_width", {V("t")}, "4"},
        {"", "tilemap_get_height", {V("t")}, "4"},
        // The element's own place, not its layer's offset.
        {"", "tilemap_get_x", {V("t")}, "0"},
        {"", "tilemap_get_y", {V("t")}, "0"},
        {"", "tilemap_get_frame", {V("t")}, "0"},
        {"", "tilemap_x", {V("t"), N(16.5)}},
        {"", "tilemap_y", {V("t"), N(-4)}},
        {"", "tilemap_get_x", {V("t")}, "16.50"},
        {"", "tilemap_get_y", {V("t")}, "-4"},
        {"", "tilemap_x", {V("t"), N(0)}},
        {"", "tilemap_y", {V("t"), N(0)}},
        // The map spans x 8 to 40 (the layer's offset 8, four tiles of 8), y 0 to 32.
        {"", "tilemap_get_cell_x_at_pixel", {V("t"), N(8), N(0)}, "0"},
        {"", "tilemap_get_cell_x_at_pixel", {V("t"), N(15.9), N(0)}, "0"},
        {"", "tilemap_get_cell_x_at_pixel", {V("t"), N(16), N(0)}, "1"},
        {"", "tilemap_get_cell_x_at_pixel", {V("t"), N(39.9), N(31)}, "3"},
        {"", "tilemap_get_cell_x_at_pixel", {V("t"), N(7.9), N(0)}, "-1"},
        {"", "tilemap_get_cell_x_at_pixel", {V("t"), N(40), N(0)}, "-1"},
        // Both axes count for either coordinate.
        {"", "tilemap_get_cell_x_at_pixel", {V("t"), N(9), N(32)}, "-1"},
        {"", "tilemap_get_cell_y_at_pixel", {V("t"), N(8), N(17)}, "2"},
        {"", "tilemap_get_cell_y_at_pixel", {V("t"), N(8), N(-0.5)}, "-1"},
        {"", "tilemap_get_cell_y_at_pixel", {V("t"), N(0), N(8)}, "-1"},
        // Pixel (17, 9) lies in cell (1, 1).
        {"", "tilemap_set_at_pixel", {V("t"), N(2), N(17), N(9)}, "1"},
        {"", "tilemap_get", {V("t"), N(1), N(1)}, "2"},
        {"", "tilemap_get_at_pixel", {V("t"), N(23.9), N(15.9)}, "2"},
        {"", "tilemap_get_at_pixel", {V("t"), N(41), N(9)}, "-1"},
        {"", "tilemap_set_at_pixel", {V("t"), N(3), N(17), N(9)}, "0"},
        {"", "tilemap_set_at_pixel", {V("t"), N(1), N(100), N(100)}, "0"},
        {"", "tilemap_get", {V("t"), N(1), N(1)}, "2"},
        // Masks: the cell keeps the word as it was given; the masks only bound the tile index.
        {"", "tilemap_get_global_mask", {}, "2147483647"},
        {"", "tilemap_get_mask", {V("t")}, "2147483647"},
        {"", "tilemap_set_mask", {V("t"), N(0xFFFF)}},
        {"", "tilemap_get_mask", {V("t")}, "65535"},
        {"", "tilemap_set", {V("t"), N(0x10002), N(0), N(0)}, "1"},
        {"", "tilemap_get", {V("t"), N(0), N(0)}, "65538"},
        {"", "tilemap_set", {V("t"), N(0x10003), N(0), N(0)}, "0"},
        {"", "tilemap_set_global_mask", {N(3)}},
        {"", "tilemap_get_global_mask", {}, "3"},
        {"", "tilemap_set_at_pixel", {V("t"), N(6), N(8), N(8)}, "1"},
        {"", "tilemap_get", {V("t"), N(0), N(1)}, "6"},
        {"", "tilemap_set_global_mask", {N(0x7FFFFFFF)}},
        {"", "tilemap_set_mask", {V("t"), N(0x7FFFFFFF)}},
        {"", "tilemap_set", {V("t"), N(4), N(4), N(0)}, "0"},
        // A tileset index that names nothing is stored, and lifts the bound on tile indices.
        {"", "tilemap_tileset", {V("t"), N(7)}},
        {"", "tilemap_get_tileset", {V("t")}, "7"},
        {"", "tilemap_set", {V("t"), N(99), N(3), N(3)}, "1"},
        {"", "tilemap_get", {V("t"), N(3), N(3)}, "99"},
        {"", "tilemap_tileset", {V("t"), N(0)}},
        // Tile words: index 7 with mirror and flip; an index is not masked, so bit 19 comes along.
        {"w", "tile_set_index", {N(0), N(7)}},
        {"w", "tile_set_mirror", {V("w"), N(1)}},
        {"w", "tile_set_flip", {V("w"), N(1)}},
        {"", "tile_get_mirror", {V("w")}, "1"},
        {"", "tile_get_flip", {V("w")}, "1"},
        {"", "tile_get_rotate", {V("w")}, "0"},
        {"", "tile_get_index", {V("w")}, "7"},
        {"", "tile_set_index", {V("w"), N(524289)}, "805830657"},
        {"", "tile_set_mirror", {V("w"), N(0.5)}, "536870919"},
        {"", "tile_set_empty", {V("w")}, "805306368"},
        {"", "tile_get_empty", {N(805306368)}, "1"},
        // A word with bit 31 kept in a cell reads back unsigned.
        {"", "tilemap_set", {V("t"), N(-2147483647), N(2), N(2)}, "1"},
        {"", "tilemap_get", {V("t"), N(2), N(2)}, "2147483649"},
        // Missing tilemaps.
        {"", "tilemap_get_mask", {N(987654)}, "-1"},
        {"", "tilemap_get_frame", {N(987654)}, "-1"},
        {"", "tilemap_get_x", {N(987654)}, "-1"},
        {"", "tilemap_get_at_pixel", {N(987654), N(9), N(1)}, "-1"},
    };
    mbtest::ScriptGame game;
    game.roomLayers = TilemapLayers();
    game.extraChunks = AddTileset;
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
    EXPECT_TRUE(r.Logged("tilemap_set_at_pixel() - tile index outside tile set count"));
    EXPECT_TRUE(r.Logged("tilemap_set() - tile index outside tile set size"));
    EXPECT_TRUE(r.Logged("tilemap_get_mask() - couldn't find specified tilemap"));
    EXPECT_TRUE(r.Logged("tilemap_get_frame() - couldn't find specified tilemap"));
    EXPECT_TRUE(r.Logged("tilemap_get_at_pixel() - couldn't find specified tilemap"));
}

// Pixel look-ups and tile sizes of a tilemap whose tileset index names nothing are errors.
TEST(TilemapGame, PixelLookUpsWithoutATilesetAreErrors) {
    for (const char* name : {"tilemap_get_at_pixel", "tilemap_get_cell_x_at_pixel", "tilemap_get_tile_width"}) {
        mbtest::ScriptGame game;
        game.roomLayers = TilemapLayers();
        game.extraChunks = AddTileset;
        game.Create().Call("t", "layer_tilemap_get_id", {S("Tiles")}).Call("", "tilemap_tileset", {V("t"), N(7)});
        if (std::string(name) == "tilemap_get_tile_width") game.Create().Call("", name, {V("t")});
        else game.Create().Call("", name, {V("t"), N(9), N(1)});
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Arg("-noerrors"));
        EXPECT_TRUE(r.Logged(std::string(name) + "() - could not find tileset for this map")) << name;
    }
}

TEST(TilemapGame, GameCodeDrawsTilemapsAndSingleTilesWithTheirMasksAndColour) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.roomLayers = TilemapLayers();
    game.extraChunks = AddTileset;
    game.Create().Call("t", "layer_tilemap_get_id", {S("Art")});
    game.On(8, 72).Call("", "draw_clear", {N(kGrey)});
    game.On(8, 0)
        // Where the game says, whatever the element's place: red, blue-white, white-blue.
        .Call("", "draw_tilemap", {V("t"), N(100), N(50)})
        // The element's mask takes the mirror away.
        .Call("", "tilemap_set_mask", {V("t"), N(0x7FFFF)})
        .Call("", "draw_tilemap", {V("t"), N(100), N(80)})
        .Call("", "tilemap_set_mask", {V("t"), N(0x7FFFFFFF)})
        .Call("", "draw_tile", {N(0), N(1), N(0), N(200), N(50)})
        // Single tiles take the draw colour; the global mask takes the mirror away.
        .Call("", "draw_set_colour", {N(kRed)})
        .Call("", "draw_tile", {N(0), N(2 + kMirror), N(0), N(200), N(70)})
        .Call("", "draw_set_colour", {N(kWhite)})
        .Call("", "tilemap_set_global_mask", {N(0x7FFFF)})
        .Call("", "draw_tile", {N(0), N(2 + kMirror), N(0), N(220), N(70)})
        .Call("", "tilemap_set_global_mask", {N(0x7FFFFFFF)})
        // Refusals draw nothing.
        .Call("", "draw_tile", {N(5), N(1), N(0), N(300), N(50)})
        .Call("", "draw_tile", {N(0), N(3), N(0), N(300), N(50)})
        .Call("", "draw_tilemap", {N(987654), N(300), N(50)});
    std::vector<uint32_t> seen;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).BeforeFrame([&](int64_t frame) {
        if (frame != 1) return;
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{104, 54}, {110, 54}, {114, 54}, {118, 54}, {122, 54},
                                                                   {126, 54}, {118, 84}, {122, 84}, {204, 54}, {202, 74},
                                                                   {206, 74}, {222, 74}, {226, 74}, {304, 54}, {4, 4}})
            seen.push_back(calltable::FramePixel(x, y));
    }));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{kRed, kBlue, kWhite, kWhite, kBlue, kGrey, kBlue, kWhite, kRed, kRed, kBlack,
                                           kBlue, kWhite, kGrey, kGrey}));
    EXPECT_TRUE(r.Logged("draw_tile() - couldn't find specified tilemap"));
    EXPECT_TRUE(r.Logged("draw_tile() - tile index outside tile set count"));
    EXPECT_TRUE(r.Logged("draw_tilemap() - couldn't find specified tilemap"));
}

}  // namespace
