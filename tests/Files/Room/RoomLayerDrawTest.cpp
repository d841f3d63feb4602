// Rooms drawn layer by layer: a tilemap with mirrored tiles over a coloured background, read back
// from the window, and Draw events that destroy the layer under the walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Gpu/Host_Gpu.h"
#include "Host/Gpu/Host_GpuFake.h"
#include "Host/Window/Host_WindowFake.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"
#include "support/GraphicsFixture.h"
#include "support/ImageWriters.h"
#include "Files/Room/Room_TileData.h"

namespace {

using mbtest::RoomLayerSpec;

// Reads one pixel back from texture 0 and packs it with red in the lowest byte, so 0x0000FF is red
// and 0xFF0000 is blue. Alpha is fetched but left out, which is why the expected values have only
// 24 bits.
uint32_t WindowPixel(int32_t x, int32_t y) {
    uint8_t p[4] = {0, 0, 0, 0};
    Host_Gpu().ReadTexture(0, x, y, 1, 1, p);
    return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16;
}

// A 24 x 8 tileset image of three 8 x 8 tiles: empty, red, and blue on its left half and white
// on its right half.
std::vector<uint8_t> TilesetImage() {
    // Starting from zeros matters: the loop below begins at x = 8, so the first tile keeps alpha 0
    // and lets the background show through.
    std::vector<uint8_t> rgba(24 * 8 * 4, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 24; ++x) {
            uint8_t* p = &rgba[(y * 24 + x) * 4];
            // Uses the same byte order as WindowPixel, so these constants can be compared directly
            // with what is read back. For example, x = 19 is blue and x = 20 is white.
            const uint32_t c = x < 16 ? 0x0000FF : x < 20 ? 0xFF0000 : 0xFFFFFF;
            p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = c >> 16, p[3] = 255;
        }
    return mbtest::EncodePng(24, 8, rgba);
}

// Builds a complete one-room game around the given layers. The window and the room are both 64 x
// 48, so a room position is also a window pixel. The two instances share one object, and drawCode,
// when given, becomes the handler that each of them runs.
std::vector<uint8_t> TilemapGame(const std::vector<RoomLayerSpec>& layers, const std::string& drawCode = "") {
    mbtest::GameDataWriter w;
    w.Gen8().windowWidth = 64;
    w.Gen8().windowHeight = 48;
    mbtest::AddTexturePages(w, {{.image = TilesetImage(), .width = 24, .height = 8}},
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
    // Sprite 0 shows the whole 24 x 8 strip through the same texture page item as the tileset; the
    // tiled background test uses it as its image.
    mbtest::AddSpriteChunk(w, {{.name = "spr_strip", .width = 24, .height = 8, .right = 23, .bottom = 7, .frames = {0}}});
    mbtest::ObjectSpec obj;
    obj.name = "obj";
    // With empty code the object gets no handler at all. The code is assembled against this
    // writer's string table, so its string references belong to the image built below.
    if (!drawCode.empty())
        obj.events.push_back({8, 0, w.AddCode("gml_Object_obj_Draw_0", mbtest::AssembleOrFail(drawCode, &w.Strings()))});
    mbtest::AddObjectChunk(w, {obj});
    mbtest::RoomSpec room;
    room.width = 64;
    room.height = 48;
    room.formatVersion = 2;
    // Layers list their instances by these ids, so an id in instanceIds has to match one given
    // here.
    room.instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}, {.x = 0, .y = 0, .object = 0, .id = 100002}};
    room.layers = layers;
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

// The type decides which other fields a test goes on to fill: 1 goes with background, 2 with
// instanceIds, 3 with sprites, and 4 with the tileset and its cells.
RoomLayerSpec Layer(int32_t id, int32_t depth, int32_t type, const std::string& name) {
    RoomLayerSpec l;
    l.id = id;
    l.depth = depth;
    l.type = type;
    l.name = name;
    return l;
}

TEST(RoomLayerDraw, TilemapsDrawOverDeeperBackgroundsWithTheirOrientation) {
    // Real pixels are compared here, so a working device is needed; the other tests run on a fake
    // GPU and need no such check.
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    RoomLayerSpec back = Layer(1, 200, 1, "Back");
    back.background.sprite = -1;
    back.background.colour = 0xFF00FF00;  // green, opaque
    RoomLayerSpec tiles = Layer(2, 100, 4, "Tiles");
    tiles.tileset = 0;
    tiles.tilesWide = 8;
    tiles.tilesHigh = 6;
    // One value per cell, row after row, for 8 x 6 cells of 8 pixels. Index 8 therefore starts the
    // second row, at y = 8, and cells left at 0 show the empty tile.
    std::vector<uint32_t> cells(48, 0);
    cells[0] = 1;
    cells[1] = 2;
    // Orientation bits share the cell value with the tile index. Mirrored, tile 2 has white on its
    // left, so x = 17 reads white and x = 22 reads blue.
    cells[2] = 2 | kTileMirror;
    // Tile 2 looks the same upside down, so blue at (2, 12) shows that a flip does not also swap
    // left and right.
    cells[8] = 2 | kTileFlip;
    cells[9] = 5;  // beyond the tileset: nothing
    tiles.x = 0;
    tiles.codedCells = mbtest::EncodeTileRuns(cells);
    // At depth 50 this lies in front of the tiles. If visibility were ignored, its white would
    // cover the red, blue and green samples.
    RoomLayerSpec hidden = Layer(3, 50, 1, "Hidden");
    hidden.visible = false;
    hidden.background.sprite = -1;
    hidden.background.colour = 0xFFFFFFFF;
    RoomLayerSpec instances = Layer(4, 0, 2, "Instances");
    instances.instanceIds = {100001, 100002};
    std::vector<uint32_t> seen;
    // The samples are taken before frame 2 starts, so they show what an earlier frame left in the
    // window. If that frame were never reached, seen would stay empty and the comparison below
    // would fail.
    mbtest::GameRunResult r = mbtest::RunGame(
        TilemapGame({back, tiles, hidden, instances}), mbtest::GameRunOptions().Frames(3).BeforeFrame([&](int64_t frame) {
            if (frame == 2)
                seen = {WindowPixel(4, 4),  WindowPixel(9, 4),  WindowPixel(14, 4), WindowPixel(17, 4),
                        WindowPixel(22, 4), WindowPixel(28, 4), WindowPixel(2, 12), WindowPixel(12, 12)};
        }));
    EXPECT_EQ(r.exitCode, 0);
    // In sample order: red tile, blue and white halves, the mirrored white and blue, an empty cell
    // over green, the flipped tile, and the out-of-range cell over green.
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x0000FF, 0xFF0000, 0xFFFFFF, 0xFFFFFF, 0xFF0000, 0x00FF00, 0xFF0000,
                                           0x00FF00}));
}

// The Draw event of the first instance destroys the layer that holds both instances and its
// other elements; the walk must go on without touching any of them (checked under the sanitizers).
TEST(RoomLayerDraw, ADrawEventThatDestroysItsLayerEndsThatLayersWalk) {
    RoomLayerSpec things = Layer(4, 0, 2, "Things");
    things.instanceIds = {100001, 100002};
    RoomLayerSpec more = Layer(5, 0, 3, "Things2");
    // A second layer at the same depth, with three sprite elements. The script destroys it
    // together with the first, so its elements vanish during the same walk.
    more.sprites.resize(3);
    // The guard makes every run after the destruction leave silently. The first Draw event prints
    // and destroys both layers; any later one finds "Things" gone and jumps to done.
    const std::string code = R"(
        push.s "Things"
        conv.s.v
        call.i layer_exists 1
        conv.v.b
        bf done
        push.s "> drew"
        conv.s.v
        call.i show_debug_message 1
        popz.v
        push.s "Things"
        conv.s.v
        call.i layer_destroy 1
        popz.v
        push.s "Things2"
        conv.s.v
        call.i layer_destroy 1
        popz.v
    done:
        exit.i
    )";
    FakeWindow window;
    FakeGpu gpu;
    mbtest::GameRunResult r =
        mbtest::RunGame(TilemapGame({things, more}, code), mbtest::GameRunOptions().Frames(2).Window(&window).Gpu(&gpu));
    EXPECT_EQ(r.exitCode, 0);
    // Two instances over two frames could have printed four times; one line means that only the
    // first event found the layer.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> drew"}));
}

// Scales that game code shrinks to almost nothing on a background tiled both ways: the frame
// still ends (nothing is drawn rather than billions of copies).
TEST(RoomLayerDraw, AVanishinglySmallTiledBackgroundDoesNotStallTheFrame) {
    // The strip is 24 x 8, so at a scale of 1e-06 a copy is 0.000024 pixels wide and 0.000008
    // high. Filling 64 x 48 would take about 2.7 million columns by 6 million rows.
    RoomLayerSpec back = Layer(1, 100, 1, "Back");
    back.background.sprite = 0;
    back.background.htiled = true;
    back.background.vtiled = true;
    RoomLayerSpec things = Layer(4, 0, 2, "Things");
    things.instanceIds = {100001};
    // Arguments are pushed last first, so the scale goes before the element id. The background is
    // deeper than the instance and is drawn before this event first shrinks it, so it takes the
    // later frames to draw it at the tiny scale.
    const std::string code = R"(
        push.s "Back"
        conv.s.v
        call.i layer_background_get_id 1
        pop.v.v self $b$
        push.d 1e-06
        conv.d.v
        push.v self $b$
        call.i layer_background_xscale 2
        popz.v
        push.d 1e-06
        conv.d.v
        push.v self $b$
        call.i layer_background_yscale 2
        popz.v
        push.v self $b$
        call.i layer_background_get_xscale 1
        push.s "> {0}"
        conv.s.v
        call.i show_debug_message 2
        popz.v
        exit.i
    )";
    FakeWindow window;
    FakeGpu gpu;
    mbtest::GameRunResult r =
        mbtest::RunGame(TilemapGame({back, things}, code), mbtest::GameRunOptions().Frames(3).Window(&window).Gpu(&gpu));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_FALSE(r.DebugMessages().empty());
    // The value is printed with two decimals, so 0.000001 appears as 0.00, which a scale still at
    // 1 would not.
    EXPECT_EQ(r.DebugMessages()[0], "> 0.00") << "the scale was set";
}

}  // namespace
