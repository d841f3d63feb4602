/*
 * Holds float samples in storage from MemoryManager, with the capacity of each side kept apart
 * from the current shape. A smaller shape therefore reuses the storage, and Clear zeroes just the
 * samples of the current shape.
 */
#include "Files/Sound/Effects/AudioBuffer.h"

#include <cstdio>
#include <cstring>

#include "Platform/MemoryManager.h"

AudioBuffer::~AudioBuffer() { MemoryManager::Free(m_data); }

void AudioBuffer::Resize(int32_t channels, int32_t frames) {
    const int32_t c = channels >= 2 ? channels : 1;
    const int32_t f = frames >= 2 ? frames : 1;
    if (!m_data || c > m_capacityChannels || f > m_capacityFrames) {
        // Grow each side to the larger of old and new, so that blocks of alternating shapes do not
        // reallocate every time.
        const int32_t capC = c > m_capacityChannels ? c : m_capacityChannels;
        // For example, storage of 2 x 512 asked for 1 x 1024 becomes 2 x 1024, which is 8192
        // bytes.
        const int32_t capF = f > m_capacityFrames ? f : m_capacityFrames;
        const uint64_t bytes = static_cast<uint64_t>(capC) * static_cast<uint64_t>(capF) * sizeof(float);
        // The old samples need no copy, since Resize ends in silence. After a failed allocation
        // the null pointer makes the next Resize try again.
        MemoryManager::Free(m_data);
        m_data = static_cast<float*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
        if (!m_data) {
            printf("Memory allocation failed: Attempting to allocate %llu bytes\n", static_cast<unsigned long long>(bytes));
            m_capacityChannels = m_capacityFrames = m_channels = m_frames = 0;
            return;
        }
        m_capacityChannels = capC;
        m_capacityFrames = capF;
    }
    m_channels = c;
    m_frames = f;
    Clear();
}

void AudioBuffer::Clear() {
    if (m_data) std::memset(m_data, 0, static_cast<size_t>(SampleCount()) * sizeof(float));
}
