// The instance commands that count and find: which instances an object's count takes in while
// changes and activations wait, and the first-in-list rule of nearest and furthest.
#include <gtest/gtest.h>

#include "Files/Object/Instance_Commands.h"
#include "ObjectWorldFixture.h"

namespace {

class InstanceCommandsTest : public ObjectWorldTest {
protected:
    void SetUp() override {
        ObjectWorldTest::SetUp();
        for (CObjectDef* d : {&base, &child, &other}) ObjectDef_Add(d);
        a = Make(100001, 0, 0, 0);
        b = Make(100002, 1, 3, 4);
        c = Make(100003, 1, -3, -4);
        SetActive({a, b, c});
        for (CInstance* i : {a, b, c}) RoomList_Append(Run_Room->active, i);
    }

    CObjectDef base{0, "obj_base", nullptr};
    CObjectDef child{1, "obj_child", &base};
    CObjectDef other{2, "obj_other", nullptr};
    CInstance* a = nullptr;
    CInstance* b = nullptr;
    CInstance* c = nullptr;
};

TEST_F(InstanceCommandsTest, CountsFollowDescendantsPendingChangesAndLiveness) {
    struct Case {
        int32_t target, count;
    } before[] = {{TARGET_ALL, 3}, {0, 3}, {1, 2}, {2, 0}, {100002, 1}, {100009, 0}, {7, 0}};
    for (const Case& k : before) EXPECT_EQ(Command_InstanceNumber(k.target), k.count) << k.target;

    // Changed this step: counted under the new object at once, no longer under the old one.
    a->ChangeObject(2);
    EXPECT_EQ(Command_InstanceNumber(2), 1);
    EXPECT_EQ(Command_InstanceNumber(0), 2);
    // Deactivated or removed instances are not counted.
    b->instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    c->instanceFlags |= INSTANCE_FLAG_REMOVED;
    EXPECT_EQ(Command_InstanceNumber(1), 0);
    EXPECT_EQ(Command_InstanceNumber(TARGET_ALL), 1);
    EXPECT_EQ(Command_InstanceNumber(100002), 0);
}

TEST_F(InstanceCommandsTest, NearestAndFurthestTakeTheFirstOfATie) {
    // b and c lie 5 from the origin; a lies on it.
    EXPECT_EQ(Command_InstanceNearest(0, 0, TARGET_ALL), a);
    EXPECT_EQ(Command_InstanceFurthest(0, 0, TARGET_ALL), b);
    EXPECT_EQ(Command_InstanceNearest(0, 0, 1), b);
    EXPECT_EQ(Command_InstanceFurthest(-3, -4, 0), b);
    EXPECT_EQ(Command_InstanceNearest(0, 0, 100001), nullptr);
    EXPECT_EQ(Command_InstanceNearest(0, 0, 2), nullptr);
    a->instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    EXPECT_EQ(Command_InstanceNearest(0, 0, TARGET_ALL), b);
}

}  // namespace
