// The built-ins in whole games, loaded as game files are (VARI and FUNC chains) and run frame by
// frame: script comparators and methods, constructors and instanceof, variables by name, alarms,
// the call stack, asset names, time sources counted in exact steps, and the same game run by the
// real executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterGraphics.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameDataWriterShaders.h"
#include "support/GameDataWriterSounds.h"
#include "support/GameRun.h"
#include "support/ScriptGame.h"

namespace {

// Calls a built-in on values pushed before it and prints the result as "> <label><text>".
std::string Print(const std::string& label) {
    return "push.s \"> " + label + "{0}\"\nconv.s.v\ncall.i string 2\ncall.i show_debug_message 1\npopz.v\n";
}

std::string Num(double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; }
std::string Str(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }

class GameTest : public testing::Test {
protected:
    int Script(const std::string& name, const std::string& source, uint16_t args = 0, bool constructor = false) {
        const int code = w.AddCode(name, mbtest::AssembleOrFail(source, &w.Strings()), 4, args);
        return w.AddScript(name, code, constructor);
    }
    // One object whose Create event runs the code, in a room of its own.
    std::vector<std::string> Run(const std::string& create, int64_t frames = 1,
                                 const std::vector<mbtest::ObjectEventSpec>& more = {}) {
        const int code = w.AddCode("gml_Object_obj_main_Create_0", mbtest::AssembleOrFail(create + "exit.i\n", &w.Strings()));
        mbtest::ObjectSpec main{.name = "obj_main"};
        main.events = {{.type = 0, .subtype = 0, .code = code}};
        for (const auto& e : more) main.events.push_back(e);
        mbtest::AddObjectChunk(w, {main});
        mbtest::RoomSpec room;
        room.name = "rm_first";
        room.instances = {{.x = 0, .object = 0, .id = 100001}};
        mbtest::AddRoomChunk(w, {room});
        w.Gen8().roomOrder = {0};
        const mbtest::GameRunResult r = mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(frames).NoWindow());
        EXPECT_EQ(r.exitCode, 0);
        return r.DebugMessages();
    }
    int Event(const std::string& name, const std::string& source) {
        return w.AddCode(name, mbtest::AssembleOrFail(source, &w.Strings()));
    }
    mbtest::GameDataWriter w;
};

TEST_F(GameTest, SortWithAScriptComparatorThatSortsInsideItself) {
    // The comparator orders descending and, each time, sorts a second array ascending with its own
    // comparator: the inner sort must not take over the outer one's function.
    Script("qel_Script_up", "push.v arg #0\npush.v arg #1\nsub.v.v\nret.v\n", 2);
    Script("qel_Script_down",
           "pushref fn:qel_Script_up\npush.v global $other$\ncall.i array_sort 2\npopz.v\n"
           "push.v arg #1\npush.v arg #0\nsub.v.v\nret.v\n",
           2);
    const std::vector<std::string> lines = Run(
        Num(2) + Num(9) + Num(5) + Num(0) + "call.i array_create 1\npop.v.v global $other$\n" +
        Num(7) + Num(1) + Num(4) + Num(0) + "call.i array_create 1\npop.v.v self $a$\n" +
        "push.v self $a$\ncall.i array_push 4\npopz.v\n"
        "push.v global $other$\ncall.i array_push 4\npopz.v\n"
        "pushref fn:qel_Script_down\npush.v self $a$\ncall.i array_sort 2\npopz.v\n"
        "push.v self $a$\n" + Print("outer ") + "push.v global $other$\n" + Print("inner "));
    EXPECT_EQ(lines, (std::vector<std::string>{"> outer [ 7,4,1 ]", "> inner [ 2,5,9 ]"}));
}

TEST_F(GameTest, MethodsCalledByBuiltinsRunWithTheirOwnSelfAndLocals) {
    // add(v): a local in between, then self.total += v. Called by array_foreach as a method bound
    // to a struct, unbound (the caller's self: the instance), and bound to the instance by id.
    Script("qel_Script_Box", "push.d 0\nconv.d.v\npop.v.v self $total$\nexit.i\n", 0, true);
    Script("qel_Script_add",
           "push.v arg #0\npop.v.v local $x$\npush.v self $total$\npush.l.v $x$\nadd.v.v\npop.v.v self $total$\n"
           "exit.i\n",
           1);
    Script("qel_Script_twice", "push.v arg #0\npop.v.v local $y$\npush.l.v $y$\npush.l.v $y$\nadd.v.v\nret.v\n", 1);
    const std::string forEach = "push.v self $a$\ncall.i array_foreach 2\npopz.v\n";
    const std::vector<std::string> lines = Run(
        Num(3) + Num(2) + Num(1) + Num(0) + "call.i array_create 1\npop.v.v self $a$\n" +
        "push.v self $a$\ncall.i array_push 4\npopz.v\n" +
        "pushref fn:qel_Script_Box\ncall.i @@NewQELObject@@ 1\npop.v.v self $box$\n" +
        "pushref fn:qel_Script_add\npush.v self $box$\ncall.i method 2\n" + forEach +
        Str("total") + "push.v self $box$\ncall.i struct_get 2\n" + Print("struct ") +
        "push.d 100\nconv.d.v\npop.v.v self $total$\n" +
        "pushref fn:qel_Script_add\npush.v builtin $undefined$\ncall.i method 2\n" + forEach +
        "pushref fn:qel_Script_add\npush.i 100001\nconv.i.v\ncall.i method 2\n" + forEach +
        "push.v self $total$\n" + Print("instance ") +
        "pushref fn:qel_Script_twice\npush.v builtin $undefined$\ncall.i method 2\npush.v self $a$\n"
        "call.i array_map 2\n" + Print("map "));
    EXPECT_EQ(lines, (std::vector<std::string>{"> struct 6", "> instance 112", "> map [ 2,4,6 ]"}));
}

// Each comparison runs the comparator anew on structs whose members sit in different places
// (two constructors make maps of other sizes), and a second sort's comparator has locals of
// other names: where one run found a local or a member is no answer for the next.
TEST_F(GameTest, ComparatorsReadTheMembersOfEachPairWhereverTheyAre) {
    Script("qel_Script_Ab", "push.v arg #0\npop.v.v self $a$\npush.v arg #1\npop.v.v self $score$\nexit.i\n", 2, true);
    // Members before the two, enough of them for a bigger map.
    std::string padding;
    for (int i = 0; i < 12; ++i) padding += "push.d 0\nconv.d.v\npop.v.v self $pad" + std::to_string(i) + "$\n";
    Script("qel_Script_Ba", padding + "push.v arg #1\npop.v.v self $score$\npush.v arg #0\npop.v.v self $a$\nexit.i\n", 2,
           true);
    Script("qel_Script_by_score",
           "push.v arg #0\npop.v.v local $p$\npush.v arg #1\npop.v.v local $q$\n"
           "push.l.v $p$\npush.v holder $score$\npush.l.v $q$\npush.v holder $score$\nsub.v.v\nret.v\n",
           2);
    Script("qel_Script_by_a",
           "push.v arg #1\npop.v.v local $v$\npush.v arg #0\npop.v.v local $u$\n"
           "push.l.v $u$\npush.v holder $a$\npush.l.v $v$\npush.v holder $a$\nsub.v.v\nret.v\n",
           2);
    Script("qel_Script_score_of", "push.v arg #0\npush.v holder $score$\nret.v\n", 1);
    Script("qel_Script_a_of", "push.v arg #0\npush.v holder $a$\nret.v\n", 1);
    std::string create = Num(0) + "call.i array_create 1\npop.v.v self $list$\n";
    const int scores[] = {5, 1, 4, 2, 6, 3};
    for (int i = 0; i < 6; ++i)
        create += Num(scores[i]) + Num(60 - 10 * i) + (i % 2 == 0 ? "pushref fn:qel_Script_Ab\n" : "pushref fn:qel_Script_Ba\n") +
                  "call.i @@NewQELObject@@ 3\npush.v self $list$\ncall.i array_push 2\npopz.v\n";
    const auto sortedBy = [](const std::string& comparator, const std::string& of, const std::string& label) {
        return "pushref fn:" + comparator + "\npush.v self $list$\ncall.i array_sort 2\npopz.v\n" +
               "pushref fn:" + of + "\npush.v builtin $undefined$\ncall.i method 2\npush.v self $list$\n"
               "call.i array_map 2\n" + Print(label);
    };
    const std::vector<std::string> lines =
        Run(create + sortedBy("qel_Script_by_score", "qel_Script_score_of", "scores ") +
            sortedBy("qel_Script_by_a", "qel_Script_a_of", "a "));
    EXPECT_EQ(lines, (std::vector<std::string>{"> scores [ 1,2,3,4,5,6 ]", "> a [ 10,20,30,40,50,60 ]"}));
}

TEST_F(GameTest, AComparatorThatThrowsLeavesTheArrayAndLaterSortsWork) {
    Script("qel_Script_bad",
           "push.v arg #0\npop.v.v local $t$\npush.s \"bad\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\n"
           "push.d 0\nconv.d.v\nret.v\n",
           2);
    Script("qel_Script_up", "push.v arg #0\npop.v.v local $p$\npush.l.v $p$\npush.v arg #1\nsub.v.v\nret.v\n", 2);
    // The try hook takes the catch label's byte offset: the code is assembled once to learn it.
    const auto create = [](int32_t catchAt) {
        return Num(1) + Num(3) + Num(2) + Num(0) + "call.i array_create 1\npop.v.v self $a$\n" +
        "push.v self $a$\ncall.i array_push 4\npopz.v\n" +
        "push.i -1\nconv.i.v\npush.i " + std::to_string(catchAt) + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" +
        "pushref fn:qel_Script_bad\npush.v self $a$\ncall.i array_sort 2\npopz.v\n" +
        "call.i @@try_unhook@@ 0\npopz.v\nb after\ncaught:\ncall.i @@try_unhook@@ 0\npopz.v\n" + Print("caught ") +
        "call.i @@finish_catch@@ 0\npopz.v\nafter:\n" + "push.v self $a$\n" + Print("kept ") +
        "pushref fn:qel_Script_up\npush.v self $a$\ncall.i array_sort 2\npopz.v\npush.v self $a$\n" + Print("sorted ");
    };
    mbtest::GameDataWriter probe;
    const int32_t catchAt = static_cast<int32_t>(mbtest::AssembleOrFail(create(0), &probe.Strings()).labels.at("caught"));
    const std::vector<std::string> lines = Run(create(catchAt));
    // The handler gets the value the comparator threw.
    EXPECT_EQ(lines, (std::vector<std::string>{"> caught bad", "> kept [ 2,3,1 ]", "> sorted [ 1,2,3 ]"}));
}

TEST_F(GameTest, AComparatorBoundToAStructReadsItsSelfTheCallersOtherAndTheStack) {
    // by_sign(a, b): (a - b) * self.sign, counting its calls on self; the first call keeps the
    // caller's other and the call stack it sees. The sort works the callee out once: what it
    // finds must still be the bound struct, the caller's other and a stack through the event.
    Script("qel_Script_Order", "push.v arg #0\npop.v.v self $sign$\npush.d 0\nconv.d.v\npop.v.v self $calls$\nexit.i\n", 1,
           true);
    Script("qel_Script_by_sign",
           "push.v self $calls$\npush.d 0\nconv.d.v\nset.v.v eq\nbf counted\npush.v other $id$\npop.v.v global $seen$\n"
           "push.d 10\nconv.d.v\ncall.i debug_get_callstack 1\npop.v.v global $stack$\ncounted:\n"
           "push.v self $calls$\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v self $calls$\n"
           "push.v arg #0\npush.v arg #1\nsub.v.v\npush.v self $sign$\nmul.v.v\nret.v\n",
           2);
    const std::vector<std::string> lines = Run(
        Num(-1) + "pushref fn:qel_Script_Order\ncall.i @@NewQELObject@@ 2\npop.v.v self $o$\n" +
        Num(2) + Num(5) + Num(1) + Num(4) + Num(3) + Num(0) + "call.i array_create 1\npop.v.v self $a$\n" +
        "push.v self $a$\ncall.i array_push 6\npopz.v\n" +
        "pushref fn:qel_Script_by_sign\npush.v self $o$\ncall.i method 2\npush.v self $a$\ncall.i array_sort 2\npopz.v\n"
        "push.v self $a$\n" + Print("sorted ") + "push.v self $o$\npush.v holder $calls$\npush.d 4\nconv.d.v\nset.v.v ge\nconv.b.v\n" +
        Print("counted ") + "push.v global $seen$\n" + Print("other ") + "push.v global $stack$\n" + Print("stack "));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"> sorted [ 5,4,3,2,1 ]", "> counted 1", "> other ref instance 100001"}));
    EXPECT_EQ(lines[3].rfind("> stack [ \"qel_Script_by_sign", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find("gml_Object_obj_main_Create_0"), std::string::npos) << lines[3];
}

TEST_F(GameTest, CallbacksOverwriteOnlyTheirOwnCopiesOfTheArgumentsAcrossACollection) {
    // The comparator and the walk's function keep their arguments in locals, collect, overwrite
    // the arguments and then read the locals: the texts made at run time must stay alive and the
    // array's elements untouched, through a method (its code run directly) and a script's index.
    const std::string overwrite = "call.i gc_collect 0\npopz.v\n" + Str("gone") + "pop.v.v arg #0\n";
    Script("qel_Script_by_length",
           "push.v arg #0\npop.v.v local $a$\npush.v arg #1\npop.v.v local $b$\n" + overwrite + Str("gone") +
               "pop.v.v arg #1\npush.l.v $a$\ncall.i string_length 1\npush.l.v $b$\ncall.i string_length 1\n"
               "sub.v.v\nret.v\n",
           2);
    Script("qel_Script_show", "push.v arg #0\npop.v.v local $v$\n" + overwrite + "push.l.v $v$\n" + Print("v "), 1);
    const std::string texts = Num(300) + "call.i string 1\n" + Num(5) + "call.i string 1\n" + Num(1234) +
                              "call.i string 1\n" + Num(0) + "call.i array_create 1\npop.v.v self $a$\n" +
                              "push.v self $a$\ncall.i array_push 4\npopz.v\n";
    const std::vector<std::string> lines = Run(
        texts + "pushref fn:qel_Script_by_length\npush.v builtin $undefined$\ncall.i method 2\npush.v self $a$\n"
                "call.i array_sort 2\npopz.v\npush.v self $a$\n" + Print("method ") +
        texts + "pushref fn:qel_Script_by_length\npush.v self $a$\ncall.i array_sort 2\npopz.v\npush.v self $a$\n" +
        Print("script ") +
        "pushref fn:qel_Script_show\npush.v builtin $undefined$\ncall.i method 2\npush.v self $a$\n"
        "call.i array_foreach 2\npopz.v\npush.v self $a$\n" + Print("after "));
    EXPECT_EQ(lines, (std::vector<std::string>{"> method [ \"5\",\"300\",\"1234\" ]", "> script [ \"5\",\"300\",\"1234\" ]",
                                               "> v 5", "> v 300", "> v 1234", "> after [ \"5\",\"300\",\"1234\" ]"}));
}

TEST_F(GameTest, StructArgumentsThatOnlyACallbackHoldsLiveThroughACollectionInIt) {
    // array_reduce's accumulator and an element that the walk's function deletes from its array
    // are held by nothing but the callback's own copies once it runs: a collection inside it must
    // keep them (young structs, made just before), and their members readable after it.
    Script("qel_Script_Box", "push.v arg #0\npop.v.v self $n$\nexit.i\n", 1, true);
    Script("qel_Script_grow",
           "call.i gc_collect 0\npopz.v\npush.v arg #0\npush.v holder $n$\npush.v arg #1\nadd.v.v\n"
           "pushref fn:qel_Script_Box\ncall.i @@NewQELObject@@ 2\nret.v\n",
           2);
    Script("qel_Script_drop",
           Num(3) + Num(0) + "push.v self $a$\ncall.i array_delete 3\npopz.v\ncall.i gc_collect 0\npopz.v\n"
           "push.v arg #0\npush.v holder $n$\n" + Print("v ") + "exit.i\n",
           1);
    const auto box = [](int n) { return Num(n) + "pushref fn:qel_Script_Box\ncall.i @@NewQELObject@@ 2\n"; };
    const std::vector<std::string> lines = Run(
        Num(3) + Num(2) + Num(1) + Num(0) + "call.i array_create 1\npop.v.v self $a$\n" +
        "push.v self $a$\ncall.i array_push 4\npopz.v\n" + box(0) +
        "pushref fn:qel_Script_grow\npush.v builtin $undefined$\ncall.i method 2\npush.v self $a$\n"
        "call.i array_reduce 3\npush.v holder $n$\n" + Print("sum ") +
        box(3) + box(2) + box(1) + Num(0) + "call.i array_create 1\npop.v.v self $a$\n" +
        "push.v self $a$\ncall.i array_push 4\npopz.v\n" +
        "pushref fn:qel_Script_drop\npush.v builtin $undefined$\ncall.i method 2\npush.v self $a$\n"
        "call.i array_foreach 2\npopz.v\ncall.i gc_collect 0\npopz.v\n" +
        "push.v self $a$\n" + Print("left "));
    EXPECT_EQ(lines, (std::vector<std::string>{"> sum 6", "> v 1", "> left [  ]"}));
}

TEST_F(GameTest, ExitAndGameEndInsideACallbackEndOnlyTheCallback) {
    // visit(v) shows v; at 2 it asks the game to end and leaves early. The walk goes on to the
    // last element and the event to its end: the game ends after the step, as it would anywhere.
    Script("qel_Script_visit",
           "push.v arg #0\n" + Print("v ") + "push.v arg #0\npush.d 2\nconv.d.v\nset.v.v eq\nbf go_on\n"
           "call.i game_end 0\npopz.v\nexit.i\ngo_on:\npush.v arg #0\n" + Print("after ") + "exit.i\n",
           1);
    const std::vector<std::string> lines = Run(
        Num(3) + Num(2) + Num(1) + Num(0) + "call.i array_create 1\npop.v.v self $a$\n" +
        "push.v self $a$\ncall.i array_push 4\npopz.v\n" +
        "pushref fn:qel_Script_visit\npush.v builtin $undefined$\ncall.i method 2\npush.v self $a$\n"
        "call.i array_foreach 2\npopz.v\n" + Str("done") + Print(""), 3);
    EXPECT_EQ(lines, (std::vector<std::string>{"> v 1", "> after 1", "> v 2", "> v 3", "> after 3", "> done"}));
}

TEST_F(GameTest, MethodsConstructorsAndInstanceOf) {
    Script("qel_Script_Vec", "push.v arg #0\npop.v.v self $x$\nexit.i\n", 1, true);
    Script("qel_Script_twice", "push.v arg #0\npush.d 2\nmul.d.v\nret.v\n", 1);
    const std::vector<std::string> lines = Run(
        // v = new Vec(3); instanceof(v), is_instanceof(v, Vec)
        Num(3) + "pushref fn:qel_Script_Vec\ncall.i @@NewQELObject@@ 2\npop.v.v self $v$\n"
        "push.v self $v$\ncall.i instanceof 1\n" + Print("instanceof ") +
        "pushref fn:qel_Script_Vec\npush.v self $v$\ncall.i is_instanceof 2\n" + Print("is_instanceof ") +
        // method(undefined, twice) gives the same object twice; method_call with an argument array
        "pushref fn:qel_Script_twice\npush.v builtin $undefined$\ncall.i method 2\npop.v.v self $m$\n"
        "pushref fn:qel_Script_twice\npush.v builtin $undefined$\ncall.i method 2\npush.v self $m$\nset.v.v eq\nconv.b.v\n" + Print("same ") +
        Num(21) + Num(1) + "call.i array_create 2\npush.v self $m$\ncall.i method_call 2\n" + Print("called ") +
        "push.v self $m$\ncall.i method_get_index 1\n" + Print("index ") +
        // static_get of the method and of the constructor's function index name one struct
        "pushref fn:qel_Script_Vec\ncall.i static_get 1\npush.v self $v$\ncall.i static_get 1\nset.v.v eq\nconv.b.v\n" +
        Print("statics ") +
        // the copy answers like the source
        "push.v self $v$\ncall.i variable_clone 1\ncall.i instanceof 1\n" + Print("clone "));
    EXPECT_EQ(lines, (std::vector<std::string>{"> instanceof Vec", "> is_instanceof 1", "> same 1", "> called 42",
                                               "> index ref script 100001", "> statics 1", "> clone Vec"}));
}

TEST_F(GameTest, VariablesByNameAlarmsAndTheCallStack) {
    Script("qel_Script_where", "push.d 1\nconv.d.v\ncall.i debug_get_callstack 1\nret.v\n");
    const std::vector<std::string> lines = Run(
        Num(5) + Str("score") + "call.i variable_global_set 2\npopz.v\n" +
        Str("score") + "call.i variable_global_get 1\n" + Print("global ") +
        Str("nothing") + "call.i variable_global_exists 1\n" + Print("exists ") +
        Num(8) + Str("hp") + "push.i -1\nconv.i.v\ncall.i variable_instance_set 3\npopz.v\n" +
        Str("hp") + "push.i -1\nconv.i.v\ncall.i variable_instance_get 2\n" + Print("hp ") +
        Str("x") + "push.i -1\nconv.i.v\ncall.i variable_instance_exists 2\n" + Print("builtin ") +
        Str("hp") + "push.i 0\nconv.i.v\ncall.i variable_instance_exists 2\n" + Print("by object ") +
        Num(40) + Num(3) + "call.i alarm_set 2\npopz.v\n" + Num(3) + "call.i alarm_get 1\n" + Print("alarm ") +
        Num(12) + "call.i alarm_get 1\n" + Print("outside ") +
        "call.i qel_Script_where 0\n" + Print("stack "));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 7),
              (std::vector<std::string>{"> global 5", "> exists 0", "> hp 8", "> builtin 1", "> by object 1",
                                        "> alarm 40", "> outside -1"}));
    EXPECT_EQ(lines[7].rfind("> stack [ \"qel_Script_where", 0), 0u) << lines[7];
    EXPECT_NE(lines[7].find(",0 ]"), std::string::npos) << lines[7];
}

TEST_F(GameTest, AssetsByName) {
    Script("qel_Script_helper", "exit.i\n");
    const std::vector<std::string> lines = Run(
        Str("obj_main") + "call.i asset_get_index 1\n" + Print("object ") +
        Str("rm_first") + "call.i asset_get_type 1\n" + Print("room type ") +
        Str("helper") + "call.i asset_get_index 1\n" + Print("script ") +
        Str("OBJ_MAIN") + "call.i asset_get_index 1\n" + Print("case ") +
        Num(5) + "call.i asset_get_ids 1\n" + Print("scripts ") +
        Num(12) + "call.i asset_get_ids 1\n" + Print("tilemaps "));
    EXPECT_EQ(lines, (std::vector<std::string>{"> object ref object 0", "> room type 3", "> script ref script 100000",
                                               "> case -1", "> scripts [ ref script 100000 ]", "> tilemaps [  ]"}));
}

// Every kind of asset the game file holds is found by its name, listed by asset_get_ids, and
// written by json_stringify as a marker that names it, which json_parse turns back into the same
// reference.
TEST_F(GameTest, EveryAssetKindIsFoundByNameAndKeepsItsNameInJson) {
    mbtest::AddSpriteChunk(w, {{.name = "spr_other"}, {.name = "spr_hero"}});
    mbtest::AddBackgroundChunk(w, {{.name = "ts_ground"}});
    mbtest::AddFontChunk(w, {{.name = "fnt_main"}});
    mbtest::ShaderEntry shader;
    shader.name = "sh_plain";
    mbtest::AddShaderChunk(w, {shader});
    auto stringifyAndBack = [](const std::string& name, const std::string& label) {
        return Str(name) + "call.i asset_get_index 1\ncall.i json_stringify 1\npop.v.v self $j$\n"
               "push.v self $j$\n" + Print(label + " json ") +
               "push.v self $j$\ncall.i json_parse 1\n" + Print(label + " back ");
    };
    const std::vector<std::string> lines = Run(
        Str("spr_hero") + "call.i asset_get_index 1\n" + Print("sprite ") +
        Str("ts_ground") + "call.i asset_get_index 1\n" + Print("tileset ") +
        Str("fnt_main") + "call.i asset_get_index 1\n" + Print("font ") +
        Str("sh_plain") + "call.i asset_get_index 1\n" + Print("shader ") +
        Str("fnt_main") + "call.i asset_get_type 1\n" + Print("font type ") +
        Num(1) + "call.i asset_get_ids 1\n" + Print("sprites ") +
        Num(13) + "call.i asset_get_ids 1\n" + Print("tilesets ") +
        Num(6) + "call.i asset_get_ids 1\n" + Print("fonts ") +
        Num(8) + "call.i asset_get_ids 1\n" + Print("shaders ") +
        stringifyAndBack("spr_hero", "sprite") + stringifyAndBack("rm_first", "room") +
        stringifyAndBack("obj_main", "object") +
        // A marker whose name no asset of its kind bears reads back as undefined.
        Str("\\\"@ref sprite(fnt_main)\\\"") + "call.i json_parse 1\n" + Print("wrong kind "));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "> sprite ref sprite 1", "> tileset ref tileset 0", "> font ref font 0",
                         "> shader ref shader 0", "> font type 6", "> sprites [ ref sprite 0,ref sprite 1 ]",
                         "> tilesets [ ref tileset 0 ]", "> fonts [ ref font 0 ]", "> shaders [ ref shader 0 ]",
                         "> sprite json \"@ref sprite(spr_hero)\"", "> sprite back ref sprite 1",
                         "> room json \"@ref room(rm_first)\"", "> room back ref room 0",
                         "> object json \"@ref object(obj_main)\"", "> object back ref object 0",
                         "> wrong kind undefined"}));
}

// Sounds are found by name and listed like the other assets; a run without audio has none.
TEST_F(GameTest, SoundsAreAssetsUnlessTheRunHasNoAudio) {
    mbtest::AddSoundChunk(w, {{.name = "snd_hit"}, {.present = false}, {.name = "mus_theme", .kind = 100,
                                                                        .fileName = "theme.ogg"}});
    mbtest::AddAudioGroupChunk(w, {{.name = "audiogroup_default"}});
    const std::string code = Str("mus_theme") + "call.i asset_get_index 1\n" + Print("theme ") +
                             Str("snd_hit") + "call.i asset_get_type 1\n" + Print("type ") +
                             Num(2) + "call.i asset_get_ids 1\n" + Print("sounds ") +
                             Str("snd_hit") + "call.i asset_get_index 1\ncall.i json_stringify 1\n"
                             "call.i json_parse 1\n" + Print("json back ");
    EXPECT_EQ(Run(code), (std::vector<std::string>{"> theme ref sound 2", "> type 2",
                                                   "> sounds [ ref sound 0,ref sound 1,ref sound 2 ]",
                                                   "> json back ref sound 0"}));

    const mbtest::GameRunResult silent =
        mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(1).NoWindow().Arg("-noaudio"));
    EXPECT_EQ(silent.DebugMessages(),
              (std::vector<std::string>{"> theme -1", "> type -1", "> sounds [  ]", "> json back -1"}));
}

// Until game code seeds it, the generator is where seeding with 0 puts it, whatever the clock
// said at start-up: random_get_seed() is 0 and the first draws are those that follow
// random_set_seed(0).
TEST(GameRandomTest, TheGeneratorStartsAsSeedZeroWhateverTheStartUp) {
    mbtest::ScriptGame game;
    auto draws = [](mbtest::Script& s) -> mbtest::Script& {
        return s.Call("seed", "random_get_seed")
            .Call("a", "irandom", {mbtest::N(1000000)})
            .Call("b", "irandom", {mbtest::N(1000000)})
            .Call("c", "random", {mbtest::N(1)})
            .ShowAll({mbtest::V("seed"), mbtest::V("a"), mbtest::V("b"), mbtest::V("c")});
    };
    draws(game.Create());
    draws(game.Create().Call("", "random_set_seed", {mbtest::N(0)}));
    std::vector<std::string> first;
    for (const uint32_t startUpSeed : {12345u, 4u, 0u}) {
        const std::vector<std::string> lines =
            game.Run(mbtest::GameRunOptions().NoWindow().Seed(startUpSeed)).DebugMessages();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], lines[1]) << "start-up seed " << startUpSeed;
        EXPECT_EQ(lines[0].rfind("> 0 ", 0), 0u) << lines[0];
        if (first.empty()) first = lines;
        EXPECT_EQ(lines, first) << "start-up seed " << startUpSeed;
    }
}

// A raw pointer is written to JSON as the text of its address, sixteen upper-case hexadecimal
// digits (the null pointer as null), and load_csv refuses anything but a file name.
TEST(GameJsonTest, PointersAreWrittenAsTheirAddressAndLoadCsvWantsAFileName) {
    using mbtest::N;
    using mbtest::S;
    using mbtest::V;
    mbtest::ScriptGame game;
    game.Create()
        .Call("p", "ptr", {N(255)})
        .Call("j", "json_stringify", {V("p")})
        .Read("bad", "pointer_invalid")
        .Call("k", "json_stringify", {V("bad")})
        .Read("none", "pointer_null")
        .Call("l", "json_stringify", {V("none")})
        .Call("a", "array_create", {N(1), V("p")})
        .Call("m", "json_stringify", {V("a")})
        .ShowAll({V("j"), V("k"), V("l"), V("m")})
        .Call("g", "load_csv", {N(5)})
        .Say("after");
    const mbtest::GameRunResult r = game.Run(mbtest::GameRunOptions().NoWindow());
    const std::vector<std::string> lines = r.DebugMessages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "> \"00000000000000FF\" \"FFFFFFFFFFFFFFFF\" null [\"00000000000000FF\"]");
    const bool reported = r.Logged("load_csv - parameter should be a filename") ||
                          std::any_of(r.dialogs.begin(), r.dialogs.end(), [](const std::string& d) {
                              return d.find("load_csv - parameter should be a filename") != std::string::npos;
                          });
    EXPECT_TRUE(reported);
    EXPECT_EQ(lines.size(), 1u);  // the error ends the event
}

// Texts joined by game code keep what is known of their bytes: positions in a join of ASCII and
// other text still count code points, joins of ASCII alone count bytes, and a join with the empty
// text is the other text.
TEST_F(GameTest, PositionsInJoinedTextsCountCodePoints) {
    const std::vector<std::string> lines = Run(
        Str("ab") + Str("\xC3\xA9") + "add.v.v\n" + Str("cd") + "add.v.v\npop.v.v self $s$\n" +
        Str("ab") + Str("") + "add.v.v\n" + Str("cd") + "add.v.v\npop.v.v self $t$\n" +
        Num(3) + "push.v self $s$\ncall.i string_char_at 2\n" + Print("at ") +
        Num(2) + Num(3) + "push.v self $s$\ncall.i string_copy 3\n" + Print("copy ") +
        "push.v self $s$\ncall.i string_length 1\n" + Print("length ") +
        Num(4) + "push.v self $t$\ncall.i string_char_at 2\n" + Print("ascii at ") +
        Num(9) + Num(2) + "push.v self $t$\ncall.i string_copy 3\n" + Print("ascii copy ") +
        "push.v self $t$\ncall.i string_length 1\n" + Print("ascii length "));
    EXPECT_EQ(lines, (std::vector<std::string>{"> at \xC3\xA9", "> copy \xC3\xA9" "c", "> length 5", "> ascii at d",
                                               "> ascii copy bcd", "> ascii length 4"}));
}

// Every walk over a text steps its code points by their lead bytes, also where the text is not
// well formed (a sequence cut short, a lead that swallows an ASCII byte, stray continuation bytes,
// bytes F8-FF): the last of string_length's code points is the one string_char_at, string_copy,
// string_foreach and string_last_pos find there, and a path splits only at a separator that is a
// code point of its own.
TEST_F(GameTest, EveryWalkOverMalformedTextStepsTheSameCodePoints) {
    // each(ch, pos): global.calls += 1; global.seen = ch
    Script("qel_Script_each",
           "push.v global $calls$\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global $calls$\n"
           "push.v arg #0\npop.v.v global $seen$\nexit.i\n", 2);
    struct Case {
        std::string asmText;  // the text as the assembler writes it
        std::string text;     // its bytes
        int length;           // code points
        std::string last;     // the bytes of the last one
        std::string name;     // filename_name of the text
    };
    const std::vector<Case> cases = {
        {"h\\xC3\\xA9llo", "h\xC3\xA9llo", 5, "o", "h\xC3\xA9llo"},
        {"a\\xC3", "a\xC3", 2, "\xC3", "a\xC3"},
        {"\\xC3a", "\xC3" "a", 1, "\xC3" "a", "\xC3" "a"},
        {"a\\x80b", "a\x80" "b", 2, "\x80" "b", "a\x80" "b"},
        {"\\x80\\x80", "\x80\x80", 1, "\x80\x80", "\x80\x80"},
        {"ab\\xE2\\x82", "ab\xE2\x82", 3, "\xE2\x82", "ab\xE2\x82"},
        {"\\xF0\\x9F\\x98z", "\xF0\x9F\x98z", 1, "\xF0\x9F\x98z", "\xF0\x9F\x98z"},
        {"\\xFFab", "\xFF" "ab", 1, "\xFF" "ab", "\xFF" "ab"},
        {"\\xE9t\\xE9", "\xE9t\xE9", 1, "\xE9t\xE9", "\xE9t\xE9"},
        {"x\\xC3/name", "x\xC3/name", 6, "e", "x\xC3/name"},
        {"dir/x\\xC3\\xA9", "dir/x\xC3\xA9", 6, "\xC3\xA9", "x\xC3\xA9"},
    };
    std::string code;
    for (const Case& c : cases) {
        code += "push.s \"" + c.asmText + "\"\nconv.s.v\npop.v.v self $s$\n"
                "push.v self $s$\ncall.i string_length 1\npop.v.v self $n$\n"
                "push.v self $n$\npush.v self $s$\ncall.i string_char_at 2\npop.v.v self $last$\n"
                "push.d 1\nconv.d.v\npush.v self $n$\npush.v self $s$\ncall.i string_copy 3\npop.v.v self $copy$\n"
                "push.v self $s$\npush.v self $last$\ncall.i string_last_pos 2\npop.v.v self $lp$\n"
                "push.v self $n$\npush.v self $s$\npush.v self $last$\ncall.i string_last_pos_ext 3\npop.v.v self $lpe$\n"
                "push.v self $s$\npush.s \"\"\nconv.s.v\ncall.i string_count 2\npop.v.v self $count$\n"
                "push.d 0\nconv.d.v\npop.v.v global $calls$\n"
                "pushref fn:qel_Script_each\npush.v self $s$\ncall.i string_foreach 2\npopz.v\n"
                "push.d 1\nconv.d.v\npush.v self $n$\npush.v self $s$\ncall.i string_delete 3\n"
                "push.v self $last$\nadd.v.v\npop.v.v self $rebuilt$\n"
                "push.v self $n$\npush.v self $s$\ncall.i string_ord_at 2\npop.v.v self $ordAt$\n"
                "push.v self $last$\ncall.i ord 1\npop.v.v self $ord$\n"
                "push.v self $s$\ncall.i filename_name 1\npop.v.v self $name$\n"
                "push.v self $name$\npush.v self $ord$\npush.v self $ordAt$\npush.v self $rebuilt$\n"
                "push.v global $seen$\npush.v global $calls$\npush.v self $count$\npush.v self $lpe$\n"
                "push.v self $lp$\npush.v self $copy$\npush.v self $last$\npush.v self $n$\n"
                "push.s \"> {0}|{1}|{2}|{3}|{4}|{5}|{6}|{7}|{8}|{9}|{10}|{11}\"\nconv.s.v\n"
                "call.i show_debug_message 13\npopz.v\n";
    }
    const std::vector<std::string> lines = Run(code);
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::vector<std::string> fields;
        for (size_t at = 2, bar; at <= lines[i].size(); at = bar + 1) {
            bar = lines[i].find('|', at);
            if (bar == std::string::npos) bar = lines[i].size();
            fields.push_back(lines[i].substr(at, bar - at));
        }
        ASSERT_EQ(fields.size(), 12u) << c.asmText;
        const std::string n = std::to_string(c.length);
        EXPECT_EQ(fields, (std::vector<std::string>{n, c.last, c.last, n, n, n, n, c.last, c.text, fields[9],
                                                    fields[9], c.name}))
            << c.asmText;
        EXPECT_EQ(fields[9], fields[10]) << c.asmText;  // string_ord_at(s, n) is ord of the last
    }
}

// The game the real executable runs: a comparator sort, number formats, a struct filled by name
// and a time source whose second call ends the game.
void BuildShowcase(mbtest::GameDataWriter& w) {
    auto script = [&](const std::string& name, const std::string& source, uint16_t args, bool constructor) {
        const int code = w.AddCode(name, mbtest::AssembleOrFail(source, &w.Strings()), 4, args);
        w.AddScript(name, code, constructor);
    };
    script("qel_Script_by_value", "push.v arg #1\npush.v arg #0\nsub.v.v\nret.v\n", 2, false);
    script("qel_Script_Point", "push.v arg #0\npop.v.v self $x$\npush.v arg #1\npop.v.v self $y$\nexit.i\n", 2, true);
    script("qel_Script_tick",
           "push.v global $ticks$\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global $ticks$\n"
           "call.i debug_get_callstack 0\npop.v.v global $unused$\n"
           "push.v global $ticks$\n" + Print("tick ") +
           "push.v global $ticks$\npush.d 2\nconv.d.v\nset.v.v ge\nbf done\n"
           "push.d 0\nconv.d.v\ncall.i game_end 1\npopz.v\ndone:\nexit.i\n",
           0, false);
    const std::string create =
        "push.d 0\npop.v.d global $ticks$\n" +
        Num(2) + Num(1) + Num(3) + Num(0) + "call.i array_create 1\npop.v.v self $a$\n"
        "push.v self $a$\ncall.i array_push 4\npopz.v\n"
        "pushref fn:qel_Script_by_value\npush.v self $a$\ncall.i array_sort 2\npopz.v\n"
        "push.v self $a$\n" + Print("sorted: ") +
        Num(3) + Num(0) + Num(3.14159) + "call.i string_format 3\n" + Print("pi: ") +
        Num(4) + Num(3) + "pushref fn:qel_Script_Point\ncall.i @@NewQELObject@@ 3\npop.v.v self $p$\n" +
        Str("pt") + Str("label") + "push.v self $p$\ncall.i variable_struct_set 3\npopz.v\n"
        "push.v self $p$\ncall.i struct_names_count 1\n" +
        Str("label") + "push.v self $p$\ncall.i struct_get 2\n" +
        Str("x") + "push.v self $p$\ncall.i struct_get 2\n"
        "push.s \"> point {0} {1} {2}\"\nconv.s.v\ncall.i string 4\ncall.i show_debug_message 1\npopz.v\n" +
        Num(2) + Num(0) + "call.i array_create 1\npushref fn:qel_Script_tick\n" + Num(1) + Num(3) + Num(1) +
        "call.i time_source_create 6\npop.v.v self $ts$\n"
        "push.v self $ts$\ncall.i time_source_start 1\npopz.v\nexit.i\n";
    const int code = w.AddCode("gml_Object_obj_main_Create_0", mbtest::AssembleOrFail(create, &w.Strings()));
    mbtest::ObjectSpec main{.name = "obj_main"};
    main.events = {{.type = 0, .subtype = 0, .code = code}};
    mbtest::AddObjectChunk(w, {main});
    mbtest::RoomSpec room;
    room.name = "rm_first";
    room.instances = {{.x = 0, .object = 0, .id = 100001}};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
}

const std::vector<std::string> kShowcaseLines = {"> sorted: [ 3,2,1 ]", "> pi: 3.142", "> point 3 pt 3", "> tick 1",
                                                 "> tick 2"};

TEST_F(GameTest, TimeSourcesCountExactSteps) {
    BuildShowcase(w);
    // Frames of three steps: the source expires at steps 3 and 6, and the second call ends the game.
    const mbtest::GameRunResult five = mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(5).NoWindow());
    EXPECT_EQ(five.DebugMessages(), std::vector<std::string>(kShowcaseLines.begin(), kShowcaseLines.end() - 1));
    const mbtest::GameRunResult all = mbtest::RunGame(w.Build(), mbtest::GameRunOptions().Frames(100).NoWindow());
    EXPECT_EQ(all.DebugMessages(), kShowcaseLines);
    EXPECT_TRUE(all.Logged("###game_end###0"));
}

TEST_F(GameTest, TheRealExecutableRunsTheShowcase) {
    BuildShowcase(w);
    const std::vector<uint8_t> image = w.Build();
    char dir[] = "/tmp/mbshowXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string game = std::string(dir) + "/data.win";
    std::ofstream(game, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
    const std::string command = "cd " + std::string(dir) +
                                " && SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout 120 " MB_RUNNER_PATH
                                " -game " + game + " > out.txt 2>&1";
    const int status = std::system(command.c_str());
    std::vector<std::string> lines;
    std::ifstream out(std::string(dir) + "/out.txt");
    for (std::string line; std::getline(out, line);)
        if (line.rfind("> ", 0) == 0) lines.push_back(line);
    std::system(("rm -rf " + std::string(dir)).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(lines, kShowcaseLines);
}

}  // namespace
