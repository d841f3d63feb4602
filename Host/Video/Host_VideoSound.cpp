// A video's sound through libavcodec and libswresample: every channel layout and sample format
// becomes interleaved float stereo at the player's rate.
#include "Host/Video/Host_VideoSound.h"

#include "Host/Video/Host_Video.h"
#include "Host/Video/Host_VideoLibraries.h"

namespace {

// Valid once Host_Video_Open found the libraries, before any reader exists.
const FFmpegCallTable& Ff() { return *FFmpegCalls(); }

// Sound decoded but not yet taken is bounded (ten seconds), so a file whose sound runs far ahead
// of its pictures cannot fill memory.
constexpr size_t kMaxPending = static_cast<size_t>(kHostVideoSoundRate) * kHostVideoSoundChannels * 10;

}  // namespace

VideoSoundDecoder::~VideoSoundDecoder() {
    // The table must be loaded even if Open never ran, since these calls go through it; each of
    // them accepts a pointer that is still null.
    Ff().swr_free(&m_resampler);
    Ff().av_frame_free(&m_frame);
    Ff().avcodec_free_context(&m_codec);
}

bool VideoSoundDecoder::Open(AVFormatContext* format) {
    const AVCodec* decoder = nullptr;
    const int stream = Ff().av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || decoder == nullptr) return false;
    const AVStream* s = format->streams[stream];
    m_codec = Ff().avcodec_alloc_context3(decoder);
    m_frame = Ff().av_frame_alloc();
    if (!m_codec || !m_frame || Ff().avcodec_parameters_to_context(m_codec, s->codecpar) < 0 ||
        Ff().avcodec_open2(m_codec, decoder, nullptr) < 0 || !OpenResampler()) {
        return false;
    }
    // Set only after every step above succeeded, so Stream() still gives -1 after a failed Open;
    // what was allocated by then is freed by the destructor.
    m_stream = stream;
    // Decode subtracts this from each stamp; a stream that states no start counts from 0.
    m_startTime = s->start_time == AV_NOPTS_VALUE ? 0 : s->start_time;
    m_timeBaseNum = s->time_base.num;
    m_timeBaseDen = s->time_base.den;
    return true;
}

bool VideoSoundDecoder::OpenResampler() {
    // A resampler cannot be set up without a source rate and channel count.
    if (m_codec->sample_rate <= 0 || m_codec->ch_layout.nb_channels <= 0) return false;
    AVChannelLayout stereo;
    Ff().av_channel_layout_default(&stereo, kHostVideoSoundChannels);
    // Reset comes here with a resampler still in place; freeing it first makes the new one start
    // without old settings or samples.
    Ff().swr_free(&m_resampler);
    const int made = Ff().swr_alloc_set_opts2(&m_resampler, &stereo, AV_SAMPLE_FMT_FLT, kHostVideoSoundRate,
                                         &m_codec->ch_layout, m_codec->sample_fmt, m_codec->sample_rate, 0, nullptr);
    Ff().av_channel_layout_uninit(&stereo);
    return made >= 0 && Ff().swr_init(m_resampler) >= 0;
}

void VideoSoundDecoder::Decode(const AVPacket* packet, int64_t skipUntil) {
    if (m_codec == nullptr || Ff().avcodec_send_packet(m_codec, packet) < 0) return;
    const AVRational timeBase{m_timeBaseNum, m_timeBaseDen};
    // One packet may yield no frame or several, so frames are drawn until the decoder has no more
    // to give.
    while (Ff().avcodec_receive_frame(m_codec, m_frame) == 0) {
        const int64_t stamp = m_frame->best_effort_timestamp;
        // A frame without a usable stamp or rate cannot be placed in time and is kept.
        bool keep = true;
        if (stamp != AV_NOPTS_VALUE && m_frame->sample_rate > 0) {
            const int64_t start = Ff().av_rescale_q(stamp - m_startTime, timeBase, AVRational{1, 10000000});
            const int64_t length = Ff().av_rescale(m_frame->nb_samples, 10000000, m_frame->sample_rate);
            // With a 1/48000 time base and start 0, stamp 48000 gives start 10000000, and 1024
            // samples at 48000 Hz give length 213333. The frame ends at 10213333: skipUntil
            // 10213333 drops it, 10100000 keeps it whole, so sound may begin slightly before
            // skipUntil.
            keep = start + length > skipUntil;
        }
        if (keep) Append(m_frame);
        Ff().av_frame_unref(m_frame);
    }
}

void VideoSoundDecoder::Append(const AVFrame* frame) {
    // An upper bound that counts samples the resampler still holds, so the real output may be
    // shorter.
    const int room = Ff().swr_get_out_samples(m_resampler, frame->nb_samples);
    if (room <= 0) return;
    const size_t before = m_pending.size();
    // The bound, not the real output, is tested against the cap; a frame that might not fit is
    // dropped whole and the pending sound stays.
    if (before + static_cast<size_t>(room) * kHostVideoSoundChannels > kMaxPending) return;
    m_pending.resize(before + static_cast<size_t>(room) * kHostVideoSoundChannels);
    uint8_t* out = reinterpret_cast<uint8_t*>(m_pending.data() + before);
    const int got = Ff().swr_convert(m_resampler, &out, room, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    // Trims the tail to what was written. With two channels, 4000 floats pending and room 1100,
    // the buffer grows to 6200, and 1024 samples got leave 6048; an error counts as 0 and restores
    // 4000.
    m_pending.resize(before + static_cast<size_t>(got > 0 ? got : 0) * kHostVideoSoundChannels);
}

void VideoSoundDecoder::Take(std::vector<float>* samples) {
    // Appends after what the caller's vector already holds.
    samples->insert(samples->end(), m_pending.begin(), m_pending.end());
    m_pending.clear();
}

void VideoSoundDecoder::Reset() {
    if (m_codec == nullptr) return;
    Ff().avcodec_flush_buffers(m_codec);
    m_pending.clear();
    // The old resampler may hold samples from before the seek; a new one keeps them out of the
    // sound that follows.
    OpenResampler();
}
