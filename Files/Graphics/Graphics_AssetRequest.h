// Asset load requests: a sprite that game code adds at run time from a file or a web address is
// fetched, read and decoded on job workers and built on the main thread by the texture load manager's per-frame step, which
// then tells game code through an asynchronous image event (kind 60) with the map {"filename",
// "id", "http_status", "status"}. Workers reach a request only by its id, under the manager's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Texture.h"

enum AssetRequestState : int32_t {
    ASSETREQ_NEW = 0,
    ASSETREQ_FETCHING = 1,
    ASSETREQ_SKELETON_PARSED = 2,
    ASSETREQ_PAGE_READS = 3,
    ASSETREQ_DECODE_PAGES = 4,
    ASSETREQ_PAGE_DECODES = 5,
    ASSETREQ_BUILD = 6,
    ASSETREQ_BUILT = 7,
    ASSETREQ_SPRITE_DELETED = 8,
    ASSETREQ_CANCELLED = 9,
    ASSETREQ_FAILURE_REPORTED = 10,
    ASSETREQ_FINISHED = 11,
    ASSETREQ_NOTHING_TO_BUILD = 12,
    ASSETREQ_FETCH_FAILED = 13,
    ASSETREQ_DECODE_FAILED = 14,
    ASSETREQ_BUILD_FAILED = 15,
};

constexpr int32_t kImageLoadedAsyncEvent = 60;

// The skeleton side of a request (the sprite area's loader with the parsed skeleton), owned by the
// request until the sprite takes it.
class AssetSkeletonLoad {
public:
    virtual ~AssetSkeletonLoad() = default;
};

// An atlas page image of a skeleton request: its file, and its pixels when decoded on a worker.
struct AssetPage {
    std::string name;  // the page's file, as the game names it (the skeleton's folder included)
    std::vector<uint8_t> bytes;
    uint8_t* pixels = nullptr;  // memory manager block, RGBA
    int32_t width = 0, height = 0;
};

struct AssetLoadRequest {
    AssetLoadRequest(const char* name, int32_t sprite, int32_t frames, int32_t ox, int32_t oy, bool prefetch);
    ~AssetLoadRequest();
    AssetLoadRequest(const AssetLoadRequest&) = delete;
    AssetLoadRequest& operator=(const AssetLoadRequest&) = delete;

    int32_t id;
    int32_t spriteIndex;
    int32_t frameCount;  // never below 1
    int32_t xOrigin, yOrigin;
    bool prefetch;
    std::string name;  // as game code gave it; reported as "filename"
    std::string path;  // the file it is read from (empty for a web address)
    // The fetched file of a web address, set once before its decode job is queued.
    std::vector<uint8_t> file;
    // Skeleton requests: the loader, and the atlas pages its parse listed.
    std::unique_ptr<AssetSkeletonLoad> skeleton;
    std::vector<AssetPage> pages;
    // Written by the completion routines on workers.
    std::atomic<uint8_t*> pixels{nullptr};
    std::atomic<int32_t> imageWidth{0}, imageHeight{0};
    // Image requests: each frame's opaque region of the strip, and the box over all frames (left,
    // right, top, bottom), set with the pixels.
    std::vector<TexturePageEntry> regions;
    float box[4] = {};
    std::atomic<int32_t> state{ASSETREQ_NEW};
    std::atomic<int32_t> httpStatus{200};
    bool cancelled = false;
    std::atomic<bool> spriteDeleted{false};
    bool handedOver = false;
};

// Builds the sprite of a request whose image is in: the sprite area hands one down.
class AssetRequestBuilder {
public:
    virtual bool SpriteExists(int32_t index) = 0;
    // Fills the sprite with the request's frames; false when it cannot.
    virtual bool Build(AssetLoadRequest& request) = 0;

protected:
    ~AssetRequestBuilder() = default;
};

// Cuts a decoded strip of `frames` equal frames (1 when not above 0; no more than its columns)
// into each frame's opaque region and the union box of them all; false when the image is too
// large for a region to name its pixels.
bool AssetRequest_TrimFrames(const uint8_t* rgba, int32_t width, int32_t height, int32_t frames,
                             std::vector<TexturePageEntry>& regions, float box[4]);

namespace TextureLoadManager {

void SetAssetBuilder(AssetRequestBuilder* builder);
// Files a request for the image file at a host path (name is what game code gave) and starts its
// read on a worker; false, with nothing filed, when the read cannot start.
bool AddImageAssetRequest(const char* name, const std::string& path, int32_t sprite, int32_t frames, int32_t ox,
                          int32_t oy, bool prefetch);
// Files a request whose image is fetched from a web address (by the caller); its id.
int32_t AddWebAssetRequest(const char* url, int32_t sprite, int32_t frames, int32_t ox, int32_t oy, bool prefetch);
// The fetch of a web request ended: a 200 response with a body while the sprite still exists is
// decoded on a worker, anything else ends the request as a failed fetch with that HTTP status.
void OnAssetFetched(int32_t id, int32_t httpStatus, const uint8_t* bytes, int32_t size, bool spriteExists);
// Files a skeleton request, its loader to be set by the caller (under the manager's lock) and its
// texts read and parsed on a worker, which then lists its pages and moves it to state 2; its id.
int32_t AddSkeletonAssetRequest(const char* name, int32_t sprite, int32_t frames, int32_t ox, int32_t oy,
                                bool prefetch, std::unique_ptr<AssetSkeletonLoad> loader);
// One step of a request; true when it ended in this step as built or with its sprite deleted.
bool ProcessAssetRequest(AssetLoadRequest* request, bool queue);
// Under the manager's lock (held by the caller when it keeps the result).
AssetLoadRequest* FindAssetRequest(int32_t id);
// Requests still pending for the sprite end with status -2.
void MarkSpriteDeleted(int32_t sprite);
// The per-frame step of every asset request (part of TextureLoadManager::Update).
void UpdateAssetRequests();
void ResetAssetRequests();
int32_t PendingAssetRequests();

}  // namespace TextureLoadManager
