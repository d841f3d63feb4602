// The layer, layer element, tilemap and tile built-ins, registered by InitLayerFunctions.
#pragma once

#include <cstdint>

#include "Files/Code/Values/RValue.h"

class CRoom;
struct CLayer;

void InitLayerFunctions();

// A layer argument: a name (string, compared without case, the first in depth order) or a layer
// reference or number taken as the id. Null when the room has no such layer (or there is no room).
CLayer* Layer_FromArgument(CRoom* room, int32_t argc, RValue* args, int32_t index);
