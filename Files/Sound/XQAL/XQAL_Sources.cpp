// The source entry points: lifetime, play state, buffer queues and the parameter table.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Files/Base/RealToInt.h"
#include "Files/Sound/XQAL/XQAL_Context.h"

namespace {

// NaN fails both comparisons, here and in NotNegative, so the setters refuse it. Both bounds are
// allowed.
bool InRange(float value, float low, float high) { return value >= low && value <= high; }
bool NotNegative(float value) { return value >= 0.0f; }

// Float to int the way a reader of a float property as an integer sees it: truncated, and held
// within the int range (the default maximum distance is the largest float).
int32_t TruncateToInt(double value)
{
    return Real_ToIntSaturated<int32_t>(value);
}

// Seconds to whole frames at a rate, held to the range a frame index can take.
int64_t SecondsToFrames(double seconds, int32_t frequency)
{
    // A rate of 1 turns this into a plain truncation, which is how SetFloat passes
    // AL_SAMPLE_OFFSET through. At 44100, 1.5 seconds gives 66150.
    const double frames = std::trunc(seconds * frequency);
    // The self-comparison is false only for NaN, which ends up as frame 0 like zero and negative
    // times.
    if (!(frames == frames) || frames <= 0.0) return 0;
    // Capped before the cast, because converting a double that does not fit the integer type is
    // undefined; infinity also stops here. The cap is the largest uint32_t, the type of the cursor
    // and loop fields.
    if (frames >= 4294967295.0) return 4294967295LL;
    return static_cast<int64_t>(frames);
}

// Paused counts as audible so that an offset query still tells where the source will resume; in
// other states the offset getters answer 0.
bool IsAudible(const XQALSource* source) { return source->state == AL_PLAYING || source->state == AL_PAUSED; }

// Shared by xqalSourcePlay and xqalSourcePlayv. It never touches the cursor, so a caller that
// wants a restart rewinds before calling.
void Play(XQALContext* context, XQALSource* source)
{
    source->state = AL_PLAYING;
    // Each start takes the context's mask of that moment, replacing whatever
    // xqalSourceListenerMask had set on the source.
    source->listenerMask = context->currentListenerMask.load(std::memory_order_relaxed);
    source->playTimeStamp = context->tickTimeStamp.load(std::memory_order_relaxed);
    source->firstMix = true;
    source->startFrameInBlock = 0;
}

// Takes the buffer out of the doubly linked list only. The queued and processed counts and
// currentBuffer are left to the caller.
void UnlinkFromQueue(XQALSource* source, XQALBuffer* buffer)
{
    // A buffer without a predecessor is the head, and one without a successor is the tail.
    // Removing A from A, B, C makes B the head and clears B's previous link.
    if (buffer->queuePrevious)
        buffer->queuePrevious->queueNext = buffer->queueNext;
    else
        source->queueHead = buffer->queueNext;
    if (buffer->queueNext)
        buffer->queueNext->queuePrevious = buffer->queuePrevious;
    else
        source->queueTail = buffer->queuePrevious;
    buffer->queueNext = buffer->queuePrevious = nullptr;
    // Clearing the owner is what lets the buffer be queued again, since xqalSourceQueueBuffers
    // refuses one that still has it.
    buffer->queuedOn = nullptr;
}

// A case that breaks out of the switch ends in AL_INVALID_VALUE, an unknown parameter in
// AL_INVALID_ENUM. In both cases the source is unchanged, and on success error is not written.
bool SetFloat(XQALSource* source, int32_t parameter, float value, int32_t* error)
{
    switch (parameter) {
    case AL_CONE_INNER_ANGLE:
    case AL_CONE_OUTER_ANGLE:
        // The two angles are not checked against each other, so inner may exceed outer; ConeGain
        // tests the outer one first and copes with that.
        if (!InRange(value, 0.0f, 360.0f)) break;
        (parameter == AL_CONE_INNER_ANGLE ? source->coneInnerAngle : source->coneOuterAngle) = value;
        return true;
    case AL_PITCH:
        if (!NotNegative(value)) break;
        // Zero is accepted but raised to 0.001, so the stored pitch is always positive, and a
        // later read returns the raised value.
        source->pitch = value < 0.001f ? 0.001f : value;
        return true;
    case AL_GAIN:
        if (!NotNegative(value)) break;
        source->gain = value;
        return true;
    case AL_MIN_GAIN:
    case AL_MAX_GAIN:
    case AL_CONE_OUTER_GAIN:
    case AL_SOURCE_DOPPLER_FACTOR:
        if (!InRange(value, 0.0f, 1.0f)) break;
        (parameter == AL_MIN_GAIN       ? source->minGain
         : parameter == AL_MAX_GAIN     ? source->maxGain
         : parameter == AL_CONE_OUTER_GAIN ? source->coneOuterGain
                                           : source->dopplerFactor) = value;
        return true;
    case AL_REFERENCE_DISTANCE:
    case AL_ROLLOFF_FACTOR:
    case AL_MAX_DISTANCE:
        // There is no upper limit, and a reference distance beyond the maximum is accepted;
        // XQAL_DistanceAttenuation handles that case itself.
        if (!NotNegative(value)) break;
        (parameter == AL_REFERENCE_DISTANCE ? source->referenceDistance
         : parameter == AL_ROLLOFF_FACTOR   ? source->rolloffFactor
                                            : source->maxDistance) = value;
        return true;
    case AL_SEC_OFFSET:
    case AL_SAMPLE_OFFSET:
        if (!NotNegative(value)) break;
        // Without a current buffer there is no rate or length to measure against, so the offset is
        // dropped yet still reported as success.
        if (XQALBuffer* buffer = source->currentBuffer) {
            const int64_t frame = parameter == AL_SEC_OFFSET ? SecondsToFrames(value, buffer->frequency)
                                                             : SecondsToFrames(value, 1);
            // Held to the buffer's length: at 48000, 0.5 seconds is frame 24000, but in a buffer
            // of 10000 frames the cursor lands on 10000.
            source->cursorFrame = static_cast<uint32_t>(std::min<int64_t>(frame, buffer->frameCount));
        }
        return true;
    case AL_BYTE_OFFSET:
        if (!NotNegative(value)) break;
        return true;
    default:
        *error = AL_INVALID_ENUM;
        return false;
    }
    *error = AL_INVALID_VALUE;
    return false;
}

// Reports failure the same way as SetFloat: break means a bad value, default an unknown parameter.
bool SetInt(XQALContext* context, XQALSource* source, int32_t parameter, int32_t value, int32_t* error)
{
    switch (parameter) {
    case AL_SOURCE_RELATIVE:
    case AL_LOOPING:
        if (value != 0 && value != 1) break;
        (parameter == AL_SOURCE_RELATIVE ? source->relative : source->looping) = value == 1;
        return true;
    case AL_BUFFER: {
        // The buffer can only be swapped while the source is not playing or paused; otherwise the
        // call fails with AL_INVALID_VALUE.
        if (source->state != AL_INITIAL && source->state != AL_STOPPED) break;
        XQALBuffer* buffer = value != 0 ? context->FindBuffer(static_cast<uint32_t>(value)) : nullptr;
        source->currentBuffer = buffer;
        // The old position means nothing in another buffer, so both the whole and the fractional
        // part of the cursor restart.
        source->cursorFrame = 0;
        source->cursorFraction = 0;
        if (!buffer) source->buffersProcessed = 0;
        return true;
    }
    case AL_SOURCE_DISTANCE_MODEL:
        // A model the mixer does not know would silently mean "no attenuation": refused.
        if (!XQAL_IsDistanceModel(value)) break;
        source->distanceModel = value;
        return true;
    case AL_DIRECT_OUTPUT:
        // Any non-zero value switches this on, unlike looping and relative above, which accept
        // just 0 and 1.
        source->direct = value != 0;
        return true;
    default:
        *error = AL_INVALID_ENUM;
        return false;
    }
    *error = AL_INVALID_VALUE;
    return false;
}

// Returns false for an unknown parameter without writing out; raising the error is left to the
// caller.
bool GetFloat(const XQALSource* source, int32_t parameter, float* out)
{
    const XQALBuffer* buffer = source->currentBuffer;
    switch (parameter) {
    case AL_CONE_INNER_ANGLE: *out = source->coneInnerAngle; return true;
    case AL_CONE_OUTER_ANGLE: *out = source->coneOuterAngle; return true;
    case AL_PITCH: *out = source->pitch; return true;
    // Reads appliedGain, not the gain field that SetFloat writes, so the answer can differ from
    // the value last set.
    case AL_GAIN: *out = source->appliedGain; return true;
    case AL_MIN_GAIN: *out = source->minGain; return true;
    case AL_MAX_GAIN: *out = source->maxGain; return true;
    case AL_REFERENCE_DISTANCE: *out = source->referenceDistance; return true;
    case AL_ROLLOFF_FACTOR: *out = source->rolloffFactor; return true;
    case AL_CONE_OUTER_GAIN: *out = source->coneOuterGain; return true;
    case AL_MAX_DISTANCE: *out = source->maxDistance; return true;
    case AL_SOURCE_DOPPLER_FACTOR: *out = source->dopplerFactor; return true;
    case AL_SEC_OFFSET:
        *out = IsAudible(source) && buffer && buffer->frequency > 0
                   ? static_cast<float>(static_cast<double>(source->cursorFrame) / buffer->frequency)
                   : 0.0f;
        return true;
    case AL_SAMPLE_OFFSET:
        *out = IsAudible(source) ? static_cast<float>(source->cursorFrame) : 0.0f;
        return true;
    case AL_BYTE_OFFSET: *out = 0.0f; return true;
    default: return false;
    }
}

bool GetInt(const XQALSource* source, int32_t parameter, int32_t* out)
{
    switch (parameter) {
    case AL_SOURCE_RELATIVE: *out = source->relative ? 1 : 0; return true;
    case AL_LOOPING: *out = source->looping ? 1 : 0; return true;
    case AL_BUFFER: *out = source->currentBuffer ? 1 : 0; return true;
    case AL_SOURCE_STATE: *out = source->state; return true;
    case AL_BUFFERS_QUEUED: *out = source->buffersQueued; return true;
    case AL_BUFFERS_PROCESSED: *out = source->buffersProcessed; return true;
    case AL_SOURCE_TYPE: *out = source->sourceType; return true;
    case AL_SOURCE_DISTANCE_MODEL: *out = source->distanceModel; return true;
    // The cursor is unsigned, so a frame above 2147483647 is reported as 2147483647 instead of
    // turning negative.
    case AL_SAMPLE_OFFSET: *out = IsAudible(source) ? TruncateToInt(source->cursorFrame) : 0; return true;
    // These are kept as floats, so they are fetched through GetFloat and truncated: 359.9 degrees
    // reads as 359. Pitch and the gains are not in the list and give AL_INVALID_ENUM when read as
    // integers.
    case AL_CONE_INNER_ANGLE:
    case AL_CONE_OUTER_ANGLE:
    case AL_REFERENCE_DISTANCE:
    case AL_ROLLOFF_FACTOR:
    case AL_MAX_DISTANCE:
    case AL_SEC_OFFSET:
    case AL_BYTE_OFFSET:
    case AL_SOURCE_DOPPLER_FACTOR: {
        float value = 0.0f;
        // The result can be ignored because GetFloat handles every parameter listed above.
        GetFloat(source, parameter, &value);
        *out = TruncateToInt(value);
        return true;
    }
    default: return false;
    }
}

}  // namespace

void xqalGenSources(int32_t count, uint32_t* ids)
{
    XQALContextLock context;
    if (!context) return;
    // A count of zero is valid even with a null array and creates nothing.
    if (count < 0 || (count > 0 && !ids)) {
        XQAL_SetError(context.get(), AL_INVALID_VALUE);
        return;
    }
    for (int32_t i = 0; i < count; ++i) ids[i] = context->NewSource()->id;
}

void xqalDeleteSources(int32_t count, const uint32_t* ids)
{
    XQALContextLock context;
    if (!context || count <= 0 || !ids) return;
    for (int32_t i = 0; i < count; ++i)
        if (XQALSource* source = context->FindSource(ids[i])) context->DeleteSource(source);
}

void xqalSourcePlay(uint32_t id)
{
    XQALContextLock context;
    if (!context) return;
    // Play starts from the present cursor, so an offset set beforehand is kept; xqalSourcePlayv
    // rewinds instead.
    if (XQALSource* source = context->FindSource(id)) Play(context.get(), source);
}

void xqalSourcePlayv(int32_t count, const uint32_t* ids)
{
    XQALContextLock context;
    if (!context || count <= 0 || !ids) return;
    for (int32_t i = 0; i < count; ++i) {
        XQALSource* source = context->FindSource(ids[i]);
        if (!source) continue;
        // Only a paused source resumes where it was. One that is already playing starts over from
        // frame 0.
        if (source->state != AL_PAUSED) source->cursorFrame = source->cursorFraction = 0;
        Play(context.get(), source);
    }
}

void xqalSourcePause(uint32_t id)
{
    XQALContextLock context;
    if (!context) return;
    if (XQALSource* source = context->FindSource(id)) source->state = AL_PAUSED;
}

void xqalSourceStop(uint32_t id)
{
    XQALContextLock context;
    if (!context) return;
    if (XQALSource* source = context->FindSource(id)) {
        source->state = AL_STOPPED;
        // Marks the whole queue as done so that xqalSourceUnqueueBuffers will hand back every
        // buffer: with three queued, up to three can be taken off after a stop.
        source->buffersProcessed = source->buffersQueued;
    }
}

void xqalSourceQueueBuffers(uint32_t id, int32_t count, const uint32_t* buffers)
{
    XQALContextLock context;
    if (!context) return;
    XQALSource* source = context->FindSource(id);
    if (!source || count <= 0 || !buffers) return;
    for (int32_t i = 0; i < count; ++i) {
        XQALBuffer* buffer = buffers[i] != 0 ? context->FindBuffer(buffers[i]) : nullptr;
        // An id of 0 or one that finds no buffer is skipped without an error, and the rest of the
        // array is still queued.
        if (!buffer) continue;
        // The queue links live in the buffer, so a buffer already in a queue (this one's or
        // another's) cannot join a second: refused rather than tearing both lists.
        if (buffer->queuedOn) {
            XQAL_SetError(context.get(), AL_INVALID_VALUE);
            continue;
        }
        buffer->queueNext = nullptr;
        // The old tail has to be read here and linked below before queueTail moves on to the new
        // buffer.
        buffer->queuePrevious = source->queueTail;
        if (source->queueTail)
            source->queueTail->queueNext = buffer;
        else
            source->queueHead = buffer;
        source->queueTail = buffer;
        buffer->queuedOn = source;
        ++source->buffersQueued;
    }
    // A source that already has a current buffer keeps it; otherwise playback begins at the oldest
    // queued one.
    if (!source->currentBuffer) source->currentBuffer = source->queueHead;
}

void xqalSourceUnqueueBuffers(uint32_t id, int32_t count, uint32_t* buffers)
{
    XQALContextLock context;
    if (!context) return;
    XQALSource* source = context->FindSource(id);
    if (!source || count <= 0) return;
    // All or nothing: asking for three when two are processed raises the error and leaves the
    // queue untouched.
    if (source->buffersProcessed < count || !buffers) {
        XQAL_SetError(context.get(), AL_INVALID_VALUE);
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        // Buffers come off the head, so the ids are returned in the order they were queued.
        XQALBuffer* buffer = source->queueHead;
        if (!buffer) break;
        buffers[i] = buffer->id;
        UnlinkFromQueue(source, buffer);
        // Once off the queue the buffer can be queued on another source, so this source must not
        // go on pointing at it.
        if (source->currentBuffer == buffer) source->currentBuffer = nullptr;
        --source->buffersQueued;
        --source->buffersProcessed;
    }
}

void xqalSourcef(uint32_t id, int32_t parameter, float value)
{
    XQALContextLock context;
    if (!context) return;
    XQALSource* source = context->FindSource(id);
    int32_t error = AL_NO_ERROR;
    // An id that finds no source is ignored here and in the other setters, whereas the getters
    // report AL_INVALID_NAME.
    if (source && !SetFloat(source, parameter, value, &error)) XQAL_SetError(context.get(), error);
}

void xqalSourcei(uint32_t id, int32_t parameter, int32_t value)
{
    XQALContextLock context;
    if (!context) return;
    XQALSource* source = context->FindSource(id);
    int32_t error = AL_NO_ERROR;
    if (source && !SetInt(context.get(), source, parameter, value, &error)) XQAL_SetError(context.get(), error);
}

void xqalSource3f(uint32_t id, int32_t parameter, float x, float y, float z)
{
    XQALContextLock context;
    if (!context) return;
    XQALSource* source = context->FindSource(id);
    if (!source) return;
    // Picks the destination array first, so an unknown parameter is refused before anything is
    // written.
    float* target = parameter == AL_POSITION    ? source->position
                    : parameter == AL_DIRECTION ? source->direction
                    : parameter == AL_VELOCITY  ? source->velocity
                                                : nullptr;
    if (!target) {
        XQAL_SetError(context.get(), AL_INVALID_ENUM);
        return;
    }
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

void xqalSourced(uint32_t id, int32_t parameter, double seconds)
{
    XQALContextLock context;
    if (!context) return;
    XQALSource* source = context->FindSource(id);
    if (!source) return;
    if (parameter != AL_LOOP_START && parameter != AL_LOOP_END) {
        XQAL_SetError(context.get(), AL_INVALID_ENUM);
        return;
    }
    // The loop points are stored in the buffer, so sources sharing it share them too. Without a
    // current buffer the call does nothing.
    XQALBuffer* buffer = source->currentBuffer;
    if (!buffer) return;
    const int64_t frames = SecondsToFrames(seconds, buffer->frequency);
    const int64_t count = buffer->frameCount;
    if (parameter == AL_LOOP_START) {
        // A loopEnd of 0 stands for the end of the buffer.
        const int64_t end = buffer->loopEnd != 0 ? buffer->loopEnd : count;
        // The start stays at least one frame before the end: with 1000 frames and no loop end, a
        // request for 1200 becomes 999. The outer maximum catches an empty buffer, where end - 1
        // is -1.
        buffer->loopStart = static_cast<uint32_t>(std::max<int64_t>(0, std::min(frames, end - 1)));
    } else {
        // Zero, negative and NaN times all arrive as 0 frames and select the buffer's end.
        const int64_t wanted = frames == 0 ? count : frames;
        // Keeps at least one frame in the loop: with loopStart 400 and 1000 frames, a request for
        // 300 becomes 401. The sum is done in 64 bits so it cannot wrap.
        const int64_t least = std::min<int64_t>(count, int64_t{buffer->loopStart} + 1);
        buffer->loopEnd = static_cast<uint32_t>(std::min(count, std::max(wanted, least)));
    }
}

void xqalGetSourcef(uint32_t id, int32_t parameter, float* out)
{
    XQALContextLock context;
    if (!context) return;
    const XQALSource* source = context->FindSource(id);
    // The checks run from id to pointer to parameter, so just one error is raised per call, and
    // out is not written when any fails.
    if (!source)
        XQAL_SetError(context.get(), AL_INVALID_NAME);
    else if (!out)
        XQAL_SetError(context.get(), AL_INVALID_VALUE);
    else if (!GetFloat(source, parameter, out))
        XQAL_SetError(context.get(), AL_INVALID_ENUM);
}

void xqalGetSourcei(uint32_t id, int32_t parameter, int32_t* out)
{
    XQALContextLock context;
    if (!context) return;
    const XQALSource* source = context->FindSource(id);
    if (!source)
        XQAL_SetError(context.get(), AL_INVALID_NAME);
    else if (!out)
        XQAL_SetError(context.get(), AL_INVALID_VALUE);
    else if (!GetInt(source, parameter, out))
        XQAL_SetError(context.get(), AL_INVALID_ENUM);
}

void xqalSourceListenerMask(uint32_t id, uint32_t mask)
{
    XQALContextLock context;
    if (!context) return;
    // Lasts until the next play call, which overwrites it with the context's mask.
    if (XQALSource* source = context->FindSource(id)) source->listenerMask = mask;
}

void xqalSourceBus(uint32_t id, MixBus* bus)
{
    XQALContextLock context;
    if (!context) return;
    if (XQALSource* source = context->FindSource(id)) source->bus = bus;
}

void xqalSetListenerMask(uint32_t mask)
{
    // Done without XQALContextLock, which works because the mask is atomic and Play loads it the
    // same way. Sources already started keep their mask until they are played again.
    if (XQALContext* context = XQAL_CurrentContext()) context->currentListenerMask.store(mask, std::memory_order_relaxed);
}

void xqalDistanceModel(int32_t model)
{
    XQALContextLock context;
    if (!context) return;
    // ComputeSourceGains goes by the model held in each source, so this call does not itself
    // change the attenuation of existing ones.
    if (XQAL_IsDistanceModel(model))
        context->distanceModel = model;
    else
        XQAL_SetError(context.get(), AL_INVALID_VALUE);
}
