// Animated GIFs recorded from surfaces: gif_open, gif_add_surface, gif_save and
// gif_save_buffer. giflib encodes; frames get their own palette from the quantiser, or the fixed
// 3-3-2 palette.
#include <gif_lib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_GifQuant.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Variable/Builtins/Variable_BuiltInValues.h"

namespace {

#define MB_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t n, RValue* a)

constexpr int32_t kLargestSide = 65535;  // the format's sizes are 16-bit
constexpr int32_t kRgba8 = 6;
// Frames are read and encoded whole in memory: larger areas than this are refused up front.
constexpr int64_t kLargestArea = int64_t{1} << 28;

// Open writers by handle; giflib owns each until EGifSpew has written and closed it.
std::vector<GifFileType*>& Writers() {
    static std::vector<GifFileType*> writers;
    return writers;
}

int32_t AllocSlot() {
    std::vector<GifFileType*>& w = Writers();
    for (size_t i = 0; i < w.size(); ++i)
        if (w[i] == nullptr) return static_cast<int32_t>(i);
    const size_t first = w.size();
    w.resize(first == 0 ? 1 : first * 2, nullptr);
    return static_cast<int32_t>(first);
}

GifFileType* WriterOf(int32_t handle) {
    std::vector<GifFileType*>& w = Writers();
    return handle >= 0 && static_cast<size_t>(handle) < w.size() ? w[static_cast<size_t>(handle)] : nullptr;
}

int32_t BufferOf(GifFileType* gif) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(gif->UserData)); }

// giflib's output: appended to the writer's buffer. A buffer that went away takes nothing (a
// short write), and the caller reports it once giflib has returned.
int WriteToBuffer(GifFileType* gif, const GifByteType* bytes, int length) {
    IBuffer* b = Buffer_Get(BufferOf(gif));
    if (b == nullptr || length <= 0) return 0;
    return b->WriteData(bytes, 1, length);
}

GifColorType PaletteColour(int32_t index) {
    const int32_t i = index >> 5, j = (index >> 2) & 7, k = index & 3;
    GifColorType c;
    c.Red = static_cast<GifByteType>((i + 0.5) * 255 / 8);
    c.Green = static_cast<GifByteType>((j + 0.5) * 255 / 8);
    c.Blue = static_cast<GifByteType>((k + 0.5) * 255 / 4);
    return c;
}

GifByteType PaletteIndex(uint32_t red, uint32_t green, uint32_t blue) {
    const int32_t r = static_cast<int32_t>(static_cast<float>(red) * 8.0f / 256.0f);
    const int32_t g = static_cast<int32_t>(static_cast<float>(green) * 8.0f / 256.0f);
    const int32_t b = static_cast<int32_t>(static_cast<float>(blue) * 4.0f / 256.0f);
    return static_cast<GifByteType>(r * 32 + g * 4 + b);
}

ColorMapObject* FixedPalette() {
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    if (map != nullptr)
        for (int32_t i = 0; i < 256; ++i) map->Colors[i] = PaletteColour(i);
    return map;
}

MB_BUILTIN(F_GifOpen) {
    RValue_SetReal(&result, -1);
    if (n < 2) return ReportRuntimeError("gif_open: must specify dimensions for gif");
    const int32_t width = Arg_GetInt32(n, a, 0), height = Arg_GetInt32(n, a, 1);
    if (width < 1 || height < 1 || width > kLargestSide || height > kLargestSide)
        return ReportRuntimeError("gif_open: a gif is 1 to %d pixels wide and high, not %d by %d", kLargestSide, width,
                                  height);
    if (static_cast<int64_t>(width) * height > kLargestArea)
        return ReportRuntimeError("gif_open: a gif of %d by %d pixels is larger than the %lld pixels a gif may hold",
                                  width, height, static_cast<long long>(kLargestArea));
    const int32_t buffer = AllocBufferIndex();
    Buffer_Store(buffer, new IBuffer(16384, BUFFER_GROW, 1));
    int error = 0;
    GifFileType* gif = EGifOpen(reinterpret_cast<void*>(static_cast<intptr_t>(buffer)), WriteToBuffer, &error);
    if (gif == nullptr) {
        FreeBuffer(buffer);
        return;
    }
    gif->SWidth = width;
    gif->SHeight = height;
    gif->SColorResolution = 8;
    gif->SBackGroundColor = 0;
    gif->AspectByte = 0;
    gif->SColorMap = FixedPalette();
    if (n >= 3) {
        const uint32_t colour = static_cast<uint32_t>(Arg_GetInt32(n, a, 2));
        gif->SBackGroundColor = PaletteIndex(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    }
    const int32_t handle = AllocSlot();
    Writers()[static_cast<size_t>(handle)] = gif;
    RValue_SetReal(&result, handle);
}

int32_t SampleFactor(int32_t quality) {
    switch (quality) {
    case 0: return 0;
    case 1: return 30;
    case 3: return 1;
    default: return 10;
    }
}

void AddFrameExtensions(SavedImage* image, int32_t delay) {
    static const GifByteType kLoop[3] = {1, 0, 0};
    const GifByteType control[4] = {0, static_cast<GifByteType>(delay & 0xFF),
                                    static_cast<GifByteType>((delay >> 8) & 0xFF), 255};
    GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE, 11,
                         const_cast<GifByteType*>(reinterpret_cast<const GifByteType*>("NETSCAPE2.0")));
    GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, 3,
                         const_cast<GifByteType*>(kLoop));
    GifAddExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE, 4,
                         const_cast<GifByteType*>(control));
}

// The frame's raster and palette.
bool FillFrame(SavedImage* image, const std::vector<uint8_t>& rgba, int32_t surfaceW, int32_t surfaceH, int32_t x,
               int32_t y, int32_t factor, GifByteType background) {
    const int32_t w = image->ImageDesc.Width, h = image->ImageDesc.Height;
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (factor == 0) {
        // The corner may lie anywhere game code puts it: the sums are taken in 64 bits.
        for (int32_t l = 0; l < h; ++l)
            for (int32_t k = 0; k < w; ++k) {
                const int64_t sx = int64_t{x} + k, sy = int64_t{y} + l;
                const bool inside = sx >= 0 && sx < surfaceW && sy >= 0 && sy < surfaceH;
                const uint8_t* p = &rgba[(static_cast<size_t>(l) * w + k) * 4];
                image->RasterBits[static_cast<size_t>(l) * w + k] = inside ? PaletteIndex(p[0], p[1], p[2]) : background;
            }
        return true;
    }
    std::vector<uint32_t> pixels(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &rgba[i * 4];
        pixels[i] = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
    }
    NeuQuant quant(pixels, factor);
    quant.Learn();
    quant.UnbiasNet();
    quant.BuildIndex();
    for (int32_t k = 0; k < 256; ++k) {
        const int32_t* c = quant.Colour(k);
        image->ImageDesc.ColorMap->Colors[k] = {static_cast<GifByteType>(c[2]), static_cast<GifByteType>(c[1]),
                                                static_cast<GifByteType>(c[0])};
    }
    for (size_t i = 0; i < count; ++i) {
        const uint32_t p = pixels[i];
        image->RasterBits[i] = static_cast<GifByteType>(quant.Map((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
    }
    return true;
}

MB_BUILTIN(F_GifAddSurface) {
    RValue_SetReal(&result, -1);
    GifFileType* gif = WriterOf(Arg_GetInt32(n, a, 0));
    const int32_t surface = static_cast<int32_t>(Arg_GetRef(n, a, 1, builtin_values::kRefSurface, false));
    const int32_t delay = Arg_GetInt32(n, a, 2);
    const int32_t x = n >= 5 ? Arg_GetInt32(n, a, 3) : 0, y = n >= 5 ? Arg_GetInt32(n, a, 4) : 0;
    const int32_t factor = SampleFactor(n >= 6 ? Arg_GetInt32(n, a, 5) : -1);
    if (gif == nullptr || !Surface_Exists(surface)) return;
    if (Surface_GetFormat(surface) != kRgba8) {
        MainLogConsole.Output("gif_add_surface - can't add surface with format %s, must be %s\n",
                              Surface_GetFormatName(Surface_GetFormat(surface)), "surface_rgba8unorm");
        return;
    }
    const int32_t w = gif->SWidth, h = gif->SHeight;
    // Raised before anything is made: an error report need not return here.
    if (factor != 0 && static_cast<size_t>(w) * h < NeuQuant::kSmallest) return ReportRuntimeError("Gif too small");
    std::vector<uint8_t> rgba;
    if (!Surface_ReadPixels(surface, x, y, w, h, rgba) || rgba.size() < static_cast<size_t>(w) * h * 4) return;
    // The frame is made in place among the writer's images: from here giflib owns every part.
    SavedImage* image = GifMakeSavedImage(gif, nullptr);
    if (image == nullptr) return;
    image->ImageDesc.Left = image->ImageDesc.Top = 0;
    image->ImageDesc.Width = w;
    image->ImageDesc.Height = h;
    image->ImageDesc.Interlace = false;
    image->ImageDesc.ColorMap = factor == 0 ? FixedPalette() : GifMakeMapObject(256, nullptr);
    image->RasterBits = static_cast<GifByteType*>(std::malloc(static_cast<size_t>(w) * h));
    const bool made = image->ImageDesc.ColorMap != nullptr && image->RasterBits != nullptr;
    if (made) std::memset(image->RasterBits, gif->SBackGroundColor, static_cast<size_t>(w) * h);
    AddFrameExtensions(image, delay);
    if (!made || !FillFrame(image, rgba, Surface_GetWidth(surface), Surface_GetHeight(surface), x, y, factor,
                            static_cast<GifByteType>(gif->SBackGroundColor))) {
        // Taken back out again: the parts go with it.
        GifFreeExtensions(&image->ExtensionBlockCount, &image->ExtensionBlocks);
        if (image->ImageDesc.ColorMap != nullptr) GifFreeMapObject(image->ImageDesc.ColorMap);
        std::free(image->RasterBits);
        --gif->ImageCount;
        return;
    }
    RValue_SetReal(&result, 0);
}

// The frames of a writer, once giflib has let go of them.
void FreeFrames(SavedImage* images, int count) {
    for (int i = 0; i < count; ++i) {
        GifFreeExtensions(&images[i].ExtensionBlockCount, &images[i].ExtensionBlocks);
        if (images[i].ImageDesc.ColorMap != nullptr) GifFreeMapObject(images[i].ImageDesc.ColorMap);
        std::free(images[i].RasterBits);
    }
    std::free(images);
}

// Writes the GIF into its buffer and closes it (giflib frees the writer); the buffer's index, or
// -1 for a handle that names no writer or a buffer that went away.
int32_t Finish(int32_t handle) {
    GifFileType* gif = WriterOf(handle);
    if (gif == nullptr) return -1;
    Writers()[static_cast<size_t>(handle)] = nullptr;
    const int32_t buffer = BufferOf(gif);
    const bool present = Buffer_Get(buffer) != nullptr;
    // giflib's writer frees neither the frames nor the screen palette it replaces with a copy of
    // its own: they are kept here and freed once it has written and closed.
    SavedImage* const images = gif->SavedImages;
    const int count = gif->ImageCount;
    ColorMapObject* const screen = gif->SColorMap;
    EGifSpew(gif);
    FreeFrames(images, count);
    if (screen != nullptr) GifFreeMapObject(screen);
    if (!present) {
        ReportRuntimeError("Illegal Buffer Index %d", buffer);
        return -1;
    }
    return buffer;
}

MB_BUILTIN(F_GifSave) {
    const int32_t buffer = Finish(Arg_GetInt32(n, a, 0));
    RValue_SetReal(&result, -1);
    if (buffer < 0) return;
    Buffer_Get(buffer)->Save(Arg_GetString(n, a, 1), 0, -1);
    Buffer_DeleteChecked(buffer);
    RValue_SetReal(&result, 0);
}

MB_BUILTIN(F_GifSaveBuffer) { RValue_SetReal(&result, Finish(Arg_GetInt32(n, a, 0))); }

}  // namespace

void Gif_CloseAll() {
    for (GifFileType*& gif : Writers()) {
        if (gif == nullptr) continue;
        int error = 0;
        GifFreeSavedImages(gif);  // closing frees the rest, not the frames
        EGifCloseFile(gif, &error);
        gif = nullptr;
    }
}

void Function_Gif_Register() {
    Function_Add("gif_open", F_GifOpen, -1);
    Function_Add("gif_add_surface", F_GifAddSurface, 3);
    Function_Add("gif_save", F_GifSave, 2);
    Function_Add("gif_save_buffer", F_GifSaveBuffer, 1);
}
