// Instances: construction from an object, the id table, object changes, copies, activation
// requests and freeing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Variable.h"

#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Object/Instance_PhysicsSettings.h"
#include "Platform/MemoryManager.h"
#include "Files/Sprite/Sprite_Main.h"
#include "ObjectWorldFixture.h"
#include "support/RaisedError.h"
#include "support/ValueMakers.h"

namespace {

// Follows an instance through its life and checks that the id table, the object lists and the
// pending queues agree with it at each stage. Construction enters an instance in its object's
// lists, and Make also registers the id. Object changes and activations set flags at once but
// queue the list moves for the frame, so the tests look at both moments. Deleting must take the
// instance out of all of these places. Ids turns a list into its ids in order, so one comparison
// covers both members and order. The sprite tests at the end add frame counts and physics shapes.
std::vector<int32_t> Ids(const ObjectInstanceList& list) {
    std::vector<int32_t> ids;
    for (const CObjectInstanceNode* n = list.head; n != nullptr; n = n->next) ids.push_back(n->instance->id);
    return ids;
}

class InstanceTest : public ObjectWorldTest {
protected:
    void SetUp() override {
        ObjectWorldTest::SetUp();
        // base <- child; other stands alone.
        base.flags = OBJECT_FLAG_SOLID | OBJECT_FLAG_VISIBLE | OBJECT_FLAG_PERSISTENT | OBJECT_FLAG_MANAGED;
        // The three objects have different depths, so a depth found on an instance shows which
        // object it came from.
        base.depth = 7;
        base.mask = 2;
        child.depth = -3;
        child.flags = OBJECT_FLAG_VISIBLE;
        other.flags = 0;
        other.depth = 50;
        // The child's constructor already has its parent, and that link carries its instances into
        // the base's full list. No events are needed here, so no link step follows.
        for (CObjectDef* d : {&base, &child, &other}) ObjectDef_Add(d);
    }

    CObjectDef base{0, "obj_base", nullptr};
    CObjectDef child{1, "obj_child", &base};
    CObjectDef other{2, "obj_other", nullptr};
};

TEST_F(InstanceTest, ConstructionTakesTheObjectsSettingsButDoesNotRegister) {
    // Built directly instead of through Make, which would also register the id. Putting it in
    // m_made leaves the freeing to the fixture.
    CInstance* i = new CInstance(3.0f, 4.0f, 100001, 0, true);
    m_made.push_back(i);
    EXPECT_EQ(i->objectDef, &base);
    EXPECT_EQ(i->depth, 7.0f);
    EXPECT_EQ(i->maskIndex, 2);
    // Compared as a whole, so an extra bit fails too. Four bits mirror the object's flags; the
    // drawn-by-sequence and dirty-box bits are set without the object asking for them.
    const uint32_t expected = INSTANCE_FLAG_DRAWN_BY_SEQUENCE | INSTANCE_FLAG_SOLID | INSTANCE_FLAG_VISIBLE |
                              INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_MANAGED | INSTANCE_FLAG_BBOX_DIRTY;
    EXPECT_EQ(i->instanceFlags, expected);
    EXPECT_EQ(i->xstart, 3.0f);
    EXPECT_EQ(i->yprevious, 4.0f);
    EXPECT_EQ(i->gravityDirection, 270.0f);
    EXPECT_EQ(i->imageBlend, 0xFFFFFFu);
    EXPECT_EQ(i->mouseOver, 2);
    EXPECT_EQ(i->removeStep, -1);
    EXPECT_TRUE(std::all_of(std::begin(i->alarm), std::end(i->alarm), [](int32_t a) { return a == -1; }));
    // Reading the previous timeline position answers -1 without creating the path state, which the
    // next check confirms.
    EXPECT_EQ(i->GetTimelinePositionPrevious(), -1.0f);
    EXPECT_FALSE(i->HasPathState());
    EXPECT_EQ(Instance_Find(100001), nullptr);
    // The object's list knows the instance although the id table does not.
    EXPECT_EQ(Ids(base.directInstances), (std::vector<int32_t>{100001}));

    // An instance without an object takes no settings, so its depth stays 0.
    CInstance* none = new CInstance(0, 0, 100002, -1, true);
    m_made.push_back(none);
    // Stored as 0 it would name object 0 and pick up its events.
    EXPECT_EQ(none->objectIndex, -1);
    EXPECT_EQ(none->objectDef, nullptr);
    EXPECT_EQ(none->depth, 0.0f);
}

TEST_F(InstanceTest, ObjectListsWithDescendantsFollowAddAndRemove) {
    CInstance* a = Make(100001, 0);
    CInstance* b = Make(100002, 1);
    CInstance* c = Make(100003, 1);
    // The direct list holds instances of exactly this object; the full list adds those of its
    // descendants.
    EXPECT_EQ(Ids(base.directInstances), (std::vector<int32_t>{100001}));
    EXPECT_EQ(Ids(base.allInstances), (std::vector<int32_t>{100001, 100002, 100003}));
    EXPECT_EQ(Ids(child.allInstances), (std::vector<int32_t>{100002, 100003}));
    // Removing through the child must also unlink b from the parent's full list. There b sits in
    // the middle, while in the child's own list it is the head, so both kinds of unlinking are
    // tried.
    child.RemoveInstance(b);
    EXPECT_EQ(Ids(base.allInstances), (std::vector<int32_t>{100001, 100003}));
    EXPECT_EQ(base.allInstances.count, 2);
    // The tail has to stay right as well, since the count and a forward walk would not show a
    // stale one.
    EXPECT_EQ(base.allInstances.tail->instance, c);
    EXPECT_EQ(child.allInstances.head->instance, c);
    (void)a;
}

// The three ids leave 160 when divided by 512. Taking out the middle registration must not cut off
// the others, and a negative id must be answered with null.
TEST_F(InstanceTest, IdTableKeepsEveryEntryOfASharedBucket) {
    // Ids 512 apart share a bucket.
    CInstance* a = Make(100000, 2);
    CInstance* b = Make(100512, 2);
    CInstance* c = Make(101024, 2);
    EXPECT_EQ(Instance_Find(100000), a);
    EXPECT_EQ(Instance_Find(100512), b);
    EXPECT_EQ(Instance_Find(101024), c);
    EXPECT_EQ(Instance_Find(-5), nullptr);
    b->UnregisterId();
    EXPECT_EQ(Instance_Find(100512), nullptr);
    EXPECT_EQ(Instance_Find(101024), c);
    // b was unregistered just before, so this enters it afresh under the new id.
    b->SetId(100700, true);
    EXPECT_EQ(Instance_Find(100700), b);
    // Without re-registering, the table still knows the old id only.
    c->SetId(100800, false);
    EXPECT_EQ(Instance_Find(100800), nullptr);
    EXPECT_EQ(Instance_Find(101024), c);
    // Puts back the id the table knows, so the instance and its entry agree again before teardown.
    c->SetId(101024, false);
}

TEST_F(InstanceTest, ChangeObjectMovesListsOnlyWhenTheFrameAppliesIt) {
    CInstance* i = Make(100001, 2);
    i->ChangeObject(1);
    // The second request must neither queue the instance twice nor overwrite the previous object
    // with the child.
    i->ChangeObject(1);
    EXPECT_EQ(Instance_Pending().objectChanges, (std::vector<CInstance*>{i}));
    EXPECT_NE(i->instanceFlags & INSTANCE_FLAG_OBJECT_CHANGE_PENDING, 0u);
    EXPECT_EQ(i->objectDef, &child);
    EXPECT_EQ(i->prevObject, &other);
    // Depth and managed stay; the switches come from the new object.
    EXPECT_EQ(i->depth, 50.0f);
    // The old object has no visible flag, so this bit can only have come from the child.
    EXPECT_NE(i->instanceFlags & INSTANCE_FLAG_VISIBLE, 0u);
    // Until the lists move, the instance is still found under its old object, although its object
    // pointer already names the new one.
    EXPECT_EQ(Ids(other.directInstances), (std::vector<int32_t>{100001}));
    EXPECT_EQ(child.allInstances.count, 0);

    // The step the frame would carry out: it leaves the old lists, joins those of the child and
    // its parent, and forgets the previous object.
    i->ChangeObjectLists();
    EXPECT_EQ(i->prevObject, nullptr);
    EXPECT_EQ(other.directInstances.count, 0);
    EXPECT_EQ(Ids(child.directInstances), (std::vector<int32_t>{100001}));
    EXPECT_EQ(Ids(base.allInstances), (std::vector<int32_t>{100001}));
}

TEST_F(InstanceTest, CopyTakesStateIdAndVariablesButNotThePathOrigin) {
    CInstance* src = Make(100001, 0, 5.0f, 6.0f);
    src->alarm[3] = 9;
    src->imageXScale = 2.0f;
    src->hspeed = 1.5f;
    // The path and timeline setters create the path state, which the copy must then have as well.
    src->SetPathIndex(4);
    src->SetPathXStart(77.0f);
    src->SetTimelineSpeed(3.0f);
    RValue number = mbtest::Real(12.5);
    RValue_Assign(src->FindOrAddSlot(3), &number);
    RValue text = mbtest::String("kept");
    RValue_Assign(src->FindOrAddSlot(40), &text);
    // The slot keeps its own hold on the text, so the local one can go. The number needs no such
    // release.
    RValue_Free(&text);

    // Made with another object on purpose, so that copying has to move it between object lists.
    CInstance* copy = Make(100099, 2);
    copy->CopyFrom(src, true);
    EXPECT_EQ(copy->id, 100001);  // the caller gives the copy its own id
    EXPECT_EQ(copy->objectDef, &base);
    EXPECT_EQ(copy->x, 5.0f);
    EXPECT_EQ(copy->alarm[3], 9);
    EXPECT_EQ(copy->imageXScale, 2.0f);
    EXPECT_EQ(copy->hspeed, 1.5f);
    EXPECT_EQ(copy->instanceFlags, src->instanceFlags);
    ASSERT_TRUE(copy->HasPathState());
    EXPECT_EQ(copy->GetPathState()->pathIndex, 4);
    EXPECT_EQ(copy->GetPathState()->timelineSpeed, 3.0f);
    // The source holds 77 here, yet the copy starts from 0, while the path index and timeline
    // speed beside it are taken over.
    EXPECT_EQ(copy->GetPathState()->pathXStart, 0.0f);
    ASSERT_NE(copy->FindOrAddSlot(3), nullptr);
    EXPECT_EQ(copy->FindOrAddSlot(3)->val, 12.5);
    EXPECT_STREQ(RValue_GetText(copy->FindOrAddSlot(40)), "kept");
    // Unlike a requested object change, the copy moves lists at once. Both entries of the base
    // then show the same id, because the id was copied too.
    EXPECT_EQ(other.directInstances.count, 0);
    EXPECT_EQ(Ids(base.directInstances), (std::vector<int32_t>{100001, 100001}));
    // Returns to the id it was made with, so teardown does not meet two instances that both claim
    // 100001.
    copy->SetId(100099, false);
}

TEST_F(InstanceTest, DumpWritesEveryFieldThenTheVariablesThatAreSet) {
    CInstance* i = Make(100001, 2, 5.0f, 6.5f);
    i->alarm[2] = 30;
    // A fraction and a value that is not a number, to show how the box is written as whole
    // numbers: 1.75 becomes 1, and the other becomes the lowest 32-bit value.
    i->bboxLeft = 1.75f;
    i->bboxBottom = std::nanf("");
    RValue hp = mbtest::Real(12);
    RValue_Assign(i->FindOrAddSlot(Variable_FindMemberSlot("dump_hp", true)), &hp);
    RValue name = mbtest::String("knight");
    RValue_Assign(i->FindOrAddSlot(Variable_FindMemberSlot("dump_name", true)), &name);
    RValue_Free(&name);
    TextBufferConsole out;
    i->Dump(out);
    std::vector<std::string> lines;
    std::istringstream text(out.Text());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // id, sprite, 9 image fields, 13 motion fields, 4 box values, object, 12 alarms, 2 variables.
    ASSERT_EQ(lines.size(), 43u) << out.Text();
    EXPECT_EQ(lines[0], "i_id                   = 100001");
    EXPECT_EQ(lines[1], "i_spriteindex          = -1 (<undefined>)");
    EXPECT_EQ(lines[10], "i_depth                = 50.000000");
    EXPECT_EQ(lines[11], "i_x                    = 5.000000");
    EXPECT_EQ(lines[12], "i_y                    = 6.500000");
    EXPECT_EQ(lines[24], "i_bbox_left            = 1");
    EXPECT_EQ(lines[27], "i_bbox_bottom          = -2147483648") << "a box value that is no number";
    EXPECT_EQ(lines[28], "i_objindex             = 2");
    EXPECT_EQ(lines[31], "i_timer[2]           = 30");
    EXPECT_EQ(lines[40], "i_timer[11]           = -1");
    std::vector<std::string> variables(lines.begin() + 41, lines.end());
    // Sorted first, so the test does not depend on the order in which the variables are written.
    std::sort(variables.begin(), variables.end());
    EXPECT_EQ(variables, (std::vector<std::string>{"dump_hp = 12", "dump_name = knight"}));
}

TEST_F(InstanceTest, ActivationRequestsQueueOnceAndRaiseTheRebuild) {
    CInstance* i = Make(100001, 2);
    i->Deactivate();
    i->Deactivate();
    EXPECT_EQ(Instance_Pending().activations, (std::vector<CInstance*>{i}));
    // The flag changes at once and the instance stops being live, while the move between lists
    // waits in the queue.
    EXPECT_NE(i->instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_TRUE(Instance_Pending().activeListsChanged);
    EXPECT_FALSE(i->IsLive());

    // Not yet moved to the inactive list: activating only clears the flag.
    Instance_Pending().activations.clear();
    Instance_Pending().activeListsChanged = false;
    i->Activate();
    EXPECT_TRUE(Instance_Pending().activations.empty());
    EXPECT_TRUE(i->IsLive());
    EXPECT_TRUE(Instance_Pending().activeListsChanged);

    // Stands for an instance the frame has already moved. Activating this one needs a move back,
    // so it has to be queued.
    i->instanceFlags |= INSTANCE_FLAG_IN_INACTIVE_LIST | INSTANCE_FLAG_DEACTIVATED;
    Instance_Pending().activeListsChanged = false;
    i->Activate();
    EXPECT_EQ(Instance_Pending().activations, (std::vector<CInstance*>{i}));
    i->Activate();  // nothing changes the second time
    EXPECT_EQ(Instance_Pending().activations.size(), 1u);
    i->SetDeactivated(false);
    // The bit was set by hand and the instance is in no inactive list, so it is cleared before the
    // fixture frees it.
    i->instanceFlags &= ~INSTANCE_FLAG_IN_INACTIVE_LIST;
}

TEST_F(InstanceTest, FreeingLeavesEveryTableAndList) {
    CInstance* a = Make(100001, 1);
    CInstance* b = Make(100002, 2);
    // Puts b in the object-change queue, with its object pointer on the child but its list entry
    // still under the old object.
    b->ChangeObject(1);
    // Together with the depth entry below, a waits in two queues at once.
    a->Deactivate();
    Instance_Pending().depthChanges.push_back(a);
    // The test frees both itself, so the fixture must not do it a second time.
    m_made.clear();
    for (CInstance* i : {a, b}) {
        ObjectContainer_Release(i);
        i->Delete(true);
    }
    EXPECT_EQ(Instance_Find(100001), nullptr);
    EXPECT_EQ(Instance_Find(100002), nullptr);
    EXPECT_TRUE(Instance_Pending().activations.empty());
    EXPECT_TRUE(Instance_Pending().objectChanges.empty());
    EXPECT_TRUE(Instance_Pending().depthChanges.empty());
    EXPECT_EQ(base.allInstances.count, 0);
    EXPECT_EQ(child.allInstances.count, 0);
    // b was still listed here when it was freed, so deleting has to look at the previous object
    // and not just the current one.
    EXPECT_EQ(other.allInstances.count, 0);
}

}  // namespace

namespace {

// Adds sprite table entries to the instance tests. The sprites are locals of the test body and are
// gone by teardown, so the table is cleared before the instances are freed.
class InstanceSpriteTest : public InstanceTest {
protected:
    void TearDown() override {
        Sprite_ClearTable();
        InstanceTest::TearDown();
    }
};

TEST_F(InstanceSpriteTest, NewSpriteKeepsTheFrameOnlyWhenItHasThatFrame) {
    CSprite four, two;
    four.frameCount = 4;
    two.frameCount = 2;
    Sprite_SetEntry(0, &four);
    Sprite_SetEntry(1, &two);
    CInstance* i = Make(100001, 2);
    i->SetSpriteIndex(0);
    i->imageIndex = 3.5f;
    i->frameCarry = 2.0f;
    i->SetSpriteIndex(0);  // the same sprite changes nothing
    EXPECT_EQ(i->imageIndex, 3.5f);
    EXPECT_EQ(i->frameCarry, 2.0f);
    // Frame 3 does not exist in a sprite with two frames, so both the index and the carried
    // fraction start over.
    i->SetSpriteIndex(1);
    EXPECT_EQ(i->imageIndex, 0.0f);
    EXPECT_EQ(i->frameCarry, 0.0f);
    i->imageIndex = 1.9f;
    i->SetSpriteIndex(0);
    // Frame 1 exists among the four, so the index stays, fraction included.
    EXPECT_EQ(i->imageIndex, 1.9f);
    EXPECT_EQ(i->GetImageNumber(), 4);
    // No sprite has this number: it counts as having no frames, and the index goes back to 0.
    i->SetSpriteIndex(9);
    EXPECT_EQ(i->GetImageNumber(), 0);
    EXPECT_EQ(i->imageIndex, 0.0f);
}

// The object owns its points as a block of the memory manager.
void SetPoints(CObjectDef& d, std::vector<float> xy, int32_t shape) {
    // A second call in the same test replaces the block, so the earlier one is given back first.
    MemoryManager::Free(d.shapePoints);
    d.shapePoints = static_cast<float*>(MemoryManager::AllocChecked(xy.size() * sizeof(float), __FILE__, __LINE__, false));
    std::copy(xy.begin(), xy.end(), d.shapePoints);
    // Each point takes two floats, so six values make three points.
    d.pointCount = static_cast<int32_t>(xy.size() / 2);
    d.shape = shape;
}

TEST_F(InstanceSpriteTest, PhysicsFixtureFromTheObjectsShape) {
    SetPoints(other, {0, 0, 10, 0, 10, 20}, 2);
    CInstance* i = Make(100001, 2);
    PhysicsObjectSettings f;
    // Start away from 0, so the test can see that the offsets are written.
    float ox = 9, oy = 9;
    i->imageXScale = -1.0f;
    ASSERT_TRUE(Instance_BuildPhysicsFixture(i, 0.5f, &f, &ox, &oy));
    // Mirrored: the points go in backwards so that the winding stays the same.
    EXPECT_EQ(f.points, (std::vector<float>{-5.0f, 10.0f, -5.0f, 0.0f, -0.0f, 0.0f}));
    EXPECT_EQ(ox, 0.0f);

    // As a circle, the first pair is the centre and the 3 is the radius.
    SetPoints(other, {4, 6, 3, 0}, 0);
    i->imageXScale = i->imageYScale = -2.0f;
    ASSERT_TRUE(Instance_BuildPhysicsFixture(i, 0.5f, &f, &ox, &oy));
    EXPECT_TRUE(f.circle);
    // The radius is 3 * 2 * 0.5 = 3. The centre offsets are scaled by 2 but not by 0.5, giving 8
    // and 12.
    EXPECT_EQ(f.radius, 3.0f);  // never negative for a mirrored instance
    EXPECT_EQ(ox, 8.0f);
    EXPECT_EQ(oy, 12.0f);

    // The axes now scale by 2 and 1 in size, which would make an ellipse, so the call raises and
    // names the object.
    i->imageYScale = 1.0f;
    const std::string error = mbtest::Raised([&] { Instance_BuildPhysicsFixture(i, 0.5f, &f, &ox, &oy); });
    EXPECT_NE(error.find("Image scale for physics object using circle collision should not vary across axes: obj_other"),
              std::string::npos)
        << error;
    // Without points there is no fixture. The unequal scales are still set, so the missing points
    // are noticed before the scales are compared.
    other.pointCount = 0;
    EXPECT_FALSE(Instance_BuildPhysicsFixture(i, 0.5f, &f, &ox, &oy));
}

}  // namespace
