// The table of timelines.
#pragma once

#include <cstdint>

// The timeline's name; "<undefined>" when the index names no timeline.
const char* Timeline_GetName(int32_t timelineIndex);

// One moment of a timeline: its time and its code word, which holds either a CEvent pointer or,
// with the lowest bit set, (script function id << 1) | 1. 0 for a moment without code.
struct TimelineMoment {
    int32_t time;
    uintptr_t code;
};
// The number of timelines (their indices run from 0).
int32_t Timeline_Count();
// The number of moments of a timeline, -1 when the index names no timeline.
int32_t Timeline_MomentCount(int32_t timelineIndex);
// A moment, or null when either index is out of range.
const TimelineMoment* Timeline_GetMoment(int32_t timelineIndex, int32_t momentIndex);
