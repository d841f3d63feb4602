// The questions playback asks a keyframe store: the key in force at a position, and the keys the
// head passed in one step, across a loop's wrap or a ping-pong's bounce too.
#include <cfloat>

#include "Files/Sequence/Sequence_Keyframe.h"

namespace {

// A stretched key reaches to the next key's frame, and a stretched last key has no end, shown as
// FLT_MAX. Other keys last their stored length.
float SpanOf(SequenceKeyframe* const* keys, int32_t n, int32_t i) {
    const SequenceKeyframe* k = keys[i];
    if (!k->stretch) return k->length;
    return i + 1 < n ? keys[i + 1]->frame - k->frame : FLT_MAX;
}

// Half-open: a key at 10 with length 5 covers 10 up to but not including 15, so a key starting at
// 15 takes over there without overlap.
bool Covers(SequenceKeyframe* const* keys, int32_t n, int32_t i, float p) {
    return keys[i]->frame <= p && p < keys[i]->frame + SpanOf(keys, n, i);
}

// The coverage search: a covering key met on the way, else the last key at or before P (mid),
// with FOUND false.
int32_t Search(SequenceKeyframe* const* keys, int32_t n, float p, bool* found) {
    int32_t low = 0, high = n, mid = n / 2;
    // Needs keys sorted by frame and at least one of them, since keys[mid] is read after the loop
    // even if the loop never runs. With keys at 0, 10, 20 and 30, each 5 long, P 27 tries index 2,
    // then 3, and settles on 2 with FOUND false.
    while (mid != low) {
        if (Covers(keys, n, mid, p)) {
            *found = true;
            return mid;
        }
        if (keys[mid]->frame <= p)
            low = mid;
        else
            high = mid;
        mid = (low + high) / 2;
    }
    *found = Covers(keys, n, mid, p);
    return mid;
}

}  // namespace

int32_t SequenceKeyframeStore::FindKeyframeIndexAt(float p, float sequenceLength) const {
    if (count == 0) return -1;
    bool found = false;
    const int32_t mid = Search(keys, count, p, &found);
    if (found) return mid;
    // The end of the sequence lies outside the half-open span of a last key that stops there, so
    // it is let in here: a key at 50 with length 10 still answers at 60 when the sequence is 60
    // long.
    if (mid == count - 1 && p == sequenceLength && keys[mid]->frame + SpanOf(keys, count, mid) == sequenceLength) return mid;
    return -1;
}

SequenceKeyframe* SequenceKeyframeStore::FindKeyframeAt(float p, float sequenceLength) const {
    const int32_t i = FindKeyframeIndexAt(p, sequenceLength);
    return i >= 0 ? keys[i] : nullptr;
}

void SequenceKeyframeStore::FindKeyframeAndNext(float p, SequenceKeyframe*& key, SequenceKeyframe*& next) const {
    if (count == 0) return;
    bool found = false;
    const int32_t mid = Search(keys, count, p, &found);
    // KEY and NEXT keep their old values when no key covers P, and NEXT also when KEY is the last
    // one, so a caller must set both beforehand.
    if (!found) return;
    key = keys[mid];
    if (mid + 1 < count) next = keys[mid + 1];
}

float SequenceKeyframeStore::GetKeyframeSpan(int32_t index, float sequenceLength) const {
    if (index < 0 || index >= count) return 0.0f;
    const SequenceKeyframe* k = keys[index];
    if (!k->stretch) return k->length;
    const float until = index + 1 < count ? keys[index + 1]->frame : sequenceLength;
    // One less than the distance between the frames: a stretched key at 10 followed by one at 20
    // gives 9, where SpanOf gives 10.
    return until - k->frame - 1.0f;
}

SequenceKeyframe* SequenceKeyframeStore::FindKeyframeWithFrame(float frame) const {
    for (int32_t i = 0; i < count; ++i)
        if (keys[i]->frame == frame) return keys[i];
    return nullptr;
}

bool SequenceKeyframeStore::FindKeyframeRange(float a, float b, int32_t& first, int32_t& last, float direction,
                                              bool inclusive, float endPosition) const {
    const int32_t n = count;
    if (n == 0) return false;
    const float lo = a < b ? a : b;
    const float hi = a < b ? b : a;
    // Each key fires once as the head passes its frame: forward the end of the sequence counts
    // only when asked for, backward its start.
    const bool forward = direction > 0;
    // For keys of no length, a forward step takes lo but not hi and a backward step takes hi but
    // not lo, so adjoining steps count a key once. With keys at 0, 10 and 20, moving 10 to 20
    // gives index 1 alone, and 20 back to 10 gives index 2 alone.
    const bool keyAtHiCounts = forward ? inclusive && hi == endPosition : true;
    const bool endAtLoCounts = forward ? true : inclusive && lo == 0;
    auto end = [this](int32_t i) { return keys[i]->frame + keys[i]->length; };
    if (keys[0]->frame > hi || (keys[0]->frame == hi && !keyAtHiCounts)) return false;
    if (!keys[n - 1]->stretch && (end(n - 1) < lo || (end(n - 1) == lo && !endAtLoCounts))) return false;

    int32_t low = 0, high = n, mid = n / 2;
    while (mid != low) {
        if (keys[mid]->frame <= lo)
            low = mid;
        else
            high = mid;
        mid = (low + high) / 2;
    }
    int32_t from = mid;
    if (end(from) < lo || (end(from) == lo && !endAtLoCounts)) ++from;

    // The test on keys[0] above has put key 0 on the near side of hi, so this search may settle on
    // index 0 without looking at it.
    low = 0, high = n, mid = n / 2;
    while (mid != low) {
        const float f = keys[mid]->frame;
        if (f < hi || (keyAtHiCounts && f == hi))
            low = mid;
        else
            high = mid;
        mid = (low + high) / 2;
    }
    const int32_t to = mid;
    // The step fell into a gap: with lengthless keys at 0, 10 and 20, moving from 12 to 15 gives
    // from 2 and to 1.
    if (to < from) return false;
    // The pair follows the direction of travel, so after a backward step FIRST is the higher index
    // and the caller has to count down.
    first = a <= b ? from : to;
    last = a <= b ? to : from;
    return true;
}

bool SequenceKeyframeStore::GetPassedKeyframeRanges(int32_t loopMode, float stepsPerFrame, float sequenceLength,
                                                    float from, float to, float direction, int32_t first[2],
                                                    int32_t last[2], bool inclusive, bool wrapped) const {
    // Slot 0 is for the leg up to a wrap or bounce and slot 1 for the leg after it; a slot whose
    // leg passed no key stays -1.
    first[0] = first[1] = last[0] = last[1] = -1;
    const float end = sequenceLength;
    auto range = [&](float a, float b, float dir, bool inc, float endPosition, int r) {
        return FindKeyframeRange(a, b, first[r], last[r], dir, inc, endPosition);
    };
    bool any = false;
    const bool forward = direction > 0;
    switch (loopMode) {
    case 0: return range(from, to, direction, inclusive, end, 0);
    case 1:
        if (forward && (wrapped || from > to)) {
            // With length 60, a step from 58 to 3 becomes 58 to 60 and 0 to 3. A head already
            // standing on the end skips the first leg, because the inclusive step that brought it
            // there has counted that key.
            if (!(inclusive && from == end)) any |= range(from, end, direction, inclusive, end, 0);
            any |= range(0, to, direction, inclusive, end, 1);
        } else if (!forward && (wrapped || to > from)) {
            if (!(inclusive && from == 0)) any |= range(from, 0, direction, inclusive, end, 0);
            any |= range(end, to, direction, inclusive, end, 1);
        } else {
            any |= range(from, to, direction, inclusive, end, 0);
        }
        return any;
    case 2: {
        // A movement shorter than nearly a whole step is a bounce, flagged or not.
        const float step = stepsPerFrame > 0 ? 1.0f / stepsPerFrame : 0.0f;
        if (forward) {
            if (!wrapped && from <= to && 0.99f * step <= to - from) return range(from, to, direction, false, -1.0f, 0);
            // The leg before the turn runs against DIRECTION and leaves out a lengthless key at 0,
            // which the second leg counts. With a step of 0.5, going from 0.1 to 0.4 lands here,
            // as 0.3 is less than 0.495.
            if (!(inclusive && from <= 0)) any |= range(from, 0, -direction, false, -1.0f, 0);
            any |= range(0, to, direction, inclusive, end, 1);
        } else {
            if (!wrapped && to <= from && 0.99f * step <= from - to) return range(from, to, direction, false, -1.0f, 0);
            if (!(inclusive && end <= from)) any |= range(from, end, -direction, false, -1.0f, 0);
            any |= range(end, to, direction, inclusive, end, 1);
        }
        return any;
    }
    default: return false;
    }
}
