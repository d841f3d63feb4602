// The table of timelines.
#pragma once

#include <cstdint>

// The timeline's name; "<undefined>" when the index names no timeline.
const char* Timeline_GetName(int32_t timelineIndex);
