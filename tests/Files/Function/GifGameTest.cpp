// Animated GIFs that a game records from a surface, read back by Python's imaging library: the
// frames, their size and delay, and their colours against what was drawn; and the refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/CallTable.h"
#include "support/GraphicsFixture.h"
#include "support/ScriptGame.h"
#include "PythonReference.h"

namespace {

using calltable::N;
using calltable::S;
using calltable::V;

// Fills the surface with one colour.
void Clear(mbtest::Script& s, double colour) {
    // The target is put back straight after the clear, so the later gif_add_surface call reads a
    // finished surface and not the one being drawn to. Colours carry red in the low byte: 0x40C020
    // is red 0x20, green 0xC0, blue 0x40.
    s.Call("", "surface_set_target", {V("s")})
        .Call("", "draw_clear", {N(colour)})
        .Call("", "surface_reset_target", {});
}

// Prints one header line, then eight integers per frame: index, duration, and the RGB of the first
// and last pixels of a 40 by 30 image. The conversion to RGB matters because a palette image would
// give an index per pixel. Without the library it prints one marker line and exits with 0, which
// lets the test skip.
const char kReader[] = R"(
import sys
try:
    from PIL import Image
except ImportError:
    print('no PIL')
    sys.exit(0)
path = sys.stdin.readline().strip()
im = Image.open(path)
print(im.format, im.size[0], im.size[1], im.info.get('version', b'').decode(), im.n_frames, im.info.get('loop'))
for i in range(im.n_frames):
    im.seek(i)
    rgb = im.convert('RGB')
    print(i, im.info.get('duration'), *rgb.getpixel((0, 0)), *rgb.getpixel((39, 29)))
)";

TEST(GifGame, FramesComeBackWithTheirSizeDelayAndColours) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mbgif.XXXXXX";
    const std::string home = mkdtemp(pattern);
    mbtest::ScriptGame game;
    mbtest::Script& s = game.Create();
    s.Call("s", "surface_create", {N(40), N(30)}).Call("g", "gif_open", {N(40), N(30)});
    Clear(s, 0x0000FF);  // red
    s.Call("r0", "gif_add_surface", {V("g"), V("s"), N(5), N(0), N(0), N(0)});  // the fixed palette
    Clear(s, 0xFF0000);  // blue
    s.Call("r1", "gif_add_surface", {V("g"), V("s"), N(7)});                    // quantised, default
    Clear(s, 0x40C020);  // a green
    s.Call("r2", "gif_add_surface", {V("g"), V("s"), N(12), N(0), N(0), N(3)}); // quantised, best
    // Offsets past the surface: quantised black of an empty image.
    s.Call("r3", "gif_add_surface", {V("g"), V("s"), N(2), N(100), N(100), N(1)})
        .Call("r4", "gif_save", {V("g"), S("anim.gif")})
        .Call("again", "gif_save", {V("g"), S("other.gif")})
        .Call("", "show_debug_message", {S("> {0} {1} {2} {3} {4} {5}"), V("r0"), V("r1"), V("r2"), V("r3"), V("r4"),
                                          V("again")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().DataHome(home));
    // Each frame and the first save answer 0. The second save of the same handle answers -1,
    // because saving ends the recording. This is an ASSERT since everything below reads the saved
    // file.
    ASSERT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 0 0 0 0 0 -1"}));
    std::string file;
    // The game chooses its own folder below the data home, so the file is looked for by name at
    // any depth.
    for (const auto& e : std::filesystem::recursive_directory_iterator(home))
        if (e.path().filename() == "anim.gif") file = e.path();
    ASSERT_FALSE(file.empty());
    // The system's own Python carries the Debian package of the imaging library.
    const std::vector<std::string> lines = fntest::RunPython(kReader, file + "\n", "PATH=/usr/bin:$PATH");
    if (lines.size() == 1 && lines[0] == "no PIL") GTEST_SKIP() << "python3-pil is not installed";
    // One header line and four frame lines; checked before the lines are indexed.
    ASSERT_EQ(lines.size(), 5u);
    // The last two fields are the frame count, 4, and the loop count, where 0 means repeat for
    // ever.
    EXPECT_EQ(lines[0], "GIF 40 30 GIF89a 4 0");
    // The fixed palette's red is entry 224 exactly.
    EXPECT_EQ(lines[1], "0 50 239 15 31 239 15 31");
    // Checks a quantised frame with a tolerance of 4 per channel, as quantising may shift a colour
    // slightly. GIF delays are in hundredths of a second and the library reports milliseconds, so
    // the 7 passed for frame 1 is expected as 70. A failed ASSERT leaves only this lambda, and the
    // test goes on to the next frame.
    auto near = [](const std::string& line, int frame, int delay, int red, int green, int blue) {
        int f = -1, d = -1, c[6] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d %d %d %d %d %d", &f, &d, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]),
                  8)
            << line;
        EXPECT_EQ(f, frame);
        EXPECT_EQ(d, delay);
        // k is 0 for the first pixel and 3 for the last, so both corners must hold the one colour.
        for (int k = 0; k < 6; k += 3) {
            EXPECT_NEAR(c[k], red, 4) << line;
            EXPECT_NEAR(c[k + 1], green, 4) << line;
            EXPECT_NEAR(c[k + 2], blue, 4) << line;
        }
    };
    near(lines[2], 1, 70, 0, 0, 255);
    near(lines[3], 2, 120, 0x20, 0xC0, 0x40);
    near(lines[4], 3, 20, 0, 0, 0);
    std::filesystem::remove_all(home);
}

TEST(GifGame, AnEmptyGifIsAHeaderTableAndTrailer) {
    // A row is the variable for the result, the function, its arguments and, where given, the
    // expected result. The 782 bytes are signature, screen descriptor, 256 colours of 3 bytes, and
    // trailer. Byte 10 holds the flags: 247 is 0xF7, whose top bit announces the colour table and
    // whose low three bits give it 256 entries. Byte 781 is the closing semicolon. Gif "h" stays
    // open throughout, so the final gif_open can get 0 only by reusing the handle that "g" gave
    // up.
    const std::vector<calltable::Call> calls = {
        {"g", "gif_open", {N(64), N(64), N(0xFFFFFF)}},
        {"h", "gif_open", {N(8), N(8)}},
        {"b", "gif_save_buffer", {V("g")}},
        {"", "buffer_tell", {V("b")}, "782"},  // 6 + 7 + 768 + 1
        {"", "buffer_peek", {V("b"), N(4), N(1)}, "55"},  // '7' of GIF87a
        {"", "buffer_peek", {V("b"), N(10), N(1)}, "247"},
        {"", "buffer_peek", {V("b"), N(11), N(1)}, "255"},  // white: the last entry
        {"", "buffer_peek", {V("b"), N(781), N(1)}, "59"},
        {"", "gif_save_buffer", {V("g")}, "-1"},
        {"", "gif_add_surface", {V("g"), N(0), N(1)}, "-1"},
        // The freed handle is the first one free again.
        {"", "gif_open", {N(8), N(8)}, "0"},
        {"", "gif_save_buffer", {N(99)}, "-1"},
        {"", "gif_save", {N(-1), S("x.gif")}, "-1"},
    };
    mbtest::ScriptGame game;
    // The same table both writes the script and checks its results, so a row added above needs no
    // change here. No window is needed, as the one gif_add_surface call names a gif already freed.
    calltable::Append(game.Create(), calls);
    calltable::Check(game.Run(mbtest::GameRunOptions().NoWindow()), calls);
}

TEST(GifGame, SizesAndSmallQuantisedFramesAreRefused) {
    // The last row has both sides within 65535, but their product, 4294836225, is far above
    // 268435456, so the area needs its own test after the sides.
    const struct {
        const char* what;
        std::vector<mbtest::ScriptArg> args;
        std::string report;
    } opens[] = {
        {"one argument", {N(10)}, "gif_open: must specify dimensions for gif"},
        {"too wide", {N(70000), N(10)}, "gif_open: a gif is 1 to 65535 pixels"},
        {"zero high", {N(10), N(0)}, "gif_open: a gif is 1 to 65535 pixels"},
        {"too large an area", {N(65535), N(65535)},
         "gif_open: a gif of 65535 by 65535 pixels is larger than the 268435456 pixels a gif may hold"},
    };
    for (const auto& c : opens) {
        // A fresh game per row keeps one row's report from satisfying the next.
        mbtest::ScriptGame game;
        game.Create().Call("g", "gif_open", c.args);
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
        // The report counts whether it reached the log or an error dialog.
        bool seen = r.Logged(c.report);
        for (const std::string& d : r.dialogs) seen = seen || d.find(c.report) != std::string::npos;
        EXPECT_TRUE(seen) << c.what;
    }
    // The rows above run without a window, so they are still tested on a machine where the rest is
    // skipped.
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    mbtest::ScriptGame game;
    // The opening of a small gif succeeds, as the 8 by 8 ones above show; the refusal comes when a
    // quantised frame is added.
    game.Create()
        .Call("s", "surface_create", {N(16), N(16)})
        .Call("g", "gif_open", {N(16), N(16)})
        .Call("", "gif_add_surface", {V("g"), V("s"), N(1)});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions());
    bool seen = r.Logged("Gif too small");
    for (const std::string& d : r.dialogs) seen = seen || d.find("Gif too small") != std::string::npos;
    EXPECT_TRUE(seen);
}

}  // namespace
