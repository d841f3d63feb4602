// The video built-ins as a game meets them: the events "video_start" and "video_end", the
// controls while a clip plays, the frame copied into a surface, and the names that are refused.
// The clips are made at test time with the ffmpeg tool; the tests skip when it is missing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Files/Graphics/Graphics_Video.h"
#include "support/CallTable.h"
#include "support/LoadProof.h"
#include "support/ScriptGame.h"
#include "support/VideoClips.h"

namespace {

using mbtest::N;
using mbtest::S;
using mbtest::V;

// The game's clock moves a frame's time at once; a little real time a frame lets the playback
// thread keep up with it.
void Breathe(int64_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

// Waits (real time, with a limit for liveness only) for the playback thread to act on a command.
bool WaitFor(const std::function<bool()>& done) { return mbtest::WaitUntil(done); }

// Breathes, and before the first frame waits for the video the game opened to be playing: the
// first video loads FFmpeg, which can take a while on a busy machine.
void StartThenBreathe(int64_t frame) {
    if (frame == 0) WaitFor([] { return Video_GetStatus() == 2; });
    Breathe(frame);
}

// Each video event's type as "> <type>".
void ShowVideoEvents(mbtest::ScriptGame& game) {
    game.On(7, kVideoAsyncEvent)
        .Read("m", "async_load")
        .Call("t", "ds_map_find_value", {V("m"), S("type")})
        .Show(V("t"));
}

TEST(VideoGame, PlaysToTheEndWithStartAndEndEvents) {
    std::string why;
    const std::string clip = mbtest::VideoClip("bars", 32, 16, 10, 1.0, &why);
    if (clip.empty()) GTEST_SKIP() << why;
    mbtest::ScriptGame game;
    game.Create().Call("", "video_open", {S("clip.mp4")});
    ShowVideoEvents(game);
    const mbtest::GameRunResult r =
        game.Run(mbtest::GameRunOptions().NoWindow().Frames(150).File("clip.mp4", mbtest::FileBytes(clip)).BeforeFrame(StartThenBreathe));
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> video_start", "> video_end"}));
}

TEST(VideoGame, ALoopingVideoStartsAgainAndNeverEndsByItself) {
    std::string why;
    const std::string clip = mbtest::VideoClip("bars", 32, 16, 10, 0.5, &why);
    if (clip.empty()) GTEST_SKIP() << why;
    mbtest::ScriptGame game;
    game.Create()
        .Call("", "video_open", {S("loop.mp4")})
        .Call("", "video_enable_loop", {N(1)})
        .Call("l", "video_is_looping")
        .Show(V("l"));
    ShowVideoEvents(game);
    const mbtest::GameRunResult r =
        game.Run(mbtest::GameRunOptions().NoWindow().Frames(150).File("loop.mp4", mbtest::FileBytes(clip)).BeforeFrame(StartThenBreathe));
    // Two starts at least: the first and one loop. More need the decoder to keep up in real time,
    // which a busy machine does not promise.
    const std::vector<std::string> shown = r.DebugMessages();
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[0], "> 1");
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], "> video_start") << i;
}

// Pause holds the clock, resume and seek start playback again (each with "video_start"), and
// close ends it through "video_end"; a second open while one plays is refused.
TEST(VideoGame, PauseResumeSeekAndClose) {
    std::string why;
    const std::string clip = mbtest::VideoClip("bars", 32, 16, 10, 3.0, &why);
    if (clip.empty()) GTEST_SKIP() << why;
    mbtest::ScriptGame game;
    game.Create()
        .Call("", "video_open", {S("clip.mp4")})
        .Call("", "video_open", {S("clip.mp4")})
        .Call("d", "video_get_duration")
        .Call("f", "video_get_format")
        .Call("v", "video_get_volume")
        .ShowAll({V("d"), V("f"), V("v")});
    ShowVideoEvents(game);
    std::vector<std::string> failures;
    double held = -1;
    // The clock runs in real time: no position reads more than the real time since its start,
    // give or take the two frames (of a tenth of a second) that a seek or a pause may round to.
    constexpr double kSlack = 200;
    using Clock = std::chrono::steady_clock;
    const auto msSince = [](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    };
    const Clock::time_point begun = Clock::now();
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
    };
    auto control = [&](int64_t frame) {
        Breathe(frame);
        switch (frame) {
            case 10:
                check(WaitFor([] { return Video_GetStatus() == 2; }), "playing by frame 10");
                Video_Pause();
                check(WaitFor([] { return Video_GetStatus() == 3; }), "paused");
                held = Video_GetPosition();
                check(held > 0 && held <= msSince(begun) + kSlack, "a paused position inside the time played");
                break;
            case 30:
                check(Video_GetPosition() == held, "the position holds while paused");
                Video_Resume();
                check(WaitFor([] { return Video_GetStatus() == 2; }), "playing again");
                break;
            case 35:
                check(Video_GetPosition() > held, "the clock runs after resume");
                break;
            case 40: {
                const Clock::time_point asked = Clock::now();
                Video_SeekTo(2500);
                double at = 0;
                check(WaitFor([&] { return (at = Video_GetPosition()) >= 2500; }), "the clock is at the seek target");
                check(at <= 2500 + kSlack + msSince(asked), "the clock starts from the seek target");
                break;
            }
            case 45:
                Video_RequestClose();
                check(Video_GetState() == kVideo_StopRequested, "close asked");
                break;
            default: break;
        }
    };
    const mbtest::GameRunResult r =
        game.Run(mbtest::GameRunOptions().NoWindow().Frames(60).File("clip.mp4", mbtest::FileBytes(clip)).BeforeFrame(control));
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_TRUE(r.Logged("Please close video player before attempting to play a new one"));
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 3000 0 1", "> video_start", "> video_start",
                                                           "> video_start", "> video_end"}));
}

// video_draw makes a surface of the frame's size and copies the latest frame into it.
TEST(VideoGame, DrawCopiesTheFrameIntoASurface) {
    std::string why;
    const std::string clip = mbtest::VideoClip("bars", 32, 16, 10, 3.0, &why);
    if (clip.empty()) GTEST_SKIP() << why;
    mbtest::ScriptGame game;
    game.Create()
        .Call("", "video_open", {S("clip.mp4")})
        .Call("first", "video_draw")
        .Call("fs", "array_get", {V("first"), N(0)})
        .Show(V("fs"));
    game.Step()
        .Call("d", "video_draw")
        .Call("st", "array_get", {V("d"), N(0)})
        .Call("sf", "array_get", {V("d"), N(1)});
    game.On(7, 3)
        .Call("w", "surface_get_width", {V("sf")})
        .Call("h", "surface_get_height", {V("sf")})
        .Call("top", "surface_getpixel", {V("sf"), N(3), N(2)})
        .Call("bottom", "surface_getpixel", {V("sf"), N(30), N(14)})
        .ShowAll({V("st"), V("w"), V("h")})
        .Show(V("top"))
        .Show(V("bottom"));
    auto control = [](int64_t frame) {
        Breathe(frame);
        // However long the decoder takes to start, a frame is there well before the last step.
        if (frame == 30) WaitFor([] { return Video_HasFrame(); });
    };
    const mbtest::GameRunResult r =
        game.Run(mbtest::GameRunOptions().Frames(60).File("clip.mp4", mbtest::FileBytes(clip)).BeforeFrame(control));
    const std::vector<std::string> shown = r.DebugMessages();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0], "> -1");  // nothing decoded yet
    EXPECT_EQ(shown[1], "> 0 32 16");
    const long top = std::strtol(shown[2].c_str() + 2, nullptr, 10);
    const long bottom = std::strtol(shown[3].c_str() + 2, nullptr, 10);
    EXPECT_GE(top & 0xFF, 252);  // red in the low byte
    EXPECT_LE(top >> 8, 3);
    EXPECT_GE(bottom >> 16, 252);  // blue in the high byte
    EXPECT_LE(bottom & 0xFFFF, 3);
}

// A video's sound plays through the audio engine at the volume the game sets; a video without
// sound keeps the request pending and reads 1.
TEST(VideoGame, VolumeReachesTheSoundOfAVideoThatHasOne) {
    std::string why;
    const std::string tone = mbtest::VideoClip("tone", 64, 48, 10, 1.0, &why);
    const std::string bars = mbtest::VideoClip("bars", 32, 16, 10, 1.0, &why);
    if (tone.empty() || bars.empty()) GTEST_SKIP() << why;
    for (const auto& [clip, expected] : {std::pair{tone, "> 0.50"}, std::pair{bars, "> 1"}}) {
        mbtest::ScriptGame game;
        game.Create()
            .Call("", "video_open", {S("clip.mp4")})
            .Call("", "video_set_volume", {N(0.5)})
            .Call("v", "video_get_volume")
            .Show(V("v"));
        const mbtest::GameRunResult r =
            game.Run(mbtest::GameRunOptions().NoWindow().Frames(5).File("clip.mp4", mbtest::FileBytes(clip)).BeforeFrame(Breathe));
        EXPECT_EQ(r.DebugMessages(), std::vector<std::string>{expected}) << clip;
    }
}

// What the player hands a sound output, remembered.
class RecordedSound final : public VideoSoundOutput {
public:
    bool Open(int32_t r, int32_t c) override {
        rate = r, channels = c;
        return true;
    }
    void Queue(const float*, int32_t frames) override { queued += frames; }
    void Pause() override { ++pauses; }
    void Resume() override { ++resumes; }
    void Flush() override { ++flushes; }
    void SetVolume(float v) override { volume = v; }
    float Volume() override { return volume; }
    void Close() override { ++closes; }

    std::atomic<int32_t> rate{0}, channels{0}, pauses{0}, resumes{0}, flushes{0}, closes{0};
    std::atomic<int64_t> queued{0};
    std::atomic<float> volume{1.0f};
};

// The sound is queued as its frames are decoded, ahead of the clock, and follows pause, resume,
// seek, volume and the end of the run.
TEST(VideoGame, SoundIsQueuedAheadOfThePicturesAndFollowsTheControls) {
    std::string why;
    const std::string clip = mbtest::VideoClip("tone", 64, 48, 10, 3.0, &why);
    if (clip.empty()) GTEST_SKIP() << why;
    RecordedSound sound;
    std::vector<std::string> failures;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures.push_back(what);
    };
    auto control = [&](int64_t frame) {
        Breathe(frame);
        switch (frame) {
            case 1:
                Video_SetSoundOutput(&sound);
                check(Video_Open(clip.c_str()) == 0, "opened");
                break;
            case 20: {
                check(WaitFor([] { return Video_GetStatus() == 2; }), "playing");
                check(sound.rate == 48000 && sound.channels == 2, "float stereo at 48 kHz");
                check(WaitFor([&] { return static_cast<double>(sound.queued.load()) / 48.0 > Video_GetPosition() + 100; }),
                      "sound queued ahead of the clock");
                Video_Pause();
                check(WaitFor([&] { return sound.pauses == 1; }), "sound paused");
                break;
            }
            case 25:
                Video_Resume();
                check(WaitFor([&] { return sound.resumes == 1; }), "sound resumed");
                break;
            case 30:
                Video_SeekTo(1000);
                check(WaitFor([&] { return sound.flushes == 1; }), "sound flushed by the seek");
                Video_SetVolume(0.25);
                check(sound.volume == 0.25f && Video_GetVolume() == 0.25, "volume set on the sound");
                break;
            default: break;
        }
    };
    mbtest::ScriptGame game;
    game.Create().Say("ready");
    game.Run(mbtest::GameRunOptions().NoWindow().Frames(40).BeforeFrame(control));
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(sound.closes, 1) << "the end of the run closes the sound";
}

// Names that are no file of the game or its save area never reach the decoder, and a file that is
// no video frees the player; in every case nothing plays.
TEST(VideoGame, RefusedNamesLeaveNothingPlaying) {
    const std::vector<std::string> names = {
        "http://127.0.0.1:9/clip.mp4", "https://example.com/clip.mp4", "file:///etc/passwd", "/dev/zero",
        "/etc/passwd", "../outside.mp4", "pipe:0", "concat:a.mp4|b.mp4", "missing.mp4", "",
    };
    mbtest::ScriptGame game;
    for (const std::string& name : names) game.Create().Call("", "video_open", {S(name)});
    game.Create()
        .Call("", "video_open", {S("notes.txt")})
        .Call("s", "video_get_status")
        .Call("d", "video_get_duration")
        .Call("v", "video_draw")
        .Call("vs", "array_get", {V("v"), N(0)})
        .ShowAll({V("s"), V("d"), V("vs")});
    const mbtest::GameRunResult r =
        game.Run(mbtest::GameRunOptions().NoWindow().Frames(2).File("notes.txt", "not a video\n"));
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 0 0 -1"}));
    size_t refused = 0;
    for (const std::string& line : r.lines) refused += line.find("is not a file of the game or its save area") != std::string::npos;
    EXPECT_EQ(refused, names.size());
    EXPECT_TRUE(r.Logged("Video file"));
    EXPECT_TRUE(r.Logged("Video player being freed"));
}

}  // namespace
