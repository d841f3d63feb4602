#include "Files/Object/Object_Main.h"

// No object table is loaded yet, so no index names an object.
const char* Object_GetName(int32_t) { return "<undefined>"; }
