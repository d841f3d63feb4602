// The contact stack against a Box2D world: one entry per fixture pair however many partners a
// fixture has, manifolds gathered over the sub-steps of a frame and capped, a fresh start each
// frame, fixtures forgotten in the middle of the events, and pairs no one hears left out.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "Files/Physics/PhysicsContactStack.h"
#include "Files/Physics/Physics_Object.h"

namespace {

class Recorder final : public b2ContactListener {
public:
    explicit Recorder(PhysicsContactStack* stack) : m_stack(stack) {}
    void PostSolve(b2Contact* contact, const b2ContactImpulse*) override { m_stack->Push(contact); }

private:
    PhysicsContactStack* m_stack;
};

// A ground touched by more boxes than a fixture record keeps pairs for, the boxes apart from
// each other. The ground is bound first, so it has the lowest serial and owns every pair.
class ContactStack : public testing::Test {
protected:
    static constexpr int kBoxes = 7;

    void SetUp() override {
        world.SetContactListener(&recorder);
        b2BodyDef gd;
        b2PolygonShape gs;
        gs.SetAsBox(20.0f, 0.5f, b2Vec2(0.0f, 0.5f), 0.0f);
        ground = Bind(world.CreateBody(&gd), gs);
        b2PolygonShape bs;
        bs.SetAsBox(0.5f, 0.5f);
        for (int k = 0; k < kBoxes; ++k) {
            b2BodyDef bd;
            bd.type = b2_dynamicBody;
            bd.position.Set(-10.0f + 3.0f * static_cast<float>(k), -0.49f);
            boxes.push_back(Bind(world.CreateBody(&bd), bs));
        }
    }
    void TearDown() override { world.SetContactListener(nullptr); }

    PhysicsFixtureInfo* Bind(b2Body* body, const b2Shape& shape) {
        auto info = std::make_unique<PhysicsFixtureInfo>();
        info->serial = static_cast<uint32_t>(infos.size()) + 1;
        b2FixtureDef fd;
        fd.shape = &shape;
        fd.density = 1.0f;
        fd.userData.pointer = reinterpret_cast<uintptr_t>(info.get());
        info->parts.push_back(body->CreateFixture(&fd));
        infos.push_back(std::move(info));
        return infos.back().get();
    }
    void Steps(int n) {
        for (int k = 0; k < n; ++k) world.Step(1.0f / 120.0f, 10, 10);
    }
    // The box of each entry, every entry checked to pair it with the ground.
    std::multiset<const PhysicsFixtureInfo*> BoxesOfEntries(int32_t manifolds) {
        std::multiset<const PhysicsFixtureInfo*> seen;
        for (int32_t k = 0; k < stack.Count(); ++k) {
            const PhysicsContactEntry* e = stack.Get(k);
            EXPECT_TRUE(e->fixtureA == ground || e->fixtureB == ground);
            EXPECT_EQ(e->manifoldCount, manifolds);
            seen.insert(e->fixtureA == ground ? e->fixtureB : e->fixtureA);
        }
        return seen;
    }
    std::multiset<const PhysicsFixtureInfo*> AllBoxes() const { return {boxes.begin(), boxes.end()}; }

    PhysicsContactStack stack;
    Recorder recorder{&stack};
    b2World world{b2Vec2(0.0f, 10.0f)};
    std::vector<std::unique_ptr<PhysicsFixtureInfo>> infos;
    PhysicsFixtureInfo* ground = nullptr;
    std::vector<PhysicsFixtureInfo*> boxes;
};

TEST_F(ContactStack, EachPairHasOneEntryThatGathersTheFramesManifolds) {
    Steps(2);  // two sub-steps of one frame
    ASSERT_EQ(stack.Count(), kBoxes);
    EXPECT_EQ(BoxesOfEntries(2), AllBoxes());
    for (int32_t k = 0; k < stack.Count(); ++k)
        EXPECT_EQ(stack.Get(k)->Manifold(1).pointCount, 2) << "a box resting flat touches at two points";

    // The next frame starts afresh: one manifold per pair again, no entry carried over.
    stack.Clear();
    Steps(1);
    ASSERT_EQ(stack.Count(), kBoxes);
    EXPECT_EQ(BoxesOfEntries(1), AllBoxes());

    // More sub-steps than an entry holds manifolds: the pairs keep their entries, capped.
    stack.Clear();
    Steps(PHYSICS_CONTACT_MANIFOLDS + 3);
    ASSERT_EQ(stack.Count(), kBoxes);
    EXPECT_EQ(BoxesOfEntries(PHYSICS_CONTACT_MANIFOLDS), AllBoxes());
}

TEST_F(ContactStack, AFixtureForgottenDuringTheEventsLeavesNoEntryNamingIt) {
    // Many frames: the pair records are reused with the entries of earlier frames still stored.
    for (int frame = 0; frame < 5; ++frame) {
        stack.Clear();
        Steps(1);
    }
    ASSERT_EQ(stack.Count(), kBoxes);
    // The events of the last entry are running when its box and one box still waiting go.
    PhysicsContactEntry* current = stack.Pop();
    const PhysicsFixtureInfo* currentBox = current->fixtureA == ground ? current->fixtureB : current->fixtureA;
    const PhysicsContactEntry* waiting = stack.Get(0);
    const PhysicsFixtureInfo* waitingBox = waiting->fixtureA == ground ? waiting->fixtureB : waiting->fixtureA;
    stack.Forget(currentBox);
    stack.Forget(waitingBox);
    EXPECT_TRUE(current->fixtureA == nullptr || current->fixtureB == nullptr);
    int32_t named = 0, left = 0;
    while (PhysicsContactEntry* e = stack.Pop()) {
        ++left;
        for (const PhysicsFixtureInfo* f : {e->fixtureA, e->fixtureB}) named += f == currentBox || f == waitingBox ? 1 : 0;
    }
    EXPECT_EQ(left, kBoxes - 1);
    EXPECT_EQ(named, 0);
}

// Only pairs with an audience are recorded; the others are judged once a frame, whether their
// fixture record holds them or (past its room) the hash does, and cost nothing after that.
TEST_F(ContactStack, PairsNoOneHearsAreJudgedOnceAFrameAndLeaveNoEntry) {
    // Every other box is heard: the ground's record keeps three pairs, the rest go to the hash,
    // so both hold heard and unheard pairs.
    struct Audience final : PhysicsContactAudience {
        bool Hears(const PhysicsFixtureInfo* a, const PhysicsFixtureInfo* b) override {
            ++asked;
            return std::max(a->serial, b->serial) % 2 == 0 && a != deaf && b != deaf;
        }
        int asked = 0;
        const PhysicsFixtureInfo* deaf = nullptr;
    } audience;
    stack.SetAudience(&audience);
    int& asked = audience.asked;
    const PhysicsFixtureInfo*& deaf = audience.deaf;
    std::multiset<const PhysicsFixtureInfo*> heard;
    for (const PhysicsFixtureInfo* box : boxes)
        if (box->serial % 2 == 0) heard.insert(box);

    Steps(3);  // three sub-steps of one frame
    EXPECT_EQ(asked, kBoxes);
    ASSERT_EQ(stack.Count(), static_cast<int32_t>(heard.size()));
    EXPECT_EQ(BoxesOfEntries(3), heard);

    // The next frame judges afresh: a box no longer heard leaves no entry.
    stack.Clear();
    deaf = *heard.begin();
    heard.erase(heard.begin());
    Steps(2);
    EXPECT_EQ(asked, 2 * kBoxes);
    ASSERT_EQ(stack.Count(), static_cast<int32_t>(heard.size()));
    EXPECT_EQ(BoxesOfEntries(2), heard);
    stack.SetAudience(nullptr);
}

}  // namespace
