// The record of one playable sound: the game's own sounds from the game data file and the ones
// game code makes while it runs (buffer sounds, play queues, streams).
#pragma once

#include <cstdint>
#include <string>

#include "Files/Sound/Engine/Audio_GainFader.h"

struct SoundInstance;

// Kind codes of a sound entry of the game data file.
enum SoundKind : int32_t {
    SOUND_KIND_STREAMED_FILE = 100,  // an Ogg file beside the game, streamed from disk
    SOUND_KIND_WAVE = 101,           // a WAVE image in memory, one engine buffer
    SOUND_KIND_OGG_STREAMED = 102,   // an Ogg image in memory, decoded while it plays
    SOUND_KIND_OGG_DECODED = 103,    // an Ogg image decoded whole at load
};

class CSound {
public:
    std::string name;
    GainFader gain;
    float pitch = 1.0f;
    double loopStart = 0.0;  // seconds
    double loopEnd = 0.0;    // seconds; 0 is the end of the sound
    // The embedded audio entry: a little-endian u32 length, then that many bytes of a RIFF WAVE
    // or Ogg Vorbis file image. Checked against the bytes that hold it when it was attached.
    const uint8_t* audioImage = nullptr;
    int32_t sourceBufferIndex = 0;  // buffer sounds: the game buffer their samples came from
    int32_t audioFileIndex = 0;     // position of its data in its group's "AUDO" list
    int32_t engineBuffer = -1;      // -1: none made or deleted; 0: none made since the fill
    uint8_t streamed = 0;
    uint8_t compressed = 0;
    uint8_t decompressOnLoad = 0;
    uint8_t destroyPending = 0;
    const uint8_t* compressedData = nullptr;  // the Ogg image a compressed sound decodes from
    uint32_t compressedLength = 0;
    std::string fileName;
    float length = 0.0f;  // seconds; -1: not known yet
    int32_t sampleRate = 0;
    int32_t channels = 1;
    int64_t totalSamples = 0;
    float startPosition = 0.0f;
    int32_t audioGroupId = 0;
    int32_t queueSampleFormat = 0;
    int32_t queueChannelLayout = 0;
    SoundInstance* queueVoice = nullptr;
    uint8_t playQueue = 0;
    uint8_t queueNotify = 0;

    // The flags of a "SOND" kind code.
    void SetKind(int32_t kind);

    // The image's length field and its bytes (0 and null without an image).
    uint32_t ImageLength() const;
    const uint8_t* ImageBytes() const { return audioImage ? audioImage + 4 : nullptr; }

    // Sounds that play through the Ogg streaming layer.
    bool IsOgg() const { return streamed != 0 || compressed != 0; }

    // Loop points in seconds, held inside the sound.
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
    double LoopEndOrLength() const { return loopEnd > 0.0 ? loopEnd : length; }
};
