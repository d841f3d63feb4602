// Texture groups as game code drives them, in games whose file carries a group table: the lists
// and names, prefetching and flushing sprites, textures and groups, loading a dynamic group from
// its page files over several frames and unloading it, the loader's mode and the texture log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Files/Graphics/Graphics_TextureLoad.h"
#include "support/CallTable.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/ImageWriters.h"
#include "support/LoadProof.h"
#include "support/ScriptGame.h"

namespace {

using calltable::Call;
using calltable::N;
using calltable::S;
using calltable::V;

// Pages: 0 stored (group "Default"), 1 and 2 page files of the dynamic group "Levels"
// ("tex/Levels_<n>.png"), 3 stored and in no group. Sprites: 0 spr_a (page 0), 1 spr_b (pages 1
// and 2), 2 an empty slot, 3 a vector sprite, 4 a skeleton sprite without skeleton, 5 spr_c
// (page 3). The group "Empty" holds nothing.
mbtest::ScriptGame GroupedGame() {
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        const std::vector<uint8_t> png = mbtest::EncodePng(8, 4, mbtest::GradientRgba(8, 4, true));
        mbtest::AddTextureGroupChunk(w, {{.name = "Default", .textures = {0}, .sprites = {0}},
                                         {.name = "Levels", .directory = "tex", .extension = ".png", .loadType = 1,
                                          .textures = {1, 2}, .sprites = {1}, .tilesets = {7}},
                                         {.name = "Empty"}});
        mbtest::AddTexturePages(w,
                                {{.image = png, .width = 8, .height = 4},
                                 {.image = {}, .width = 8, .height = 4, .indexInGroup = 0},
                                 {.image = {}, .width = 8, .height = 4, .indexInGroup = 1},
                                 {.image = png, .width = 8, .height = 4}},
                                {{.w = 8, .h = 4, .page = 0}, {.w = 8, .h = 4, .page = 1}, {.w = 8, .h = 4, .page = 2},
                                 {.w = 8, .h = 4, .page = 3}});
        std::vector<uint8_t> vectorBody = {4, 0, 0, 0};
        const std::vector<uint8_t> payload = mbtest::VectorPayload({.version = 4, .frames = {{}}, .bounds = {0, 200, 0, 100}});
        vectorBody.insert(vectorBody.end(), payload.begin(), payload.end());
        mbtest::AddSpriteChunk(w, {{.name = "spr_a", .width = 8, .height = 4, .frames = {0}},
                                   {.name = "spr_b", .width = 8, .height = 4, .frames = {1, 2}},
                                   {.present = false},
                                   {.name = "spr_vec", .version = 1, .type = 1, .body = vectorBody},
                                   {.name = "spr_skel", .version = 1, .type = 2, .body = {0, 0, 0, 0}},
                                   {.name = "spr_c", .width = 8, .height = 4, .frames = {3}}});
    };
    return game;
}

std::string Png(int32_t w, int32_t h) {
    const std::vector<uint8_t> png = mbtest::EncodePng(w, h, mbtest::GradientRgba(w, h, true));
    return std::string(png.begin(), png.end());
}

// Calls [from, to) of one table into an event, labelled by their place in the whole table, so
// that one table can be spread over several events and checked at once.
void AppendPart(mbtest::Script& script, const std::vector<Call>& calls, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        const Call& c = calls[i];
        const std::string keep = c.keep.empty() ? "calltable_result" : c.keep;
        script.Call(keep, c.name, c.args);
        if (!c.expected.empty())
            script.Call("", "show_debug_message", {S("> " + calltable::Label(i, c) + " = {0}"), V(keep)});
    }
}

// Unpaced frames would end the run before a worker has read a page file: before each frame the
// workers finish what the loader gave them, however busy the machine is.
mbtest::GameRunOptions SlowFrames(int64_t frames) {
    return mbtest::GameRunOptions().Frames(frames).BeforeFrame([](int64_t) { mbtest::WaitForIdleWorkers(); });
}

TEST(TextureGroupGame, ListsStatusPrefetchAndFlushOfGroupsInTheGameFile) {
    mbtest::ScriptGame game = GroupedGame();
    const std::vector<Call> calls = {
        {"", "texturegroup_get_names", {}, "[ \"Default\",\"Levels\",\"Empty\" ]"},
        {"ids", "texturegroup_get_textures", {S("levels")}},
        {"", "array_length", {V("ids")}, "2"},
        {"", "texturegroup_get_textures", {S("Empty")}, "[  ]"},
        {"", "texturegroup_get_textures", {S("nothing")}, "[  ]"},
        {"", "texturegroup_get_sprites", {S("Levels")}, "[ 1 ]"},
        {"", "texturegroup_get_sprites", {S("Default")}, "[ 0 ]"},
        {"", "texturegroup_get_fonts", {S("Levels")}, "[  ]"},
        {"", "texturegroup_get_tilesets", {S("Levels")}, "[ 7 ]"},
        // Default groups are loaded with the game file; they cannot be loaded or unloaded.
        {"", "texturegroup_get_status", {S("Default")}, "2"},
        {"", "texturegroup_get_status", {S("Levels")}, "0"},
        {"", "texturegroup_get_status", {S("nothing")}, "-1"},
        {"", "texturegroup_get_status", {N(0)}, "-1"},
        {"", "texturegroup_load", {S("Default")}, "0"},
        {"", "texturegroup_unload", {S("Default")}, "-1"},
        {"", "texturegroup_load", {S("nothing")}, "-1"},
        {"", "texturegroup_load", {N(1)}, "-1"},
        {"", "texture_is_ready", {S("Empty")}, "1"},
        {"", "texture_is_ready", {S("nothing")}, "0"},
        {"", "texture_is_ready", {S("Levels")}, "0"},
        // Prefetching puts the sprite's page on the GPU: the group becomes fetched.
        {"", "sprite_prefetch", {N(0)}, "0"},
        {"", "texture_is_ready", {S("Default")}, "1"},
        {"", "texturegroup_get_status", {S("Default")}, "3"},
        {"", "sprite_prefetch", {N(2)}, "0"},
        {"", "sprite_prefetch", {N(40)}, "0"},
        {"", "sprite_prefetch", {N(3)}, "-1"},
        {"", "sprite_prefetch", {N(4)}, "-1"},
        // Flushing takes it off the GPU again; its data stays, so the group stays loaded.
        {"", "sprite_flush", {N(0)}, "0"},
        {"", "texture_is_ready", {S("Default")}, "0"},
        {"", "texturegroup_get_status", {S("Default")}, "2"},
        {"", "texture_prefetch", {S("Default")}, "-1"},
        {"", "texturegroup_get_status", {S("Default")}, "3"},
        {"", "texture_flush", {S("Default")}, "-1"},
        {"", "texturegroup_get_status", {S("Default")}, "2"},
        {"dids", "texturegroup_get_textures", {S("Default")}},
        {"d0", "array_get", {V("dids"), N(0)}},
        {"", "texture_prefetch", {V("d0")}, "-1"},
        {"", "texture_is_ready", {V("d0")}, "1"},
        {"", "texture_flush", {V("d0")}, "-1"},
        {"", "texture_is_ready", {V("d0")}, "0"},
        {"", "texture_is_ready", {N(100000)}, "0"},
        {"", "texture_prefetch", {S("nothing")}, "-1"},
        {"", "texture_flush", {S("nothing")}, "-1"},
        // Arrays: a vector sprite among them is skipped with its line, the rest go on.
        {"multi", "array_create", {N(2), N(3)}},
        {"", "array_set", {V("multi"), N(1), N(0)}},
        {"", "sprite_prefetch_multi", {V("multi")}, "0"},
        {"", "texturegroup_get_status", {S("Default")}, "3"},
        {"", "sprite_flush_multi", {V("multi")}, "0"},
        {"", "texturegroup_get_status", {S("Default")}, "2"},
        {"", "sprite_prefetch_multi", {N(0)}, "-1"},
        {"", "sprite_set_cache_size", {N(0), N(4)}, "0"},
        {"", "sprite_set_cache_size_ext", {N(0), N(0), N(4)}, "0"},
        {"", "font_set_cache_size", {N(0), N(4)}, "0"},
    };
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1));
    calltable::Check(r, calls);
    for (const char* line :
         {"texturegroup_load(): Texture group nothing not found", "texture_is_ready(): Texture group nothing not found",
          "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"Default\" is of type Default",
          "TextureLoadManager::UnloadGroup(): Texture group Default is in WAD and can't be unloaded",
          "texturegroup_load(): Texture group \"nothing\" not found", "sprite_prefetch: Sprite id 2 not found",
          "sprite_prefetch: Sprite id 40 not found", "sprite_prefetch: not supported for vector sprites (sprite id 3)",
          "sprite_prefetch: spine sprite does not have skeleton (sprite id 4)",
          "sprite_prefetch_multi: not supported for vector sprites (sprite id 3)",
          "sprite_flush_multi: not supported for vector sprites (sprite id 3)",
          "sprite_prefetch_multi: parameter should be array of sprite indices",
          "texture_prefetch(): Texture group nothing not found", "texture_flush(): Texture group nothing not found"})
        EXPECT_TRUE(r.Logged(line)) << line;
    EXPECT_EQ(r.exitCode, 0);
}

TEST(TextureGroupGame, ListQueriesNeedTheGroupName) {
    mbtest::ScriptGame game = GroupedGame();
    game.Create().Call("r", "texturegroup_get_sprites", {S("Levels"), N(1)}).Say("survived");
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1));
    EXPECT_TRUE(r.Logged("texturegroup_get_sprites() - needs the name of the texture group"));
    EXPECT_FALSE(r.Logged("> survived"));
}

// A dynamic group loads from its page files over the next frames, is fetched when asked to
// prefetch, then unloads and loads again without prefetching.
TEST(TextureGroupGame, DynamicGroupLoadsFromPageFilesAndUnloads) {
    mbtest::ScriptGame game = GroupedGame();
    const std::vector<Call> calls = {
        // Create
        {"", "texturegroup_load", {S("Levels")}, "0"},
        {"", "texturegroup_load", {S("Levels")}, "-1"},  // still pending
        {"", "texturegroup_get_status", {S("Levels")}, "1"},
        {"", "alarm_set", {N(0), N(200)}},
        // Alarm 0
        {"", "texturegroup_get_status", {S("Levels")}, "3"},
        {"", "texture_is_ready", {S("Levels")}, "1"},
        {"", "texturegroup_load", {S("Levels")}, "0"},  // done already: nothing queued
        {"", "texturegroup_unload", {S("Levels")}, "0"},
        {"", "texturegroup_get_status", {S("Levels")}, "0"},
        {"", "texture_is_ready", {S("Levels")}, "0"},
        {"", "texturegroup_load", {S("Levels"), N(0)}, "0"},
        {"", "alarm_set", {N(1), N(200)}},
        // Alarm 1: in memory, but nothing put it on the GPU.
        {"", "texturegroup_get_status", {S("Levels")}, "2"},
        {"", "texture_is_ready", {S("Levels")}, "0"},
        {"", "sprite_prefetch", {N(1)}, "0"},
        {"", "texturegroup_get_status", {S("Levels")}, "3"},
    };
    AppendPart(game.Create(), calls, 0, 4);
    AppendPart(game.On(2, 0), calls, 4, 12);
    AppendPart(game.On(2, 1), calls, 12, calls.size());
    mbtest::GameRunOptions options = SlowFrames(410);
    options.File("tex/Levels_0.png", Png(8, 4)).File("tex/Levels_1.png", Png(8, 4));
    const mbtest::GameRunResult r = game.Run(options);
    calltable::Check(r, calls);
}

// Explicit mode: textures of a dynamic group are loaded only when asked for, not when drawn
// (drawn, the whole group loads and goes on the GPU). A fallback sprite that names nothing is
// refused with its line.
TEST(TextureGroupGame, ExplicitModeLoadsNothingOnDrawing) {
    for (const bool explicitMode : {false, true}) {
        SCOPED_TRACE(explicitMode);
        mbtest::ScriptGame game = GroupedGame();
        const std::vector<Call> calls = {
            {"", "texturegroup_set_mode", {N(explicitMode ? 1 : 0), N(0), N(99)}, "-1"},
            {"", "draw_sprite", {N(1), N(0), N(0), N(0)}},
            {"", "alarm_set", {N(0), N(200)}},
            {"", "texturegroup_get_status", {S("Levels")}, explicitMode ? "0" : "3"},
        };
        AppendPart(game.Create(), calls, 0, 3);
        AppendPart(game.On(2, 0), calls, 3, 4);
        mbtest::GameRunOptions options = SlowFrames(210);
        options.File("tex/Levels_0.png", Png(8, 4)).File("tex/Levels_1.png", Png(8, 4));
        const mbtest::GameRunResult r = game.Run(options);
        calltable::Check(r, calls);
        EXPECT_TRUE(r.Logged("texturegroup_mode: Specified sprite 99 does not exist, switching back to default"));
    }
}

// Debug mode opens the overlay with its texture window; leaving it hides that window only. One
// argument changes the loading mode alone.
TEST(TextureGroupGame, DebugModeOpensTheOverlay) {
    mbtest::ScriptGame game = GroupedGame();
    const std::vector<Call> calls = {
        {"", "is_debug_overlay_open", {}, "0"},
        {"", "texturegroup_set_mode", {N(1)}, "-1"},
        {"", "is_debug_overlay_open", {}, "0"},
        {"", "texturegroup_set_mode", {N(0), N(1)}, "-1"},
        {"", "is_debug_overlay_open", {}, "1"},
        {"", "texturegroup_set_mode", {N(0), N(0), N(0)}, "-1"},
        {"", "is_debug_overlay_open", {}, "1"},
        {"", "show_debug_overlay", {N(0)}},
        {"", "is_debug_overlay_open", {}, "0"},
    };
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1));
    calltable::Check(r, calls);
    EXPECT_FALSE(r.Logged("texturegroup_mode: Specified sprite"));
}

// Level 1 logs grouped textures only; level 2 also those outside any group.
TEST(TextureGroupGame, DebugLevelsChooseTheTextureLines) {
    for (const int level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        mbtest::ScriptGame game = GroupedGame();
        game.Create()
            .Call("", "texture_debug_messages", {N(level)})
            .Call("", "sprite_prefetch", {N(0)})
            .Call("", "sprite_prefetch", {N(5)})
            .Call("", "sprite_flush", {N(0)})
            .Call("", "sprite_flush", {N(5)});
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(1));
        auto logged = [&](const std::string& head, const std::string& tail) {
            for (const std::string& l : r.lines)
                if (l.find(head) != std::string::npos && l.find(tail) != std::string::npos) return true;
            return false;
        };
        EXPECT_EQ(logged("Texture unpacked - Group: \"Default\", Texture ID: ", ", Width: 8, Height 4"), level >= 1);
        EXPECT_EQ(logged("Texture flushed - Group: \"Default\", Texture ID: ", ", Width: 8, Height 4"), level >= 1);
        EXPECT_EQ(logged("Texture unpacked - Group: None, Texture ID: ", ", Width: 8, Height 4"), level >= 2);
        EXPECT_EQ(logged("Texture flushed - Group: None, Texture ID: ", ", Width: 8, Height 4"), level >= 2);
    }
}

// A page that drawing puts on the GPU is logged as one that game code prefetched.
TEST(TextureGroupGame, DrawingLogsThePagesItUnpacks) {
    mbtest::ScriptGame game = GroupedGame();
    game.Create().Call("", "texture_debug_messages", {N(1)});
    game.On(8, 0).Call("", "draw_sprite", {N(0), N(0), N(0), N(0)});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2));
    int unpacked = 0;
    for (const std::string& l : r.lines)
        if (l.rfind("Texture unpacked - Group: \"Default\", Texture ID: ", 0) == 0) ++unpacked;
    EXPECT_EQ(unpacked, 1);
}

// A page that is not loaded borrows the fallback sprite's texture when drawn: it looks like that
// sprite. Without one (and with no fallback texture in the game file) it draws nothing.
TEST(TextureGroupGame, UnloadedPagesDrawWithTheFallbackSprite) {
    auto pixels = [](int32_t sprite, const std::vector<mbtest::ScriptArg>& mode) {
        mbtest::ScriptGame game = GroupedGame();
        if (!mode.empty()) game.Create().Call("", "texturegroup_set_mode", mode);
        game.On(8, 0).Call("", "draw_sprite", {N(sprite), N(0), N(10), N(10)});
        std::vector<uint32_t> seen;
        game.Run(mbtest::GameRunOptions().Frames(2).BeforeFrame([&](int64_t frame) {
            if (frame == 1)
                seen = {calltable::FramePixel(10, 10), calltable::FramePixel(14, 11), calltable::FramePixel(17, 13)};
        }));
        return seen;
    };
    const std::vector<uint32_t> own = pixels(0, {});
    const std::vector<uint32_t> nothing = pixels(1, {N(1)});
    ASSERT_EQ(own.size(), 3u);
    EXPECT_NE(own, nothing);
    EXPECT_EQ(pixels(1, {N(1), N(0), N(0)}), own);
}

}  // namespace
