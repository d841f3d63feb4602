/*
 * Holds pictures in memory as 0xAARRGGBB words and turns them into frames: an Init method fills
 * the pixel vector, the editing methods change it in place, and ToRGBA unpacks it into bytes for
 * the PNG writer. The methods share a valid flag, a size and a row-by-row vector, which have to
 * change together because pixel access indexes the vector unchecked. Editing methods leave an
 * invalid bitmap as it is. Saving goes from a file name to a save path, then through libpng into a
 * temporary file that takes over the final name.
 */
#include "Files/Graphics/Graphics_Bitmap32.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Base/Paths.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Support/Base/Support_FileM.h"

namespace {

// Red moves from the low byte to bits 16-23 and blue goes the other way, so 0x0000FF (red) becomes
// 0xFFFF0000. The input's top byte is dropped and alpha is set to 255.
uint32_t PixelOfGameColour(uint32_t c) {
    return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// Alpha of 1 or more counts as opaque, since 0x1000000 is the smallest word with a non-zero alpha
// byte.
bool Opaque(uint32_t p) { return p >= 0x1000000u; }

}  // namespace

// Blends byte by byte, so either channel order works as long as both colours share it; t = 0 gives
// c1 and t = 1 gives c2. The result's top byte is 0. Under default rounding halves go to the even
// number: 0 and 255 at t = 0.5 give 127.5, stored as 128.
uint32_t Bitmap_MergeColour(uint32_t c1, uint32_t c2, double t) {
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const double a = (c1 >> shift) & 0xFF, b = (c2 >> shift) & 0xFF;
        out |= (static_cast<uint32_t>(Double_TruncToInt64(std::nearbyint(a * (1.0 - t) + b * t))) & 0xFF) << shift;
    }
    return out;
}

void CBitmap32::Assign(const CBitmap32& other) {
    valid_ = other.valid_;
    width_ = other.width_;
    height_ = other.height_;
    // An invalid source hands over its size but no pixels, so check validity before using the size
    // to read any.
    pixels_ = other.valid_ ? other.pixels_ : std::vector<uint32_t>{};
}

void CBitmap32::InitFilled(int32_t width, int32_t height, uint32_t colour) {
    valid_ = true;
    // Sizes below 1 are raised to 1, so the result is valid and has at least one pixel.
    width_ = std::max(1, width);
    height_ = std::max(1, height);
    pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), PixelOfGameColour(colour));
}

void CBitmap32::InitPixels(int32_t width, int32_t height, const uint32_t* pixels) {
    valid_ = width > 0 && height > 0 && pixels;
    width_ = valid_ ? width : 0;
    height_ = valid_ ? height : 0;
    // Rejected input gives a count of 0 and so an empty range, which means a null pointer is not
    // read.
    pixels_.assign(pixels, pixels + (valid_ ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0));
}

void CBitmap32::InitFromRGBA(int32_t width, int32_t height, const uint8_t* rgba) {
    if (rgba == nullptr || width <= 0 || height <= 0) return Clear();
    valid_ = true;
    width_ = width;
    height_ = height;
    pixels_.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < pixels_.size(); ++i) {
        const uint8_t* p = rgba + 4 * i;
        // Shifts build the word, so the machine's byte order plays no part: hex bytes 10 20 30 40
        // become 0x40102030.
        pixels_[i] = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                     static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
}

void CBitmap32::InitConverted(const CBitmap32& image, bool removeBackground, bool smooth) {
    Assign(image);
    // Without background removal, smooth has no effect. Smoothing works outward from transparent
    // pixels, so it has to follow the removal that creates them.
    if (!removeBackground) return;
    RemoveBackground();
    if (smooth) SmoothEdges();
}

std::vector<uint8_t> CBitmap32::ToRGBA() const {
    std::vector<uint8_t> out(Usable() ? pixels_.size() * 4 : 0);
    for (size_t i = 0; i < out.size() / 4; ++i) {
        const uint32_t p = pixels_[i];
        out[4 * i] = static_cast<uint8_t>(p >> 16);
        out[4 * i + 1] = static_cast<uint8_t>(p >> 8);
        out[4 * i + 2] = static_cast<uint8_t>(p);
        out[4 * i + 3] = static_cast<uint8_t>(p >> 24);
    }
    return out;
}

void CBitmap32::InitSubRect(const CBitmap32& source, int32_t x, int32_t y, int32_t width, int32_t height) {
    // A refused rectangle leaves this bitmap invalid. The source must be a different object, as
    // its pixels would be gone before the copy. A rectangle reaching past the source is refused,
    // not clipped.
    Clear();
    if (!source.valid_ || x < 0 || y < 0 || width <= 0 || height <= 0 || source.width_ < x + width ||
        source.height_ < y + height)
        return;
    valid_ = true;
    width_ = width;
    height_ = height;
    pixels_.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    // The rectangle's own rows are taken: its y selects the first of them.
    for (int32_t row = 0; row < height; ++row)
        for (int32_t col = 0; col < width; ++col) At(col, row) = source.Pixel(x + col, y + row);
}

void CBitmap32::InitGradient(int32_t width, int32_t height, uint32_t c1, uint32_t c2, int32_t kind) {
    const int32_t w = std::max(1, width), h = std::max(1, height);
    // This fill remains as the whole picture for a kind outside 0 to 5, and as the corners outside
    // the ellipses of kind 3.
    InitFilled(w, h, c1);
    const double half = std::min(w, h) * 0.5;
    if (kind == 3) {
        // Paints ellipses from the largest inward, each over the last, so a pixel keeps the colour
        // of the smallest one covering it. A 4 x 4 image has half = 2: s = 0 draws radius 2 in c1,
        // then s = 1 draws radius 1 in the half-way mix.
        for (int32_t s = 0; s < half; ++s) {
            const uint32_t pixel = PixelOfGameColour(Bitmap_MergeColour(c1, c2, s / half));
            const double rx = (w - 2.0 * s) / 2.0, ry = (h - 2.0 * s) / 2.0;
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    const double dx = (x + 0.5 - w / 2.0) / rx, dy = (y + 0.5 - h / 2.0) / ry;
                    if (rx > 0 && ry > 0 && dx * dx + dy * dy <= 1.0) At(x, y) = pixel;
                }
            }
        }
        return;
    }
    if (kind < 0 || kind > 5) return;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            double t = 0;
            // Here t starts at 0 on an edge and stays below 1: kind 0 with w = 4 gives 0, 0.25,
            // 0.5 and 0.75. Kinds 2, 4 and 5 measure the distance to the nearest edge, so the mix
            // leans towards c2 in the middle.
            switch (kind) {
            case 0: t = static_cast<double>(x) / w; break;
            case 1: t = static_cast<double>(y) / h; break;
            case 2: t = std::min({x, w - 1 - x, y, h - 1 - y}) / half; break;
            case 4: t = std::min(x, w - 1 - x) / (w * 0.5); break;
            case 5: t = std::min(y, h - 1 - y) / (h * 0.5); break;
            default: break;
            }
            At(x, y) = PixelOfGameColour(Bitmap_MergeColour(c1, c2, t));
        }
    }
}

void CBitmap32::RemoveBackground() {
    if (!Usable()) return;
    // The bottom-left pixel, first of the last row, sets the background colour. Its alpha is
    // ignored, and matching pixels turn transparent wherever they are, even when enclosed by the
    // shape.
    const uint32_t background = pixels_[static_cast<size_t>(width_ * (height_ - 1))] & 0xFFFFFFu;
    for (uint32_t& p : pixels_)
        if ((p & 0xFFFFFFu) == background) p &= 0xFFFFFFu;
    FillTransparentColours();
}

// Gives each transparent pixel beside an opaque one that neighbour's colour while its alpha stays
// 0, so interpolation across the edge meets the shape's colour. The first opaque neighbour wins,
// in the order left, right, above, below; diagonals don't count.
void CBitmap32::FillTransparentColours() {
    if (!Usable()) return;
    // Sources are judged before this pass: a pixel filled here is still transparent.
    const std::vector<uint32_t> before = pixels_;
    auto source = [&](int32_t x, int32_t y, uint32_t* out) {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
        const uint32_t p = before[static_cast<size_t>(y * width_ + x)];
        if (!Opaque(p)) return false;
        *out = p & 0xFFFFFFu;
        return true;
    };
    for (int32_t y = 0; y < height_; ++y) {
        for (int32_t x = 0; x < width_; ++x) {
            if (Opaque(At(x, y))) continue;
            uint32_t c;
            if (source(x - 1, y, &c) || source(x + 1, y, &c) || source(x, y - 1, &c) || source(x, y + 1, &c))
                At(x, y) = c;
        }
    }
}

// Each transparent pixel takes 32 off the alpha of its up to eight neighbours, so a pixel on a
// straight edge with three of them drops from 255 to 159.
void CBitmap32::SmoothEdges() {
    if (!Usable()) return;
    for (int32_t y = 0; y < height_; ++y) {
        for (int32_t x = 0; x < width_; ++x) {
            if (Opaque(At(x, y))) continue;
            // Only alpha of 32 or more is lowered, so the subtraction can't borrow: 255 stops at
            // 31 after seven steps. The pass works in place, so an alpha of exactly 32 falls to 0
            // and counts as transparent if the scan reaches it later.
            for (int32_t ny = std::max(0, y - 1); ny <= std::min(height_ - 1, y + 1); ++ny)
                for (int32_t nx = std::max(0, x - 1); nx <= std::min(width_ - 1, x + 1); ++nx)
                    if (At(nx, ny) > 0x1FFFFFFFu) At(nx, ny) -= 0x20000000u;
        }
    }
}

void CBitmap32::SetAlpha(uint8_t alpha) {
    if (!Usable()) return;
    for (uint32_t& p : pixels_) p = (p & 0xFFFFFFu) | static_cast<uint32_t>(alpha) << 24;
}

// The mask's brightness caps alpha and can't raise it: pure red averages to 85, so alpha 255
// becomes 85 and alpha 40 stays. The mask's own alpha is ignored, and pixels beyond the overlap
// are unchanged.
void CBitmap32::ApplyAlphaMask(const CBitmap32& mask) {
    if (!Usable() || !mask.Usable()) return;
    for (int32_t y = 0; y < std::min(height_, mask.height_); ++y) {
        for (int32_t x = 0; x < std::min(width_, mask.width_); ++x) {
            const uint32_t m = mask.Pixel(x, y);
            const uint32_t grey = (((m >> 16) & 0xFF) + ((m >> 8) & 0xFF) + (m & 0xFF)) / 3;
            const uint32_t alpha = std::min(At(x, y) >> 24, grey);
            At(x, y) = (At(x, y) & 0xFFFFFFu) | alpha << 24;
        }
    }
}

// Takes the nearest source pixel, rounding down, without blending: going from 2 to 3 columns reads
// 0, 0, 1. The products are 64-bit so that large sizes don't overflow.
void CBitmap32::Resize(int32_t w, int32_t h) {
    if (!valid_ || w <= 0 || h <= 0 || (w == width_ && h == height_)) return;
    std::vector<uint32_t> out(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            out[static_cast<size_t>(y * w + x)] = Pixel(static_cast<int32_t>(static_cast<int64_t>(x) * width_ / w),
                                                        static_cast<int32_t>(static_cast<int64_t>(y) * height_ / h));
    // The old size has to stay in place until here, because Pixel uses it to find the source rows.
    pixels_.swap(out);
    width_ = w;
    height_ = h;
}

void CBitmap32::GetOpaqueBounds(float out[4]) const {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    if (!Usable()) return;
    // The box starts inverted so that the first opaque pixel sets all four sides, which are
    // inclusive. With no opaque pixel it stays {width - 1, height - 1, 0, 0}.
    out[0] = static_cast<float>(width_ - 1);
    out[1] = static_cast<float>(height_ - 1);
    for (int32_t y = 0; y < height_; ++y) {
        for (int32_t x = 0; x < width_; ++x) {
            if (!Opaque(Pixel(x, y))) continue;
            out[0] = std::min(out[0], static_cast<float>(x));
            out[1] = std::min(out[1], static_cast<float>(y));
            out[2] = std::max(out[2], static_cast<float>(x));
            out[3] = std::max(out[3], static_cast<float>(y));
        }
    }
}

void CBitmap32::Clear() {
    valid_ = false;
    width_ = height_ = 0;
    pixels_.clear();
}

namespace {

// Handed to libpng as its error pointer, which is how the error handler finds the jump target.
struct PngError {
    std::jmp_buf jump;
};

void OnPngError(png_structp png, png_const_charp) {
    // libpng must not unwind C++ frames: jump back to the writer, which holds no objects.
    std::longjmp(static_cast<PngError*>(png_get_error_ptr(png))->jump, 1);
}

// An empty handler keeps warnings quiet; passing null would bring back libpng's default, which
// prints them.
void OnPngWarning(png_structp, png_const_charp) {}

// The libpng stages; every local is plain data so the jump back leaves nothing to destroy.
bool WritePng(FILE* file, const uint8_t* rgba, int32_t width, int32_t height, png_bytep* rows) {
    PngError error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
    if (!png) {
        MainLogConsole.Output("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        MainLogConsole.Output("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Changed after setjmp and read after the jump back, so the pointer itself must be volatile or
    // its value would be indeterminate.
    const char* volatile stage = "[write_png_file] Error during init_io\n";
    if (setjmp(error.jump)) {
        MainLogConsole.Output("%s", stage);
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    stage = "[write_png_file] Error during writing header\n";
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    stage = "[write_png_file] Error during writing bytes\n";
    for (int32_t y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(rgba + static_cast<size_t>(y) * static_cast<size_t>(width) * 4);
    png_write_image(png, rows);
    stage = "[write_png_file] Error during end of write\n";
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool write_png_file(const char* fileName, const uint8_t* rgba, int32_t width, int32_t height) {
    if (!fileName || !rgba || width <= 0 || height <= 0) return false;
    std::string path;
    LoadSave_SavePath(path, fileName);
    if (path.empty()) {
        MainLogConsole.Output("[write_png_file] File %s could not be opened for writing\n", fileName);
        return false;
    }
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) Directory_CreateRecursive(path.substr(0, slash).c_str());
    // Written beside the name and renamed over it once complete: a failure part-way (a full disk)
    // leaves whatever the name held before, never a cut-off picture.
    std::string temp;
    FILE* file = File_CreateBeside(path, &temp);
    if (!file) {
        MainLogConsole.Output("[write_png_file] File %s could not be opened for writing\n", fileName);
        return false;
    }
    // Allocated here because a jump out of WritePng would skip the destructor of a vector living
    // there.
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    const bool written = WritePng(file, rgba, width, height, rows.data());
    if (!File_CommitBeside(file, temp, path, written)) {
        // When WritePng fails it has already logged its stage, so only a failed commit is reported
        // here.
        if (written) MainLogConsole.Output("[write_png_file] File %s could not be written\n", fileName);
        return false;
    }
    return true;
}

bool write_png_file(const CBitmap32& bitmap, const char* fileName) {
    if (!bitmap.IsValid() || bitmap.GetWidth() <= 0 || bitmap.GetHeight() <= 0) return false;
    const std::vector<uint8_t> rgba = bitmap.ToRGBA();
    return write_png_file(fileName, rgba.data(), bitmap.GetWidth(), bitmap.GetHeight());
}
