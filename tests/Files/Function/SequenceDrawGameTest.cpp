// What a sequence on a room layer puts on screen: the instances its instance track made, drawn in
// the track's place where they stand in the room (and by nothing else), and a nine-slice sprite of
// a graphic track that the track scales, laid out at the new size rather than stretched.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/CallTable.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameDataWriterSequences.h"
#include "support/GraphicsFixture.h"
#include "support/ImageWriters.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::F;
using mbtest::V;
using mbtest::W;

constexpr uint32_t kBlue = 0xFF0000u;  // as frame pixels read: 0xBBGGRR

// One texture page of WIDTH x HEIGHT pixels whose colour at (x, y) PAINT gives (0xBBGGRR),
// holding one page entry for the whole page.
void AddPage(mbtest::GameDataWriter& w, int32_t width, int32_t height, uint32_t (*paint)(int32_t x, int32_t y)) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width * height) * 4, 255);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t c = paint(x, y);
            uint8_t* p = &rgba[static_cast<size_t>(y * width + x) * 4];
            p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = (c >> 16) & 0xFF;
        }
    mbtest::AddTexturePages(w, {{.image = mbtest::EncodePng(width, height, rgba), .width = width, .height = height}},
                            {{.x = 0, .y = 0, .w = static_cast<int16_t>(width), .h = static_cast<int16_t>(height), .page = 0}});
}

// A room sequence (one frame a step) whose instance track places the game's object at (30, 40)
// for the first KEYLENGTH frames; the element stands at (10, 20), so the instance stands at
// (40, 60). The instance the track makes takes a blue 4 x 4 sprite; with DRAWEVENT its Draw event
// draws it itself and says so.
mbtest::ScriptGame InstanceTrackGame(float keyLength, bool drawEvent) {
    mbtest::ScriptGame game;
    game.extraChunks = [keyLength](mbtest::GameDataWriter& w) {
        AddPage(w, 4, 4, [](int32_t, int32_t) { return kBlue; });
        mbtest::AddSpriteChunk(w, {{.name = "spr_box", .width = 4, .height = 4, .right = 3, .bottom = 3, .frames = {0}}});
        mbtest::SequenceSpec s{.name = "seq_place", .playbackSpeed = 1, .playbackSpeedType = 1, .length = 10};
        mbtest::SeqTrackSpec position{.typeName = "KDRealTrack", .name = "position", .subType = 14, .interpolation = 0};
        position.keys = {{.frame = 0, .channels = {{W(0), F(30), W(0), W(-1)}, {W(1), F(40), W(0), W(-1)}}}};
        mbtest::SeqTrackSpec placed{.typeName = "KDInstanceTrack", .name = "placed"};
        placed.keys = {{.frame = 0, .length = keyLength, .channels = {{W(0), W(0)}}}};
        placed.children = {position};
        s.tracks = {placed};
        mbtest::AddSequenceChunk(w, {s});
    };
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sequences = {{.name = "placing", .sprite = 0, .x = 10, .y = 20}};
    game.roomLayers = {assets};
    game.Create().Raw("push.v self $in_sequence$\npush.d 1\nconv.d.v\nset.v.v eq\nbf skip\n"
                      "push.d 0\nconv.d.v\npop.v.v self $sprite_index$\nskip:\n");
    if (drawEvent)
        game.On(8, 0).Raw("push.v self $in_sequence$\npush.d 1\nconv.d.v\nset.v.v eq\nbf skip\n"
                          "call.i draw_self 0\npopz.v\npush.s \"> drawn\"\nconv.s.v\ncall.i show_debug_message 1\n"
                          "popz.v\nskip:\n");
    return game;
}

// Inside its key the instance shows where it stands in the room (not moved again by the
// element's place), once a frame; past the key it is hidden and nothing draws it. With a Draw
// event of its own, that event draws it instead of its sprite.
TEST(SequenceDrawGame, AnInstanceTrackDrawsTheInstancesItMade) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    for (const bool drawEvent : {false, true}) {
        SCOPED_TRACE(drawEvent ? "with a Draw event" : "by its sprite");
        std::vector<std::pair<uint32_t, uint32_t>> seen;  // (at the instance, where the element would move it)
        const mbtest::GameRunResult r =
            InstanceTrackGame(3, drawEvent).Run(mbtest::GameRunOptions().Frames(6).BeforeFrame([&](int64_t) {
                seen.emplace_back(calltable::FramePixel(41, 61), calltable::FramePixel(51, 81));
            }));
        EXPECT_EQ(r.exitCode, 0);
        ASSERT_EQ(seen.size(), 6u);
        std::string shown;
        for (const auto& [at, moved] : seen) {
            shown += at == kBlue ? 'B' : '.';
            EXPECT_NE(moved, kBlue) << "the element's place counts once";
        }
        // The head stands at 1 and 2 after the first two frames' updates, then leaves the key.
        EXPECT_EQ(shown, ".BB...");
        const std::vector<std::string> drawn = r.DebugMessages("> drawn");
        EXPECT_EQ(drawn.size(), drawEvent ? 2u : 0u) << "one Draw event a frame, from the sequence alone";
    }
}

// A 12 x 12 nine-slice (slices of 4): green borders around a red centre.
uint32_t NineSlicePixel(int32_t x, int32_t y) {
    const bool border = x < 4 || x >= 8 || y < 4 || y >= 8;
    return border ? 0x00FF00u : 0x0000FFu;
}

// A graphic track that doubles the width of a nine-slice sprite draws it 24 pixels wide with its
// borders kept at 4 pixels (stretched, they would be 8); at a scale within a thousandth of 1 the
// sprite is drawn as it is.
TEST(SequenceDrawGame, AScaledNineSliceIsResizedNotStretched) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    auto row = [](float xscale) {
        mbtest::ScriptGame game;
        game.extraChunks = [xscale](mbtest::GameDataWriter& w) {
            AddPage(w, 12, 12, NineSlicePixel);
            mbtest::AddSpriteChunk(w, {{.name = "spr_panel", .width = 12, .height = 12, .right = 11, .bottom = 11,
                                        .frames = {0}, .version = 3, .nineSlice = {4, 4, 4, 4, 1, 0, 0, 0, 0, 0}}});
            mbtest::SeqTrackSpec scale{.typeName = "KDRealTrack", .name = "scale", .subType = 15, .interpolation = 0};
            scale.keys = {{.frame = 0, .channels = {{W(0), F(xscale), W(0), W(-1)}, {W(1), F(1), W(0), W(-1)}}}};
            mbtest::SeqTrackSpec graphic{.typeName = "KDGraphicTrack", .name = "panel"};
            graphic.keys = {{.frame = 0, .length = 10, .channels = {{W(0), W(0)}}}};
            graphic.children = {scale};
            mbtest::SequenceSpec s{.name = "seq_panel", .playbackSpeed = 1, .playbackSpeedType = 1, .length = 10};
            s.tracks = {graphic};
            mbtest::AddSequenceChunk(w, {s});
        };
        mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
        assets.sequences = {{.name = "panel", .sprite = 0, .x = 20, .y = 20}};
        game.roomLayers = {assets};
        std::string seen;
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).BeforeFrame([&](int64_t frame) {
            if (frame != 1) return;
            for (int32_t x = 18; x < 46; ++x) {
                const uint32_t p = calltable::FramePixel(x, 26);
                seen += p == 0x00FF00u ? 'g' : p == 0x0000FFu ? 'r' : '.';
            }
        }));
        EXPECT_EQ(r.exitCode, 0);
        return seen;
    };
    EXPECT_EQ(row(2), "..ggggrrrrrrrrrrrrrrrrgggg..");
    EXPECT_EQ(row(1.0005f), "..ggggrrrrgggg..............");
}

}  // namespace
