// Physics bodies of instances: the fixture an object's physics settings describe, and the body a
// room's physics world makes from it. No physics world exists yet, so no body is ever made; the
// fixture is built and checked all the same.
#pragma once

#include <cstdint>
#include <vector>

class CRoom;
class CInstance;
class CPhysicsObject;

struct CPhysicsFixture {
    bool circle = false;
    float radius = 0.0f;           // circle, in metres
    std::vector<float> points;     // box and polygon: (x, y) pairs in metres, in the order added
    float linearDamping = 0.0f, angularDamping = 0.0f;
    bool sensor = false;
    int32_t group = 0;
    float density = 0.0f, restitution = 0.0f, friction = 0.0f;
    bool awake = false;
    bool kinematic = false;
};

// The room's world makes the body; null while the room has no world.
CPhysicsObject* Physics_CreateBody(CRoom* room, CInstance* instance, const CPhysicsFixture& fixture, float offsetX,
                                   float offsetY);
void Physics_DestroyBody(CPhysicsObject* body);
