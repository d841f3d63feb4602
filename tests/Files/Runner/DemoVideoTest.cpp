// The demo's greeter plays the intro clip that the demo's build makes beside the game (here the
// same kind of clip, made by the same script), drawn below and right of it in the intro room.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Files/Graphics/Graphics_Video.h"
#include "Host/Gpu/Host_Gpu.h"
#include "demo/DemoBuild.h"
#include "support/FileSandbox.h"
#include "support/GameRun.h"
#include "support/GraphicsFixture.h"
#include "support/LoadProof.h"
#include "support/VideoClips.h"

namespace {

#ifdef MB_DEMO_SOURCE
TEST(DemoVideo, TheIntroClipShowsInTheIntroRoom) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    std::string why;
    const std::string clip = mbtest::VideoClip("pattern", 160, 90, 30, 1.0, &why);
    if (clip.empty()) GTEST_SKIP() << why;
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(Demo_Build(mbtest::FileSandbox::Read(MB_DEMO_SOURCE), &image, &error)) << error;
    // Colours seen across the clip's place (240..400, 200..290) and beside it.
    std::vector<uint32_t> inside, outside;
    auto pixel = [](int32_t x, int32_t y) {
        uint8_t p[4] = {0, 0, 0, 0};
        Host_Gpu().ReadTexture(0, x, y, 1, 1, p);
        return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16;
    };
    const mbtest::GameRunResult r = mbtest::RunGame(
        image, mbtest::GameRunOptions().Frames(40).File("intro.mp4", mbtest::FileBytes(clip)).BeforeFrame([&](int64_t frame) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // The first video opened loads FFmpeg, which can take a while on a busy machine: the
            // game's clock waits for the first frame.
            if (frame == 30) mbtest::WaitUntil([] { return Video_HasFrame(); });
            if (frame != 35) return;
            for (int32_t x = 250; x < 400; x += 30) inside.push_back(pixel(x, 245));
            outside = {pixel(230, 245), pixel(410, 245), pixel(320, 300)};
        }));
    EXPECT_FALSE(r.Logged("video_open:")) << "the clip was found";
    const uint32_t room = 0x402010;
    EXPECT_EQ(outside, (std::vector<uint32_t>{room, room, room}));
    ASSERT_EQ(inside.size(), 5u);
    size_t covered = 0;
    for (uint32_t c : inside) covered += c != room;
    EXPECT_EQ(covered, inside.size()) << "the clip covers its place";
    EXPECT_NE(inside[0], inside[4]) << "the test pattern is not one colour";
}
#endif

}  // namespace
