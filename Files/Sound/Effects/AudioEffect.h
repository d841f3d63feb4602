// The base of the engine's effects: the kinds, their parameter tables, the clamp every setter
// uses, and the two parameter smoothers. Effects run on the device thread inside a mix pass while
// the game thread sets their parameters, so every value that crosses is an atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

// The output device an effect is built for; both 0 without a device.
struct DeviceFormat {
    int32_t sampleRate = 0;
    int32_t channels = 0;
};

class DeviceDependent {
public:
    virtual void OnDeviceChange(const DeviceFormat& format) = 0;

protected:
    ~DeviceDependent() = default;
};

enum AudioEffectKind : int32_t {
    AudioEffectKind_Bitcrusher = 0,
    AudioEffectKind_Delay = 1,
    AudioEffectKind_Gain = 2,
    AudioEffectKind_HPF2 = 3,
    AudioEffectKind_LPF2 = 4,
    AudioEffectKind_Reverb1 = 5,
    AudioEffectKind_Tremolo = 6,
    AudioEffectKind_PeakEQ = 7,
    AudioEffectKind_HiShelf = 8,
    AudioEffectKind_LoShelf = 9,
    AudioEffectKind_EQ = 10,
    AudioEffectKind_Compressor = 11,
    AudioEffectKind_Count = 12,
};

struct EffectParamDesc {
    const char* name;
    double min;
    double max;
    double def;
    int64_t integer;  // 1: the parameter takes whole numbers
};

struct EffectParamTable {
    const EffectParamDesc* descs = nullptr;
    int32_t count = 0;  // 0 for a kind that does not exist
};

// The descriptors of one kind in parameter-index order (index 0 is "bypass" in every kind).
EffectParamTable AudioEffect_Params(int32_t kind);

// Limits x to [min, max]; NaN becomes min.
double AudioEffect_Clamp(double x, double min, double max);
double AudioEffect_Clamp(double x, const EffectParamDesc& desc);

double Audio_DbToLinear(double db);
double Audio_LinearToDb(double x);

class AudioEffect : public DeviceDependent {
public:
    static constexpr int32_t kMaxChannels = 8;

    explicit AudioEffect(AudioEffectKind kind);
    virtual ~AudioEffect() = default;
    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    void OnDeviceChange(const DeviceFormat&) override {}
    // Changes frames x channels interleaved samples in place.
    virtual void Process(float* samples, int32_t channels, int32_t frames) = 0;
    // Index 0 is bypass; an index the kind does not have is ignored. The value is clamped to the
    // kind's descriptor first.
    virtual void SetParam(int32_t index, double value);

    void SetBypass(double value);
    bool Bypassed() const { return m_bypass.load(std::memory_order_relaxed); }
    uint32_t Id() const { return m_id; }
    AudioEffectKind Kind() const { return m_kind; }

protected:
    // The descriptor of index for this kind, or null.
    const EffectParamDesc* Desc(int32_t index) const;
    // Initial value of index from a constructor's values: the descriptor default when the
    // array is too short, clamped to the descriptor's range.
    double Initial(std::span<const double> values, int32_t index) const;

private:
    uint32_t m_id;
    AudioEffectKind m_kind;
    std::atomic<bool> m_bypass{false};
};

// A value that follows its target by a one-pole step per frame, at a fixed rate that does not
// follow the device.
class SmoothedParam {
public:
    static const double kA;
    static const double kB;

    void Init(double v);
    // Game thread: the value glides towards v.
    void SetTarget(double v) { m_target.store(v, std::memory_order_relaxed); }
    // Game thread: the value takes v from the next frame on, without gliding.
    void Jump(double v);
    double Target() const { return m_target.load(std::memory_order_relaxed); }

    // Device thread, once per block: takes up a jump and the target that holds for the block.
    void BeginBlock();
    // Device thread, once per frame.
    double Step() {
        m_current = kA * m_current + kB * m_blockTarget;
        return m_current;
    }
    double Current() const { return m_current; }
    // True when Step would return the current value again for the rest of the block.
    bool Settled() const { return m_current == m_blockTarget && kA * m_current + kB * m_blockTarget == m_current; }

private:
    std::atomic<double> m_target{0.0};
    std::atomic<bool> m_jump{false};
    double m_blockTarget = 0.0;
    double m_current = 0.0;
};

// A value that moves to its target in a straight line over 720 frames. The game thread only
// posts a new target; the device thread starts the ramp from wherever the value stands when it
// next processes a block.
class RampedParam {
public:
    static constexpr int32_t kLength = 720;

    void Init(double v);
    void Set(double v);  // game thread
    double Requested() const { return m_requested.load(std::memory_order_relaxed); }

    void BeginBlock();  // device thread
    double Step() {
        if (m_framesLeft <= 0) {
            m_current = m_target;
            m_step = 0.0;
            m_framesLeft = 0;
        } else {
            --m_framesLeft;
            m_current += m_step;
        }
        return m_current;
    }
    double Current() const { return m_current; }

private:
    std::atomic<double> m_requested{0.0};
    std::atomic<uint32_t> m_requests{0};
    uint32_t m_seen = 0;
    double m_target = 0.0;
    double m_current = 0.0;
    double m_step = 0.0;
    int32_t m_framesLeft = 0;
};

// A truncation of a clamped parameter to a whole number that never overflows.
int32_t AudioEffect_Truncate(double v);
