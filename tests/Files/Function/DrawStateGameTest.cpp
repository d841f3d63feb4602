// The drawing state that game code sets and reads in a whole game: the colour it starts drawing
// in, the GPU state built-ins (read back, kept on the state stack and in a ds_map, and seen in
// the frame), and the matrix built-ins (built, multiplied, stacked, and the world matrix moving
// what is drawn).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CallTable.h"
#include "support/GameDataWriter.h"
#include "support/GraphicsFixture.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

// Runs small scripted games and compares what their code reads back, or leaves in the frame, with
// fixed answers. Two tests keep their calls in a table: a row names a variable for the result, a
// built-in, its arguments and, where one is checked, the expected text. calltable::Append puts the
// rows into the Create event and calltable::Check compares them after the run. Rows share one
// game's state, so moving a row changes what later rows read. Tests that need the GPU skip when
// there is no device. The backdrop grey has equal channels, so a change to a single channel stands
// out.
constexpr uint32_t kGrey = 0x404040;

// Reads the colour before any code sets it, once with the options left alone and once with a
// colour constant in them. 0xFF00FF must read as 16711935 and white as 16777215.
TEST(DrawStateGame, DrawingStartsInTheGamesStartingColour) {
    for (const char* given : {"", "0xFF00FF"}) {
        mbtest::ScriptGame game;
        // The lambda copies the pointer, which outlives the loop body because it points at a
        // string literal.
        if (*given)
            game.extraChunks = [given](mbtest::GameDataWriter& w) { w.Options().constants = {{"@@DrawColour", given}}; };
        game.Create().Call("c", "draw_get_colour").Show(V("c"));
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
        // White unless the options name another colour.
        EXPECT_EQ(r.DebugMessages(), std::vector<std::string>{*given ? "> 16711935" : "> 16777215"}) << given;
    }
}

// Every row runs in one Create event, so a getter answers for the setters above it. The stack and
// map rows rely on this: they expect zfunc 3 and anisotropy 4 from earlier rows.
TEST(DrawStateGame, GpuStateIsSetReadStackedAndKeptInAMap) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    // Some answers differ from what was passed. Blend mode 7 falls back to factors 5 and 6 and so
    // reads as mode 0, while separate alpha factors read as -1. Fog colour 0x0000FF returns as
    // 4278190335, which is 0xFF0000FF with the alpha byte filled in. A getter without a stage
    // reads stage 0: after the hand-made map sets "magfilter" to 0 it gives 0, while stage 1 still
    // gives 1. A digit at the end of a map key picks the stage, so "maxaniso2" changes stage 2 and
    // leaves stage 1 at 4.
    const std::vector<calltable::Call> calls = {
        // Blend modes, and their factors.
        {"", "gpu_set_blendmode", {N(1)}, "-1"},
        {"", "gpu_get_blendmode_src", {}, "5"},
        {"", "gpu_get_blendmode_dest", {}, "2"},
        {"", "gpu_get_blendmode", {}, "1"},
        {"", "gpu_set_blendmode", {N(7)}},
        {"", "gpu_get_blendmode_src", {}, "5"},
        {"", "gpu_get_blendmode_dest", {}, "6"},
        {"", "gpu_get_blendmode", {}, "0"},
        {"", "gpu_set_blendmode_ext_sepalpha", {N(5), N(6), N(2), N(2)}},
        {"", "gpu_get_blendmode", {}, "-1"},
        {"", "gpu_set_blendequation", {N(2)}},
        {"", "gpu_get_blendequation", {}, "4"},
        {"", "gpu_set_blendmode", {N(0)}},
        {"", "gpu_set_colorwriteenable", {N(1), N(0), N(1), N(0)}},
        {"", "gpu_get_colourwriteenable", {}, "[ 1,0,1,0 ]"},
        {"", "gpu_set_colorwriteenable", {N(1), N(1), N(1), N(1)}},
        // Fog off keeps the colour and range it had.
        {"", "gpu_set_fog", {N(1), N(0x0000FF), N(10), N(100)}},
        {"", "gpu_get_fog", {}, "[ 1,4278190335,10,100 ]"},
        {"", "gpu_set_fog", {N(0), N(255), N(20), N(30)}},
        {"", "gpu_get_fog", {}, "[ 0,4278190335,10,100 ]"},
        // Samplers: every stage, or one; a stage past 7 is no stage.
        {"", "gpu_set_texfilter", {N(1)}},
        {"", "gpu_set_texfilter_ext", {N(3), N(0)}},
        {"", "gpu_get_texfilter", {}, "1"},
        {"", "gpu_get_tex_filter_ext", {N(3)}, "0"},
        {"", "gpu_set_texfilter_ext", {N(8), N(1)}},
        {"", "gpu_get_tex_filter_ext", {N(8)}, "0"},
        {"", "gpu_set_texrepeat", {N(0)}},
        {"", "gpu_set_texrepeat_ext", {N(2), N(1)}},
        {"", "gpu_get_texrepeat", {}, "0"},
        {"", "gpu_get_tex_repeat_ext", {N(2)}, "1"},
        {"", "gpu_get_tex_repeat_ext", {N(1)}, "0"},
        {"", "gpu_set_tex_min_mip", {N(2.5)}},
        {"", "gpu_get_tex_min_mip", {}, "2.50"},
        {"", "gpu_get_tex_min_mip_ext", {N(7)}, "2.50"},
        {"", "gpu_set_tex_max_mip_ext", {N(4), N(7)}},
        {"", "gpu_get_tex_max_mip_ext", {N(4)}, "7"},
        {"", "gpu_get_tex_max_mip_ext", {N(8)}, "-1"},
        {"", "gpu_set_tex_max_mip", {N(3)}},
        {"", "gpu_get_tex_max_mip", {}, "3"},
        {"", "gpu_set_tex_max_aniso", {N(4)}},
        {"", "gpu_set_tex_max_aniso", {N(17)}},
        {"", "gpu_get_tex_max_aniso", {}, "4"},
        {"", "gpu_set_depth", {N(20000)}},
        {"", "gpu_get_depth", {}, "20000"},
        {"", "gpu_set_depth", {N(0)}},
        // The state stack.
        {"", "gpu_set_zfunc", {N(3)}, "-1"},
        {"", "gpu_push_state", {}},
        {"", "gpu_set_zfunc", {N(7)}},
        {"", "gpu_set_tex_max_aniso", {N(9)}},
        {"", "gpu_get_zfunc", {}, "7"},
        {"", "gpu_pop_state", {}},
        {"", "gpu_get_zfunc", {}, "3"},
        {"", "gpu_get_tex_max_aniso", {}, "4"},
        // The state map: all of it, or what a hand-made map names.
        {"s", "gpu_get_state", {}},
        {"", "ds_map_size", {V("s")}, "98"},
        {"", "ds_map_find_value", {V("s"), S("zfunc")}, "3"},
        {"", "ds_map_find_value", {V("s"), S("mipmip7")}, "2.50"},
        {"", "gpu_set_zfunc", {N(8)}},
        {"", "gpu_set_state", {V("s")}, "-1"},
        {"", "gpu_get_zfunc", {}, "3"},
        {"m", "ds_map_create", {}},
        {"", "ds_map_add", {V("m"), S("maxaniso2"), N(8)}},
        {"", "ds_map_add", {V("m"), S("magfilter"), N(0)}},
        {"", "gpu_set_state", {V("m")}},
        {"", "gpu_get_tex_max_aniso_ext", {N(2)}, "8"},
        {"", "gpu_get_tex_max_aniso_ext", {N(1)}, "4"},
        {"", "gpu_get_texfilter", {}, "0"},
        {"", "gpu_get_tex_filter_ext", {N(1)}, "1"},
    };
    mbtest::ScriptGame game;
    calltable::Append(game.Create(), calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions());
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
    // This comes from the row that passes 17. The value is refused and not clamped, so the next
    // read still gives 4.
    EXPECT_TRUE(r.Logged("gpu_set_tex_max_aniso() - value must be between 1 and 16"));
}

// Draws three separate squares, so that one pixel inside each tests one setting, and a fourth
// pixel at (5, 5) shows the untouched backdrop.
TEST(DrawStateGame, TheFrameShowsTheWriteMaskTheBlendModeAndThePoppedState) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    // The clear sits in a different draw event from the squares. It has to run before them in a
    // frame, or the four pixels would all be grey.
    game.On(8, 72).Call("", "draw_clear", {N(kGrey)});
    // Each setting is put back before the next square, because it would otherwise carry over. With
    // blend mode 1 still on, the green square would come out as 0x40FF40 instead of 0x00FF00. If
    // the pop did not restore the write mask, that square would not be written at all and would
    // stay grey.
    game.On(8, 0)
        .Call("", "draw_set_colour", {N(0xFFFFFF)})
        // Only red and alpha are written.
        .Call("", "gpu_set_colorwriteenable", {N(1), N(0), N(0), N(1)})
        .Call("", "draw_rectangle", {N(10), N(10), N(20), N(20), N(0)})
        .Call("", "gpu_set_colorwriteenable", {N(1), N(1), N(1), N(1)})
        // Added to what lies below.
        .Call("", "gpu_set_blendmode", {N(1)})
        .Call("", "draw_set_colour", {N(0x000080)})
        .Call("", "draw_rectangle", {N(30), N(10), N(40), N(20), N(0)})
        .Call("", "gpu_set_blendmode", {N(0)})
        // A state pushed before a change comes back when popped.
        .Call("", "gpu_push_state")
        .Call("", "gpu_set_colorwriteenable", {N(0), N(0), N(0), N(0)})
        .Call("", "gpu_pop_state")
        .Call("", "draw_set_colour", {N(0x00FF00)})
        .Call("", "draw_rectangle", {N(50), N(10), N(60), N(20), N(0)});
    std::vector<uint32_t> seen;
    // The pixels are read just before frame 1, when an earlier frame has already been drawn; that
    // is why the run asks for two frames.
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).BeforeFrame([&](int64_t frame) {
        if (frame == 1)
            seen = {calltable::FramePixel(15, 15), calltable::FramePixel(35, 15), calltable::FramePixel(55, 15),
                    calltable::FramePixel(5, 5)};
    }));
    EXPECT_EQ(r.exitCode, 0);
    // Red is the low byte. The masked white square replaces only red, turning 0x404040 into
    // 0x4040FF. The added square gives red 0x40 + 0x80 = 0xC0 and leaves green and blue at 0x40.
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x4040FF, 0x4040C0, 0x00FF00, kGrey}));
}

// Matrices print as 16 numbers, row after row, with the translation in the last row. A projection
// that would divide by zero gives the identity, as with width 0 or with near and far both 5. For
// the valid perspective of size 4 by 2 from 1 to 2, the scales are 2*1/4 = 0.5 and 2*1/2 = 1, the
// depth scale is 2/(2-1) = 2 and the depth offset -2.
TEST(DrawStateGame, MatricesAreBuiltMultipliedAndStacked) {
    // The order of products shows in the numbers. With t moving by 1 and s doubling, the origin
    // goes 0, 1, 2 through t then s; the other order would give 1. On the stack, s pushed over t5
    // takes x = 1 to 1*2+5 = 7, not (1+5)*2 = 12. After the pop only t5 is left, giving 6.
    // matrix_stack_set makes the top s by itself, giving 2. A vertex passed with a fourth value of
    // 0 is not translated and comes back with four numbers.
    const std::vector<calltable::Call> calls = {
        {"", "matrix_build", {N(10), N(20), N(30), N(0), N(0), N(0), N(1), N(1), N(1)},
         "[ 1,0,0,0,0,1,0,0,0,0,1,0,10,20,30,1 ]"},
        {"", "matrix_build", {N(0), N(0), N(0), N(0), N(0), N(0), N(2), N(3), N(4)},
         "[ 2,0,0,0,0,3,0,0,0,0,4,0,0,0,0,1 ]"},
        {"", "matrix_build_identity", {}, "[ 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1 ]"},
        {"", "matrix_build_projection_ortho", {N(2), N(4), N(0), N(2)}, "[ 1,0,0,0,0,0.50,0,0,0,0,0.50,0,0,0,0,1 ]"},
        {"", "matrix_build_projection_ortho", {N(0), N(100), N(1), N(10)}, "[ 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1 ]"},
        {"", "matrix_build_projection_perspective", {N(100), N(100), N(5), N(5)},
         "[ 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1 ]"},
        {"", "matrix_build_projection_perspective", {N(4), N(2), N(1), N(2)}, "[ 0.50,0,0,0,0,1,0,0,0,0,2,1,0,0,-2,0 ]"},
        // Points are rows multiplied on the left.
        {"m", "matrix_build", {N(10), N(20), N(30), N(0), N(0), N(0), N(1), N(1), N(1)}},
        {"", "matrix_transform_vertex", {V("m"), N(1), N(2), N(3)}, "[ 11,22,33 ]"},
        {"", "matrix_transform_vertex", {V("m"), N(1), N(2), N(3), N(0)}, "[ 1,2,3,0 ]"},
        {"r", "matrix_build", {N(0), N(0), N(0), N(0), N(0), N(90), N(1), N(1), N(1)}},
        {"", "matrix_transform_vertex", {V("r"), N(1), N(0), N(0)}, "[ -0.00,-1,0 ]"},
        // The first matrix of a product is applied first.
        {"t", "matrix_build", {N(1), N(0), N(0), N(0), N(0), N(0), N(1), N(1), N(1)}},
        {"s", "matrix_build", {N(0), N(0), N(0), N(0), N(0), N(0), N(2), N(2), N(2)}},
        {"ts", "matrix_multiply", {V("t"), V("s")}},
        {"", "matrix_transform_vertex", {V("ts"), N(0), N(0), N(0)}, "[ 2,0,0 ]"},
        // A matrix pushed is applied before those below it.
        {"", "matrix_stack_clear", {}},
        {"", "matrix_stack_is_empty", {}, "1"},
        {"t5", "matrix_build", {N(5), N(0), N(0), N(0), N(0), N(0), N(1), N(1), N(1)}},
        {"", "matrix_stack_push", {V("t5")}},
        {"", "matrix_stack_is_empty", {}, "0"},
        {"", "matrix_stack_push", {V("s")}},
        {"top", "matrix_stack_top", {}},
        {"", "matrix_transform_vertex", {V("top"), N(1), N(0), N(0)}, "[ 7,0,0 ]"},
        {"", "matrix_stack_pop", {}},
        {"top", "matrix_stack_top", {}},
        {"", "matrix_transform_vertex", {V("top"), N(1), N(0), N(0)}, "[ 6,0,0 ]"},
        {"", "matrix_stack_set", {V("s")}},
        {"top", "matrix_stack_top", {}},
        {"", "matrix_transform_vertex", {V("top"), N(1), N(0), N(0)}, "[ 2,0,0 ]"},
        {"", "matrix_stack_pop", {}},
        {"", "matrix_stack_pop", {}},
        {"", "matrix_stack_is_empty", {}, "1"},
        {"", "matrix_stack_top", {}, "[ 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1 ]"},
    };
    mbtest::ScriptGame game;
    calltable::Append(game.Create(), calls);
    // Matrix arithmetic needs no device, so this test runs without a window and has no skip.
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
}

// Draws a square at 10 to 20 under a world matrix that moves by (100, 50). It must land at 110 to
// 120 across and 60 to 70 down, and leave its own coordinates grey.
TEST(DrawStateGame, TheWorldMatrixMovesWhatIsDrawn) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    game.On(8, 72).Call("", "draw_clear", {N(kGrey)});
    // The matrix is read back while still set, then replaced by the identity, since a matrix left
    // in place would go on moving whatever is drawn afterwards.
    game.On(8, 0)
        .Call("", "draw_set_colour", {N(0xFFFFFF)})
        .Call("m", "matrix_build", {N(100), N(50), N(0), N(0), N(0), N(0), N(1), N(1), N(1)})
        .Call("", "matrix_set", {N(2), V("m")})
        .Call("", "draw_rectangle", {N(10), N(10), N(20), N(20), N(0)})
        .Call("w", "matrix_get", {N(2)})
        .Show(V("w"))
        .Call("", "matrix_set", {N(2), V("identity")});
    // Although added last here, the Create event runs before any drawing, so `identity` exists
    // when the draw event needs it.
    game.Create().Call("identity", "matrix_build_identity");
    std::vector<uint32_t> seen;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).BeforeFrame([&](int64_t frame) {
        if (frame == 1) seen = {calltable::FramePixel(115, 65), calltable::FramePixel(15, 15)};
    }));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0xFFFFFF, kGrey}));
    const std::vector<std::string> said = r.DebugMessages();
    // Stops the test here if nothing was logged, since said[0] would then read past the end. The
    // draw event logs once per frame, and only the first message is compared.
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0], "> [ 1,0,0,0,0,1,0,0,0,0,1,0,100,50,0,1 ]");
}

}  // namespace
