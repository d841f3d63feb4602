// The per-event object lists and the collision pairs.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Runner/GameData/Runner_Form.h"

namespace {

// Builds the per-event object lists and collision pairs from a handful of hand-made definitions
// and reads them back. The handlers all share one do-nothing compiled function, because the tests
// look only at which objects are listed, flagged or paired. Each test attaches events first and
// then builds, since the lists reflect the definitions as they stand at that moment. The code
// tables, definitions and served game are global state, which the fixture puts back or clears.
void Nothing(CManagedObject*, CManagedObject*, CCode*, RValue*) {}
const CompiledCodeEntry kCode[] = {{"nothing", nullptr, Nothing}};

// Copies the row, so a rebuild can't change a result already taken. An event with no row gives an
// empty vector.
std::vector<int32_t> List(int32_t type, int32_t subtype) {
    const int32_t* objects = Object_EventListObjects(type, subtype);
    return objects != nullptr ? std::vector<int32_t>(objects, objects + Object_EventListCount(type, subtype))
                              : std::vector<int32_t>{};
}

class ObjectListsTest : public testing::Test {
protected:
    void SetUp() override {
        m_savedTables = g_CodeTables;
        g_CodeTables.compiled = true;
        g_CodeTables.compiledCode = kCode;
        g_CodeTables.compiledCount = 1;
        for (CObjectDef* d : {&o0, &o1, &o2, &o3, &o4, &o7}) ObjectDef_Add(d);
    }
    void TearDown() override {
        // The definitions are members of the fixture, so the global table must let go of them
        // before they are destroyed.
        ObjectDef_Clear();
        Object_FreeEventLists();
        g_CodeTables = m_savedTables;
        GameData_Serve(nullptr);
        Object_AnyManaged = false;
    }
    // Code index 0 is the single entry of kCode, so such an event has code behind it, unlike one
    // made with a null code.
    CEvent* Coded(int32_t owner) { return new CEvent(new CCode(0), owner); }

    CObjectDef o0{0, "step_parent", nullptr};
    CObjectDef o1{1, "step_child", &o0};
    CObjectDef o2{2, "alarm_without_code", nullptr};
    CObjectDef o3{3, "step_without_code", nullptr};
    CObjectDef o4{4, "collider", nullptr};
    CObjectDef o7{7, "collider_too", nullptr};
    CodeGameTables m_savedTables;
};

TEST_F(ObjectListsTest, ListsHoldObjectsWithHandlersOwnOrInherited) {
    o0.SetEvent(3, 0, Coded(0));
    o2.SetEvent(2, 3, new CEvent(nullptr, 2));
    o3.SetEvent(3, 0, new CEvent(nullptr, 3));
    o3.SetEvent(8, 78, Coded(3));
    o3.SetEvent(9, 200, Coded(3));
    o4.SetEvent(8, 77, Coded(4));
    // Must come before the build: object 1 has no step handler of its own and gets into the list
    // only through the one it inherits from object 0.
    Object_LinkAndInherit();
    Object_BuildEventLists();
    EXPECT_EQ(List(3, 0), (std::vector<int32_t>{0, 1}));
    // An alarm event is listed even without code, whereas object 3's codeless step event is left
    // out above.
    EXPECT_EQ(List(2, 3), (std::vector<int32_t>{2}));
    EXPECT_EQ(List(8, 77), (std::vector<int32_t>{4}));
    // Object 3 has code for both of these events, yet neither gets a list; for type 8, subtype 77
    // is listed and 78 is not.
    EXPECT_EQ(List(8, 78), std::vector<int32_t>{});
    EXPECT_EQ(List(9, 200), std::vector<int32_t>{});
    EXPECT_EQ(Object_EventListCount(99, 0), 0);

    // A rebuild starts the rows again rather than appending to them.
    o4.SetEvent(3, 0, Coded(4));
    Object_BuildEventLists();
    EXPECT_EQ(List(3, 0), (std::vector<int32_t>{0, 1, 4}));
}

TEST_F(ObjectListsTest, CollisionHandlersFlagBothSidesAndPairOnlyWhenAsked) {
    // For type 4 the subtype is the index of the other object. Object 2 has no handler itself and
    // is flagged only because object 4 names it.
    o7.SetEvent(4, 3, Coded(7));
    o3.SetEvent(4, 7, Coded(3));
    o4.SetEvent(4, 2, Coded(4));
    LoadedGame game;
    game.header.featureMask = 0;
    GameData_Serve(&game);
    Object_BuildEventLists();
    for (const CObjectDef* d : {&o2, &o3, &o4, &o7}) EXPECT_NE(d->flags & OBJECT_FLAG_COLLISION_EVENTS, 0u) << d->index;
    EXPECT_EQ(o0.flags & OBJECT_FLAG_COLLISION_EVENTS, 0u);
    EXPECT_EQ(Object_CollisionPairCount(), 0);

    // Bit 57 of the mask turns pair building on. Flags are set without it, but no pairs are
    // recorded.
    game.header.featureMask = uint64_t{1} << 57;
    Object_BuildEventLists();
    EXPECT_EQ(Object_CollisionPairCount(), 2);  // 7 with 3 in both directions is one pair
    EXPECT_TRUE(Object_HasCollisionPair(3, 7));
    EXPECT_TRUE(Object_HasCollisionPair(7, 3));
    EXPECT_TRUE(Object_HasCollisionPair(2, 4));
    EXPECT_FALSE(Object_HasCollisionPair(0, 4));
}

}  // namespace
