// Constraints that move bones after their local pose: IK (one bone turned toward a target, or a
// parent and child bent to reach it), transform (bones drawn toward another bone's transform) and
// path (bones placed along a path attachment). Each is applied in its place in the skeleton's
// update order (UpdateWorldTransform) and leaves its bones' world and applied transforms set.
#pragma once

#include "Files/Sprite/Skeleton/Skeleton_Pose.h"

namespace skel {

void ApplyIkConstraint(Skeleton& sk, const IkConstraint& c);
void ApplyTransformConstraint(Skeleton& sk, const TransformConstraint& c);
void ApplyPathConstraint(Skeleton& sk, const PathConstraint& c);

// One bone turned `alpha` of the way toward pointing at the target; with `compress` or `stretch`
// its x scale changes too so that its length reaches the target (`uniform`: y scale with it).
void SolveIk1(Skeleton& sk, Bone& bone, float targetX, float targetY, bool compress, bool stretch, bool uniform,
              float alpha);
// A parent and child bent so the child's tip reaches the target: `bendDirection` +1 or -1 chooses
// the side of the bend; `softness` eases the last stretch of reach; `stretch` lengthens the parent
// when the target is out of reach.
void SolveIk2(Skeleton& sk, Bone& parent, Bone& child, float targetX, float targetY, int bendDirection, bool stretch,
              bool uniform, float softness, float alpha);

}  // namespace skel
