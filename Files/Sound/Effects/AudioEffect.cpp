/*
 * Holds the parameter tables of the effect kinds, the clamping built on them, and the two
 * smoothers that carry parameter values from the game thread to the device thread. A smoother's
 * setter only stores atomics; BeginBlock, called once per block on the device thread, takes them
 * up into plain fields that the per-frame Step then uses. Init writes those plain fields directly,
 * so it must not run while the effect is being processed.
 */
#include "Files/Sound/Effects/AudioEffect.h"

#include <cfloat>
#include <cmath>

#include "Files/Base/RealToInt.h"


namespace {

constexpr double kMaxDouble = DBL_MAX;

// Times in seconds, frequencies in Hz, gains linear amplitude factors.
#define MB_BYPASS {"bypass", 0, 1, 0, 1}
// Each entry reads name, minimum, maximum, default, whole-number flag: "factor" runs from 1 to
// 100, starts at 20 and takes whole numbers. An entry's position is its parameter index, so
// reordering changes what callers set.
constexpr EffectParamDesc kBitcrusher[] = {
    MB_BYPASS, {"gain", 0, kMaxDouble, 1, 0}, {"factor", 1, 100, 20, 1}, {"resolution", 2, 16, 8, 1}, {"mix", 0, 1, 0.8, 0}};
constexpr EffectParamDesc kDelay[] = {MB_BYPASS, {"time", 0, 5, 0.2, 0}, {"feedback", 0, 1, 0.5, 0}, {"mix", 0, 1, 0.35, 0}};
constexpr EffectParamDesc kGain[] = {MB_BYPASS, {"gain", 0, kMaxDouble, 0.5, 0}};
constexpr EffectParamDesc kHPF2[] = {MB_BYPASS, {"cutoff", 10, 20000, 1500, 0}, {"q", 1, 100, 1.5, 0}};
constexpr EffectParamDesc kLPF2[] = {MB_BYPASS, {"cutoff", 10, 20000, 500, 0}, {"q", 1, 100, 1.5, 0}};
constexpr EffectParamDesc kReverb1[] = {MB_BYPASS, {"size", 0, 1, 0.7, 0}, {"damp", 0, 1, 0.1, 0}, {"mix", 0, 1, 0.35, 0}};
constexpr EffectParamDesc kTremolo[] = {
    MB_BYPASS, {"rate", 0, 20, 5, 0}, {"intensity", 0, 1, 1, 0}, {"offset", 0, 1, 0, 0}, {"shape", 0, 4, 0, 1}};
constexpr EffectParamDesc kPeakEQ[] = {MB_BYPASS, {"freq", 10, 20000, 1500, 0}, {"q", 1, 100, 1, 0}, {"gain", 1e-6, kMaxDouble, 0.01, 0}};
constexpr EffectParamDesc kHiShelf[] = {MB_BYPASS, {"freq", 10, 20000, 5000, 0}, {"q", 1, 100, 1, 0}, {"gain", 1e-6, kMaxDouble, 0.01, 0}};
constexpr EffectParamDesc kLoShelf[] = {MB_BYPASS, {"freq", 10, 20000, 500, 0}, {"q", 1, 100, 1, 0}, {"gain", 1e-6, kMaxDouble, 0.01, 0}};
constexpr EffectParamDesc kEQ[] = {MB_BYPASS};
constexpr EffectParamDesc kCompressor[] = {MB_BYPASS,
                                           {"ingain", 0, kMaxDouble, 1, 0},
                                           {"threshold", 0.001, 1, 0.125, 0},
                                           {"ratio", 1, kMaxDouble, 4, 0},
                                           {"attack", 0.001, 0.1, 0.05, 0},
                                           {"release", 0.01, 1, 0.25, 0},
                                           {"outgain", 0, kMaxDouble, 1, 0}};
#undef MB_BYPASS

// Takes the count from the array itself, so a table and its length cannot drift apart.
template <size_t N>
constexpr EffectParamTable Table(const EffectParamDesc (&descs)[N]) {
    return {descs, static_cast<int32_t>(N)};
}

// Indexed by kind, so the order must match AudioEffectKind. A kind added to the enum without a
// table here would get an empty one, with count 0.
constexpr EffectParamTable kTables[AudioEffectKind_Count] = {
    Table(kBitcrusher), Table(kDelay),  Table(kGain),    Table(kHPF2),    Table(kLPF2), Table(kReverb1),
    Table(kTremolo),    Table(kPeakEQ), Table(kHiShelf), Table(kLoShelf), Table(kEQ),   Table(kCompressor)};

// Ids are never reused, not even across engine restarts, so the counter belongs to the process.
std::atomic<uint32_t> g_nextEffectId{0};

}  // namespace

EffectParamTable AudioEffect_Params(int32_t kind) {
    if (kind < 0 || kind >= AudioEffectKind_Count) return {};
    return kTables[kind];
}

double AudioEffect_Clamp(double x, double min, double max) {
    // Written so that NaN fails both comparisons and lands on min.
    double v = x > max ? max : x;
    return v > min ? v : min;
}

double AudioEffect_Clamp(double x, const EffectParamDesc& desc) { return AudioEffect_Clamp(x, desc.min, desc.max); }

// Amplitude decibels: 20 dB gives 10 and -20 dB gives 0.1.
double Audio_DbToLinear(double db) { return std::pow(10.0, db / 20.0); }
// An input of 0 gives minus infinity and a negative one NaN, so callers keep x above 0 when they
// need a finite result.
double Audio_LinearToDb(double x) { return 20.0 * std::log10(x); }

int32_t AudioEffect_Truncate(double v) { return Real_ToIntSaturated<int32_t>(v); }

AudioEffect::AudioEffect(AudioEffectKind kind)
    : m_id(g_nextEffectId.fetch_add(1, std::memory_order_relaxed)), m_kind(kind) {}

void AudioEffect::SetParam(int32_t index, double value) {
    if (index == 0) SetBypass(value);
}

void AudioEffect::SetBypass(double value) {
    // Any value above 0 turns bypass on, even 0.3, while negative values and NaN clamp to 0 and
    // turn it off. A bus's own bypass differs: there -1 and NaN count as on.
    m_bypass.store(AudioEffect_Clamp(value, 0.0, 1.0) != 0.0, std::memory_order_relaxed);
}

const EffectParamDesc* AudioEffect::Desc(int32_t index) const {
    const EffectParamTable t = AudioEffect_Params(m_kind);
    return index >= 0 && index < t.count ? &t.descs[index] : nullptr;
}

double AudioEffect::Initial(std::span<const double> values, int32_t index) const {
    const EffectParamDesc* d = Desc(index);
    if (!d) return 0.0;
    // For a delay made with the values {0, 2}, the time is 2, while feedback and mix fall back to
    // 0.5 and 0.35.
    const double v = index < static_cast<int32_t>(values.size()) ? values[index] : d->def;
    return AudioEffect_Clamp(v, *d);
}

// k = pi / 120 as a single-precision constant.
const double SmoothedParam::kA = std::exp(-static_cast<double>(0.02617993950843811f));
// Must stay below kA, as statics in one file are initialised in the order of their definitions. kA
// is about 0.974 and kB about 0.026, so 120 steps leave about 4% of the distance to the target.
const double SmoothedParam::kB = 1.0 - SmoothedParam::kA;

void SmoothedParam::Init(double v) {
    m_target.store(v, std::memory_order_relaxed);
    m_blockTarget = v;
    m_current = v;
}

void SmoothedParam::Jump(double v) {
    m_target.store(v, std::memory_order_relaxed);
    // Release order, set after the target: a device thread that sees the flag through its acquire
    // also sees the value to jump to.
    m_jump.store(true, std::memory_order_release);
}

void SmoothedParam::BeginBlock() {
    // The plain load comes first so that a block without a jump is spared the costlier exchange.
    // The exchange clears the flag, so one jump is taken once.
    if (m_jump.load(std::memory_order_relaxed) && m_jump.exchange(false, std::memory_order_acquire))
        m_current = m_target.load(std::memory_order_relaxed);
    m_blockTarget = m_target.load(std::memory_order_relaxed);
}

void RampedParam::Init(double v) {
    m_requested.store(v, std::memory_order_relaxed);
    m_target = m_current = v;
    m_step = 0.0;
    m_framesLeft = 0;
}

void RampedParam::Set(double v) {
    m_requested.store(v, std::memory_order_relaxed);
    // A counter, not a comparison of values, marks a new request, so setting the same value again
    // also starts a ramp. Several requests between two blocks become one ramp to the latest value.
    m_requests.fetch_add(1, std::memory_order_release);
}

void RampedParam::BeginBlock() {
    const uint32_t requests = m_requests.load(std::memory_order_acquire);
    if (requests == m_seen) return;
    m_seen = requests;
    m_target = m_requested.load(std::memory_order_relaxed);
    m_framesLeft = kLength;
    // Going from 0 to 0.72 gives a step of 0.001. A request in mid-ramp starts from the value
    // reached so far and again takes the full 720 frames. The Step after the last one sets the
    // exact target, which removes the rounding error that the additions built up.
    m_step = (m_target - m_current) / kLength;
}
