/*
 * Keeps the process-wide current context and error word, and the source and buffer records of a
 * context. An id is the record's index in its vector, with slot 0 null, so lookups are direct.
 * Deleted sources go to a free list and return with the same id, while deleted buffers leave a
 * null slot whose id is not used again. The record methods take no lock themselves: callers hold
 * the context lock around the lookup and the use of what it returns.
 */
#include "Files/Sound/XQAL/XQAL_Context.h"

#include <cstdio>

#include "Host/AudioDevice/Host_AudioDevice.h"
#include "Platform/MemoryManager.h"

namespace {

std::atomic<XQALContext*> g_currentContext{nullptr};
// Read and cleared by xqalGetError; any thread's error is seen by the next check anywhere.
std::atomic<int32_t> g_lastError{AL_NO_ERROR};

struct FormatInfo {
    int32_t format;
    int32_t bytes;
    int32_t channels;
};

constexpr FormatInfo kFormats[] = {
    {AL_FORMAT_MONO8, 1, 1},          {AL_FORMAT_MONO16, 2, 1},         {AL_FORMAT_STEREO8, 1, 2},
    {AL_FORMAT_STEREO16, 2, 2},       {AL_FORMAT_QUAD8, 1, 4},          {AL_FORMAT_QUAD16, 2, 4},
    {AL_FORMAT_QUAD32, 4, 4},         {AL_FORMAT_51CHN8, 1, 6},         {AL_FORMAT_51CHN16, 2, 6},
    {AL_FORMAT_51CHN32, 4, 6},        {AL_FORMAT_61CHN8, 1, 7},         {AL_FORMAT_61CHN16, 2, 7},
    {AL_FORMAT_61CHN32, 4, 7},        {AL_FORMAT_71CHN8, 1, 8},         {AL_FORMAT_71CHN16, 2, 8},
    {AL_FORMAT_71CHN32, 4, 8},        {AL_FORMAT_QUAD8_LOKI, 1, 4},     {AL_FORMAT_QUAD16_LOKI, 2, 4},
    {AL_FORMAT_MONO_FLOAT32, 4, 1},   {AL_FORMAT_STEREO_FLOAT32, 4, 2}, {AL_FORMAT_MONO_DOUBLE, 8, 1},
    {AL_FORMAT_STEREO_DOUBLE, 8, 2},
};

const FormatInfo* FindFormat(int32_t format)
{
    for (const FormatInfo& info : kFormats)
        if (info.format == format) return &info;
    return nullptr;
}

}  // namespace

int32_t FormatBytes(int32_t format)
{
    const FormatInfo* info = FindFormat(format);
    return info ? info->bytes : 0;
}

int32_t FormatChannels(int32_t format)
{
    const FormatInfo* info = FindFormat(format);
    return info ? info->channels : 0;
}

bool XQAL_IsDistanceModel(int32_t model)
{
    // The range test accepts every value between the two end constants, so it depends on how the
    // models are numbered.
    return model == AL_NONE || (model >= AL_INVERSE_DISTANCE && model <= AL_EXPONENT_DISTANCE_SCALED);
}

XQALContext* XQAL_CurrentContext() { return g_currentContext.load(std::memory_order_acquire); }

// The release store pairs with the acquire load above, so a thread that sees the pointer also sees
// the finished context. The previous context is not deleted.
void XQAL_MakeContextCurrent(XQALContext* context) { g_currentContext.store(context, std::memory_order_release); }

void XQAL_SetTickTimeStamp(int64_t nanoseconds)
{
    XQALContext* context = XQAL_CurrentContext();
    if (!context) return;
    context->tickTimeStamp.store(nanoseconds, std::memory_order_relaxed);
    int64_t unset = 0;
    // Stores only while the block time is still 0: a first tick of 1000 sets both stamps, a second
    // of 2000 changes only tickTimeStamp.
    context->blockTimeStamp.compare_exchange_strong(unset, nanoseconds, std::memory_order_relaxed);
}

// A newer error replaces an unread older one. The context may be null, and then only the
// process-wide word changes.
void XQAL_SetError(XQALContext* context, int32_t code)
{
    if (context) context->errorCode = code;
    g_lastError.store(code, std::memory_order_relaxed);
}

// Reading and clearing are one atomic step, so an error set by another thread at that moment is
// not lost.
int32_t xqalGetError() { return g_lastError.exchange(AL_NO_ERROR, std::memory_order_relaxed); }

int32_t xqalCheckError(const char* label)
{
    const int32_t code = xqalGetError();
    if (code != AL_NO_ERROR) {
        if (label)
            printf("OpenAL error: %d (%s)\n", code, label);
        else
            printf("OpenAL error: %d\n", code);
    }
    return code;
}

XQALContext::XQALContext(ALCdevice_struct* dev) : device(dev), clock(&Host_AudioDevice_SystemClock())
{
    m_sources.push_back(nullptr);  // id 0 names nothing
    m_buffers.push_back(nullptr);
    outputLog.reserve(8);
    lastMix.reserve(kLastMixRoom);
}

XQALContext::~XQALContext()
{
    // This vector also holds the sources on the free list, so one pass deletes them all.
    for (XQALSource* source : m_sources) delete source;
    for (XQALBuffer* buffer : m_buffers) {
        if (buffer && (buffer->flags & XQALBuffer::kOwnsData)) MemoryManager::Free(const_cast<uint8_t*>(buffer->data));
        delete buffer;
    }
}

XQALSource* XQALContext::FindSource(uint32_t id) const
{
    if (id == 0 || id >= m_sources.size()) return nullptr;
    XQALSource* source = m_sources[id];
    // A deleted source keeps its slot, so without this test its old id would still find it.
    return source->inList ? source : nullptr;
}

XQALBuffer* XQALContext::FindBuffer(uint32_t id) const
{
    return id < m_buffers.size() ? m_buffers[id] : nullptr;
}

XQALSource* XQALContext::NewSource()
{
    XQALSource* source = m_freeSources;
    if (source) {
        // A source from the free list comes back as it was deleted, id and settings and all.
        m_freeSources = source->next;
    } else {
        source = new XQALSource();
        // Ids start at 1 behind the null slot and grow with the vector, so the id equals the index
        // the push below gives it.
        source->id = m_nextSourceId++;
        m_sources.push_back(source);
        // Growing the mix list here spares the mixer an allocation when it fills the list during a
        // block.
        m_mixList.reserve(m_sources.size());
    }
    source->next = nullptr;
    source->previous = m_sourceTail;
    if (m_sourceTail)
        m_sourceTail->next = source;
    else
        m_sourceHead = source;
    m_sourceTail = source;
    source->inList = true;
    return source;
}

// The source must be on the list: a second delete would link it into the free list twice. The free
// list uses only next and is last in, first out, so the source deleted last is the first to be
// reused.
void XQALContext::DeleteSource(XQALSource* source)
{
    if (source->previous)
        source->previous->next = source->next;
    else
        m_sourceHead = source->next;
    if (source->next)
        source->next->previous = source->previous;
    else
        m_sourceTail = source->previous;
    source->inList = false;
    source->previous = nullptr;
    source->next = m_freeSources;
    m_freeSources = source;
}

XQALBuffer* XQALContext::NewBuffer()
{
    auto* buffer = new XQALBuffer();
    buffer->id = m_nextBufferId++;
    m_buffers.push_back(buffer);
    return buffer;
}

// Queue links and queuedOn are not touched here, so the buffer must already be off any source's
// queue.
void XQALContext::DeleteBuffer(XQALBuffer* buffer)
{
    m_buffers[buffer->id] = nullptr;
    if (buffer->flags & XQALBuffer::kOwnsData) MemoryManager::Free(const_cast<uint8_t*>(buffer->data));
    delete buffer;
}
