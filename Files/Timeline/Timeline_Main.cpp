#include "Files/Timeline/Timeline_Main.h"

// No timeline table is loaded yet, so no index names a timeline.
const char* Timeline_GetName(int32_t) { return "<undefined>"; }
int32_t Timeline_Count() { return 0; }
int32_t Timeline_MomentCount(int32_t) { return -1; }
const TimelineMoment* Timeline_GetMoment(int32_t, int32_t) { return nullptr; }
