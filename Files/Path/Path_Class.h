// A path: control points, each a position and a speed, turned into a polyline of computed points
// (straight, or smoothed by quadratic curves) that instances follow and that can be measured and
// sampled at any fraction of its length.
#pragma once

#include <cstdint>
#include <vector>

struct PathControlPoint {
    float x, y, speed;  // speed in percent of the follower's path speed
};

struct PathComputedPoint {
    float x, y, speed;
    float distance;  // length of the polyline from the first computed point to this one
};

constexpr int32_t PATH_KIND_STRAIGHT = 0;
constexpr int32_t PATH_KIND_SMOOTH = 1;
constexpr int32_t PATH_MAX_PRECISION = 8;

class CPath {
public:
    // Every change of points or settings recomputes the polyline unless said otherwise.
    void SetKind(int32_t kind);
    void SetClosed(bool closed);
    void SetPrecision(int32_t precision);  // clamped to 0..8
    int32_t AddPoint(float x, float y, float speed);
    // Nothing unless 0 <= index <= count.
    void InsertPoint(int32_t index, float x, float y, float speed);
    void ChangePoint(int32_t index, float x, float y, float speed);
    void DeletePoint(int32_t index);
    // Drops every point; settings stay; no recomputation is needed for an empty path.
    void Clear();
    void Assign(const CPath& other);
    void Append(const CPath* other);
    void Reverse();
    void Shift(float dx, float dy);
    void Mirror();
    void Flip();
    void Rotate(float degrees);
    void Rescale(float xscale, float yscale);
    // Middle of the control points' bounding box; (0, 0) without points.
    void GetCentre(float* cx, float* cy) const;
    // The point at fraction t of the length (clamped to 0..1); (0, 0, 100) for an empty path.
    void GetPosition(float t, float* x, float* y, float* speed) const;
    float GetX(float t) const;
    float GetY(float t) const;
    float GetSpeed(float t) const;
    void Compute();
    // The vertices of the path's outline as drawn: one every 4 units or so (the length / 4
    // rounded, halves to even, gives the segments), from its start to its very end; none for a
    // path shorter than 2. Moved so that the outline starts at (x, y), or by (x, y) when absolute.
    std::vector<PathComputedPoint> DrawPoints(float x, float y, bool absolute) const;
    // Draws the outline as lines in the draw colour.
    void Draw(float x, float y, bool absolute) const;

    float Length() const { return m_length; }
    int32_t Kind() const { return m_kind; }
    bool Closed() const { return m_closed; }
    int32_t Precision() const { return m_precision; }
    int32_t ControlCount() const { return static_cast<int32_t>(m_control.size()); }
    const std::vector<PathControlPoint>& ControlPoints() const { return m_control; }
    const std::vector<PathComputedPoint>& ComputedPoints() const { return m_computed; }

    // For the chunk reader: settings as the file holds them (kind and precision unchecked but for
    // the precision's range), then the points; the caller recomputes.
    void LoadSettings(int32_t kind, bool closed, int32_t precision);
    void SetControlPoints(std::vector<PathControlPoint> points) { m_control = std::move(points); }

private:
    void AddComputed(float x, float y, float speed);
    void Subdivide(int32_t depth, const PathControlPoint& a, const PathControlPoint& b, const PathControlPoint& c);
    // Applies f to every point relative to the centre, then recomputes.
    template <class F>
    void AboutCentre(F&& f);

    std::vector<PathControlPoint> m_control;
    std::vector<PathComputedPoint> m_computed;
    int32_t m_kind = PATH_KIND_STRAIGHT;
    bool m_closed = true;
    int32_t m_precision = 4;
    float m_length = 0.0f;
};
