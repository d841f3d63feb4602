// The five biquad filters and the EQ chain: responses against sox's filters of the same
// cookbook formulas, the frequency rule at every device rate, bypass that keeps the state moving.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "Files/Sound/Effects/EQEffect.h"
#include "Files/Sound/Effects/EffectFactory.h"
#include "Files/Sound/Effects/FilterEffects.h"

namespace {

// The channel count here does not bind the blocks: the tests run 1, 2, 6 and 8 channels through
// effects made for this format.
const DeviceFormat k48k{48000, 2};

// A 1 kHz sine of amplitude 0.2 at 48 kHz with a step at 0 and a notch at 20.
const float kInput[48] = {0.150000006f, 0.0261052381f, 0.0517638102f, 0.0765366852f, 0.100000001f, 0.121752284f, 0.141421363f, 0.158670664f, 0.173205078f, 0.184775904f, 0.193185166f, 0.198288977f, 0.200000003f, 0.198288977f, 0.193185166f, 0.184775904f, 0.173205078f, 0.158670664f, 0.141421363f, 0.121752284f, 6.9388939e-17f, 0.0765366852f, 0.0517638102f, 0.0261052381f, 2.44929354e-17f, -0.0261052381f, -0.0517638102f, -0.0765366852f, -0.100000001f, -0.121752284f, -0.141421363f, -0.158670664f, -0.173205078f, -0.184775904f, -0.193185166f, -0.198288977f, -0.200000003f, -0.198288977f, -0.193185166f, -0.184775904f, -0.173205078f, -0.158670664f, -0.141421363f, -0.121752284f, -0.100000001f, -0.0765366852f, -0.0517638102f, -0.0261052381f};

struct SoxCase {
    // This is the effect kind as a plain number, handed to the factory as it is. Renumbering the
    // kinds would make these rows build other filters.
    int32_t kind;
    // The bypass value is left out because MakeFilter puts it in front. A linear gain of 4
    // corresponds to the 20 * log10(4) = 12.04 dB in the sox command.
    std::vector<double> params;  // frequency, q and (peak and shelf) linear gain
    std::vector<float> expected;
};

// Produced once by sox 14.4.2 from kInput (raw 32-bit float, mono, 48000 Hz, -D); each line's
// effect is in the comment above it. The shelves and the peak take their gain in dB there.
const SoxCase kSoxCases[] = {
// sox highpass -2 1500 1.5q
{3, {1500, 1.5}, {0.139487982f, 0.0022085309f, 0.020686388f, 0.0353377461f, 0.0457069874f, 0.051569581f, 0.0529182553f, 0.0499426126f, 0.0430036187f, 0.0326043963f, 0.0193586946f, 0.00395816565f, -0.0128594637f, -0.0303416252f, -0.0477490425f, -0.0643815994f, -0.0795999169f, -0.092843473f, -0.103644311f, -0.111636579f, -0.209553838f, -0.103559375f, -0.100981951f, -0.0958991051f, -0.0883920193f, -0.078612268f, -0.0667748451f, -0.0531499982f, -0.0380533338f, -0.021836102f, -0.00487416983f, 0.0124424696f, 0.0297201276f, 0.0465713143f, 0.0626242161f, 0.0775309205f, 0.0909747481f, 0.102676392f, 0.112399161f, 0.119952738f, 0.125195622f, 0.128036737f, 0.128435552f, 0.126401603f, 0.12199223f, 0.115310609f, 0.106501997f, 0.0957497954f}},
// sox lowpass -2 500 1.5q
{4, {500, 1.5}, {0.000157177448f, 0.000648617744f, 0.00138247013f, 0.00229519606f, 0.00347876549f, 0.00501447916f, 0.00697177649f, 0.00940644741f, 0.0123599172f, 0.0158582926f, 0.0199120045f, 0.0245153904f, 0.0296470523f, 0.0352700353f, 0.0413327813f, 0.0477696657f, 0.0545027256f, 0.061442852f, 0.0684914589f, 0.0755423903f, 0.0823791027f, 0.0887866616f, 0.094763279f, 0.10030371f, 0.105296314f, 0.109634638f, 0.11321944f, 0.115960777f, 0.117779791f, 0.118610322f, 0.118400276f, 0.117112815f, 0.114727437f, 0.111240327f, 0.106664717f, 0.101031244f, 0.0943873525f, 0.0867968202f, 0.0783389807f, 0.0691076517f, 0.0592095852f, 0.0487629175f, 0.0378956199f, 0.026743114f, 0.0154463649f, 0.00414961576f, -0.00700181723f, -0.0178640485f}},
// sox equalizer 1500 1q 12.041199826559248
{7, {1500, 1, 4}, {0.170926988f, 0.0688880682f, 0.0990967155f, 0.13329798f, 0.169962525f, 0.207432747f, 0.243997157f, 0.277962387f, 0.307721138f, 0.331813335f, 0.348979056f, 0.358201504f, 0.358739316f, 0.350147605f, 0.332287908f, 0.305326819f, 0.269724905f, 0.22621578f, 0.175777435f, 0.11959666f, -0.0549225211f, -0.0305407047f, -0.0914722681f, -0.151713789f, -0.209891498f, -0.264679313f, -0.314832628f, -0.359218359f, -0.396841884f, -0.426868558f, -0.448641121f, -0.461691618f, -0.465748608f, -0.460739076f, -0.446785629f, -0.424199462f, -0.393468797f, -0.355244279f, -0.310321093f, -0.25961864f, -0.204158366f, -0.145040393f, -0.0834193826f, -0.0204802752f, 0.0425855517f, 0.10460335f, 0.164437056f, 0.221009195f}},
// sox treble -12.041199826559248 5000 1q
{8, {5000, 1, 0.25}, {0.0494314432f, 0.0359225273f, 0.0520346761f, 0.0665923357f, 0.0816812515f, 0.0982177258f, 0.1161533f, 0.134782076f, 0.153057694f, 0.16986227f, 0.184197128f, 0.195291221f, 0.20263952f, 0.205989361f, 0.205297768f, 0.200677514f, 0.192345083f, 0.180579066f, 0.165691793f, 0.148013592f, 0.0949323773f, 0.0874524713f, 0.0615725517f, 0.0386506319f, 0.0170872211f, -0.00436228514f, -0.0264196992f, -0.0492722988f, -0.0726635456f, -0.0960323811f, -0.118660808f, -0.139801025f, -0.158767641f, -0.174993515f, -0.188052416f, -0.197657943f, -0.203648031f, -0.205963016f, -0.204624116f, -0.199715614f, -0.191372395f, -0.179772377f, -0.16513294f, -0.147710145f, -0.12779808f, -0.10572809f, -0.0818668604f, -0.0566126108f}},
// sox bass 6.020599913279624 500 2q
{9, {500, 2, 2}, {0.150955021f, 0.0283767581f, 0.054946959f, 0.0810346603f, 0.106262445f, 0.130264163f, 0.152691245f, 0.17321825f, 0.191548586f, 0.207419574f, 0.220606625f, 0.230927289f, 0.238244355f, 0.24246794f, 0.243557394f, 0.241521597f, 0.236419201f, 0.228357375f, 0.217490315f, 0.204016268f, 0.0875378847f, 0.168837845f, 0.14886713f, 0.127460897f, 0.104976535f, 0.081786871f, 0.0582738519f, 0.034822166f, 0.0118126273f, -0.0103837848f, -0.0314127207f, -0.0509418249f, -0.0686667562f, -0.0843158364f, -0.0976548195f, -0.108490705f, -0.116674781f, -0.122105122f, -0.124728143f, -0.124539435f, -0.121583402f, -0.115952909f, -0.107787013f, -0.0972685814f, -0.0846212506f, -0.0701052547f, -0.0540126562f, -0.0366627574f}},
};

// Builds the filter through the factory, with a leading 0 for the bypass. The given values
// therefore land at parameter indexes 1 (frequency), 2 (q) and 3 (gain), which are the indexes the
// tests later hand to SetParam.
std::shared_ptr<AudioEffect> MakeFilter(int32_t kind, const std::vector<double>& params, DeviceFormat format = k48k) {
    std::vector<double> values{0.0};
    values.insert(values.end(), params.begin(), params.end());
    return Audio_MakeEffect(kind, values, format);
}

// Works on its own copy of the block but on the caller's effect. A second call therefore starts
// from the filter state the first one left, which several tests rely on when they keep a reference
// filter in step.
std::vector<float> Processed(AudioEffect& e, std::vector<float> block, int32_t channels = 1) {
    e.Process(block.data(), channels, static_cast<int32_t>(block.size()) / channels);
    return block;
}

// Process overwrites its block, so each run needs a fresh copy of the constant input.
std::vector<float> Input() { return std::vector<float>(std::begin(kInput), std::end(kInput)); }

}  // namespace

TEST(EffectFilters, MatchSoxOnTheSameInput) {
    for (const SoxCase& c : kSoxCases) {
        auto f = MakeFilter(c.kind, c.params);
        ASSERT_TRUE(f);
        // The whole block at once and the same block in uneven pieces give the same response.
        std::vector<float> whole = Processed(*f, Input());
        // The first filter's state has already moved 48 samples on, so the split run needs a
        // filter of its own that starts from silence.
        auto g = MakeFilter(c.kind, c.params);
        std::vector<float> pieces = Input();
        // The pieces of 7 and 41 samples make up the 48. State lost or reset at the border would
        // change the output from sample 7 on.
        g->Process(pieces.data(), 1, 7);
        g->Process(pieces.data() + 7, 1, 41);
        for (size_t i = 0; i < whole.size(); ++i) {
            // The match with sox allows for rounding between two implementations. The split run
            // goes through the same arithmetic as the whole one and has to be bit for bit equal.
            EXPECT_NEAR(whole[i], c.expected[i], 2e-6) << "kind " << c.kind << " sample " << i;
            EXPECT_EQ(pieces[i], whole[i]) << "kind " << c.kind << " sample " << i;
        }
    }
}

// A linear gain of 1 is 0 dB. The numerator of the transfer function then equals its denominator
// (b0 = 1, b1 = a1, b2 = a2), so the filter cancels itself out whatever the frequency and q.
TEST(EffectFilters, FlatPeakAndShelvesPassTheSignal) {
    for (int32_t kind : {AudioEffectKind_PeakEQ, AudioEffectKind_HiShelf, AudioEffectKind_LoShelf}) {
        auto f = std::static_pointer_cast<BiquadFilterEffect>(MakeFilter(kind, {800, 3, 1}));
        const BiquadCoefficients::Set k = f->Coefficients();
        EXPECT_NEAR(k.b0, 1.0, 1e-12) << kind;
        EXPECT_NEAR(k.b1, k.a1, 1e-12) << kind;
        EXPECT_NEAR(k.b2, k.a2, 1e-12) << kind;
        std::vector<float> out = Processed(*f, Input());
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], kInput[i], 1e-6) << kind << " " << i;
    }
}

// The upper limit is the smaller of 20000 Hz and half the device rate, the lower limit 10 Hz.
// 30000 Hz becomes 20000 at a rate of 48000 but 11025 at 22050. At a rate of 0 the lower limit
// wins over the half rate of 0, and a frequency that is not a number also ends at 10.
TEST(EffectFilters, FrequencyIsLimitedByHalfTheDeviceRate) {
    struct Case {
        int32_t rate;
        double asked, stored;
    } cases[] = {
        {48000, 30000, 20000}, {22050, 30000, 11025}, {48000, 5, 10}, {0, 1500, 10},
        {48000, std::numeric_limits<double>::quiet_NaN(), 10}, {32000, 30000, 16000},
    };
    for (const Case& c : cases) {
        auto f = std::static_pointer_cast<BiquadFilterEffect>(MakeFilter(AudioEffectKind_LPF2, {c.asked, 1}, {c.rate, 2}));
        EXPECT_EQ(f->Frequency(), c.stored) << c.rate << " " << c.asked;
        // Moving to another frequency first makes the next call do the limiting itself; otherwise
        // the value stored at construction could satisfy the check.
        f->SetParam(1, 1000);
        f->SetParam(1, c.asked);
        EXPECT_EQ(f->Frequency(), c.stored) << c.rate << " " << c.asked;
    }
    // Without a device the filter passes the signal instead of designing for a rate of 0.
    auto silent = MakeFilter(AudioEffectKind_HPF2, {1500, 1}, {0, 0});
    std::vector<float> out = Processed(*silent, Input());
    // The comparison is exact: the samples have to pass through unaltered, not merely filtered
    // with little effect.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], kInput[i]);
}

TEST(EffectFilters, DeviceChangeClampsAgainAndKeepsTheClampedValue) {
    auto f = std::static_pointer_cast<BiquadFilterEffect>(MakeFilter(AudioEffectKind_LPF2, {10000, 1}));
    // Half of 16000 is 8000, so the 10000 Hz asked for is cut down. The cut value replaces the
    // request, which is why the return to 48000 below still reads 8000.
    f->OnDeviceChange({16000, 2});
    EXPECT_EQ(f->Frequency(), 8000);
    EXPECT_EQ(f->SampleRate(), 16000);
    f->OnDeviceChange({48000, 2});
    EXPECT_EQ(f->Frequency(), 8000);
    // Designed at half the rate it stays bounded.
    auto g = MakeFilter(AudioEffectKind_LPF2, {20000, 1}, {16000, 2});
    std::vector<float> noise(4000);
    // A repeatable noise: 7919 shares no factor with 200, so every 200 samples run through all 200
    // levels from -1 to 0.99 in scattered order.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = (i * 7919 % 200) / 100.0f - 1.0f;
    // An unstable filter would grow past this bound within 4000 samples. A result that is not a
    // number fails too, since comparisons with it are false.
    for (float v : Processed(*g, noise)) ASSERT_LT(std::fabs(v), 10.0f);
}

TEST(EffectFilters, BypassLeavesTheBlockButTheStateFollows) {
    auto straight = MakeFilter(AudioEffectKind_HPF2, {1500, 1.5});
    // The reference runs without a break over all 48 samples, so its samples from 20 on carry the
    // history of the first 20.
    std::vector<float> reference = Processed(*straight, Input());

    auto f = MakeFilter(AudioEffectKind_HPF2, {1500, 1.5});
    f->SetParam(0, 1);
    std::vector<float> block = Input();
    // While bypassed the block must come back untouched, yet the filter still has to take in these
    // 20 samples.
    f->Process(block.data(), 1, 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(block[i], kInput[i]);
    f->SetParam(0, 0);
    f->Process(block.data() + 20, 1, 28);
    // Exact equality holds only if the state followed during the bypass. A frozen state would
    // enter sample 20 as if nothing had been played, which is heard as a click.
    for (int i = 20; i < 48; ++i) EXPECT_EQ(block[i], reference[i]) << i;
}

// The value is limited to the range 0 to 1 first and compared with 0 afterwards: 0.4 stays 0.4 and
// turns the bypass on, -3 becomes 0 and turns it off, 7 becomes 1.
TEST(EffectFilters, BypassParameterIsAnyNonZeroAfterClamping) {
    auto f = MakeFilter(AudioEffectKind_LPF2, {500, 1});
    struct Case {
        double value;
        bool bypass;
    } cases[] = {{0.4, true}, {std::numeric_limits<double>::quiet_NaN(), false}, {-3, false}, {7, true}, {0, false}};
    for (const Case& c : cases) {
        f->SetParam(0, c.value);
        EXPECT_EQ(f->Bypassed(), c.bypass) << c.value;
    }
    // An index the kind does not have changes nothing.
    f->SetParam(3, 5);
    f->SetParam(-1, 5);
    EXPECT_EQ(std::static_pointer_cast<BiquadFilterEffect>(f)->Gain(), 1.0);
}

TEST(EffectFilters, SixChannelsKeepSixStatesAndTheRestUntouched) {
    auto mono = MakeFilter(AudioEffectKind_PeakEQ, {1500, 1, 4});
    std::vector<float> reference = Processed(*mono, Input());
    auto f = MakeFilter(AudioEffectKind_PeakEQ, {1500, 1, 4});
    std::vector<float> block(48 * 6, 0.0f);
    // Only channels 2 and 5 get the signal. Each must match the mono run exactly, and a silent
    // channel must stay at 0, so no state may leak from one channel into another.
    for (int i = 0; i < 48; ++i) block[i * 6 + 2] = block[i * 6 + 5] = kInput[i];
    f->Process(block.data(), 6, 48);
    for (int i = 0; i < 48; ++i) {
        EXPECT_EQ(block[i * 6 + 2], reference[i]);
        EXPECT_EQ(block[i * 6 + 5], reference[i]);
        EXPECT_EQ(block[i * 6 + 0], 0.0f);
    }
    // Channels 6 and 7 start from silence when an eight-channel block comes later.
    std::vector<float> wide(48 * 8, 0.0f);
    // Channel 7 was not in the six-channel block. It matches the mono reference from the first
    // sample only if its state is still at rest, although the same filter has already run 48
    // frames.
    for (int i = 0; i < 48; ++i) wide[i * 8 + 7] = kInput[i];
    f->Process(wide.data(), 8, 48);
    for (int i = 0; i < 48; ++i) EXPECT_EQ(wide[i * 8 + 7], reference[i]);
}

// Two loose filters, low and high, act as the reference, and two more with the same settings sit
// in the EQ. Each block the EQ takes must also go through the reference pair once, or their states
// part and the exact comparisons fail.
TEST(EffectEQ, BandsRunInSlotOrderAndBypassRestoresTheDryBlock) {
    const std::vector<std::vector<double>> bands = {{200, 1, 2}, {3000, 2, 0.5}};
    std::vector<std::shared_ptr<AudioEffect>> chain, held;
    auto eq = std::static_pointer_cast<EQEffect>(Audio_MakeEffect(AudioEffectKind_EQ, {}, k48k));
    // Empty, the EQ leaves the block alone.
    EXPECT_EQ(Processed(*eq, Input()), Input());

    // Long blocks (past the dry copy's size) against the same filters run by hand.
    std::vector<float> signal(1000);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = kInput[i % 48];
    auto low = MakeFilter(AudioEffectKind_LoShelf, bands[0]), high = MakeFilter(AudioEffectKind_HiShelf, bands[1]);
    std::vector<float> expected = Processed(*high, Processed(*low, signal));
    auto b0 = MakeFilter(AudioEffectKind_LoShelf, bands[0]), b1 = MakeFilter(AudioEffectKind_HiShelf, bands[1]);
    // The higher slot is filled first on purpose: the low shelf in slot 2 must still run before
    // the high shelf in slot 5. In exact arithmetic the order of two linear filters would not
    // matter, but their float rounding differs, so the exact comparison can tell the orders apart.
    eq->SetBand(5, b1);
    eq->SetBand(2, b0);
    EXPECT_EQ(Processed(*eq, signal), expected);

    // Bypassed, the dry block comes out while the bands go on; back on, it continues seamlessly.
    Processed(*high, Processed(*low, signal));  // the reference filters take the block the bands take
    eq->SetParam(0, 1);
    EXPECT_EQ(Processed(*eq, signal), signal);
    eq->SetParam(0, 0);
    std::vector<float> after = Processed(*high, Processed(*low, signal));
    // This is the third block for both pairs. It matches only if the bands also processed the
    // second one, whose output the bypass threw away.
    EXPECT_EQ(Processed(*eq, signal), after);

    // A band that is gone is skipped; the EQ does not keep it alive.
    std::weak_ptr<AudioEffect> watch = b1;
    b1.reset();
    EXPECT_TRUE(watch.expired());
    // Only the low reference runs on. It has seen the same three blocks as the band in slot 2, so
    // its fourth output must equal that of the EQ.
    std::vector<float> onlyLow = Processed(*low, signal);
    EXPECT_EQ(Processed(*eq, signal), onlyLow);
}

// One thread publishes two sets in turn while the other keeps reading. A read that mixes fields of
// two sets would give a filter nobody designed, possibly an unstable one.
TEST(EffectFilters, CoefficientsAreReadAsOneSetWhileTheGameThreadWrites) {
    BiquadCoefficients shared;
    // The sets differ in every field, so a mixture such as 1, 2, -3, -4, -5 matches neither of
    // them.
    const BiquadCoefficients::Set a{1, 2, 3, 4, 5}, b{-1, -2, -3, -4, -5};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200000; ++i) shared.Publish(i % 2 ? a : b);
        done = true;
    });
    int torn = 0;
    while (!done) {
        const BiquadCoefficients::Set s = shared.Read();
        const bool isA = s.b0 == 1 && s.b1 == 2 && s.b2 == 3 && s.a1 == 4 && s.a2 == 5;
        const bool isB = s.b0 == -1 && s.b1 == -2 && s.b2 == -3 && s.a1 == -4 && s.a2 == -5;
        // The reader may come before the first Publish and then sees the default set, which passes
        // the signal through.
        const bool isStart = s.b0 == 1 && s.b1 == 0 && s.b2 == 0 && s.a1 == 0 && s.a2 == 0;
        torn += !(isA || isB || isStart);
    }
    // The thread uses locals of this test by reference, and destroying a thread that is still
    // joinable ends the program, so the join has to come first.
    writer.join();
    EXPECT_EQ(torn, 0);
}

// The device thread runs 400 stereo blocks while this thread keeps swapping bands, moving their
// parameters and toggling the bypass. No particular output can be expected with such timing, so
// the test only asks that each sample stays finite.
TEST(EffectEQ, BandsAndParametersChangeWhileTheDeviceThreadProcesses) {
    auto eq = std::static_pointer_cast<EQEffect>(Audio_MakeEffect(AudioEffectKind_EQ, {}, k48k));
    std::vector<std::shared_ptr<AudioEffect>> bands;
    // The EQ does not own its bands, so this vector keeps them alive even while their slot is
    // empty.
    for (int b = 0; b < EQEffect::kBands; ++b) bands.push_back(MakeFilter(AudioEffectKind_PeakEQ, {1000, 2, 2}));
    std::atomic<bool> done{false};
    // A plain int is enough: only the device thread writes it, and this thread reads it after the
    // join.
    int nonFinite = 0;
    std::thread device([&] {
        std::vector<float> block(2 * 512);
        for (int i = 0; i < 400; ++i) {
            // Process works in place, so the block is refilled each time; otherwise the gain of
            // the bands would build up from round to round.
            for (size_t k = 0; k < block.size(); ++k) block[k] = kInput[k % 48];
            eq->Process(block.data(), 2, 512);
            for (float v : block) nonFinite += !std::isfinite(v);
        }
        done = true;
    });
    for (int i = 0; !done; ++i) {
        const int b = i % EQEffect::kBands;
        // Each third step empties the slot and the others fill it. The parameter calls below also
        // reach a band that has just been taken out.
        eq->SetBand(b, i % 3 ? bands[b] : nullptr);
        // Frequencies run from 200 to 4199 Hz and gains through 0.5, 1, 1.5 and 2, so nearly every
        // step makes the filter publish new coefficients during processing.
        bands[b]->SetParam(1, 200 + i % 4000);
        bands[b]->SetParam(3, 0.5 + (i % 4) * 0.5);
        eq->SetParam(0, i % 2);
    }
    device.join();
    EXPECT_EQ(nonFinite, 0);
}
