/*
 * Renders blocks of a fixed size into its own buffer and hands them to an optional sink, with a
 * clock in place of a sound card to set the pace. Open must come before the first block, as it
 * sizes the buffer; StartThread sets the start time and period that Pace relies on.
 */
#include "Host/AudioDevice/Host_AudioDeviceNull.h"

HostAudioNullOutput::HostAudioNullOutput(const Options& options) : m_options(options)
{
    if (!m_options.clock) m_options.clock = &Host_AudioDevice_SystemClock();
    if (m_options.updateSize <= 0) m_options.updateSize = 1600;
}

// The thread works on this object, so it must be joined before the members go.
HostAudioNullOutput::~HostAudioNullOutput() { StopThread(); }

bool HostAudioNullOutput::Open(HostAudioRenderer* renderer)
{
    m_renderer = renderer;
    const HostAudioFormat& f = m_options.format;
    m_block.assign(static_cast<size_t>(f.bytesPerSample) * f.channels * m_options.updateSize, 0);
    return true;
}

void HostAudioNullOutput::RenderOne()
{
    if (m_renderer) m_renderer->Render(m_block.data(), m_options.updateSize);
    if (m_options.sink) m_options.sink->Block(m_block.data(), m_options.updateSize, m_options.format);
}

void HostAudioNullOutput::RenderBlocks(int32_t count)
{
    for (int32_t i = 0; i < count; ++i) RenderOne();
}

int32_t HostAudioNullOutput::Pace()
{
    const int64_t now = m_options.clock->Nanos();
    int64_t owed = static_cast<int64_t>(static_cast<double>(now - m_t0) / 1e9 * m_options.format.frequency);
    int32_t rendered = 0;
    // At 48,000 Hz with 1600-frame blocks, 70 ms owe 3360 frames: two blocks are rendered, and the
    // start time moves on by two periods only, so the remaining 160 frames count towards the next
    // call.
    while (owed >= m_options.updateSize) {
        RenderOne();
        owed -= m_options.updateSize;
        m_t0 += m_period;
        ++rendered;
    }
    return rendered;
}

int64_t HostAudioNullOutput::ThreadMain(void* argument)
{
    auto* self = static_cast<HostAudioNullOutput*>(argument);
    while (!self->m_thread.IsStopRequested()) {
        if (self->Pace() == 0) CThread::Sleep(1);
    }
    return 0;
}

bool HostAudioNullOutput::StartThread()
{
    // The period is kept in whole microseconds, as the pacing has always counted it.
    m_period = static_cast<int64_t>(static_cast<double>(m_options.updateSize) / m_options.format.frequency * 1000000.0) * 1000;
    m_t0 = m_options.clock->Nanos();
    // Manual mode starts no thread, but the pacing values above are already set.
    if (m_options.manual || m_threadStarted) return true;
    m_thread.SetPassSelf(false);
    m_threadStarted = m_thread.Start(&ThreadMain, this);
    return m_threadStarted;
}

void HostAudioNullOutput::StopThread()
{
    if (!m_threadStarted) return;
    m_thread.RequestStop();
    m_thread.Join();
    m_threadStarted = false;
}
