// Fuzz target: the sound chunks and the sound data they carry. The bytes are a game data file
// whose "SOND", "AGRP" and "AUDO" chunks go to their readers; then the engine's start makes the
// buffers of group 0 (WAVE images read in place, Ogg images decoded whole) on a library that only
// remembers, and the sounds are freed. A bare WAVE or Ogg image (first bytes "RIFF" or "OggS") is
// decoded directly, and an audio group file ("AUDO" at offset 8) has its list read and every
// entry it gives walked. Nothing is read outside the bytes, and every refusal leaves nothing
// behind.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Sound/Assets/Audio_SoundChunks.h"
#include "Files/Sound/Assets/Audio_SoundDecode.h"
#include "Files/Sound/Assets/Audio_SoundTables.h"
#include "Files/Sound/Groups/Audio_GroupFile.h"
#include "Platform/MemoryManager.h"
#include "support/AudioBufferEngineFake.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterSounds.h"

namespace {

std::vector<uint8_t> Fixture(const char* name) {
    std::ifstream in(std::string(MB_SOUND_DATA_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteSeeds(const fuzz::Seeds& seeds) {
    using namespace mbtest;
    const std::vector<uint8_t> ogg = Fixture("mono_22050.ogg");
    const std::vector<uint8_t> wave = MakeWave({.channels = 2, .bits = 8, .samples = {1, 2, 3, 4, 5, 6},
                                                .chunksBeforeData = {{"LIST", {1, 2, 3}}}});
    GameDataWriter w;
    AddSoundChunk(w, {{.name = "snd_wave", .kind = 101, .audioFileIndex = 0},
                      {.name = "snd_ogg", .kind = 103, .audioFileIndex = 1},
                      {.present = false},
                      {.name = "snd_stream", .kind = 102, .audioFileIndex = 2},
                      {.name = "mus", .kind = 100, .fileName = "mus.ogg", .group = 1}});
    AddAudioGroupChunk(w, {{.name = "audiogroup_default"}, {.present = false}, {.name = "music"}});
    AddAudioChunk(w, {{.image = wave}, {.image = ogg}, {.present = false}});
    seeds.Add("sounds", w.Build());
    seeds.Add("wave", wave);
    seeds.Add("ogg", ogg);
    seeds.Add("ogg_six", Fixture("six_22050.ogg"));
    seeds.Add("group_file", MakeAudioGroupFile({{.image = wave}, {.present = false}, {.image = ogg}}));
}

void ReadGroupFile(const uint8_t* data, size_t size) {
    // A copy of exactly the bytes, so that a read past them is caught.
    std::vector<uint8_t> bytes(data, data + size);
    AudioGroupFileView view;
    std::string why;
    if (AudioGroupFile_Read(bytes.data(), bytes.size(), &view, &why) != AudioGroupFileCheck::Ok) return;
    uint32_t sum = 0;
    for (const uint8_t* entry : view.entries) {
        if (!entry) continue;
        uint32_t length = 0;
        std::memcpy(&length, entry, 4);
        for (uint32_t i = 0; i < length; ++i) sum += entry[4 + i];
    }
    volatile uint32_t keep = sum;
    (void)keep;
}

void ReadGame(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::vector<ChunkView> chunks;
    if (GameData_CheckForm(bytes.data(), bytes.size(), &chunks)) {
        for (const ChunkView& c : chunks) {
            if (c.Tag() == GameData_Tag("SOND")) SOND_Load(c);
            if (c.Tag() == GameData_Tag("AGRP")) AGRP_Load(c);
            if (c.Tag() == GameData_Tag("AUDO")) AUDO_Load(c);
        }
        mbtest::AudioBufferEngineFake engine;
        Audio_Sounds().SetEngine(&engine);
        Audio_Sounds().MakeGroupBuffers(0);
        Audio_Sounds().FreeAll();
        Audio_Sounds().SetEngine(nullptr);
        if (!engine.buffers.empty()) std::abort();  // freeing the sounds deletes every buffer
    }
    Audio_Sounds().FreeAll();
    GameData_ClearLoadError();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    fuzz::StartRunner();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0) {
        mbtest::AudioBufferEngineFake engine;
        LoadWaveImage(engine, data, size);
    } else if (size >= 4 && std::memcmp(data, "OggS", 4) == 0) {
        DecodedOgg decoded;
        if (Ogg_DecodeWhole(data, size, "fuzz", &decoded)) MemoryManager::Free(decoded.pcm);
    } else if (size >= 12 && std::memcmp(data + 8, "AUDO", 4) == 0) {
        ReadGroupFile(data, size);
    } else {
        ReadGame(data, size);
    }
    return 0;
}
