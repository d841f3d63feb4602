// Tilemaps a frame through the runner's tilemap drawing on OpenGL (llvmpipe when headless): three
// 256 x 256 tilemaps of 16-pixel cells seen through a 1920 x 1080 view, every cell holding a tile,
// as a room of three tile layers draws them. "cpu_us" is the time up to the device wait (culling,
// vertex writing, batching, uploads, draw calls); "quads" and "draws" are per frame.
//
// BM_ReferenceRoom draws the whole frame of the reference room (ReferenceRoom.h) written as a game
// and played by the runner in-process: the layers through the view into the application surface,
// the default drawing of the instances, the GUI pass with its text, the copy onto the window.
// "cpu_us" is the main thread's CPU time for the frame up to the device wait (the rasteriser's
// own thread not counted), "wall_us" the time it took; "vertices", "draws" and "clears" are per
// frame. The
// same scene drawn by SFML is sfml_room.cpp.
//
//   bench_tilemap --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Background/Background_Class.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Room/Room_LayerDraw.h"
#include "Platform/MemoryManager.h"
#include "ReferenceRoom.h"
#include "Platform/Thread.h"

#if MB_BENCH_REFERENCE_ROOM
#include "Files/Room/Room_Draw.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"
#include "support/ImageWriters.h"
#endif

namespace {

constexpr int32_t kCells = 256;
constexpr int32_t kTile = 16;

struct Setup {
    bool ready = false;
    CBackground tileset;
    std::vector<uint8_t> frames;  // the tileset's frames table, little-endian words
    CLayerTilemapElement maps[3];
    void (*finish)() = nullptr;
};

Setup& Shared() {
    static Setup s;
    if (s.ready) return s;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "1", 1);
    Thread_MarkMain();
    MemoryManager::Init();
    if (!Win32_CreateMainWindow("bench", 64, 64, 0) || !GR_D3D_Init(0) || !GR_D3D_IsInitialised()) return s;
    // A 128 x 128 tileset image of 64 tiles.
    std::vector<uint8_t> pixels(128 * 128 * 4, 0xFF);
    const int32_t texture = Texture_CreateFromPixels(128, 128, pixels.data(), static_cast<int32_t>(pixels.size()), 6);
    if (texture < 0) return s;
    CBackground& ts = s.tileset;
    ts.width = ts.height = 128;
    ts.textureId = texture;
    ts.tileWidth = ts.tileHeight = kTile;
    ts.tileColumns = 8;
    ts.framesPerTile = 1;
    ts.tileCount = 64;
    for (uint32_t k = 0; k < 64; ++k)
        for (int b = 0; b < 4; ++b) s.frames.push_back(static_cast<uint8_t>(k >> (8 * b)));
    ts.tileIds = s.frames.data();
    for (int m = 0; m < 3; ++m) {
        Tilemap_Resize(&s.maps[m], kCells, kCells);
        for (size_t c = 0; c < s.maps[m].cells.size(); ++c)
            s.maps[m].cells[c] = refroom::Cell(m, static_cast<int32_t>(c));
    }
    s.finish = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
    s.ready = s.finish != nullptr;
    return s;
}

void Frame(Setup& s, const float region[4]) {
    for (const CLayerTilemapElement& m : s.maps) Tilemap_DrawWithTileset(region, nullptr, &m, &s.tileset, 0, 0, 0);
    GR_Batch_Flush();
}

void BM_Tilemaps(benchmark::State& state) {
    Setup& s = Shared();
    if (!s.ready) {
        state.SkipWithError("no OpenGL 3.3 device");
        return;
    }
    // The view scrolled into the middle of the maps, off the cell grid.
    const float region[4] = {1000.5f, 700.25f, 1000.5f + 1920, 700.25f + 1080};
    for (int warm = 0; warm < 3; ++warm) {
        GR_D3D_StartFrame();
        Frame(s, region);
        GR_D3D_EndFrame();
        s.finish();
    }
    double cpu = 0;
    const uint32_t drawsBefore = GR_Batch_Stats().batchesDrawn;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        GR_D3D_StartFrame();
        Frame(s, region);
        cpu += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        GR_D3D_EndFrame();
        s.finish();
    }
    const double frames = static_cast<double>(state.iterations());
    // Visible cells: 121 columns by 69 rows (the partly seen edge cells included) on each map.
    state.counters["quads"] = 3.0 * 121 * 69;
    state.counters["draws"] = static_cast<double>(GR_Batch_Stats().batchesDrawn - drawsBefore) / frames;
    state.counters["cpu_us"] = cpu / frames;
}

#if MB_BENCH_REFERENCE_ROOM

// A 256 x 256 page: the tileset (a distinct colour per tile) at the top left, the sprite right of it.
std::vector<uint8_t> PageImage() {
    std::vector<uint8_t> rgba(256 * 256 * 4, 0);
    for (int y = 0; y < refroom::kTilesetSize; ++y)
        for (int x = 0; x < refroom::kTilesetSize; ++x) {
            const int tile = y / refroom::kTile * refroom::kTilesetColumns + x / refroom::kTile;
            uint8_t* p = &rgba[(y * 256 + x) * 4];
            p[0] = static_cast<uint8_t>(tile * 4), p[1] = static_cast<uint8_t>(255 - tile * 4), p[2] = 128, p[3] = 255;
        }
    for (int y = 0; y < refroom::kSpriteSize; ++y)
        for (int x = 0; x < refroom::kSpriteSize; ++x) {
            uint8_t* p = &rgba[(y * 256 + 128 + x) * 4];
            p[0] = 255, p[1] = 200, p[2] = 0, p[3] = 255;
        }
    return mbtest::EncodePng(256, 256, rgba);
}

// The text object's Draw GUI event: 100 draw_text calls down the window.
const char* const kTextDraw = R"(
        push.i 0
        pop.v.i self $n$
loop:   push.v self $n$
        push.i 100
        set.i.v lt
        bf done
        push.s "Score 1234567  Lives 3"
        conv.s.v
        push.v self $n$
        push.i 10
        mul.i.v
        push.i 40
        conv.i.v
        call.i draw_text 3
        popz.v
        push.v self $n$
        push.i 1
        add.i.v
        pop.v.v self $n$
        b loop
done:   exit.i
)";

std::vector<uint8_t> ReferenceRoomGame() {
    using namespace refroom;
    mbtest::GameDataWriter w;
    w.Gen8().windowWidth = kViewW;
    w.Gen8().windowHeight = kViewH;
    mbtest::AddTexturePages(w, {{.image = PageImage(), .width = 256, .height = 256}},
                            {{.x = 0, .y = 0, .w = kTilesetSize, .h = kTilesetSize},
                             {.x = 128, .y = 0, .w = kSpriteSize, .h = kSpriteSize}});
    mbtest::BackgroundSpec ts;
    ts.name = "ts";
    ts.tpag = 0;
    ts.tileWidth = ts.tileHeight = kTile;
    ts.columns = kTilesetColumns;
    ts.tileCount = kTilesetColumns * kTilesetColumns;
    for (int32_t t = 0; t < ts.tileCount; ++t) ts.tileIds.push_back(t);
    mbtest::AddBackgroundChunk(w, {ts});
    mbtest::AddSpriteChunk(w, {{.name = "spr", .width = kSpriteSize, .height = kSpriteSize, .right = kSpriteSize - 1,
                                .bottom = kSpriteSize - 1, .frames = {1}}});
    mbtest::ObjectSpec thing{.name = "obj_thing", .sprite = 0};
    mbtest::ObjectSpec text{.name = "obj_text"};
    text.events.push_back({8, 64, w.AddCode("gml_Object_obj_text_Draw_64", mbtest::AssembleOrFail(kTextDraw, &w.Strings()))});
    mbtest::AddObjectChunk(w, {thing, text});
    mbtest::RoomSpec room;
    room.width = room.height = kCells * kTile;
    room.formatVersion = 2;
    room.flags = 1;
    room.views = {{.x = kViewX, .y = kViewY, .w = kViewW, .h = kViewH, .portW = kViewW, .portH = kViewH}};
    mbtest::RoomLayerSpec instances;
    instances.name = "Instances", instances.id = 10, instances.depth = 0, instances.type = 2;
    for (int32_t n = 0; n < kInstances; ++n) {
        room.instances.push_back({.x = InstanceX(n), .y = InstanceY(n), .object = 0, .id = 100001 + n});
        instances.instanceIds.push_back(100001 + n);
    }
    room.instances.push_back({.x = 0, .y = 0, .object = 1, .id = 100001 + kInstances});
    instances.instanceIds.push_back(100001 + kInstances);
    mbtest::RoomLayerSpec sprites;
    sprites.name = "Sprites", sprites.id = 11, sprites.depth = 50, sprites.type = 3;
    for (int32_t n = 0; n < kSprites; ++n)
        sprites.sprites.push_back({.name = "s" + std::to_string(n), .sprite = 0, .x = SpriteX(n), .y = SpriteY(n)});
    room.layers = {instances, sprites};
    for (int32_t m = 0; m < kLayers; ++m) {
        mbtest::RoomLayerSpec tiles;
        tiles.name = "Tiles" + std::to_string(m), tiles.id = 20 + m, tiles.depth = 300 - 100 * m, tiles.type = 4;
        tiles.tileset = 0;
        tiles.tilesWide = tiles.tilesHigh = kCells;
        std::vector<uint32_t> cells(kCells * kCells);
        for (int32_t c = 0; c < kCells * kCells; ++c) cells[c] = Cell(m, c);
        tiles.codedCells = mbtest::EncodeTileRuns(cells);
        room.layers.push_back(tiles);
    }
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

void BM_ReferenceRoom(benchmark::State& state) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("LP_NUM_THREADS", "1", 1);
    void (*finish)() = nullptr;
    double cpu = 0, wall = 0, vertices = 0, draws = 0, clears = 0;
    bool ran = false;
    const mbtest::GameRunResult r = mbtest::RunGame(
        ReferenceRoomGame(), mbtest::GameRunOptions().Frames(3).BeforeFrame([&](int64_t frame) {
            if (frame != 2) return;
            finish = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
            if (finish == nullptr) return;
            ran = true;
            // Range 0: the room drawn straight into the window (application_surface_enable(false)).
            AppSurface_SetEnabled(state.range(0) != 0);
            for (auto _ : state) {
                const uint32_t drawsBefore = GR_Batch_Stats().batchesDrawn;
                const int32_t clearsBefore = GR_D3D_ClearCount();
                const double start = refroom::ThreadMicros();
                const auto wallStart = std::chrono::steady_clock::now();
                Graphics_StartFrame();
                DrawRoom();
                GR_Batch_Flush();
                vertices += GR_Batch_Stats().frameVertices;
                cpu += refroom::ThreadMicros() - start;
                wall += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wallStart).count();
                draws += GR_Batch_Stats().batchesDrawn - drawsBefore;
                clears += GR_D3D_ClearCount() - clearsBefore;
                Graphics_EndFrame(false);
                finish();
            }
        }));
    if (!ran || r.exitCode != 0) {
        state.SkipWithError("the reference room did not run on an OpenGL 3.3 device");
        return;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["cpu_us"] = cpu / frames;
    state.counters["wall_us"] = wall / frames;
    state.counters["vertices"] = vertices / frames;
    state.counters["draws"] = draws / frames;
    state.counters["clears"] = clears / frames;
}

#endif  // MB_BENCH_REFERENCE_ROOM

}  // namespace

BENCHMARK(BM_Tilemaps)->Name("RunnerTilemaps")->Unit(benchmark::kMillisecond);
#if MB_BENCH_REFERENCE_ROOM
BENCHMARK(BM_ReferenceRoom)->Name("RunnerReferenceRoom")->ArgName("surface")->Arg(1)->Arg(0)->Iterations(60)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_MAIN();
