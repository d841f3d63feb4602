// The output devices, the engine's open and close, and the device queries.
#include "Files/Sound/XQAL/XQAL_Device.h"

#include <cstdio>

#include "Files/Sound/XQAL/XQAL_Context.h"
#include "Files/Sound/XQAL/XQAL_Mixer.h"
#include "Host/AudioDevice/Host_AudioDeviceNull.h"

namespace {

// Cleared when the system's output goes away; the seed stays cleared, so every device made
// after the first change catches up on the time lost.
std::atomic<int32_t> g_deviceValid{1};
std::atomic<bool> g_deviceValidSeed{true};

// The one engine record. The context is a raw pointer because xqalShutdown has to delete it at a
// set point between stopping the mixer and closing the device. The options are kept so that
// xqalCheckDevice can open a replacement the same way. Nothing here is locked, so opening, closing
// and checking must not overlap.
struct Engine {
    bool open = false;
    XQALContext* context = nullptr;
    std::unique_ptr<ALCdevice_struct> device;
    XQALDeviceOptions options;
};
Engine& TheEngine()
{
    static Engine engine;
    return engine;
}

// A width other than 4 bytes counts as 16-bit. Channel counts without a format, such as 3 or 5,
// give 0, which Open treats as a failure.
int32_t OutputFormat(const HostAudioFormat& format)
{
    const bool isFloat = format.bytesPerSample == 4;
    switch (format.channels) {
    case 1: return isFloat ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_MONO16;
    case 2: return isFloat ? AL_FORMAT_STEREO_FLOAT32 : AL_FORMAT_STEREO16;
    case 4: return isFloat ? AL_FORMAT_QUAD32 : AL_FORMAT_QUAD16;
    case 6: return isFloat ? AL_FORMAT_51CHN32 : AL_FORMAT_51CHN16;
    case 7: return isFloat ? AL_FORMAT_61CHN32 : AL_FORMAT_61CHN16;
    case 8: return isFloat ? AL_FORMAT_71CHN32 : AL_FORMAT_71CHN16;
    default: return 0;
    }
}

// Mixing stops before playback, and both before the device goes. The pointer ends up null, so a
// second call does nothing.
void CloseOutputDevice(std::unique_ptr<ALCdevice_struct>& device)
{
    if (!device) return;
    device->StopMixerThread();
    device->StopPlayback();
    device.reset();
}

}  // namespace

ALCdevice_struct::ALCdevice_struct()
{
    catchUp.store(!g_deviceValidSeed.load());
    endedIds.reserve(64);
}

ALCdevice_struct::~ALCdevice_struct() = default;

void ALCdevice_struct::FormatUpdate() { SpeakerLayout_FormatUpdate(format, layout); }

ALCdevice_output::ALCdevice_output(std::unique_ptr<HostAudioOutput> host) : m_host(std::move(host)) {}

ALCdevice_output::~ALCdevice_output()
{
    // The host's thread renders through this object: it stops before the object goes.
    StopMixerThread();
    m_host.reset();
}

// Failure is reported through the error word as well as the result, because OpenOutputDevice looks
// only at the error word. The device's fields are written only once the host's format has been
// accepted.
bool ALCdevice_output::Open(const char* name)
{
    if (!m_host || !m_host->Open(this)) {
        XQAL_SetError(XQAL_CurrentContext(), AL_INVALID_VALUE);
        return false;
    }
    const HostAudioFormat f = m_host->Format();
    const int32_t deviceFormat = OutputFormat(f);
    if (deviceFormat == 0 || f.frequency <= 0) {
        XQAL_SetError(XQAL_CurrentContext(), AL_INVALID_VALUE);
        return false;
    }
    format = deviceFormat;
    frequency = f.frequency;
    numUpdates = 1;
    layout.gainChannelCount = f.channels;
    return true;
}

void ALCdevice_output::StopPlayback()
{
    if (m_host) m_host->StopPlayback();
}

void ALCdevice_output::StartPlayback()
{
    if (m_host && !m_host->StartPlayback()) XQAL_SetError(XQAL_CurrentContext(), AL_INVALID_VALUE);
}

void ALCdevice_output::StartMixerThread()
{
    if (!m_host) return;
    // The flag is set only on success, so StopMixerThread never stops a host thread that did not
    // start.
    if (m_host->StartThread())
        m_threadRunning = true;
    else
        XQAL_SetError(XQAL_CurrentContext(), AL_INVALID_VALUE);
}

void ALCdevice_output::StopMixerThread()
{
    if (!m_host || !m_threadRunning) return;
    m_host->StopThread();
    m_threadRunning = false;
}

// Called by the host for each block. Lost time is caught up before mixing, and the sources advance
// afterwards by the same number of frames that were mixed.
void ALCdevice_output::Render(void* out, int32_t frames)
{
    if (catchUp.load(std::memory_order_relaxed)) MixClock_CatchUp(this, frames);
    MixDevice(this, out, frames, true);
    AdvanceSources(this, frames);
}

ALCdevice_sdl::ALCdevice_sdl(std::unique_ptr<HostAudioOutput> host) : ALCdevice_output(std::move(host)) {}

namespace {
std::unique_ptr<HostAudioOutput> MakeNullHost(const XQALDeviceOptions& options)
{
    HostAudioNullOutput::Options o;
    o.clock = options.clock;
    o.sink = options.sink;
    o.manual = options.manual;
    o.format.channels = options.nullChannels;
    o.format.bytesPerSample = options.nullBytesPerSample;
    return std::make_unique<HostAudioNullOutput>(o);
}
}  // namespace

ALCdevice_null::ALCdevice_null(const XQALDeviceOptions& options) : ALCdevice_output(MakeNullHost(options))
{
    // The base constructor has already stored the host from MakeNullHost, which always builds this
    // type, so the cast holds.
    updateSize = static_cast<HostAudioNullOutput*>(m_host.get())->UpdateSize();
}

HostAudioNullOutput& ALCdevice_null::NullHost() const { return *static_cast<HostAudioNullOutput*>(m_host.get()); }

// Tries the system's output first and falls back to the null device if any step fails. Each step
// runs only if the one before left the error word clear, and a half-opened device is closed before
// the fallback is made.
std::unique_ptr<ALCdevice_struct> OpenOutputDevice(const XQALDeviceOptions& options)
{
    if (!options.nullOnly) {
        // The error word tells whether each step worked; what was pending before is kept.
        const int32_t pending = xqalGetError();
        std::unique_ptr<ALCdevice_struct> device = std::make_unique<ALCdevice_sdl>(
            options.systemOutput ? options.systemOutput() : Host_AudioDevice_CreateSDLOutput());
        device->Open("null");
        bool ok = xqalGetError() == AL_NO_ERROR;
        if (ok) {
            // The layout needs the format that Open found, and has to be complete before the mixer
            // thread renders its first block.
            BuildSpeakerLayout(device->format, device->layout);
            device->StartPlayback();
            ok = xqalGetError() == AL_NO_ERROR;
        }
        if (ok) {
            device->StartMixerThread();
            ok = xqalGetError() == AL_NO_ERROR;
        }
        // The null context limits this to the process-wide word, so the context's own errorCode is
        // left alone.
        if (pending != AL_NO_ERROR) XQAL_SetError(nullptr, pending);
        if (ok) return device;
        CloseOutputDevice(device);
        std::printf("Could not initialize audio output device.  Falling back to use dummy output.\n");
    }
    std::unique_ptr<ALCdevice_struct> device = std::make_unique<ALCdevice_null>(options);
    device->Open("null");
    BuildSpeakerLayout(device->format, device->layout);
    device->StartPlayback();
    device->StartMixerThread();
    return device;
}

bool xqalInit(const char* deviceName, const XQALDeviceOptions* attributes)
{
    Engine& engine = TheEngine();
    // The name and the attributes must be both given or both null; one without the other is
    // refused, as is a second init while open.
    if (engine.open || (deviceName == nullptr) != (attributes == nullptr)) return false;
    engine.options = attributes ? *attributes : XQALDeviceOptions{};
    // The context exists before the device starts rendering into it.
    auto* context = new XQALContext(nullptr);
    if (engine.options.clock) context->clock = engine.options.clock;
    XQAL_MakeContextCurrent(context);
    engine.device = OpenOutputDevice(engine.options);
    {
        // The device may already be rendering on its own thread, so the pointer is set under the
        // lock. Blocks mixed before this see a null device in the context.
        CMutexLock hold(context->lock);
        context->device = engine.device.get();
    }
    engine.context = context;
    engine.open = true;
    return true;
}

bool xqalShutdown()
{
    Engine& engine = TheEngine();
    if (!engine.open) return false;
    // The device's thread mixes through the current context: it stops first.
    if (engine.device) engine.device->StopMixerThread();
    // Clearing the pointer before the delete makes later entry calls find no context instead of a
    // freed one. The device is closed last, and stopping its thread again there has no effect.
    XQAL_MakeContextCurrent(nullptr);
    delete engine.context;
    engine.context = nullptr;
    CloseOutputDevice(engine.device);
    engine.open = false;
    return true;
}

ALCdevice_struct* xqalGetDevice()
{
    Engine& engine = TheEngine();
    return engine.open ? engine.device.get() : nullptr;
}

// Sets only two atomics, so it can be called from another thread; the device itself is replaced by
// the next xqalCheckDevice.
void xqalInvalidateDevice()
{
    g_deviceValid.store(0);
    g_deviceValidSeed.store(false);
}

bool xqalCheckDevice()
{
    Engine& engine = TheEngine();
    // Reads the mark and resets it in one step, so one invalidation causes one replacement. The
    // mark is used up even when the engine is closed.
    const bool wasValid = g_deviceValid.exchange(1) != 0;
    if (!engine.open || !engine.device) return false;
    if (wasValid && !engine.device->Lost()) return false;
    // The new device's constructor reads the seed, so it has to be cleared before OpenOutputDevice
    // for the replacement to catch up on the lost time.
    if (engine.device->Lost()) g_deviceValidSeed.store(false);
    CloseOutputDevice(engine.device);
    engine.device = OpenOutputDevice(engine.options);
    CMutexLock hold(engine.context->lock);
    engine.context->device = engine.device.get();
    return true;
}

void xqalcGetIntegerv(ALCdevice_struct* device, int32_t parameter, int32_t size, int32_t* out)
{
    if (parameter == ALC_CAPTURE_SAMPLES) {
        // With a null device or no room the output is left unwritten, so callers should set it
        // beforehand.
        if (device && out && size > 0) *out = device->AvailableSamples();
        return;
    }
    std::printf("ZIVizaVu xqalcGetIntegerv currently does not support parameter %d\n", parameter);
}
