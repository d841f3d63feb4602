// The world polygons of a posed skeleton's bounding-box attachments, their overall box, and point
// and segment tests against them.
#pragma once

#include <vector>

#include "Files/Sprite/Skeleton/Skeleton_Pose.h"

namespace skel {

struct SkeletonBounds {
    std::vector<const Attachment*> boxes;
    std::vector<std::vector<float>> polygons;  // x, y pairs in world space, one per box
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
};

// From the bounding boxes shown by slots whose bones are active (world transforms worked out).
void UpdateBounds(SkeletonBounds& bounds, const Skeleton& sk);
// The first box whose polygon holds the point (even-odd rule), or null.
const Attachment* BoundsContainsPoint(const SkeletonBounds& bounds, float x, float y);
// The first box an edge of which the segment crosses, or null.
const Attachment* BoundsIntersectsSegment(const SkeletonBounds& bounds, float x1, float y1, float x2, float y2);

}  // namespace skel
