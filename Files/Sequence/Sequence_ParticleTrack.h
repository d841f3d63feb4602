// Particle tracks: while the head lies in a key, the track shows a particle system made from the
// key's system asset. Drawing makes the system (and destroys it when the key changes); evaluation
// places it at the track's world matrix, bursts its burst emitters again when the sequence
// wraps, and steps it once.
#pragma once

#include <cstdint>

#include "Files/Base/Maths.h"

class Sequence;
class SequenceEvalNode;
class SequenceInstance;
class SequenceTrack;
struct CLayerSequenceElement;

void ParticleTrack_Evaluate(const Sequence* sequence, SequenceInstance* instance, SequenceEvalNode* node,
                            const Matrix44& world, SequenceTrack* track, float head);
// Draws the track's system under the current world matrix, making or replacing it as the key at
// HEAD asks; COLOUR and ALPHA are the element's tint applied to the node's colours.
void ParticleTrack_Draw(const CLayerSequenceElement* element, SequenceEvalNode* node, SequenceTrack* track, float head,
                        const Sequence* sequence);
// Destroys every system the instance's particle tracks made and forgets what they drew.
void SequenceInstance_FreeParticleSystems(SequenceInstance* instance);
