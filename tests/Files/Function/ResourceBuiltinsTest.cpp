// The path, timeline, object, script, event and instance built-ins called directly: their results
// for present and missing resources, the clamps, and the messages of their errors.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BuiltinFixture.h"
#include "Files/Function/Function_Event.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Function/Function_Object.h"
#include "Files/Function/Function_Path.h"
#include "Files/Function/Function_Script.h"
#include "Files/Function/Function_Timeline.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Path/Path_Main.h"
#include "Files/Timeline/Timeline_Main.h"

namespace fntest {
namespace {

// Registers the six families of built-ins under test on top of BuiltinFixture, then lets each test
// call them by name. S gives the result as text that keeps its kind apart: strings stand in single
// quotes, references read like "ref path 0", and a number 1 differs from true. Raises gives the
// error message, or an empty string when the call goes through. Paths, timelines and object
// definitions live in tables outside the fixture, so they are emptied between tests; the tests
// count on new paths and timelines starting at index 0.
class ResourceBuiltinsTest : public BuiltinFixture {
protected:
    void SetUp() override {
        BuiltinFixture::SetUp();
        // Paths that a game played earlier in this program made stay until the next game loads.
        Path_FreeAll();
        Function_Path_Register();
        Function_Timeline_Register();
        Function_Object_Register();
        Function_Script_Register();
        Function_Event_Register();
        Function_Instance_Register();
    }
    void TearDown() override {
        // The shared tables are emptied while the fixture still stands, and BuiltinFixture is
        // taken down last. ObjectDef_Clear has to come before the loop below, because AddObject
        // registered plain pointers to definitions that the loop destroys.
        Path_FreeAll();
        Timeline_FreeTables();
        ObjectDef_Clear();
        // Children first: a child leaves its parent's list of children as it goes.
        while (!m_objects.empty()) m_objects.pop_back();
        BuiltinFixture::TearDown();
    }
    // Makes a definition that m_objects owns and registers a plain pointer to it. The parent must
    // have been added before, which also puts it earlier in m_objects. The returned pointer stays
    // good until TearDown: growth of the vector moves the unique_ptrs, not the definitions.
    CObjectDef* AddObject(int32_t index, const char* name, CObjectDef* parent) {
        m_objects.push_back(std::make_unique<CObjectDef>(index, name, parent));
        CObjectDef* d = m_objects.back().get();
        // The parent is held as an index besides the pointer given to the constructor, with -1 for
        // none; the loop test below changes the index alone.
        d->parentIndex = parent != nullptr ? parent->index : -1;
        ObjectDef_Add(d);
        return d;
    }
    // Kept in order of creation, so a parent stands before its children and removal from the back
    // destroys the children first.
    std::vector<std::unique_ptr<CObjectDef>> m_objects;
};

TEST_F(ResourceBuiltinsTest, PathsAreMadeEditedAndDeleted) {
    EXPECT_EQ(S("path_add"), "ref path 0");
    EXPECT_EQ(S("path_get_name", {0}), "'__newpath0'");
    EXPECT_EQ(S("path_get_closed", {0}), "1");
    EXPECT_EQ(S("path_get_precision", {0}), "4");
    EXPECT_EQ(S("path_get_number", {0}), "0");
    // A new path is closed, so it is opened first; the length of 10 below is then just the stretch
    // from (0, 0) to (10, 0).
    Call("path_set_closed", {0, 0});
    Call("path_add_point", {0, 0, 0, 100});
    Call("path_add_point", {0, 10, 0, 50});
    EXPECT_EQ(S("path_get_length", {0}), "10");
    // Position 2 lies past the end and is held at the end, x 10. Halfway, the speed lies between
    // those of the two points: (100 + 50) / 2 = 75.
    EXPECT_EQ(S("path_get_x", {0, 2}), "10");
    EXPECT_EQ(S("path_get_speed", {0, 0.5}), "75");
    // A point number out of range is not held at the last point, whose x is 10 and speed 50; it
    // gives the defaults 0 and 1.
    EXPECT_EQ(S("path_get_point_x", {0, 99}), "0");
    EXPECT_EQ(S("path_get_point_speed", {0, 99}), "1");
    Call("path_insert_point", {0, 3, 5, 5, 100});  // one past the end: nothing
    EXPECT_EQ(S("path_get_number", {0}), "2");
    Call("path_set_kind", {0, 2});
    EXPECT_EQ(S("path_get_kind", {0}), "0");
    Call("path_set_precision", {0, 12});
    EXPECT_EQ(S("path_get_precision", {0}), "8");
    EXPECT_EQ(S("path_duplicate", {0}), "1");
    EXPECT_EQ(S("path_get_name", {1}), "'__newpath1'");
    // Path 1 begins as a copy with 2 points, and appending path 0 adds 2 more, hence 4. The shift
    // by (1, 2) then moves the last one from (10, 0) to y 2.
    Call("path_append", {1, 0});
    EXPECT_EQ(S("path_get_number", {1}), "4");
    Call("path_shift", {1, 1, 2});
    EXPECT_EQ(S("path_get_point_y", {1, 3}), "2");
    // Deletion leaves index 1 inside the table, so the queries after it answer with plain values
    // instead of raising an invalid reference.
    EXPECT_EQ(S("path_delete", {1}), "1");
    EXPECT_EQ(S("path_exists", {1}), "0");
    EXPECT_EQ(S("path_get_name", {1}), "'<undefined>'");
    EXPECT_EQ(S("path_get_length", {1}), "-1");
    EXPECT_EQ(S("path_exists", {Undef()}), "0");
    EXPECT_EQ(S("path_exists", {0}), "1");
}

// Two kinds of refusal are told apart. An index outside the table gives the invalid-reference
// message, where "max" is the table's size and not its last index; a deleted path inside the table
// gives a message of the call's own.
TEST_F(ResourceBuiltinsTest, PathErrorsNameTheCallAndTheMissingPath) {
    Call("path_add");
    struct Case {
        const char* name;
        std::vector<Value> args;
        std::string message;
    } cases[] = {
        {"path_get_length", {5}, "path_get_length argument 1 invalid reference to (path) - requested 5 max is 1"},
        {"path_assign", {0, 0}, "ERROR: Can not assign a path to itself!"},
        {"path_append", {0, -1}, "path_append argument 2 invalid reference to (path) - requested -1 max is 1"},
    };
    for (Case& c : cases) EXPECT_EQ(Raises(c.name, c.args), c.message) << c.name;
    // The second path takes index 1. Its first deletion raises nothing, and from then on index 1
    // is a deleted entry that the table still covers.
    Call("path_add");
    EXPECT_EQ(Raises("path_delete", {1}), "");
    EXPECT_EQ(Raises("path_delete", {1}), "Trying to delete non-existing path.");
    EXPECT_EQ(Raises("path_duplicate", {1}), "Trying to duplicate non-existing path.");
    EXPECT_EQ(Raises("path_append", {1, 0}), "Appending to non-existing path.");
    EXPECT_EQ(Raises("path_append", {0, 1}), "Appending a non-existing path.");
    EXPECT_EQ(Raises("path_assign", {0, 1}), "Error assigning a path.");
    // Path 0 exists here, so the refusal comes from the lack of a calling instance and not from
    // the path.
    EXPECT_EQ(Raises("path_start", {0, 1, 0, 1}),
              "path_start :: function cannot be called from outside the scope of an instance");
}

TEST_F(ResourceBuiltinsTest, TimelinesTakeScriptMomentsInStepOrder) {
    EXPECT_EQ(S("timeline_add"), "ref timeline 0");
    EXPECT_EQ(S("timeline_get_name", {0}), "'__newtimeline0'");
    EXPECT_EQ(S("timeline_size", {0}), "0");
    EXPECT_EQ(S("timeline_max_moment", {0}), "0");
    // Steps are given as 30, 10, 20 to show that moments are kept by step and not by order of
    // adding. Position 1 is therefore step 20, with its first script 100003.
    Call("timeline_moment_add_script", {0, 30, 100001});
    Call("timeline_moment_add_script", {0, 10, 100002});
    Call("timeline_moment_add_script", {0, 20, 100003});
    Call("timeline_moment_add_script", {0, 20, 100004});  // the step has a moment: unchanged
    EXPECT_EQ(S("timeline_size", {0}), "3");
    EXPECT_EQ(S("timeline_max_moment", {0}), "30");
    // A script moment holds the script number shifted left by one with the low bit set: 100003
    // becomes 200007.
    EXPECT_EQ(Timeline_GetMoment(0, 1)->code, (uintptr_t{100003} << 1) | 1u);
    // Step 25 has no moment, so this call changes nothing; only clearing step 20 brings the size
    // from 3 to 2, and step 30 moves up to position 1.
    Call("timeline_moment_clear", {0, 25});
    Call("timeline_moment_clear", {0, 20});
    EXPECT_EQ(S("timeline_size", {0}), "2");
    EXPECT_EQ(Timeline_GetMoment(0, 1)->code, (uintptr_t{100001} << 1) | 1u);
    Call("timeline_clear", {0});
    EXPECT_EQ(S("timeline_size", {0}), "0");

    // A second timeline shows that deleting the first does not renumber the others. Index 0 stays
    // in the table, which is why "max" is still 2 in the last message.
    Call("timeline_add");
    EXPECT_EQ(S("timeline_delete", {0}), "1");
    EXPECT_EQ(S("timeline_exists", {0}), "0");
    EXPECT_EQ(S("timeline_exists", {1}), "1");
    EXPECT_EQ(S("timeline_get_name", {1}), "'__newtimeline1'");
    EXPECT_EQ(S("timeline_size", {0}), "-1");
    EXPECT_EQ(S("timeline_exists", {-1}), "0");
    EXPECT_EQ(S("timeline_get_name", {5}), "'<undefined>'");
    EXPECT_EQ(Raises("timeline_delete", {0}), "Trying to delete non-existing timeline.");
    EXPECT_EQ(Raises("timeline_size", {7}), "timeline_size argument 1 invalid reference to (timeline) - requested 7 max is 2");
}

TEST_F(ResourceBuiltinsTest, ObjectsAnswerForThemselvesAndTheirAncestors) {
    CObjectDef* a = AddObject(0, "obj_a", nullptr);
    CObjectDef* b = AddObject(1, "obj_b", a);
    AddObject(2, "obj_c", b);
    // The pairs walk the chain 2 to 1 to 0. An ancestor counts at any distance, the relation does
    // not run downwards, and an object is not its own ancestor.
    struct Case {
        int32_t object, ancestor;
        const char* result;
    } cases[] = {{2, 0, "1"}, {2, 1, "1"}, {0, 2, "0"}, {0, 0, "0"}, {1, 2, "0"}};
    for (const Case& c : cases)
        EXPECT_EQ(S("object_is_ancestor", {c.object, c.ancestor}), c.result) << c.object << " " << c.ancestor;
    EXPECT_EQ(S("object_get_parent", {0}), "ref object -1");
    EXPECT_EQ(S("object_get_parent", {2}), "ref object 1");
    EXPECT_EQ(S("object_get_name", {1}), "'obj_b'");
    EXPECT_EQ(S("object_get_name", {9}), "'<undefined>'");
    EXPECT_EQ(S("object_exists", {-1}), "false");
    EXPECT_EQ(S("object_exists", {2}), "true");
    EXPECT_EQ(S("object_exists", {3}), "false");
    Call("object_set_sprite", {0, 9999});
    EXPECT_EQ(S("object_get_sprite", {0}), "9999");
    EXPECT_EQ(S("object_get_visible", {0}), "1");
    Call("object_set_visible", {0, 0});
    Call("object_set_solid", {0, 1});
    EXPECT_EQ(S("object_get_visible", {0}), "0");
    EXPECT_EQ(S("object_get_solid", {0}), "1");
    // object_exists answers false for -1, but reading a property of it raises.
    EXPECT_EQ(Raises("object_get_sprite", {-1}),
              "object_get_sprite argument 1 invalid reference to (object) - requested -1 max is 3");
    EXPECT_EQ(Raises("object_is_ancestor", {0, 7}),
              "object_is_ancestor argument 2 invalid reference to (object) - requested 7 max is 3");
}

TEST_F(ResourceBuiltinsTest, ObjectAncestryEndsOnALoopOfParents) {
    CObjectDef* a = AddObject(0, "obj_a", nullptr);
    CObjectDef* b = AddObject(1, "obj_b", a);
    // Damaged data: a names b as its parent.
    a->parentIndex = 1;
    // Object 2 is outside the loop but must exist: an unknown index would be refused before any
    // parent was followed. Looking for it from object 0 goes 0, 1, 0 and has to stop with 0.
    AddObject(2, "obj_c", nullptr);
    EXPECT_EQ(S("object_is_ancestor", {0, 2}), "0");
    EXPECT_EQ(S("object_is_ancestor", {1, 0}), "1");
    (void)b;
}

TEST_F(ResourceBuiltinsTest, ScriptBuiltinsCallBuiltinsChosenAtRunTime) {
    int32_t abs = -1;
    // The index of abs is looked up because the calls below pass it as a number; without it they
    // would mean nothing, so the test stops here.
    ASSERT_TRUE(Function_Find("abs", &abs));
    EXPECT_EQ(S("script_execute", {abs, -3}), "3");
    // The third argument is the offset of the first element passed, so abs receives -5. In the
    // next call offset 0 with a count of 1 passes only -1.
    EXPECT_EQ(S("script_execute_ext", {abs, Array({-1, -2, -5}), 2}), "5");
    EXPECT_EQ(S("script_execute_ext", {abs, Array({-1, -2, -5}), 0, 1}), "1");
    // The allowed offsets run up to the array's length: 3 is still in range for three elements,
    // and 4 is the first refused.
    EXPECT_EQ(Raises("script_execute_ext", {abs, Array({1, 2, 3}), 4}), "array base offset 4 is out of range 0..3");
    EXPECT_EQ(Raises("script_execute_ext", {abs, 5}), "script_execute_ext : argument 2 is not an array");
    EXPECT_EQ(Raises("script_execute", {100000 + 7}), "Trying to execute non-existing script.");
    EXPECT_EQ(S("script_get_name", {abs}), "'abs'");
    EXPECT_EQ(S("script_get_name", {-1}), "'<undefined>'");
    // Three kinds of bad number are told apart: -1 is undefined, 99999 is unknown, and 100000 and
    // up are taken as script numbers, of which none exists here.
    EXPECT_EQ(S("script_get_name", {99999}), "'<unknown>'");
    EXPECT_EQ(S("script_exists", {Undef()}), "0");
    EXPECT_EQ(S("script_exists", {-1}), "0");
    EXPECT_EQ(S("script_exists", {100000}), "0");
}

TEST_F(ResourceBuiltinsTest, EventAndInstanceBuiltinsOutsideARoom) {
    AddObject(0, "obj_a", nullptr);
    // This is shared state, so it is set here to make sure no event counts as running when
    // event_inherited is called.
    Event_CurrentObject = -1;
    EXPECT_EQ(Raises("event_inherited"), "Attempt to dispatch event on non-instance object");
    EXPECT_EQ(S("instance_create_depth", {0, 0, 0, 0}), "ref instance -1");
    // A layer given by number yields -4 without an error, while a layer given by name has to
    // exist. The object is checked in either case, as number 42 shows with the same layer 3.
    EXPECT_EQ(S("instance_create_layer", {0, 0, 3, 0}), "ref instance -4");
    EXPECT_EQ(Raises("instance_create_layer", {0, 0, "Instances", 0}),
              "instance_create_layer :: specified layer \"Instances\" does not exist");
    EXPECT_EQ(Raises("instance_create_layer", {0, 0, 3, 42}), "Creating instance for non-existing object: 42");
    EXPECT_EQ(S("instance_copy", {0}), "-1");
    EXPECT_EQ(Raises("instance_create_depth", {0, 0, 0, 0, 5}), "argument 5 needs to be a struct");
    EXPECT_EQ(S("instance_id_get", {0}), "-4");
}

}  // namespace
}  // namespace fntest
