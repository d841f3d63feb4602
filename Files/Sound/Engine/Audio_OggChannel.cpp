// One streaming channel as its decoder thread runs it: opening, decoding into the two halves of
// its PCM block with loop points and position marks, refilling the source's queue, closing.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Files/Base/RealToInt.h"
#include "Files/Sound/Engine/Audio_OggStream.h"
#include "Files/Sound/XQAL/XQAL.h"

// One block serves both AL buffers: DecodeBuffer writes to the half that half selects, then flips
// it.
SOggChannel::SOggChannel() : pcm(2 * kHalfBytes) {}

// AL refuses to delete a buffer that is still queued, so the source is stopped first, which makes
// its whole queue processed, and then emptied. The source itself is not deleted here.
SOggChannel::~SOggChannel()
{
    decoder.Clear();
    if (buffersMade) {
        if (source != 0) {
            xqalSourceStop(source);
            int32_t queued = 0;
            xqalGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
            for (int32_t i = 0; i < queued; ++i) {
                uint32_t b = 0;
                xqalSourceUnqueueBuffers(source, 1, &b);
            }
        }
        xqalDeleteBuffers(2, buffers);
    }
}

// Makes the pair once; later calls return at once. The first check clears an older error, so the
// second one tells whether the generation itself failed. After a failure buffersMade stays false
// and the next call tries again.
void SOggChannel::MakeBuffers(const char* label)
{
    if (buffersMade) return;
    std::string before = std::string(label) + " before xqalGenBuffers";
    xqalCheckError(before.c_str());
    xqalGenBuffers(2, buffers);
    std::string after = std::string(label) + " xqalGenBuffers";
    buffersMade = xqalCheckError(after.c_str()) == AL_NO_ERROR;
}

// Turns seconds into a frame and keeps it between 0 and the frame before the loop end. At 44100
// Hz, 1.5 s is frame 66150; with a loop end of 44100 it becomes 44099. Without a known rate
// nothing changes.
void SOggChannel::SetLoopStart(double seconds)
{
    const int32_t rate = streamRate;
    if (rate <= 0) return;
    const auto f = Real_ToIntSaturated<int64_t>(std::floor(rate * seconds));
    const int64_t end = loopEnd > 0 ? loopEnd : total;
    loopStart = std::min(std::max<int64_t>(f, 0), std::max<int64_t>(end - 1, 0));
}

void SOggChannel::SetLoopEnd(double seconds)
{
    const int32_t rate = streamRate;
    if (rate <= 0) return;
    const auto f = Real_ToIntSaturated<int64_t>(std::floor(rate * seconds));
    // Frame 0 stands for the end of the sound, so any time shorter than one frame gives that too.
    if (f == 0) {
        loopEnd = total;
        return;
    }
    // The loop keeps at least one frame where the total allows it. With a total of 441000 and a
    // loop start of 88200, an end of 44100 becomes 88201.
    loopEnd = std::clamp(f, std::min(loopStart + 1, total), total);
}

// A second call does nothing. The stop comes before the unqueueing because AL releases processed
// buffers only, and the marks go with the buffers they describe. A streamRate of 0 makes
// SetLoopStart and SetLoopEnd do nothing until Start sets it again.
void OggStreamThread::Close(SOggChannel& c)
{
    if (c.state == OGG_CLOSED) return;
    if (c.source != 0) {
        xqalSourceStop(c.source);
        CMutexLock hold(lock);
        int32_t queued = 0;
        xqalGetSourcei(c.source, AL_BUFFERS_QUEUED, &queued);
        for (int32_t i = 0; i < queued; ++i) {
            uint32_t b = 0;
            xqalSourceUnqueueBuffers(c.source, 1, &b);
        }
        c.marks.clear();
    }
    c.decoder.Clear();
    c.state = OGG_CLOSED;
    CMutexLock hold(lock);
    c.processed = 0;
    c.streamRate = 0;
}

// Decodes buffer A and, when it got data, B; queues them and plays. False when A got nothing.
void OggStreamThread::QueueFirstBuffers(SOggChannel& c)
{
    // Buffer A takes the first half of the block and B the second, since DecodeBuffer flips half
    // after A.
    c.half = 0;
    const bool looping = c.state == OGG_PLAYING_LOOP;
    if (DecodeBuffer(c, c.buffers[0], looping) <= 0) {
        Close(c);
        CMutexLock hold(lock);
        c.active = false;
        c.status = 0;
        return;
    }
    // A sound short enough to fit in A leaves B without data, and then A is queued alone.
    const int32_t count = DecodeBuffer(c, c.buffers[1], looping) > 0 ? 2 : 1;
    xqalSourceQueueBuffers(c.source, count, c.buffers);
    // A source stopped in the middle of a buffer kept its cursor there.
    xqalSourcef(c.source, AL_SAMPLE_OFFSET, 0.0f);
    uint32_t mask = 1;
    {
        // The mask is copied under the lock, and the lock is released before the calls that set it
        // and play.
        CMutexLock hold(lock);
        mask = c.listenerMask;
    }
    xqalSetListenerMask(mask);
    xqalSourcePlay(c.source);
}

void OggStreamThread::Start(SOggChannel& c)
{
    c.state = c.loop ? OGG_PLAYING_LOOP : OGG_PLAYING;
    {
        CMutexLock hold(lock);
        c.processed = 0;
    }
    // Drops an older error, so that the check below reports the detaching alone.
    xqalGetError();
    xqalSourcei(c.source, AL_BUFFER, 0);
    if (const int32_t e = xqalGetError()) Error("AL Error %x detaching buffer", e);
    // A looping source would repeat its queue without handing buffers back as processed, and
    // Refill would get nothing to fill. Loops are made in DecodeBuffer instead.
    xqalSourcei(c.source, AL_LOOPING, 0);
    if (const int32_t e = xqalGetError()) Error("AL Error %x set looping to false", e);
    if (c.startPositionMs > 0) {
        const int64_t totalMs = c.decoder.TimeTotalMs();
        const int64_t at = std::min(c.startPositionMs, totalMs);
        // A start of 5000 ms in a sound of 3000 ms goes to the end. Nothing is decoded there, even
        // for a looping sound, so QueueFirstBuffers closes the channel.
        if (at < totalMs) {
            c.decoder.TimeSeekMs(at);
        } else {
            c.decoder.SeekToEnd();
        }
    }
    c.decodePosition = c.decoder.PcmTell();
    {
        CMutexLock hold(lock);
        c.total = c.decoder.PcmTotal();
        c.streamRate = c.decoder.Rate();
        // The order matters: the setters need streamRate and total, SetLoopStart is limited by
        // loopEnd, and SetLoopEnd by the new loopStart.
        c.loopStart = 0;
        c.loopEnd = c.total;
        c.SetLoopStart(c.pendingParams.loopStart);
        c.SetLoopEnd(c.pendingParams.loopEnd);
    }
    QueueFirstBuffers(c);
}

void OggStreamThread::Seek(SOggChannel& c, int64_t seekMs)
{
    int32_t state = 0;
    xqalGetSourcei(c.source, AL_SOURCE_STATE, &state);
    // Read before the stop, which would lose it. QueueFirstBuffers plays the source, so a paused
    // one is paused again at the end, unless the channel closed for lack of data.
    const bool paused = state == AL_PAUSED;
    xqalSourceStop(c.source);
    {
        CMutexLock hold(lock);
        int32_t queued = 0;
        xqalGetSourcei(c.source, AL_BUFFERS_QUEUED, &queued);
        for (int32_t i = 0; i < queued; ++i) {
            uint32_t b = 0;
            xqalSourceUnqueueBuffers(c.source, 1, &b);
        }
        c.processed = 0;
        c.marks.clear();
    }
    c.decoder.TimeSeekMs(seekMs);
    c.decodePosition = c.decoder.PcmTell();
    QueueFirstBuffers(c);
    if (c.state == OGG_CLOSED) return;
    if (paused) xqalSourcePause(c.source);
}

// Fills one half of the block and uploads it, returning the bytes decoded; callers take 0 as the
// end of the data. The loop points are copied once under the lock, so a change made meanwhile
// counts from the next buffer.
int32_t OggStreamThread::DecodeBuffer(SOggChannel& c, uint32_t buffer, bool looping)
{
    const int32_t frameSize = c.decoder.Channels() * 2;
    if (frameSize <= 0) return 0;
    int64_t loopStart = 0, loopEnd = 0;
    {
        CMutexLock hold(lock);
        loopStart = c.loopStart;
        loopEnd = c.loopEnd > 0 ? c.loopEnd : c.total;
    }
    uint8_t* out = c.pcm.data() + c.half * SOggChannel::kHalfBytes;
    // Each mark pairs a frame offset in this buffer with the stream position heard from there. The
    // first is the buffer's start, and each jump to the loop start adds one.
    std::vector<OggMark> list{{0, c.decodePosition}};
    int32_t filled = 0;
    bool wrappedEmpty = false;  // a jump to the loop start that has read nothing since
    while (filled < SOggChannel::kHalfBytes) {
        const int64_t position = c.decoder.PcmTell();
        const bool inLoop = loopStart <= position && position < loopEnd;
        int32_t wanted = SOggChannel::kHalfBytes - filled;
        if (looping && inLoop) {
            // The read stops exactly at the loop end. In stereo, with 4 bytes a frame, position
            // 900 and loop end 1000 give at most 100 frames, or 400 bytes.
            const int64_t frames = std::min<int64_t>((SOggChannel::kHalfBytes - filled) / frameSize, loopEnd - position);
            wanted = static_cast<int32_t>(frames) * frameSize;
        }
        const long got = wanted > 0 ? c.decoder.Read(out + filled, wanted) : 0;
        if (got < 0) {
            Error("ov_read returned %d -> %s\n", static_cast<int>(got), VorbisErrorText(static_cast<int32_t>(got)));
            return 0;
        }
        if (got == 0) {
            // A loop region whose start holds no data would wrap here for ever.
            if (!looping || !inLoop || wrappedEmpty) break;
        } else {
            filled += static_cast<int32_t>(got);
            wrappedEmpty = false;
            const int64_t now = c.decoder.PcmTell();
            // Wraps only when this read crossed the loop end. It may have begun before the loop
            // start, but a position already past the loop end plays on to the end of the stream.
            if (!(looping && position < loopEnd && now >= loopEnd)) continue;
        }
        if (const int32_t code = c.decoder.PcmSeek(loopStart); code != 0) {
            Error("ov_pcm_seek returned %d -> %s\n", code, VorbisErrorText(code));
            break;
        }
        list.push_back({filled / frameSize, c.decoder.PcmTell()});
        wrappedEmpty = true;
    }
    // The upload and its mark list share one lock, so marks stay in step with buffers.
    // decodePosition becomes the first mark of the next buffer.
    if (filled > 0) {
        CMutexLock hold(lock);
        xqalBufferData(buffer, frameSize == 2 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, out, filled,
                       c.decoder.Rate());
        c.decodePosition = c.decoder.PcmTell();
        c.marks.push_back(std::move(list));
    }
    c.half ^= 1;
    return filled;
}

void OggStreamThread::Refill(SOggChannel& c, bool looping)
{
    int32_t processed = 0;
    xqalGetSourcei(c.source, AL_BUFFERS_PROCESSED, &processed);
    for (int32_t i = 0; i < processed; ++i) {
        uint32_t b = 0;
        {
            CMutexLock hold(lock);
            xqalSourceUnqueueBuffers(c.source, 1, &b);
            // Marks lie in queue order, so the front one belongs to the buffer just taken off.
            if (!c.marks.empty()) c.marks.pop_front();
            ++c.processed;
        }
        if (b == 0) continue;
        // Once the data has ended, no more is decoded, and the buffers still queued play out.
        if (c.state == OGG_DATA_ENDED || DecodeBuffer(c, b, looping) <= 0) {
            c.state = OGG_DATA_ENDED;
        } else {
            xqalSourceQueueBuffers(c.source, 1, &b);
        }
    }
    int32_t state = 0;
    xqalGetSourcei(c.source, AL_SOURCE_STATE, &state);
    // A playing or paused source needs no more. A stopped one either ran dry before this refill
    // and is started again, or has played its last data and is closed.
    if (state != AL_STOPPED) return;
    if (c.state != OGG_DATA_ENDED) {
        uint32_t mask = 1;
        {
            CMutexLock hold(lock);
            mask = c.listenerMask;
        }
        xqalSetListenerMask(mask);
        xqalSourcePlay(c.source);
        return;
    }
    Close(c);
    CMutexLock hold(lock);
    c.active = false;
    c.status = 0;
}

// Opens the sound just to read its figures. On failure only code is written, and the other fields
// keep what they held.
bool Ogg_ReadStreamInfo(const OggSoundRef& sound, OggStreamInfo* out)
{
    OggSource source;
    int32_t code = 0;
    const OggSource::Open opened = source.OpenSound(sound, &code);
    out->code = code;
    if (opened != OggSource::Open::Ok) {
        if (opened == OggSource::Open::NoFile) std::printf("Failed to open %s\n", sound.fileName.c_str());
        return false;
    }
    out->rate = source.Rate();
    out->channels = source.Channels();
    out->frames = source.PcmTotal();
    // An unknown total or rate gives 0 seconds. Dividing in double keeps long sounds exact, as a
    // float cannot hold every frame count above 16777216; 66150 frames at 44100 Hz give 1.5.
    out->seconds = out->frames == OV_EINVAL || out->rate <= 0
                       ? 0.0f
                       : static_cast<float>(static_cast<double>(out->frames) / out->rate);
    return true;
}
