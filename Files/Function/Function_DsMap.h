// The ds_map built-ins that other areas call directly.
#pragma once

#include <cstdint>

struct RValue;
class CInstance;

// ds_map_destroy: destroys the map (and the containers it marks) when the slot holds one.
void DsMap_DestroyBuiltin(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

#include <string>

// The 80 lower-case hexadecimal characters that identify this machine in secure map data.
std::string DsMapSecure_MachineTag();
// Whether the first 80 characters of stored data carry this machine's tag.
bool DsMapSecure_CheckTag(const char* stored);
// Stands in for the machine's identity (tests); null goes back to the real one.
void DsMapSecure_SetIdentity(const char* identity);
void DsMapSecure_Register();
