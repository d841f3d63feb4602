// Playing a sequence: the head's advance and its loop modes, and the evaluation of a track tree
// at the head into the tree of evaluation nodes that drawing and the instance tracks read.
#pragma once

#include <cstdint>

#include "Files/Base/Maths.h"

class CManagedObject;
class Sequence;
class SequenceEvalNode;
class SequenceInstance;
class SequenceTrack;
struct CLayerSequenceElement;

struct LoopResult {
    bool finished = false;
    bool wrapped = false;
};
// Brings HEAD back inside the sequence by its loop mode (once, loop, ping-pong); a ping-pong
// bounce turns DIRECTION round.
LoopResult Sequence_ApplyLoopMode(const Sequence* sequence, float& head, float& direction);
// The head brought inside a sequence of LENGTH by MODE, as nested and sprite sequences play:
// clamped, wrapped or reflected; DIRECTION (may be null) takes the direction of a reflection.
float Sequence_PlaceHead(int32_t mode, float length, float head, float* direction);

// matrix = matrix x T(-origin) x S(scale) x R(rotation) x T(x, y); no origin step for (0, 0).
void SequenceEvalNode_BuildLocalMatrix(Matrix44& matrix, float x, float y, float scaleX, float scaleY, float rotation,
                                       float xOrigin, float yOrigin);

// The node at *SLOT, or a new one linked there under OWNER (the sequence instance, or the parent
// node); *SLOT then moves on to the node's next link.
SequenceEvalNode* SequenceEvalNode_GetOrCreate(CManagedObject* owner, SequenceEvalNode**& slot);

struct TrackEvalContext {
    CLayerSequenceElement* element;  // may be null
    Sequence* sequence;              // the sequence whose tracks are walked
    SequenceInstance* instance;
};
// Evaluates the track list from FIRST into the node list at SLOT. WORLD is the incoming world
// matrix; it is changed while each track is visited and restored after it.
void Sequence_EvaluateTracks(const TrackEvalContext& context, SequenceEvalNode** slot, CManagedObject* owner,
                             Matrix44& world, SequenceTrack* parentTrack, SequenceTrack* first, float head,
                             float previousHead, float direction, bool force);
