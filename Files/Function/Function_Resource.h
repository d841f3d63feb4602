// Resource built-ins and the asset lookup by name: the asset kinds, the name search across the
// asset tables, the reverse lookup of a name, and asset_get_index, asset_get_type and
// asset_get_ids.
#pragma once

#include <cstdint>

#include "Files/Function/Function_Common.h"

// The asset kind codes; also the low byte of an asset reference's tag.
enum AssetType : int32_t {
    ASSET_NONE = -1,
    ASSET_OBJECT = 0,
    ASSET_SPRITE = 1,
    ASSET_SOUND = 2,
    ASSET_ROOM = 3,
    ASSET_PATH = 4,
    ASSET_SCRIPT = 5,
    ASSET_FONT = 6,
    ASSET_TIMELINE = 7,
    ASSET_SHADER = 8,
    ASSET_SEQUENCE = 9,
    ASSET_ANIMCURVE = 10,
    ASSET_PARTICLE_SYSTEM = 11,
    ASSET_TILEMAP = 12,
    ASSET_TILESET = 13,
};

// Index of the asset of that name, with its asset type in *assetType; -1 when no asset has the
// name (assetType is then left as it was). The tables are searched in a fixed order (objects,
// sprites, sounds, tilesets, paths, fonts, timelines, scripts, rooms, shaders, sequences,
// animation curves, particle systems), so an earlier kind shadows a later one of the same name;
// names compare byte for byte. A script's index is its function index (script index + 100000).
int32_t Asset_FindByName(const char* name, int32_t* assetType);
// The name of an asset, or null when the kind has no table here or the slot is empty.
const char* Asset_GetName(int32_t index, int32_t assetType);
// The asset of that name as a reference value; otherwise the number -1 (flags 0). True when found.
bool Asset_GetRefByName(const char* name, RValue* out);

// Registers asset_get_index, asset_get_type and asset_get_ids.
void Function_Resource_Register();
