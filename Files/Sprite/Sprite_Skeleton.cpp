// Loading skeleton sprites: the skeleton block of the game file, skeleton files, the atlas pages'
// textures, and the name lists of a skeleton's data.
#include "Files/Sprite/Sprite_Skeleton.h"

#include <algorithm>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/IO/Base/LoadSave.h"
#include "Platform/MemoryManager.h"
#include "Files/Sprite/Skeleton/Skeleton_Json.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Support/Values/Support_DsContainers.h"
#include "Files/Support/Values/Support_Data_Structures.h"

namespace {

SkeletonOwnerLink* g_OwnerLink = nullptr;
bool g_BlendModes = false;

// Bytes of the skeleton block header before the texts: version, a word not read, the two text
// lengths, then (versions 0 and 1) a word not read and the page size, or (2 and 3) the page count.
constexpr size_t kHeaderOld = 28, kHeaderNew = 20, kPageRecord = 12;

// Owns the bytes of a read file and frees them at the end of the scope, so parsing has to finish
// while the object lives.
struct FileText {
    uint8_t* bytes = nullptr;
    int32_t size = 0;
    ~FileText() { MemoryManager::Free(bytes); }
};

// A name of the game's: the save area's copy wins over the game directory's.
bool ReadGameFile(const std::string& name, FileText* out) {
    std::string path;
    LoadSave_SavePath(path, name.c_str());
    if (path.empty() || !LoadSave_FileExists(path.c_str())) {
        LoadSave_BundlePath(path, name.c_str());
        if (path.empty() || !LoadSave_FileExists(path.c_str())) return false;
    }
    out->bytes = LoadSave_ReadFile(path.c_str(), &out->size);
    // An empty file counts as not read. Its buffer, if there is one, is still freed by FileText.
    return out->bytes != nullptr && out->size > 0;
}

// The state handed to OnAtlasPage through its user pointer while an atlas is read: the table of
// known page textures and the row for the next page. An empty table means that the pages come from
// image files.
struct PageSource {
    const std::vector<AtlasPageTexture>* table;
    size_t next = 0;
};

}  // namespace

bool SkeletonPage_SafeName(const std::string& name) {
    // Refuses empty names, names that start at a root and names with a colon, such as those with a
    // drive letter.
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) return false;
    size_t start = 0;
    // The name is checked part by part, so a/../b is refused while a..b passes. The last part ends
    // at the name's size, which puts start one past it and ends the loop.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

namespace {

void OnAtlasPage(skel::AtlasPage& page, const std::string& path, void* user) {
    auto* src = static_cast<PageSource*>(user);
    if (!src->table->empty()) {
        // Further pages than the table lists reuse its last page.
        const AtlasPageTexture& t = (*src->table)[std::min(src->next, src->table->size() - 1)];
        if (src->next + 1 < src->table->size()) ++src->next;
        // Each page gets a record of its own, even when several pages share a row of the table,
        // because the destructor of CSkeletonSprite deletes one record per page.
        page.rendererObject = new AtlasPageTexture(t);
        return;
    }
    FileText file;
    // A page whose image cannot be had is left without a record, and the load goes on.
    // GetAtlasPageTexture then gives -1 for it.
    if (!SkeletonPage_SafeName(page.name) || !ReadGameFile(path, &file)) return;
    const int32_t id = Texture_CreateFromImage(file.bytes, file.size);
    if (id < 0) return;
    // The size of the loaded image replaces the one the atlas text gave.
    if (const CTexture* t = Texture_Get(id)) page.width = t->width, page.height = t->height;
    page.rendererObject = new AtlasPageTexture{nullptr, id, false};
}

void ReportLoadFailure(const CSprite& sprite, const std::string& reason) {
    const std::string bar(77, '!');
    MainLogConsole.Output("%s\n%s\nSpine Error Detected: %s - %s\n%s\n%s\n", bar.c_str(), bar.c_str(),
                          sprite.name ? sprite.name : "", reason.c_str(), bar.c_str(), bar.c_str());
}

CDsList* FindList(int32_t list) { return g_DsListPool.Get(list); }

void AddString(CDsList* list, const std::string& text) {
    RValue v;
    RValue_SetStringN(&v, text.data(), text.size());
    list->Add(v);
    RValue_Free(&v);
}

template <class T>
bool ListNames(int32_t index, const std::vector<T>& items) {
    // The lock is held over both the lookup and the adding, so the list found stays the one that
    // is filled.
    DsMutexScope hold;
    CDsList* list = FindList(index);
    if (list == nullptr) return false;
    for (const T& item : items) AddString(list, item.name);
    return true;
}

}  // namespace

void Skeleton_SetOwnerLink(SkeletonOwnerLink* link) { g_OwnerLink = link; }
SkeletonOwnerLink* Skeleton_GetOwnerLink() { return g_OwnerLink; }
// The owner is the drawing instance: the sprite drawing sets it around each drawing.
CInstance* Skeleton_GetOwner() { return Sprite_GetDrawingInstance(); }
void Skeleton_SetOwner(CInstance* instance) { Sprite_SetDrawingInstance(instance); }
void Skeleton_SetBlendModes(bool on) { g_BlendModes = on; }
bool Skeleton_GetBlendModes() { return g_BlendModes; }

int32_t AtlasPageTexture_Id(const AtlasPageTexture* r) {
    if (r == nullptr) return -1;
    // The page entry wins over the record's own id, and its texture is read on each call, so a
    // later change of the entry is followed.
    if (r->pageEntry != nullptr) return r->pageEntry->texture;
    return r->textureId;
}

// The key depends only on the seed and the position, not on the bytes. It starts again with each
// call, so two texts must be handled in two calls and each from its first byte. The arithmetic
// wraps at 256: with a key of 10, byte 250 is scrambled to 4, and 4 - 10 gives 250 again.
void SkeletonText_Unscramble(uint8_t* bytes, size_t length) {
    uint8_t key = kSkeletonScrambleSeed;
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(bytes[i] - key);
        key = SkeletonText_NextKey(key);
    }
}

void SkeletonText_Scramble(uint8_t* bytes, size_t length) {
    uint8_t key = kSkeletonScrambleSeed;
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(bytes[i] + key);
        key = SkeletonText_NextKey(key);
    }
}

double SkeletonSprite_SecondsPerFrame(const CSprite* sprite) {
    const double fps = FrameTimer_GetFPS();
    // Speed type 1, or no sprite, ties one frame to one game frame. Otherwise playbackSpeed is in
    // frames per second, so 10 gives 0.1 seconds. A speed that cannot be divided by gives 0.
    if (sprite == nullptr || sprite->playbackSpeedType == 1) return fps > 0 ? 1.0 / fps : 0.0;
    return sprite->playbackSpeed != 0 ? 1.0 / sprite->playbackSpeed : 0.0;
}

int32_t Skeleton_WholeFps() {
    const double fps = FrameTimer_GetFPS();
    // The range is tested before the cast, as casting a double that does not fit an int is
    // undefined. The fraction is cut off, so 59.94 gives 59, and NaN fails both tests and gives 0.
    return fps >= 2147483647.0 ? 2147483647 : fps > 0 ? static_cast<int32_t>(fps) : 0;
}

CSkeletonSprite::~CSkeletonSprite() {
    // Page textures made for this skeleton go with it; the game's pages and borrowed ones stay.
    for (skel::AtlasPage& page : atlas.pages) {
        auto* record = static_cast<AtlasPageTexture*>(page.rendererObject);
        if (record == nullptr) continue;
        if (record->textureId != -1 && !record->borrowed && record->pageEntry == nullptr) Texture_Free(record->textureId);
        // Attachments may point to the same record through AttachPageTextures, but they do not own
        // it; it is deleted only here, through its page.
        delete record;
        page.rendererObject = nullptr;
    }
}

int32_t CSkeletonSprite::GetAtlasPageTexture(int32_t n) const {
    if (atlas.pages.empty()) return -1;
    // A page number out of range falls back to the first page, so -1 comes only from an empty
    // atlas or a page without a texture.
    if (n <= 0 || n >= GetAtlasPageCount()) n = 0;
    return AtlasPageTexture_Id(static_cast<const AtlasPageTexture*>(atlas.pages[n].rendererObject));
}

// Gives each attachment the record of the page its region lies on, by way of region and page
// number. It has to run after both texts are parsed, since the skins come from one and the regions
// and pages from the other. Numbers out of range leave the attachment as it was.
void CSkeletonSprite::AttachPageTextures() {
    for (skel::Skin& skin : data.skins)
        for (skel::SkinEntry& e : skin.entries) {
            skel::Attachment& a = *e.attachment;
            if (a.region >= 0 && size_t(a.region) < atlas.regions.size()) {
                const int page = atlas.regions[a.region].page;
                if (page >= 0 && size_t(page) < atlas.pages.size()) a.rendererObject = atlas.pages[page].rendererObject;
            }
        }
}

bool CSkeletonSprite::LoadFromText(const char* json, size_t jsonLength, const char* atlasText, size_t atlasLength,
                                   const std::string& dir, const std::vector<AtlasPageTexture>& pages,
                                   std::string* error) {
    // The page table is only pointed to, and only during this call; OnAtlasPage copies the rows it
    // uses.
    PageSource source{&pages};
    if (!ParseTexts(json, jsonLength, atlasText, atlasLength, dir, OnAtlasPage, &source, error)) return false;
    AttachPageTextures();
    return true;
}

bool CSkeletonSprite::ParseTexts(const char* json, size_t jsonLength, const char* atlasText, size_t atlasLength,
                                 const std::string& dir, skel::AtlasPageCallback onPage, void* user,
                                 std::string* error) {
    std::string err;
    valid = false;
    // The atlas is read first because the skeleton reader is given it. If the atlas fails, the
    // skeleton text is not read at all, and valid stays false.
    if (!skel::ReadAtlas(atlasText, atlasLength, dir, atlas, err, onPage, user) ||
        !skel::ReadSkeletonJson(json, jsonLength, &atlas, 1.0f, data, err)) {
        if (error) *error = err;
        return false;
    }
    valid = true;
    return true;
}

// The texts are unscrambled in place, so the caller's block is changed and cannot be loaded a
// second time.
std::unique_ptr<CSkeletonSprite> CSkeletonSprite::LoadFromGameData(const CSprite& sprite, uint8_t* block, size_t size,
                                                                    std::string* error) {
    auto out = std::make_unique<CSkeletonSprite>();
    // A failure is logged and still returns the object, not null, so callers learn of it from the
    // error text. error must not be null here, unlike in LoadFromText.
    auto fail = [&](const std::string& why) {
        *error = why;
        ReportLoadFailure(sprite, why);
        return std::move(out);
    };
    if (size < 16) return fail("skeleton block runs past the end of the file");
    uint32_t word[5] = {};
    // The version decides the header's length, so 16 bytes are enough to begin with; in a block
    // that short the fifth word stays 0. Copying the words also avoids reading them from an
    // unaligned address.
    std::memcpy(word, block, std::min<size_t>(size, 20));
    const uint32_t version = word[0], jsonLength = word[2], atlasLength = word[3];
    if (version >= 4) return fail("skeleton block version " + std::to_string(version) + " is not read");
    const size_t header = version <= 1 ? kHeaderOld : kHeaderNew;
    // The sum is made in 64 bits, since two 32-bit lengths could wrap round and pass the test
    // below.
    const uint64_t texts = uint64_t(jsonLength) + atlasLength;
    // The header is tested first because size - header is unsigned and would wrap. With a header
    // of 20 and a block of 1000 bytes, the texts may take up to 980.
    if (size < header || texts > size - header) return fail("skeleton texts run past the end of the file");
    std::vector<AtlasPageTexture> pages;
    if (version >= 2) {
        const uint32_t count = word[4];
        // Only the room for the records is checked; their contents are not read. If 80 bytes
        // remain after the texts, 6 records of 12 fit and 7 do not.
        if (uint64_t(count) * kPageRecord > size - header - texts)
            return fail("skeleton page records run past the end of the file");
        // Page i draws with the sprite's i-th entry; pages beyond the entries have none.
        for (uint32_t i = 0; i < count; ++i)
            pages.push_back({i < sprite.frameEntries.size() ? sprite.frameEntries[i] : nullptr, -1, false});
    } else {
        // The older versions list one page, and OnAtlasPage then gives this row to each page of
        // the atlas. With no entry in the sprite the row holds a null entry and no texture.
        pages.push_back({sprite.frameEntries.empty() ? nullptr : sprite.frameEntries[0], -1, false});
    }
    uint8_t* json = block + header;
    uint8_t* atlasText = json + jsonLength;
    // The two texts were scrambled separately, so each is undone with a call of its own that
    // starts from the seed.
    SkeletonText_Unscramble(json, jsonLength);
    SkeletonText_Unscramble(atlasText, atlasLength);
    std::string why;
    if (!out->LoadFromText(reinterpret_cast<const char*>(json), jsonLength, reinterpret_cast<const char*>(atlasText),
                           atlasLength, "", pages, &why))
        return fail(why);
    return out;
}

std::unique_ptr<CSkeletonSprite> CSkeletonSprite::LoadFromFile(const char* path) {
    const std::string p = path ? path : "";
    const size_t dot = p.rfind('.');
    const size_t sep = p.find_last_of("/\\");
    const size_t nameStart = sep == std::string::npos ? 0 : sep + 1;
    // The dot has to belong to the file name: a.b/hero has no extension and gives null.
    if (dot == std::string::npos || dot < nameStart) return nullptr;
    // For spine/hero.json the prefix is spine/ and the name hero. The extension given does not
    // matter, because the .atlas and .json files of that name are both needed.
    const std::string prefix = p.substr(0, nameStart), name = p.substr(nameStart, dot - nameStart);
    FileText atlasFile, jsonFile;
    if (!ReadGameFile(prefix + name + ".atlas", &atlasFile) || !ReadGameFile(prefix + name + ".json", &jsonFile))
        return nullptr;
    auto out = std::make_unique<CSkeletonSprite>();
    std::string error;
    // The empty page table makes OnAtlasPage load each page from an image file, with the prefix
    // passed as the folder.
    if (!out->LoadFromText(reinterpret_cast<const char*>(jsonFile.bytes), size_t(jsonFile.size),
                           reinterpret_cast<const char*>(atlasFile.bytes), size_t(atlasFile.size), prefix, {}, &error)) {
        MainLogConsole.Output("Error: %s\n", error.c_str());
        return nullptr;
    }
    if (!out->atlas.regions.empty()) {
        const skel::AtlasRegion& r = out->atlas.regions.front();
        MainLogConsole.Output("First region name: %s, x: %d, y: %d\n", r.name.c_str(), r.x, r.y);
    }
    if (!out->atlas.pages.empty()) {
        const skel::AtlasPage& pg = out->atlas.pages.front();
        MainLogConsole.Output("First page name: %s, size: %d, %d\n", pg.name.c_str(), pg.width, pg.height);
    }
    // A negative number means that there is no default skin, and an empty name is logged.
    const int skin = out->data.defaultSkin;
    MainLogConsole.Output("Default skin name: %s\n", skin >= 0 ? out->data.skins[skin].name.c_str() : "");
    return out;
}

bool CSkeletonSprite::ListAnimations(int32_t list) const { return ListNames(list, data.animations); }
bool CSkeletonSprite::ListSkins(int32_t list) const { return ListNames(list, data.skins); }
bool CSkeletonSprite::ListBones(int32_t list) const { return ListNames(list, data.bones); }
bool CSkeletonSprite::ListSlots(int32_t list) const { return ListNames(list, data.slots); }

// Adds one new map per slot to the list, holding the slot's name, its bone and its attachment.
// Each call makes new maps, and the list holds their ids as real numbers.
bool CSkeletonSprite::ListSlotData(int32_t index) const {
    DsMutexScope hold;
    CDsList* list = FindList(index);
    if (list == nullptr) return false;
    for (const skel::SlotData& s : data.slots) {
        const DsMapEntry entries[] = {{"name", 0, s.name.c_str()},
                                      {"bone", 0, data.bones[s.bone].name.c_str()},
                                      {"attachment", 0, s.attachmentName.empty() ? "(none)" : s.attachmentName.c_str()}};
        const int map = CreateDsMapFrom(entries, 3);
        RValue v;
        RValue_SetReal(&v, map);
        list->Add(v);
    }
    return true;
}

std::vector<std::string> CSkeletonSprite::GetSlotAttachmentNames(const std::string& slot) const {
    std::vector<std::string> names;
    const int index = data.findSlot(slot);
    // An unknown slot gives an empty result, the same as a slot without attachments.
    if (index < 0) return names;
    for (const skel::Skin& skin : data.skins)
        for (const skel::SkinEntry& e : skin.entries)
            if (e.slot == index) names.push_back(e.name);
    // Several skins can give the same attachment name to a slot. unique only removes equal
    // neighbours, so the names are sorted first, and the result is in alphabetical order instead
    // of the order of the skins.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}
