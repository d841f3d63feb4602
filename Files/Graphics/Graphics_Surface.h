// Surfaces: render-target textures that game code draws into.
#pragma once

// Frees every surface's texture and empties the surface table (a display reset, game end).
void Surface_FreeAll();
