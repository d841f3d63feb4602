#include "Files/Timeline/Timeline_Main.h"

// No timeline table is loaded yet, so no index names a timeline.
const char* Timeline_GetName(int32_t) { return "<undefined>"; }
