// The buffer and listener entry points.
#include <cstring>

#include "Files/Sound/XQAL/XQAL_Context.h"
#include "Platform/MemoryManager.h"

namespace {

// Narrower than the declared formats: the QUAD, 51CHN, 61CHN and 71CHN ones are refused, and
// xqalBufferData reports them as AL_INVALID_ENUM.
bool TakesData(int32_t format)
{
    switch (format) {
    case AL_FORMAT_MONO8:
    case AL_FORMAT_MONO16:
    case AL_FORMAT_STEREO8:
    case AL_FORMAT_STEREO16:
    case AL_FORMAT_MONO_FLOAT32:
    case AL_FORMAT_STEREO_FLOAT32:
    case AL_FORMAT_MONO_DOUBLE:
    case AL_FORMAT_STEREO_DOUBLE: return true;
    default: return false;
    }
}

// A buffer about to go may still be playing or queued somewhere: every source lets go of it
// first, so the mixer never reads a freed record.
void DetachEverywhere(XQALContext* context, XQALBuffer* buffer)
{
    // Deleted sources count too: they come back from the free list with their queue.
    for (XQALSource* source : context->AllSources()) {
        if (!source) continue;
        // A source can hold the buffer in its queue, as its current buffer, or both; a current
        // buffer need not be queued.
        const bool holds = buffer->queuedOn == source || source->currentBuffer == buffer;
        if (!holds) continue;
        if (buffer->queuedOn == source) {
            // Processed buffers sit at the front of the queue, so the position decides whether
            // that count drops too. With A, B, C queued and 2 processed, removing B (index 1)
            // leaves 1 processed of 2; removing C (index 2) leaves 2 of 2.
            int32_t index = 0;
            for (XQALBuffer* b = source->queueHead; b != buffer; b = b->queueNext) ++index;
            if (index < source->buffersProcessed) --source->buffersProcessed;
            --source->buffersQueued;
            // Saved now because the links are cleared before the current buffer is replaced.
            XQALBuffer* following = buffer->queueNext;
            if (buffer->queuePrevious)
                buffer->queuePrevious->queueNext = buffer->queueNext;
            else
                source->queueHead = buffer->queueNext;
            if (buffer->queueNext)
                buffer->queueNext->queuePrevious = buffer->queuePrevious;
            else
                source->queueTail = buffer->queuePrevious;
            buffer->queueNext = buffer->queuePrevious = nullptr;
            buffer->queuedOn = nullptr;
            // Playback moves on to the next queued buffer from its first frame. If there is none,
            // currentBuffer becomes null and the state check at the end stops the source.
            if (source->currentBuffer == buffer) {
                source->currentBuffer = following;
                source->cursorFrame = source->cursorFraction = 0;
            }
        }
        // Reached with a match when the buffer was current without being queued here; in the
        // queued case currentBuffer has already moved on.
        if (source->currentBuffer == buffer) {
            source->currentBuffer = nullptr;
            source->cursorFrame = source->cursorFraction = 0;
        }
        // A source cannot stay playing or paused with nothing to play. AL_INITIAL and AL_STOPPED
        // are left as they are.
        if (!source->currentBuffer && (source->state == AL_PLAYING || source->state == AL_PAUSED))
            source->state = AL_STOPPED;
    }
}

}  // namespace

void xqalGenBuffers(int32_t count, uint32_t* ids)
{
    XQALContextLock context;
    if (!context) return;
    if (count < 0 || (count > 0 && !ids)) {
        XQAL_SetError(context.get(), AL_INVALID_VALUE);
        return;
    }
    // A count of 0 passes the checks above, even with null ids, and does nothing.
    for (int32_t i = 0; i < count; ++i) ids[i] = context->NewBuffer()->id;
}

void xqalDeleteBuffers(int32_t count, const uint32_t* ids)
{
    XQALContextLock context;
    if (!context || count <= 0 || !ids) return;
    for (int32_t i = 0; i < count; ++i) {
        // Id 0 and unknown ids are skipped without setting an error, and the rest of the list is
        // still handled.
        XQALBuffer* buffer = ids[i] != 0 ? context->FindBuffer(ids[i]) : nullptr;
        if (!buffer) continue;
        // Detaching has to come before the delete, while the queue links in the record can still
        // be read.
        DetachEverywhere(context.get(), buffer);
        context->DeleteBuffer(buffer);
    }
}

void xqalBufferData(uint32_t id, int32_t format, const void* data, int32_t size, int32_t frequency)
{
    XQALContextLock context;
    if (!context) return;
    XQALBuffer* buffer = id != 0 ? context->FindBuffer(id) : nullptr;
    if (!buffer || size <= 0) {
        XQAL_SetError(context.get(), AL_INVALID_VALUE);
        return;
    }
    if (!TakesData(format)) {
        XQAL_SetError(context.get(), AL_INVALID_ENUM);
        return;
    }
    // The format check above has to come first: FormatBytes and FormatChannels give 0 for a value
    // that is no format, and the remainder below would then divide by zero. For AL_FORMAT_STEREO16
    // a frame is 2 * 2 = 4 bytes, so 4096 bytes make 1024 frames, while 4098 bytes are refused.
    const int32_t frameSize = FormatBytes(format) * FormatChannels(format);
    // A rate of zero or below would make every step of the resampler zero: the source would
    // never advance and never end.
    if (size % frameSize != 0 || !data || frequency <= 0) {
        XQAL_SetError(context.get(), AL_INVALID_VALUE);
        return;
    }
    // Bytes the buffer owned are its own to free; the new ones are the caller's until handed over.
    if ((buffer->flags & XQALBuffer::kOwnsData) && buffer->data != data) {
        // Passing the pointer the buffer already owns skips this branch, so the block is not freed
        // and stays owned.
        MemoryManager::Free(const_cast<uint8_t*>(buffer->data));
        buffer->flags &= ~XQALBuffer::kOwnsData;
    }
    buffer->data = static_cast<const uint8_t*>(data);
    buffer->size = size;
    buffer->format = format;
    buffer->frequency = frequency;
    buffer->frameSize = frameSize;
    buffer->frameCount = static_cast<uint32_t>(size / frameSize);
    // New data resets the loop points to the whole buffer, so custom ones have to be set again
    // afterwards.
    buffer->loopStart = 0;
    buffer->loopEnd = buffer->frameCount;
}

// Owned data is released with MemoryManager::Free when xqalBufferData replaces it, so the block
// must come from that allocator.
void xqalBufferOwnData(uint32_t id)
{
    XQALContextLock context;
    if (!context) return;
    if (XQALBuffer* buffer = id != 0 ? context->FindBuffer(id) : nullptr) buffer->flags |= XQALBuffer::kOwnsData;
}

void xqalBufferName(uint32_t id, const char* name)
{
    XQALContextLock context;
    if (!context) return;
    if (XQALBuffer* buffer = id != 0 ? context->FindBuffer(id) : nullptr) buffer->name = name ? name : "";
}

void xqalGetBufferi(uint32_t id, int32_t parameter, int32_t* out)
{
    XQALContextLock context;
    if (!context) return;
    const XQALBuffer* buffer = id != 0 ? context->FindBuffer(id) : nullptr;
    // A null out is reported ahead of an unknown id. On any error the caller's value is left
    // unwritten.
    if (!out) {
        XQAL_SetError(context.get(), AL_INVALID_VALUE);
        return;
    }
    if (!buffer) {
        XQAL_SetError(context.get(), AL_INVALID_NAME);
        return;
    }
    switch (parameter) {
    case AL_FREQUENCY: *out = buffer->frequency; break;
    case AL_BITS: *out = FormatBytes(buffer->format) * 8; break;
    case AL_CHANNELS: *out = FormatChannels(buffer->format); break;
    case AL_SIZE: *out = buffer->size; break;
    default: XQAL_SetError(context.get(), AL_INVALID_ENUM); break;
    }
}

bool xqalIsBuffer(uint32_t id)
{
    XQALContextLock context;
    return context && id != 0 && context->FindBuffer(id) != nullptr;
}

void xqalListener3f(int32_t parameter, float x, float y, float z)
{
    XQALContextLock context;
    if (!context) return;
    float* target = parameter == AL_POSITION   ? context->listener.position
                    : parameter == AL_VELOCITY ? context->listener.velocity
                                               : nullptr;
    if (!target) {
        XQAL_SetError(context.get(), AL_INVALID_ENUM);
        return;
    }
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

void xqalListenerf(int32_t parameter, float value)
{
    XQALContextLock context;
    if (!context) return;
    // The gain test is written as a negated >= so that NaN is refused along with negative values.
    if (parameter != AL_GAIN)
        XQAL_SetError(context.get(), AL_INVALID_ENUM);
    else if (!(value >= 0.0f))
        XQAL_SetError(context.get(), AL_INVALID_VALUE);
    else
        context->listener.gain = value;
}

void xqalListenerfv(int32_t parameter, const float* values)
{
    XQALContextLock context;
    if (!context) return;
    if (!values) {
        XQAL_SetError(context.get(), AL_INVALID_VALUE);
        return;
    }
    // The position, velocity and gain cases call entry points that take the context lock again on
    // this thread, so that lock has to be re-entrant.
    switch (parameter) {
    case AL_POSITION:
    case AL_VELOCITY: xqalListener3f(parameter, values[0], values[1], values[2]); break;
    case AL_GAIN: xqalListenerf(parameter, values[0]); break;
    case AL_ORIENTATION:
        // Orientation needs six floats: the first three are the at vector, the next three the up
        // vector. Position and velocity read three, gain one.
        std::memcpy(context->listener.at, values, sizeof(float) * 3);
        std::memcpy(context->listener.up, values + 3, sizeof(float) * 3);
        break;
    default: XQAL_SetError(context.get(), AL_INVALID_ENUM); break;
    }
}
