// The pending instance lists applied between the phases of a frame: activations, object changes,
// depth changes and particle depth changes wait here while events walk the world, and are
// applied at the fixed points of the frame, of the room drawing and of a room's start and end.
// Main thread only.
#pragma once

#include <cstdint>

// Applies every pending activation, object change, depth change and particle depth change.
void UpdateActiveLists();
// Particle systems whose depth changed (part_system_depth) move to their new layers here.
void Run_ApplyParticleDepthChanges();
// Empties the object-change and depth-change lists without applying them.
void Run_ClearPendingLists();
// Applies the pending activations at once.
void Run_ActivateNow();

// Applies and empties the pending depth list: an instance alone on an automatic layer takes its
// layer along for a small change, any other moves to the automatic layer of its new depth.
void Instance_ApplyDepthChanges();
// Applies and empties the pending object-change list; returns how many entries it had.
int32_t Instance_ApplyObjectChanges();
