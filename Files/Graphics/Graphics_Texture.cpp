#include "Files/Graphics/Graphics_Texture.h"

#include <memory>
#include <unordered_map>
#include <vector>

#include "Files/Graphics_API/TexturesM.h"

namespace {

std::vector<std::unique_ptr<CTexture>> s_table;

// Handles of page entries start far above any texture id, so a number names one or the other.
constexpr int64_t kPageHandleBase = 0x40000000;
std::vector<const TexturePageEntry*> s_pages;
std::unordered_map<const TexturePageEntry*, int64_t> s_pageHandles;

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

bool Texture_Prepare(int32_t id, bool reportReady, bool, bool, bool) {
    if (!Texture_IsValid(id)) return false;
    CTexture* e = s_table[static_cast<size_t>(id)].get();
    return reportReady || (e->texture && !e->borrowed);
}

CTexture* Texture_Get(int32_t id, bool reportReady, bool force, bool synchronous, bool wholeGroup) {
    if (!Texture_Prepare(id, reportReady, force, synchronous, wholeGroup)) return nullptr;
    return s_table[static_cast<size_t>(id)].get();
}

GRTexture* Texture_GetGPUTexture(int32_t id) {
    CTexture* e = Texture_Get(id);
    return e && !e->borrowed ? e->texture : nullptr;
}

void Texture_Free(int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= s_table.size()) return;
    CTexture* e = s_table[static_cast<size_t>(id)].get();
    if (e->texture && !e->borrowed) {
        if (!GR_Texture_Free(e->texture)) return;
        e->texture = nullptr;
    }
    if (e->pageIndex == -1) e->inUse = false;
}

void Texture_FreeAll() {
    for (size_t i = 0; i < s_table.size(); ++i) Texture_Free(static_cast<int32_t>(i));
    s_table.clear();
}

void Texture_ResetTable() { s_table.clear(); }

int32_t TextureTable_Count() { return static_cast<int32_t>(s_table.size()); }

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
    s_pages[static_cast<size_t>(it->second - kPageHandleBase)] = nullptr;
    s_pageHandles.erase(it);
}
