// Video files decoded frame by frame: what the video player needs of a media library. Only local
// files are opened: the path is never read as a URL, a device or a playlist, and the container
// formats are limited to ordinary video files, so that a game cannot reach the network or other
// files through a crafted name or file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The form of a video's sound as TakeAudio hands it out: interleaved 32-bit float samples.
constexpr int32_t kHostVideoSoundRate = 48000;
constexpr int32_t kHostVideoSoundChannels = 2;

struct HostVideoInfo {
    int32_t width = 0;
    int32_t height = 0;
    int64_t duration = 0;  // 100-nanosecond units; 0 when the file does not say
    bool seekable = false;
    bool hasAudio = false;  // a sound stream that can be decoded
};

class HostVideo {
public:
    virtual ~HostVideo() = default;

    virtual const HostVideoInfo& Info() const = 0;
    // Decodes the next frame, converted into rgba (Info's width x height pixels, 4 bytes each in
    // the order R, G, B, A, alpha 255) unless rgba is null, which skips the conversion of a frame
    // that is too late to show. time receives the frame's presentation time from the start of
    // the file in 100-nanosecond units. False at the end of the file or on a failure (Failed).
    virtual bool NextFrame(uint8_t* rgba, int64_t* time) = 0;
    virtual bool Failed() const = 0;
    // Repositions so that the next frame is the first one shown at or after the time (100-ns
    // units); false when the file cannot seek there. Sound not yet taken is dropped.
    virtual bool Seek(int64_t time) = 0;
    // Appends the sound decoded so far (read along with the frames) to *samples and forgets it.
    virtual void TakeAudio(std::vector<float>* samples) = 0;
};

// Opens the local file at a host path; null with the reason in *error when it cannot be played
// (missing file, not a video, no decoder for its stream).
std::unique_ptr<HostVideo> Host_Video_Open(const char* path, std::string* error);
