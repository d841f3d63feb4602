// Restoring a state over a room that changed after the save: instances made since go, instances
// gone since come back under their ids, deactivated ones come back in place, shared values stay
// shared; and damaged bytes are refused without harm.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "RollbackGameFixture.h"
#include "RollbackStateHelpers.h"
#include "support/RaisedError.h"

namespace {

using namespace rbtest;

int32_t CountOf(int32_t objectIndex) {
    int32_t n = 0;
    for (CInstance* i = Run_Room->active.first; i != nullptr; i = i->nextActive)
        if (i->objectIndex == objectIndex && (i->instanceFlags & INSTANCE_FLAG_REMOVED) == 0) ++n;
    return n;
}

TEST(RollbackStateRestore, AnInstanceMadeAfterTheSaveRunsItsCleanUpAndGoes) {
    RollbackGame game;
    rbtest::GameObject& maker = game.Add("obj_maker");
    maker.Step().Call("", "instance_create_depth", {N(5), N(5), N(0), N(1)});
    rbtest::GameObject& made = game.Add("obj_made");
    made.On(1, 0).Say("destroy");
    made.On(12, 0).Say("cleanup");
    game.Place(0);
    Saved saved;
    int32_t madeBefore = -1, madeAfter = -1;
    mbtest::GameRunResult r = game.Run(2, [&](int64_t frame) {
        if (frame == 0) saved = SaveNow();
        if (frame == 1) {
            madeBefore = CountOf(1);
            ASSERT_TRUE(Restore(saved));
            madeAfter = CountOf(1);
        }
    });
    EXPECT_EQ(madeBefore, 1);
    EXPECT_EQ(madeAfter, 0);
    // The game's end destroys the one made in frame 1 with its own Clean Up, never a Destroy.
    ASSERT_FALSE(r.DebugMessages().empty());
    EXPECT_EQ(r.DebugMessages()[0], "> cleanup");
    for (const std::string& line : r.DebugMessages()) EXPECT_NE(line, "> destroy");
}

TEST(RollbackStateRestore, AnInstanceGoneSinceTheSaveComesBackUnderItsId) {
    RollbackGame game;
    rbtest::GameObject& keeper = game.Add("obj_keeper");
    keeper.Create().Raw(Num(12) + "\n" + Set("hp")).Call("pal", "instance_find", {N(1), N(0)});
    keeper.Step().Raw("push.v self $pal$\npush.v holder $hp$\n" + Set("t")).Show(V("t"));
    rbtest::GameObject& pal = game.Add("obj_pal");
    pal.Create().Raw(Num(7) + "\n" + Set("hp"));
    game.Place(0);
    const int32_t palId = game.Place(1);
    Saved saved;
    const CInstance* back = nullptr;
    int32_t backObject = -1;
    mbtest::GameRunResult r = game.Run(2, [&](int64_t frame) {
        if (frame == 0) {
            saved = SaveNow();
            Instance_Find(palId)->instanceFlags |= INSTANCE_FLAG_REMOVED;
            ++Instance_Pending().markedCount;
            Room_RemoveMarkedInstances(false);
            ASSERT_EQ(Instance_Find(palId), nullptr);
            ASSERT_TRUE(Restore(saved));
            back = Instance_Find(palId);
            backObject = back != nullptr ? back->objectIndex : -1;
        }
    });
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(backObject, 1);
    // The keeper's reference finds the instance made again, its variables as saved.
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 7", "> 7"}));
}

TEST(RollbackStateRestore, AnInstanceDeactivatedSinceTheSaveComesBackInPlace) {
    RollbackGame game;
    game.Add("obj_a").Step().Call("", "instance_deactivate_object", {N(1)});
    game.Add("obj_b").Create().Raw(Num(3) + "\n" + Set("hp"));
    game.Place(0);
    const int32_t bId = game.Place(1);
    Saved saved;
    CInstance* before = nullptr;
    CInstance* after = nullptr;
    uint32_t flags = 0;
    game.Run(2, [&](int64_t frame) {
        if (frame == 0) {
            saved = SaveNow();
            before = Instance_Find(bId);
        }
        if (frame == 1) {
            ASSERT_NE(Instance_Find(bId)->instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
            ASSERT_TRUE(Restore(saved));
            after = Instance_Find(bId);
            flags = after->instanceFlags;
        }
    });
    EXPECT_EQ(after, before) << "restored in place, not duplicated";
    EXPECT_EQ(flags & INSTANCE_FLAG_DEACTIVATED, 0u);
}

TEST(RollbackStateRestore, ValuesThatSharedAnArrayStillShareOne) {
    RollbackGame game;
    rbtest::GameObject& a = game.Add("obj_a");
    a.Create()
        .Raw(Num(2) + "\n" + Num(1) + "\ncall.i @@NewQELArray@@ 2\npop.v.v global $shared$")
        .Raw("push.v global $shared$\n" + Set("mine"));
    a.Step().Call("", "array_set", {V("mine"), N(0), N(99)});
    rbtest::GameObject& b = game.Add("obj_b");
    b.Create().Raw("push.v global $shared$\n" + Set("theirs"));
    b.Step().Call("t", "array_get", {V("theirs"), N(0)}).Show(V("t"));
    game.Place(0);
    game.Place(1);
    Saved saved;
    mbtest::GameRunResult r = game.Run(2, [&](int64_t frame) {
        if (frame == 0) {
            saved = SaveNow();
            ASSERT_TRUE(Restore(saved));
        }
    });
    EXPECT_EQ(r.DebugMessages(), (std::vector<std::string>{"> 99", "> 99"}));
}

TEST(RollbackStateRestore, APathPositionOutsideItsRangeIsClamped) {
    RollbackGame game;
    game.Add("obj_walker").Create().Raw(Num(0.25) + "\npop.v.v self $path_position$");
    game.Place(0);
    float position = -1;
    game.Run(1, [&](int64_t frame) {
        if (frame != 0) return;
        Saved saved = SaveNow();
        ASSERT_EQ(saved.bytes.size() >= 4 + 246u, true);
        ASSERT_EQ(saved.bytes[4 + 180], 1) << "a path block";
        const float outside = 1.5f;
        std::memcpy(saved.bytes.data() + 4 + 184 + 4, &outside, 4);
        ASSERT_TRUE(Restore(saved));
        position = Instance_Find(100001)->pathState->pathPosition;
    });
    EXPECT_EQ(position, 1.0f);
}

// Every truncation of a state and a few hundred damaged copies: each load ends with true or
// false (a reported error), never worse; single values likewise.
TEST(RollbackStateRestore, DamagedBytesAreRefusedWithoutHarm) {
    RollbackGame game;
    rbtest::GameObject& keeper = game.Add("obj_keeper");
    keeper.Create()
        .Raw(Num(2) + "\n" + Str("b") + "\ncall.i @@NewQELArray@@ 2\n" + Set("arr"))
        .Call("st", "json_parse", {S("{\"a\":[1,{\"b\":2}],\"c\":\"d\"}")})
        .Raw("push.v self $st$\n" + Set("again"))
        .Call("pal", "instance_find", {N(0), N(0)});
    game.Place(0);
    game.Place(0);
    int32_t loads = 0, refused = 0;
    game.Run(1, [&](int64_t frame) {
        if (frame != 0) return;
        const Saved saved = SaveNow();
        auto attempt = [&](const std::vector<uint8_t>& bytes, bool asValue) {
            ++loads;
            bool ok = false;
            const std::string error = mbtest::Raised([&] {
                RollbackByteReader in(bytes.data(), bytes.size());
                if (asValue) {
                    RValue v;
                    RValue_SetUndefined(&v);
                    ok = RollbackState_ReadValue(in, &v);
                    RValue_Free(&v);
                } else {
                    ok = RollbackState_LoadInstances(in, saved.ids.data(), static_cast<int32_t>(saved.ids.size()), 0);
                }
            });
            if (!ok || !error.empty()) ++refused;
        };
        for (size_t n = 0; n < saved.bytes.size(); ++n)
            attempt(std::vector<uint8_t>(saved.bytes.begin(), saved.bytes.begin() + static_cast<std::ptrdiff_t>(n)), false);
        std::mt19937 random(7);
        for (int k = 0; k < 300; ++k) {
            std::vector<uint8_t> bytes = saved.bytes;
            for (int flips = 0; flips < 3; ++flips) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
            attempt(bytes, false);
            attempt(std::vector<uint8_t>(bytes.begin() + 4 + 194, bytes.end()), true);
        }
        // A count no state could hold.
        std::vector<uint8_t> huge = saved.bytes;
        const int32_t many = 0x7FFFFFF0;
        std::memcpy(huge.data() + 4 + 190, &many, 4);
        attempt(huge, false);
        // The saved state still loads after all that.
        attempt(saved.bytes, false);
    });
    EXPECT_GT(loads, 600);
    EXPECT_GE(refused, static_cast<int32_t>(loads) / 2);
}

TEST(RollbackStateRestore, AStateFromElsewhereThatIsRefusedLeavesNoInstanceBehind) {
    // A state from elsewhere makes an instance per record before reading them: when a later
    // record is damaged, or names an object that is not managed, the load gives up and none of
    // the instances it made stays in the room (none is managed, so no restore would take it out).
    RollbackGame game;
    rbtest::GameObject& keeper = game.Add("obj_keeper");
    keeper.Create().Raw(Num(3) + "\n" + Set("hp"));
    game.Add("obj_plain", false);
    game.Place(0);
    game.Place(0);
    game.Place(1);
    std::vector<std::string> errors;
    std::vector<int32_t> counts;
    game.Run(1, [&](int64_t frame) {
        if (frame != 0) return;
        const Saved saved = SaveNow();
        ASSERT_EQ(saved.ids.size(), 3u);
        const size_t second = 4 + saved.bytes.size() / 2 - 2;  // the two records are alike
        std::vector<uint8_t> cut(saved.bytes.begin(), saved.bytes.end() - 3);
        std::vector<uint8_t> unmanaged = saved.bytes;
        const int32_t plain = 1;
        std::memcpy(unmanaged.data() + second + 4, &plain, 4);
        for (const std::vector<uint8_t>* bytes : {&cut, &unmanaged}) {
            bool ok = true;
            errors.push_back(mbtest::Raised([&] {
                RollbackByteReader in(bytes->data(), bytes->size());
                ok = RollbackState_LoadInstances(in, nullptr, 0, 0);
            }));
            Room_RemoveMarkedInstances(true);
            // The unmanaged instance placed in the room, and none of the internal object (what
            // the load makes its instances of) or of obj_plain more.
            counts.push_back(CountOf(1));
            counts.push_back(CountOf(2));
            EXPECT_FALSE(ok && errors.back().empty());
        }
    });
    EXPECT_EQ(counts, (std::vector<int32_t>{1, 0, 1, 0}));
    for (const std::string& e : errors) EXPECT_NE(e.find("Rollback state is damaged at byte"), std::string::npos) << e;
}

TEST(RollbackStateRestore, ARecordCannotTakeAnInstanceOutOfTheManagedWorld) {
    // The managed flag is the object's: a record without it leaves the instance managed, so the
    // next restore still finds it in place rather than making another beside it.
    RollbackGame game;
    game.Add("obj_keeper");
    const int32_t id = game.Place(0);
    std::vector<uint32_t> managed;
    std::vector<int32_t> keepers;
    game.Run(1, [&](int64_t frame) {
        if (frame != 0) return;
        const Saved saved = SaveNow();
        Saved stripped = saved;
        uint32_t flags = 0;
        std::memcpy(&flags, stripped.bytes.data() + 4, 4);
        flags &= ~INSTANCE_FLAG_MANAGED;
        std::memcpy(stripped.bytes.data() + 4, &flags, 4);
        ASSERT_TRUE(Restore(stripped));
        managed.push_back(Instance_Find(id)->instanceFlags & INSTANCE_FLAG_MANAGED);
        ASSERT_TRUE(Restore(saved));
        Room_RemoveMarkedInstances(true);
        managed.push_back(Instance_Find(id)->instanceFlags & INSTANCE_FLAG_MANAGED);
        keepers.push_back(CountOf(0));
    });
    EXPECT_EQ(managed, (std::vector<uint32_t>{INSTANCE_FLAG_MANAGED, INSTANCE_FLAG_MANAGED}));
    EXPECT_EQ(keepers, std::vector<int32_t>{1});
}

}  // namespace
