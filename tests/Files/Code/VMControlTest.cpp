/*
 * Runs small assembled scripts to check how "with" blocks choose and order their instances, how
 * self and other are restored, and when the interpreter pumps messages. Most "with" tests install
 * a fake world that offers plain structs from global lists, while one uses the room's own lists
 * with real instances. The scripts call a built-in that records self in g_seen, once per visit and
 * usually once more after the block, and the tests compare that record with the expected order.
 * Scripts are run by the index in which they were added. The last test works on the gathering list
 * directly, without a script.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VMScriptFixture.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Interpreter/VM_Support.h"
#include "Files/Variable/Interpreter/Variable_Targets.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Code/Values/Code_Globals.h"

namespace vmtest {
namespace {

// Instances for "with": plain structs standing in, each with its gathering node.
std::vector<CManagedObject*> g_active;
// Object 7 offers its own list first and then the pending one. An instance may stand in both, and
// the fake does not filter it out, so dropping the repeat is left to the code under test.
std::vector<CManagedObject*> g_ownList, g_pending;
// A world of plain structs: the room's list, and object 7 with its own list and pending ones.
// Ids name nothing.
class FakeWorld final : public IInstanceWorld {
public:
    CInstanceBase* Find(int32_t) override { return nullptr; }
    const char* ObjectName(int32_t) override { return nullptr; }
    bool RoomPresent() override { return true; }
    void VisitActive(InstanceVisitor visit, void* user) override {
        // A visitor that returns false ends the walk.
        for (CManagedObject* o : g_active)
            if (!visit(user, o, false)) return;
    }
    bool VisitObject(int32_t index, uint32_t, InstanceVisitor visit, void* user) override {
        // False means that there is no such object. For object 7 the answer is true even when its
        // lists are empty or the visitor stopped early.
        if (index != 7) return false;
        for (CManagedObject* o : g_ownList)
            if (!visit(user, o, false)) return true;
        // The true passed here marks the instance as a pending one.
        for (CManagedObject* o : g_pending)
            if (!visit(user, o, true)) return true;
        return true;
    }
    CManagedObject* FirstOfTarget(int32_t, CManagedObject*, CManagedObject*, bool) override { return nullptr; }
};
FakeWorld g_fakeWorld;

class VMControlTest : public ScriptGame {
protected:
    void SetUp() override {
        ScriptGame::SetUp();
        // The world in place before is kept, both for TearDown to restore and for the test that
        // needs the room's own lists.
        saved = Targets_SetWorld(&g_fakeWorld);
        for (int i = 0; i < 5; ++i) inst[i] = AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
        // The lists are globals and may still point to the structs of the previous test.
        g_active.clear();
        g_ownList.clear();
        g_pending.clear();
    }
    void TearDown() override {
        Targets_SetWorld(saved);
        ScriptGame::TearDown();
    }
    // inst[4] is the self that most scripts run with; the others are there to be visited.
    CManagedObject* inst[5] = {};
    IInstanceWorld* saved = nullptr;
};

// with (target) { self() }, then self() once more after the block.
constexpr const char* kWith = R"(
        push.i {KIND}
        pushenv pop
    body:
        call.i {SELF} 0
        popz.v
    pop:
        popenv body
        call.i {SELF} 0
        ret.v
)";

std::string WithKind(int kind) {
    std::string s = kWith;
    // Only {KIND} is filled in here, its six characters replaced by the number; {SELF} stays in
    // the text for the later loading step.
    s.replace(s.find("{KIND}"), 6, std::to_string(kind));
    return s;
}

TEST_F(VMControlTest, WithVisitsInstancesInItsOrderAndRestoresSelf) {
    AddScript("all", WithKind(-3));
    AddScript("object", WithKind(7));
    AddScript("noone", WithKind(-4));
    AddScript("other", WithKind(-2));
    Load();
    CManagedObject* self = inst[4];
    struct Case {
        int script;
        std::vector<CManagedObject*> active, own, pending;
        // With three or more instances the gathered list is walked from its tail, and gathering
        // one again moves it to the tail. Own {0, 1} and pending {0, 2} build up as 0; 0 1; 1 0; 1
        // 0 2, so the visits are 2, 0, 1.
        std::vector<CManagedObject*> visited;
    } cases[] = {
        {0, {inst[0], inst[1], inst[2]}, {}, {}, {inst[2], inst[1], inst[0]}},  // three or more: last first
        {0, {inst[0], inst[1]}, {}, {}, {inst[0], inst[1]}},
        {0, {inst[0]}, {}, {}, {inst[0]}},
        {0, {}, {}, {}, {}},
        // An instance in the object's list and a pending list is visited once.
        {1, {}, {inst[0], inst[1]}, {inst[0], inst[2]}, {inst[2], inst[0], inst[1]}},
        {1, {}, {inst[0]}, {inst[0]}, {inst[0]}},
        {2, {inst[0]}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        g_active = c.active;
        g_ownList = c.own;
        g_pending = c.pending;
        g_seen.selves.clear();
        RValue r = Run(c.script, self);
        std::vector<CManagedObject*> expected = c.visited;
        expected.push_back(self);  // after the block
        EXPECT_EQ(g_seen.selves, expected);
        EXPECT_EQ(r.obj, self);
        // The gathering list is shared between blocks, so nothing may stay linked in it once the
        // script has ended.
        EXPECT_EQ(WithList_First(), nullptr);
    }
    // Over other: self and other change places inside the block only.
    g_seen = Seen{};
    RValue other = Run(3, self);
    EXPECT_EQ(other.obj, self);
}

TEST_F(VMControlTest, WithOverAStructAndReturnsFromInside) {
    AddScript("struct", R"(
        call.i {METHOD} 0
        pushenv pop struct
    body:
        call.i {SELF} 0
        popz.v
    pop:
        popenv body
        call.i {SELF} 0
        ret.v
    )");
    // Returns from the first of three instances: the frame goes with the script's frame.
    AddScript("inner", R"(
        push.e -3
        pushenv pop
    body:
        call.i {SELF} 0
        ret.v
    pop:
        popenv body
        push.d 0
        conv.d.v
        ret.v
    )");
    // The caller records its self after "inner" has returned from within its block. This shows
    // that the abandoned block did not leave the visited instance behind as self.
    AddScript("outer", "call.i {s:inner} 0\npopz.v\ncall.i {SELF} 0\nret.v");
    AddScript("drop", R"(
        push.e -3
        pushenv pop
        popenv drop
        call.i {SELF} 0
        ret.v
    pop:
        popenv 0
    )");
    AddScript("bad", "push.d 1\nconv.d.v\npopenv drop\nret.v");
    Load();
    g_seen.method.obj = inst[3];
    g_seen.method.kind = VALUE_OBJECT;
    g_seen.selves.clear();
    EXPECT_EQ(Run(0, inst[4]).obj, inst[4]);
    EXPECT_EQ(g_seen.selves, (std::vector<CManagedObject*>{inst[3], inst[4]}));
    // Inside the block, other is the self that the script was started with.
    EXPECT_EQ(g_seen.others[0], inst[4]);

    g_active = {inst[0], inst[1], inst[2]};
    g_seen.selves.clear();
    EXPECT_EQ(Run(2, inst[4]).obj, inst[4]);
    // Only inst[2] is visited, the last of three, because "inner" returns on its first visit.
    EXPECT_EQ(g_seen.selves, (std::vector<CManagedObject*>{inst[2], inst[4]}));
    g_active = {inst[0], inst[1], inst[2], inst[3], inst[1]};
    EXPECT_EQ(Run(3, inst[4]).obj, inst[4]);
    // A frame's end with no frame is refused before it runs.
    EXPECT_NE(RunError(4).find("popenv at offset 16 finds a value where it takes a \"with\" frame"), std::string::npos)
        << RunError(4);
}

TEST_F(VMControlTest, WithOverRoomInstancesAndHolderValues) {
    Targets_SetWorld(saved);  // the room's own lists
    AddScript("object", WithKind(0));
    AddScript("id", WithKind(100002));
    AddScript("all", WithKind(-3));
    AddScript("global", WithKind(-5));
    // with (holder) where the holder is the value the method built-in gives.
    AddScript("holder", R"(
        call.i {METHOD} 0
        push.e -9
        pushenv pop
    body:
        call.i {SELF} 0
        popz.v
    pop:
        popenv body
        call.i {SELF} 0
        ret.v
    )");
    Load();
    CManagedObject* global = AllocManagedObject(8, VALUE_UNSET, OBJECT_KIND_STRUCT);
    // The global object is swapped for the length of the test and put back at the end.
    CManagedObject* savedGlobal = GlobalObject;
    GlobalObject = global;
    ObjectContainer_Create(global);
    CObjectDef parent{0, "obj_parent", nullptr};
    // The child names object 0 as its parent, so a block over object 0 must also reach the two
    // instances of object 1.
    CObjectDef child{1, "obj_child", &parent};
    ObjectDef_Add(&parent);
    ObjectDef_Add(&child);
    CInstance* a = new CInstance(100001, 0);
    CInstance* b = new CInstance(100002, 1);
    CInstance* c = new CInstance(100003, 1);
    a->nextActive = b;
    b->nextActive = c;
    g_ActiveInstances = ActiveInstanceList{true, a};
    // c waits for its object change and sits in its object's list too: visited once.
    Instance_Pending().objectChanges = {c};

    auto visited = [&](int script) {
        g_seen.selves.clear();
        Run(script, inst[4]);
        // An empty record means that the script failed before even its last call. The single
        // nullptr keeps this apart from a block that ran and visited nothing.
        if (g_seen.selves.empty()) return std::vector<CManagedObject*>{nullptr};
        // The last entry is the self recorded after the block, not a visit, so it is cut off.
        return std::vector<CManagedObject*>(g_seen.selves.begin(), g_seen.selves.end() - 1);
    };
    EXPECT_EQ(visited(0).size(), 3u);
    EXPECT_EQ(visited(1), (std::vector<CManagedObject*>{b}));
    EXPECT_EQ(visited(2), (std::vector<CManagedObject*>{c, b, a}));
    // A deactivated instance is passed over both by its id and by "all", although it is still
    // linked in the active list.
    b->instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    EXPECT_EQ(visited(1), (std::vector<CManagedObject*>{}));
    EXPECT_EQ(visited(2), (std::vector<CManagedObject*>{a, c}));  // two: in list order
    EXPECT_NE(RunError(3).find("Cannot use global in with statement"), std::string::npos);

    // A number is taken as an instance id whether it is a real or a 64-bit integer. Undefined
    // visits nothing, while null raises an error.
    struct Holder {
        RValue value;
        std::vector<CManagedObject*> visits;
        const char* error;
    } holders[] = {
        {{.v64 = 0, .flags = 0, .kind = VALUE_UNDEFINED}, {}, nullptr},
        {{.val = 100001, .flags = 0, .kind = VALUE_REAL}, {a}, nullptr},
        {{.v64 = 100003, .flags = 0, .kind = VALUE_INT64}, {c}, nullptr},
        {{.obj = inst[2], .flags = 0, .kind = VALUE_OBJECT}, {inst[2]}, nullptr},
        {{.v64 = 0, .flags = 0, .kind = VALUE_NULL}, {}, "invalid with reference"},
    };
    for (const Holder& h : holders) {
        SCOPED_TRACE(&h - holders);
        g_seen.method = h.value;
        if (h.error != nullptr) {
            EXPECT_NE(RunError(4, inst[4]).find(h.error), std::string::npos);
            continue;
        }
        EXPECT_EQ(visited(4), h.visits);
    }

    // The active and pending lists are emptied before the instances are deleted, so neither is
    // left pointing to freed memory.
    g_ActiveInstances = ActiveInstanceList{false, nullptr};
    Instance_Pending().objectChanges.clear();
    for (CInstance* i : {a, b, c}) {
        ObjectContainer_Release(i);
        i->Delete(true);
    }
    ObjectDef_Clear();
    GlobalObject = savedGlobal;
}

int g_pumps = 0;

TEST_F(VMControlTest, EveryFourThousandNinetySixthBranchPumpsMessages) {
    // This script takes exactly two branches before it returns.
    AddScript("two", "b a\na: b c\nc: push.d 1\nconv.d.v\nret.v");
    Load();
    VM_SetPumpMessages([] { ++g_pumps; });
    for (uint32_t start : {4093u, 4094u, 4095u}) {
        g_pumps = 0;
        // The pump runs when the count reaches a multiple of 4096. Two branches from 4093 end at
        // 4095 and miss it, while starting from 4094 or 4095 reaches 4096 once.
        g_VMBranchCount = start;
        Run(0);
        EXPECT_EQ(g_pumps, start == 4093u ? 0 : 1) << start;
    }
    VM_SetPumpMessages(nullptr);
}

// A built-in that asks for the pump (as the run's signal handler does), counting its calls.
int g_asks = 0, g_asksAtPump = -1;
void AskForPump(RValue& r, CInstance*, CInstance*, int32_t, RValue*) {
    ++g_asks;
    VM_RequestPump();
    SetReal(r, 0);
}

// A request is seen where the built-in that made it returns, not thousands of branches later;
// the pump runs once for it.
TEST_F(VMControlTest, ARequestedPumpRunsWhereTheBuiltinReturns) {
    // The name must be registered before the script that uses {ASK} is added.
    ids.emplace_back("ASK", Builtin("test_ask_pump", AskForPump, 0));
    AddScript("ask", "call.i {ASK} 0\npopz.v\ncall.i {ASK} 0\npopz.v\npush.d 1\nconv.d.v\nret.v");
    Load();
    VM_SetPumpMessages([] {
        ++g_pumps;
        // Only the first pump stores the number of calls made so far. A value of 1 shows that it
        // ran before the second call.
        if (g_asksAtPump < 0) g_asksAtPump = g_asks;
    });
    g_pumps = 0;
    g_asks = 0;
    // Starting from 0 in a script without branches rules out a pump caused by the branch count, so
    // both pumps come from the two requests.
    g_VMBranchCount = 0;
    RValue result = Run(0);
    EXPECT_EQ(result.val, 1.0);
    EXPECT_EQ(g_asksAtPump, 1);
    EXPECT_EQ(g_pumps, 2);
    EXPECT_FALSE(g_VMPumpRequested.load());
    VM_SetPumpMessages(nullptr);
}

TEST(WithListTest, AppendMovesToTheTailAndClearUnlinksAll) {
    WithListNode a, b;
    WithListNode_Init(&a, nullptr);
    WithListNode_Init(&b, nullptr);
    EXPECT_EQ(WithList_Append(&a), nullptr);
    // Append returns the node that was last before, or nullptr for an empty list.
    EXPECT_EQ(WithList_Append(&b), &a);
    // The result tells whether the node was already linked: true here, when it moves behind b, and
    // false further down, after the list was cleared.
    EXPECT_TRUE(WithList_AppendTest(&a));
    EXPECT_EQ(WithList_First(), &b);
    EXPECT_EQ(WithList_Next(&b), &a);
    EXPECT_EQ(WithList_Next(&a), nullptr);
    WithList_Clear();
    EXPECT_EQ(WithList_First(), nullptr);
    EXPECT_EQ(a.owner, nullptr);
    EXPECT_FALSE(WithList_AppendTest(&a));
    // The first call unlinks the node just appended, and the second runs on an empty list, which
    // must do no harm. The nodes are locals, so the shared list has to let go of them before the
    // test ends.
    WithList_Clear();
    WithList_Clear();
    EXPECT_EQ(WithList_First(), nullptr);
}

}  // namespace
}  // namespace vmtest
