// Touch gestures: the ten pointer devices sampled into touch records once per frame, the
// recognisers that turn them into taps, drags, flicks, pinches and rotations, and the Gesture
// events that carry them to game code. Main thread only.
#pragma once

#include <cstdint>

// The gesture pass, at the start of the mouse phase.
void Gesture_Process();
// Deletes every recogniser and queued event (end of the game); touch records stay.
void Gesture_Reset();
// The settings back to their defaults (start of a run).
void Gesture_ResetSettings();
// Registers the gesture_* built-ins.
void Gesture_RegisterBuiltins();
