// The OBJT chunk: object fields by bytecode version, parents, inherited and expanded handlers,
// and the refusal of damaged chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Object/Object_Class.h"
#include "Files/Runner/LoadFixture.h"
#include "support/GameDataWriterObjects.h"

namespace {

using mbtest::ObjectSpec;

class ObjectLoadTest : public loadtest::LoadTest {
protected:
    void SetUp() override {
        LoadTest::SetUp();
        Object_RegisterChunkReader();
    }
    void TearDown() override {
        Object_FreeAll();
        GameData_UnregisterChunkReader(GameData_Tag("OBJT"));
        LoadTest::TearDown();
    }

    // A game with `codes` trivial code entries and the objects.
    std::vector<uint8_t> Game(const std::vector<ObjectSpec>& objects, int version = 17, int codes = 2) {
        w = std::make_unique<mbtest::GameDataWriter>();
        w->Gen8().bytecodeVersion = static_cast<uint8_t>(version);
        // exit.i, in the numbering of the version (the earlier one numbers it 0x9E).
        const char* exit = version >= 15 ? "exit.i" : ".word 0x9E020000";
        for (int i = 0; i < codes; ++i)
            w->AddCode("qel_Object_code_" + std::to_string(i), mbtest::AssembleOrFail(exit, &w->Strings()));
        mbtest::AddObjectChunk(*w, objects);
        return w->Build();
    }

    // The file offset of object i's entry.
    uint32_t Entry(const std::vector<ObjectSpec>& objects, size_t i, int version = 17) {
        return w->Layout().chunkPayload.at("OBJT") + mbtest::ObjectEntryOffset(objects, i, version);
    }

    std::unique_ptr<mbtest::GameDataWriter> w;
};

TEST_F(ObjectLoadTest, ReadsTheEntryAndAppendsTheInternalObject) {
    ObjectSpec a{.name = "obj_a", .sprite = 5, .visible = false, .solid = true, .depth = -20, .persistent = true,
                 .mask = 3};
    ObjectSpec gap{.present = false};
    ObjectSpec b{.name = "obj_b", .managed = true, .parent = 0};
    std::vector<ObjectSpec> objects{a, gap, b};
    std::vector<uint8_t> img = Game(objects);
    // Bit 31 marks the sprite field without being part of the index.
    mbtest::PutU32(img, Entry(objects, 0) + 4, 0x80000005u);
    ASSERT_TRUE(Load(img)) << Error();

    const CObjectDef* da = ObjectDef_Find(0);
    ASSERT_NE(da, nullptr);
    EXPECT_STREQ(da->name, "obj_a");
    EXPECT_EQ(da->sprite, 5);
    EXPECT_EQ(da->depth, -20);
    EXPECT_EQ(da->mask, 3);
    EXPECT_EQ(da->flags & ~OBJECT_FLAG_COLLISIONS_RESOLVED, OBJECT_FLAG_SOLID | OBJECT_FLAG_PERSISTENT | OBJECT_FLAG_TREE_ON_REBUILD);
    EXPECT_EQ(ObjectDef_Find(1), nullptr);
    EXPECT_STREQ(Object_GetName(1), "<undefined>");
    const CObjectDef* db = ObjectDef_Find(2);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->sprite, -1);
    EXPECT_EQ(db->flags & ~OBJECT_FLAG_COLLISIONS_RESOLVED, OBJECT_FLAG_VISIBLE | OBJECT_FLAG_MANAGED | OBJECT_FLAG_TREE_ON_REBUILD);
    EXPECT_EQ(db->parent, da);
    EXPECT_TRUE(Object_AnyManaged());

    EXPECT_EQ(Object_GetInternalIndex(), 3);
    EXPECT_EQ(Object_Count(), 4);
    EXPECT_STREQ(Object_GetName(3), "__XQInternalObject__3");
    EXPECT_EQ(Object_FindByName("obj_b"), 2);
    EXPECT_EQ(Object_FindByName("obj_"), -1);
    std::vector<int32_t> listed;
    Object_ListIndices(&listed);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<int32_t>{0, 2}));
}

TEST_F(ObjectLoadTest, PhysicsBlockFollowsTheBytecodeVersion) {
    struct Case {
        int version;
        bool hasBlock;
        float friction;
        bool awake, kinematic;
    };
    const Case cases[] = {{5, false, 0.0f, false, false}, {8, true, 0.2f, true, false}, {9, true, 0.7f, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        ObjectSpec o{.name = "obj_body", .physics = true, .shape = 2, .density = 1.5f, .friction = 0.7f,
                     .awake = false, .kinematic = true, .points = {{1, 2}, {3, 4}, {5, 6}}};
        o.events.push_back({.type = 3, .subtype = 0, .code = 1});
        std::vector<uint8_t> img = Game({o}, c.version);
        ASSERT_TRUE(Load(img)) << Error();
        const CObjectDef* d = ObjectDef_Find(0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->physics, c.hasBlock);
        EXPECT_EQ(d->pointCount, c.hasBlock ? 3 : 0);
        EXPECT_FLOAT_EQ(d->friction, c.friction);
        EXPECT_EQ(d->awake, c.awake);
        EXPECT_EQ(d->kinematic, c.kinematic);
        if (c.hasBlock) {
            EXPECT_FLOAT_EQ(d->density, 1.5f);
            ASSERT_NE(d->shapePoints, nullptr);
            EXPECT_FLOAT_EQ(d->shapePoints[5], 6.0f);
        }
        // The event lists start right after whatever block the version has.
        const CEvent* step = d->GetEvent(3, 0);
        ASSERT_NE(step, nullptr);
        ASSERT_NE(step->code, nullptr);
        EXPECT_EQ(step->code->codeIndex, 1);
        Object_FreeAll();
    }
}

// Three levels: base defines Create and Step, mid overrides Step, leaf defines nothing.
TEST_F(ObjectLoadTest, HandlersAreInheritedFromTheNearestAncestor) {
    ObjectSpec base{.name = "base"}, mid{.name = "mid", .parent = 0}, leaf{.name = "leaf", .parent = 1};
    base.events = {{.type = 0, .subtype = 0, .code = 0}, {.type = 3, .subtype = 0, .code = 0}};
    mid.events = {{.type = 3, .subtype = 0, .code = 1}};
    std::vector<uint8_t> img = Game({base, mid, leaf});
    ASSERT_TRUE(Load(img)) << Error();
    const CObjectDef* l = ObjectDef_Find(2);
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->GetEvent(3, 0), nullptr);
    EXPECT_EQ(l->GetEvent(3, 0)->objectIndex, 1);
    EXPECT_EQ(l->GetEvent(0, 0)->objectIndex, 0);
    EXPECT_EQ(l->GetOwnEvent(3, 0), nullptr);
    EXPECT_EQ(ObjectDef_Find(1)->GetOwnEvent(3, 0), ObjectDef_Find(1)->GetEvent(3, 0));
    // Handlers are shared, not copied.
    EXPECT_EQ(l->GetEvent(0, 0), ObjectDef_Find(0)->GetEvent(0, 0));
    EXPECT_TRUE(l->IsChildOf(0));
    EXPECT_TRUE(l->IsChildOf(1));
    EXPECT_FALSE(l->IsChildOf(2));
    EXPECT_FALSE(ObjectDef_Find(0)->IsChildOf(0));
}

// a collides with t; t has child u, u has child v. a has its own handler for u. a's child and
// grandchild have no handlers of their own; w, a child of t, collides with nothing.
TEST_F(ObjectLoadTest, CollisionHandlersReachDescendantsOfTheOtherObject) {
    ObjectSpec a{.name = "a"}, t{.name = "t"}, u{.name = "u", .parent = 1}, v{.name = "v", .parent = 2},
        child{.name = "a_child", .parent = 0}, grandchild{.name = "a_grandchild", .parent = 4},
        w{.name = "w", .parent = 1};
    a.events = {{.type = 4, .subtype = 1, .code = 0}, {.type = 4, .subtype = 2, .code = 1}};
    w.events = {{.type = 3, .subtype = 0, .code = 0}};
    ASSERT_TRUE([&] {
        std::vector<uint8_t> img = Game({a, t, u, v, child, grandchild, w});
        return Load(img);
    }()) << Error();
    for (int32_t i = 0; i < 7; ++i) EXPECT_NE(ObjectDef_Find(i)->flags & OBJECT_FLAG_COLLISIONS_RESOLVED, 0u) << i;
    const CObjectDef* dg = ObjectDef_Find(5);
    for (int32_t other : {1, 2, 3}) {
        ASSERT_NE(dg->GetEvent(4, other), nullptr) << other;
        EXPECT_EQ(dg->GetEvent(4, other)->code->codeIndex, other == 1 ? 0 : 1) << other;
    }
    for (int32_t other = 0; other < 7; ++other) EXPECT_EQ(ObjectDef_Find(6)->GetEvent(4, other), nullptr) << other;
    const CObjectDef* da = ObjectDef_Find(0);
    EXPECT_EQ(da->GetEvent(4, 1)->code->codeIndex, 0);
    EXPECT_EQ(da->GetEvent(4, 2)->code->codeIndex, 1);
    // Below u the walk for t's handler stops; u's own handler reaches v.
    ASSERT_NE(da->GetEvent(4, 3), nullptr);
    EXPECT_EQ(da->GetEvent(4, 3)->code->codeIndex, 1);
    // The child inherits all three.
    const CObjectDef* dc = ObjectDef_Find(4);
    ASSERT_NE(dc->GetEvent(4, 3), nullptr);
    EXPECT_EQ(dc->GetEvent(4, 3)->code->codeIndex, 1);
    EXPECT_NE(dc->flags & OBJECT_FLAG_COLLISIONS_RESOLVED, 0u);
}

TEST_F(ObjectLoadTest, ParentIndexThatNamesNoObjectLeavesNoParent) {
    ObjectSpec a{.name = "a", .parent = 100000}, b{.name = "b", .parent = 7};
    std::vector<uint8_t> img = Game({a, b});
    ASSERT_TRUE(Load(img)) << Error();
    EXPECT_EQ(ObjectDef_Find(0)->parent, nullptr);
    EXPECT_EQ(ObjectDef_Find(0)->parentIndex, 100000);
    EXPECT_EQ(ObjectDef_Find(1)->parent, nullptr);
}

// Inheritance copies handlers down the chain: a long chain loads without deep recursion, and one
// whose copies would grow with the square of its length is refused instead of allocated.
TEST_F(ObjectLoadTest, LongParentChainsLoadButQuadraticInheritanceIsRefused) {
    constexpr int kChain = 2000;
    for (const bool everyLevelHandles : {false, true}) {
        SCOPED_TRACE(everyLevelHandles);
        std::vector<ObjectSpec> chain(kChain);
        for (int i = 0; i < kChain; ++i) {
            chain[i].name = "o" + std::to_string(i);
            chain[i].parent = i - 1;
            if (i == 0 || everyLevelHandles) chain[i].events = {{.type = 7, .subtype = static_cast<uint32_t>(i), .code = -1}};
        }
        std::vector<uint8_t> img = Game(chain);
        if (!everyLevelHandles) {
            ASSERT_TRUE(Load(img)) << Error();
            const CEvent* e = ObjectDef_Find(kChain - 1)->GetEvent(7, 0);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->objectIndex, 0);
            EXPECT_TRUE(ObjectDef_Find(kChain - 1)->IsChildOf(0));
        } else {
            EXPECT_FALSE(Load(img));
            EXPECT_NE(Error().find("too many event handlers"), std::string::npos) << Error();
        }
        Object_FreeAll();
    }
}

TEST_F(ObjectLoadTest, DamagedChunksAreRefused) {
    struct Case {
        const char* what;
        uint32_t rel;      // from the entry of object 0; ~0u: from the payload start
        uint32_t value;
        const char* error;  // expected in the load error
    };
    // Object 0 has one Step handler: type list at +72 (version 17: 21 words + 0 points = +84).
    const Case cases[] = {
        {"object offset outside the file", ~0u - 3, 0xFFFFFF00u, "lies outside the file"},
        {"name offset outside the file", 0, 0xFFFFFF00u, "outside the file"},
        {"physics points past the end", 68, 0x10000000u, "physics points"},
        {"event type count past the end", 84, 0x40000000u, "event types"},
        {"code index beyond the code chunk", 168, 99, "names code entry 99 of 2"},
        {"parent cycle", 28, 1, "cycle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectSpec a{.name = "a"}, b{.name = "b", .parent = 0};
        a.events = {{.type = 3, .subtype = 0, .code = 1}};
        std::vector<ObjectSpec> objects{a, b};
        std::vector<uint8_t> img = Game(objects);
        const uint32_t at = c.rel >= ~0u - 3 ? w->Layout().chunkPayload.at("OBJT") + 4 : Entry(objects, 0) + c.rel;
        mbtest::PutU32(img, at, c.value);
        EXPECT_FALSE(Load(img));
        EXPECT_NE(Error().find("Chunk OBJT"), std::string::npos) << Error();
        EXPECT_NE(Error().find(c.error), std::string::npos) << Error();
        EXPECT_EQ(Object_Count(), 0);
    }
}

// The table frees its definitions whatever their indices: those of the dense range and those
// beyond it, parents and children across the two (the sanitizer build sees any definition used
// after it was freed).
TEST(ObjectTable, FreeingAllTakesDefinitionsInsideAndBeyondTheDenseRange) {
    const int32_t far = (1 << 28) + 5;
    auto* root = new CObjectDef(0, "root", nullptr);
    ASSERT_TRUE(Object_AdoptDefinition(root));
    auto* beyond = new CObjectDef(far, "beyond", root);
    ASSERT_TRUE(Object_AdoptDefinition(beyond));
    auto* leaf = new CObjectDef(1, "leaf", beyond);
    ASSERT_TRUE(Object_AdoptDefinition(leaf));
    EXPECT_EQ(ObjectDef_Find(0), root);
    EXPECT_EQ(ObjectDef_Find(far), beyond);
    EXPECT_EQ(ObjectDef_Find(1), leaf);
    EXPECT_EQ(Object_FindByName("leaf"), 1);
    EXPECT_EQ(Object_Count(), far + 1);
    Object_FreeAll();
    EXPECT_EQ(ObjectDef_Find(0), nullptr);
    EXPECT_EQ(ObjectDef_Find(far), nullptr);
    EXPECT_EQ(ObjectDef_Find(1), nullptr);
    EXPECT_EQ(Object_FindByName("beyond"), -1);
    EXPECT_EQ(Object_Count(), 0);
    // The table takes new definitions afterwards.
    ASSERT_TRUE(Object_AdoptDefinition(new CObjectDef(0, "again", nullptr)));
    EXPECT_EQ(Object_FindByName("again"), 0);
    Object_FreeAll();
}

}  // namespace
