// Image decoders: PNG, JPEG, GIF and the engine's own qoif/qoz2 images, turned into plain pixel
// arrays of width x height pixels, rows top to bottom without gaps, 4 bytes a pixel in memory
// order R, G, B, A with straight alpha.
//
// Every decoder is bounded by the size it is given: a truncated or damaged image fails (null),
// and no decoder reads or writes outside the buffers it is handed. Sizes are worked out in 64 bits
// and refused above the largest side (Image_GetMaxSide) on either side. Decoders keep their state per call, so they run
// on job workers as well as on the main thread; on a worker they only log, never raise.
#pragma once

#include <cstdint>

// The largest side a decoded image may have: the device maximum texture size, 16384 at start.
// Set before decoders run; any thread reads it.
int32_t Image_GetMaxSide();
void Image_SetMaxSide(int32_t side);

// Texture halving factor set by game code (a positive power of two); 1 at start.
int32_t Texture_GetGlobalScale();
void Texture_SetGlobalScale(int32_t scale);

// Which decoder the first bytes call for.
enum class ImageKind { Unknown, PNG, JPEG, GIF, QOIF };
ImageKind Image_Identify(const void* data, int32_t size);

// Pixel buffers returned by these belong to the caller (memory manager's free).
uint8_t* ReadJPEG(const void* data, int32_t size, int32_t* width, int32_t* height, void* unused = nullptr);
uint8_t* ReadGIF(const void* data, int32_t size, int32_t* width, int32_t* height, bool unused, bool bleed);
uint8_t* ReadQOIF(const void* data, int32_t size, int32_t* width, int32_t* height);

// One PNG decode. The pixel buffer may be supplied before ReadPNG (then it must hold
// width x height x 4 bytes, as the header reports); otherwise ReadPNG allocates it.
struct PNGReader {
    int32_t status = 0;  // 1 after a failure
    const uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* pixels = nullptr;
    bool ownsPixels = false;
};
bool ReadPNGHeader(PNGReader* reader);
bool ReadPNG(PNGReader* reader);
// Frees the pixels the reader allocated itself.
void PNGReader_Release(PNGReader* reader);

bool GetPNGSize(const void* data, int32_t size, int32_t* width, int32_t* height);
// Main thread: the decoded pixels stay held until ReleasePNGDecode. Each call decodes its own
// data; a result still held from an earlier call is released first.
uint8_t* DecodePNG(const void* data, int32_t size, int32_t* width, int32_t* height, bool halve);
void ReleasePNGDecode();

// 2x2 box filter in 16.16 steps; the destination may be the source buffer itself.
void HalfTextureRGBA(int32_t dstWidth, int32_t dstHeight, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                     const uint8_t* src);
// Halves in place by TextureGlobalScale while both sides are at least 2.
void Image_ApplyGlobalScale(uint8_t* pixels, int32_t* width, int32_t* height);

// Decodes any of the four kinds by its first bytes (PNG without halving, GIF without bleed).
uint8_t* Image_Decode(const void* data, int32_t size, int32_t* width, int32_t* height);

// --- Decode jobs ---

// Called once on the worker that ran the job: pixels (caller owns) or null on failure.
using ImageDecodeCallback = void (*)(uint8_t* pixels, int32_t width, int32_t height, uint64_t userData);

struct ImageDecodeJob {
    const void* data = nullptr;  // not owned
    int32_t size = 0;
    bool halve = false;  // PNG only
    ImageDecodeCallback callback = nullptr;
    uint64_t userData = 0;
};

// Job bodies for JobManager::AddJob: each takes an ImageDecodeJob made with new, calls its
// callback once, then deletes the record.
void DecodeJPEGJob(void* job);
void DecodeGIFJob(void* job);
void DecodePNGJob(void* job);
void DecodeQOIFJob(void* job);
