#include "Files/Room/Room_Main.h"

// No room table is loaded yet, so no index names a room.
const char* Room_GetName(int32_t) { return nullptr; }
