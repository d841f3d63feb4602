// Animation curves in whole games: curves built by game code through the struct constructors and
// read back, channels evaluated against a table computed once in double precision by
// animcurve_reference.py (beside this file), curves loaded from the "ACRV" chunk, and the
// curve built-ins' refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/CallTable.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterSequences.h"
#include "support/GameRun.h"
#include "support/ScriptGame.h"

namespace {

using mbtest::N;
using mbtest::S;
using mbtest::V;

const double kPositions[] = {-0.5, 0.0, 0.05, 0.15, 0.3, 0.42, 0.5, 0.61, 0.77, 0.93, 1.0, 1.5};

// The output of animcurve_reference.py.
const std::map<std::string, std::vector<double>> kCurveTable = {
    {"linear", {0, 0, 0.833333333, 2.5, 5, 4.48571429, 4.14285714, 3.67142857, 2.98571429, 2.3, 2, 2}},
    {"catmull", {0, 0, 2.81412449, 7.56189558, 9.00598517, 2.52324294, -1.72709268, -3.95728334, -2.02548758, 1.35708889, 3, 3}},
    {"catmull_flat", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
    {"bezier", {0, 0, 0.8, 2.4, 4.8, 6.72, 8, 6.46, 4.22, 1.98, 1, 1}},
    {"bezier_handles", {0, 0, 1.95526549, 4.67548951, 7.34899329, 8.41566372, 8, 6.11217213, 3.03207965, 1.19438931, 1, 1}},
};

struct ChannelSpec {
    std::string name;
    int type;
    int iterations;
    std::vector<std::pair<double, double>> points;
};

const ChannelSpec kBuiltChannels[] = {
    {"linear", 0, 16, {{0.0, 0.0}, {0.3, 5.0}, {1.0, 2.0}}},
    {"catmull", 1, 8, {{0.0, 0.0}, {0.25, 10.0}, {0.6, -4.0}, {1.0, 3.0}}},
    {"catmull_flat", 1, 4, {{0.2, 7.0}, {0.9, 7.0}}},
    {"bezier", 2, 6, {{0.0, 0.0}, {0.5, 8.0}, {1.0, 1.0}}},
};

// Game code that builds a channel in CH the way a game does: new structs, members set, points
// handed over as an array.
void BuildChannel(mbtest::Script& s, const ChannelSpec& c) {
    s.Call("ch", "animcurve_channel_new")
        .Call("", "variable_struct_set", {V("ch"), S("name"), S(c.name)})
        .Call("", "variable_struct_set", {V("ch"), S("type"), N(c.type)})
        .Call("", "variable_struct_set", {V("ch"), S("iterations"), N(c.iterations)})
        .Call("pts", "array_create", {N(0)});
    for (const auto& [x, y] : c.points)
        s.Call("p", "animcurve_point_new")
            .Call("", "variable_struct_set", {V("p"), S("posx"), N(x)})
            .Call("", "variable_struct_set", {V("p"), S("value"), N(y)})
            .Call("", "array_push", {V("pts"), V("p")});
    s.Call("", "variable_struct_set", {V("ch"), S("points"), V("pts")});
}

// Shows "> NAME <value with six decimals>" for every reference position.
void ShowEvaluations(mbtest::Script& s, const std::string& name) {
    for (double x : kPositions)
        s.Call("v", "animcurve_channel_evaluate", {V("ch"), N(x)})
            .Call("t", "string_format", {V("v"), N(0), N(6)})
            .ShowAll({S(name), V("t")});
}

// The values shown for each name, in order.
std::map<std::string, std::vector<double>> Evaluations(const mbtest::GameRunResult& r) {
    std::map<std::string, std::vector<double>> seen;
    for (const std::string& line : r.DebugMessages("> ")) {
        const size_t blank = line.find(' ', 2);
        if (blank == std::string::npos) continue;
        seen[line.substr(2, blank - 2)].push_back(std::strtod(line.c_str() + blank + 1, nullptr));
    }
    return seen;
}

void ExpectMatchesTable(const std::map<std::string, std::vector<double>>& seen, const std::string& name) {
    const auto found = seen.find(name);
    ASSERT_NE(found, seen.end()) << name << " was not evaluated";
    const std::vector<double>& expected = kCurveTable.at(name);
    ASSERT_EQ(found->second.size(), expected.size()) << name;
    // Samples are single precision; the reference is double.
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(found->second[i], expected[i], 2e-4) << name << " at " << kPositions[i];
}

TEST(AnimCurveGame, ChannelsBuiltByGameCodeEvaluateAsTheReference) {
    mbtest::ScriptGame game;
    mbtest::Script& s = game.Create();
    s.Call("c", "animcurve_create").Call("chs", "array_create", {N(0)});
    for (const ChannelSpec& c : kBuiltChannels) {
        BuildChannel(s, c);
        s.Call("", "array_push", {V("chs"), V("ch")});
        ShowEvaluations(s, c.name);
    }
    s.Call("", "variable_struct_set", {V("c"), S("channels"), V("chs")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    ASSERT_EQ(r.exitCode, 0);
    const auto seen = Evaluations(r);
    for (const ChannelSpec& c : kBuiltChannels) ExpectMatchesTable(seen, c.name);
}

TEST(AnimCurveGame, StructsReadBackWhatGameCodeWrote) {
    using calltable::Call;
    mbtest::ScriptGame game;
    mbtest::Script& s = game.Create();
    s.Call("c", "animcurve_create").Call("chs", "array_create", {N(0)});
    BuildChannel(s, kBuiltChannels[1]);
    s.Call("", "array_push", {V("chs"), V("ch")})
        .Call("", "variable_struct_set", {V("c"), S("channels"), V("chs")})
        .Call("", "variable_struct_set", {V("c"), S("name"), S("curve_made")});
    const std::vector<Call> calls = {
        {"", "typeof", {V("c")}, "struct"},
        {"", "variable_struct_get", {V("c"), S("name")}, "curve_made"},
        {"", "animcurve_exists", {V("c")}, "1"},
        {"", "asset_get_index", {S("curve_made")}, "ref animcurve 0"},
        {"", "animcurve_get", {N(0)}, "{ name : \"curve_made\", channels : [ { name : \"catmull\", type : 1, "
                                      "iterations : 8, points : [ { posx : 0, value : 0 },{ posx : 0.25, value : 10 },"
                                      "{ posx : 0.60, value : -4 },{ posx : 1, value : 3 } ] } ] }"},
        {"got", "animcurve_get_channel", {V("c"), S("catmull")}, ""},
        {"", "variable_struct_get", {V("got"), S("iterations")}, "8"},
        {"", "animcurve_get_channel", {V("c"), S("Catmull")}, "-1"},
        {"", "animcurve_get_channel_index", {V("c"), S("catmull")}, "0"},
        {"", "animcurve_get_channel_index", {V("c"), S("nothing")}, "-1"},
        {"pts", "variable_struct_get", {V("ch"), S("points")}, ""},
        {"", "array_length", {V("pts")}, "4"},
        {"", "animcurve_channel_new", {}, "{ name : \"\", type : 0, iterations : 16, points : [  ] }"},
        {"", "animcurve_point_new", {}, "{ posx : 0, value : 0 }"},
        // A curve made at run time goes; a struct still held then names no curve.
        {"", "animcurve_destroy", {V("c")}, "-1"},
        {"", "animcurve_exists", {V("c")}, "0"},
        {"", "animcurve_exists", {N(0)}, "0"},
        {"", "animcurve_exists", {N(-1)}, "0"},
        {"", "animcurve_get_channel", {N(99), N(0)}, "-1"},
    };
    calltable::Append(s, calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
}

// Edits after an evaluation: a new point value, a new type and new iterations all show in the
// next evaluation.
TEST(AnimCurveGame, EditsShowInTheNextEvaluation) {
    using calltable::Call;
    mbtest::ScriptGame game;
    mbtest::Script& s = game.Create();
    BuildChannel(s, {"edit", 0, 16, {{0.0, 0.0}, {1.0, 10.0}}});
    const std::vector<Call> calls = {
        {"", "animcurve_channel_evaluate", {V("ch"), N(0.25)}, "2.50"},
        {"", "variable_struct_set", {V("p"), S("value"), N(20)}, ""},
        {"", "animcurve_channel_evaluate", {V("ch"), N(0.25)}, "5"},
        {"", "variable_struct_set", {V("p"), S("posx"), N(0.5)}, ""},
        {"", "animcurve_channel_evaluate", {V("ch"), N(0.25)}, "10"},
        // Past the last sample the last pair extrapolates, as far as the clamp to 1 lets it.
        {"", "animcurve_channel_evaluate", {V("ch"), N(0.75)}, "30"},
        {"", "variable_struct_set", {V("ch"), S("type"), N(2)}, ""},
        {"", "variable_struct_set", {V("ch"), S("iterations"), N(1)}, ""},
        // Bezier with flat handles and two samples per segment: (0,0), (0.25,10), (0.5,20).
        {"", "animcurve_channel_evaluate", {V("ch"), N(0.125)}, "5"},
        {"", "variable_struct_set", {V("ch"), S("iterations"), N(0)}, ""},
        // No segments: only the last point is left.
        {"", "animcurve_channel_evaluate", {V("ch"), N(0.125)}, "20"},
    };
    calltable::Append(s, calls);
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    calltable::Check(r, calls);
}

// Points that game code hands over out of order are not sorted: the search over them ends where
// the bisection ends, and a sorted row of equal positions takes the later of them.
TEST(AnimCurveGame, PointOrderDecidesTheSegment) {
    mbtest::ScriptGame game;
    mbtest::Script& s = game.Create();
    BuildChannel(s, {"unordered", 0, 16, {{0.0, 0.0}, {0.8, 8.0}, {0.4, 4.0}, {1.0, 10.0}}});
    for (double x : {0.5, 0.9})
        s.Call("v", "animcurve_channel_evaluate", {V("ch"), N(x)}).ShowAll({S("unordered"), V("v")});
    BuildChannel(s, {"steps", 0, 16, {{0.0, 0.0}, {0.5, 4.0}, {0.5, 8.0}, {1.0, 8.0}}});
    for (double x : {0.25, 0.5})
        s.Call("v", "animcurve_channel_evaluate", {V("ch"), N(x)}).ShowAll({S("steps"), V("v")});
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(r.DebugMessages(),
              (std::vector<std::string>{"> unordered 5", "> unordered 9", "> steps 2", "> steps 8"}));
}

// Channels with fewer points than their interpolation needs still give a value: none gives 0,
// a single point its value, whatever the interpolation.
TEST(AnimCurveGame, ChannelsWithTooFewPointsGiveADefinedValue) {
    mbtest::ScriptGame game;
    mbtest::Script& s = game.Create();
    s.Call("ch", "animcurve_channel_new");
    s.Call("v", "animcurve_channel_evaluate", {V("ch"), N(0.5)}).ShowAll({S("empty"), V("v")});
    for (const ChannelSpec& c : {ChannelSpec{"linear", 0, 16, {{0.4, 3.0}}}, ChannelSpec{"catmull", 1, 16, {{0.4, 6.0}}},
                                 ChannelSpec{"bezier", 2, 16, {{0.4, 9.0}}}}) {
        BuildChannel(s, c);
        s.Call("v", "animcurve_channel_evaluate", {V("ch"), N(0.9)}).ShowAll({S(c.name), V("v")});
    }
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    // The sampling's complaint has no line end of its own: the next line follows it.
    for (const char* shown : {"> empty 0", "> linear 3", "> catmull 6", "> bezier 9"}) EXPECT_TRUE(r.Logged(shown)) << shown;
    EXPECT_TRUE(r.Logged("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required> catmull 6"));
    EXPECT_TRUE(r.Logged("Cannot evaluate bezier animation curve, a minimum of 2 points is required> bezier 9"));
}

// Each refusal is a run-time error that ends the event.
TEST(AnimCurveGame, RefusalsAreReported) {
    struct Case {
        std::string name;
        std::vector<mbtest::ScriptArg> args;
        const char* message;
    };
    const Case cases[] = {
        {"animcurve_get_channel", {V("c"), N(5)}, "animcurve_get_channel() - specified channel index out of range"},
        {"animcurve_get_channel", {V("ch"), N(0)},
         "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)"},
        {"animcurve_get_channel_index", {V("c"), N(0)}, "animcurve_get_channel() - second parameter must be channel name"},
        {"animcurve_get_channel_index", {N(7), S("x")}, "animcurve_get_channel_index argument 1 invalid reference to (animcurve) - requested 7 max is 1"},
        {"animcurve_get", {N(99)}, "animcurve_get argument 1 invalid reference to (animcurve) - requested 99 max is 1"},
        {"animcurve_channel_evaluate", {V("c"), N(0)},
         "animcurvechannel_evaluate() - first parameter is not valid animation curve channel"},
        {"variable_struct_set", {V("ch"), S("points"), V("bad")}, "Entry 0 in array passed to points property is not a point"},
        {"variable_struct_set", {V("c"), S("channels"), V("bad")},
         "Entry 0 in array passed to channels property is not an animation curve channel"},
    };
    for (const Case& c : cases) {
        mbtest::ScriptGame game;
        mbtest::Script& s = game.Create();
        s.Call("c", "animcurve_create").Call("chs", "array_create", {N(0)});
        BuildChannel(s, kBuiltChannels[0]);
        s.Call("", "array_push", {V("chs"), V("ch")}).Call("", "variable_struct_set", {V("c"), S("channels"), V("chs")});
        s.Call("bad", "array_create", {N(1), N(7)});
        s.Call("", c.name, c.args).Say("went on");
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Arg("-noerrors"));
        EXPECT_TRUE(r.Logged(c.message)) << c.message;
        EXPECT_FALSE(r.Logged("> went on")) << c.message;
    }
}

// Settings that would make a channel of more samples than it may hold are refused where game code
// gives them (a billion iterations once took gigabytes before failing); the channel keeps what it
// had, and the boundary itself is allowed.
TEST(AnimCurveGame, ChannelsOfTooManySamplesAreRefused) {
    struct Case {
        const char* what;
        int type, iterations;
        const char* member;
        double value;
        const char* refusal;  // null: accepted
    };
    const Case cases[] = {
        {"a billion iterations", 2, 6, "iterations", 1e9, "of 3 points at 1000000000 iterations makes more than 4194304"},
        {"one past the most", 1, 6, "iterations", 2097152, "of 3 points at 2097152 iterations makes more than 4194304"},
        {"the most", 1, 6, "iterations", 2097151, nullptr},
        {"a type that doubles them", 1, 2097151, "type", 2, "of 3 points at 2097151 iterations makes more than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mbtest::ScriptGame game;
        mbtest::Script& s = game.Create();
        BuildChannel(s, {"many", 0, 16, {{0.0, 0.0}, {0.5, 8.0}, {1.0, 1.0}}});
        s.Call("", "variable_struct_set", {V("ch"), S("type"), N(c.type)})
            .Call("", "variable_struct_set", {V("ch"), S("iterations"), N(c.iterations)})
            .Call("", "variable_struct_set", {V("ch"), S(c.member), N(c.value)})
            .Call("t", "variable_struct_get", {V("ch"), S("type")})
            .Call("i", "variable_struct_get", {V("ch"), S("iterations")})
            .ShowAll({V("t"), V("i")});
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Arg("-noerrors"));
        if (c.refusal == nullptr) {
            EXPECT_TRUE(r.Logged("> 1 2097151"));
            EXPECT_FALSE(r.Logged("makes more than"));
            continue;
        }
        EXPECT_TRUE(r.Logged(std::string("animcurve channel ") + c.refusal));
        EXPECT_TRUE(r.DebugMessages().empty());
    }
}

// Curves from the game file: each in the slot of its place in the list, with Bezier handles.
TEST(AnimCurveGame, CurvesLoadFromTheGameFile) {
    using calltable::Call;
    mbtest::CurveSpec a{.name = "curve_a"};
    a.channels = {{.name = "x", .type = 2, .iterations = 5,
                   .points = {{0.0f, 0.0f, 0, 0, 0.1f, 5.0f}, {0.5f, 8.0f, -0.1f, 2.0f, 0.2f, -3.0f},
                              {1.0f, 1.0f, -0.2f, 0, 0, 0}}}};
    mbtest::CurveSpec gap{.present = false};
    mbtest::CurveSpec b{.name = "curve_b"};
    b.channels = {{.name = "only", .points = {{0, 1}, {1, 3}}}};
    mbtest::ScriptGame game;
    game.extraChunks = [&](mbtest::GameDataWriter& w) { mbtest::AddCurveChunk(w, {a, gap, b}); };
    mbtest::Script& s = game.Create();
    s.Call("ch", "animcurve_get_channel", {N(0), S("x")});
    ShowEvaluations(s, "bezier_handles");
    const std::vector<Call> calls = {
        {"", "animcurve_exists", {N(0)}, "1"},
        {"", "animcurve_exists", {N(1)}, "0"},
        {"", "animcurve_exists", {N(2)}, "1"},
        {"", "asset_get_index", {S("curve_b")}, "ref animcurve 2"},
        {"cb", "animcurve_get", {N(2)}, ""},
        {"", "variable_struct_get", {V("cb"), S("name")}, "curve_b"},
        {"", "asset_get_ids", {N(10)}, "[ ref animcurve 0,ref animcurve 2 ]"},
    };
    calltable::Append(s, calls);
    // A curve of the game file stays: the refusal ends the event.
    s.Call("", "animcurve_destroy", {V("cb")}).Say("destroyed");
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow().Arg("-noerrors"));
    ExpectMatchesTable(Evaluations(r), "bezier_handles");
    calltable::Check(r, calls);
    EXPECT_TRUE(r.Logged("animcurve_destroy() - can't delete a curve created in the IDE"));
    EXPECT_FALSE(r.Logged("> destroyed"));
}

// A damaged chunk is refused with its reason, never read past its end.
TEST(AnimCurveGame, DamagedCurveChunksAreRefused) {
    struct Case {
        const char* what;
        std::vector<mbtest::CurveSpec> curves;
        mbtest::CurveChunkDamage damage;
        const char* reason;
    };
    mbtest::CurveSpec one{.name = "c"};
    one.channels = {{.name = "x", .points = {{0, 0}, {1, 1}}}};
    mbtest::CurveSpec manyChannels = one;
    manyChannels.channelCountWritten = 1000000;
    mbtest::CurveSpec negativePoints = one;
    negativePoints.channels[0].pointCountWritten = -1;
    mbtest::CurveSpec manyPoints = one;
    manyPoints.channels[0].pointCountWritten = 0x10000000;
    mbtest::CurveSpec manyIterations = one;
    manyIterations.channels[0].type = 1;
    manyIterations.channels[0].iterations = 1000000000;
    const Case cases[] = {
        {"list count", {one}, {.curveCountWritten = 50}, "claims 50 entries"},
        {"curve offset", {one}, {.firstOffsetWritten = 0xFFFFFF00u}, "lies outside the chunk"},
        {"channel count", {manyChannels}, {}, "curve channel count 1000000 runs past the end of the chunk"},
        {"negative points", {negativePoints}, {}, "curve point count -1 is negative"},
        {"point count", {manyPoints}, {}, "curve point count 268435456 runs past the end of the chunk"},
        {"iterations", {manyIterations}, {}, "curve channel of 2 points at 1000000000 iterations makes more than 4194304 samples"},
    };
    for (const Case& c : cases) {
        mbtest::ScriptGame game;
        game.extraChunks = [&](mbtest::GameDataWriter& w) { mbtest::AddCurveChunk(w, c.curves, c.damage); };
        game.Create().Say("ran");
        const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
        EXPECT_NE(r.exitCode, 0) << c.what;
        EXPECT_TRUE(r.DebugMessages().empty()) << c.what;
        EXPECT_TRUE(r.Logged(c.reason)) << c.what;
    }
}

}  // namespace
