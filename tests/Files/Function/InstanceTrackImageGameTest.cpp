// The image of an instance that an instance track drives while its sprite is timed by a sequence
// of its own: the track's image-speed parameter picks the image by the time it integrates, and an
// image-index parameter places the sprite's play head on the image it sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterSequences.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::F;
using mbtest::V;
using mbtest::W;

// A sprite of four images whose own looping sequence of four frames shows them in reverse, one a
// frame, at SPEED frames per second.
mbtest::SpriteSpec ReversedSprite(float speed) {
    mbtest::SpriteSpec sprite{.name = "spr_spin", .width = 8, .height = 8, .frames = {-1, -1, -1, -1}, .version = 2};
    mbtest::SequenceSpec s{.name = "spr_spin", .loopmode = 1, .playbackSpeed = speed, .playbackSpeedType = 0, .length = 4};
    mbtest::SeqTrackSpec frames{.typeName = "KDSpriteFramesTrack", .name = "frames"};
    for (int32_t k = 0; k < 4; ++k) frames.keys.push_back({.frame = float(k), .length = 1, .channels = {{W(0), W(3 - k)}}});
    s.tracks = {frames};
    sprite.sequenceSpec = s;
    return sprite;
}

// A parameter track of KIND (17 image speed, 18 image index) that holds VALUE.
mbtest::SeqTrackSpec Held(const std::string& name, int32_t kind, float value) {
    mbtest::SeqTrackSpec t{.typeName = "KDRealTrack", .name = name, .subType = kind, .interpolation = 0};
    t.keys = {{.frame = 0, .channels = {{W(0), F(value), W(0), W(-1)}}}};
    return t;
}

// A room sequence at 60 frames per second (one frame a step at the game's speed of 60) whose
// instance track places the game's object for KEYLENGTH frames, with PARAMETERS under it. The
// instance the track makes takes SPRITE (the room's own instance of the object stays without
// one); every instance shows whether it is driven and its image every step.
mbtest::ScriptGame DrivenGame(const mbtest::SpriteSpec& sprite, float keyLength,
                              const std::vector<mbtest::SeqTrackSpec>& parameters) {
    mbtest::ScriptGame game;
    game.extraChunks = [sprite, keyLength, parameters](mbtest::GameDataWriter& w) {
        mbtest::AddSpriteChunk(w, {sprite});
        mbtest::SequenceSpec s{.name = "seq_drive", .playbackSpeed = 60, .playbackSpeedType = 0, .length = 40};
        mbtest::SeqTrackSpec driven{.typeName = "KDInstanceTrack", .name = "driven"};
        driven.keys = {{.frame = 0, .length = keyLength, .channels = {{W(0), W(0)}}}};
        driven.children = parameters;
        s.tracks = {driven};
        mbtest::AddSequenceChunk(w, {s});
    };
    mbtest::RoomLayerSpec assets{.name = "Assets", .id = 2, .type = 3, .depth = 100};
    assets.sequences = {{.name = "drive", .sprite = 0}};
    game.roomLayers = {assets};
    game.Create().Raw("push.v self $in_sequence$\npush.d 1\nconv.d.v\nset.v.v eq\nbf skip\n"
                      "push.d 0\nconv.d.v\npop.v.v self $sprite_index$\nskip:\n");
    game.Step().ShowAll({V("in_sequence"), V("image_index")});
    game.On(7, 7).Say("animation end");
    return game;
}

// What the driven instance showed, step by step: its images and the ends of its animation.
std::vector<std::string> DrivenImages(const mbtest::GameRunResult& r) {
    std::vector<std::string> images;
    for (const std::string& line : r.DebugMessages())
        if (line.rfind("> 1 ", 0) == 0)
            images.push_back(line.substr(4));
        else if (line == "> animation end")
            images.push_back("end");
    return images;
}

// The image-speed parameter of 0.25 makes the image time a quarter of the frames into the key;
// the sprite's sequence runs at twice the parent's speed (120 frames a second against 60), so the
// frames track is read at half the head: heads 1, 2, 3 ... read frames 0.5, 1, 1.5 ..., the
// images counting down from 3 two steps each and wrapping at frame 4. (No animation ends: each
// step the track sets the image, which places the sprite's own head short of the sequence's end.)
// An image-index parameter beside it takes precedence.
TEST(InstanceTrackImageGame, TheImageTimeOfAnImageSpeedParameterPicksTheImage) {
    const struct {
        const char* name;
        std::vector<mbtest::SeqTrackSpec> parameters;
        std::vector<std::string> images;
    } cases[] = {
        {"image speed", {Held("image_speed", 17, 0.25f)}, {"3", "2", "2", "1", "1", "0", "0", "3"}},
        {"image speed and index",
         {Held("image_speed", 17, 0.25f), Held("image_index", 18, 2)},
         {"2", "2", "2", "2", "2", "2", "2", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const mbtest::GameRunResult r =
            DrivenGame(ReversedSprite(120), 20, c.parameters).Run(mbtest::GameRunOptions().NoWindow().Frames(8));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(DrivenImages(r), c.images);
    }
}

// A sprite of two images whose own looping sequence shows them twice, one frame each, one frame
// a step.
mbtest::SpriteSpec TwiceSprite() {
    mbtest::SpriteSpec sprite{.name = "spr_twice", .width = 8, .height = 8, .frames = {-1, -1}, .version = 2};
    mbtest::SequenceSpec s{.name = "spr_twice", .loopmode = 1, .playbackSpeed = 1, .playbackSpeedType = 1, .length = 4};
    mbtest::SeqTrackSpec frames{.typeName = "KDSpriteFramesTrack", .name = "frames"};
    for (int32_t k = 0; k < 4; ++k) frames.keys.push_back({.frame = float(k), .length = 1, .channels = {{W(0), W(k % 2)}}});
    s.tracks = {frames};
    sprite.sequenceSpec = s;
    return sprite;
}

// The track holds image 1 for the first two steps; each time it sets the image the sprite's head
// goes to the key that image numbers (key 1), so after the track's key the sprite plays on from
// there and its round ends after the fourth step. (Found by the image's share of the sprite's
// two images instead, the head would land on key 2, which shows image 0, and the round would end
// two steps early.)
TEST(InstanceTrackImageGame, AnImageIndexParameterPlacesTheSpritesHead) {
    const mbtest::GameRunResult r =
        DrivenGame(TwiceSprite(), 3, {Held("image_index", 18, 1)}).Run(mbtest::GameRunOptions().NoWindow().Frames(6));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(DrivenImages(r), (std::vector<std::string>{"1", "1", "0", "1", "end", "0", "1"}));
}

}  // namespace
