// Game files whose code would read values as kinds they are not: the loader refuses them with the
// code entry's name, the offset and the reason before any code runs; what only the run can tell
// (an instance kind worked out at run time, a try's offsets from a variable) ends in the game's
// error instead of a read through a pointer the file chose.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"

namespace {

// A game whose one instance runs `create` in its Create event.
std::vector<uint8_t> Game(const std::string& create) {
    mbtest::GameDataWriter w;
    mbtest::AddOneInstanceGame(
        w, "obj_hostile", w.AddCode("gml_Object_obj_hostile_Create_0", mbtest::AssembleOrFail(create, &w.Strings())));
    return w.Build();
}

bool Says(const mbtest::GameRunResult& r, const std::string& text) {
    return r.Logged(text) || std::any_of(r.dialogs.begin(), r.dialogs.end(),
                                         [&](const std::string& d) { return d.find(text) != std::string::npos; });
}

TEST(HostileCodeTest, CodeThatReadsValuesAsOtherKindsIsRefusedAtLoad) {
    struct Case {
        const char* name;
        const char* code;
        const char* reason;
    } cases[] = {
        // A number read as a string's address.
        {"number as a string", "push.i 1\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit.i",
         "conv.s.v at offset 8 finds a 4-byte number where it takes a string"},
        // Two 8-byte numbers taken for one value whose pointer the file chose.
        {"numbers as a value, dropped", "push.l 1\npush.l 2\npopz.v\nexit.i",
         "popz.v at offset 24 finds an 8-byte number where it takes a value"},
        {"numbers as a value, passed", "push.l 1\npush.l 2\ncall.i show_debug_message 1\npopz.v\nexit.i",
         "call.i at offset 24 finds an 8-byte number where it takes a value"},
        // More taken than the frame holds.
        {"below the frame", "popz.v\nexit.i", "popz.v at offset 0 finds nothing where it takes a value"},
        {"a call short of its arguments", "push.d 1\nconv.d.v\ncall.i show_debug_message 3\npopz.v\nexit.i",
         "call.i at offset 16 finds nothing where it takes a value"},
        {"a copy of more than there is", "push.i 1\ndup.i 3\nexit.i", "dup.i at offset 8 moves nothing as plain bytes"},
        // Words may copy whole values, never a string's reference or half a value.
        {"a string copied as words", "push.s \"x\"\ndup.i 1\nexit.i", "dup.i at offset 8 copies a string as .i elements"},
        {"half a value copied as words", "push.d 1\nconv.d.v\ndup.i 1\nexit.i",
         "dup.i at offset 16 moves bytes that split a value"},
        // Paths that meet with different stacks.
        {"paths meeting", "push.i 1\nbt other\npush.d 1\nb join\nother: push.s \"x\"\njoin: exit.i",
         "where other paths bring"},
        // A "with" frame taken apart as values, and one ended that was never entered.
        {"a with frame as a value", "push.i.e -1\npushenv done\nbody: popz.v\ndone: popenv body\nexit.i",
         "popz.v at offset 8 finds a \"with\" frame where it takes a value"},
        {"a with ended without one", "push.d 1\nconv.d.v\npopenv drop\nexit.i",
         "popenv at offset 16 finds a value where it takes a \"with\" frame"},
        // A try whose catch lies far outside the code.
        {"catch offset out of range",
         "push.i -1\nconv.i.v\npush.i 2000000000\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\nexit.i",
         "goes to offset 2000000000, which is not an instruction"},
        {"finally offset out of range",
         "push.i -2000000000\nconv.i.v\npush.i -1\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\nexit.i",
         "goes to offset -2000000000, which is not an instruction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mbtest::GameRunResult r = mbtest::RunGame(Game(c.code), mbtest::GameRunOptions().NoWindow());
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(Says(r, "Invalid code in gml_Object_obj_hostile_Create_0")) << c.name;
        EXPECT_TRUE(Says(r, c.reason)) << c.reason;
    }
}

TEST(HostileCodeTest, WhatOnlyTheRunTellsEndsInTheGamesError) {
    struct Case {
        const char* name;
        const char* code;
        const char* error;
    } cases[] = {
        // A variable holding -9 used as an instance kind: it brings no holder with it.
        {"kind from a variable", "push.d -9\npop.v.d self $k$\npush.v self $k$\nconv.v.i\npush.v stack $x$\npopz.v\nexit.i",
         "Instance kind -9 at offset 32 in gml_Object_obj_hostile_Create_0 names no value on the stack"},
        {"value-first store with a kind from a variable",
         "push.d -9\npop.v.d self $k$\npush.v self $k$\nconv.v.i\npush.i 1\nconv.i.v\npop.i.v stack $x$\nexit.i",
         "Instance kind -9 at offset 44 in gml_Object_obj_hostile_Create_0 names no value on the stack"},
        {"with over a kind from a variable", "push.d -9\npop.v.d self $k$\npush.v self $k$\nconv.v.i\npushenv done\n"
                                             "body: push.i 0\npopz.i\ndone: popenv body\nexit.i",
         "Instance kind -9 at offset 32 in gml_Object_obj_hostile_Create_0 names no value on the stack"},
        // A try whose offsets come from a variable: checked when the try is entered.
        {"catch offset from a variable",
         "push.d 2000000000\npop.v.d self $c$\npush.i -1\nconv.i.v\npush.v self $c$\ncall.i @@try_hook@@ 2\npopz.v\n"
         "exit.i",
         "names offset 2000000000 to resume at, where its code does not run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mbtest::GameRunResult r = mbtest::RunGame(Game(c.code), mbtest::GameRunOptions().NoWindow());
        EXPECT_TRUE(Says(r, c.error)) << c.error;
    }
}

}  // namespace
