/*
 * Keeps the table of textures, whose ids are indices into it, and the handles of page entries.
 * Texture_LoadPages makes one table entry per page of the game file, with or without a GPU
 * texture, then turns the page indices held by page entries and groups into ids. Texture_Get asks
 * TextureLoadManager, through Texture_Prepare, for a page that is not resident; until its own
 * texture arrives the entry can borrow a fallback's. A borrowed texture belongs to another entry,
 * so code that frees or changes a texture must test borrowed first.
 */
#include "Files/Graphics/Graphics_Texture.h"

#include "Files/Graphics/Graphics_TextureLoad.h"

#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Runner/GameData/Runner_Form.h"

namespace {

// Entries are held by pointer, so a CTexture* survives growth of the table, though not its
// clearing.
std::vector<std::unique_ptr<CTexture>> s_table;

// Handles of page entries start far above any texture id, so a number names one or the other.
constexpr int64_t kPageHandleBase = 0x40000000;
std::vector<const TexturePageEntry*> s_pages;
std::unordered_map<const TexturePageEntry*, int64_t> s_pageHandles;
// Texture id of each page of the game file.
std::vector<int32_t> s_pageRemap;

// width and height are the size given for the image, textureWidth and textureHeight what the GPU
// texture has; the two can differ. Texel sizes follow the GPU texture (512 gives 1/512) and fall
// back to 1 to avoid dividing by 0.
void SetSizes(CTexture* e, GRTexture* t, int32_t width, int32_t height) {
    e->texture = t;
    e->width = static_cast<int16_t>(width);
    e->height = static_cast<int16_t>(height);
    e->textureWidth = static_cast<int16_t>(t ? t->width : width);
    e->textureHeight = static_cast<int16_t>(t ? t->height : height);
    e->texelWidth = e->textureWidth > 0 ? 1.0f / static_cast<float>(e->textureWidth) : 1.0f;
    e->texelHeight = e->textureHeight > 0 ? 1.0f / static_cast<float>(e->textureHeight) : 1.0f;
}

}  // namespace

// Reuses the first free slot, reset to defaults, before growing the table. The slot is not marked
// here: the caller must set inUse before the next call, or the same id is handed out again.
int32_t Texture_AllocSlot() {
    for (size_t i = 0; i < s_table.size(); ++i) {
        if (!s_table[i]->inUse) {
            *s_table[i] = CTexture{};
            return static_cast<int32_t>(i);
        }
    }
    s_table.push_back(std::make_unique<CTexture>());
    return static_cast<int32_t>(s_table.size() - 1);
}

bool Texture_IsValid(int32_t id) {
    return id >= 0 && static_cast<size_t>(id) < s_table.size() && s_table[static_cast<size_t>(id)]->inUse;
}

int32_t Texture_CreateEmpty(int32_t width, int32_t height, bool renderTarget, bool extra, int32_t format) {
    uint32_t flags = 0;
    if (renderTarget) flags = kTexCreate_RenderTarget | kTexCreate_Depth | (extra ? 8u : 0u);
    GRTexture* t = GR_Texture_Create(width, height, 0, flags, format);
    const int32_t id = Texture_AllocSlot();
    CTexture* e = s_table[static_cast<size_t>(id)].get();
    SetSizes(e, t, width, height);
    e->inUse = true;
    t->textureId = id;
    return id;
}

int32_t Texture_CreateFromPixels(int32_t width, int32_t height, const void* data, int32_t bytes, int32_t format) {
    GRTexture* t = nullptr;
    // The byte count decides how the data is read: for 4 by 4 at 4 bytes per pixel, exactly 64
    // bytes are raw pixels and another count is an encoded image. Either way the entry keeps the
    // size passed in.
    if (bytes == width * height * GR_Texture_BytesPerPixel(format))
        t = GR_Texture_CreateFromPixels(data, bytes, width, height, nullptr, format);
    else
        t = GR_Texture_CreateFromImageData(data, bytes, nullptr, false);
    if (!t) return -1;
    const int32_t id = Texture_AllocSlot();
    CTexture* e = s_table[static_cast<size_t>(id)].get();
    SetSizes(e, t, width, height);
    e->inUse = true;
    t->textureId = id;
    return id;
}

int32_t Texture_CreateFromImage(const void* data, int32_t length) {
    GRImageInfo info{};
    GRTexture* t = GR_Texture_CreateFromImageData(data, length, &info, false);
    if (!t) return -1;
    const int32_t id = Texture_AllocSlot();
    CTexture* e = s_table[static_cast<size_t>(id)].get();
    SetSizes(e, t, info.width, info.height);
    e->inUse = true;
    t->textureId = id;
    return id;
}

// True means that the entry's own GPU texture is there, except that reportReady answers true for a
// valid id without looking or loading.
bool Texture_Prepare(int32_t id, bool reportReady, bool force, bool synchronous, bool wholeGroup) {
    if (!Texture_IsValid(id)) return false;
    CTexture* e = s_table[static_cast<size_t>(id)].get();
    if (reportReady || (e->texture && !e->borrowed)) return true;
    // Only pages whose image lives in a page file have anything to load; a page that failed
    // stays failed until its group is unloaded.
    if (e->pageIndex < 0 || e->loadFailed != 0) return false;
    if (!TextureLoadManager::AutomaticLoading() && !force && !e->internalGroup) return false;
    const TextureGroup* g = TextureGroup_Get(e->groupIndex);
    // A texture asked for is about to be used: once loaded it goes on the GPU too.
    if (wholeGroup && !synchronous && g && g->loadType != 0) TextureLoadManager::LoadGroup(e->groupIndex, true, true);
    else TextureLoadManager::RequestTexture(id, !synchronous, true);
    // Looked at again because an asynchronous request may not have delivered yet; a later call can
    // then find the texture.
    return e->texture && !e->borrowed;
}

namespace {

// Shares the pointer and leaves the borrower's sizes as they are. Borrowing from a borrower or
// from itself is refused, so the lender is the texture's owner.
bool Borrow(CTexture* e, int32_t id) {
    if (!Texture_IsValid(id)) return false;
    CTexture* t = s_table[static_cast<size_t>(id)].get();
    if (!t->texture || t->borrowed || t == e) return false;
    e->texture = t->texture;
    e->borrowed = true;
    return true;
}

// Pages that are not resident borrow the GPU texture of the game's chosen fallback sprite, or
// else of the embedded "fallbacktexture".
bool BorrowFallback(CTexture* e) {
    if (TextureLoadManager::FallbackSprite() >= 0) {
        const int32_t id = TextureLoadManager::FallbackTexture();
        // With reportReady set, Texture_Prepare loads nothing here and Borrow decides; a sprite
        // texture that is not resident leads on to the embedded one.
        if (Texture_Prepare(id, true, true, false, false) && Borrow(e, id)) return true;
    }
    const GameDataKept::EmbeddedImage* f = GameData_Loaded().kept.fallbackTexture;
    if (!f || !f->data) return false;
    const auto* entry = reinterpret_cast<const TexturePageEntry*>(f->data);
    const int32_t id = entry->texture;
    return Texture_Prepare(id, false, true, false, false) && Borrow(e, id);
}

}  // namespace

CTexture* Texture_Get(int32_t id, bool reportReady, bool force, bool synchronous, bool wholeGroup) {
    if (!Texture_IsValid(id)) return nullptr;
    CTexture* e = s_table[static_cast<size_t>(id)].get();
    if (Texture_Prepare(id, reportReady, force, synchronous, wholeGroup)) return e;
    if (e->texture && !e->borrowed) {
        MainLogConsole.Output("State error for texture %d\n", id);
        return e;
    }
    return BorrowFallback(e) ? e : nullptr;
}

// Refuses a borrowed texture, so callers that read or write pixels do not touch the fallback's.
GRTexture* Texture_GetGPUTexture(int32_t id) {
    CTexture* e = Texture_Get(id);
    return e && !e->borrowed ? e->texture : nullptr;
}

// If the back end refuses, the entry and its group stay unchanged. A page (pageIndex not -1) keeps
// its slot and id so that it can be loaded again; other slots become free for reuse. A borrowed
// texture is left to its owner.
void Texture_Free(int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= s_table.size()) return;
    CTexture* e = s_table[static_cast<size_t>(id)].get();
    if (e->texture && !e->borrowed) {
        if (!GR_Texture_Free(e->texture)) return;
        e->texture = nullptr;
    }
    if (TextureGroup* g = TextureGroup_Get(e->groupIndex)) g->loaded = 0;
    if (e->pageIndex == -1) e->inUse = false;
}

void Texture_FreeAll() {
    for (size_t i = 0; i < s_table.size(); ++i) Texture_Free(static_cast<int32_t>(i));
    s_table.clear();
}

void Texture_ResetTable() {
    s_table.clear();
    s_pageRemap.clear();
}

// Without data this makes a 1 by 1 entry with no GPU texture; data that cannot be decoded gives -1
// and takes no slot.
int32_t Texture_CreatePage(const void* data, int32_t length, bool allowScaling) {
    GRTexture* t = nullptr;
    GRImageInfo info{};
    if (data) {
        t = GR_Texture_CreateFromImageData(data, length, &info, allowScaling);
        if (!t) return -1;
    }
    const int32_t id = Texture_AllocSlot();
    CTexture* e = s_table[static_cast<size_t>(id)].get();
    if (t) {
        SetSizes(e, t, info.width, info.height);
        t->textureId = id;
    } else {
        e->width = e->height = e->textureWidth = e->textureHeight = 1;
    }
    e->inUse = true;
    return id;
}

int32_t Texture_PageTexture(int32_t pageIndex) {
    if (pageIndex < 0 || static_cast<size_t>(pageIndex) >= s_pageRemap.size()) return -1;
    return s_pageRemap[static_cast<size_t>(pageIndex)];
}

namespace {

// The TPAG entries and the group lists name pages; from now on they name texture ids.
void RemapPageUsers(uint8_t* image, const std::vector<int32_t>& remap) {
    const uint8_t* tpag = GameData_Loaded().kept.tpag;
    uint32_t count = 0;
    if (tpag && GameData_Loaded().kept.tpagLength >= 4) std::memcpy(&count, tpag, 4);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = 0;
        std::memcpy(&at, tpag + 4 + 4ull * i, 4);
        if (at == 0) continue;
        auto* entry = reinterpret_cast<TexturePageEntry*>(image + at);
        const int32_t v = entry->texture;
        if (v >= 0 && static_cast<size_t>(v) < remap.size()) entry->texture = static_cast<int16_t>(remap[static_cast<size_t>(v)]);
        else MainLogConsole.Output("what!!!!\n");
    }
    for (int32_t g = 0; g < TextureGroup_Count(); ++g) {
        TextureGroup* group = TextureGroup_Get(g);
        for (int32_t& t : group->textures) {
            if (t >= 0 && static_cast<size_t>(t) < remap.size()) t = remap[static_cast<size_t>(t)];
            if (!Texture_IsValid(t)) continue;
            // Texture_Prepare relies on these two to find the group to load, and to let internal
            // groups load while automatic loading is off.
            s_table[static_cast<size_t>(t)]->groupIndex = g;
            s_table[static_cast<size_t>(t)]->internalGroup = group->IsInternal();
        }
    }
}

}  // namespace

bool Texture_LoadPages(const ChunkView& c) {
    uint32_t count = 0;
    if (!c.List(0, &count)) return false;
    std::vector<int32_t> remap(count, -1);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = c.ListEntry(0, i);
        if (!c.FileHas(at, 28)) return c.Fail("texture page %u at %u lies outside the file", i, at);
        uint32_t w[7];
        for (uint32_t k = 0; k < 7; ++k) c.FileU32(at + 4ull * k, &w[k], "texture page");
        const uint32_t length = w[2], offset = w[6];
        // Checked before decoding, so that the decoder is not handed bytes past the end of the
        // file. Offset 0 means there is no image here to decode.
        if (offset != 0 && !c.FileHas(offset, length))
            return c.Fail("texture page %u: its image of %u bytes at %u runs past the end of the file", i, length, offset);
        int32_t id = offset != 0 ? Texture_CreatePage(c.Image() + offset, static_cast<int32_t>(length), (w[0] & 1) != 0) : -1;
        if (id < 0) {
            // A page on demand, or one whose image the back end cannot read: an entry of the
            // record's size without GPU texture.
            if (offset != 0) MainLogConsole.Output("Texture page %u: unreadable image\n", i);
            id = Texture_AllocSlot();
            CTexture* e = s_table[static_cast<size_t>(id)].get();
            const int16_t pw = static_cast<int16_t>(w[3]), ph = static_cast<int16_t>(w[4]);
            e->width = e->textureWidth = pw;
            e->height = e->textureHeight = ph;
            e->texelWidth = pw > 0 ? 1.0f / pw : 1.0f;
            e->texelHeight = ph > 0 ? 1.0f / ph : 1.0f;
            e->inUse = true;
        }
        CTexture* e = s_table[static_cast<size_t>(id)].get();
        // From here on the entry counts as a page: Texture_Free keeps its slot and Texture_Prepare
        // may load it.
        e->pageIndex = static_cast<int32_t>(i);
        e->indexInGroup = static_cast<int32_t>(w[5]);
        e->mipLevels = static_cast<int32_t>(w[1]);
        remap[i] = id;
    }
    // Done after the loop because page entries and groups may name a page at any position, and the
    // groups need its table entry to exist.
    s_pageRemap = remap;
    RemapPageUsers(c.Image(), remap);
    return true;
}

void Texture_RegisterChunkReader() {
    GameData_RegisterChunkReader(GameData_Tag("TXTR"), [](GameImage&, const ChunkView& c) { return Texture_LoadPages(c); }, [] { s_pageRemap.clear(); });
}

int32_t TextureTable_Count() { return static_cast<int32_t>(s_table.size()); }

// An entry keeps its handle until it is forgotten; the first gets 0x40000000, the next 0x40000001.
int64_t TexturePageEntry_Handle(const TexturePageEntry* entry) {
    if (!entry) return -1;
    auto it = s_pageHandles.find(entry);
    if (it != s_pageHandles.end()) return it->second;
    s_pages.push_back(entry);
    const int64_t handle = kPageHandleBase + static_cast<int64_t>(s_pages.size() - 1);
    s_pageHandles[entry] = handle;
    return handle;
}

const TexturePageEntry* TexturePageEntry_FromHandle(int64_t handle) {
    if (handle < kPageHandleBase || handle - kPageHandleBase >= static_cast<int64_t>(s_pages.size())) return nullptr;
    return s_pages[static_cast<size_t>(handle - kPageHandleBase)];
}

void TexturePageEntry_Forget(const TexturePageEntry* entry) {
    auto it = s_pageHandles.find(entry);
    if (it == s_pageHandles.end()) return;
    // The place is emptied, not removed: removing it would shift later handles, and reusing it
    // would let an old handle name another entry.
    s_pages[static_cast<size_t>(it->second - kPageHandleBase)] = nullptr;
    s_pageHandles.erase(it);
}
