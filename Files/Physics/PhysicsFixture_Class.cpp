/*
 * Keeps the fixture definitions that game code builds up step by step, and tests whether collected
 * points can form a polygon. A definition is created under an id, given a shape by one of the
 * setters, and only then filled with points, since AddPoint decides by the current shape what it
 * accepts. Polygon points are tested for convexity as they arrive, while Physics_PolygonBuildable
 * judges a finished list without changing it.
 */
#include "Files/Physics/PhysicsFixture_Class.h"

#include <memory>
#include <unordered_map>

#include "Files/Code/Values/Code_Error.h"

namespace {

// The definitions game code holds by id; ids are handed out by counting up first.
struct FixtureTable {
    std::unordered_map<int32_t, std::unique_ptr<CPhysicsFixture>> byId;
    int32_t lastId = 0;
};
// Built on first use, so it is ready even for a call made while other globals are still being set
// up.
FixtureTable& Table() {
    static FixtureTable table;
    return table;
}

constexpr int32_t kPolygonPoints = 8;

}  // namespace

// The table owns the definition. The returned pointer survives growth of the table, which moves
// only the owning pointers, and ends with Delete or ResetAll.
CPhysicsFixture* CPhysicsFixture::Create() {
    FixtureTable& t = Table();
    auto fixture = std::make_unique<CPhysicsFixture>();
    fixture->id = ++t.lastId;
    CPhysicsFixture* made = fixture.get();
    t.byId.emplace(made->id, std::move(fixture));
    return made;
}

CPhysicsFixture* CPhysicsFixture::Find(int32_t id) {
    auto it = Table().byId.find(id);
    return it != Table().byId.end() ? it->second.get() : nullptr;
}

bool CPhysicsFixture::Delete(int32_t id) { return Table().byId.erase(id) != 0; }

void CPhysicsFixture::ResetAll() {
    Table().byId.clear();
    Table().lastId = 0;
}

void CPhysicsFixture::SetCircleShape(float r) {
    points.clear();
    pointCapacity = 0;
    shape = PhysicsShape::Circle;
    radius = r;
}

void CPhysicsFixture::SetBoxShape(float hx, float hy) {
    points.clear();
    pointCapacity = 0;
    shape = PhysicsShape::Box;
    halfWidth = hx;
    halfHeight = hy;
}

// Both points are given at once; AddPoint refuses more of them for an edge.
void CPhysicsFixture::SetEdgeShape(float x1, float y1, float x2, float y2) {
    points = {b2Vec2(x1, y1), b2Vec2(x2, y2)};
    pointCapacity = 2;
    shape = PhysicsShape::Edge;
}

void CPhysicsFixture::SetPolygonShape() {
    points.clear();
    pointCapacity = kPolygonPoints;
    shape = PhysicsShape::Polygon;
}

void CPhysicsFixture::SetChainShape(bool loop) {
    points.clear();
    pointCapacity = kPolygonPoints;
    shape = PhysicsShape::Chain;
    chainLoop = loop;
}

// Only a missing shape and a concave polygon are reported. A ninth polygon point, or a point for a
// circle, box or edge, is refused silently.
bool CPhysicsFixture::AddPoint(float x, float y) {
    switch (shape) {
    case PhysicsShape::None:
        ReportRuntimeError("physics_fixture_add_point called without shape having been set");
        return false;
    case PhysicsShape::Polygon: {
        if (static_cast<int32_t>(points.size()) >= kPolygonPoints) return false;
        points.emplace_back(x, y);
        // Tested from the third point on, with the outline closed back to the first point, so
        // every stage of the collecting must be convex and not just the final shape.
        if (points.size() >= 3 && !IsConvex()) {
            // The refused point is dropped, so that the points already collected stay usable.
            points.pop_back();
            ReportRuntimeError("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", id);
            return false;
        }
        return true;
    }
    case PhysicsShape::Chain:
        // Integer steps of 8, 12, 18 and 27. The vector manages its own memory; this number only
        // follows along.
        if (static_cast<int32_t>(points.size()) >= pointCapacity) pointCapacity = pointCapacity * 3 / 2;
        points.emplace_back(x, y);
        return true;
    default:
        return false;
    }
}

bool CPhysicsFixture::IsConvex() const {
    return Physics_PointsConvex(points.data(), static_cast<int32_t>(points.size()));
}

bool Physics_PointsConvex(const b2Vec2* p, int32_t n) {
    if (n < 3) return true;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t k = (i + 1) % n;
        for (int32_t j = 0; j < n; ++j) {
            if (j == i || j == k) continue;
            // The cross product of the edge i-k with the line from i to j, positive when j lies on
            // the inner side. For (0,0), (1,0), (1,1) the first edge gives 1 and passes; in the
            // order (0,0), (1,1), (1,0) it gives -1 and fails.
            const float c = (p[j].y - p[i].y) * (p[k].x - p[i].x) - (p[j].x - p[i].x) * (p[k].y - p[i].y);
            if (c <= -0.00001f) return false;
        }
    }
    return true;
}

bool Physics_PolygonBuildable(const b2Vec2* points, int32_t count) {
    // The same welding, hull walk and area test as Box2D's polygon set, which would stop the
    // program where these fail.
    if (count < 3 || count > b2_maxPolygonVertices) return false;
    b2Vec2 ps[b2_maxPolygonVertices];
    int32_t n = 0;
    // Half the linear slop, squared because it is compared with a squared distance.
    const float weld = (0.5f * b2_linearSlop) * (0.5f * b2_linearSlop);
    for (int32_t i = 0; i < count; ++i) {
        if (!b2IsValid(points[i].x) || !b2IsValid(points[i].y)) return false;
        bool unique = true;
        for (int32_t j = 0; j < n; ++j)
            if (b2DistanceSquared(points[i], ps[j]) < weld) {
                unique = false;
                break;
            }
        if (unique) ps[n++] = points[i];
    }
    if (n < 3) return false;
    // The walk starts at the rightmost point, the one with the smaller y on a tie, because that
    // point is certain to be a corner of the hull.
    int32_t i0 = 0;
    float x0 = ps[0].x;
    for (int32_t i = 1; i < n; ++i) {
        const float x = ps[i].x;
        if (x > x0 || (x == x0 && ps[i].y < ps[i0].y)) {
            i0 = i;
            x0 = x;
        }
    }
    int32_t hull[b2_maxPolygonVertices];
    int32_t m = 0, ih = i0;
    for (;;) {
        // Checked before the write, so a walk that never gets back to its start ends here instead
        // of running past the array.
        if (m >= b2_maxPolygonVertices) return false;
        hull[m] = ih;
        int32_t ie = 0;
        for (int32_t j = 1; j < n; ++j) {
            // The candidate is the corner being left, which gives no direction to compare with, so
            // the next point replaces it.
            if (ie == ih) {
                ie = j;
                continue;
            }
            const b2Vec2 r = ps[ie] - ps[hull[m]];
            const b2Vec2 v = ps[j] - ps[hull[m]];
            const float c = b2Cross(r, v);
            if (c < 0.0f) ie = j;
            // Of points in one line the farthest wins, so a point in the middle of a square's side
            // is left out of the hull.
            if (c == 0.0f && v.LengthSquared() > r.LengthSquared()) ie = j;
        }
        ++m;
        ih = ie;
        if (ie == i0) break;
    }
    if (m < 3) return false;
    const b2Vec2 s = ps[hull[0]];
    float area = 0.0f;
    // Sums triangles fanned from the first corner. For a unit square the four rounds add 0, 0.5,
    // 0.5 and 0; the first and last are flat because one of their sides has no length.
    for (int32_t i = 0; i < m; ++i) {
        const b2Vec2 e1 = ps[hull[i]] - s;
        const b2Vec2 e2 = (i + 1 < m ? ps[hull[i + 1]] : ps[hull[0]]) - s;
        area += 0.5f * b2Cross(e1, e2);
    }
    return area > b2_epsilon;
}
