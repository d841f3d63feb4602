// Recording the player's input and feeding it back, two ways: a raw file of whole frames named
// on the command line, and replays that game code records into a buffer (with the random
// generator's state), saves compressed and plays back. Both run inside IO_Update, main thread.
#pragma once

#include <cstdint>
#include <cstdio>

// ---- Raw recording ("-record" / "-playback")

// Bytes of one raw frame record.
constexpr int32_t IO_RAW_FRAME_BYTES = 5146;

// The file and mode of the run; playback wins when both are asked. Opens the file (closing one
// already open); a file that cannot be opened is not used.
void IO_SetRawRecording(const char* file, bool record, bool playback);
bool IO_RawRecording();
bool IO_RawPlayback();
// Appends the frame's game-visible state and flushes.
void IO_WriteRecordedFrame();
// Reads one frame over the game-visible state; false at the end of the file (nothing changes).
bool IO_ReadRecordedFrame();
void IO_CloseRawRecording();

// ---- Replays made by game code

constexpr int32_t INPUT_REPLAY_VERSION = 20817;
enum : int32_t {
    REPLAY_POINTER0 = 1,
    REPLAY_POINTERS = 2,  // all ten devices; wins over REPLAY_POINTER0
    REPLAY_KEYBOARD = 4,
};

struct InputReplay {
    char* name = nullptr;  // memory-manager text; null until a replay file is loaded
    int32_t reserved = 0;
    int32_t recordBuffer = -1;
    int32_t playbackBuffer = -1;
    int32_t frameCount = 0;
    int32_t headerPosition = 0;
    int32_t playbackSize = 0;
    int32_t flags = 0;
    int32_t framesProcessed = 0;
    bool playing = false;
    bool recording = false;
};
InputReplay& InputReplay_State();
// Back to the start state (end of the game); the buffers themselves go with the buffer table.
void InputReplay_Reset();

void InputReplay_StartRecording(int32_t flags);
void InputReplay_RecordFrame();
void InputReplay_PlayFrame();
void InputReplay_Save(const char* name);
void InputReplay_Load(const char* name);
void InputReplay_StartPlayback();
bool InputReplay_IsRecording();
bool InputReplay_IsPlaying();
void InputReplay_StopRecording();
void InputReplay_PostStopped();
