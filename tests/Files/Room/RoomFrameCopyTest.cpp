// The application surface reaches the window as a copy of its texture when it lands there texel
// for texel, and the frame carries out no full-window work that changes no pixel: the clear of the
// window that the copy covers, clears to what a target already holds, copies of a target of one
// colour. The picture stays the one the shaded quad gives: surface on or off, of the window's size
// or not, with a GUI layer; and what the game reads back of it too.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/Graphics_DisplayM.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Room/Room_Draw.h"
#include "Host/Gpu/Host_Gpu.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"
#include "support/GraphicsFixture.h"
#include "support/ImageWriters.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::N;
using mbtest::V;

constexpr int32_t kW = 64, kH = 48;

// An 8 x 8 sprite: solid red, or of many colours and alphas (so that blending onto the room
// leaves every kind of pixel, alpha included, in the application surface).
std::vector<uint8_t> SpriteImage(bool varied) {
    std::vector<uint8_t> rgba(8 * 8 * 4);
    uint32_t seed = 12345;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (!varied) {
            rgba[i] = 255, rgba[i + 1] = 0, rgba[i + 2] = 0, rgba[i + 3] = 255;
            continue;
        }
        for (size_t c = 0; c < 4; ++c) {
            seed = seed * 1103515245u + 12345u;
            rgba[i + c] = static_cast<uint8_t>(seed >> 16);
        }
    }
    return mbtest::EncodePng(8, 8, rgba);
}

std::string DrawSpriteAt(int x, int y) {
    return mbtest::Script().Call("", "draw_sprite", {N(0), N(0), N(x), N(y)}).Asm();
}

struct CopyGame {
    bool variedSprite = false;
    bool drawGui = false;
    std::string postDraw;  // Post Draw event code, when given
};

// A 64 x 48 room (green) in a 64 x 48 window: one instance whose Draw event draws the sprite at
// (10, 10) and (30, 20), and whose Draw GUI event draws it at (40, 30) when asked.
std::vector<uint8_t> BuildCopyGame(const CopyGame& g) {
    mbtest::GameDataWriter w;
    w.Gen8().windowWidth = kW;
    w.Gen8().windowHeight = kH;
    mbtest::AddTexturePages(w, {{.image = SpriteImage(g.variedSprite), .width = 8, .height = 8}},
                            {{.x = 0, .y = 0, .w = 8, .h = 8}});
    mbtest::AddSpriteChunk(w, {{.name = "spr", .width = 8, .height = 8, .right = 7, .bottom = 7, .frames = {0}}});
    mbtest::ObjectSpec obj{.name = "obj"};
    auto code = [&](const char* name, const std::string& text) {
        return w.AddCode(name, mbtest::AssembleOrFail(text, &w.Strings()));
    };
    std::string draw = DrawSpriteAt(10, 10);
    draw.resize(draw.size() - std::string("exit.i\n").size());
    obj.events.push_back({8, 0, code("gml_Object_obj_Draw_0", draw + DrawSpriteAt(30, 20))});
    if (g.drawGui) obj.events.push_back({8, 64, code("gml_Object_obj_Draw_64", DrawSpriteAt(40, 30))});
    if (!g.postDraw.empty()) obj.events.push_back({8, 77, code("gml_Object_obj_Draw_77", g.postDraw)});
    mbtest::AddObjectChunk(w, {obj});
    mbtest::RoomSpec room;
    room.width = kW;
    room.height = kH;
    room.colour = 0x00FF00;
    room.instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

std::vector<uint8_t> ReadAll(GRTexture* t) {
    GR_Batch_Flush();
    return t ? GR_Texture_ReadPixels(t, 0, 0, t->width, t->height) : std::vector<uint8_t>{};
}

GRTexture* ApplicationSurfaceTexture() {
    const CTexture* t = Texture_Get(Surface_GetTexture(ApplicationSurfaceId));
    return t ? t->texture : nullptr;
}

// What the window shows (the back buffer that is presented), as 0xRRGGBB.
uint32_t WindowPixel(int32_t x, int32_t y) {
    uint8_t p[4] = {0, 0, 0, 0};
    Host_Gpu().ReadTexture(0, x, y, 1, 1, p);
    return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
}

HostGpuCounters Minus(const HostGpuCounters& a, const HostGpuCounters& b) {
    return {a.clears - b.clears, a.draws - b.draws, a.copies - b.copies, a.presents - b.presents};
}

// The copy gives the bytes the shaded quad gives, alpha included, and they are the surface's own.
TEST(RoomFrameCopy, TheWindowGetsTheApplicationSurfaceTexelForTexelAsTheQuadDrawsIt) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    std::vector<uint8_t> window, surface, quad;
    HostGpuCounters before, after;
    const mbtest::GameRunResult r = mbtest::RunGame(
        BuildCopyGame({.variedSprite = true}), mbtest::GameRunOptions().Frames(4).BeforeFrame([&](int64_t frame) {
            if (frame == 2) before = Host_Gpu().Counters();
            if (frame != 3) return;
            after = Host_Gpu().Counters();
            window = ReadAll(GR_D3D_FrameTexture());
            surface = ReadAll(ApplicationSurfaceTexture());
            // The same frame's surface drawn onto the window by the quad instead.
            Graphics_StartFrame();
            Graphics_SetViewport(0, 0, kW, kH);
            Graphics_SetView2D(0, 0, kW, kH, 0);
            AppSurface_DrawToWindow(0, 0, kW, kH);
            quad = ReadAll(GR_D3D_FrameTexture());
        }));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(window.size(), static_cast<size_t>(kW * kH * 4));
    EXPECT_NE(std::vector<uint8_t>(window.begin(), window.begin() + 4),
              std::vector<uint8_t>(window.begin() + (12 * kW + 12) * 4, window.begin() + (12 * kW + 13) * 4))
        << "the sprite is on the window";
    EXPECT_EQ(window, surface);
    EXPECT_EQ(window, quad);
    // One frame: the surface cleared (in place, as the sprites are drawn), the sprites' draw, and
    // the present's copy of the surface. The window's copy of the surface is only noted: when the
    // surface is cleared the next frame the window takes over its storage; the copy into the back
    // buffer that the present shows is left undone.
    const HostGpuCounters frame = Minus(after, before);
    EXPECT_EQ(frame.clears, 1);
    EXPECT_EQ(frame.draws, 1);
    EXPECT_EQ(frame.copies, 1);
    EXPECT_EQ(frame.presents, 1);
}

// The picture and what the game reads of it, whichever way the surface reaches the window.
TEST(RoomFrameCopy, ThePictureIsTheSameWithTheSurfaceOnOffResizedAndUnderAGUI) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00;
    // surface_getpixel of the application surface inside the first sprite, in Post Draw.
    auto readBack = [](int32_t at) {
        return mbtest::Script()
            .Read("app", "application_surface")
            .Call("c", "surface_getpixel", {V("app"), N(at), N(at)})
            .Show(V("c"))
            .Asm();
    };
    const struct {
        const char* what;
        bool surface, gui;
        int32_t surfaceW, surfaceH;  // 0: the window's size
        int64_t clears, draws, copies;
    } cases[] = {
        // The window's clear is covered by the surface's copy and never carried out; only the
        // present copies.
        {"surface of the window's size", true, false, 0, 0, 1, 1, 1},
        // The window's clear and the room's clear of it come to one.
        {"no surface", false, false, 0, 0, 1, 1, 1},
        // A quad draws the half-size surface twice as big over the cleared window.
        {"surface of half the window's size", true, false, kW / 2, kH / 2, 2, 2, 1},
        // The GUI draws onto the window: the surface's copy is carried out first.
        {"surface under a GUI", true, true, 0, 0, 1, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> seen;
        HostGpuCounters before, after;
        const mbtest::GameRunResult r = mbtest::RunGame(
            BuildCopyGame({.drawGui = c.gui, .postDraw = c.surface ? readBack(c.surfaceW > 0 ? 6 : 12) : ""}),
            mbtest::GameRunOptions().Frames(4).BeforeFrame([&](int64_t frame) {
                if (frame == 0) {
                    AppSurface_SetEnabled(c.surface);
                    if (c.surfaceW > 0) AppSurface_RequestResize(c.surfaceW, c.surfaceH);
                }
                if (frame == 2) before = Host_Gpu().Counters();
                if (frame != 3) return;
                after = Host_Gpu().Counters();
                seen = {WindowPixel(2, 2), WindowPixel(12, 12), WindowPixel(33, 23), WindowPixel(42, 32),
                        WindowPixel(63, 47)};
            }));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(seen, (std::vector<uint32_t>{kGreen, kRed, kRed, c.gui ? kRed : kGreen, kGreen}));
        if (c.surface) {
            ASSERT_FALSE(r.DebugMessages().empty());
            EXPECT_EQ(r.DebugMessages().back(), "> 255") << "red, read back from the surface";
        }
        const HostGpuCounters frame = Minus(after, before);
        EXPECT_EQ(frame.clears, c.clears);
        EXPECT_EQ(frame.draws, c.draws);
        EXPECT_EQ(frame.copies, c.copies);
    }
}

// A room that draws nothing: after its first frame every target already holds its colour, so a
// frame carries out nothing but the window's clear and the present.
TEST(RoomFrameCopy, AFrameThatDrawsNothingOnlyClearsTheWindow) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        w.Gen8().windowWidth = kW;
        w.Gen8().windowHeight = kH;
    };
    HostGpuCounters before, after;
    uint32_t pixel = 1;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(5).BeforeFrame([&](int64_t frame) {
        if (frame == 2) before = Host_Gpu().Counters();
        if (frame == 4) after = Host_Gpu().Counters(), pixel = WindowPixel(20, 20);
    }));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(pixel, 0x000000u) << "the room's colour";
    const HostGpuCounters frames = Minus(after, before);
    EXPECT_EQ(frames.clears, 2);
    EXPECT_EQ(frames.draws, 0);
    EXPECT_EQ(frames.copies, 0);
    EXPECT_EQ(frames.presents, 2);
}

}  // namespace
