// FFmpeg's libraries, loaded when the first video is opened rather than with the runner: they and
// what they pull in are large, and most games never play a video. Calls go through the table:
// FFmpegCalls()->avformat_open_input(...).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#define MB_FFMPEG_CALLS(X)                                                                                   \
    X(avformat_alloc_context) X(avformat_open_input) X(avformat_find_stream_info) X(av_find_best_stream)      \
    X(av_read_frame) X(avformat_seek_file) X(avformat_close_input)                                           \
    X(avcodec_alloc_context3) X(avcodec_parameters_to_context) X(avcodec_open2) X(avcodec_send_packet)       \
    X(avcodec_receive_frame) X(avcodec_flush_buffers) X(avcodec_free_context) X(av_packet_alloc)             \
    X(av_packet_free) X(av_packet_unref)                                                                     \
    X(av_log_set_level) X(av_dict_set) X(av_dict_free) X(av_frame_alloc) X(av_frame_free) X(av_frame_unref)  \
    X(av_rescale_q) X(av_rescale) X(av_opt_set_int) X(av_buffer_create) X(av_channel_layout_default)         \
    X(av_channel_layout_uninit)                                                                              \
    X(sws_alloc_context) X(sws_init_context) X(sws_freeContext) X(sws_setColorspaceDetails)                  \
    X(sws_getCoefficients) X(sws_scale_frame)                                                                \
    X(swr_alloc_set_opts2) X(swr_init) X(swr_free) X(swr_get_out_samples) X(swr_convert)

struct FFmpegCallTable {
#define MB_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
    MB_FFMPEG_CALLS(MB_FFMPEG_MEMBER)
#undef MB_FFMPEG_MEMBER
};

// The table once every library and call was found (the first call loads them); null when they
// are not installed, with the reason logged by the caller through *why.
const FFmpegCallTable* FFmpegCalls(const char** why = nullptr);
