// Posing a skeleton from an animation's bone timelines at a time, with a strength for mixing.
#pragma once

#include "Files/Sprite/Skeleton/Skeleton_Data.h"
#include "Files/Sprite/Skeleton/Skeleton_Pose.h"

namespace skel {

// The value of `channel` (0 or 1) of a timeline at `time`. False before its first key, where the
// timeline has nothing to say. `fractionCurves`: Bezier controls are fractions of the step.
bool SampleTimeline(const Timeline& t, float time, int channel, bool fractionCurves, float& value);

// Moves the bones `alpha` of the way (0..1) from their current pose to the animation's pose at
// `time` (wrapped into the animation when looping). Keys hold offsets from the set-up pose
// (rotation, translation, shear) or factors of it (scale). Rotations mix the short way round.
// Slot colours mix the same way; attachment and draw order keys switch outright, and only when
// `switches` is set (an animation fading out leaves them to the one fading in).
void ApplyAnimation(Skeleton& sk, const Animation& anim, float time, bool loop, float alpha, bool switches = true);
// Moves the bone values and slot colours that `from` keys and `to` does not `alpha` of the way
// back to the set-up pose: what an animation fading out leaves behind returns to rest.
void FadeToSetup(Skeleton& sk, const Animation& from, const Animation& to, float alpha);

}  // namespace skel
