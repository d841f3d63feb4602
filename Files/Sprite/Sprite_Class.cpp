/*
 * Fills sprites from their records in the game file, turns them into skeleton sprites, and
 * releases what they hold. Loading first frees the sprite, then reads the fixed fields, the longer
 * header if there is one, the frame body for the sprite's type, and last the sequence and
 * nine-slice blocks. Page entries and masks read this way are pointers into the file image, so
 * that image must outlive their use. Sequence and skeleton blocks can go to readers held in
 * file-level hooks, which have to be set before loading to take effect.
 */
#include "Files/Sprite/Sprite_Class.h"

#include <cmath>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Sprite_SkeletonLoad.h"
#include "Files/Sprite/Sprite_Skeleton.h"
#include "Files/Sprite/Sprite_Vector.h"

namespace {
// Shared by all sprites; the hooks are null until set, and each use tests for that.
SpriteBlockReaders g_SpriteBlockReaders;
SpriteSequenceHeadLookup g_SpriteSequenceHeadLookup = nullptr;
}  // namespace

// Replaces the whole set, so a reader left null in the argument clears one set earlier.
void Sprite_SetBlockReaders(const SpriteBlockReaders& readers) { g_SpriteBlockReaders = readers; }
void Sprite_SetSequenceBlockReader(SpriteBlockReader reader) { g_SpriteBlockReaders.sequence = reader; }
void Sprite_SetSequenceHeadLookup(SpriteSequenceHeadLookup lookup) { g_SpriteSequenceHeadLookup = lookup; }

// A false from the first test leaves `head` unwritten.
bool Sprite_SequenceHeadForImage(const CSprite* sprite, float imageIndex, float* head) {
    if (sprite == nullptr || sprite->sequence == nullptr || g_SpriteSequenceHeadLookup == nullptr) return false;
    return g_SpriteSequenceHeadLookup(sprite->sequence, imageIndex, head);
}

namespace {

// The largest int32: with this count Sprite_FrameOf leaves practically every non-negative index
// unwrapped, so a skeleton's image index is just its floor.
constexpr int32_t kSkeletonFrameCount = 0x7FFFFFFF;

// Record fields before the frame body.
enum : uint32_t {
    // Byte offsets from the record's start. The fields up to kFrames are in every record; kVersion
    // to kSpeedType follow only when kFrames holds -1, kSequence from version 2 and kNineSlice
    // from version 3.
    kName = 0, kWidth = 4, kHeight = 8, kLeft = 12, kRight = 16, kBottom = 20, kTop = 24, kTransparent = 28,
    kSmooth = 32, kPreload = 36, kBBoxMode = 40, kCollision = 44, kOriginX = 48, kOriginY = 52, kFrames = 56,
    kVersion = 60, kType = 64, kSpeed = 68, kSpeedType = 72, kSequence = 76, kNineSlice = 80
};

// Tests the offset alone, with no bytes after it. Callers go on to subtract `at` from the image
// size, which would wrap round for an offset past the end.
bool FileHasAt(const ChunkView& c, uint64_t at) { return c.FileHas(at, 0); }

// The word is taken as signed, so 0xFFFFFFFF reads as -1, the mark of the longer header. `out` is
// written only on success.
bool ReadI32(const ChunkView& c, uint64_t at, int32_t* out) {
    uint32_t v = 0;
    if (!c.FileU32(at, &v, "sprite field")) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

int32_t Sprite_FrameOf(double imageIndex, int32_t count) {
    // Infinities and NaN are turned away here because converting them to an integer is undefined.
    if (count <= 0 || !std::isfinite(imageIndex)) return 0;
    const double f = std::floor(imageIndex);
    if (f >= 0 && f < count) return static_cast<int32_t>(f);
    // Far-off indices stay exact: fmod of a whole double is exact.
    double r = std::fmod(f, static_cast<double>(count));
    // fmod keeps the sign of its first argument: for -4.5 with 4 frames the floor is -5, the
    // remainder -1, and adding the count gives frame 3.
    if (r < 0) r += count;
    return static_cast<int32_t>(r);
}

float WrapFloat(float a, float b) {
    if (b <= 0.0f || (a >= 0.0f && a < b)) return a;
    // The inner remainder can be negative, so b is added and the remainder taken again: -30 with
    // 360 gives 330, and 750 gives 30, then 390, then 30. The outer one also brings a sum that
    // rounds up to exactly b back to 0.
    const float r = std::fmod(std::fmod(a, b) + b, b);
    return r;
}

CSprite::CSprite() = default;

CSprite::~CSprite() { Free(); }

void CSprite::Free() {
    // The nine-slice struct and the sequence are the collector's: the sprite only lets go.
    FreeVectorData();
    FreeSkeleton();
    // Both are detached through their setters because one holder keeps them alive for the sprite;
    // it can go once it keeps neither.
    SetSequence(nullptr);
    SetNineSlice(nullptr);
    // Has to come before the list is cleared, as the list holds the ids of the textures to free.
    FreeTextures();
    ownTextures.clear();
    bitmaps.clear();
    // Only owned entries were allocated one by one; the others point into the file image and must
    // not be deleted. The flag is therefore tested before it is reset.
    if (ownsEntries) {
        for (TexturePageEntry* e : frameEntries) delete e;
    }
    frameEntries.clear();
    ownsEntries = false;
    FreeMasks();
    fileMasks = nullptr;
    fileMaskCount = 0;
    width = height = 1;
    xorigin = yorigin = 0;
    bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
    bboxMode = BBOX_AUTOMATIC;
    frameCount = 0;
    type = SPRITE_BITMAP;
    collisionKind = COLLISION_PRECISE;
    transparent = true;
    smooth = false;
    preload = true;
    name = nullptr;
    index = 0;
}

// Clearing the pointer lets this be called again, as Free does on every load and on destruction.
void CSprite::FreeSkeleton() {
    delete skeleton;
    skeleton = nullptr;
}

// The new skeleton is loaded and checked before the sprite is touched, so a failure leaves the old
// content in place.
bool CSprite::LoadSkeletonFile(const char* fileName) {
    std::unique_ptr<CSkeletonSprite> loaded = CSkeletonSprite::LoadFromFile(fileName);
    if (loaded == nullptr || !loaded->IsValid()) return false;
    AdoptSkeleton(std::move(loaded));
    return true;
}

void CSprite::AdoptSkeleton(std::unique_ptr<CSkeletonSprite> loaded) {
    // The name and index stay; everything the sprite showed before goes.
    const char* keptName = name;
    const int32_t keptIndex = index;
    Free();
    name = keptName;
    index = keptIndex;
    type = SPRITE_SKELETON;
    frameCount = kSkeletonFrameCount;
    collisionKind = COLLISION_BOX;
    // Ownership passes to the raw pointer, which FreeSkeleton deletes. This must follow Free,
    // which would otherwise delete the new skeleton.
    skeleton = loaded.release();
    SkeletonSprite_MeasureSize(*skeleton, &width, &height);
}

TexturePageEntry* CSprite::FrameEntry(double imageIndex) const {
    if (frameEntries.empty()) return nullptr;
    const int32_t f = FrameOf(imageIndex);
    // The frame can lie past the list: a skeleton sprite's frame count is far larger than its
    // number of page entries.
    return static_cast<size_t>(f) < frameEntries.size() ? frameEntries[static_cast<size_t>(f)] : nullptr;
}

// Reads `count` file offsets and turns them into pointers into the image. `at` moves past the list
// only on success, ready for the block that follows.
bool CSprite::ReadEntryList(const ChunkView& c, uint64_t* at, uint32_t count) {
    // The product is made in 64 bits, so a huge count cannot wrap round and pass the test.
    if (!c.FileHas(*at, static_cast<uint64_t>(count) * 4))
        return c.Fail("sprite %s: %u frame entries run past the end of the file", name ? name : "?", count);
    frameEntries.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t off = 0;
        // The whole list was checked above, so the result of this read is not tested.
        c.FileU32(*at + 4ull * i, &off, "frame entry");
        // Offset 0 means the frame has no page entry; its slot stays null.
        if (off == 0) continue;
        if (!c.FileHas(off, 22)) return c.Fail("sprite %s: frame %u entry at %u lies outside the file", name, i, off);
        frameEntries[i] = reinterpret_cast<TexturePageEntry*>(c.Image() + off);
    }
    *at += 4ull * count;
    return true;
}

// Reads the body at `at` by sprite type. It relies on type, size, origin and frameCount having
// been set from the record.
bool CSprite::ReadFrames(const ChunkView& c, uint32_t record, uint64_t at) {
    if (type == SPRITE_BITMAP) {
        uint32_t frames = static_cast<uint32_t>(frameCount);
        // A positive count came from the record itself and the entries start at once. Otherwise
        // the body opens with its own count word, as it does after the longer header, where
        // frameCount was set to 0.
        if (frameCount <= 0) {
            if (!c.FileU32(at, &frames, "sprite frame count")) return false;
            at += 4;
        }
        if (frames > 0x7FFFFFFFu) return c.Fail("sprite %s: frame count %u", name, frames);
        if (!ReadEntryList(c, &at, frames)) return false;
        frameCount = static_cast<int32_t>(frames);
        uint32_t masks = 0;
        if (!c.FileU32(at, &masks, "sprite mask count")) return false;
        const int32_t m = static_cast<int32_t>(masks);
        if (m >= 1) {
            // Mask rows are whole bytes: a 10 x 4 sprite has 2 bytes a row and 8 a mask, so 3
            // masks need 24 bytes after the count word.
            const uint64_t bytes = static_cast<uint64_t>(Mask_Bytes(width, height)) * static_cast<uint64_t>(m);
            if (!c.FileHas(at + 4, bytes)) return c.Fail("sprite %s: %d masks run past the end of the file", name, m);
            // One mask per frame means each frame has its own; a different number, such as 1 mask
            // for 5 frames, marks them as not separate.
            separateMasks = m == frameCount;
            // A sprite without area has no mask bits to point at, so it gets neither pointer nor
            // count.
            fileMasks = width > 0 && height > 0 ? c.Image() + at + 4 : nullptr;
            fileMaskCount = fileMasks ? m : 0;
        }
        ComputeRadius();
        return true;
    }
    if (type == SPRITE_VECTOR) {
        uint32_t version = 0;
        if (!c.FileU32(at, &version, "vector block version")) return false;
        at += 4;
        // Only blocks from version 8 on carry page entries before the vector payload.
        if (version >= 8) {
            uint32_t count = 0;
            if (!c.FileU32(at, &count, "vector entry count")) return false;
            at += 4;
            if (!ReadEntryList(c, &at, count)) return false;
        }
        // The payload carries no length of its own: it is bounded by the end of the file.
        std::string error;
        if (!FileHasAt(c, at) ||
            !Sprite_LoadVectorData(this, c.Image() + at, c.ImageSize() - static_cast<size_t>(at), xorigin, yorigin, &error))
            return c.Fail("sprite %s: damaged vector data: %s", name ? name : "", error.empty() ? "none" : error.c_str());
        return true;
    }
    if (type == SPRITE_SKELETON) {
        uint32_t count = 0;
        if (!c.FileU32(at, &count, "skeleton page count")) return false;
        at += 4;
        if (!ReadEntryList(c, &at, count)) return false;
        frameCount = kSkeletonFrameCount;
        // A reader that has been set takes over the rest of the block, and its result decides
        // whether the sprite loads.
        if (g_SpriteBlockReaders.skeleton) return g_SpriteBlockReaders.skeleton(this, c, static_cast<uint32_t>(at));
        // The texts are unscrambled where they lie: the file image stays for the whole run.
        std::string error;
        // An offset outside the file gives size 0 instead of a wrapped difference.
        const size_t size = FileHasAt(c, at) ? c.ImageSize() - static_cast<size_t>(at) : 0;
        skeleton = CSkeletonSprite::LoadFromGameData(*this, c.Image() + at, size, &error).release();
        return true;
    }
    (void)record;
    return true;  // an unknown type has no frames
}

bool CSprite::LoadFromChunk(const ChunkView& c, uint32_t record) {
    Free();
    // 60 bytes are the 15 words every record has. With them checked here, the reads below need no
    // tests of their own.
    if (!c.FileHas(record, 60)) return c.Fail("sprite record at %u lies outside the file", record);
    uint32_t nameAt = 0;
    c.FileU32(record + kName, &nameAt, "sprite name");
    c.String(nameAt, &name, "sprite name");
    int32_t v[15];
    for (uint32_t k = 0; k < 15; ++k) ReadI32(c, record + 4 * k, &v[k]);
    width = v[kWidth / 4];
    height = v[kHeight / 4];
    // Rejected before the frames are read, since the mask size is worked out from width and
    // height.
    if (width < 0 || height < 0) return c.Fail("sprite %s has a negative size %d x %d", name, width, height);
    bboxLeft = static_cast<float>(v[kLeft / 4]);
    bboxRight = static_cast<float>(v[kRight / 4]);
    bboxBottom = static_cast<float>(v[kBottom / 4]);
    bboxTop = static_cast<float>(v[kTop / 4]);
    transparent = v[kTransparent / 4] != 0;
    smooth = v[kSmooth / 4] != 0;
    preload = v[kPreload / 4] != 0;
    bboxMode = v[kBBoxMode / 4];
    collisionKind = v[kCollision / 4];
    xorigin = v[kOriginX / 4];
    yorigin = v[kOriginY / 4];
    frameCount = v[kFrames / 4];
    fromGameData = true;

    uint64_t body = record + 60ull;
    uint32_t sequenceAt = 0, nineSliceAt = 0;
    // -1 in place of a frame count marks the longer header with type and playback speed. A shorter
    // record is a bitmap sprite and leaves the playback speed as it was.
    if (frameCount == -1) {
        int32_t version = 0, kind = 0, speedType = 0;
        uint32_t speedBits = 0;
        if (!ReadI32(c, record + kVersion, &version) || !ReadI32(c, record + kType, &kind) ||
            !c.FileU32(record + kSpeed, &speedBits, "sprite speed") ||
            !ReadI32(c, record + kSpeedType, &speedType))
            return false;
        type = kind;
        // The word holds the bits of a float, so they are copied over, not converted as a number.
        std::memcpy(&playbackSpeed, &speedBits, 4);
        playbackSpeedType = speedType;
        // The body moves back by 4 bytes for each optional offset present: it starts at 76 for
        // version 1, 80 for version 2 and 84 from version 3.
        body = record + 76ull;
        if (version >= 2) {
            if (!c.FileU32(record + kSequence, &sequenceAt, "sprite sequence offset")) return false;
            body = record + 80ull;
        }
        if (version >= 3) {
            if (!c.FileU32(record + kNineSlice, &nineSliceAt, "sprite nine-slice offset")) return false;
            body = record + 84ull;
        }
        // Makes ReadFrames take the count from the body.
        frameCount = 0;
    } else {
        type = SPRITE_BITMAP;
    }
    // An unknown type still counts as loaded, but without frames, and its sequence and nine-slice
    // offsets are not followed.
    if (type != SPRITE_BITMAP && type != SPRITE_VECTOR && type != SPRITE_SKELETON) return true;
    if (!ReadFrames(c, record, body)) return false;
    if (sequenceAt != 0) {
        if (!c.FileHas(sequenceAt, 4)) return c.Fail("sprite %s: sequence at %u lies outside the file", name, sequenceAt);
        // The reader starts after the block's first word, which is skipped. With no reader set the
        // sprite loads without its sequence.
        if (g_SpriteBlockReaders.sequence && !g_SpriteBlockReaders.sequence(this, c, sequenceAt + 4)) return false;
    }
    if (nineSliceAt != 0) {
        if (!c.FileHas(nineSliceAt, 40)) return c.Fail("sprite %s: nine-slice at %u lies outside the file", name, nineSliceAt);
        if (!NineSlice_ReadBlock(this, c, nineSliceAt)) return false;
    }
    return true;
}
