#include "Files/Base/BuiltinImages.h"

#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kHeaderSize = 4 + kBuiltinImageCount * 8;
constexpr int32_t kRawHeaderSize = 16;
constexpr int32_t kShapeSize = 64;
constexpr int32_t kFontWidth = 256;
constexpr int32_t kFontHeight = 128;

constexpr int32_t RawImageSize(int32_t width, int32_t height)
{
    return kRawHeaderSize + width * height * 4;
}

void PutLE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void PutBE32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

double Clamp01(double v)
{
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

uint8_t ToByte(double a)
{
    return static_cast<uint8_t>(Clamp01(a) * 255.0 + 0.5);
}

// The shapes use only the four operations and square roots, which IEEE arithmetic rounds the same
// everywhere, so the pixels do not depend on the C library's transcendental functions.

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    t = Clamp01(t);
    const double ex = px - (ax + t * dx), ey = py - (ay + t * dy);
    return std::sqrt(ex * ex + ey * ey);
}

uint32_t HashCell(int32_t x, int32_t y, uint32_t seed)
{
    uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Smooth value noise in [0, 1) with cells of `cell` pixels.
double ValueNoise(double x, double y, double cell, uint32_t seed)
{
    const double fx = x / cell + 64.0, fy = y / cell + 64.0;  // keep the cell coordinates positive
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    double tx = fx - ix, ty = fy - iy;
    tx = tx * tx * (3.0 - 2.0 * tx);
    ty = ty * ty * (3.0 - 2.0 * ty);
    auto v = [seed](int32_t cx, int32_t cy) { return (HashCell(cx, cy, seed) >> 8) * (1.0 / 16777216.0); };
    const double top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * tx;
    const double bottom = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * tx;
    return top + (bottom - top) * ty;
}

double Noise2(double x, double y, uint32_t seed)
{
    return ValueNoise(x, y, 16.0, seed) * 0.65 + ValueNoise(x, y, 6.0, seed + 1) * 0.35;
}

bool InsideStar(double u, double v)
{
    // A five-pointed star, point up: outer radius 30, inner radius 30 x 0.381966 (a pentagram's).
    constexpr double R = 30.0, r = 30.0 * 0.381966;
    constexpr double pts[10][2] = {
        {0.0, -R},
        {0.5877852522924731 * r, -0.8090169943749474 * r},
        {0.9510565162951535 * R, -0.3090169943749474 * R},
        {0.9510565162951535 * r, 0.3090169943749474 * r},
        {0.5877852522924731 * R, 0.8090169943749474 * R},
        {0.0, r},
        {-0.5877852522924731 * R, 0.8090169943749474 * R},
        {-0.9510565162951535 * r, 0.3090169943749474 * r},
        {-0.9510565162951535 * R, -0.3090169943749474 * R},
        {-0.5877852522924731 * r, -0.8090169943749474 * r},
    };
    bool inside = false;
    for (int i = 0, j = 9; i < 10; j = i++) {
        const double xi = pts[i][0], yi = pts[i][1], xj = pts[j][0], yj = pts[j][1];
        if ((yi > v) != (yj > v) && u < (xj - xi) * (v - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

double SnowflakeAlpha(double u, double v)
{
    // Six arms (three lines through the centre), each half-arm with two pairs of branches at 60
    // degrees to it.
    constexpr double c60 = 0.5, s60 = 0.8660254037844386;
    constexpr double dirs[6][2] = {{0, -1}, {s60, -c60}, {s60, c60}, {0, 1}, {-s60, c60}, {-s60, -c60}};
    double best = 1e9;
    for (const auto& d : dirs) {
        best = std::fmin(best, SegmentDistance(u, v, 0, 0, d[0] * 28, d[1] * 28));
        for (double t : {12.0, 20.0}) {
            const double bx = d[0] * t, by = d[1] * t;
            const double len = t == 12.0 ? 8.0 : 6.0;
            // d turned by +60 and -60 degrees
            const double l0 = d[0] * c60 - d[1] * s60, l1 = d[0] * s60 + d[1] * c60;
            const double r0 = d[0] * c60 + d[1] * s60, r1 = -d[0] * s60 + d[1] * c60;
            best = std::fmin(best, SegmentDistance(u, v, bx, by, bx + l0 * len, by + l1 * len));
            best = std::fmin(best, SegmentDistance(u, v, bx, by, bx + r0 * len, by + r1 * len));
        }
    }
    return best < 1.6 ? 1.0 : 0.0;
}

// Alpha of particle shape `shape` (0 = pixel ... 13 = snow) at (u, v) pixels from the centre.
double ShapeAlpha(int shape, double u, double v)
{
    const double r = std::sqrt(u * u + v * v);
    const double au = std::fabs(u), av = std::fabs(v);
    switch (shape) {
    case 0:  // pixel: a dot of a few texels
        return au < 2.0 && av < 2.0 ? 1.0 : 0.0;
    case 1:  // disk
        return r < 30.0 ? 1.0 : 0.0;
    case 2:  // square
        return au < 30.0 && av < 30.0 ? 1.0 : 0.0;
    case 3:  // line: horizontal bar
        return au < 30.0 && av < 2.0 ? 1.0 : 0.0;
    case 4:
        return InsideStar(u, v) ? 1.0 : 0.0;
    case 5:  // circle: thin outline
        return std::fabs(r - 28.5) < 1.5 ? 1.0 : 0.0;
    case 6: {  // ring: soft-edged band
        const double t = std::fabs(r - 22.0) / 8.0;
        return t < 1.0 ? (1.0 - t * t) * (1.0 - t * t) : 0.0;
    }
    case 7: {  // sphere: a ball that fades to its edge
        const double t = r / 30.0;
        return 1.0 - t * t;
    }
    case 8: {  // flare: a bright core with a wide glow and two faint streaks
        const double g = 1.0 / (1.0 + (r / 5.0) * (r / 5.0));
        const double g0 = 1.0 / (1.0 + (31.0 / 5.0) * (31.0 / 5.0));
        const double glow = (g - g0) / (1.0 - g0);
        const double hs = Clamp01(1.0 - av / 1.5) * Clamp01(1.0 - au / 31.0);
        const double vs = Clamp01(1.0 - au / 1.5) * Clamp01(1.0 - av / 31.0);
        return std::fmax(glow, std::fmax(hs, vs) * 0.8);
    }
    case 9: {  // spark: four thin points
        const double a = au / 30.0 + av / 3.0, b = av / 30.0 + au / 3.0;
        const double spike = std::fmax(Clamp01(1.0 - a), Clamp01(1.0 - b));
        return Clamp01(spike * 2.0);
    }
    case 10: {  // explosion: a ragged, dense blob
        const double n = Noise2(u, v, 11);
        // The last factor keeps the edge texels clear whatever the noise does.
        return Clamp01(((1.0 - r / 27.0) * 1.6 + (n - 0.5) * 1.4) * 3.0) * Clamp01((30.0 - r) / 3.0);
    }
    case 11: {  // cloud: soft puffs
        const double n = Noise2(u, v, 23);
        return Clamp01((1.0 - r / 30.0) * 1.3) * (0.45 + 0.55 * n);
    }
    case 12: {  // smoke: thin, streaky and faint
        const double n = ValueNoise(u, v * 0.5, 8.0, 37) * 0.6 + ValueNoise(u, v, 4.0, 41) * 0.4;
        return Clamp01(1.0 - r / 30.0) * (0.15 + 0.65 * n);
    }
    case 13:
        return SnowflakeAlpha(u, v);
    default:
        return 0.0;
    }
}

uint8_t* PutRawHeader(uint8_t* image, int32_t width, int32_t height)
{
    memcpy(image, "RAW ", 4);
    PutLE32(image + 4, static_cast<uint32_t>(width));
    PutLE32(image + 8, static_cast<uint32_t>(height));
    PutLE32(image + 12, 0);
    return image + kRawHeaderSize;
}

void DrawShape(uint8_t* image, int shape)
{
    uint8_t* px = PutRawHeader(image, kShapeSize, kShapeSize);
    // 4 x 4 samples per texel smooth the hard edges. Each sample is rounded to a multiple of 2^-20
    // so that the sum is exact: mirrored texels add the same samples in another order and must
    // come out equal.
    for (int y = 0; y < kShapeSize; ++y) {
        for (int x = 0; x < kShapeSize; ++x) {
            double sum = 0.0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx) {
                    const double a = Clamp01(ShapeAlpha(shape, x + (sx + 0.5) / 4.0 - 32.0, y + (sy + 0.5) / 4.0 - 32.0));
                    sum += std::floor(a * 1048576.0 + 0.5) / 1048576.0;
                }
            uint8_t* p = px + (y * kShapeSize + x) * 4;
            p[0] = p[1] = p[2] = 0xFF;
            p[3] = ToByte(sum / 16.0);
        }
    }
}

void DrawWhite(uint8_t* image)
{
    uint8_t* px = PutRawHeader(image, kShapeSize, kShapeSize);
    memset(px, 0xFF, kShapeSize * kShapeSize * 4);
}

// 5 x 7 glyphs of codes 32 to 126, one byte per column, bit 0 the top row.
constexpr uint8_t kGlyphs[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x7F, 0x41, 0x41, 0x00},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x00, 0x41, 0x41, 0x7F, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x0C, 0x52, 0x52, 0x52, 0x3E},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x00, 0x7F, 0x10, 0x28, 0x44}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x08, 0x04, 0x08, 0x10, 0x08},
};

void DrawFont(uint8_t* image)
{
    uint8_t* px = PutRawHeader(image, kFontWidth, kFontHeight);
    // White everywhere so that tinting works; the glyphs are in the alpha byte.
    for (int i = 0; i < kFontWidth * kFontHeight; ++i) {
        px[i * 4 + 0] = px[i * 4 + 1] = px[i * 4 + 2] = 0xFF;
        px[i * 4 + 3] = 0;
    }
    for (int code = 32; code <= 126; ++code) {
        const int cell = code - 32;
        const int cellX = cell % 16 * 16, cellY = cell / 16 * 16;
        for (int col = 0; col < 5; ++col) {
            for (int row = 0; row < 7; ++row) {
                if (!((kGlyphs[cell][col] >> row) & 1))
                    continue;
                // Each glyph dot becomes 2 x 2 texels.
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int x = cellX + 3 + col * 2 + dx, y = cellY + 1 + row * 2 + dy;
                        px[(y * kFontWidth + x) * 4 + 3] = 0xFF;
                    }
            }
        }
    }
}

void PngChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, uint32_t size)
{
    PutBE32(out, size);
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size)
        out.insert(out.end(), data, data + size);
    PutBE32(out, static_cast<uint32_t>(crc32(0L, out.data() + start, static_cast<uInt>(size + 4))));
}

// The icon: a ring with a spray of dots, as an RGBA PNG. Empty on failure.
std::vector<uint8_t> MakeIconPng()
{
    constexpr int N = kShapeSize;
    std::vector<uint8_t> raw;  // rows, each led by filter byte 0
    raw.reserve(N * (N * 4 + 1));
    for (int y = 0; y < N; ++y) {
        raw.push_back(0);
        for (int x = 0; x < N; ++x) {
            const double u = x + 0.5 - 32.0, v = y + 0.5 - 32.0;
            const double r = std::sqrt(u * u + v * v);
            const double ring = Clamp01(1.0 - std::fabs(r - 26.0) / 2.5);
            double dots = 0.0;
            constexpr double centres[6][2] = {{0, 0}, {-9, -8}, {10, -6}, {-6, 10}, {8, 9}, {1, -15}};
            constexpr double radii[6] = {6.0, 3.5, 3.0, 3.0, 4.0, 2.5};
            for (int i = 0; i < 6; ++i) {
                const double du = u - centres[i][0], dv = v - centres[i][1];
                dots = std::fmax(dots, Clamp01(radii[i] + 0.5 - std::sqrt(du * du + dv * dv)));
            }
            // Orange ring, pale yellow dots.
            const double a = std::fmax(ring, dots);
            const double t = a > 0.0 ? dots / (ring + dots) : 0.0;
            raw.push_back(ToByte(1.0));
            raw.push_back(ToByte(0.55 + 0.4 * t));
            raw.push_back(ToByte(0.1 + 0.6 * t));
            raw.push_back(ToByte(a));
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK)
        return {};

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t ihdr[13] = {0, 0, 0, N, 0, 0, 0, N, 8 /* bits */, 6 /* RGBA */, 0, 0, 0};
    PngChunk(png, "IHDR", ihdr, sizeof ihdr);
    PngChunk(png, "IDAT", packed.data(), static_cast<uint32_t>(packedSize));
    PngChunk(png, "IEND", nullptr, 0);
    return png;
}

struct Block {
    uint8_t* data = nullptr;
    int32_t size = 0;
};

std::atomic<const uint8_t*> g_blockStart{nullptr};
std::atomic<const uint8_t*> g_blockEnd{nullptr};
// Drawing the shapes and the font costs tens of milliseconds: each image is drawn the first time
// it is asked for, so a game that never shows particles or the debug font never pays for them.
std::once_flag g_drawn[kBuiltinImageCount];

// The table and the icon; the other images' bytes are drawn by DrawImage.
Block LayOutBlock()
{
    const std::vector<uint8_t> png = MakeIconPng();
    int32_t sizes[kBuiltinImageCount];
    for (int i = 0; i < 15; ++i)
        sizes[i] = RawImageSize(kShapeSize, kShapeSize);
    sizes[15] = RawImageSize(kFontWidth, kFontHeight);
    sizes[16] = static_cast<int32_t>(png.size());

    int32_t total = kHeaderSize;
    for (int32_t s : sizes)
        total += s;
    // Held for the whole run: textures point straight at these pixels.
    auto* data = static_cast<uint8_t*>(MEM_ALLOC(static_cast<size_t>(total)));

    PutLE32(data, kBuiltinImageCount);
    int32_t offset = kHeaderSize;
    for (int i = 0; i < kBuiltinImageCount; ++i) {
        PutLE32(data + 4 + i * 8, static_cast<uint32_t>(sizes[i]));
        PutLE32(data + 8 + i * 8, static_cast<uint32_t>(offset));
        offset += sizes[i];
    }
    if (!png.empty())
        memcpy(data + total - sizes[16], png.data(), png.size());
    g_blockEnd.store(data + total, std::memory_order_relaxed);
    g_blockStart.store(data, std::memory_order_release);
    return {data, total};
}

const Block& GetLayout()
{
    static const Block block = LayOutBlock();
    return block;
}

int32_t GetLE32(const uint8_t* p);

void DrawImage(uint8_t* image, int32_t index)
{
    if (index == 0)
        DrawWhite(image);
    else if (index < 15)
        DrawShape(image, index - 1);
    else if (index == 15)
        DrawFont(image);
}

uint8_t* ImageAt(int32_t index)
{
    uint8_t* block = GetLayout().data;
    uint8_t* image = block + GetLE32(block + 8 + index * 8);
    std::call_once(g_drawn[index], DrawImage, image, index);
    return image;
}

const Block& GetBlock()
{
    const Block& block = GetLayout();
    for (int32_t i = 0; i < kBuiltinImageCount; ++i)
        ImageAt(i);
    return block;
}

int32_t GetLE32(const uint8_t* p)
{
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

bool ValidIndex(int32_t index)
{
    return index >= 0 && index < kBuiltinImageCount;
}

}  // namespace

int32_t BuiltinImage_Init()
{
    return GetBlock().size;
}

const uint8_t* BuiltinImage_Block()
{
    return GetBlock().data;
}

const uint8_t* BuiltinImage_Data(int32_t index)
{
    if (!ValidIndex(index))
        return nullptr;
    return ImageAt(index);
}

int32_t BuiltinImage_Size(int32_t index)
{
    if (!ValidIndex(index))
        return 0;
    return GetLE32(GetLayout().data + 4 + index * 8);
}

bool BuiltinImage_Contains(const void* p)
{
    // Before the block exists nothing can point into it; asking must not build it.
    const uint8_t* start = g_blockStart.load(std::memory_order_acquire);
    if (!start || !p)
        return false;
    const auto addr = reinterpret_cast<uintptr_t>(p);
    return addr >= reinterpret_cast<uintptr_t>(start) &&
           addr < reinterpret_cast<uintptr_t>(g_blockEnd.load(std::memory_order_relaxed));
}
