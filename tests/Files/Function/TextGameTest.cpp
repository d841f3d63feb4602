// Every form of draw_text in a whole game, read back from the frame: each case draws in a cell of
// its own on black, and the box and colours of its ink are measured against the plain
// draw_text(x, y, "AAA") drawn in the first cell with the default font.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/CallTable.h"
#include "support/GraphicsFixture.h"

namespace {

using calltable::N;
using calltable::S;
using mbtest::ScriptArg;

constexpr double kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;
constexpr int32_t kCellW = 160, kCellH = 120;

// Ink colours summed over the cell.
struct Ink {
    calltable::Box box;
    int64_t red = 0, green = 0, blue = 0;
    // Red and blue summed over the left and the right third of the box.
    int64_t leftRed = 0, leftBlue = 0, rightRed = 0, rightBlue = 0;
};

Ink InkOfCell(const calltable::Frame& frame, int32_t cell) {
    const int32_t x0 = (cell % 4) * kCellW, y0 = (cell / 4) * kCellH;
    Ink ink;
    ink.box = calltable::InkBox(frame, x0, y0, x0 + kCellW, y0 + kCellH, 0);
    if (ink.box.count == 0) return ink;
    const int32_t third = ink.box.Width() / 3;
    for (int32_t y = ink.box.top; y <= ink.box.bottom; ++y)
        for (int32_t x = ink.box.left; x <= ink.box.right; ++x) {
            const uint32_t c = frame.At(x, y);
            const int64_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = c >> 16;
            ink.red += r, ink.green += g, ink.blue += b;
            if (x < ink.box.left + third) ink.leftRed += r, ink.leftBlue += b;
            if (x > ink.box.right - third) ink.rightRed += r, ink.rightBlue += b;
        }
    return ink;
}

struct TextCase {
    std::string name;
    int32_t dy;  // the origin's place in its cell: (20, dy)
    std::vector<ScriptArg> rest;  // the arguments after x and y
};

TEST(TextGame, EveryFormOfDrawTextDrawsWhereItsArgumentsSay) {
    if (!mbtest::GLAvailable()) GTEST_SKIP() << "no OpenGL 3.3 device here";
    const std::vector<ScriptArg> reds = {N(kRed), N(kRed), N(kRed), N(kRed), N(1)};
    const std::vector<ScriptArg> greens = {N(kGreen), N(kGreen), N(kGreen), N(kGreen), N(1)};
    const std::vector<ScriptArg> blues = {N(kBlue), N(kBlue), N(kBlue), N(kBlue), N(1)};
    auto with = [](std::vector<ScriptArg> a, const std::vector<ScriptArg>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<TextCase> cases = {
        {"draw_text", 20, {S("AAA")}},                                                          // 0
        {"draw_text_ext", 20, {S("AAA AAA"), N(30), N(40)}},                                    // 1
        {"draw_text_ext", 20, {S("AAA"), N(-1), N(-1)}},                                        // 2
        {"draw_text_transformed", 20, {S("AAA"), N(2), N(2), N(0)}},                            // 3
        {"draw_text_transformed", 60, {S("AAA"), N(1), N(1), N(90)}},                           // 4
        {"draw_text_ext_transformed", 5, {S("AAA AAA"), N(30), N(40), N(2), N(2), N(0)}},       // 5
        {"draw_text_colour", 20, with({S("AAA")}, reds)},                                       // 6
        {"draw_text_color", 20, with({S("AAA")}, blues)},                                       // 7
        {"draw_text_colour", 20, {S("AAAAAA"), N(kRed), N(kBlue), N(kBlue), N(kRed), N(1)}},    // 8
        {"draw_text_colour", 20, {S("AAA"), N(kRed), N(kRed), N(kRed), N(kRed), N(0)}},         // 9
        {"draw_text_ext_colour", 20, with({S("AAA AAA"), N(30), N(40)}, greens)},               // 10
        {"draw_text_ext_color", 20, with({S("AAA AAA"), N(30), N(40)}, reds)},                  // 11
        {"draw_text_transformed_colour", 20, with({S("AAA"), N(2), N(2), N(0)}, reds)},         // 12
        {"draw_text_transformed_color", 60, with({S("AAA"), N(1), N(1), N(90)}, blues)},        // 13
        {"draw_text_ext_transformed_colour", 5,
         with({S("AAA AAA"), N(30), N(40), N(2), N(2), N(0)}, greens)},                         // 14
        {"draw_text_ext_transformed_color", 20,
         with({S("AAA AAA"), N(30), N(40), N(1), N(1), N(0)}, blues)},                          // 15
    };
    mbtest::ScriptGame game;
    game.On(8, 72).Call("", "draw_clear", {N(0)});
    mbtest::Script& draw = game.On(8, 0).Call("", "draw_set_colour", {N(0xFFFFFF)});
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<ScriptArg> args = {N(static_cast<double>((i % 4) * kCellW + 20)),
                                       N(static_cast<double>((i / 4) * kCellH + cases[i].dy))};
        args.insert(args.end(), cases[i].rest.begin(), cases[i].rest.end());
        draw.Call("", cases[i].name, args);
    }
    std::vector<Ink> ink;
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().Frames(2).BeforeFrame([&](int64_t frame) {
        if (frame != 1) return;
        const calltable::Frame f = calltable::ReadFrame(4 * kCellW, 4 * kCellH);
        for (size_t i = 0; i < cases.size(); ++i) ink.push_back(InkOfCell(f, static_cast<int32_t>(i)));
    }));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(ink.size(), cases.size());
    const calltable::Box plain = ink[0].box;
    ASSERT_GT(plain.count, 0) << "draw_text drew nothing";
    const int32_t w = plain.Width(), h = plain.Height();
    // Where each case's ink lies against its cell's origin (20, dy), and its size.
    auto expectBox = [&](size_t i, int32_t width, int32_t height, int32_t tolerance) {
        const calltable::Box& b = ink[i].box;
        SCOPED_TRACE("case " + std::to_string(i) + " " + cases[i].name);
        ASSERT_GT(b.count, 0);
        EXPECT_LE(std::abs(b.Width() - width), tolerance) << b.Width() << " wide, " << width << " expected";
        EXPECT_LE(std::abs(b.Height() - height), tolerance) << b.Height() << " high, " << height << " expected";
    };
    auto origin = [&](size_t i) {
        return std::pair<int32_t, int32_t>{static_cast<int32_t>((i % 4) * kCellW + 20),
                                           static_cast<int32_t>((i / 4) * kCellH + cases[i].dy)};
    };
    // Wrapped at 40 pixels into two lines whose tops lie 30 apart; with neither, as draw_text.
    expectBox(1, w, 30 + h, 0);
    expectBox(2, w, h, 0);
    EXPECT_EQ(ink[2].box.left - origin(2).first, plain.left - origin(0).first);
    EXPECT_EQ(ink[2].box.top - origin(2).second, plain.top - origin(0).second);
    // Scaled twice in both directions; turned a quarter counter-clockwise about the origin, so
    // that the line runs up from it.
    expectBox(3, 2 * w, 2 * h, 2);
    expectBox(4, h, w, 1);
    EXPECT_GE(ink[4].box.left, origin(4).first);
    EXPECT_LE(ink[4].box.bottom, origin(4).second);
    expectBox(5, 2 * w, 2 * (30 + h), 2);
    // The colour forms draw in their own colours, not the draw colour (white).
    for (size_t i : {6, 10, 11, 12, 14}) {
        SCOPED_TRACE("case " + std::to_string(i) + " " + cases[i].name);
        const bool green = i == 10 || i == 14;
        EXPECT_GT(green ? ink[i].green : ink[i].red, 0);
        EXPECT_EQ(ink[i].blue, 0);
        EXPECT_EQ(green ? ink[i].red : ink[i].green, 0);
    }
    for (size_t i : {7, 13, 15}) {
        SCOPED_TRACE("case " + std::to_string(i) + " " + cases[i].name);
        EXPECT_GT(ink[i].blue, 0);
        EXPECT_EQ(ink[i].red + ink[i].green, 0);
    }
    expectBox(6, w, h, 0);
    expectBox(7, w, h, 0);
    // Red on the left edge, blue on the right, blended between.
    EXPECT_GT(ink[8].leftRed, 2 * ink[8].leftBlue);
    EXPECT_GT(ink[8].rightBlue, 2 * ink[8].rightRed);
    EXPECT_EQ(ink[8].green, 0);
    // An alpha of 0 draws nothing.
    EXPECT_EQ(ink[9].box.count, 0);
    expectBox(10, w, 30 + h, 0);
    expectBox(11, w, 30 + h, 0);
    expectBox(12, 2 * w, 2 * h, 2);
    expectBox(13, h, w, 1);
    EXPECT_LE(ink[13].box.bottom, origin(13).second);
    expectBox(14, 2 * w, 2 * (30 + h), 2);
    expectBox(15, w, 30 + h, 0);
}

}  // namespace
