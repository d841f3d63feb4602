/*
 * Measures how far a point lies from a Box2D shape, and builds convex polygons by hand. The
 * distance query switches on the shape type and hands the work to one helper per geometry; edges
 * and chain children share the segment helper. The polygon builder welds the input, wraps it in a
 * counterclockwise hull, checks the area and only then writes the result. Neither path keeps state
 * between calls.
 */
#include "Files/Physics/Fluid/Fluid_Shapes.h"

#include <box2d/b2_chain_shape.h>
#include <box2d/b2_circle_shape.h>
#include <box2d/b2_edge_shape.h>
#include <box2d/b2_polygon_shape.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace {

// Vectors too short to give a direction, and NaN lengths, fail the comparison and yield the
// fallback, so callers never divide by zero.
b2Vec2 UnitOr(b2Vec2 v, b2Vec2 fallback) {
    const float len = v.Length();
    return len > FLT_EPSILON ? (1.0f / len) * v : fallback;
}

bool CircleDistance(const b2CircleShape& s, const b2Transform& xf, b2Vec2 p, float* distance, b2Vec2* normal) {
    const b2Vec2 d = p - b2Mul(xf, s.m_p);
    *distance = d.Length() - s.m_radius;
    *normal = UnitOr(d, b2Vec2(1.0f, 0.0f));
    return true;
}

// Distance to the polygon's core, less its skin: the face of greatest separation when the point
// is inside or in a face's region, else the nearest corner.
bool PolygonDistance(const b2PolygonShape& s, const b2Transform& xf, b2Vec2 p, float* distance, b2Vec2* normal) {
    // Working in the body's frame leaves vertices and normals untransformed; only the resulting
    // normal is rotated back.
    const b2Vec2 local = b2MulT(xf, p);
    float maxSep = -FLT_MAX;
    b2Vec2 face(1.0f, 0.0f);
    for (int32_t i = 0; i < s.m_count; ++i) {
        const float sep = b2Dot(s.m_normals[i], local - s.m_vertices[i]);
        // Inside, all separations are negative and the largest marks the shallowest face: in a 2
        // by 2 box centred on the origin, the point (0.5, 0) gets -0.5 from the right face and
        // -1.5 from the left.
        if (sep > maxSep) maxSep = sep, face = s.m_normals[i];
    }
    if (maxSep > 0.0f) {
        b2Vec2 nearest = maxSep * face;
        float best = maxSep * maxSep;
        for (int32_t i = 0; i < s.m_count; ++i) {
            const b2Vec2 d = local - s.m_vertices[i];
            if (d.LengthSquared() < best) best = d.LengthSquared(), nearest = d;
        }
        // A point beside a face (not past a corner) is nearer the face than any corner.
        *distance = std::sqrt(best);
        *normal = b2Mul(xf.q, UnitOr(nearest, face));
    } else {
        *distance = maxSep;
        *normal = b2Mul(xf.q, face);
    }
    *distance -= s.m_radius;
    return true;
}

// A segment has no inside, so the distance is never negative. A point exactly on it takes the
// edge's right-hand perpendicular as normal, or +x when both ends coincide.
bool SegmentDistance(b2Vec2 v1, b2Vec2 v2, const b2Transform& xf, b2Vec2 p, float* distance, b2Vec2* normal) {
    const b2Vec2 a = b2Mul(xf, v1), b = b2Mul(xf, v2), e = b - a;
    const float len2 = e.LengthSquared();
    float t = len2 > 0.0f ? b2Dot(p - a, e) / len2 : 0.0f;
    // Clamping holds the nearest point between the ends: for (0,0) to (2,0) and point (3,0), t is
    // 1.5, becomes 1, and the distance is 1.
    t = std::clamp(t, 0.0f, 1.0f);
    const b2Vec2 d = p - (a + t * e);
    *distance = d.Length();
    *normal = UnitOr(d, UnitOr(b2Vec2(e.y, -e.x), b2Vec2(1.0f, 0.0f)));
    return true;
}

}  // namespace

bool FluidShape_Distance(const b2Shape& shape, const b2Transform& xf, b2Vec2 point, int32_t child, float* distance,
                         b2Vec2* normal) {
    switch (shape.GetType()) {
    case b2Shape::e_circle: return CircleDistance(static_cast<const b2CircleShape&>(shape), xf, point, distance, normal);
    case b2Shape::e_polygon:
        return PolygonDistance(static_cast<const b2PolygonShape&>(shape), xf, point, distance, normal);
    case b2Shape::e_edge: {
        const auto& e = static_cast<const b2EdgeShape&>(shape);
        return SegmentDistance(e.m_vertex1, e.m_vertex2, xf, point, distance, normal);
    }
    case b2Shape::e_chain: {
        const auto& c = static_cast<const b2ChainShape&>(shape);
        // Only chains use the child index; when it is out of range, distance and normal stay
        // unwritten.
        if (child < 0 || child >= c.GetChildCount()) return false;
        b2EdgeShape e;
        c.GetChildEdge(&e, child);
        return SegmentDistance(e.m_vertex1, e.m_vertex2, xf, point, distance, normal);
    }
    default: return false;
    }
}

FluidHull FluidShape_MakePolygon(const b2Vec2* points, int32_t count, b2PolygonShape* out) {
    // Extra points are ignored, which keeps the hull within the fixed arrays here and in the
    // polygon.
    count = std::min(count, static_cast<int32_t>(b2_maxPolygonVertices));
    if (count < 3) return FluidHull::kTooFewPoints;
    // Points closer than Box2D would keep apart count once.
    std::vector<b2Vec2> ps;
    ps.reserve(b2_maxPolygonVertices);
    // Squared, because it is compared with squared distances.
    const float weld = (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop);
    for (int32_t i = 0; i < count; ++i) {
        // Must precede the sort, whose ordering NaN would break.
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return FluidHull::kDegenerate;
        bool unique = true;
        for (size_t j = 0; j < ps.size() && unique; ++j) unique = b2DistanceSquared(points[i], ps[j]) >= weld;
        if (unique) ps.push_back(points[i]);
    }
    const auto n = static_cast<int32_t>(ps.size());
    // Monotone chain; collinear points are dropped, so every corner turns left.
    std::sort(ps.begin(), ps.end(), [](b2Vec2 a, b2Vec2 b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    b2Vec2 hull[2 * b2_maxPolygonVertices];
    int32_t m = 0;
    for (int32_t pass = 0; pass < 2; ++pass) {
        // Marks where this pass's chain begins, so popping never eats into the other chain. A unit
        // square leaves (0,0), (1,0) after the first pass and gains (1,1), (0,1) in the second.
        const int32_t floor = m;
        for (int32_t k = 0; k < n; ++k) {
            const b2Vec2 p = ps[static_cast<size_t>(pass == 0 ? k : n - 1 - k)];
            while (m >= floor + 2 && b2Cross(hull[m - 1] - hull[m - 2], p - hull[m - 2]) <= 0.0f) --m;
            hull[m++] = p;
        }
        --m;  // the last point of each chain starts the other
    }
    if (m < 3) return FluidHull::kDegenerate;
    // Area and centroid by a fan from the first corner.
    float area = 0.0f;
    b2Vec2 centroid(0.0f, 0.0f);
    for (int32_t i = 1; i + 1 < m; ++i) {
        const float a = 0.5f * b2Cross(hull[i] - hull[0], hull[i + 1] - hull[0]);
        area += a;
        centroid += (a / 3.0f) * (hull[0] + hull[i] + hull[i + 1]);
    }
    // Written as a negation so that a NaN area is rejected too.
    if (!(area > 16.0f * b2_epsilon)) return FluidHull::kDegenerate;
    out->m_count = m;
    for (int32_t i = 0; i < m; ++i) {
        out->m_vertices[i] = hull[i];
        const b2Vec2 e = hull[(i + 1) % m] - hull[i];
        // A quarter turn clockwise points outward on a counterclockwise hull: bottom edge (1,0)
        // gives (0,-1).
        b2Vec2 nrm(e.y, -e.x);
        nrm.Normalize();
        out->m_normals[i] = nrm;
    }
    out->m_centroid = (1.0f / area) * centroid;
    out->m_radius = b2_polygonRadius;
    return FluidHull::kOk;
}
