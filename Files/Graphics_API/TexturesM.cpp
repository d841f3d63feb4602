#include "Files/Graphics_API/TexturesM.h"

// The texture back end is not built yet: no image makes a texture.
GRTexture* GR_Texture_CreateFromImageData(const void* image, int32_t size, GRImageInfo* info, bool allowScaling)
{
    (void)image;
    (void)size;
    (void)info;
    (void)allowScaling;
    return nullptr;
}
