// Test-only writers of the sound chunks (SOND, AGRP, AUDO), added to a GameDataWriter, and of the
// RIFF WAVE images that sounds embed:
//
//   mbtest::AddSoundChunk(w, {{.name = "snd_hit", .kind = 101, .audioFileIndex = 0}});
//   mbtest::AddAudioGroupChunk(w, {{.name = "audiogroup_default"}});
//   mbtest::AddAudioChunk(w, {{.image = mbtest::MakeWave({.samples = {0, 0, 1, 0}})}});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mbtest {

class GameDataWriter;

struct SoundSpec {
    bool present = true;       // false: a zero offset in the sound list
    std::string name = "snd";  // empty: name offset 0
    uint32_t kind = 101;
    std::string fileName = {};  // written for every kind; read for kind 100
    float gain = 1.0f;
    int32_t group = 0;
    int32_t audioFileIndex = 0;
};

struct AudioGroupSpec {
    bool present = true;
    std::string name = "audiogroup_default";
};

struct AudioEntrySpec {
    bool present = true;
    std::vector<uint8_t> image = {};
};

void AddSoundChunk(GameDataWriter& writer, const std::vector<SoundSpec>& sounds);
void AddAudioGroupChunk(GameDataWriter& writer, const std::vector<AudioGroupSpec>& groups);
void AddAudioChunk(GameDataWriter& writer, const std::vector<AudioEntrySpec>& entries);

// A group file "audiogroup<id>.dat": a FORM holding one "AUDO" chunk laid out as the game data
// file's (entry i at the file offset its list holds, each a u32 length and the image).
std::vector<uint8_t> MakeAudioGroupFile(const std::vector<AudioEntrySpec>& entries);

// A RIFF WAVE image: "fmt " (16 bytes plus fmtExtra zero bytes), the extra chunks, then "data"
// (or "data" first when asked). Odd chunks get their pad byte.
struct WaveSpec {
    uint16_t formatTag = 1;
    uint16_t channels = 1;
    uint16_t bits = 16;
    uint32_t rate = 22050;
    std::vector<uint8_t> samples = {};
    std::vector<std::pair<std::string, std::vector<uint8_t>>> chunksBeforeData = {};
    uint32_t fmtExtra = 0;
    bool dataBeforeFmt = false;
    std::optional<uint32_t> dataLengthField = {};  // written in place of the true length
};
std::vector<uint8_t> MakeWave(const WaveSpec& wave);

// Little-endian 16-bit samples as bytes.
std::vector<uint8_t> S16Bytes(const std::vector<int16_t>& samples);

}  // namespace mbtest
