// The sequence asset as game code sees it: a struct of class "Sequence" whose properties read and
// write the native fields, with its broadcast-message and moment keys and its top-level tracks.
#pragma once

#include <cstdint>

#include "Files/Sequence/Sequence_Object.h"
#include "Platform/Hash.h"

class SequenceKeyframeStore;
class SequenceTrack;

// The numbers by which the data file names a sequence's event functions.
enum SequenceEvent : int32_t {
    SEQUENCE_EVENT_CREATE = 0,
    SEQUENCE_EVENT_DESTROY = 1,
    SEQUENCE_EVENT_CLEAN_UP = 2,
    SEQUENCE_EVENT_STEP = 3,
    SEQUENCE_EVENT_STEP_BEGIN = 4,
    SEQUENCE_EVENT_STEP_END = 5,
    SEQUENCE_EVENT_ASYNC_SYSTEM = 6,
};

class Sequence : public SequenceObject {
public:
    Sequence();
    ~Sequence() override;
    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    // A sequence the collector frees leaves the table first (the game's end frees everything).
    void Free(bool keepMap) override;
    void ReleaseWeakRefs() override;

    void SetName(const char* text);
    // Links TRACK at the head of the top-level list.
    void AddTrack(SequenceTrack* track);

    int32_t index = 0;  // slot in the sequence table
    char* name = nullptr;
    int32_t loopmode = 0;  // 0 once, 1 loop, 2 ping-pong
    float playbackSpeed = 30.0f;
    int32_t playbackSpeedType = 0;  // 0 frames per second, 1 frames per game frame
    float length = 0;
    float xorigin = 0, yorigin = 0;
    float volume = 1.0f;
    bool loadedFromData = false;
    SequenceKeyframeStore* messageEventKeyframes = nullptr;
    SequenceKeyframeStore* momentKeyframes = nullptr;
    SequenceTrack* firstTrack = nullptr;
    SequenceTrack* lastTrack = nullptr;
    int32_t eventFunctionCount = 0;
    PlatformHashMap<int32_t, int32_t> eventFunctions{8};  // SequenceEvent -> function index
};

// The names of the event members every new sequence gets, holding -1 until set.
extern const char* const kSequenceEventMembers[8];

void Sequence_InitStruct(Sequence* sequence);
