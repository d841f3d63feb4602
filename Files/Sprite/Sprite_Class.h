// The sprite resource: frames with a common size and origin, a bounding box, collision masks and
// the pixel-exact collision tests that read them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class CBitmap32;
class ChunkView;
class CInstance;
class NineSlice;
class CManagedObject;
class SpriteGCHolder;
class CSkeletonSprite;
struct VectorSpriteData;
struct TexturePageEntry;

enum SpriteType : int32_t { SPRITE_BITMAP = 0, SPRITE_VECTOR = 1, SPRITE_SKELETON = 2 };
enum BBoxMode : int32_t { BBOX_AUTOMATIC = 0, BBOX_FULL = 1, BBOX_MANUAL = 2 };
enum CollisionKind : int32_t {
    COLLISION_BOX = 0,
    COLLISION_PRECISE = 1,
    COLLISION_ROTATED_RECT = 2,
    COLLISION_SKELETON = 3
};
enum MaskShape : int32_t { MASK_PRECISE = 0, MASK_RECTANGLE = 1, MASK_ELLIPSE = 2, MASK_DIAMOND = 3 };

// A box in room or frame coordinates.
struct SpriteBox {
    float left, top, right, bottom;
};

// A sprite as placed by an instance for a collision test.
struct SpritePlacement {
    SpriteBox box;  // the instance's bounding box in the room
    float x, y;
    float xscale, yscale;
    float angle;  // degrees
};

// What drawing an instance's sprite reads of the instance: its position and image settings.
struct SpriteInstanceDraw {
    float x, y;
    float xscale, yscale;
    float angle;  // degrees
    float imageIndex;
    uint32_t blend;
    float alpha;
};

// Whether a sphere around a point (with the current world matrix) touches the view.
bool Sprite_SphereInView(float x, float y, float z, float radius);
// The instance whose drawing is under way, or null: a skeleton sprite drawn while it names an
// instance with a skeleton poses that instance's own skeleton.
CInstance* Sprite_GetDrawingInstance();
void Sprite_SetDrawingInstance(CInstance* instance);

// Frame rule shared by every user of frames: floor(index) brought into 0 .. count - 1 by the
// non-negative remainder (-1 with 4 frames is 3). 0 when count is not positive.
int32_t Sprite_FrameOf(double imageIndex, int32_t count);
// a brought into [0, b) by floating-point remainder; a itself when b <= 0 or already inside.
float WrapFloat(float a, float b);

// Bytes of one mask row and of one whole mask of a sprite of that size.
inline int32_t Mask_RowBytes(int32_t width) { return (width + 7) / 8; }
inline int64_t Mask_Bytes(int32_t width, int32_t height) {
    return static_cast<int64_t>(Mask_RowBytes(width)) * (height > 0 ? height : 0);
}
// True when the mask is null or bit (x, y) is set; no bounds check.
bool Mask_TestBit(const uint8_t* mask, int32_t x, int32_t y, int32_t width);

// Builds one frame's mask from ARGB words (alpha in the top byte) of a width x height frame:
// precise: bit set where the pixel with its colour cleared is above the tolerance word;
// ellipse and diamond: the shape inscribed in `box`; rectangle: cleared. An accumulator, when
// given, is OR-ed in afterwards.
void Mask_BuildFrame(const uint8_t* accumulator, uint8_t* target, const uint32_t* argb, int32_t width,
                     int32_t height, MaskShape shape, uint32_t tolerance, const SpriteBox& box);

// What the SPRT reader hands to later subsystems. Each gets the chunk, the sprite and the file
// offset of its block; none set means such sprites load without that part and draw nothing. The
// subsystems hand their readers in when they start.
using SpriteBlockReader = bool (*)(class CSprite* sprite, const ChunkView& chunk, uint32_t fileOffset);
struct SpriteBlockReaders {
    SpriteBlockReader skeleton = nullptr;   // skeleton block
    SpriteBlockReader sequence = nullptr;   // sequence record (after its skipped word)
};
void Sprite_SetBlockReaders(const SpriteBlockReaders& readers);
// Sets the sequence reader alone, leaving the others as they are.
void Sprite_SetSequenceBlockReader(SpriteBlockReader reader);

// Where the play head of the sequence that times a sprite's frames stands for an image index:
// the sequence area, which reads those sequences, hands the answer in with its reader. False when
// the sequence has no frames to place the head among.
using SpriteSequenceHeadLookup = bool (*)(const CManagedObject* sequence, float imageIndex, float* head);
void Sprite_SetSequenceHeadLookup(SpriteSequenceHeadLookup lookup);
// The head position for IMAGEINDEX in SPRITE's own sequence; false for a sprite without one.
bool Sprite_SequenceHeadForImage(const class CSprite* sprite, float imageIndex, float* head);

class CSprite {
public:
    CSprite();
    virtual ~CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    // Back to the constructed state, except playback speed and type, the from-game-data flag,
    // the radius and the separate-masks flag.
    void Free();
    // Fills the sprite from its SPRT record at a file offset. False, with the reason recorded
    // through the chunk, when the record does not lie inside the file.
    bool LoadFromChunk(const ChunkView& chunk, uint32_t recordOffset);

    int32_t FrameOf(double imageIndex) const { return Sprite_FrameOf(imageIndex, frameCount); }
    // The frame's texture-page entry, null for a frame without one or a sprite without entries.
    TexturePageEntry* FrameEntry(double imageIndex) const;

    // --- masks and boxes ---
    const uint8_t* GetMaskBits(int32_t frame) const;
    bool HasMasks() const { return !generatedMasks.empty() || fileMasks != nullptr; }
    void FreeMasks();
    void ComputeRadius();
    // Recomputes the radius and, by mode, the box; an automatic box is the union of the opaque
    // pixels of the frames given (ARGB words, width x height each; null frames add nothing).
    void ComputeBBox(const std::vector<const uint32_t*>& frames = {});
    void SetBBoxMode(int32_t mode);
    void SetBBox(float left, float top, float right, float bottom);
    // Re-defines box and masks from frame pixels (ARGB words, one array of width x height per
    // frame; a null frame is skipped). The tolerance is already shifted into the alpha byte.
    void SetCollisionMask(bool separate, int32_t mode, const SpriteBox& manual, MaskShape shape, uint32_t tolerance,
                          const std::vector<const uint32_t*>& frames);
    // Default precise masks of a run-time sprite from its frame pixels.
    void GenerateMasks(const std::vector<const uint32_t*>& frames);
    // The bounded probe: true for a null mask, else the bit when (x, y) lies in the frame.
    bool MaskBitAt(int32_t x, int32_t y, const uint8_t* mask) const;

    // --- precise collision tests (the caller has already found the boxes overlapping) ---
    bool CollideSprite(int32_t frame, const SpritePlacement& self, const CSprite* other, int32_t otherFrame,
                       const SpritePlacement& otherPlace) const;
    bool CollideSpriteInt(int32_t frame, const SpritePlacement& self, const CSprite* other, int32_t otherFrame,
                          const SpritePlacement& otherPlace) const;
    bool CollidePoint(int32_t frame, int32_t x, int32_t y, float xscale, float yscale, float angle, float px,
                      float py) const;
    bool CollidePointInt(int32_t frame, float x, float y, float xscale, float yscale, float angle, float px,
                         float py) const;
    bool CollideRect(int32_t frame, const SpritePlacement& self, const SpriteBox& rect) const;
    bool CollideRectInt(int32_t frame, const SpritePlacement& self, const SpriteBox& rect) const;
    bool CollideEllipse(int32_t frame, const SpritePlacement& self, const SpriteBox& rect) const;
    bool CollideLine(int32_t frame, const SpritePlacement& self, float x1, float y1, float x2, float y2) const;
    bool CollideLineInt(int32_t frame, const SpritePlacement& self, int32_t x1, int32_t y1, int32_t x2,
                        int32_t y2) const;

    // --- drawing (angles in degrees; colours 0xBBGGRR) ---
    void DrawExt(double index, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                 float alpha) const;
    void DrawInstance(const SpriteInstanceDraw& instance) const;
    void Draw(double index, float x, float y) const;
    void DrawInstanceSimple(const SpriteInstanceDraw& instance) const;
    void DrawStretched(double index, float x, float y, float width, float height, uint32_t colour, float alpha) const;
    void DrawPart(double index, float left, float top, float width, float height, float x, float y, float xscale,
                  float yscale, uint32_t colour, float alpha) const;
    void DrawGeneral(double index, float left, float top, float width, float height, float x, float y, float xscale,
                     float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha) const;
    // Tiled across the view on the chosen axes (region: left, top, width, height).
    void DrawTiled(double index, float x, float y, float xscale, float yscale, bool tileH, bool tileV,
                   const float region[4], uint32_t colour, float alpha) const;
    // Vector frames tiled over the region (left, top, width, height) on the chosen axes.
    void DrawVectorTiled(int32_t frame, float x, float y, float xscale, float yscale, bool tileH, bool tileV,
                         const float region[4], uint32_t colour, float alpha) const;
    // A free quadrilateral: corners top-left, top-right, bottom-right, bottom-left.
    void DrawPos(double index, const float xs[4], const float ys[4], float alpha) const;

    // --- skeleton sprites ---
    // Draws the skeleton posed at a frame: the drawing instance's own skeleton when it has one.
    void DrawSkeletonFrame(double index, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                           float alpha) const;
    void FreeSkeleton();
    // "<dir>/<name>.json" with its atlas and page images beside it: the sprite becomes a skeleton
    // sprite (what it held before is freed). False, the sprite unchanged, when they do not load.
    bool LoadSkeletonFile(const char* fileName);
    // The sprite becomes a skeleton sprite showing a valid loaded skeleton (what it held before
    // is freed; its name and index stay).
    void AdoptSkeleton(std::unique_ptr<CSkeletonSprite> loaded);

    // --- vector sprites ---
    void FreeVectorData();

    // --- nine-slice ---
    // Attaches a struct (the sprite's holder made when missing), or with null detaches it.
    void SetNineSlice(NineSlice* slice);
    // The holder was collected: the sprite keeps neither it nor the struct (nor the sequence).
    void ForgetNineSlice();
    // --- sequence ---
    // Attaches the sequence that times the frames (kept through the same holder), or with null
    // lets it go.
    void SetSequence(CManagedObject* sequence);
    bool NineSliceEnabled() const;
    // Keeps OBJECT through the holder; with null, lets the holder go once it keeps nothing.
    void HoldCollected(CManagedObject* object);
    // The box relative to the instance position at a scale, before rotation: the nine-slice box
    // when one is enabled, else the sprite's box scaled. Right and bottom are 1 less in the
    // integer collision mode.
    SpriteBox GetNineSliceBBox(float xscale, float yscale, bool integerMode) const;

    // --- frames held as bitmaps (sprites made, loaded or duplicated at run time) ---
    bool HasBitmaps() const { return !bitmaps.empty(); }
    // The frames' pixels as ARGB words, null where a frame has no valid bitmap.
    std::vector<const uint32_t*> BitmapPixels() const;
    // One own texture and one owned page entry (covering it) per bitmap; nothing for a sprite
    // that draws from entries it does not own.
    void CreateTextures();
    void FreeTextures();
    // Makes the sprite an image strip of `frames` equal frames (1 when not above 0) from RGBA
    // bytes; removeBackground clears the bottom-left pixel's colour (and smooth softens the
    // edges), else the pixels are taken as they are. Box mode 0 and default masks. Without
    // pixels it logs that it has none and leaves the sprite as it was.
    void LoadStrip(const uint8_t* rgba, int32_t width, int32_t height, int32_t frames, bool removeBackground,
                   bool smooth, int32_t collision, int32_t ox, int32_t oy);
    // The engine's raw texture image as one frame (no background removal); false, the sprite
    // unchanged, when the file does not hold the pixels its header gives.
    bool LoadRawTexture(const char* fileName, const uint8_t* bytes, int32_t size, int32_t collision, int32_t ox,
                        int32_t oy);
    // Reads and decodes an image file (save area first, then the game's files); false when it
    // is found nowhere or cannot be decoded, the sprite then unchanged.
    bool LoadFromFile(const char* name, int32_t frames, bool removeBackground, bool smooth, int32_t collision,
                      int32_t ox, int32_t oy);
    void CreateFromBitmap(const CBitmap32& image, bool removeBackground, bool smooth, int32_t ox, int32_t oy);
    void AddFrameFromBitmap(const CBitmap32& image, bool removeBackground, bool smooth);
    // Appends the source's frames (resized to this sprite's size); refused for a sprite of the
    // game file that was neither duplicated nor loaded.
    void AddFromSprite(const CSprite& source);
    // Alpha = min(alpha, grey of the source frame's pixel) over the overlap; both sprites must
    // hold their own bitmaps.
    void SetAlphaFromSprite(const CSprite& source);
    // Makes this sprite a copy of a bitmap sprite; index, name and speed stay.
    void Assign(const CSprite& source);
    // The frames of an image strip as one own texture with a trimmed region per frame (the
    // regions' texture set to it) and the box over all frames (left, right, top, bottom); box
    // mode 0, collision kind 0, no masks. Index and name stay.
    void LoadFromRegions(const uint8_t* rgba, int32_t width, int32_t height,
                         const std::vector<TexturePageEntry>& regions, const float box[4], int32_t ox, int32_t oy);
    // Copies of the own textures read back from the GPU, -1 where one cannot be read.
    std::vector<int32_t> CopyOwnTextures() const;
    // A source of own textures and owned entries without bitmaps: copied whole (Assign), or
    // appended scaled to this sprite's size with the box grown over it (AddFromSprite).
    void CopyOwnFrames(const CSprite& source);
    void MergeOwnFrames(const CSprite& source);
    // A frame read back from its texture page at the sprite's full size; null when unreadable.
    std::unique_ptr<CBitmap32> GenerateBitmapDataForFrame(int32_t frame) const;
    // Bitmaps for every frame read back from the pages; false at the first that fails.
    bool GenerateBitmaps();

    // --- fields ---
    std::vector<std::unique_ptr<CBitmap32>> bitmaps;
    std::vector<int32_t> ownTextures;
    std::vector<std::vector<uint8_t>> generatedMasks;  // win over the file masks
    std::vector<TexturePageEntry*> frameEntries;       // into the game file, or owned
    const uint8_t* fileMasks = nullptr;                // in place in the game file
    const char* name = nullptr;                        // owned by the sprite table
    VectorSpriteData* vectorData = nullptr;            // owned
    CSkeletonSprite* skeleton = nullptr;               // owned
    CManagedObject* sequence = nullptr;        // times the frames; the collector's, kept by the holder
    NineSlice* nineSlice = nullptr;             // the collector's; kept alive by the holder
    SpriteGCHolder* nineSliceHolder = nullptr;
    int32_t bboxMode = BBOX_AUTOMATIC;
    float bboxLeft = 0, bboxTop = 0, bboxRight = 0, bboxBottom = 0;
    int32_t frameCount = 0;
    int32_t width = 1, height = 1;
    int32_t xorigin = 0, yorigin = 0;
    int32_t radius = 0;
    int32_t index = 0;
    int32_t fileMaskCount = 0;
    float playbackSpeed = 30.0f;
    int32_t playbackSpeedType = 0;
    int32_t type = SPRITE_BITMAP;
    bool fromGameData = false;
    int32_t collisionKind = COLLISION_PRECISE;
    bool masksGenerated = false;
    bool transparent = true;
    bool smooth = false;
    bool preload = true;
    bool separateMasks = true;
    bool ownsEntries = false;

private:
    bool RefusesNineSlice() const;
    bool ReadFrames(const ChunkView& chunk, uint32_t record, uint64_t at);
    bool ReadEntryList(const ChunkView& chunk, uint64_t* at, uint32_t count);
};
