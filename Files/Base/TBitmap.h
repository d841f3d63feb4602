// Plain in-memory bitmaps: one block holding a 40-byte bitmap info header and the pixel rows, read
// and written row by row; and a single image of raw 32-bit pixels that bitmaps are taken from.
// Every bitmap the runner makes is 32 bits per pixel; the other formats only set the row stride.
#pragma once

#include <cstdint>

// Pixel format codes.
enum TPixelFormat : int32_t {
    PF_1BIT = 1,
    PF_4BIT = 2,
    PF_8BIT = 3,
    PF_15BIT = 4,
    PF_16BIT = 5,
    PF_24BIT = 6,
    PF_32BIT = 7,
};

// The block: 8 bytes unused, the pixel offset (52), the info header, then the rows.
constexpr int32_t kBitmapPixelOffset = 52;
constexpr int32_t kBitmapHeaderAt = 12;

// The format code of a bit count (1, 4, 8, 15, 16, 24; anything else is 32 bits).
int32_t TBitmap_FormatFromBits(int32_t bits);
// Bytes of one row of that width; rows are packed, and divisions truncate.
int32_t TBitmap_Stride(int32_t format, int32_t width);

class TBitmap {
public:
    virtual ~TBitmap() = default;
    virtual void SetWidth(int32_t width) = 0;
    virtual int32_t GetWidth() const = 0;
    virtual void SetHeight(int32_t height) = 0;
    virtual int32_t GetHeight() const = 0;
    virtual void SetPixelFormat(int32_t format) = 0;
    virtual int32_t GetPixelFormat() const = 0;
    // The first pixel row, the block made (zeroed) on first use; the row asked for and the stride
    // come back through the pointers given. Null when the size does not make a block, and the
    // row pointer null for a row outside the bitmap.
    virtual uint8_t* ScanLine(int32_t row, uint8_t** rowOut, int32_t* strideOut) = 0;
    virtual void ReleaseScanLine(uint8_t* pixels) = 0;
    virtual void Assign(const TBitmap& source) = 0;
    virtual void FreeImage() = 0;
    virtual void* GetHandle() const = 0;
    // The block and its size in bytes; null while there is none.
    virtual const uint8_t* Block(int32_t* size) const = 0;
};

class TMemoryBitmap : public TBitmap {
public:
    TMemoryBitmap() = default;
    ~TMemoryBitmap() override;
    TMemoryBitmap(const TMemoryBitmap&) = delete;
    TMemoryBitmap& operator=(const TMemoryBitmap&) = delete;

    void SetWidth(int32_t width) override;
    int32_t GetWidth() const override { return m_width; }
    void SetHeight(int32_t height) override;
    int32_t GetHeight() const override { return m_height; }
    void SetPixelFormat(int32_t format) override;
    int32_t GetPixelFormat() const override { return m_format; }
    uint8_t* ScanLine(int32_t row, uint8_t** rowOut, int32_t* strideOut) override;
    void ReleaseScanLine(uint8_t*) override {}
    // Copies the source's block and takes its size and format from the copy's header.
    void Assign(const TBitmap& source) override;
    void FreeImage() override;
    void* GetHandle() const override { return m_handle; }
    const uint8_t* Block(int32_t* size) const override;

    // Takes a 32-bit block made by this family (memory manager allocation): the size comes from
    // its header. The stride, or 0 when the block is not one (it is then freed).
    int32_t SetDIB(uint8_t* block, int32_t size);
    // Counts every change of size, format or image, from -1.
    int32_t Changes() const { return m_changes; }

private:
    void Recompute() { m_stride = TBitmap_Stride(m_format, m_width); }

    uint8_t* m_block = nullptr;
    void* m_handle = nullptr;
    uint8_t* m_pixels = nullptr;
    int32_t m_blockSize = 0;
    int32_t m_format = PF_32BIT;
    int32_t m_width = 0, m_height = 0, m_stride = 0;
    int32_t m_changes = -1;
};

// A new 32-bit bitmap of size 0 x 0 without block.
TMemoryBitmap* TBitmap_Create();

class TImageSource {
public:
    virtual ~TImageSource() = default;
    virtual bool IsMultiFrame() const = 0;
    virtual int32_t GetFrameCount() const = 0;
    // A new bitmap of the frame (the caller deletes it), or null.
    virtual TMemoryBitmap* GetFrame(int32_t index) const = 0;
};

// One image of 32-bit pixels; callers cut strips into frames themselves.
class TDIBImage : public TImageSource {
public:
    TDIBImage() = default;
    ~TDIBImage() override;
    TDIBImage(const TDIBImage&) = delete;
    TDIBImage& operator=(const TDIBImage&) = delete;

    bool IsMultiFrame() const override { return false; }
    int32_t GetFrameCount() const override { return m_frames; }
    TMemoryBitmap* GetFrame(int32_t index) const override;

private:
    friend TDIBImage* TBitmap_CreateFromPixels(const void* pixels, int32_t width, int32_t height);
    uint8_t* m_block = nullptr;
    int32_t m_blockSize = 0;
    int32_t m_frames = 0;
};

// An image holding a copy of width x height 32-bit pixels; null for a size that makes no image.
TDIBImage* TBitmap_CreateFromPixels(const void* pixels, int32_t width, int32_t height);
