// The demo's walker follows its loop: it starts on it and comes round to the loop's start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/DemoBuild.h"
#include "support/FileSandbox.h"
#include "support/GameRun.h"

namespace {

#ifdef MB_DEMO_SOURCE
TEST(DemoWalker, GoesRoundItsLoop) {
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(Demo_Build(mbtest::FileSandbox::Read(MB_DEMO_SOURCE), &image, &error)) << error;
    const mbtest::GameRunResult r = mbtest::RunGame(image, mbtest::GameRunOptions().Frames(400).NoWindow());
    std::vector<std::string> said;
    for (const std::string& line : r.lines)
        if (line.rfind("Walker", 0) == 0) said.push_back(line);
    // Each lap ends on the loop's first computed point: the curve from the middle of the top edge
    // (510, 110) round the corner (580, 110) towards (580, 170), at a sixteenth of its way.
    EXPECT_EQ(said, (std::vector<std::string>{"Walker starts on its loop", "Walker: lap 1 at 518.48,110.23"}));
}
#endif

}  // namespace
