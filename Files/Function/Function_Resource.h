// Resource built-ins and the asset lookup by name.
#pragma once

#include <cstdint>

// Index of the asset of that name, with its asset type in *assetType; -1 when no asset has the
// name (assetType is then left as it was).
int32_t Asset_FindByName(const char* name, int32_t* assetType);
