// Local variables in game files written as a compiler writes them: every name linked through
// VARI (a local and an instance variable of the same name as two entries), each code entry's
// locals in the code-locals table, the header's maximum-locals word set. Nothing is resolved in
// the assembler: the loader links it all, then the game runs, in this process and in the runner
// executable itself.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/FileSandbox.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"
#include "support/GameRun.h"

namespace {

// The Create event of the one instance; it calls each kind of code entry and prints what the
// locals hold as "> ..." lines.
const char* const kCreate = R"(
        ; a local that shadows an instance variable of the same name
        push.d 1
        pop.v.d self $hp$
        push.d 7
        pop.v.d local $hp$
        push.d 5
        pop.v.d local $a$
        push.v self $hp$
        push.l.v $hp$
        push.l.v $a$
        push.s "> event a={0} hp={1} self.hp={2}"
        conv.s.v
        call.i show_debug_message 4
        popz.v
        ; a script with locals of its own, its arguments the event's locals
        push.d 3
        conv.d.v
        push.l.v $a$
        call.i qel_Script_add 2
        push.s "> add {0}"
        conv.s.v
        call.i show_debug_message 2
        popz.v
        ; a recursive script: each frame keeps its own n
        push.d 5
        conv.d.v
        call.i qel_Script_fact 1
        push.s "> fact {0}"
        conv.s.v
        call.i show_debug_message 2
        popz.v
        ; two entries of one block, the outer calling the nested one
        push.d 3
        conv.d.v
        call.i qel_Script_outer 1
        push.s "> outer {0}"
        conv.s.v
        call.i show_debug_message 2
        popz.v
        ; a method value called with the instance as self
        push.d 4
        conv.d.v
        push.i 0
        conv.i.v
        pushref fn:qel_Script_m
        call.v 1
        push.s "> method {0}"
        conv.s.v
        call.i show_debug_message 2
        popz.v
        ; a constructor
        push.d 9
        conv.d.v
        pushref fn:qel_Script_Point
        call.i @@NewQELObject@@ 2
        pop.v.v local $pt$
        push.l.v $pt$
        push.v holder $px$
        push.s "> point {0}"
        conv.s.v
        call.i show_debug_message 2
        popz.v
        ; a local array
        push.d 11
        push.i 0
        pop.v.d local $arr$ []
        push.d 22
        push.i 1
        pop.v.d local $arr$ []
        push.i 1
        push.v local $arr$ []
        push.i 0
        push.v local $arr$ []
        add.v.v
        push.s "> array {0}"
        conv.s.v
        call.i show_debug_message 2
        popz.v
        ; the event's own locals after all those frames
        push.v self $hp$
        push.l.v $hp$
        push.l.v $a$
        push.s "> again a={0} hp={1} self.hp={2}"
        conv.s.v
        call.i show_debug_message 4
        popz.v
        call.i game_end 0
        popz.v
        exit.i
)";

// The last value pushed becomes argument 0, so the event's call arrives as 5 and 3. The sum 8 goes
// through one local and the scaled result 80 through a second, so both slots of this frame must
// hold for "> add 80" to appear.
const char* const kAdd = R"(
        push.v arg #0
        push.v arg #1
        add.v.v
        pop.v.v local $sum$
        push.l.v $sum$
        push.d 10
        mul.d.v
        pop.v.v local $t$
        push.l.v $t$
        ret.v
)";

// n is read again after the recursive call returns, and that is what tests the frames: called with
// 5 it unwinds as 2*1, 3*2, 4*6, 5*24 = 120. If the calls shared one n, the innermost would leave
// it at 1 and every product would be 1. Any n of 1 or less returns 1 and ends the recursion.
const char* const kFact = R"(
        push.v arg #0
        pop.v.v local $n$
        push.l.v $n$
        push.d 1
        set.d.v le
        bf more
        push.d 1
        conv.d.v
        ret.v
more:
        push.l.v $n$
        push.d 1
        sub.d.v
        call.i qel_Script_fact 1
        pop.v.v local $r$
        push.l.v $n$
        push.l.v $r$
        mul.v.v
        ret.v
)";

// One block, two entries: both name a local k.
const char* const kOuterAndInner = R"(
.entry qel_Script_outer args=1
        push.d 2
        pop.v.d local $k$
        push.v arg #0
        call.i qel_Script_inner 1
        pop.v.v local $got$
        push.l.v $got$
        push.l.v $k$
        add.v.v
        ret.v
.entry qel_Script_inner args=1
        push.v arg #0
        push.d 100
        mul.d.v
        pop.v.v local $k$
        push.l.v $k$
        ret.v
)";

// An argument of 4 gives w = 6, and reading the local twice for the multiplication gives 36.
const char* const kMethod = R"(
        push.v arg #0
        push.d 2
        add.d.v
        pop.v.v local $w$
        push.l.v $w$
        push.l.v $w$
        mul.v.v
        ret.v
)";

// The argument 9 becomes 10 in a local, which is then copied to px on the new object. Nothing is
// returned explicitly; the event reads px from the object it stored in pt.
const char* const kPoint = R"(
        push.v arg #0
        push.d 1
        add.d.v
        pop.v.v local $tmp$
        push.l.v $tmp$
        pop.v.v self $px$
        exit.i
)";

// The values are chosen so that mixed-up storage changes the text. For outer, the inner entry
// returns 3*100 = 300 and the outer k is still 2, giving 302; a k shared by both entries would
// give 600. The array line is 11+22, and the last line repeats the first to show that the calls in
// between left the event's frame alone.
const std::vector<std::string> kExpected = {
    "> event a=5 hp=7 self.hp=1", "> add 80",   "> fact 120", "> outer 302",
    "> method 36",              "> point 10", "> array 33", "> again a=5 hp=7 self.hp=1"};

// A game of one room with one instance whose Create event is `create`.
std::vector<uint8_t> LocalsGame(const std::string& create) {
    mbtest::GameDataWriter w;
    // Adds one source as code and registers its scripts. Every source is assembled against the
    // same writer's string table, so names used in several of them belong to one game file.
    auto script = [&w](const std::string& name, const std::string& source, bool constructor = false) {
        const mbtest::AsmProgram program = mbtest::AssembleOrFail(source, &w.Strings());
        const int code = w.AddCode(name, program);
        // Without .entry directives the block is a single code entry and takes the name passed in.
        if (program.entries.empty()) {
            w.AddScript(name, code, constructor);
        } else {
            // The entries of one block take consecutive code indices from the one AddCode
            // returned, in source order: outer is code + 0 and inner code + 1.
            for (size_t i = 0; i < program.entries.size(); ++i) w.AddScript(program.entries[i].name, code + static_cast<int>(i));
        }
    };
    script("qel_Script_add", kAdd);
    script("qel_Script_fact", kFact);
    // The name is empty because the block's .entry lines supply the script names.
    script("", kOuterAndInner);
    script("qel_Script_m", kMethod);
    // Flagged as a constructor because the event instantiates it through @@NewQELObject@@ instead
    // of calling it as a plain script.
    script("qel_Script_Point", kPoint, true);
    mbtest::ObjectSpec object{.name = "obj_locals"};
    object.events = {{.type = 0, .subtype = 0,
                      .code = w.AddCode("gml_Object_obj_locals_Create_0", mbtest::AssembleOrFail(create, &w.Strings()))}};
    mbtest::AddObjectChunk(w, {object});
    mbtest::RoomSpec room;
    room.name = "rm_locals";
    // Object 0 is the index of obj_locals, the only element of the list given to AddObjectChunk;
    // the room order below refers to the only room in the same way.
    room.instances = {{.x = 0, .object = 0, .id = 100001}};
    mbtest::AddRoomChunk(w, {room});
    w.Gen8().roomOrder = {0};
    return w.Build();
}

TEST(GameLocalsTest, LocalsLiveInTheFrameOfEveryKindOfCodeEntry) {
    // One frame is enough, since the Create event does all the printing and then calls game_end
    // itself.
    const mbtest::GameRunResult r = mbtest::RunGame(LocalsGame(kCreate), mbtest::GameRunOptions().Frames(1).NoWindow());
    EXPECT_EQ(r.exitCode, 0);
    // The streamed dialogs[0] is evaluated only when the expectation fails, so it is not read from
    // an empty list.
    EXPECT_TRUE(r.dialogs.empty()) << r.dialogs[0];
    EXPECT_EQ(r.DebugMessages(), kExpected);
}

TEST(GameLocalsTest, TheWriterDescribesLocalsAsACompilerDoes) {
    // What the loader is given: the code-locals table names each entry's locals in first use.
    mbtest::GameDataWriter w;
    const mbtest::AsmProgram program = mbtest::AssembleOrFail(kOuterAndInner, &w.Strings());
    w.AddCode("", program);
    w.AddCode("gml_Object_o_Create_0", mbtest::AssembleOrFail(kCreate, &w.Strings()));
    const auto records = w.CodeLocalsRecords();
    // Two AddCode calls give three records, because the first block holds two entries. This must
    // stop the test on failure, as the records are indexed next.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].codeName, "qel_Script_outer");
    EXPECT_EQ(records[0].names, (std::vector<std::string>{"k", "got"}));
    EXPECT_EQ(records[1].codeName, "qel_Script_inner");
    EXPECT_EQ(records[1].names, (std::vector<std::string>{"k"}));
    // A name used repeatedly is listed once, at its first use as a local. The px read from the new
    // object is not a local of the event and so does not appear.
    EXPECT_EQ(records[2].names, (std::vector<std::string>{"hp", "a", "pt", "arr"}));
}

TEST(GameLocalsTest, ALocalReadBeforeItIsWrittenIsTheGamesError) {
    // The two instruction forms that read a local report an unset one in different words, so each
    // is paired with its own message fragment.
    struct Case {
        const char* read;
        const char* message;
    } cases[] = {
        {"push.l.v $never$", "local variable never("},
        {"push.v local $never$", "Variable <unknown_object>.never("},
    };
    for (const Case& c : cases) {
        // The entry writes one local, other, and then reads a different one, never, so the failure
        // concerns a single unset name in a frame that already holds a value.
        const std::string create = "push.d 1\npop.v.d local $other$\n" + std::string(c.read) +
                                   "\ncall.i show_debug_message 1\npopz.v\nexit.i\n";
        const mbtest::GameRunResult r = mbtest::RunGame(LocalsGame(create), mbtest::GameRunOptions().Frames(1).NoWindow());
        // Stops here when no dialog was raised, since the checks below index the first one.
        ASSERT_FALSE(r.dialogs.empty()) << c.read;
        EXPECT_NE(r.dialogs[0].find(c.message), std::string::npos) << r.dialogs[0];
        EXPECT_NE(r.dialogs[0].find("not set before reading it."), std::string::npos) << r.dialogs[0];
    }
}

#ifdef MB_RUNNER_PATH
TEST(GameLocalsTest, TheRunnerItselfRunsTheGame) {
    mbtest::FileSandbox box;
    const std::string path = box.Game() + "data.win";
    {
        // The inner scope closes the stream, so the whole image is on disk before the runner opens
        // it.
        const std::vector<uint8_t> image = LocalsGame(kCreate);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    // Only standard output comes through the pipe; standard error is discarded. The single quotes
    // keep paths containing spaces as one argument.
    const std::string command = std::string("'") + MB_RUNNER_PATH + "' -game '" + path + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> said;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Keeps just the lines starting with the "> " marker, so whatever else the runner prints
        // does not disturb the comparison.
        if (text.rfind("> ", 0) == 0) said.push_back(text);
    }
    // The loop has read to end of file by now, so the runner cannot be stuck on a full pipe while
    // pclose waits for it. The result is a wait status, which holds an exit code only if the
    // process ended normally, hence the WIFEXITED check first.
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(said, kExpected);
}
#endif

}  // namespace
