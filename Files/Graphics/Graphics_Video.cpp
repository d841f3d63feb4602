// The video player's controls on the main thread: opening, the per-frame update that closes and
// releases a finished video, the queries, and the frame copy.
#include "Files/Graphics/Graphics_Video.h"

#include <algorithm>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Graphics/Graphics_VideoPlayer.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Platform/Timing.h"

namespace {

// The single player: made by the first video_open and reused after a video is released.
VideoPlayer* g_VideoPlayer = nullptr;
// Borrowed, not owned: BuildSession copies the pointer into the player, so a change here reaches
// the next video opened and not the one already playing.
VideoSoundOutput* g_VideoSoundOutput = nullptr;

// A released player object stays allocated with its media reset, so testing the pointer alone
// would take it for an open video.
bool HasSession(const VideoPlayer* p) { return p != nullptr && p->media != nullptr; }

// The playback thread has stopped (or never ran): the file and the last frame go.
void ReleaseMedia(VideoPlayer& p) {
    // The join has to come first, because the playback thread uses sound and media without a lock.
    // It leaves its loop only once stop is set, so a caller that has not requested a stop would
    // block here.
    if (p.thread.joinable()) p.thread.join();
    if (p.sound != nullptr) p.sound->Close();
    p.sound = nullptr;
    p.media.reset();
    std::lock_guard<std::mutex> lock(VideoMutex());
    VideoFrame& frame = Video_LatestFrame();
    frame.pixels.clear();
    frame.pixels.shrink_to_fit();
    frame.present = false;
}

// Runs only after a failed open, when no playback thread exists: deleting a player whose
// std::thread is still joinable would terminate the program.
void FreePlayer() {
    MainLogConsole.Output("Video player being freed\n");
    delete g_VideoPlayer;
    g_VideoPlayer = nullptr;
}

// Opens the file and starts its playback thread; negative on failure.
int32_t BuildSession(VideoPlayer& p, const char* path) {
    std::string why;
    p.media = Host_Video_Open(path, &why);
    if (p.media == nullptr) {
        MainLogConsole.Output("Video file \"%s\" cannot be played: %s\n", path, why.c_str());
        return -1;
    }
    const HostVideoInfo& info = p.media->Info();
    p.frameWidth.store(info.width);
    p.frameHeight.store(info.height);
    // A negative duration counts as 0; the end-of-file wait in AtEnd then goes by the time of the
    // last decoded frame.
    p.duration = static_cast<uint64_t>(std::max<int64_t>(info.duration, 0));
    p.capabilities = kVideoCanStart | kVideoCanPause | (info.seekable ? kVideoCanSeek : 0u);
    p.sound = nullptr;
    // When the output refuses to open, the video still plays, silent, and volume requests stay
    // pending.
    if (info.hasAudio && g_VideoSoundOutput != nullptr &&
        g_VideoSoundOutput->Open(kHostVideoSoundRate, kHostVideoSoundChannels)) {
        p.sound = g_VideoSoundOutput;
    }
    {
        std::lock_guard<std::mutex> lock(VideoMutex());
        VideoFrame& frame = Video_LatestFrame();
        // Sized before the thread starts, so a copy made before the first picture yields zeros,
        // and Publish can swap buffers of equal size instead of copying. A 640 x 360 video takes
        // 921,600 bytes.
        frame.pixels.assign(static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * 4, 0);
        frame.present = false;
    }
    {
        std::lock_guard<std::mutex> lock(p.control);
        // The player object is reused: a stop flag left over from the previous video would end the
        // new thread at its first TakeCommands.
        p.commands.clear();
        p.stop = false;
        p.commandPending.store(false);
    }
    p.clockBase.store(Timing_Time());
    p.heldPosition.store(0);
    p.state.exchange(kVideo_Preparing);
    // Started last, since the thread reads media, sound and duration as plain fields. The state
    // must already be Preparing, or this function could overwrite the Playing that the thread sets
    // at once.
    p.thread = std::thread(VideoPlayer_Playback, &p);
    return 0;
}

}  // namespace

void Video_SetSoundOutput(VideoSoundOutput* output) { g_VideoSoundOutput = output; }

std::mutex& VideoMutex() {
    static std::mutex mutex;
    return mutex;
}

// The reference comes back without the lock; hold VideoMutex for as long as it is used.
VideoFrame& Video_LatestFrame() {
    static VideoFrame frame;
    return frame;
}

int64_t VideoPlayer_Position(const VideoPlayer& p) {
    const int32_t state = p.state.load();
    // A video with a stop requested still reports its position; from Closing on it reads 0.
    if (state < kVideo_Playing || state >= kVideo_Closing) return 0;
    const int64_t held = p.heldPosition.load();
    if (held >= 0) return held;
    // Microseconds become 100-ns units: a base of 2,000,000 and a time of 3,500,000 give
    // 15,000,000, which is 1.5 seconds.
    return std::max<int64_t>(0, (Timing_Time() - p.clockBase.load()) * 10);
}

void VideoPlayer_PostEvent(const char* type) {
    const int map = CreateDsMap(1, "type", 0.0, type);
    PostAsyncEvent(map, kVideoAsyncEvent);
}

bool VideoPlayer_Advance(VideoPlayer& p, int32_t to) {
    int32_t current = p.state.load();
    while (current < kVideo_StopRequested) {
        // A failed exchange reloads current, so the loop tests again whether the video is ending.
        // A start or pause that comes late therefore cannot revive a video asked to stop.
        if (p.state.compare_exchange_weak(current, to)) return true;
    }
    return false;
}

void VideoPlayer_Command(VideoPlayer& p, VideoCommand command) {
    {
        std::lock_guard<std::mutex> lock(p.control);
        p.commands.push_back(command);
        // Raised under the lock that TakeCommands clears it under; raised before the push and
        // outside the lock, it could be cleared first and leave the command unnoticed.
        p.commandPending.store(true);
    }
    p.wake.notify_all();
}

void VideoPlayer_RequestStop(VideoPlayer& p) {
    {
        std::lock_guard<std::mutex> lock(p.control);
        // Stop outranks the queue: TakeCommands returns before taking any waiting command, so
        // those are dropped.
        p.stop = true;
        p.commandPending.store(true);
    }
    p.wake.notify_all();
}

int32_t Video_Open(const char* path) {
    // A finished video also blocks a new one until Video_Update has released it.
    if (g_VideoPlayer != nullptr && g_VideoPlayer->state.load() != kVideo_Released) {
        MainLogConsole.Output("Please close video player before attempting to play a new one\n");
        return -1;
    }
    if (g_VideoPlayer == nullptr) g_VideoPlayer = new VideoPlayer();
    // Differs from the requested 1.0, so the next Video_Update sends the volume to the newly
    // opened output.
    g_VideoPlayer->appliedVolume = -1.0;
    g_VideoPlayer->requestedVolume = 1.0;
    const int32_t result = BuildSession(*g_VideoPlayer, path);
    if (result < 0) FreePlayer();
    return result;
}

void Video_RequestClose() {
    VideoPlayer* p = g_VideoPlayer;
    if (!HasSession(p)) return;
    for (int32_t from : {int32_t{kVideo_Playing}, int32_t{kVideo_Paused}}) {
        int32_t expected = from;
        // Each round needs a fresh expected value, because a failed exchange overwrites it. A
        // video still preparing is left alone.
        if (p->state.compare_exchange_strong(expected, kVideo_StopRequested)) return;
    }
}

void Video_Update() {
    VideoPlayer* p = g_VideoPlayer;
    if (p == nullptr) return;
    if (p->requestedVolume != p->appliedVolume) Video_SetVolume(p->requestedVolume);
    int32_t expected = kVideo_StopRequested;
    // The exchange succeeds once per video, so the stop is requested once. The release waits until
    // the thread reports Closed, which keeps the frame from blocking on a decode.
    if (HasSession(p) && p->state.compare_exchange_strong(expected, kVideo_Closing)) VideoPlayer_RequestStop(*p);
    // The exchange above may have replaced expected with the state it found.
    expected = kVideo_Closed;
    if (p->state.compare_exchange_strong(expected, kVideo_Released)) {
        ReleaseMedia(*p);
        VideoPlayer_PostEvent("video_end");
    }
}

bool Video_CopyFrame(uint8_t* destination, int32_t w, int32_t h) {
    if (g_VideoPlayer == nullptr || destination == nullptr || w <= 0 || h <= 0) return false;
    std::lock_guard<std::mutex> lock(VideoMutex());
    const VideoFrame& frame = Video_LatestFrame();
    const size_t wanted = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    // Copied by byte count, not row by row: the rows line up only if w equals the frame width.
    // Destination bytes past the smaller size keep their content.
    std::memcpy(destination, frame.pixels.data(), std::min(wanted, frame.pixels.size()));
    return true;
}

bool Video_HasFrame() {
    if (g_VideoPlayer == nullptr) return false;
    std::lock_guard<std::mutex> lock(VideoMutex());
    return Video_LatestFrame().present;
}

int32_t Video_GetOpenStatus() {
    return g_VideoPlayer != nullptr && g_VideoPlayer->state.load() != kVideo_Released ? 0 : -1;
}

int32_t Video_GetState() { return g_VideoPlayer != nullptr ? g_VideoPlayer->state.load() : -1; }

double Video_GetWidth() { return g_VideoPlayer != nullptr ? g_VideoPlayer->frameWidth.load() : 0.0; }
double Video_GetHeight() { return g_VideoPlayer != nullptr ? g_VideoPlayer->frameHeight.load() : 0.0; }

// Without sound (none in the file, or no output) there is no stream volume to set: the request
// stays pending and the volume reads 1.
void Video_SetVolume(double volume) {
    VideoPlayer* p = g_VideoPlayer;
    if (p == nullptr || volume == p->appliedVolume) return;
    p->requestedVolume = volume;
    if (!HasSession(p) || p->sound == nullptr) return;
    p->appliedVolume = volume;
    p->sound->SetVolume(static_cast<float>(volume));
}

double Video_GetVolume() {
    VideoPlayer* p = g_VideoPlayer;
    return HasSession(p) && p->sound != nullptr ? p->sound->Volume() : 1.0;
}

void Video_Pause() {
    VideoPlayer* p = g_VideoPlayer;
    // The state changes only when the playback thread applies the command, so two quick pauses can
    // both be queued; the second is ignored there.
    if (!HasSession(p) || p->state.load() == kVideo_Paused) return;
    VideoPlayer_Command(*p, {VideoCommand::kPause});
}

void Video_Resume() {
    VideoPlayer* p = g_VideoPlayer;
    if (!HasSession(p)) return;
    // Sent even when the video is not paused: the clock is then set again at the current position
    // and another "video_start" is posted.
    VideoPlayer_Command(*p, {VideoCommand::kResume});
}

void Video_EnableLoop(double value) {
    // The playback thread reads the flag when the file ends, so it can be changed during play.
    // Without a player the request is lost.
    if (g_VideoPlayer != nullptr) g_VideoPlayer->loop.store(value > 0.5);
}

int32_t Video_IsLooping() { return g_VideoPlayer != nullptr && g_VideoPlayer->loop.load() ? 1 : 0; }

void Video_SeekTo(double milliseconds) {
    VideoPlayer* p = g_VideoPlayer;
    if (!HasSession(p)) return;
    if ((p->capabilities & kVideoCanSeek) == 0) {
        MainLogConsole.Output("Error seeking video (No capability)\n");
        return;
    }
    // A position before the start or beyond what a 64-bit count holds is clamped, not wrapped.
    const double units = std::clamp(milliseconds * 10000.0, 0.0, 9.0e18);
    // 1500 milliseconds arrive as 15,000,000 units. The duration is not checked here.
    VideoPlayer_Command(*p, {VideoCommand::kSeek, Real_ToIntSaturated<int64_t>(units)});  // NaN as 0
}

double Video_GetDuration() {
    return g_VideoPlayer != nullptr ? static_cast<double>(g_VideoPlayer->duration / 10000) : 0.0;
}

double Video_GetPosition() {
    if (!HasSession(g_VideoPlayer)) return 0.0;
    return static_cast<double>(VideoPlayer_Position(*g_VideoPlayer) / 10000);
}

int32_t Video_GetStatus() {
    // A video that is waiting to close already reads 0, although its raw state is 6 or 7.
    switch (Video_GetState()) {
        case kVideo_Preparing: return 1;
        case kVideo_Playing: return 2;
        case kVideo_Paused: return 3;
        default: return 0;
    }
}

int32_t Video_GetFormat() { return 0; }

void Video_Shutdown() {
    VideoPlayer* p = g_VideoPlayer;
    if (p == nullptr) return;
    // Needed whatever the state, since ReleaseMedia joins the thread; the wait can last as long as
    // the decode in progress.
    VideoPlayer_RequestStop(*p);
    ReleaseMedia(*p);
    delete p;
    g_VideoPlayer = nullptr;
}
