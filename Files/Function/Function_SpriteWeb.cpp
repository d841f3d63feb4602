/*
 * Starts downloads for sprites and deals with the responses. Each start packs its settings into a
 * heap record that travels with the HTTP request, is read by the completion and is deleted by the
 * matching clean-up. The record names the sprite by index, so the completion looks it up again and
 * notices when it has gone in the meantime. One path decodes the picture here and fills the
 * sprite; the other passes the raw bytes to TextureLoadManager.
 */
#include "Files/Function/Function_SpriteWeb.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Function/Function_SpriteArgs.h"
#include "Files/Graphics/Graphics_AssetRequest.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Networking/Networking_Http.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

namespace {

// The download of sprite_add and sprite_replace.
struct SpriteUrlRequest {
    int32_t sprite, frames, ox, oy, flags;
};
// Bits that can be combined: 6 removes the background and smooths.
enum : int32_t { kUrlPrecise = 1, kUrlRemoveBackground = 2, kUrlSmooth = 4 };

void ReleaseUrlRequest(AsyncRequest* r) {
    delete static_cast<SpriteUrlRequest*>(r->userData);
    // Cleared so that a second clean-up would delete null, which does nothing.
    r->userData = nullptr;
}

// JPEG, GIF or PNG, told by the first bytes.
bool IsImage(const uint8_t* d, int32_t n) {
    // Both four-byte comparisons below need at least this much data.
    if (d == nullptr || n < 4) return false;
    return (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) || std::memcmp(d, "GIF8", 4) == 0 ||
           (d[0] == 0x89 && std::memcmp(d + 1, "PNG", 3) == 0);
}

bool Decode(CSprite* s, const uint8_t* data, int32_t size, const SpriteUrlRequest& q) {
    if (!IsImage(data, size)) return false;
    int32_t w = 0, h = 0;
    uint8_t* rgba = Image_Decode(data, size, &w, &h);
    if (rgba == nullptr || w <= 0 || h <= 0) {
        // Reached with null after a failed decode, or with pixels whose size is unusable; both go
        // through the same call.
        MemoryManager::Free(rgba);
        return false;
    }
    s->LoadStrip(rgba, w, h, q.frames, (q.flags & kUrlRemoveBackground) != 0, (q.flags & kUrlSmooth) != 0,
                 (q.flags & kUrlPrecise) != 0 ? COLLISION_PRECISE : COLLISION_BOX, q.ox, q.oy);
    // The pixels are released right after LoadStrip, so the sprite must not keep a pointer to
    // them.
    MemoryManager::Free(rgba);
    return true;
}

// On the main thread, from the request pump, when the download ended. "status" says whether a
// response body came (0) or none (-1); "http_status" says what the server answered. Only a 200
// answer is decoded: any other leaves the sprite as it was, without frames.
int32_t Sprite_OnHttpImage(AsyncRequest* r, void* userData, int32_t* map) {
    const auto& q = *static_cast<const SpriteUrlRequest*>(userData);
    // The acquire load keeps the later reads of the data and its size from moving ahead of the
    // status.
    const int32_t status = r->status.load(std::memory_order_acquire);
    *map = CreateDsMap(4, "filename", 0.0, r->url ? r->url : "", "id", static_cast<double>(q.sprite), nullptr,
                       "http_status", static_cast<double>(status), nullptr, "status", r->dataSize > 0 ? 0.0 : -1.0,
                       nullptr);
    CSprite* s = Sprite_Data(q.sprite);
    // The map has been built by now, so the event is raised for failed downloads and deleted
    // sprites too.
    if (s == nullptr || status != 200 || r->dataSize <= 0) return kImageLoadedAsyncEvent;
    if (!Decode(s, r->data, r->dataSize, q))
        MainLogConsole.Output("Failed to decode data in Sprite_Add %s\n", r->url ? r->url : "");
    Sprite_InvalidateInstanceBBoxes(q.sprite);
    return kImageLoadedAsyncEvent;
}

// The download of sprite_add_ext: the asset load request decodes and builds.
struct AssetUrlRequest {
    int32_t requestId, sprite;
};

void ReleaseAssetRequest(AsyncRequest* r) {
    delete static_cast<AssetUrlRequest*>(r->userData);
    r->userData = nullptr;
}

int32_t SpriteAsset_OnHttp(AsyncRequest* r, void* userData, int32_t* map) {
    const auto& q = *static_cast<const AssetUrlRequest*>(userData);
    *map = -1;
    // Failures and deleted sprites are passed on as well, so that the load request learns how its
    // download ended.
    TextureLoadManager::OnAssetFetched(q.requestId, r->status.load(std::memory_order_acquire), r->data, r->dataSize,
                                       Sprite_Exists(q.sprite));
    // With -1 both here and in the map, this completion hands back no event of its own, unlike
    // Sprite_OnHttpImage.
    return -1;
}

}  // namespace

int32_t SpriteWeb_Add(const char* url, int32_t frames, bool removeBackground, bool smooth, int32_t ox, int32_t oy) {
    const int32_t index = Sprite_AddEmpty();
    // The precise bit is left out, so Decode chooses box collisions.
    auto* q = new SpriteUrlRequest{index, frames, ox, oy, (removeBackground ? kUrlRemoveBackground : 0) |
                                                              (smooth ? kUrlSmooth : 0)};
    Http_Get(url, Sprite_OnHttpImage, ReleaseUrlRequest, q);
    return index;
}

void SpriteWeb_Replace(int32_t index, const char* url, int32_t frames, bool removeBackground, bool smooth, int32_t ox,
                       int32_t oy) {
    auto* q = new SpriteUrlRequest{index, frames, ox, oy,
                                   kUrlPrecise | (removeBackground ? kUrlRemoveBackground : 0) |
                                       (smooth ? kUrlSmooth : 0)};
    Http_Get(url, Sprite_OnHttpImage, ReleaseUrlRequest, q);
}

int32_t SpriteWeb_AddExt(const char* url, int32_t frames, int32_t ox, int32_t oy, bool prefetch) {
    // Installed before the request is registered, so the builder is in place by the time a
    // response can arrive.
    Sprite_InstallAssetBuilder();
    const int32_t index = Sprite_AddEmpty();
    const int32_t id = TextureLoadManager::AddWebAssetRequest(url, index, frames, ox, oy, prefetch);
    Http_Get(url, SpriteAsset_OnHttp, ReleaseAssetRequest, new AssetUrlRequest{id, index});
    return index;
}

void* SpriteWeb_BeginDownload(int32_t* sprite, int32_t ox, int32_t oy, int32_t frames, int32_t flags) {
    const int32_t index = Sprite_AddEmpty();
    if (sprite != nullptr) *sprite = index;
    // The mask drops other bits, so flags of 7 become 6 and the caller cannot ask for precise
    // collisions. SpriteWeb_CleanupDownload later deletes this record.
    return new SpriteUrlRequest{index, frames, ox, oy, flags & (kUrlRemoveBackground | kUrlSmooth)};
}

int32_t SpriteWeb_CompleteDownload(AsyncRequest* request, void* context, int32_t* map) {
    return Sprite_OnHttpImage(request, context, map);
}

void SpriteWeb_CleanupDownload(AsyncRequest* request) { ReleaseUrlRequest(request); }
