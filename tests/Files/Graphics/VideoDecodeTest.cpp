// Video files decoded by the host layer: pixels in place and in colour, frame times, seeking, and
// the files it must refuse to read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Host/Video/Host_Video.h"
#include "support/VideoClips.h"

namespace {

struct Rgba {
    int r, g, b, a;
};

Rgba PixelAt(const std::vector<uint8_t>& frame, int width, int x, int y) {
    const uint8_t* p = frame.data() + (static_cast<size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

void ExpectNear(const Rgba& got, const Rgba& want, const char* where) {
    EXPECT_NEAR(got.r, want.r, 3) << where;
    EXPECT_NEAR(got.g, want.g, 3) << where;
    EXPECT_NEAR(got.b, want.b, 3) << where;
    EXPECT_EQ(got.a, 255) << where;
}

TEST(VideoDecode, BarsComeBackInPlaceAndColourWithTheirTimes) {
    std::string why;
    const std::string clip = mbtest::VideoClip("bars", 32, 16, 10, 1.0, &why);
    if (clip.empty()) GTEST_SKIP() << why;
    std::unique_ptr<HostVideo> video = Host_Video_Open(clip.c_str(), &why);
    ASSERT_NE(video, nullptr) << why;
    const HostVideoInfo& info = video->Info();
    EXPECT_EQ(info.width, 32);
    EXPECT_EQ(info.height, 16);
    EXPECT_NEAR(static_cast<double>(info.duration), 10000000.0, 200000.0);
    EXPECT_TRUE(info.seekable);
    EXPECT_FALSE(info.hasAudio);

    std::vector<uint8_t> frame(32 * 16 * 4, 0);
    std::vector<int64_t> times;
    int64_t t = -1;
    while (video->NextFrame(frame.data(), &t)) {
        times.push_back(t);
        // Red on top, blue below: rows are neither flipped nor the channels swapped.
        ExpectNear(PixelAt(frame, 32, 0, 0), {255, 0, 0, 255}, "top left");
        ExpectNear(PixelAt(frame, 32, 31, 7), {255, 0, 0, 255}, "last red row");
        ExpectNear(PixelAt(frame, 32, 0, 8), {0, 0, 255, 255}, "first blue row");
        ExpectNear(PixelAt(frame, 32, 31, 15), {0, 0, 255, 255}, "bottom right");
    }
    EXPECT_FALSE(video->Failed());
    std::vector<int64_t> expected;
    for (int i = 0; i < 10; ++i) expected.push_back(i * 1000000LL);
    EXPECT_EQ(times, expected);
}

TEST(VideoDecode, SeekLandsOnTheFrameOfThatTime) {
    std::string why;
    const std::string clip = mbtest::VideoClip("bars", 32, 16, 10, 1.0, &why);
    if (clip.empty()) GTEST_SKIP() << why;
    std::unique_ptr<HostVideo> video = Host_Video_Open(clip.c_str(), &why);
    ASSERT_NE(video, nullptr) << why;
    std::vector<uint8_t> frame(32 * 16 * 4);
    int64_t t = -1;
    // Forwards past key frames, backwards, and back to the start after the end was reached.
    for (int64_t target : {7000000LL, 3000000LL, 9000000LL}) {
        ASSERT_TRUE(video->Seek(target));
        ASSERT_TRUE(video->NextFrame(frame.data(), &t));
        EXPECT_EQ(t, target);
        ExpectNear(PixelAt(frame, 32, 0, 0), {255, 0, 0, 255}, "after a seek");
    }
    while (video->NextFrame(nullptr, &t)) {
    }
    ASSERT_TRUE(video->Seek(0));
    ASSERT_TRUE(video->NextFrame(frame.data(), &t));
    EXPECT_EQ(t, 0);
}

// The sound comes out as float stereo at the player's rate, as long as the clip and at the
// strength it was made with; a seek drops what was decoded before it.
TEST(VideoDecode, SoundIsResampledToFloatStereoAlongWithTheFrames) {
    std::string why;
    const std::string clip = mbtest::VideoClip("tone", 64, 48, 10, 1.0, &why);
    if (clip.empty()) GTEST_SKIP() << why;
    std::unique_ptr<HostVideo> video = Host_Video_Open(clip.c_str(), &why);
    ASSERT_NE(video, nullptr) << why;
    ASSERT_TRUE(video->Info().hasAudio);
    std::vector<float> sound;
    int64_t t = 0;
    int frames = 0;
    while (video->NextFrame(nullptr, &t)) {
        ++frames;
        video->TakeAudio(&sound);
    }
    video->TakeAudio(&sound);
    EXPECT_EQ(frames, 10);
    ASSERT_EQ(sound.size() % kHostVideoSoundChannels, 0u);
    const double seconds = static_cast<double>(sound.size() / kHostVideoSoundChannels) / kHostVideoSoundRate;
    EXPECT_NEAR(seconds, 1.0, 0.1);
    float peak = 0;
    for (size_t i = kHostVideoSoundRate / 10 * 2; i < sound.size() / 2; i += 2) {
        peak = std::max(peak, std::abs(sound[i]));
        EXPECT_NEAR(sound[i], sound[i + 1], 1e-6f) << "a mono tone is the same on both sides";
    }
    // The half-strength mono tone reaches each side at -3 dB, as a centre channel does.
    EXPECT_NEAR(peak, 0.5f * 0.7071f, 0.03f);

    ASSERT_TRUE(video->Seek(5000000));
    std::vector<float> after;
    video->TakeAudio(&after);
    EXPECT_TRUE(after.empty());
    ASSERT_TRUE(video->NextFrame(nullptr, &t));
    video->TakeAudio(&after);
    EXPECT_LT(after.size() / kHostVideoSoundChannels, static_cast<size_t>(kHostVideoSoundRate / 2 + 4800));
}

// Names and files that would reach beyond the one local file: other protocols, playlists and
// lists of files that name other files, devices, and files that are no video at all.
TEST(VideoDecode, RefusesWhatIsNotAPlainLocalVideoFile) {
    std::string why;
    const std::string clip = mbtest::VideoClip("bars", 32, 16, 10, 1.0, &why);
    if (clip.empty()) GTEST_SKIP() << why;
    const std::filesystem::path folder = std::filesystem::path(clip).parent_path();
    const std::string playlist = (folder / "list.m3u8").string();
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile:" << clip
                            << "\n#EXTINF:1,\nhttp://127.0.0.1:9/x.ts\n#EXT-X-ENDLIST\n";
    const std::string concat = (folder / "list.ffconcat").string();
    std::ofstream(concat) << "ffconcat version 1.0\nfile '" << clip << "'\n";
    const std::string text = (folder / "notes.txt").string();
    std::ofstream(text) << "not a video\n";

    const std::vector<std::string> refused = {
        "",
        (folder / "missing.mp4").string(),
        playlist,
        concat,
        text,
        "/dev/zero",
        "http://127.0.0.1:9/clip.mp4",
        "concat:" + clip + "|" + clip,
        "pipe:0",
    };
    for (const std::string& name : refused) {
        std::string reason;
        EXPECT_EQ(Host_Video_Open(name.c_str(), &reason), nullptr) << name;
        EXPECT_FALSE(reason.empty()) << name;
    }
    EXPECT_EQ(Host_Video_Open(nullptr, &why), nullptr);
    EXPECT_NE(Host_Video_Open(clip.c_str(), &why), nullptr) << why;
}

}  // namespace
