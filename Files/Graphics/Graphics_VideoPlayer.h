// The video player's record, shared by the main-thread controls (Graphics_Video.cpp) and the
// playback thread (Graphics_VideoPlayback.cpp). Not for other areas: they use Graphics_Video.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Files/Graphics/Graphics_Video.h"
#include "Host/Video/Host_Video.h"

// Capability bits of a started video.
constexpr uint32_t kVideoCanStart = 1;
constexpr uint32_t kVideoCanSeek = 2;
constexpr uint32_t kVideoCanPause = 4;

// What the main thread asks of the playback thread, in the order asked; under
// VideoPlayer::control.
struct VideoCommand {
    enum Kind : uint8_t { kPause, kResume, kSeek } kind;
    int64_t position = 0;  // of a seek, 100-ns units
};

struct VideoPlayer {
    std::atomic<int32_t> state{0};
    uint64_t duration = 0;  // 100-ns units
    std::atomic<bool> loop{false};
    double appliedVolume = -1.0;
    double requestedVolume = 1.0;
    std::atomic<int32_t> frameHeight{720};
    std::atomic<int32_t> frameWidth{1280};
    uint32_t capabilities = 0;

    // The open file; set and cleared by the main thread, used by the playback thread in between.
    std::unique_ptr<HostVideo> media;
    // Where its sound goes; null while the video plays silent (no sound, or no output).
    VideoSoundOutput* sound = nullptr;
    std::thread thread;

    std::mutex control;
    std::condition_variable wake;
    std::deque<VideoCommand> commands;
    bool stop = false;
    // Set whenever commands or stop are waiting, so the thread can look without the lock.
    std::atomic<bool> commandPending{false};

    // The presentation clock: Timing_Time (microseconds) at position 0, and the position held
    // while paused (100-ns units, -1 while running). Written by the playback thread.
    std::atomic<int64_t> clockBase{0};
    std::atomic<int64_t> heldPosition{0};
};

// The frame lock and the latest frame it guards.
std::mutex& VideoMutex();
struct VideoFrame {
    std::vector<uint8_t> pixels;  // width x height x 4 bytes when present
    bool present = false;
};
VideoFrame& Video_LatestFrame();

// The position of the presentation clock, 100-ns units.
int64_t VideoPlayer_Position(const VideoPlayer& player);
// Posts the asynchronous video event of that type. Any thread.
void VideoPlayer_PostEvent(const char* type);
// Moves the state to `to` unless the video is already ending (6 or later). Any thread.
bool VideoPlayer_Advance(VideoPlayer& player, int32_t to);
// The playback thread's body; it ends in state 8 (closed) once asked to stop.
void VideoPlayer_Playback(VideoPlayer* player);
// Queues a command for the playback thread (main thread).
void VideoPlayer_Command(VideoPlayer& player, VideoCommand command);
// Asks the playback thread to end (main thread).
void VideoPlayer_RequestStop(VideoPlayer& player);
