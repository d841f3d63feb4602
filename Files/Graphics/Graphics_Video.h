// The video player: one video file plays at a time, decoded on a thread of its own into 32-bit
// frames that video_draw copies into a surface. Game code learns that playback started or ended
// from asynchronous events (kind 70) whose map holds "type": "video_start" or "video_end".
// Everything here runs on the main thread except the player's playback thread, which shares only
// the state word, the clock and the latest frame (under the frame lock).
#pragma once

#include <cstdint>

enum VideoState : int32_t {
    kVideo_Created = 0,
    kVideo_Preparing = 1,
    kVideo_Playing = 2,
    kVideo_Stopped = 4,
    kVideo_Paused = 5,
    kVideo_StopRequested = 6,
    kVideo_Closing = 7,
    kVideo_Closed = 8,
    kVideo_Released = 9,
};

constexpr int32_t kVideoAsyncEvent = 70;

// Where a video's sound is played: a stream of interleaved float samples. The audio engine hands
// one down at start-up; without it videos play silent. Queue, Pause, Resume and Flush are called
// from the player's playback thread, the rest from the main thread.
class VideoSoundOutput {
public:
    virtual ~VideoSoundOutput() = default;
    // False when no sound can be played now.
    virtual bool Open(int32_t rate, int32_t channels) = 0;
    virtual void Queue(const float* samples, int32_t frames) = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Drops what is queued (a seek).
    virtual void Flush() = 0;
    virtual void SetVolume(float volume) = 0;
    virtual float Volume() = 0;
    virtual void Close() = 0;
};
// Null: videos play silent. The output must outlive every video (the teardown shuts the player
// down before the audio engine).
void Video_SetSoundOutput(VideoSoundOutput* output);

// Opens and starts the file at a host path (already resolved and checked by the caller);
// negative on failure. Refused while another video is in use.
int32_t Video_Open(const char* path);
// Playing or paused: asks for the video to end; the update closes it.
void Video_RequestClose();
// Once per frame in the draw phase: applies a pending volume, closes a video asked to stop and
// releases a closed one (posting "video_end").
void Video_Update();
// Copies min(w x h x 4, frame bytes) of the latest frame; false without a player or a frame.
bool Video_CopyFrame(uint8_t* destination, int32_t w, int32_t h);
// Whether the player has delivered a frame since the video opened.
bool Video_HasFrame();
// 0 while a player is in use, -1 when there is none or it is released.
int32_t Video_GetOpenStatus();
// The raw state word; -1 without a player.
int32_t Video_GetState();
double Video_GetWidth();
double Video_GetHeight();
void Video_SetVolume(double volume);
double Video_GetVolume();
void Video_Pause();
void Video_Resume();
void Video_EnableLoop(double value);
int32_t Video_IsLooping();
void Video_SeekTo(double milliseconds);
double Video_GetDuration();
double Video_GetPosition();
// 0 closed, 1 preparing, 2 playing, 3 paused.
int32_t Video_GetStatus();
int32_t Video_GetFormat();
// End of the game: stops the playback thread and frees the player without posting anything.
void Video_Shutdown();
