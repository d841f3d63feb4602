// An instance's part in its room's physics world: the link to one Box2D body and the fixtures
// bound to it under the instance's own fixture ids.
#pragma once

#include <box2d/box2d.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Files/Physics/PhysicsContactStack.h"

class CInstance;
class CPhysicsObject;
class CPhysicsWorld;

// What the runner keeps of one bound fixture, reached from each Box2D fixture's user data: the
// 32-bit collision filter, the fixture's id on its instance, and its Box2D parts (a chain is
// bound as one two-sided edge per segment, all under one id). What the contact filter and the
// contact stack read on every contact, and the instance the events are raised for, share the
// record's first cache line.
struct alignas(64) PhysicsFixtureInfo {
    uint32_t serial = 0;  // unique within the world, for the contact stack's pair key
    uint32_t categoryBits = 0, maskBits = 0;
    int16_t groupIndex = 0;
    PhysicsPairCache pairs;
    CPhysicsObject* owner = nullptr;
    // The owner's instance, read for every pair first touching in a frame and every entry whose
    // events are raised; null once the fixture is removed.
    CInstance* instance = nullptr;
    int32_t id = -1;
    std::vector<b2Fixture*> parts;
};
static_assert(offsetof(PhysicsFixtureInfo, instance) + sizeof(CInstance*) <= 64);

inline PhysicsFixtureInfo* Physics_FixtureInfo(const b2Fixture* fixture) {
    return reinterpret_cast<PhysicsFixtureInfo*>(const_cast<b2Fixture*>(fixture)->GetUserData().pointer);
}
inline CInstance* Physics_BodyInstance(const b2Body* body) {
    return reinterpret_cast<CInstance*>(const_cast<b2Body*>(body)->GetUserData().pointer);
}

class CPhysicsObject {
public:
    CPhysicsObject(CPhysicsWorld* world, b2Body* body, CInstance* instance, int32_t category, float offsetX,
                   float offsetY);
    // Deletes the joints on the body and the body itself in the object's own world, and drops
    // the contacts recorded for its fixtures.
    ~CPhysicsObject();
    CPhysicsObject(const CPhysicsObject&) = delete;
    CPhysicsObject& operator=(const CPhysicsObject&) = delete;

    // Takes the next id for the fixture (consumed even when it has no parts).
    int32_t AddFixture(std::unique_ptr<PhysicsFixtureInfo> fixture);
    // False when no fixture has the id.
    bool RemoveFixture(int32_t id);
    PhysicsFixtureInfo* FindFixture(int32_t id);

    float GetDensity(int32_t id);
    float GetFriction(int32_t id);
    float GetRestitution(int32_t id);
    void SetDensity(int32_t id, float value);
    void SetFriction(int32_t id, float value);
    void SetRestitution(int32_t id, float value);

    // Body calls in world units (metres, radians unless named otherwise).
    void SetPosition(float x, float y);
    void SetRotation(float degrees);
    void SetLinearVelocity(float vx, float vy);
    void SetAngularVelocity(float degreesPerSecond);
    // Null when done; otherwise why the values were refused.
    const char* SetMassData(float mass, float centreX, float centreY, float inertia);
    void ApplyForce(b2Vec2 point, b2Vec2 force);
    void ApplyLocalForce(b2Vec2 point, b2Vec2 force);
    void ApplyImpulse(b2Vec2 point, b2Vec2 impulse);
    void ApplyLocalImpulse(b2Vec2 point, b2Vec2 impulse);
    void ApplyTorque(float torque);
    void ApplyAngularImpulse(float impulse);

    // The fixtures in the order they were bound.
    const std::vector<PhysicsFixtureInfo*>& Fixtures() const { return m_order; }

    CPhysicsWorld* world;
    b2Body* body;
    CInstance* instance;
    float offsetX, offsetY;      // pixels, in the body's frame
    float previousX, previousY;  // metres
    int32_t category;
    int32_t nextFixtureId = 0;
    int32_t slot = -1;  // in the world's list of objects

private:
    std::unordered_map<int32_t, std::unique_ptr<PhysicsFixtureInfo>> m_fixtures;
    std::vector<PhysicsFixtureInfo*> m_order;
};
