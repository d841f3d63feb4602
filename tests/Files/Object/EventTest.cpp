// Event dispatch: inherited handlers, the current-event values, the nesting limit, the rules of a
// pending room change, the walk over all instances, and event names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Code/Interpreter/Code_Main.h"
#include "ObjectWorldFixture.h"
#include "support/RaisedError.h"

namespace {

// Checks which handler runs for an event, under which current-event values, and when none may run.
// SetUp points the code tables at three native functions and gives the two objects events whose
// code indexes choose among them. A dispatch then lands in Record, which appends the shared event
// values and the instance id to s_seen, or in a function that recurses or marks instances removed.
// The tests compare s_seen with the rows they expect, so the statics are emptied before each
// fixture test.
struct Seen {
    int32_t type, number, object, self;
    bool operator==(const Seen&) const = default;
};
std::vector<Seen> s_seen;
int32_t s_deepest = 0;

// Reads the event values while the handler is running, because the dispatcher puts the old ones
// back afterwards. A null self is stored as id -1.
void Record(CManagedObject* self, CManagedObject*, CCode*, RValue*) {
    s_seen.push_back({Event_CurrentType, Event_CurrentNumber, Event_CurrentObject,
                      self != nullptr ? static_cast<CInstance*>(self)->id : -1});
}
// User event 0 performs itself again on self, without end.
void Recurse(CManagedObject* self, CManagedObject*, CCode*, RValue*) {
    // Measured before the nested call, since the refused call raises and nothing after it would
    // run.
    s_deepest = std::max(s_deepest, Event_GetPerformDepth());
    auto* i = static_cast<CInstance*>(self);
    PerformEvent(i, i, i->objectIndex, 7, 10);
}
// Destroys (marks) itself and the next instance of the room.
void DestroyNext(CManagedObject* self, CManagedObject*, CCode*, RValue*) {
    auto* i = static_cast<CInstance*>(self);
    Record(self, nullptr, nullptr, nullptr);
    i->instanceFlags |= INSTANCE_FLAG_REMOVED;
    // The walk reaches the next instance after this handler returns, so it has to look at the
    // flags again at that moment.
    if (i->nextActive != nullptr) i->nextActive->instanceFlags |= INSTANCE_FLAG_REMOVED;
}

// The order matters: CCode(0), CCode(1) and CCode(2) pick record, recurse and destroy_next by
// position.
const CompiledCodeEntry kCode[] = {
    {"record", nullptr, Record}, {"recurse", nullptr, Recurse}, {"destroy_next", nullptr, DestroyNext}};

class EventTest : public ObjectWorldTest {
protected:
    void SetUp() override {
        ObjectWorldTest::SetUp();
        s_seen.clear();
        s_deepest = 0;
        Event_CurrentType = 0;
        Event_CurrentNumber = 0;
        Event_CurrentObject = -1;
        m_savedTables = g_CodeTables;
        g_CodeTables.compiled = true;
        g_CodeTables.compiledCode = kCode;
        // Must equal the number of rows in kCode.
        g_CodeTables.compiledCount = 3;
        // base: Create, Step, Alarm 0, Other 4, Clean Up record; user event 0 recurses.
        for (auto [type, subtype] : {std::pair{0, 0}, {3, 0}, {2, 0}, {7, 4}, {12, 0}, {14, 0}})
            base.SetEvent(type, subtype, new CEvent(new CCode(0), 0));
        base.SetEvent(7, 10, new CEvent(new CCode(1), 0));
        // child overrides Step.
        child.SetEvent(3, 0, new CEvent(new CCode(0), 1));
        // Both objects have to be in the table before the link step that follows can give the
        // child its parent's handlers.
        for (CObjectDef* d : {&base, &child}) ObjectDef_Add(d);
        Object_LinkAndInherit();
    }
    void TearDown() override {
        ObjectWorldTest::TearDown();
        g_CodeTables = m_savedTables;
    }

    CObjectDef base{0, "obj_base", nullptr};
    CObjectDef child{1, "obj_child", &base};
    CodeGameTables m_savedTables;
};

TEST_F(EventTest, InheritedHandlerRunsWithItsDefiningObject) {
    CInstance* c = Make(100001, 1);
    SetActive({c});
    // Values that no dispatch below uses, so the checks at the end can tell restored values from
    // leftover ones.
    Event_CurrentType = 9;
    Event_CurrentNumber = 8;
    Event_CurrentObject = 7;
    Event_Perform(c, c, 0, 0);
    Event_Perform(c, c, 3, 0);
    Event_Perform(c, c, 3, 2);  // no handler: nothing runs
    // Create comes from the parent and reports object 0, while Step is the child's own and reports
    // object 1, both on the same instance.
    EXPECT_EQ(s_seen, (std::vector<Seen>{{0, 0, 0, 100001}, {3, 0, 1, 100001}}));
    EXPECT_EQ(Event_CurrentType, 9);
    EXPECT_EQ(Event_CurrentNumber, 8);
    EXPECT_EQ(Event_CurrentObject, 7);
    int32_t definer = -1;
    EXPECT_EQ(Object_FindEvent(1, 0, 0, &definer), base.GetEvent(0, 0));
    EXPECT_EQ(definer, 0);
    EXPECT_EQ(Object_FindEvent(1, 5, 65, &definer), nullptr);
    // When nothing is found the definer is the object that was asked for, not the -1 it held
    // before.
    EXPECT_EQ(definer, 1);
}

TEST_F(EventTest, NestingBeyond32IsRefusedAndTheStateIsRestored) {
    CInstance* c = Make(100001, 0);
    SetActive({c});
    // Handlers run at depths 1 to 32; the call made from depth 32 is the one that raises.
    const std::string error = mbtest::Raised([&] { PerformEvent(c, c, 0, 7, 10); });
    EXPECT_NE(error.find("PerformEvent recursion depth failure"), std::string::npos) << error;
    EXPECT_EQ(s_deepest, 32);
    // The raise unwound every level: later events are not refused.
    EXPECT_EQ(Event_GetPerformDepth(), 0);
    // These are the values from SetUp, so the raise restored them as a normal return would.
    EXPECT_EQ(Event_CurrentType, 0);
    EXPECT_EQ(Event_CurrentObject, -1);
    PerformEvent(c, c, 0, 3, 0);
    EXPECT_EQ(s_seen.size(), 1u);
}

TEST_F(EventTest, PendingRoomChangeLetsOnlyPersistentLifeEventsRun) {
    CInstance* c = Make(100001, 0);
    SetActive({c});
    struct Case {
        int32_t type, subtype;
        bool persistentSelf, persistentRoom, runs;
    };
    // Step is refused even with a persistent self or room. Create is refused when neither is
    // persistent and runs in a persistent room, and Clean Up runs with neither.
    const Case cases[] = {
        {3, 0, true, false, false},  {2, 0, true, false, true},  {7, 4, true, false, true},
        {0, 0, false, false, false}, {0, 0, false, true, true},  {14, 0, true, false, true},
        {3, 0, false, true, false},  {12, 0, false, false, true},
    };
    RoomChangeCode = 3;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.type << "/" << k.persistentSelf << k.persistentRoom);
        s_seen.clear();
        // Set or cleared for each row, because the same instance serves all rows and would carry
        // the flag over.
        c->instanceFlags = k.persistentSelf ? (c->instanceFlags | INSTANCE_FLAG_PERSISTENT)
                                            : (c->instanceFlags & ~INSTANCE_FLAG_PERSISTENT);
        Run_Room->persistent = k.persistentRoom ? 1 : 0;
        Event_Perform(c, c, k.type, k.subtype);
        EXPECT_EQ(s_seen.size(), k.runs ? 1u : 0u);
    }
}

TEST_F(EventTest, DispatchNeedsAnInstanceARoomAndNoPendingErrorForCleanUp) {
    CInstance* c = Make(100001, 0);
    Event_Perform(c, c, 0, 0);  // no room
    EXPECT_TRUE(s_seen.empty());
    // From here on there is a room, so the remaining refusals have other causes.
    SetActive({c});
    g_ErrorState.flag = true;
    Event_Perform(c, c, 12, 0);
    EXPECT_TRUE(s_seen.empty());
    // The error flag is still up: it holds back Clean Up but not Create.
    Event_Perform(c, c, 0, 0);
    EXPECT_EQ(s_seen.size(), 1u);
    g_ErrorState.flag = false;
    // A plain managed object is not an instance, and this raises instead of being skipped quietly.
    const std::string error = mbtest::Raised([] { Event_Dispatch(GCFixture::New(), nullptr, 0, 0, 0); });
    EXPECT_NE(error.find("Attempt to dispatch event on non-instance object"), std::string::npos) << error;
}

TEST_F(EventTest, PerformAllSkipsInstancesThatAreNotLiveAndSurvivesDestruction) {
    CInstance* a = Make(100001, 0);
    CInstance* b = Make(100002, 1);
    CInstance* c = Make(100003, 0);
    CInstance* d = Make(100004, 0);
    CInstance* e = Make(100005, 0);
    // b and c are out before the walk starts, each for a different reason.
    b->instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    c->instanceFlags |= INSTANCE_FLAG_TIMED_REMOVAL;
    // a's Other 4 marks a and b removed; d marks d and e.
    base.SetEvent(7, 4, new CEvent(new CCode(2), 0));
    SetActive({a, b, c, d, e});
    Event_PerformAll(7, 4);
    // a runs and marks b, b and c are skipped, d runs and marks e, and e is skipped. The walk
    // still gets past a and d after they have marked themselves.
    EXPECT_EQ(s_seen, (std::vector<Seen>{{7, 4, 0, 100001}, {7, 4, 0, 100004}}));
    s_seen.clear();
    RoomChangeCode = 1;
    Event_PerformAll(0, 0);
    EXPECT_TRUE(s_seen.empty());
}

TEST(EventNameTest, NamesOfEvents) {
    struct Case {
        int32_t type, subtype;
        const char* name;
    };
    // User events count from subtype 10, so 12 is number 2. Draw ignores its subtype. Key subtypes
    // are key codes: 65 is A and 112 is F1. Subtypes without a name give different texts by type,
    // as 5/200 and 4/999 show.
    const Case cases[] = {
        {3, 1, "BeginStep"}, {3, 0, "Step"},          {3, 2, "EndStep"},       {7, 62, "HTTP"},
        {7, 64, "<unknown>"}, {7, 12, "User Defined 2"}, {8, 64, "Draw"},     {8, 200, "Draw"},
        {11, 0, "<Unknown Event>"}, {12, 0, "<Unknown Event>"}, {13, 0, "<Unknown Event>"},
        {2, 11, "Alarm 11"}, {9, 65, "press A-key"},  {10, 112, "release F1"}, {5, 200, "<unknown>"},
        {6, 23, "Joystick 1 Button 3"}, {4, 999, "<undefined>"}, {14, 0, "PreCreate"},
    };
    for (const Case& c : cases) EXPECT_STREQ(Event_GetName(c.type, c.subtype), c.name) << c.type << "/" << c.subtype;

    // The current name takes no arguments and is built from these shared values.
    Event_CurrentType = 7;
    Event_CurrentNumber = 72;
    EXPECT_STREQ(Event_GetCurrentName(), "Async Event: Save-Load");
    Event_CurrentType = 9;
    Event_CurrentNumber = 13;
    EXPECT_STREQ(Event_GetCurrentName(), "Key Press Event for <Enter> Key");
    // This test has no fixture, so it puts the shared values back itself.
    Event_CurrentType = 0;
    Event_CurrentNumber = 0;
}

}  // namespace
