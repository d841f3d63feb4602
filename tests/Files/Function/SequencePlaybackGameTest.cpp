// A sequence placed on a room layer plays with the room: its head passes a broadcast-message key
// and a moment key, and the message reaches the instances while the moment runs its function
// with the playing sequence as self.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Host/Joystick/Host_JoystickFake.h"
#include "support/Assembler.h"
#include "support/CallTable.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameDataWriterSequences.h"
#include "support/GameRun.h"
#include "support/GraphicsFixture.h"
#include "support/ImageWriters.h"
#include "support/ScriptGame.h"

namespace {

using calltable::Call;
using mbtest::F;
using mbtest::N;
using mbtest::S;
using mbtest::T;
using mbtest::V;
using mbtest::W;

mbtest::SequenceSpec PlayedSequence(int32_t loopmode, bool swap) {
    mbtest::SequenceSpec s{.name = "seq_play", .loopmode = loopmode, .playbackSpeed = 1, .playbackSpeedType = 1, .length = 10};
    s.messages = {{.frame = 3, .channels = {{W(0), W(1), T("hello")}}}};
    s.moments = {{.frame = 5, .channels = {{W(0), W(1), T("qel_Script_moment")}}}};
    if (swap) {
        // At 5 the room's own instance takes the place of the one the sequence made; at 8 it is
        // where the track puts it, and alone.
        s.messages.push_back({.frame = 8, .channels = {{W(0), W(1), T("later")}}});
        s.moments = {{.frame = 5, .channels = {{W(0), W(1), T("qel_Script_swap")}}},
                     {.frame = 8, .channels = {{W(0), W(1), T("qel_Script_count")}}}};
    }
    mbtest::SeqTrackSpec position{.typeName = "KDRealTrack", .name = "position", .subType = 14, .interpolation = 1};
    position.keys = {{.frame = 0, .channels = {{W(0), F(0), W(0), W(-1)}, {W(1), F(0), W(0), W(-1)}}},
                     {.frame = 10, .channels = {{W(0), F(100), W(0), W(-1)}, {W(1), F(50), W(0), W(-1)}}}};
    // The instance the track places is moved by its position child.
    mbtest::SeqTrackSpec mover{.typeName = "KDInstanceTrack", .name = "mover"};
    mover.keys = {{.frame = 0, .length = 10, .channels = {{W(0), W(0)}}}};
    mover.children = {position};
    s.tracks = {mover};
    return s;
}

mbtest::ScriptGame SequenceRoomGame(int32_t loopmode, bool swap = false) {
    mbtest::ScriptGame game;
    game.extraChunks = [loopmode, swap](mbtest::GameDataWriter& w) {
        const std::string moment =
            "push.v self $headPosition$\npush.s \"> moment at {0}\"\nconv.s.v\ncall.i show_debug_message 2\npopz.v\nexit.i\n";
        w.AddScript("qel_Script_moment", w.AddCode("qel_Script_moment", mbtest::AssembleOrFail(moment, &w.Strings())));
        const std::string swapScript =
            "push.d 100001\nconv.d.v\npush.d 0\nconv.d.v\ncall.i @@This@@ 0\n"
            "call.i sequence_instance_override_object 3\npopz.v\nexit.i\n";
        w.AddScript("qel_Script_swap", w.AddCode("qel_Script_swap", mbtest::AssembleOrFail(swapScript, &w.Strings())));
        const std::string count = "push.d 0\nconv.d.v\ncall.i instance_number 1\npush.s \"> count {0}\"\nconv.s.v\n"
                                  "call.i show_debug_message 2\npopz.v\nexit.i\n";
        w.AddScript("qel_Script_count", w.AddCode("qel_Script_count", mbtest::AssembleOrFail(count, &w.Strings())));
        mbtest::AddSequenceChunk(w, {PlayedSequence(loopmode, swap)});
    };
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sequences = {{.name = "played", .sprite = 0, .x = 10, .y = 20}};
    game.roomLayers = {assets};
    game.On(7, 76)
        .Raw("push.v builtin $event_data$\npop.v.v self $ed$")
        .Call("m", "ds_map_find_value", {V("ed"), S("message")})
        .Call("t", "ds_map_find_value", {V("ed"), S("event_type")})
        .ShowAll({V("m"), V("t"), V("x"), V("y")});
    return game;
}

// The room's own instance, first in its object's list, hears the message where it stands; the one
// the sequence placed hears it where the track moved it: 4 frames into a ramp from (0, 0) to (100, 50) over 10 frames, with
// the element at (10, 20).
TEST(SequencePlaybackGame, ARoomSequenceMovesItsInstanceRaisesItsMessageAndCallsItsMoment) {
    const mbtest::GameRunResult r = SequenceRoomGame(0).Run(mbtest::GameRunOptions().NoWindow().Frames(14));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> hello sequence event 0 0", "> hello sequence event 50 40",
                                                           "> moment at 6"}));
}

// Overriding the object with an instance of the room destroys the instance the sequence made and
// drives the room's instance instead; when the sequence ends the room's instance stays.
TEST(SequencePlaybackGame, OverridingTheObjectDrivesAnotherInstance) {
    const mbtest::GameRunResult r = SequenceRoomGame(0, true).Run(mbtest::GameRunOptions().NoWindow().Frames(14));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> hello sequence event 0 0", "> hello sequence event 50 40",
                                                           "> later sequence event 100 65", "> count 1"}));
    EXPECT_FALSE(r.Logged("error")) << "the room's instance outlives the sequence";
}

TEST(SequencePlaybackGame, ALoopingSequencePassesItsKeysEveryRound) {
    const mbtest::GameRunResult r = SequenceRoomGame(1).Run(mbtest::GameRunOptions().NoWindow().Frames(19));
    EXPECT_EQ(r.exitCode, 0);
    // A moment runs after the step that passed its key: the head stands one frame on.
    const std::vector<std::string> messages = r.DebugMessages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "> moment at 6"), 2);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "> hello sequence event 0 0"), 2);
}

// The head of a sequence timed in frames per second moves by its speed over the game's rate (the
// game file asks for 60 frames a second): 30 moves it half a frame a step. One timed in frames a
// step moves by its speed whatever the rate.
TEST(SequencePlaybackGame, TheHeadMovesBySpeedOverTheGamesRate) {
    const struct {
        float speed;
        int32_t speedType;
        std::vector<std::string> heads;
    } cases[] = {
        {30, 0, {"> 0.50", "> 1", "> 1.50", "> 2"}},
        {120, 0, {"> 2", "> 4", "> 6", "> 8"}},
        {2, 1, {"> 2", "> 4", "> 6", "> 8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + " of type " + std::to_string(c.speedType));
        mbtest::ScriptGame game;
        game.extraChunks = [&c](mbtest::GameDataWriter& w) {
            w.Gen8().gameSpeed = 60;
            mbtest::AddSequenceChunk(w, {{.name = "seq_timed", .playbackSpeed = c.speed,
                                          .playbackSpeedType = c.speedType, .length = 100}});
        };
        game.roomLayers = {{.name = "Assets", .id = 2, .type = 3, .depth = 100}};
        game.Create().Call("e", "layer_sequence_create", {S("Assets"), N(0), N(0), N(0)});
        game.Step().Call("h", "layer_sequence_get_headpos", {V("e")}).Show(V("h"));
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(4));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.DebugMessages(), c.heads);
    }
}

// An asynchronous System event (a gamepad arriving) runs the event_async_system function of each
// sequence playing in the room, with the event's map in async_load, before the instances hear it.
TEST(SequencePlaybackGame, AsyncSystemEventsReachTheSequencesFirst) {
    FakeJoystick joystick;
    Host_Joystick_Install(&joystick);
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        const std::string heard =
            "push.s \"event_type\"\nconv.s.v\npush.v builtin $async_load$\ncall.i ds_map_find_value 2\n"
            "push.s \"> sequence heard {0}\"\nconv.s.v\ncall.i show_debug_message 2\npopz.v\nexit.i\n";
        w.AddScript("qel_Script_heard", w.AddCode("qel_Script_heard", mbtest::AssembleOrFail(heard, &w.Strings())));
        mbtest::SequenceSpec s{.name = "seq_listening", .playbackSpeed = 1, .playbackSpeedType = 1, .length = 100};
        s.events = {{6, "qel_Script_heard"}};
        mbtest::AddSequenceChunk(w, {s});
    };
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sequences = {{.name = "listening", .sprite = 0}};
    game.roomLayers = {assets};
    game.On(7, 75)
        .Read("m", "async_load")
        .Call("t", "ds_map_find_value", {V("m"), S("event_type")})
        .ShowAll({S("instance heard"), V("t")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(3).BeforeFrame([&](int64_t frame) {
        if (frame == 1) joystick.Attach(10, true);
    }));
    Host_Joystick_Install(nullptr);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> sequence heard gamepad discovered",
                                                           "> instance heard gamepad discovered"}));
}

// Game code places a sequence on a layer, moves it, steers its head, pauses it and takes it away.
TEST(SequencePlaybackGame, SequenceElementBuiltIns) {
    mbtest::ScriptGame game = SequenceRoomGame(0);
    game.roomLayers.front().sequences.clear();
    game.On(7, 76) = mbtest::Script();
    const std::vector<Call> calls = {
        {"e", "layer_sequence_create", {S("Assets"), N(5), N(6), N(0)}, ""},
        {"", "layer_sequence_exists", {S("Assets"), V("e")}, "1"},
        {"", "layer_sequence_get_x", {V("e")}, "5"},
        {"", "layer_sequence_x", {V("e"), N(30)}, "-1"},
        {"", "layer_sequence_get_x", {V("e")}, "30"},
        {"", "layer_sequence_headpos", {V("e"), N(50)}, "-1"},
        {"", "layer_sequence_get_headpos", {V("e")}, "10"},  // held at the end
        {"", "layer_sequence_get_length", {V("e")}, "10"},
        {"i", "layer_sequence_get_instance", {V("e")}, ""},
        {"", "variable_struct_get", {V("i"), S("headPosition")}, "10"},
        {"", "sequence_instance_exists", {N(0)}, "1"},
        {"", "layer_sequence_headdir", {V("e"), N(-3)}, "-1"},
        {"", "layer_sequence_get_headdir", {V("e")}, "-1"},
        {"", "layer_sequence_pause", {V("e")}, "-1"},
        {"", "layer_sequence_is_paused", {V("e")}, "1"},
        {"", "layer_sequence_play", {V("e")}, "-1"},
        {"", "layer_sequence_is_paused", {V("e")}, "0"},
        {"", "layer_sequence_get_x", {N(12345)}, "-1"},
        {"", "layer_sequence_destroy", {V("e")}, "-1"},
        {"", "layer_sequence_exists", {S("Assets"), V("e")}, "0"},
        {"", "sequence_instance_exists", {N(0)}, "0"},
        {"", "layer_sequence_x", {N(12345), N(1)}, ""},  // last: its message has no line feed of its own
    };
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    calltable::Check(r, calls);
    EXPECT_TRUE(r.Logged("layer_sequence_x() - invalid sequence element specified"));
}

// The ink of frames 1 and 4 of GAME in the room's top-left 200 x 200 pixels, and the colour of
// the first ink pixel of frame 1.
struct TextInk {
    std::vector<calltable::Box> boxes;
    uint32_t colour = 0;
};
TextInk InkOf(const mbtest::ScriptGame& game) {
    TextInk ink;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(5).BeforeFrame([&](int64_t frame) {
        if (frame != 1 && frame != 4) return;
        const calltable::Frame f = calltable::ReadFrame(200, 200);
        ink.boxes.push_back(calltable::InkBox(f, 0, 0, 200, 200, f.At(199, 199)));
        if (frame == 1 && ink.boxes.back().count > 0) ink.colour = f.At(ink.boxes.back().left, ink.boxes.back().top);
    }));
    EXPECT_EQ(r.exitCode, 0);
    return ink;
}

// A text track draws its key's text with the default font at the element's place, as draw_text
// draws the same text there, in the element's colour; past the key's end nothing is drawn.
TEST(SequencePlaybackGame, ATextTrackDrawsItsText) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        mbtest::SequenceSpec s{.name = "seq_text", .playbackSpeed = 1, .playbackSpeedType = 1, .length = 10};
        mbtest::SeqTrackSpec text{.typeName = "KDTextTrack", .name = "caption"};
        text.keys = {{.frame = 0, .length = 2, .channels = {{W(0), T("HHHH"), W(0), W(0), W(-1)}}}};
        s.tracks = {text};
        mbtest::AddSequenceChunk(w, {s});
    };
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sequences = {{.name = "captioned", .sprite = 0, .x = 50, .y = 60, .colour = 0xFF0000FF}};
    game.roomLayers = {assets};
    const TextInk track = InkOf(game);

    mbtest::ScriptGame plain;
    plain.On(8, 0).Call("", "draw_text", {N(50), N(60), S("HHHH")});
    const TextInk drawn = InkOf(plain);

    ASSERT_EQ(track.boxes.size(), 2u);
    ASSERT_EQ(drawn.boxes.size(), 2u);
    const calltable::Box& a = track.boxes[0];
    const calltable::Box& b = drawn.boxes[0];
    ASSERT_GT(a.count, 0) << "the text was drawn";
    // The same letters at the same x; frame lines hang from the line's top, draw_text from its
    // baseline's, so the track's letters sit lower by the font's gap above its ascender.
    EXPECT_EQ((std::vector<int32_t>{a.left, a.right, a.Height(), a.count}),
              (std::vector<int32_t>{b.left, b.right, b.Height(), b.count}));
    EXPECT_GT(a.top, b.top);
    EXPECT_LT(a.top, b.top + 40);
    EXPECT_EQ(track.colour & 0xFFFF00u, 0u) << "red, from the element's colour";
    EXPECT_EQ(track.boxes[1].count, 0) << "past its key the track draws nothing";
}

// Wrapped text taller than its frame is drawn only inside the frame (one pixel beyond its size);
// the same text in a frame tall enough for it runs below that line.
TEST(SequencePlaybackGame, WrappedTextOverflowingItsFrameIsClipped) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    auto framed = [](float height) {
        mbtest::ScriptGame game;
        game.extraChunks = [height](mbtest::GameDataWriter& w) {
            mbtest::SequenceSpec s{.name = "seq_text", .playbackSpeed = 1, .playbackSpeedType = 1, .length = 10};
            mbtest::SeqTrackSpec size{.typeName = "KDRealTrack", .name = "frameSize", .subType = 20, .interpolation = 0};
            size.keys = {{.frame = 0, .channels = {{W(0), F(60), W(0), W(-1)}, {W(1), F(height), W(0), W(-1)}}}};
            mbtest::SeqTrackSpec text{.typeName = "KDTextTrack", .name = "caption"};
            text.keys = {{.frame = 0, .length = 10, .channels = {{W(0), T("HHHH HHHH HHHH HHHH"), W(1), W(0), W(-1)}}}};
            text.children = {size};
            s.tracks = {text};
            mbtest::AddSequenceChunk(w, {s});
        };
        mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
        assets.sequences = {{.name = "captioned", .sprite = 0, .x = 50, .y = 60}};
        game.roomLayers = {assets};
        return InkOf(game);
    };
    const TextInk whole = framed(150);
    ASSERT_EQ(whole.boxes.size(), 2u);
    ASSERT_GT(whole.boxes[0].count, 0) << "the text was drawn";
    // A frame whose lower edge cuts through the first line's letters.
    const int32_t h = whole.boxes[0].top - 60 + 3;
    ASSERT_GT(whole.boxes[0].bottom, 60 + h + 1) << "the wrapped lines run below the small frame";
    const TextInk clipped = framed(static_cast<float>(h));
    ASSERT_EQ(clipped.boxes.size(), 2u);
    ASSERT_GT(clipped.boxes[0].count, 0) << "the frame's part of the text is drawn";
    EXPECT_LT(clipped.boxes[0].count, whole.boxes[0].count);
    EXPECT_EQ(clipped.boxes[0].top, whole.boxes[0].top);
    EXPECT_LE(clipped.boxes[0].bottom, 60 + h);
    EXPECT_LE(clipped.boxes[0].right, 50 + 61);
    // The frame leaves nothing behind: the next frame draws the same.
    EXPECT_EQ(clipped.boxes[1].count, clipped.boxes[0].count);
}

// A clip mask shows its subject (a red strip) only where its mask (a green square) has opaque
// pixels, and the mask itself is not drawn.
TEST(SequencePlaybackGame, AClipMaskShowsItsSubjectOnlyThroughItsMask) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        std::vector<uint8_t> rgba(20 * 4 * 4, 255);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 20; ++x) {
                uint8_t* p = &rgba[(y * 20 + x) * 4];
                const bool green = x < 4;
                p[0] = green ? 0 : 255, p[1] = green ? 255 : 0, p[2] = 0;
            }
        mbtest::AddTexturePages(w, {{.image = mbtest::EncodePng(20, 4, rgba), .width = 20, .height = 4}},
                                {{.x = 0, .y = 0, .w = 4, .h = 4, .page = 0}, {.x = 4, .y = 0, .w = 16, .h = 4, .page = 0}});
        mbtest::AddSpriteChunk(w, {{.name = "spr_mask", .width = 4, .height = 4, .right = 3, .bottom = 3, .frames = {0}},
                                   {.name = "spr_strip", .width = 16, .height = 4, .right = 15, .bottom = 3, .frames = {1}}});
        auto graphic = [](int32_t sprite) {
            mbtest::SeqTrackSpec t{.typeName = "KDGraphicTrack", .name = "graphic"};
            t.keys = {{.frame = 0, .length = 10, .channels = {{W(0), W(sprite)}}}};
            return t;
        };
        mbtest::SeqTrackSpec mask{.typeName = "KDClipMask_Mask", .name = "mask", .keyBlock = false};
        mask.children = {graphic(0)};
        mbtest::SeqTrackSpec subject{.typeName = "KDClipMask_Subject", .name = "subject", .keyBlock = false};
        subject.children = {graphic(1)};
        mbtest::SeqTrackSpec clip{.typeName = "KDClipMaskTrack", .name = "clip", .keyBlock = false};
        clip.children = {mask, subject};
        mbtest::SequenceSpec s{.name = "seq_clip", .playbackSpeed = 1, .playbackSpeedType = 1, .length = 10};
        s.tracks = {clip};
        mbtest::AddSequenceChunk(w, {s});
    };
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sequences = {{.name = "clipped", .sprite = 0, .x = 20, .y = 20}};
    game.roomLayers = {assets};
    std::vector<uint32_t> seen;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).BeforeFrame([&](int64_t frame) {
        if (frame != 1) return;
        for (const auto& [x, y] : std::vector<std::pair<int, int>>{{21, 21}, {23, 23}, {30, 21}, {35, 23}, {100, 100}})
            seen.push_back(calltable::FramePixel(x, y));
    }));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], 0x0000FFu) << "the subject through the mask";
    EXPECT_EQ(seen[1], 0x0000FFu);
    EXPECT_EQ(seen[2], seen[4]) << "no subject outside the mask";
    EXPECT_EQ(seen[3], seen[4]);
}

}  // namespace
