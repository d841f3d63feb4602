// The decoder threads and the commands the main thread hands them.
#include "Files/Sound/Engine/Audio_OggStream.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>

#include "Files/Base/RealToInt.h"
#include "Files/Sound/XQAL/XQAL.h"

namespace {

// The steady clock does not jump when the system time is set; its start is arbitrary, so only
// differences between two readings mean something.
int64_t NowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- COggAudio: the main thread's side ----

void COggAudio::Init(const std::vector<uint32_t>* sourceNames)
{
    // A repeated Init ends the old threads first; with none made yet, Shutdown finds nothing to
    // do.
    Shutdown();
    // Only the pointer is kept, so the caller's vector has to outlive its use here.
    m_sources = sourceNames;
    const int32_t count = sourceNames ? static_cast<int32_t>(sourceNames->size()) : 0;
    // The division rounds down: 18 sources give four channels a thread, and slots 16 and 17 get no
    // channel.
    m_channelsPerThread = count / kThreads;
    // These are only the objects; StartThread makes their channels and the running thread when a
    // slot is first used.
    for (int32_t t = 0; t < kThreads; ++t) m_threads.push_back(std::make_unique<OggStreamThread>(*this, t));
}

uint32_t COggAudio::SourceName(int32_t slot) const
{
    if (!m_sources || slot < 0 || slot >= static_cast<int32_t>(m_sources->size())) return 0;
    return (*m_sources)[slot];
}

// Brings a thread to life on first use. A failure leaves started false, so the next call for one
// of its slots tries again.
bool COggAudio::StartThread(OggStreamThread& t)
{
    if (t.started) return true;
    const int32_t sourceCount = m_sources ? static_cast<int32_t>(m_sources->size()) : 0;
    // Fewer than four sources leave no channel per thread. The second test asks that the thread's
    // highest source index exists.
    if (m_channelsPerThread <= 0 || t.index + kThreads * (m_channelsPerThread - 1) >= sourceCount) return false;
    t.quit = false;
    t.hasError = false;
    t.errorText.clear();
    for (int32_t c = 0; c < m_channelsPerThread; ++c) {
        auto channel = std::make_unique<SOggChannel>();
        channel->owner = &t;
        // Thread 1 with four channels serves sources 1, 5, 9 and 13, the reverse of the split that
        // ThreadFor and ChannelFor make.
        channel->sourceIndex = t.index + c * kThreads;
        channel->source = SourceName(channel->sourceIndex);
        channel->MakeBuffers("SOggChannel");
        t.channels.push_back(std::move(channel));
    }
    // The channels are complete before the thread starts, because Step walks the vector without
    // the lock. In manual mode no thread starts and StepAll runs the passes.
    if (!m_manual) {
        t.thread.SetPassSelf(false);
        t.threadRunning = t.thread.Start(&OggStreamThread::Main, &t);
        if (!t.threadRunning) {
            t.channels.clear();
            return false;
        }
    }
    t.started = true;
    return true;
}

OggStreamThread* COggAudio::ThreadFor(int32_t slot)
{
    if (slot < 0 || m_threads.empty()) return nullptr;
    OggStreamThread& t = *m_threads[slot % kThreads];
    return StartThread(t) ? &t : nullptr;
}

// Slot 9 is channel 2 of thread 1 (9 % 4 and 9 / 4). The thread is written only on success, so
// callers test the returned channel before they lock.
SOggChannel* COggAudio::ChannelFor(int32_t slot, OggStreamThread** thread)
{
    OggStreamThread* t = ThreadFor(slot);
    if (!t) return nullptr;
    const size_t index = static_cast<size_t>(slot / kThreads);
    if (index >= t->channels.size()) return nullptr;
    *thread = t;
    return t->channels[index].get();
}

// Judges by the newest queued command, so that the main thread sees its own request before the
// decoder has carried it out: a play just queued reads as 1 while status is still 0. The caller
// holds the lock.
int32_t COggAudio::EffectiveState(const SOggChannel& c) const
{
    if (c.commands.empty()) return c.status;
    const uint8_t last = c.commands.back();
    if ((last & OGG_PLAY) || (last & OGG_RESUME)) return 1;
    return (last & OGG_PAUSE) ? 2 : 0;
}

// Opens nothing itself: it leaves the sound and a command for the decoder thread, whose Play opens
// the stream. The result is the channel's index within its thread, so slot 9 returns 2.
int32_t COggAudio::PlaySound(int32_t slot, int32_t soundId, const OggSoundRef& sound, const OggPlayParams& params)
{
    if (sound.fileName.empty() && !sound.data) {
        std::printf("COggAudio::PlaySound- could not find audio file for sound %s\n", sound.name.c_str());
        return -1;
    }
    OggStreamThread* t = nullptr;
    SOggChannel* c = ChannelFor(slot, &t);
    if (!c) return -1;
    {
        // The pending fields and the command change under one lock, so a decoder that sees the
        // command also finds the sound that belongs to it.
        CMutexLock hold(t->lock);
        c->listenerMask = params.listenerMask;
        c->requestedPosition = params.startOffset;
        c->pendingSound = sound;
        c->pendingParams = params;
        c->soundId = soundId;
        // Claimed already here, so that ChannelActive holds during the wait for the decoder; Play
        // withdraws it if the stream will not open.
        c->active = true;
        c->processed = 0;
        // Loop and start offset travel as flags in the play's own byte: a looped play from 2.5 s
        // queues 1 + 2 + 4 = 7.
        c->commands.push_back(static_cast<uint8_t>(OGG_PLAY | (params.loop ? OGG_LOOP : 0) |
                                                   (params.startOffset > 0.0f ? OGG_SEEK : 0)));
    }
    xqalBufferName(c->buffers[0], sound.name.c_str());
    xqalBufferName(c->buffers[1], sound.name.c_str());
    return slot / kThreads;
}

int32_t COggAudio::State(int32_t slot)
{
    OggStreamThread* t = nullptr;
    SOggChannel* c = ChannelFor(slot, &t);
    if (!c) return 0;
    CMutexLock hold(t->lock);
    return EffectiveState(*c);
}

void COggAudio::Pause(int32_t slot)
{
    OggStreamThread* t = nullptr;
    SOggChannel* c = ChannelFor(slot, &t);
    if (!c) return;
    int32_t state = 0;
    xqalGetSourcei(c->source, AL_SOURCE_STATE, &state);
    // A source that is already sounding is paused at once instead of at the decoder's next pass.
    if (state == AL_PLAYING) {
        xqalSourcePause(c->source);
        CMutexLock hold(t->lock);
        c->status = 2;
        return;
    }
    if (state == AL_PAUSED) return;
    CMutexLock hold(t->lock);
    // The source may not have started because its play is still queued; the pause then goes behind
    // that play and runs after it.
    if (EffectiveState(*c) == 1) c->commands.push_back(OGG_PAUSE);
}

void COggAudio::Resume(int32_t slot, uint32_t listenerMask)
{
    OggStreamThread* t = nullptr;
    SOggChannel* c = ChannelFor(slot, &t);
    if (!c) return;
    int32_t state = 0;
    xqalGetSourcei(c->source, AL_SOURCE_STATE, &state);
    if (state == AL_PAUSED) {
        xqalSetListenerMask(listenerMask);
        xqalSourcePlay(c->source);
        CMutexLock hold(t->lock);
        c->status = 1;
        return;
    }
    if (state == AL_PLAYING) return;
    CMutexLock hold(t->lock);
    // Reached when the source is not paused yet but a pause is the last request; the resume is
    // queued behind it to keep the order.
    if (EffectiveState(*c) == 2) c->commands.push_back(OGG_RESUME);
}

void COggAudio::Stop(int32_t slot)
{
    OggStreamThread* t = nullptr;
    SOggChannel* c = ChannelFor(slot, &t);
    if (!c) return;
    CMutexLock hold(t->lock);
    // A channel that is stopped, or whose last command is a stop, gets no second one.
    if (EffectiveState(*c) != 0) c->commands.push_back(OGG_STOP);
}

void COggAudio::Seek(int32_t slot, float seconds)
{
    OggStreamThread* t = nullptr;
    SOggChannel* c = ChannelFor(slot, &t);
    if (!c) return;
    CMutexLock hold(t->lock);
    if (EffectiveState(*c) == 0) return;
    // One field serves both a play's offset and a seek. A seek to 5 s queued behind a play from 2
    // s before the next pass makes both use 5000 ms, as Step reads the field once a pass.
    c->requestedPosition = seconds;
    c->commands.push_back(OGG_SEEK);
}

void COggAudio::SetLoopStart(int32_t slot, double seconds)
{
    OggStreamThread* t = nullptr;
    SOggChannel* c = ChannelFor(slot, &t);
    if (!c) return;
    CMutexLock hold(t->lock);
    // Set in both places: the pending parameters serve a play the decoder has not picked up, the
    // channel serves the stream it already has.
    c->pendingParams.loopStart = seconds;
    c->SetLoopStart(seconds);
}

void COggAudio::SetLoopEnd(int32_t slot, double seconds)
{
    OggStreamThread* t = nullptr;
    SOggChannel* c = ChannelFor(slot, &t);
    if (!c) return;
    CMutexLock hold(t->lock);
    c->pendingParams.loopEnd = seconds;
    c->SetLoopEnd(seconds);
}

void COggAudio::SetLoop(int32_t slot, bool loop)
{
    OggStreamThread* t = nullptr;
    SOggChannel* c = ChannelFor(slot, &t);
    if (!c) return;
    CMutexLock hold(t->lock);
    c->pendingParams.loop = loop;
    // The decoder reads its loop flag without the lock, so the change is left here for Step to
    // take over.
    c->loopChange = loop ? 1 : 0;
}

double COggAudio::TrackPosition(int32_t slot, int32_t rate)
{
    OggStreamThread* t = nullptr;
    SOggChannel* c = ChannelFor(slot, &t);
    if (!c || rate <= 0) return -1.0;
    CMutexLock hold(t->lock);
    int32_t offset = 0, processed = 0;
    xqalGetSourcei(c->source, AL_SAMPLE_OFFSET, &offset);
    xqalGetSourcei(c->source, AL_BUFFERS_PROCESSED, &processed);
    if (c->marks.empty()) return 0.0;
    // There is one list of marks per queued buffer; the number of processed buffers picks the
    // list, held to the last one if it runs past the end.
    const std::vector<OggMark>& list = c->marks[std::min<size_t>(static_cast<size_t>(std::max(processed, 0)),
                                                                 c->marks.size() - 1)];
    OggMark mark;
    for (const OggMark& m : list)
        if (m.frame <= offset) mark = m;
    // A mark at frame 3000 with position 44100 and a source offset of 7410 give 48510 frames,
    // which is 1.1 s at 44100 Hz.
    return static_cast<double>(mark.position + offset - mark.frame) / rate;
}

bool COggAudio::ChannelActive(int32_t slot)
{
    OggStreamThread* t = nullptr;
    SOggChannel* c = ChannelFor(slot, &t);
    if (!c) return false;
    CMutexLock hold(t->lock);
    return c->active;
}

// Locks one thread at a time, so the answer is not a single snapshot across all of them.
bool COggAudio::AnyChannelPlays(int32_t soundId)
{
    for (auto& t : m_threads) {
        if (!t->started) continue;
        CMutexLock hold(t->lock);
        for (auto& c : t->channels)
            if (c->active && c->soundId == soundId) return true;
    }
    return false;
}

// Decoder threads only collect text; it is printed and cleared under the same lock, so a message
// appears once.
void COggAudio::PrintErrors()
{
    for (auto& t : m_threads) {
        if (!t->started) continue;
        CMutexLock hold(t->lock);
        if (!t->hasError) continue;
        std::printf("Error (thread index %d): %s", t->index, t->errorText.c_str());
        t->errorText.clear();
        t->hasError = false;
    }
}

void COggAudio::StepAll()
{
    for (auto& t : m_threads)
        if (t->started) t->Step();
}

void COggAudio::Suspend()
{
    if (m_threads.empty()) return;
    m_suspended.store(true);
    for (auto& t : m_threads) {
        if (!t->started) continue;
        // A running thread stores suspendedNoticed at the start of a pass, so the wait lets a pass
        // in progress finish. In manual mode nothing would answer, hence no wait.
        if (t->threadRunning) {
            while (!t->suspendedNoticed.load()) CThread::Sleep(1);
        }
        std::printf("Ogg thread %d suspended\n", t->index);
    }
}

void COggAudio::Shutdown()
{
    for (auto& t : m_threads) {
        if (!t->started) continue;
        {
            // The lock is released before Join, because the thread needs it to read quit.
            CMutexLock hold(t->lock);
            t->quit = true;
        }
        if (t->threadRunning) {
            t->thread.Join();
            t->threadRunning = false;
        } else {
            // Without a thread the closing pass has to run here.
            t->Step();
        }
        // Cleared only after the join, since a running pass uses the channels unlocked.
        t->channels.clear();
        t->started = false;
    }
    m_threads.clear();
    m_channelsPerThread = 0;
}

// ---- OggStreamThread ----

OggStreamThread::OggStreamThread(COggAudio& owner, int32_t i) : audio(owner), index(i) {}

OggStreamThread::~OggStreamThread()
{
    if (threadRunning) {
        {
            CMutexLock hold(lock);
            quit = true;
        }
        thread.Join();
    }
}

void OggStreamThread::Error(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Takes the lock itself, so Play calls it outside its own locked blocks.
    CMutexLock hold(lock);
    const std::string piece(text);
    // A message that does not fit is dropped whole: with 2000 characters held, 40 more are kept
    // and 60 are not.
    if (errorText.size() + piece.size() < 2048) errorText += piece;
    hasError = true;
}

int64_t OggStreamThread::Main(void* self)
{
    auto* t = static_cast<OggStreamThread*>(self);
    for (;;) {
        const int64_t start = NowNanos();
        if (t->Step()) return 0;
        const int64_t spentMs = (NowNanos() - start) / 1000000;
        // Passes start about 16 ms apart: one that took 5 ms sleeps 11, one that took 20 ms is
        // followed at once.
        if (16 - spentMs > 0) CThread::Sleep(static_cast<int>(16 - spentMs));
    }
}

// Copies what it needs under the lock, then runs commands and refills mostly without it, so that
// decoding does not hold up the main thread.
bool OggStreamThread::Step()
{
    const bool suspended = audio.Suspended();
    suspendedNoticed.store(suspended);
    if (suspended) return false;
    std::vector<int64_t> seekMs(channels.size());
    {
        CMutexLock hold(lock);
        if (quit) {
            for (auto& c : channels) {
                if (c->state != OGG_CLOSED) Close(*c);
                c->active = false;
            }
            return true;
        }
        for (size_t i = 0; i < channels.size(); ++i) {
            SOggChannel& c = *channels[i];
            // The count is frozen with the seek position; commands that arrive during the pass
            // wait for the next one.
            c.commandsThisPass = c.commands.size();
            seekMs[i] = Real_ToIntSaturated<int64_t>(static_cast<double>(c.requestedPosition) * 1000.0);
            if (c.loopChange >= 0) {
                // The state changes along with the flag, because Refill below is told to loop by
                // the state.
                c.loop = c.loopChange != 0;
                if (c.state == OGG_PLAYING || c.state == OGG_PLAYING_LOOP)
                    c.state = c.loop ? OGG_PLAYING_LOOP : OGG_PLAYING;
                c.loopChange = -1;
            }
        }
    }
    for (size_t i = 0; i < channels.size(); ++i) {
        SOggChannel& c = *channels[i];
        if (c.state == OGG_OPENING) continue;
        // A channel still in this state gets Start again, and its commands stay queued for a later
        // pass.
        if (c.state == OGG_OPENED) {
            Start(c);
            continue;
        }
        size_t count = c.commandsThisPass;
        if (count == 0 && c.state != OGG_CLOSED) count = 0;
        for (size_t n = 0; n < count; ++n) {
            uint8_t command = 0;
            {
                // The command is copied now and popped only after it has run. Meanwhile
                // EffectiveState still sees it, so the main thread does not read the outdated
                // status.
                CMutexLock hold(lock);
                if (!c.commands.empty()) command = c.commands.front();
            }
            RunCommand(c, command, seekMs[i]);
            CMutexLock hold(lock);
            if (!c.commands.empty()) c.commands.pop_front();
        }
        if (c.state != OGG_CLOSED) Refill(c, c.state == OGG_PLAYING_LOOP);
    }
    return false;
}

// Play and stop are tested first because a play's byte may carry the seek flag too: 5 is a play
// from an offset, not a seek.
void OggStreamThread::RunCommand(SOggChannel& c, uint8_t command, int64_t seekMs)
{
    if ((command & OGG_PLAY) || (command & OGG_STOP)) {
        if (c.state != OGG_CLOSED) Close(c);
        if (command & OGG_STOP) {
            CMutexLock hold(lock);
            // A play queued behind the stop (a stolen voice playing again) keeps the channel
            // claimed, so that the voice is not freed in between.
            const bool playFollows = std::any_of(c.commands.begin() + (c.commands.empty() ? 0 : 1), c.commands.end(),
                                                 [](uint8_t next) { return (next & OGG_PLAY) != 0; });
            // The stop itself is still at the front of the queue, which is why the search skips
            // one entry.
            c.active = playFollows;
            c.status = 0;
        }
        if (command & OGG_PLAY) Play(c, command, seekMs);
        return;
    }
    if (command & OGG_SEEK) {
        if (c.state != OGG_CLOSED) Seek(c, seekMs);
        return;
    }
    // The source is asked, not status, because the main thread may have paused or resumed it
    // directly. A pause that finds nothing playing does nothing.
    int32_t state = 0;
    xqalGetSourcei(c.source, AL_SOURCE_STATE, &state);
    if ((command & OGG_PAUSE) && state == AL_PLAYING) {
        xqalSourcePause(c.source);
        CMutexLock hold(lock);
        c.status = 2;
    } else if ((command & OGG_RESUME) && state == AL_PAUSED) {
        uint32_t mask = 1;
        {
            CMutexLock hold(lock);
            mask = c.listenerMask;
            c.status = 1;
        }
        xqalSetListenerMask(mask);
        xqalSourcePlay(c.source);
    }
}

void OggStreamThread::Play(SOggChannel& c, uint8_t command, int64_t seekMs)
{
    {
        CMutexLock hold(lock);
        // With its own copies the decoder can work unlocked while the main thread prepares the
        // next play.
        c.sound = c.pendingSound;
        c.params = c.pendingParams;
    }
    c.state = OGG_OPENING;
    c.loop = (command & OGG_LOOP) != 0;
    // An offset of zero or less came without the seek flag and starts at 0.
    c.startPositionMs = (command & OGG_SEEK) ? seekMs : 0;
    int32_t code = 0;
    const OggSource::Open opened = c.decoder.OpenSound(c.sound, &code);
    bool ok = opened == OggSource::Open::Ok;
    if (opened == OggSource::Open::NoFile) {
        Error("Failed to open %s\n", c.sound.fileName.c_str());
    } else if (opened == OggSource::Open::BadStream) {
        Error("ov_open_callbacks returned %d -> %s\n", code, VorbisErrorText(code));
    } else if (c.decoder.Channels() < 1 || c.decoder.Channels() > 2) {
        // Interleaved surround played as stereo would be noise; such a stream is refused.
        Error("Ogg stream %s has %d channels: only mono and stereo streams play\n", c.sound.name.c_str(),
              c.decoder.Channels());
        // This stream did open, so it is cleared here before the channel is given up.
        c.decoder.Clear();
        ok = false;
    }
    if (!ok) {
        // The channel lets its voice go, so that the voice does not stay claimed by a stream
        // that will never play.
        c.state = OGG_CLOSED;
        CMutexLock hold(lock);
        c.active = false;
        c.status = 0;
        return;
    }
    c.state = OGG_OPENED;
    Start(c);
    // If Start closed the channel, it must not be marked as playing below.
    if (c.state == OGG_CLOSED) return;
    CMutexLock hold(lock);
    c.active = true;
    c.status = 1;
}
