// What one track of a playing sequence instance evaluates to at the head position: its transform,
// colours, audio values, image values, the value that belongs to its track type and the text
// effects of a text track. Nodes form a tree that mirrors the track tree; parameter tracks write
// into their parent track's node and drawing, instances, audio and text read it afterwards.
#pragma once

#include <cstdint>

#include "Files/Base/Maths.h"
#include "Files/Code/Values/Code_Object.h"

class Sequence;
class SequenceTrack;

struct SequenceTextEffects {
    bool effectsEnabled = false;
    float thickness = 0;
    uint32_t coreColour = 0xFFFFFFFFu;
    float coreAlpha = 1;
    bool glowEnabled = false;
    float glowStart = 0;
    float glowEnd = 32;
    uint32_t glowColour = 0xFFFFFFFFu;
    float glowAlpha = 1;
    bool outlineEnabled = false;
    float outlineDist = 1;
    uint32_t outlineColour = 0xFFFFFFFFu;
    float outlineAlpha = 1;
    bool dropShadowEnabled = false;
    float shadowSoftness = 0;
    float shadowOffsetX = 0;
    float shadowOffsetY = 0;
    uint32_t shadowColour = 0xFF000000u;
    float shadowAlpha = 1;
};

enum SequenceNodeOverride : uint8_t {
    NODE_OVERRIDE_XORIGIN = 0x1,
    NODE_OVERRIDE_YORIGIN = 0x2,
    NODE_OVERRIDE_IMAGE_SPEED = 0x4,
    NODE_OVERRIDE_IMAGE_INDEX = 0x8,
};

class SequenceEvalNode : public CManagedObject {
public:
    explicit SequenceEvalNode(SequenceEvalNode* parentNode = nullptr);
    ~SequenceEvalNode() override;
    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;

    void ResetValues();
    // The text effects record, made now when it could not be made with the node.
    SequenceTextEffects* TextEffects();
    // The matrix rebuilt from the transform values.
    void RebuildMatrix();
    void MarkKind(int32_t kind) {
        if (kind >= 0 && kind < 64) setKinds |= uint64_t{1} << kind;
    }
    bool HasKind(int32_t kind) const { return kind >= 0 && kind < 64 && ((setKinds >> kind) & 1u) != 0; }
    int32_t TrackType() const;
    // Appends CHILD at the end of the children.
    void AddChild(SequenceEvalNode* child);

    SequenceTrack* track = nullptr;
    Matrix44 matrix{};
    float lastHeadPosition = -1.0f;
    uint8_t overrideFlags = 0;
    uint64_t onceKinds = 0;
    uint64_t setKinds = 0;
    float posx = 0, posy = 0;
    float rotation = 0;
    float scalex = 1, scaley = 1;
    float colorMultiply[4] = {1, 1, 1, 1};
    float colorAdd[4] = {0, 0, 0, 0};
    float xorigin = 0, yorigin = 0;
    float gain = 1, pitch = 1, falloff = 0;
    float imageindex = 0, imagespeed = 1;
    // The frames an image-speed parameter has advanced the graphic key's sprite since the key's
    // start; -1 when no image-speed parameter applies, and the key's own time is used.
    float imageTime = 0;
    SequenceTextEffects* textEffects = nullptr;
    // The value of the track type (graphic: spriteIndex; audio: emitter and sound; nested
    // sequence: sequence and sequenceID; instance: instanceID; particle: particleSystem; text:
    // the frame size and spacings).
    int32_t spriteIndex = 0;
    int32_t emitterIndex = 0, soundIndex = 0;
    Sequence* sequence = nullptr;
    int32_t sequenceID = 0;
    int32_t instanceID = 0;
    int32_t particleSystem = 0;
    float frameSizeX = 0, frameSizeY = 0, characterSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
    SequenceEvalNode* nextSibling = nullptr;
    SequenceEvalNode* parent = nullptr;
    SequenceEvalNode* activeTracks = nullptr;
};

// The node's transform: minus the origin (when there is one), scale, rotation in degrees, then
// the position.
void EvalTransform_Build(Matrix44& out, float x, float y, float scaleX, float scaleY, float rotation, float xOrigin,
                         float yOrigin);

void SequenceEvalNode_RegisterProperties(SequenceEvalNode* node);
