/*
 * Keeps sprites in a vector of slots indexed by sprite number, beside a hash map that leads from
 * names to those numbers. EmptySlot and Store keep the two in step: the map's keys are the slots'
 * own strings, so a key must leave the map before its string is freed. Additions at run time
 * reserve an empty sprite at the end of the table, then fill it, and truncate the table again when
 * filling fails. Asynchronous image requests carry the reserved index to the texture load manager,
 * which fills the sprite later through SpriteAssetBuilder. Loading the chunk clears the table and
 * stores each record at its list position.
 */
#include "Files/Sprite/Sprite_Main.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_AssetRequest.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Sprite/Sprite_SkeletonLoad.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Base/Support_Digest.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

namespace {

// A slot may stay in the vector without a sprite, so that the indices after it do not shift when a
// sprite is deleted.
struct Slot {
    CSprite* sprite = nullptr;
    char* name = nullptr;  // owned
    // Decides whether EmptySlot deletes the sprite; it is false for a sprite put in by
    // Sprite_SetEntry.
    bool owned = false;
};

std::vector<Slot> s_slots;
// Name to index. Keys are the names held by the slots; look-ups compare the text, so two names
// whose hashes agree are still told apart.
PlatformHashMap<const char*, int32_t> s_names;

// The map entry goes first, because removing it compares the text of the string freed two steps
// later. The sprite borrows the same string as its name, so it is deleted before the string too.
// The fresh Slot at the end leaves no stale pointer behind.
void EmptySlot(Slot& slot) {
    if (slot.name) s_names.Delete(slot.name);
    if (slot.owned) delete slot.sprite;
    MemoryManager::Free(slot.name);
    slot = Slot{};
}

// Grows the table when the index lies past its end: index 5 with 3 slots resizes to 6 and leaves
// slots 3 and 4 empty. The resize can move the slots, so a Slot reference must not be held across
// a call, while CSprite pointers stay good.
void Store(int32_t index, CSprite* sprite, const char* name, bool owned) {
    if (index < 0) return;
    if (static_cast<size_t>(index) >= s_slots.size()) s_slots.resize(static_cast<size_t>(index) + 1);
    Slot& slot = s_slots[static_cast<size_t>(index)];
    // Releases the former occupant, so an owned sprite must not be stored again over itself.
    EmptySlot(slot);
    slot.sprite = sprite;
    slot.owned = owned && sprite != nullptr;
    if (name) {
        // The slot keeps its own copy, so the caller's text may be a temporary. The map must be
        // given this copy as its key, not the argument, since it holds the pointer.
        slot.name = MemoryManager::DuplicateString(name);
        s_names.Insert(slot.name, index);
    }
    if (sprite) {
        sprite->index = index;
        sprite->name = slot.name;
    }
}

}  // namespace

// The terminating NUL is not hashed, and the text must not be null, as strlen reads it.
uint32_t HashString(const char* text) { return MurmurHash3_32(text, static_cast<uint32_t>(std::strlen(text))); }

// Also serves as the range check for its callers: a result other than null proves the index valid,
// which is why Sprite_GetName and Sprite_Delete then index the vector directly.
CSprite* Sprite_Data(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= s_slots.size()) return nullptr;
    return s_slots[static_cast<size_t>(index)].sprite;
}

// Counts empty slots as well: after deleting sprite 2 of 5 the result is still 5, and the next
// sprite appended gets index 5.
int32_t Sprite_Count() { return static_cast<int32_t>(s_slots.size()); }

// An entry stored without a name gives "<undefined>" too. A name returned from a slot belongs to
// that slot and is freed with it.
const char* Sprite_GetName(int32_t index) {
    const CSprite* s = Sprite_Data(index);
    const char* name = s ? s_slots[static_cast<size_t>(index)].name : nullptr;
    return name ? name : "<undefined>";
}

int32_t Sprite_Find(const char* name) {
    if (!name) return -1;
    const int32_t* index = s_names.FindValue(name);
    return index ? *index : -1;
}

int32_t Sprite_Append(CSprite* sprite, const char* name) {
    const int32_t index = Sprite_Count();
    Store(index, sprite, name, true);
    return index;
}

// Each slot is emptied before it is popped, because Slot has no destructor to release its sprite
// and name. A negative count means zero, and a count at or above the size changes nothing.
void Sprite_Truncate(int32_t count) {
    while (static_cast<int32_t>(s_slots.size()) > std::max(count, 0)) {
        EmptySlot(s_slots.back());
        s_slots.pop_back();
    }
}

namespace {
std::string NewSpriteName(int32_t index) { return "__newsprite" + std::to_string(index); }
// Whether the name ends with the extension, letter case ignored.
bool EndsWith(const char* name, const char* extension) {
    // The length test keeps the pointer from starting before the text. "a.XQS" against ".xqs" has
    // n = 5 and e = 4, so the comparison starts at offset 1.
    const size_t n = std::strlen(name), e = std::strlen(extension);
    return n >= e && strcasecmp(name + n - e, extension) == 0;
}
}  // namespace

// The count is taken before appending, so the name carries the index the sprite is about to get.
int32_t Sprite_AddEmpty() {
    const int32_t index = Sprite_Count();
    return Sprite_Append(new CSprite, NewSpriteName(index).c_str());
}

// The extension picks the loader, and the arguments matter accordingly: a vector file takes just
// the origin, a skeleton file takes none of them, and an image takes them all with a box for its
// collision kind.
int32_t Sprite_Add(const char* fileName, int32_t frames, bool removeBackground, bool smooth, int32_t ox, int32_t oy) {
    if (!fileName) return -1;
    const int32_t index = Sprite_AddEmpty();
    CSprite* s = Sprite_Data(index);
    const bool loaded = EndsWith(fileName, ".xqs")    ? Sprite_LoadVectorFile(s, fileName, ox, oy)
                        : EndsWith(fileName, ".json") ? s->LoadSkeletonFile(fileName)
                                                      : s->LoadFromFile(fileName, frames, removeBackground, smooth,
                                                                        COLLISION_BOX, ox, oy);
    if (!loaded) {
        // The new sprite is the last slot, so cutting the table back to its index removes it: with
        // 7 sprites the new one is 7, and a count of 7 restores the table.
        Sprite_Truncate(index);
        return -1;
    }
    return index;
}

namespace {
constexpr int32_t kImageLoadedEvent = 60;
// Each of the four entries is a key, a number and a text; the file name is passed as text and the
// others leave the text null.
void PostImageLoaded(const char* fileName, int32_t index, int32_t status) {
    const int32_t map = CreateDsMap(4, "filename", 0.0, fileName, "id", static_cast<double>(index), nullptr,
                                    "http_status", 0.0, nullptr, "status", static_cast<double>(status), nullptr);
    PostAsyncEvent(map, kImageLoadedEvent);
}
}  // namespace

namespace {

SpriteFramesListener* s_framesListener = nullptr;

// Builds the sprites of asset load requests from their decoded strips.
class SpriteAssetBuilder final : public AssetRequestBuilder {
public:
    // A slot emptied by Sprite_Delete answers false here although its index is still inside the
    // table.
    bool SpriteExists(int32_t index) override { return Sprite_Data(index) != nullptr; }
    bool Build(AssetLoadRequest& r) override {
        if (!BuildFrames(r)) return false;
        // Instances already showing the empty sprite hold a box measured on no frames.
        if (s_framesListener) s_framesListener->FramesRebuilt(r.spriteIndex);
        return true;
    }

private:
    static bool BuildFrames(AssetLoadRequest& r) {
        CSprite* s = Sprite_Data(r.spriteIndex);
        if (r.skeleton != nullptr) return Sprite_BuildSkeletonFromRequest(s, r);
        // The pixels and sizes are read with load() because decoding happens on a worker.
        const uint8_t* pixels = r.pixels.load();
        if (s == nullptr || pixels == nullptr) return false;
        s->LoadFromRegions(pixels, r.imageWidth.load(), r.imageHeight.load(), r.regions, r.box, r.xOrigin, r.yOrigin);
        return true;
    }
};

}  // namespace

void Sprite_SetFramesListener(SpriteFramesListener* listener) { s_framesListener = listener; }

void Sprite_InstallAssetBuilder() {
    // Being static, the builder outlives the call, so the pointer handed over stays valid.
    // Repeated calls hand over the same object.
    static SpriteAssetBuilder builder;
    TextureLoadManager::SetAssetBuilder(&builder);
}

// A failure found before a request starts is both returned as -1 and posted as an event with id
// -1; a null name posts nothing.
int32_t Sprite_AddAsync(const char* fileName, int32_t frames, int32_t ox, int32_t oy, bool prefetch) {
    if (!fileName) return -1;
    // Web addresses are fetched by the built-in's own path; one that reaches here cannot start.
    if (std::strncmp(fileName, "http://", 7) == 0 || std::strncmp(fileName, "https://", 8) == 0) {
        PostImageLoaded(fileName, -1, -4);
        return -1;
    }
    std::string path;
    LoadSave_SavePath(path, fileName);
    // The save area wins over the bundle, so a saved file hides a bundled one of the same name.
    // The image request uses this resolved path, while the vector and skeleton loaders are given
    // the original name.
    if (path.empty() || !LoadSave_FileExists(path.c_str())) LoadSave_BundlePath(path, fileName);
    if (path.empty() || !LoadSave_FileExists(path.c_str())) {
        PostImageLoaded(fileName, -1, -3);
        return -1;
    }
    // A vector file loads at once and posts nothing when it does.
    if (EndsWith(fileName, ".xqs")) {
        const int32_t index = Sprite_AddEmpty();
        if (Sprite_LoadVectorFile(Sprite_Data(index), fileName, ox, oy)) return index;
        Sprite_Truncate(index);
        PostImageLoaded(fileName, -1, -4);
        return -1;
    }
    Sprite_InstallAssetBuilder();
    // The slot is reserved now, so the caller has a usable index at once; its sprite stays empty
    // until the request is built.
    const int32_t index = Sprite_AddEmpty();
    // A skeleton's texts and page images are read on workers, its page textures made when built.
    if (EndsWith(fileName, ".json")) {
        Sprite_StartSkeletonRequest(fileName, index, frames, ox, oy, prefetch);
        return index;
    }
    if (!TextureLoadManager::AddImageAssetRequest(fileName, path, index, frames, ox, oy, prefetch)) {
        Sprite_Truncate(index);
        PostImageLoaded(fileName, -1, -4);
        return -1;
    }
    return index;
}

// Refills the same CSprite object, so a failed load does not take the slot away as it does in
// Sprite_Add. The collision kind asked for is precise here, not a box.
int32_t Sprite_Replace(int32_t index, const char* fileName, int32_t frames, bool removeBackground, bool smooth,
                       int32_t ox, int32_t oy) {
    CSprite* s = Sprite_Data(index);
    if (!s || !fileName) return -1;
    return s->LoadFromFile(fileName, frames, removeBackground, smooth, COLLISION_PRECISE, ox, oy) ? 1 : 0;
}

bool Sprite_Delete(int32_t index) {
    if (!Sprite_Data(index)) return false;
    // The load manager is told before the sprite goes, so that a request still under way for this
    // index is not built into it.
    TextureLoadManager::MarkSpriteDeleted(index);
    EmptySlot(s_slots[static_cast<size_t>(index)]);
    return true;
}

int32_t Sprite_Duplicate(int32_t index) {
    const CSprite* source = Sprite_Data(index);
    if (!source) return -1;
    const int32_t copy = Sprite_AddEmpty();
    CSprite* s = Sprite_Data(copy);
    s->Assign(*Sprite_Data(index));
    // Frames on the game file's pages are read back, so that the copy can be edited. A frame of a
    // page that holds a reduced copy comes back already scaled to the size it is drawn at, so the
    // entries made for the copy's own textures are not scaled again.
    if (!s->HasBitmaps() && s->GenerateBitmaps()) {
        if (!s->ownsEntries) s->frameEntries.clear();
        s->CreateTextures();
        s->GenerateMasks(s->BitmapPixels());
    }
    return copy;
}

// The entry gets no name, so Sprite_Find cannot find it.
void Sprite_SetEntry(int32_t index, CSprite* sprite) { Store(index, sprite, nullptr, false); }

void Sprite_ClearTable() {
    // Clearing the vector alone would leak the sprites and names. Doing this before the map is
    // reset also lets each key be removed while its text still exists.
    for (Slot& slot : s_slots) EmptySlot(slot);
    s_slots.clear();
    s_names.Init();
}

void Sprite_Init() { Sprite_ClearTable(); }
void Sprite_FreeAll() { Sprite_ClearTable(); }

bool Sprite_Load(const ChunkView& chunk) {
    uint32_t count = 0;
    // The list is checked before the table is cleared, so a chunk without a readable list leaves
    // the present sprites alone.
    if (!chunk.List(0, &count)) return false;
    Sprite_ClearTable();
    s_slots.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = chunk.ListEntry(0, i);
        // Offset 0 marks a gap that keeps its index: a list of 400, 0, 900 gives sprites 0 and 2
        // and a count of 3.
        if (at == 0) continue;
        uint32_t nameAt = 0;
        const char* name = nullptr;
        // The name is read before the sprite is allocated, so this exit has nothing to free.
        // Sprites stored by earlier rounds stay in the table.
        if (!chunk.FileU32(at, &nameAt, "sprite record") || !chunk.String(nameAt, &name, "sprite name")) return false;
        auto* sprite = new CSprite;
        if (!sprite->LoadFromChunk(chunk, at)) {
            // The table does not own the sprite until Store is called, so it has to be deleted
            // here.
            delete sprite;
            return chunk.Fail("sprite %u is damaged", i);
        }
        Store(static_cast<int32_t>(i), sprite, name, true);
    }
    return true;
}

void Sprite_RegisterChunkReader() {
    GameData_RegisterChunkReader(
        GameData_Tag("SPRT"), [](GameImage&, const ChunkView& c) { return Sprite_Load(c); }, Sprite_Init);
}
