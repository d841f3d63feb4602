/*
 * Holds the matrices-changed flag, which reading does not reset, and the application surface's id.
 */
#include "Files/Graphics/Graphics_Main.h"

namespace {
bool Graphics_MatricesChanged = false;
}  // namespace

bool Graphics_GetMatricesChanged() { return Graphics_MatricesChanged; }
void Graphics_SetMatricesChanged(bool changed) { Graphics_MatricesChanged = changed; }

int32_t ApplicationSurfaceId = APPLICATION_SURFACE_NONE;
