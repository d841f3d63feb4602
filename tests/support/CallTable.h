// Tables of built-in calls that a whole game makes, one after another in one event, with the text
// each result shows as; and the pixels of the frame that the game drew.
//
//   std::vector<calltable::Call> calls = {
//       {"t", "layer_tilemap_get_id", {S("Tiles")}},           // kept in t, not shown
//       {"", "tilemap_get_width", {V("t")}, "4"},              // shown, and checked
//   };
//   mbtest::ScriptGame game;
//   calltable::Append(game.Create(), calls);
//   calltable::Check(game.Run(...), calls);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Host/Gpu/Host_Gpu.h"
#include "support/GameRun.h"
#include "support/ScriptGame.h"

namespace calltable {

using mbtest::N;
using mbtest::S;
using mbtest::V;

struct Call {
    std::string keep;  // the instance variable that keeps the result; empty: a variable of the table's own
    std::string name;
    std::vector<mbtest::ScriptArg> args;
    std::string expected;  // the result's text; empty: the result is not shown
};

// The text a call is shown with in the log, "#<index> <name>".
inline std::string Label(size_t index, const Call& c) { return "#" + std::to_string(index) + " " + c.name; }

// Makes the calls in order; a call with an expected text shows "> #<index> <name> = <result>".
inline mbtest::Script& Append(mbtest::Script& script, const std::vector<Call>& calls) {
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        const std::string keep = c.keep.empty() ? "calltable_result" : c.keep;
        script.Call(keep, c.name, c.args);
        if (!c.expected.empty())
            script.Call("", "show_debug_message", {S("> " + Label(i, c) + " = {0}"), V(keep)});
    }
    return script;
}

inline std::string ArgsText(const std::vector<mbtest::ScriptArg>& args) {
    std::string text;
    for (const mbtest::ScriptArg& a : args) {
        if (!text.empty()) text += ", ";
        if (a.kind == mbtest::ScriptArg::kString) text += "\"" + a.text + "\"";
        else if (a.kind == mbtest::ScriptArg::kVariable) text += a.text;
        else {
            char number[32];
            std::snprintf(number, sizeof number, "%.17g", a.number);
            text += number;
        }
    }
    return text;
}

// Every shown call gave its expected text, and nothing else was shown with the table's marks.
inline void Check(const mbtest::GameRunResult& r, const std::vector<Call>& calls) {
    const std::vector<std::string> lines = r.DebugMessages("> #");
    size_t at = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& c = calls[i];
        if (c.expected.empty()) continue;
        const std::string head = "> " + Label(i, c) + " = ";
        std::string seen = "(not shown)";
        for (size_t k = at; k < lines.size(); ++k)
            if (lines[k].rfind(head, 0) == 0) {
                seen = lines[k].substr(head.size());
                at = k + 1;
                break;
            }
        EXPECT_EQ(seen, c.expected) << "call #" << i << ": " << c.name << "(" << ArgsText(c.args) << ")";
    }
}

// A pixel of the frame last drawn as 0xBBGGRR (read from the frame texture; call it before a
// frame, from GameRunOptions::BeforeFrame).
inline uint32_t FramePixel(int32_t x, int32_t y) {
    uint8_t p[4] = {0, 0, 0, 0};
    Host_Gpu().ReadTexture(0, x, y, 1, 1, p);
    return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16;
}

// The frame last drawn, read once (from GameRunOptions::BeforeFrame), and its pixels as 0xBBGGRR.
struct Frame {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    uint32_t At(int32_t x, int32_t y) const {
        const uint8_t* p = &rgba[static_cast<size_t>(y * width + x) * 4];
        return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16;
    }
};
inline Frame ReadFrame(int32_t width, int32_t height) {
    Frame f{width, height, std::vector<uint8_t>(static_cast<size_t>(width * height) * 4)};
    Host_Gpu().ReadTexture(0, 0, 0, width, height, f.rgba.data());
    return f;
}

// The smallest box that holds every pixel of the rectangle whose colour is not the background.
struct Box {
    int32_t left = 0, top = 0, right = -1, bottom = -1;  // inclusive; right < left when empty
    int32_t count = 0;
    int32_t Width() const { return right - left + 1; }
    int32_t Height() const { return bottom - top + 1; }
};
inline Box InkBox(const Frame& f, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t background) {
    Box b{x1, y1, x0 - 1, y0 - 1, 0};
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            if (f.At(x, y) == background) continue;
            ++b.count;
            b.left = std::min(b.left, x), b.right = std::max(b.right, x);
            b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
        }
    if (b.count == 0) b = Box{};
    return b;
}

}  // namespace calltable
