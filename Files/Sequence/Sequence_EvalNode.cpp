/*
 * Keeps what a track evaluated to in a garbage-collected tree node. ResetValues puts the values
 * back to defaults, writers change them, and RebuildMatrix folds position, scale, rotation and
 * origin into the matrix, which does not follow those values until that call. Links between nodes
 * are references that Mark queues and AddChild reports to the collector, so deleting a node
 * deletes no other. The text effects record is different: its node owns it and deletes it.
 */
#include "Files/Sequence/Sequence_EvalNode.h"

#include <cmath>
#include <new>

#include "Files/Code/Values/Code_GC.h"
#include "Files/Sequence/Sequence_Class.h"
#include "Files/Sequence/Sequence_Track.h"

void EvalTransform_Build(Matrix44& out, float x, float y, float scaleX, float scaleY, float rotation, float xOrigin,
                         float yOrigin) {
    // T(-origin) x S x R x T(position) written out: the product of the four is needed for every
    // evaluated track, and only eight of its elements are not fixed.
    float s = 0, c = 1;
    if (rotation != 0) {
        const float angle = rotation * kDegreesToRadians;
        s = std::sin(angle);
        c = std::cos(angle);
    }
    out = Matrix44{};
    out.m[0][0] = scaleX * c;
    out.m[0][1] = s != 0 ? -scaleX * s : 0.0f;  // no -0 for an unturned matrix
    out.m[1][0] = s != 0 ? scaleY * s : 0.0f;
    out.m[1][1] = scaleY * c;
    out.m[2][2] = 1;
    // The origin is scaled and turned before the position is added, so the origin point lands on
    // (x, y): with xOrigin 10, scaleX 2, x 100 and no rotation this gives 80, and 10 * 2 + 80 is
    // 100 again.
    out.m[3][0] = -xOrigin * out.m[0][0] - yOrigin * out.m[1][0] + x;
    out.m[3][1] = -xOrigin * out.m[0][1] - yOrigin * out.m[1][1] + y;
    out.m[3][3] = 1;
}

SequenceEvalNode::SequenceEvalNode(SequenceEvalNode* parentNode) : CManagedObject(0, VALUE_UNSET) {
    ManagedObject_Register(this, OBJECT_KIND_TRACK_NODE);
    ResetValues();
    SequenceEvalNode_RegisterProperties(this);
    parent = parentNode;
}

SequenceEvalNode::~SequenceEvalNode() { delete textEffects; }

void SequenceEvalNode::ResetValues() {
    matrix = Matrix44{};
    lastHeadPosition = -1.0f;
    overrideFlags = 0;
    onceKinds = setKinds = 0;
    posx = posy = rotation = 0;
    scalex = scaley = 1;
    for (int i = 0; i < 4; ++i) {
        colorMultiply[i] = 1;
        colorAdd[i] = 0;
    }
    xorigin = yorigin = 0;
    gain = pitch = 1;
    falloff = 0;
    imageindex = 0;
    imagespeed = 1;
    imageTime = 0;
    // The old record goes away here, so a pointer from TextEffects() must not be kept across a
    // reset. A failed allocation leaves null, which TextEffects() makes good on first use.
    delete textEffects;
    textEffects = new (std::nothrow) SequenceTextEffects();
}

SequenceTextEffects* SequenceEvalNode::TextEffects() {
    if (textEffects == nullptr) textEffects = new SequenceTextEffects();
    return textEffects;
}

void SequenceEvalNode::RebuildMatrix() { EvalTransform_Build(matrix, posx, posy, scalex, scaley, rotation, xorigin, yorigin); }

int32_t SequenceEvalNode::TrackType() const { return track != nullptr ? track->type : 0; }

void SequenceEvalNode::AddChild(SequenceEvalNode* child) {
    // Cleared first because the child becomes the tail, where the walks over siblings stop.
    child->nextSibling = nullptr;
    if (activeTracks == nullptr) {
        activeTracks = child;
    } else {
        SequenceEvalNode* last = activeTracks;
        while (last->nextSibling != nullptr) last = last->nextSibling;
        last->nextSibling = child;
        GC_WriteBarrier(last, child);
    }
    child->parent = this;
    GC_WriteBarrier(this, child);
    GC_WriteBarrier(child, this);
}

bool SequenceEvalNode::Mark(uint32_t* liveBits, int liveBitCount) {
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    if (track != nullptr) GC_QueueForMark(track, false);
    // The sequence reference counts only on a nested sequence track; on other tracks it keeps
    // nothing alive.
    if (sequence != nullptr && TrackType() == TRACK_SEQUENCE) GC_QueueForMark(sequence, false);
    if (nextSibling != nullptr) GC_QueueForMark(nextSibling, false);
    if (parent != nullptr) GC_QueueForMark(parent, false);
    if (activeTracks != nullptr) GC_QueueForMark(activeTracks, false);
    return true;
}

void SequenceEvalNode::Free(bool keepMap) {
    // The base part runs first, since nothing may touch the object after the delete.
    CManagedObject::Free(keepMap);
    delete this;
}

void SequenceEvalNode::FreeDeferred(bool keepMap, DecRefList* list) {
    CManagedObject::FreeDeferred(keepMap, list);
    delete this;
}
