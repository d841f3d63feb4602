/*
 * Edits a path's control points and settings, builds the polyline from them and samples it by
 * fraction of its length. Edits end in Compute, which rebuilds the computed points, their running
 * distances and the total length from nothing; sampling reads only those results. Clear empties
 * both lists itself, and LoadSettings leaves the polyline stale until the caller computes it. The
 * transforms about the centre share one helper that measures the centre, applies a function to
 * each point and recomputes.
 */
#include "Files/Path/Path_Class.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kDegToRad = 3.1415927f / 180.0f;

// Speed is averaged along with the position, so it changes gradually along a smoothed path.
PathControlPoint Mid(const PathControlPoint& a, const PathControlPoint& b) {
    return {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f, (a.speed + b.speed) / 2.0f};
}

float SquaredDistance(const PathControlPoint& a, const PathControlPoint& b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

}  // namespace

void CPath::SetKind(int32_t kind) {
    // As unsigned, a negative kind becomes a huge number, so one comparison turns away both -1 and
    // 2.
    m_kind = static_cast<uint32_t>(kind) <= 1u ? kind : PATH_KIND_STRAIGHT;
    Compute();
}

void CPath::SetClosed(bool closed) {
    m_closed = closed;
    Compute();
}

void CPath::SetPrecision(int32_t precision) {
    m_precision = std::clamp(precision, 0, PATH_MAX_PRECISION);
    Compute();
}

void CPath::LoadSettings(int32_t kind, bool closed, int32_t precision) {
    // Stored even if it is neither 0 nor 1; Compute treats whatever is not PATH_KIND_SMOOTH as
    // straight.
    m_kind = kind;
    m_closed = closed;
    // The file's value is not range-checked by its writer; deeper recursion than 8 would only
    // cost time, a negative depth would never reach the end of the recursion by depth.
    m_precision = std::clamp(precision, 0, PATH_MAX_PRECISION);
}

int32_t CPath::AddPoint(float x, float y, float speed) {
    // The count before the insertion is the index the new point will have.
    const int32_t index = ControlCount();
    InsertPoint(index, x, y, speed);
    return index;
}

void CPath::InsertPoint(int32_t index, float x, float y, float speed) {
    // An index equal to the count is allowed and appends; changing and deleting need an existing
    // point.
    if (index < 0 || index > ControlCount()) return;
    m_control.insert(m_control.begin() + index, PathControlPoint{x, y, speed});
    Compute();
}

void CPath::ChangePoint(int32_t index, float x, float y, float speed) {
    if (index < 0 || index >= ControlCount()) return;
    m_control[static_cast<size_t>(index)] = PathControlPoint{x, y, speed};
    Compute();
}

void CPath::DeletePoint(int32_t index) {
    if (index < 0 || index >= ControlCount()) return;
    m_control.erase(m_control.begin() + index);
    Compute();
}

void CPath::Clear() {
    m_control.clear();
    m_control.shrink_to_fit();
    m_computed.clear();
    m_computed.shrink_to_fit();
    m_length = 0.0f;
}

void CPath::Assign(const CPath& other) {
    if (&other == this) return;
    m_kind = other.m_kind;
    m_closed = other.m_closed;
    m_precision = other.m_precision;
    m_control = other.m_control;
    // The polyline is rebuilt here, not copied, so it fits the copied points even if the other
    // path's own was stale.
    Compute();
}

void CPath::Append(const CPath* other) {
    // Only the points are taken over; kind, closing and precision stay those of this path.
    if (other == nullptr || other->m_control.empty()) return;
    // A copy first: appending a path to itself doubles its list once.
    const std::vector<PathControlPoint> added = other->m_control;
    m_control.insert(m_control.end(), added.begin(), added.end());
    Compute();
}

void CPath::Reverse() {
    if (m_control.size() < 2) return;
    std::reverse(m_control.begin(), m_control.end());
    Compute();
}

void CPath::Shift(float dx, float dy) {
    for (PathControlPoint& p : m_control) {
        p.x += dx;
        p.y += dy;
    }
    Compute();
}

// The middle of the extent, not the mean of the points: x values 0, 0 and 10 give 5.
void CPath::GetCentre(float* cx, float* cy) const {
    if (m_control.empty()) {
        *cx = 0.0f;
        *cy = 0.0f;
        return;
    }
    float minX = 1e8f, maxX = -1e8f, minY = 1e8f, maxY = -1e8f;
    for (const PathControlPoint& p : m_control) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    *cx = (minX + maxX) / 2.0f;
    *cy = (minY + maxY) / 2.0f;
}

template <class F>
void CPath::AboutCentre(F&& f) {
    float cx = 0.0f, cy = 0.0f;
    // Measured once before the loop, because moving points would shift the bounding box under the
    // ones still to come. Speeds are left alone.
    GetCentre(&cx, &cy);
    for (PathControlPoint& p : m_control) {
        float x = p.x - cx, y = p.y - cy;
        f(x, y);
        p.x = x + cx;
        p.y = y + cy;
    }
    Compute();
}

void CPath::Mirror() {
    AboutCentre([](float& x, float&) { x = -x; });
}

void CPath::Flip() {
    AboutCentre([](float&, float& y) { y = -y; });
}

// With y growing downwards, positive degrees turn counterclockwise: offset (1, 0) turned by 90
// becomes (0, -1). The centre is measured anew on each call, so turning by an angle and back can
// leave an uneven path shifted.
void CPath::Rotate(float degrees) {
    const float r = degrees * kDegToRad;
    const float c = std::cos(r), s = std::sin(r);
    AboutCentre([c, s](float& x, float& y) {
        // Both results are worked out before x is written, since ny needs the old x.
        const float nx = c * x + s * y;
        const float ny = c * y - s * x;
        x = nx;
        y = ny;
    });
}

// A negative factor also mirrors that axis, and 0 flattens the path onto its centre line.
void CPath::Rescale(float xscale, float yscale) {
    AboutCentre([xscale, yscale](float& x, float& y) {
        x *= xscale;
        y *= yscale;
    });
}

void CPath::AddComputed(float x, float y, float speed) { m_computed.push_back(PathComputedPoint{x, y, speed, 0.0f}); }

// Adds the inner points of the quadratic curve from a to c with control point b, in path order:
// first half, middle, second half. The ends are left to the caller. Depth d gives at most 2^d - 1
// points, so 15 at precision 4.
void CPath::Subdivide(int32_t depth, const PathControlPoint& a, const PathControlPoint& b, const PathControlPoint& c) {
    if (depth <= 0) return;
    // The curve's point at its half: (0, 0), (10, 0), (10, 10) give (7.5, 2.5). It splits the
    // curve into two of the same form, with the edge midpoints as their control points.
    const PathControlPoint m{(a.x + 2.0f * b.x + c.x) / 4.0f, (a.y + 2.0f * b.y + c.y) / 4.0f,
                             (a.speed + 2.0f * b.speed + c.speed) / 4.0f};
    // A half is split further only while b is more than 4 units from that end.
    if (SquaredDistance(b, a) > 16.0f) Subdivide(depth - 1, a, Mid(a, b), m);
    AddComputed(m.x, m.y, m.speed);
    if (SquaredDistance(b, c) > 16.0f) Subdivide(depth - 1, m, Mid(b, c), c);
}

void CPath::Compute() {
    m_computed.clear();
    const size_t n = m_control.size();
    if (n > 0 && m_kind != PATH_KIND_SMOOTH) {
        for (const PathControlPoint& p : m_control) AddComputed(p.x, p.y, p.speed);
        if (m_closed) AddComputed(m_control[0].x, m_control[0].y, m_control[0].speed);
    } else if (n > 0) {
        if (!m_closed) AddComputed(m_control[0].x, m_control[0].y, m_control[0].speed);
        // Each segment bends round one control point, from edge midpoint to edge midpoint, so
        // neighbours meet in a common direction. A closed path has one per point; an open one
        // leaves out its two ends. The test for n >= 2 keeps the unsigned subtraction from
        // wrapping at a single point.
        const size_t segments = m_closed ? n : (n >= 2 ? n - 2 : 0);
        for (size_t i = 0; i < segments; ++i) {
            // The remainder matters only when closed: with three points the last segment uses 2, 0
            // and 1.
            const PathControlPoint& p = m_control[i % n];
            const PathControlPoint& q = m_control[(i + 1) % n];
            const PathControlPoint& r = m_control[(i + 2) % n];
            const PathControlPoint start = Mid(p, q);
            // At depth 0 a segment adds none of its inner points; a closed path then runs
            // through the segments' ends (the edge midpoints) so that it still closes on a point
            // of its own.
            if (m_closed && m_precision <= 0) AddComputed(start.x, start.y, start.speed);
            Subdivide(m_precision, start, q, Mid(q, r));
        }
        if (m_closed) {
            // There is a first point here: each segment of a closed path adds its start at depth 0
            // and at least its middle otherwise.
            const PathComputedPoint first = m_computed[0];
            AddComputed(first.x, first.y, first.speed);
        } else {
            AddComputed(m_control[n - 1].x, m_control[n - 1].y, m_control[n - 1].speed);
        }
    }
    float distance = 0.0f;
    for (size_t i = 0; i < m_computed.size(); ++i) {
        if (i > 0) {
            const float dx = m_computed[i].x - m_computed[i - 1].x;
            const float dy = m_computed[i].y - m_computed[i - 1].y;
            distance += std::sqrt(dx * dx + dy * dy);
        }
        // Running sum, so distances never decrease: (0, 0), (3, 4), (3, 10) get 0, 5 and 11.
        m_computed[i].distance = distance;
    }
    m_length = m_computed.empty() ? 0.0f : distance;
}

void CPath::GetPosition(float t, float* x, float* y, float* speed) const {
    *x = 0.0f;
    *y = 0.0f;
    *speed = 100.0f;
    const size_t count = m_computed.size();
    if (count == 0) return;
    auto take = [&](const PathComputedPoint& p) {
        *x = p.x;
        *y = p.y;
        *speed = p.speed;
    };
    if (count == 1 || m_length == 0.0f) return take(m_computed[0]);
    if (!(t > 0.0f)) return take(m_computed[0]);  // NaN goes to the start too
    if (t >= 1.0f) return take(m_computed[count - 1]);
    const float d = m_length * t;
    // The last segment is the default, so the search need not test it. With distances 0, 5 and 11,
    // t = 0.5 gives d = 5.5, segment 1 and the point 0.5 units into it.
    size_t a = count - 2;
    for (size_t i = 0; i + 2 < count; ++i) {
        if (d < m_computed[i + 1].distance) {
            a = i;
            break;
        }
    }
    const PathComputedPoint& p = m_computed[a];
    const PathComputedPoint& q = m_computed[a + 1];
    const float s = q.distance - p.distance;
    // Coinciding neighbours make a segment of length 0, which must not be divided by.
    if (s == 0.0f) return take(p);
    const float f = (d - p.distance) / s;
    *x = p.x + (q.x - p.x) * f;
    *y = p.y + (q.y - p.y) * f;
    *speed = p.speed + (q.speed - p.speed) * f;
}

// Each of these getters runs the whole search; call GetPosition when more than one value is
// needed.
float CPath::GetX(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return x;
}

float CPath::GetY(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return y;
}

float CPath::GetSpeed(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return s;
}
