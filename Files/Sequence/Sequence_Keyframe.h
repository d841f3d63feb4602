// Keyframe stores, keyframes and keyframe data. A store holds keyframes sorted by frame; a
// keyframe holds, per channel number, one data object of the store's kind (a sprite, a sound, a
// real value with an optional curve, a colour, a text...). One class of each, told apart by the
// kind they are made for.
#pragma once

#include <cstdint>

#include "Files/Sequence/Sequence_Object.h"
#include "Platform/Hash.h"

// The kind of data a store, its keyframes and their data hold: the track type codes of the
// tracks with keys, and two codes for a sequence's own key lists.
enum KeyframeKind : int32_t {
    KEYFRAME_GRAPHIC = 1,
    KEYFRAME_AUDIO = 2,
    KEYFRAME_REAL = 3,
    KEYFRAME_COLOUR = 4,
    KEYFRAME_BOOL = 5,
    KEYFRAME_STRING = 6,
    KEYFRAME_SEQUENCE = 7,
    KEYFRAME_SPRITE_FRAMES = 13,
    KEYFRAME_INSTANCE = 14,
    KEYFRAME_MESSAGE = 15,
    KEYFRAME_MOMENT = 16,
    KEYFRAME_TEXT = 17,
    KEYFRAME_PARTICLE = 18,
    KEYFRAME_AUDIO_EFFECT = 19,
};
// Whether stores, keyframes and data are made for CODE.
bool KeyframeKind_IsValid(int32_t code);

class SequenceKeyframeData;
class SequenceKeyframe;
class AnimationCurve;

using KeyframeChannelMap = PlatformHashMap<int32_t, SequenceKeyframeData*>;

class SequenceKeyframeData : public SequenceObject {
public:
    explicit SequenceKeyframeData(int32_t dataKind);
    ~SequenceKeyframeData() override;
    bool Mark(uint32_t* liveBits, int liveBitCount) override;

    // The curve this data names in the curve table, or null.
    AnimationCurve* NamedCurve() const;

    const int32_t dataKind;
    int32_t channel = -1;

    // The fields of the kinds, each kind using its own (defaults as a new data object has them).
    int32_t index = -1;         // graphic sprite, instance object, particle system, sequence
    int32_t soundIndex = -1;    // audio
    int32_t emitterIndex = -1;  // audio
    int32_t playbackMode = 0;   // audio
    char* text = nullptr;       // text and string
    bool wrap = false;          // text
    int32_t alignment = 0;      // text: horizontal in bits 0-7, vertical in bits 8-15
    int32_t fontIndex = -1;     // text
    int32_t imageIndex = 0;     // sprite frames
    bool flag = false;          // bool
    int32_t colour = -1;        // colour, packed: red in bits 0-7 ... alpha in 24-31
    float value = 0;            // real and audio effect
    int32_t embeddedCurveFlag = 0;
    int32_t curveIndex = -1;                  // colour, real, audio effect: a curve-table index
    AnimationCurve* embeddedCurve = nullptr;  // held by this data alone
    int32_t eventCount = 0;                   // broadcast message
    char** events = nullptr;
    char* pendingFunction = nullptr;  // moment: the function name until game prepare binds it
};

class SequenceKeyframe : public SequenceObject {
public:
    explicit SequenceKeyframe(int32_t dataKind);
    ~SequenceKeyframe() override;
    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    void Recompute() override;

    // Takes over MAP (replacing the keyframe's own), entering each data object with the collector.
    void TakeChannels(KeyframeChannelMap* map);
    // The first occupied slot's data in slot order, or null.
    SequenceKeyframeData* FirstChannel() const;

    const int32_t dataKind;
    float frame = 0;
    float length = 0;
    bool stretch = false;
    bool disabled = false;
    KeyframeChannelMap* channels;
};

class SequenceKeyframeStore : public SequenceObject {
public:
    explicit SequenceKeyframeStore(int32_t dataKind);
    ~SequenceKeyframeStore() override;
    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    void Recompute() override;

    int32_t GetKeyframeCount() const { return count; }
    // Sorted insertion: false, nothing kept, when a keyframe with exactly that frame exists;
    // else a new keyframe takes over MAP and its place in frame order.
    bool InsertKeyframe(float frame, float length, bool stretch, KeyframeChannelMap* map);
    // Replaces the keyframes with COUNT of them, in that order.
    void SetKeys(SequenceKeyframe* const* newKeys, int32_t newCount);

    // Queries of playback. A key covers [frame, frame + span), its span being its length, or for
    // a stretched key the distance to the next key (unbounded for the last).
    // The key in force at P, or -1; the last key also counts at the sequence's very end.
    int32_t FindKeyframeIndexAt(float p, float sequenceLength) const;
    SequenceKeyframe* FindKeyframeAt(float p, float sequenceLength) const;
    // The covering key and the one after it; both left as they were when none covers P.
    void FindKeyframeAndNext(float p, SequenceKeyframe*& key, SequenceKeyframe*& next) const;
    // How many frames the key at INDEX plays (0 outside the store).
    float GetKeyframeSpan(int32_t index, float sequenceLength) const;
    SequenceKeyframe* FindKeyframeWithFrame(float frame) const;
    // The keys one movement of the head from A to B passed, in the order of travel.
    bool FindKeyframeRange(float a, float b, int32_t& first, int32_t& last, float direction, bool inclusive,
                           float endPosition) const;
    // The keys passed during one step from FROM to TO as up to two ranges, the part before a wrap
    // or bounce first; -1 marks a range not in use.
    bool GetPassedKeyframeRanges(int32_t loopMode, float stepsPerFrame, float sequenceLength, float from, float to,
                                 float direction, int32_t first[2], int32_t last[2], bool inclusive, bool wrapped) const;

    const int32_t dataKind;
    SequenceKeyframe** keys = nullptr;  // ascending frame
    int32_t count = 0;
    int32_t capacity = 0;
};

// The QEL class name of a data kind's objects ("SequenceGraphicKeyframeData" ...).
const char* KeyframeData_ClassName(int32_t dataKind);
