// GPU textures of the graphics back end.
#pragma once

#include <cstdint>

struct GRTexture;

// What a texture made from image data reports of the image.
struct GRImageInfo {
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t reserved;  // always 0
    int32_t format;
};

// Makes a texture whose pixel source is the encoded image (told apart by its magic: "RAW ", PNG,
// GIF, JPEG, qoif/qoz2, DDS); only the header is read now, the pixels are decoded when the
// texture is first made resident. The image must outlive the texture. Null for an unknown magic.
GRTexture* GR_Texture_CreateFromImageData(const void* image, int32_t size, GRImageInfo* info, bool allowScaling);
