// Changes that game code asks for while the world is being walked, applied between frame phases:
// depth changes moving instances between layers, object changes moving them between object
// lists, activation and deactivation moving them between the room's lists, and the removal of
// instances whose other changes still wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_ActiveLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Run/Run_Main.h"

namespace {

// Plays the part of game code against a small hand-made room: it creates object definitions and
// instances, queues changes, then calls UpdateActiveLists or Room_RemoveMarkedInstances and
// compares every list involved. A change has two halves, the request, which sets fields or flags
// on the instance and may queue it, and the update, which relinks it; many tests check the state
// between the two. The queues in Instance_Pending, the object container and the last instance id
// are global, so the fixture resets them around each test. Queues hold plain pointers and must be
// emptied before the instances are deleted.
int Occurrences(const ObjectInstanceList& list, const CInstance* instance) {
    int n = 0;
    for (const CObjectInstanceNode* node = list.head; node != nullptr; node = node->next)
        if (node->instance == instance) ++n;
    return n;
}

// The ids of a room list, front to back, checked against the list's own count and back links.
std::vector<int32_t> Ids(const RoomInstanceList& list) {
    std::vector<int32_t> ids;
    const CInstance* previous = nullptr;
    for (const CInstance* i = list.first; i != nullptr; i = i->nextActive) {
        // The checks run inside the walk, so calling this function and ignoring its result still
        // verifies the links.
        EXPECT_EQ(i->prevActive, previous) << "broken back link at " << i->id;
        ids.push_back(i->id);
        previous = i;
    }
    // On an empty list previous is still null, so last has to be null too.
    EXPECT_EQ(list.last, previous);
    EXPECT_EQ(list.count, static_cast<int32_t>(ids.size())) << "count disagrees with the links";
    return ids;
}

// The fixture owns the instances and definitions it makes. They refer to each other by plain
// pointer, so the order in which they are dropped matters: queues, room, instances, then
// definitions.
class PendingChangesTest : public testing::Test {
protected:
    void SetUp() override {
        m_savedContainer = g_ObjectContainer;
        // Tests start without a container, so their definitions with indices 0, 1, 2 do not mix
        // with any that existed before. TearDown puts the saved one back.
        g_ObjectContainer = nullptr;
        m_savedLastId = Room_GetLastInstanceId();
        // Ids restart from the base in every test, so they do not depend on which tests ran
        // earlier.
        Room_SetLastInstanceId(INSTANCE_ID_BASE);
        Instance_Pending().markedCount = 0;
        RoomChangeCode = kRoomChange_None;
        NewRoom();
    }

    void TearDown() override {
        Instance_Pending().activations.clear();
        Instance_Pending().objectChanges.clear();
        Instance_Pending().depthChanges.clear();
        DropRoom();
        // Comes after DropRoom, because instances point to their definitions and have to go first.
        FreeObjects();
        Instance_Pending().markedCount = 0;
        Instance_Pending().activeListsChanged = false;
        Room_SetLastInstanceId(m_savedLastId);
        g_ObjectContainer = m_savedContainer;
    }

    // Leaves no room and no instances, and can be called when there is no room yet, as deleting
    // null does nothing. NewRoom relies on that the first time.
    void DropRoom() {
        Instance_Pending().activations.clear();
        Instance_Pending().objectChanges.clear();
        Instance_Pending().depthChanges.clear();
        delete m_room;
        m_room = nullptr;
        Room_SetCurrent(nullptr);
        // Removed instances are left for the collector, which these tests do not run.
        for (CInstance* i : m_made) delete i;
        m_made.clear();
    }

    void NewRoom() {
        DropRoom();
        m_room = new CRoom();
        Room_SetCurrent(m_room);
    }

    // Children first: a definition leaves its parent's child table as it goes.
    void FreeObjects() {
        // Empties the global table before the definitions it points to are destroyed.
        ObjectDef_Clear();
        while (!m_objects.empty()) m_objects.pop_back();
    }

    // A parent has to be made before its children: FreeObjects destroys from the back of
    // m_objects, and that order is what takes children out first.
    CObjectDef* Object(int32_t index, int32_t depth = 0, CObjectDef* parent = nullptr) {
        m_objects.push_back(std::make_unique<CObjectDef>(index, ("obj" + std::to_string(index)).c_str(), parent));
        m_objects.back()->depth = depth;
        ObjectDef_Add(m_objects.back().get());
        return m_objects.back().get();
    }

    // Creates the instance on an automatic layer at its object's depth, so two calls for objects
    // of equal depth share a layer. The instance is recorded in m_made, which is where it gets
    // deleted, even after the room has removed it.
    CInstance* Make(int32_t objectIndex) {
        CInstance* i = Room_CreateInstance(0.0f, 0.0f, objectIndex);
        m_made.push_back(i);
        return i;
    }
    CInstance* MakeOn(CLayer* layer, int32_t objectIndex) {
        CInstance* i = Room_CreateInstanceLayer(0.0f, 0.0f, layer, objectIndex);
        m_made.push_back(i);
        return i;
    }

    // What the depth variable does when game code assigns it.
    static void SetDepth(CInstance* i, float depth) {
        i->depth = depth;
        // Adding uniquely keeps one entry however often the depth is assigned before the update;
        // the update then reads the latest value.
        InstanceList_AddUnique(Instance_Pending().depthChanges, i);
    }
    // What destroying does: the instance is only marked.
    static void MarkRemoved(CInstance* i) {
        i->instanceFlags |= INSTANCE_FLAG_REMOVED;
        // The count goes up together with the flag, since Room_RemoveMarkedInstances works with
        // both.
        ++Instance_Pending().markedCount;
    }

    // Looks the layer up by id on each call instead of keeping a pointer, so it follows the
    // instance when the update changes its layerId.
    CLayer* LayerOf(const CInstance* i) { return Room_FindLayer(m_room, i->layerId); }
    // Exactly one entry is required, so an instance listed twice fails as well as one missing. A
    // null layer counts as not holding it.
    static bool Holds(const CLayer* layer, const CInstance* i) {
        return layer != nullptr && std::count(layer->instances.begin(), layer->instances.end(), i) == 1;
    }

    CRoom* m_room = nullptr;
    // Kept in creation order, which FreeObjects depends on.
    std::vector<std::unique_ptr<CObjectDef>> m_objects;
    std::vector<CInstance*> m_made;
    ObjectContainer* m_savedContainer = nullptr;
    int32_t m_savedLastId = 0;
};

// An automatic layer with a single instance is given the new depth itself if the whole depth moves
// by less than 20. Otherwise the instance goes to an automatic layer at the new depth. Depths are
// cut towards zero before comparing: 29.9 becomes 29, a change of 19, so the layer goes along,
// while 30 is a change of 20 and does not.
TEST_F(PendingChangesTest, DepthChangesMoveTheLayerOrTheInstanceOnlyWhenTheListsAreUpdated) {
    struct Case {
        const char* what;
        int32_t from;
        float to;
        bool namedLayer;     // starts on a named layer instead of an automatic one
        bool shared;         // another instance shares its starting layer
        bool keepsLayer;     // still on the layer it started on
        float layerDepth;    // depth of its layer afterwards
    };
    // The case of -9.5 tells truncation from rounding down: cut to -9 it is 19 away from 10 and
    // the layer stays, whereas -10 would be 20 away and force a new one.
    const Case cases[] = {
        {"alone, small change: the layer goes along", 10, 25.0f, false, false, true, 25.0f},
        {"alone, just below 20: the layer goes to the whole depth", 10, 29.9f, false, false, true, 29.0f},
        {"alone, a change of 20: a new automatic layer", 10, 30.0f, false, false, false, 30.0f},
        {"alone, small change downwards truncates towards zero", 10, -9.5f, false, false, true, -9.0f},
        {"shared layer: the instance moves, the layer stays", 10, 15.0f, false, true, false, 15.0f},
        {"named layer: the instance moves to an automatic layer", 10, 15.0f, true, false, false, 15.0f},
        {"same whole depth changes nothing", 10, 10.6f, false, false, true, 10.0f},
        {"same whole depth below zero changes nothing", -5, -5.5f, false, false, true, -5.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The new room comes first because it deletes the previous case's instances, which still
        // point to the definitions that FreeObjects then destroys.
        NewRoom();
        FreeObjects();
        Object(0, c.from);
        CLayer* named = c.namedLayer ? Layer_Create(m_room, static_cast<float>(c.from), "Instances", false) : nullptr;
        CInstance* i = named != nullptr ? MakeOn(named, 0) : Make(0);
        CInstance* other = c.shared ? Make(0) : nullptr;
        CLayer* start = LayerOf(i);
        ASSERT_NE(start, nullptr);
        ASSERT_EQ(start->depth, static_cast<float>(c.from));
        // Copied now, because the start pointer may later refer to a record in use for another
        // layer; the id tells the two apart.
        const int32_t startId = start->id;

        SetDepth(i, c.to);
        EXPECT_EQ(LayerOf(i), start) << "nothing moves before the lists are updated";
        EXPECT_EQ(start->depth, static_cast<float>(c.from));

        UpdateActiveLists();
        EXPECT_TRUE(Instance_Pending().depthChanges.empty());
        CLayer* now = LayerOf(i);
        ASSERT_NE(now, nullptr);
        EXPECT_NE(i->instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
        EXPECT_TRUE(Holds(now, i));
        // Layer records are reused: the layer that went may come back as the new one, with a new id.
        EXPECT_EQ(now->id == startId, c.keepsLayer);
        EXPECT_EQ(now->depth, c.layerDepth);
        if (!c.keepsLayer) {
            EXPECT_TRUE(now->automatic);
            // The old layer may be gone by now, in which case the lookup gives null and Holds
            // answers false.
            EXPECT_FALSE(Holds(Room_FindLayer(m_room, startId), i)) << "left on its old layer as well";
        }
        if (other != nullptr) {
            // The instance left behind must not be dragged along: its layer keeps both its record
            // and its depth.
            EXPECT_EQ(LayerOf(other), start);
            EXPECT_EQ(start->depth, static_cast<float>(c.from));
        }
    }
}

TEST_F(PendingChangesTest, AMovedInstanceJoinsTheAutomaticLayerAlreadyAtItsNewDepth) {
    Object(0, 10);
    Object(1, 40);
    CInstance* mover = Make(0);
    CInstance* resident = Make(1);
    // A move from 10 to 40 exceeds the limit of 20, so the mover's own layer cannot simply be
    // given the new depth.
    SetDepth(mover, 40.0f);
    UpdateActiveLists();
    EXPECT_EQ(LayerOf(mover), LayerOf(resident));
    // Exactly one automatic layer at 40 shows that the existing one was used and no second was
    // created beside it.
    EXPECT_EQ(std::count_if(m_room->layers.begin(), m_room->layers.end(),
                            [](const CLayer* l) { return l->automatic && l->depth == 40.0f; }),
              1);
}

TEST_F(PendingChangesTest, AnObjectChangeMovesTheInstanceBetweenObjectListsOnlyWhenTheListsAreUpdated) {
    CObjectDef* parent = Object(0);
    CObjectDef* a = Object(1, 0, parent);
    CObjectDef* b = Object(2);
    CObjectDef* c = Object(3);
    CInstance* i = Make(1);
    ASSERT_EQ(Occurrences(a->directInstances, i), 1);
    // directInstances lists instances of exactly this object, allInstances those of its children
    // too. Hence the parent holds this one in the second list.
    ASSERT_EQ(Occurrences(parent->allInstances, i), 1);

    i->ChangeObject(2);
    i->ChangeObject(3);  // a second change before the update: only the last one counts
    // The instance's own index changes at once, but the object lists wait for the update, so for
    // the rest of the phase the two disagree on purpose.
    EXPECT_EQ(i->objectIndex, 3);
    EXPECT_EQ(Occurrences(a->directInstances, i), 1) << "walks of this phase still see it under its old object";
    EXPECT_EQ(Occurrences(parent->allInstances, i), 1);
    EXPECT_EQ(Occurrences(c->directInstances, i), 0);

    UpdateActiveLists();
    EXPECT_TRUE(Instance_Pending().objectChanges.empty());
    EXPECT_EQ(i->instanceFlags & INSTANCE_FLAG_OBJECT_CHANGE_PENDING, 0u);
    EXPECT_EQ(Occurrences(a->directInstances, i), 0);
    EXPECT_EQ(Occurrences(a->allInstances, i), 0);
    // Object 3 has no parent, so the instance has to leave the old parent's list as well as the
    // old object's.
    EXPECT_EQ(Occurrences(parent->allInstances, i), 0);
    // Object 2 was asked for and then replaced before the update, so it must never have received
    // the instance.
    EXPECT_EQ(Occurrences(b->directInstances, i), 0);
    EXPECT_EQ(Occurrences(c->directInstances, i), 1);
    EXPECT_EQ(Occurrences(c->allInstances, i), 1);
}

TEST_F(PendingChangesTest, AnObjectChangeMeetingActivationOrRemovalLeavesEachInstanceListedOnceOrNotAtAll) {
    // Steps: 'c' change to object 1, 'd' deactivate, 'a' activate, 'u' update the lists,
    // 'r' mark removed and remove the marked instances.
    struct Case {
        const char* steps;
        int inOld, inNew;  // occurrences in object 0's and object 1's direct lists at the end
        bool active;
    };
    // An inactive instance belongs to no object list. In "cdu" it therefore leaves object 0
    // without entering object 1, and "cdua" changes nothing yet as the activation still waits. The
    // further update in "cduau" puts it straight under object 1. In "dcau" the deactivation and
    // activation cancel out, and the object change alone is applied.
    const Case cases[] = {
        {"cdu", 0, 0, false},
        {"cdua", 0, 0, false},
        {"cduau", 0, 1, true},
        {"ducu", 0, 0, false},
        {"ducuau", 0, 1, true},
        {"ducau", 0, 1, true},
        {"dcau", 0, 1, true},
        {"cr", 0, 0, false},
        {"cu", 0, 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.steps);
        NewRoom();
        FreeObjects();
        CObjectDef* oldObject = Object(0);
        CObjectDef* newObject = Object(1);
        // A bystander of the same object, which has to stay listed once whatever happens to its
        // neighbour.
        CInstance* keep = Make(0);
        CInstance* i = Make(0);
        for (const char* s = k.steps; *s != '\0'; ++s) {
            switch (*s) {
            case 'c': i->ChangeObject(1); break;
            case 'd': i->Deactivate(); break;
            case 'a': i->Activate(); break;
            case 'u': UpdateActiveLists(); break;
            case 'r':
                MarkRemoved(i);
                Room_RemoveMarkedInstances(false);
                break;
            }
        }
        EXPECT_EQ(Occurrences(oldObject->directInstances, i), k.inOld);
        // Neither object has a parent or children here, so the full lists have to agree with the
        // direct ones.
        EXPECT_EQ(Occurrences(oldObject->allInstances, i), k.inOld);
        EXPECT_EQ(Occurrences(newObject->directInstances, i), k.inNew);
        EXPECT_EQ(Occurrences(newObject->allInstances, i), k.inNew);
        EXPECT_EQ(Occurrences(oldObject->directInstances, keep), 1);
        const std::vector<int32_t> active = Ids(m_room->active);
        EXPECT_EQ(std::count(active.begin(), active.end(), i->id), k.active ? 1 : 0);
        // The queue is checked only for sequences ending in an update; "cdua" and "cr" end on
        // another step, so nothing is claimed about it there.
        if (std::string(k.steps).back() == 'u') {
            EXPECT_TRUE(Instance_Pending().objectChanges.empty());
            EXPECT_EQ(i->instanceFlags & INSTANCE_FLAG_OBJECT_CHANGE_PENDING, 0u);
        }
    }
}

TEST_F(PendingChangesTest, DeactivationAndActivationMoveInstancesBetweenTheRoomListsAtTheUpdate) {
    CObjectDef* object = Object(0, 5);
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    CInstance* c = Make(0);
    CLayer* layer = LayerOf(a);
    ASSERT_TRUE(layer == LayerOf(b) && layer == LayerOf(c));

    b->Deactivate();
    EXPECT_EQ(Ids(m_room->active), (std::vector<int32_t>{a->id, b->id, c->id})) << "the walk under way is untouched";
    // Deactivate puts the instance in the queue and leaves the links alone, so a loop walking the
    // active list can go on past it.
    EXPECT_EQ(Instance_Pending().activations, (std::vector<CInstance*>{b}));
    UpdateActiveLists();
    EXPECT_TRUE(Instance_Pending().activations.empty());
    EXPECT_EQ(Ids(m_room->active), (std::vector<int32_t>{a->id, c->id}));
    EXPECT_EQ(Ids(m_room->inactive), (std::vector<int32_t>{b->id}));
    EXPECT_NE(b->instanceFlags & INSTANCE_FLAG_IN_INACTIVE_LIST, 0u);
    EXPECT_EQ(Occurrences(object->directInstances, b), 0);
    EXPECT_EQ(Occurrences(object->allInstances, b), 0);
    EXPECT_EQ(Instance_Find(b->id), b) << "a deactivated instance keeps its id";
    // Deactivation also moves the instance to the back of its layer, and activation, further down,
    // to the front. It stays on the layer throughout.
    EXPECT_EQ(layer->instances.back(), b);

    // The first instance leaves: the active walk starts at the next one.
    a->Deactivate();
    UpdateActiveLists();
    EXPECT_EQ(g_ActiveInstances.first, c);
    // The inactive list grows at its end, so it shows the order of deactivation and not of
    // creation.
    EXPECT_EQ(Ids(m_room->inactive), (std::vector<int32_t>{b->id, a->id}));

    b->Activate();
    UpdateActiveLists();
    EXPECT_EQ(Ids(m_room->active), (std::vector<int32_t>{c->id, b->id})) << "appended at the end";
    EXPECT_EQ(Ids(m_room->inactive), (std::vector<int32_t>{a->id}));
    EXPECT_EQ(b->instanceFlags & INSTANCE_FLAG_IN_INACTIVE_LIST, 0u);
    EXPECT_EQ(Occurrences(object->directInstances, b), 1);
    EXPECT_EQ(layer->instances.front(), b);

    // Deactivated and activated again within one phase: nothing moves.
    c->Deactivate();
    c->Activate();
    UpdateActiveLists();
    // The update acts on the state an instance ends up in. Had c been taken out and put back, it
    // would now stand behind b.
    EXPECT_EQ(Ids(m_room->active), (std::vector<int32_t>{c->id, b->id}));
    EXPECT_EQ(Occurrences(object->directInstances, c), 1);
}

// An instance can sit in the activation queue when it is removed. Removal has to take it out of
// the queue as well as the room list, or the update that follows would relink something already
// gone.
TEST_F(PendingChangesTest, RemovalWhileActivationsWaitUnlinksEachInstanceOnce) {
    Object(0);
    struct Case {
        const char* what;
        // Indices into a, b, c, d: the one deactivated first (-1 none), the ones removed.
        int deactivated;
        std::vector<int> removed;
        bool oneByOne;  // Room_RemoveInstance instead of marking
        std::vector<int> activeAfter, inactiveAfter;  // after the next update
    };
    // Third case traced: a waits to be deactivated, b and d are removed, d being the list's end.
    // The update then moves a to the inactive list, so c alone stays active and the list's last
    // pointer has to end on c.
    const Case cases[] = {
        {"its own deactivation waits", 1, {1}, false, {0, 2, 3}, {}},
        {"another's deactivation waits", 1, {2}, false, {0, 3}, {1}},
        {"two removed, the last of the list among them", 0, {1, 3}, false, {2}, {0}},
        {"taken out one by one", 1, {2}, true, {0, 3}, {1}},
        {"removed while deactivated", -1, {}, false, {0, 2, 3}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Object 0 is kept across the cases; the room and its four instances are made anew.
        NewRoom();
        CInstance* in[4] = {Make(0), Make(0), Make(0), Make(0)};
        if (c.removed.empty()) {
            // Deactivated in an earlier phase, then destroyed.
            in[1]->Deactivate();
            UpdateActiveLists();
            MarkRemoved(in[1]);
            Room_RemoveMarkedInstances(false);
            EXPECT_EQ(Ids(m_room->inactive), std::vector<int32_t>{});
        } else {
            if (c.deactivated >= 0) in[c.deactivated]->Deactivate();
            for (int r : c.removed) {
                if (c.oneByOne)
                    Room_RemoveInstance(m_room, in[r], true, true, false);
                else
                    MarkRemoved(in[r]);
            }
            if (!c.oneByOne) Room_RemoveMarkedInstances(false);
            // Called for its link and count checks between removal and update; the ids themselves
            // are not needed.
            Ids(m_room->active);
            UpdateActiveLists();
        }
        std::vector<int32_t> wantActive, wantInactive;
        for (int k : c.activeAfter) wantActive.push_back(in[k]->id);
        for (int k : c.inactiveAfter) wantInactive.push_back(in[k]->id);
        EXPECT_EQ(Ids(m_room->active), wantActive);
        EXPECT_EQ(Ids(m_room->inactive), wantInactive);
        // The global list used for walking has to start at the same instance as the room's own
        // list, also after its head has left.
        EXPECT_EQ(g_ActiveInstances.first, m_room->active.first);
        for (int r : c.removed) {
            // A removed instance can still be read here because m_made keeps it until the next
            // DropRoom. It has to have lost its id entry, its definition and its layer flag.
            EXPECT_EQ(Instance_Find(in[r]->id), nullptr);
            EXPECT_EQ(in[r]->objectDef, nullptr);
            EXPECT_EQ(in[r]->instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
        }
        EXPECT_EQ(Instance_Pending().markedCount, 0);
    }
}

TEST_F(PendingChangesTest, EveryMarkedInstanceIsRemovedEvenWhenTheMarkedCountFallsShort) {
    Object(0);
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    CInstance* c = Make(0);
    a->instanceFlags |= INSTANCE_FLAG_REMOVED;
    c->instanceFlags |= INSTANCE_FLAG_REMOVED;
    // Two instances carry the flag but the count says one. A sweep that stopped once the count ran
    // out would leave c in the room.
    Instance_Pending().markedCount = 1;
    Room_RemoveMarkedInstances(false);
    EXPECT_EQ(Ids(m_room->active), (std::vector<int32_t>{b->id}));
    // The count is set back to zero, not lowered once per removal, which would leave it at -1
    // here.
    EXPECT_EQ(Instance_Pending().markedCount, 0);
}

}  // namespace

TEST_F(PendingChangesTest, BatchesOfActivationsAndRemovalsKeepEachLayerInTheOrderSingleMovesGive) {
    Object(0, 5);
    CLayer* front = Layer_Create(m_room, 1.0f, "front", false);
    CLayer* back = Layer_Create(m_room, 9.0f, "back", false);
    // Room order a b c d e f; layers: front a c e, back b d f.
    std::vector<CInstance*> made;
    // Even positions go to the front layer and odd ones to the back layer, so neighbours in the
    // room list are on different layers and every batch touches both.
    for (int k = 0; k < 6; ++k) made.push_back(MakeOn(k % 2 == 0 ? front : back, 0));
    CInstance *a = made[0], *b = made[1], *c = made[2], *d = made[3], *e = made[4], *f = made[5];
    using L = std::vector<CInstance*>;

    // Queued as e, a, d, b on purpose: the layers end up with a before e and b before d, so the
    // room list decides the order, not the queue.
    for (CInstance* i : {e, a, d, b}) i->Deactivate();
    UpdateActiveLists();
    EXPECT_EQ(front->instances, (L{c, a, e})) << "the deactivated go to the back in room-list order";
    EXPECT_EQ(back->instances, (L{f, b, d}));

    // Front layer traced from c, a, e: moving a to the front gives a, c, e, then moving e gives e,
    // a, c.
    for (CInstance* i : {a, e, b}) i->Activate();
    UpdateActiveLists();
    EXPECT_EQ(front->instances, (L{e, a, c})) << "each activated one goes in front of the one before";
    EXPECT_EQ(back->instances, (L{b, f, d}));

    for (CInstance* i : {a, c, f}) MarkRemoved(i);
    Room_RemoveMarkedInstances(false);
    EXPECT_EQ(front->instances, (L{e}));
    // d is still inactive at this point and keeps its place, since inactive instances remain on
    // their layers.
    EXPECT_EQ(back->instances, (L{b, d}));
    for (CInstance* i : {a, c, f}) EXPECT_EQ(i->instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
}

TEST_F(PendingChangesTest, AnInstanceLeavingTheActivationQueueLeavesTheOthersFindableInIt) {
    Object(0);
    CInstance* a = Make(0);
    CInstance* b = Make(0);
    CInstance* c = Make(0);
    for (CInstance* i : {a, b, c}) i->Deactivate();
    // Taking out the first entry shifts b and c, so any position remembered for them has to
    // follow. The later calls would otherwise miss them or add them twice.
    Run_RemoveFromPendingLists(a);
    // Queued again: each one stays in the queue once.
    for (CInstance* i : {b, c}) i->Activate();
    for (CInstance* i : {c, b}) i->Deactivate();
    // The order b, c shows that both stayed queued through Activate. Had they been dropped and
    // queued again, the last loop would have left c, b.
    EXPECT_EQ(Instance_Pending().activations, (std::vector<CInstance*>{b, c}));
    Run_RemoveFromPendingLists(c);
    Run_RemoveFromPendingLists(b);
    EXPECT_TRUE(Instance_Pending().activations.empty());
}
