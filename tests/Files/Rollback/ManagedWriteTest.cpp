// Writes to managed instances' variables in a rollback game, through game code played by the real
// loader: while the guard is raised (the draw phase) every form of write that the interpreter
// has (its own member, a built-in, a member of another instance named by id or as other, a
// with's body, an array element) is refused with the same report and leaves the value as it was,
// and a reference to an instance outside the managed world is never stored into one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "RollbackGameFixture.h"
#include "RollbackStateHelpers.h"

namespace {

using namespace rbtest;

constexpr int32_t kController = 100001;  // obj_ctrl, not managed
constexpr int32_t kMover = 100002;       // obj_mover, managed

double NumberOf(int32_t id, const char* name, int32_t index = ARRAY_INDEX_NONE) {
    CInstance* i = Instance_Find(id);
    if (i == nullptr) return -1000;
    if (std::string(name) == "x") return i->x;
    RValue v;
    RValue_SetUndefined(&v);
    if (!Variable_GetValue(reinterpret_cast<CManagedObject*>(i), Variable_GetSlotId(name), index, &v)) return -2000;
    const double d = RValue_ToReal(&v);
    RValue_Free(&v);
    return d;
}

// CODE inside a try whose catch logs the error's message (through a global: self may be the
// locked instance) and goes on, so that the test sees the values the frames after it leave.
std::string Caught(const std::string& code, int32_t catchAt) {
    return "push.i -1\nconv.i.v\npush.i " + std::to_string(catchAt) + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + code +
           "\ncall.i @@try_unhook@@ 0\npopz.v\nb after\ncaught:\ncall.i @@try_unhook@@ 0\npopz.v\n"
           "pop.v.v global $caught$\npush.s \"message\"\nconv.s.v\npush.v global $caught$\n"
           "call.i variable_struct_get 2\ncall.i show_debug_message 1\npopz.v\n"
           "call.i @@finish_catch@@ 0\npopz.v\nafter:";
}
// An event's whole code: CODE caught as above.
mbtest::Script CaughtScript(const std::string& code) {
    mbtest::GameDataWriter probe;
    const auto labels = mbtest::AssembleOrFail(Caught(code, 0) + "\nexit.i", &probe.Strings()).labels;
    mbtest::Script script;
    script.Raw(Caught(code, static_cast<int32_t>(labels.at("caught"))));
    return script;
}

struct WriteForm {
    const char* name;
    bool byController;  // the write is in the controller's Draw event, else in the mover's
    std::string code;
    const char* variable;  // named in the report
};

// The code of one call of a built-in, its result dropped.
std::string CallOf(const std::string& name, const std::vector<mbtest::ScriptArg>& args) {
    mbtest::Script call;
    call.Call("", name, args);
    const std::string code = call.Asm();
    return code.substr(0, code.size() - std::string("exit.i\n").size());
}

std::vector<WriteForm> Forms() {
    const std::string five = Num(5);
    return {
        {"own member", false, five + "\npop.v.v self $hp$", "hp"},
        {"own member as a raw real", false, "push.d 5\npop.v.d self $hp$", "hp"},
        {"own member as a raw int", false, "push.i 5\npop.v.i self $hp$", "hp"},
        {"own built-in", false, five + "\npop.v.v self $x$", "x"},
        {"own built-in as a raw real", false, "push.d 5\npop.v.d self $x$", "x"},
        {"member of an instance named by id", true, five + "\npush.i " + std::to_string(kMover) + "\npop.v.v stack $hp$", "hp"},
        {"built-in of an instance named by id", true, five + "\npush.i " + std::to_string(kMover) + "\npop.v.v stack $x$", "x"},
        {"member of other inside a with", false,
         "push.i 0\npushenv done\nbody: " + five + "\npop.v.v other $hp$\ndone: popenv body", "hp"},
        {"member of self inside a with", true, "push.i 2\npushenv done\nbody: " + five + "\npop.v.v self $hp$\ndone: popenv body",
         "hp"},
        {"built-in of self inside a with", true, "push.i 2\npushenv done\nbody: " + five + "\npop.v.v self $x$\ndone: popenv body",
         "x"},
        {"array element of its own variable", false, five + "\npush.i.e 1\npop.v.v self $arr$ []", "arr"},
        {"array element of its own variable as a raw int", false, "push.i 5\npush.i.e 1\npop.v.i self $arr$ []", "arr"},
        {"array element of an instance named by id", true,
         five + "\npush.i " + std::to_string(kMover) + "\npush.i.e 1\npop.v.v stack $arr$ []", "arr"},
        {"member set by a built-in", true, CallOf("variable_instance_set", {N(kMover), S("hp"), N(5)}), "hp"},
        {"member set by a built-in past setters", true, CallOf("variable_struct_set_pre", {N(kMover), S("hp"), N(5)}),
         "hp"},
        {"member read into the cache, then written", false,
         Get("hp") + "\npopz.v\n" + Get("hp") + "\n" + Num(4) + "\nadd.v.v\npop.v.v self $hp$", "hp"},
    };
}

class ManagedWrites : public ::testing::TestWithParam<WriteForm> {
protected:
    // obj_ctrl (unmanaged) starts a sync-test game; obj_mover (managed) holds hp = 1, x = 10
    // and arr = [7, 7].
    void SetUp() override {
        controller = &game.Add("obj_ctrl", false);
        game.Add("obj_player");
        mover = &game.Add("obj_mover");
        game.Place(0);
        game.Place(2, 10, 10);
        game.instancesLayer = true;
        controller->Create().Call("", "rollback_create_game", {N(1)});
        mover->Create()
            .Raw(Num(1) + "\n" + Set("hp"))
            .Raw(Num(7) + "\npush.i.e 0\npop.v.v self $arr$ []")
            .Raw(Num(7) + "\npush.i.e 1\npop.v.v self $arr$ []");
    }

    mbtest::GameRunResult Run(int64_t frames, std::function<void(int64_t)> beforeFrame) {
        mbtest::GameRunOptions options = mbtest::GameRunOptions().Frames(frames).BeforeFrame(std::move(beforeFrame));
        return mbtest::RunGame(game.Build(), options);
    }

    RollbackGame game;
    GameObject* controller = nullptr;
    GameObject* mover = nullptr;
};

TEST_P(ManagedWrites, AreRefusedWhileDrawing) {
    const WriteForm& form = GetParam();
    (form.byController ? controller : mover)->Draw() = CaughtScript(form.code);
    // What each frame starts with, after the draws of the frames before.
    std::vector<std::vector<double>> seen;
    mbtest::GameRunResult r = Run(3, [&](int64_t) {
        seen.push_back({NumberOf(kMover, "hp"), NumberOf(kMover, "x"), NumberOf(kMover, "arr", 1)});
    });
    ASSERT_EQ(seen.size(), 3u);
    for (size_t f = 1; f < seen.size(); ++f) EXPECT_EQ(seen[f], (std::vector<double>{1, 10, 7})) << "frame " << f;
    const std::string report = std::string("Writing to variable '") + form.variable +
                               "' in managed object 'obj_mover' which is read-only. Managed object can't be changed "
                               "during the draw event";
    EXPECT_TRUE(r.Logged(report)) << report;
}

INSTANTIATE_TEST_SUITE_P(EachForm, ManagedWrites, ::testing::ValuesIn(Forms()),
                         [](const ::testing::TestParamInfo<WriteForm>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

class ManagedWritesAllowed : public ManagedWrites {};

TEST_F(ManagedWritesAllowed, InTheSimulationAndIntoUnmanagedInstancesWhileDrawing) {
    // The mover's Step writes it (the simulation may); the controller writes itself and its own
    // built-in while drawing (the guard holds only managed instances).
    mover->Step().Raw(Add("hp", 1)).Raw(Num(3) + "\npush.i.e 1\npop.v.v self $arr$ []");
    controller->Draw().Raw(Add("drawn", 1)).Raw(Num(20) + "\npop.v.v self $x$");
    controller->Create().Raw(Num(0) + "\n" + Set("drawn"));
    std::vector<std::vector<double>> seen;
    mbtest::GameRunResult r = Run(4, [&](int64_t) {
        seen.push_back({NumberOf(kMover, "hp"), NumberOf(kMover, "arr", 1), NumberOf(kController, "drawn"),
                        NumberOf(kController, "x")});
    });
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen.back()[1], 3);
    EXPECT_GT(seen.back()[0], seen[1][0]);
    EXPECT_EQ(seen.back()[2], 3);
    EXPECT_EQ(seen.back()[3], 20);
    EXPECT_FALSE(r.Logged("which is read-only"));
}

TEST_F(ManagedWritesAllowed, BeforeTheGameStartsTheSimulationIsLockedToo) {
    controller->Create() = mbtest::Script();
    controller->Create().Call("", "rollback_use_manual_start", {}).Call("", "rollback_create_game", {N(1)});
    mover->Step() = CaughtScript(Add("hp", 1));
    std::vector<double> hp;
    mbtest::GameRunResult r = Run(3, [&](int64_t) { hp.push_back(NumberOf(kMover, "hp")); });
    EXPECT_EQ(hp, (std::vector<double>{1, 1, 1}));
    EXPECT_TRUE(r.Logged("Writing to variable 'hp' in managed object 'obj_mover' which is read-only. Managed object "
                         "can't be changed before the game has started"));
}

TEST_F(ManagedWritesAllowed, AReferenceToAnUnmanagedInstanceIsNeverStoredInAManagedOne) {
    // In the simulation: the mover takes a ref to the controller (refused) and one to itself
    // (kept), by each store form that can carry a ref.
    mbtest::Script takes;
    takes.Call("mine", "instance_find", {N(2), N(0)})
        .Call("", "variable_instance_set", {N(kMover), S("theirs"), V("mine")})
        .Raw("push.v self $mine$\npop.v.v self $copy$")
        .Call("found", "instance_find", {N(0), N(0)});
    const std::string code = takes.Asm();
    mover->Step() = CaughtScript(code.substr(0, code.size() - std::string("exit.i\n").size()));
    std::vector<std::vector<double>> seen;
    mbtest::GameRunResult r = Run(3, [&](int64_t) {
        seen.push_back({NumberOf(kMover, "theirs"), NumberOf(kMover, "copy"), NumberOf(kMover, "found")});
    });
    EXPECT_TRUE(r.Logged("Writing reference to unmanaged object 'obj_ctrl' to variable 'found' in managed object "
                         "'obj_mover'."));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.back(), (std::vector<double>{kMover, kMover, -2000}));
}

}  // namespace
