/*
 * Feeds blocks of float samples to one playback source. Open creates the source and resets rate,
 * pause and volume; Queue then frees the played blocks, appends a new one and starts the source if
 * it is idle. The public calls take m_lock, which is not re-entrant, so the private helpers expect
 * it to be held already and must not call back into them.
 */
#include "Files/Sound/Engine/Audio_Stream.h"

#include <cstring>
#include <vector>

#include "Files/Sound/XQAL/XQAL.h"
#include "Platform/MemoryManager.h"

bool AudioStream::Open(int32_t rate, int32_t channels) {
    std::lock_guard<std::mutex> lock(m_lock);
    StopAndDrop();
    // The old source goes even when the new arguments are then refused, so a failed Open leaves
    // the stream closed.
    if (m_source != 0) xqalDeleteSources(1, &m_source);
    m_source = 0;
    if (rate <= 0 || (channels != 1 && channels != 2)) return false;
    xqalGenSources(1, &m_source);
    if (m_source == 0) return false;
    m_rate = rate;
    m_channels = channels;
    m_paused = false;
    // Volume starts again at full, so SetVolume has to follow Open to have a lasting effect.
    m_volume = 1.0f;
    // Heard as it is: at the listener, whatever the listener's place.
    xqalSourcei(m_source, AL_SOURCE_RELATIVE, 1);
    xqalSource3f(m_source, AL_POSITION, 0, 0, 0);
    xqalSourcef(m_source, AL_GAIN, m_volume);
    return true;
}

void AudioStream::ReclaimPlayed() {
    int32_t played = 0;
    xqalGetSourcei(m_source, AL_BUFFERS_PROCESSED, &played);
    if (played <= 0) return;
    std::vector<uint32_t> blocks(static_cast<size_t>(played));
    xqalSourceUnqueueBuffers(m_source, played, blocks.data());
    xqalDeleteBuffers(played, blocks.data());
}

// Stopping marks the blocks still queued as processed, so ReclaimPlayed then frees them all and
// not just those heard.
void AudioStream::StopAndDrop() {
    if (m_source == 0) return;
    xqalSourceStop(m_source);
    ReclaimPlayed();
}

void AudioStream::Queue(const float* samples, int32_t frames) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_source == 0 || samples == nullptr || frames <= 0) return;
    ReclaimPlayed();
    const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(m_channels) * sizeof(float);
    // The size is passed on as an int32_t, so a larger block is refused.
    if (bytes > 0x7FFFFFFF) return;
    uint32_t block = 0;
    xqalGenBuffers(1, &block);
    if (block == 0) return;
    void* copy = MEM_ALLOC_UNCLEARED(bytes);
    std::memcpy(copy, samples, bytes);
    const int32_t format = m_channels == 2 ? AL_FORMAT_STEREO_FLOAT32 : AL_FORMAT_MONO_FLOAT32;
    xqalBufferData(block, format, copy, static_cast<int32_t>(bytes), m_rate);
    xqalBufferOwnData(block);
    xqalSourceQueueBuffers(m_source, 1, &block);
    int32_t state = 0;
    xqalGetSourcei(m_source, AL_SOURCE_STATE, &state);
    // A source that ran out of blocks has stopped by itself and needs a new start.
    if (state != AL_PLAYING && !m_paused) xqalSourcePlay(m_source);
}

void AudioStream::Pause() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_paused = true;
    if (m_source != 0) xqalSourcePause(m_source);
}

void AudioStream::Resume() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_paused = false;
    if (m_source == 0) return;
    int32_t queued = 0;
    xqalGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    // With nothing queued, the start is left to the next Queue.
    if (queued > 0) xqalSourcePlay(m_source);
}

void AudioStream::Flush() {
    std::lock_guard<std::mutex> lock(m_lock);
    StopAndDrop();
}

void AudioStream::SetVolume(float volume) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_volume = volume;
    if (m_source != 0) xqalSourcef(m_source, AL_GAIN, volume);
}

float AudioStream::Volume() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_volume;
}

void AudioStream::Close() {
    std::lock_guard<std::mutex> lock(m_lock);
    StopAndDrop();
    if (m_source != 0) xqalDeleteSources(1, &m_source);
    m_source = 0;
}
