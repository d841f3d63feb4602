// Gain, bitcrusher, tremolo and compressor: their responses to steps, ramps and steady tones.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Sound/Effects/BitcrusherEffect.h"
#include "Files/Sound/Effects/CompressorEffect.h"
#include "Files/Sound/Effects/GainEffect.h"
#include "Files/Sound/Effects/TremoloEffect.h"

namespace {

// The block is taken by value, so the caller's samples stay as they were and the processed copy
// comes back. Samples are interleaved, and the frame count is the size divided by the channels:
// four samples with two channels are two frames. The effect is passed by reference, so consecutive
// calls continue one stream.
std::vector<float> Processed(AudioEffect& e, std::vector<float> block, int32_t channels = 1) {
    e.Process(block.data(), channels, static_cast<int32_t>(block.size()) / channels);
    return block;
}

}  // namespace

TEST(EffectGain, NewGainHoldsFromTheNextFrame) {
    GainEffect stage;
    EXPECT_EQ(stage.Gain(), 1.0);
    EXPECT_EQ(Processed(stage, {0.5f, -0.25f}), (std::vector<float>{0.5f, -0.25f}));

    // Parameter 0 is the bypass and parameter 1 the linear gain.
    GainEffect g(std::vector<double>{0, 0.5});
    EXPECT_FLOAT_EQ(Processed(g, {1.0f})[0], 0.5f);
    g.SetParam(1, 0.25);
    // Two stereo frames straight after the change must all carry 0.25; a ramp from 0.5 would show
    // in the first frame.
    const std::vector<float> out = Processed(g, {1.0f, 1.0f, 1.0f, 1.0f}, 2);
    for (float v : out) EXPECT_FLOAT_EQ(v, 0.25f);
    // A negative gain is stored as 0. That also gives the bypass check below its force, because a
    // processed 0.7 would come out as 0.
    g.SetParam(1, -3);
    EXPECT_EQ(g.Gain(), 0.0);
    g.SetParam(0, 1);
    EXPECT_EQ(Processed(g, {0.7f})[0], 0.7f);
}

TEST(EffectBitcrusher, QuantisesWithOneStepFewerAboveZero) {
    // gain 1, factor 1, resolution 2, mix 1: values go to 0 or 1 above zero, -1, -0.5 or 0 below.
    BitcrusherEffect two(std::vector<double>{0, 1, 1, 2, 1});
    // Two bits give one step above zero and two below. So 0.3 * 1 rounds to 0, while -0.3 * 2 =
    // -0.6 rounds to -1 and comes back as -0.5. The inputs of 5 and -5 end at the limits, 1 and
    // -1.
    const std::vector<float> in{0.9f, 0.3f, 0.2f, -0.2f, -0.3f, -0.8f, 5.0f, -5.0f};
    const std::vector<float> expected{1.0f, 0.0f, 0.0f, 0.0f, -0.5f, -1.0f, 1.0f, -1.0f};
    EXPECT_EQ(Processed(two, in), expected);

    // Resolution 16: steps of 1/32767 above zero and 1/32768 below; factor 4 holds four frames.
    BitcrusherEffect sixteen(std::vector<double>{0, 1, 4, 16, 1});
    // Only frames 0, 4 and 8 are sampled. The values between them are chosen to differ, so a hold
    // of the wrong length shows up.
    const std::vector<float> ramp{0.1f, 0.2f, 0.3f, 0.4f, -0.1f, -0.2f, -0.3f, -0.4f, 0.9f};
    const std::vector<float> out = Processed(sixteen, ramp);
    // The product and the quotient are computed in double and narrowed once at the end, because
    // the comparison below is exact.
    const float up = static_cast<float>(std::round(0.1f * 32767.0) / 32767.0);
    const float down = static_cast<float>(std::round(-0.1f * 32768.0) / 32768.0);
    const std::vector<float> held{up, up, up, up, down, down, down, down};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], held[i]) << i;
    EXPECT_NE(out[8], held[7]);
}

TEST(EffectBitcrusher, MixRampsOver720FramesAndBypassPassesTheInput) {
    BitcrusherEffect b(std::vector<double>{0, 1, 1, 2, 0});
    const std::vector<float> half(720, 0.5f);
    EXPECT_EQ(Processed(b, {0.5f, 0.3f}), (std::vector<float>{0.5f, 0.3f}));
    b.SetParam(4, 1);
    // The ramp starts with this block. Frame 359 is the 360th, so the mix is 360/720 = 0.5 and the
    // output 0.5 * 0.5 + 0.5 * 1 = 0.75.
    const std::vector<float> out = Processed(b, half);
    // 0.5 quantises to 1 at two bits; the dry part fades out in a straight line.
    EXPECT_NEAR(out[359], 0.75f, 1e-6);
    EXPECT_NEAR(out[719], 1.0f, 1e-6);
    b.SetParam(0, 1);
    // With the mix now at 1, these two would be crushed to 0 and -1, so unchanged samples can only
    // come from the bypass.
    EXPECT_EQ(Processed(b, {0.4f, -0.9f}), (std::vector<float>{0.4f, -0.9f}));
}

TEST(EffectTremolo, OscillatorFollowsEachShapesTable) {
    // At a rate of 512 Hz and 1 Hz the oscillator steps exactly one table entry per frame.
    struct Case {
        int32_t shape;
        float at[4];  // frames 0, 128, 256, 384
    } cases[] = {
        {LfoShape_FallingRamp, {1.0f, 0.75f, 0.5f, 0.25f}}, {LfoShape_RisingRamp, {0.0f, 0.25f, 0.5f, 0.75f}},
        {LfoShape_Sine, {0.0f, 0.5f, 1.0f, 0.5f}},          {LfoShape_Square, {0.0f, 0.0f, 1.0f, 1.0f}},
        {LfoShape_Triangle, {0.0f, 0.5f, 1.0f, 0.5f}},
    };
    for (const Case& c : cases) {
        // At intensity 1 and with an input of ones, the output is the oscillator's own value.
        TremoloEffect t(std::vector<double>{0, 1, 1, 0, double(c.shape)}, {512, 1});
        const std::vector<float> out = Processed(t, std::vector<float>(512, 1.0f));
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(out[k * 128], c.at[k], 1e-7) << c.shape << " " << k;
    }
    // The square gate opens over one table step.
    TremoloEffect square(std::vector<double>{0, 1, 1, 0, 3}, {1024, 1});
    // At 1024 Hz a frame moves half a table entry: frame 510 reads entry 255, frame 511 lies
    // halfway between 255 and 256, and frame 512 reads entry 256.
    const std::vector<float> out = Processed(square, std::vector<float>(1024, 1.0f));
    EXPECT_EQ(out[510], 0.0f);
    EXPECT_NEAR(out[511], 0.5f, 1e-7);
    EXPECT_NEAR(out[512], 1.0f, 1e-7);
}

TEST(EffectTremolo, OffsetLeadsTheOddChannelsAndRateIsLimited) {
    TremoloEffect t(std::vector<double>{0, 1, 1, 0.25, 1}, {512, 2});
    // The offset is a fraction of a cycle: the right channel starts at 0.25, and both channels
    // then advance by 1/512 per frame.
    std::vector<float> out = Processed(t, std::vector<float>(2 * 4, 1.0f), 2);
    EXPECT_NEAR(out[0], 0.0f, 1e-7);
    EXPECT_NEAR(out[1], 0.25f, 1e-7);
    EXPECT_NEAR(out[2], 1.0f / 512, 1e-7);
    EXPECT_NEAR(out[3], 0.25f + 1.0f / 512, 1e-7);
    t.SetParam(3, 0);
    out = Processed(t, std::vector<float>(2 * 2, 1.0f), 2);
    EXPECT_EQ(out[0], out[1]);

    t.SetParam(1, 25);
    EXPECT_EQ(t.Oscillator(0).Frequency(), 20.0);
    t.SetParam(1, 0);
    // Indexes 0 and 4 are the left samples of frames 0 and 2, equal because a rate of 0 stops the
    // phase.
    out = Processed(t, std::vector<float>(6, 1.0f), 2);
    EXPECT_EQ(out[0], out[4]);

    // Intensity 0 leaves the signal as it is.
    TremoloEffect none(std::vector<double>{0, 5, 0, 0, 2}, {48000, 1});
    const std::vector<float> in{0.3f, -0.6f, 0.9f};
    EXPECT_EQ(Processed(none, in), in);
}

TEST(EffectTremolo, NoDeviceRateLeavesTheOscillatorStill) {
    TremoloEffect t(std::vector<double>{0, 20, 1, 0, 1}, {0, 0});
    // This shape starts at 0 and rises, so any movement of the phase would give a sample above 0.
    const std::vector<float> out = Processed(t, std::vector<float>(4, 1.0f));
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(EffectCompressor, SettlesAtTheRatiosReductionAndAttacksInItsTime) {
    // A steady full-scale signal 18.06 dB over the threshold, ratio 4: 10^(-13.55/20).
    CompressorEffect c(std::vector<double>{0, 1, 0.125, 4, 0.05, 0.25, 1}, {48000, 1});
    // 2400 frames are 0.05 s at 48 kHz, exactly one attack time.
    std::vector<float> out = Processed(c, std::vector<float>(2400, 1.0f));
    const double over = -20.0 * std::log10(0.125);
    // After one attack time the envelope has come 1 - 1/e of the way.
    EXPECT_NEAR(c.Envelope(), over * (1.0 - std::exp(-1.0)), 1e-3);
    // Another 20 attack times settle the envelope at 18.06 dB. Ratio 4 takes away 1 - 1/4 of that,
    // 13.55 dB, which leaves a factor of 0.2102.
    out = Processed(c, std::vector<float>(48000, 1.0f));
    EXPECT_NEAR(out.back(), 0.2102, 1e-4);

    // Ratio 1 reduces nothing; silence keeps the envelope at rest.
    CompressorEffect flat(std::vector<double>{0, 1, 0.125, 1, 0.05, 0.25, 1}, {48000, 1});
    EXPECT_FLOAT_EQ(Processed(flat, std::vector<float>(4800, 1.0f)).back(), 1.0f);
    CompressorEffect quiet(std::vector<double>{0, 1, 0.125, 4, 0.05, 0.25, 1}, {48000, 1});
    EXPECT_EQ(Processed(quiet, std::vector<float>(100, 0.0f)).back(), 0.0f);
    // The logarithm of a zero sample is minus infinity, so an envelope of exactly 0 shows that it
    // never got in.
    EXPECT_EQ(quiet.Envelope(), 0.0);
}

TEST(EffectCompressor, DeviceChangeKeepsAttackAndReleaseInSeconds) {
    CompressorEffect c(std::vector<double>{0, 1, 0.125, 4, 0.01, 0.5, 1}, {48000, 2});
    Processed(c, {0.0f, 0.0f}, 2);  // the detector takes the times when it next runs
    EXPECT_DOUBLE_EQ(c.Detector().AttackCoefficient(), std::exp(-1.0 / (48000 * 0.01)));
    c.OnDeviceChange({96000, 2});
    // No block runs between the device change and this check, so the change itself must renew the
    // coefficients. A parameter change, as below, takes effect only with the next block.
    EXPECT_DOUBLE_EQ(c.Detector().AttackCoefficient(), std::exp(-1.0 / (96000 * 0.01)));
    EXPECT_DOUBLE_EQ(c.Detector().ReleaseCoefficient(), std::exp(-1.0 / (96000 * 0.5)));
    c.SetParam(4, 0.02);
    Processed(c, {0.0f});
    EXPECT_DOUBLE_EQ(c.Detector().AttackCoefficient(), std::exp(-1.0 / (96000 * 0.02)));
}

TEST(EffectCompressor, BypassLeavesTheSamplesWhileTheDetectorRuns) {
    CompressorEffect c(std::vector<double>{1, 2, 0.125, 4, 0.05, 0.25, 1}, {48000, 1});
    const std::vector<float> in(4800, 1.0f);
    EXPECT_EQ(Processed(c, in), in);
    // 4800 frames are two attack times, so the envelope has covered about 86% of the way to a
    // level at least 18 dB over the threshold.
    EXPECT_GT(c.Envelope(), 10.0);
}
