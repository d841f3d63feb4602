/*
 * Keeps each bitmap as one allocated block, header and rows together, made only when pixels are
 * first asked for. Width, height and format are to be set before the first ScanLine call, which
 * allocates from them; FreeImage drops the block so that the next call makes a new one. Blocks
 * that come from elsewhere pass BlockHolds before their header is believed, and the header then
 * decides the bitmap's size. TBitmap_CreateFromPixels wraps raw pixels in such a block, and
 * GetFrame hands out copies of it.
 */
#include "Files/Base/TBitmap.h"

#include <cstring>

#include "Platform/MemoryManager.h"

namespace {

int32_t ReadI32(const uint8_t* at) {
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

void WriteI32(uint8_t* at, int32_t v) { std::memcpy(at, &v, 4); }

int32_t ReadU16(const uint8_t* at) { return at[0] | at[1] << 8; }

// Header fields, from the start of the block.
constexpr int32_t kWidthAt = kBitmapHeaderAt + 4, kHeightAt = kBitmapHeaderAt + 8;
constexpr int32_t kPlanesAt = kBitmapHeaderAt + 12, kBitsAt = kBitmapHeaderAt + 14;

// 52 + stride x height, or -1 when that is no size a block can have.
int64_t BlockBytes(int32_t stride, int32_t height) {
    // TBitmap_Stride's -1 for an impossible width ends here too, so callers need only check this
    // result.
    if (stride < 0 || height < 0) return -1;
    // Widened before multiplying: a stride of 160000 and a height of 40000 make 6.4e9 bytes, which
    // would overflow 32 bits.
    const int64_t bytes = kBitmapPixelOffset + static_cast<int64_t>(stride) * height;
    return bytes > INT32_MAX ? -1 : bytes;
}

uint8_t* NewBlock(int64_t bytes, int32_t width, int32_t height) {
    auto* block = static_cast<uint8_t*>(MEM_ALLOC(static_cast<size_t>(bytes)));
    WriteI32(block + 8, kBitmapPixelOffset);
    WriteI32(block + kBitmapHeaderAt, 40);
    WriteI32(block + kWidthAt, width);
    WriteI32(block + kHeightAt, height);
    // Planes and bits are 16-bit fields of which only the low byte is written; the cleared
    // allocation leaves the high byte 0.
    block[kPlanesAt] = 1;
    block[kBitsAt] = 32;
    return block;
}

uint8_t* CopyBlock(const uint8_t* block, int32_t size) {
    auto* copy = static_cast<uint8_t*>(MEM_ALLOC_UNCLEARED(static_cast<size_t>(size)));
    std::memcpy(copy, block, static_cast<size_t>(size));
    return copy;
}

// Whether a block of that size holds its header and every row its header claims.
bool BlockHolds(const uint8_t* block, int32_t size) {
    // Must come before the header reads below, which would otherwise run past a short block.
    if (!block || size < kBitmapPixelOffset) return false;
    const int32_t offset = ReadI32(block + 8), w = ReadI32(block + kWidthAt), h = ReadI32(block + kHeightAt);
    const int64_t bytes = BlockBytes(TBitmap_Stride(TBitmap_FormatFromBits(ReadU16(block + kBitsAt)), w), h);
    // The width needs its own test: at 1 bit per pixel a width of -7 gives -7 / 8 = 0, a stride
    // that BlockBytes accepts. A block larger than needed passes.
    return offset == kBitmapPixelOffset && w >= 0 && bytes >= 0 && bytes <= size;
}

}  // namespace

int32_t TBitmap_FormatFromBits(int32_t bits) {
    switch (bits) {
    case 1: return PF_1BIT;
    case 4: return PF_4BIT;
    case 8: return PF_8BIT;
    case 15: return PF_15BIT;
    case 16: return PF_16BIT;
    case 24: return PF_24BIT;
    default: return PF_32BIT;
    }
}

int32_t TBitmap_Stride(int32_t format, int32_t width) {
    // Computed in 64 bits so that an overflow shows: a width of 600000000 at 4 bytes is 2.4e9,
    // past INT32_MAX, and gives -1.
    const int64_t w = width;
    int64_t stride = w * 4;
    switch (format) {
    case PF_1BIT: stride = w / 8; break;
    case PF_4BIT: stride = w / 2; break;
    case PF_8BIT: stride = w; break;
    case PF_15BIT:
    case PF_16BIT: stride = w * 2; break;
    case PF_24BIT: stride = w * 3; break;
    default: break;
    }
    return stride > INT32_MAX || stride < 0 ? -1 : static_cast<int32_t>(stride);
}

TMemoryBitmap* TBitmap_Create() { return new TMemoryBitmap(); }

TMemoryBitmap::~TMemoryBitmap() {
    if (m_block) MEM_FREE(m_block);
}

void TMemoryBitmap::SetWidth(int32_t width) {
    // Counted even when the value stays the same.
    ++m_changes;
    m_width = width;
    Recompute();
}

void TMemoryBitmap::SetHeight(int32_t height) {
    ++m_changes;
    m_height = height;
    Recompute();
}

void TMemoryBitmap::SetPixelFormat(int32_t format) {
    ++m_changes;
    m_format = format;
    Recompute();
}

uint8_t* TMemoryBitmap::ScanLine(int32_t row, uint8_t** rowOut, int32_t* strideOut) {
    // Both results are set before anything can fail, so a caller that gets null back also finds a
    // null row.
    if (rowOut) *rowOut = nullptr;
    if (strideOut) *strideOut = m_stride;
    if (!m_block) {
        const int64_t bytes = BlockBytes(m_stride, m_height);
        if (bytes < 0) return nullptr;
        m_block = NewBlock(bytes, m_width, m_height);
        m_blockSize = static_cast<int32_t>(bytes);
        m_pixels = m_block + kBitmapPixelOffset;
    }
    if (rowOut && row >= 0 && row < m_height) *rowOut = m_pixels + static_cast<int64_t>(row) * m_stride;
    return m_pixels;
}

// Size and format stay, so the next ScanLine gives a zeroed image of the same size.
void TMemoryBitmap::FreeImage() {
    if (m_block) MEM_FREE(m_block);
    m_block = m_pixels = nullptr;
    m_blockSize = 0;
    ++m_changes;
}

const uint8_t* TMemoryBitmap::Block(int32_t* size) const {
    if (size) *size = m_blockSize;
    return m_block;
}

void TMemoryBitmap::Assign(const TBitmap& source) {
    // Assigning a bitmap to itself would free the very block that is to be copied.
    if (&source == this) return;
    FreeImage();
    m_width = source.GetWidth();
    m_height = source.GetHeight();
    int32_t size = 0;
    const uint8_t* block = source.Block(&size);
    // A source that has no block yet passes on only its width and height; this bitmap keeps its
    // own format and makes its block on first use.
    if (!BlockHolds(block, size)) {
        ++m_changes;
        Recompute();
        return;
    }
    m_block = CopyBlock(block, size);
    m_blockSize = size;
    m_pixels = m_block + ReadI32(m_block + 8);
    // The header replaces the size taken from the getters, because the copied rows are laid out by
    // it.
    m_width = ReadI32(m_block + kWidthAt);
    m_height = ReadI32(m_block + kHeightAt);
    m_format = TBitmap_FormatFromBits(ReadU16(m_block + kBitsAt));
    Recompute();
}

// Owns the block from the call on, whether it is accepted or freed, so the caller must not use it
// after a 0. The old block is freed first, so the one passed in must not be the one already held.
int32_t TMemoryBitmap::SetDIB(uint8_t* block, int32_t size) {
    if (m_block) MEM_FREE(m_block);
    m_block = m_pixels = nullptr;
    m_blockSize = 0;
    ++m_changes;
    // BlockHolds refuses null, so the bit count is read only from a block with a full header.
    if (!BlockHolds(block, size) || ReadU16(block + kBitsAt) != 32) {
        if (block) MEM_FREE(block);
        m_width = m_height = m_stride = 0;
        return 0;
    }
    m_block = block;
    m_blockSize = size;
    m_pixels = block + kBitmapPixelOffset;
    m_width = ReadI32(block + kWidthAt);
    m_height = ReadI32(block + kHeightAt);
    m_format = PF_32BIT;
    // Cannot overflow: BlockHolds has already found this stride to fit.
    m_stride = m_width * 4;
    return m_stride;
}

TDIBImage::~TDIBImage() {
    if (m_block) MEM_FREE(m_block);
}

TMemoryBitmap* TDIBImage::GetFrame(int32_t index) const {
    if (index < 0 || index >= m_frames || !m_block) return nullptr;
    auto* bitmap = new TMemoryBitmap();
    // The bitmap frees its block, so it gets a copy and may outlive the image.
    bitmap->SetDIB(CopyBlock(m_block, m_blockSize), m_blockSize);
    return bitmap;
}

TDIBImage* TBitmap_CreateFromPixels(const void* pixels, int32_t width, int32_t height) {
    const int64_t bytes = width < 0 ? -1 : BlockBytes(TBitmap_Stride(PF_32BIT, width), height);
    // Null pixels are accepted only for an image without any, whose block is the 52 header bytes
    // alone. A 2 x 2 image needs 52 + 16 = 68 bytes, of which 16 are copied.
    if (bytes < 0 || (!pixels && bytes > kBitmapPixelOffset)) return nullptr;
    auto* image = new TDIBImage();
    image->m_block = NewBlock(bytes, width, height);
    image->m_blockSize = static_cast<int32_t>(bytes);
    if (bytes > kBitmapPixelOffset)
        std::memcpy(image->m_block + kBitmapPixelOffset, pixels, static_cast<size_t>(bytes - kBitmapPixelOffset));
    // Until this is set, GetFrame refuses index 0.
    image->m_frames = 1;
    return image;
}
