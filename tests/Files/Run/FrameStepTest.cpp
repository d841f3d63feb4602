// The frame step's event passes driven directly: a room of hand-made objects and instances, the
// event lists filled by hand, and every performed event recorded instead of run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Files/Graphics/Graphics_WindowM.h"
#include "Files/IO/IO_Keyboard.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_ActiveLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Run/Run_Main.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// The tests run single phases of the frame step, or a whole Run_Update, on a small world built by
// hand. Run_SetEventPerformer puts Record in place of the real performer, so each event ends up in
// g_log, which the tests compare with the expected order. The engine reads its world from globals:
// the room, the active instance list, the event lists, the sprite table and RoomChangeCode. The
// fixture points these at its own members in SetUp and in its helpers, and TearDown detaches them
// before the members die. A test adds objects, instances and handlers first, then runs a phase.
struct Performed {
    int32_t id, type, subtype;
    bool operator==(const Performed& o) const { return id == o.id && type == o.type && subtype == o.subtype; }
};
std::vector<Performed> g_log;
// Runs inside a recorded event, for tests that change the world from an event.
std::function<void(CInstance*, int32_t, int32_t)> g_onEvent;

// The event is logged before the hook runs, so the log keeps the order of delivery even when the
// hook adds or removes instances.
void Record(CInstance* self, CInstance*, int32_t type, int32_t subtype) {
    g_log.push_back({self->id, type, subtype});
    if (g_onEvent) g_onEvent(self, type, subtype);
}

class FrameStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        g_onEvent = nullptr;
        Run_SetEventPerformer(Record);
        RoomChangeCode = kRoomChange_None;
        room = std::make_unique<CRoom>();
        // The boundary tests rely on this size: x = 50 is inside, x = 150 and x = -1 are outside.
        room->width = 100;
        room->height = 100;
        Run_Room = room.get();
        // The active list starts empty; AddInstance hangs the first instance on it.
        g_ActiveInstances = {true, nullptr};
    }
    void TearDown() override {
        Run_SetEventPerformer(nullptr);
        g_onEvent = nullptr;
        // The engine's lists point into listStorage, which dies with the fixture. Clearing the
        // rows noted in lists is enough, since Handles notes each one it fills.
        for (auto& row : lists) {
            g_EventObjectCounts[std::get<0>(row)][std::get<1>(row)] = 0;
            g_EventObjectLists[std::get<0>(row)][std::get<1>(row)].objects = nullptr;
        }
        g_ActiveInstances = {false, nullptr};
        for (CInstance* i : instances) delete i;
        // The definition table holds raw pointers to the objects, so it is emptied before they are
        // destroyed.
        ObjectDef_Clear();
        objects.clear();
        Run_Room = nullptr;
        RoomChangeCode = kRoomChange_None;
        Sprite_ClearTable();
    }

    // Sprite 0: a 20 by 20 box with its origin at the top left.
    void AddBoxSprite() {
        sprite.width = sprite.height = 20;
        sprite.frameCount = 1;
        // The box edges are inclusive: 0 to 19 covers all 20 pixels.
        sprite.bboxRight = sprite.bboxBottom = 19;
        Sprite_SetEntry(0, &sprite);
    }
    static void GiveSprite(CInstance* i) {
        i->SetSpriteIndex(0);
        // The box has to be worked out again from the new sprite.
        i->instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    }

    // The table gets a raw pointer while the fixture keeps ownership. Each definition has its own
    // allocation, so its address holds when the vector grows.
    CObjectDef* AddObject(int32_t index) {
        objects.push_back(std::make_unique<CObjectDef>(index, ("obj" + std::to_string(index)).c_str(), nullptr));
        ObjectDef_Add(objects.back().get());
        return objects.back().get();
    }
    // The objects that handle (type, subtype), in walk order.
    void Handles(int32_t type, int32_t subtype, std::vector<int32_t> objectIndices) {
        // When listStorage grows, its inner vectors are moved and keep their buffers, so the data
        // pointers handed out earlier stay valid.
        auto& storage = listStorage.emplace_back(std::move(objectIndices));
        g_EventObjectLists[type][subtype].objects = storage.data();
        g_EventObjectCounts[type][subtype] = static_cast<int32_t>(storage.size());
        lists.emplace_back(type, subtype);
    }
    // Appends to the active list, so the room order is the order of creation. It may also be
    // called from g_onEvent while a pass is walking the list. The fixture deletes the instance in
    // TearDown.
    CInstance* AddInstance(int32_t objectIndex, float x = 10.0f, float y = 10.0f) {
        CInstance* i = new CInstance(x, y, 0, objectIndex, true);
        i->id = nextId++;
        i->nextActive = nullptr;
        if (instances.empty()) g_ActiveInstances.first = i;
        else instances.back()->nextActive = i;
        instances.push_back(i);
        return i;
    }

    std::unique_ptr<CRoom> room;
    // A member, because the sprite table refers to it until TearDown clears the table.
    CSprite sprite;
    std::vector<std::unique_ptr<CObjectDef>> objects;
    std::vector<CInstance*> instances;
    std::vector<std::vector<int32_t>> listStorage;
    // The (type, subtype) pairs that TearDown has to reset.
    std::vector<std::tuple<int32_t, int32_t>> lists;
    int32_t nextId = INSTANCE_ID_BASE;
};

constexpr int32_t kStep = kEventType_Step;
constexpr int32_t kAlarm = kEventType_Alarm;
constexpr int32_t kOther = kEventType_Other;

TEST_F(FrameStepTest, OneStepRunsBeginStepAlarmsStepAndEndStepInOrderObjectByObject) {
    AddObject(0);
    AddObject(1);
    CInstance* a = AddInstance(0);
    CInstance* b = AddInstance(1);
    CInstance* c = AddInstance(0);
    // Object 1 comes first in the lists: the walk follows the list, not the room order.
    for (int32_t s : {0, 1, 2}) Handles(kStep, s, {1, 0});
    Handles(kAlarm, 0, {0});
    Handles(kAlarm, 11, {1});
    a->alarm[0] = 1;
    b->alarm[11] = 1;
    c->alarm[0] = 2;

    Run_Update();

    // Begin Step is subtype 1, Step 0 and End Step 2, so the numbers do not run in the order of
    // the phases. Within a phase object 1 comes first, then the instances of object 0 in room
    // order. Alarms go by alarm number: 0 for a, then 11 for b.
    const std::vector<Performed> want = {
        {b->id, kStep, 1}, {a->id, kStep, 1}, {c->id, kStep, 1},
        {a->id, kAlarm, 0}, {b->id, kAlarm, 11},
        {b->id, kStep, 0}, {a->id, kStep, 0}, {c->id, kStep, 0},
        {b->id, kStep, 2}, {a->id, kStep, 2}, {c->id, kStep, 2},
    };
    EXPECT_EQ(g_log, want);
    // The alarm of c went from 2 to 1, so it did not fire.
    EXPECT_EQ(c->alarm[0], 1);
}

TEST_F(FrameStepTest, AlarmsCountDownAndFireOnlyWhenTheyReachZero) {
    struct Case {
        int32_t start;
        std::vector<int32_t> after;  // value after each of three passes
        int32_t fires;
    };
    // A count of 0 or more drops by one each pass and fires when the drop lands on 0; negative
    // counts stay as they are. So 3 goes 2, 1, 0 and fires in the third pass, while 0 goes
    // straight to -1 without firing.
    const Case cases[] = {
        {1, {0, -1, -1}, 1},
        {0, {-1, -1, -1}, 0},  // set to 0 by game code: never fires
        {-1, {-1, -1, -1}, 0},
        {-5, {-5, -5, -5}, 0},
        {3, {2, 1, 0}, 1},
    };
    AddObject(0);
    Handles(kAlarm, 4, {0});
    for (const Case& k : cases) {
        g_log.clear();
        CInstance* i = AddInstance(0);
        i->alarm[4] = k.start;
        for (int32_t pass = 0; pass < 3; ++pass) {
            HandleAlarm();
            EXPECT_EQ(i->alarm[4], k.after[pass]) << "start " << k.start << " pass " << pass;
        }
        EXPECT_EQ(static_cast<int32_t>(g_log.size()), k.fires) << "start " << k.start;
        // The instance stays linked until TearDown; the flag keeps the passes of later cases from
        // handling it.
        i->instanceFlags |= INSTANCE_FLAG_REMOVED;
    }
}

TEST_F(FrameStepTest, InstanceMadeDuringAPassWaitsForTheNextPass) {
    AddObject(0);
    CInstance* first = AddInstance(0);
    Handles(kStep, 1, {0});
    Handles(kStep, 0, {0});
    Handles(kAlarm, 0, {0});
    CInstance* made = nullptr;
    // The Begin Step of first makes one instance with its alarm set to 1, and that instance's
    // alarm event makes another in the same way. Each is made while a pass over its own object is
    // under way.
    g_onEvent = [&](CInstance* self, int32_t type, int32_t subtype) {
        if (self == first && type == kStep && subtype == 1) {
            made = AddInstance(0);
            made->alarm[0] = 1;
        }
        // Made by an alarm: not seen by the rest of the alarm pass.
        if (type == kAlarm && self == made) AddInstance(0)->alarm[0] = 1;
    };

    Run_Update();

    ASSERT_NE(made, nullptr);
    // made gets no Begin Step but does get its alarm and Step. The third instance misses the alarm
    // pass it was made in and joins at Step.
    const std::vector<Performed> want = {
        {first->id, kStep, 1},
        {made->id, kAlarm, 0},  // the alarm pass took a newer pass number
        {first->id, kStep, 0}, {made->id, kStep, 0}, {instances[2]->id, kStep, 0},
    };
    EXPECT_EQ(g_log, want);
    // Still 1: the alarm pass did not even count it down.
    EXPECT_EQ(instances[2]->alarm[0], 1);
}

TEST_F(FrameStepTest, RemovedDeactivatedAndTimedRemovalInstancesAreSkipped) {
    AddObject(0);
    Handles(kStep, 0, {0});
    CInstance* live = AddInstance(0);
    AddInstance(0)->instanceFlags |= INSTANCE_FLAG_REMOVED;
    AddInstance(0)->instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    AddInstance(0)->instanceFlags |= INSTANCE_FLAG_TIMED_REMOVAL;
    // Destroyed by an event earlier in the same pass: skipped when its turn comes.
    CInstance* victim = AddInstance(0);
    // victim is last in the list, so it is flagged after the walk has begun but before its turn.
    g_onEvent = [&](CInstance* self, int32_t, int32_t) {
        if (self == live) victim->instanceFlags |= INSTANCE_FLAG_REMOVED;
    };
    HandleStep(0);
    EXPECT_EQ(g_log, (std::vector<Performed>{{live->id, kStep, 0}}));
}

TEST_F(FrameStepTest, RoomChangeStopsTheStepAfterThePhaseThatAskedForIt) {
    AddObject(0);
    CInstance* i = AddInstance(0, 50.0f, 50.0f);
    for (int32_t s : {0, 1, 2}) Handles(kStep, s, {0});
    Handles(kOther, 1, {0});
    i->hspeed = 100.0f;  // would leave the room in the motion phase
    g_onEvent = [](CInstance*, int32_t type, int32_t subtype) {
        if (type == kStep && subtype == 0) RoomChangeCode = 3;
    };

    Run_Update();

    // End Step and the Other event have listeners too; their absence shows that the later phases
    // did not run.
    EXPECT_EQ(g_log, (std::vector<Performed>{{i->id, kStep, 1}, {i->id, kStep, 0}}));
    EXPECT_EQ(i->x, 50.0f) << "no motion after the change";
}

TEST_F(FrameStepTest, OutsideRoomFiresOncePerExitAndBoundaryEveryStep) {
    AddObject(0);
    Handles(kOther, 0, {0});
    Handles(kOther, 1, {0});
    CInstance* i = AddInstance(0);
    // In, out, still out, back in, out again: Outside Room on each exit only.
    const float xs[] = {50.0f, 150.0f, 160.0f, 50.0f, -1.0f};
    // Traced: 50 gives nothing, 150 gives both events, 160 gives Boundary alone, 50 arms Outside
    // Room again, and -1 gives both. That makes two exits and three steps at the boundary.
    for (float x : xs) {
        i->x = x;
        HandleOther();
    }
    int outside = 0, boundary = 0;
    // The conditional picks the counter to raise. Only subtypes 0 and 1 have listeners, so
    // whatever is not 0 is Boundary.
    for (const Performed& p : g_log) (p.subtype == 0 ? outside : boundary) += 1;
    EXPECT_EQ(outside, 2);
    EXPECT_EQ(boundary, 3);  // without a sprite, the point being out counts every step
}

TEST_F(FrameStepTest, SpriteBoxHalfAcrossTheEdgeIntersectsTheBoundaryButIsNotOutside) {
    AddBoxSprite();
    AddObject(0);
    Handles(kOther, 0, {0});
    Handles(kOther, 1, {0});
    // The box spans x 90 to 109 across the room's right edge at 100, and y 40 to 59 well inside.
    CInstance* i = AddInstance(0, 90.0f, 40.0f);
    GiveSprite(i);
    HandleOther();
    HandleOther();
    EXPECT_EQ(g_log, (std::vector<Performed>{{i->id, kOther, 1}, {i->id, kOther, 1}}));
}

TEST_F(FrameStepTest, OutsideViewFollowsTheRotatedViewNotItsBoundingRectangle) {
    AddObject(0);
    // Subtype 40 is the Outside View event of view 0, the view set up below.
    Handles(kOther, 40, {0});
    room->viewsEnabled = 1;
    CView& view = *room->views[0];
    view.visible = true;
    view.xview = 0.0f;
    view.yview = 0.0f;
    view.wview = 100.0f;
    view.hview = 100.0f;
    // Turned by 45 degrees about (50, 50), the square reaches about 70.7 from its centre along
    // each axis, so its bounding rectangle starts near -20.7. The point (-18, -18) is inside that
    // rectangle, but its offsets of 68 and 68 add up to 136, well past the 70.7 allowed inside the
    // turned square.
    view.angle = 45.0f;
    // The corner of the view's bounding rectangle lies outside the turned square; the centre lies
    // inside both.
    CInstance* corner = AddInstance(0, -18.0f, -18.0f);
    AddInstance(0, 50.0f, 50.0f);
    CInstance* far = AddInstance(0, 500.0f, 50.0f);
    HandleOther();
    EXPECT_EQ(g_log, (std::vector<Performed>{{corner->id, kOther, 40}, {far->id, kOther, 40}}));
}

TEST_F(FrameStepTest, FrictionStopsAtZeroAndNeverReversesTheSpeed) {
    struct Case {
        float speed, friction, want;
    };
    // Friction pulls the speed towards 0 from either side: 2 becomes 1.5 and -2 becomes -1.5. With
    // 0.3 and a friction of 0.5 the result would pass 0, so it is held there.
    const Case cases[] = {{0.3f, 0.5f, 0.0f}, {-0.3f, 0.5f, 0.0f}, {2.0f, 0.5f, 1.5f},
                          {-2.0f, 0.5f, -1.5f}, {0.0f, 0.5f, 0.0f}, {2.0f, 0.0f, 2.0f}};
    AddObject(0);
    for (const Case& k : cases) {
        CInstance* i = AddInstance(0, 0.0f, 0.0f);
        i->direction = 0.0f;
        i->speed = k.speed;
        // speed and direction were written as plain fields, so hspeed and vspeed have to be
        // brought in line before the movement.
        i->UpdateHVSpeed();
        i->friction = k.friction;
    }
    // One pass moves all the instances; instance n belongs to case n because both follow the order
    // of creation.
    HandleInstanceMovement(false);
    for (size_t n = 0; n < std::size(cases); ++n) {
        EXPECT_FLOAT_EQ(instances[n]->speed, cases[n].want) << "case " << n;
        // Each starts at x = 0 facing direction 0, so x ends up equal to the speed used for the
        // move. An x of 2 in the third case would mean friction came after the move.
        EXPECT_FLOAT_EQ(instances[n]->x, cases[n].want) << "moved by the new speed, case " << n;
    }
}

TEST_F(FrameStepTest, GravityAddsMotionInItsDirection) {
    AddObject(0);
    CInstance* i = AddInstance(0, 0.0f, 0.0f);
    i->gravity = 1.0f;
    i->gravityDirection = 270.0f;
    HandleInstanceMovement(false);
    HandleInstanceMovement(false);
    EXPECT_NEAR(i->vspeed, 2.0f, 1e-5f);
    // Direction 270 points down, towards larger y. Gravity is added before the move: the first
    // pass gives speed 1 and y 1, the second speed 2 and y 3. Moving first would leave y at 1.
    EXPECT_NEAR(i->y, 3.0f, 1e-5f);
    EXPECT_NEAR(i->x, 0.0f, 1e-5f);
}

TEST_F(FrameStepTest, AnimationWrapsOnceAndAnnouncesTheEnd) {
    CSprite sprite;
    sprite.frameCount = 4;
    Sprite_SetEntry(0, &sprite);
    AddObject(0);
    CInstance* i = AddInstance(0);
    i->SetSpriteIndex(0);
    i->imageIndex = 3.5f;
    i->imageSpeed = 1.0f;
    Run_AdvanceAnimation(i);
    // 3.5 + 1 is 4.5, which passes the 4 frames and wraps to 0.5. frameCarry takes the 4 frames
    // removed.
    EXPECT_FLOAT_EQ(i->imageIndex, 0.5f);
    EXPECT_FLOAT_EQ(i->frameCarry, 4.0f);
    Run_AdvanceAnimation(i);
    EXPECT_FLOAT_EQ(i->imageIndex, 1.5f);
    // Two steps but one event: the second step goes from 0.5 to 1.5 without a wrap.
    EXPECT_EQ(g_log, (std::vector<Performed>{{i->id, kOther, 7}}));

    // Backwards past 0, and far out of range: one wrap per step.
    i->imageSpeed = -2.0f;
    Run_AdvanceAnimation(i);
    // 1.5 - 2 is -0.5, and one wrap adds 4.
    EXPECT_FLOAT_EQ(i->imageIndex, 3.5f);
    i->imageIndex = 20.0f;
    i->imageSpeed = 0.0f;
    Run_AdvanceAnimation(i);
    // A single wrap takes 4 from 20; a full modulo would have given 0.
    EXPECT_FLOAT_EQ(i->imageIndex, 16.0f);
}

TEST_F(FrameStepTest, InstanceWithoutFramesNeverAnnouncesAnAnimationEnd) {
    AddObject(0);
    CInstance* i = AddInstance(0);
    for (int n = 0; n < 3; ++n) Run_AdvanceAnimation(i);
    // No sprite means no frame count to wrap at, so the index climbs by one each step from 0.
    EXPECT_FLOAT_EQ(i->imageIndex, 3.0f);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(FrameStepTest, PendingListsLoseAnInstanceThatGoesAwayKeepingTheOrder) {
    AddObject(0);
    CInstance* a = AddInstance(0);
    CInstance* b = AddInstance(0);
    CInstance* c = AddInstance(0);
    Instance_Pending().objectChanges = {a, b, c};
    Instance_Pending().depthChanges = {b, c};
    // One call takes b out of both lists.
    Run_RemoveFromPendingLists(b);
    EXPECT_EQ(Instance_Pending().objectChanges, (std::vector<CInstance*>{a, c}));
    EXPECT_EQ(Instance_Pending().depthChanges, (std::vector<CInstance*>{c}));
    // The lists are shared beyond this test and hold raw pointers, so they are emptied before
    // TearDown deletes the instances.
    Run_ClearPendingLists();
    EXPECT_TRUE(Instance_Pending().objectChanges.empty());
    EXPECT_TRUE(Instance_Pending().depthChanges.empty());
}

// The mouse phase: a press under the cursor reaches the instance under it, the global press every
// listener, and the cursor moving from one instance to the other leaves the first and enters the
// second.
TEST_F(FrameStepTest, MousePressesUnderTheCursorAndEnterAndLeave) {
    constexpr int32_t kMouse = kEventType_Mouse;
    AddBoxSprite();
    AddObject(0);
    // By the log below, 4 is the press on an instance, 53 the global press, 10 the cursor entering
    // and 11 the cursor leaving.
    for (int32_t subtype : {4, 10, 11, 53}) Handles(kMouse, subtype, {0});
    CInstance* a = AddInstance(0, 10.0f, 10.0f);
    CInstance* b = AddInstance(0, 60.0f, 60.0f);
    GiveSprite(a);
    GiveSprite(b);
    // A window of no size maps the cursor one to one, whatever size a game run before left it.
    GRWindowState& window = GR_Window_State();
    // A copy, not a reference: it restores the shared window state at the end.
    const GRWindowState saved = window;
    window.width = window.height = 0;
    IO_Init();
    // The boxes span 10 to 29 for a and 60 to 79 for b on both axes, so (15, 15) hits a and,
    // later, (65, 65) hits b.
    IO_FrameState.deviceX[0] = 15;
    IO_FrameState.deviceY[0] = 15;
    IO_FrameState.mousePressed[0][0] = 1;
    HandleMouse();
    // The presses come before the enter event, and the global press reaches b although the cursor
    // is not on it.
    EXPECT_EQ(g_log, (std::vector<Performed>{{a->id, kMouse, 4}, {a->id, kMouse, 53}, {b->id, kMouse, 53},
                                             {a->id, kMouse, 10}}));
    g_log.clear();
    IO_FrameState.mousePressed[0][0] = 0;
    IO_FrameState.deviceX[0] = 65;
    IO_FrameState.deviceY[0] = 65;
    HandleMouse();
    HandleMouse();  // staying put changes nothing
    // Events go by subtype, so b is entered before a is left. The second call adds nothing.
    EXPECT_EQ(g_log, (std::vector<Performed>{{b->id, kMouse, 10}, {a->id, kMouse, 11}}));
    IO_Init();
    window = saved;
}

}  // namespace
