#include "Files/Function/Function_Resource.h"

// No asset tables are loaded yet, so no name is an asset.
int32_t Asset_FindByName(const char* name, int32_t* assetType) { return -1; }
