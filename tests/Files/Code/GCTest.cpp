// The collector: what survives a collection, the write barrier's remembered sets, incremental
// marking within its budget, promotion, dispose methods and the freeing thread's hand-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "GCFixture.h"
#include "support/ValueMakers.h"

namespace {

using namespace mbtest;

class GCTest : public GCFixture {};

// A method that records its calls; it can store its self into the global object (bringing the
// object back to life) or throw.
struct DisposeRecord {
    int calls = 0;
    CManagedObject* self = nullptr;
    bool resurrect = false;
    bool throwIt = false;
};
DisposeRecord g_dispose;

void DisposeNative(RValue&, CInstance* selfInstance, CInstance*, int32_t, RValue*) {
    auto* self = reinterpret_cast<CManagedObject*>(selfInstance);
    ++g_dispose.calls;
    g_dispose.self = self;
    if (g_dispose.resurrect && GlobalObject) Struct_SetObject(GlobalObject, "saved", self, 0);
    if (g_dispose.throwIt) throw std::runtime_error("dispose failed");
}

CMethodObject* MakeDisposeMethod() {
    auto* method = new CMethodObject();
    method->SetNative(reinterpret_cast<void*>(&DisposeNative));
    g_dispose = DisposeRecord{};
    return method;
}

TEST_F(GCTest, CollectionFreesWhatIsUnreachableAndNothingReachable) {
    CManagedObject* global = MakeGlobalObject();
    CManagedObject* cycleA = New();
    CManagedObject* cycleB = New();
    Link(cycleA, "peer", cycleB);
    Link(cycleB, "peer", cycleA);

    CManagedObject* member = New();
    Link(global, "member", member);
    CManagedObject* grandChild = New();
    Link(member, "child", grandChild);
    CManagedObject* prototype = New();
    member->prototype = prototype;
    GC_WriteBarrier(member, prototype);
    CManagedObject* held = New();
    ObjectContainer_Add(held);

    // An object reachable only as an array element.
    RValue arrayValue;
    arrayValue.arr = RefArray_Create();
    arrayValue.flags = 0;
    arrayValue.kind = VALUE_ARRAY;
    Struct_SetValue(member, "list", &arrayValue, 0);
    RefArray* array = arrayValue.arr;
    RValue_Free(&arrayValue);
    CManagedObject* element = New();
    RValue elementValue = ObjectValue(element);
    RValue* listCell = member->FindOrAddSlot(Variable_GetOrAddSlot("list"));
    Array_SetElement(listCell, &elementValue, nullptr, 0);
    GC_WriteBarrier(array->proxy, element);

    // A method object's statics struct.
    auto* method = new CMethodObject();
    CManagedObject* statics = New();
    method->statics = statics;
    GC_WriteBarrier(method, statics);
    Link(global, "method", method);

    // A weak reference keeps nothing alive.
    CManagedObject* weaklyHeld = New();
    auto* weak = new WeakRef();
    weak->SetTarget(weaklyHeld);
    WeakRef_Register(weaklyHeld, weak);
    Link(global, "weak", weak);
    // And none to a method, which the sweep frees by another path than a struct.
    auto* weaklyHeldMethod = new CMethodObject();
    auto* weakToMethod = new WeakRef();
    weakToMethod->SetTarget(weaklyHeldMethod);
    WeakRef_Register(weaklyHeldMethod, weakToMethod);
    Link(global, "weakToMethod", weakToMethod);

    GC_Collect(0);

    struct Case {
        const char* what;
        CManagedObject* object;
        bool alive;
    };
    const Case cases[] = {
        {"cycle A", cycleA, false},         {"cycle B", cycleB, false},
        {"global member", member, true},    {"member's child", grandChild, true},
        {"prototype", prototype, true},     {"container member", held, true},
        {"array element", element, true},   {"array proxy", array->proxy, true},
        {"statics", statics, true},         {"weakly held", weaklyHeld, false},
        {"weak reference", weak, true},     {"global object", global, true},
    };
    for (const Case& c : cases) EXPECT_EQ(Alive(c.object), c.alive) << c.what;
    EXPECT_EQ(weak->target, nullptr);
    EXPECT_EQ(weakToMethod->target, nullptr);
    EXPECT_TRUE(g_GC.statsValid);
    EXPECT_EQ(g_GC.generations[0].collected, 4);
}

TEST_F(GCTest, WriteBarrierRemembersOnlyReferencesFromOlderToYounger) {
    // The owner goes into the sets of the child's generation up to its own, exclusive: collecting
    // any of them traces the owner. The child is never entered.
    struct Case {
        int owner, child;
        std::vector<int> childSets, ownerSets;
    };
    const Case cases[] = {
        {4, 0, {}, {0, 1, 2, 3}},
        {2, 0, {}, {0, 1}},
        {1, 0, {}, {0}},
        {3, 2, {}, {2}},
        {0, 3, {}, {}},
        {2, 2, {}, {}},
    };
    for (const Case& c : cases) {
        GC_SetNewObjectGeneration(c.owner);
        CManagedObject* owner = New();
        GC_SetNewObjectGeneration(c.child);
        CManagedObject* child = New();
        GC_SetNewObjectGeneration(0);
        Link(owner, "x", child);
        for (int g = 0; g < GC_GENERATION_COUNT; ++g) {
            bool childIn = std::find(c.childSets.begin(), c.childSets.end(), g) != c.childSets.end();
            bool ownerIn = std::find(c.ownerSets.begin(), c.ownerSets.end(), g) != c.ownerSets.end();
            EXPECT_EQ(InRememberedSet(g, child), childIn) << c.owner << "->" << c.child << " set " << g;
            EXPECT_EQ(InRememberedSet(g, owner), ownerIn) << c.owner << "->" << c.child << " set " << g;
        }
        EXPECT_EQ((child->flags & MANAGED_FLAG_REMEMBERED) != 0, !c.childSets.empty());
        EXPECT_EQ((owner->flags & MANAGED_FLAG_REMEMBERED) != 0, !c.ownerSets.empty());
    }
}

TEST_F(GCTest, YoungObjectHeldOnlyByAnOldOneSurvivesAndLeavesTheSetWhenFreed) {
    GC_SetNewObjectGeneration(4);
    CManagedObject* old = New();  // not reachable from anything: only the barrier protects its child
    GC_Remember(old, 4);
    GC_SetNewObjectGeneration(0);
    CManagedObject* young = New();
    Link(old, "young", young);

    GC_Collect(0);
    EXPECT_TRUE(Alive(young));

    // The old owner is what is remembered: the next young collection traces it, finds the
    // reference gone and frees the young object.
    Unlink(old, "young");
    GC_Collect(0);
    EXPECT_FALSE(Alive(young));
    EXPECT_TRUE(InRememberedSet(0, old));
}

// A young collection at a safe point ages what survives it: what lives through a few of them
// moves up a generation, what is dropped sooner goes in the next young collection.
TEST_F(GCTest, YoungSurvivorsMoveUpOnlyAfterLivingThroughThreeYoungCollections) {
    auto collectYoungAgeing = [] {
        g_GC.promotingYoung = true;
        GC_Collect(0);
        g_GC.promotingYoung = false;
    };
    struct Case {
        int collectionsHeld;
        bool movesUp;
    };
    for (const Case c : {Case{1, false}, Case{2, false}, Case{3, true}}) {
        SCOPED_TRACE(c.collectionsHeld);
        GC_SetNewObjectGeneration(4);
        CManagedObject* old = New();
        GC_Remember(old, 4);
        GC_SetNewObjectGeneration(0);
        CManagedObject* young = New();
        Link(old, "young", young);
        for (int i = 0; i < c.collectionsHeld; ++i) collectYoungAgeing();
        ASSERT_TRUE(Alive(young));
        EXPECT_EQ(young->generation, c.movesUp ? 1 : 0);

        Unlink(old, "young");
        collectYoungAgeing();
        // What moved up waits for a collection of its generation.
        EXPECT_EQ(Alive(young), c.movesUp);
        GC_Unremember(old);
        GC_Collect(GC_GENERATION_COUNT - 1);
        EXPECT_FALSE(Alive(young));
    }
}

// Method objects reached through members are marked where they are found rather than queued:
// what they are bound to lives, dropped ones go, and one that moves up while bound to a younger
// object (no barrier saw that store: both were young) is remembered for the young collections.
TEST_F(GCTest, MethodsReachedThroughMembersKeepWhatTheyAreBoundTo) {
    auto collectYoungAgeing = [] {
        g_GC.promotingYoung = true;
        GC_Collect(0);
        g_GC.promotingYoung = false;
    };
    auto bind = [](CMethodObject* method, CManagedObject* self) {
        method->boundSelf.obj = self;
        method->boundSelf.flags = 0;
        method->boundSelf.kind = VALUE_OBJECT;
    };
    GC_SetNewObjectGeneration(4);
    CManagedObject* old = New();
    GC_Remember(old, 4);
    GC_SetNewObjectGeneration(0);

    CManagedObject* holder = New();
    auto* kept = new CMethodObject();
    CManagedObject* target = New();  // reached only through the method
    bind(kept, target);
    CManagedObject* statics = New();  // so are its statics and its bound value
    kept->statics = statics;
    CManagedObject* boundValue = New();
    kept->boundValue.obj = boundValue;
    kept->boundValue.flags = 0;
    kept->boundValue.kind = VALUE_OBJECT;
    Link(holder, "m", kept);
    Link(old, "holder", holder);
    auto* dropped = new CMethodObject();
    CManagedObject* droppedTarget = New();
    bind(dropped, droppedTarget);

    auto* ageing = new CMethodObject();
    Link(old, "ageing", ageing);
    collectYoungAgeing();
    collectYoungAgeing();
    EXPECT_FALSE(Alive(dropped));
    EXPECT_FALSE(Alive(droppedTarget));
    CManagedObject* late = New();
    bind(ageing, late);
    collectYoungAgeing();  // the method moves up, the object bound to it stays young
    ASSERT_EQ(ageing->generation, 1);
    ASSERT_EQ(late->generation, 0);
    EXPECT_TRUE(InRememberedSet(0, ageing));
    collectYoungAgeing();
    collectYoungAgeing();
    EXPECT_TRUE(Alive(late));
    EXPECT_TRUE(Alive(kept));
    EXPECT_TRUE(Alive(target));
    EXPECT_TRUE(Alive(statics));
    EXPECT_TRUE(Alive(boundValue));

    Unlink(old, "holder");
    GC_Collect(GC_GENERATION_COUNT - 1);
    EXPECT_FALSE(Alive(holder));
    EXPECT_FALSE(Alive(kept));
    EXPECT_FALSE(Alive(target));
    EXPECT_FALSE(Alive(statics));
    EXPECT_TRUE(Alive(late));
}

// Methods as a constructor leaves them (bound to the struct that holds them, sharing its script's
// statics) beside one with statics of its own, one bound to another object, and one that an
// array holds. Marked in place from their holders, each keeps what it alone reaches, through
// young collections that age and full ones, and everything goes with the holders.
TEST_F(GCTest, MethodsSharingTheirHolderAndStaticsKeepWhatEachReachesAlone) {
    auto method = [](CManagedObject* self, CManagedObject* statics) {
        auto* m = new CMethodObject();
        m->boundSelf.obj = self;
        m->boundSelf.flags = 0;
        m->boundSelf.kind = VALUE_OBJECT;
        m->statics = statics;
        return m;
    };
    GC_SetNewObjectGeneration(4);
    CManagedObject* old = New();
    GC_Remember(old, 4);
    GC_SetNewObjectGeneration(0);
    CManagedObject* holder = New();
    CManagedObject* shared = New();
    CManagedObject* own = New();
    CManagedObject* other = New();
    CManagedObject* elementSelf = New();
    std::vector<CManagedObject*> reached{holder, shared, own, other, elementSelf};
    for (const char* name : {"a", "b"}) {
        reached.push_back(method(holder, shared));
        Link(holder, name, reached.back());
    }
    reached.push_back(method(holder, own));
    Link(holder, "c", reached.back());
    reached.push_back(method(other, shared));
    Link(holder, "d", reached.back());
    CMethodObject* element = method(elementSelf, shared);
    reached.push_back(element);
    RValue list = ArrayOf({ObjectValue(element)}, 0);
    Struct_SetValue(holder, "list", &list, 0);
    reached.push_back(list.arr->proxy);
    RValue_Free(&list);
    Link(old, "holder", holder);

    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        g_GC.promotingYoung = true;
        GC_Collect(0);
        g_GC.promotingYoung = false;
        for (CManagedObject* o : reached) EXPECT_TRUE(Alive(o));
    }
    GC_Collect(GC_GENERATION_COUNT - 1);
    for (CManagedObject* o : reached) EXPECT_TRUE(Alive(o));

    Unlink(old, "holder");
    GC_Collect(GC_GENERATION_COUNT - 1);
    for (CManagedObject* o : reached) EXPECT_FALSE(Alive(o));
}

// A list far longer than the mark queue needs to be: each node queues its successor and a leaf,
// so little waits at any time while the collection queues every node. Marked whole, in one
// collection or in steps of 32, it all survives (its garbage does not), and the queue stays far
// shorter than what was queued through it.
TEST_F(GCTest, LongListIsMarkedWholeThroughAShortQueue) {
    constexpr int kNodes = 20000;
    CManagedObject* global = MakeGlobalObject();
    std::vector<CManagedObject*> nodes;
    CManagedObject* previous = global;
    for (int i = 0; i < kNodes; ++i) {
        CManagedObject* node = New();
        Link(previous, "next", node);
        Link(node, "leaf", New());
        nodes.push_back(node);
        previous = node;
    }
    const int32_t capacityBefore = g_GC.markCapacity;
    for (const bool stepwise : {false, true}) {
        std::vector<CManagedObject*> garbage;
        for (int i = 0; i < 200; ++i) garbage.push_back(New());
        g_GC.nextGeneration = GC_GENERATION_COUNT - 1;
        if (stepwise) {
            m_clock.SetStep(1);  // every clock reading is a microsecond later: steps of 32 entries
            g_GC.targetFrameTime = 0;
            g_GC.lastUsedCount = g_ObjectTable.used;
            g_GC.averageGrowth = 0.0f;
            int steps = 0;
            do GC_Collect(-1);
            while (g_GC.state == 1 && ++steps < 4 * kNodes);
            EXPECT_GT(steps, 100);
        } else {
            GC_Collect(GC_GENERATION_COUNT - 1);
        }
        ASSERT_EQ(g_GC.state, 0) << stepwise;
        for (int i = 0; i < kNodes; ++i) {
            ASSERT_TRUE(Alive(nodes[i])) << i << (stepwise ? " stepwise" : "");
            RValue* leaf = nodes[i]->FindOrAddSlot(Variable_GetOrAddSlot("leaf"));
            ASSERT_EQ(leaf->kind, static_cast<uint32_t>(VALUE_OBJECT));
            ASSERT_TRUE(Alive(leaf->obj)) << i;
        }
        for (CManagedObject* o : garbage) EXPECT_FALSE(Alive(o));
        EXPECT_LE(g_GC.markCapacity, std::max(capacityBefore, 16384)) << stepwise;
    }
}

TEST_F(GCTest, YoungObjectHeldByOldGarbageGoesOnceTheOldOneDies) {
    GC_SetNewObjectGeneration(1);
    CManagedObject* old = New();  // garbage already, but older than a young collection looks
    GC_SetNewObjectGeneration(0);
    CManagedObject* young = New();
    Link(old, "young", young);
    ASSERT_TRUE(InRememberedSet(0, old));

    GC_Collect(0);
    EXPECT_TRUE(Alive(young));
    EXPECT_TRUE(Alive(old));

    // Collecting generation 1 finds both unreachable; the remembered entry leaves with the owner,
    // so the next young collection has nothing of it left to trace.
    GC_Collect(1);
    EXPECT_FALSE(Alive(old));
    EXPECT_FALSE(Alive(young));
    EXPECT_EQ(g_GC.generations[0].remembered->Count(), 0);
    CManagedObject* later = New();
    GC_Collect(0);
    EXPECT_FALSE(Alive(later));
}

TEST_F(GCTest, InlineBarrierLeavesEarlyOnlyWhenEveryNeededSetHoldsTheOwner) {
    // The inline exits must not skip an owner that is in some of the sets it needs but not all:
    // a young collection of a missing generation would then miss the child.
    struct Case {
        int owner, child;
        std::vector<int> before;
    };
    const Case cases[] = {
        {3, 0, {}},       {3, 0, {0, 1, 2}}, {3, 0, {0}},    {3, 0, {1, 2}},
        {3, 1, {0}},      {4, 2, {2, 3}},    {2, 2, {}},     {0, 4, {}},
    };
    for (const Case& c : cases) {
        GC_SetNewObjectGeneration(c.owner);
        CManagedObject* owner = New();
        GC_SetNewObjectGeneration(c.child);
        CManagedObject* child = New();
        GC_SetNewObjectGeneration(0);
        for (int g : c.before) GC_Remember(owner, g);
        GC_WriteBarrierInline(owner, child);
        for (int g = 0; g < GC_GENERATION_COUNT; ++g) {
            const bool wanted = (g >= c.child && g < c.owner) ||
                                std::find(c.before.begin(), c.before.end(), g) != c.before.end();
            EXPECT_EQ(InRememberedSet(g, owner), wanted) << c.owner << "->" << c.child << " set " << g;
        }
        EXPECT_FALSE(InRememberedSet(0, child));
    }
}

TEST_F(GCTest, OwnerBarrierKeepsOnlyWhatTheOverwrittenFieldHoldsNow) {
    // A field that each new young object replaces (a constructor's self): remembering the owner
    // lets the objects it held before go in the next young collection; remembering each child
    // would keep them all as roots.
    GC_SetNewObjectGeneration(3);
    CManagedObject* owner = New();
    GC_Remember(owner, 4);  // reachable from the oldest roots, as a game's constructor is
    GC_SetNewObjectGeneration(0);
    owner->AllocSlots(1);
    RValue* field = &owner->slots[0];
    std::vector<CManagedObject*> made;
    for (int i = 0; i < 3; ++i) {
        CManagedObject* child = New();
        field->obj = child;
        field->flags = 0;
        field->kind = VALUE_OBJECT;
        GC_WriteBarrier(owner, child);
        made.push_back(child);
        EXPECT_FALSE(InRememberedSet(0, child));
    }
    for (int g = 0; g < 3; ++g) EXPECT_TRUE(InRememberedSet(g, owner)) << g;

    GC_Collect(0);
    EXPECT_FALSE(Alive(made[0]));
    EXPECT_FALSE(Alive(made[1]));
    EXPECT_TRUE(Alive(made[2]));
}

TEST_F(GCTest, IncrementalStepStopsAtTheFirstMultipleOf32PastTheMinimumBatch) {
    CManagedObject* global = MakeGlobalObject();
    for (int i = 0; i < 300; ++i) Link(global, ("k" + std::to_string(i)).c_str(), New());
    m_clock.SetStep(1);  // every clock reading is a microsecond later
    g_GC.targetFrameTime = 0;

    struct Case {
        float minBatch;
        uint32_t stopsAt;
    };
    const Case cases[] = {{0.0f, 32}, {40.0f, 64}, {64.0f, 64}, {100.0f, 128}};
    for (const Case& c : cases) {
        g_GC.nextGeneration = 0;
        g_GC.lastUsedCount = g_ObjectTable.used;  // no growth: the batch is the moving average alone
        g_GC.averageGrowth = c.minBatch / 0.98f;
        GC_Collect(-1);
        EXPECT_EQ(g_GC.state, 1) << c.minBatch;
        EXPECT_EQ(g_GC.markPosition, c.stopsAt) << c.minBatch;
        g_GC.averageGrowth = 0.0f;
        for (int steps = 0; g_GC.state == 1 && steps < 100; ++steps) GC_Collect(-1);
        EXPECT_EQ(g_GC.state, 0);
    }
    for (int i = 0; i < 300; ++i) {
        RValue* cell = global->FindOrAddSlot(Variable_GetOrAddSlot(("k" + std::to_string(i)).c_str()));
        EXPECT_TRUE(Alive(cell->obj)) << i;
    }
}

TEST_F(GCTest, StoringAnUnmarkedObjectIntoAMarkedOneDuringMarkingKeepsIt) {
    CManagedObject* global = MakeGlobalObject();
    std::vector<CManagedObject*> kids;
    for (int i = 0; i < 100; ++i) {
        kids.push_back(New());
        Link(global, ("k" + std::to_string(i)).c_str(), kids.back());
    }
    CManagedObject* late = New();
    CManagedObject* garbage = New();
    m_clock.SetStep(1);
    g_GC.targetFrameTime = 0;

    GC_Collect(-1);
    ASSERT_EQ(g_GC.state, 1);
    CManagedObject* marked = nullptr;
    for (CManagedObject* k : kids)
        if (k->markEpoch == g_GC.epoch) marked = k;
    ASSERT_NE(marked, nullptr);
    ASSERT_LT(late->markEpoch, g_GC.epoch);
    Link(marked, "late", late);

    for (int steps = 0; g_GC.state == 1 && steps < 100; ++steps) GC_Collect(-1);
    EXPECT_TRUE(Alive(late));
    EXPECT_FALSE(Alive(garbage));
}

TEST_F(GCTest, ObjectsMadeDuringMarkingAreNotSwept) {
    CManagedObject* global = MakeGlobalObject();
    for (int i = 0; i < 100; ++i) Link(global, ("k" + std::to_string(i)).c_str(), New());
    m_clock.SetStep(1);
    g_GC.targetFrameTime = 0;
    GC_Collect(-1);
    ASSERT_EQ(g_GC.state, 1);
    CManagedObject* fresh = New();  // unreachable, but born after the collection started
    EXPECT_FALSE(fresh->tableSlot >= g_GC.rangeLow && fresh->tableSlot < g_GC.rangeHigh);
    for (int steps = 0; g_GC.state == 1 && steps < 100; ++steps) GC_Collect(-1);
    EXPECT_TRUE(Alive(fresh));
    GC_Collect(0);
    EXPECT_FALSE(Alive(fresh));
}

TEST_F(GCTest, CollectingGenerationTwoPromotesAndCompacts) {
    CManagedObject* global = MakeGlobalObject();
    std::vector<CManagedObject*> kept;
    for (int i = 0; i < 20; ++i) {
        CManagedObject* o = New();
        if (i % 2 == 0) {
            Link(global, ("k" + std::to_string(i)).c_str(), o);
            kept.push_back(o);
        }
    }
    GC_Collect(2);
    int lowest = 0x7FFFFFFF, highest = -1;
    for (CManagedObject* o : kept) {
        ASSERT_TRUE(Alive(o));
        EXPECT_EQ(o->generation, 1);
        EXPECT_FALSE(InRememberedSet(0, o));
        EXPECT_GE(o->tableSlot, g_GC.generations[1].minSlot);
        EXPECT_LE(o->tableSlot, g_GC.generations[1].maxSlot);
        lowest = std::min(lowest, o->tableSlot);
        highest = std::max(highest, o->tableSlot);
    }
    for (int slot = lowest; slot <= highest; ++slot) EXPECT_NE(g_ObjectTable.Get(slot), nullptr) << "hole at " << slot;
    // The global object that holds them moved up from set 0 with them.
    EXPECT_TRUE(InRememberedSet(1, global));
    EXPECT_FALSE(InRememberedSet(0, global));

    // Now in generation 1: a collection of generation 0 no longer frees it.
    CManagedObject* first = kept.front();
    Unlink(global, "k0");
    GC_Collect(0);
    EXPECT_TRUE(Alive(first));
    GC_Collect(2);
    EXPECT_FALSE(Alive(first));
    // It had moved up to the set of generation 1: freeing it takes it out of that one too.
    for (int g = 0; g < GC_GENERATION_COUNT; ++g) EXPECT_FALSE(InRememberedSet(g, first)) << g;
}

TEST_F(GCTest, EngineRootsSurviveOnlyWhileARoomIsCurrent) {
    CManagedObject* root = New();
    CManagedObject* child = New();
    Link(root, "child", child);
    g_GC.layerScriptInstance = root;
    CurrentRoomIndex = 0;
    GC_Collect(0);
    EXPECT_TRUE(Alive(root));
    EXPECT_TRUE(Alive(child));
    EXPECT_EQ(g_GC.generations[0].rootCount, 1);

    CurrentRoomIndex = -1;
    GC_Collect(0);
    EXPECT_FALSE(Alive(root));
    EXPECT_FALSE(Alive(child));
    g_GC.layerScriptInstance = nullptr;
}

TEST_F(GCTest, ForcedRequestRunsAWholeCollectionOfGenerationsUpToThree) {
    GC_SetNewObjectGeneration(3);
    CManagedObject* third = New();
    GC_SetNewObjectGeneration(4);
    CManagedObject* fourth = New();
    GC_SetNewObjectGeneration(0);

    g_GC.enabled = false;
    GC_Collect(-1);  // disabled: nothing happens
    EXPECT_TRUE(Alive(third));

    g_GC.forceRequested = true;  // what gc_collect does
    g_GC.nextGeneration = 3;
    m_clock.SetStep(1);
    g_GC.targetFrameTime = 0;
    GC_Collect(-1);
    EXPECT_EQ(g_GC.state, 0);
    EXPECT_EQ(g_GC.lastCollected, 3);
    EXPECT_FALSE(Alive(third));
    EXPECT_TRUE(Alive(fourth));
    EXPECT_FALSE(g_GC.forceRequested);
    // Few objects in little time: the next automatic collection is of generation 0.
    EXPECT_EQ(g_GC.nextGeneration, 0);
}

TEST_F(GCTest, EscalationNeverChoosesTheOldestGeneration) {
    CManagedObject* global = MakeGlobalObject();
    for (int i = 0; i < 20; ++i) Link(global, ("a" + std::to_string(i)).c_str(), New());
    GC_Collect(3);  // the baseline of generation 3
    EXPECT_EQ(g_GC.nextGeneration, 0);
    int32_t baseline = g_GC.generations[3].baselineTouched;
    ASSERT_GT(baseline, 0);

    // Far more survivors than at the baseline: escalate, but no further than generation 3.
    for (int i = 0; i < 300; ++i) Link(global, ("b" + std::to_string(i)).c_str(), New());
    GC_Collect(3);
    EXPECT_GT(g_GC.generations[3].touched, 2 * baseline);
    EXPECT_EQ(g_GC.nextGeneration, 3);
    EXPECT_EQ(g_GC.generations[3].baselineTouched, g_GC.generations[3].touched);
}

TEST_F(GCTest, DisposeRunsBeforeTheSweepAndTheObjectGoesInALaterCollection) {
    SetGameLoaded(true);
    CManagedObject* global = MakeGlobalObject();
    CMethodObject* method = MakeDisposeMethod();
    Link(global, "method", method);
    CManagedObject* disposable = New();
    Link(disposable, "@@Dispose@@", method);
    CManagedObject* bystander = New();

    GC_Collect(0);
    EXPECT_EQ(g_dispose.calls, 1);
    EXPECT_EQ(g_dispose.self, disposable);
    EXPECT_TRUE(Alive(disposable));
    EXPECT_TRUE(Alive(bystander));  // the collection that ran dispose methods frees nothing

    GC_Collect(0);
    EXPECT_EQ(g_dispose.calls, 1);
    EXPECT_FALSE(Alive(disposable));
    EXPECT_FALSE(Alive(bystander));
}

TEST_F(GCTest, DisposeThatRevivesItsObjectKeepsItAndAThrowingOneDoesNotStopTheCollector) {
    SetGameLoaded(true);
    CManagedObject* global = MakeGlobalObject();
    CMethodObject* method = MakeDisposeMethod();
    Link(global, "method", method);
    CManagedObject* revived = New();
    Link(revived, "@@Dispose@@", method);
    g_dispose.resurrect = true;

    GC_Collect(0);
    GC_Collect(0);
    EXPECT_TRUE(Alive(revived));
    EXPECT_EQ(g_dispose.calls, 1);

    // Unreachable again: marked in between, so its dispose runs again; this time it throws. (Kept
    // in the global object, it sits in the remembered set of its generation: collecting the next
    // generation up is what finds it unreachable.)
    g_dispose.resurrect = false;
    g_dispose.throwIt = true;
    Unlink(global, "saved");
    std::vector<std::string>* lines = new std::vector<std::string>();
    static std::vector<std::string>* s_lines;
    s_lines = lines;
    Console_SetLogCallback([](const char* line) { s_lines->push_back(line); });
    EXPECT_NO_THROW(GC_Collect(1));
    Console_SetLogCallback(nullptr);
    EXPECT_EQ(g_dispose.calls, 2);
    bool logged = false;
    for (const std::string& l : *lines) logged |= l.find("Exception in dispose method ignored") != std::string::npos;
    EXPECT_TRUE(logged);
    delete lines;
    GC_Collect(1);
    EXPECT_FALSE(Alive(revived));
}

TEST_F(GCTest, PlainDisposeMethodRunsOnlyWhenTheMainThreadFrees) {
    SetGameLoaded(true);
    CManagedObject* global = MakeGlobalObject();
    CMethodObject* method = MakeDisposeMethod();
    Link(global, "method", method);
    CManagedObject* prototype = New();
    Link(global, "prototype", prototype);
    Link(prototype, "dispose", method);

    CManagedObject* a = New();
    a->prototype = prototype;
    GC_WriteBarrier(a, prototype);
    GC_Collect(0);
    EXPECT_EQ(g_dispose.calls, 1);
    EXPECT_EQ(g_dispose.self, a);
    EXPECT_TRUE(Alive(a));
    GC_Collect(0);
    EXPECT_FALSE(Alive(a));

    GC_StartFreeThread();
    ASSERT_TRUE(GC_IsFreeThreadRunning());
    CManagedObject* b = New();
    b->prototype = prototype;
    GC_WriteBarrier(b, prototype);
    GC_Collect(0);  // decides to hand freeing to the thread
    GC_Collect(0);
    GC_WaitForFreeThread();
    GC_FinishDeferredFrees();
    EXPECT_EQ(g_dispose.calls, 1);
    EXPECT_FALSE(Alive(b));
    GC_StopFreeThread();
}

TEST_F(GCTest, FreeingThreadHandsStringsBackAndDeletesProxiesOneBatchLater) {
    MakeGlobalObject();
    GC_StartFreeThread();
    ASSERT_TRUE(GC_IsFreeThreadRunning());
    GC_Collect(0);  // the collector now hands freeing to the thread
    ASSERT_TRUE(g_GC.freeingInUse);

    RValue shared;
    shared.flags = 0;
    RValue_InitString(&shared, "shared text");
    CManagedObject* owner = New();
    Struct_SetValue(owner, "s", &shared, 0);
    RValue arrayValue;
    arrayValue.arr = RefArray_Create();
    arrayValue.flags = 0;
    arrayValue.kind = VALUE_ARRAY;
    Struct_SetValue(owner, "a", &arrayValue, 0);
    RefArray* array = arrayValue.arr;
    RValue_Free(&arrayValue);
    Array_SetElement(owner->FindOrAddSlot(Variable_GetOrAddSlot("a")), &shared, nullptr, 0);
    ASSERT_EQ(shared.str->refCount, 3);
    ASSERT_EQ(array->length, 1);

    GC_Collect(0);
    GC_WaitForFreeThread();
    // The thread emptied the array but released nothing itself.
    EXPECT_EQ(array->length, 0);
    EXPECT_EQ(shared.str->refCount, 3);
    EXPECT_EQ(g_ManagedHeap.decRefs.proxyCount, 1);
    EXPECT_EQ(g_ManagedHeap.decRefs.valueCount, 3);  // the member string, the member array, the element
    GC_FinishDeferredFrees();
    EXPECT_EQ(shared.str->refCount, 1);
    EXPECT_EQ(g_ManagedHeap.decRefs.valueCount, 0);
    EXPECT_EQ(g_ManagedHeap.freeList[OBJECT_KIND_STRUCT], owner);  // recycled on the main thread

    New();  // garbage for the next batch, which deletes the proxy
    GC_Collect(0);
    GC_WaitForFreeThread();
    EXPECT_EQ(g_ManagedHeap.decRefs.proxyCount, 0);
    GC_StopFreeThread();
    RValue_Free(&shared);
}

// At a safe point the sweep frees on the main thread even while the freeing thread runs: the
// dead owner's string goes at once, nothing waits in a batch, the proxies that an earlier batch
// handed over are deleted, and what only an old object or a bound method holds lives on.
TEST_F(GCTest, SafePointSweepFreesAtOnceAndKeepsWhatOldObjectsAndMethodsHold) {
    MakeGlobalObject();
    GC_StartFreeThread();
    ASSERT_TRUE(GC_IsFreeThreadRunning());
    GC_Collect(0);
    ASSERT_TRUE(g_GC.freeingInUse);
    // A batch that hands a proxy over, as a collection outside a safe point does.
    CManagedObject* arrayOwner = New();
    RValue arrayValue;
    arrayValue.arr = RefArray_Create();
    arrayValue.flags = 0;
    arrayValue.kind = VALUE_ARRAY;
    Struct_SetValue(arrayOwner, "a", &arrayValue, 0);
    RValue_Free(&arrayValue);
    GC_Collect(0);
    GC_WaitForFreeThread();
    GC_FinishDeferredFrees();
    ASSERT_EQ(g_ManagedHeap.decRefs.proxyCount, 1);

    GC_SetNewObjectGeneration(4);
    CManagedObject* old = New();
    GC_Remember(old, 4);
    GC_SetNewObjectGeneration(0);
    CManagedObject* held = New();
    Link(old, "held", held);
    CManagedObject* boundSelf = New();
    CMethodObject* method = new CMethodObject();
    method->boundSelf.kind = VALUE_OBJECT;
    method->boundSelf.obj = boundSelf;
    Link(old, "method", method);
    RValue shared;
    shared.flags = 0;
    RValue_InitString(&shared, "text");
    CManagedObject* dead = New();
    Struct_SetValue(dead, "s", &shared, 0);
    ASSERT_EQ(shared.str->refCount, 2);

    const int32_t submitted = g_GC.batchesSubmitted.load();
    g_GC.atSafePoint = true;
    g_GC.promotingYoung = true;
    GC_Collect(0);
    g_GC.promotingYoung = false;
    g_GC.atSafePoint = false;
    EXPECT_EQ(g_GC.batchesSubmitted.load(), submitted);
    EXPECT_FALSE(Alive(dead));
    EXPECT_EQ(shared.str->refCount, 1);
    EXPECT_TRUE(Alive(held));
    EXPECT_TRUE(Alive(method));
    EXPECT_TRUE(Alive(boundSelf));
    EXPECT_EQ(g_ManagedHeap.decRefs.proxyCount, 0);

    GC_WaitForFreeThread();
    GC_FinishDeferredFrees();
    GC_StopFreeThread();
    RValue_Free(&shared);
}

// Young survivors that a steady event keeps marking put the next safe-point collection further
// off, until they are a quarter of the growth, and never past a fifth more, which bounds the
// peak.
TEST_F(GCTest, YoungSurvivorsRaiseTheSafePointGrowthUpToAFifthMore) {
    struct Case {
        int32_t youngMarked;
        int32_t growth;
    };
    for (const Case c : {Case{0, 3000}, Case{700, 3000}, Case{850, 3400}, Case{1000, 3600}, Case{5000, 3600}}) {
        SCOPED_TRACE(c.youngMarked);
        g_GC.lastCollected = 0;
        g_GC.safePointGrowth = 3000;
        g_GC.safePointFullBase = g_ObjectTable.used;
        g_GC.lastYoungMarked = c.youngMarked;
        GC_ArmSafePoint();
        EXPECT_EQ(g_GC.safePointLimit, g_ObjectTable.used + c.growth);
    }
    g_GC.lastYoungMarked = 0;
}

// After a full collection the next safe point comes once the table has grown by half the live set
// and four times it, held between the floor and the steady extra: a program that keeps a few
// objects is collected within a few hundred new ones, a large live set keeps its old pace.
TEST_F(GCTest, SafePointGrowthFollowsTheLiveSetWithASmallFloor) {
    CManagedObject* global = MakeGlobalObject();
    CManagedObject* tail = global;
    g_GC.lastYoungMarked = 0;
    // Each case lengthens the list that the global object holds.
    for (const int added : {0, 60, 4000}) {
        SCOPED_TRACE(added);
        for (int i = 0; i < added; ++i) {
            CManagedObject* node = New();
            Link(tail, "next", node);
            tail = node;
        }
        for (int i = 0; i < 300; ++i) New();  // garbage
        GC_Collect(GC_GENERATION_COUNT - 1);
        const int64_t live = g_ObjectTable.used;
        const int64_t growth = int64_t{g_GC.safePointLimit} - live;
        EXPECT_GE(growth, kSafePointMinimumGrowth);
        if (live < 128) {
            EXPECT_LT(growth, kSafePointSteadyGrowth / 2);
        } else if (live >= 1024) {
            EXPECT_EQ(growth, live / 2 + kSafePointSteadyGrowth);
        }
    }
}

TEST_F(GCTest, WithoutTheThreadTheMainThreadFreesAtOnce) {
    GC_StartFreeThread();
    GC_StopFreeThread();
    EXPECT_FALSE(GC_IsFreeThreadRunning());
    RValue shared;
    shared.flags = 0;
    RValue_InitString(&shared, "text");
    CManagedObject* owner = New();
    Struct_SetValue(owner, "s", &shared, 0);
    GC_Collect(0);
    GC_Collect(0);
    EXPECT_FALSE(g_GC.freeingInUse);
    EXPECT_FALSE(Alive(owner));
    EXPECT_EQ(shared.str->refCount, 1);
    GC_WaitForFreeThread();  // returns: nothing is pending
    RValue_Free(&shared);
}

// Freeing on the main thread hands every member cell back to the pool at once, whatever the
// member held: what counts is released, the recycled cells are the ones the members used, and
// the emptied map that the recycled struct keeps holds nothing of its old life.
TEST_F(GCTest, MainThreadFreeingGivesEveryMemberCellBackAndEmptiesTheKeptMap) {
    RValue text;
    text.flags = 0;
    RValue_InitString(&text, "text");
    RValue arrayValue;
    arrayValue.arr = RefArray_Create();
    arrayValue.flags = 0;
    arrayValue.kind = VALUE_ARRAY;
    GC_SetNewObjectGeneration(4);
    CManagedObject* other = New();
    GC_Remember(other, 4);
    GC_SetNewObjectGeneration(0);

    CManagedObject* dead = New();
    Struct_SetValue(dead, "s", &text, 0);
    Struct_SetValue(dead, "a", &arrayValue, 0);
    Struct_SetObject(dead, "o", other, 0);
    const char* numbers[] = {"n0", "n1", "n2", "n3", "n4", "n5", "n6"};
    for (const char* name : numbers) Struct_SetReal(dead, name, 1.5);
    RValue_Free(&arrayValue);
    const int members = dead->properties->Count();
    ASSERT_EQ(members, 10);
    std::vector<RValue*> cells;
    // The inline pair's values live in the map, which the recycled struct keeps: only the cells
    // behind the overflow table go back to the pool.
    for (int k = PropertyMap::kInlineCount; k < dead->properties->Capacity(); ++k)
        if (dead->properties->IsOccupied(k)) cells.push_back(dead->properties->ValueAt(k));
    const int pooled = static_cast<int>(cells.size());
    ASSERT_EQ(pooled, members - PropertyMap::kInlineCount);
    ASSERT_EQ(text.str->refCount, 2);
    const int32_t recycledBefore = g_ManagedHeap.cells.recycledCount;

    GC_Collect(0);
    EXPECT_FALSE(Alive(dead));
    EXPECT_TRUE(Alive(other));
    EXPECT_EQ(text.str->refCount, 1);
    EXPECT_EQ(g_ManagedHeap.cells.recycledCount, recycledBefore + pooled);
    // The first cells on the recycled list are exactly the dead struct's.
    std::vector<RValue*> recycled;
    for (int i = 0; i < pooled; ++i) recycled.push_back(RValuePool_Alloc());
    std::sort(cells.begin(), cells.end());
    std::sort(recycled.begin(), recycled.end());
    EXPECT_EQ(recycled, cells);
    for (RValue* cell : recycled) RValuePool_Release(cell, nullptr);

    CManagedObject* reused = New();
    ASSERT_EQ(reused, dead);
    if (reused->properties) {
        EXPECT_EQ(reused->properties->Count(), 0);
    }
    EXPECT_EQ(reused->properties ? reused->properties->Find(Variable_GetOrAddSlot("s")) : nullptr, nullptr);
    RValue_Free(&text);
}

TEST_F(GCTest, ObjectDeletedOutsideTheCollectorLeavesNothingBehind) {
    GC_SetNewObjectGeneration(4);
    auto* method = new CMethodObject();
    GC_SetNewObjectGeneration(0);
    CManagedObject* young = New();
    int32_t slot = method->tableSlot;
    Link(method, "m", young);
    ASSERT_TRUE(InRememberedSet(0, method));
    method->Delete(true);
    EXPECT_EQ(g_ObjectTable.Get(slot), nullptr);
    EXPECT_EQ(g_GC.generations[0].remembered->Count(), 0);
    GC_Collect(0);  // must not reach the deleted object
}

TEST_F(GCTest, ShutdownDetachesTheGlobalRootsSoEverythingIsFreed) {
    CManagedObject* global = MakeGlobalObject();
    CManagedObject* member = New();
    Link(global, "member", member);
    CManagedObject* held = New();
    ObjectContainer_Add(held);
    GC_CollectAll();
    EXPECT_TRUE(Alive(member));
    EXPECT_TRUE(Alive(held));

    GC_Shutdown();
    EXPECT_EQ(GlobalObject, nullptr);
    EXPECT_EQ(g_ObjectContainer, nullptr);
    GC_CollectAll();
    EXPECT_FALSE(Alive(member));
    EXPECT_FALSE(Alive(held));
    EXPECT_FALSE(Alive(global));
}

}  // namespace

// The idle step of a frame finishes freed values within its budget: the clock is read after
// every eighth value, so a spent budget stops the work at the next multiple of eight, and the
// rest is finished by a later call.
TEST_F(GCTest, FinishingFreesKeepsItsTimeBudget) {
    TimingManualClock clock(1000, 1);  // every read moves time on by a microsecond
    Timing_SetClock(&clock);
    std::vector<RValue> values(20);
    for (RValue& v : values) {
        v.flags = 0;
        RValue_InitString(&v, "handed back");
        DecRefList_AddValue(&g_ManagedHeap.decRefs, &v, false);
    }
    struct Case {
        int64_t budget;
        int32_t left;
        bool done;
    } steps[] = {{0, 12, false}, {0, 4, false}, {-1, 0, true}};
    for (const Case& c : steps) {
        EXPECT_EQ(GC_FinishDeferredFreesWithin(c.budget), c.done);
        EXPECT_EQ(g_ManagedHeap.decRefs.valueCount, c.left);
    }
    for (const RValue& v : values) EXPECT_EQ(v.kind, VALUE_UNSET);
    Timing_SetClock(nullptr);
}
