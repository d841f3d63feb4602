// The demo saves on S and loads on L: a save made late in one run, loaded early in the next,
// brings the main room back as it was, so that its two seconds of steps run out sooner.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files/IO/IO_Main.h"
#include "demo/DemoBuild.h"
#include "support/FileSandbox.h"
#include "support/GameRun.h"

namespace {

#ifdef MB_DEMO_SOURCE
struct Played {
    mbtest::GameRunResult result;
    int64_t lastFrame = 0;
};

// Plays the demo, holding the key down for one frame from the given frame on.
Played Play(const std::vector<uint8_t>& image, const std::string& dataHome, int32_t key, int64_t at) {
    Played p;
    p.result = mbtest::RunGame(image, mbtest::GameRunOptions().Frames(400).NoWindow().DataHome(dataHome).BeforeFrame(
                                          [&](int64_t frame) {
                                              p.lastFrame = frame;
                                              if (frame == at) IO_KeyDownMessage(key, false);
                                              if (frame == at + 1) IO_KeyUpMessage(key);
                                          }));
    return p;
}

bool Said(const mbtest::GameRunResult& r, const std::string& text) {
    return std::find(r.lines.begin(), r.lines.end(), text) != r.lines.end();
}

TEST(DemoSave, ASaveOfOneRunIsLoadedByTheNext) {
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(Demo_Build(mbtest::FileSandbox::Read(MB_DEMO_SOURCE), &image, &error)) << error;
    mbtest::FileSandbox box;
    const std::string home = box.root + "/data";
    const Played first = Play(image, home, 'S', 150);
    ASSERT_EQ(first.result.exitCode, 0);
    EXPECT_TRUE(Said(first.result, "Saved the game to demo.sav: 1")) << ::testing::PrintToString(first.result.lines);
    const Played second = Play(image, home, 'L', 80);
    ASSERT_EQ(second.result.exitCode, 0);
    EXPECT_TRUE(Said(second.result, "Loading the game from demo.sav: 1"));
    EXPECT_TRUE(Said(second.result, "Two seconds of steps: the demo ends"));
    // The loaded room had counted most of its steps already.
    EXPECT_LT(second.lastFrame + 40, first.lastFrame) << second.lastFrame << " vs " << first.lastFrame;
}
#endif

}  // namespace
