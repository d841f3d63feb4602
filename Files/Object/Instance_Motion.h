// The geometry of one instance beyond its record: rotated boxes and the separating-axis tests
// the collision tests are built from.
#pragma once

#include <cstdint>

// Four corners in order; a quad of a box is (left, top), (right, top), (right, bottom), (left, bottom).
struct CollisionQuad {
    float x[4], y[4];
};

// Degrees to radians as every motion and collision computation converts them.
constexpr float kMotionDegToRad = 3.1415927f / 180.0f;

// The unit normals of edges 0-1 and 1-2 (a zero-length edge gives a zero axis, which separates nothing).
void Quad_GetAxes(const CollisionQuad& q, float ax[2], float ay[2]);
void Quad_Project(const CollisionQuad& q, float axisX, float axisY, float* min, float* max);
void Segment_Project(float x1, float y1, float x2, float y2, float axisX, float axisY, float* min, float* max);
// Touching counts as contact in each of these.
bool Quad_OverlapsQuad(const CollisionQuad& a, const CollisionQuad& b);
bool Quad_ContainsPoint(const CollisionQuad& q, float px, float py);
bool Quad_OverlapsSegment(const CollisionQuad& q, float x1, float y1, float x2, float y2);
bool Quad_OverlapsCircle(const CollisionQuad& q, float cx, float cy, float rx, float ry);
// The ellipse inscribed in the rectangle (any corner order) contains the point.
bool Ellipse_ContainsPoint(float x1, float y1, float x2, float y2, float px, float py);

// Integer collision bounds (the game option): boxes have inclusive integer edges.
bool Collision_IntegerBounds();
