// Recursion without end in a whole game. Calls that the running code makes itself (a script by
// name, one that must pad its arguments, a method value) stop at the stack's limit with a "Stack
// overflow" error that game code can catch, and that ends the game when nothing does; calls that
// go through a built-in (a constructor under `new`) stop where the native stack runs short, which
// ends the game too. Recursion short of the limit runs to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"

namespace {

// down(n): calls itself with n + 1, for ever.
const char* const kDown = "push.v arg #0\npush.d 1\nadd.d.v\ncall.i qel_Script_down 1\nret.v\n";
// padded(a, b), declared with two arguments: calls itself with one, which the call must pad.
const char* const kPadded = "push.v arg #0\ncall.i qel_Script_padded 1\nret.v\n";
// viaMethod(n): calls itself through the method value in the global viaMethod.
const char* const kViaMethod =
    "push.v arg #0\npush.d 1\nadd.d.v\npush.d 0\nconv.d.v\npush.v global $viaMethod$\ncall.v 1\nret.v\n";
// Nest(): a constructor that makes a Nest of its own.
const char* const kNest = "pushref fn:qel_Script_Nest\ncall.i @@NewQELObject@@ 1\npop.v.v self $inner$\nexit.i\n";
// sum(n) = n + sum(n - 1) down to n < 1: one frame per step of n.
const char* const kSum =
    "push.v arg #0\npush.d 1\nset.d.v lt\nbf recurse\npush.v arg #0\nret.v\n"
    "recurse:\npush.v arg #0\npush.v arg #0\npush.d 1\nsub.d.v\ncall.i qel_Script_sum 1\nadd.v.v\nret.v\n";

// "{label}" in source becomes the label's byte offset ("{-}" -1): a first pass finds them.
std::string FillLabels(const std::string& source) {
    auto fill = [&source](const std::map<std::string, uint32_t>* labels) {
        return mbtest::ReplaceBraced(source, [labels](const std::string& key) -> std::optional<std::string> {
            if (std::isdigit(static_cast<unsigned char>(key[0]))) return std::nullopt;
            if (key == "-") return "-1";
            return labels == nullptr ? "0" : std::to_string(labels->at(key));
        });
    };
    const mbtest::AsmProgram first = mbtest::AssembleOrFail(fill(nullptr));
    return fill(&first.labels);
}

std::string Say(const std::string& text) {
    return "push.s \"> " + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
}

// A game of one instance whose Create event runs `create` and then ends the game. First the
// globals viaMethod and Nest become their scripts' methods, as a game's global code makes them.
mbtest::GameRunResult RunCreate(const std::string& create) {
    mbtest::GameDataWriter w;
    auto script = [&w](const std::string& name, const char* source, uint16_t args, bool constructor = false) {
        w.AddScript(name, w.AddCode(name, mbtest::AssembleOrFail(source, &w.Strings()), 0, args), constructor);
    };
    script("qel_Script_down", kDown, 1);
    script("qel_Script_padded", kPadded, 2);
    script("qel_Script_viaMethod", kViaMethod, 1);
    script("qel_Script_Nest", kNest, 0, true);
    script("qel_Script_sum", kSum, 1);
    const std::string event = FillLabels(
        "pushref fn:qel_Script_viaMethod\npush.v builtin $undefined$\ncall.i method 2\npop.v.v global $viaMethod$\n"
        "pushref fn:qel_Script_Nest\npush.v builtin $undefined$\ncall.i method 2\npop.v.v global $Nest$\n" +
        create + "call.i game_end 0\npopz.v\nexit.i\n");
    mbtest::AddOneInstanceGame(w, "obj_deep", w.AddCode("gml_Object_obj_deep_Create_0", mbtest::AssembleOrFail(event, &w.Strings())));
    return mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(1).NoWindow());
}

struct Recursion {
    const char* how;
    std::string call;  // starts the recursion, leaving its result on the stack
};

const Recursion kInTheRunningCode[] = {
    {"a script by name", "push.d 0\nconv.d.v\ncall.i qel_Script_down 1\n"},
    {"a script whose arguments are padded", "push.d 0\nconv.d.v\ncall.i qel_Script_padded 1\n"},
    {"a method value", "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.v global $viaMethod$\ncall.v 1\n"},
};
const Recursion kThroughABuiltin = {"a constructor", "pushref fn:qel_Script_Nest\ncall.i @@NewQELObject@@ 1\n"};

bool Says(const mbtest::GameRunResult& r, const std::string& text) {
    return r.Logged(text) || std::any_of(r.dialogs.begin(), r.dialogs.end(),
                                         [&](const std::string& d) { return d.find(text) != std::string::npos; });
}

TEST(CallDepthGameTest, EndlessRecursionIsAStackOverflowThatGameCodeCatches) {
    for (const Recursion& c : kInTheRunningCode) {
        SCOPED_TRACE(c.how);
        // try { recurse } catch (e) { say e.message } then a call that returns goes on working.
        const mbtest::GameRunResult r = RunCreate(
            "push.i {-}\nconv.i.v\npush.i {catch}\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + c.call + "popz.v\n" +
            Say("not reached") + "call.i @@try_unhook@@ 0\npopz.v\nb after\n" +
            "catch:\ncall.i @@try_unhook@@ 0\npopz.v\npop.v.v local $e$\n"
            "push.l.v $e$\npush.v holder $message$\npush.s \"> caught {0}\"\nconv.s.v\ncall.i show_debug_message 2\npopz.v\n"
            "call.i @@finish_catch@@ 0\npopz.v\n"
            "after:\npush.d 3\nconv.d.v\ncall.i qel_Script_sum 1\npush.s \"> after {0}\"\nconv.s.v\n"
            "call.i show_debug_message 2\npopz.v\n");
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.dialogs.empty()) << r.dialogs.front();
        const std::vector<std::string> said = r.DebugMessages();
        ASSERT_EQ(said.size(), 2u);
        EXPECT_EQ(said[0].rfind("> caught Stack overflow", 0), 0u) << said[0];
        EXPECT_EQ(said[1], "> after 6");
    }
}

TEST(CallDepthGameTest, EndlessRecursionThatNothingCatchesEndsTheGameWithTheError) {
    std::vector<Recursion> recursions(std::begin(kInTheRunningCode), std::end(kInTheRunningCode));
    recursions.push_back(kThroughABuiltin);
    for (const Recursion& c : recursions) {
        SCOPED_TRACE(c.how);
        const mbtest::GameRunResult r = RunCreate(c.call + "popz.v\n" + Say("not reached"));
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(Says(r, "Stack overflow"));
        EXPECT_TRUE(r.DebugMessages().empty());
    }
}

TEST(CallDepthGameTest, DeepRecursionShortOfTheLimitRunsToItsEnd) {
    const mbtest::GameRunResult r = RunCreate(
        "push.d 100000\nconv.d.v\ncall.i qel_Script_sum 1\npush.s \"> sum {0}\"\nconv.s.v\ncall.i show_debug_message 2\npopz.v\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> sum 5000050000"}));
}

}  // namespace
