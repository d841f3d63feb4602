// Sprites whose frames are held as bitmaps: loaded from image files, cut from surfaces, merged,
// copied and read back from texture pages. Each frame gets a texture and a page entry of its own,
// so that every drawing path treats the sprite like one of the game file.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/MemoryManager.h"

namespace {

// Used both to create frame textures and to check pages before reading them back, because the
// readback takes its bytes as red, green, blue, alpha.
constexpr int32_t kFormatRGBA8 = 6;

// The image as a frame: unchanged, or with its background removed and its edges smoothed.
std::unique_ptr<CBitmap32> Converted(const CBitmap32& image, bool removeBackground, bool smooth) {
    auto b = std::make_unique<CBitmap32>();
    b->InitConverted(image, removeBackground, smooth);
    return b;
}

// Each sprite holds its bitmaps by unique_ptr, so a frame taken from another sprite has to become
// a bitmap of its own.
std::unique_ptr<CBitmap32> CopyOf(const CBitmap32& image) {
    auto b = std::make_unique<CBitmap32>();
    b->InitCopy(image);
    return b;
}

// Bitmap lists may hold null or empty entries as placeholders for frames without pixels; test with
// this before touching one.
bool Usable(const std::unique_ptr<CBitmap32>& b) { return b && b->IsValid() && b->GetWidth() > 0 && b->GetHeight() > 0; }

}  // namespace

// Unusable frames yield null and are not skipped, so position i still means frame i. The pointers
// look into the bitmaps and must not be used after the list or its frames change.
std::vector<const uint32_t*> CSprite::BitmapPixels() const {
    std::vector<const uint32_t*> out;
    for (const auto& b : bitmaps) out.push_back(Usable(b) ? b->Pixels() : nullptr);
    return out;
}

// Each id is set to -1 once handled, so a second call frees nothing twice. The check against the
// table's count skips ids that no longer have a slot.
void CSprite::FreeTextures() {
    for (int32_t& id : ownTextures) {
        if (id >= 0 && id < TextureTable_Count()) Texture_Free(id);
        id = -1;
    }
}

// Rebuilds one texture and one page entry per bitmap. The old textures go first, because assigning
// the new list would lose their ids.
void CSprite::CreateTextures() {
    FreeTextures();
    // Entries that are not owned may be shared with other sprites and must be neither deleted nor
    // replaced here. A caller that wants such a sprite to draw from its own bitmaps has to clear
    // frameEntries first, as AddFrameFromBitmap does.
    if (!frameEntries.empty() && !ownsEntries) return;
    ownTextures.assign(bitmaps.size(), -1);
    if (ownsEntries)
        for (TexturePageEntry* e : frameEntries) delete e;
    frameEntries.clear();
    for (size_t i = 0; i < bitmaps.size(); ++i) {
        // An unusable bitmap still gets an entry, so that entries and frames keep the same
        // numbering; its texture id stays -1.
        auto* e = new TexturePageEntry;
        const CBitmap32* b = Usable(bitmaps[i]) ? bitmaps[i].get() : nullptr;
        if (b) {
            const std::vector<uint8_t> rgba = b->ToRGBA();
            ownTextures[i] = Texture_CreateFromPixels(b->GetWidth(), b->GetHeight(), rgba.data(),
                                                      static_cast<int32_t>(rgba.size()), kFormatRGBA8);
            // The entry's fields are 16 bits wide, so sides and texture id must stay below 32768.
            // Offsets are 0 and all sizes equal the bitmap's, so the frame draws untrimmed and
            // unscaled.
            const auto w = static_cast<int16_t>(b->GetWidth()), h = static_cast<int16_t>(b->GetHeight());
            *e = TexturePageEntry{0, 0, w, h, 0, 0, w, h, w, h, static_cast<int16_t>(ownTextures[i])};
        }
        frameEntries.push_back(e);
    }
    ownsEntries = true;
}

// Box, radius and default masks from the bitmaps, after the frames changed.
static void RebuildShape(CSprite* s) {
    // Reads the bitmaps, so it has to run while they are still held; LoadRawTexture drops them
    // only afterwards.
    const std::vector<const uint32_t*> pixels = s->BitmapPixels();
    s->ComputeBBox(pixels);
    s->GenerateMasks(pixels);
}

// Empties the sprite for new frames; its name and index stay.
static void ResetKeepingName(CSprite* s) {
    // Only the pointer is saved and put back, not a copy of the text.
    const char* keptName = s->name;
    const int32_t keptIndex = s->index;
    s->Free();
    s->name = keptName;
    s->index = keptIndex;
}

// Cuts a horizontal strip into equal frames. The image is checked before the sprite is reset, so
// unusable data leaves the old frames in place. The pixels remain the caller's to free.
void CSprite::LoadStrip(const uint8_t* rgba, int32_t w, int32_t h, int32_t frames, bool removeBackground, bool smooth,
                        int32_t collision, int32_t ox, int32_t oy) {
    CBitmap32 image;
    image.InitFromRGBA(w, h, rgba);
    if (!image.IsValid()) {
        MainLogConsole.Output("CSprite::LoadStrip :: Unable to load sprite data\n");
        return;
    }
    ResetKeepingName(this);
    transparent = removeBackground;
    this->smooth = smooth;
    // More frames than the strip has columns would only make empty frames, as many as asked.
    frameCount = std::clamp(frames, 1, std::max(w, 1));
    // Integer division: a strip 100 wide with 3 frames gives frames of 33, and the last column is
    // dropped.
    width = w / frameCount;
    height = h;
    // Converted once as a whole and then cut, so that all frames come from the same conversion.
    const std::unique_ptr<CBitmap32> strip = Converted(image, removeBackground, smooth);
    for (int32_t i = 0; i < frameCount; ++i) {
        auto frame = std::make_unique<CBitmap32>();
        if (width > 0) frame->InitSubRect(*strip, i * width, 0, width, height);
        bitmaps.push_back(std::move(frame));
    }
    bboxMode = BBOX_AUTOMATIC;
    preload = true;
    collisionKind = collision;
    xorigin = ox;
    yorigin = oy;
    CreateTextures();
    RebuildShape(this);
}

namespace {

// The engine's raw texture image: the magic 13 AB A1 5C, width and height as 24-bit
// little-endian values at bytes 7 and 10, and from byte 16 the pixels, 4 bytes each in red,
// green, blue, alpha order, rows from the top. Bytes 4 to 6 and 13 to 15 are not read.
constexpr uint8_t kRawTextureMagic[4] = {0x13, 0xAB, 0xA1, 0x5C};
// Pixels start here, so a 2 x 2 image needs 16 + 16 = 32 bytes.
constexpr int32_t kRawTextureHeader = 16;

// The length test has to come first, as memcmp would read 4 bytes of a shorter file. A file with
// the magic but less than a full header passes here and is refused in LoadRawTexture.
bool IsRawTexture(const uint8_t* bytes, int32_t size) {
    return size >= 4 && std::memcmp(bytes, kRawTextureMagic, 4) == 0;
}

// Bytes 40 01 00 (hex) give 320. Three bytes cannot reach the sign bit, so the result is never
// negative.
int32_t Read24(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16; }

}  // namespace

bool CSprite::LoadRawTexture(const char* fileName, const uint8_t* bytes, int32_t size, int32_t collision, int32_t ox,
                             int32_t oy) {
    const int32_t w = size >= kRawTextureHeader ? Read24(bytes + 7) : 0;
    const int32_t h = size >= kRawTextureHeader ? Read24(bytes + 10) : 0;
    // The size fields promise the pixels: a file that holds fewer is damaged, not read past. A
    // side no decoded image may have is refused as the decoders refuse it.
    const uint64_t needed = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
    // The order matters: a file shorter than the header has w = 0 and stops at the first test, so
    // size - kRawTextureHeader is never negative when it is cast to unsigned. The product is
    // 64-bit because two 24-bit sides overflow 32 bits. A 100 x 50 image needs 20000 bytes after
    // the header.
    if (w <= 0 || h <= 0 || w > Image_GetMaxSide() || h > Image_GetMaxSide() ||
        static_cast<uint64_t>(size - kRawTextureHeader) < needed) {
        MainLogConsole.Output("Raw texture image %s cannot be read as the %d x %d pixels its header gives\n", fileName, w,
                              h);
        return false;
    }
    auto frame = std::make_unique<CBitmap32>();
    frame->InitFromRGBA(w, h, bytes + kRawTextureHeader);
    // Reached only once the header has been accepted, so a refused file leaves the sprite as it
    // was.
    ResetKeepingName(this);
    frameCount = 1;
    width = w;
    height = h;
    bboxMode = BBOX_AUTOMATIC;
    preload = true;
    collisionKind = collision;
    xorigin = ox;
    yorigin = oy;
    bitmaps.push_back(std::move(frame));
    // Both calls read the bitmap and must come before the list is cleared. Afterwards the sprite
    // has entries of its own but no bitmaps, the state AddFromSprite handles through
    // MergeOwnFrames.
    CreateTextures();
    RebuildShape(this);
    // The frame lives in its own texture from now on, as a sprite loaded by sprite_add_ext does.
    bitmaps.clear();
    return true;
}

// Looks in the save area first and then in the bundle, so a saved file takes the place of a
// bundled one with the same name. The buffers from reading and decoding are freed here on every
// path.
bool CSprite::LoadFromFile(const char* fileName, int32_t frames, bool removeBackground, bool smooth, int32_t collision,
                           int32_t ox, int32_t oy) {
    std::string path;
    LoadSave_SavePath(path, fileName);
    if (path.empty() || !LoadSave_FileExists(path.c_str())) {
        path.clear();
        LoadSave_BundlePath(path, fileName);
        if (path.empty() || !LoadSave_FileExists(path.c_str())) return false;
    }
    int32_t size = 0;
    uint8_t* bytes = LoadSave_ReadFile(path.c_str(), &size);
    if (!bytes) return false;
    // Checked before the general decoder. A raw image is one frame taken as it is, so frames,
    // removeBackground and smooth have no effect on it.
    if (IsRawTexture(bytes, size)) {
        const bool loaded = LoadRawTexture(fileName, bytes, size, collision, ox, oy);
        MemoryManager::Free(bytes);
        return loaded;
    }
    int32_t w = 0, h = 0;
    uint8_t* rgba = Image_Decode(bytes, size, &w, &h);
    MemoryManager::Free(bytes);
    if (!rgba) return false;
    LoadStrip(rgba, w, h, frames, removeBackground, smooth, collision, ox, oy);
    MemoryManager::Free(rgba);
    return true;
}

// The image must not be one of this sprite's own bitmaps, because Free runs before the image is
// read. Unlike the loaders, this sets precise collision itself and turns preload off.
void CSprite::CreateFromBitmap(const CBitmap32& image, bool removeBackground, bool smooth, int32_t ox, int32_t oy) {
    const char* keptName = name;
    const int32_t keptIndex = index;
    Free();
    name = keptName;
    index = keptIndex;
    frameCount = 1;
    width = image.GetWidth();
    height = image.GetHeight();
    bboxMode = BBOX_AUTOMATIC;
    transparent = removeBackground;
    this->smooth = smooth;
    preload = false;
    collisionKind = COLLISION_PRECISE;
    xorigin = ox;
    yorigin = oy;
    bitmaps.push_back(Converted(image, removeBackground, smooth));
    CreateTextures();
    RebuildShape(this);
}

// The first frame sets the sprite's size and later ones are brought to it: a 64 x 64 image added
// to a 32 x 32 sprite becomes 32 x 32.
void CSprite::AddFrameFromBitmap(const CBitmap32& image, bool removeBackground, bool smooth) {
    if (frameCount <= 0) {
        width = image.GetWidth();
        height = image.GetHeight();
    }
    std::unique_ptr<CBitmap32> frame = Converted(image, removeBackground, smooth);
    frame->Resize(width, height);
    bitmaps.push_back(std::move(frame));
    frameCount = static_cast<int32_t>(bitmaps.size());
    // The frames now draw from textures of their own.
    if (!ownsEntries) frameEntries.clear();
    // Clearing shared entries beforehand is what gets CreateTextures past its early return. It
    // rebuilds the textures of all frames, so adding 4 frames one by one uploads 1 + 2 + 3 + 4 =
    // 10.
    CreateTextures();
    RebuildShape(this);
}

void CSprite::AddFromSprite(const CSprite& source) {
    if (frameCount <= 0) {
        width = source.width;
        height = source.height;
    }
    // Such a sprite has only entries on the game's pages and no pixels of its own to append to.
    if (fromGameData && !HasBitmaps()) {
        ReportRuntimeError("sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
        return;
    }
    // Frames held only as regions of own textures (an image added by sprite_add_ext) stay so.
    if (ownsEntries && !HasBitmaps() && frameCount > 0) {
        if (source.type == SPRITE_BITMAP) MergeOwnFrames(source);
        GenerateMasks(BitmapPixels());
        return;
    }
    // A source that is not a bitmap sprite adds nothing. frameCount is updated only after the
    // loop, so merging a sprite into itself ends: 3 held frames become 6.
    for (int32_t i = 0; i < source.frameCount && source.type == SPRITE_BITMAP; ++i) {
        // Pixels held in memory are preferred; otherwise the frame is read back from its texture
        // page.
        const bool own = static_cast<size_t>(i) < source.bitmaps.size() && Usable(source.bitmaps[static_cast<size_t>(i)]);
        std::unique_ptr<CBitmap32> frame =
            own ? CopyOf(*source.bitmaps[static_cast<size_t>(i)]) : source.GenerateBitmapDataForFrame(i);
        // A frame that cannot be read becomes an empty bitmap, so the merged sprite still gains
        // one frame for each source frame.
        if (!frame) frame = std::make_unique<CBitmap32>();
        frame->Resize(width, height);
        bitmaps.push_back(std::move(frame));
    }
    frameCount = static_cast<int32_t>(bitmaps.size());
    CreateTextures();
    RebuildShape(this);
}

// Both sprites must hold bitmaps. Source frames repeat when there are fewer: 5 frames against 2
// use 0, 1, 0, 1, 0. The count check at the top also keeps that remainder from dividing by zero.
void CSprite::SetAlphaFromSprite(const CSprite& source) {
    if (source.frameCount <= 0) return;
    if (!HasBitmaps()) {
        ReportRuntimeError("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (!source.HasBitmaps()) {
        ReportRuntimeError("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    for (size_t i = 0; i < bitmaps.size(); ++i) {
        CBitmap32* d = bitmaps[i].get();
        const size_t from = i % static_cast<size_t>(source.frameCount);
        if (!Usable(bitmaps[i]) || from >= source.bitmaps.size() || !Usable(source.bitmaps[from])) continue;
        const CBitmap32& s = *source.bitmaps[from];
        // Only the area common to both frames changes; pixels beyond the source keep their alpha.
        const int32_t w = std::min(d->GetWidth(), s.GetWidth()), h = std::min(d->GetHeight(), s.GetHeight());
        std::vector<uint32_t> px(d->Pixels(), d->Pixels() + static_cast<size_t>(d->GetWidth()) * d->GetHeight());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t sp = s.Pixel(x, y);
                // Alpha comes from the mean of the source's colour channels, not from its alpha:
                // (200, 100, 30) gives 110. The minimum means alpha can only fall, so 255 becomes
                // 110 while 50 stays 50.
                const uint32_t grey = (((sp >> 16) & 0xFF) + ((sp >> 8) & 0xFF) + (sp & 0xFF)) / 3;
                uint32_t& p = px[static_cast<size_t>(y) * static_cast<size_t>(d->GetWidth()) + static_cast<size_t>(x)];
                p = (std::min(p >> 24, grey) << 24) | (p & 0xFFFFFFu);
            }
        d->InitPixels(d->GetWidth(), d->GetHeight(), px.data());
    }
    // Only the textures follow the new alpha; box and masks are not recomputed here.
    CreateTextures();
}

// Assigning a sprite to itself has to stop here, since Free would empty the source before it is
// copied. Name, index and playback speed stay the destination's own.
void CSprite::Assign(const CSprite& source) {
    if (source.type != SPRITE_BITMAP || &source == this) return;
    const char* keptName = name;
    const int32_t keptIndex = index;
    const float keptSpeed = playbackSpeed;
    const int32_t keptSpeedType = playbackSpeedType;
    Free();
    name = keptName;
    index = keptIndex;
    playbackSpeed = keptSpeed;
    playbackSpeedType = keptSpeedType;
    width = source.width;
    height = source.height;
    bboxLeft = source.bboxLeft;
    bboxTop = source.bboxTop;
    bboxRight = source.bboxRight;
    bboxBottom = source.bboxBottom;
    transparent = source.transparent;
    smooth = source.smooth;
    preload = source.preload;
    bboxMode = source.bboxMode;
    collisionKind = source.collisionKind;
    xorigin = source.xorigin;
    yorigin = source.yorigin;
    frameCount = source.frameCount;
    radius = source.radius;
    separateMasks = source.separateMasks;
    // Shared entries are copied as pointers and stay with their owner. A source that owns its
    // entries never lends them, as it deletes them when its textures are rebuilt: its frames are
    // copied, or built anew from the bitmaps below.
    if (!source.ownsEntries) frameEntries = source.frameEntries;  // the game file's pages, shared
    else if (!source.HasBitmaps()) CopyOwnFrames(source);
    for (const auto& b : source.bitmaps) bitmaps.push_back(b ? CopyOf(*b) : std::make_unique<CBitmap32>());
    if (HasBitmaps()) CreateTextures();
    GenerateMasks(BitmapPixels());
    // Copied field by field into a new object, so later changes to one sprite's slices do not
    // reach the other.
    if (source.nineSlice) {
        auto* copy = new NineSlice();
        const NineSlice& from = *source.nineSlice;
        copy->left = from.left, copy->top = from.top, copy->right = from.right, copy->bottom = from.bottom;
        copy->enabled = from.enabled;
        std::copy(std::begin(from.tileModes), std::end(from.tileModes), copy->tileModes);
        SetNineSlice(copy);
    }
}

// Undoes the page's trimming and scaling: reads the stored region, resamples it to its target size
// and sets it at its offset in the full frame. Null means the frame could not be read, and callers
// have to handle it.
std::unique_ptr<CBitmap32> CSprite::GenerateBitmapDataForFrame(int32_t frame) const {
    if (type != SPRITE_BITMAP || frame < 0 || frame >= frameCount || static_cast<size_t>(frame) >= frameEntries.size())
        return nullptr;
    const TexturePageEntry* e = frameEntries[static_cast<size_t>(frame)];
    CTexture* t = e ? Texture_Get(e->texture, false, true, true, false) : nullptr;
    if (!t || t->borrowed || !t->texture || e->width <= 0 || e->height <= 0) return nullptr;
    if (t->texture->format != kFormatRGBA8) {
        ReportRuntimeError("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s",
                           "surface_unknown", "surface_rgba8unorm");
        return nullptr;
    }
    const std::vector<uint8_t> region = GR_Texture_ReadPixels(t->texture, e->x, e->y, e->width, e->height);
    // The sampling below indexes the whole region, so a short or failed read must end here.
    if (region.size() != static_cast<size_t>(e->width) * static_cast<size_t>(e->height) * 4) return nullptr;
    const float sx = static_cast<float>(e->targetWidth) / e->width, sy = static_cast<float>(e->targetHeight) / e->height;
    // With a region of 50, target 100, full width 60 and offset 5, sx is 2, the bitmap 120 wide
    // and the region starts at 10. The maximum covers rounding down, so the target always fits.
    const int32_t bw = std::max(static_cast<int32_t>(e->fullWidth * sx), static_cast<int32_t>(e->targetWidth));
    const int32_t bh = std::max(static_cast<int32_t>(e->fullHeight * sy), static_cast<int32_t>(e->targetHeight));
    if (bw <= 0 || bh <= 0) return nullptr;
    // Starts as zeros, so the trimmed border around the region stays fully transparent.
    std::vector<uint32_t> out(static_cast<size_t>(bw) * static_cast<size_t>(bh), 0);
    const int32_t ox = std::min(static_cast<int32_t>(e->xOffset * sx), bw - e->targetWidth);
    const int32_t oy = std::min(static_cast<int32_t>(e->yOffset * sy), bh - e->targetHeight);
    // A scaled region is sampled from the phase its offset falls at within a target pixel.
    const float fx = e->xOffset * sx - std::floor(e->xOffset * sx);
    const float fy = e->yOffset * sy - std::floor(e->yOffset * sy);
    for (int32_t r = 0; r < e->targetHeight; ++r)
        for (int32_t c = 0; c < e->targetWidth; ++c) {
            // The phase can push the last sample over the edge: with sy = 2, fy = 0.5 and r = 99
            // the sum is 50, one past a region of 50 rows, and is held at 49.
            const int32_t srcY = std::min(static_cast<int32_t>(fy + r / sy), e->height - 1);
            const int32_t srcX = std::min(static_cast<int32_t>(fx + c / sx), e->width - 1);
            const uint8_t* p = &region[(static_cast<size_t>(srcY) * e->width + srcX) * 4];
            // Page bytes are red, green, blue, alpha, while bitmap pixels are words with alpha on
            // top: hex 10 20 30 FF becomes FF102030.
            out[static_cast<size_t>(oy + r) * bw + static_cast<size_t>(ox + c)] =
                static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
        }
    auto b = std::make_unique<CBitmap32>();
    b->InitPixels(bw, bh, out.data());
    return b;
}

// Fills the bitmaps from the pages and leaves entries and textures alone. It stops at the first
// unreadable frame; if the fourth fails, three remain in the list, so on false it must not be
// taken as complete.
bool CSprite::GenerateBitmaps() {
    if (type != SPRITE_BITMAP) return false;
    bitmaps.clear();
    for (int32_t i = 0; i < frameCount; ++i) {
        std::unique_ptr<CBitmap32> b = GenerateBitmapDataForFrame(i);
        if (!b) return false;
        bitmaps.push_back(std::move(b));
    }
    return true;
}
