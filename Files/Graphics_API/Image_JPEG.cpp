// JPEG through libjpeg, from memory. A fatal library error jumps back here and fails the decode:
// it never raises, because decodes also run on job workers and the library's frames are C.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/Image_Common.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"

namespace {

struct ErrorTrap {
    jpeg_error_mgr base;
    jmp_buf jump;
};

void FatalError(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    MainLogConsole.Output("ReadJPEG :: %s\n", text);
    longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1);
}

void QuietMessage(j_common_ptr) {}

// Once the data runs out the source feeds an end-of-image marker, so the library ends the image
// rather than asking again, and counts a warning; any warning fails the decode, so a truncated
// image never passes for a whole one.
const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}
boolean FillInput(j_decompress_ptr info) {
    WARNMS(info, JWRN_JPEG_EOF);
    info->src->next_input_byte = kEndOfImage;
    info->src->bytes_in_buffer = 2;
    return TRUE;
}
void SkipInput(j_decompress_ptr info, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = info->src;
    if (static_cast<size_t>(count) > src->bytes_in_buffer) {
        FillInput(info);
        return;
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<size_t>(count);
}

// The part of the decode that may jump: everything it allocates is reachable from `pixels` and
// `row`, which the caller frees after a jump.
struct Work {
    jpeg_decompress_struct info;
    ErrorTrap trap;
    jpeg_source_mgr source;
    uint8_t* pixels = nullptr;
    uint8_t* row = nullptr;
};

void ConvertRow(const uint8_t* in, uint8_t* out, int32_t width, int components) {
    for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = out + 4 * x;
        if (components == 1) {
            p[0] = p[1] = p[2] = in[x];
            p[3] = 255;
        } else if (components == 3) {
            std::memcpy(p, in + 3 * x, 3);
            p[3] = 255;
        }
    }
}

bool DecodeInto(Work* w, int32_t* width, int32_t* height) {
    jpeg_decompress_struct& info = w->info;
    int header;
    while ((header = jpeg_read_header(&info, TRUE)) == JPEG_HEADER_TABLES_ONLY) {}
    if (header != JPEG_HEADER_OK) return false;
    // The sides are refused before the decoder sizes its own buffers by them: a progressive
    // image keeps every coefficient of the whole picture, gigabytes for a damaged header.
    const auto maxSide = static_cast<JDIMENSION>(Image_GetMaxSide());
    if (info.image_width < 1 || info.image_height < 1 || info.image_width > maxSide || info.image_height > maxSide) {
        MainLogConsole.Output("Image of %u x %u refused: sides must lie between 1 and %u\n", info.image_width,
                              info.image_height, maxSide);
        return false;
    }
    // CMYK (and YCCK) come out as inverted CMYK from Adobe files; everything else as RGB or grey.
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) info.out_color_space = JCS_CMYK;
    else if (info.jpeg_color_space != JCS_GRAYSCALE) info.out_color_space = JCS_RGB;
#ifdef JCS_EXTENSIONS
    // Colour images are decoded straight into the four-byte rows, without a pass of our own.
    const bool direct = info.out_color_space == JCS_RGB;
    if (direct) info.out_color_space = JCS_EXT_RGBA;
#else
    const bool direct = false;
#endif
    jpeg_start_decompress(&info);
    const int32_t wd = static_cast<int32_t>(info.output_width), ht = static_cast<int32_t>(info.output_height);
    const int components = info.output_components;
    w->pixels = ImageAllocPixels(wd, ht);
    if (!w->pixels) return false;
    w->row = static_cast<uint8_t*>(MemoryManager::Alloc(static_cast<size_t>(wd) * components, __FILE__, __LINE__, false));
    if (!w->row) return false;
    while (direct && info.output_scanline < info.output_height) {
        JSAMPROW rowPointer = w->pixels + static_cast<size_t>(info.output_scanline) * wd * 4;
        if (jpeg_read_scanlines(&info, &rowPointer, 1) != 1) return false;
    }
    while (!direct && info.output_scanline < info.output_height) {
        JSAMPROW rowPointer = w->row;
        const uint32_t y = info.output_scanline;
        if (jpeg_read_scanlines(&info, &rowPointer, 1) != 1) return false;
        uint8_t* out = w->pixels + static_cast<size_t>(y) * wd * 4;
        if (components == 4) {
            // Adobe CMYK is stored inverted: the ink of each channel is 255 - value.
            for (int32_t x = 0; x < wd; ++x) {
                const uint8_t* c = w->row + 4 * x;
                out[4 * x + 0] = static_cast<uint8_t>(c[0] * c[3] / 255);
                out[4 * x + 1] = static_cast<uint8_t>(c[1] * c[3] / 255);
                out[4 * x + 2] = static_cast<uint8_t>(c[2] * c[3] / 255);
                out[4 * x + 3] = 255;
            }
        } else {
            ConvertRow(w->row, out, wd, components);
        }
    }
    // Rows padded out by the fed end marker are damage, not picture.
    if (info.err->num_warnings > 0) return false;
    jpeg_finish_decompress(&info);
    *width = wd;
    *height = ht;
    return true;
}

}  // namespace

uint8_t* ReadJPEG(const void* data, int32_t size, int32_t* width, int32_t* height, void*) {
    *width = *height = -1;
    if (!data || size < 4) return nullptr;
    auto* w = new Work;
    w->info.err = jpeg_std_error(&w->trap.base);
    w->trap.base.error_exit = FatalError;
    w->trap.base.output_message = QuietMessage;
    uint8_t* result = nullptr;
    if (setjmp(w->trap.jump) == 0) {
        jpeg_create_decompress(&w->info);
        w->source.next_input_byte = static_cast<const JOCTET*>(data);
        w->source.bytes_in_buffer = static_cast<size_t>(size);
        w->source.init_source = InitSource;
        w->source.fill_input_buffer = FillInput;
        w->source.skip_input_data = SkipInput;
        w->source.resync_to_restart = jpeg_resync_to_restart;
        w->source.term_source = TermSource;
        w->info.src = &w->source;
        if (DecodeInto(w, width, height)) {
            result = w->pixels;
            w->pixels = nullptr;
        } else {
            *width = *height = -1;
        }
    } else {
        *width = *height = -1;
    }
    jpeg_destroy_decompress(&w->info);
    MemoryManager::Free(w->pixels);
    MemoryManager::Free(w->row);
    delete w;
    return result;
}
