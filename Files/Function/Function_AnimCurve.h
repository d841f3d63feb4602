// The animation-curve built-ins: find, create, test and destroy curves, pick channels, make
// channels and points, and evaluate a channel.
#pragma once

class AnimationCurve;
struct RValue;

// A curve argument: an AnimationCurve struct as it is (another struct gives null), else an
// animation-curve reference checked against the curve table.
AnimationCurve* Arg_GetAnimCurve(int argc, RValue* args, int index);

void Function_AnimCurve_Register();
