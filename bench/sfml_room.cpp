// The reference room (ReferenceRoom.h) drawn by SFML the way an SFML game draws such a scene:
// each tilemap a vertex array of the cells the view sees, the sprite elements and instances one
// batch of quads, and the text as sf::Text, into a render texture of the window's size through a
// view. "cpu_us" and "wall_us" are measured as in bench_tilemap's reference room.
//
//   xvfb-run -a sfml_room --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <SFML/Graphics.hpp>
#include <SFML/OpenGL.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "ReferenceRoom.h"

namespace {

using namespace refroom;

// Draws the reference room with SFML for a fixed number of frames and reports the mean time and
// vertex count per frame. The scene holds what is made once: a texture page shared by tiles and
// sprites, the font, and the cell words of each tilemap. Every frame then rebuilds its vertex
// arrays from those cells and from the positions the shared header gives, draws tilemaps, sprites
// and text in that order, and stops its clocks before waiting for OpenGL to finish.
struct Scene {
    sf::Texture page;
    sf::Font font;
    std::vector<uint32_t> cells[kLayers];
    bool ready = false;
};

// Paints the tileset from the top left corner and the sprite at x = 128, with the rest
// transparent. SpriteQuad's texture offset must match that 128. Having both on one page lets every
// quad be drawn with the same texture.
sf::Image PageImage() {
    sf::Image image;
    image.create(256, 256, sf::Color::Transparent);
    for (unsigned y = 0; y < kTilesetSize; ++y)
        for (unsigned x = 0; x < kTilesetSize; ++x) {
            // Tiles are numbered row by row; TilemapVertices turns the number back into a page
            // position with the same column count. The number also picks the colour: tile 3 gets
            // red 12 and green 243.
            const unsigned tile = y / kTile * kTilesetColumns + x / kTile;
            image.setPixel(x, y, sf::Color(static_cast<sf::Uint8>(tile * 4), static_cast<sf::Uint8>(255 - tile * 4), 128));
        }
    for (unsigned y = 0; y < kSpriteSize; ++y)
        for (unsigned x = 0; x < kSpriteSize; ++x) image.setPixel(128 + x, y, sf::Color(255, 200, 0));
    return image;
}

// The cells the view sees, as quads.
void TilemapVertices(const std::vector<uint32_t>& cells, const sf::FloatRect& view, sf::VertexArray& out) {
    // The caller passes the same array for every layer, so the last layer's quads must go first.
    out.clear();
    const int c0 = std::max(0, static_cast<int>(view.left) / kTile);
    // The end column is exclusive, and the added tile takes in a column that is only partly
    // visible. Were tiles 16 wide, a view from 8 to 328 would give 344 / 16 = 21, so columns 0 to
    // 20 are drawn. The clamps keep the indices inside the map.
    const int c1 = std::min(kCells, static_cast<int>(view.left + view.width + kTile) / kTile);
    const int r0 = std::max(0, static_cast<int>(view.top) / kTile);
    const int r1 = std::min(kCells, static_cast<int>(view.top + view.height + kTile) / kTile);
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c) {
            const uint32_t word = cells[static_cast<size_t>(r) * kCells + c];
            // The low 19 bits hold the tile number and flags such as kMirror sit above them, so
            // the flag is tested on the whole word.
            const uint32_t tile = word & 0x7FFFF;
            // Tile 0 is the empty cell and adds no vertices.
            if (tile == 0) continue;
            float u0 = static_cast<float>(tile % kTilesetColumns * kTile), v0 = static_cast<float>(tile / kTilesetColumns * kTile);
            float u1 = u0 + kTile, v1 = v0 + kTile;
            // Swapping the left and right texture edges mirrors the picture while the quad stays
            // in place.
            if (word & kMirror) std::swap(u0, u1);
            const float x = static_cast<float>(c * kTile), y = static_cast<float>(r * kTile);
            out.append(sf::Vertex({x, y}, {u0, v0}));
            out.append(sf::Vertex({x + kTile, y}, {u1, v0}));
            out.append(sf::Vertex({x + kTile, y + kTile}, {u1, v1}));
            out.append(sf::Vertex({x, y + kTile}, {u0, v1}));
        }
}

// Appends without clearing, so that sprites and instances gather in one batch. Corners run round
// the quad from the top left, as sf::Quads needs, and texture coordinates are in pixels.
void SpriteQuad(sf::VertexArray& out, float x, float y) {
    const float u = 128, s = kSpriteSize;
    out.append(sf::Vertex({x, y}, {u, 0}));
    out.append(sf::Vertex({x + s, y}, {u + s, 0}));
    out.append(sf::Vertex({x + s, y + s}, {u + s, s}));
    out.append(sf::Vertex({x, y + s}, {u, s}));
}

void BM_SfmlReferenceRoom(benchmark::State& state) {
    // Limits Mesa's llvmpipe software renderer to one thread. It is set before any SFML object
    // exists, because the driver reads it when it starts.
    setenv("LP_NUM_THREADS", "1", 1);
    Scene scene;
    sf::RenderTexture target;
    if (!target.create(kViewW, kViewH) || !scene.page.loadFromImage(PageImage()) ||
        !scene.font.loadFromFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) {
        state.SkipWithError("no SFML render target (run under an X server), or no DejaVu font");
        return;
    }
    for (int m = 0; m < kLayers; ++m) {
        scene.cells[m].resize(static_cast<size_t>(kCells) * kCells);
        for (int c = 0; c < kCells * kCells; ++c) scene.cells[m][c] = Cell(m, c);
    }
    // The same rectangle selects the cells and sets the view, so what is built and what is shown
    // agree.
    const sf::FloatRect area(static_cast<float>(kViewX), static_cast<float>(kViewY), kViewW, kViewH);
    const sf::View roomView(area);
    sf::VertexArray tiles(sf::Quads), sprites(sf::Quads);
    // The text keeps a pointer to the font, so the scene must outlive it.
    sf::Text text(kText, scene.font, 12);
    double cpu = 0, wall = 0, vertices = 0;
    for (auto _ : state) {
        const double start = ThreadMicros();
        const auto wallStart = std::chrono::steady_clock::now();
        target.setView(roomView);
        target.clear(sf::Color::Black);
        sf::RenderStates states(&scene.page);
        for (int m = 0; m < kLayers; ++m) {
            // Rebuilding the quads is inside the timed part, so its cost counts towards each
            // frame.
            TilemapVertices(scene.cells[m], area, tiles);
            target.draw(tiles, states);
            vertices += tiles.getVertexCount();
        }
        sprites.clear();
        for (int n = 0; n < kSprites; ++n) SpriteQuad(sprites, static_cast<float>(SpriteX(n)), static_cast<float>(SpriteY(n)));
        for (int n = 0; n < kInstances; ++n)
            SpriteQuad(sprites, static_cast<float>(InstanceX(n)), static_cast<float>(InstanceY(n)));
        target.draw(sprites, states);
        vertices += sprites.getVertexCount();
        // Text is placed in window pixels, not room coordinates; the room view is set again at the
        // top of the next frame.
        target.setView(target.getDefaultView());
        for (int n = 0; n < kTexts; ++n) {
            text.setPosition(static_cast<float>(TextX(n)), static_cast<float>(TextY(n)));
            target.draw(text);
        }
        target.display();
        cpu += ThreadMicros() - start;
        wall += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - wallStart).count();
        // Runs after both clocks are read, so the wait is left out of cpu_us and wall_us, and
        // pending work does not spill into the next frame. The benchmark's own time does include
        // it.
        glFinish();
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["cpu_us"] = cpu / frames;
    state.counters["wall_us"] = wall / frames;
    // Counts tile and sprite vertices only; the text's are not added.
    state.counters["vertices"] = vertices / frames;
}

}  // namespace

BENCHMARK(BM_SfmlReferenceRoom)->Name("SfmlReferenceRoom")->Iterations(60)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
