/*
 * Turns the points of a channel into a list of samples and answers evaluations from that list.
 * Change stamps tie the parts together: an edited point takes a newer stamp, the channel notices
 * it at its next check and rebuilds, and a curve picks up changes from its channels. The channel
 * setters empty the samples and take a stamp, which leaves the rebuild to the next evaluation.
 * EvaluateChecked has to bring the samples up to date before it looks at their count or order.
 */
#include "Files/Sequence/AnimCurve_Class.h"

#include <algorithm>
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Sequence/Sequence_Property.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Platform/MemoryManager.h"

namespace {

struct Pair {
    float x, y;
};

// Shared by every Catmull-Rom sampling: sampling runs on the main thread only.
std::vector<Pair> s_catmullRomScratch;

// The knot step of the centripetal parameterisation: the distance raised to the power 0.5.
double KnotStep(const Pair& a, const Pair& b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    double d = static_cast<float>(dx * dx + dy * dy);
    // Coinciding points would give a step of 0 and with it a division by zero in SampleCatmullRom;
    // this floor makes the step 0.1. Points 3 apart in x and 4 in y have d = 25 and a step of
    // about 2.24, the root of their distance 5.
    if (d == 0) d = 0.0001;
    return std::sqrt(std::sqrt(d));
}

// (wa * a + wb * b), rounded to single precision.
Pair Blend(double wa, const Pair& a, double wb, const Pair& b) {
    return Pair{static_cast<float>(wa * a.x + wb * b.x), static_cast<float>(wa * a.y + wb * b.y)};
}

}  // namespace

// ---- CurvePoint ----

CurvePoint::CurvePoint() : SequenceObject(OBJECT_KIND_ANIMCURVE_POINT) { CurvePoint_InitStruct(this); }

CurvePoint::~CurvePoint() = default;

// ---- AnimationCurveChannel ----

AnimationCurveChannel::AnimationCurveChannel() : SequenceObject(OBJECT_KIND_ANIMCURVE_CHANNEL) {
    AnimationCurveChannel_InitStruct(this);
}

AnimationCurveChannel::~AnimationCurveChannel() { MemoryManager::Free(name); }

bool AnimationCurveChannel::Mark(uint32_t* liveBits, int liveBitCount) {
    // When the base class answers false, the points are not queued either.
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    for (CurvePoint* p : points)
        if (p != nullptr) GC_QueueForMark(p, false);
    return true;
}

void AnimationCurveChannel::Recompute() {
    for (CurvePoint* p : points) {
        // The first changed point is enough, since one Resample reads all the points again.
        if (p != nullptr && p->RefreshIfStale(changeStamp)) {
            Resample();
            return;
        }
    }
}

bool AnimationCurveChannel::NeedsResample() {
    if (samples.empty()) return true;
    // No stamp was taken anywhere since the last check, so walking the points can be spared.
    if (refreshStamp >= SequenceChangeCounter) return false;
    // Recorded before the walk: once the loop has answered true, a second call at the same counter
    // answers false. A caller that gets true must therefore rebuild the samples itself.
    refreshStamp = SequenceChangeCounter;
    for (CurvePoint* p : points)
        if (p != nullptr && p->RefreshIfStale(changeStamp)) return true;
    return false;
}

int64_t AnimCurve_SampleCount(int32_t type, int32_t iterations, size_t pointCount) {
    if (type != ANIMCURVE_CATMULL_ROM && type != ANIMCURVE_BEZIER) return static_cast<int64_t>(pointCount);
    if (pointCount < 2) return 0;
    // Four points at 16 iterations make 3 * 16 + 1 = 49 Catmull-Rom samples or 3 * 32 + 1 = 97
    // Bezier ones. Negative iterations count as 0.
    const int64_t perSegment = int64_t{std::max(iterations, 0)} * (type == ANIMCURVE_BEZIER ? 2 : 1);
    const uint64_t segments = pointCount - 1;
    // Dividing the limit instead of multiplying the counts avoids overflow. At 32 samples per
    // segment the quotient is 131072; exactly that many segments get past this test, but the sum
    // below then gives 4194305, still one above the limit.
    if (perSegment > 0 && segments > static_cast<uint64_t>(kAnimCurveMostSamples / perSegment))
        return kAnimCurveMostSamples + 1;
    return static_cast<int64_t>(segments) * perSegment + 1;
}

void AnimationCurveChannel::Resample() {
    // Emptied first, so that each early return below leaves no samples behind rather than outdated
    // ones.
    samples.clear();
    // Every way of setting a channel refuses more; this guards the memory all the same.
    if (AnimCurve_SampleCount(type, iterations, points.size()) > kAnimCurveMostSamples) return;
    if (type == ANIMCURVE_CATMULL_ROM) {
        SampleCatmullRom();
    } else if (type == ANIMCURVE_BEZIER) {
        SampleBezier();
    } else {
        for (CurvePoint* p : points)
            if (p != nullptr) samples.push_back(CurveSample{p->posx, p->value});
    }
    // Lifts the channel's stamp to that of its newest point, so that the samples just built count
    // as no older than any point they came from.
    for (CurvePoint* p : points)
        if (p != nullptr && p->changeStamp > changeStamp) changeStamp = p->changeStamp;
    // Equal neighbouring x values still count as sorted. The flag decides whether EvaluateChecked
    // may use the fast search, which relies on ascending x.
    samplesSorted = std::is_sorted(samples.begin(), samples.end(),
                                   [](const CurveSample& a, const CurveSample& b) { return a.x < b.x; });
}

void AnimationCurveChannel::EnsureSamples() {
    if (!NeedsResample()) return;
    Resample();
    // The rebuild takes a stamp of its own, so that a point edited straight afterwards (which
    // takes the next value) is seen as newer than the samples.
    MarkChanged();
}

void AnimationCurveChannel::SampleBezier() {
    const size_t n = points.size();
    if (n < 2) {
        MainLogConsole.Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required");
        return;
    }
    // Doubling cannot overflow here: with at least one segment, the limit test in Resample has
    // already bounded the iterations.
    const int32_t steps = iterations > 0 ? 2 * iterations : 0;
    const float step = steps > 0 ? 1.0f / static_cast<float>(steps) : 0.0f;
    for (size_t i = 0; i + 1 < n; ++i) {
        const CurvePoint* a = points[i];
        const CurvePoint* b = points[i + 1];
        if (a == nullptr || b == nullptr) continue;
        const float p0x = a->posx, p0y = a->value;
        // With all handles at zero the inner control points fall onto the two ends, and the
        // segment becomes a straight line.
        const float p1x = p0x + a->outHandleX, p1y = p0y + a->outHandleY;
        const float p3x = b->posx, p3y = b->value;
        const float p2x = p3x + b->inHandleX, p2y = p3y + b->inHandleY;
        // Stops short of t = 1, because the next segment adds that point as its own t = 0; the
        // last point of the channel is added after the loop.
        for (int32_t j = 0; j < steps; ++j) {
            const float t = static_cast<float>(j) * step;
            const float u = 1.0f - t;
            const float w0 = u * u * u, w1 = 3.0f * u * u * t, w2 = 3.0f * u * t * t, w3 = t * t * t;
            samples.push_back(CurveSample{w0 * p0x + w1 * p1x + w2 * p2x + w3 * p3x,
                                          w0 * p0y + w1 * p1y + w2 * p2y + w3 * p3y});
        }
    }
    const CurvePoint* last = points[n - 1];
    if (last != nullptr) samples.push_back(CurveSample{last->posx, last->value});
}

void AnimationCurveChannel::SampleCatmullRom() {
    const size_t n = points.size();
    if (n < 2) {
        MainLogConsole.Output("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required");
        return;
    }
    // The spline runs on values normalised to their range, so that the knots weigh x and y alike.
    float lowest = 0, highest = 0;
    bool first = true;
    for (const CurvePoint* p : points) {
        if (p == nullptr) continue;
        if (first || p->value < lowest) lowest = p->value;
        if (first || p->value > highest) highest = p->value;
        first = false;
    }
    float range = highest - lowest;
    // A range of at least 1 keeps a flat curve from dividing by zero. Values from 0 to 4 are
    // scaled by 0.25, while values from 0.2 to 0.6 are merely shifted down by 0.2.
    if (!(range > 1.0f)) range = 1.0f;
    const float toUnit = 1.0f / range;
    std::vector<Pair>& q = s_catmullRomScratch;
    // The scratch list grows but does not shrink, so its size says nothing about n; entries past n
    // + 1 may be left from another channel.
    if (q.size() < n + 2) q.resize(n + 2);
    for (size_t i = 0; i < n; ++i) {
        const CurvePoint* p = points[i];
        q[i + 1] = p != nullptr ? Pair{p->posx, (p->value - lowest) * toUnit} : q[i];
    }
    // The end points are doubled to give the first and last segments four neighbours as well;
    // KnotStep's floor keeps the doubled knots apart.
    q[0] = q[1];
    q[n + 1] = q[n];
    const int32_t k = iterations;
    for (size_t i = 0; i + 1 < n; ++i) {
        const Pair& q0 = q[i];
        const Pair& q1 = q[i + 1];
        const Pair& q2 = q[i + 2];
        const Pair& q3 = q[i + 3];
        const double t0 = 0;
        const double t1 = t0 + KnotStep(q0, q1);
        const double t2 = t1 + KnotStep(q1, q2);
        const double t3 = t2 + KnotStep(q2, q3);
        float previousX = q1.x;
        for (int32_t j = 0; j < k; ++j) {
            // Runs from t1 up to just before t2. At j = 0 the blends below all reduce to q1, so
            // each segment starts exactly on its point.
            const double t = t1 + j * (t2 - t1) / k;
            const Pair a1 = Blend((t1 - t) / (t1 - t0), q0, (t - t0) / (t1 - t0), q1);
            const Pair a2 = Blend((t2 - t) / (t2 - t1), q1, (t - t1) / (t2 - t1), q2);
            const Pair a3 = Blend((t3 - t) / (t3 - t2), q2, (t - t2) / (t3 - t2), q3);
            const Pair b1 = Blend((t2 - t) / (t2 - t0), a1, (t - t0) / (t2 - t0), a2);
            const Pair b2 = Blend((t3 - t) / (t3 - t1), a2, (t - t1) / (t3 - t1), a3);
            const Pair c = Blend((t2 - t) / (t2 - t1), b1, (t - t1) / (t2 - t1), b2);
            // x must not run backwards, or the search over the samples would lose its order.
            float x = c.x;
            // Written as negated comparisons so that a NaN is replaced too. After 0.30, a computed
            // 0.29 becomes 0.30.
            if (!(x > previousX)) x = previousX;
            if (!(x < q2.x)) x = q2.x;
            previousX = x;
            // Only y was normalised, so only y is scaled back.
            samples.push_back(CurveSample{x, c.y * range + lowest});
        }
    }
    const CurvePoint* last = points[n - 1];
    if (last != nullptr) samples.push_back(CurveSample{last->posx, last->value});
}

float AnimationCurveChannel::EvaluateChecked(float x) {
    EnsureSamples();
    const size_t m = samples.size();
    // Read after EnsureSamples, which may have replaced the samples. Storing 0 for too few or
    // unsorted samples sends later calls back here instead of into the inlined search.
    readyStamp = samplesSorted && m >= 2 ? refreshStamp : 0;
    if (m < 2) return EvaluateFew();
    if (samplesSorted) return CurveSamples_Interpolate(samples.data(), m, x);
    // Points that game code gave out of order: the bisection's answer, whatever it is.
    const CurveSample* s = samples.data();
    size_t lo = 0, hi = m - 1;
    size_t mid = hi / 2;
    // Ends when lo and hi are neighbours, so mid + 1 is a valid index. With two samples the loop
    // does not run and the pair 0, 1 is used.
    while (mid != lo) {
        if (x < s[mid].x)
            hi = mid;
        else
            lo = mid;
        mid = (lo + hi) / 2;
    }
    const CurveSample& a = s[mid];
    const CurveSample& b = s[mid + 1];
    if (a.x == b.x) return a.y;
    return a.y + (x - a.x) / (b.x - a.x) * (b.y - a.y);
}

float AnimationCurveChannel::EvaluateFew() const {
    // Fewer than two samples make no segment: the one value there is, or nothing. A smooth
    // channel of one point has no samples at all; it holds that point's value everywhere.
    if (samples.size() == 1) return samples[0].y;
    for (const CurvePoint* p : points)
        if (p != nullptr) return p->value;
    return 0.0f;
}

void AnimationCurveChannel::SetName(const char* text) {
    // Copied before the old name is freed, so TEXT may be the current name itself.
    char* copy = SeqProperty_CopyString(text);
    MemoryManager::Free(name);
    name = copy;
}

void AnimationCurveChannel::SetPoints(std::vector<CurvePoint*> newPoints) {
    points = std::move(newPoints);
    for (CurvePoint* p : points) GC_WriteBarrier(this, p);
    samples.clear();
    // The new stamp makes Evaluate leave its inlined path; without it the search would run on the
    // list just emptied.
    MarkChanged();
}

void AnimationCurveChannel::SetType(int32_t newType) {
    // The limit is not tested here: callers check AnimCurve_SampleCount first, since Resample
    // builds nothing for settings above it.
    type = newType;
    samples.clear();
    MarkChanged();
}

void AnimationCurveChannel::SetIterations(int32_t newIterations) {
    iterations = newIterations;
    samples.clear();
    MarkChanged();
}

// ---- AnimationCurve ----

AnimationCurve::AnimationCurve() : SequenceObject(OBJECT_KIND_ANIMCURVE) { AnimationCurve_InitStruct(this); }

AnimationCurve::~AnimationCurve() { MemoryManager::Free(name); }

bool AnimationCurve::Mark(uint32_t* liveBits, int liveBitCount) {
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    for (AnimationCurveChannel* c : channels)
        if (c != nullptr) GC_QueueForMark(c, false);
    return true;
}

void AnimationCurve::Free(bool keepMap) {
    // Runs before the base class's part, as it does in ReleaseWeakRefs.
    AnimCurve_Free(this);
    SequenceObject::Free(keepMap);
}

void AnimationCurve::ReleaseWeakRefs() {
    AnimCurve_Free(this);
    SequenceObject::ReleaseWeakRefs();
}

void AnimationCurve::Recompute() {
    for (AnimationCurveChannel* c : channels) TakeChildChange(c);
}

void AnimationCurve::SetName(const char* text) {
    char* copy = SeqProperty_CopyString(text);
    MemoryManager::Free(name);
    name = copy;
}

void AnimationCurve::SetChannels(std::vector<AnimationCurveChannel*> newChannels) {
    channels = std::move(newChannels);
    for (AnimationCurveChannel* c : channels) GC_WriteBarrier(this, c);
    // Checked against the stamp the curve had before this write, hence ahead of MarkChanged.
    RefreshIfStale(changeStamp);
    MarkChanged();
}
