// Sync groups over the null device in manual mode, the group passes carried out by the test: the
// tracks are added up sample by sample from the same first sample, loops wrap, and every refusal
// says why.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "Files/Sound/Assets/Audio_SoundDecode.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "Platform/MemoryManager.h"
#include "SoundTestData.h"
#include "ManualEngine.h"
#include "XQALFixture.h"
#include "support/LoadProof.h"

namespace {

// Sounds sit in a map, whose elements stay where they are when others are added, so a pointer
// handed out by Find survives later AddOgg calls. Group 9 is the one that counts as not loaded.
class GroupSounds final : public AudioSoundTables {
public:
    EngineSound* Find(int32_t soundId) override
    {
        auto it = sounds.find(soundId);
        return it == sounds.end() ? nullptr : &it->second;
    }
    bool GroupLoaded(int32_t groupId) override { return groupId != 9; }
    std::map<int32_t, EngineSound> sounds;
};

std::vector<int16_t> DecodeWhole(const std::vector<uint8_t>& ogg)
{
    DecodedOgg d;
    EXPECT_TRUE(Ogg_DecodeWhole(ogg.data(), ogg.size(), "reference", &d));
    // The decoder counts bytes and a sample has two, so the length is halved. Stereo stays
    // interleaved. The samples are copied out before the decoder's block is given back to
    // MemoryManager.
    std::vector<int16_t> pcm(d.pcm, d.pcm + d.bytes / 2);
    MemoryManager::Free(d.pcm);
    return pcm;
}

class AudioSyncGroupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AudioEngineOptions options = ManualEngineOptions(device, clock, sink);
        options.sounds = &sounds;
        // No thread feeds the groups. They move on only when a test calls StepAll, directly or
        // through Run, which makes each block repeatable.
        options.manualStreaming = true;
        engine = std::make_unique<AudioEngine>(options);
        engine->Init();
        xqalGetError();
    }
    void TearDown() override
    {
        engine.reset();
        // The source exists only in tests that called Reference; otherwise the name is still 0.
        if (reference) xqalDeleteSources(1, &reference);
    }
    void AddOgg(int32_t id, const char* file, float gain = 1.0f, int32_t group = 0)
    {
        images.push_back(soundtest::ReadBytes(file));
        EngineSound& s = sounds.sounds[id];
        s.name = file;
        s.streamed = true;
        s.groupId = group;
        // The sound only points into images, so the file's bytes must stay there as long as the
        // engine may read them.
        s.compressedData = images.back().data();
        s.compressedLength = static_cast<uint32_t>(images.back().size());
        s.gain.SetAtOnce(gain);
    }
    std::vector<int16_t> Run(int32_t blocks)
    {
        // The sink keeps all output since the start. Remembering its length lets Run return only
        // the samples of these blocks.
        const size_t from = sink.s16.size();
        for (int32_t i = 0; i < blocks; ++i) {
            // Groups are stepped before each render so that freshly mixed data and pending
            // commands are in place when the device pulls the block.
            engine->SyncGroups().StepAll();
            static_cast<ALCdevice_null*>(xqalGetDevice())->NullHost().RenderBlocks(1);
        }
        return std::vector<int16_t>(sink.s16.begin() + static_cast<std::ptrdiff_t>(from), sink.s16.end());
    }
    // The expected 16-bit stream played on a source set up as a group's is.
    std::vector<int16_t> Reference(const std::vector<int16_t>& pcm, int32_t format, int32_t rate, int32_t blocks)
    {
        expected = pcm;
        // The source is deleted only in TearDown and its name is held in one member, so a test may
        // call Reference once.
        xqalGenSources(1, &reference);
        xqalSourcei(reference, AL_SOURCE_DISTANCE_MODEL, AL_NONE);
        xqalSourcei(reference, AL_DIRECT_OUTPUT, 1);
        uint32_t buffer = 0;
        xqalGenBuffers(1, &buffer);
        xqalBufferData(buffer, format, expected.data(), static_cast<int32_t>(expected.size() * 2), rate);
        xqalSourcei(reference, AL_BUFFER, static_cast<int32_t>(buffer));
        xqalSourcePlay(reference);
        // Run steps the groups too, so Reference belongs before the test's group is created;
        // otherwise both would sound in the same blocks.
        std::vector<int16_t> out = Run(blocks);
        xqalSourceStop(reference);
        // The source lets go of the buffer before it is deleted, because a buffer still attached
        // to a source cannot be deleted.
        xqalSourcei(reference, AL_BUFFER, 0);
        xqalDeleteBuffers(1, &buffer);
        return out;
    }
    std::string Stdout(const std::function<void()>& action)
    {
        testing::internal::CaptureStdout();
        action();
        return testing::internal::GetCapturedStdout();
    }

    ManualClock clock;
    BlockRecorder sink;
    XQALDeviceOptions device;
    GroupSounds sounds;
    // A deque leaves its elements in place as it grows, so sounds added earlier keep valid data
    // pointers. Tests read back() as the file added last.
    std::deque<std::vector<uint8_t>> images;
    std::vector<int16_t> expected;
    uint32_t reference = 0;
    // Declared last and therefore destroyed first, before the device, clock, sink and sounds it
    // was given.
    std::unique_ptr<AudioEngine> engine;
};

// What the group's mix must hold: each track added in turn, truncated and held to +-32767.
int16_t AddTrack(int16_t mix, int16_t sample, float gain)
{
    // The clamp works after each track, so order counts: 30000, 10000 and -10000 at full gain go
    // to 30000, 32767 and 22767, not 30000. Truncation is towards zero, so half of -3 gives -1.
    // The lower limit is -32767, one short of what 16 bits can hold.
    const float v = std::trunc(gain * static_cast<float>(sample) + static_cast<float>(mix));
    return static_cast<int16_t>(std::clamp(v, -32767.0f, 32767.0f));
}

void ExpectSameMix(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    // A failed assertion only leaves this helper, and the calling test goes on. Checking the sizes
    // first keeps the index within both vectors.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "sample " << i;
}

}  // namespace

TEST_F(AudioSyncGroupTest, TracksStartOnTheSameSampleAndAddUpClamped)
{
    AddOgg(1, "mono_22050.ogg", 1.0f);
    AddOgg(2, "mono_22050.ogg", 0.5f);
    AddOgg(3, "mono_22050.ogg", 1.0f);
    // All three tracks are the same file, so decoding the last image serves for each of them.
    const std::vector<int16_t> pcm = DecodeWhole(images.back());
    // 16384-byte blocks: the decoded sound padded with silence to whole blocks.
    std::vector<int16_t> mix((pcm.size() + 8191) / 8192 * 8192, 0);
    // The gains are applied in the order the tracks join. A sample of 10000 goes to 10000, 15000
    // and 25000; one of 20000 would reach 50000 at the third track and is held at 32767.
    for (size_t i = 0; i < pcm.size(); ++i)
        mix[i] = AddTrack(AddTrack(AddTrack(0, pcm[i], 1.0f), pcm[i], 0.5f), pcm[i], 1.0f);
    // Turns the sound's samples into device blocks of 1600 frames at 48000 Hz. 4410 samples become
    // 9600 frames or 6 blocks, and two more let the comparison run on into the padding.
    const int32_t blocks = static_cast<int32_t>(pcm.size() * 48000 / 22050 / 1600) + 2;
    const std::vector<int16_t> want = Reference(mix, AL_FORMAT_MONO16, 22050, blocks);

    const int32_t group = engine->SyncGroupCreate(false);
    ASSERT_EQ(group, 0);
    for (int32_t id : {1, 2, 3}) EXPECT_EQ(engine->SyncGroupPlaySound(group, id), id - 1);
    engine->SyncGroupCommand(group, OGG_PLAY);
    EXPECT_TRUE(engine->SyncGroupIsPlaying(group));
    ExpectSameMix(Run(blocks), want);
    // The blocks already queued play out (the last ones silent), then the group stops.
    Run(30);
    // Thirty blocks are one second, while a queued block of 8192 samples at 22050 Hz lasts about
    // 0.37 seconds, so the padding has time to drain.
    EXPECT_FALSE(engine->SyncGroupIsPlaying(group));
}

TEST_F(AudioSyncGroupTest, ALoopingGroupWrapsEachTrackAtItsEnd)
{
    AddOgg(1, "stereo_22050.ogg");
    const std::vector<int16_t> pcm = DecodeWhole(images.back());
    // Looped: the stream runs on without a gap, block after block.
    std::vector<int16_t> looped;
    while (looped.size() < 3 * pcm.size() + 16384) looped.insert(looped.end(), pcm.begin(), pcm.end());
    // Cut to whole blocks of 8192 samples, with more than the two passes and one block that are
    // compared.
    looped.resize(looped.size() / 8192 * 8192);
    // Halving the size turns interleaved samples into frames. Two passes plus a block take the
    // comparison over the loop point twice.
    const int32_t blocks = static_cast<int32_t>(2 * (pcm.size() / 2) * 48000 / 22050 / 1600) + 1;
    const std::vector<int16_t> want = Reference(looped, AL_FORMAT_STEREO16, 22050, blocks);

    const int32_t group = engine->SyncGroupCreate(true);
    ASSERT_EQ(engine->SyncGroupPlaySound(group, 1), 0);
    engine->SyncGroupCommand(group, OGG_PLAY);
    ExpectSameMix(Run(blocks), want);
    EXPECT_TRUE(engine->SyncGroupIsPlaying(group));
    const double length = static_cast<double>(pcm.size() / 2) / 22050.0;
    const double played = blocks * 1600 / 48000.0;
    // The position is that within the track, not the time since the start, so the time played is
    // wrapped by the track's length.
    EXPECT_NEAR(engine->SyncGroupTrackPosition(group), std::fmod(played, length), 0.001);
}

TEST_F(AudioSyncGroupTest, CommandsFollowTheGroupsState)
{
    AddOgg(1, "mono_22050.ogg");
    const int32_t group = engine->SyncGroupCreate(true);
    engine->SyncGroupCommand(group, OGG_PLAY);  // no track yet: nothing
    EXPECT_FALSE(engine->SyncGroupIsPlaying(group));
    // -1 means that there is no position to report, which the thread test relies on when it waits
    // for one.
    EXPECT_EQ(engine->SyncGroupTrackPosition(group), -1.0);
    engine->SyncGroupPlaySound(group, 1);
    engine->SyncGroupCommand(group, OGG_PLAY);
    Run(2);
    SyncGroupDebugInfo info;
    engine->SyncGroups().DebugInfo(group, &info);
    EXPECT_EQ(info.groupCount, 1);
    EXPECT_EQ(info.groupIndex, group);
    EXPECT_EQ(info.sourceState, 1);
    // Two blocks are kept queued, which is why a gain change is first heard in the third.
    EXPECT_EQ(info.buffersQueued, 2);
    ASSERT_EQ(info.tracks.size(), 1u);
    EXPECT_EQ(info.tracks[0].soundName, "mono_22050.ogg");
    EXPECT_EQ(info.tracks[0].sampleRate, 22050);
    EXPECT_EQ(info.tracks[0].total, 4410);
    EXPECT_FALSE(info.tracks[0].muted);
    // The same info is used again on purpose: a group that does not exist must clear the tracks
    // left from the call before.
    engine->SyncGroups().DebugInfo(group + 1, &info);
    EXPECT_EQ(info.groupIndex, -1);
    EXPECT_TRUE(info.tracks.empty());
    // Pauses do not add up: one resume undoes two of them.
    engine->SyncGroupCommand(group, OGG_PAUSE);
    engine->SyncGroupCommand(group, OGG_PAUSE);
    engine->SyncGroupCommand(group, OGG_RESUME);
    EXPECT_TRUE(engine->SyncGroupIsPlaying(group));
    EXPECT_FALSE(engine->SyncGroupIsPaused(group));
    Run(1);
    engine->SyncGroupCommand(group, OGG_PAUSE);
    Run(1);
    EXPECT_TRUE(engine->SyncGroupIsPaused(group));
    // Read after a block has been rendered with the pause in force. The next three blocks must be
    // silent and leave the position exactly here.
    const double at = engine->SyncGroupTrackPosition(group);
    for (int16_t s : Run(3)) ASSERT_EQ(s, 0);
    EXPECT_EQ(engine->SyncGroupTrackPosition(group), at);
    engine->SyncGroupCommand(group, OGG_STOP);
    Run(1);
    EXPECT_FALSE(engine->SyncGroupIsPlaying(group));
    // A stopped group starts again from the beginning.
    engine->SyncGroupCommand(group, OGG_PLAY);
    Run(1);
    // One block of 1600 frames has played since the restart, about 0.033 seconds. A group that
    // went on from where it stopped would report more.
    EXPECT_NEAR(engine->SyncGroupTrackPosition(group), 1600 / 48000.0, 0.0001);
    engine->SyncGroupDestroy(group);
    EXPECT_FALSE(engine->SyncGroupIsPlaying(group));
    // Destroying the group frees its index, so the next one gets 0 again.
    EXPECT_EQ(engine->SyncGroupCreate(false), 0);
}

TEST_F(AudioSyncGroupTest, TracksThatCannotJoinAreRefusedWithTheReason)
{
    AddOgg(1, "mono_22050.ogg");
    AddOgg(2, "mono_44100_1s.ogg");
    AddOgg(3, "stereo_22050.ogg");
    AddOgg(4, "mono_22050.ogg", 1.0f, 9);
    // Has a name but is not marked as streamed, which makes it the uncompressed sound that a group
    // refuses.
    sounds.sounds[5].name = "plain";
    const int32_t group = engine->SyncGroupCreate(false);
    // The first track fixes the group's rate and channels, here 22050 Hz mono. It must join first,
    // because the last two refusals are measured against it.
    ASSERT_EQ(engine->SyncGroupPlaySound(group, 1), 0);
    struct Case {
        int32_t sound;
        std::string message;
    } cases[] = {
        {77, "Error: no sound exists for soundid 77\n"},
        {5, "Error: cannot play uncompressed sounds in a sync group\n"},
        {4, "mono_22050.ogg: Audio Group 9 is not loaded\n"},
        {2, "Error: Cannot mix assets of differing sample rates in a sync group.\nNote: Sync group 0 uses assets with a "
            "sample rate of 22050Hz, but asset mono_44100_1s.ogg has a sample rate of 44100Hz\n"},
        {3, "Error: Cannot mix assets of differing channel formats in a sync group.\nNote: Sync group 0 uses assets "
            "with 1 channel(s), but asset stereo_22050.ogg has 2 channel(s)\n"},
    };
    for (const Case& c : cases) {
        // Starts at 0, a valid track number, so the -1 checked below can only come from the call.
        int32_t track = 0;
        EXPECT_EQ(Stdout([&] { track = engine->SyncGroupPlaySound(group, c.sound); }), c.message);
        EXPECT_EQ(track, -1);
    }
    EXPECT_EQ(engine->SyncGroupPlaySound(group + 1, 1), -1);
    // 128 sources: 32 tracks a group.
    for (int32_t t = 1; t < 32; ++t) ASSERT_EQ(engine->SyncGroupPlaySound(group, 1), t);
    int32_t full = 0;
    EXPECT_EQ(Stdout([&] { full = engine->SyncGroupPlaySound(group, 1); }),
              "Warning: Audio sync groups cannot contain more than 32 tracks.\n");
    EXPECT_EQ(full, -1);
}

TEST_F(AudioSyncGroupTest, AGroupWhoseTracksWillNotOpenEndsAndIsDestroyed)
{
    std::vector<uint8_t> garbage(3000, 0x33);
    EngineSound& s = sounds.sounds[1];
    s.name = "bad";
    s.streamed = true;
    // With rate and channels already known the sound is let in, and the damage shows only when the
    // group tries to open the stream.
    s.sampleRate = 22050;  // as if its stream had been read before it was damaged
    s.channels = 1;
    s.compressedData = garbage.data();
    s.compressedLength = static_cast<uint32_t>(garbage.size());
    const int32_t group = engine->SyncGroupCreate(false);
    ASSERT_EQ(engine->SyncGroupPlaySound(group, 1), 0);
    engine->SyncGroupCommand(group, OGG_PLAY);
    Run(1);
    // The failure happens in the step inside Run but is reported by the engine's Tick, which also
    // destroys the group. Run alone would leave it in place.
    EXPECT_EQ(Stdout([&] { engine->Tick(); }), "Error (thread index 0): failed to open stream file!");
    EXPECT_EQ(engine->SyncGroups().Find(group), nullptr);
}

TEST_F(AudioSyncGroupTest, AGroupThreadPlaysOnItsOwn)
{
    // Built without the manual options, so manualStreaming keeps its default and the group's own
    // thread does the passes. The test never calls StepAll here.
    AudioEngineOptions options;
    options.device = &device;
    options.clock = &clock;
    options.sounds = &sounds;
    engine = std::make_unique<AudioEngine>(options);
    engine->Init();
    AddOgg(1, "mono_22050.ogg");
    const int32_t group = engine->SyncGroupCreate(true);
    engine->SyncGroupPlaySound(group, 1);
    engine->SyncGroupCommand(group, OGG_PLAY);
    // The position stays at -1 until the thread has done its part, so the test waits for the state
    // and assumes no timing.
    mbtest::WaitUntil([&] { return engine->SyncGroupTrackPosition(group) >= 0; });
    mbtest::WaitUntil([&] { return engine->SyncGroupIsPlaying(group); });
    EXPECT_TRUE(engine->SyncGroupIsPlaying(group));
    // Torn down while the looping group still plays, so the engine has to end a thread that is at
    // work.
    engine.reset();
}

TEST_F(AudioSyncGroupTest, AGainChangeRampsAcrossTheNextBlock)
{
    AddOgg(1, "mono_44100_1s.ogg");
    const std::vector<int16_t> pcm = DecodeWhole(images.back());
    std::vector<int16_t> mix((pcm.size() + 8191) / 8192 * 8192, 0);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const size_t block = i / 8192;
        const float n = 8192.0f, at = static_cast<float>(i % 8192);
        // Blocks 0 and 1 are mixed before the change and stay at full gain. Block 2 slides in a
        // straight line from 1 towards 0.5, with 0.75 at its middle sample 4096, and from block 3
        // on the gain is 0.5.
        const float gain = block < 2 ? 1.0f : block == 2 ? 1.0f + (0.5f - 1.0f) * at / n : 0.5f;
        mix[i] = AddTrack(0, pcm[i], gain);
    }
    const int32_t blocks = static_cast<int32_t>(pcm.size() * 48000 / 44100 / 1600) + 2;
    const std::vector<int16_t> want = Reference(mix, AL_FORMAT_MONO16, 44100, blocks);

    const int32_t group = engine->SyncGroupCreate(false);
    engine->SyncGroupPlaySound(group, 1);
    engine->SyncGroupCommand(group, OGG_PLAY);
    // This pass has to come before the gain change. Without it the first blocks would be mixed
    // after the new gain was set, and the ramp would not fall in block 2.
    engine->SyncGroups().StepAll();  // the first two blocks are mixed at the gain of the start
    engine->SoundSetGain(1, 0.5f, 0);
    ExpectSameMix(Run(blocks), want);
}
