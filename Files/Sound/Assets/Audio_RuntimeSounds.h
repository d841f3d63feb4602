// Sounds game code makes while it runs: buffer sounds over samples from a game buffer, play
// queues that play such blocks one after another on one voice, and streams of Ogg files.
//
// A buffer sound keeps a copy of its samples, made when it is created: the game buffer they came
// from may be resized or freed at any time afterwards without the mixer noticing.
#pragma once

#include <cstdint>

#include "Files/Sound/Assets/Audio_EngineSoundView.h"

class AudioEngine;

// Where a buffer sound's samples are: the game buffer's bytes and how many there are.
struct SampleMemory {
    const uint8_t* bytes = nullptr;
    int64_t size = 0;
    int32_t bufferIndex = -1;
};

// Sample format 1 (8-bit unsigned) or 2 (16-bit signed); layout 0 mono, 1 stereo, 2 mono that can
// be positioned. -1 when the samples cannot become a buffer.
int32_t Audio_CreateBufferSound(EngineSoundView& view, const SampleMemory& memory, int32_t format, int32_t rate,
                                int64_t offset, int64_t length, int32_t layout);
// The game buffer index the sound was made from, or -1 when id names no buffer sound.
int32_t Audio_FreeBufferSound(EngineSoundView& view, AudioEngine* engine, int32_t id);
// Frees the buffer sound whose engine buffer that is (the first in index order); its game buffer
// index, or -1 when none matched.
int32_t Audio_FreeBufferSoundOfBuffer(EngineSoundView& view, uint32_t buffer);

int32_t Audio_CreatePlayQueue(EngineSoundView& view, int32_t format, int32_t rate, int32_t layout, bool notify);
// The instance id of the queue's voice, or -1.
int32_t Audio_QueueBufferSound(EngineSoundView& view, AudioEngine& engine, int32_t queueId, const SampleMemory& memory,
                               int64_t offset, int64_t length);
bool Audio_FreePlayQueue(EngineSoundView& view, AudioEngine* engine, int32_t id);
int32_t Audio_QueueGetQueuedCount(EngineSoundView& view, AudioEngine& engine, int32_t queueId);

// A stream of an Ogg Vorbis file; -1, with the reason logged, when the file is missing or is no
// Ogg Vorbis stream that can play.
int32_t Audio_CreateStream(EngineSoundView& view, const char* path);
// 1, or -1 when id names no stream or one already waiting to go.
int32_t Audio_DestroyStream(EngineSoundView& view, AudioEngine* engine, int32_t id);
