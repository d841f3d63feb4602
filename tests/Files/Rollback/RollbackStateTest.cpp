// Saving and restoring the managed instances of a running game: a state restored over a changed
// room gives back the saved state byte for byte, and game code sees its values as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Object/Instance.h"
#include "Files/Rollback/Glue/Rollback_StateFormat.h"
#include "Files/Rollback/Glue/Rollback_StateReader.h"
#include "Files/Rollback/Glue/Rollback_StateWriter.h"
#include "Files/Room/Room_Main.h"
#include "Platform/MemoryManager.h"
#include "RollbackGameFixture.h"
#include "RollbackStateHelpers.h"

namespace {

using namespace rbtest;

// The constructor of the structs the games keep: two members and a method bound to the struct.
constexpr const char* kPointSource = R"(
    push.v arg #0
    pop.v.v self $px$
    push.v arg #1
    pop.v.v self $py$
    exit.i
)";

// A script that returns its argument plus one, for method values.
constexpr const char* kNextSource = R"(
    push.v arg #0
    push.i.e 1
    add.i.v
    ret.v
)";

// Two managed objects whose instances hold one of each kind of value: numbers, text, nested and
// shared arrays, a struct of a constructor that holds itself, a plain struct, a method bound to
// the instance, a reference to the other instance and an asset reference; and one unmanaged
// object that the state never holds.
class StateGame : public ::testing::Test {
protected:
    void SetUp() override {
        game.Script("qel_Script_Point", kPointSource, 2, true);
        game.Script("qel_Script_Next", kNextSource, 1);
        rbtest::GameObject& first = game.Add("obj_first");
        first.Create()
            .Raw(Num(3.5) + "\n" + Set("n"))
            .Raw(Str("text") + "\n" + Set("s"))
            .Raw(Num(4) + "\n" + Num(3) + "\ncall.i @@NewQELArray@@ 2\n" + Str("two") + "\n" + Num(1) +
                 "\ncall.i @@NewQELArray@@ 3\n" + Set("arr"))
            .Raw(Num(2) + "\n" + Num(1) + "\npushref fn:qel_Script_Point\ncall.i @@NewQELObject@@ 3\n" + Set("pt"))
            .Raw(SetIn("pt", "me", Get("pt")))
            .Call("plain", "json_parse", {S("{\"k\":5}")})
            .Raw("pushref fn:qel_Script_Next\n" + Num(-1) + "\ncall.i method 2\n" + Set("f"))
            .Raw(Num(8) + "\n" + Num(7) + "\ncall.i @@NewQELArray@@ 2\npop.v.v global $shared$")
            .Raw("push.v global $shared$\n" + Set("mine"))
            .Raw("pushref 0:1\n" + Set("asset"));
        rbtest::GameObject& second = game.Add("obj_second");
        second.Create()
            .Raw("push.v global $shared$\n" + Set("theirs"))
            .Call("buddy", "instance_find", {N(0), N(0)})
            .Raw(Num(-2.25) + "\n" + Set("n"));
        game.Add("obj_plain", false).Create().Raw(Num(1) + "\n" + Set("n"));
        game.Place(0, 10, 20);
        game.Place(1, 30, 40);
        game.Place(2, 50, 60);
    }

    rbtest::RollbackGame game;
};

TEST_F(StateGame, RestoringOverAChangedRoomGivesBackTheSavedBytes) {
    // The step changes every kind of value, adds a variable and a path, and makes a new managed
    // instance; the restore must undo all of it.
    game.objects[0]
        .Step()
        .Raw(Add("n", 1))
        .Raw(Str("changed") + "\n" + Set("s"))
        .Raw(SetIn("pt", "px", Num(9)))
        .Raw(Num(1) + "\n" + Set("gained"))
        .Call("", "array_push", {V("arr"), N(5)})
        .Call("", "instance_create_depth", {N(0), N(0), N(0), N(1)})
        .Raw(Num(77) + "\n" + Set("x"));
    Saved before, after;
    bool restored = false;
    int32_t count = 0;
    game.Run(3, [&](int64_t frame) {
        if (frame == 0) before = SaveNow();
        if (frame == 1) {
            count = Run_Room->active.count;
            restored = Restore(before);
            after = SaveNow();
        }
    });
    EXPECT_GT(count, 3) << "the step made an instance";
    ASSERT_TRUE(restored);
    ASSERT_FALSE(before.bytes.empty());
    EXPECT_EQ(before.ids, after.ids);
    EXPECT_EQ(before.bytes, after.bytes);
}

TEST_F(StateGame, GameCodeReadsTheRestoredValues) {
    game.objects[0]
        .Step()
        .ShowAll({V("n"), V("s")})
        .Raw(Get("pt") + "\npush.v holder $px$\n" + Set("t"))
        .Show(V("t"))
        .Raw(Get("pt") + "\ncall.i instanceof 1\n" + Set("t"))
        .Show(V("t"))
        .Raw(Get("pt") + "\npush.v holder $me$\npush.v holder $py$\n" + Set("t"))
        .Show(V("t"))
        .Raw(Num(41) + "\n" + Num(0) + "\n" + Get("f") + "\ncall.v 1\n" + Set("t"))
        .Show(V("t"))
        .Call("t", "variable_instance_exists", {N(-1), S("gained")})
        .Show(V("t"))
        .Raw(Add("n", 1))
        .Raw(Num(1) + "\n" + Set("gained"))
        .Raw(SetIn("pt", "px", Num(9)));
    Saved saved;
    mbtest::GameRunResult r = game.Run(3, [&](int64_t frame) {
        if (frame == 0) saved = SaveNow();
        if (frame == 2) {
            ASSERT_TRUE(Restore(saved));
        }
    });
    // Frame 2 runs on the state saved before frame 0: the same lines again.
    const std::vector<std::string> once = {"> 3.50 text", "> 1", "> Point", "> 2", "> 42", "> 0"};
    std::vector<std::string> expected = once;
    expected.insert(expected.end(), {"> 4.50 text", "> 9", "> Point", "> 2", "> 42", "> 1"});
    expected.insert(expected.end(), once.begin(), once.end());
    EXPECT_EQ(r.DebugMessages(), expected);
}

}  // namespace
