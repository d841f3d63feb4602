// Whole-sound decoding: an Ogg Vorbis image decoded into one engine buffer, a RIFF WAVE image
// made into one, and raw PCM made into one. Every failure gives buffer id 0 and says why in the
// log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class AudioBufferEngine;
class CSound;

// 16-bit little-endian PCM of a whole Ogg Vorbis image, mono or stereo (more channels are mixed
// down to two). The block comes from MemoryManager::Alloc and belongs to the caller.
struct DecodedOgg {
    int16_t* pcm = nullptr;
    size_t bytes = 0;           // what was decoded
    size_t expectedBytes = 0;   // what the stream's length promised
    int32_t channels = 0;       // 1 or 2, as stored in pcm
    int32_t sourceChannels = 0; // as the stream has them
    int32_t rate = 0;
};

// Decodes an Ogg Vorbis image held in memory. False, with the reason logged and nothing
// allocated, when it cannot be opened or holds no audio; `name` labels the log lines.
bool Ogg_DecodeWhole(const uint8_t* bytes, size_t length, const char* name, DecodedOgg* out);

// The sound's compressed bytes decoded into a new 16-bit buffer, or 0. The buffer references
// the PCM block; the caller hands it over with BufferOwnData.
int32_t DecompressOgg(AudioBufferEngine& engine, const CSound& sound);

// A buffer over the PCM of a RIFF WAVE image (which must outlive it), or 0. `why`, when given,
// receives the reason of a refusal.
int32_t LoadWaveImage(AudioBufferEngine& engine, const uint8_t* image, size_t length, std::string* why = nullptr);

// A buffer over raw PCM: 1 or 2 channels of 8-bit unsigned or 16-bit signed samples; 0 for any
// other layout or when the library refuses it.
int32_t CreatePcmBuffer(AudioBufferEngine& engine, const void* data, int32_t length, int32_t channels,
                        int32_t bits, int32_t rate);
