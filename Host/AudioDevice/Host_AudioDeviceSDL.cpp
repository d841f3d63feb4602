/*
 * Plays and records sound through SDL2 and supplies the nanosecond clock used to pace audio. An
 * output opens its device paused, and SDL's own audio thread then pulls blocks through a callback
 * that either forwards to the renderer or writes silence, depending on one atomic flag. A capture
 * has no callback: SDL queues what it records and the caller drains the queue. Both hold a
 * reference on SDL's audio subsystem from Open until destruction, and close their device before
 * giving it up.
 */
#include <SDL.h>

#include <atomic>
#include <cstring>

#include "Host/AudioDevice/Host_AudioDevice.h"
#include "Host/Time/Host_Time.h"

namespace {

class SystemClock final : public HostAudioClock {
public:
    int64_t Nanos() override
    {
        const int64_t counter = Host_Time_Counter();
        const int64_t frequency = Host_Time_Frequency();
        if (frequency == 1000000000) return counter;
        if (frequency <= 0) return Host_Time_TickMillis() * 1000000;
        // Whole seconds and the remainder are scaled apart because counter * 1000000000 would
        // overflow 64 bits after about 922 seconds at 10 MHz. At that rate a counter of 25,000,000
        // gives 2 * 1000000000 + 5,000,000 * 1000000000 / 10,000,000 = 2,500,000,000.
        return counter / frequency * 1000000000 + (counter % frequency) * 1000000000 / frequency;
    }
};

// SDL's audio subsystem, held for as long as one of our devices is open.
bool AcquireAudio() { return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0; }
void ReleaseAudio() { SDL_QuitSubSystem(SDL_INIT_AUDIO); }

// The layouts the engine has speakers for; SDL's 2.1 and 4.1 orders have no match.
bool KnownChannelCount(int channels)
{
    return channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 7 || channels == 8;
}

class SDLOutput final : public HostAudioOutput {
public:
    ~SDLOutput() override
    {
        // The callback must be out of the renderer before the device goes, and the device must be
        // closed before the subsystem is released.
        StopThread();
        if (m_device) SDL_CloseAudioDevice(m_device);
        if (m_acquired) ReleaseAudio();
    }

    bool Open(HostAudioRenderer* renderer) override
    {
        m_renderer = renderer;
        m_acquired = AcquireAudio();
        if (!m_acquired) return false;
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = 512;
        want.callback = &Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                       SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        // A device that reports 3 channels, for example, is reopened without the channel flag, so
        // SDL converts and `have` keeps the 2 asked for. If the second open fails, m_device is 0
        // and the destructor has nothing to close.
        if (m_device != 0 && !KnownChannelCount(have.channels)) {
            // SDL mixes our stereo down or up to such a device itself.
            SDL_CloseAudioDevice(m_device);
            m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        }
        if (m_device == 0) return false;
        m_format.frequency = have.freq;
        m_format.channels = have.channels;
        // Format changes are not among the allowed ones, so samples stay 32-bit floats whatever
        // the hardware uses.
        m_format.bytesPerSample = 4;
        return true;
    }

    HostAudioFormat Format() const override { return m_format; }

    bool StartPlayback() override
    {
        SDL_PauseAudioDevice(m_device, 0);
        return true;
    }
    void StopPlayback() override { SDL_PauseAudioDevice(m_device, 1); }

    // Starts no thread: it only lets the callback through to the renderer. Sound needs
    // StartPlayback as well; with playback alone the device plays silence.
    bool StartThread() override
    {
        m_rendering.store(true, std::memory_order_release);
        return true;
    }
    void StopThread() override
    {
        // The exchange makes a repeated stop return early, so the destructor may call this after
        // an explicit stop.
        if (!m_device || !m_rendering.exchange(false)) return;
        // Waits for a callback that is running now; later ones see the flag.
        SDL_LockAudioDevice(m_device);
        SDL_UnlockAudioDevice(m_device);
    }

    // A paused device reports its own status, so only one that SDL has stopped, such as an
    // unplugged one, counts as lost.
    bool Lost() const override { return m_device != 0 && SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED; }

private:
    static void Callback(void* userdata, Uint8* stream, int length)
    {
        auto* self = static_cast<SDLOutput*>(userdata);
        const int frameBytes = self->m_format.channels * self->m_format.bytesPerSample;
        if (!self->m_rendering.load(std::memory_order_acquire) || !self->m_renderer || frameBytes == 0) {
            std::memset(stream, 0, static_cast<size_t>(length));
            return;
        }
        // SDL gives the length in bytes: 4096 bytes of stereo floats are 4096 / 8 = 512 frames.
        self->m_renderer->Render(stream, length / frameBytes);
    }

    HostAudioRenderer* m_renderer = nullptr;
    SDL_AudioDeviceID m_device = 0;
    bool m_acquired = false;
    HostAudioFormat m_format{};
    std::atomic<bool> m_rendering{false};
};

class SDLCapture final : public HostAudioCapture {
public:
    ~SDLCapture() override
    {
        if (m_device) SDL_CloseAudioDevice(m_device);
        if (m_acquired) ReleaseAudio();
    }

    bool Open(const std::string& name, std::string* error)
    {
        m_acquired = AcquireAudio();
        if (!m_acquired) {
            if (error) *error = SDL_GetError();
            return false;
        }
        SDL_AudioSpec want{};
        want.freq = 48000;
        want.format = AUDIO_F32SYS;
        want.channels = 1;
        want.samples = 1024;
        SDL_AudioSpec have{};
        m_device = SDL_OpenAudioDevice(name.c_str(), 1, &want, &have,
                                       SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        // Only mono and stereo are kept as the device offers them; with more channels SDL is made
        // to convert to the mono asked for.
        if (m_device != 0 && have.channels > 2) {
            SDL_CloseAudioDevice(m_device);
            m_device = SDL_OpenAudioDevice(name.c_str(), 1, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        }
        if (m_device == 0) {
            if (error) *error = SDL_GetError();
            return false;
        }
        m_format.frequency = have.freq;
        m_format.channels = have.channels;
        m_format.bytesPerSample = 4;
        return true;
    }

    HostAudioFormat Format() const override { return m_format; }
    bool Start() override
    {
        SDL_PauseAudioDevice(m_device, 0);
        return true;
    }
    void Stop() override { SDL_PauseAudioDevice(m_device, 1); }
    uint32_t Available() override { return SDL_GetQueuedAudioSize(m_device); }
    uint32_t Read(void* out, uint32_t bytes) override
    {
        const uint32_t frameBytes = static_cast<uint32_t>(m_format.channels * m_format.bytesPerSample);
        // Rounds down to whole frames so that a read never splits one: in stereo, a request for 20
        // bytes takes at most 16. The result is in bytes.
        return SDL_DequeueAudio(m_device, out, bytes / frameBytes * frameBytes);
    }

private:
    SDL_AudioDeviceID m_device = 0;
    bool m_acquired = false;
    HostAudioFormat m_format{};
};

}  // namespace

HostAudioClock& Host_AudioDevice_SystemClock()
{
    static SystemClock clock;
    return clock;
}

std::unique_ptr<HostAudioOutput> Host_AudioDevice_CreateSDLOutput()
{
    return std::make_unique<SDLOutput>();
}

std::vector<std::string> Host_AudioDevice_CaptureNames()
{
    std::vector<std::string> names;
    if (!AcquireAudio()) return names;
    // SDL may return -1 when it cannot list the devices; the loop then does not run and the list
    // stays empty.
    const int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        // The name belongs to SDL, so it is copied before the subsystem is released.
        if (name) names.emplace_back(name);
    }
    ReleaseAudio();
    return names;
}

std::unique_ptr<HostAudioCapture> Host_AudioDevice_OpenCapture(const std::string& name, std::string* error)
{
    auto capture = std::make_unique<SDLCapture>();
    // On failure the capture's destructor undoes whatever Open had acquired; the error text has
    // already been copied by then.
    if (!capture->Open(name, error)) return nullptr;
    return capture;
}
