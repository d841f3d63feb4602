// The front end over the null device in manual mode: the game's sound records joined to the
// engine that plays them, the views the voices see of them, and records that go away while
// voices play them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Files/Debug/Debug_Overlay.h"
#include "Files/Sound/Assets/Audio_SoundTables.h"
#include "Files/Sound/Audio_Interface.h"
#include "SoundTestData.h"
#include "XQALFixture.h"
#include "support/GameDataWriterSounds.h"

namespace {

// An audio entry as the "AUDO" list holds it: a length word, then the image.
std::vector<uint8_t> AudioEntry(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> entry(4 + image.size());
    const auto n = static_cast<uint32_t>(image.size());
    std::memcpy(entry.data(), &n, 4);
    std::memcpy(entry.data() + 4, image.data(), image.size());
    return entry;
}

class AudioFrontEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        device.nullOnly = true;
        device.manual = true;
        device.clock = &clock;
        device.sink = &sink;
    }
    void TearDown() override {
        AudioInterface_Quit();
        Audio_Sounds().FreeAll();
    }

    // A game sound of group 0 holding frames of one constant 16-bit value at 48 kHz.
    int32_t AddGameSound(const char* name, int16_t value, int32_t frames) {
        const int32_t index = static_cast<int32_t>(entries.size());
        SoundEntryDescription d;
        d.name = name;
        d.kind = SOUND_KIND_WAVE;
        d.groupId = 0;
        d.audioFileIndex = index;
        const int32_t id = Audio_RegisterSound(d);
        entries.push_back(AudioEntry(mbtest::MakeWave(
            {.rate = 48000, .samples = mbtest::S16Bytes(std::vector<int16_t>(static_cast<size_t>(frames), value))})));
        Audio_AttachAudioImage(0, index, entries.back().data());
        return id;
    }
    void Start() {
        AudioInterfaceOptions options;
        options.device = &device;
        options.clock = &clock;
        AudioInterface_Init(options);
        ASSERT_NE(AudioInterface_Engine(), nullptr);
    }
    void Render(int32_t blocks) { static_cast<ALCdevice_null*>(xqalGetDevice())->NullHost().RenderBlocks(blocks); }

    ManualClock clock;
    BlockRecorder sink;
    XQALDeviceOptions device;
    std::deque<std::vector<uint8_t>> entries;
};

TEST_F(AudioFrontEndTest, AGameSoundPlaysFromItsWaveImageThroughTheEngine) {
    Audio_RegisterGroup("audiogroup_default");
    const int32_t sound = AddGameSound("snd_flat", 8000, 48000);
    Start();
    PlaySoundParams params;
    params.sound = sound;
    EXPECT_EQ(AudioInterface_PlaySound(params), 400001);
    Render(1);
    ASSERT_EQ(sink.s16.size(), 3200u);
    // A sound without a position is on the listener: both channels at the centre's gain, 0.7071.
    for (size_t i = 0; i < sink.s16.size(); ++i) ASSERT_NEAR(sink.s16[i], 5657, 1) << i;
    EXPECT_FLOAT_EQ(AudioInterface_Engine()->SoundGetLength(sound), 1.0f);

    // The debug view lists every source; the playing one shows its sound's name and its place.
    std::vector<AudioSourceInfo> sources;
    ASSERT_TRUE(AudioInterface_GetSourceInfo(&sources));
    EXPECT_EQ(static_cast<int32_t>(sources.size()), AudioInterface_Engine()->ChannelCount());
    const auto playing = std::find_if(sources.begin(), sources.end(), [](const AudioSourceInfo& s) { return s.state == 1; });
    ASSERT_NE(playing, sources.end());
    EXPECT_EQ(playing->bufferName, "snd_flat");
    EXPECT_EQ(playing->gain, 65535);
    EXPECT_EQ(playing->cursorFrame, 1600);
    EXPECT_NEAR(playing->played, 1600.0f / 48000.0f, 1e-6);

    // The sound's own gain scales its voices at the next tick.
    AudioInterface_Engine()->SoundSetGain(sound, 0.5f, 0);
    AudioInterface_ProcessEvents();
    sink.s16.clear();
    Render(2);
    EXPECT_NEAR(sink.s16.back(), 2828, 1);
}

TEST_F(AudioFrontEndTest, ASoundsViewGoesWithItsRecord) {
    Start();
    AudioEngine& engine = *AudioInterface_Engine();
    auto made = [](float gain) {
        auto s = std::make_unique<CSound>();
        s->name = "made";
        s->gain.SetAtOnce(gain);
        return s;
    };
    const int32_t id = Audio_Sounds().Add(SoundTable::BufferSounds, made(1.0f));
    engine.SoundSetGain(id, 0.3f, 0);
    engine.SoundSetPitch(id, 2.0f);
    EXPECT_FLOAT_EQ(engine.SoundGetGain(id), 0.3f);
    ASSERT_TRUE(Audio_Sounds().Remove(SoundTable::BufferSounds, id));
    EXPECT_FALSE(engine.SoundExists(id));
    // A new record in the same slot starts from what it was made with, not from the old one's.
    ASSERT_EQ(Audio_Sounds().Add(SoundTable::BufferSounds, made(0.8f)), id);
    EXPECT_FLOAT_EQ(engine.SoundGetGain(id), 0.8f);
    EXPECT_FLOAT_EQ(engine.SoundGetPitch(id), 1.0f);
}

TEST_F(AudioFrontEndTest, DeletingASoundStopsItsVoicesFirst) {
    Audio_RegisterGroup("audiogroup_default");
    const int32_t keep = AddGameSound("snd_keep", 1000, 48000);
    const int32_t gone = AddGameSound("snd_gone", 1000, 48000);
    Start();
    AudioEngine& engine = *AudioInterface_Engine();
    PlaySoundParams params;
    params.sound = gone;
    const int32_t voice = AudioInterface_PlaySound(params);
    params.sound = keep;
    const int32_t other = AudioInterface_PlaySound(params);
    Render(1);
    Audio_SoundDelete(gone);
    EXPECT_FALSE(engine.SoundIsPlaying(voice));
    EXPECT_TRUE(engine.SoundIsPlaying(other));
    // The mixer no longer reads the freed buffer: the next blocks hold the other sound alone.
    AudioInterface_ProcessEvents();
    sink.s16.clear();
    Render(2);
    EXPECT_NEAR(sink.s16.back(), 707, 1);
}

// An Ogg image marked to be decoded at load is decoded when the engine starts, knows its length
// from the decoded samples, and plays them on both channels alike.
TEST_F(AudioFrontEndTest, AnOggSoundDecodedAtLoadPlaysItsSamples) {
    Audio_RegisterGroup("audiogroup_default");
    SoundEntryDescription d;
    d.name = "snd_ogg";
    d.kind = SOUND_KIND_OGG_DECODED;
    d.groupId = 0;
    d.audioFileIndex = 0;
    const int32_t sound = Audio_RegisterSound(d);
    entries.push_back(AudioEntry(soundtest::ReadBytes("mono_44100_1s.ogg")));
    Audio_AttachAudioImage(0, 0, entries.back().data());
    Start();
    EXPECT_NEAR(AudioInterface_Engine()->SoundGetLength(sound), 1.0f, 0.01f);
    PlaySoundParams params;
    params.sound = sound;
    ASSERT_NE(AudioInterface_PlaySound(params), -1);
    Render(1);
    ASSERT_EQ(sink.s16.size(), 3200u);
    double energy = 0;
    for (size_t i = 0; i < sink.s16.size(); i += 2) {
        ASSERT_EQ(sink.s16[i], sink.s16[i + 1]) << i;
        energy += std::abs(sink.s16[i]);
    }
    EXPECT_GT(energy, 0.0);
}

// The two debug switches write the overlay's flags whole: each clears what the other set.
TEST_F(AudioFrontEndTest, TheDebugSwitchesTakeTheOverlaysFlagsWhole) {
    Start();
    uint32_t& flags = DebugOverlay_State().showFlags;
    flags = 0x40000002u;
    AudioInterface_SetDebugView(true);
    EXPECT_EQ(flags, 0x40000010u);
    AudioInterface_SetSyncDebugText(2);
    EXPECT_EQ(flags, 0x40000020u);
    AudioInterface_SetSyncDebugText(-1);
    EXPECT_EQ(flags, 0u);
    AudioInterface_SetSyncDebugText(0);
    AudioInterface_SetDebugView(false);
    EXPECT_EQ(flags, 0u);
    // Without audio the switches do nothing.
    AudioInterface_Quit();
    AudioInterface_SetDebugView(true);
    EXPECT_EQ(flags, 0u);
}

// A fade of a sound's gain moves with the engine's clock, tick by tick.
TEST_F(AudioFrontEndTest, ASoundsGainFadesOverItsTime) {
    Audio_RegisterGroup("audiogroup_default");
    const int32_t sound = AddGameSound("snd", 1000, 48000);
    Start();
    AudioEngine& engine = *AudioInterface_Engine();
    engine.SoundSetGain(sound, 0.0f, 100);
    clock.now += 50 * 1000000LL;
    AudioInterface_ProcessEvents();
    EXPECT_NEAR(engine.SoundGetGain(sound), 0.5f, 1e-4);
    clock.now += 60 * 1000000LL;
    AudioInterface_ProcessEvents();
    EXPECT_FLOAT_EQ(engine.SoundGetGain(sound), 0.0f);
}

}  // namespace
