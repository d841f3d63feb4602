/*
 * Collects the world-space polygons of a skeleton's bounding box attachments and tests points and
 * line segments against them. UpdateBounds rebuilds the lists from the current pose, so it has to
 * run again after the pose changes. The queries walk the polygons in slot order and answer with
 * the attachment of the first hit.
 */
#include "Files/Sprite/Skeleton/Skeleton_Bounds.h"

#include <algorithm>

namespace skel {

namespace {

bool PolygonHolds(const std::vector<float>& p, float x, float y) {
    bool inside = false;
    size_t n = p.size() / 2;
    // j trails i by one and starts at the last point, which covers the closing edge.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        float xi = p[i * 2], yi = p[i * 2 + 1], xj = p[j * 2], yj = p[j * 2 + 1];
        // Counts the edges crossed by a ray toward larger x; an odd count means inside. Level
        // edges fail the first test, so yj - yi is never zero in the division.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

float Cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

bool SegmentsCross(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4) {
    // d1 and d2 tell on which side of the first segment the ends of the second lie, and d3 and d4
    // the reverse; a zero means the end lies on the line.
    float d1 = Cross(x2 - x1, y2 - y1, x3 - x1, y3 - y1), d2 = Cross(x2 - x1, y2 - y1, x4 - x1, y4 - y1);
    float d3 = Cross(x4 - x3, y4 - y3, x1 - x3, y1 - y3), d4 = Cross(x4 - x3, y4 - y3, x2 - x3, y2 - y3);
    return ((d1 > 0) != (d2 > 0) || d1 == 0 || d2 == 0) && ((d3 > 0) != (d4 > 0) || d3 == 0 || d4 == 0) &&
           !(d1 == 0 && d2 == 0);  // collinear segments: left to the neighbouring edges
}

}  // namespace

void UpdateBounds(SkeletonBounds& bounds, const Skeleton& sk) {
    bounds.boxes.clear();
    bounds.polygons.clear();
    bool any = false;
    for (const Slot& slot : sk.slots) {
        const Attachment* a = slot.attachment;
        if (a == nullptr || a->kind != AttachmentKind::BoundingBox || a->vertexCount < 3) continue;
        if (!sk.bones[slot.bone].active) continue;
        std::vector<float> poly(size_t(a->vertexCount) * 2);
        VertexWorldVertices(*a, sk, slot, poly.data());
        for (size_t i = 0; i < poly.size(); i += 2) {
            // The first point seeds the extents, so no old or default value widens them.
            if (!any) bounds.minX = bounds.maxX = poly[i], bounds.minY = bounds.maxY = poly[i + 1], any = true;
            bounds.minX = std::min(bounds.minX, poly[i]), bounds.maxX = std::max(bounds.maxX, poly[i]);
            bounds.minY = std::min(bounds.minY, poly[i + 1]), bounds.maxY = std::max(bounds.maxY, poly[i + 1]);
        }
        // boxes and polygons grow together: index i in one belongs to index i in the other, which
        // the queries rely on.
        bounds.boxes.push_back(a);
        bounds.polygons.push_back(std::move(poly));
    }
    if (!any) bounds.minX = bounds.minY = bounds.maxX = bounds.maxY = 0;
}

const Attachment* BoundsContainsPoint(const SkeletonBounds& bounds, float x, float y) {
    for (size_t i = 0; i < bounds.polygons.size(); ++i)
        if (PolygonHolds(bounds.polygons[i], x, y)) return bounds.boxes[i];
    return nullptr;
}

// Only edges are tested, so a segment wholly inside a polygon is no hit.
const Attachment* BoundsIntersectsSegment(const SkeletonBounds& bounds, float x1, float y1, float x2, float y2) {
    for (size_t i = 0; i < bounds.polygons.size(); ++i) {
        const std::vector<float>& p = bounds.polygons[i];
        size_t n = p.size() / 2;
        for (size_t k = 0, j = n - 1; k < n; j = k++)
            if (SegmentsCross(x1, y1, x2, y2, p[j * 2], p[j * 2 + 1], p[k * 2], p[k * 2 + 1])) return bounds.boxes[i];
    }
    return nullptr;
}

}  // namespace skel
