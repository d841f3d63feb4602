// The engine's block of interleaved float samples: bus inputs, the mixer's scratch, an EQ's dry
// copy and the delay line. Its storage only grows, so a block of a shape it has held before
// allocates nothing.
#pragma once

#include <cstdint>

class AudioBuffer {
public:
    AudioBuffer() = default;
    virtual ~AudioBuffer();
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    // Gives the buffer the shape (at least 1 x 1) with every sample 0. When the storage cannot
    // be had the message is printed and the buffer is left empty (0 x 0).
    virtual void Resize(int32_t channels, int32_t frames);
    void Clear();

    // Sample of channel c in frame f, 0 outside the shape.
    float GetSample(int32_t channel, int32_t frame) const {
        return Inside(channel, frame) ? m_data[static_cast<int64_t>(frame) * m_channels + channel] : 0.0f;
    }
    void SetSample(int32_t channel, int32_t frame, float value) {
        if (Inside(channel, frame)) m_data[static_cast<int64_t>(frame) * m_channels + channel] = value;
    }

    float* Data() { return m_data; }
    const float* Data() const { return m_data; }
    int32_t Channels() const { return m_channels; }
    int32_t Frames() const { return m_frames; }
    int64_t SampleCount() const { return static_cast<int64_t>(m_channels) * m_frames; }
    // True when the buffer holds exactly the block channels x frames.
    bool HasShape(int32_t channels, int32_t frames) const {
        return m_data && m_channels == channels && m_frames == frames;
    }

private:
    bool Inside(int32_t channel, int32_t frame) const {
        return channel >= 0 && channel < m_channels && frame >= 0 && frame < m_frames;
    }

    float* m_data = nullptr;
    int32_t m_capacityChannels = 0;
    int32_t m_capacityFrames = 0;
    int32_t m_channels = 0;
    int32_t m_frames = 0;
};
