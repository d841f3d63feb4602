// `new` in a whole game: the constructor runs as a frame of the running code, and what game code
// sees of it (the object, its members, prototype and class name, the other instance, errors and
// exceptions thrown through it, the call stack) is what the built-in gives.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/Values/Code_GC.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"

namespace {

// Point(x, y): its members, and the caller's self (its other) read while it runs.
const char* const kPoint = R"(
        push.v arg #0
        pop.v.v self $px$
        push.v arg #1
        pop.v.v self $py$
        push.v other $hp$
        pop.v.v self $from$
        exit.i
)";

// Boom(x): sets a member, then throws.
const char* const kBoom = R"(
        push.v arg #0
        pop.v.v self $px$
        push.s "boom"
        conv.s.v
        call.i @@throw@@ 1
        popz.v
        exit.i
)";

// Ret(): returns a number, which `new` drops for the object.
const char* const kRet = R"(
        push.d 5
        conv.d.v
        ret.v
)";

// Outer(): builds a Point inside itself, as its own member; the Point's other is the Outer.
const char* const kOuter = R"(
        push.d 2
        pop.v.d self $hp$
        push.d 8
        conv.d.v
        push.d 7
        conv.d.v
        pushref fn:qel_Script_Point
        call.i @@NewQELObject@@ 3
        pop.v.v self $inner$
        exit.i
)";

const char* const kPlain = "exit.i\n";

// Opt(a, b, c), declared with three arguments: those not given read as undefined.
const char* const kOpt = R"(
        push.v arg #0
        pop.v.v self $pa$
        push.v arg #2
        pop.v.v self $pc$
        exit.i
)";

// Bad(): reads a member it never set.
const char* const kBad = R"(
        push.v self $never$
        pop.v.v self $px$
        exit.i
)";

// "{label}" in source becomes the label's byte offset ("{-}" -1): a first pass finds them.
// "{0}" and the like are the formats' own.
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

// Counter(): binds bump to itself, as a constructor binds the functions declared in it.
const char* const kCounter = R"(
        push.d 0
        pop.v.d self $n$
        pushref fn:qel_Script_bump
        push.i.e -1
        conv.i.v
        call.i method 2
        pop.v.v self $bump$
        exit.i
)";

// bump(k): self.n += k, returned.
const char* const kBump = R"(
        push.v self $n$
        push.v arg #0
        add.v.v
        pop.v.v self $n$
        push.v self $n$
        ret.v
)";

// The scripts, in the order of their indices (Point is function 100000).
const char* const kScripts[] = {"Point", "Boom", "Ret", "Outer", "plain", "Bad", "Opt", "Counter", "bump"};

// A game of one instance whose Create event is `create`, after setting its hp to 1 and making
// the global of each script's name its function, as a game's global code does.
std::vector<uint8_t> ConstructGame(const std::string& create) {
    mbtest::GameDataWriter w;
    auto script = [&w](const std::string& name, const char* source, bool constructor, uint16_t args = 0) {
        w.AddScript(name, w.AddCode(name, mbtest::AssembleOrFail(source, &w.Strings()), 0, args), constructor);
    };
    script("qel_Script_Point", kPoint, true);
    script("qel_Script_Boom", kBoom, true);
    script("qel_Script_Ret", kRet, true);
    script("qel_Script_Outer", kOuter, true);
    script("qel_Script_plain", kPlain, false);
    script("qel_Script_Bad", kBad, true);
    script("qel_Script_Opt", kOpt, true, 3);
    script("qel_Script_Counter", kCounter, true);
    script("qel_Script_bump", kBump, false, 1);
    std::string globals;
    for (const char* name : kScripts)
        globals += std::string("pushref fn:qel_Script_") + name + "\npush.v builtin $undefined$\ncall.i method 2\npop.v.v global $" +
                   name + "$\n";
    const std::string event =
        FillLabels("push.d 1\npop.v.d self $hp$\n" + globals + create + "call.i game_end 0\npopz.v\nexit.i\n");
    mbtest::AddOneInstanceGame(w, "obj_new", w.AddCode("gml_Object_obj_new_Create_0", mbtest::AssembleOrFail(event, &w.Strings())));
    return w.Build();
}

mbtest::GameRunResult RunCreate(const std::string& create) {
    return mbtest::RunGame(ConstructGame(create), mbtest::GameRunOptions().Frames(1).NoWindow());
}

// new NAME(a, b) into local TO.
std::string New(const std::string& name, const std::string& to, double a = 3, double b = 4) {
    return "push.d " + std::to_string(b) + "\nconv.d.v\npush.d " + std::to_string(a) +
           "\nconv.d.v\npushref fn:qel_Script_" + name + "\ncall.i @@NewQELObject@@ 3\npop.v.v local $" + to + "$\n";
}

std::string Say(const std::string& text) {
    return "push.s \"> " + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
}

TEST(ConstructGameTest, TheObjectHasItsMembersPrototypeClassNameAndOther) {
    // a is made through the built-in (its constructor named by number), b in the running code.
    const std::string event =
        "push.d 4\nconv.d.v\npush.d 3\nconv.d.v\npush.d 100000\nconv.d.v\ncall.i @@NewQELObject@@ 3\n"
        "pop.v.v local $a$\n" +
        New("Point", "b", 3, 4) +
        // Members, the caller's self as other, and a second object apart from the first.
        "push.l.v $b$\npush.v holder $py$\npush.l.v $b$\npush.v holder $px$\npush.l.v $a$\npush.v holder $from$\n"
        "push.l.v $a$\npush.v holder $py$\npush.l.v $a$\npush.v holder $px$\n"
        "push.s \"> a {0} {1} from {2} b {3} {4}\"\nconv.s.v\ncall.i show_debug_message 6\npopz.v\n"
        // The class name, and the prototype chain back to the constructor.
        "push.v global $Point$\npush.l.v $b$\ncall.i is_instanceof 2\npush.l.v $b$\ncall.i instanceof 1\n"
        "push.v global $Point$\npush.l.v $a$\ncall.i is_instanceof 2\npush.l.v $a$\ncall.i instanceof 1\n"
        "push.s \"> class {0} {1} b {2} {3}\"\nconv.s.v\ncall.i show_debug_message 5\npopz.v\n"
        // Two objects: a member set on one is not the other's.
        "push.d 9\nconv.d.v\npush.l.v $a$\npop.v.v holder $px$\npush.l.v $b$\npush.v holder $px$\n"
        "push.s \"> apart {0}\"\nconv.s.v\ncall.i show_debug_message 2\npopz.v\n"
        // A constructor's returned value gives way to the object; one built inside another.
        + New("Ret", "r") + New("Outer", "o") +
        "push.l.v $o$\npush.v holder $inner$\ncall.i instanceof 1\npush.l.v $o$\ncall.i instanceof 1\n"
        "push.l.v $r$\ncall.i instanceof 1\n"
        "push.s \"> ret {0} outer {1} inner {2}\"\nconv.s.v\ncall.i show_debug_message 4\npopz.v\n"
        "push.l.v $o$\npush.v holder $inner$\npush.v holder $from$\npush.l.v $o$\npush.v holder $inner$\n"
        "push.v holder $px$\npush.s \"> inner px {0} from {1}\"\nconv.s.v\ncall.i show_debug_message 3\npopz.v\n"
        // Fewer arguments than the constructor declares.
        "push.d 6\nconv.d.v\npushref fn:qel_Script_Opt\ncall.i @@NewQELObject@@ 2\npop.v.v local $s$\n"
        "push.l.v $s$\npush.v holder $pc$\npush.l.v $s$\npush.v holder $pa$\n"
        "push.s \"> short {0} {1}\"\nconv.s.v\ncall.i show_debug_message 3\npopz.v\n";
    const mbtest::GameRunResult r = RunCreate(event);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(r.dialogs.empty()) << r.dialogs[0];
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> a 3 4 from 1 b 3 4", "> class Point 1 b Point 1", "> apart 3",
                                                          "> ret Ret outer Outer inner Point", "> inner px 7 from 2", "> short 6 undefined"}));
}

TEST(ConstructGameTest, MethodBindsAScriptToSelfOrToAStructGiven) {
    // c = new Counter(); c.bump(5); m = method(c, bump); m(2); u = method(undefined, bump).
    const std::string event =
        "pushref fn:qel_Script_Counter\ncall.i @@NewQELObject@@ 1\npop.v.v local $c$\n"
        "push.d 5\nconv.d.v\npush.l.v $c$\ndup.v 0\npush.v holder $bump$\ncall.v 1\npopz.v\n"
        "pushref fn:qel_Script_bump\npush.l.v $c$\ncall.i method 2\npop.v.v local $m$\n"
        "push.d 2\nconv.d.v\npush.d 0\nconv.d.v\npush.l.v $m$\ncall.v 1\n"
        "push.l.v $c$\npush.v holder $bump$\ncall.i method_get_self 1\ncall.i instanceof 1\n"
        "push.s \"> bound to {0}, n {1}\"\nconv.s.v\ncall.i show_debug_message 3\npopz.v\n"
        "pushref fn:qel_Script_bump\npush.v builtin $undefined$\ncall.i method 2\ncall.i method_get_self 1\n"
        "push.s \"> unbound {0}\"\nconv.s.v\ncall.i show_debug_message 2\npopz.v\n";
    const mbtest::GameRunResult r = RunCreate(event);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(r.dialogs.empty()) << r.dialogs[0];
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> bound to Counter, n 7", "> unbound undefined"}));
}

TEST(ConstructGameTest, MethodsBoundInALoopStayBoundEachToItsOwnObject) {
    // Eight counters made in a loop, each bumped by its index as it is made and kept in an array;
    // then each bumped by its index again: the sum of their counts is 2 * (0 + ... + 7), with a
    // collection at every safe point as without.
    const std::string event =
        "push.i.e 0\npop.v.i local $i$\npush.i.e 0\npop.v.i local $sum$\n"
        "push.i.e 8\nconv.i.v\ncall.i array_create 1\npop.v.v local $all$\n"
        "make:\npush.l.v $i$\npush.i.e 8\nset.i.v lt\nbf made\n"
        "pushref fn:qel_Script_Counter\ncall.i @@NewQELObject@@ 1\npop.v.v local $c$\n"
        "push.l.v $i$\npush.l.v $c$\ndup.v 0\npush.v holder $bump$\ncall.v 1\npopz.v\n"
        "push.l.v $c$\npush.l.v $i$\nconv.v.i\npop.v.v local $all$ []\n"
        "push.l.v $i$\npush.i.e 1\nadd.i.v\npop.v.v local $i$\nb make\n"
        "made:\npush.i.e 0\npop.v.i local $k$\n"
        "sum:\npush.l.v $k$\npush.i.e 8\nset.i.v lt\nbf summed\n"
        "push.l.v $k$\npush.l.v $k$\nconv.v.i\npush.v local $all$ []\ndup.v 0\npush.v holder $bump$\ncall.v 1\n"
        "push.l.v $sum$\nadd.v.v\npop.v.v local $sum$\n"
        "push.l.v $k$\npush.i.e 1\nadd.i.v\npop.v.v local $k$\nb sum\n"
        "summed:\npush.l.v $sum$\npush.s \"> sum {0}\"\nconv.s.v\ncall.i show_debug_message 2\npopz.v\n";
    for (const bool stress : {false, true}) {
        GC_SetCollectAtEverySafePoint(stress);
        const mbtest::GameRunResult r = RunCreate(event);
        GC_SetCollectAtEverySafePoint(false);
        ASSERT_TRUE(r.dialogs.empty()) << r.dialogs[0];
        EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> sum 56"})) << stress;
    }
}

TEST(ConstructGameTest, AConstructorThatThrowsIsCaughtByTheCallersTry) {
    // try { new Boom(2) } catch (e) { say e and where it was thrown }, then new goes on working.
    const std::string event =
        "push.i {-}\nconv.i.v\npush.i {catch}\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + New("Boom", "x", 2) +
        Say("not reached") + "call.i @@try_unhook@@ 0\npopz.v\nb after\n" +
        "catch:\ncall.i @@try_unhook@@ 0\npopz.v\npop.v.v local $e$\n"
        "push.l.v $e$\npush.s \"> caught {0}\"\nconv.s.v\ncall.i show_debug_message 2\npopz.v\n"
        "call.i @@finish_catch@@ 0\npopz.v\n"
        "after:\n" +
        New("Point", "p") +
        "push.l.v $p$\npush.v holder $px$\npush.s \"> after {0}\"\nconv.s.v\ncall.i show_debug_message 2\npopz.v\n";
    const mbtest::GameRunResult r = RunCreate(event);
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_TRUE(r.dialogs.empty()) << r.dialogs[0];
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> caught boom", "> after 3"}));
}

TEST(ConstructGameTest, ARunTimeErrorInAConstructorNamesItThenItsCallerInTheStack) {
    // try { new Bad() } catch (e): the error's stack has the constructor first, then the event.
    const std::string event =
        "push.i {-}\nconv.i.v\npush.i {catch}\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + New("Bad", "x") +
        "call.i @@try_unhook@@ 0\npopz.v\nb after\n" +
        "catch:\ncall.i @@try_unhook@@ 0\npopz.v\npop.v.v local $e$\n"
        "push.l.v $e$\npush.v holder $stacktrace$\npush.l.v $e$\npush.v holder $message$\n"
        "push.s \"> error {0} stack {1}\"\nconv.s.v\ncall.i show_debug_message 3\npopz.v\n"
        "call.i @@finish_catch@@ 0\npopz.v\nafter:\n" + Say("after");
    const mbtest::GameRunResult r = RunCreate(event);
    ASSERT_TRUE(r.dialogs.empty()) << r.dialogs[0];
    const std::vector<std::string> said = r.DebugMessages();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_NE(said[0].find("never"), std::string::npos) << said[0];
    const size_t constructor = said[0].find("Bad", said[0].find(" stack "));
    const size_t caller = said[0].find("obj_new_Create");
    EXPECT_NE(constructor, std::string::npos) << said[0];
    EXPECT_NE(caller, std::string::npos) << said[0];
    EXPECT_LT(constructor, caller) << said[0];
    EXPECT_EQ(said[1], "> after");
}

TEST(ConstructGameTest, NewEntersTheConstructorTheGlobalHoldsAtEachCall) {
    // Point's global is pointed at Ret's constructor, put back, then at a method that is no
    // constructor: each `new Point` must go by what the global holds at that moment.
    const std::string event =
        New("Point", "a") + "push.v global $Point$\npop.v.v local $keep$\n"
        "push.v global $Ret$\npop.v.v global $Point$\n" + New("Point", "b") +
        "push.l.v $keep$\npop.v.v global $Point$\n" + New("Point", "c") +
        "push.l.v $c$\ncall.i instanceof 1\npush.l.v $b$\ncall.i instanceof 1\npush.l.v $a$\ncall.i instanceof 1\n"
        "push.s \"> a {0} b {1} c {2}\"\nconv.s.v\ncall.i show_debug_message 4\npopz.v\n"
        "pushref fn:qel_Script_plain\npush.v builtin $undefined$\ncall.i method 2\npop.v.v global $Point$\n" +
        New("Point", "d") + Say("not reached");
    const mbtest::GameRunResult r = RunCreate(event);
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> a Point b Ret c Point"}));
    ASSERT_FALSE(r.dialogs.empty());
    EXPECT_NE(r.dialogs[0].find("target function for 'new' must be a constructor"), std::string::npos) << r.dialogs[0];
}

TEST(ConstructGameTest, UncaughtErrorsOfNewReachTheErrorDialog) {
    struct Case {
        const char* name;
        std::string create;
        std::vector<const char*> dialog;
    } cases[] = {
        {"thrown in the constructor", New("Boom", "x", 2), {"boom", "Boom"}},
        {"not a constructor", New("plain", "x"), {"target function for 'new' must be a constructor"}},
        {"a number", "push.d 1\nconv.d.v\npush.d 3\nconv.d.v\ncall.i @@NewQELObject@@ 2\npopz.v\n",
         {"Trying to construct something that isn't a function"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mbtest::GameRunResult r = RunCreate(c.create + Say("not reached"));
        ASSERT_FALSE(r.dialogs.empty());
        for (const char* text : c.dialog) EXPECT_NE(r.dialogs[0].find(text), std::string::npos) << r.dialogs[0];
        EXPECT_TRUE(r.DebugMessages().empty());
    }
}

}  // namespace
