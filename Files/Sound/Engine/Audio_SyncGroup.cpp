/*
 * Runs one group as a small state machine fed by a command queue. Command judges a request against
 * EffectiveState and queues it; Pass takes the commands in order, RunCommand applies them to the
 * source and the decoders, and Refill mixes a new block for each buffer the source has finished.
 * m_lock guards the commands and the state both sides use, while the mix buffer, m_current and the
 * decoders belong to whoever runs Pass. A track's sound and gain are copied from its pending
 * fields only at PLAY, so the mixer can read them without the lock.
 */
#include "Files/Sound/Engine/Audio_SyncGroup.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Sound/Engine/Audio_GainFader.h"
#include "Files/Sound/Engine/Audio_OggStream.h"
#include "Files/Sound/XQAL/XQAL.h"

namespace {

int64_t NowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int32_t SourceState(uint32_t source)
{
    int32_t state = 0;
    xqalGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}

}  // namespace

AudioSyncGroup::AudioSyncGroup(int32_t i, int32_t capacity, bool loop, const std::atomic<bool>* suspended)
    : index(i), m_loop(loop), m_suspended(suspended), m_tracks(static_cast<size_t>(std::max(capacity, 0)))
{
    xqalGenSources(1, &m_source);
    // Silent until RunCommand raises the gain to 1 at PLAY.
    xqalSourcef(m_source, AL_GAIN, 0.0f);
    xqalSourcei(m_source, AL_SOURCE_DISTANCE_MODEL, AL_NONE);
    xqalSourcei(m_source, AL_DIRECT_OUTPUT, 1);
    xqalGenBuffers(2, m_buffers);
}

AudioSyncGroup::~AudioSyncGroup()
{
    // The thread is told to quit and joined before the source and buffers are deleted, since its
    // passes use them. In manual mode the last Pass runs here with m_lock held and takes it again,
    // so CMutex has to let its owner re-enter.
    if (m_threadRunning) {
        {
            CMutexLock hold(m_lock);
            m_quit = true;
        }
        m_thread.Join();
    } else if (m_started) {
        CMutexLock hold(m_lock);
        m_quit = true;
        Pass();
    }
    StopAndUnqueue();
    xqalDeleteBuffers(2, m_buffers);
    xqalDeleteSources(1, &m_source);
}

bool AudioSyncGroup::Start(bool manual)
{
    if (!manual) {
        m_thread.SetPassSelf(false);
        m_threadRunning = m_thread.Start(&AudioSyncGroup::Main, this);
        if (!m_threadRunning) return false;
    }
    m_started = true;
    return true;
}

int64_t AudioSyncGroup::Main(void* self)
{
    auto* group = static_cast<AudioSyncGroup*>(self);
    for (;;) {
        const int64_t start = NowNanos();
        if (!group->Pass()) return 0;
        // Paces the passes about 16 ms from start to start: one that took 5 ms sleeps 11, one that
        // took 16 or more goes straight on.
        const int64_t spentMs = (NowNanos() - start) / 1000000;
        if (16 - spentMs > 0) CThread::Sleep(static_cast<int>(16 - spentMs));
    }
}

void AudioSyncGroup::Error(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    CMutexLock hold(m_lock);
    // Text that would bring the backlog to 2048 bytes or more is dropped whole, but m_hasError is
    // still set.
    if (m_errorText.size() + std::strlen(text) < 2048) m_errorText += text;
    m_hasError = true;
}

// ---- the main thread's side ----

int32_t AudioSyncGroup::AddTrack(int32_t soundId, const OggSoundRef& sound, const GainFader* gain, int32_t rate,
                                 int32_t channels)
{
    CMutexLock hold(m_lock);
    if (m_trackCount >= static_cast<int32_t>(m_tracks.size())) {
        std::printf("Warning: Audio sync groups cannot contain more than %d tracks.\n", static_cast<int>(m_tracks.size()));
        return -1;
    }
    // The vector is sized in the constructor and never grows, so references to tracks stay valid.
    // A track added while the group plays has state 0, and MixAll passes over it until a PLAY
    // opens it.
    SyncTrack& t = m_tracks[static_cast<size_t>(m_trackCount)];
    t.pendingSound = sound;
    t.pendingGain = gain;
    t.soundId = soundId;
    t.soundRate = rate;
    t.soundChannels = channels;
    t.active = true;
    // The first track fixes the rate and channel format that the engine compares later sounds
    // with.
    if (m_rate == 0) m_rate = rate;
    if (m_format == 0) m_format = channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    return m_trackCount++;
}

// Gives the state the group will have once its queued commands have run: 0 stopped, 1 playing, 2
// paused. With PLAY and then PAUSE waiting it is 2, although m_state is still 0.
int32_t AudioSyncGroup::EffectiveState()
{
    CMutexLock hold(m_lock);
    if (m_commands.empty()) return m_state;
    const uint32_t last = m_commands.back();
    if (last == OGG_PLAY || last == OGG_RESUME) return 1;
    return last == OGG_PAUSE ? 2 : 0;
}

// Queues only a command that changes the effective state. On a stopped group with tracks, PLAY,
// PAUSE, PAUSE queues two commands and drops the third.
void AudioSyncGroup::Command(uint32_t command)
{
    const int32_t state = EffectiveState();
    CMutexLock hold(m_lock);
    const bool wanted = (command == OGG_PLAY && state == 0 && m_trackCount > 0) || (command == OGG_STOP && state != 0) ||
                        (command == OGG_PAUSE && state == 1) || (command == OGG_RESUME && state == 2);
    if (wanted) m_commands.push_back(command);
}

int32_t AudioSyncGroup::SampleRate()
{
    CMutexLock hold(m_lock);
    return m_rate;
}

int32_t AudioSyncGroup::Channels()
{
    CMutexLock hold(m_lock);
    return m_format == AL_FORMAT_MONO16 ? 1 : m_format == AL_FORMAT_STEREO16 ? 2 : 0;
}

double AudioSyncGroup::TrackPosition()
{
    CMutexLock hold(m_lock);
    const int32_t channels = m_format == AL_FORMAT_MONO16 ? 1 : m_format == AL_FORMAT_STEREO16 ? 2 : 0;
    if (m_rate <= 0 || channels == 0) return -1.0;
    int32_t offset = 0, queued = 0, processed = 0;
    xqalGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
    xqalGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    xqalGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    // m_position counts decoded frames, so what is queued but not yet heard is taken off. In
    // stereo a block is 8192 / 2 = 4096 frames: at position 20000 with two blocks queued, none
    // processed and offset 1000, this gives 20000 - (8192 - 1000) = 12808 frames, about 0.29 s at
    // 44100 Hz.
    int64_t frames = m_position - (static_cast<int64_t>(std::max(queued - processed, 0)) * (kBlockSamples / channels) - offset);
    // Just after a wrap, what is heard still belongs to the previous round: with a longest track
    // of 10000 frames, -5192 becomes 4808.
    if (m_loop && frames < 0) {
        int64_t longest = 0;
        for (int32_t i = 0; i < m_trackCount; ++i)
            if (m_tracks[i].total != INT64_MAX) longest = std::max(longest, m_tracks[i].total);
        // Tracks shorter than the queued blocks have wrapped more than once since what is heard.
        if (longest > 0) frames = (frames % longest + longest) % longest;
    }
    return static_cast<double>(frames) / m_rate;
}

bool AudioSyncGroup::PlaysSound(int32_t soundId)
{
    CMutexLock hold(m_lock);
    for (int32_t i = 0; i < m_trackCount; ++i)
        if (m_tracks[i].soundId == soundId) return true;
    return false;
}

void AudioSyncGroup::DebugSnapshot(SyncGroupDebugInfo* out)
{
    CMutexLock hold(m_lock);
    out->groupIndex = index;
    const int32_t state = SourceState(m_source);
    out->sourceState = state == AL_PLAYING ? 1 : state == AL_PAUSED ? 2 : state == AL_STOPPED ? 3 : 0;
    out->position = m_position;
    int32_t offset = 0;
    xqalGetSourcei(m_source, AL_BUFFERS_QUEUED, &out->buffersQueued);
    xqalGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
    out->restartCount = m_restarts;
    const int32_t channels = m_trackCount > 0 && m_tracks[0].soundChannels > 0 ? m_tracks[0].soundChannels : 1;
    // The offset as a share of one block, at two bytes a sample: 2048 stereo frames give 2 * 2048
    // * 2 / 16384 = 0.5.
    out->bufferPlayed = out->buffersQueued > 0 ? static_cast<float>(channels * offset * 2) / kBlockBytes : 0.0f;
    out->tracks.clear();
    for (int32_t i = 0; i < m_trackCount; ++i) {
        const SyncTrack& t = m_tracks[i];
        SyncGroupDebugTrack track;
        track.index = i;
        if (t.soundId >= 0) {
            track.soundName = t.pendingSound.name;
            track.channels = t.soundChannels;
            track.sampleRate = t.soundRate;
        }
        // INT64_MAX marks a track that has not been opened yet.
        track.total = t.total == INT64_MAX ? 0 : t.total;
        if (state == AL_PLAYING || state == AL_PAUSED || state == AL_STOPPED) track.decoderFrames = track.total;
        const GainFader* gain = t.gain ? t.gain : t.pendingGain;
        track.muted = gain && gain->Get() == 0.0f;
        out->tracks.push_back(std::move(track));
    }
}

// The text is handed over once, while m_failed stays set and is reported again on every call.
std::string AudioSyncGroup::TakeErrors(bool* failed)
{
    CMutexLock hold(m_lock);
    *failed = m_failed;
    std::string text;
    if (m_hasError) text.swap(m_errorText);
    m_hasError = false;
    return text;
}

// ---- the group's thread ----

void AudioSyncGroup::StopAndUnqueue()
{
    // Stopping has to come first: it marks the remaining buffers as processed, and only processed
    // buffers can be unqueued.
    xqalSourceStop(m_source);
    int32_t queued = 0;
    xqalGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    for (int32_t i = 0; i < queued; ++i) {
        uint32_t b = 0;
        xqalSourceUnqueueBuffers(m_source, 1, &b);
    }
}

// Leaves position and total alone, so a finished track still counts in RecomputePosition.
void AudioSyncGroup::CloseTrack(SyncTrack& t)
{
    t.decoder.Clear();
    t.state = 0;
    CMutexLock hold(m_lock);
    t.processed = 0;
    t.active = false;
}

void AudioSyncGroup::CloseTracks()
{
    for (int32_t i = 0; i < m_trackCount; ++i) CloseTrack(m_tracks[i]);
}

// While suspended it returns before looking at anything, so commands stay queued and no block is
// mixed.
bool AudioSyncGroup::Pass()
{
    for (;;) {
        if (m_suspended && m_suspended->load(std::memory_order_relaxed)) return true;
        bool quit = false, failed = false;
        uint32_t command = 0;
        {
            CMutexLock hold(m_lock);
            quit = m_quit;
            failed = m_failed;
            // The command is only copied here and popped after RunCommand, so EffectiveState keeps
            // answering from it while it is carried out. 0 means that none is waiting.
            if (!m_commands.empty()) command = m_commands.front();
        }
        const int32_t sourceState = SourceState(m_source);
        if (quit || failed) {
            StopAndUnqueue();
            CloseTracks();
            m_started = false;
            return false;
        }
        if (command != 0) {
            RunCommand(command, sourceState);
            CMutexLock hold(m_lock);
            // A failed PLAY goes round once more to reach the shutdown branch above.
            if (m_failed) continue;
            if (!m_commands.empty()) m_commands.pop_front();
            if (!m_commands.empty()) continue;
        }
        if (m_state == 1) {
            Refill(sourceState);
        } else {
            // Re-arms the flag, so that the start after a stop or pause is not counted in
            // m_restarts.
            m_firstStart = true;
        }
        return true;
    }
}

// A PLAY, PAUSE or RESUME that does not fit the source's present state has no effect, and Pass
// still pops it. STOP has no such condition.
void AudioSyncGroup::RunCommand(uint32_t command, int32_t sourceState)
{
    if (command == OGG_PLAY && (sourceState == AL_INITIAL || sourceState == AL_STOPPED)) {
        // MixInto adds to what is already there, so both halves must begin as silence.
        std::fill(m_mix.begin(), m_mix.end(), int16_t{0});
        {
            CMutexLock hold(m_lock);
            for (int32_t i = 0; i < m_trackCount; ++i) {
                SyncTrack& t = m_tracks[i];
                if (!t.pendingSound.name.empty() || t.pendingSound.data || !t.pendingSound.fileName.empty()) {
                    t.sound = t.pendingSound;
                    t.gain = t.pendingGain;
                }
                t.position = 0;
            }
            m_position = 0;
        }
        // OpenTracks decodes the first block itself into the half m_current selects, so this must
        // be 0 by then. The uploads wait for it because it may replace m_format and m_rate.
        m_current = 0;
        if (!OpenTracks()) {
            CMutexLock hold(m_lock);
            m_failed = true;
            return;
        }
        xqalBufferData(m_buffers[0], m_format, Mix(0), kBlockBytes, m_rate);
        m_current = 1;
        MixAll();
        xqalBufferData(m_buffers[1], m_format, Mix(1), kBlockBytes, m_rate);
        xqalSourceQueueBuffers(m_source, 2, m_buffers);
        // A source stopped in the middle of a block kept its cursor there.
        xqalSourcef(m_source, AL_SAMPLE_OFFSET, 0.0f);
        xqalSourcef(m_source, AL_GAIN, 1.0f);
        xqalSourcePlay(m_source);
        // Buffer 0 finishes first, so Refill begins with half 0 again.
        m_current = 0;
        CMutexLock hold(m_lock);
        m_state = 1;
    } else if (command == OGG_STOP) {
        StopAndUnqueue();
        CloseTracks();
        CMutexLock hold(m_lock);
        for (int32_t i = 0; i < m_trackCount; ++i) m_tracks[i].position = 0;
        m_position = 0;
        m_state = 0;
    } else if (command == OGG_PAUSE && sourceState == AL_PLAYING) {
        xqalSourcePause(m_source);
        CMutexLock hold(m_lock);
        m_state = 2;
    } else if (command == OGG_RESUME && sourceState == AL_PAUSED) {
        xqalSourcePlay(m_source);
        CMutexLock hold(m_lock);
        m_state = 1;
    }
}

void AudioSyncGroup::Refill(int32_t sourceState)
{
    bool anyActive = false;
    {
        CMutexLock hold(m_lock);
        for (int32_t i = 0; i < m_trackCount; ++i) anyActive = anyActive || (m_tracks[i].state >= 1 && m_tracks[i].state <= 4);
    }
    int32_t processed = 0;
    xqalGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    // With no track left to decode, the queue is only drained; the group counts as playing until
    // its last buffer has been heard.
    if (!anyActive) {
        for (int32_t i = 0; i < processed; ++i) {
            uint32_t b = 0;
            xqalSourceUnqueueBuffers(m_source, 1, &b);
        }
        int32_t queued = 0;
        xqalGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
        if (queued == 0) {
            CMutexLock hold(m_lock);
            m_state = 0;
        }
        return;
    }
    for (int32_t i = 0; i < processed; ++i) {
        uint32_t b = 0;
        xqalSourceUnqueueBuffers(m_source, 1, &b);
        // Whatever the tracks do not fill, because they end inside the block or have ended
        // already, stays silent.
        std::fill(Mix(m_current), Mix(m_current) + kBlockSamples, int16_t{0});
        MixAll();
        xqalBufferData(b, m_format, Mix(m_current), kBlockBytes, m_rate);
        xqalSourceQueueBuffers(m_source, 1, &b);
        m_current ^= 1;
    }
    // The source stops by itself when both buffers run out; in 44100 Hz stereo they hold 8192
    // frames, about 186 ms. It is started again, and counted as a restart unless this is the first
    // refill since the group was idle.
    if (sourceState != AL_PLAYING) {
        xqalSourcePlay(m_source);
        if (!m_firstStart) {
            CMutexLock hold(m_lock);
            ++m_restarts;
        }
    }
    m_firstStart = false;
}
