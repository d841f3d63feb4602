// The table of rooms.
#pragma once

#include <cstdint>

// The room's name; null when the index is out of range or its slot is empty.
const char* Room_GetName(int32_t roomIndex);
