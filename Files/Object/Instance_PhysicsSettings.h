// The fixture an object's physics settings describe for one instance (its shape scaled by the
// instance's image scales and the world's pixels-to-metres scale), which the room's physics world
// makes a body of when the instance is created.
#pragma once

#include <cstdint>
#include <vector>

struct PhysicsObjectSettings {
    bool circle = false;
    float radius = 0.0f;        // circle, in metres
    std::vector<float> points;  // box and polygon: (x, y) pairs in metres, in the order added
    float linearDamping = 0.0f, angularDamping = 0.0f;
    bool sensor = false;
    int32_t group = 0;
    float density = 0.0f, restitution = 0.0f, friction = 0.0f;
    bool awake = false;
    bool kinematic = false;
};
