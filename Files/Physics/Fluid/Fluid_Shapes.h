// Shape helpers of the fluid particles: distance from a point to a fixture's shape, and convex
// polygons built from points game code gives, made without Box2D's own polygon set (which aborts
// the process on points that make no polygon).
#pragma once

#include <box2d/b2_math.h>

#include <cstdint>

class b2Shape;
class b2PolygonShape;

// Signed distance from the point to the shape child placed by xf (negative inside), and the unit
// normal pointing out of the shape towards the point. False for shapes without an inside or an
// edge to measure against.
bool FluidShape_Distance(const b2Shape& shape, const b2Transform& xf, b2Vec2 point, int32_t child, float* distance,
                         b2Vec2* normal);

enum class FluidHull { kOk, kTooFewPoints, kDegenerate };
// The convex hull of the points (at most b2_maxPolygonVertices are read) into out: too few points
// when fewer than 3 are given, degenerate when the hull has fewer than 3 corners or no area.
// out is left as it was unless the result is kOk.
FluidHull FluidShape_MakePolygon(const b2Vec2* points, int32_t count, b2PolygonShape* out);
