// Shown virtual keys are drawn over the game as white rectangles; hidden ones are not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CallTable.h"
#include "support/GraphicsFixture.h"
#include "support/ScriptGame.h"

namespace {

using calltable::N;
using calltable::V;

TEST(VirtualKeyDrawGame, ShownKeysAreWhiteRectanglesAndHiddenOnesAreNot) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    // The shown key covers x 10 to 39 and y 20 to 34, so it lies in the left half of the 100 by 60
    // frame. The hidden one covers x 60 to 69 in the right half, which lets each half be measured
    // on its own.
    game.Create()
        .Call("k", "virtual_key_add", {N(10), N(20), N(30), N(15), N(65)})
        .Call("", "virtual_key_show", {V("k")})
        .Call("h", "virtual_key_add", {N(60), N(20), N(10), N(10), N(66)});
    game.On(8, 72).Call("", "draw_clear", {N(0)});
    calltable::Box shown, hidden;
    uint32_t colour = 0;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).BeforeFrame([&](int64_t frame) {
        // The picture is read before frame 1, once frame 0 has been drawn. Reading before frame 0
        // would find nothing of the game yet.
        if (frame != 1) return;
        const calltable::Frame f = calltable::ReadFrame(100, 60);
        shown = calltable::InkBox(f, 0, 0, 50, 60, 0);
        hidden = calltable::InkBox(f, 50, 0, 100, 60, 0);
        // The point (20, 25) is well inside the shown key, so its colour is the fill and not an
        // edge.
        colour = f.At(20, 25);
    }));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(shown.left, 10);
    EXPECT_EQ(shown.top, 20);
    EXPECT_EQ(shown.Width(), 30);
    EXPECT_EQ(shown.Height(), 15);
    EXPECT_EQ(colour, 0xFFFFFFu);
    EXPECT_EQ(hidden.count, 0);
}

}  // namespace
