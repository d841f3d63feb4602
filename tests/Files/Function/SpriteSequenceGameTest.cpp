// Sprites whose frames a sequence of their own times: the sequence block of the sprite record,
// the play head an instance moves through the sprite-frames track, the sprite events its
// broadcast-message keys raise, and the sequence half of the sprite speed and info built-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CallTable.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterSequences.h"
#include "support/GraphicsFixture.h"
#include "support/ImageWriters.h"
#include "support/ScriptGame.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;
using mbtest::F;
using mbtest::T;
using mbtest::W;

// Four frames shown in reverse by a looping sequence of four game frames, with a message at
// frame 2.
mbtest::SequenceSpec FramesSequence(int32_t loopmode) {
    mbtest::SequenceSpec s{.name = "spr_walk", .loopmode = loopmode, .playbackSpeed = 1, .playbackSpeedType = 1,
                           .length = 4, .xorigin = 7, .yorigin = 9};
    s.messages = {{.frame = 2, .channels = {{W(0), W(1), T("half")}}}};
    mbtest::SeqTrackSpec frames{.typeName = "KDSpriteFramesTrack", .name = "frames"};
    for (int32_t k = 0; k < 4; ++k) frames.keys.push_back({.frame = float(k), .length = 1, .channels = {{W(0), W(3 - k)}}});
    s.tracks = {frames};
    return s;
}

mbtest::ScriptGame SpriteSequenceGame(int32_t loopmode) {
    mbtest::ScriptGame game;
    game.extraChunks = [loopmode](mbtest::GameDataWriter& w) {
        mbtest::SpriteSpec sprite{.name = "spr_walk", .width = 8, .height = 8, .frames = {-1, -1, -1, -1}, .version = 2,
                                  .speed = 1, .speedType = 1};
        sprite.sequenceSpec = FramesSequence(loopmode);
        mbtest::AddSpriteChunk(w, {sprite});
    };
    game.Create().Raw("push.d 0\nconv.d.v\npop.v.v self $sprite_index$\n").Read("me", "id");
    game.Step().Show(V("image_index"));
    game.On(7, 7).Say("animation end");
    game.On(7, 76)
        .Raw("push.v builtin $event_data$\npop.v.v self $ed$")
        .Call("m", "ds_map_find_value", {V("ed"), S("message")})
        .Call("t", "ds_map_find_value", {V("ed"), S("event_type")})
        .Call("e", "ds_map_find_value", {V("ed"), S("element_id")})
        .Call("same", "string", {V("e")})
        .Call("mine", "string", {V("me")})
        .ShowAll({V("m"), V("t"), V("same"), V("mine")});
    return game;
}

// The instance's or element's id, as the game showed it with its first message.
std::string Id(const mbtest::GameRunResult& r) {
    for (const std::string& line : r.DebugMessages())
        if (line.rfind("> half ", 0) == 0) return line.substr(line.rfind(' ') + 1);
    return "?";
}

// Image 0 lies at the first key (which shows image 3): the head starts there and moves one frame
// a step; the fourth step wraps it to the start and ends the animation. The key at frame 2 raises
// its message as a sprite event with the instance's id, after the step events of the step that
// leaves it.
TEST(SpriteSequenceGame, AnInstanceStepsThroughItsSpritesFramesTrack) {
    const mbtest::GameRunResult r = SpriteSequenceGame(1).Run(mbtest::GameRunOptions().NoWindow().Frames(7));
    EXPECT_EQ(r.exitCode, 0);
    const std::string half = "> half sprite event " + Id(r) + " ref instance " + Id(r);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 2", "> 1", "> 0", half, "> animation end", "> 3", "> 2",
                                                           "> 1", "> 0", half}));
}

// Ping-pong turns at the end, where the last key's image stays shown, and plays the frames back;
// the message raises on the way back too.
TEST(SpriteSequenceGame, PingPongTurnsTheHeadAtTheEnd) {
    const mbtest::GameRunResult r = SpriteSequenceGame(2).Run(mbtest::GameRunOptions().NoWindow().Frames(8));
    EXPECT_EQ(r.exitCode, 0);
    const std::string half = "> half sprite event " + Id(r) + " ref instance " + Id(r);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 2", "> 1", "> 0", half, "> animation end", "> 0", "> 0",
                                                           "> 1", "> 2", half, "> 3"}));
}

// A sprite element of a room layer moves its own head through the sequence, twice as fast at image
// speed 2, and raises the message with its element id.
TEST(SpriteSequenceGame, ALayerSpriteElementStepsThroughTheSequence) {
    mbtest::ScriptGame game = SpriteSequenceGame(1);
    game.Create() = mbtest::Script();
    game.Create().Call("el", "layer_sprite_get_id", {S("Assets"), S("walker")});
    game.Step() = mbtest::Script();
    game.Step().Call("i", "layer_sprite_get_index", {V("el")}).Show(V("i"));
    game.On(7, 76) = mbtest::Script();
    game.On(7, 76)
        .Raw("push.v builtin $event_data$\npop.v.v self $ed$")
        .Call("m", "ds_map_find_value", {V("ed"), S("message")})
        .Call("e", "ds_map_find_value", {V("ed"), S("element_id")})
        .ShowAll({V("m"), V("e"), V("el")});
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sprites = {{.name = "walker", .sprite = 0, .imageSpeed = 2}};
    game.roomLayers = {assets};
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(4));
    EXPECT_EQ(r.exitCode, 0);
    const std::string half = "> half " + Id(r) + " " + Id(r);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 1", "> 3", half, "> 1", "> 3", half}));
}

// A sequence's graphic track that shows such a sprite plays the sprite's sequence from the key's
// start and raises its message as a sprite event with the playing sequence instance's index.
TEST(SpriteSequenceGame, AGraphicTrackPlaysItsSpritesSequence) {
    mbtest::ScriptGame game;
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        mbtest::SpriteSpec sprite{.name = "spr_walk", .width = 8, .height = 8, .frames = {-1, -1, -1, -1}, .version = 2};
        sprite.sequenceSpec = FramesSequence(1);
        sprite.sequenceSpec->playbackSpeed = 60;
        sprite.sequenceSpec->playbackSpeedType = 0;
        mbtest::AddSpriteChunk(w, {sprite});
        mbtest::SequenceSpec parent{.name = "seq_show", .playbackSpeed = 60, .playbackSpeedType = 0, .length = 10};
        mbtest::SeqTrackSpec graphic{.typeName = "KDGraphicTrack", .name = "walker"};
        graphic.keys = {{.frame = 0, .length = 10, .channels = {{W(0), W(0)}}}};
        parent.tracks = {graphic};
        mbtest::AddSequenceChunk(w, {parent});
    };
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sequences = {{.name = "shown", .sprite = 0}};
    game.roomLayers = {assets};
    game.On(7, 76)
        .Raw("push.v builtin $event_data$\npop.v.v self $ed$")
        .Call("m", "ds_map_find_value", {V("ed"), S("message")})
        .Call("t", "ds_map_find_value", {V("ed"), S("event_type")})
        .Call("e", "ds_map_find_value", {V("ed"), S("element_id")})
        .ShowAll({V("m"), V("t"), V("e")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(5));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> half sprite event 0"}));
}

// The colour of each image of spr_walk, so that a pixel read back names the image drawn.
constexpr uint32_t kColours[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};

// spr_walk: four 4 x 4 images of one colour each, timed by its own frames sequence at 60 frames a
// second.
void AddColourStripSprite(mbtest::GameDataWriter& w) {
    std::vector<uint8_t> rgba(16 * 4 * 4, 255);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = &rgba[(y * 16 + x) * 4];
            const uint32_t c = kColours[x / 4];
            p[0] = c & 0xFF, p[1] = (c >> 8) & 0xFF, p[2] = c >> 16;
        }
    mbtest::AddTexturePages(w, {{.image = mbtest::EncodePng(16, 4, rgba), .width = 16, .height = 4}},
                            {{.x = 0, .y = 0, .w = 4, .h = 4, .page = 0},
                             {.x = 4, .y = 0, .w = 4, .h = 4, .page = 0},
                             {.x = 8, .y = 0, .w = 4, .h = 4, .page = 0},
                             {.x = 12, .y = 0, .w = 4, .h = 4, .page = 0}});
    mbtest::SpriteSpec sprite{.name = "spr_walk", .width = 4, .height = 4, .right = 3, .bottom = 3,
                              .frames = {0, 1, 2, 3}, .version = 2};
    sprite.sequenceSpec = FramesSequence(1);
    sprite.sequenceSpec->playbackSpeed = 60;
    sprite.sequenceSpec->playbackSpeedType = 0;
    sprite.sequenceSpec->xorigin = sprite.sequenceSpec->yorigin = 0;
    mbtest::AddSpriteChunk(w, {sprite});
}

// Drawn by the graphic track, the sprite shows the image its own frames track gives: frame after
// frame the images count down (the track shows them in reverse).
TEST(SpriteSequenceGame, AGraphicTrackDrawsTheImageItsSpritesSequenceShows) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.extraChunks = [&](mbtest::GameDataWriter& w) {
        AddColourStripSprite(w);
        mbtest::SequenceSpec parent{.name = "seq_show", .playbackSpeed = 60, .playbackSpeedType = 0, .length = 100};
        mbtest::SeqTrackSpec graphic{.typeName = "KDGraphicTrack", .name = "walker"};
        graphic.keys = {{.frame = 0, .length = 100, .channels = {{W(0), W(0)}}}};
        parent.tracks = {graphic};
        mbtest::AddSequenceChunk(w, {parent});
    };
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sequences = {{.name = "shown", .sprite = 0, .x = 40, .y = 40}};
    game.roomLayers = {assets};
    std::vector<int> images;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(6).BeforeFrame([&](int64_t frame) {
        if (frame < 1) return;
        const uint32_t seen = calltable::FramePixel(41, 41);
        int image = -1;
        for (int k = 0; k < 4; ++k)
            if (kColours[k] == seen) image = k;
        images.push_back(image);
    }));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_GE(images.size(), 4u);
    for (size_t k = 1; k < images.size(); ++k) {
        ASSERT_GE(images[k - 1], 0) << "frame " << k;
        EXPECT_EQ(images[k], (images[k - 1] + 3) % 4) << "frame " << k + 1;
    }
}

// With an image-speed parameter of 0.5 under the graphic track, the sprite's sequence runs at
// half the parent's pace: each image stays for two frames.
TEST(SpriteSequenceGame, AnImageSpeedParameterTimesTheGraphicTracksSprite) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.extraChunks = [&](mbtest::GameDataWriter& w) {
        AddColourStripSprite(w);
        mbtest::SequenceSpec parent{.name = "seq_show", .playbackSpeed = 60, .playbackSpeedType = 0, .length = 100};
        mbtest::SeqTrackSpec speed{.typeName = "KDRealTrack", .name = "image_speed", .subType = 17, .interpolation = 0};
        speed.keys = {{.frame = 0, .channels = {{W(0), F(0.5f), W(0), W(-1)}}}};
        mbtest::SeqTrackSpec graphic{.typeName = "KDGraphicTrack", .name = "walker"};
        graphic.keys = {{.frame = 0, .length = 100, .channels = {{W(0), W(0)}}}};
        graphic.children = {speed};
        parent.tracks = {graphic};
        mbtest::AddSequenceChunk(w, {parent});
    };
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sequences = {{.name = "shown", .sprite = 0, .x = 40, .y = 40}};
    game.roomLayers = {assets};
    std::vector<int> images;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(10).BeforeFrame([&](int64_t frame) {
        if (frame < 1) return;
        const uint32_t seen = calltable::FramePixel(41, 41);
        int image = -1;
        for (int k = 0; k < 4; ++k)
            if (kColours[k] == seen) image = k;
        images.push_back(image);
    }));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_GE(images.size(), 8u);
    int changes = 0;
    for (size_t k = 1; k < images.size(); ++k) {
        ASSERT_GE(images[k - 1], 0) << "frame " << k;
        if (images[k] != images[k - 1]) {
            ++changes;
            EXPECT_EQ(images[k], (images[k - 1] + 3) % 4) << "frame " << k + 1;
            if (k >= 2) {
                EXPECT_EQ(images[k - 1], images[k - 2]) << "frame " << k << " held one frame only";
            }
        }
    }
    EXPECT_GE(changes, 3);
    EXPECT_LE(changes, static_cast<int>(images.size()) / 2 + 1);
}

// A copy made in the alarm of the first step shows the same image as its original in every step
// after: it plays on from its original's head. Had it started at the head's start, the first
// image its own track does not show there (the track shows the images in reverse) would have
// sent its head elsewhere.
TEST(SpriteSequenceGame, ACopyPlaysOnFromItsOriginalsHead) {
    mbtest::ScriptGame game = SpriteSequenceGame(1);
    game.On(7, 76) = mbtest::Script();
    game.On(7, 7) = mbtest::Script();
    game.Create().Call("", "alarm_set", {N(0), N(1)});
    game.On(2, 0).Call("", "instance_copy", {N(0)});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(6));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 2", "> 2", "> 1", "> 1", "> 0", "> 0", "> 3", "> 3",
                                                           "> 2", "> 2", "> 1", "> 1"}));
}

// A sprite of as many images as IMAGES holds at most, whose own looping sequence shows IMAGES
// one a frame, one frame a step.
mbtest::SpriteSpec StepSprite(const std::string& name, int32_t imageCount, const std::vector<int32_t>& images) {
    mbtest::SpriteSpec sprite{.name = name, .width = 8, .height = 8, .frames = std::vector<int32_t>(imageCount, -1),
                              .version = 2};
    mbtest::SequenceSpec s{.name = name, .loopmode = 1, .playbackSpeed = 1, .playbackSpeedType = 1,
                           .length = float(images.size())};
    mbtest::SeqTrackSpec frames{.typeName = "KDSpriteFramesTrack", .name = "frames"};
    for (size_t k = 0; k < images.size(); ++k)
        frames.keys.push_back({.frame = float(k), .length = 1, .channels = {{W(0), W(images[k])}}});
    s.tracks = {frames};
    sprite.sequenceSpec = s;
    return sprite;
}

// In the alarm of the second step, image 2 of a four-image sprite, the instance changes to a
// sprite of two images that its sequence shows twice: the image goes back to 0 and the new head
// to where image 0 first shows, so a whole round of four steps passes before the animation ends.
// (The old head, two frames in, shows image 0 too, at the start of the second round: left there,
// the animation would end two steps early.)
TEST(SpriteSequenceGame, ASpriteChangeThatResetsTheImageStartsTheHeadAtTheFirstImage) {
    mbtest::ScriptGame game = SpriteSequenceGame(1);
    game.extraChunks = [](mbtest::GameDataWriter& w) {
        mbtest::AddSpriteChunk(w, {StepSprite("spr_four", 4, {0, 1, 2, 3}), StepSprite("spr_twice", 2, {0, 1, 0, 1})});
    };
    game.On(7, 76) = mbtest::Script();
    game.Create().Call("", "alarm_set", {N(0), N(2)});
    game.On(2, 0).Raw("push.d 1\nconv.d.v\npop.v.v self $sprite_index$\n");
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Frames(6));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(),
              (std::vector<std::string>{"> 1", "> 0", "> 1", "> 0", "> 1", "> animation end", "> 0"}));
}

TEST(SpriteSequenceGame, SpeedAndInfoBuiltInsReadTheSequence) {
    const std::vector<calltable::Call> calls = {
        {"", "sprite_get_speed", {N(0)}, "1"},
        {"", "sprite_get_speed_type", {N(0)}, "1"},
        {"", "sprite_get_xoffset", {N(0)}, "7"},
        {"info", "sprite_get_info", {N(0)}},
        {"", "struct_get", {V("info"), S("frame_speed")}, "1"},
        {"", "struct_get", {V("info"), S("frame_type")}, "1"},
        {"fi", "struct_get", {V("info"), S("frame_info")}},
        {"", "array_length", {V("fi")}, "4"},
        {"f1", "array_get", {V("fi"), N(1)}},
        {"", "struct_get", {V("f1"), S("frame")}, "1"},
        {"", "struct_get", {V("f1"), S("duration")}, "1"},
        {"", "struct_get", {V("f1"), S("image_index")}, "2"},
        {"ms", "struct_get", {V("info"), S("messages")}},
        {"", "array_length", {V("ms")}, "1"},
        {"m0", "array_get", {V("ms"), N(0)}},
        {"", "struct_get", {V("m0"), S("frame")}, "2"},
        {"", "struct_get", {V("m0"), S("message")}, "half"},
        // Setting the speed sets the sequence's, which is what the getters read back.
        {"", "sprite_set_speed", {N(0), N(12), N(0)}},
        {"", "sprite_get_speed", {N(0)}, "12"},
        {"", "sprite_get_speed_type", {N(0)}, "0"},
        {"info2", "sprite_get_info", {N(0)}},
        {"", "struct_get", {V("info2"), S("frame_speed")}, "12"},
    };
    mbtest::ScriptGame game = SpriteSequenceGame(1);
    game.Step() = mbtest::Script();
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
}

}  // namespace
