// The demo's front layer sways through its wave filter, with the strength its room record gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Room/Room_Main.h"
#include "Files/Shader/Effects/EffectsManager.h"
#include "demo/DemoBuild.h"
#include "support/FileSandbox.h"
#include "support/GameRun.h"
#include "support/GraphicsFixture.h"

namespace {

#ifdef MB_DEMO_SOURCE
// Plays the built demo for up to 400 frames and, before each frame, copies the name, strength and
// clock of the front layer's effect into locals. The checks after the run therefore see the last
// readings taken.
TEST(DemoWave, TheFrontLayerSwaysThroughItsFilter) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(Demo_Build(mbtest::FileSandbox::Read(MB_DEMO_SOURCE), &image, &error)) << error;
    std::string name;
    double strength = 0;
    int64_t elapsed = 0;
    const mbtest::GameRunResult r = mbtest::RunGame(image, mbtest::GameRunOptions().Frames(400).BeforeFrame([&](int64_t) {
        const CLayer* front = Run_Room != nullptr ? Room_FindLayerByName(Run_Room, "Front") : nullptr;
        // Frames with no room, no such layer or no effect on it are skipped, which keeps earlier
        // readings; if none ever qualifies, the name stays empty and the check for "wave" fails.
        if (front == nullptr || front->effectObject == nullptr) return;
        auto* fx = static_cast<FXObject*>(front->effectObject);
        name = fx->description && fx->description->name ? *fx->description->name : "";
        // A missing member leaves the initial 0, which cannot pass for 6.
        if (RValue* v = Struct_FindMemberByName(fx->host, "g_Strength")) strength = Arg_GetReal(1, v, 0);
        elapsed = static_cast<const FilterHost*>(fx->host)->elapsed;
    }));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(name, "wave");
    EXPECT_EQ(strength, 6.0);
    EXPECT_GT(elapsed, 0) << "the filter's clock runs while the room is shown";
    // The readings above come from the effect's object alone, so build complaints are sought in
    // the game's output.
    for (const std::string& line : r.lines) EXPECT_EQ(line.find("does not build"), std::string::npos) << line;
}
#endif

}  // namespace
