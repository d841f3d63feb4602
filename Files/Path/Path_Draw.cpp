// The outline of a path, as the drawing of paths shows it.
#include <algorithm>
#include <cmath>

#include "Files/Graphics/Graphics_Support.h"
#include "Files/Path/Path_Class.h"

namespace {
// A path drawn in more pieces than this (one every four pixels of a path over 260,000 long) looks
// no different, and its points would take memory without bound.
constexpr float kMostDrawnSegments = 65536.0f;
}  // namespace

std::vector<PathComputedPoint> CPath::DrawPoints(float x, float y, bool absolute) const {
    std::vector<PathComputedPoint> out;
    const float segments = std::min(std::nearbyint(m_length * 0.25f), kMostDrawnSegments);
    if (!(segments >= 1.0f)) return out;
    float sx, sy, ss;
    GetPosition(0.0f, &sx, &sy, &ss);
    const float dx = absolute ? x : x - sx, dy = absolute ? y : y - sy;
    const auto n = static_cast<int32_t>(segments);
    // Every vertex is placed at k / n of the way, so the last lies on the path's end (for a
    // closed path, back on its start) rather than one step short of it.
    for (int32_t k = 0; k <= n; ++k) {
        float px, py, speed;
        GetPosition(static_cast<float>(k) / segments, &px, &py, &speed);
        out.push_back(PathComputedPoint{px + dx, py + dy, speed, 0.0f});
    }
    return out;
}

void CPath::Draw(float x, float y, bool absolute) const {
    const std::vector<PathComputedPoint> points = DrawPoints(x, y, absolute);
    for (size_t k = 1; k < points.size(); ++k)
        Graphics_DrawLine(points[k - 1].x, points[k - 1].y, points[k].x, points[k].y);
}
