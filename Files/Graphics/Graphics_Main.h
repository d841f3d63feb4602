// Graphics state that the rest of the runner raises or reads without drawing itself.
#pragma once

#include <cstdint>

// Raised when a view's area, port or angle changed: the projection is rebuilt before the next
// draw.
bool Graphics_GetMatricesChanged();
void Graphics_SetMatricesChanged(bool changed);
// Surface id of the application surface; 0xFEEEDEAD until that surface exists.
constexpr int32_t APPLICATION_SURFACE_NONE = static_cast<int32_t>(0xFEEEDEAD);
extern int32_t ApplicationSurfaceId;
