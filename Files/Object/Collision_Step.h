// The collision phase of the frame: pairs of overlapping instances whose objects have Collision
// events for each other, their events, and the solid rule.
#pragma once

#include <cstdint>

class CInstance;

struct CollisionPair {
    CInstance* first;
    CInstance* second;
    // The ids at collection: an instance whose id no longer finds it has left the world since,
    // and its pairs are dropped without touching it.
    int32_t firstId;
    int32_t secondId;
};

// Runs the collision phase once (the frame calls it after the Other events unless a physics
// world moved the instances).
void HandleCollision();
// Counters of the last step (for tests and the debug overlay).
int32_t Collision_LastPairCount();
int32_t Collision_LastCollisionCount();
