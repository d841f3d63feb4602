// The sound stream of a video file, decoded as its packets are read and resampled into the form
// the player hands on (Host_Video.h). Used by the FFmpeg video reader only.
#pragma once

#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

class VideoSoundDecoder {
public:
    VideoSoundDecoder() = default;
    ~VideoSoundDecoder();
    VideoSoundDecoder(const VideoSoundDecoder&) = delete;
    VideoSoundDecoder& operator=(const VideoSoundDecoder&) = delete;

    // Opens the best sound stream of the file; false (and no sound) when there is none or it
    // cannot be decoded.
    bool Open(AVFormatContext* format);
    int Stream() const { return m_stream; }
    // Decodes a packet of the sound stream; sound ending before skipUntil (100-ns units from the
    // start of the file) is dropped.
    void Decode(const AVPacket* packet, int64_t skipUntil);
    void Take(std::vector<float>* samples);
    // After a seek: nothing decoded or buffered stays.
    void Reset();

private:
    bool OpenResampler();
    void Append(const AVFrame* frame);

    AVCodecContext* m_codec = nullptr;
    SwrContext* m_resampler = nullptr;
    AVFrame* m_frame = nullptr;
    int m_stream = -1;
    int64_t m_startTime = 0;
    int m_timeBaseNum = 1;
    int m_timeBaseDen = 1;
    std::vector<float> m_pending;
};
