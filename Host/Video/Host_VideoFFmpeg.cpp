// Video files through FFmpeg's libraries: the container is read with libavformat, the best video
// stream decoded with libavcodec on its own threads, and each frame converted to RGBA with
// libswscale (in slices on threads of its own) in the stream's own colour matrix and range.
#include <climits>

#include "Host/Video/Host_Video.h"
#include "Host/Video/Host_VideoLibraries.h"
#include "Host/Video/Host_VideoSound.h"

namespace {

// Valid once Host_Video_Open found the libraries, before any reader exists.
const FFmpegCallTable& Ff() { return *FFmpegCalls(); }

constexpr AVRational kHundredNs{1, 10000000};
// Frames larger than this are refused rather than allocated.
constexpr int kMaxSide = 16384;
// Decode failures in a row after which a file counts as broken.
constexpr int kMaxBadPackets = 64;

// Only the local file itself is read: no network, pipe or device protocol.
constexpr const char* kProtocols = "file";
// Ordinary video containers. Playlists, concatenation lists and image sequences are left out:
// they would open further files named inside the file.
constexpr const char* kFormats =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,ogg,mpeg,mpegts,mpegvideo,m4v,flv,asf,ivf,h264,hevc,"
    "yuv4mpegpipe";

int SwsColourspace(AVColorSpace space) {
    switch (space) {
        case AVCOL_SPC_BT709: return SWS_CS_ITU709;
        case AVCOL_SPC_FCC: return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
        default: return SWS_CS_ITU601;
    }
}

class FFmpegVideo final : public HostVideo {
public:
    ~FFmpegVideo() override;
    bool Open(const char* path, std::string* error);

    const HostVideoInfo& Info() const override { return m_info; }
    bool NextFrame(uint8_t* rgba, int64_t* time) override;
    bool Failed() const override { return m_failed; }
    bool Seek(int64_t time) override;
    void TakeAudio(std::vector<float>* samples) override { m_sound.Take(samples); }

private:
    bool OpenDecoder(std::string* error);
    bool Decode();
    bool SendNextPacket();
    bool PrepareScaler();
    void Convert(uint8_t* rgba);
    int64_t FrameTime() const;

    HostVideoInfo m_info;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    SwsContext* m_scaler = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_stream = -1;
    AVRational m_timeBase{1, 1};
    int64_t m_startTime = 0;
    int64_t m_lastTime = 0;
    int64_t m_skipUntil = INT64_MIN;
    int m_badPackets = 0;
    AVFrame* m_output = nullptr;
    int m_scalerWidth = 0;
    int m_scalerHeight = 0;
    int m_scalerFormat = -1;
    int m_scalerSpace = -1;
    int m_scalerRange = -1;
    bool m_flushing = false;
    bool m_failed = false;
    VideoSoundDecoder m_sound;
};

FFmpegVideo::~FFmpegVideo() {
    Ff().sws_freeContext(m_scaler);
    Ff().av_frame_free(&m_frame);
    Ff().av_frame_free(&m_output);
    Ff().av_packet_free(&m_packet);
    Ff().avcodec_free_context(&m_codec);
    Ff().avformat_close_input(&m_format);
}

bool FFmpegVideo::Open(const char* path, std::string* error) {
    m_format = Ff().avformat_alloc_context();
    m_packet = Ff().av_packet_alloc();
    m_frame = Ff().av_frame_alloc();
    m_output = Ff().av_frame_alloc();
    if (!m_format || !m_packet || !m_frame || !m_output) {
        *error = "out of memory";
        return false;
    }
    AVDictionary* options = nullptr;
    Ff().av_dict_set(&options, "protocol_whitelist", kProtocols, 0);
    Ff().av_dict_set(&options, "format_whitelist", kFormats, 0);
    // The "file:" prefix keeps a name such as "concat:a|b" or "pipe:0" a plain file name.
    const std::string url = std::string("file:") + path;
    const int opened = Ff().avformat_open_input(&m_format, url.c_str(), nullptr, &options);
    Ff().av_dict_free(&options);
    if (opened < 0) {
        *error = "not a video file this runner reads";
        return false;
    }
    if (Ff().avformat_find_stream_info(m_format, nullptr) < 0) {
        *error = "the file's streams cannot be read";
        return false;
    }
    return OpenDecoder(error);
}

bool FFmpegVideo::OpenDecoder(std::string* error) {
    const AVCodec* decoder = nullptr;
    m_stream = Ff().av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (m_stream < 0 || decoder == nullptr) {
        *error = "no video stream with a decoder";
        return false;
    }
    const AVStream* stream = m_format->streams[m_stream];
    m_codec = Ff().avcodec_alloc_context3(decoder);
    if (!m_codec || Ff().avcodec_parameters_to_context(m_codec, stream->codecpar) < 0) {
        *error = "the decoder cannot be set up";
        return false;
    }
    m_codec->thread_count = 0;  // as many as the machine has
    m_codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (Ff().avcodec_open2(m_codec, decoder, nullptr) < 0) {
        *error = "the decoder cannot be opened";
        return false;
    }
    const int w = stream->codecpar->width, h = stream->codecpar->height;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) {
        *error = "the frame size is out of range";
        return false;
    }
    m_timeBase = stream->time_base;
    m_startTime = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    m_info.width = w;
    m_info.height = h;
    if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0) {
        m_info.duration = Ff().av_rescale_q(m_format->duration, AVRational{1, AV_TIME_BASE}, kHundredNs);
    } else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        m_info.duration = Ff().av_rescale_q(stream->duration, m_timeBase, kHundredNs);
    }
    m_info.seekable = m_format->pb != nullptr && (m_format->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0;
    m_info.hasAudio = m_sound.Open(m_format);
    return true;
}

// Feeds the decoder one packet of the video stream, or the end-of-stream marker once the file
// has no more.
bool FFmpegVideo::SendNextPacket() {
    for (;;) {
        const int read = Ff().av_read_frame(m_format, m_packet);
        if (read < 0) {
            // A damaged tail ends the file like a clean one: what was decoded still plays.
            Ff().avcodec_send_packet(m_codec, nullptr);
            m_flushing = true;
            return true;
        }
        if (m_packet->stream_index != m_stream) {
            if (m_packet->stream_index == m_sound.Stream()) m_sound.Decode(m_packet, m_skipUntil);
            Ff().av_packet_unref(m_packet);
            continue;
        }
        const int sent = Ff().avcodec_send_packet(m_codec, m_packet);
        Ff().av_packet_unref(m_packet);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            if (++m_badPackets > kMaxBadPackets) return false;
            continue;
        }
        return true;
    }
}

// The next decoded frame into m_frame; false at the end or on a failure.
bool FFmpegVideo::Decode() {
    for (;;) {
        const int got = Ff().avcodec_receive_frame(m_codec, m_frame);
        if (got == 0) {
            m_badPackets = 0;
            return true;
        }
        if (got == AVERROR_EOF) return false;
        if (got != AVERROR(EAGAIN) && got != AVERROR_INVALIDDATA) {
            m_failed = true;
            return false;
        }
        if (got == AVERROR_INVALIDDATA && ++m_badPackets > kMaxBadPackets) {
            m_failed = true;
            return false;
        }
        if (m_flushing) return false;
        if (!SendNextPacket()) {
            m_failed = true;
            return false;
        }
    }
}

int64_t FFmpegVideo::FrameTime() const {
    const int64_t stamp = m_frame->best_effort_timestamp;
    if (stamp == AV_NOPTS_VALUE) return m_lastTime;
    return Ff().av_rescale_q(stamp - m_startTime, m_timeBase, kHundredNs);
}

// A converter for the current frame's size and format into the output size in RGBA, with the
// stream's colour matrix and range, working on slices in parallel.
bool FFmpegVideo::PrepareScaler() {
    const int space = SwsColourspace(m_frame->colorspace);
    const int fullRange = m_frame->color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    if (m_scaler != nullptr && m_scalerWidth == m_frame->width && m_scalerHeight == m_frame->height &&
        m_scalerFormat == m_frame->format && m_scalerSpace == space && m_scalerRange == fullRange) {
        return true;
    }
    Ff().sws_freeContext(m_scaler);
    m_scaler = Ff().sws_alloc_context();
    if (m_scaler == nullptr) return false;
    Ff().av_opt_set_int(m_scaler, "srcw", m_frame->width, 0);
    Ff().av_opt_set_int(m_scaler, "srch", m_frame->height, 0);
    Ff().av_opt_set_int(m_scaler, "src_format", m_frame->format, 0);
    Ff().av_opt_set_int(m_scaler, "dstw", m_info.width, 0);
    Ff().av_opt_set_int(m_scaler, "dsth", m_info.height, 0);
    Ff().av_opt_set_int(m_scaler, "dst_format", AV_PIX_FMT_RGBA, 0);
    Ff().av_opt_set_int(m_scaler, "sws_flags", SWS_BILINEAR, 0);
    Ff().av_opt_set_int(m_scaler, "threads", 0, 0);  // as many as the machine has
    if (Ff().sws_init_context(m_scaler, nullptr, nullptr) < 0) {
        Ff().sws_freeContext(m_scaler);
        m_scaler = nullptr;
        return false;
    }
    Ff().sws_setColorspaceDetails(m_scaler, Ff().sws_getCoefficients(space), fullRange, Ff().sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             0, 1 << 16, 1 << 16);
    m_scalerWidth = m_frame->width;
    m_scalerHeight = m_frame->height;
    m_scalerFormat = m_frame->format;
    m_scalerSpace = space;
    m_scalerRange = fullRange;
    return true;
}

void FFmpegVideo::Convert(uint8_t* rgba) {
    if (!PrepareScaler()) return;
    // The caller's memory stands in as the output frame's buffer; nothing frees it here.
    const int size = m_info.width * m_info.height * 4;
    AVFrame* out = m_output;
    out->format = AV_PIX_FMT_RGBA;
    out->width = m_info.width;
    out->height = m_info.height;
    out->data[0] = rgba;
    out->linesize[0] = m_info.width * 4;
    out->buf[0] = Ff().av_buffer_create(rgba, size, [](void*, uint8_t*) {}, nullptr, 0);
    if (out->buf[0] != nullptr) Ff().sws_scale_frame(m_scaler, out, m_frame);
    Ff().av_frame_unref(out);
}

bool FFmpegVideo::NextFrame(uint8_t* rgba, int64_t* time) {
    while (Decode()) {
        const int64_t t = FrameTime();
        m_lastTime = t;
        if (t < m_skipUntil) {
            Ff().av_frame_unref(m_frame);
            continue;
        }
        m_skipUntil = INT64_MIN;
        if (rgba != nullptr) Convert(rgba);
        Ff().av_frame_unref(m_frame);
        *time = t;
        return true;
    }
    return false;
}

bool FFmpegVideo::Seek(int64_t time) {
    if (time < 0) time = 0;
    const int64_t target = Ff().av_rescale_q(time, kHundredNs, m_timeBase) + m_startTime;
    if (Ff().avformat_seek_file(m_format, m_stream, INT64_MIN, target, target, 0) < 0 &&
        Ff().avformat_seek_file(m_format, m_stream, INT64_MIN, target, INT64_MAX, 0) < 0) {
        return false;
    }
    Ff().avcodec_flush_buffers(m_codec);
    m_sound.Reset();
    m_flushing = false;
    m_failed = false;
    m_badPackets = 0;
    m_skipUntil = time;
    m_lastTime = time;
    return true;
}

}  // namespace

std::unique_ptr<HostVideo> Host_Video_Open(const char* path, std::string* error) {
    std::string ignored;
    if (error == nullptr) error = &ignored;
    if (path == nullptr || path[0] == '\0') {
        *error = "no file name";
        return nullptr;
    }
    const char* missing = nullptr;
    if (FFmpegCalls(&missing) == nullptr) {
        *error = missing;
        return nullptr;
    }
    auto video = std::make_unique<FFmpegVideo>();
    if (!video->Open(path, error)) return nullptr;
    return video;
}
