// The instance iterator: what each target visits, including the instances whose object or
// activation changed during the step and, on request, deactivated ones.
#include <gtest/gtest.h>

#include <vector>

#include "ObjectWorldFixture.h"

namespace {

class IteratorTest : public ObjectWorldTest {
protected:
    void SetUp() override {
        ObjectWorldTest::SetUp();
        for (CObjectDef* d : {&base, &child, &other}) ObjectDef_Add(d);
        a = Make(100001, 0);
        b = Make(100002, 1);
        c = Make(100003, 2);
        SetActive({a, b, c});
    }

    std::vector<int32_t> Visit(int32_t target, bool includeDeactivated = false) {
        std::vector<int32_t> ids;
        InstanceIterator it;
        it.Begin(target, a, b, includeDeactivated);
        for (CManagedObject* o = it.Current(); o != nullptr; it.Next(), o = it.Current()) {
            ids.push_back(o->kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o)->id : -1);
            if (ids.size() > 20) break;  // a walk that does not end
        }
        return ids;
    }

    // An instance of the object that sits in the room's inactive list, out of the object lists.
    CInstance* Inactive(int32_t id, int32_t objectIndex) {
        CInstance* i = Make(id, objectIndex);
        i->objectDef->RemoveInstance(i);
        i->instanceFlags |= INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_IN_INACTIVE_LIST;
        i->nextActive = Run_Room->inactive.first;
        Run_Room->inactive.first = i;
        return i;
    }

    CObjectDef base{0, "obj_base", nullptr};
    CObjectDef child{1, "obj_child", &base};
    CObjectDef other{2, "obj_other", nullptr};
    CInstance *a = nullptr, *b = nullptr, *c = nullptr;
};

TEST_F(IteratorTest, TargetsWithoutPendingChanges) {
    Inactive(100009, 0);
    struct Case {
        int32_t target;
        bool include;
        std::vector<int32_t> ids;
    };
    const Case cases[] = {
        {TARGET_SELF, false, {100001}},
        {TARGET_OTHER, false, {100002}},
        {TARGET_ALL, true, {100001, 100002, 100003}},  // the inactive list is not "all"
        {0, false, {100001, 100002}},
        {0, true, {100001, 100002, 100009}},
        {1, true, {100002}},
        {100003, false, {100003}},
        {100999, false, {}},
        {TARGET_NOONE, false, {}},
        {77, true, {}},
    };
    for (const Case& k : cases) EXPECT_EQ(Visit(k.target, k.include), k.ids) << k.target << " " << k.include;
}

TEST_F(IteratorTest, ObjectChangesOfThisStepAreSeenUnderOldAndNewObject) {
    c->ChangeObject(1);
    EXPECT_EQ(Visit(2), (std::vector<int32_t>{100003}));  // still in its old object's list
    EXPECT_EQ(Visit(1), (std::vector<int32_t>{100002, 100003}));
    EXPECT_EQ(Visit(0), (std::vector<int32_t>{100001, 100002, 100003}));
    // From an object to its own descendant: the old lists already give it once.
    a->ChangeObject(1);
    EXPECT_EQ(Visit(0), (std::vector<int32_t>{100001, 100002, 100003}));
}

TEST_F(IteratorTest, ActivationsOfThisStepAreSeenBeforeTheListsMove) {
    CInstance* d = Inactive(100010, 1);
    EXPECT_EQ(Visit(0), (std::vector<int32_t>{100001, 100002}));
    d->Activate();
    EXPECT_EQ(Visit(0), (std::vector<int32_t>{100001, 100002, 100010}));
    // An object without instances still looks at the pending lists.
    CObjectDef lonely{3, "obj_lonely", &child};
    ObjectDef_Add(&lonely);
    CInstance* e = Inactive(100011, 3);
    e->Activate();
    EXPECT_EQ(Visit(3), (std::vector<int32_t>{100011}));
    for (CInstance* i : {d, e}) i->instanceFlags &= ~INSTANCE_FLAG_IN_INACTIVE_LIST;
    Run_Room->inactive.first = nullptr;
    // Freed by the fixture; lonely goes first, so its instance must leave its lists now.
    m_made.erase(std::remove(m_made.begin(), m_made.end(), e), m_made.end());
    ObjectContainer_Release(e);
    e->Delete(true);
}

}  // namespace
