// The engine's life: start, the per-frame tick, the channel count, the falloff model, suspend
// and resume, and the shut-down.
#include "Files/Sound/Engine/Audio_Engine.h"

#include <cstdio>

#include "Files/Base/RealToInt.h"
#include "Files/Sound/XQAL/XQAL.h"
#include "Files/Sound/XQAL/XQAL_Context.h"

// Opens no device; that is left to Init. m_syncGroups takes a flag from m_ogg, so m_ogg must be
// declared before it in the class, since members are built in declaration order.
AudioEngine::AudioEngine(const AudioEngineOptions& options)
    : m_options(options),
      m_clock(options.clock ? options.clock : &Host_AudioDevice_SystemClock()),
      m_ogg(std::make_unique<COggAudio>(options.manualStreaming)),
      m_recorders(std::make_unique<AudioRecorders>(options.captureDevices)),
      m_syncGroups(std::make_unique<AudioSyncGroups>(options.manualStreaming, m_ogg->SuspendedFlag()))
{
}

// Shutdown returns at once when the engine is not running, so an explicit shut-down before
// destruction does no harm.
AudioEngine::~AudioEngine() { Shutdown(); }

int64_t AudioEngine::Now() const { return m_clock->Nanos(); }

DeviceFormat AudioEngine::CurrentDeviceFormat() const
{
    const ALCdevice_struct* device = xqalGetDevice();
    if (!device) return {};
    return {device->frequency, FormatChannels(device->format)};
}

// Unlike Emitter_Find, this prints nothing for an index outside the table.
AudioBusEmitter* AudioEngine::EmitterInUse(int32_t index) const
{
    if (index < 0 || index >= static_cast<int32_t>(m_emitters.size()) || !m_emitters[index]->inUse) return nullptr;
    return m_emitters[index].get();
}

// Does nothing on a running engine. The device comes first, then the bus manager, and only then
// does the context receive pointers to them, followed by the sources.
void AudioEngine::Init()
{
    if (m_running) return;
    if (m_options.device) {
        xqalInit("null", m_options.device);
    } else {
        xqalInit(nullptr, nullptr);
    }
    xqalCheckError("Initialising AL");
    if (!m_buses) m_buses = std::make_unique<AudioBusManager>(this);
    if (XQALContext* context = XQAL_CurrentContext()) {
        if (m_options.clock) context->clock = m_options.clock;
        context->endListener.store(m_options.endListener, std::memory_order_release);
        // Stored with release order, so a thread that loads the pointer with acquire order also
        // sees the finished bus manager behind it.
        context->busMixer.store(m_buses.get(), std::memory_order_release);
    }
    m_running = true;
    // The count the engine had, so that a restart (a game change) neither grows nor loses one.
    GenerateSources(m_channelCount);
    xqalDistanceModel(AL_INVERSE_DISTANCE);
    xqalListener3f(AL_POSITION, 0, 0, 0);
    // The first three numbers are the forward direction and the last three the up direction: the
    // listener faces +z with +y up.
    const float orientation[6] = {0, 0, 1, 0, 1, 0};
    xqalListenerfv(AL_ORIENTATION, orientation);
    xqalCheckError("Audio_Init");
}

void AudioEngine::GenerateSources(int32_t count)
{
    m_channelCount = count;
    m_voiceLimit = count - 1;
    m_sourceNames.assign(static_cast<size_t>(count), 0);
    xqalGenSources(count, m_sourceNames.data());
    xqalCheckError("Generating AL sources");
    m_voiceLimit = count;
    // The streaming side receives the address of the name list, not a list of its own, so this
    // follows once the names are filled in.
    m_ogg->Init(&m_sourceNames);
}

void AudioEngine::DeleteSources()
{
    if (m_sourceNames.empty()) return;
    // The channels let go of their sources and buffers before the sources go.
    m_ogg->Shutdown();
    m_syncGroups->DestroyAll();
    // Buffer 0 detaches whatever the source still holds; AL does not delete a buffer while a
    // source is using it.
    for (uint32_t source : m_sourceNames) xqalSourcei(source, AL_BUFFER, 0);
    xqalDeleteSources(static_cast<int32_t>(m_sourceNames.size()), m_sourceNames.data());
    xqalCheckError("Deleting AL sources");
    m_sourceNames.clear();
}

// Cuts every link to a voice before freeing it. The order matters: the fades are keyed by the
// address of the voice's gain, and RemoveVoice needs the voice to be alive.
void AudioEngine::DestroyVoices()
{
    for (auto& voice : m_voices) {
        m_fades.Remove(&voice->gain);
        if (voice->emitter) voice->emitter->RemoveVoice(voice.get());
    }
    // Emitters keep no pointer to a destroyed voice.
    for (auto& emitter : m_emitters) emitter->voices.clear();
    m_voices.clear();
}

void AudioEngine::ReopenDeviceIfLost()
{
    if (!xqalCheckDevice()) return;
    if (XQALContext* context = XQAL_CurrentContext()) {
        // The clock is set on the current context again after a device change, as Init did for the
        // first one.
        if (m_options.clock) context->clock = m_options.clock;
    }
    // Passes the new format on to the buses, since effects such as the tremolo derive their step
    // from the sample rate.
    if (m_buses) m_buses->OnDeviceChange(CurrentDeviceFormat());
}

// One frame of upkeep, all based on a single time reading. The fades move first so that TickVoices
// sends this frame's gains rather than the last frame's. Nothing runs while the engine is
// suspended.
void AudioEngine::Tick()
{
    if (!m_running || m_suspended) return;
    ReopenDeviceIfLost();
    if (m_options.notices) m_options.notices->CollectEnded();
    const int64_t now = Now();
    // Zero means that no tick has happened yet; Shutdown puts it back for the next start.
    if (m_firstTick == 0) m_firstTick = now;
    m_tickTime = now;
    XQAL_SetTickTimeStamp(now);
    xqalCheckError("Audio_Tick Start");
    m_fades.Step(now);
    TickVoices();
    TickEmitters();
    TickQueues();
    TickStreams();
    xqalCheckError("Audio_Tick End");
}

void AudioEngine::TickVoices()
{
    for (auto& entry : m_voices) {
        SoundInstance& voice = *entry;
        const uint32_t source = SourceOf(voice);
        if (voice.stopping != 0) {
            // A stop is spread over several ticks: a counter at 1 goes to 2, the next tick finds 2
            // and makes the final Voice_Stop, and a later tick that takes it past 3 returns it to
            // 0.
            const int32_t old = voice.stopping++;
            if (old == 2) Voice_Stop(&voice, true);
            if (voice.stopping > 3) voice.stopping = 0;
        } else if (voice.IsActive() && source != 0) {
            // Worked out anew each tick, so fades and other gain changes reach the source without
            // a call of their own.
            xqalSourcef(source, AL_GAIN, Voice_EffectiveGain(voice));
        }
    }
}

void AudioEngine::TickEmitters()
{
    for (size_t index = 0; index < m_emitters.size(); ++index) {
        AudioEmitter& emitter = *m_emitters[index];
        if (!emitter.inUse) continue;
        for (SoundInstance*& slot : emitter.voices) {
            SoundInstance* voice = slot;
            if (!voice) continue;
            const int32_t state = SourceState(*voice);
            // A streamed voice is kept whatever its source state, because a source also stops when
            // its queue runs dry for a moment; TickStreams frees it when its channel ends. Other
            // voices last only while their source is playing or paused.
            if (voice->IsActive() && Sound(voice->soundId) &&
                (voice->streamed || state == AL_PLAYING || state == AL_PAUSED)) {
                const uint32_t source = SourceOf(*voice);
                xqalSource3f(source, AL_POSITION, emitter.x, emitter.y, emitter.z);
                xqalSource3f(source, AL_VELOCITY, emitter.vx, emitter.vy, emitter.vz);
                // Reading the error also clears it, so a failure here is not reported again by a
                // later check.
                if (xqalGetError() != AL_NO_ERROR) std::printf("Error updating audio emitter %d\n", static_cast<int>(index));
                continue;
            }
            voice->SetActive(false);
            voice->stopping = 0;
            voice->stopRequested = false;
            voice->emitter = nullptr;
            // The slot is a reference into the list, so this empties the entry in place and leaves
            // the list's length alone during the walk. The voice's own link was cut just above, so
            // neither side still points to the other.
            slot = nullptr;
        }
    }
}

void AudioEngine::TickQueues()
{
    // The first voice (in table order) of each queue that still exists and is not stopping.
    for (size_t i = 0; i < m_voices.size(); ++i) {
        SoundInstance& voice = *m_voices[i];
        if (!Audio_IsQueueId(voice.soundId) || voice.stopping != 0 || !Sound(voice.soundId)) continue;
        bool first = true;
        // Looks back for an earlier voice on the same queue. If voices 2 and 5 share one, only
        // voice 2 drains it, which keeps the queue from being drained twice in a tick; once voice
        // 2 is stopping, voice 5 takes over.
        for (size_t j = 0; j < i && first; ++j)
            first = !(m_voices[j]->soundId == voice.soundId && m_voices[j]->stopping == 0);
        if (first) Voice_DrainQueue(voice, voice.soundId, false);
    }
}

void AudioEngine::TickStreams()
{
    m_ogg->PrintErrors();
    // A stream that ended, failed or was stopped has let its channel go: its voice is freed.
    for (auto& voice : m_voices) {
        if (voice->IsActive() && voice->streamed && !m_ogg->ChannelActive(voice->sourceSlot)) Voice_Reset(*voice);
    }
    // Destroyed sounds are released only when neither a streaming channel nor a sync group still
    // plays them. This follows the loop above, which frees the voices of ended streams.
    if (m_options.sounds)
        m_options.sounds->ReleaseDestroyedStreams(
            [&](int32_t soundId) { return m_ogg->AnyChannelPlays(soundId) || m_syncGroups->AnyPlays(soundId); });
    m_syncGroups->Update();
}

// Fills in rate, channels and length on first need. A positive sample rate marks them as known, so
// the stream is opened once; a failed read changes nothing, and the next call tries again.
bool AudioEngine::StreamInfo(EngineSound& sound)
{
    if (sound.sampleRate > 0) return true;
    // A sound from a file can be opened by its path or from data in memory; with neither there is
    // nothing to read.
    if (sound.fromFile && sound.fileName.empty() && sound.compressedData == nullptr) {
        std::printf("Warning: No path found for asset '%s'\n", sound.name.c_str());
        return false;
    }
    OggSoundRef ref{sound.name, sound.fileName, sound.compressedData, sound.compressedLength};
    OggStreamInfo info;
    if (!Ogg_ReadStreamInfo(ref, &info)) return false;
    sound.sampleRate = info.rate;
    sound.channels = info.channels;
    sound.length = info.seconds;
    return true;
}

int32_t AudioEngine::SourceCount() const
{
    // Held during the whole walk so that the source list cannot change under it. It tests false
    // when there is no context.
    XQALContextLock context;
    if (!context) return 0;
    int32_t count = 0;
    for (XQALSource* source = context->FirstSource(); source; source = source->next) ++count;
    return count;
}

int32_t AudioEngine::GetSourceDebugInfo(std::vector<AudioSourceInfo>* out) const
{
    XQALContextLock context;
    if (!context || !out) return 1;
    out->clear();
    for (const XQALSource* source = context->FirstSource(); source; source = source->next) {
        AudioSourceInfo info;
        info.sourceId = source->id;
        // A source without a current buffer keeps the default buffer fields of the info record.
        if (const XQALBuffer* buffer = source->currentBuffer) {
            info.bufferId = static_cast<int32_t>(buffer->id);
            if (!buffer->name.empty()) info.bufferName = buffer->name;
            // The played share is a fraction: frame 22050 of 44100 gives 0.5. An empty buffer is
            // left out to avoid dividing by zero.
            if (buffer->frameCount > 0) info.played = static_cast<float>(source->cursorFrame) / buffer->frameCount;
        }
        info.buffersProcessed = source->buffersProcessed;
        info.buffersQueued = source->buffersQueued;
        // Reported as an integer on a scale where gain 1 is 65535; larger gains go above that, up
        // to the limit of the type.
        info.gain = Real_ToIntSaturated<int32_t>(source->appliedGain * 65535.0f);
        info.cursorFrame = static_cast<int32_t>(source->cursorFrame);
        // Any state other than playing, paused or stopped, such as a source that has not yet
        // played, is reported as 0.
        info.state = source->state == AL_PLAYING  ? 1
                     : source->state == AL_PAUSED ? 2
                     : source->state == AL_STOPPED ? 3
                                                   : 0;
        out->push_back(std::move(info));
    }
    return 0;
}

void AudioEngine::Suspend()
{
    std::printf("Suspending Audio...\n");
    // Set before the streams are suspended; Tick returns at once from then on.
    m_suspended = true;
    m_ogg->Suspend();
    std::printf("Audio Suspended\n");
}

void AudioEngine::Resume()
{
    m_suspended = false;
    m_ogg->Resume();
}

// Changes the number of sources, which on a running engine means stopping every sound and building
// the sources and voices anew. Returns false only when the request exceeds the maximum; a request
// that rounds to the present count succeeds without interrupting anything.
bool AudioEngine::SetChannelCount(int32_t requested)
{
    int32_t n = requested > 2 ? requested : 2;
    if (n > kMaxChannelCount) {
        std::printf("Audio channel count %d is more than the %d the engine can play\n", requested, kMaxChannelCount);
        return false;
    }
    // Whole groups of four: every source then has a streaming channel of its own.
    n = (n + 3) / 4 * 4;
    if (n == m_channelCount) return true;
    std::printf("Audio setting channel count to %d\n", n);
    // With no device open the count is only noted, and Init creates that many sources later.
    if (!m_running) {
        m_channelCount = n;
        m_voiceLimit = n - 1;
        return true;
    }
    // Sounds stop while their sources still exist, and the voices go as well, because their slots
    // refer to the old set of sources.
    StopAll(true);
    DeleteSources();
    DestroyVoices();
    if (m_options.notices) m_options.notices->ClearAll();
    GenerateSources(n);
    return true;
}

bool AudioEngine::SetFalloffModel(int32_t model)
{
    // A model the voices could not convert would leave every positioned source unattenuated.
    if (model < 0 || model > 8) {
        std::printf("Attempting to set audio falloff to unknown model\n");
        return false;
    }
    m_falloffModel = model;
    // Model 0 turns attenuation off. The others count up from AL_INVERSE_DISTANCE, so model 1 is
    // that value itself and model 2 is AL_INVERSE_DISTANCE_CLAMPED.
    xqalDistanceModel(model == 0 ? AL_NONE : AL_INVERSE_DISTANCE + (model - 1));
    return true;
}

// Takes things down in order of dependence: recorders and sounds first, then sources, voices and
// emitters, then the device and at last the buses. The channel count is kept, so a later Init
// creates as many sources as before.
void AudioEngine::Shutdown()
{
    if (!m_running) return;
    m_recorders->Shutdown();
    StopAll(true);
    DeleteSources();
    for (auto& emitter : m_emitters) {
        // Done while the bus manager still exists, so that no emitter is left linked to another
        // bus when it goes.
        if (m_buses) m_buses->MoveEmitterToMain(emitter.get());
    }
    // Must come before the emitters are cleared, since it calls RemoveVoice through each voice's
    // emitter pointer.
    DestroyVoices();
    m_emitters.clear();
    if (XQALContext* context = XQAL_CurrentContext()) {
        // The context lets go of the mixer and the listener before the bus manager is destroyed,
        // so it holds no pointer to a freed object.
        context->busMixer.store(nullptr, std::memory_order_release);
        context->endListener.store(nullptr, std::memory_order_release);
    }
    xqalShutdown();
    m_buses.reset();
    m_running = false;
    m_suspended = false;
    m_firstTick = 0;
}

// ---- The process-wide engine ----

namespace {

// A function-local static exists from its first use, whatever the order in which other globals are
// initialised.
std::unique_ptr<AudioEngine>& TheEngine()
{
    static std::unique_ptr<AudioEngine> engine;
    return engine;
}

}  // namespace

// Null before Audio_Start and after Audio_Stop, so callers must check it.
AudioEngine* Audio_Engine() { return TheEngine().get(); }

// A second start is ignored along with its options; they apply only after Audio_Stop. The engine
// is stored before Init runs, so Audio_Engine already finds it during initialisation.
void Audio_Start(const AudioEngineOptions& options)
{
    if (TheEngine()) return;
    TheEngine() = std::make_unique<AudioEngine>(options);
    TheEngine()->Init();
}

void Audio_Stop()
{
    if (!TheEngine()) return;
    // Called before the reset so that Audio_Engine still returns the engine while it shuts down;
    // reset clears the pointer before it runs the destructor.
    TheEngine()->Shutdown();
    TheEngine().reset();
}

// Does nothing when no engine has been started, so the frame loop may call it regardless.
void Audio_FrameTick()
{
    if (AudioEngine* engine = Audio_Engine()) engine->Tick();
}
