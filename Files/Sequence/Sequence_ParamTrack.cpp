// Values of parameter tracks: each channel's keys turned into a row of (position, value) points,
// with curves fitted into their keys' spans; the value at a head position; the area under a
// channel; and the image index of a sprite-frames track.
#include <algorithm>

#include "Files/Base/Console.h"
#include "Files/Base/RealToInt.h"
#include "Files/Sequence/AnimCurve_Class.h"
#include "Files/Sequence/Sequence_AudioEffectTrack.h"
#include "Files/Sequence/Sequence_Keyframe.h"
#include "Files/Sequence/Sequence_Tables.h"
#include "Files/Sequence/Sequence_Track.h"

namespace {

constexpr float kByteScale = 0.003921569f;  // 1 / 255

// The data of a key for channel C: its own, or, when it has none, its first data if that data
// follows a curve.
SequenceKeyframeData* DataFor(const SequenceKeyframe* key, int32_t c) {
    const int at = key->channels->Find(c);
    if (at >= 0) return key->channels->ValueAt(at);
    SequenceKeyframeData* first = key->FirstChannel();
    // One curve can serve several channels, since BuildChannel picks the curve's own channel by
    // number. A plain value is not shared this way: a key without data for the channel adds no
    // points to it.
    if (first != nullptr && (first->curveIndex != -1 || first->embeddedCurveFlag != 0)) return first;
    return nullptr;
}

// One channel of a packed colour as 0 to 1. Channel 0 is the top byte and channels 1 to 3 are the
// bytes from the lowest up, so 0x80000000 gives 128 / 255, about 0.502, for channel 0 and 0 for
// the rest. EvaluateColour packs in the same order.
float ColourByte(int32_t colour, int32_t c) {
    static constexpr int kShift[4] = {24, 0, 8, 16};
    if (c < 0 || c > 3) return 0;
    return static_cast<float>((static_cast<uint32_t>(colour) >> kShift[c]) & 0xFFu) / 255.0f;
}

}  // namespace

// Returns the cached points of a channel, building them when there are none or the keys have
// changed. The pointer leads into channelRows, which a later call may grow or rebuild, so don't
// keep it. LENGTH matters only while rows are being built. A channel without points is built again
// at each call.
const std::vector<ChannelPoint>* SequenceTrack::ChannelPoints(int32_t c, float length) {
    if (c < 0) return nullptr;
    bool rebuild = static_cast<size_t>(c) >= channelRows.size() || channelRows[static_cast<size_t>(c)].points.empty();
    // The global counter is a cheap first test: the store is asked about its keys only if
    // something changed since this track last looked.
    if (!rebuild && refreshStamp < SequenceChangeCounter) {
        refreshStamp = SequenceChangeCounter;
        rebuild = keyframes != nullptr && keyframes->RefreshIfStale(changeStamp);
    }
    if (rebuild) {
        const size_t rows = std::max(channelRows.size(), static_cast<size_t>(c) + 1);
        // Rows already in use are rebuilt together because one changeStamp covers the whole track.
        // Were only row C rebuilt, the others would pass for current at the next check.
        for (size_t r = 0; r < rows; ++r) {
            // A row made only to reach a later one, and never asked for, stays unbuilt.
            if (r < channelRows.size() && !channelRows[r].built && r != static_cast<size_t>(c)) continue;
            BuildChannel(static_cast<int32_t>(r), length);
        }
        if (keyframes != nullptr && keyframes->changeStamp > changeStamp) changeStamp = keyframes->changeStamp;
    }
    return &channelRows[static_cast<size_t>(c)].points;
}

// The value at P: the first point's value before the points begin, the last one's after they end,
// and otherwise a binary search for the point at or before P. False, with nothing written, when
// the channel has no points.
bool SequenceTrack::EvaluateChannel(int32_t c, float p, float length, float* out) {
    if (out == nullptr || c < 0) return false;
    if (type == TRACK_AUDIO_EFFECT) return AudioEffectTrack_EvaluateChannel(this, c, p, length, out);
    // C is not negative here, so the pointer is not null.
    const std::vector<ChannelPoint>& points = *ChannelPoints(c, length);
    const size_t n = points.size();
    if (n == 0) return false;
    if (p < points[0].position) {
        *out = points[0].value;
        return true;
    }
    if (p > points[n - 1].position) {
        *out = points[n - 1].value;
        return true;
    }
    // Throughout, points[lo] is at or before P, and hi is either n or a point after P. The search
    // ends on the last point not after P, so of two points at one position the later wins: with
    // positions 0, 10, 10, 20 and P = 10 it stops at index 2. That is how a key's value takes over
    // from the held end of the key before.
    size_t lo = 0, hi = n, mid = n / 2;
    while (mid != lo) {
        if (points[mid].position <= p)
            lo = mid;
        else
            hi = mid;
        mid = (lo + hi) / 2;
    }
    if (interpolation != 0 && mid + 1 < n) {
        const ChannelPoint& a = points[mid];
        const ChannelPoint& b = points[mid + 1];
        // With points (0, 2) and (10, 4), P = 2.5 gives t = 0.25 and the value 2.5. The width test
        // avoids dividing by zero.
        const float t = b.position - a.position > 0 ? (p - a.position) / (b.position - a.position) : 0.0f;
        *out = (1 - t) * a.value + t * b.value;
    } else {
        *out = points[mid].value;
    }
    return true;
}

bool SequenceTrack::Evaluate(int32_t c, float p, float length, float* out) {
    if (!IsEnabled() || keyframes == nullptr || keyframes->count == 0) return false;
    return EvaluateChannel(c, p, length, out);
}

// Evaluates the four channels and packs them in ColourByte's layout. OUT is written only when all
// four have a value.
bool SequenceTrack::EvaluateColour(float p, float length, uint32_t* out) {
    if (!IsEnabled() || keyframes == nullptr || keyframes->count == 0) return false;
    float channel[4];
    for (int32_t c = 0; c < 4; ++c) {
        channel[c] = 1.0f;
        if (!EvaluateChannel(c, p, length, &channel[c])) return false;
    }
    // Clamps before converting, because a float outside the integer's range has no defined
    // conversion. Fractions are cut off: 0.5 becomes 127.5 and then 127. The negated test sends a
    // NaN to 0 as well.
    auto byte = [](float v) -> uint32_t {
        const float scaled = v * 255.0f;
        if (!(scaled > 0)) return 0;  // a curve overshooting below 0 gives none of the channel
        return scaled >= 255.0f ? 255u : static_cast<uint32_t>(scaled);
    };
    *out = byte(channel[1]) | byte(channel[2]) << 8 | byte(channel[3]) << 16 | byte(channel[0]) << 24;
    return true;
}

// Evaluates the track at the end of the chain of links, with that track's own enabled flag and
// keys. The step limit ends a chain that loops without coming back to this track.
bool SequenceTrack::EvaluateLinked(int32_t c, float p, float length, float* out) {
    SequenceTrack* last = this;
    // A chain that comes back on itself ends where it would repeat (GetLinkedKeyframeStore).
    for (int steps = 0; steps < 1 << 16; ++steps) {
        SequenceTrack* next = last->GetLinkedTrack();
        if (next == nullptr || next == this) break;
        last = next;
    }
    return last->Evaluate(c, p, length, out);
}

// Rebuilds one row from the keys in order. A plain key gives a point at its frame and, if it lasts
// long enough, a second one with the same value at its end, so that interpolation keeps it flat in
// between. A curve key adds samples of its curve over its span.
void SequenceTrack::BuildChannel(int32_t c, float length) {
    if (c < 0) return;
    if (static_cast<size_t>(c) >= channelRows.size()) channelRows.resize(static_cast<size_t>(c) + 1);
    ChannelRow& row = channelRows[static_cast<size_t>(c)];
    row.points.clear();
    // Set even when no points follow, so that later rebuilds in ChannelPoints include this row.
    row.built = true;
    if (keyframes == nullptr) return;
    const bool colour = type == TRACK_COLOUR;
    // Colour keys hold until the frame before the next; real values up to it.
    const float before = colour ? 1.0f : 0.0f;
    // The end for a stretched last key, one frame past the sequence's length.
    const float L = length + 1;
    auto add = [&row](float position, float value) { row.points.push_back(ChannelPoint{position, value}); };
    for (int32_t i = 0; i < keyframes->count; ++i) {
        const SequenceKeyframe* key = keyframes->keys[i];
        const SequenceKeyframe* next = i + 1 < keyframes->count ? keyframes->keys[i + 1] : nullptr;
        const SequenceKeyframeData* data = DataFor(key, c);
        if (data == nullptr) continue;
        if (data->curveIndex == -1 && data->embeddedCurve == nullptr) {
            const float value = colour ? ColourByte(data->colour, c) : data->value;
            add(key->frame, value);
            if (!key->stretch) {
                // A key at frame 10 with length 5 holds to 15, or to 14 for a colour.
                if (key->length > 1) add(key->frame + key->length - before, value);
            } else if (next == nullptr) {
                if (L - key->frame > 1) add(L, value);
            } else if (next->frame > key->frame + 1) {
                // With keys at 10 and 20, a real value gets points at 10 and 20, and the next key
                // then adds its own point at 20, which makes a clean step. A colour stops at 19.
                add(next->frame - before, value);
            }
            continue;
        }
        auto span = static_cast<float>(Real_ToIntSaturated<int64_t>(key->length));
        if (key->stretch) {
            if (next == nullptr) {
                if (L <= 0) continue;
                span = static_cast<float>(Real_ToIntSaturated<int64_t>(L - key->frame));
            } else if (next->frame > key->frame) {
                // When the next key lies at the same frame, the span stays the key's own length.
                span = static_cast<float>(Real_ToIntSaturated<int64_t>(next->frame - key->frame));
            }
        }
        AnimationCurve* curve = data->embeddedCurveFlag != 0 ? data->embeddedCurve : AnimCurve_Get(data->curveIndex);
        if (curve == nullptr) {
            MainLogConsole.Output("Could not find anim curve.\n");
            continue;
        }
        // Without this, size() - 1 below would wrap around to a huge index.
        if (curve->channels.empty()) continue;
        // A curve with too few channels lends its last one: channel 3 of a two-channel curve reads
        // channel 1.
        const auto channel = static_cast<int32_t>(std::min(static_cast<size_t>(c), curve->channels.size() - 1));
        curve->AppendChannelSamples(channel, key->frame, span, colour ? kByteScale : 1.0f, add);
    }
}

// The area under channel 0 from A to B, a negative total coming out as 0. It reads the row as it
// stands and doesn't build it, so channel 0 must have been evaluated before; with no points it
// returns false.
bool SequenceTrack::IntegrateChannel(float a, float b, float* out) {
    if (out == nullptr || !IsEnabled() || keyframes == nullptr || keyframes->count == 0 || channelRows.empty() ||
        channelRows[0].points.empty())
        return false;
    if (b - a <= 0) {
        *out = 0;
        return true;
    }
    const std::vector<ChannelPoint>& pts = channelRows[0].points;
    if (pts.size() == 1) {
        *out = (b - a) * pts[0].value;
        return true;
    }
    float total = 0;
    // The part of the interval before the first point, where the first value holds.
    const float head = std::min(pts[0].position, b) - a;
    if (head > 0) total += head * pts[0].value;
    size_t j = 1;
    for (; j < pts.size() && b > pts[j - 1].position; ++j) {
        const ChannelPoint& p0 = pts[j - 1];
        const ChannelPoint& p1 = pts[j];
        // The width of this segment that lies between A and B: cut at B here, then shortened below
        // by what lies before A.
        float w = std::min(p1.position, b) - p0.position;
        const float d = a - p0.position;
        if (d > 0) w -= d;
        if (w <= 0) continue;  // before a, or a segment of no width (two points at one position)
        if (interpolation == 1) {
            // Area of a sloped piece. With points (0, 2) and (10, 4), A = 5 and B = 10: s = 0.2, w
            // = 5, y = 3, and the area is 15 + 2.5 = 17.5. The width test above also keeps this
            // division from meeting zero.
            const float s = (p1.value - p0.value) / (p1.position - p0.position);
            const float y = p0.value + s * (d > 0 ? d : 0);
            total += y * w + 0.5f * s * w * w;
        } else {
            total += w * p0.value;
        }
    }
    const ChannelPoint& last = pts[j - 1];
    // Past the last point its value holds, counted from A if A lies further on.
    if (b > last.position && j == pts.size()) total += (b - std::max(last.position, a)) * last.value;
    *out = total > 0 ? total : 0;
    return true;
}

int32_t SequenceTrack::GetKeyframeCount() const {
    const SequenceKeyframeStore* store = EffectiveKeyframeStore();
    return store != nullptr ? store->count : 0;
}

// A fractional image index at P, or -1 where there is no key. It reads the track's own keys, while
// GetKeyframeCount goes through the effective store.
float SequenceTrack::GetImageIndexAt(float p) const {
    const SequenceKeyframeStore* store = keyframes;
    if (store == nullptr || store->count == 0) return -1;
    SequenceKeyframe* key = nullptr;
    SequenceKeyframe* next = nullptr;
    store->FindKeyframeAndNext(p, key, next);
    if (key == nullptr) return -1;
    const SequenceKeyframeData* here = key->FirstChannel();
    const SequenceKeyframeData* there = next != nullptr ? next->FirstChannel() : nullptr;
    if (here == nullptr) return there != nullptr ? static_cast<float>(there->imageIndex) : -1;
    const auto i = static_cast<float>(here->imageIndex);
    // Moves evenly from this key's image to the next one's: image 2 at frame 10 and image 6 at
    // frame 20 give 4 at frame 15.
    if (there != nullptr && next->frame > key->frame)
        return i + (p - key->frame) / (next->frame - key->frame) * (static_cast<float>(there->imageIndex) - i);
    if (there != nullptr) return i;  // two keys at one frame: no distance to spread over
    // The last key advances by one image over its length: at frame 20 with length 4, head 22 adds
    // 0.5. A length of 0 counts as one frame, so the division holds.
    const float end = key->length != 0 ? key->frame + key->length : key->frame + 1;
    return i + (p - key->frame) / (end - key->frame);
}
