// Ogg streaming channels over the null device in manual mode, the decoder passes carried out by
// the test: a streamed sound mixes exactly as the same sound decoded whole, loops and seeks land
// where they should, and damaged or missing streams are refused with a message.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "Files/Sound/Assets/Audio_SoundDecode.h"
#include "Files/Sound/Audio_InterfaceJoins.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/XQAL/XQAL_Context.h"
#include "Platform/MemoryManager.h"
#include "SoundTestData.h"
#include "ManualEngine.h"
#include "XQALFixture.h"
#include "support/LoadProof.h"

namespace {

// Sound tables that the tests fill and change directly. A sound is destroyed by putting its id in
// pendingDestroy, and it goes once the engine says that nothing plays it.
class StreamSounds final : public AudioSoundTables {
public:
    EngineSound* Find(int32_t soundId) override
    {
        auto it = sounds.find(soundId);
        return it == sounds.end() ? nullptr : &it->second;
    }
    // Works in two passes because removing ids from pendingDestroy while looping over it would
    // invalidate the loop. An id still playing stays in the list and is tried again at the next
    // call.
    void ReleaseDestroyedStreams(const std::function<bool(int32_t)>& stillPlaying) override
    {
        for (int32_t id : pendingDestroy)
            if (!stillPlaying(id)) sounds.erase(id);
        std::erase_if(pendingDestroy, [&](int32_t id) { return !sounds.count(id); });
    }
    // Adding to a std::map leaves existing entries where they are, so pointers from Find and
    // references held by the tests stay valid as sounds are added.
    std::map<int32_t, EngineSound> sounds;
    std::vector<int32_t> pendingDestroy;
};

class AudioStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AudioEngineOptions options = ManualEngineOptions(device, clock, sink);
        options.sounds = &sounds;
        options.manualStreaming = true;
        engine = std::make_unique<AudioEngine>(options);
        engine->Init();
        xqalGetError();
    }
    void TearDown() override
    {
        // The engine goes first, so nothing can be mixing from the decoded samples when they are
        // freed.
        engine.reset();
        for (int16_t* pcm : decoded) MemoryManager::Free(pcm);
    }

    // The same Ogg file as a streamed sound (id) and decoded whole into one buffer (id + 1).
    void AddOgg(int32_t id, const char* file)
    {
        images.push_back(soundtest::ReadBytes(file));
        const std::vector<uint8_t>& ogg = images.back();
        EngineSound& streamed = sounds.sounds[id];
        streamed.name = file;
        streamed.streamed = true;
        streamed.compressedData = ogg.data();
        streamed.compressedLength = static_cast<uint32_t>(ogg.size());
        DecodedOgg d;
        // On failure this leaves AddOgg only, and the test carries on without the whole sound.
        ASSERT_TRUE(Ogg_DecodeWhole(ogg.data(), ogg.size(), file, &d));
        // The caller has to free the decoded samples, so they are kept for TearDown.
        decoded.push_back(d.pcm);
        EngineSound& whole = sounds.sounds[id + 1];
        whole.name = std::string(file) + " whole";
        xqalGenBuffers(1, &whole.buffer);
        xqalBufferData(whole.buffer, d.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, d.pcm,
                       static_cast<int32_t>(d.bytes), d.rate);
        // Frames are bytes over 2 bytes per sample and the channels: one second of 44100 Hz mono
        // is 88200 bytes, or 44100 frames.
        frames[id] = static_cast<int64_t>(d.bytes / (2 * d.channels));
    }
    // The decoder pass right after the play lets a stream open before any block is mixed, so a
    // stream that cannot be opened has its message ready for the next Tick.
    int32_t Play(int32_t soundId, bool loop = false, float offset = -1.0f)
    {
        SoundPlayRequest request;
        request.soundId = soundId;
        request.loop = loop;
        request.offset = offset;
        const int32_t id = engine->Play(request);
        engine->Ogg().StepAll();
        return id;
    }
    // One decoder pass before each block, as a running thread would keep up.
    std::vector<int16_t> Run(int32_t blocks)
    {
        const size_t from = sink.s16.size();
        for (int32_t i = 0; i < blocks; ++i) {
            engine->Ogg().StepAll();
            static_cast<ALCdevice_null*>(xqalGetDevice())->NullHost().RenderBlocks(1);
        }
        return std::vector<int16_t>(sink.s16.begin() + static_cast<std::ptrdiff_t>(from), sink.s16.end());
    }
    // Returns what the tick printed. Decoder errors come out here, so an empty string means that
    // none was reported.
    std::string Tick()
    {
        testing::internal::CaptureStdout();
        engine->Tick();
        return testing::internal::GetCapturedStdout();
    }

    ManualClock clock;
    BlockRecorder sink;
    XQALDeviceOptions device;
    StreamSounds sounds;
    // A deque, since push_back leaves references to earlier elements valid. The sounds point into
    // these bytes without owning them, so they must last as long as the sounds are played.
    std::deque<std::vector<uint8_t>> images;
    std::vector<int16_t*> decoded;
    // Length in frames at the file's own rate, under the id of the streamed sound.
    std::map<int32_t, int64_t> frames;
    std::unique_ptr<AudioEngine> engine;
};

void ExpectSameMix(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "sample " << i;
}

}  // namespace

TEST_F(AudioStreamTest, AStreamMixesSampleForSampleAsTheSoundDecodedWholeAndEndsItsVoice)
{
    for (const char* file : {"mono_44100_1s.ogg", "stereo_22050.ogg"}) {
        SCOPED_TRACE(file);
        // Both rounds use ids 10 and 11, so the sounds of the round before are removed first.
        sounds.sounds.clear();
        AddOgg(10, file);
        // Converts the length to 48000 Hz and divides by the 1600 frames of a block: 44100 frames
        // at 44100 Hz make 30 blocks. Three more carry the play past its end.
        const int32_t blocks = static_cast<int32_t>(frames[10] * 48000 / (file[0] == 'm' ? 44100 : 22050) / 1600) + 3;
        const int32_t whole = Play(11);
        ASSERT_GE(whole, 400000);
        // The whole sound also runs out in this call, so it adds nothing to the stream's mix that
        // follows.
        const std::vector<int16_t> reference = Run(blocks);
        const int32_t streamed = Play(10);
        ASSERT_GE(streamed, 400000);
        EXPECT_TRUE(engine->SoundIsPlaying(streamed));
        const std::vector<int16_t> mix = Run(blocks);
        ExpectSameMix(mix, reference);
        // The stream ran out: its channel closed on the decoder's side and the tick frees the voice.
        EXPECT_EQ(Tick(), "");
        EXPECT_FALSE(engine->SoundIsPlaying(streamed));
        EXPECT_FALSE(engine->SoundExists(streamed));
    }
}

// A stream whose decoder falls behind runs dry and its source stops for a moment; the channel
// starts it again. Only the stream's real end is reported as the play's end, once.
TEST_F(AudioStreamTest, AStreamThatRunsDryForAMomentEndsOnceAtItsRealEnd)
{
    AudioNoticeJoin notices;
    // The engine from SetUp has no listener for notices, and these are set through the options, so
    // a new engine is built.
    engine.reset();
    AudioEngineOptions options = ManualEngineOptions(device, clock, sink);
    options.sounds = &sounds;
    options.manualStreaming = true;
    options.notices = &notices;
    options.endListener = &notices;
    engine = std::make_unique<AudioEngine>(options);
    engine->Init();
    notices.SetEngine(engine.get());
    xqalGetError();

    AddOgg(10, "mono_44100_1s.ogg");
    const int32_t voice = Play(10);
    ASSERT_GE(voice, 400000);
    Run(2);
    // No decoder pass for a while: the queued halves run out and the source stops.
    static_cast<ALCdevice_null*>(xqalGetDevice())->NullHost().RenderBlocks(12);
    Tick();
    PlaybackNotice notice;
    // Take returns 1 when there is no notice and 0 when it has filled one in.
    EXPECT_EQ(notices.Take(&notice), 1) << "a stream that ran dry is not at its end";
    EXPECT_TRUE(engine->SoundIsPlaying(voice));

    // Fed again, it plays to its end: then its end is reported, once.
    const int32_t blocks = static_cast<int32_t>(frames[10] * 48000 / 44100 / 1600) + 3;
    // 33 blocks cover the full second, more than is left after the blocks already played.
    Run(blocks);
    Tick();
    // Another stretch of mixing and a second tick give a repeated notice the chance to appear. The
    // last Take shows there is none.
    Run(2);
    Tick();
    ASSERT_EQ(notices.Take(&notice), 0);
    EXPECT_EQ(notice.instanceId, voice);
    EXPECT_EQ(notice.soundId, 10);
    // False, because the sound ended by itself and nobody stopped it.
    EXPECT_FALSE(notice.stopped);
    EXPECT_EQ(notices.Take(&notice), 1);
    // notices is a local and would be destroyed before TearDown runs, so the engine that points to
    // it has to go here.
    engine.reset();
}

TEST_F(AudioStreamTest, ALoopedStreamWrapsAtItsLoopPointsAsTheWholeSoundDoes)
{
    AddOgg(10, "mono_44100_1s.ogg");
    // With both points at 0 the whole sound loops. With 0.25 and 0.6 the first jump comes after
    // 0.6 s and the others every 0.35 s, so the 3 s of 90 blocks hold seven jumps.
    for (auto [start, end] : {std::pair{0.0, 0.0}, std::pair{0.25, 0.6}}) {
        SCOPED_TRACE(start);
        sounds.sounds[10].loopStart = sounds.sounds[11].loopStart = start;
        sounds.sounds[10].loopEnd = sounds.sounds[11].loopEnd = end;
        const int32_t whole = Play(11, true);
        const std::vector<int16_t> reference = Run(90);
        engine->StopSound(whole);
        // The hard stop makes sure that the reference is silent before the stream starts.
        engine->StopAll(true);
        const int32_t streamed = Play(10, true);
        const std::vector<int16_t> mix = Run(90);
        ExpectSameMix(mix, reference);
        EXPECT_TRUE(engine->SoundIsPlaying(streamed));
        engine->StopAll(true);
        // Stopping a stream takes a decoder pass to close its channel and then a tick to free its
        // voice.
        Run(1);
        Tick();
        EXPECT_FALSE(engine->SoundIsPlaying(streamed));
    }
}

TEST_F(AudioStreamTest, TheTrackPositionFollowsTheMarksThroughSeeksAndLoopJumps)
{
    AddOgg(10, "mono_44100_1s.ogg");
    const int32_t voice = Play(10, true, 0.5f);
    EXPECT_NEAR(engine->SoundGetTrackPosition(voice), 0.5, 0.001);
    Run(18);  // 0.6 s of output: the loop wrapped once at the end of the 1 s sound
    EXPECT_NEAR(engine->SoundGetTrackPosition(voice), 0.1, 0.001);
    engine->SoundSetTrackPosition(voice, 0.25f);
    Run(1);
    // One block is 1600 / 48000 = 0.0333 s, added to the 0.25 just set.
    EXPECT_NEAR(engine->SoundGetTrackPosition(voice), 0.2833, 0.001);
    Run(2);
    // Three blocks after the seek the position should be 0.25 + 0.1. The tolerance is about one
    // block.
    EXPECT_NEAR(engine->SoundGetTrackPosition(voice), 0.35, 0.035);
    EXPECT_NEAR(engine->SoundGetLength(10), 1.0, 0.001);

    // Loop points inside the sound: the position drops back to the loop start where the jump is.
    engine->StopAll(true);
    // The old play is let go before the loop points change, so that the new one runs with them
    // from its start.
    Run(1);
    Tick();
    sounds.sounds[10].loopStart = 0.25;
    sounds.sounds[10].loopEnd = 0.6;
    const int32_t inner = Play(10, true);
    Run(24);  // 0.8 s: 0.6 s to the loop end, then 0.2 s from the loop start
    EXPECT_NEAR(engine->SoundGetTrackPosition(inner), 0.45, 0.001);
}

TEST_F(AudioStreamTest, PauseAndResumeHoldTheStreamWhereItWas)
{
    AddOgg(10, "mono_44100_1s.ogg");
    const int32_t voice = Play(10);
    Run(5);
    engine->SoundPause(voice);
    EXPECT_TRUE(engine->SoundIsPaused(voice));
    // Read after the pause, so it is the held position. Run goes on making decoder passes, and
    // neither they nor the silent blocks may move it.
    const float at = engine->SoundGetTrackPosition(voice);
    const std::vector<int16_t> silent = Run(5);
    for (int16_t s : silent) ASSERT_EQ(s, 0);
    EXPECT_FLOAT_EQ(engine->SoundGetTrackPosition(voice), at);
    engine->SoundResume(voice);
    EXPECT_FALSE(engine->SoundIsPaused(voice));
    Run(3);
    // Three blocks are 0.1 s. Asking for just half of that leaves room for the restart.
    EXPECT_GT(engine->SoundGetTrackPosition(voice), at + 0.05f);
}

TEST_F(AudioStreamTest, DamagedOrMissingStreamsAreRefusedWithAMessageAndFreeTheirVoice)
{
    images.push_back(soundtest::ReadBytes("mono_44100_1s.ogg"));
    // Keeps the first 60 bytes only, so the file begins properly and then breaks off.
    std::vector<uint8_t> cut(images.back().begin(), images.back().begin() + 60);
    std::vector<uint8_t> garbage(4000, 0x5A);
    images.push_back(soundtest::ReadBytes("six_22050.ogg"));
    const std::vector<uint8_t>& six = images.back();
    struct Case {
        const char* what;
        std::string file;
        const std::vector<uint8_t>* bytes;
        std::string message;
    } cases[] = {
        {"missing file", "/nonexistent/music.ogg", nullptr, "Error (thread index 0): Failed to open /nonexistent/music.ogg\n"},
        {"not Ogg", "", &garbage, "Error (thread index 0): ov_open_callbacks returned -132 -> Bitstream/page/packet is not Vorbis data.\n"},
        {"headers cut short", "", &cut, "Error (thread index 0): ov_open_callbacks returned -"},
        {"six channels", "", &six, "Error (thread index 0): Ogg stream s has 6 channels: only mono and stereo streams play\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineSound& s = sounds.sounds[20];
        // Clears the entry, so that no file name or data pointer is carried over from the case
        // before.
        s = EngineSound{};
        s.name = "s";
        s.streamed = true;
        s.fileName = c.file;
        if (c.bytes) {
            s.compressedData = c.bytes->data();
            s.compressedLength = static_cast<uint32_t>(c.bytes->size());
        }
        const int32_t voice = Play(20);
        // The play itself succeeds even for a bad stream. The fault is found in the decoder pass,
        // printed by the next tick, and the voice is freed then.
        ASSERT_GE(voice, 400000);
        const std::string out = Tick();
        // Tests that the output starts with the message. The case with cut headers gives just a
        // beginning, which leaves the error number open.
        EXPECT_EQ(out.rfind(c.message, 0), 0u) << out;
        EXPECT_FALSE(engine->SoundIsPlaying(voice));
        for (int16_t v : Run(1)) ASSERT_EQ(v, 0);
    }
    // A streamed sound with neither a file nor data cannot be played at all.
    sounds.sounds[21] = EngineSound{};
    sounds.sounds[21].name = "nothing";
    sounds.sounds[21].streamed = true;
    testing::internal::CaptureStdout();
    // Here Play refuses at once and returns -1, unlike the cases above, which first get a voice.
    EXPECT_EQ(Play(21), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "COggAudio::PlaySound- could not find audio file for sound nothing\n");
}

TEST_F(AudioStreamTest, AStreamFromAFileMixesAsTheSameBytesFromMemory)
{
    AddOgg(10, "stereo_22050.ogg");
    EngineSound& file = sounds.sounds[30];
    file.name = "file";
    file.streamed = true;
    file.fileName = std::string(MB_SOUND_DATA_DIR) + "/stereo_22050.ogg";
    Play(10);
    const std::vector<int16_t> memory = Run(20);
    // The first play has to be over before the second begins, or both would be heard in the mix
    // compared below.
    Run(20);
    Tick();
    Play(30);
    ExpectSameMix(Run(20), memory);
}

TEST_F(AudioStreamTest, ADestroyedStreamIsFreedOnceNoChannelPlaysIt)
{
    AddOgg(10, "mono_44100_1s.ogg");
    // Looped, so the stream cannot end by itself and only the stop below can release it.
    const int32_t voice = Play(10, true);
    Run(2);
    sounds.pendingDestroy.push_back(10);
    // This tick tries to release the sound, but a channel still plays it, so it stays in the
    // table.
    Tick();
    EXPECT_TRUE(sounds.sounds.count(10));
    engine->StopSound(voice);  // soft: the hard stop comes on the second tick
    Tick();
    Tick();
    // The decoder pass in Run lets the channel close, after which the last tick finds nothing
    // playing the sound and erases it.
    Run(1);
    Tick();
    EXPECT_FALSE(sounds.sounds.count(10));
}

TEST_F(AudioStreamTest, RealDecoderThreadsKeepAStreamPlaying)
{
    // Manual streaming is not asked for here, so the decoder works on its own threads, and the
    // test polls for results instead of calling StepAll.
    AudioEngineOptions options;
    options.device = &device;
    options.clock = &clock;
    options.sounds = &sounds;
    engine = std::make_unique<AudioEngine>(options);
    engine->Init();
    // Added after Init, so that the buffer it generates belongs to the new engine.
    AddOgg(10, "mono_44100_1s.ogg");
    SoundPlayRequest request;
    request.soundId = 10;
    const int32_t voice = engine->Play(request);
    mbtest::WaitUntil([&] { return engine->Ogg().State(0) == 1; });
    int32_t state = 0;
    mbtest::WaitUntil([&] {
        // The only play takes the first voice, so the source of entry 0 is the one to watch.
        xqalGetSourcei(engine->SourceOf(*engine->VoiceTable()[0]), AL_SOURCE_STATE, &state);
        return state == AL_PLAYING;
    });
    EXPECT_EQ(state, AL_PLAYING);
    testing::internal::CaptureStdout();
    engine->Suspend();
    engine->Resume();
    // Looks for the line anywhere in the output, as suspending and resuming may print others.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Ogg thread 0 suspended\n"), std::string::npos);
    EXPECT_TRUE(engine->SoundIsPlaying(voice));
    engine.reset();
}

TEST_F(AudioStreamTest, AStolenStreamedVoicePlaysItsNewStreamAndLoopChangesReachTheChannel)
{
    // With four channels, the four looped plays below fill the table and none of them ends by
    // itself, so a fifth must take a voice away.
    ASSERT_TRUE(engine->SetChannelCount(4));
    AddOgg(10, "mono_44100_1s.ogg");
    // AddOgg also fills the next id, so the sounds here are 10, 11, 20 and 21.
    AddOgg(20, "stereo_22050.ogg");
    std::vector<int32_t> voices;
    for (int i = 0; i < 4; ++i) voices.push_back(Play(10, true));
    for (int32_t v : voices) ASSERT_GE(v, 400000);
    Run(1);
    // Every voice streams: a streamed sound of higher priority takes the first one.
    SoundPlayRequest request;
    // The request is built by hand because the Play helper has no priority argument.
    request.soundId = 20;
    request.priority = 5.0f;
    const int32_t thief = engine->Play(request);
    ASSERT_GE(thief, 400000);
    engine->Ogg().StepAll();  // the stop and the new play, in one pass
    engine->Tick();
    EXPECT_TRUE(engine->SoundIsPlaying(thief));
    EXPECT_FALSE(engine->SoundIsPlaying(voices[0]));
    Run(3);
    EXPECT_GT(engine->SoundGetTrackPosition(thief), 0.05f);

    // A looping voice told to stop looping ends at the end of its stream.
    engine->SoundSetLoop(voices[1], false);
    EXPECT_FALSE(engine->SoundGetLoop(voices[1]));
    // 40 blocks are 1.33 s, longer than the 1 s sound, so the end is passed wherever the voice was
    // in its loop. The voice that still loops plays on.
    Run(40);
    engine->Tick();
    EXPECT_FALSE(engine->SoundIsPlaying(voices[1]));
    EXPECT_TRUE(engine->SoundIsPlaying(voices[2]));
}

TEST_F(AudioStreamTest, AStartBeyondTheEndPlaysNothingAndFreesTheVoice)
{
    AddOgg(10, "mono_44100_1s.ogg");
    // 5 s lies beyond the 1 s sound. The play still gets a voice, and the tick frees it without a
    // message, so this does not count as a damaged stream.
    const int32_t voice = Play(10, false, 5.0f);
    ASSERT_GE(voice, 400000);
    EXPECT_EQ(Tick(), "");
    EXPECT_FALSE(engine->SoundIsPlaying(voice));
    for (int16_t v : Run(2)) ASSERT_EQ(v, 0);
}
