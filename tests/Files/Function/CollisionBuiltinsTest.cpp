// The collision, instance, geometry, motion and planning built-ins called as game code calls them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Object/CollisionWorldFixture.h"
#include "BuiltinFixture.h"
#include "Files/Function/Function_Collision.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Object/Instance_MotionPlan.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsContainers.h"

namespace {

using fntest::Value;

class CollisionBuiltinsTest : public CollisionWorldTest {
protected:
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
    void TearDown() override {
        Function_Free();
        MotionGrid_FreeAll();
        CollisionWorldTest::TearDown();
    }

    Value Call(const char* name, std::vector<Value> args, CInstance* self = nullptr) {
        int32_t index = -1;
        EXPECT_TRUE(Function_Find(name, &index)) << name;
        const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
        while (static_cast<int32_t>(args.size()) < entry->argumentCount) args.emplace_back();
        std::vector<RValue> raw;
        for (Value& a : args) raw.push_back(a.v);
        RValue result;
        RValue_SetUndefined(&result);
        {
            RunningBuiltinScope running(entry);
            entry->implementation(result, self, self, static_cast<int32_t>(raw.size()), raw.data());
        }
        for (size_t i = 0; i < raw.size(); ++i) args[i].v = raw[i];
        return Value(result);
    }
    double Num(const char* name, std::vector<Value> args, CInstance* self = nullptr) {
        const Value v = Call(name, std::move(args), self);
        return v.v.val;
    }
    // The instance id a result refers to, -4 for the no-one number.
    int32_t Id(const Value& v) {
        if ((v.v.kind & RVALUE_KIND_MASK) == VALUE_REF) return static_cast<int32_t>(v.v.v64 & 0xFFFFFFFF);
        return static_cast<int32_t>(v.v.val);
    }
    std::string Raises(const char* name, std::vector<Value> args, CInstance* self = nullptr) {
        return fntest::RaisedMessage([&] { Call(name, std::move(args), self); });
    }
};

TEST_F(CollisionBuiltinsTest, GeometryTests) {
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
    EXPECT_EQ(l->items[0].v64 & 0xFFFFFFFF, 100003);
    EXPECT_EQ(l->items[1].v64 & 0xFFFFFFFF, 100001);
    EXPECT_EQ(l->items[2].v64 & 0xFFFFFFFF, 100002);
    EXPECT_EQ(Num("collision_point_list", {31, 1, fntest::Array({0, 0}), false, false, li, false}), 2)
        << "an array naming the object twice collects its instance twice";
    EXPECT_EQ(l->count, 5) << "hits are appended after what the list held";
    EXPECT_EQ(Raises("collision_rectangle_list", {0, 0, 1, 1, -3, false, false, 99, false}), "Data structure with index does not exist.");
    EXPECT_EQ(Id(Call("collision_circle", {10, 110, 12, -3, false, false})), 100003);
    EXPECT_EQ(Id(Call("collision_line", {-100, 5, 100, 5, 0, false, true}, a)), 100002) << "not-me skips the caller";
    EXPECT_EQ(Id(Call("instance_position", {1, 101, 0})), 100003);
    EXPECT_EQ(Num("position_meeting", {31, 1, -1}, a), 1) << "-1 names the caller here";
    EXPECT_EQ(Num("position_empty", {500, 500}), 1);
}

TEST_F(CollisionBuiltinsTest, PlacementAndMotion) {
    CInstance* me = Place(100001, 0, 0, 0);
    CInstance* wall = Place(100002, 1, 100, 0);
    SetActive({me, wall});
    EXPECT_EQ(Num("place_meeting", {90, 0, 1}, me), 1);
    EXPECT_EQ(Num("place_meeting", {0, 0, -1}, me), 0) << "the caller never meets itself";
    EXPECT_EQ(Id(Call("instance_place", {90, 0, -1}, me)), -4);
    EXPECT_EQ(Num("place_empty", {90, 0, 0}, me), 1) << "three arguments: only that object counts";
    EXPECT_EQ(Raises("place_free", {0, 0}), "current self is not an instance");

    Call("move_contact_solid", {0, 0}, me);
    EXPECT_EQ(me->x, 84) << "a zero distance allows up to 1000 steps";
    Call("move_contact_solid", {180, 2.5}, me);
    EXPECT_EQ(me->x, 82) << "2.5 steps round to 2";
    me->SetPosition(95, 0);
    Call("move_outside_solid", {180, 0}, me);
    EXPECT_EQ(me->x, 84);

    me->SetPosition(-1, 0);
    Call("move_wrap", {true, false, 0}, me);
    EXPECT_EQ(me->x, 639);
    Call("motion_set", {-90, 3}, me);
    EXPECT_EQ(me->direction, 270);
    EXPECT_EQ(me->vspeed, 3);
    me->SetPosition(0, 0);
    EXPECT_EQ(Num("distance_to_point", {20, 0}, me), 4);
    EXPECT_EQ(Num("distance_to_object", {1}, me), 84);
    EXPECT_EQ(Num("place_snapped", {16, 0}, me), 1);

    // A sprite as wide as the room leaves a single column: the zero range is sound.
    Run_Room->width = 16;
    me->SetPosition(0, 0);
    for (int k = 0; k < 20; ++k) {
        Call("move_random", {0, 32}, me);
        EXPECT_EQ(me->x, 0);
        EXPECT_EQ(static_cast<int32_t>(me->y) % 32, 0);
    }
}

TEST_F(CollisionBuiltinsTest, MoveAndCollide) {
    CInstance* me = Place(100001, 0, 0, 0);
    CInstance* wall = Place(100002, 1, 40, -100);
    wall->SetImageYScale(20.0f);
    SetActive({me, wall});
    Value hits = Call("move_and_collide", {8, 4, 1}, me);
    EXPECT_NEAR(me->x, 8, 1e-4);
    EXPECT_NEAR(me->y, 4, 1e-4);
    EXPECT_EQ(Array_GetElementPtr(&hits.v, 0), nullptr);
    // Straight into a tall wall: slides are blocked too; the wall is reported once.
    hits = Call("move_and_collide", {40, 0, 1}, me);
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
    EXPECT_NE(Raises("mp_grid_create", {0, 0, 10, 10, 0, 16}), "");
    EXPECT_NE(Raises("mp_grid_create", {0, 0, -5, 10, 16, 16}), "");
    const int32_t g = static_cast<int32_t>(Num("mp_grid_create", {0, 0, 4, 4, 16, 16}));
    Call("mp_grid_add_rectangle", {g, 20, 20, 40, 40});
    EXPECT_EQ(Num("mp_grid_get_cell", {g, 1, 1}), -1);
    EXPECT_EQ(Num("mp_grid_get_cell", {g, 9, 9}), -1);
    Call("mp_grid_clear_cell", {g, 1, 1});
    EXPECT_EQ(Num("mp_grid_get_cell", {g, 1, 1}), 0);
    EXPECT_EQ(Raises("mp_grid_path", {g, 0, 0, 0, 60, 60, true}), "Trying to assign to a non-existing path.");
    const Value grid = Call("ds_grid_create", {3, 3});
    EXPECT_EQ(Raises("mp_grid_to_ds_grid", {g, grid}), "Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    EXPECT_EQ(Raises("mp_grid_to_ds_grid", {g + 5, grid}), "Invalid source or destination grid");
    Call("mp_potential_settings", {0, 0, 0, false});
    EXPECT_EQ(g_PotentialSettings.lookAhead, 1.0f);
    g_PotentialSettings = PotentialSettings{};
}

}  // namespace
