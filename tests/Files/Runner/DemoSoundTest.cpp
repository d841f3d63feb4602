// The demo as the device hears it: the real executable plays it to SDL's disk driver, whose file
// holds every block mixed (32-bit float stereo at 48 kHz).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "demo/DemoBuild.h"
#include "support/FileSandbox.h"

namespace {

#if defined(MB_DEMO_SOURCE) && defined(MB_RUNNER_EXE)
// The theme, streamed from the Ogg file that the build puts beside the game, is heard on both
// channels alike from the main room on; each chime, thrown left of the listener, makes the left
// channel louder than the right for a moment, and never the right.
TEST(DemoSound, TheThemePlaysAndTheChimesComeFromTheLeft) {
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(Demo_Build(mbtest::FileSandbox::Read(MB_DEMO_SOURCE), &image, &error)) << error;
    mbtest::FileSandbox box;
    const std::string game = box.Game() + "demo.win";
    mbtest::FileSandbox::Write(game, std::string(image.begin(), image.end()));
    mbtest::FileSandbox::Write(box.Game() + "mus_theme.ogg",
                               mbtest::FileSandbox::Read(std::string(MB_DEMO_SOUNDS_DIR) + "/mus_theme.ogg"));
    const std::string heard = box.root + "/heard.raw";
    const std::string log = box.root + "/log.txt";
    const std::string command = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + heard +
                                "' timeout 120 '" + MB_RUNNER_EXE + "' -game '" + game + "' >'" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string output = mbtest::FileSandbox::Read(log);
    EXPECT_EQ(output.find("audio_create_stream"), std::string::npos) << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;

    std::ifstream in(heard, std::ios::binary);
    std::vector<float> left, right;
    float frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
        left.push_back(frame[0]);
        right.push_back(frame[1]);
    }
    // Loudness by eighths of a second.
    const size_t window = 6000;
    int32_t heardWindows = 0, leftLouder = 0, rightLouder = 0, balanced = 0;
    for (size_t start = 0; start + window <= left.size(); start += window) {
        double l = 0, r = 0;
        for (size_t i = start; i < start + window; ++i) {
            l += left[i] * left[i];
            r += right[i] * right[i];
        }
        l = std::sqrt(l / window);
        r = std::sqrt(r / window);
        if (l < 1e-3 && r < 1e-3) continue;
        ++heardWindows;
        if (l > 1.3 * r) ++leftLouder;
        if (r > 1.05 * l) ++rightLouder;
        // Between chimes only the theme plays, heard alike on both sides.
        if (l >= 1e-3 && r >= 1e-3 && l <= 1.05 * r) ++balanced;
    }
    // The main room lasts 2.5 seconds (20 eighths); a chime every half second.
    EXPECT_GE(heardWindows, 16);
    EXPECT_GE(leftLouder, 4);
    EXPECT_EQ(rightLouder, 0);
    EXPECT_GE(balanced, 3);
}
#endif

}  // namespace
