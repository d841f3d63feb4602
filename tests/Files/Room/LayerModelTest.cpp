// The layer model on hand-made rooms: records reused through their pools, layers kept in depth
// order and merged, elements linked in their order, instances joining and leaving layers, and ids
// that never find a record after it has gone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_ActiveLists.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Run/Run_Main.h"

namespace {

// Collects the console lines of the running test. It is a global because the log callback receives
// just the line, with no pointer through which it could reach the fixture.
std::string g_log;

// Gives each test an empty current room and one object definition, and sets aside the global state
// that the room code uses: the object container and the last instance id. TearDown puts both back,
// so tests do not depend on the order they run in.
class LayerModelTest : public testing::Test {
protected:
    void SetUp() override {
        m_savedContainer = g_ObjectContainer;
        g_ObjectContainer = nullptr;
        m_savedLastId = Room_GetLastInstanceId();
        // Ids start again from the base, so the first instance a test makes is i1 in the text of
        // Order(), the second i2, and so on.
        Room_SetLastInstanceId(INSTANCE_ID_BASE);
        Instance_Pending().markedCount = 0;
        m_room = new CRoom();
        Room_SetCurrent(m_room);
        m_objects.push_back(std::make_unique<CObjectDef>(0, "obj0", nullptr));
        ObjectDef_Add(m_objects.back().get());
        g_log.clear();
        Console_SetLogCallback([](const char* line) { g_log += line; });
    }
    void TearDown() override {
        Console_SetLogCallback(nullptr);
        // The room goes first, while the instances that its layers point to still exist. The
        // instances are freed from m_made afterwards, and the object definitions last.
        delete m_room;
        Room_SetCurrent(nullptr);
        for (CInstance* i : m_made) delete i;
        // The registry was given plain pointers, so it is emptied before the unique_ptrs free the
        // definitions.
        ObjectDef_Clear();
        m_objects.clear();
        Instance_Pending().markedCount = 0;
        Room_SetLastInstanceId(m_savedLastId);
        g_ObjectContainer = m_savedContainer;
    }

    CInstance* MakeOn(CLayer* layer) {
        CInstance* i = Room_CreateInstanceLayer(0.0f, 0.0f, layer, 0);
        // m_made keeps the order of creation, so m_made[0] is i1. It also owns the instances:
        // TearDown deletes them, whether or not they are still on a layer.
        m_made.push_back(i);
        return i;
    }
    CInstance* MakeAt(float depth) {
        // Names a depth and no layer. Where the room has no layer at that depth, the instance gets
        // an automatic one, which the tests find through its layerId. The depth is cut to a whole
        // number.
        CInstance* i = Room_CreateInstanceDepth(0.0f, 0.0f, static_cast<int32_t>(depth), 0);
        m_made.push_back(i);
        return i;
    }
    template <typename T>
    T* Add(CLayer* layer) {
        // A record fresh from the pool belongs to no layer yet. Layer_AddElement links it, and
        // from then on it can be found by its id.
        T* e = LayerPool_Alloc<T>();
        Layer_AddElement(m_room, layer, e);
        return e;
    }

    // The layer's list as letters: i<instance id> for instance elements, the kind number for others,
    // checked against the list's back links and count.
    static std::string Order(const CLayer* layer) {
        std::string s;
        const CLayerElement* previous = nullptr;
        int32_t n = 0;
        for (const CLayerElement* e = layer->first; e != nullptr; e = e->next, ++n) {
            EXPECT_EQ(e->prev, previous);
            EXPECT_EQ(e->layer, layer);
            if (!s.empty()) s += ' ';
            if (e->kind == kLayerElement_Instance) {
                const CInstance* i = static_cast<const CLayerInstanceElement*>(e)->instance;
                // An element may name an instance by id before it is bound to one; it then shows
                // as i?.
                s += i != nullptr ? "i" + std::to_string(i->id - INSTANCE_ID_BASE) : "i?";
            } else {
                s += "k" + std::to_string(e->kind);
            }
            previous = e;
        }
        EXPECT_EQ(layer->last, previous);
        EXPECT_EQ(layer->count, n);
        return s;
    }
    std::string Layers() const {
        std::string s;
        for (const CLayer* l : m_room->layers) {
            if (!s.empty()) s += ' ';
            // Layers without a name show as auto if they are automatic and as ? if not. The depth
            // is cut to a whole number, so this text cannot tell 10.0 from 10.5.
            s += (l->name.empty() ? std::string(l->automatic ? "auto" : "?") : l->name) + "@" +
                 std::to_string(static_cast<int>(l->depth));
            // Each layer in the list must also be found by its id, so every use of this helper
            // checks the list and the lookup against each other.
            EXPECT_EQ(Room_FindLayer(m_room, l->id), l);
        }
        return s;
    }

    CRoom* m_room = nullptr;
    std::vector<std::unique_ptr<CObjectDef>> m_objects;
    std::vector<CInstance*> m_made;
    ObjectContainer* m_savedContainer = nullptr;
    int32_t m_savedLastId = 0;
};

TEST(LayerPoolTest, RecordsComeBackLastInFirstOutAtTheirInitialValuesAndBatchesDouble) {
    LayerPools_Init();
    CLayerTileElement* t = LayerPool_AllocTileElement();
    // Each value set here differs from its starting value, so a field that was not reset on reuse
    // would show below.
    t->visible = true;
    t->xscale = 3.0f;
    t->alpha = 0.25f;
    t->blend = 5;
    t->id = 77;
    LayerPool_FreeElement(t);
    CLayerTileElement* again = LayerPool_AllocTileElement();
    EXPECT_EQ(again, t);
    EXPECT_FALSE(again->visible);
    EXPECT_EQ(again->xscale, 1.0f);
    EXPECT_EQ(again->alpha, 1.0f);
    EXPECT_EQ(again->blend, -1);
    EXPECT_EQ(again->id, -1);
    EXPECT_EQ(again->kind, kLayerElement_Tile);
    LayerPool_FreeElement(again);

    // Emptying a pool and taking one more refills it with the current batch, which then doubles.
    std::vector<CLayerSequenceElement*> taken;
    while (LayerPool_FreeCount(kLayerElement_Sequence) > 0) taken.push_back(LayerPool_AllocSequenceElement());
    // Read once the pool is empty and before the next allocation, since that allocation doubles
    // it. With a batch of 16, for example, the refill would leave 15 free and set the next batch
    // to 32.
    const int32_t batch = LayerPool_Batch(kLayerElement_Sequence);
    ASSERT_GT(batch, 0);
    taken.push_back(LayerPool_AllocSequenceElement());
    EXPECT_EQ(LayerPool_FreeCount(kLayerElement_Sequence), batch - 1);
    EXPECT_EQ(LayerPool_Batch(kLayerElement_Sequence), 2 * batch);
    // The pools outlive this test, so the records go back for the tests that follow.
    for (CLayerSequenceElement* e : taken) LayerPool_FreeElement(e);
}

TEST(LayerListTest, ChainsSpliceWithTheirOuterLinksAndBorrowedListsForgetOnClear) {
    struct Item {
        int id;
        Item* next = nullptr;
        Item* prev = nullptr;
    };
    Item items[6] = {{0}, {1}, {2}, {3}, {4}, {5}};
    auto ids = [](const IntrusiveList<Item>& l) {
        std::string s;
        const Item* previous = nullptr;
        for (const Item* i = l.first; i != nullptr; i = i->next) {
            EXPECT_EQ(i->prev, previous);
            s += std::to_string(i->id);
            previous = i;
        }
        EXPECT_EQ(l.last, previous);
        // Comparing the count with the length of the text works because each id is a single digit.
        EXPECT_EQ(l.count, static_cast<int32_t>(s.size()));
        return s;
    };
    IntrusiveList<Item> list;
    // The items live on the stack, so the list must not free them. A borrowed list forgets them on
    // Clear(), and the last check reads one to show that it is still whole.
    list.mode = kListMode_Borrowed;
    list.PushBack(&items[0]);
    list.PushBack(&items[5]);
    // A run 1-2 chained outside any list goes in after 0, a run 3-4 before 5.
    items[1].next = &items[2];
    items[2].prev = &items[1];
    // The caller joins the links inside the run; the list sets the links at both ends. It does not
    // walk the run, so the number of items must be passed correctly or count goes wrong.
    list.InsertChainAfter(&items[0], &items[1], &items[2], 2);
    items[3].next = &items[4];
    items[4].prev = &items[3];
    list.InsertChainBefore(&items[5], &items[3], &items[4], 2);
    EXPECT_EQ(ids(list), "012345");
    // Takes out the first item, the last and then one from the middle, as each case changes
    // different ends and neighbours.
    list.Unlink(&items[0]);
    list.Unlink(&items[5]);
    list.Unlink(&items[3]);
    EXPECT_EQ(ids(list), "124");
    // A chain of one item names it as both first and last. Items that were unlinked can be put
    // back at either end.
    list.PrependChain(&items[5], &items[5], 1);
    list.AppendChain(&items[0], &items[0], 1);
    EXPECT_EQ(ids(list), "51240");
    list.Clear();
    EXPECT_EQ(ids(list), "");
    EXPECT_EQ(items[2].id, 2);  // untouched
}

TEST_F(LayerModelTest, LayersStandInDepthOrderAndMoveToTheFrontOfTheirNewDepth) {
    Layer_Create(m_room, 10.0f, "A", false);
    CLayer* b = Layer_Create(m_room, 10.0f, "B", false);
    Layer_Create(m_room, 5.0f, "C", false);
    CLayer* d = Layer_Create(m_room, 20.0f, "D", false);
    // A new layer goes behind those of the same depth, so B follows A at 10, while C at 5 goes in
    // front of both.
    EXPECT_EQ(Layers(), "C@5 A@10 B@10 D@20");
    // Moving towards the front lands before the layers of the new depth, towards the back after.
    Layer_SetDepth(m_room, d, 10.0f);
    // D came from 20, so at 10 it lands before A and B, not after them as a newly made layer
    // would.
    EXPECT_EQ(Layers(), "C@5 D@10 A@10 B@10");
    Layer_SetDepth(m_room, b, 5.0f);
    EXPECT_EQ(Layers(), "B@5 C@5 D@10 A@10");
    Layer_SetDepth(m_room, b, 30.0f);
    EXPECT_EQ(Layers(), "C@5 D@10 A@10 B@30");
    Layer_SetDepth(m_room, b, -1.0f);
    EXPECT_EQ(Layers(), "B@-1 C@5 D@10 A@10");
    EXPECT_EQ(Room_GetLayerCount(m_room), 4);
    EXPECT_EQ(Layer_GetDepthById(m_room, b->id), -1);
    // An unknown id also gives -1, the same answer as for B, which really stands at depth -1. The
    // value alone does not tell the two apart.
    EXPECT_EQ(Layer_GetDepthById(m_room, 12345), -1);
}

TEST_F(LayerModelTest, ElementsLinkAfterTheLiveInstancesNewestFirst) {
    CLayer* l = Layer_Create(m_room, 0.0f, "L", false);
    MakeOn(l);
    Add<CLayerSpriteElement>(l);
    MakeOn(l);
    Add<CLayerTileElement>(l);
    MakeOn(l);
    // Instances go to the front, and other elements go right behind the leading run of live
    // instances. The list grows as i1, then i1 k4, i2 i1 k4, i2 i1 k7 k4, and at last i3 in front.
    EXPECT_EQ(Order(l), "i3 i2 i1 k7 k4");
    Add<CLayerBackgroundElement>(l);
    EXPECT_EQ(Order(l), "i3 i2 i1 k1 k7 k4");
    // A deactivated instance ends the leading run: an element goes in front of it, and once the
    // lists are updated its element stands at the end.
    m_made[0]->Deactivate();
    // Deactivate() alone does not move the element; it goes to the end of its layer when the
    // active lists are updated.
    UpdateActiveLists();
    EXPECT_EQ(Order(l), "i3 i2 k1 k7 k4 i1");
    m_made[1]->Deactivate();
    UpdateActiveLists();
    Add<CLayerSpriteElement>(l);
    // Only i3 is still live, so the new sprite goes directly behind it, ahead of the older
    // elements.
    EXPECT_EQ(Order(l), "i3 k4 k1 k7 k4 i1 i2");
    m_made[0]->Activate();
    UpdateActiveLists();
    // An instance that wakes up goes to the very front, like a new one, and not back to its former
    // place.
    EXPECT_EQ(Order(l), "i1 i3 k4 k1 k7 k4 i2");
}

TEST_F(LayerModelTest, InstancesLeaveTheirLayersAndEmptyAutomaticLayersGo) {
    CLayer* named = Layer_Create(m_room, 0.0f, "Named", false);
    CInstance* a = MakeOn(named);
    CInstance* b = MakeAt(40.0f);
    CLayer* automatic = Room_FindLayer(m_room, b->layerId);
    ASSERT_NE(automatic, nullptr);
    ASSERT_TRUE(automatic->automatic);
    EXPECT_EQ(Layer_GetInstanceElementId(m_room, b->id), automatic->first->id);

    // Through a layer that does not hold it: logged, nothing changes.
    Layer_RemoveInstance(m_room, named, b);
    EXPECT_EQ(g_log, "Layer system integrity compromised, instance " + std::to_string(b->id) + " not on layer " +
                         std::to_string(named->id) + "\n");
    EXPECT_EQ(b->layerId, automatic->id);

    // An instance whose element is still bound cannot be added twice.
    g_log.clear();
    // The flag is cleared by hand so that just the element still bound to b tells that it is on a
    // layer. It is set again below, so that flag and element agree before the removal.
    b->instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
    Layer_AddInstance(m_room, named, b);
    EXPECT_EQ(g_log, "Attempting to add instance " + std::to_string(b->id) + " multiple times to a layer\n");
    b->instanceFlags |= INSTANCE_FLAG_ON_LAYER;

    // Copied first, because the removal takes away the emptied layer and its record must not be
    // read after that.
    const int32_t automaticId = automatic->id;
    Layer_RemoveInstanceFromRoom(m_room, b);
    EXPECT_EQ(Room_FindLayer(m_room, automaticId), nullptr) << "the emptied automatic layer stays";
    EXPECT_EQ(b->instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
    EXPECT_EQ(b->layerId, -1);
    EXPECT_EQ(Layer_GetInstanceElementId(m_room, b->id), -1);
    Layer_RemoveInstanceFromRoom(m_room, a);
    EXPECT_EQ(Room_FindLayer(m_room, named->id), named) << "a layer made by name stays when emptied";
    EXPECT_EQ(named->count, 0);
}

TEST_F(LayerModelTest, AnAutomaticLayerMergedIntoAnotherKeepsLiveInstancesInFront) {
    CLayer* into = Layer_CreateAtDepth(m_room, 10.0f);
    CLayer* from = Layer_CreateAtDepth(m_room, 20.0f);
    MakeOn(into);                          // i1
    Add<CLayerSpriteElement>(into);        // k4
    MakeOn(from);                          // i2
    Add<CLayerTileElement>(from);          // k7
    MakeOn(from);                          // i3
    m_made[2]->Deactivate();
    UpdateActiveLists();                   // i3 to the end of its layer and the room's inactive list
    ASSERT_EQ(Order(from), "i2 k7 i3");
    const int32_t fromId = from->id;
    // The last argument allows the merge: another automatic layer already stands at depth 10, so
    // from gives up its elements to it and disappears instead of standing beside it.
    Layer_SetDepth(m_room, from, 10.0f, true);
    EXPECT_EQ(Room_FindLayer(m_room, fromId), nullptr);
    // The lists i1 k4 and i2 k7 i3 are joined by group: the arriving live instance goes before the
    // live one there, the arriving tile before the sprite, and the inactive instance to the end.
    EXPECT_EQ(Order(into), "i2 i1 k7 k4 i3");
    for (CInstance* i : m_made) EXPECT_EQ(i->layerId, into->id);
    EXPECT_EQ(Layers(), "auto@10");
}

TEST_F(LayerModelTest, DestroyingALayerDestroysItsLiveInstancesOnly) {
    CLayer* l = Layer_Create(m_room, 0.0f, "L", false);
    CInstance* live = MakeOn(l);
    CInstance* sleeping = MakeOn(l);
    Add<CLayerSpriteElement>(l);
    sleeping->Deactivate();
    UpdateActiveLists();
    Layer_Destroy(m_room, l);
    EXPECT_EQ(Room_GetLayerCount(m_room), 0);
    // Destroying the layer marks the live instance as removed but does not free it, so its flags
    // can still be read here. The sleeping one loses its layer without being marked.
    EXPECT_NE(live->instanceFlags & INSTANCE_FLAG_REMOVED, 0u);
    EXPECT_EQ(sleeping->instanceFlags & INSTANCE_FLAG_REMOVED, 0u);
    for (CInstance* i : {live, sleeping}) {
        EXPECT_EQ(i->instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
        EXPECT_EQ(i->layerId, -1);
    }
}

TEST_F(LayerModelTest, TheIdOfAGoneElementNeverFindsTheRecordThatReplacedIt) {
    CLayer* l = Layer_Create(m_room, 0.0f, "L", false);
    CLayerTileElement* first = Add<CLayerTileElement>(l);
    const int32_t oldId = first->id;
    EXPECT_EQ(Layer_FindElement(m_room, oldId), first);  // now the room's cached element
    ASSERT_TRUE(Layer_RemoveElementById(m_room, oldId, true));
    CLayerTileElement* second = Add<CLayerTileElement>(l);
    // The pool hands out the record freed last, so both pointers are equal and a kept pointer
    // could not show that the element changed. Only the new id tells them apart, and the cached
    // element must not answer for the old one.
    ASSERT_EQ(second, first) << "the record is reused";
    EXPECT_NE(second->id, oldId);
    EXPECT_EQ(Layer_FindElement(m_room, oldId), nullptr);
    EXPECT_FALSE(Layer_RemoveElementById(m_room, oldId, true));
    EXPECT_EQ(Layer_FindElement(m_room, second->id), second);
    EXPECT_EQ(l->count, 1);
}

TEST_F(LayerModelTest, ManyLayersAndElementsAreFoundByIdAfterChurn) {
    std::vector<int32_t> layers, elements;
    for (int k = 0; k < 300; ++k) {
        // The 300 layers share the seven depths 0 to 6, so many stand side by side at equal depth
        // and the id is what singles one out.
        CLayer* l = Layer_Create(m_room, static_cast<float>(k % 7), nullptr, false);
        layers.push_back(l->id);
        elements.push_back(Add<CLayerSpriteElement>(l)->id);
    }
    // Every third layer goes, from index 0 to 297. That is 100 layers, which leaves the 200
    // counted at the end, and their elements must go with them.
    for (size_t k = 0; k < layers.size(); k += 3) Layer_Destroy(m_room, Room_FindLayer(m_room, layers[k]));
    for (size_t k = 0; k < layers.size(); ++k) {
        const bool gone = k % 3 == 0;
        CLayer* l = Room_FindLayer(m_room, layers[k]);
        EXPECT_EQ(l == nullptr, gone) << k;
        CLayer* owner = nullptr;
        CLayerElement* e = Layer_FindElement(m_room, elements[k], &owner);
        EXPECT_EQ(e == nullptr, gone) << k;
        if (!gone) {
            EXPECT_EQ(owner, l);
        }
    }
    EXPECT_EQ(Room_GetLayerCount(m_room), 200);
}

TEST_F(LayerModelTest, StartingARoomBindsItsInstanceElementsAndDropsThoseOfMissingInstances) {
    CInstance* named = MakeAt(7.0f);
    CInstance* unnamed = MakeAt(3.0f);
    CRoom definition;
    CLayer* l = LayerPool_AllocLayer();
    l->id = 50;
    l->name = "Instances";
    Room_InsertLayer(&definition, l);
    // One id belongs to a living instance and the other to none, so the second element has nothing
    // to be bound to and must be gone after the start.
    for (int32_t id : {named->id, 999999}) {
        CLayerInstanceElement* e = LayerPool_AllocInstanceElement();
        e->id = Layer_NewElementId();
        e->instanceId = id;
        Layer_LinkElement(&definition, l, e, false);
    }
    Layer_LinkElement(&definition, l, [] {
        CLayerSpriteElement* s = LayerPool_AllocSpriteElement();
        s->id = Layer_NewElementId();
        return s;
    }(), false);

    // The copy replaces the layers that the room had. The instances survive it but are on no layer
    // until Room_StartLayers has run, so the two calls belong together in this order.
    Room_CopyLayers(m_room, &definition);
    EXPECT_EQ(named->instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u) << "its automatic layer went with the old layers";
    Room_StartLayers(m_room);
    CLayer* live = Room_FindLayer(m_room, 50);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(Order(live), "i1 k4");
    EXPECT_EQ(named->layerId, 50);
    EXPECT_NE(named->instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u);
    // No element of the definition names this instance, so the start gives it an automatic layer
    // at its own depth, 3.
    CLayer* automatic = Room_FindLayer(m_room, unnamed->layerId);
    ASSERT_NE(automatic, nullptr);
    EXPECT_TRUE(automatic->automatic);
    EXPECT_EQ(automatic->depth, 3.0f);
    EXPECT_EQ(Order(automatic), "i2");
    for (const CLayerElement* e = live->first; e != nullptr; e = e->next) EXPECT_TRUE(e->runtimeBuilt);
}

TEST_F(LayerModelTest, OldTileListsBuildTheirBlocksOnceAndGiveThemBack) {
    CLayer* l = Layer_Create(m_room, 0.0f, "Old", false);
    CLayerOldTilemapElement* old = LayerPool_AllocOldTilemapElement();
    for (int k = 0; k < 40; ++k) {
        OldTile t;
        t.x = k;
        t.depth = -k;
        t.colour = 0x80FF0000u | static_cast<uint32_t>(k);
        old->tiles.push_back(t);
    }
    Layer_AddElement(m_room, l, old);
    // A block holds 32 tiles, so 40 tiles fill one and put 8 into a second.
    ASSERT_EQ(old->blocks.count, 2);
    EXPECT_EQ(old->tileCount, 40);
    EXPECT_EQ(old->blocks.first->used, 32);
    EXPECT_EQ(old->blocks.last->used, 8);
    // Index 7 of the second block is tile 32 + 7 = 39, the last one.
    const RuntimeTile& t = old->blocks.last->tiles[7];  // tile 39
    EXPECT_EQ(t.x, 39.0f);
    EXPECT_EQ(t.depth, -39.0f);
    // The colour was 0x80FF0027, as 39 is 0x27. The low 24 bits become the blend, and the top byte
    // 0x80 becomes the alpha, 128 / 255.
    EXPECT_EQ(t.blend, 0xFF0027u);
    EXPECT_FLOAT_EQ(t.alpha, 128.0f / 255.0f);
    EXPECT_TRUE(t.visible);
    LayerElement_CreateRuntime(m_room, l, old);  // built already: nothing more
    EXPECT_EQ(old->blocks.count, 2);
    // Read before the removal, so the difference shows that both blocks went back to their pool
    // along with the element.
    const int32_t freeBlocks = LayerPool_FreeCount(9);
    Layer_RemoveElement(m_room, old);
    EXPECT_EQ(LayerPool_FreeCount(9), freeBlocks + 2);
}

}  // namespace
