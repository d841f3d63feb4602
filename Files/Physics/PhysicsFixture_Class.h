// Fixture definitions: reusable shapes with their material, filter and body settings, kept in a
// process-wide table under the ids game code holds. Binding one copies it onto a body
// (PhysicsWorld_Class.h); the definition itself belongs to no world.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <vector>

enum class PhysicsShape : uint8_t { None, Circle, Box, Edge, Polygon, Chain };

class CPhysicsFixture {
public:
    // A new definition under the next id (ids start at 1 and are never reused).
    static CPhysicsFixture* Create();
    static CPhysicsFixture* Find(int32_t id);
    // False when the id is not in the table.
    static bool Delete(int32_t id);
    // Empties the table and starts the ids at 1 again (a new game).
    static void ResetAll();

    // Shapes in metres. Each setter drops the previous shape and its points.
    void SetCircleShape(float radius);
    void SetBoxShape(float halfWidth, float halfHeight);
    void SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetPolygonShape();
    void SetChainShape(bool loop);
    // Collects a point of a polygon or chain; false (after the concave report) when refused.
    bool AddPoint(float x, float y);
    bool IsConvex() const;

    int32_t id = 0;
    float linearDamping = 0.0f, angularDamping = 0.0f;
    bool awake = true;
    bool kinematic = false;
    bool chainLoop = false;
    float friction = 0.2f, restitution = 0.0f, density = 0.0f;
    bool sensor = false;
    uint32_t categoryBits = 1, maskBits = 0xFFFF;
    int16_t groupIndex = 0;

    PhysicsShape shape = PhysicsShape::None;
    float radius = 0.0f;                        // circle
    float halfWidth = 0.0f, halfHeight = 0.0f;  // box
    // Edge (2), polygon (up to 8) and chain points; pointCapacity follows the growth of the
    // collected points (8, then half as much again whenever a chain fills it).
    std::vector<b2Vec2> points;
    int32_t pointCapacity = 0;
};

// The convexity rule of collected polygon points (clockwise on screen with y down; points within
// the tolerance of an edge pass).
bool Physics_PointsConvex(const b2Vec2* points, int32_t count);
// Whether Box2D can make a polygon of the points without failing: enough points left after it
// welds close ones, a hull of at least three of them and an area above its epsilon.
bool Physics_PolygonBuildable(const b2Vec2* points, int32_t count);
// Every value a finite number.
inline bool Physics_Finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!b2IsValid(v)) return false;
    return true;
}
