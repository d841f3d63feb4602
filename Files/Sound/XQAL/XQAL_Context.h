// The one XQAL context and its source and buffer records. The mixer and the device layer read
// and write these under the context lock; everything else goes through the entry points.
#pragma once

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Sound/XQAL/XQAL.h"
#include "Platform/Thread.h"

class ALCdevice_struct;
struct XQALSource;
class HostAudioClock;
class XQALBusMixer;
class XQALSourceEndListener;

// Gains of one source on each of up to nine output channels, and its doppler pitch factor.
struct SourceParams {
    float gains[9] = {};
    float pitchMultiplier = 0.0f;
};

struct XQALBuffer {
    XQALBuffer* queueNext = nullptr;
    XQALBuffer* queuePrevious = nullptr;
    const uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t format = 0;
    int32_t frequency = 0;
    int32_t frameSize = 0;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t frameCount = 0;
    uint32_t flags = 0;  // kOwnsData
    uint32_t id = 0;
    XQALSource* queuedOn = nullptr;  // the source whose queue holds it
    std::string name;

    static constexpr uint32_t kOwnsData = 1;
};

struct XQALSource {
    XQALSource* next = nullptr;
    XQALSource* previous = nullptr;
    XQALBuffer* queueHead = nullptr;
    XQALBuffer* queueTail = nullptr;
    int32_t buffersQueued = 0;
    int32_t buffersProcessed = 0;
    uint32_t listenerMask = 1;
    uint32_t id = 0;
    int32_t state = AL_INITIAL;
    bool firstMix = false;
    bool direct = false;
    bool inList = false;  // false while on the free list
    SourceParams previousParams;
    int64_t playTimeStamp = 0;
    int32_t startFrameInBlock = 0;
    float pitch = 1.0f;
    float appliedGain = 1.0f;
    float gain = 1.0f;
    float coneOuterGain = 0.0f;
    float minGain = 0.0f;
    float maxGain = 1.0f;
    float coneInnerAngle = 360.0f;
    float coneOuterAngle = 360.0f;
    float referenceDistance = 1.0f;
    float maxDistance = FLT_MAX;
    float rolloffFactor = 1.0f;
    float position[3] = {};
    float velocity[3] = {};
    float direction[3] = {};
    bool relative = false;
    bool looping = false;
    int32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    uint32_t cursorFrame = 0;
    uint32_t cursorFraction = 0;  // 14-bit fraction of a frame
    float dopplerFactor = 1.0f;
    XQALBuffer* currentBuffer = nullptr;
    int32_t sourceType = AL_UNDETERMINED;
    float pitchMultiplier = 0.0f;
    MixBus* bus = nullptr;
};

// The listener and the constants of the doppler shift.
struct XQALListener {
    float position[3] = {0, 0, 0};
    float velocity[3] = {0, 0, 0};
    float up[3] = {0, 1, 0};
    float at[3] = {0, 0, -1};
    float gain = 1.0f;
    float dopplerFactor = 1.0f;
    float dopplerVelocity = 1.0f;
    float speedOfSound = 343.3f;
};

// What the debug overlay reads of a mixed block.
struct XQALOutputLogEntry {
    const void* buffer;
    int32_t frames;
    int32_t channels;
    int32_t bytesPerSample;
};

class XQALContext {
public:
    explicit XQALContext(ALCdevice_struct* device);
    ~XQALContext();
    XQALContext(const XQALContext&) = delete;
    XQALContext& operator=(const XQALContext&) = delete;

    XQALSource* FindSource(uint32_t id) const;
    XQALBuffer* FindBuffer(uint32_t id) const;
    XQALSource* FirstSource() const { return m_sourceHead; }
    // Every source ever made, by id (slot 0 is null), whether listed or on the free list.
    const std::vector<XQALSource*>& AllSources() const { return m_sources; }
    XQALSource* NewSource();
    void DeleteSource(XQALSource* source);
    XQALBuffer* NewBuffer();
    void DeleteBuffer(XQALBuffer* buffer);
    // Every live source, in list order, fits in this without growing: the mixer's per-block list.
    std::vector<XQALSource*>& MixList() { return m_mixList; }

    CMutex lock{"XQALContext"};
    int32_t errorCode = AL_NO_ERROR;
    int32_t distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    XQALListener listener;
    std::atomic<uint32_t> currentListenerMask{1};
    ALCdevice_struct* device = nullptr;
    // Handed in by the engine while the device may be mixing.
    std::atomic<XQALBusMixer*> busMixer{nullptr};
    std::atomic<XQALSourceEndListener*> endListener{nullptr};
    HostAudioClock* clock = nullptr;

    // The engine's tick time, stamped into each source that is played.
    std::atomic<int64_t> tickTimeStamp{0};
    // Mix clock: when the current block began, when the last one ends, and the part of a frame
    // left over by the last catch-up.
    std::atomic<int64_t> blockTimeStamp{0};
    int64_t lastBlockEnd = 0;
    double carriedFraction = 0.0;
    // Blocks mixed since the sources last advanced; reset by AdvanceSources.
    std::vector<XQALOutputLogEntry> outputLog;
    // The last block mixed, interleaved in floats, for the debug overlay's waveforms: a copy made
    // under the lock into room reserved with the context (the device's own block is the audio
    // callback's, gone once it returns). At most kLastMixRoom samples: a longer block's start.
    static constexpr size_t kLastMixRoom = 16384;
    std::vector<float> lastMix;
    int32_t lastMixChannels = 0;

private:
    XQALSource* m_sourceHead = nullptr;
    XQALSource* m_sourceTail = nullptr;
    XQALSource* m_freeSources = nullptr;
    uint32_t m_nextSourceId = 1;
    uint32_t m_nextBufferId = 1;
    // Index by id; a deleted buffer leaves a null slot, a deleted source stays (off the list).
    std::vector<XQALSource*> m_sources;
    std::vector<XQALBuffer*> m_buffers;
    std::vector<XQALSource*> m_mixList;
};

// The process-wide current context; null while the engine is closed.
XQALContext* XQAL_CurrentContext();
void XQAL_MakeContextCurrent(XQALContext* context);
// The engine's tick: its time stamp goes into every source played until the next tick, and it
// starts the mix clock when no block has been mixed yet.
void XQAL_SetTickTimeStamp(int64_t nanoseconds);
// Records an error in the context and in the process-wide word that xqalGetError reads.
void XQAL_SetError(XQALContext* context, int32_t code);

// Holds the current context's lock for a scope; converts to false when there is no context.
class XQALContextLock {
public:
    XQALContextLock() : m_context(XQAL_CurrentContext())
    {
        if (m_context) m_context->lock.Lock();
    }
    ~XQALContextLock()
    {
        if (m_context) m_context->lock.Unlock();
    }
    XQALContextLock(const XQALContextLock&) = delete;
    XQALContextLock& operator=(const XQALContextLock&) = delete;
    XQALContext* operator->() const { return m_context; }
    XQALContext* get() const { return m_context; }
    explicit operator bool() const { return m_context != nullptr; }

private:
    XQALContext* m_context;
};
