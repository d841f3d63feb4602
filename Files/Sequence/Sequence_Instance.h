// A sequence playing on a layer: its head, direction, speed scale and volume, and the state of
// its playback, shown to game code as a struct of class "SequenceInstance".
#pragma once

#include <cstdint>

#include "Files/Sequence/Sequence_Object.h"
#include "Files/Sequence/Sequence_PathMap.h"

class Sequence;
class SequenceKeyframeData;

// An instance placed by an instance track's key, kept under the evaluation path that reached it.
struct InstanceBinding {
    SequenceKeyframeData* data = nullptr;
    int32_t objectIndex = -1;  // an object whose instance is still to be made
    int32_t instanceId = -1;   // -1: none bound
    bool owned = false;        // made for the sequence and destroyed with it
};

// The sound one audio channel plays, kept under the evaluation path that reached the channel.
struct AudioTrackState {
    int32_t sound = -1;     // the playing sound instance, -1 when none
    int32_t direction = 1;  // the head's direction when it started
    int32_t emitter = -1;   // -1 once freed
};

class SequenceInstance : public SequenceObject {
public:
    SequenceInstance();
    ~SequenceInstance() override;
    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    // An instance the collector frees leaves the instance table first.
    void Free(bool keepMap) override;
    void ReleaseWeakRefs() override;

    // The sequence played, when its index names a live one.
    Sequence* PlayedSequence() const;

    int32_t index = -1;  // slot in the instance table
    CManagedObject* activeTracks = nullptr;  // the first evaluation node
    int32_t sequenceIndex = -1;
    float headPosition = 0;
    float previousHeadPosition = 0;
    float headDirection = 1.0f;
    float speedScale = 1.0f;
    float volume = 1.0f;
    bool paused = false;
    bool finished = false;
    bool started = false;
    bool wrapped = false;
    int32_t elementID = -1;  // cached id of the layer element that shows the instance
    SeqPathMap<InstanceBinding> bindings;
    SeqPathMap<AudioTrackState> audioStates;
    // Particle tracks: the system each shows, by track id (made while drawing), and the key data
    // each drew last. The system's number is kept beside its index: a system game code destroyed
    // leaves its slot to the next one made, which the track must not take for its own.
    struct ParticleSystemRef {
        int32_t index = -1;
        uint64_t serial = 0;  // the system's own number (CParticleSystem::serial)
    };
    static constexpr int kFirstTrackMapCapacity = 8;
    PlatformHashMap<int32_t, ParticleSystemRef> particleSystems{kFirstTrackMapCapacity};
    PlatformHashMap<int32_t, const SequenceKeyframeData*> drawnParticleData{kFirstTrackMapCapacity};
};

SequenceInstance* SequenceInstance_New();
// Empties the instance's slot and lets the object container go of it; one in no slot changes nothing.
void SequenceInstance_Free(SequenceInstance* instance);
SequenceInstance* SequenceInstance_Get(int32_t index);
// Lets go of every instance (game end).
void SequenceInstanceTable_Free();

void SequenceInstance_InitStruct(SequenceInstance* instance);
