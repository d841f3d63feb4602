// The collision, instance, geometry, motion and planning built-ins called as game code calls them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Object/CollisionWorldFixture.h"
#include "BuiltinFixture.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Object/Instance_Commands.h"
#include "Files/Object/Instance_MotionPlan.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"

namespace {

using fntest::Value;

// Calls the collision, motion, planning and data structure built-ins by name in a small world of
// 16x16 boxes, and checks both their results and what they do to the instances. Call finds the
// entry in the function table and runs it; Num, Id and Raises wrap it to give a number, an
// instance id or an error message. Tests place instances, activate them with SetActive and then
// make their calls. The bounce and point-action classes build on this fixture, adding walls with
// speeds and events that count their runs.
class CollisionBuiltinsTest : public CollisionWorldTest {
protected:
    // The world comes first because the objects are added to it. The function table is emptied
    // before registering, so it holds just the four families these tests use. Object 0 is not
    // solid and object 1 is, a difference that the placement and bounce tests rely on.
    void SetUp() override {
        CollisionWorldTest::SetUp();
        Function_Free();
        Function_Collision_Register();
        Function_Motion_Register();
        Function_MotionPlan_Register();
        Function_Data_Structures_Register();
        Object(0, kBoxSprite);
        Object(1, kBoxSprite, true);
    }
    // Motion grids live outside the world, so they are freed here. The bounce tests also call this
    // by hand between cases, so it must leave a state from which SetUp can start again.
    void TearDown() override {
        Function_Free();
        MotionGrid_FreeAll();
        CollisionWorldTest::TearDown();
    }

    // Missing registered arguments are filled with undefined, as in a game call. The vector is a
    // copy, so a built-in's changes to its argument cells do not reach the caller. With no self
    // given the built-in runs with null for both self and other, which is how the tests provoke
    // the "not an instance" errors.
    Value Call(const char* name, std::vector<Value> args, CInstance* self = nullptr) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
        while (static_cast<int32_t>(args.size()) < entry->argumentCount) args.emplace_back();
        // These cells are plain copies that share the references held by args. They have no owner
        // of their own, so nothing here frees them directly.
        std::vector<RValue> raw;
        for (Value& a : args) raw.push_back(a.v);
        RValue result;
        RValue_SetUndefined(&result);
        {
            RunningBuiltinScope running(entry);
            entry->implementation(result, self, self, static_cast<int32_t>(raw.size()), raw.data());
        }
        // A built-in may have replaced a cell. Storing the cells back lets the Value destructors
        // free what is there now, once, instead of a stale reference.
        for (size_t i = 0; i < raw.size(); ++i) args[i].v = raw[i];
        return Value(result);
    }
    // Reads the real number field without looking at the kind, so it suits results that are reals
    // or booleans. Use Id for a result that may be a reference.
    double Num(const char* name, std::vector<Value> args, CInstance* self = nullptr) {
        const Value v = Call(name, std::move(args), self);
        return v.v.val;
    }
    // The instance id a result refers to, -4 for the no-one number.
    int32_t Id(const Value& v) {
        // A reference keeps its type in the upper 32 bits and the id in the lower 32, so the mask
        // leaves the id alone. A plain number such as -4 takes the other way out.
        if ((v.v.kind & RVALUE_KIND_MASK) == VALUE_REF) return static_cast<int32_t>(v.v.v64 & 0xFFFFFFFF);
        return static_cast<int32_t>(v.v.val);
    }
    // Gives the text after the report's header, or an empty string when the call raises nothing.
    std::string Raises(const char* name, std::vector<Value> args, CInstance* self = nullptr) {
        return fntest::RaisedMessage([&] { Call(name, std::move(args), self); });
    }
};

TEST_F(CollisionBuiltinsTest, GeometryTests) {
    // The shape-in-shape tests answer 0 for apart, 1 for inside and 2 for overlapping. A point
    // exactly on the circle counts as inside: (3, 4) is 5 from the centre, while (3, 4.01) is
    // about 5.008 away. Unlike point_in_rectangle, rectangle_in_rectangle accepts its second
    // rectangle with swapped corners.
    struct Case {
        const char* name;
        std::vector<double> args;
        double want;
    } cases[] = {
        {"point_in_rectangle", {5, 5, 0, 0, 10, 10}, 1},
        {"point_in_rectangle", {5, 5, 10, 10, 0, 0}, 0},  // corners are not reordered
        {"point_in_triangle", {0, 0, 0, 0, 10, 0, 0, 10}, 1},
        {"point_in_triangle", {5, 5, 0, 0, 10, 0, 0, 10}, 0},  // on the edge BC
        {"point_in_triangle", {1, 1, 0, 0, 5, 5, 10, 10}, 0},  // collinear vertices
        {"point_in_circle", {3, 4, 0, 0, 5}, 1},
        {"point_in_circle", {3, 4.01, 0, 0, 5}, 0},
        {"rectangle_in_rectangle", {0, 0, 10, 10, 10, 0, 20, 10}, 2},  // sharing an edge
        {"rectangle_in_rectangle", {0, 0, 10, 10, 10, 10, 0, 0}, 1},
        {"rectangle_in_rectangle", {0, 0, 10, 10, 11, 0, 20, 10}, 0},
        {"rectangle_in_circle", {5, -2, 8, 2, 0, 0, 5}, 2},  // nearest point exactly r away
        {"rectangle_in_circle", {-1, -1, 1, 1, 0, 0, 5}, 1},
        {"rectangle_in_circle", {6, 6, 8, 8, 0, 0, 5}, 0},
        {"rectangle_in_triangle", {-10, -10, 30, 30, 0, 0, 10, 0, 0, 10}, 2},  // surrounds it
        {"rectangle_in_triangle", {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1},
        {"rectangle_in_triangle", {20, 20, 30, 30, 0, 0, 10, 0, 0, 10}, 0},
    };
    for (const Case& c : cases) {
        std::vector<Value> a;
        for (double d : c.args) a.emplace_back(d);
        // Several rows share a name, so the row's index in the table is added to the failure text.
        EXPECT_EQ(Num(c.name, a), c.want) << c.name << " case " << (&c - cases);
    }
}

TEST_F(CollisionBuiltinsTest, InstanceQueriesAndOrderedLists) {
    CInstance* a = Place(100001, 0, 30, 0);
    CInstance* b = Place(100002, 0, -30, 0);  // as far from (0, 0) as a
    CInstance* c = Place(100003, 0, 0, 100);
    SetActive({a, b, c});
    EXPECT_EQ(Id(Call("instance_nearest", {0, 0, 0})), 100001) << "ties go to the first in the list";
    EXPECT_EQ(Id(Call("instance_furthest", {0, 0, 0})), 100003);
    EXPECT_EQ(Id(Call("instance_nearest", {0, 0, 100002})), -4) << "an instance id gives no candidates";
    EXPECT_EQ(Num("instance_number", {0}), 3);
    EXPECT_EQ(Id(Call("instance_find", {0, 1})), 100002);
    EXPECT_EQ(Id(Call("instance_find", {0, 3})), -4);
    // The flag alone makes instance_exists answer 0, although the instance is still in the active
    // list. It is cleared again because the list queries below expect to find b.
    b->instanceFlags |= INSTANCE_FLAG_REMOVED;
    EXPECT_EQ(Num("instance_exists", {100002}), 0);
    EXPECT_EQ(Num("instance_exists", {fntest::Undef()}), 0);
    b->instanceFlags &= ~INSTANCE_FLAG_REMOVED;

    const Value list = Call("ds_list_create", {});
    const int32_t li = static_cast<int32_t>(list.v.val);
    // Ordered by distance of x, y from the rectangle's centre (10, 55): c, then a and b.
    EXPECT_EQ(Num("collision_rectangle_list", {-40, 0, 60, 110, -3, false, false, li, true}), 3);
    CDsList* l = g_DsListPool.Get(li);
    ASSERT_EQ(l->count, 3);
    // The distances from (10, 55) are about 46 for c at (0, 100), 59 for a at (30, 0) and 68 for b
    // at (-30, 0).
    EXPECT_EQ(l->items[0].v64 & 0xFFFFFFFF, 100003);
    EXPECT_EQ(l->items[1].v64 & 0xFFFFFFFF, 100001);
    EXPECT_EQ(l->items[2].v64 & 0xFFFFFFFF, 100002);
    // Only a covers the point (31, 1), with its box from x 30 to 45, so both hits are the same
    // instance.
    EXPECT_EQ(Num("collision_point_list", {31, 1, fntest::Array({0, 0}), false, false, li, false}), 2)
        << "an array naming the object twice collects its instance twice";
    EXPECT_EQ(l->count, 5) << "hits are appended after what the list held";
    EXPECT_EQ(Raises("collision_rectangle_list", {0, 0, 1, 1, -3, false, false, 99, false}), "Data structure with index does not exist.");
    EXPECT_EQ(Id(Call("collision_circle", {10, 110, 12, -3, false, false})), 100003);
    // The line at y 5 crosses both a and b, while c lies at y 100. Leaving out the caller a makes
    // b the only possible answer.
    EXPECT_EQ(Id(Call("collision_line", {-100, 5, 100, 5, 0, false, true}, a)), 100002) << "not-me skips the caller";
    EXPECT_EQ(Id(Call("instance_position", {1, 101, 0})), 100003);
    EXPECT_EQ(Num("position_meeting", {31, 1, -1}, a), 1) << "-1 names the caller here";
    EXPECT_EQ(Num("position_empty", {500, 500}), 1);
}

TEST_F(CollisionBuiltinsTest, PlacementAndMotion) {
    CInstance* me = Place(100001, 0, 0, 0);
    CInstance* wall = Place(100002, 1, 100, 0);
    SetActive({me, wall});
    // At x 90 the caller's box would reach 105 and so overlap the wall that begins at 100.
    EXPECT_EQ(Num("place_meeting", {90, 0, 1}, me), 1);
    EXPECT_EQ(Num("place_meeting", {0, 0, -1}, me), 0) << "the caller never meets itself";
    EXPECT_EQ(Id(Call("instance_place", {90, 0, -1}, me)), -4);
    EXPECT_EQ(Num("place_empty", {90, 0, 0}, me), 1) << "three arguments: only that object counts";
    EXPECT_EQ(Raises("place_free", {0, 0}), "current self is not an instance");

    Call("move_contact_solid", {0, 0}, me);
    // The box is 16 wide, so it touches the wall at 100 when x is 84.
    EXPECT_EQ(me->x, 84) << "a zero distance allows up to 1000 steps";
    Call("move_contact_solid", {180, 2.5}, me);
    EXPECT_EQ(me->x, 82) << "2.5 steps round to 2";
    // At 95 the box overlaps the wall, and moving left by 11 to 84 is the first place that is
    // free.
    me->SetPosition(95, 0);
    Call("move_outside_solid", {180, 0}, me);
    EXPECT_EQ(me->x, 84);

    me->SetPosition(-1, 0);
    Call("move_wrap", {true, false, 0}, me);
    // One room width is added to a position left of the room: -1 + 640 = 639.
    EXPECT_EQ(me->x, 639);
    Call("motion_set", {-90, 3}, me);
    // The direction is brought into the range from 0 up to 360, so -90 reads back as 270. That is
    // downwards, where vspeed is positive.
    EXPECT_EQ(me->direction, 270);
    EXPECT_EQ(me->vspeed, 3);
    me->SetPosition(0, 0);
    // Distances start at the box's edge and not at its origin: 20 - 16 = 4 here, and 100 - 16 = 84
    // to the wall below.
    EXPECT_EQ(Num("distance_to_point", {20, 0}, me), 4);
    EXPECT_EQ(Num("distance_to_object", {1}, me), 84);
    EXPECT_EQ(Num("place_snapped", {16, 0}, me), 1);

    // A sprite as wide as the room leaves a single column: the zero range is sound.
    Run_Room->width = 16;
    me->SetPosition(0, 0);
    // The position is random, so the call is repeated. Only x has a single possible value; y is
    // checked just for lying on the 32-pixel snap.
    for (int k = 0; k < 20; ++k) {
        Call("move_random", {0, 32}, me);
        EXPECT_EQ(me->x, 0);
        EXPECT_EQ(static_cast<int32_t>(me->y) % 32, 0);
    }
}

TEST_F(CollisionBuiltinsTest, MoveAndCollide) {
    CInstance* me = Place(100001, 0, 0, 0);
    CInstance* wall = Place(100002, 1, 40, -100);
    // The scale makes the wall 320 pixels tall, from y -100 to 219, so sliding up or down cannot
    // get the caller past it.
    wall->SetImageYScale(20.0f);
    SetActive({me, wall});
    Value hits = Call("move_and_collide", {8, 4, 1}, me);
    EXPECT_NEAR(me->x, 8, 1e-4);
    EXPECT_NEAR(me->y, 4, 1e-4);
    // A null first element means that the returned array is empty: the free move met nothing.
    EXPECT_EQ(Array_GetElementPtr(&hits.v, 0), nullptr);
    // Straight into a tall wall: slides are blocked too; the wall is reported once.
    hits = Call("move_and_collide", {40, 0, 1}, me);
    // The caller starts at x 8, so 16 pixels are free before the wall at 40. The asked 40 must be
    // cut short there, with half a pixel of tolerance.
    EXPECT_LT(me->x + 16, 40.5f);
    RValue* first = Array_GetElementPtr(&hits.v, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->v64 & 0xFFFFFFFF, 100002);
    EXPECT_EQ(Array_GetElementPtr(&hits.v, 1), nullptr);
    const float x = me->x;
    Call("move_and_collide", {10, 0, -4}, me);
    EXPECT_EQ(me->x, x) << "-4 moves nothing";
    Call("move_and_collide", {0.000001, 0.000001, 1}, me);
    EXPECT_EQ(me->x, x);
    EXPECT_EQ(Raises("move_and_collide", {1, 1, 1}), "Error:: move_and_collide::current self is not an instance");
}

TEST_F(CollisionBuiltinsTest, GridsRefuseSizesThatMakeNoGrid) {
    // A cell width of zero and a negative column count are both refused. Only the presence of an
    // error is checked, not its wording.
    EXPECT_NE(Raises("mp_grid_create", {0, 0, 10, 10, 0, 16}), "");
    EXPECT_NE(Raises("mp_grid_create", {0, 0, -5, 10, 16, 16}), "");
    const int32_t g = static_cast<int32_t>(Num("mp_grid_create", {0, 0, 4, 4, 16, 16}));
    // With 16-pixel cells, 20 falls in cell 1 and 40 in cell 2, so the rectangle blocks columns
    // and rows 1 to 2.
    Call("mp_grid_add_rectangle", {g, 20, 20, 40, 40});
    EXPECT_EQ(Num("mp_grid_get_cell", {g, 1, 1}), -1);
    // A cell outside the 4x4 grid reads as blocked, the same value as a filled cell.
    EXPECT_EQ(Num("mp_grid_get_cell", {g, 9, 9}), -1);
    Call("mp_grid_clear_cell", {g, 1, 1});
    EXPECT_EQ(Num("mp_grid_get_cell", {g, 1, 1}), 0);
    EXPECT_EQ(Raises("mp_grid_path", {g, 0, 0, 0, 60, 60, true}), "Trying to assign to a non-existing path.");
    const Value grid = Call("ds_grid_create", {3, 3});
    EXPECT_EQ(Raises("mp_grid_to_ds_grid", {g, grid}), "Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    EXPECT_EQ(Raises("mp_grid_to_ds_grid", {g + 5, grid}), "Invalid source or destination grid");
    // A look-ahead of 0 is raised to 1. The settings are global, so the defaults are put back at
    // the end for the tests that follow.
    Call("mp_potential_settings", {0, 0, 0, false});
    EXPECT_EQ(g_PotentialSettings.lookAhead, 1.0f);
    g_PotentialSettings = PotentialSettings{};
}

TEST_F(CollisionBuiltinsTest, AGridRouteBecomesAStraightOpenPathFromStartToGoal) {
    Path_RegisterChunkReader();  // connects the planners to the path table
    Path_FreeAll();
    const int32_t path = Path_Add();
    // The path starts out closed so that the check for an open one below proves that the planner
    // changed it.
    Path_Get(path)->SetClosed(true);
    const int32_t g = static_cast<int32_t>(Num("mp_grid_create", {0, 0, 4, 4, 16, 16}));
    // The wall fills rows 0 to 2 of column 1 and leaves row 3 free. The route from cell (0, 0) to
    // cell (3, 0) must go down and round it, which is why several control points are expected.
    Call("mp_grid_add_rectangle", {g, 16, 0, 31, 47});  // a wall down column 1, open at the bottom
    EXPECT_EQ(Num("mp_grid_path", {g, path, 8, 8, 56, 8, false}), 1.0);
    const CPath* p = Path_Get(path);
    ASSERT_GE(p->ControlCount(), 4);
    EXPECT_EQ(p->Kind(), PATH_KIND_STRAIGHT);
    EXPECT_FALSE(p->Closed());
    float x = 0, y = 0, speed = 0;
    // Position 0 is the start of the path and position 1 its end. Both must be the exact
    // coordinates asked for, 8 and 56, and not merely somewhere in the right cells.
    p->GetPosition(0.0f, &x, &y, &speed);
    EXPECT_EQ(x, 8.0f);
    EXPECT_EQ(y, 8.0f);
    p->GetPosition(1.0f, &x, &y, &speed);
    EXPECT_EQ(x, 56.0f);
    EXPECT_EQ(y, 8.0f);
    EXPECT_EQ(speed, 100.0f);
    Path_FreeAll();
}

TEST_F(CollisionBuiltinsTest, ADsGridBlocksTheMotionCellsWhoseValuesAreNotZero) {
    const int32_t g = static_cast<int32_t>(Num("mp_grid_create", {0, 0, 3, 2, 16, 16}));
    const Value grid = Call("ds_grid_create", {3, 2});
    Call("ds_grid_set", {grid, 1, 0, 5});
    Call("ds_grid_set", {grid, 2, 1, "0"});  // a text converts to its number: free
    Call("mp_grid_add_cell", {g, 0, 1});         // overwritten: every cell is set
    Call("ds_grid_to_mp_grid", {grid, g});
    // Indexed by row and then column: only the 5 at column 1, row 0 blocks its cell.
    const int32_t expected[2][3] = {{0, -1, 0}, {0, 0, 0}};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(Num("mp_grid_get_cell", {g, x, y}), expected[y][x]) << x << "," << y;
    const Value small = Call("ds_grid_create", {2, 2});
    EXPECT_EQ(Raises("ds_grid_to_mp_grid", {small, g}), "ds_grid_to_mp_grid :: Error, grid sizes do not match");
    EXPECT_EQ(Raises("ds_grid_to_mp_grid", {grid, g + 7}), "ds_grid_to_mp_grid :: Invalid source or destination grid");
}

// --- Bouncing ---

struct BounceWall {
    float x, y, xscale, yscale;
    // Chooses the wall's object in Room: 1 when solid, 0 when not. The scales above stretch the
    // 16x16 box.
    bool solid;
};

// A 16x16 box at (0, 0) moving by (hs, vs) against the walls given; the obstacle set is solid
// instances or all of them.
class BounceTest : public CollisionBuiltinsTest {
protected:
    // Walls get the ids from 100002 on, in the order given. The ids are the same in each case, so
    // a test with several cases rebuilds the world between them.
    CInstance* Room(const std::vector<BounceWall>& walls, float hs, float vs) {
        CInstance* me = Place(100001, 0, 0, 0);
        std::vector<CInstance*> all{me};
        int32_t id = 100002;
        for (const BounceWall& w : walls) {
            CInstance* i = Place(id++, w.solid ? 1 : 0, w.x, w.y);
            i->SetImageXScale(w.xscale);
            i->SetImageYScale(w.yscale);
            all.push_back(i);
        }
        SetActive(all);
        me->SetHSpeed(hs);
        me->SetVSpeed(vs);
        return me;
    }
};

const BounceWall kRightWall{20, -100, 1, 20, true};   // x 20..35, tall
const BounceWall kFloor{-100, 20, 20, 1, true};       // y 20..35, wide
// A step of (8, 0) covers y 0 to 15 and a step of (0, 8) covers x 0 to 15, so both miss the block
// at 20. A step of (8, 8) covers 8 to 23 both ways and meets it.
const BounceWall kCornerBlock{20, 20, 1, 1, true};    // only the diagonal meets it
const BounceWall kSoftWall{20, -100, 1, 20, false};   // not solid

TEST_F(BounceTest, SimpleBounceFlipsTheBlockedAxes) {
    // From x 0 a speed of 8 brings the box's right edge to 24, past the wall at 20, while a speed
    // of 2 reaches only 18 and is free. An axis flips when its own step is blocked, and both flip
    // when only the combined step is.
    struct Case {
        const char* what;
        std::vector<BounceWall> walls;
        const char* fn;
        float hs, vs, wantH, wantV;
    } cases[] = {
        {"wall to the right", {kRightWall}, "move_bounce_solid", 8, 3, -8, 3},
        {"floor below", {kFloor}, "move_bounce_solid", 3, 8, 3, -8},
        {"both", {kRightWall, kFloor}, "move_bounce_solid", 8, 8, -8, -8},
        {"only the diagonal blocked", {kCornerBlock}, "move_bounce_solid", 8, 8, -8, -8},
        {"nothing in the way", {kCornerBlock}, "move_bounce_solid", 2, 2, 2, 2},
        {"a zero speed stays zero", {kFloor}, "move_bounce_solid", 0, 8, 0, -8},
        {"a soft wall is no obstacle to solid", {kSoftWall}, "move_bounce_solid", 8, 3, 8, 3},
        {"but is to all", {kSoftWall}, "move_bounce_all", 8, 3, -8, 3},
    };
    for (const Case& c : cases) {
        CInstance* me = Room(c.walls, c.hs, c.vs);
        Call(c.fn, {false}, me);
        EXPECT_EQ(me->hspeed, c.wantH) << c.what;
        EXPECT_EQ(me->vspeed, c.wantV) << c.what;
        // The bounce changes the speeds and leaves the position alone; the movement itself is not
        // part of the call.
        EXPECT_EQ(me->x, 0) << c.what;
        // Each case needs an empty world. Ending on SetUp leaves the fixture ready for the
        // framework's own TearDown after the last case.
        TearDown();
        SetUp();
    }
}

TEST_F(BounceTest, AdvancedBounceMirrorsAboutTheFreeGap) {
    // Blocked where the step reaches 5 or more into a wall 20 away from a 16-wide box: within
    // about 51 degrees of the wall's normal, so the free angles found are 60 degrees either side.
    struct Case {
        // At speed 8, a direction 50 degrees off the normal still goes about 5.1 towards the wall
        // and is blocked, while 60 degrees goes 4 and is free. Head-on at 0 the free angles are
        // 300 and 60, and 300 + 60 + 180 - 0 = 540, which is 180 after taking off a full turn.
        const char* what;
        std::vector<BounceWall> walls;
        const char* fn;
        float direction, want;
    } cases[] = {
        {"head-on into a wall", {kRightWall}, "move_bounce_solid", 0, 180},
        {"straight down onto a floor", {kFloor}, "move_bounce_solid", 270, 90},
        // Down 210, up 420: (420 + 210 + 180 - 320) mod 360.
        {"into a corner", {kRightWall, kFloor}, "move_bounce_solid", 320, 130},
        {"nothing in the way keeps the motion", {kCornerBlock}, "move_bounce_solid", 180, 180},
        {"a soft wall is no obstacle to solid", {kSoftWall}, "move_bounce_solid", 0, 0},
        {"but is to all", {kSoftWall}, "move_bounce_all", 0, 180},
    };
    for (const Case& c : cases) {
        CInstance* me = Room(c.walls, 0, 0);
        me->SetDirection(c.direction);
        me->SetSpeed(8);
        Call(c.fn, {true}, me);
        EXPECT_NEAR(me->direction, c.want, 1e-3) << c.what;
        EXPECT_NEAR(me->speed, 8, 1e-4) << c.what;
        TearDown();
        SetUp();
    }
}

TEST_F(BounceTest, AnInstanceInsideAnObstacleGoesBackFirst) {
    CInstance* me = Room({kRightWall}, 8, 0);
    // This is the position the instance returns to. From x 0 the step of 8 runs into the wall, so
    // the speed is turned round as in an ordinary bounce.
    me->xprevious = 0;
    me->SetPosition(10, 0);  // overlaps the wall at 20
    Call("move_bounce_solid", {false}, me);
    EXPECT_EQ(me->x, 0);
    EXPECT_EQ(me->hspeed, -8);

    // Advanced: the collision noted on the way back bounces even when the sweep finds a gap at
    // once (the box is now 4 clear of the wall, so 10 degrees either side of a vertical motion
    // are free).
    me->SetPosition(10, 0);
    me->xprevious = 0;
    me->SetDirection(90);
    me->SetSpeed(4);
    Call("move_bounce_solid", {true}, me);
    EXPECT_EQ(me->x, 0);
    // The free angles are 80 and 100, so the new direction is 80 + 100 + 180 - 90 = 270: the
    // motion is reversed although the way up was open.
    EXPECT_NEAR(me->direction, 270, 1e-3);
}

TEST_F(BounceTest, SelfMustBeAnInstance) {
    EXPECT_EQ(Raises("move_bounce_solid", {false}), "current self is not an instance");
    EXPECT_EQ(Raises("move_bounce_all", {true}), "current self is not an instance");
}

// --- Destroying and changing at a point ---

int s_destroyed = 0, s_created = 0;
void CountDestroy(CManagedObject*, CManagedObject*, CCode*, RValue*) { ++s_destroyed; }
void CountCreate(CManagedObject*, CManagedObject*, CCode*, RValue*) { ++s_created; }
// A Destroy event that destroys the whole point again.
void DestroyAgain(CManagedObject*, CManagedObject*, CCode*, RValue*) {
    // Counted before the nested call, so an instance whose Destroy ran twice would show up in the
    // total.
    ++s_destroyed;
    Command_PositionDestroy(4, 4);
}
// The index given to CCode in SetUp selects a row here, so the order of the rows must match those
// numbers.
const CompiledCodeEntry kEventCode[] = {
    {"count_destroy", nullptr, CountDestroy}, {"count_create", nullptr, CountCreate}, {"destroy_again", nullptr, DestroyAgain}};

class PositionActionTest : public CollisionBuiltinsTest {
protected:
    void SetUp() override {
        CollisionBuiltinsTest::SetUp();
        s_destroyed = s_created = 0;
        // The code tables are global. They are saved before being pointed at the test's own
        // functions, and the count set below must equal the number of rows in the table.
        m_saved = g_CodeTables;
        g_CodeTables.compiled = true;
        g_CodeTables.compiledCode = kEventCode;
        g_CodeTables.compiledCount = 3;
        // Object 2 counts Destroy, object 3 counts Create; 4 destroys the point again.
        Object(2, kBoxSprite)->SetEvent(kEventType_Destroy, 0, new CEvent(new CCode(0), 2));
        Object(3, kBoxSprite)->SetEvent(kEventType_Create, 0, new CEvent(new CCode(1), 3));
        Object(4, kBoxSprite)->SetEvent(kEventType_Destroy, 0, new CEvent(new CCode(2), 4));
        // Linking comes after the events have been set on the objects, so that it takes them into
        // account.
        Object_LinkAndInherit();
    }
    // The world goes first, while the test's code tables are still in place; only then are the
    // saved ones restored.
    void TearDown() override {
        CollisionBuiltinsTest::TearDown();
        g_CodeTables = m_saved;
    }
    // Each instance goes on the room's own active list as well as on the one that SetActive fills.
    void Activate(const std::vector<CInstance*>& list) {
        SetActive(list);
        for (CInstance* i : list) RoomList_Append(Run_Room->active, i);
    }
    CodeGameTables m_saved;
};

TEST_F(PositionActionTest, DestroyRunsDestroyOncePerInstanceAtThePoint) {
    CInstance* a = Place(100001, 2, 0, 0);
    CInstance* b = Place(100002, 4, 0, 0);   // its Destroy destroys the point again
    CInstance* far = Place(100003, 2, 50, 50);
    CInstance* asleep = Place(100004, 2, 0, 0);
    asleep->instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    // The expected total of 3 is made up of b, a and asleep. Object 2's instance at (50, 50) does
    // not cover the point (4, 4) and must keep its flags.
    Activate({b, a, far, asleep});  // b's nested destroy reaches a before the outer walk does
    Call("position_destroy", {4, 4});
    EXPECT_EQ(s_destroyed, 3) << "once each, the nested call and the deactivated one included";
    for (CInstance* i : {a, b, asleep}) EXPECT_NE(i->instanceFlags & INSTANCE_FLAG_REMOVED, 0u);
    EXPECT_EQ(far->instanceFlags & INSTANCE_FLAG_REMOVED, 0u);
    Call("position_destroy", {4, 4});
    EXPECT_EQ(s_destroyed, 3) << "already destroyed";
    EXPECT_EQ(Num("position_empty", {4, 4}), 1);
}

TEST_F(PositionActionTest, ChangeTurnsTheInstancesAtThePoint) {
    CInstance* a = Place(100001, 0, 0, 0);
    CInstance* gone = Place(100002, 0, 0, 0);
    CInstance* far = Place(100003, 0, 50, 50);
    gone->instanceFlags |= INSTANCE_FLAG_REMOVED;
    Activate({a, gone, far});

    // An unknown object is refused before anything is changed, so a keeps its object index.
    EXPECT_EQ(Raises("position_change", {4, 4, 42, true}), "Asking to change into non-existing object: 42");
    EXPECT_EQ(a->objectIndex, 0);

    Call("position_change", {4, 4, 3, false});
    EXPECT_EQ(a->objectIndex, 3);
    EXPECT_EQ(s_created, 0) << "without events nothing runs";
    // Object 3 has no counted Destroy and object 2 no counted Create, so this change leaves both
    // counters at 0 even with events on. The next change, from 2 back to 3, raises each of them by
    // one.
    Call("position_change", {4, 4, 2, true});
    EXPECT_EQ(a->objectIndex, 2);
    Call("position_change", {4, 4, 3, true});
    EXPECT_EQ(s_created, 1);
    EXPECT_EQ(s_destroyed, 1) << "the old object's Destroy ran first";
    EXPECT_EQ(gone->objectIndex, 0) << "a destroyed instance meets no point";
    EXPECT_EQ(far->objectIndex, 0);
}

}  // namespace
