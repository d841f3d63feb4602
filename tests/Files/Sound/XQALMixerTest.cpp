/*
 * Checks the mixer's output sample by sample. A test builds sources through the fixture, renders
 * blocks of 1,600 frames at 48 kHz and looks up frames in the sink, where numbering starts at the
 * last Open and runs on across blocks. Most sources use direct output, so that no position or
 * panning enters the numbers. Settings have to be made before the Render that should hear them,
 * and some tests change them between two calls to see what carries over.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "Files/Sound/XQAL/XQAL_Mixer.h"
#include "XQALFixture.h"

namespace {

// Expected samples from mixer_reference.py (beside this file): {frame, left sample}.
struct Expected {
    int32_t frame;
    int32_t sample;
};

// Left may differ from the table by 1 for rounding, but right must equal left. It therefore suits
// sounds that are the same on both channels.
void ExpectFrames(const std::vector<int16_t>& stereo, std::initializer_list<Expected> table)
{
    for (const Expected& e : table) {
        // Tests the index of the right sample, the higher of the two that are read.
        ASSERT_LT(static_cast<size_t>(e.frame) * 2 + 1, stereo.size());
        EXPECT_NEAR(stereo[e.frame * 2], e.sample, 1) << "frame " << e.frame;
        EXPECT_EQ(stereo[e.frame * 2], stereo[e.frame * 2 + 1]) << "frame " << e.frame;
    }
}

// A 440 Hz tone with a peak of 12,000, rounded to the nearest integer. At 44,100 Hz sample 1 is
// 752.
std::vector<int16_t> Sine(int32_t count, int32_t rate)
{
    std::vector<int16_t> samples(count);
    for (int32_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * M_PI * 440.0 * i / rate)));
    return samples;
}

using XQALMixer = XQALEngineTest;

TEST_F(XQALMixer, AResampledSineMatchesTheReferenceAndEndsInsideItsLastBlock)
{
    const uint32_t source = Source(Mono16(Sine(3000, 44100), 44100));
    xqalSourcei(source, AL_DIRECT_OUTPUT, 1);
    xqalSourcePlay(source);
    Render(1);
    // The step is a fixed-point number with 14 fraction bits: 44,100 / 48,000 x 16,384 = 15,052.8,
    // cut to 15,052.
    EXPECT_EQ(XQAL_SourceStep(*context->FindSource(source), 48000), 15052u);
    Render(3);
    // Frame 3,264 reads at 3,264 x 15,052 / 16,384 = 2,998.64. Frame 3,265 would read at 2,999.56
    // and step past the 3,000 samples, so it is silent.
    ExpectFrames(sink.s16, {{0, 0}, {1, 690}, {2, 1379}, {3, 2062}, {100, -6001}, {1000, 10369}, {1599, -9997},
                            {1600, -10361}, {2500, -6076}, {3264, -5883}, {3265, 0}, {3266, 0}, {3300, 0}});
    // It ended in the third block and was reported once.
    EXPECT_EQ(GetInt(source, AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(ends.ended, std::vector<uint32_t>{source});
    for (size_t i = 3266 * 2; i < sink.s16.size(); ++i) ASSERT_EQ(sink.s16[i], 0) << i;
}

TEST_F(XQALMixer, APositionedSourceIsAttenuatedAndPannedAsTheReferenceSays)
{
    const uint32_t source = Source(Mono16(std::vector<int16_t>(4800, 16384), 48000));
    // The position then counts from the listener, so the listener's own place does not matter.
    xqalSourcei(source, AL_SOURCE_RELATIVE, 1);
    xqalSource3f(source, AL_POSITION, 1.0f, 0.0f, -1.0f);
    xqalSourcePlay(source);
    Render(1);
    // The point lies ahead and to the right at distance √2, which scales 16,384 to 11,585. The two
    // levels share that power: the root of 4,433² + 10,703² is 11,585 again. Early, middle and
    // late frames agree, so there is no ramp.
    for (int32_t frame : {0, 800, 1598}) {
        EXPECT_NEAR(sink.s16[frame * 2], 4433, 1);
        EXPECT_NEAR(sink.s16[frame * 2 + 1], 10703, 1);
    }
}

TEST_F(XQALMixer, TheFirstBlockStartsAtItsGainsAndLaterChangesRampOverOneBlock)
{
    const uint32_t source = Source(Mono16(std::vector<int16_t>(48000, 16384), 48000));
    xqalSourcei(source, AL_DIRECT_OUTPUT, 1);
    xqalSourcePlay(source);
    Render(1);
    // Set between two blocks, so the ramp from 1 to 0.25 fills frames 1,600 to 3,199.
    xqalSourcef(source, AL_GAIN, 0.25f);
    // The gain that was mixed is what a reader sees until the next block.
    EXPECT_FLOAT_EQ(GetFloat(source, AL_GAIN), 1.0f);
    Render(2);
    EXPECT_FLOAT_EQ(GetFloat(source, AL_GAIN), 0.25f);
    // Gain falls by 0.75 / 1,600 per frame, or 7.68 at this level. Frame 2,000 is 400 steps in:
    // 0.8125 x 16,384 = 13,312. Frame 3,200 has reached 4,096 and stays there.
    ExpectFrames(sink.s16, {{0, 16384}, {1599, 16384}, {1600, 16384}, {1601, 16376}, {2000, 13312}, {2400, 10240},
                            {3199, 4103}, {3200, 4096}, {4799, 4096}});
}

TEST_F(XQALMixer, ALoopInsideTheBufferWrapsEveryPass)
{
    std::vector<int16_t> ramp(1000);
    // Each value is ten times its frame number, so a mixed sample tells which frame was read.
    for (int32_t i = 0; i < 1000; ++i) ramp[i] = static_cast<int16_t>(i * 10);
    const uint32_t source = Source(Mono16(ramp, 48000));
    xqalSourcei(source, AL_DIRECT_OUTPUT, 1);
    xqalSourcei(source, AL_LOOPING, 1);
    // Loop points are given in seconds. These are powers of two, so they are exact: 48,000 / 128 =
    // 375.
    xqalSourced(source, AL_LOOP_START, 1.0 / 128);  // frame 375
    xqalSourced(source, AL_LOOP_END, 1.0 / 64);     // frame 750
    xqalSourcePlay(source);
    Render(2);
    // The end point is not played itself: after frame 749 the cursor is back at 375. Passes are
    // then 375 frames long, so output frame 1,125 reads 3,750 again.
    ExpectFrames(sink.s16, {{0, 0}, {374, 3740}, {375, 3750}, {749, 7490}, {750, 3750}, {751, 3760}, {1124, 7490},
                            {1125, 3750}, {1500, 3750}, {3199, 5740}});
    EXPECT_EQ(GetInt(source, AL_SOURCE_STATE), AL_PLAYING);
    // 3200 frames in: 750 + 2450 = 750 + 6 x 375 + 200, so the cursor is at 375 + 200.
    EXPECT_EQ(GetInt(source, AL_SAMPLE_OFFSET), 575);
}

TEST_F(XQALMixer, AQueuePlaysOnIntoItsNextBufferAndStopsAtItsEnd)
{
    const uint32_t a = Mono16(std::vector<int16_t>(1000, 100), 48000);
    const uint32_t b = Mono16(std::vector<int16_t>(1000, 200), 48000);
    const uint32_t source = Source();
    const uint32_t both[] = {a, b};
    xqalSourceQueueBuffers(source, 2, both);
    xqalSourcei(source, AL_DIRECT_OUTPUT, 1);
    xqalSourcePlay(source);
    Render(1);
    EXPECT_EQ(GetInt(source, AL_BUFFERS_PROCESSED), 1);
    Render(1);
    // The joint at frame 1,000 has no gap. The last frame is dropped at the end of the queue
    // alone, so 1,999 is silent where 999 was not.
    ExpectFrames(sink.s16, {{0, 100}, {999, 100}, {1000, 200}, {1998, 200}, {1999, 0}, {2500, 0}});
    EXPECT_EQ(GetInt(source, AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(GetInt(source, AL_BUFFERS_PROCESSED), 2);
    EXPECT_EQ(ends.ended, std::vector<uint32_t>{source});
}

TEST_F(XQALMixer, AStereoSourceReachesEachLayoutThroughItsChannelMap)
{
    const float h = 0.70710677f;
    // Left 0.5, right -0.25 on every output layout, a direct source so that every channel has
    // gain 1 and only the channel map decides.
    struct Row {
        int32_t channels;
        std::vector<float> expected;
    } rows[] = {
        {1, {h * 0.5f + h * -0.25f}},
        {2, {0.5f, -0.25f}},
        {4, {0.5f, -0.25f, 0.5f, -0.25f}},                                       // FL FR BL BR
        {6, {0.5f, -0.25f, h * 0.25f, 0.0f, 0.5f, -0.25f}},                      // FL FR FC LFE BL BR
        {7, {0.5f, -0.25f, h * 0.25f, 0.0f, h * 0.25f, 0.0f, 0.0f}},             // FL FR FC LFE BC SL SR
        {8, {0.5f, -0.25f, h * 0.25f, 0.0f, 0.5f, -0.25f, 0.25f, -0.125f}},      // FL FR FC LFE BL BR SL SR
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.channels);
        // Reopens the engine for this layout, which also empties the sink, so the first frame of
        // the row is at index 0.
        Open(row.channels, 4);
        std::vector<uint8_t> frames;
        // Unsigned 8-bit samples have their zero at 128: (192 - 128) / 128 = 0.5 and (96 - 128) /
        // 128 = -0.25.
        for (int i = 0; i < 1600; ++i) frames.insert(frames.end(), {192, 96});
        const uint32_t source = Source(Buffer(AL_FORMAT_STEREO8, frames, 48000));
        xqalSourcei(source, AL_DIRECT_OUTPUT, 1);
        xqalSourcePlay(source);
        Render(1);
        ASSERT_EQ(sink.f32.size(), 1600u * row.channels);
        for (int32_t k = 0; k < row.channels; ++k) EXPECT_NEAR(sink.f32[k], row.expected[k], 1e-6f) << k;
    }
}

TEST_F(XQALMixer, SixteenBitOutputIsClampedAndEveryReaderWidthConverts)
{
    // Two sources at 0.75 and -0.75 of full scale, twice each: beyond both ends.
    const uint32_t up = Mono16(std::vector<int16_t>(1600, 24576), 48000);
    const float down[] = {-0.75f, -0.75f};
    std::vector<uint8_t> floats(1600 * 2 * sizeof(float));
    for (int i = 0; i < 3200; ++i) std::memcpy(floats.data() + i * 4, &down[i % 2], 4);
    const uint32_t f32 = Buffer(AL_FORMAT_STEREO_FLOAT32, floats, 48000);
    // The same buffer is given to two sources, which play it independently.
    for (uint32_t buffer : {up, up, f32, f32}) {
        const uint32_t source = Source(buffer);
        xqalSourcei(source, AL_DIRECT_OUTPUT, 1);
        xqalSourcePlay(source);
    }
    Render(1);
    // 0.75 + 0.75 - 0.75 - 0.75 cancels; take the float ones away and the rest clips.
    EXPECT_EQ(sink.s16[0], 0);
    // A fresh engine drops the four sources and the recorded block, so the clipping case starts
    // from nothing.
    Open(2, 2);
    for (int i = 0; i < 2; ++i) {
        const uint32_t source = Source(Mono16(std::vector<int16_t>(1600, (i == 0 ? 1 : -1) * 24576), 48000));
        xqalSourcei(source, AL_DIRECT_OUTPUT, 1);
        xqalSourcef(source, AL_MAX_GAIN, 1.0f);
        xqalSourcePlay(source);
        // The twin shares the buffer of the first source, found through its id.
        const uint32_t twin = Source(context->FindSource(source)->currentBuffer->id);
        xqalSourcei(twin, AL_DIRECT_OUTPUT, 1);
        xqalSourcePlay(twin);
        Render(1);
        // Both are stopped so that the positive pair cannot add to the negative pair's block.
        xqalSourceStop(source);
        xqalSourceStop(twin);
    }
    // 1.5 x 32,768 = 49,152 is cut to 32,767, and the second block is cut to -32,768, one further
    // because of the range of 16 bits.
    EXPECT_EQ(sink.s16[0], 32767);
    EXPECT_EQ(sink.s16[1600 * 2], -32768);
}

TEST_F(XQALMixer, ABufferWithoutAReaderIsSilentAndSaysSo)
{
    std::vector<uint8_t> doubles(1600 * 8, 0);
    const uint32_t source = Source(Buffer(AL_FORMAT_MONO_DOUBLE, doubles, 48000));
    xqalSourcePlay(source);
    // Capturing starts after the play, so the text is what the one block printed, and it must be
    // that line exactly once.
    testing::internal::CaptureStdout();
    Render(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "no mixing function for 1 source channels 8 source bytes\n");
    for (int16_t s : sink.s16) ASSERT_EQ(s, 0);
}

TEST_F(XQALMixer, WithoutAMainBusTheDeviceGetsSilence)
{
    const uint32_t source = Source(Mono16(std::vector<int16_t>(4800, 9000), 48000));
    xqalSourcePlay(source);
    buses.SetHasMain(false);
    // Filled with a non-zero pattern, so that a buffer the mixer left untouched would fail.
    std::vector<int16_t> out(3200, 0x5555);
    MixDevice(xqalGetDevice(), out.data(), 1600, true);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    // The second case has no bus mixer at all. The output is filled again because the first call
    // cleared it.
    context->busMixer = nullptr;
    out.assign(3200, 0x5555);
    MixDevice(xqalGetDevice(), out.data(), 1600, true);
    for (int16_t s : out) ASSERT_EQ(s, 0);
}

TEST_F(XQALMixer, ASourcePlayedDuringABlockStartsAtItsOffsetInTheNext)
{
    Render(1);  // the block time stamp is now the clock's 1000 ns
    const uint32_t source = Source(Mono16(std::vector<int16_t>(48000, 700), 48000));
    xqalSourcei(source, AL_DIRECT_OUTPUT, 1);
    // Must be set before the play, which stamps the source with it. The distance to the block's
    // stamp becomes the start offset: 0.01 x 48,000 = 480 frames.
    context->tickTimeStamp = 1000 + 10000000;  // 10 ms into the block: 480 frames
    xqalSourcePlay(source);
    Render(1);
    const int16_t* block = sink.s16.data() + 3200;
    EXPECT_EQ(block[479 * 2], 0);
    EXPECT_EQ(block[480 * 2], 700);
    // 1,600 - 480 = 1,120 frames of the source were used in that block.
    EXPECT_EQ(GetInt(source, AL_SAMPLE_OFFSET), 1120);
}

TEST_F(XQALMixer, OnlySourcesSharingTheDevicesListenerBitAreHeard)
{
    const uint32_t source = Source(Mono16(std::vector<int16_t>(4800, 700), 48000));
    xqalSourcei(source, AL_DIRECT_OUTPUT, 1);
    // Mask 2 shares no bit with the device. Mask 3 adds the lowest bit and the sound comes
    // through.
    xqalSetListenerMask(2);
    xqalSourcePlay(source);
    Render(1);
    EXPECT_EQ(sink.s16[0], 0);
    xqalSetListenerMask(3);
    xqalSourcePlay(source);
    Render(1);
    EXPECT_EQ(sink.s16[3200], 700);
}

TEST_F(XQALMixer, TheNullDeviceOwesWholeUpdatesAndKeepsTheRemainder)
{
    // The fixture's engine is closed because a second xqalInit would be refused.
    xqalShutdown();
    XQALDeviceOptions options;
    options.nullOnly = true;
    options.clock = &clock;
    options.sink = &sink;
    options.manual = true;
    ASSERT_TRUE(xqalInit("null", &options));
    XQAL_CurrentContext()->busMixer = &buses;
    HostAudioNullOutput& host = static_cast<ALCdevice_null*>(xqalGetDevice())->NullHost();
    host.StartThread();  // in manual mode: only the pacing origin is taken
    clock.now += 100000000;
    // 100 ms are 4,800 frames, three updates of 1,600 with nothing left over.
    EXPECT_EQ(host.Pace(), 3);
    clock.now += 33332000;
    // 33.332 ms are 1,599.94 frames, just short of an update. That time is kept, so another 2,000
    // ns reach 1,600.03 frames and one update is due.
    EXPECT_EQ(host.Pace(), 0);
    clock.now += 2000;
    EXPECT_EQ(host.Pace(), 1);
    EXPECT_EQ(sink.s16.size(), 4u * 1600 * 2);
}

}  // namespace
