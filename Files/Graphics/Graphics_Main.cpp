#include "Files/Graphics/Graphics_Main.h"

bool Graphics_MatricesChanged = false;
int32_t Graphics_DisplayAAMask = 0;
int32_t ApplicationSurfaceId = APPLICATION_SURFACE_NONE;
