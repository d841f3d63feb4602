// Instance tracks: the instances a sequence places, made when it starts (or swapped in by game
// code), driven by the track's evaluated values while the head lies in their key, and let go or
// destroyed when the sequence finishes, pauses or is freed.
#pragma once

#include <cstdint>

#include "Files/Base/Maths.h"

class Sequence;
class SequenceEvalNode;
class SequenceInstance;
class SequenceTrack;
struct CLayerSequenceElement;

// Object OBJECT (-3: every object) of the channels under FIRST is replaced by REPLACEMENT (an
// instance id above 9999, else an object index); channels that do not match get their instance
// made, on layer LAYERID (-1: at depth 0). At the start OBJECT and REPLACEMENT are -1.
void SequenceInstance_CreateInstances(SequenceInstance* instance, SequenceTrack* first, int32_t object,
                                      int32_t replacement, int32_t layerId);
// Owned instances are destroyed, the others let go; every binding loses its instance.
void SequenceInstance_DestroyInstances(SequenceInstance* instance);
// The instances stop being driven; the bindings stay.
void SequenceInstance_ReleaseInstances(SequenceInstance* instance);
void InstanceTrack_Evaluate(const CLayerSequenceElement* element, const Sequence* sequence, SequenceInstance* instance,
                            SequenceEvalNode* node, const Matrix44& world, SequenceTrack* track, float head);
