// The ds_map built-ins that other areas call directly.
#pragma once

#include <cstdint>

struct RValue;
class CInstance;

// ds_map_destroy: destroys the map (and the containers it marks) when the slot holds one.
void DsMap_DestroyBuiltin(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
