#include "Files/Graphics/Graphics_AssetRequest.h"

#include <list>
#include <memory>

#include "Files/Graphics/Graphics_TextureLoad.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/IO/Base/LoadSave.h"
#include "Files/Support/Support_Async.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

namespace {

std::list<std::unique_ptr<AssetLoadRequest>> s_assets;
std::atomic<int32_t> s_nextAssetId{0};
AssetRequestBuilder* s_builder = nullptr;

// Ids go back to 0 rather than becoming negative.
int32_t NextAssetId() {
    int32_t id = s_nextAssetId.load();
    while (!s_nextAssetId.compare_exchange_weak(id, id == INT32_MAX ? 0 : id + 1)) {
    }
    return id;
}

void PostImageEvent(const AssetLoadRequest& r, int32_t status) {
    const int map = CreateDsMap(4, "filename", 0.0, r.name.c_str(), "id", static_cast<double>(r.spriteIndex), nullptr,
                                "http_status", static_cast<double>(r.httpStatus), nullptr, "status",
                                static_cast<double>(status), nullptr);
    PostAsyncEvent(map, kImageLoadedAsyncEvent);
}

// The read and the decode of an image request, on a job worker: the request is named by its id
// and may be gone by the time the work is done.
void ReadAndDecodeJob(void* userData) {
    const int32_t id = static_cast<int32_t>(reinterpret_cast<intptr_t>(userData));
    std::string path;
    {
        TextureLoadManagerLock hold;
        AssetLoadRequest* r = TextureLoadManager::FindAssetRequest(id);
        if (r == nullptr) return;
        path = r->path;
    }
    int32_t size = 0;
    uint8_t* bytes = LoadSave_ReadFile(path.c_str(), &size);
    int32_t w = 0, h = 0;
    uint8_t* rgba = bytes != nullptr ? Image_Decode(bytes, size, &w, &h) : nullptr;
    if (bytes != nullptr) MemoryManager::Free(bytes);
    TextureLoadManagerLock hold;
    AssetLoadRequest* r = TextureLoadManager::FindAssetRequest(id);
    if (r == nullptr) {
        if (rgba != nullptr) MemoryManager::Free(rgba);
        return;
    }
    if (bytes == nullptr) {
        r->state.exchange(ASSETREQ_FETCH_FAILED);
    } else if (rgba == nullptr || w <= 0 || h <= 0) {
        if (rgba != nullptr) MemoryManager::Free(rgba);
        r->state.exchange(ASSETREQ_DECODE_FAILED);
    } else {
        r->imageWidth.exchange(w);
        r->imageHeight.exchange(h);
        r->pixels.exchange(rgba);
        r->state.exchange(ASSETREQ_BUILD);
    }
}

int32_t FailureStatus(int32_t state) {
    switch (state) {
        case ASSETREQ_NOTHING_TO_BUILD: return -3;
        case ASSETREQ_FETCH_FAILED: return -4;
        case ASSETREQ_DECODE_FAILED: return -5;
        default: return -6;
    }
}

// The build step (state 6) of an image request.
int32_t BuildStep(AssetLoadRequest& r) {
    if (r.spriteDeleted.load()) return ASSETREQ_SPRITE_DELETED;
    if (s_builder == nullptr || !s_builder->SpriteExists(r.spriteIndex)) return ASSETREQ_NOTHING_TO_BUILD;
    return s_builder->Build(r) ? ASSETREQ_BUILT : ASSETREQ_BUILD_FAILED;
}

}  // namespace

AssetLoadRequest::AssetLoadRequest(const char* text, int32_t sprite, int32_t frames, int32_t ox, int32_t oy,
                                   bool keep)
    : id(NextAssetId()),
      spriteIndex(sprite),
      // A strip is cut into at least one frame: a count below that would divide by zero.
      frameCount(frames < 1 ? 1 : frames),
      xOrigin(ox),
      yOrigin(oy),
      prefetch(keep),
      name(text != nullptr ? text : "") {}

AssetLoadRequest::~AssetLoadRequest() {
    if (uint8_t* p = pixels.exchange(nullptr)) MemoryManager::Free(p);
}

namespace TextureLoadManager {

void SetAssetBuilder(AssetRequestBuilder* builder) { s_builder = builder; }

bool AddImageAssetRequest(const char* name, const std::string& path, int32_t sprite, int32_t frames, int32_t ox,
                          int32_t oy, bool prefetch) {
    auto request = std::make_unique<AssetLoadRequest>(name, sprite, frames, ox, oy, prefetch);
    request->path = path;
    AssetLoadRequest* r = request.get();
    const int32_t id = r->id;
    {
        TextureLoadManagerLock hold;
        s_assets.push_back(std::move(request));
        ProcessAssetRequest(r, true);
    }
    void* user = reinterpret_cast<void*>(static_cast<intptr_t>(id));
    if (JobManager::AddJob(ReadAndDecodeJob, user, -1, nullptr, 0, false) >= 0) return true;
    TextureLoadManagerLock hold;
    s_assets.remove_if([id](const std::unique_ptr<AssetLoadRequest>& a) { return a->id == id; });
    return false;
}

bool ProcessAssetRequest(AssetLoadRequest* r, bool queue) {
    (void)queue;  // asset requests always wait in the list
    switch (r->state.load()) {
        case ASSETREQ_NEW: r->state.exchange(ASSETREQ_FETCHING); return false;
        case ASSETREQ_BUILD: r->state.exchange(BuildStep(*r)); return false;
        case ASSETREQ_BUILT:
            PostImageEvent(*r, 0);
            r->handedOver = true;
            r->state.exchange(ASSETREQ_FINISHED);
            return true;
        case ASSETREQ_SPRITE_DELETED:
            PostImageEvent(*r, -2);
            r->state.exchange(ASSETREQ_FINISHED);
            return true;
        case ASSETREQ_FAILURE_REPORTED: r->state.exchange(ASSETREQ_FINISHED); return false;
        case ASSETREQ_NOTHING_TO_BUILD:
        case ASSETREQ_FETCH_FAILED:
        case ASSETREQ_DECODE_FAILED:
        case ASSETREQ_BUILD_FAILED:
            PostImageEvent(*r, FailureStatus(r->state.load()));
            r->state.exchange(ASSETREQ_FAILURE_REPORTED);
            return false;
        default:
            // Still fetching: a sprite deleted meanwhile ends the request once its read is in.
            return false;
    }
}

AssetLoadRequest* FindAssetRequest(int32_t id) {
    TextureLoadManagerLock hold;
    for (const std::unique_ptr<AssetLoadRequest>& r : s_assets)
        if (r->id == id) return r.get();
    return nullptr;
}

void MarkSpriteDeleted(int32_t sprite) {
    TextureLoadManagerLock hold;
    for (const std::unique_ptr<AssetLoadRequest>& r : s_assets)
        if (r->spriteIndex == sprite) r->spriteDeleted.store(true);
}

void UpdateAssetRequests() {
    TextureLoadManagerLock hold;
    for (auto it = s_assets.begin(); it != s_assets.end();) {
        auto next = std::next(it);
        ProcessAssetRequest(it->get(), true);
        if ((*it)->state.load() == ASSETREQ_FINISHED) s_assets.erase(it);
        it = next;
    }
}

void ResetAssetRequests() {
    TextureLoadManagerLock hold;
    s_assets.clear();
}

int32_t PendingAssetRequests() {
    TextureLoadManagerLock hold;
    return static_cast<int32_t>(s_assets.size());
}

}  // namespace TextureLoadManager
