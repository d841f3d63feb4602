// Plain 32-bit images (0xAARRGGBB words, rows from the top) with the operations sprites and
// backgrounds build their frames with, and the PNG writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CBitmap32 {
public:
    CBitmap32() = default;
    virtual ~CBitmap32() = default;

    void InitCopy(const CBitmap32& other) { Assign(other); }
    void Assign(const CBitmap32& other);
    // Game colours (0xBBGGRR) become opaque pixels with red and blue swapped into place.
    void InitFilled(int32_t width, int32_t height, uint32_t gameColour);
    void InitSubRect(const CBitmap32& source, int32_t x, int32_t y, int32_t width, int32_t height);
    void InitGradient(int32_t width, int32_t height, uint32_t colour1, uint32_t colour2, int32_t kind);
    // From raw 32-bit words (tests and decoders).
    void InitPixels(int32_t width, int32_t height, const uint32_t* pixels);
    // From decoded pixels: 4 bytes each in red, green, blue, alpha order, rows from the top.
    void InitFromRGBA(int32_t width, int32_t height, const uint8_t* rgba);
    // An image as a frame: taken as it is, or with its background removed (and, with smooth,
    // its edges softened).
    void InitConverted(const CBitmap32& image, bool removeBackground, bool smooth);
    // The pixels as red, green, blue, alpha bytes (empty for an invalid bitmap).
    std::vector<uint8_t> ToRGBA() const;

    void RemoveBackground();
    void FillTransparentColours();
    void SmoothEdges();
    void SetAlpha(uint8_t alpha);
    void ApplyAlphaMask(const CBitmap32& mask);
    void Resize(int32_t width, int32_t height);
    // {left, top, right, bottom} of the opaque pixels; {0, 0, 0, 0} for an invalid bitmap.
    void GetOpaqueBounds(float out[4]) const;
    void Clear();

    bool IsValid() const { return valid_; }
    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }
    uint32_t Pixel(int32_t x, int32_t y) const { return pixels_[static_cast<size_t>(y * width_ + x)]; }
    const uint32_t* Pixels() const { return pixels_.data(); }

private:
    bool Usable() const { return valid_ && width_ > 0 && height_ > 0; }
    uint32_t& At(int32_t x, int32_t y) { return pixels_[static_cast<size_t>(y * width_ + x)]; }

    bool valid_ = false;
    int32_t width_ = 0, height_ = 0;
    std::vector<uint32_t> pixels_;
};

// Writes width x height pixels of four bytes each in red, green, blue, alpha order, rows from
// the top, as an 8-bit RGBA PNG file; the folder is made first. False (logged) on failure.
bool write_png_file(const char* fileName, const uint8_t* rgba, int32_t width, int32_t height);
// Writes a bitmap as a PNG file, its pixels in their true colours.
bool write_png_file(const CBitmap32& bitmap, const char* fileName);

uint32_t Bitmap_MergeColour(uint32_t colour1, uint32_t colour2, double t);

struct FlagSet128 {
    uint64_t words[2] = {0, 0};
    void SetAll() { words[0] = words[1] = ~0ull; }
    void ClearAll() { words[0] = words[1] = 0; }
    void Set(int32_t n) { words[(n >> 6) & 1] |= 1ull << (n & 63); }
    void Clear(int32_t n) { words[(n >> 6) & 1] &= ~(1ull << (n & 63)); }
    int32_t Test(int32_t n) const { return static_cast<int32_t>((words[(n >> 6) & 1] >> (n & 63)) & 1); }
    bool Any() const { return (words[0] | words[1]) != 0; }
};

// ---- World transform stack and projection shortcuts ------------------------------------------
// Set makes the world matrix the transform; add applies the transform after the world.
void Transform_SetIdentity();
void Transform_SetTranslation(float x, float y, float z);
void Transform_AddTranslation(float x, float y, float z);
void Transform_SetScaling(float x, float y, float z);
void Transform_AddScaling(float x, float y, float z);
void Transform_SetRotationX(float degrees);
void Transform_AddRotationX(float degrees);
void Transform_SetRotationY(float degrees);
void Transform_AddRotationY(float degrees);
void Transform_SetRotationZ(float degrees);
void Transform_AddRotationZ(float degrees);
void Transform_SetRotationAxis(float x, float y, float z, float degrees);
void Transform_AddRotationAxis(float x, float y, float z, float degrees);
void Transform_StackClear();
bool Transform_StackIsEmpty();
bool Transform_StackPush();
bool Transform_StackPop();
bool Transform_StackTop();
bool Transform_StackDiscard();
void Transform_Point(float* x, float* y, float* z);
void Projection_SetLookAt(float fx, float fy, float fz, float tx, float ty, float tz, float ux, float uy, float uz);
void Projection_SetPerspectiveLookAt(float fx, float fy, float fz, float tx, float ty, float tz, float ux, float uy,
                                     float uz, float fov, float aspect, float zNear, float zFar);
void Projection_SetOrtho(float x, float y, float w, float h, float angle);
void Projection_SetPerspective(float x, float y, float w, float h, float angle);
void Graphics_SetOrthoFlag(bool ortho);
bool Graphics_GetOrthoFlag();
