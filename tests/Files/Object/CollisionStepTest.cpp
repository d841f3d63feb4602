// The collision step (events, pairs, the solid rule, instances that leave during it) and the
// collision and placement queries over a small room.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CollisionWorldFixture.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Object/Collision_Query.h"
#include "Files/Object/Collision_Step.h"
#include "Files/Object/Object_Lists.h"

namespace {

// Drives the collision step and the collision queries over small hand-placed worlds. Compiled
// handlers, installed in g_CodeTables, stand in for game code: each logs its pair of ids in
// s_events, and some then destroy or turn an instance. A step test defines objects, attaches
// events with OnCollision, calls Link, places instances, makes them active and runs the step,
// after which the log is checked. The query tests use the same fixture without events and compare
// search results with direct shape tests or known positions.
std::vector<std::pair<int32_t, int32_t>> s_events;  // (self id, other id)
std::vector<CInstance*> s_doomed;                   // instances an event frees outright

// Ids are stored instead of pointers, so the log can still be read after an event has freed an
// instance.
void Record(CManagedObject* self, CManagedObject* other, CCode*, RValue*) {
    s_events.push_back({static_cast<CInstance*>(self)->id, static_cast<CInstance*>(other)->id});
}
void DestroyOther(CManagedObject* self, CManagedObject* other, CCode*, RValue*) {
    Record(self, other, nullptr, nullptr);
    // Only the flag is set; the memory stays valid, so the step can finish the pair it is working
    // on.
    static_cast<CInstance*>(other)->instanceFlags |= INSTANCE_FLAG_REMOVED;
}
void DestroySelf(CManagedObject* self, CManagedObject* other, CCode*, RValue*) {
    Record(self, other, nullptr, nullptr);
    static_cast<CInstance*>(self)->instanceFlags |= INSTANCE_FLAG_REMOVED;
}
// Frees every doomed instance at once, as a room teardown inside an event would.
void FreeMany(CManagedObject* self, CManagedObject* other, CCode*, RValue*) {
    Record(self, other, nullptr, nullptr);
    for (CInstance* i : s_doomed) {
        // The step still holds the two instances of the running pair when the event returns, so
        // freeing either would leave it with a dangling pointer.
        if (i == self || i == other) continue;
        ObjectContainer_Release(i);
        i->Delete(true);
    }
    // Cleared so that a later event cannot free the same instances twice.
    s_doomed.clear();
}
void Reverse(CManagedObject* self, CManagedObject* other, CCode*, RValue*) {
    Record(self, other, nullptr, nullptr);
    auto* i = static_cast<CInstance*>(self);
    // The field is written directly, so speed and direction keep their old values; the test reads
    // only hspeed.
    i->hspeed = -i->hspeed;
}

// The position in this table is the code's index, so the entries must stay in the order of the
// Code enum.
const CompiledCodeEntry kCode[] = {{"record", nullptr, Record},
                                   {"destroy_other", nullptr, DestroyOther},
                                   {"destroy_self", nullptr, DestroySelf},
                                   {"free_many", nullptr, FreeMany},
                                   {"reverse", nullptr, Reverse}};
enum Code { kRecord, kDestroyOther, kDestroySelf, kFreeMany, kReverse };

class CollisionStepTest : public CollisionWorldTest {
protected:
    void SetUp() override {
        CollisionWorldTest::SetUp();
        s_events.clear();
        s_doomed.clear();
        // The tables are global, so they are saved here and put back in TearDown; otherwise later
        // tests would run with these handlers.
        m_saved = g_CodeTables;
        g_CodeTables.compiled = true;
        g_CodeTables.compiledCode = kCode;
        // Must equal the number of entries in kCode; raise it together with the table and the
        // enum.
        g_CodeTables.compiledCount = 5;
    }
    void TearDown() override {
        // The base tears its world down first, while the handlers are still installed.
        CollisionWorldTest::TearDown();
        g_CodeTables = m_saved;
    }

    // The parameter with is the index of the other object. The event is seen by the step only
    // after Link has run.
    void OnCollision(CObjectDef* d, int32_t with, Code code) {
        d->SetEvent(kEventType_Collision, with, new CEvent(new CCode(code), d->index));
        d->SetHasCollisionEvents();
    }
    // Inheritance comes first, so the pairs are built from the final set of events. It has to run
    // again whenever an event is added or replaced.
    static void Link() {
        Object_LinkAndInherit();
        Object_CreateCollisionPairs();
    }
    // The step as the frame runs it: previous positions taken, motion applied, then collisions.
    void Step(const std::vector<CInstance*>& all) {
        for (CInstance* i : all) {
            if ((i->instanceFlags & INSTANCE_FLAG_REMOVED) != 0) continue;
            // The solid rule sends instances back to these positions, so they must be taken before
            // the motion is applied.
            i->xprevious = i->x;
            i->yprevious = i->y;
            i->SetPosition(i->x + i->hspeed, i->y + i->vspeed);
        }
        HandleCollision();
    }

    CodeGameTables m_saved;
};

TEST_F(CollisionStepTest, OverlappingStillInstancesKeepColliding) {
    CObjectDef* a = Object(0, kBoxSprite);
    CObjectDef* b = Object(1, kBoxSprite);
    OnCollision(a, 1, kRecord);
    OnCollision(b, 0, kRecord);
    Link();
    CInstance* x = Place(100001, 0, 0, 0);
    CInstance* y = Place(100002, 1, 8, 8);
    SetActive({x, y});
    for (int step = 0; step < 3; ++step) {
        // The log is emptied every round, so the count of two belongs to this step alone. Nothing
        // moves between rounds, which shows that still instances are tested as well.
        s_events.clear();
        HandleCollision();
        ASSERT_EQ(s_events.size(), 2u) << "step " << step;
        // One pair, and its first instance's event runs before the second's.
        EXPECT_EQ(s_events[0].second, s_events[1].first);
        EXPECT_EQ(s_events[1].second, s_events[0].first);
    }
    // Apart, nothing more fires.
    y->SetPosition(100, 100);
    s_events.clear();
    HandleCollision();
    EXPECT_TRUE(s_events.empty());
}

TEST_F(CollisionStepTest, TwoMovingInstancesMakeOnePair) {
    CObjectDef* a = Object(0, kBoxSprite);
    OnCollision(a, 0, kRecord);  // an object colliding with itself
    Link();
    CInstance* x = Place(100001, 0, 0, 0);
    CInstance* y = Place(100002, 0, 40, 0);
    x->hspeed = 10;
    y->hspeed = -10;
    SetActive({x, y});
    // The boxes come to 10..26 and 30..46, still apart.
    Step({x, y});
    EXPECT_TRUE(s_events.empty());
    // Both boxes are now at 20..36. Each instance has moved and could find the other, yet the pair
    // must be counted once.
    Step({x, y});
    EXPECT_EQ(Collision_LastPairCount(), 1);
    ASSERT_EQ(s_events.size(), 2u) << "one event for each instance";
}

TEST_F(CollisionStepTest, SolidPairsGoBackOrTakeTheirNewSpeeds) {
    CObjectDef* ball = Object(0, kBoxSprite);
    Object(1, kBoxSprite, true);
    OnCollision(ball, 1, kRecord);
    Link();
    CInstance* b = Place(100001, 0, 0, 0);
    CInstance* wall = Place(100002, 1, 30, 0);
    b->hspeed = 10;
    SetActive({b, wall});
    Step({b, wall});  // 10..26 against 30..46: apart
    EXPECT_EQ(b->x, 10);
    Step({b, wall});  // 20..36 meets the wall: back to 10, re-moved to 20, still meeting, back to 10
    EXPECT_EQ(s_events.size(), 1u);
    EXPECT_EQ(b->x, 10);

    // When the event turns the ball round, the re-move takes the new speed.
    ball->SetEvent(kEventType_Collision, 1, new CEvent(new CCode(kReverse), 0));
    // The event was replaced, so the links and pairs are built anew before the next step.
    Link();
    b->MarkCollisionDirty();
    // The ball goes from 10 to 20, meets the wall and is put back to 10. The event makes its speed
    // -10, and the second move takes it to 0, where it is free and stays.
    Step({b, wall});
    EXPECT_EQ(b->x, 0);
    EXPECT_EQ(b->hspeed, -10);
}

TEST_F(CollisionStepTest, EventsThatDestroyNeverReachAGoneInstance) {
    struct Case {
        const char* what;
        Code code;
        size_t events;
    } cases[] = {
        // The destroyed other's own event still runs in the pair; its later pairs do not.
        {"destroy the other", kDestroyOther, 2},
        {"destroy itself", kDestroySelf, 2},
        {"free many others outright", kFreeMany, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CObjectDef* hero = Object(0, kBoxSprite);
        Object(1, kBoxSprite);
        // Only the hero has a collision event, so each pair logs one entry at most.
        OnCollision(hero, 1, c.code);
        Link();
        CInstance* h = Place(100001, 0, 0, 0);
        std::vector<CInstance*> foes;
        // The foes stand at x 2 to 13, all overlapping the hero's 0..16, so twelve pairs are
        // waiting when the first event runs.
        for (int32_t k = 0; k < 12; ++k) foes.push_back(Place(100010 + k, 1, 2.0f + k, 3.0f));
        std::vector<CInstance*> all{h};
        all.insert(all.end(), foes.begin(), foes.end());
        SetActive(all);
        if (c.code == kFreeMany) {
            // The fixture must not free them again.
            for (CInstance* f : foes) m_made.erase(std::find(m_made.begin(), m_made.end(), f));
            s_doomed = foes;
        }
        s_events.clear();
        HandleCollision();
        // Destroying the other leaves the hero to meet all twelve foes. Destroying itself, or
        // freeing the other eleven, leaves no pair to run after the first.
        EXPECT_EQ(s_events.size(), c.code == kDestroyOther ? 12u : 1u);
        if (c.code == kFreeMany) {
            // The freed instances are gone from the tree: a query meets only the pair's other.
            CollisionHits hits;
            // The list all still points at freed instances, so only the hero is handed on.
            SetActive({h});
            Command_CollisionRectangle(nullptr, 0, 0, 40, 40, 1, false, false, &hits);
            ASSERT_EQ(hits.size(), 1u);
            EXPECT_EQ(hits[0]->id, s_events[0].second);
        }
        // The next test case starts from an empty world.
        ObjectWorldTest::TearDown();
        // The tree goes before the object definitions are deleted. The base TearDown is called
        // directly above, so the handlers stay installed for the next case.
        CollisionTree_Drop();
        CollisionTreeMode = false;
        for (CObjectDef* d : m_objects) delete d;
        // Emptied so that the deleted definitions are not deleted a second time.
        m_objects.clear();
        ObjectWorldTest::SetUp();
    }
}

class CollisionQueryTest : public CollisionStepTest {};

TEST_F(CollisionQueryTest, TreeSearchesAgreeWithAWalkOverEveryInstance) {
    Object(0, kBoxSprite);
    Object(1, kPreciseSprite);
    // A fixed seed makes a failing query come back on every run.
    std::mt19937 rng(3);
    std::vector<CInstance*> all;
    for (int32_t k = 0; k < 300; ++k)
        all.push_back(Place(100001 + k, k % 2, static_cast<float>(rng() % 400), static_cast<float>(rng() % 400)));
    SetActive(all);
    for (int q = 0; q < 50; ++q) {
        const float x1 = static_cast<float>(rng() % 400), y1 = static_cast<float>(rng() % 400);
        // The second corner lies from 30 before to 29 past the first, so many rectangles and lines
        // arrive with their corners reversed.
        const float x2 = x1 + static_cast<float>(rng() % 60) - 30, y2 = y1 + static_cast<float>(rng() % 60) - 30;
        // The targets rotate: q = 0 asks for everything with -3, q = 1 for object 0 and q = 2 for
        // object 1.
        const int32_t target = q % 3 == 0 ? -3 : q % 3 - 1;
        for (int shape = 0; shape < 2; ++shape) {
            CollisionHits viaTree;
            if (shape == 0)
                Command_CollisionRectangle(nullptr, x1, y1, x2, y2, target, true, false, &viaTree);
            else
                Command_CollisionLine(nullptr, x1, y1, x2, y2, target, true, false, &viaTree);
            std::set<CInstance*> want;
            // The plain walk uses the same precise shape tests as the search, so a difference
            // points at how the tree picks its candidates.
            for (CInstance* i : all) {
                if (target >= 0 && i->objectIndex != target) continue;
                if (shape == 0 ? i->CollisionRectangle(x1, y1, x2, y2, true) : i->CollisionLine(x1, y1, x2, y2, true))
                    want.insert(i);
            }
            EXPECT_EQ(std::set<CInstance*>(viaTree.begin(), viaTree.end()), want) << "query " << q << " shape " << shape;
            // The sets hide duplicates; comparing the sizes catches an instance reported twice.
            EXPECT_EQ(viaTree.size(), want.size());
        }
    }
}

TEST_F(CollisionQueryTest, PlacementQueriesLeaveSelfWhereItWas) {
    Object(0, kBoxSprite);
    Object(1, kBoxSprite, true);
    CInstance* me = Place(100001, 0, 0, 0);
    CInstance* loose = Place(100002, 0, 50, 0);
    CInstance* wall = Place(100003, 1, 100, 0);
    SetActive({me, loose, wall});
    struct Case {
        float x;
        // Free looks only at solid instances, empty at all of them. At x = 45 the caller would
        // cover 45..61 and overlap the loose box at 50..66, which is not solid: free, but not
        // empty.
        bool free, empty;
        int32_t placeAll;
    } cases[] = {{0, true, true, -1}, {45, true, false, 100002}, {95, false, false, 100003}, {200, true, true, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(Command_PlaceFree(me, c.x, 0), c.free) << c.x;
        EXPECT_EQ(Command_PlaceEmpty(me, c.x, 0), c.empty) << c.x;
        CInstance* hit = Command_InstancePlace(me, c.x, 0, -3, nullptr);
        EXPECT_EQ(hit != nullptr ? hit->id : -1, c.placeAll) << c.x;
        EXPECT_EQ(me->x, 0);
        // The box is checked along with the position, since a box left at the tried place would
        // mislead later collision tests.
        EXPECT_EQ(me->bboxLeft, 0);
        EXPECT_EQ(me->bboxRight, 16);
    }
    EXPECT_TRUE(Command_PlaceMeeting(me, 1, 95, 0));
    EXPECT_FALSE(Command_PlaceMeeting(me, 1, 45, 0));
    EXPECT_TRUE(Command_PlaceMeeting(me, 100002, 45, 0)) << "an instance id is tested directly";
    // Not-me with the caller's own id, and targets that name nothing.
    EXPECT_EQ(Command_CollisionRectangle(me, 0, 0, 10, 10, me->id, false, true, nullptr), nullptr);
    // Without not-me the caller may find itself; the same call with it finds nothing.
    EXPECT_EQ(Command_CollisionRectangle(me, 0, 0, 10, 10, me->id, false, false, nullptr), me);
    // Neither -1 nor the undefined object 7 matches an instance, although the caller covers this
    // point.
    EXPECT_EQ(Command_CollisionPoint(me, 5, 5, -1, false, false, nullptr), nullptr);
    EXPECT_EQ(Command_CollisionPoint(me, 5, 5, 7, false, false, nullptr), nullptr);
    EXPECT_EQ(Command_InstancePosition(55, 5, 0, nullptr), loose);
    EXPECT_EQ(Command_CollisionEllipse(me, 40, -5, 70, 20, -3, false, true, nullptr), loose);
}


TEST_F(CollisionQueryTest, ShapeTestsInsideASearchLeaveTheTreeAlone) {
    Object(0, kBoxSprite);
    std::vector<CInstance*> all;
    // Boxes 16 wide stand every 20 units, which leaves gaps of 4 between neighbours.
    for (int32_t k = 0; k < 40; ++k) all.push_back(Place(100001 + k, 0, static_cast<float>(k * 20), 0));
    SetActive(all);
    CollisionHits hits;
    Command_CollisionRectangle(nullptr, 0, 0, 1000, 20, 0, false, false, &hits);
    ASSERT_EQ(hits.size(), 40u);
    // Moved behind the tree's back: the boxes are out of date and no refresh is queued, so the
    // shape tests of the next search refresh them while the search walks the tree.
    for (size_t k = 0; k < all.size(); k += 2) {
        // The field is written directly because SetPosition could announce the move. The first box
        // now covers 3..19 where it covered 0..16.
        all[k]->x += 3.0f;
        all[k]->instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    }
    // The first round refreshes the boxes during the walk, and the second searches the tree that
    // results. Both must report each instance exactly once.
    for (int round = 0; round < 2; ++round) {
        hits.clear();
        Command_CollisionRectangle(nullptr, 0, 0, 1000, 20, 0, false, false, &hits);
        EXPECT_EQ(std::set<CInstance*>(hits.begin(), hits.end()).size(), 40u) << "round " << round;
        EXPECT_EQ(hits.size(), 40u) << "round " << round;
    }
    // The deferred entries moved: the tree holds each instance once, at its new box.
    EXPECT_EQ(CollisionTree_Current()->Search({0, 0, 1000, 20}, nullptr, nullptr), 40);
    // This strip lies in the first box's old place but left of its new edge at 3, so a leftover
    // entry must not produce a hit.
    EXPECT_EQ(Command_CollisionRectangle(nullptr, 1, 0, 2.4f, 20, 0, false, false, nullptr), nullptr);
    // The strip 17..18 was a gap before the move and is covered only by the first box's new place.
    EXPECT_EQ(Command_CollisionRectangle(nullptr, 17, 0, 18, 20, 0, false, false, nullptr), all[0]);
}

}  // namespace
