/*
 * Sizes pixel data: bytes per row times row count gives an image's size, with both counted in 4 x
 * 4 blocks for compressed formats.
 */
#include "Host/Gpu/Host_Gpu.h"

namespace {

// Bytes of a pixel, or of a 4 x 4 block for the compressed formats.
int32_t UnitBytes(int32_t format) {
    switch (format) {
    case 1: case 2: return 8;
    case 3: case 4: case 5: case 16: return 16;
    case 6: case 10: return 4;
    case 9: case 11: case 13: return 2;
    case 12: return 1;
    case 14: return 8;
    case 15: return 16;
    // An unlisted code has no size, so its rows come out as 0 bytes.
    default: return 0;
    }
}

}  // namespace

bool Host_Gpu_FormatIsCompressed(int32_t format) {
    return (format >= 1 && format <= 5) || format == 16;
}

int32_t Host_Gpu_FormatRowBytes(int32_t format, int32_t width) {
    if (width <= 0) return 0;
    // A partly covered block counts whole: width 5 in format 1 takes 2 blocks, 16 bytes.
    if (Host_Gpu_FormatIsCompressed(format)) return ((width + 3) / 4) * UnitBytes(format);
    return width * UnitBytes(format);
}

int32_t Host_Gpu_FormatRows(int32_t format, int32_t height) {
    if (height <= 0) return 0;
    return Host_Gpu_FormatIsCompressed(format) ? (height + 3) / 4 : height;
}
