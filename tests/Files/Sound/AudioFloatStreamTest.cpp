// A stream of float blocks on the playback library (a video's sound): blocks play in order, a
// stream that ran dry starts again with its next block, and pause, volume and flush silence it.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Sound/Engine/Audio_Stream.h"
#include "XQALFixture.h"

namespace {

using AudioFloatStreamTest = XQALEngineTest;

constexpr int32_t kBlock = 1600;  // frames the null device mixes a block

std::vector<float> Constant(float value) { return std::vector<float>(kBlock * 2, value); }

// The left sample of each output frame of the last render.
struct Heard {
    float first = 0, last = 0, loudest = 0;
};
Heard Listen(BlockRecorder& sink) {
    Heard h;
    if (sink.f32.size() >= 2) {
        h.first = sink.f32[0];
        h.last = sink.f32[sink.f32.size() - 2];
    }
    for (size_t i = 0; i < sink.f32.size(); i += 2) h.loudest = std::max(h.loudest, std::abs(sink.f32[i]));
    sink.f32.clear();
    return h;
}

TEST_F(AudioFloatStreamTest, BlocksPlayInOrderAndPauseVolumeAndFlushSilenceThem) {
    Open(2, 4);
    AudioStream stream;
    ASSERT_TRUE(stream.Open(48000, 2));
    const std::vector<float> up = Constant(0.25f), down = Constant(-0.5f);
    stream.Queue(up.data(), kBlock);
    stream.Queue(down.data(), kBlock);
    Render(1);
    Heard h = Listen(sink);
    EXPECT_GT(h.first, 0.1f);
    EXPECT_GT(h.last, 0.1f);
    Render(1);
    h = Listen(sink);
    EXPECT_LT(h.first, -0.2f);
    Render(1);
    EXPECT_EQ(Listen(sink).loudest, 0.0f) << "ran dry";

    stream.Queue(up.data(), kBlock);
    Render(1);
    EXPECT_GT(Listen(sink).first, 0.1f) << "a dry stream starts again with its next block";

    stream.Pause();
    stream.Queue(down.data(), kBlock);
    Render(1);
    EXPECT_EQ(Listen(sink).loudest, 0.0f) << "paused";
    stream.Resume();
    Render(1);
    EXPECT_LT(Listen(sink).first, -0.2f) << "resumed where it was";

    stream.Queue(up.data(), kBlock);
    stream.Queue(up.data(), kBlock);
    stream.SetVolume(0.0f);
    EXPECT_EQ(stream.Volume(), 0.0f);
    Render(2);  // the first block ramps down to the new gain
    EXPECT_EQ(Listen(sink).last, 0.0f);
    stream.SetVolume(1.0f);

    stream.Queue(up.data(), kBlock);
    stream.Flush();
    Render(1);
    EXPECT_EQ(Listen(sink).loudest, 0.0f) << "flushed";
    stream.Close();
    stream.Close();
    stream.Queue(up.data(), kBlock);  // after closing: nothing, and no harm
}

TEST_F(AudioFloatStreamTest, WithoutThePlaybackLibraryItRefusesAndStaysQuiet) {
    xqalShutdown();
    AudioStream stream;
    EXPECT_FALSE(stream.Open(48000, 2));
    const std::vector<float> up = Constant(0.25f);
    stream.Queue(up.data(), kBlock);
    stream.Pause();
    stream.Resume();
    stream.Flush();
    EXPECT_FALSE(AudioStream().Open(48000, 3)) << "only mono and stereo";
}

}  // namespace
