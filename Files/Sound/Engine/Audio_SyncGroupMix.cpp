// A sync group's tracks: opened together, decoded a block at a time and added into the group's
// mix with each track's gain ramping across the block.
#include <algorithm>
#include <cmath>

#include "Files/Base/RealToInt.h"
#include "Files/Sound/Engine/Audio_GainFader.h"
#include "Files/Sound/Engine/Audio_SyncGroup.h"
#include "Files/Sound/XQAL/XQAL.h"

// Fails as a whole if one track cannot be used. Tracks opened before it stay open until Pass sees
// m_failed and closes them.
bool AudioSyncGroup::OpenTracks()
{
    for (int32_t i = 0; i < m_trackCount; ++i) {
        SyncTrack& t = m_tracks[i];
        // Starting from the present gain keeps the first block free of a ramp.
        t.previousGain = t.gain ? t.gain->Get() : 1.0f;
        int32_t code = 0;
        const bool opened = t.decoder.OpenSound(t.sound, &code) == OggSource::Open::Ok;
        const int64_t total = opened ? t.decoder.PcmTotal() : 0;
        // A track with no length could not wrap; one whose channels differ from the first's
        // would be mixed as noise.
        const int32_t channels = opened ? t.decoder.Channels() : 0;
        const int32_t first = i == 0 ? channels : m_tracks[0].decoder.Channels();
        if (!opened || total <= 0 || channels < 1 || channels > 2 || channels != first) {
            t.decoder.Clear();
            Error("failed to open stream file!");
            return false;
        }
        {
            CMutexLock hold(m_lock);
            t.active = true;
            t.processed = 0;
            t.total = total;
        }
        t.state = m_loop ? 4 : 3;
        // This mixes the track's first block, which is why RunCommand calls MixAll only for the
        // second.
        if (DecodeTrack(t) <= 0) CloseTrack(t);
    }
    CMutexLock hold(m_lock);
    if (m_trackCount > 0) {
        const OggSource& first = m_tracks[0].decoder;
        // The decoder's own figures replace those AddTrack noted.
        if (first.Channels() > 0) m_format = first.Channels() == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
        if (first.Rate() > 0) m_rate = first.Rate();
    }
    RecomputePosition();
    return true;
}

void AudioSyncGroup::MixAll()
{
    for (int32_t i = 0; i < m_trackCount; ++i) {
        SyncTrack& t = m_tracks[i];
        if (t.state < 1 || t.state > 4) continue;
        {
            CMutexLock hold(m_lock);
            ++t.processed;
        }
        // The two differ when a looping track ends exactly with a block: at 8192 frames in stereo,
        // position wraps to 0 after two blocks while the decoder stands at the end.
        if (t.decoder.PcmTell() != t.position && t.position <= t.total) t.decoder.PcmSeek(t.position);
        if (DecodeTrack(t) <= 0) t.state = 5;
        if (t.state == 5) CloseTrack(t);
    }
    CMutexLock hold(m_lock);
    RecomputePosition();
}

// Reads until a block is full, since one read may return less. Returning 0 makes the caller close
// the track.
int32_t AudioSyncGroup::DecodeTrack(SyncTrack& t)
{
    const int32_t channels = t.decoder.Channels();
    int32_t filled = 0;
    bool wrappedEmpty = false;  // a wrap that has read nothing since: a stream that claims more than it holds
    while (filled < kBlockBytes) {
        const long got = t.decoder.Read(t.pcm.data() + filled, kBlockBytes - filled);
        if (got < 0) {
            Error("ov_read returned %d -> %s\n", static_cast<int>(got), VorbisErrorText(static_cast<int32_t>(got)));
            return 0;
        }
        if (got > 0) {
            filled += static_cast<int32_t>(got);
            wrappedEmpty = false;
            continue;
        }
        if (!m_loop || wrappedEmpty) break;
        // At the end the remainder is 0, so reading goes on from the start within the same block,
        // and a short track may wrap several times.
        const int32_t code = t.decoder.PcmSeek(t.decoder.PcmTell() % t.total);
        if (code != 0) {
            Error("ov_pcm_seek returned %d -> %s\n", code, VorbisErrorText(code));
            break;
        }
        wrappedEmpty = true;
    }
    if (filled == 0) return 0;
    const float now = t.gain ? t.gain->Get() : 1.0f;
    // Only the filled bytes are mixed; the rest of pcm still holds older data.
    MixInto(reinterpret_cast<const int16_t*>(t.pcm.data()), filled, t.previousGain, now);
    t.previousGain = now;
    CMutexLock hold(m_lock);
    // A full block is 16384 / 4 = 4096 stereo frames or 8192 mono ones. In a loop of 10000 frames,
    // 8000 + 4096 wraps to 2096.
    t.position += filled / (channels * 2);
    if (m_loop) t.position %= t.total;
    return filled;
}

void AudioSyncGroup::MixInto(const int16_t* source, int32_t bytes, float g0, float g1)
{
    int16_t* mix = Mix(m_current);
    const int32_t n = bytes / 2;
    for (int32_t i = 0; i < n; ++i) {
        // The ramp stops just short of g1, where the next block begins, so the gain does not jump.
        // From 1 to 0.5 over 8192 samples, sample 4096 gets 0.75.
        const float gain = g0 + (g1 - g0) * static_cast<float>(i) / static_cast<float>(n);
        const float value = std::trunc(gain * static_cast<float>(source[i]) + static_cast<float>(mix[i]));
        // Limited after each track, not after the sum: 30000 + 10000 is held at 32767 before the
        // next track is added.
        mix[i] = Real_ToIntSaturated<int16_t>(std::clamp(value, -32767.0f, 32767.0f));  // NaN as 0
    }
}

// Takes the furthest track, capped at the longest length; callers hold m_lock.
void AudioSyncGroup::RecomputePosition()
{
    int64_t position = 0, longest = 0;
    for (int32_t i = 0; i < m_trackCount; ++i) {
        position = std::max(position, m_tracks[i].position);
        if (m_tracks[i].total != INT64_MAX) longest = std::max(longest, m_tracks[i].total);
    }
    m_position = longest > 0 ? std::min(position, longest) : position;
}
