#include "Files/Graphics/Graphics_Surface.h"

#include "Files/Graphics/Graphics_Main.h"

void Surface_FreeAll() {
    // No surface can be made yet; the application surface is gone with the rest.
    ApplicationSurfaceId = APPLICATION_SURFACE_NONE;
}
