// The device layer: the output devices that drive the mixer, the capture device, and the
// engine's open and close.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Sound/XQAL/XQAL.h"
#include "Files/Sound/XQAL/XQAL_Spatialisation.h"
#include "Host/AudioDevice/Host_AudioDevice.h"

class HostAudioBlockSink;
class HostAudioNullOutput;

constexpr int32_t ALC_CAPTURE_DEVICE_SPECIFIER = 0x310;
constexpr int32_t ALC_CAPTURE_SAMPLES = 0x312;
constexpr int32_t ALC_DEVICE_SPECIFIER = 0x1005;

// The base of every device. The virtual functions keep the order of the device slots; a device
// that has no use for one leaves it empty.
class ALCdevice_struct {
public:
    ALCdevice_struct();
    virtual ~ALCdevice_struct();                                   // 0
    virtual void FormatUpdate();                                   // 1
    virtual bool Open(const char* name) { return true; }           // 2
    virtual void StopPlayback() {}                                 // 3
    virtual void StartPlayback() {}                                // 4
    virtual void StartMixerThread() {}                             // 5
    virtual void StopMixerThread() {}                              // 6
    virtual void Reserved7() {}                                    // 7
    virtual void Reserved8() {}                                    // 8
    virtual bool CaptureOpen(int32_t rate, int32_t bufferBytes) { return false; }  // 9
    virtual void CaptureClose() {}                                 // 10
    virtual void CaptureStart() {}                                 // 11
    virtual void CaptureStop() {}                                  // 12
    virtual void CaptureSamples(void* buffer, int32_t count) {}    // 13
    virtual int32_t AvailableSamples() { return 0; }               // 14
    // Whether the system took the device away; the engine then opens another.
    virtual bool Lost() const { return false; }
    virtual const char* TypeName() const { return "ALCdevice_struct"; }

    int32_t format = AL_FORMAT_STEREO16;
    int32_t frequency = 48000;
    int32_t updateSize = 1600;
    int32_t numUpdates = 1;
    uint32_t listenerMask = 1;
    SpeakerLayout layout;
    // Set when the device replaces one lost to a device change: its first block skips the
    // sources over the time that no device played.
    std::atomic<bool> catchUp{false};
    // The sources that ended in the last advance; only the device's thread touches it, so it
    // is read after the context lock is let go.
    std::vector<uint32_t> endedIds;
};

// How the engine opens its output. Tests take the null device directly, in manual mode, with
// their own clock and a sink that sees every block.
struct XQALDeviceOptions {
    bool nullOnly = false;
    bool manual = false;
    HostAudioClock* clock = nullptr;
    HostAudioBlockSink* sink = nullptr;
    // Makes the system's output; the SDL device when not given.
    std::unique_ptr<HostAudioOutput> (*systemOutput)() = nullptr;
    // The null device's format; the standard one is stereo 16-bit.
    int32_t nullChannels = 2;
    int32_t nullBytesPerSample = 2;
};

// An output device over a host output: the host's thread (or callback) renders through it.
class ALCdevice_output : public ALCdevice_struct, public HostAudioRenderer {
public:
    explicit ALCdevice_output(std::unique_ptr<HostAudioOutput> host);
    ~ALCdevice_output() override;
    bool Open(const char* name) override;
    void StopPlayback() override;
    void StartPlayback() override;
    void StartMixerThread() override;
    void StopMixerThread() override;
    bool Lost() const override { return m_host && m_host->Lost(); }
    void Render(void* out, int32_t frames) override;
    HostAudioOutput* Host() const { return m_host.get(); }

protected:
    std::unique_ptr<HostAudioOutput> m_host;
    bool m_threadRunning = false;
};

// The system's output through the host's SDL device.
class ALCdevice_sdl final : public ALCdevice_output {
public:
    explicit ALCdevice_sdl(std::unique_ptr<HostAudioOutput> host);
    const char* TypeName() const override { return "ALCdevice_sdl"; }
};

// The silent output that paces itself: 48,000 Hz stereo 16-bit in 1,600-frame updates.
class ALCdevice_null final : public ALCdevice_output {
public:
    explicit ALCdevice_null(const XQALDeviceOptions& options = {});
    const char* TypeName() const override { return "ALCdevice_null"; }
    HostAudioNullOutput& NullHost() const;
};

// Opens the system's output, or the null device when it cannot be opened; never fails.
std::unique_ptr<ALCdevice_struct> OpenOutputDevice(const XQALDeviceOptions& options);

// Opens the engine: the output device, the context on it, made current. name and attributes
// are given both or neither.
bool xqalInit(const char* deviceName, const XQALDeviceOptions* attributes);
bool xqalShutdown();
// The current context's output device; null while the engine is closed.
ALCdevice_struct* xqalGetDevice();
// Sets the device-valid flag again; when it had been cleared, or the device was lost, the old
// device is closed and a new one takes its place. True when the device was replaced.
bool xqalCheckDevice();
// Clears the device-valid flag and seed: the next check opens a new device, which catches up.
void xqalInvalidateDevice();

void xqalcGetIntegerv(ALCdevice_struct* device, int32_t parameter, int32_t size, int32_t* out);
const char* xqalcGetString(ALCdevice_struct* device, int32_t parameter);
ALCdevice_struct* xqalcCaptureOpenDevice(const char* name, uint32_t frequency, int32_t format, int32_t bufferSize);
bool xqalcCaptureCloseDevice(ALCdevice_struct* device);
void xqalcCaptureStart(ALCdevice_struct* device);
void xqalcCaptureStop(ALCdevice_struct* device);
void xqalcCaptureSamples(ALCdevice_struct* device, void* buffer, int32_t count);
