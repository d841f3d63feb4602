/*
 * Turns pixel or index arrays into PNG, JPEG, GIF, qoif and qoz2 bytes in memory, draws a gradient
 * picture, and reads a PNG file back as RGBA. libpng and giflib hand their output to callbacks
 * that append to a vector passed as user data, while libjpeg fills a buffer of its own that is
 * copied out at the end. The qoif encoder is written out here, and its result is what the qoz2
 * wrapper compresses. The PNG, JPEG and GIF encoders need arrays that cover the stated width and
 * height; qoif takes its pixel count from the array instead.
 */
#include "support/ImageWriters.h"

#include <bzlib.h>
#include <gif_lib.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <stdexcept>

namespace mbtest {

namespace {

// libpng calls this once per piece of output, so the pieces are appended in the order they come;
// the vector is the pointer given to png_set_write_fn.
void PngWriteToVector(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
// Memory needs no flush, but a function must be given: with null, libpng uses its own flush, which
// takes the user pointer for a FILE*.
void PngFlush(png_structp) {}

// Samples per pixel for a PNG colour type. A palette pixel (3) is a single index; a type not
// listed counts as four samples.
int Channels(int colourType) {
    switch (colourType) {
    case 0: case 3: return 1;
    case 4: return 2;
    case 2: return 3;
    default: return 4;
    }
}

}  // namespace

std::vector<uint8_t> EncodePngRaw(int width, int height, const std::vector<uint8_t>& samples, const PngOptions& o) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error in the calls below by jumping back to this point, where it becomes
    // an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("png encode failed");
    }
    png_set_write_fn(png, &out, PngWriteToVector, PngFlush);
    png_set_IHDR(png, info, width, height, o.bitDepth, o.colourType,
                 o.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    if (o.colourType == 3) {
        // An incomplete triple at the end is dropped.
        for (size_t i = 0; i + 2 < o.palette.size(); i += 3)
            palette.push_back(png_color{o.palette[i], o.palette[i + 1], o.palette[i + 2]});
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        if (!o.paletteAlpha.empty())
            png_set_tRNS(png, info, o.paletteAlpha.data(), static_cast<int>(o.paletteAlpha.size()), nullptr);
    }
    png_write_info(png, info);
    // Bits are rounded up to whole bytes, as each row starts on a new byte: five 2-bit palette
    // pixels take 5 * 1 * 2 = 10 bits, so 2 bytes.
    const size_t rowBytes = (static_cast<size_t>(width) * Channels(o.colourType) * o.bitDepth + 7) / 8;
    // The whole picture is handed over as row pointers because an interlaced file goes over the
    // rows in several passes.
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(samples.data() + y * rowBytes);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgba) {
    return EncodePngRaw(width, height, rgba, PngOptions{});
}

std::vector<uint8_t> EncodeJpeg(int width, int height, int components, const std::vector<uint8_t>& samples,
                                int quality, bool progressive) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Given a null buffer, libjpeg allocates and grows one itself. Pointer and size are final only
    // after jpeg_finish_compress, and jpeg_destroy_compress leaves the memory for the caller to
    // free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults follow from in_color_space, so that is set first; quality and progression alter
    // the defaults and must come after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() + static_cast<size_t>(c.next_scanline) * width * components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

namespace {

// giflib takes any return value other than n as a failed write.
int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// Builds a colour map from RGB triples, or null (no map) for an empty list. GIF maps hold a power
// of two of entries, so the count is rounded up and the rest is black: 5 colours give 8 entries.
// The caller frees the map.
ColorMapObject* MakeMap(const std::vector<uint8_t>& rgb) {
    if (rgb.empty()) return nullptr;
    int count = 2;
    while (count < static_cast<int>(rgb.size() / 3)) count *= 2;
    std::vector<GifColorType> colours(static_cast<size_t>(count), GifColorType{0, 0, 0});
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) colours[i / 3] = GifColorType{rgb[i], rgb[i + 1], rgb[i + 2]};
    return GifMakeMapObject(count, colours.data());
}

}  // namespace

std::vector<uint8_t> EncodeGif(int screenWidth, int screenHeight, const std::vector<uint8_t>& globalPalette,
                               const std::vector<GifFrame>& frames) {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &error);
    // Graphic-control blocks belong to GIF89, and the version is written with the screen
    // descriptor, so it is chosen before that.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = MakeMap(globalPalette);
    EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, global);
    for (const GifFrame& f : frames) {
        for (const auto& [flags, index] : f.controls) {
            // The two zero bytes are the frame delay.
            const GifByteType block[4] = {flags, 0, 0, index};
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block);
        }
        ColorMapObject* local = MakeMap(f.localPalette);
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, local);
        for (int y = 0; y < f.height; ++y)
            EGifPutLine(gif, const_cast<GifPixelType*>(f.indices.data() + y * f.width), f.width);
        GifFreeMapObject(local);
    }
    // Closing writes the GIF trailer, so the output is complete only after this call.
    EGifCloseFile(gif, &error);
    GifFreeMapObject(global);
    return out;
}

namespace {

// Low byte first: 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int k = 0; k < 4; ++k) v.push_back(static_cast<uint8_t>(x >> (8 * k)));
}

// Writes the pending run and resets it to 0; an empty run writes nothing. Up to 32 pixels fit in
// one byte (32 gives 5F). Longer runs store the length minus 33 in 13 bits, so one operation
// reaches 8191 + 33 = 8224 pixels: a run of 100 gives 60 43, and 8230 gives 7F FF, then 45 for the
// remaining 6.
void FlushRun(std::vector<uint8_t>& out, int& run) {
    while (run > 0) {
        if (run <= 32) {
            out.push_back(static_cast<uint8_t>(0x40 | (run - 1)));
            run = 0;
        } else {
            const int n = run > 8224 ? 8224 : run;
            const int count = n - 33;
            out.push_back(static_cast<uint8_t>(0x60 | (count >> 8)));
            out.push_back(static_cast<uint8_t>(count & 0xFF));
            run -= n;
        }
    }
}

bool In(int v, int lo, int hi) { return v >= lo && v <= hi; }
// The difference wraps modulo 256, so a step from 255 to 2 counts as +3 and can still take a short
// form.
int Diff(uint8_t a, uint8_t b) { return static_cast<int8_t>(static_cast<uint8_t>(a - b)); }

}  // namespace

// Writes a 12-byte header, then for each pixel the first form that fits: run, table index, small
// differences, changed channels in full. The first bytes of the forms do not overlap: 00-3F index,
// 40-7F run, 80-BF, C0-DF and E0-EF differences, F0-FF full channels.
std::vector<uint8_t> EncodeQoif(int width, int height, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out = {'f', 'i', 'o', 'q'};
    Put16(out, static_cast<uint16_t>(width));
    Put16(out, static_cast<uint16_t>(height));
    Put32(out, 0);
    uint8_t table[64][4] = {};
    // Opaque black is the pixel before the first, so a picture that begins with it begins with a
    // run.
    uint8_t cur[4] = {0, 0, 0, 255};
    int run = 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const uint8_t* px = &rgba[i];
        if (std::memcmp(px, cur, 4) == 0) {
            ++run;
            continue;
        }
        // The run stands for pixels before this one, so it is written first.
        FlushRun(out, run);
        // The slot is the low six bits of the XOR: (10, 20, 30, 255) gives 255 and so slot 63. A
        // hit leaves the table alone, since the slot already holds the pixel.
        const int slot = (px[0] ^ px[1] ^ px[2] ^ px[3]) & 63;
        if (std::memcmp(table[slot], px, 4) == 0) {
            out.push_back(static_cast<uint8_t>(slot));
            std::memcpy(cur, px, 4);
            continue;
        }
        const int dr = Diff(px[0], cur[0]), dg = Diff(px[1], cur[1]), db = Diff(px[2], cur[2]), da = Diff(px[3], cur[3]);
        if (da == 0 && In(dr, -2, 1) && In(dg, -2, 1) && In(db, -2, 1)) {
            // Two bits per channel: differences 1, -1, 0 give 80 | 10 | 0C = 9C.
            out.push_back(static_cast<uint8_t>(0x80 | (dr & 3) << 4 | (dg & 3) << 2 | (db & 3)));
        } else if (da == 0 && In(dr, -16, 15) && In(dg, -8, 7) && In(db, -8, 7)) {
            // Five bits of red, four each of green and blue: differences 5, -3, 2 give C5 D2.
            out.push_back(static_cast<uint8_t>(0xC0 | (dr & 31)));
            out.push_back(static_cast<uint8_t>((dg & 15) << 4 | (db & 15)));
        } else if (In(dr, -16, 15) && In(dg, -16, 15) && In(db, -16, 15) && In(da, -16, 15)) {
            // Four 5-bit fields make 20 bits, the top four of which share the first byte:
            // differences 1, 2, 3, 4 give E0 88 64.
            const uint32_t v = static_cast<uint32_t>((dr & 31) << 15 | (dg & 31) << 10 | (db & 31) << 5 | (da & 31));
            out.push_back(static_cast<uint8_t>(0xE0 | (v >> 16)));
            out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v));
        } else {
            // The low bits name the changed channels, red as 8 down to alpha as 1; only those
            // bytes follow. Red and alpha give F9 and two bytes.
            uint8_t op = 0xF0;
            for (int k = 0; k < 4; ++k)
                if (px[k] != cur[k]) op |= static_cast<uint8_t>(8 >> k);
            out.push_back(op);
            for (int k = 0; k < 4; ++k)
                if (px[k] != cur[k]) out.push_back(px[k]);
        }
        std::memcpy(cur, px, 4);
        std::memcpy(table[slot], px, 4);
    }
    // No later pixel flushes a run that reaches the end of the picture.
    FlushRun(out, run);
    return out;
}

// Compresses the whole qoif, header included, behind a 12-byte header that repeats its width and
// height. The input must therefore hold at least 8 bytes.
std::vector<uint8_t> EncodeQoz2(const std::vector<uint8_t>& qoif, uint32_t statedSize) {
    // bzip2 may expand its input by up to 1% plus 600 bytes; this leaves room for that.
    std::vector<uint8_t> packed(qoif.size() + qoif.size() / 100 + 700);
    // On the way in n is the capacity, on the way out the compressed length.
    unsigned int n = static_cast<unsigned int>(packed.size());
    BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &n,
                             const_cast<char*>(reinterpret_cast<const char*>(qoif.data())),
                             static_cast<unsigned int>(qoif.size()), 9, 0, 0);
    std::vector<uint8_t> out = {'2', 'z', 'o', 'q', qoif[4], qoif[5], qoif[6], qoif[7]};
    Put32(out, statedSize ? statedSize : static_cast<uint32_t>(qoif.size()));
    out.insert(out.end(), packed.begin(), packed.begin() + n);
    return out;
}

// Red rises from left to right, green from top to bottom, and alpha, if wanted, from the top left
// to the bottom right corner. At width 3 red is 0, 127, 255. The divisors fall back to 1 so that a
// side of one pixel does not divide by zero.
std::vector<uint8_t> GradientRgba(int width, int height, bool withAlpha) {
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* q = &p[(static_cast<size_t>(y) * width + x) * 4];
            q[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            q[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            // Blue wraps at 256, which adds jumps to the smooth ramps.
            q[2] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
            q[3] = withAlpha ? static_cast<uint8_t>((x + y) * 255 / (width + height > 2 ? width + height - 2 : 1)) : 255;
        }
    return p;
}

std::vector<uint8_t> ReadPngFile(const std::string& path, int32_t* width, int32_t* height) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // The format is set between the two calls: it makes libpng convert any PNG to 8-bit RGBA, and
    // PNG_IMAGE_SIZE depends on it. Width and height are stored only on success.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    *width = static_cast<int32_t>(image.width);
    *height = static_cast<int32_t>(image.height);
    return pixels;
}

}  // namespace mbtest
