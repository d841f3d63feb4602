// Sequence tracks: a sequence is a tree of them. Each animates one kind of thing along the
// timeline and, for most types, keeps its keys in a store of its own. Tracks carry modifiers
// (hidden, disabled, linked to another track) and the curves that were loaded with them.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Sequence/Sequence_Object.h"
#include "Platform/Hash.h"

class AnimationCurve;
class AudioBus;
class AudioEffectStruct;
class SequenceEvalNode;
class SequenceKeyframeStore;

// One sampled point of a parameter track's channel row.
struct ChannelPoint {
    float position;  // in frames
    float value;
};
struct ChannelRow {
    bool built = false;
    std::vector<ChannelPoint> points;
};

enum SequenceTrackType : int32_t {
    TRACK_GRAPHIC = 1,
    TRACK_AUDIO = 2,
    TRACK_REAL = 3,
    TRACK_COLOUR = 4,
    TRACK_BOOL = 5,
    TRACK_STRING = 6,
    TRACK_SEQUENCE = 7,
    TRACK_CLIP_MASK = 8,
    TRACK_CLIP_MASK_MASK = 9,
    TRACK_CLIP_MASK_SUBJECT = 10,
    TRACK_GROUP = 11,
    TRACK_SPRITE_FRAMES = 13,
    TRACK_INSTANCE = 14,
    TRACK_TEXT = 17,
    TRACK_PARTICLE = 18,
    TRACK_AUDIO_EFFECT = 19,
};
// Whether tracks of TYPE can be made.
bool SequenceTrackType_IsValid(int32_t type);

enum SequenceTrackModifierKind : int32_t {
    TRACK_MODIFIER_LINKED = 0,
    TRACK_MODIFIER_HIDDEN = 1,
    TRACK_MODIFIER_DISABLED = 2,
};

struct SequenceTrackModifier {
    explicit SequenceTrackModifier(int32_t k) : kind(k) {}
    virtual ~SequenceTrackModifier() = default;
    int32_t kind;
};
struct LinkedTrackModifier : SequenceTrackModifier {
    explicit LinkedTrackModifier(int32_t id) : SequenceTrackModifier(TRACK_MODIFIER_LINKED), linkedTrackId(id) {}
    int32_t linkedTrackId;
};

class SequenceTrack : public SequenceObject {
public:
    // A track of TYPE (one of SequenceTrackType), with the store of its kind when it has one.
    explicit SequenceTrack(int32_t type);
    ~SequenceTrack() override;
    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    void Free(bool keepMap) override;
    void ReleaseWeakRefs() override;

    void SetName(const char* text);
    // Links CHILD at the front of the sub-track list.
    void AddTrack(SequenceTrack* child);
    // Puts NEWTRACK in the place of the first sub-track of TYPE, or adds it when there is none.
    void ReplaceChildOfType(SequenceTrack* newTrack, int32_t childType);
    SequenceTrack* FirstChildOfType(int32_t childType) const;
    SequenceTrack* FindChildBySubType(int32_t kind) const;
    void AddOwnedCurve(AnimationCurve* curve);
    AnimationCurve* FindOwnedCurve(int32_t curveIndex) const;

    SequenceTrackModifier* FindModifier(int32_t kind) const;
    void SetModifier(SequenceTrackModifier* modifier);  // replaces one of the same kind
    void RemoveModifier(int32_t kind);
    bool IsVisible() const { return FindModifier(TRACK_MODIFIER_HIDDEN) == nullptr; }
    bool IsEnabled() const { return FindModifier(TRACK_MODIFIER_DISABLED) == nullptr; }
    void SetVisible(bool visible);
    void SetEnabled(bool enabled);
    // The track this one takes its keys from, or null.
    SequenceTrack* GetLinkedTrack() const;
    // The store of the last track of the linked chain from LINKED; a chain that comes back on
    // itself ends where it would repeat.
    static SequenceKeyframeStore* GetLinkedKeyframeStore(SequenceTrack* linked);
    // The store the track's keys come from: the linked chain's when linked, else its own.
    SequenceKeyframeStore* EffectiveKeyframeStore() const;
    bool IsParamTrack() const { return type == TRACK_REAL || type == TRACK_COLOUR || type == TRACK_AUDIO_EFFECT; }

    int32_t trackId;
    const int32_t type;
    char* name = nullptr;
    int32_t subType = 0;
    int32_t traits = 0;
    bool evaluateOnce = false;
    int32_t ownedCurveCount = 0;
    int32_t ownedCurveCapacity = 0;
    AnimationCurve** ownedCurves = nullptr;
    SequenceTrack* parentTrack = nullptr;
    SequenceTrack* firstChild = nullptr;
    SequenceTrack* lastChild = nullptr;
    PlatformHashMap<int32_t, SequenceTrackModifier*>* modifiers = nullptr;
    SequenceTrack* nextSibling = nullptr;
    SequenceTrack* prevSibling = nullptr;
    int32_t interpolation = 0;  // parameter tracks: 0 hold each point's value, 1 interpolate
    std::vector<ChannelRow> channelRows;  // parameter tracks: one row per channel, built on demand
    SequenceKeyframeStore* keyframes = nullptr;  // null for the types without keys
    AudioBus* bus = nullptr;              // audio tracks: the bus their sounds and effects go through
    bool effectOverflowLogged = false;    // audio tracks: more effect children than bus slots, told
    AudioEffectStruct* effect = nullptr;  // audio-effect tracks: the effect they drive, once made

    // ---- Values of parameter tracks (real, colour, audio effect) ----
    // Channel C at head position P of a sequence LENGTH frames long; false when the channel has
    // no points. The rows are rebuilt when the keys changed.
    bool EvaluateChannel(int32_t c, float p, float length, float* out);
    // The points of channel C, rebuilt first when the keys changed; null for a bad channel.
    const std::vector<ChannelPoint>* ChannelPoints(int32_t c, float length);
    // The value of channel C (real and audio-effect tracks); false when disabled or keyless.
    bool Evaluate(int32_t c, float p, float length, float* out);
    // The packed colour of a colour track, its four channels interpolated before packing.
    bool EvaluateColour(float p, float length, uint32_t* out);
    // Evaluate on the last track of the link chain.
    bool EvaluateLinked(int32_t c, float p, float length, float* out);
    void BuildChannel(int32_t c, float length);
    // The area under channel 0 between two positions (an image speed turned into frames).
    bool IntegrateChannel(float a, float b, float* out);
    // The key count of the store the keys come from.
    int32_t GetKeyframeCount() const;
    // The image index of a sprite-frames track at P; -1 where no key covers it.
    float GetImageIndexAt(float p) const;
    // Writes what the parameter children of this track give at head position P into NODE, this
    // track's node. INHERITEDONCE holds the kinds the parent node leaves held (all ones for a root).
    void EvaluateParameterTracks(float p, float length, SequenceEvalNode* node, uint32_t inheritedOnce);

private:
    void LeaveTables();
};

// Links TRACK at the front of a list whose ends are FIRST and LAST (a sequence's top-level list,
// or a track's sub-tracks), write barrier from OWNER.
void SequenceTrack_LinkFront(SequenceTrack*& first, SequenceTrack*& last, SequenceTrack* track, CManagedObject* owner);

// Every track by id; ids come from a counter that starts at 0 and is never reset.
extern int32_t TrackIdCounter;
SequenceTrack* TrackIdMap_Find(int32_t id);

void SequenceTrack_InitStruct(SequenceTrack* track);
