// Buffer sounds, play queues and streams made at run time, played by the engine over the null
// device in manual mode through the engine's view of the sound tables.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "Files/Sound/Assets/Audio_BufferEngine.h"
#include "Files/Sound/Assets/Audio_RuntimeSounds.h"
#include "Files/Sound/Assets/Audio_XqalBuffers.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "SoundTestData.h"
#include "ManualEngine.h"
#include "XQALFixture.h"
#include "support/FileSandbox.h"

namespace {

// Makes interleaved 16-bit samples that rise by 7 from one to the next, across channels as well as
// frames. The ramps used here stay inside the 16-bit range: 4800 mono frames from -12000 end at
// 21593.
std::vector<uint8_t> Ramp16(int32_t frames, int32_t channels, int16_t from)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(frames * channels) * 2);
    for (int32_t i = 0; i < frames * channels; ++i) {
        const int16_t v = static_cast<int16_t>(from + i * 7);
        std::memcpy(&bytes[static_cast<size_t>(i) * 2], &v, 2);
    }
    return bytes;
}

// Borrows the vector's bytes, so the vector must outlive the use of the result. The index is a tag
// that comes back later, from Audio_FreeBufferSound and in the queue notices.
SampleMemory Memory(const std::vector<uint8_t>& bytes, int32_t index)
{
    return {bytes.data(), static_cast<int64_t>(bytes.size()), index};
}

// Nothing here moves by itself: sound is mixed and streams are decoded only when Run, or a test
// directly, asks for it, which makes the mixed samples repeatable.
class AudioRuntimeSoundsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AudioEngineOptions options = ManualEngineOptions(device, clock, sink);
        options.sounds = &view;
        // Decoder passes are then made by StepAll calls from the test instead of by threads.
        options.manualStreaming = true;
        engine = std::make_unique<AudioEngine>(options);
        engine->Init();
        assets.SetEngine(&Audio_XqalBufferEngine());
        xqalGetError();
    }
    void TearDown() override
    {
        // The order matters: voices stop before the sounds they play are freed, and the engine is
        // still there while the sounds are freed.
        engine->StopAll(true);
        assets.FreeAll();
        engine.reset();
    }
    int32_t Play(int32_t soundId)
    {
        SoundPlayRequest request;
        request.soundId = soundId;
        return engine->Play(request);
    }
    // Makes one decoder pass before each block and returns just the samples mixed during this
    // call, so two runs can be compared from their own beginnings. A block is 1600 frames at 48000
    // Hz, a thirtieth of a second.
    std::vector<int16_t> Run(int32_t blocks)
    {
        const size_t from = sink.s16.size();
        for (int32_t i = 0; i < blocks; ++i) {
            engine->Ogg().StepAll();
            static_cast<ALCdevice_null*>(xqalGetDevice())->NullHost().RenderBlocks(1);
        }
        return std::vector<int16_t>(sink.s16.begin() + static_cast<std::ptrdiff_t>(from), sink.s16.end());
    }
    // The count is asked first because TakeNotices fills an array supplied by the caller. Taking
    // removes the notices, so a second call sees just newer ones.
    std::vector<QueueNotice> Notices()
    {
        std::vector<QueueNotice> out(static_cast<size_t>(view.NoticeCount()));
        view.TakeNotices(out.data());
        return out;
    }

    // Members are destroyed in reverse order, so the engine goes before what its options refer to,
    // and the view goes before the assets it reads.
    ManualClock clock;
    BlockRecorder sink;
    XQALDeviceOptions device;
    SoundAssets assets;
    EngineSoundView view{assets};
    std::unique_ptr<AudioEngine> engine;
};

// The size check comes first since the loop indexes both mixes by the length of one. A failed
// ASSERT leaves this helper, not the test that called it.
void ExpectSameMix(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "sample " << i;
}

}  // namespace

TEST_F(AudioRuntimeSoundsTest, ABufferSoundKeepsItsSamplesWhenTheGameBufferIsOverwrittenOrFreed)
{
    auto game = std::make_unique<std::vector<uint8_t>>(Ramp16(4000, 1, -9000));
    // A private copy of the part the sound will use: 8000 bytes less the first 800 leaves the 7200
    // passed as the length below.
    const std::vector<uint8_t> kept(game->begin() + 800, game->end());
    const int32_t id = Audio_CreateBufferSound(view, Memory(*game, 3), 2, 48000, 800, 7200, 0);
    ASSERT_EQ(id, 100000);
    // The game buffer is scribbled on and freed while the sound exists.
    std::fill(game->begin(), game->end(), 0x7F);
    game.reset();
    // The comma operator starts the sound before the blocks are mixed, which lets mix be const.
    const std::vector<int16_t> mix = (Play(id), Run(3));
    // Silences the first sound, so that the reference is mixed alone.
    engine->StopAll(true);

    // The reference takes the same bytes from offset 0 of the untouched copy, so an equal mix
    // shows that the first sound kept its own samples and honoured its offset.
    const int32_t reference = Audio_CreateBufferSound(view, Memory(kept, 4), 2, 48000, 0, 7200, 0);
    Play(reference);
    ExpectSameMix(Run(3), mix);
    // Two silent mixes would also be equal, so one sample is checked to be sound.
    EXPECT_NE(mix[100], 0);
    // Freeing returns the index given with the memory, here 3, and -1 once the id is gone.
    EXPECT_EQ(Audio_FreeBufferSound(view, engine.get(), id), 3);
    EXPECT_EQ(Audio_FreeBufferSound(view, engine.get(), id), -1);
}

TEST_F(AudioRuntimeSoundsTest, BufferSoundLengthsIdsAndRefusals)
{
    const std::vector<uint8_t> bytes(44100, 0x80);
    // The length in seconds is bytes / (bytes per sample * channels * rate): 44100 / (2 * 2 *
    // 11025) is 1, and 22050 / (2 * 1 * 22050) is 0.5.
    struct Case {
        int32_t format, rate, layout;
        int64_t offset, length;
        float seconds;
    } cases[] = {
        {2, 11025, 1, 0, 44100, 1.0f},  // 16-bit stereo
        {1, 8000, 0, 0, 8000, 1.0f},    // 8-bit mono
        {1, 8000, 2, 100, 8000, 1.0f},  // positioned: mono
        {2, 22050, 0, 0, 22050, 0.5f},
    };
    for (const Case& c : cases) {
        const int32_t id = Audio_CreateBufferSound(view, Memory(bytes, 0), c.format, c.rate, c.offset, c.length, c.layout);
        ASSERT_GE(id, 100000);
        EXPECT_FLOAT_EQ(assets.Find(id)->length, c.seconds);
        // Only layout 1 has two channels. Layout 2 counts as mono like layout 0, which also halves
        // the bytes needed for a second.
        EXPECT_EQ(assets.Find(id)->channels, c.layout == 1 ? 2 : 1);
        EXPECT_EQ(assets.Find(id)->name, "buffer sound: " + std::to_string(id));
    }
    // The result 0 is the memory index, not a status. The freed id is the last of the four made
    // above, and the next sound takes it again.
    EXPECT_EQ(Audio_FreeBufferSound(view, engine.get(), 100003), 0);
    EXPECT_EQ(Audio_CreateBufferSound(view, Memory(bytes, 0), 2, 22050, 0, 100, 0), 100003);

    // Samples outside the memory they are said to lie in are refused, and leave no record.
    struct Bad {
        // In turn: an end at 44200 in 44100 bytes, a negative offset, no samples at all, an end 2
        // bytes too far, and an offset so large that adding the length would overflow 64 bits.
        int64_t offset, length;
    } bad[] = {{44000, 200}, {-2, 100}, {0, 0}, {0, 44102}, {INT64_MAX - 10, 100}};
    for (const Bad& b : bad) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Audio_CreateBufferSound(view, Memory(bytes, 0), 2, 22050, b.offset, b.length, 0), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "audio_create_buffer_sound: can't create buffer from this data - please check the parameters\n");
    }
    // Ids 100000 to 100003 are in use, so 100004 shows that the five refusals used up none.
    EXPECT_EQ(Audio_CreateBufferSound(view, Memory(bytes, 0), 2, 22050, 0, 100, 0), 100004);
}

TEST_F(AudioRuntimeSoundsTest, AQueuePlaysItsBlocksInOrderAndReportsEachOnce)
{
    // 4800 mono frames are 9600 bytes, cut below into three blocks of 3200 bytes. Each block is
    // 1600 frames, as much as one device block at 48000 Hz.
    const std::vector<uint8_t> all = Ramp16(4800, 1, -12000);
    testing::internal::CaptureStdout();
    const int32_t queue = Audio_CreatePlayQueue(view, 2, 48000, 0, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "create queue 200000\n");
    std::vector<std::vector<uint8_t>> blocks;
    for (int32_t b = 0; b < 3; ++b) blocks.emplace_back(all.begin() + b * 3200, all.begin() + (b + 1) * 3200);
    int32_t voice = -1;
    for (int32_t b = 0; b < 3; ++b) voice = Audio_QueueBufferSound(view, *engine, queue, Memory(blocks[b], 10 + b), 0, 3200);
    ASSERT_GE(voice, 400000);
    // Queued blocks wait: until the queue is played, all three are still counted.
    EXPECT_EQ(Audio_QueueGetQueuedCount(view, *engine, queue), 3);
    EXPECT_EQ(Play(queue), voice + 1);
    const std::vector<int16_t> mix = Run(3);
    // The notices are read after a tick. Their last field is 0 for a block that was played,
    // against 1 for one dropped when its queue is freed.
    engine->Tick();
    EXPECT_EQ(Notices(), (std::vector<QueueNotice>{{queue, 10, 0}, {queue, 11, 0}, {queue, 12, 0}}));
    EXPECT_EQ(Audio_QueueGetQueuedCount(view, *engine, queue), 0);
    // A further tick must not report the same blocks again.
    engine->Tick();
    EXPECT_TRUE(Notices().empty());
    // Every played block's buffer sound is gone.
    for (int32_t id = 100000; id < 100003; ++id) EXPECT_EQ(assets.Find(id), nullptr) << id;

    engine->StopAll(true);
    // The same 9600 bytes as one sound are the measure: the mixes agree only if the blocks
    // followed each other without a gap or an overlap.
    const int32_t whole = Audio_CreateBufferSound(view, Memory(all, 0), 2, 48000, 0, 9600, 0);
    Play(whole);
    ExpectSameMix(Run(3), mix);
}

TEST_F(AudioRuntimeSoundsTest, FreeingAQueueReportsItsWaitingBlocksAsShutDown)
{
    const std::vector<uint8_t> block = Ramp16(1000, 2, 5);
    const int32_t queue = Audio_CreatePlayQueue(view, 2, 44100, 1, true);
    // 1000 stereo frames of 16 bits are 4000 bytes. The queue is never played, so all three blocks
    // are still waiting when it is freed.
    for (int32_t b = 0; b < 3; ++b) Audio_QueueBufferSound(view, *engine, queue, Memory(block, 20 + b), 0, 4000);
    EXPECT_TRUE(Audio_FreePlayQueue(view, engine.get(), queue));
    // The notices are there as soon as the queue is freed, without a tick, and in the order the
    // blocks were queued.
    EXPECT_EQ(Notices(), (std::vector<QueueNotice>{{queue, 20, 1}, {queue, 21, 1}, {queue, 22, 1}}));
    engine->Tick();
    EXPECT_TRUE(Notices().empty());
    EXPECT_FALSE(Audio_FreePlayQueue(view, engine.get(), queue));
    testing::internal::CaptureStdout();
    EXPECT_EQ(Audio_QueueBufferSound(view, *engine, queue, Memory(block, 1), 0, 4000), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "audio_queue_buffer_sound: Invalid queue id: 200000\n");
    // Dropped blocks lose their buffer sounds just as played ones do, and the refused fourth block
    // made none.
    for (int32_t id = 100000; id < 100003; ++id) EXPECT_EQ(assets.Find(id), nullptr) << id;
}

TEST_F(AudioRuntimeSoundsTest, StreamsPlayTheirFileAndAreRefusedWhenMissingOrDamaged)
{
    mbtest::FileSandbox sandbox;
    const std::string good = std::string(MB_SOUND_DATA_DIR) + "/mono_44100_1s.ogg";
    const std::string garbage = sandbox.Temp() + "noise.ogg";
    // The stream object is a temporary, closed at the end of this statement, so the bytes are in
    // the file before it is opened for playing.
    std::ofstream(garbage, std::ios::binary) << std::string(3000, 'x');
    const std::string six = std::string(MB_SOUND_DATA_DIR) + "/six_22050.ogg";
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {sandbox.Temp() + "missing.ogg", "Failed to open " + sandbox.Temp() + "missing.ogg" + "\n"},
        {garbage, "audio_create_stream: " + garbage +
                      " is not an Ogg Vorbis stream that can play: Bitstream/page/packet is not Vorbis data.\n"},
        {six, "audio_create_stream: " + six + " has 6 channels: only mono and stereo streams play\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(Audio_CreateStream(view, c.path.c_str()), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    }
    const int32_t stream = Audio_CreateStream(view, good.c_str());
    // The first stream id, although three creations failed before it: refused streams take no
    // slot.
    ASSERT_EQ(stream, 300000);
    EXPECT_NEAR(engine->SoundGetLength(stream), 1.0, 0.001);
    const int32_t voice = Play(stream);
    ASSERT_GE(voice, 400000);
    engine->Ogg().StepAll();
    const std::vector<int16_t> mix = Run(2);
    EXPECT_NE(mix[1000], 0);

    EXPECT_EQ(Audio_DestroyStream(view, engine.get(), stream), 1);
    EXPECT_EQ(Audio_DestroyStream(view, engine.get(), stream), -1);
    // The sound can no longer be found at once, even though its voice was playing and has not been
    // stopped by the test.
    EXPECT_EQ(assets.Find(stream), nullptr);
    // Its slot is kept until the channel has let the stream go.
    EXPECT_EQ(Audio_CreateStream(view, good.c_str()), 300001);
    // Run makes the decoder pass in which the channel can let go, and the tick follows it. After
    // both, the slot of 300000 is free again.
    Run(1);
    engine->Tick();
    EXPECT_EQ(Audio_CreateStream(view, good.c_str()), 300000);
    testing::internal::CaptureStdout();
    // 299999 lies just below the first stream id.
    EXPECT_EQ(Audio_DestroyStream(view, engine.get(), 299999), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "audio_destroy_stream : Invalid stream id: 299999\n");
}
