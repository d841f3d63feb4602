// The video player's sound output over the audio engine: start-up hands it to the player while the
// engine runs.
#pragma once

#include "Files/Graphics/Graphics_Video.h"
#include "Files/Sound/Engine/Audio_Stream.h"

class VideoSoundThroughEngine final : public VideoSoundOutput {
public:
    bool Open(int32_t rate, int32_t channels) override { return m_stream.Open(rate, channels); }
    void Queue(const float* samples, int32_t frames) override { m_stream.Queue(samples, frames); }
    void Pause() override { m_stream.Pause(); }
    void Resume() override { m_stream.Resume(); }
    void Flush() override { m_stream.Flush(); }
    void SetVolume(float volume) override { m_stream.SetVolume(volume); }
    float Volume() override { return m_stream.Volume(); }
    void Close() override { m_stream.Close(); }

private:
    AudioStream m_stream;
};
