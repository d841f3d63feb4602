// Skeleton sprites: the skeleton and atlas a sprite of type 2 carries (CSkeletonSprite), and the
// posed, animated skeleton that each instance of such a sprite owns (CSkeletonInstance), with
// their drawing, queries, collision tests, skins and attachments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Files/Sprite/Skeleton/Skeleton_Bounds.h"
#include "Files/Sprite/Skeleton/Skeleton_Data.h"
#include "Files/Sprite/Skeleton/Skeleton_Pose.h"
#include "Files/Sprite/Skeleton/Skeleton_State.h"

class CInstance;
class CSprite;
class CSkeletonInstance;
class CSkeletonSkin;
struct TexturePageEntry;

// What an atlas page draws with: a texture-page entry of the game file, or a texture of its own,
// or one borrowed from a sprite (custom attachments), which the page must not free.
struct AtlasPageTexture {
    TexturePageEntry* pageEntry = nullptr;
    int32_t textureId = -1;
    bool borrowed = false;
};
int32_t AtlasPageTexture_Id(const AtlasPageTexture* record);

// The instance side of skeletons, handed down by the instance code when it starts: skeletons pose
// for an instance, raise its animation events and read its image speed through this.
class SkeletonOwnerLink {
public:
    virtual ~SkeletonOwnerLink() = default;
    // The instance's own skeleton, made on first use; null when its sprite is no skeleton sprite.
    virtual CSkeletonInstance* SkeletonOf(CInstance* instance) = 0;
    virtual float ImageSpeed(CInstance* instance) = 0;
    virtual int32_t SpriteIndexOf(CInstance* instance) = 0;
    virtual float ImageAngle(CInstance* instance) = 0;
    // Other event `subtype` with the instance as self and other.
    virtual void PerformOther(CInstance* instance, int32_t subtype) = 0;
    // The animation event: event_data holds `map` while Other event 59 runs.
    virtual void PerformAnimationEvent(CInstance* instance, int32_t map) = 0;
};
void Skeleton_SetOwnerLink(SkeletonOwnerLink* link);
SkeletonOwnerLink* Skeleton_GetOwnerLink();

// The instance whose skeleton is being drawn or synchronised; its animation events go to it.
CInstance* Skeleton_GetOwner();
void Skeleton_SetOwner(CInstance* instance);

// Skeleton blend modes: while on, every slot draws with its own blend factors.
void Skeleton_SetBlendModes(bool on);
bool Skeleton_GetBlendModes();

// The texts of a skeleton block are stored scrambled with a running 8-bit key that restarts for
// each text; the game-data writer scrambles with the same constants.
constexpr uint8_t kSkeletonScrambleSeed = 0x6B;
inline uint8_t SkeletonText_NextKey(uint8_t key) { return static_cast<uint8_t>(key * 13u + 7u); }
void SkeletonText_Unscramble(uint8_t* bytes, size_t length);
void SkeletonText_Scramble(uint8_t* bytes, size_t length);

// Atlas page names come from the atlas text, which may come from the save area: only plain names
// below the skeleton's folder are read.
bool SkeletonPage_SafeName(const std::string& name);

// Seconds per frame of a skeleton sprite (the game speed's for speed type 1 or no sprite).
double SkeletonSprite_SecondsPerFrame(const CSprite* sprite);
// The game speed truncated to a whole number of frames per second.
int32_t Skeleton_WholeFps();

class CSkeletonSprite {
public:
    CSkeletonSprite() = default;
    ~CSkeletonSprite();
    CSkeletonSprite(const CSkeletonSprite&) = delete;
    CSkeletonSprite& operator=(const CSkeletonSprite&) = delete;

    // Reads the skeleton block at `block` (`size` bytes up to the end of the file) of a sprite
    // whose page entries are already read; the texts are unscrambled in place. Never null; a
    // damaged block gives an invalid skeleton sprite and the reason in `error`.
    static std::unique_ptr<CSkeletonSprite> LoadFromGameData(const CSprite& sprite, uint8_t* block, size_t size,
                                                            std::string* error);
    // "<dir>/<name>.json" with "<dir>/<name>.atlas" beside it, page images from files. Loaded at
    // once; null when the files are missing or damaged (the reason logged).
    static std::unique_ptr<CSkeletonSprite> LoadFromFile(const char* path);
    // Reads from texts; pages draw with `pages` in order (the last repeats), or from files named
    // in the atlas under `dir` when `pages` is empty.
    bool LoadFromText(const char* json, size_t jsonLength, const char* atlasText, size_t atlasLength,
                      const std::string& dir, const std::vector<AtlasPageTexture>& pages, std::string* error);
    // Reads the texts, each atlas page handed to `onPage` (which may hang its texture on it);
    // valid on success. Touches no texture itself, so it may run on a worker.
    bool ParseTexts(const char* json, size_t jsonLength, const char* atlasText, size_t atlasLength,
                    const std::string& dir, skel::AtlasPageCallback onPage, void* user, std::string* error);
    // Gives every attachment its page's texture record (after the pages got theirs).
    void AttachPageTextures();

    bool IsValid() const { return valid; }
    int32_t GetAtlasPageCount() const { return static_cast<int32_t>(atlas.pages.size()); }
    int32_t GetAtlasPageTexture(int32_t n) const;
    void SetPremultipliedAlpha(bool on) { premultipliedAlpha = on; }
    bool GetPremultipliedAlpha() const { return premultipliedAlpha; }

    // Names in the skeleton data's order appended to a ds_list; false for a missing list.
    bool ListAnimations(int32_t list) const;
    bool ListSkins(int32_t list) const;
    bool ListBones(int32_t list) const;
    bool ListSlots(int32_t list) const;
    bool ListSlotData(int32_t list) const;
    // Every attachment name any skin holds for the slot, once each, in byte order.
    std::vector<std::string> GetSlotAttachmentNames(const std::string& slot) const;

    // --- drawing (angles in degrees, colours 0xBBGGRR) ---
    void DrawForInstance(float frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                         float alpha, const CSprite* sprite);
    void DrawAnimation(const char* animation, const char* skin, float frame, float x, float y, float xscale,
                       float yscale, float angle, uint32_t colour, float alpha, CInstance* instance,
                       const CSprite* sprite);
    void DrawAtTime(const char* animation, const char* skin, float seconds, float x, float y, float xscale,
                    float yscale, float angle, uint32_t colour, float alpha);
    void DrawInstanceCopy(const CSkeletonInstance& source, const char* animation, const char* skin, float frame,
                          float x, float y, float xscale, float yscale, float angle, uint32_t colour, float alpha);
    void DrawCollision(const char* animation, float frame, float x, float y, float xscale, float yscale, float angle,
                       const CSprite* sprite);
    void DrawSkeleton(const skel::Skeleton& skeleton, uint32_t colour, float alpha, float angle, float x, float y);

    // The slots whose shown attachment covers (px, py), topmost first, into the ds_list.
    void FindSlotsAt(CInstance* instance, float frame, float x, float y, float xscale, float yscale, float angle,
                     float px, float py, int32_t list);

    skel::Atlas atlas;
    skel::SkeletonData data;
    bool valid = false;
    bool premultipliedAlpha = false;
    // Expires with the skeleton sprite: the skeletons made from its data can tell it is gone.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);

};

// A skin combined by game code from the skins of a skeleton (a struct of ObjectKind 23): kept
// alive by the collector while any skeleton shows it.
class CSkeletonSkinData {
public:
    skel::Skin skin;
    int32_t uses = 0;
    // The struct that owns the skin keeps it alive from the first use to the last release.
    void (*onFirstUse)(CSkeletonSkinData*) = nullptr;
    void (*onLastRelease)(CSkeletonSkinData*) = nullptr;
    void* holder = nullptr;
};

class CSkeletonInstance {
public:
    explicit CSkeletonInstance(CSkeletonSprite* sprite);
    ~CSkeletonInstance();
    CSkeletonInstance(const CSkeletonInstance&) = delete;
    CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;

    void CloneFrom(const CSkeletonInstance& source);
    bool HasSkeleton() const { return skeleton != nullptr; }
    // False once the skeleton sprite whose data this skeleton shows was freed (the sprite was
    // deleted or replaced): such a skeleton must be dropped, never posed or drawn.
    bool DataAlive() const { return data == nullptr || !dataLifetime.expired(); }

    // --- animation and tracks ---
    bool SetAnimation(const char* name, int32_t track, bool loop, CInstance* instance);
    void ClearTrack(int32_t track, bool withEmpty, float mixDuration);
    void SetMix(const char* from, const char* to, float duration);
    float GetTrackFrame(int32_t track) const;
    void SetTrackFrame(int32_t track, float frame);
    bool IsTrackLooping(int32_t track) const;
    bool IsTrackFinished(int32_t track) const;
    std::string GetTrackAnimationName(int32_t track) const;
    float GetTrackDurationFrames(int32_t track, const CSprite* sprite) const;
    double GetAnimationDuration(const char* name) const;
    int32_t GetAnimationFrames(const char* name) const;
    std::vector<float> GetEventFrames(const char* event, const char* animation) const;
    skel::TrackEntry* Track(int32_t track) const;

    // --- pose ---
    bool UpdatePose(float frame, float x, float y, float xscale, float yscale, float angle, CInstance* instance,
                    const CSprite* sprite);
    bool PoseAtTime(float seconds, float x, float y, float xscale, float yscale, float angle);
    void UpdateBounds();
    // Starts the named (null: the first) animation on track 0 the way a new skeleton does.
    void StartFirst(const skel::Animation* animation);

    // --- skins and attachments ---
    void SetSkin(const char* name);
    void SetCombinedSkin(CSkeletonSkinData* skin);
    std::string GetSkinName() const;
    void ResetSlots();
    void SetAttachment(const char* slot, const char* attachment, bool customOnly);
    bool HasAttachment(const char* slot, const char* name, bool customOnly) const;
    std::string GetSlotAttachmentName(const char* slot) const;
    // False (after the error report) for a duplicate name without replace.
    bool AddAttachment(const char* name, const char* pageName, int32_t textureId, float width, float height,
                       float u, float v, float u2, float v2, float x, float y, float xscale, float yscale,
                       float rotation, skel::Colour colour, bool replace);
    bool AddSpriteAttachment(const char* name, const CSprite& sprite, int32_t frame, float x, float y, float xscale,
                             float yscale, float rotation, uint32_t colour, float alpha, bool replace);
    bool DestroyAttachment(const char* name);
    bool CustomAttachmentExists(const char* name) const;
    void SetSlotColour(const char* slot, uint32_t colour);
    void SetSlotAlpha(const char* slot, float alpha);
    uint32_t GetSlotColour(const char* slot) const;
    float GetSlotAlpha(const char* slot) const;

    // --- bones and slots through ds_maps and ds_lists ---
    bool GetBoneData(const char* bone, int32_t map) const;
    bool SetBoneData(const char* bone, int32_t map);
    bool GetBoneState(float imageAngle, const char* bone, int32_t map) const;
    bool SetBoneState(float imageAngle, const char* bone, int32_t map);
    bool ListSlotStates(int32_t list) const;

    // --- bounds and collision (each poses first) ---
    bool GetBoundsBox(float box[4]);
    int32_t GetBoundsCount();
    bool GetBoundsPolygon(int32_t n, std::string* name, std::vector<float>* points);
    bool GetBoundsForInstance(float frame, float x, float y, float xscale, float yscale, float angle, float box[4]);
    bool CollidesWithPoint(float frame, float x, float y, float xscale, float yscale, float angle, float px, float py);
    bool CollidesWithSegment(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                             float y1, float x2, float y2);
    bool CollidesWithRectangle(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                               float y1, float x2, float y2);
    bool CollidesWithEllipse(float frame, float x, float y, float xscale, float yscale, float angle, float left,
                             float top, float right, float bottom);
    bool CollidesWithSkeleton(float frame, float x, float y, float xscale, float yscale, float angle,
                              CSkeletonInstance& other, float oframe, float ox, float oy, float oxscale, float oyscale,
                              float oangle);
    // Against a sprite's mask (null mask: its whole box) placed at (ox, oy) with its frame.
    bool CollidesWithMask(float frame, float x, float y, float xscale, float yscale, float angle,
                          const CSprite* other, const float otherBox[4], int32_t otherFrame, float ox, float oy,
                          float oxscale, float oyscale, float oangle);

    // --- fields ---
    CSkeletonSprite* owner = nullptr;
    const skel::SkeletonData* data = nullptr;
    std::weak_ptr<int> dataLifetime;
    std::unique_ptr<skel::Skeleton> skeleton;
    std::unique_ptr<skel::AnimationStateData> stateData;
    std::unique_ptr<skel::AnimationState> state;
    skel::SkeletonBounds bounds;
    bool boundsValid = false;
    const skel::Animation* animation = nullptr;  // last started on track 0
    float frame = 0;
    int32_t direction = 0;
    bool drawCollision = false;
    bool reset = false;
    float angle = 0;
    // Custom attachments made from textures, each with the page record it borrows.
    std::vector<std::unique_ptr<skel::Attachment>> customAttachments;
    std::vector<std::unique_ptr<AtlasPageTexture>> customPages;
    CSkeletonSkinData* combinedSkin = nullptr;
    // Game code run by the animation events may drop this skeleton while it is being posed: it
    // is then freed when the pose update ends.
    int32_t busy = 0;
    bool doomed = false;

private:
    bool PoseStep(float frame, float x, float y, float xscale, float yscale, float angle, CInstance* instance,
                  const CSprite* sprite);
    void InitFromData();
    void ReleaseCombinedSkin();
    int32_t FindSlot(const char* name) const;
    const skel::Skin* CurrentSkin() const;
    bool TrackTimes(int32_t track, int32_t* fps, const skel::TrackEntry** entry) const;
    void Rewind(float step);
    bool Pose(float frame, float x, float y, float xscale, float yscale, float angle);
};

// Frees a skeleton now, or when the pose update under way ends.
void SkeletonInstance_Release(CSkeletonInstance* skeleton);

// The box and every polygon of the bounds as lines in the draw colour.
void SkeletonBounds_Draw(const skel::SkeletonBounds& bounds);

// Makes a combined skin from the skeleton data's skins; unknown names are logged and skipped.
CSkeletonSkinData* SkeletonSkin_Create(const CSkeletonInstance& instance, const char* name,
                                       const std::vector<std::string>& skins);
