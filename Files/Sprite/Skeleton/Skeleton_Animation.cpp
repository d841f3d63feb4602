/*
 * Poses a skeleton by mixing keyed values into its live state, in place, so each result depends on
 * what earlier calls left there. ApplyAnimation wraps the time, switches attachments and draw
 * order, then mixes bones, colours, constraints and deforms. Attachments go first because a deform
 * takes hold only while its slot shows a matching attachment. Each kind of timeline finds the key
 * at or before the time, and Between works out the value inside the step. FadeToSetup is the
 * counterpart for a change of animation: it pulls back what the old one keyed and the new one
 * doesn't.
 */
#include "Files/Sprite/Skeleton/Skeleton_Animation.h"

#include <algorithm>
#include <cmath>

namespace skel {

namespace {

// Cubic Bezier as a weighted sum: s = 0 gives p0 and s = 1 gives p3. At s = 0.5 the weights are
// 1/8, 3/8, 3/8 and 1/8.
float CubicAt(float p0, float p1, float p2, float p3, float s) {
    float r = 1 - s;
    return r * r * r * p0 + 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s * p3;
}

// The curve's y where its x is `x`, the x running from x0 to x3 (found by halving: the controls of
// a sound curve keep x rising, and a damaged one still ends within the step).
float BezierYAtX(const float x[4], const float y[4], float target) {
    // The fixed count bounds the work whatever the control points are; 32 halvings leave an
    // interval of about 2^-32, finer than a float resolves near 1.
    float lo = 0, hi = 1;
    for (int i = 0; i < 32; ++i) {
        float mid = (lo + hi) / 2;
        if (CubicAt(x[0], x[1], x[2], x[3], mid) < target) lo = mid;
        else hi = mid;
    }
    return CubicAt(y[0], y[1], y[2], y[3], (lo + hi) / 2);
}

// One channel's value between two neighbouring keys, for any key type with time, curve, values and
// bezier. The curve kind of the earlier key governs the step. Linear example: 10 at time 1 and 20
// at time 3, asked at 1.5, gives pct 0.25 and the value 12.5.
template <class Key>
float Between(const Key& k0, const Key& k1, float time, int channel, bool fractionCurves) {
    float v0 = k0.values[channel], v1 = k1.values[channel];
    if (k0.curve == CurveKind::Stepped) return v0;
    float span = k1.time - k0.time;
    // Two keys at the same time make a jump: the later one wins, and the division below never sees
    // a zero span.
    if (span <= 0) return v1;
    float pct = (time - k0.time) / span;
    if (k0.curve == CurveKind::Linear) return v0 + (v1 - v0) * pct;
    // Each channel owns four floats, two control points as x, y pairs, so channel 2 starts at
    // bezier[8].
    const float* c = k0.bezier + channel * 4;
    // Here the controls are fractions of the step in both time and value, so the curve gives a
    // share of v1 - v0 and two equal keys stay flat whatever its shape.
    if (fractionCurves) {
        const float x[4] = {0, c[0], c[2], 1}, y[4] = {0, c[1], c[3], 1};
        return v0 + (v1 - v0) * BezierYAtX(x, y, pct);
    }
    // Otherwise the controls are absolute times and values, and the curve gives the value itself
    // with no scaling.
    const float x[4] = {k0.time, c[0], c[2], k1.time}, y[4] = {v0, c[1], c[3], v1};
    return BezierYAtX(x, y, time);
}

// Turns the short way round: from 350 to 10 the difference -340 becomes 20, so alpha 0.5 gives
// 360. The result is not wrapped back into one turn.
float MixAngle(float from, float to, float alpha) {
    float diff = std::remainder(to - from, 360.0f);  // into [-180, 180]
    return from + diff * alpha;
}

// Mixes one bone timeline into its bone. The target is built from the set-up pose and the key,
// never from the current pose, so applying again at alpha 1 does not accumulate.
void ApplyTimeline(Skeleton& sk, const Timeline& t, float time, float alpha, bool fractionCurves) {
    Bone& bone = sk.bones[t.bone];
    if (!bone.active) return;
    const BoneData& d = *bone.data;
    float v0, v1 = 0;
    // Before the first key the bone keeps whatever pose it already has.
    if (!SampleTimeline(t, time, 0, fractionCurves, v0)) return;
    // A rotation has a single channel, so the second is not asked for.
    if (t.kind != TimelineKind::Rotate) SampleTimeline(t, time, 1, fractionCurves, v1);
    auto mix = [alpha](float& cur, float target) { cur += (target - cur) * alpha; };
    switch (t.kind) {
        case TimelineKind::Rotate:
            bone.rotation = MixAngle(bone.rotation, d.rotation + v0, alpha);
            break;
        case TimelineKind::Translate:
            // Bit 1 of axes stands for x and bit 2 for y; an axis whose bit is clear is left
            // alone.
            if (t.axes & 1) mix(bone.x, d.x + v0);
            if (t.axes & 2) mix(bone.y, d.y + v1);
            break;
        case TimelineKind::Scale:
            // Scale keys multiply: a set-up scale of 2 with a key of 1.5 aims at 3, and a key of 1
            // means the set-up size.
            if (t.axes & 1) mix(bone.scaleX, d.scaleX * v0);
            if (t.axes & 2) mix(bone.scaleY, d.scaleY * v1);
            break;
        case TimelineKind::Shear:
            if (t.axes & 1) mix(bone.shearX, d.shearX + v0);
            if (t.axes & 2) mix(bone.shearY, d.shearY + v1);
            break;
    }
}

// Index of the last time at or before `time`; -1 before the first.
int KeyBefore(const std::vector<float>& times, float time) {
    // upper_bound gives the first time after `time`, so one less is the wanted key. With times 0,
    // 1, 1, 2 and time 1 it stops at index 3 and answers 2, the last of the equal keys.
    auto it = std::upper_bound(times.begin(), times.end(), time);
    return static_cast<int>(it - times.begin()) - 1;
}

void SetAttachment(Skeleton& sk, int slot, const std::string& name) {
    Slot& s = sk.slots[slot];
    // An empty name clears the slot. The check below then drops the deform too, unless the new
    // attachment can use the same points.
    s.attachment = name.empty() ? nullptr : GetAttachment(sk, slot, name);
    // A deform belongs to the points it moved.
    if (s.attachment == nullptr || !DeformApplies(s, *s.attachment)) s.deform.clear(), s.deformAttachment = nullptr;
}

// The key at or before `time` (frames in rising time); -1 before the first.
template <class Key>
int FrameAt(const std::vector<Key>& f, float time) {
    // Refusing earlier times here establishes what the halving relies on: the key at lo is never
    // after `time`.
    if (f.empty() || time < f.front().time) return -1;
    size_t lo = 0, hi = f.size();
    // Throughout, lo is at or before `time` and hi is either the end or a later key, so the loop
    // stops on the last of several equal keys.
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (f[mid].time <= time) lo = mid;
        else hi = mid;
    }
    return static_cast<int>(lo);
}

// Channels 0 to 3 are the light r, g, b, a and 4 to 6 the dark r, g, b; the dark colour has no
// alpha channel. The reference points into the slot, so callers write through it.
float& ColourChannel(Slot& slot, int channel) {
    float* light[4] = {&slot.colour.r, &slot.colour.g, &slot.colour.b, &slot.colour.a};
    float* dark[3] = {&slot.darkColour.r, &slot.darkColour.g, &slot.darkColour.b};
    return channel < 4 ? *light[channel] : *dark[channel - 4];
}

// Uses the same numbering as ColourChannel; the two have to change together, or a fade would aim
// at another channel's set-up value.
float SetupChannel(const SlotData& d, int channel) {
    const float all[kColourChannels] = {d.colour.r,     d.colour.g,     d.colour.b,    d.colour.a,
                                        d.darkColour.r, d.darkColour.g, d.darkColour.b};
    return all[channel];
}

void ApplyColour(Skeleton& sk, const ColourTimeline& t, float time, float alpha, bool fractionCurves) {
    const int k = FrameAt(t.frames, time);
    if (k < 0) return;
    // The last key has no successor to interpolate toward, so its values hold from then on.
    const bool last = size_t(k) + 1 == t.frames.size();
    Slot& slot = sk.slots[t.slot];
    for (int i = 0; i < t.channelCount; ++i) {
        // `i` is the timeline's own column and channels[i] the slot channel it drives: with one
        // channel, number 3, values[0] goes to the light alpha.
        float target = last ? t.frames[k].values[i] : Between(t.frames[k], t.frames[k + 1], time, i, fractionCurves);
        // A curve may overshoot its keys; a colour stays a colour.
        target = std::clamp(target, 0.0f, 1.0f);
        float& cur = ColourChannel(slot, t.channels[i]);
        cur += (target - cur) * alpha;
    }
}

// Channels `from` keys and no timeline of `to` keys on the same slot go back toward the set-up colour.
void FadeColoursToSetup(Skeleton& sk, const Animation& from, const Animation& to, float alpha) {
    for (const ColourTimeline& t : from.colours) {
        Slot& slot = sk.slots[t.slot];
        for (int i = 0; i < t.channelCount; ++i) {
            const int channel = t.channels[i];
            // The check is made per channel, not per timeline: if `to` keys only the alpha of this
            // slot, the red, green and blue that `from` keyed still fade back.
            bool keyed = false;
            for (const ColourTimeline& u : to.colours)
                if (u.slot == t.slot)
                    keyed = keyed || std::find(u.channels, u.channels + u.channelCount, channel) !=
                                         u.channels + u.channelCount;
            if (keyed) continue;
            float& cur = ColourChannel(slot, channel);
            cur += (SetupChannel(*slot.data, channel) - cur) * alpha;
        }
    }
}

void ApplyConstraintTimeline(Skeleton& sk, const ConstraintTimeline& t, float time, float alpha, bool switches,
                             bool fractionCurves) {
    const int k = FrameAt(t.frames, time);
    if (k < 0) return;
    // Six values is what the transform case reads, so valueCount must not exceed that.
    float v[6];
    for (int i = 0; i < t.valueCount; ++i)
        v[i] = size_t(k) + 1 == t.frames.size() ? t.frames[k].values[i]
                                                 : Between(t.frames[k], t.frames[k + 1], time, i, fractionCurves);
    auto mix = [alpha](float& cur, float target) { cur += (target - cur) * alpha; };
    switch (t.kind) {
        case ConstraintTimelineKind::Ik: {
            IkConstraint& c = sk.ikConstraints[t.constraint];
            mix(c.mix, v[0]), mix(c.softness, v[1]);
            // The bend direction and the two flags cannot be mixed, so they are taken whole from
            // the key at or before the time, however small alpha is.
            if (switches) {
                const ConstraintKey& key = t.frames[k];
                c.bendDirection = key.bendDirection, c.compress = key.compress, c.stretch = key.stretch;
            }
            break;
        }
        case ConstraintTimelineKind::Transform: {
            TransformConstraint& c = sk.transformConstraints[t.constraint];
            mix(c.mixRotate, v[0]), mix(c.mixX, v[1]), mix(c.mixY, v[2]);
            mix(c.mixScaleX, v[3]), mix(c.mixScaleY, v[4]), mix(c.mixShearY, v[5]);
            break;
        }
        case ConstraintTimelineKind::PathPosition: mix(sk.pathConstraints[t.constraint].position, v[0]); break;
        case ConstraintTimelineKind::PathSpacing: mix(sk.pathConstraints[t.constraint].spacing, v[0]); break;
        case ConstraintTimelineKind::PathMix: {
            PathConstraint& c = sk.pathConstraints[t.constraint];
            mix(c.mixRotate, v[0]), mix(c.mixX, v[1]), mix(c.mixY, v[2]);
            break;
        }
    }
}

// The attachment's own points in the layout a deform has (weights left out).
void SetupPoints(const Attachment& att, std::vector<float>& out) {
    // Without bones the vertices are already x, y pairs. With bones they are triples, and the
    // third number of each is dropped: 12 floats become 8.
    if (att.vertexBones.empty()) {
        out = att.vertices;
        return;
    }
    out.resize(att.vertices.size() / 3 * 2);
    for (size_t v = 0, o = 0; v + 2 < att.vertices.size(); v += 3, o += 2) out[o] = att.vertices[v], out[o + 1] = att.vertices[v + 1];
}

void ApplyDeform(Skeleton& sk, const DeformTimeline& t, float time, float alpha, bool fractionCurves) {
    Slot& slot = sk.slots[t.slot];
    const Attachment* att = slot.attachment;
    // The timeline acts while the slot shows its attachment or one that names it as deformSource,
    // which lets several attachments share one deform.
    if (att == nullptr || (att != t.attachment && att->deformSource != t.attachment)) return;
    const int k = FrameAt(t.frames, time);
    if (k < 0) return;
    const DeformKey& k0 = t.frames[k];
    // Stays 0 for a stepped key and for the last key, which leaves the offsets of k0 alone in
    // effect.
    float pct = 0;
    if (size_t(k) + 1 < t.frames.size() && k0.curve != CurveKind::Stepped) {
        // The curve's values run from 0 to 1 across the step.
        Keyframe a, b;
        // Two temporary keys let Between serve here as well: pct becomes the eased weight between
        // the two offset lists, so one curve moves all the points.
        a.time = k0.time, a.curve = k0.curve, b.time = t.frames[k + 1].time, b.values[0] = 1;
        for (int i = 0; i < 4; ++i) a.bezier[i] = k0.bezier[i];
        pct = Between(a, b, time, 0, fractionCurves);
    }
    const std::vector<float>& o0 = k0.offsets;
    const std::vector<float>& o1 = size_t(k) + 1 < t.frames.size() ? t.frames[k + 1].offsets : o0;
    // Kept between calls to reuse its memory, with one buffer for each thread.
    static thread_local std::vector<float> setup;
    SetupPoints(*t.attachment, setup);
    // Offsets that don't match the point count would be read out of range below, so the whole
    // timeline is passed over.
    if (o0.size() != setup.size() || o1.size() != setup.size()) return;
    // A deform left from another attachment, or none yet, is replaced by the set-up points, so
    // that a partial alpha mixes from the rest shape.
    if (slot.deformAttachment != t.attachment || slot.deform.size() != setup.size()) {
        slot.deform = setup;
        slot.deformAttachment = t.attachment;
    }
    for (size_t i = 0; i < setup.size(); ++i) {
        // With a set-up value of 10, offsets 2 and 6 and pct 0.5, the target is 14; alpha 0.5 then
        // moves a point at 10 to 12.
        const float target = setup[i] + o0[i] + (o1[i] - o0[i]) * pct;
        slot.deform[i] += (target - slot.deform[i]) * alpha;
    }
}

void ApplyDrawOrder(Skeleton& sk, const DrawOrderTimeline& t, float time) {
    int k = KeyBefore(t.times, time);
    if (k < 0) return;
    const std::vector<int>& order = t.orders[k];
    // An empty order stands for the set-up order, each slot at its own index. An order of another
    // length is ignored and the current one stays.
    if (order.empty()) {
        for (size_t i = 0; i < sk.drawOrder.size(); ++i) sk.drawOrder[i] = static_cast<int>(i);
    } else if (order.size() == sk.drawOrder.size()) {
        sk.drawOrder = order;
    }
}

bool Keys(const Animation& a, int bone, TimelineKind kind) {
    for (const Timeline& t : a.timelines)
        if (t.bone == bone && t.kind == kind) return true;
    return false;
}

// Only the numbers that mix return to rest; an inverse kinematics constraint keeps the bend
// direction and flags it was last given.
void FadeConstraintToSetup(Skeleton& sk, const ConstraintTimeline& t, float alpha) {
    auto mix = [alpha](float& cur, float target) { cur += (target - cur) * alpha; };
    switch (t.kind) {
        case ConstraintTimelineKind::Ik: {
            IkConstraint& c = sk.ikConstraints[t.constraint];
            mix(c.mix, c.data->mix), mix(c.softness, c.data->softness);
            break;
        }
        case ConstraintTimelineKind::Transform: {
            TransformConstraint& c = sk.transformConstraints[t.constraint];
            const TransformConstraintData& d = *c.data;
            mix(c.mixRotate, d.mixRotate), mix(c.mixX, d.mixX), mix(c.mixY, d.mixY);
            mix(c.mixScaleX, d.mixScaleX), mix(c.mixScaleY, d.mixScaleY), mix(c.mixShearY, d.mixShearY);
            break;
        }
        case ConstraintTimelineKind::PathPosition:
            mix(sk.pathConstraints[t.constraint].position, sk.pathConstraints[t.constraint].data->position);
            break;
        case ConstraintTimelineKind::PathSpacing:
            mix(sk.pathConstraints[t.constraint].spacing, sk.pathConstraints[t.constraint].data->spacing);
            break;
        case ConstraintTimelineKind::PathMix: {
            PathConstraint& c = sk.pathConstraints[t.constraint];
            mix(c.mixRotate, c.data->mixRotate), mix(c.mixX, c.data->mixX), mix(c.mixY, c.data->mixY);
            break;
        }
    }
}

}  // namespace

void FadeToSetup(Skeleton& sk, const Animation& from, const Animation& to, float alpha) {
    // Written as a negation so that a NaN alpha stops here too; a plain alpha <= 0 would let it
    // through into the pose.
    if (!(alpha > 0)) return;
    if (alpha > 1) alpha = 1;
    for (const Timeline& t : from.timelines) {
        if (Keys(to, t.bone, t.kind)) continue;
        Bone& b = sk.bones[t.bone];
        const BoneData& d = *b.data;
        auto mix = [alpha](float& cur, float target) { cur += (target - cur) * alpha; };
        switch (t.kind) {
            case TimelineKind::Rotate: b.rotation = MixAngle(b.rotation, d.rotation, alpha); break;
            case TimelineKind::Translate: mix(b.x, d.x), mix(b.y, d.y); break;
            case TimelineKind::Scale: mix(b.scaleX, d.scaleX), mix(b.scaleY, d.scaleY); break;
            case TimelineKind::Shear: mix(b.shearX, d.shearX), mix(b.shearY, d.shearY); break;
        }
    }
    FadeColoursToSetup(sk, from, to, alpha);
    for (const ConstraintTimeline& t : from.constraints) {
        bool keyed = false;
        for (const ConstraintTimeline& u : to.constraints) keyed = keyed || (u.kind == t.kind && u.constraint == t.constraint);
        if (!keyed) FadeConstraintToSetup(sk, t, alpha);
    }
    for (const DeformTimeline& t : from.deforms) {
        bool keyed = false;
        for (const DeformTimeline& u : to.deforms) keyed = keyed || (u.slot == t.slot && u.attachment == t.attachment);
        Slot& slot = sk.slots[t.slot];
        // Once the slot's deform belongs to another attachment, these set-up points no longer
        // describe it.
        if (keyed || slot.deformAttachment != t.attachment) continue;
        static thread_local std::vector<float> setup;
        SetupPoints(*t.attachment, setup);
        if (slot.deform.size() != setup.size()) continue;
        for (size_t i = 0; i < setup.size(); ++i) slot.deform[i] += (setup[i] - slot.deform[i]) * alpha;
    }
}

bool SampleTimeline(const Timeline& t, float time, int channel, bool fractionCurves, float& value) {
    const std::vector<Keyframe>& f = t.frames;
    if (f.empty() || time < f.front().time) return false;
    // The last key at or before the time (keys are in rising time).
    size_t lo = 0, hi = f.size();
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        if (f[mid].time <= time) lo = mid;
        else hi = mid;
    }
    // After the last key its value holds; there is no extrapolation.
    value = lo + 1 == f.size() ? f[lo].values[channel] : Between(f[lo], f[lo + 1], time, channel, fractionCurves);
    return true;
}

void ApplyAnimation(Skeleton& sk, const Animation& anim, float time, bool loop, float alpha, bool switches) {
    // A time of 2.5 in an animation of length 1 becomes 0.5, and a time equal to the duration
    // becomes 0, the start of the next round.
    if (loop && anim.duration > 0) time = std::fmod(time, anim.duration);
    // An infinite or NaN time would give the key searches nothing meaningful to compare.
    if (!std::isfinite(time)) return;
    // This comes before the alpha test, so attachments and draw order switch even at strength 0.
    if (switches) {
        for (const AttachmentTimeline& t : anim.attachments) {
            int k = KeyBefore(t.times, time);
            if (k >= 0) SetAttachment(sk, t.slot, t.names[k]);
        }
        ApplyDrawOrder(sk, anim.drawOrder, time);
    }
    if (!(alpha > 0)) return;
    if (alpha > 1) alpha = 1;
    bool fractions = sk.data->fractionCurves;
    for (const Timeline& t : anim.timelines) ApplyTimeline(sk, t, time, alpha, fractions);
    for (const ColourTimeline& t : anim.colours) ApplyColour(sk, t, time, alpha, fractions);
    for (const ConstraintTimeline& t : anim.constraints) ApplyConstraintTimeline(sk, t, time, alpha, switches, fractions);
    for (const DeformTimeline& t : anim.deforms) ApplyDeform(sk, t, time, alpha, fractions);
}

}  // namespace skel
