// The three kinds of sprite beyond plain frames, as the real executable draws them: a nine-slice
// panel stretched, a vector sprite and a skeleton sprite, drawn by game code onto a surface that
// the game saves as a PNG file, whose pixels the test reads back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ExecutableRun.h"
#include "support/FileSandbox.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/ImageWriters.h"
#include "support/ScriptGame.h"

namespace {

#include "demo/DemoSkeleton.inc"

using mbtest::N;
using mbtest::S;
using mbtest::V;

// 16 x 16: a gold frame four pixels wide round a navy field.
std::vector<uint8_t> PanelImage() {
    std::vector<uint8_t> rgba(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool frame = x < 4 || y < 4 || x >= 12 || y >= 12;
            uint8_t* p = &rgba[static_cast<size_t>(y * 16 + x) * 4];
            p[0] = frame ? 230 : 30, p[1] = frame ? 180 : 40, p[2] = frame ? 60 : 90, p[3] = 255;
        }
    return rgba;
}

// A vector drawing of one green square, 400 units (20 pixels) a side.
std::vector<uint8_t> GreenSquareBody() {
    std::vector<uint8_t> body = {6, 0, 0, 0};  // the block's version; no page entries follow
    mbtest::VectorPayloadSpec drawing;
    drawing.shapes = {{0xFF00FF00u, {0, 0, 400, 0, 400, 400, 0, 400}, {0, 1, 2, 0, 2, 3}}};
    drawing.frames = {{mbtest::VectorEntrySpec{}}};
    drawing.bounds[1] = drawing.bounds[3] = 400;
    const std::vector<uint8_t> payload = mbtest::VectorPayload(drawing);
    body.insert(body.end(), payload.begin(), payload.end());
    return body;
}

void AddSprites(mbtest::GameDataWriter& w) {
    mbtest::AddTexturePages(w,
                            {{.image = mbtest::EncodePng(16, 16, PanelImage()), .width = 16, .height = 16},
                             {.image = std::vector<uint8_t>(std::begin(kDancerPng), std::end(kDancerPng)),
                              .width = kDancerPageWidth, .height = kDancerPageHeight}},
                            {{.w = 16, .h = 16, .page = 0},
                             {.w = kDancerPageWidth, .h = kDancerPageHeight, .page = 1}});
    mbtest::AddSpriteChunk(
        w, {{.name = "spr_panel", .width = 16, .height = 16, .right = 15, .bottom = 15, .frames = {0}, .version = 3,
             .nineSlice = {4, 4, 4, 4, 1, 0, 0, 0, 0, 0}},
            {.name = "spr_square", .version = 1, .type = 1, .body = GreenSquareBody()},
            {.name = "spr_dancer", .width = 64, .height = 64, .collisionKind = 0, .frames = {1}, .version = 3,
             .type = 2, .speed = 60, .speedType = 0,
             .body = mbtest::SkeletonBlock(3, kDancerJson, kDancerAtlas, {{kDancerPageWidth, kDancerPageHeight}})}});
}

#ifdef MB_RUNNER_PATH
TEST(SpriteKindsExecutable, NineSliceVectorAndSkeletonSpritesDrawAsTheyShould) {
    mbtest::ScriptGame game;
    game.extraChunks = AddSprites;
    // On a black surface of 200 x 100: the panel stretched to 80 x 40 at (4, 4), the square at
    // (100, 10), the dancer standing at (160, 96).
    game.On(8, 0)
        .Call("surf", "surface_create", {N(200), N(100)})
        .Call("", "surface_set_target", {V("surf")})
        .Call("", "draw_clear", {N(0)})
        .Call("", "draw_sprite_stretched", {N(0), N(0), N(4), N(4), N(80), N(40)})
        .Call("", "draw_sprite", {N(1), N(0), N(100), N(10)})
        .Call("", "draw_sprite", {N(2), N(0), N(160), N(96)})
        .Call("", "surface_reset_target")
        .Call("", "surface_save", {V("surf"), S("sprites.png")})
        .Say("saved")
        .Call("", "game_end");
    mbtest::FileSandbox box;
    const mbtest::ExecutableRun run = mbtest::RunGameImage(MB_RUNNER_PATH, box, game.Build());
    ASSERT_TRUE(run.exited) << run.other;
    EXPECT_EQ(run.exitCode, 0) << run.other;
    EXPECT_EQ(run.said, (std::vector<std::string>{"> saved"})) << run.other;
    std::string saved;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(box.root + "/data"))
        if (entry.path().filename() == "sprites.png") saved = entry.path().string();
    ASSERT_FALSE(saved.empty()) << "no sprites.png in the save area\n" << run.other;
    int32_t width = 0, height = 0;
    const std::vector<uint8_t> rgba = mbtest::ReadPngFile(saved, &width, &height);
    ASSERT_EQ(width, 200);
    ASSERT_EQ(height, 100);
    ASSERT_EQ(rgba.size(), 200u * 100u * 4u);
    auto at = [&](int x, int y) {
        const uint8_t* p = &rgba[static_cast<size_t>(y * width + x) * 4];
        return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    };
    const uint32_t gold = 0xE6B43C, navy = 0x1E285A, black = 0, green = 0x00FF00;
    struct Probe {
        const char* what;
        int x, y;
        uint32_t colour;
    } probes[] = {
        // The panel spans (4, 4) to (84, 44); stretched five times, a plain sprite's frame would
        // be twenty pixels wide.
        {"panel: left frame", 5, 24, gold},
        {"panel: just inside the left frame", 9, 24, navy},
        {"panel: the field", 44, 24, navy},
        {"panel: top frame", 44, 6, gold},
        {"panel: bottom frame", 44, 42, gold},
        {"panel: right frame", 82, 24, gold},
        {"beside the panel", 88, 24, black},
        {"square", 110, 20, green},
        {"square: near its far corner", 118, 28, green},
        {"beside the square", 125, 20, black},
        // The dancer's body is round (160, 84), its head round (160, 64).
        {"dancer: body", 160, 84, 0x285AE6},
        {"dancer: head", 160, 64, 0xFADC28},
        {"above the dancer", 160, 40, black},
    };
    // The vector drawing's colour comes through its own shading, within a step or two.
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 3) return false;
        return true;
    };
    for (const Probe& p : probes)
        EXPECT_TRUE(near(at(p.x, p.y), p.colour)) << p.what << std::hex << ": " << at(p.x, p.y) << ", not " << p.colour;
}
#endif

}  // namespace
