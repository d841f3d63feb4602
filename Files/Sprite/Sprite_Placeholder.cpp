// The placeholder sprite: a 64 x 64 disc in the draw colour, drawn on a surface of its own and
// read back into one frame.
#include <memory>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {
constexpr int32_t kPlaceholderSize = 64;
constexpr int32_t kRgba8Unorm = 6;
}  // namespace

// -1 is returned only when the surface cannot be made or set as target. After that the index comes
// back, even if no image was read or the index has no sprite.
int32_t Sprite_CreatePlaceholder(int32_t index) {
    const int32_t surface = Surface_Create(kPlaceholderSize, kPlaceholderSize, -1, kRgba8Unorm);
    if (surface < 0) return -1;
    if (!Surface_SetTarget(0, surface)) {
        Surface_Free(surface, false);
        return -1;
    }
    const uint32_t colour = Graphics_GetColour();
    Graphics_DrawEllipseColour(0, 0, kPlaceholderSize, kPlaceholderSize, colour, colour, false);
    if (std::unique_ptr<CBitmap32> image =
            GR_Surface_Screenshot_Part(surface, 0, 0, kPlaceholderSize, kPlaceholderSize)) {
        if (CSprite* s = Sprite_Data(index)) s->CreateFromBitmap(*image, true, true, 0, 0);
    }
    // The target is released before the surface behind it is taken apart.
    Surface_ResetTarget();
    if (surface != ApplicationSurfaceId) {
        // Drawing still waiting in the batch may refer to the surface's texture, so it is flushed
        // before the texture is freed.
        GR_Batch_Flush();
        Surface_FreeTexture(surface);
        Surface_RemoveFromTable(surface);
    }
    return index;
}
