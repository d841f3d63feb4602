// The SOND, AGRP and AUDO chunks read through the loader: what their entries become, the engine
// buffers made from the embedded audio, "-noaudio", and damaged entries that cost their sound
// but never the game.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "../Runner/LoadFixture.h"
#include "Files/Sound/Assets/Audio_SoundChunks.h"
#include "Files/Sound/Assets/Audio_SoundTables.h"
#include "support/AudioBufferEngineFake.h"
#include "support/FileSandbox.h"
#include "support/GameDataWriterSounds.h"
#include "SoundTestData.h"

namespace {

using namespace mbtest;

// Builds whole game files in memory, loads them through the chunk readers and compares the global
// sound tables that come out. A test fills the writer, takes its bytes, may overwrite single
// fields in them, and then calls Load. Sounds point into those bytes instead of copying the audio,
// so the vector must stay alive and unmoved while the tables are in use. Because the tables
// outlive a test, the fixture registers the readers before each one and empties the tables after
// it. The wave made here is four mono samples, enough for an entry that needs valid audio.
std::vector<uint8_t> SmallWave() { return MakeWave({.channels = 1, .bits = 16, .rate = 8000, .samples = S16Bytes({1, -2, 3, -4})}); }

class SoundChunksTest : public loadtest::LoadTest {
public:
    void SetUp() override {
        LoadTest::SetUp();
        Audio_RegisterChunkReaders(true);
    }
    // The engine is detached first because a test's engine is a local of its body and is already
    // gone here; FreeAll must not reach it. The readers go before the base class takes down the
    // rest.
    void TearDown() override {
        Audio_Sounds().SetEngine(nullptr);
        Audio_Sounds().FreeAll();
        Audio_UnregisterChunkReaders();
        LoadTest::TearDown();
    }
    // Overwrites four bytes counted from the start of the chunk's payload, so bytes must already
    // hold the built file. In the list chunks offset 0 is the entry count and 4 + 4 * i holds the
    // file offset of entry i. An unknown chunk name throws from at().
    void Poke(const char* chunk, uint32_t offset, uint32_t value) {
        std::memcpy(bytes.data() + w.Layout().chunkPayload.at(chunk) + offset, &value, 4);
    }
    uint32_t Peek(const char* chunk, uint32_t offset) const {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + w.Layout().chunkPayload.at(chunk) + offset, 4);
        return v;
    }
    // The file offset of the SOND entry i, as its list holds it.
    uint32_t SoundEntry(uint32_t i) const { return Peek("SOND", 4 + 4 * i); }
    // Takes a position in the whole file, as the lists store it, where Poke counts from a chunk's
    // payload. Neither checks the position against the size of bytes.
    void PokeFile(uint32_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

    GameDataWriter w;
    std::vector<uint8_t> bytes;
    SoundAssets& sounds = Audio_Sounds();
};

TEST_F(SoundChunksTest, SoundEntriesBecomeSoundsInFileOrderAndJoinTheirGroups) {
    // Entries 0 and 3 share a name, entry 2 is absent, and entry 4 asks for group 5, which does
    // not exist, so it turns up in neither group list checked at the end.
    AddSoundChunk(w, {{.name = "snd_hit", .kind = 101, .gain = 0.5f, .group = 0, .audioFileIndex = 0},
                      {.name = "mus_theme", .kind = 102, .group = 1, .audioFileIndex = 0},
                      {.present = false},
                      {.name = "snd_hit", .kind = 103, .group = 0, .audioFileIndex = 1},
                      {.name = "snd_old", .kind = 7, .group = 5, .audioFileIndex = 2}});
    AddAudioGroupChunk(w, {{.name = "audiogroup_default"}, {.present = false}, {.name = "music"}});
    bytes = w.Build();
    ASSERT_TRUE(Load(bytes)) << Error();

    ASSERT_EQ(sounds.GameSoundCount(), 5);
    const CSound* hit = Sound_Find(0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->name, "snd_hit");
    EXPECT_FLOAT_EQ(hit->gain.Get(), 0.5f);
    EXPECT_FLOAT_EQ(hit->pitch, 1.0f);
    // With no audio chunk in this file the length stays -1 and the buffer 0, the state of a sound
    // that no data has reached.
    EXPECT_FLOAT_EQ(hit->length, -1.0f);
    EXPECT_EQ(hit->engineBuffer, 0);
    // The three flags are compared as one list so that a failure prints them together. Kind 101
    // sets none, 102 sets compressed, and 103 sets decompressOnLoad without compressed.
    EXPECT_EQ((std::vector<int>{hit->streamed, hit->compressed, hit->decompressOnLoad}), (std::vector<int>{0, 0, 0}));
    const CSound* theme = Sound_Find(1);
    EXPECT_EQ((std::vector<int>{theme->streamed, theme->compressed, theme->decompressOnLoad}), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ((std::vector<int>{Sound_Find(3)->streamed, Sound_Find(3)->compressed, Sound_Find(3)->decompressOnLoad}),
              (std::vector<int>{0, 0, 1}));
    EXPECT_EQ((std::vector<int>{Sound_Find(4)->streamed, Sound_Find(4)->compressed}), (std::vector<int>{1, 1}))
        << "older kind codes above 0 play through the Ogg layer";

    // The absent entry keeps its index as a placeholder.
    const CSound* unused = Sound_Find(2);
    // The placeholder is a real sound object, so code that walks the indices finds no null here;
    // its group -1 keeps it out of every group.
    ASSERT_NE(unused, nullptr);
    EXPECT_EQ(unused->name, "unused");
    EXPECT_EQ(unused->audioGroupId, -1);
    EXPECT_EQ(unused->compressed, 1);

    // The first sound of a name keeps it; the later one has its own index and asset name.
    EXPECT_EQ(Audio_SoundFindByName("snd_hit"), 0);
    EXPECT_STREQ(Audio_SoundGetName(3), "snd_hit");
    EXPECT_EQ(Audio_SoundFindByName("nothing"), -1);

    // The absent group takes no id: "music" is group 1, and sounds join by id in table order.
    EXPECT_EQ(sounds.Groups().Count(), 2);
    ASSERT_NE(sounds.Groups().Find(1), nullptr);
    EXPECT_EQ(sounds.Groups().Find(1)->name, "music");
    // Pointers are compared, not names: the group must hold the very objects of the sound table,
    // which matters here because sounds 0 and 3 have the same name.
    EXPECT_EQ(sounds.Groups().Find(0)->sounds, (std::vector<CSound*>{Sound_Find(0), Sound_Find(3)}));
    EXPECT_EQ(sounds.Groups().Find(1)->sounds, (std::vector<CSound*>{Sound_Find(1)}));
}

TEST_F(SoundChunksTest, AudioEntriesGoToGroupZeroAndBecomeBuffersWhenTheEngineStarts) {
    std::vector<uint8_t> ogg = soundtest::ReadBytes("mono_44100_1s.ogg");
    ASSERT_FALSE(ogg.empty());
    // The audio index is deliberately not the sound's own index: sound 0 uses entry 1 and sound 1
    // uses entry 0, so a reader that mixed the two up would hand each the other's data.
    AddSoundChunk(w, {{.name = "snd_wave", .kind = 101, .audioFileIndex = 1},
                      {.name = "snd_ogg_decoded", .kind = 103, .audioFileIndex = 0},
                      {.name = "snd_ogg_streamed", .kind = 102, .audioFileIndex = 2},
                      {.name = "snd_other_group", .kind = 101, .group = 1, .audioFileIndex = 3},
                      {.name = "snd_file", .kind = 100, .fileName = "music.ogg", .audioFileIndex = 4}});
    AddAudioGroupChunk(w, {{.name = "audiogroup_default"}, {.name = "level2"}});
    // Entry 3 exists and is asked for by the sound of group 1, which must still get nothing from
    // it. Entry 5 belongs to no sound and must do no harm.
    AddAudioChunk(w, {{.image = ogg}, {.image = SmallWave()}, {.image = ogg}, {.image = SmallWave()},
                      {.image = SmallWave()}, {.image = SmallWave()}});
    bytes = w.Build();
    ASSERT_TRUE(Load(bytes)) << Error();

    const uint32_t audo = w.Layout().chunkPayload.at("AUDO");
    // The image pointer is the start of the entry, which opens with its four-byte length; the
    // audio itself begins 4 bytes later, as the compressed data of the streamed sound shows below.
    EXPECT_EQ(Sound_Find(0)->audioImage, bytes.data() + Peek("AUDO", 4 + 4 * 1)) << "entry 1 is the WAVE sound's";
    EXPECT_GT(Peek("AUDO", 4 + 4 * 1), audo);
    EXPECT_NE(Sound_Find(1)->audioImage, nullptr);
    EXPECT_EQ(Sound_Find(3)->audioImage, nullptr) << "entries of the file belong to group 0 only";
    EXPECT_NE(Sound_Find(4)->fileName.find("music.ogg"), std::string::npos) << Sound_Find(4)->fileName;
    EXPECT_STREQ(Audio_SoundGetFileName(4), Sound_Find(4)->fileName.c_str());
    EXPECT_EQ(Audio_SoundGetFileName(0), nullptr);
    EXPECT_EQ(Audio_SoundIsStreamed(4), 1);
    EXPECT_EQ(Audio_SoundIsStreamed(0), 0);
    EXPECT_EQ(Audio_SoundIsStreamed(77), -1);

    // Nothing is made before the engine starts; its start makes group 0's buffers.
    AudioBufferEngineFake engine;
    sounds.SetEngine(&engine);
    EXPECT_TRUE(engine.buffers.empty());
    // Setting the engine makes no buffer by itself; this call does, so it has to come after
    // SetEngine and after the load.
    sounds.MakeGroupBuffers(0);

    const auto* wave = engine.Find(Sound_Find(0)->engineBuffer);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->format, SoundAl::kFormatMono16);
    EXPECT_EQ(wave->frequency, 8000);
    EXPECT_EQ(wave->bytes, S16Bytes({1, -2, 3, -4}));
    // As the buffer does not own its samples, bytes must not be freed or resized while the buffer
    // is in use.
    EXPECT_FALSE(wave->owned) << "a WAVE buffer reads the game data in place";

    const auto* decoded = engine.Find(Sound_Find(1)->engineBuffer);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->format, SoundAl::kFormatMono16);
    // One second of mono at 44100 frames, two bytes each, gives 88200.
    EXPECT_EQ(decoded->size, 88200);
    EXPECT_EQ(decoded->frequency, 44100);
    // The decoded samples are a fresh block outside the game file, so the buffer has to own them
    // or nobody would free them.
    EXPECT_TRUE(decoded->owned);

    const CSound* streamed = Sound_Find(2);
    EXPECT_EQ(streamed->engineBuffer, 0) << "decoded while it plays, so no buffer";
    EXPECT_EQ(streamed->compressedData, streamed->audioImage + 4);
    EXPECT_EQ(streamed->compressedLength, ogg.size());
    EXPECT_EQ(Sound_Find(4)->engineBuffer, 0) << "a sound streamed from its file has no buffer";
    // Two of the five sounds have buffers: the wave and the Ogg decoded at load.
    EXPECT_EQ(engine.buffers.size(), 2u);

    // Attaching again (a group's data arriving once more) deletes the old buffer first.
    const int32_t old = Sound_Find(0)->engineBuffer;
    // Group 0 and audio entry 1 lead back to sound 0, whose audio index is 1. The null image
    // leaves the sound with buffer -1, not the 0 of one that never had any. Entry 99 matches no
    // sound and gives null.
    EXPECT_EQ(Audio_AttachAudioImage(0, 1, nullptr), Sound_Find(0));
    EXPECT_FALSE(engine.IsBuffer(old));
    EXPECT_EQ(Sound_Find(0)->engineBuffer, -1);
    EXPECT_EQ(Audio_AttachAudioImage(0, 99, nullptr), nullptr);
}

TEST_F(SoundChunksTest, WithoutAudioTheSoundChunksAreSkippedWhole) {
    // SetUp has already registered the readers with audio on; registering them again with false
    // before the load is what makes them skip their chunks.
    Audio_RegisterChunkReaders(false);
    AddSoundChunk(w, {{.name = "snd_hit"}});
    AddAudioGroupChunk(w, {{.name = "audiogroup_default"}});
    AddAudioChunk(w, {{.image = SmallWave()}});
    bytes = w.Build();
    LogCapture log;
    ASSERT_TRUE(Load(bytes)) << Error();
    EXPECT_EQ(Audio_SoundCount(), 0);
    EXPECT_EQ(sounds.Groups().Count(), 0);
    // The chunks are skipped by their own readers, so they must not be logged like a chunk that
    // has no reader.
    EXPECT_FALSE(log.Contains("not handled yet"));
}

TEST_F(SoundChunksTest, ALoadStartsFromEmptyTables) {
    AddSoundChunk(w, {{.name = "a"}, {.name = "b"}});
    AddAudioGroupChunk(w, {{.name = "audiogroup_default"}});
    bytes = w.Build();
    ASSERT_TRUE(Load(bytes)) << Error();
    std::vector<uint8_t> again = bytes;
    // Frees the image but leaves the sound tables full. The 2 sounds and 1 group expected below,
    // not 4 and 2, show that the load itself clears the tables.
    GameImage_Free(&image);
    ASSERT_TRUE(Load(again)) << Error();
    EXPECT_EQ(Audio_SoundCount(), 2);
    EXPECT_EQ(sounds.Groups().Count(), 1);
    EXPECT_EQ(sounds.Groups().Find(0)->sounds.size(), 2u);
}

// Each damage costs what it touches: the load goes on without a load error, the log says why.
TEST_F(SoundChunksTest, DamagedEntriesAreRefusedWithTheirReasonWhileTheLoadGoesOn) {
    // The poke gets the fixture because it edits the built file and looks up offsets in it; the
    // check runs after the load and reads the global tables. The message is a part of the expected
    // log line.
    struct Damage {
        const char* what;
        std::function<void(SoundChunksTest&)> poke;
        const char* message;
        std::function<void()> check;
    };
    // Makes a check for a given count. The number is captured by value because the inner function
    // is called long after this one has returned.
    const auto soundsLeft = [](int32_t n) { return [n] { EXPECT_EQ(Audio_SoundCount(), n); }; };
    // Offsets in the rows follow the list layout: 4 + 4 in SOND is the pointer of sound 1, and the
    // value 0xFFFFFFF0 put there appears in the log as 4294967280.
    const Damage damages[] = {
        {"a sound list longer than its chunk", [](SoundChunksTest& t) { t.Poke("SOND", 0, 0x10000000); },
         "runs past the end of the chunk; no sound is read", soundsLeft(0)},
        {"a sound record outside the file", [](SoundChunksTest& t) { t.Poke("SOND", 4 + 4, 0xFFFFFFF0); },
         "sound 1 at 4294967280 is damaged (its record lies outside the file)",
         [] {
             // The count stays 3 because a refused record becomes a placeholder; dropping it would
             // shift every later sound index used by the game.
             ASSERT_EQ(Audio_SoundCount(), 3);
             EXPECT_EQ(Sound_Find(1)->name, "unused");
             EXPECT_EQ(Sound_Find(2)->name, "snd_c") << "later sounds keep their index";
         }},
        {"a sound record cut by the end of the file",
         [](SoundChunksTest& t) { t.Poke("SOND", 4, static_cast<uint32_t>(t.bytes.size() - 20)); },
         "sound 0", [] { EXPECT_EQ(Sound_Find(0)->name, "unused"); }},
        {"a sound name outside the file", [](SoundChunksTest& t) { t.PokeFile(t.SoundEntry(0), 0x7FFFFFFF); },
         "its name lies outside the file", [] { EXPECT_EQ(Sound_Find(0)->audioGroupId, -1); }},
        {"a streamed file name outside the file", [](SoundChunksTest& t) { t.PokeFile(t.SoundEntry(2) + 12, 0x7FFFFFFF); },
         "its file name lies outside the file", [] { EXPECT_EQ(Sound_Find(2)->name, "unused"); }},
        {"a group list longer than its chunk", [](SoundChunksTest& t) { t.Poke("AGRP", 0, 1000); },
         "Chunk AGRP: its list of 1000 entries", [] { EXPECT_EQ(Audio_Sounds().Groups().Count(), 0); }},
        {"a group name outside the file", [](SoundChunksTest& t) { t.PokeFile(t.Peek("AGRP", 4), 0xFFFFFFFF); },
         "keeps its id without a name",
         [] {
             // A damaged name still uses up id 0, so "music" stays group 1. An absent group entry,
             // by contrast, takes no id.
             ASSERT_EQ(Audio_Sounds().Groups().Count(), 2);
             EXPECT_EQ(Audio_Sounds().Groups().Find(0)->name, "");
             EXPECT_EQ(Audio_Sounds().Groups().Find(1)->name, "music");
         }},
        {"an audio entry longer than the file", [](SoundChunksTest& t) { t.PokeFile(t.Peek("AUDO", 4), 0x7FFFFFF0); },
         "audio entry 0 at", [] { EXPECT_EQ(Sound_Find(0)->audioImage, nullptr); }},
        {"an audio entry outside the file", [](SoundChunksTest& t) { t.Poke("AUDO", 4, static_cast<uint32_t>(t.bytes.size() - 2)); },
         "runs past the end of the file; its sound gets no data", [] { EXPECT_EQ(Sound_Find(0)->audioImage, nullptr); }},
        {"an audio list longer than its chunk", [](SoundChunksTest& t) { t.Poke("AUDO", 0, 0xFFFFFFFF); },
         "no audio entry is read", [] { EXPECT_EQ(Sound_Find(0)->audioImage, nullptr); }},
    };
    // The third sound is streamed from a file, which gives the row about the file name something
    // to damage. It needs no audio entry, so two are enough.
    AddSoundChunk(w, {{.name = "snd_a", .audioFileIndex = 0},
                      {.name = "snd_b", .audioFileIndex = 1},
                      {.name = "snd_c", .kind = 100, .fileName = "c.ogg", .audioFileIndex = 2}});
    AddAudioGroupChunk(w, {{.name = "audiogroup_default"}, {.name = "music"}});
    AddAudioChunk(w, {{.image = SmallWave()}, {.image = SmallWave()}});
    const std::vector<uint8_t> whole = w.Build();
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        // Every round starts from an undamaged copy, so one row's damage cannot hide or cause the
        // result of the next.
        bytes = whole;
        d.poke(*this);
        LogCapture log;
        EXPECT_TRUE(Load(bytes)) << Error();
        // Load returning true is not enough: the damage must not leave an error text behind
        // either.
        EXPECT_EQ(Error(), "");
        EXPECT_TRUE(log.Contains(d.message)) << d.message;
        d.check();
        GameImage_Free(&image);
        // The sounds still point into bytes, which the next round overwrites, so the tables are
        // emptied before that.
        sounds.FreeAll();
    }
}

}  // namespace
