// The delay and the reverb: where the echoes of an impulse land and what bypass and a device
// change do to the history.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Sound/Effects/DelayEffect.h"
#include "Files/Sound/Effects/Reverb1Effect.h"

namespace {

std::vector<float> Processed(AudioEffect& e, std::vector<float> block, int32_t channels = 1) {
    e.Process(block.data(), channels, static_cast<int32_t>(block.size()) / channels);
    return block;
}

std::vector<float> Impulse(size_t frames, int32_t channels = 1) {
    std::vector<float> v(frames * channels, 0.0f);
    for (int32_t c = 0; c < channels; ++c) v[c] = 1.0f;
    return v;
}

// The frames holding something other than 0, with their values.
std::vector<std::pair<int, float>> NonZero(const std::vector<float>& v) {
    std::vector<std::pair<int, float>> out;
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f) out.push_back({static_cast<int>(i), v[i]});
    return out;
}

using Echoes = std::vector<std::pair<int, float>>;

}  // namespace

TEST(EffectDelay, LineHoldsFiveSecondsAndOneFrame) {
    DelayEffect d(std::vector<double>{0, 0.2, 0.5, 0.35}, {48000, 2});
    EXPECT_EQ(d.Line().Frames(), 5 * 48000 + 1);
    EXPECT_EQ(d.Line().Channels(), 2);
    d.OnDeviceChange({22050, 6});
    EXPECT_EQ(d.Line().Frames(), 5 * 22050 + 1);
    EXPECT_EQ(d.Line().Channels(), 6);
    EXPECT_EQ(d.Line().SampleRate(), 22050);
}

TEST(EffectDelay, ImpulseEchoesEveryDelayPlusOneFrame) {
    // At 64 Hz a time of 0.25 s is 16 frames: the echoes come 17 frames apart, halving.
    struct Case {
        double mix;
        Echoes echoes;
    } cases[] = {
        {1.0, {{17, 1.0f}, {34, 0.5f}, {51, 0.25f}}},
        {0.35, {{0, 0.65f}, {17, 0.35f}, {34, 0.175f}, {51, 0.0875f}}},
    };
    for (const Case& c : cases) {
        DelayEffect d(std::vector<double>{0, 0.25, 0.5, c.mix}, {64, 1});
        const Echoes got = NonZero(Processed(d, Impulse(60)));
        ASSERT_EQ(got.size(), c.echoes.size()) << c.mix;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first, c.echoes[i].first) << c.mix;
            EXPECT_FLOAT_EQ(got[i].second, c.echoes[i].second) << c.mix;
        }
    }
    // A fractional delay interpolates between the two nearest frames.
    DelayEffect half(std::vector<double>{0, 16.5 / 64, 0, 1}, {64, 1});
    const Echoes got = NonZero(Processed(half, Impulse(30)));
    EXPECT_EQ(got, (Echoes{{17, 0.5f}, {18, 0.5f}}));
}

TEST(EffectDelay, TimeZeroWithFullFeedbackNeverDecays) {
    DelayEffect d(std::vector<double>{0, 0, 1, 1}, {64, 1});
    const std::vector<float> out = Processed(d, Impulse(200));
    EXPECT_EQ(out[0], 0.0f);
    for (int i = 1; i < 200; ++i) ASSERT_EQ(out[i], 1.0f) << i;
}

TEST(EffectDelay, BypassPassesTheInputWhileTheLineKeepsRecording) {
    DelayEffect d(std::vector<double>{1, 0.25, 0.5, 1}, {64, 1});
    std::vector<float> block = Impulse(60);
    d.Process(block.data(), 1, 20);
    EXPECT_EQ(NonZero(std::vector<float>(block.begin(), block.begin() + 20)), (Echoes{{0, 1.0f}}));
    // Back on at frame 20: the first echo was missed, the fed-back second one is heard.
    d.SetParam(0, 0);
    d.Process(block.data() + 20, 1, 40);
    EXPECT_EQ(NonZero(std::vector<float>(block.begin() + 20, block.end())), (Echoes{{14, 0.5f}, {31, 0.25f}}));
}

TEST(EffectDelay, DeviceChangeStartsSilent) {
    DelayEffect d(std::vector<double>{0, 0.25, 0.5, 1}, {64, 1});
    Processed(d, Impulse(10));
    d.OnDeviceChange({64, 1});
    EXPECT_TRUE(NonZero(Processed(d, std::vector<float>(60, 0.0f))).empty());
}

TEST(EffectDelay, ChannelsBeyondTheDevicesAreOnlyMixedDry) {
    DelayEffect d(std::vector<double>{0, 0.25, 0.5, 0.35}, {64, 1});
    const std::vector<float> out = Processed(d, Impulse(30, 3), 3);
    EXPECT_FLOAT_EQ(out[17 * 3], 0.35f);
    EXPECT_FLOAT_EQ(out[2], 0.65f);
    for (int f = 1; f < 30; ++f) EXPECT_EQ(out[f * 3 + 2], 0.0f);
}

TEST(EffectReverb, FirstReflectionsComeAfterTheShortestComb) {
    // Wet only: the input enters the combs at 0.015 and the four allpasses pass the first echo
    // with its sign restored; the odd channel's tuning is 23 samples longer.
    Reverb1Effect stereo(std::vector<double>{0, 0.7, 0.1, 1});
    const std::vector<float> out = Processed(stereo, Impulse(1200, 2), 2);
    std::vector<float> left, right;
    for (size_t f = 0; f < 1200; ++f) {
        left.push_back(out[f * 2]);
        right.push_back(out[f * 2 + 1]);
    }
    EXPECT_EQ(NonZero(left).front(), (std::pair<int, float>{1116, 0.015f}));
    EXPECT_EQ(NonZero(right).front(), (std::pair<int, float>{1139, 0.015f}));

    // A mono bus uses the even channels' tuning.
    Reverb1Effect mono(std::vector<double>{0, 0.7, 0.1, 1});
    EXPECT_EQ(NonZero(Processed(mono, Impulse(1200))).front(), (std::pair<int, float>{1116, 0.015f}));

    // Mix 0 is the dry signal.
    Reverb1Effect dry(std::vector<double>{0, 0.7, 0.1, 0});
    EXPECT_EQ(NonZero(Processed(dry, Impulse(1200))), (Echoes{{0, 1.0f}}));
}

TEST(EffectReverb, SizeAndDampSetTheCombs) {
    Reverb1Effect r(std::vector<double>{0, 0.7, 0.1, 0.35});
    struct Case {
        int32_t index;
        double value, feedback, damp1;
    } cases[] = {
        {1, 1, 0.2800000011920929 + 0.699999988079071, 0.1 * 0.4000000059604645},
        {1, 0, 0.699999988079071, 0.1 * 0.4000000059604645},
        {2, 1, 0.699999988079071, 0.4000000059604645},
        {1, 7, 0.2800000011920929 + 0.699999988079071, 0.4000000059604645},
    };
    for (const Case& c : cases) {
        r.SetParam(c.index, c.value);
        EXPECT_DOUBLE_EQ(r.CombFeedback(), c.feedback) << c.index << " " << c.value;
        EXPECT_DOUBLE_EQ(r.CombDamp1(), c.damp1) << c.index << " " << c.value;
    }
    EXPECT_EQ(r.Comb(0).length, 1116);
    EXPECT_EQ(r.Comb(15).length, 1640);
    EXPECT_EQ(r.Allpass(3).length, 225);
    EXPECT_EQ(r.Allpass(7).length, 248);
}
