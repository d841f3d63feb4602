// The audio engine over the null device in manual mode: voices claimed, stolen, stopped and
// faded, emitters moving voices between buses, and the engine's start, tick and shut-down.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>

#include "Files/Sound/Engine/Audio_Engine.h"
#include "Files/Sound/Engine/Audio_Services.h"
#include "Files/Sound/Effects/AudioBus_Engine.h"
#include "Files/Sound/XQAL/XQAL_Context.h"
#include "ManualEngine.h"
#include "XQALFixture.h"

namespace {

// Runs AudioEngine with nothing moving by itself: samples are mixed only when a test calls Render,
// and time passes only when a test changes clock.now before Tick. The fixture hands the engine a
// table of sounds and a receiver of playback notices, both of which record what the engine tells
// them. A typical test adds sounds, plays them, renders or ticks, then compares the recorded
// samples and calls, the voice fields and the XQAL sources beneath them. Effects that wait for the
// tick, such as fades, soft stops and emitter moves, need Tick after the clock or the state was
// changed.
class TestSounds final : public AudioSoundTables {
public:
    // Hands out a pointer into the map, which stays valid while other sounds are added but not
    // once this one is erased. An unknown id gives nullptr, which Play answers with an error
    // message and -1.
    EngineSound* Find(int32_t soundId) override
    {
        auto it = sounds.find(soundId);
        return it == sounds.end() ? nullptr : &it->second;
    }
    // Group 9 is the single group reported as not loaded, so a test makes a sound unplayable by
    // giving it that group.
    bool GroupLoaded(int32_t groupId) override { return groupId != 9; }
    // Returns the buffer number plus 100 so that a test can follow it: the same number must come
    // back as the index given to QueueBufferDone.
    int32_t ReleaseQueuedBuffer(uint32_t buffer) override
    {
        released.push_back(buffer);
        return static_cast<int32_t>(buffer) + 100;
    }
    void QueueBufferDone(int32_t queueId, int32_t index, bool shutdown) override
    {
        done.push_back({queueId, index, shutdown});
    }
    struct Done {
        int32_t queue, index;
        bool shutdown;
        // Lets a test compare a whole record in one EXPECT_EQ.
        bool operator==(const Done&) const = default;
    };
    // A std::map keeps its entries in place as it grows, so references and pointers to a sound
    // survive later AddSound calls. Indexing with a new id creates a default sound, which some
    // tests use to make one without a buffer.
    std::map<int32_t, EngineSound> sounds;
    std::vector<uint32_t> released;
    std::vector<Done> done;
};

class TestNotices final : public AudioPlaybackNotices {
public:
    // Keeps the instance number alone, in call order; slot and sound are dropped.
    void Register(int32_t slot, int32_t instance, int32_t sound) override { registered.push_back(instance); }
    void MarkStopped(int32_t slot, int32_t instance) override { stopped.push_back(instance); }
    void ClearAll() override { ++cleared; }
    std::vector<int32_t> registered;
    std::vector<int32_t> stopped;
    int32_t cleared = 0;
};

// One millisecond in the clock's unit, nanoseconds. Fade lengths are given in milliseconds but
// clock.now is not, so 25 * kMs is a quarter of a 100 ms fade.
constexpr int64_t kMs = 1000000;

class AudioEngineTest : public ::testing::Test {
protected:
    // The sounds and notices must be set in the options before the engine is built from them.
    // Reading the error after Init discards whatever the start left behind.
    void SetUp() override
    {
        AudioEngineOptions options = ManualEngineOptions(device, clock, sink);
        options.sounds = &sounds;
        options.notices = &notices;
        engine = std::make_unique<AudioEngine>(options);
        engine->Init();
        xqalGetError();
    }
    // Destroys the engine while the sounds, notices and sample data it was given still exist.
    void TearDown() override { engine.reset(); }

    // A sound of constant samples (or none, to be a sound that cannot open).
    int32_t AddSound(int32_t id, int16_t value, int32_t frames, bool withBuffer = true)
    {
        // Fills the entry in place, so adding an id again overwrites the name and buffer of the
        // same sound.
        EngineSound& sound = sounds.sounds[id];
        sound.name = "snd" + std::to_string(id);
        if (withBuffer) {
            std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 2);
            for (int32_t i = 0; i < frames; ++i) std::memcpy(&bytes[i * 2], &value, 2);
            // The bytes go into the fixture's store before their address is passed on, so that
            // address stays valid until the fixture ends. Later additions to the deque do not move
            // them.
            data.push_back(std::move(bytes));
            xqalGenBuffers(1, &sound.buffer);
            // Mono 16-bit takes two bytes a frame, and at 48000 Hz the frame count gives the
            // length: 4800 frames last 0.1 s, 48000 last one second.
            xqalBufferData(sound.buffer, AL_FORMAT_MONO16, data.back().data(), static_cast<int32_t>(frames * 2), 48000);
        }
        return id;
    }
    // Leaves the other request fields at their defaults, so the voice has no position and no
    // emitter. Returns the instance number, or -1 when no voice was started.
    int32_t Play(int32_t soundId, float priority = 0.0f, float gain = 1.0f)
    {
        SoundPlayRequest request;
        request.soundId = soundId;
        request.priority = priority;
        request.gain = gain;
        return engine->Play(request);
    }
    // The cast holds only while the open device is the null one, and a device must exist. Each
    // block adds 3200 samples to the sink, which is 1600 stereo frames.
    void Render(int32_t blocks) { static_cast<ALCdevice_null*>(xqalGetDevice())->NullHost().RenderBlocks(blocks); }
    // Asks the source itself for its state, matching voices by instance number alone. The 0 for an
    // unknown instance differs from the AL states the tests compare with.
    int32_t State(int32_t instance)
    {
        for (auto& voice : engine->VoiceTable())
            if (voice->instanceId == instance) {
                int32_t state = 0;
                xqalGetSourcei(engine->SourceOf(*voice), AL_SOURCE_STATE, &state);
                return state;
            }
        return 0;
    }

    ManualClock clock;
    BlockRecorder sink;
    XQALDeviceOptions device;
    TestSounds sounds;
    TestNotices notices;
    std::deque<std::vector<uint8_t>> data;
    // Declared last, so it is also destroyed first if TearDown does not run, before the members
    // its options point to.
    std::unique_ptr<AudioEngine> engine;
};

TEST_F(AudioEngineTest, AVoiceMixesItsSoundScaledByItsGainThroughTheMainBus)
{
    AddSound(1, 16000, 4800);
    const int32_t loud = Play(1, 0.0f, 1.0f);
    EXPECT_EQ(loud, 400001);
    Render(1);
    // One block of 1600 frames in two channels; the sound's 4800 frames outlast it, so no silence
    // can appear at the end.
    ASSERT_EQ(sink.s16.size(), 3200u);
    // A sound without a position sits on the listener: both channels alike, steady from frame 0.
    const int16_t full = sink.s16[0];
    EXPECT_GT(full, 4000);
    for (size_t i = 0; i < sink.s16.size(); ++i) ASSERT_EQ(sink.s16[i], full) << i;

    // The hard stop takes the loud voice out before the next block, and clearing the sink makes
    // index 0 the first sample of the quiet one.
    engine->StopAll(true);
    sink.s16.clear();
    const int32_t quiet = Play(1, 0.0f, 0.5f);
    EXPECT_EQ(quiet, 400002);
    Render(1);
    // Halving may round either way, hence the tolerance of 1. Checking the first and the last
    // sample shows that the gain holds from the start and does not ramp.
    EXPECT_NEAR(sink.s16[0], full / 2, 1);
    EXPECT_NEAR(sink.s16[3199], full / 2, 1);
    EXPECT_EQ(notices.registered, (std::vector<int32_t>{400001, 400002}));
}

TEST_F(AudioEngineTest, VoicesAreReusedGrownAndStolenByPriority)
{
    ASSERT_TRUE(engine->SetChannelCount(4));
    AddSound(1, 1000, 48000);
    AddSound(2, 1000, 10);  // ends within the first block
    AddSound(3, 1000, 48000);
    sounds.sounds[3].streamed = true;

    struct Step {
        const char* what;
        int32_t sound;
        float priority;
        int32_t expectedSlot;  // -1: no voice
    };
    // Four voices fill the table; the short sound's voice is reclaimed once its source stopped;
    // then only a strictly higher priority steals, taking the first voice of lowest priority.
    const Step steps[] = {
        {"grow 0", 1, 5.0f, 0},        {"grow 1", 2, 1.0f, 1},  {"grow 2", 1, 3.0f, 2},
        {"grow 3", 1, 3.0f, 3},        {"reuse stopped", 1, 0.0f, 1}, {"equal priority", 1, 0.0f, -1},
        {"steal lowest", 1, 3.5f, 1},  {"a tie keeps the earlier", 1, 4.0f, 2},
    };
    for (const Step& step : steps) {
        // The step is found by its label, so renaming it in the table would drop this render. One
        // block is 1600 frames: the 10-frame sound in slot 1 ends, while the 48000-frame ones play
        // on.
        if (std::string(step.what) == "reuse stopped") Render(1);
        // After the reuse the slots hold priorities 5, 0, 3, 3. Another play at 0 does not beat
        // slot 1 and is refused; 3.5 does, leaving 5, 3.5, 3, 3. Then 4.0 finds the lowest value,
        // 3, in slots 2 and 3 and takes slot 2.
        const int32_t instance = Play(step.sound, step.priority);
        if (step.expectedSlot < 0) {
            EXPECT_EQ(instance, -1) << step.what;
            continue;
        }
        ASSERT_NE(instance, -1) << step.what;
        EXPECT_EQ(engine->Voice_FindByInstance(instance)->sourceSlot, step.expectedSlot) << step.what;
    }
    EXPECT_EQ(engine->VoiceTable().size(), 4u);
    // The stolen voices told of their end as stopped.
    EXPECT_EQ(notices.stopped.size(), 2u);
}

TEST_F(AudioEngineTest, SoundsThatCannotPlayEndCleanlyAndUseUpTheirInstanceId)
{
    AddSound(1, 1000, 4800);
    AddSound(4, 0, 0, false);          // no engine buffer: the source cannot open
    AddSound(5, 1000, 4800);
    sounds.sounds[5].groupId = 9;      // its group is not loaded
    sounds.sounds[6].streamed = true;  // no streaming channel to play it yet

    testing::internal::CaptureStdout();
    EXPECT_EQ(Play(77), -1);
    EXPECT_EQ(Play(5), -1);
    EXPECT_EQ(Play(4), -1);
    EXPECT_EQ(Play(6), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error: No sound found for asset index 77\n"), std::string::npos);
    EXPECT_NE(out.find("Error: Audio group for snd5 (9) is not loaded\n"), std::string::npos);
    // The failed starts left their voice free: the next play takes it, under a new number.
    const int32_t instance = Play(1);
    // Two of the four refusals used up a number, 400001 and 400002, so this play gets the third.
    EXPECT_EQ(instance, 400003);
    EXPECT_EQ(engine->VoiceTable().size(), 1u);
    EXPECT_EQ(State(instance), AL_PLAYING);
}

TEST_F(AudioEngineTest, ASoftStopSilencesAtOnceAndStopsHardOnTheSecondTick)
{
    AddSound(1, 1000, 48000);
    const int32_t instance = Play(1, 7.0f);
    // The pointer has to be fetched before the stop, because afterwards the lookup no longer finds
    // the instance although its voice is still active.
    SoundInstance* voice = engine->Voice_FindByInstance(instance);
    engine->StopSound(instance);
    EXPECT_EQ(engine->Voice_FindByInstance(instance), nullptr);
    EXPECT_FALSE(engine->SoundIsPlaying(instance));
    // Far below ordinary priorities, so a new sound that needs a voice can take this one first.
    EXPECT_EQ(voice->priority, -1000000000.0f);
    EXPECT_EQ(voice->gain.Get(), 0.0f);
    EXPECT_EQ(notices.stopped, std::vector<int32_t>{instance});

    // The first tick moves the stop on to 2 with the voice still active, the second ends it and
    // returns the field to 0, and the third must change nothing.
    const int32_t expectedStopping[] = {2, 0, 0};
    const bool expectedActive[] = {true, false, false};
    for (int tick = 0; tick < 3; ++tick) {
        engine->Tick();
        EXPECT_EQ(voice->stopping, expectedStopping[tick]) << "tick " << tick + 1;
        EXPECT_EQ(voice->IsActive(), expectedActive[tick]) << "tick " << tick + 1;
    }
    // Marked once: the hard stop that followed did not report it again.
    EXPECT_EQ(notices.stopped.size(), 1u);
}

TEST_F(AudioEngineTest, GainFadesAdvanceWithTheClockOnEachTick)
{
    AddSound(1, 1000, 480000);
    const int32_t instance = Play(1);
    SoundInstance* voice = engine->Voice_FindByInstance(instance);
    engine->SoundSetGain(instance, 0.0f, 100);
    EXPECT_EQ(engine->Fades().Size(), 1u);
    // Each row advances the clock further, so the times add up: 0, 25, 75, 100 and 110 ms into a
    // 100 ms fade from 1 to 0. At 75 ms a quarter is left, 0.25; past the end the value stays at
    // 0.
    struct {
        int64_t advance;
        float gain;
    } const table[] = {{0, 1.0f}, {25 * kMs, 0.75f}, {50 * kMs, 0.25f}, {25 * kMs, 0.0f}, {10 * kMs, 0.0f}};
    for (const auto& row : table) {
        clock.now += row.advance;
        engine->Tick();
        EXPECT_NEAR(voice->gain.Get(), row.gain, 1e-5f) << clock.now;
    }
    // A finished fade takes itself off the list.
    EXPECT_EQ(engine->Fades().Size(), 0u);

    // A new fade replaces the one running; a fade of 0 ms sets at once and leaves the list.
    engine->SoundSetGain(1, 2.0f, 1000);
    engine->SoundSetGain(1, -3.0f, 0);
    EXPECT_EQ(engine->Fades().Size(), 0u);
    // The requested -3 is held at 0.
    EXPECT_EQ(sounds.sounds[1].gain.Get(), 0.0f);

    // A sound freed while its gain fades leaves the fade list with it.
    sounds.sounds[2].gain.Set(0.5f, 1000, clock.now, engine->Fades());
    EXPECT_EQ(engine->Fades().Size(), 1u);
    sounds.sounds.erase(2);
    EXPECT_EQ(engine->Fades().Size(), 0u);
    // Ticks once more after the erase, since a fade left on the list would now point to a
    // destroyed gain.
    engine->Tick();

    // While suspended nothing moves.
    engine->SoundSetGain(instance, 1.0f, 10);
    engine->Suspend();
    // Passes the whole 10 ms fade while suspended: the tick leaves the gain at 0, and the first
    // tick after Resume brings it straight to its target.
    clock.now += 20 * kMs;
    engine->Tick();
    EXPECT_EQ(voice->gain.Get(), 0.0f);
    engine->Resume();
    engine->Tick();
    EXPECT_EQ(voice->gain.Get(), 1.0f);
}

TEST_F(AudioEngineTest, ControlsActOnEveryVoiceOfASoundOrOnOneInstance)
{
    AddSound(1, 1000, 48000);
    const int32_t a = Play(1);
    const int32_t b = Play(1);
    engine->SoundPause(a);
    EXPECT_EQ(State(a), AL_PAUSED);
    EXPECT_EQ(State(b), AL_PLAYING);
    EXPECT_TRUE(engine->SoundIsPlaying(a));  // paused still counts as playing
    // Voice b is still playing here, so the sound counts as paused although not all its voices
    // are.
    EXPECT_TRUE(engine->SoundIsPaused(1));
    engine->SoundResume(1);
    EXPECT_EQ(State(a), AL_PLAYING);
    engine->PauseAll();
    EXPECT_EQ(State(b), AL_PAUSED);
    engine->ResumeAll();

    // Pitches are held between 0.0039 and 256; a value inside that range is stored as given.
    struct {
        float given;
        float stored;
    } const pitches[] = {{0.0f, 0.0039f}, {1000.0f, 256.0f}, {2.0f, 2.0f}};
    for (const auto& p : pitches) {
        engine->SoundSetPitch(b, p.given);
        EXPECT_FLOAT_EQ(engine->SoundGetPitch(b), p.stored);
    }
    engine->SoundSetLoop(1, true);
    // Setting the loop through the sound index has no effect; it takes an instance number, as the
    // next two lines show.
    EXPECT_FALSE(engine->SoundGetLoop(1));
    engine->SoundSetLoop(a, true);
    EXPECT_TRUE(engine->SoundGetLoop(a));

    // 48000 frames at 48000 Hz make one second, whether asked through the sound or its voice. An
    // unknown index answers -1.
    EXPECT_FLOAT_EQ(engine->SoundGetLength(1), 1.0f);
    EXPECT_FLOAT_EQ(engine->SoundGetLength(a), 1.0f);
    EXPECT_FLOAT_EQ(engine->SoundGetLength(55), -1.0f);
    engine->SoundSetTrackPosition(1, 2.0f);  // past the end: ignored
    EXPECT_FLOAT_EQ(engine->SoundGetTrackPosition(1), 0.0f);
    engine->SoundSetTrackPosition(1, -1.0f);  // below 0: becomes 0
    engine->SoundSetTrackPosition(1, 0.5f);
    EXPECT_FLOAT_EQ(engine->SoundGetTrackPosition(1), 0.5f);
    engine->SoundSetTrackPosition(a, 0.25f);
    // The position of a playing voice comes from its source, so a small tolerance allows for
    // conversion to and from sample frames.
    EXPECT_NEAR(engine->SoundGetTrackPosition(a), 0.25f, 1e-4f);

    EXPECT_TRUE(engine->SoundExists(1));
    EXPECT_TRUE(engine->SoundExists(a));
    // Stopping by sound index ends both voices, and they stop existing for callers at once, before
    // any tick.
    engine->StopSound(1);
    EXPECT_FALSE(engine->SoundExists(a));
    EXPECT_FALSE(engine->SoundExists(b));
}

TEST_F(AudioEngineTest, EmittersAreReusedAndRefuseBadIndices)
{
    EXPECT_EQ(engine->EmitterCreate(), 0);
    EXPECT_EQ(engine->EmitterCreate(), 1);
    EXPECT_EQ(engine->EmitterCreate(), 2);
    engine->EmitterSetGain(1, -2.0f);
    // Starts at a value the emitter cannot hold here, so reading 0 proves that the call wrote it
    // and that -2 was raised to 0. These calls return 0 on success and 1 on refusal.
    float gain = 5.0f;
    EXPECT_EQ(engine->EmitterGetGain(1, &gain), 0);
    EXPECT_EQ(gain, 0.0f);
    EXPECT_EQ(engine->EmitterFree(1), 0);
    EXPECT_FALSE(engine->EmitterExists(1));
    EXPECT_EQ(engine->EmitterGetGain(1, &gain), 1);
    // Takes the freed index 1 rather than a new 3, and its gain is back at 1 instead of the 0 set
    // before.
    EXPECT_EQ(engine->EmitterCreate(), 1);
    engine->EmitterGetGain(1, &gain);
    EXPECT_EQ(gain, 1.0f);

    testing::internal::CaptureStdout();
    // Both indices are refused with 1, but only 99 prints a warning; -1 is turned down silently.
    EXPECT_EQ(engine->EmitterSetPosition(-1, 1, 2, 3), 1);
    EXPECT_EQ(engine->EmitterSetPosition(99, 1, 2, 3), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Invalid audio emitter index (99)\n");

    int32_t last = 0, size = 0;
    // Returns the number of live emitters, 3, while last receives the highest index, 2.
    EXPECT_EQ(engine->EmitterStats(&last, &size), 3);
    EXPECT_EQ(last, 2);
    // No bus 42 has been created, so the emitter refuses it.
    EXPECT_EQ(engine->EmitterSetBus(0, 42), 1);
}

TEST_F(AudioEngineTest, AVoiceOnAnEmitterFollowsItsPositionAndItsBus)
{
    AddSound(1, 1000, 48000);
    const int32_t emitter = engine->EmitterCreate();
    SoundPlayRequest request;
    request.soundId = 1;
    // Kind 2 places the voice on the emitter named by emitterIndex, so it follows that emitter's
    // position and bus.
    request.positionKind = 2;
    request.emitterIndex = emitter;
    const int32_t instance = engine->Play(request);
    ASSERT_NE(instance, -1);
    SoundInstance* voice = engine->Voice_FindByInstance(instance);
    const uint32_t source = engine->SourceOf(*voice);
    XQALContext* context = XQAL_CurrentContext();
    EXPECT_EQ(context->FindSource(source)->bus, &engine->Buses()->Main());

    engine->EmitterSetPosition(emitter, 10, 20, 30);
    EXPECT_EQ(context->FindSource(source)->position[0], 0.0f);  // the voice moves at the tick
    engine->Tick();
    EXPECT_EQ(context->FindSource(source)->position[1], 20.0f);

    const uint32_t bus = Audio_BusCreateEngine(*engine->Buses());
    EXPECT_EQ(engine->EmitterSetBus(emitter, bus), 0);
    // Unlike the position, the bus reaches the source at once, without a tick.
    EXPECT_EQ(context->FindSource(source)->bus, engine->Buses()->FindBus(bus));
    uint32_t busId = 0;
    engine->EmitterGetBusId(emitter, &busId);
    EXPECT_EQ(busId, bus);
    // The bus's gain stage now shapes what the voice sounds like; muted, nothing is heard.
    Audio_BusSetParam(*engine->Buses(), bus, 1, 0.0);
    // Two blocks are rendered and the sample is taken from the second, at 3200 + 10, so the change
    // to silence has the whole first block to take effect.
    Render(2);
    EXPECT_EQ(sink.s16[3200 + 10], 0);

    // Freeing the emitter stops its voice softly and puts the emitter back on the main bus.
    EXPECT_EQ(engine->EmitterFree(emitter), 0);
    EXPECT_EQ(voice->stopping, 1);
    // The emitter must have left the bus before it is destroyed, which the free above took care
    // of. The voice then needs two ticks to finish its soft stop.
    Audio_BusDestroy(*engine->Buses(), bus);
    engine->Tick();
    engine->Tick();
    EXPECT_FALSE(voice->IsActive());
}

TEST_F(AudioEngineTest, ChannelCountAndFalloffModelRefuseWhatTheyCannotHold)
{
    AddSound(1, 1000, 48000);
    const int32_t instance = Play(1);
    // Counts are rounded up to a multiple of 4, with 4 as the least: 5 and 7 give 8, -5 gives 4.
    // The order of the rows matters, since the refused 100000 is expected to keep the 4 of the row
    // before it.
    struct {
        int32_t requested;
        bool accepted;
        int32_t count;
    } const table[] = {{1, true, 4}, {2, true, 4}, {3, true, 4}, {4, true, 4}, {5, true, 8},
                       {7, true, 8}, {-5, true, 4}, {100000, false, 4}, {128, true, 128}};
    for (const auto& row : table) {
        EXPECT_EQ(engine->SetChannelCount(row.requested), row.accepted) << row.requested;
        EXPECT_EQ(engine->ChannelCount(), row.count) << row.requested;
        EXPECT_EQ(engine->VoiceLimit(), row.count) << row.requested;
    }
    // The first change lost every voice, without a fade.
    EXPECT_EQ(engine->Voice_FindByInstance(instance), nullptr);
    EXPECT_TRUE(engine->VoiceTable().empty());
    EXPECT_GE(notices.cleared, 1);

    EXPECT_TRUE(engine->SetFalloffModel(3));
    EXPECT_EQ(XQAL_CurrentContext()->distanceModel, AL_LINEAR_DISTANCE);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(engine->SetFalloffModel(9));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Attempting to set audio falloff to unknown model\n");
    // The refused model leaves the previous one in force, both in the engine and in the context.
    EXPECT_EQ(engine->FalloffModel(), 3);
    EXPECT_EQ(engine->FalloffModel_ToEngine(), AL_LINEAR_DISTANCE);
    EXPECT_EQ(XQAL_CurrentContext()->distanceModel, AL_LINEAR_DISTANCE);

    // A positioned voice takes the model as its own.
    SoundPlayRequest request;
    request.soundId = 1;
    // Kind 1 gives the voice a position of its own from the request, without an emitter.
    request.positionKind = 1;
    const int32_t placed = engine->Play(request);
    const uint32_t source = engine->SourceOf(*engine->Voice_FindByInstance(placed));
    EXPECT_EQ(XQAL_CurrentContext()->FindSource(source)->distanceModel, AL_LINEAR_DISTANCE);
}

TEST_F(AudioEngineTest, TheFirstTickStampsTheStartAndShutDownLeavesNothingOpen)
{
    EXPECT_EQ(engine->FirstTickTime(), 0);
    clock.now = 5000;
    engine->Tick();
    clock.now = 9000;
    engine->Tick();
    // The first tick's time is kept when later ticks come, while the context's stamp follows the
    // latest one, 9000.
    EXPECT_EQ(engine->FirstTickTime(), 5000);
    EXPECT_EQ(XQAL_CurrentContext()->tickTimeStamp.load(), 9000);
    EXPECT_EQ(XQAL_CurrentContext()->busMixer.load(), engine->Buses());

    engine->Shutdown();
    EXPECT_EQ(XQAL_CurrentContext(), nullptr);
    EXPECT_EQ(engine->Buses(), nullptr);
    // Without a context, Play refuses with -1 instead of reaching for a source.
    EXPECT_EQ(engine->Play(SoundPlayRequest{}), -1);
    engine->Tick();  // nothing to do, nothing to break
    // A later start makes everything anew.
    engine->Init();
    EXPECT_NE(XQAL_CurrentContext(), nullptr);
    // The restarted engine has its channel count of 128 again.
    EXPECT_EQ(engine->ChannelCount(), 128);
}

TEST_F(AudioEngineTest, LoopPointsAreHeldInsideTheSoundAndReachItsVoices)
{
    AddSound(1, 1000, 96000);  // two seconds
    // Played before the points are set, so the checks below show that changes to the sound reach a
    // voice already running.
    const int32_t instance = Play(1);
    struct {
        const char* what;
        bool start;
        double given;
        // Each row starts from the points the previous one left. With the end at 1.5, a start of
        // 1.8 is held at 1.5 and one of -1 at 0; an end of 9 is held at the sound's length, 96000
        // / 48000 = 2 seconds.
        double loopStart, loopEnd;
    } const table[] = {
        {"end", false, 1.5, 0.0, 1.5},          {"start", true, 0.5, 0.5, 1.5},
        {"start past the end", true, 1.8, 1.5, 1.5}, {"start below 0", true, -1.0, 0.0, 1.5},
        {"end before the start", false, 0.0, 0.0, 0.0}, {"end past the sound", false, 9.0, 0.0, 2.0},
    };
    for (const auto& row : table) {
        if (row.start)
            engine->SoundSetLoopStart(1, row.given);
        else
            engine->SoundSetLoopEnd(1, row.given);
        EXPECT_DOUBLE_EQ(engine->SoundGetLoopStart(1), row.loopStart) << row.what;
        EXPECT_DOUBLE_EQ(engine->SoundGetLoopEnd(1), row.loopEnd) << row.what;
        EXPECT_DOUBLE_EQ(engine->SoundGetLoopStart(instance), row.loopStart) << row.what;
        EXPECT_DOUBLE_EQ(engine->SoundGetLoopEnd(instance), row.loopEnd) << row.what;
    }
    // Set on the instance, the start changes for this voice alone: its loop is 2.0 - 0.5 = 1.5
    // seconds long, while the sound keeps 2.0.
    engine->SoundSetLoopStart(instance, 0.5);
    EXPECT_DOUBLE_EQ(engine->SoundGetLoopLength(instance), 1.5);
    EXPECT_DOUBLE_EQ(engine->SoundGetLoopLength(1), 2.0);
    // The source loops over the voice's points.
    const XQALBuffer* buffer = XQAL_CurrentContext()->FindBuffer(sounds.sounds[1].buffer);
    // The buffer holds the points in frames: 0.5 * 48000 = 24000 and 2.0 * 48000 = 96000.
    EXPECT_EQ(buffer->loopStart, 24000u);
    EXPECT_EQ(buffer->loopEnd, 96000u);
}

TEST_F(AudioEngineTest, ALostDeviceIsReplacedOnTheNextTickAndVoicesPlayOn)
{
    AddSound(1, 16000, 48000);
    const int32_t instance = Play(1);
    xqalInvalidateDevice();
    engine->Tick();
    // The new device catches up on what no device played; the tick left the device valid.
    ASSERT_NE(xqalGetDevice(), nullptr);
    EXPECT_TRUE(xqalGetDevice()->catchUp.load());
    EXPECT_FALSE(xqalCheckDevice());
    // The replacement must be given the engine's buses too, or voices would no longer be mixed
    // through them.
    EXPECT_EQ(XQAL_CurrentContext()->busMixer.load(), engine->Buses());
    EXPECT_TRUE(engine->SoundIsPlaying(instance));
    EXPECT_EQ(engine->SourceCount(), 128);

    std::vector<AudioSourceInfo> info;
    // Returns 0 on success and fills one row per source, including idle ones, which show the name
    // "none" and state 0.
    ASSERT_EQ(engine->GetSourceDebugInfo(&info), 0);
    ASSERT_EQ(info.size(), 128u);
    EXPECT_EQ(info[0].bufferName, "snd1");
    EXPECT_EQ(info[0].state, 1);
    // A gain of 1.0 is reported as 65535, the top of a 16-bit scale.
    EXPECT_EQ(info[0].gain, 65535);
    EXPECT_EQ(info[1].bufferName, "none");
    EXPECT_EQ(info[1].state, 0);
}

TEST_F(AudioEngineTest, AQueuesPlayedBuffersAreDrainedEachTickAndItPlaysOnce)
{
    const int32_t queue = 200000;
    // Created without a buffer of its own; the queue still gets a voice, and the test feeds
    // buffers to its source directly.
    sounds.sounds[queue].name = "queue";
    AddSound(1, 1000, 100);  // only for its buffer
    const uint32_t first = sounds.sounds[1].buffer;
    AddSound(2, 1000, 4000);
    const uint32_t second = sounds.sounds[2].buffer;
    const int32_t instance = Play(queue);
    ASSERT_NE(instance, -1);
    SoundInstance* voice = engine->Voice_FindByInstance(instance);
    const uint32_t buffers[] = {first, second};
    xqalSourceQueueBuffers(engine->SourceOf(*voice), 2, buffers);
    // The source had nothing to play when the voice started, so it is started again once the
    // buffers are queued.
    xqalSourcePlay(engine->SourceOf(*voice));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Play(queue), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: Can only play one instance of each audio queue.\n");
    // Queues report no playback end of their own.
    EXPECT_EQ(notices.registered, std::vector<int32_t>{});

    // The block's 1600 frames cover the first buffer's 100 and 1500 of the second's 4000, so
    // exactly one buffer is finished when the tick drains.
    Render(1);  // the first buffer is played through
    engine->Tick();
    EXPECT_EQ(sounds.released, std::vector<uint32_t>{first});
    ASSERT_EQ(sounds.done.size(), 1u);
    EXPECT_EQ(sounds.done[0], (TestSounds::Done{queue, static_cast<int32_t>(first) + 100, false}));
    // A hard stop drains what is left as a shut-down.
    Render(3);
    engine->StopAll(true);
    ASSERT_EQ(sounds.done.size(), 2u);
    EXPECT_TRUE(sounds.done[1].shutdown);
}

// Placeholders with the signatures the table needs; the test compares their addresses and does not
// rely on any locking.
void* Lock() { return nullptr; }
void Unlock(void*) {}

TEST(AudioServices, ATableWithAMissingEntryIsRefusedAndTheOneInForceStays)
{
    XQALMutexFunctions full;
    full.create = &Lock;
    full.destroy = &Unlock;
    full.lock = &Unlock;
    full.unlock = &Unlock;
    EXPECT_EQ(XQAL_SetMutexFunctions(&full), 0);
    // A copy of the accepted table with two entries removed, so the missing entries are the sole
    // reason for refusal.
    XQALMutexFunctions partial = full;
    partial.create = nullptr;
    partial.lock = nullptr;
    EXPECT_EQ(XQAL_SetMutexFunctions(&partial), 1);
    EXPECT_EQ(XQAL_SetMutexFunctions(nullptr), 1);
    // Both entries are still those of the full table, so a refused one is not copied even in part.
    EXPECT_EQ(XQAL_MutexFunctions().create, &Lock);
    EXPECT_EQ(XQAL_MutexFunctions().lock, &Unlock);
    EXPECT_EQ(XQAL_SetThreadFunctions(nullptr), 1);
    // Has both ways to allocate but nothing to free with, which is enough to be refused.
    XQALAllocatorFunctions noFree;
    noFree.allocate = [](size_t) -> void* { return nullptr; };
    noFree.allocateAligned = [](size_t, size_t) -> void* { return nullptr; };
    EXPECT_EQ(XQAL_SetAllocatorFunctions(&noFree), 1);
}

}  // namespace
