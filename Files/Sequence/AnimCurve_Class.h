// Animation curves: a curve holds channels, a channel holds points, and each channel keeps a
// list of (x, y) samples built from its points by its interpolation (linear, centripetal
// Catmull-Rom or cubic Bezier). Evaluating a position searches the samples, never the points;
// the samples are rebuilt only when a setting or a point changed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Files/Sequence/Sequence_Object.h"

class CurvePoint : public SequenceObject {
public:
    CurvePoint();
    ~CurvePoint() override;

    float posx = 0;
    float value = 0;
    // Offsets of the Bezier handles from the point; only the curve loader sets them.
    float inHandleX = 0, inHandleY = 0;
    float outHandleX = 0, outHandleY = 0;
};

enum AnimCurveType : int32_t {
    ANIMCURVE_LINEAR = 0,
    ANIMCURVE_CATMULL_ROM = 1,
    ANIMCURVE_BEZIER = 2,
};

struct CurveSample {
    float x;
    float y;
};

// The value at X (in [0, 1]) of M >= 2 samples in ascending x: the straight line between the last
// sample before the final one whose x is not above X (the first when none is) and the sample
// after it. Over longer rows the search is branch-free: positions that jump about cost no
// mispredicted branches.
inline float CurveSamples_Interpolate(const CurveSample* s, size_t m, float x) {
    const CurveSample* base = s + 1;
    size_t n = m - 2;  // the candidates s[1] .. s[m - 2]
    if (n < 256) {
        // A few levels: the branches are guessed ahead, which beats waiting on each load.
        base = std::upper_bound(base, base + n, x, [](float v, const CurveSample& c) { return v < c.x; });
    } else {
        while (n > 1) {
            const size_t half = n / 2;
            base = base[half].x <= x ? base + half : base;
            n -= half;
        }
        base += base->x <= x ? 1 : 0;
    }
    const CurveSample& a = base[-1];
    const CurveSample& b = base[0];
    if (a.x == b.x) return a.y;
    return a.y + (x - a.x) / (b.x - a.x) * (b.y - a.y);
}

// The most samples one channel is made of (32 MiB of them); a channel of a few points at the
// default 16 iterations has a few dozen. Settings that would make more are refused where game
// code or a game file gives them.
constexpr int64_t kAnimCurveMostSamples = int64_t{1} << 22;
// The samples that a channel of that type, iterations and point count is made of; above
// kAnimCurveMostSamples, any larger number.
int64_t AnimCurve_SampleCount(int32_t type, int32_t iterations, size_t pointCount);

class AnimationCurveChannel : public SequenceObject {
public:
    AnimationCurveChannel();
    ~AnimationCurveChannel() override;
    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    void Recompute() override;

    // Whether the samples must be built again: none yet, or a point changed since.
    bool NeedsResample();
    void Resample();
    // The channel's value at X, clamped to [0, 1]. With a single sample its y; with none the
    // value of its one point, or 0. Inline: a game may evaluate curves for every instance.
    float Evaluate(double x);
    // Builds the samples when stale and takes a fresh stamp for the rebuild.
    void EnsureSamples();
    // Replaces the name with a copy of TEXT (may be null).
    void SetName(const char* text);
    // Replaces the points; the samples are emptied and the channel changes.
    void SetPoints(std::vector<CurvePoint*> newPoints);
    void SetType(int32_t newType);
    void SetIterations(int32_t newIterations);

    char* name = nullptr;
    int32_t type = ANIMCURVE_LINEAR;  // any value but 1 and 2 samples as linear
    int32_t iterations = 16;          // samples per segment (Catmull-Rom), half of them (Bezier)
    std::vector<CurvePoint*> points;  // expected in ascending posx; nothing sorts them
    std::vector<CurveSample> samples;
    bool samplesSorted = true;  // every sample's x is at least the one before's

private:
    void SampleCatmullRom();
    void SampleBezier();
    float EvaluateFew() const;
    // Evaluate's other path: the samples brought up to date first, then any count and order.
    float EvaluateChecked(float x);

    // The stamp of the last check that found at least two samples in order (0: none did). While
    // no stamp has been taken since, nothing has changed them.
    SequenceStamp readyStamp = 0;
};

inline float AnimationCurveChannel::Evaluate(double position) {
    float x = static_cast<float>(position);
    if (x < 0.0f) x = 0.0f;
    if (x > 1.0f) x = 1.0f;
    // Nothing changed anywhere since the samples were last checked, and they are in order: the
    // common case, kept small enough to be inlined where curves are evaluated in bulk.
    if (readyStamp < SequenceChangeCounter) [[unlikely]]
        return EvaluateChecked(x);
    return CurveSamples_Interpolate(samples.data(), samples.size(), x);
}

class AnimationCurve : public SequenceObject {
public:
    AnimationCurve();
    ~AnimationCurve() override;
    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    void Free(bool keepMap) override;
    void ReleaseWeakRefs() override;
    void Recompute() override;

    void SetName(const char* text);
    void SetChannels(std::vector<AnimationCurveChannel*> newChannels);
    // Appends the samples of channel CHANNEL, each as (offset + scaleX * x, scaleY * y), through
    // ADD (the parameter track's row). CHANNEL must be below the channel count.
    template <class Add>
    void AppendChannelSamples(int32_t channel, float offset, float scaleX, float scaleY, Add&& add) {
        AnimationCurveChannel* c = channels[static_cast<size_t>(channel)];
        if (c == nullptr) return;
        c->EnsureSamples();
        for (const CurveSample& s : c->samples) add(offset + scaleX * s.x, scaleY * s.y);
    }

    int32_t index = -1;  // slot in the curve table; -1 outside it
    char* name = nullptr;
    std::vector<AnimationCurveChannel*> channels;  // an entry may be null
    bool loadedFromData = false;
};

// The struct classes of the three (their prototypes and accessors).
void CurvePoint_InitStruct(CurvePoint* point);
void AnimationCurveChannel_InitStruct(AnimationCurveChannel* channel);
void AnimationCurve_InitStruct(AnimationCurve* curve);
