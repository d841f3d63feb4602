// Time sources: expiry counted in exact steps, the state operations over trees, destruction from
// inside callbacks, and the built-ins' refusals and getters.
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Function/Function_TimeSource.h"
#include "support/FileSandbox.h"

namespace {

using namespace fntest;

// Drives time sources by hand, with no real clock. Tests make and control sources through the
// script built-ins, the fixture's Steps advances them with TimeSource_UpdateAll, and Record, the
// callback they share, notes in g_rec the step in which each call came. Expected results are
// therefore lists of step numbers, counted from 1 within a test. g_rec and the time sources
// outlive a single test, so the fixture clears both before each one.
constexpr int64_t kStep = 16667;  // microseconds of one step at 60 steps a second

struct Recorder {
    std::vector<int> steps;  // the step of every call
    std::vector<std::string> arguments;
    int step = 0;
    // Used up by the call that runs it. Lambdas stored here may capture a test's locals by
    // reference, so they must run before that test ends or be dropped by the reset in SetUp.
    std::function<void()> action;  // run inside the next call
};
Recorder g_rec;

// Notes the step and the arguments first, then runs the pending action, so a call is on record
// even if the action destroys the source that made it. Each argument's text is followed by a
// space: one argument "n" gives "'n' ", and no arguments give an empty string.
void Record(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    g_rec.steps.push_back(g_rec.step);
    std::string text;
    for (int i = 0; i < argc; ++i) text += Show(args[i]) + " ";
    g_rec.arguments.push_back(text);
    if (g_rec.action) {
        // Taken out before it runs, so later calls don't repeat it. The explicit nullptr is needed
        // because a moved-from std::function is left in an unspecified state and might still test
        // as set.
        auto action = std::move(g_rec.action);
        g_rec.action = nullptr;
        action();
    }
}

class TimeSourceTest : public BuiltinFixture {
protected:
    void SetUp() override {
        BuiltinFixture::SetUp();
        TimeSource_DestroyAll();
        g_rec = Recorder{};
        callback = Object(JS_NewCppFunction(Record, 0));
    }
    void TearDown() override {
        TimeSource_DestroyAll();
        BuiltinFixture::TearDown();
    }
    // Runs n steps of the given length; the recorder learns each step's number (from 1).
    void Steps(int n, int64_t length = kStep) {
        for (int i = 0; i < n; ++i) {
            // Raised before the update, so callbacks run by that update see the number of their
            // own step.
            ++g_rec.step;
            TimeSource_UpdateAll(length);
        }
    }
    // Callers leave out the parent: the list starts at the period, followed by units (0 for
    // seconds, 1 for frames), callback, and optionally callback arguments, repetitions (-1 for
    // endless) and expiry type.
    Value Create(std::vector<Value> args) {
        args.insert(args.begin(), 1);  // under the game root
        return Call("time_source_create", std::move(args));
    }
    Value callback;
};

TEST_F(TimeSourceTest, PeriodExpiresAtTheStepThatReachesIt) {
    // 0.49 s at 16,667 us a step: the 30th step passes the period (500,010).
    Value after = Create({0.49, 0, callback, Array({}), -1, 1});
    // Differs from the source above in its expiry type, 0 in place of 1, and in an argument that
    // tells their calls apart in the record.
    Value nearest = Create({0.49, 0, callback, Array({"n"}), -1, 0});
    Call("time_source_start", {after});
    Call("time_source_start", {nearest});
    // 29 steps make 483,343 us, 6,657 short of the 490,000 us period.
    Steps(29);
    // After its early expiry the nearest source has more than a period to go.
    EXPECT_GT(Call("time_source_get_time_remaining", {nearest}).v.val, 0.49);
    Steps(1);
    // Nearest expires one step early (6,657 short, less than half a step), then carries the deficit.
    EXPECT_EQ(g_rec.steps, (std::vector<int>{29, 30}));
    EXPECT_EQ(g_rec.arguments[0], "'n' ");
    auto* a = static_cast<UserTimeSource*>(TimeSourceRegistry::Find(after.v.v32));
    auto* b = static_cast<UserTimeSource*>(TimeSourceRegistry::Find(nearest.v.v32));
    // 30 steps make 500,010 us; the 10,010 beyond the period is kept towards the next expiry.
    EXPECT_EQ(a->elapsed, 10010);
    // The deficit left at step 29 plus the whole of step 30, which is also 10,010: from here both
    // sources run level.
    EXPECT_EQ(b->elapsed, -6657 + kStep);
    g_rec.steps.clear();
    Steps(30);
    // 29 more steps bring both to 10,010 + 483,343 = 493,353 us, past the period. At step 58 they
    // stand at 476,686, 13,314 short, which is more than half a step, so the nearest one doesn't
    // go early this time.
    EXPECT_EQ(g_rec.steps, (std::vector<int>{59, 59}));
}

TEST_F(TimeSourceTest, FramesRepetitionsAndStates) {
    mbtest::LogCapture log;
    Value frames = Create({2.7, 1, callback, Array({}), 3});
    EXPECT_TRUE(log.Contains("Warning: Non-integral period for a frame-based time source will be converted to an integer."));
    Steps(4);
    EXPECT_TRUE(g_rec.steps.empty());  // not counting until started
    Call("time_source_start", {frames});
    Steps(7);
    // The period of 2.7 became 2 frames. Counting starts with step 5, so the three repetitions
    // fall on 6, 8 and 10, and step 11 adds nothing.
    EXPECT_EQ(g_rec.steps, (std::vector<int>{6, 8, 10}));
    EXPECT_EQ(S("time_source_get_state", {frames}), "3");
    EXPECT_EQ(S("time_source_get_time_remaining", {frames}), "0");
    EXPECT_EQ(S("time_source_get_reps_completed", {frames}), "3");
    Call("time_source_start", {frames});  // repetitions used up: reloaded
    EXPECT_EQ(S("time_source_get_reps_remaining", {frames}), "3");
    Steps(2);
    Call("time_source_pause", {frames});
    Steps(5);
    Call("time_source_resume", {frames});
    Steps(2);
    // The restart after step 11 gives 13. Steps 14 to 18 pass while paused and don't count, so the
    // next two frames are 19 and 20.
    EXPECT_EQ(g_rec.steps, (std::vector<int>{6, 8, 10, 13, 20}));
    // A source shorter than one step expires once a step.
    Value fast = Create({0.001, 0, callback, Array({}), -1});
    Call("time_source_start", {fast});
    g_rec.steps.clear();
    Steps(3);
    // The frames source has one repetition left, which falls on step 22 of steps 21 to 23. A step
    // holds more than sixteen periods of 1,000 us, yet the fast source is called just once in
    // each.
    EXPECT_EQ(g_rec.steps.size(), 4u);  // the fast one three times, the frames one once
    EXPECT_EQ(S("time_source_get_reps_remaining", {fast}), "undefined");
}

TEST_F(TimeSourceTest, TreesStartPauseAndDestroyTogether) {
    Value parent = Create({1, 1, callback});
    std::vector<Value> childArgs = {parent, 1, 1, callback};
    Value child = Call("time_source_create", childArgs);
    // Compares with the last word of the parent's shown text. With no space in it, npos + 1 wraps
    // to 0 and the whole text is used.
    EXPECT_EQ(S("time_source_get_parent", {child}), Show(parent).substr(Show(parent).rfind(' ') + 1));
    EXPECT_EQ(S("time_source_get_children", {1}), "[" + std::to_string(parent.v.v32) + "]");
    Call("time_source_start", {parent});
    EXPECT_EQ(S("time_source_get_state", {child}), "1");
    // Pausing the built-in game root reaches down through the parent to the child.
    Call("time_source_pause", {1});
    EXPECT_EQ(S("time_source_get_state", {1}), "2");
    EXPECT_EQ(S("time_source_get_state", {child}), "2");
    EXPECT_EQ(S("time_source_get_state", {0}), "undefined");
    mbtest::LogCapture log;
    Call("time_source_destroy", {parent});
    EXPECT_TRUE(log.Contains("Error: Cannot destroy the time source (index " + std::to_string(parent.v.v32) +
                             ") until its children have been destroyed"));
    // The extra true takes the children along, which the plain call above refused to do.
    Call("time_source_destroy", {parent, Bool(true)});
    EXPECT_EQ(S("time_source_exists", {child}), "false");
    EXPECT_EQ(TimeSource_Count(), 0);
    Call("time_source_stop", {0});
    EXPECT_TRUE(log.Contains("Error: Cannot stop a built-in time source"));
    Call("time_source_start", {0});
    EXPECT_TRUE(log.Contains("Error: Cannot change the state of a stateless built-in time source"));
    Call("time_source_reset", {99999});
    EXPECT_TRUE(log.Contains("Error: Index 99999 does not correspond to an existing time source"));
}

TEST_F(TimeSourceTest, CallbacksMayDestroyAndCreateSources) {
    Value own = Create({1, 1, callback, Array({}), -1});
    Value sibling = Create({1, 1, callback, Array({}), -1});
    Call("time_source_start", {own});
    Call("time_source_start", {sibling});
    int32_t created = -1;
    // Runs inside the first callback of step 1, while TimeSource_UpdateAll is still going through
    // the sources.
    g_rec.action = [&] {
        // Destroys its own source (withdrawn at once, deleted after the callback) and the sibling,
        // and makes a new source, first serviced at the next step.
        Call("time_source_destroy", {own});
        EXPECT_EQ(S("time_source_exists", {own}), "false");
        Call("time_source_destroy", {sibling});
        Value made = Create({1, 1, callback, Array({}), -1});
        Call("time_source_start", {made});
        created = made.v.v32;
    };
    Steps(1);
    // A single call: the sibling was due in the same step but was destroyed before its turn, and
    // the new source waited.
    EXPECT_EQ(g_rec.steps, (std::vector<int>{1}));
    EXPECT_EQ(TimeSource_Count(), 1);
    Steps(1);
    EXPECT_EQ(g_rec.steps, (std::vector<int>{1, 2}));
    EXPECT_EQ(S("time_source_exists", {created}), "true");
}

TEST_F(TimeSourceTest, CallLaterAndItsOwnRoot) {
    Value once = Call("call_later", {2, 1, callback});
    Value loop = Call("call_later", {1, 1, callback, Bool(true)});
    // A call_later handle isn't accepted by the time_source functions, although its source is
    // counted and is serviced by the same updates.
    EXPECT_EQ(S("time_source_exists", {once}), "false");
    EXPECT_EQ(TimeSource_Count(), 2);
    TimeSource_AddWallTime(0);
    Steps(4);
    // The loop is called in all four steps; the one-shot adds the second 2.
    EXPECT_EQ(g_rec.steps, (std::vector<int>{1, 2, 2, 3, 4}));
    EXPECT_EQ(TimeSource_Count(), 1);  // the one-shot is gone
    mbtest::LogCapture log;
    Value plain = Create({1, 1, callback});
    Call("call_cancel", {plain});
    EXPECT_TRUE(log.Contains("does not correspond to an existing time source"));
    Call("call_cancel", {loop});
    // The source left is plain, which call_cancel refused to touch; only the loop was removed.
    EXPECT_EQ(TimeSource_Count(), 1);
    EXPECT_EQ(S("time_seconds_to_bpm", {0.5}), "120");
    EXPECT_EQ(S("time_bpm_to_seconds", {0}), "inf");
}

TEST_F(TimeSourceTest, ConfigurationErrorsChangeNothing) {
    // Argument lists here are complete, parent included, because Raises calls the built-in
    // directly and not through Create.
    const struct {
        std::vector<Value> args;
        const char* message;
    } cases[] = {
        {{1, 1, 5, callback}, "Illegal time source unit type: 5"},
        {{1, 1, 0, "f"}, "Time source callback must be a method or function"},
        {{1, 1, 0, callback, 3}, "Time source callback arguments must be an array"},
        {{1, 1, 0, callback, Array({}), 0}, "Illegal time source repetition value: 0"},
        {{1, 1, 0, callback, Array({}), 1, 2}, "Illegal time source expiry type: 2"},
        {{1, 1}, "time_source_create: 4-7 arguments are required"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Raises("time_source_create", c.args), c.message);
        // A refused creation must not leave a half-configured source behind.
        EXPECT_EQ(TimeSource_Count(), 0);
    }
    Value s = Create({1, 1, callback, Array({1, 2}), 5});
    EXPECT_EQ(Raises("time_source_reconfigure", {s, 2, 9, callback}), "Illegal time source unit type: 9");
    // Still the 5 from creation: the bad unit type was refused before anything was altered.
    EXPECT_EQ(S("time_source_get_reps_remaining", {s}), "5");
    Call("time_source_reconfigure", {s, 2.5, 0, callback});
    EXPECT_EQ(S("time_source_get_period", {s}), "2.5");
    EXPECT_EQ(S("time_source_get_units", {s}), "0");
    // Omitted optional arguments go back to their defaults on a successful reconfigure, so the
    // repetitions drop from 5 to 1 and aren't kept.
    EXPECT_EQ(S("time_source_get_reps_remaining", {s}), "1");
}

}  // namespace
