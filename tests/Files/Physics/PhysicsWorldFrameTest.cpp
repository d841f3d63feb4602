// A physics world's frame around the Box2D step: instances marked removed lose their bodies
// before it, and the write-back puts every instance where its body is, whether the body moved
// in the step, lies asleep or is static and was moved by game code.
#include <gtest/gtest.h>

#include <box2d/box2d.h>

#include <memory>
#include <vector>

#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Object.h"

namespace {

constexpr float kScale = 0.1f;  // metres per pixel
constexpr int32_t kSpeed = 60;

// A static ground (instance 0) 400 pixels wide with its top at y 390, and boxes of 20 pixels
// standing apart on it, their centres at y 380.
class PhysicsWorldFrame : public testing::Test {
protected:
    void SetUp() override {
        ObjectDef_Add(&object);
        Object_CreateCollisionPairs();
        world = std::make_unique<CPhysicsWorld>(kScale, kSpeed);
        CPhysicsFixture* ground = CPhysicsFixture::Create();
        ground->SetBoxShape(200.0f * kScale, 10.0f * kScale);  // half extents in metres
        ground->groupIndex = 1;
        Bind(*ground, 320.0f, 400.0f);
        CPhysicsFixture* box = CPhysicsFixture::Create();
        box->SetBoxShape(10.0f * kScale, 10.0f * kScale);
        box->density = 1.0f;
        box->groupIndex = 1;
        for (int k = 0; k < kBoxes; ++k) Bind(*box, 150.0f + 60.0f * static_cast<float>(k), 380.0f);
        CPhysicsFixture::ResetAll();
    }
    void TearDown() override {
        world.reset();
        for (CInstance* i : instances) delete i;
        ObjectDef_Clear();
        Object_FreeEventLists();
    }
    void Bind(CPhysicsFixture& f, float x, float y) {
        auto* i = new CInstance(x, y, INSTANCE_ID_BASE + static_cast<int32_t>(instances.size()), 0, false);
        instances.push_back(i);
        ASSERT_GE(world->BindFixture(f, i, 0.0f, 0.0f, false), 0);
    }
    int32_t BodyCount() { return world->Box2D().GetBodyCount(); }

    static constexpr int kBoxes = 5;
    CObjectDef object{0, "obj_body", nullptr};
    std::vector<CInstance*> instances;
    std::unique_ptr<CPhysicsWorld> world;
};

TEST_F(PhysicsWorldFrame, InstancesMarkedRemovedLoseTheirBodiesAndTheRestGoOn) {
    // The first, the last and one between: each deletion hands its place to another object.
    for (int k : {1, 3, 5}) instances[static_cast<size_t>(k)]->instanceFlags |= INSTANCE_FLAG_REMOVED;
    world->Update(kSpeed, false);
    for (int k = 0; k <= kBoxes; ++k) {
        const bool removed = k == 1 || k == 3 || k == 5;
        EXPECT_EQ(instances[static_cast<size_t>(k)]->physicsObject == nullptr, removed) << "instance " << k;
    }
    EXPECT_EQ(BodyCount(), 3);
    // The survivors are still written back frame after frame, and removing one more later works.
    instances[2]->instanceFlags |= INSTANCE_FLAG_REMOVED;
    for (int f = 0; f < 30; ++f) world->Update(kSpeed, false);
    EXPECT_EQ(instances[2]->physicsObject, nullptr);
    EXPECT_EQ(BodyCount(), 2);
    for (int k : {0, 4}) {
        const CInstance* i = instances[static_cast<size_t>(k)];
        ASSERT_NE(i->physicsObject, nullptr);
        EXPECT_FLOAT_EQ(i->x, i->physicsObject->body->GetPosition().x / kScale);
        EXPECT_FLOAT_EQ(i->y, i->physicsObject->body->GetPosition().y / kScale);
    }
}

TEST_F(PhysicsWorldFrame, TheWriteBackPutsEveryInstanceWhereItsBodyIs) {
    // Long enough for the boxes to come to rest and fall asleep.
    for (int f = 0; f < 240; ++f) world->Update(kSpeed, false);
    CInstance* ground = instances[0];
    CInstance* sleeper = instances[1];
    ASSERT_FALSE(sleeper->physicsObject->body->IsAwake());
    const float restX = sleeper->x, restY = sleeper->y, restAngle = sleeper->imageAngle;
    EXPECT_NEAR(restY, 380.0f, 0.5f);

    struct Case {
        const char* what;
        CInstance* instance;
        void (*change)(CInstance*);
        float x, y, angle;  // where the write-back must put it
    };
    const Case cases[] = {
        {"a static body's instance moved by game code goes back", ground,
         [](CInstance* i) {
             i->x = 0.0f;
             i->y = 0.0f;
             i->imageAngle = 30.0f;
         },
         320.0f, 400.0f, 0.0f},
        {"a sleeping body's instance moved by game code goes back", sleeper,
         [](CInstance* i) {
             i->x += 100.0f;
             i->imageAngle = 90.0f;
         },
         restX, restY, restAngle},
        {"an instance follows its static body moved without waking it", ground,
         [](CInstance* i) {
             b2Body* b = i->physicsObject->body;
             b->SetTransform(b2Vec2(300.0f * kScale, 410.0f * kScale), b->GetAngle());
         },
         300.0f, 410.0f, 0.0f},
    };
    for (const Case& c : cases) {
        c.change(c.instance);
        c.instance->instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
        world->Update(kSpeed, false);
        EXPECT_NEAR(c.instance->x, c.x, 1e-3) << c.what;
        EXPECT_NEAR(c.instance->y, c.y, 1e-3) << c.what;
        EXPECT_NEAR(c.instance->imageAngle, c.angle, 1e-3) << c.what;
        EXPECT_NE(c.instance->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u) << c.what << ": its box is made again";
    }
}

}  // namespace
