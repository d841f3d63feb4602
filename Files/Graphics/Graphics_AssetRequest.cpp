/*
 * Loads sprite images in the background and reports each outcome as an image event. A request
 * waits in one list and is driven by an atomic state: workers read and decode, then store the next
 * state, while UpdateAssetRequests takes every request one step further, building the sprite,
 * posting the event and finally erasing it. Skeleton requests pass through page reads, and through
 * page decodes when prefetching, before the same build. Workers carry only an id and look the
 * request up again under the manager's lock, because it can vanish while they work unlocked.
 */
#include "Files/Graphics/Graphics_AssetRequest.h"

#include <algorithm>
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

// Owns the requests; a list, so erasing one leaves pointers and iterators to the others valid.
std::list<std::unique_ptr<AssetLoadRequest>> s_assets;
std::atomic<int32_t> s_nextAssetId{0};
// Borrowed, never freed here. While it is null, a build ends as ASSETREQ_NOTHING_TO_BUILD.
AssetRequestBuilder* s_builder = nullptr;

// Ids go back to 0 rather than becoming negative.
int32_t NextAssetId() {
    int32_t id = s_nextAssetId.load();
    // A failed exchange reloads id, so two threads that both read 5 end up with 5 and 6.
    while (!s_nextAssetId.compare_exchange_weak(id, id == INT32_MAX ? 0 : id + 1)) {
    }
    return id;
}

// The event's id is the sprite index, not the request id. Status is 0 for built, -2 for a deleted
// sprite and -3 to -6 from FailureStatus. The leading 4 matches the four key, number, text groups.
void PostImageEvent(const AssetLoadRequest& r, int32_t status) {
    const int map = CreateDsMap(4, "filename", 0.0, r.name.c_str(), "id", static_cast<double>(r.spriteIndex), nullptr,
                                "http_status", static_cast<double>(r.httpStatus.load()), nullptr, "status",
                                static_cast<double>(status), nullptr);
    PostAsyncEvent(map, kImageLoadedAsyncEvent);
}

int32_t IdOf(void* userData) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(userData)); }
// The id itself travels in the pointer, so there is nothing to free or outlive. Id 0 becomes a
// null pointer and is still a valid request.
void* AsUserData(int32_t id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }

// The read (of a file; a web address's bytes are already in) and the decode of an image request,
// on a job worker: the request is named by its id and may be gone by the time the work is done.
void ReadAndDecodeJob(void* userData) {
    const int32_t id = IdOf(userData);
    std::string path;
    std::vector<uint8_t> fetched;
    int32_t frames = 1;
    {
        TextureLoadManagerLock hold;
        AssetLoadRequest* r = TextureLoadManager::FindAssetRequest(id);
        if (r == nullptr) return;
        path = r->path;
        // Takes the bytes without copying; they must outlive the request, as decoding runs
        // unlocked.
        fetched.swap(r->file);
        frames = r->frameCount;
    }
    int32_t size = 0;
    uint8_t* bytes = nullptr;
    if (path.empty()) {
        bytes = fetched.data();
        size = static_cast<int32_t>(fetched.size());
    } else {
        bytes = LoadSave_ReadFile(path.c_str(), &size);
    }
    int32_t w = 0, h = 0;
    uint8_t* rgba = bytes != nullptr && size > 0 ? Image_Decode(bytes, size, &w, &h) : nullptr;
    const bool read = bytes != nullptr && size > 0;
    // Only a buffer from LoadSave_ReadFile is freed; with an empty path the bytes belong to
    // fetched.
    if (!path.empty()) MemoryManager::Free(bytes);
    // Trimmed outside the lock: the request may be gone by the time the frames are measured.
    std::vector<TexturePageEntry> regions;
    float box[4] = {};
    const bool trimmed = rgba != nullptr && AssetRequest_TrimFrames(rgba, w, h, frames, regions, box);
    TextureLoadManagerLock hold;
    AssetLoadRequest* r = TextureLoadManager::FindAssetRequest(id);
    // With the request gone, nobody else owns the decoded pixels.
    if (r == nullptr) {
        if (rgba != nullptr) MemoryManager::Free(rgba);
        return;
    }
    if (!read) {
        r->state.exchange(ASSETREQ_FETCH_FAILED);
    } else if (!trimmed) {
        if (rgba != nullptr) MemoryManager::Free(rgba);
        r->state.exchange(ASSETREQ_DECODE_FAILED);
    } else {
        r->imageWidth.exchange(w);
        r->imageHeight.exchange(h);
        r->regions = std::move(regions);
        std::copy(box, box + 4, r->box);
        // The request owns the pixels from here; its destructor frees them if they are still
        // there.
        r->pixels.exchange(rgba);
        r->state.exchange(ASSETREQ_BUILD);
    }
}

// Reads a skeleton request's page images, then hands it on: to the page decodes when it
// prefetches, else straight to the build.
void PageReadsJob(void* userData) {
    const int32_t id = IdOf(userData);
    std::vector<std::string> names;
    {
        TextureLoadManagerLock hold;
        AssetLoadRequest* r = TextureLoadManager::FindAssetRequest(id);
        if (r == nullptr) return;
        for (const AssetPage& p : r->pages) names.push_back(p.name);
    }
    std::vector<std::vector<uint8_t>> files;
    // A page found nowhere or read empty stays without bytes: its attachments draw nothing.
    for (const std::string& name : names) files.push_back(name.empty() ? std::vector<uint8_t>{} : LoadSave_ReadGameFile(name));
    TextureLoadManagerLock hold;
    AssetLoadRequest* r = TextureLoadManager::FindAssetRequest(id);
    if (r == nullptr || r->pages.size() != files.size()) return;
    for (size_t i = 0; i < files.size(); ++i) r->pages[i].bytes.swap(files[i]);
    r->state.exchange(r->prefetch ? ASSETREQ_DECODE_PAGES : ASSETREQ_BUILD);
}

// Decodes a prefetching skeleton request's page images (those of a known kind) on a worker.
void PageDecodesJob(void* userData) {
    const int32_t id = IdOf(userData);
    std::vector<std::vector<uint8_t>> files;
    {
        TextureLoadManagerLock hold;
        AssetLoadRequest* r = TextureLoadManager::FindAssetRequest(id);
        if (r == nullptr) return;
        // Copied, not swapped, so the page keeps its encoded bytes after the decode.
        for (const AssetPage& p : r->pages) files.push_back(p.bytes);
    }
    struct Decoded {
        uint8_t* pixels = nullptr;
        int32_t w = 0, h = 0;
    };
    std::vector<Decoded> decoded(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        if (!files[i].empty())
            decoded[i].pixels = Image_Decode(files[i].data(), static_cast<int32_t>(files[i].size()), &decoded[i].w,
                                             &decoded[i].h);
    TextureLoadManagerLock hold;
    AssetLoadRequest* r = TextureLoadManager::FindAssetRequest(id);
    const bool stored = r != nullptr && r->pages.size() == decoded.size();
    for (size_t i = 0; i < decoded.size(); ++i) {
        // Pixels that cannot be stored are freed here. One undecodable page does not fail the
        // request, which still goes on to the build.
        if (!stored || decoded[i].w <= 0 || decoded[i].h <= 0) {
            if (decoded[i].pixels != nullptr) MemoryManager::Free(decoded[i].pixels);
            continue;
        }
        AssetPage& page = r->pages[i];
        if (page.pixels != nullptr) MemoryManager::Free(page.pixels);
        page.pixels = decoded[i].pixels;
        page.width = decoded[i].w;
        page.height = decoded[i].h;
    }
    if (stored) r->state.exchange(ASSETREQ_BUILD);
}

// A negative result from AddJob means the job was not queued; each caller must then fail or
// withdraw its request, or it would wait forever.
bool QueueJob(JobFunction job, int32_t id) { return JobManager::AddJob(job, AsUserData(id), -1, nullptr, 0, false) >= 0; }

// The steps of states 2 and 4 of a skeleton request. They run under the manager's lock, so the
// job cannot move the request on before the step has set the waiting state.
int32_t PageStep(const AssetLoadRequest& r, int32_t waiting, JobFunction job, int32_t failure) {
    if (r.spriteDeleted.load()) return ASSETREQ_SPRITE_DELETED;
    if (r.skeleton == nullptr || r.pages.empty()) return ASSETREQ_NOTHING_TO_BUILD;
    return QueueJob(job, r.id) ? waiting : failure;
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
    // Skeleton requests arrive here too, once their pages are in. Deletion is tested first, so it
    // is reported as -2 and not as -3.
    if (r.spriteDeleted.load()) return ASSETREQ_SPRITE_DELETED;
    if (s_builder == nullptr || !s_builder->SpriteExists(r.spriteIndex)) return ASSETREQ_NOTHING_TO_BUILD;
    return s_builder->Build(r) ? ASSETREQ_BUILT : ASSETREQ_BUILD_FAILED;
}

}  // namespace

// A null name becomes an empty one, since std::string cannot be built from null.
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
    for (AssetPage& page : pages) MemoryManager::Free(page.pixels);
}

namespace TextureLoadManager {

void SetAssetBuilder(AssetRequestBuilder* builder) { s_builder = builder; }

namespace {
// Files the request (stepped once: new to fetching) and gives its id.
int32_t FileRequest(std::unique_ptr<AssetLoadRequest> request) {
    AssetLoadRequest* r = request.get();
    TextureLoadManagerLock hold;
    s_assets.push_back(std::move(request));
    // Moves the request from new to fetching before the lock is released, so no worker sees it as
    // new.
    ProcessAssetRequest(r, true);
    return r->id;
}
void Withdraw(int32_t id) {
    TextureLoadManagerLock hold;
    s_assets.remove_if([id](const std::unique_ptr<AssetLoadRequest>& a) { return a->id == id; });
}
}  // namespace

bool AddImageAssetRequest(const char* name, const std::string& path, int32_t sprite, int32_t frames, int32_t ox,
                          int32_t oy, bool prefetch) {
    auto request = std::make_unique<AssetLoadRequest>(name, sprite, frames, ox, oy, prefetch);
    request->path = path;
    // Filed before the job is queued, because the job finds its request by id. If queueing fails
    // the request is withdrawn without an event, and the false result is the only report.
    const int32_t id = FileRequest(std::move(request));
    if (QueueJob(ReadAndDecodeJob, id)) return true;
    Withdraw(id);
    return false;
}

// The path stays empty, which tells ReadAndDecodeJob to use the bytes that OnAssetFetched stores
// under the returned id.
int32_t AddWebAssetRequest(const char* url, int32_t sprite, int32_t frames, int32_t ox, int32_t oy, bool prefetch) {
    return FileRequest(std::make_unique<AssetLoadRequest>(url, sprite, frames, ox, oy, prefetch));
}

void OnAssetFetched(int32_t id, int32_t httpStatus, const uint8_t* bytes, int32_t size, bool spriteExists) {
    TextureLoadManagerLock hold;
    AssetLoadRequest* r = FindAssetRequest(id);
    if (r == nullptr) return;
    // Only status 200 counts as success. A sprite that no longer exists also ends as a failed
    // fetch, so its event carries -4, not -2.
    if (httpStatus != 200 || bytes == nullptr || size <= 0 || !spriteExists) {
        r->httpStatus.store(httpStatus);
        r->state.exchange(ASSETREQ_FETCH_FAILED);
        return;
    }
    r->file.assign(bytes, bytes + size);
    if (!QueueJob(ReadAndDecodeJob, id)) r->state.exchange(ASSETREQ_DECODE_FAILED);
}

int32_t AddSkeletonAssetRequest(const char* name, int32_t sprite, int32_t frames, int32_t ox, int32_t oy,
                                bool prefetch, std::unique_ptr<AssetSkeletonLoad> loader) {
    auto request = std::make_unique<AssetLoadRequest>(name, sprite, frames, ox, oy, prefetch);
    // Set before filing, as other threads can reach the request afterwards.
    request->skeleton = std::move(loader);
    return FileRequest(std::move(request));
}

// Takes a single step and must run under the lock. It returns true only when a request ends as
// built or with its sprite deleted; failures post their event but return false.
bool ProcessAssetRequest(AssetLoadRequest* r, bool queue) {
    (void)queue;  // asset requests always wait in the list
    switch (r->state.load()) {
        case ASSETREQ_NEW: r->state.exchange(ASSETREQ_FETCHING); return false;
        case ASSETREQ_SKELETON_PARSED:
            r->state.exchange(PageStep(*r, ASSETREQ_PAGE_READS, PageReadsJob, ASSETREQ_FETCH_FAILED));
            return false;
        case ASSETREQ_DECODE_PAGES:
            r->state.exchange(PageStep(*r, ASSETREQ_PAGE_DECODES, PageDecodesJob, ASSETREQ_DECODE_FAILED));
            return false;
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
            // Keeps the event from being posted twice: the next update only marks the request
            // finished and erases it.
            r->state.exchange(ASSETREQ_FAILURE_REPORTED);
            return false;
        default:
            // Still fetching: a sprite deleted meanwhile ends the request once its read is in.
            return false;
    }
}

// The pointer is good only while the caller holds the lock. Callers here already hold it, so the
// lock must allow re-entry by the same thread.
AssetLoadRequest* FindAssetRequest(int32_t id) {
    TextureLoadManagerLock hold;
    for (const std::unique_ptr<AssetLoadRequest>& r : s_assets)
        if (r->id == id) return r.get();
    return nullptr;
}

// Only sets a flag; running jobs carry on, and the request notices at its next page or build step.
void MarkSpriteDeleted(int32_t sprite) {
    TextureLoadManagerLock hold;
    for (const std::unique_ptr<AssetLoadRequest>& r : s_assets)
        if (r->spriteIndex == sprite) r->spriteDeleted.store(true);
}

void UpdateAssetRequests() {
    TextureLoadManagerLock hold;
    for (auto it = s_assets.begin(); it != s_assets.end();) {
        // Fetched before the erase, which invalidates the current iterator.
        auto next = std::next(it);
        ProcessAssetRequest(it->get(), true);
        if ((*it)->state.load() == ASSETREQ_FINISHED) s_assets.erase(it);
        it = next;
    }
}

void ResetAssetRequests() {
    TextureLoadManagerLock hold;
    // Posts no events. Ids keep counting, so a job still running finds no request instead of a
    // newer one.
    s_assets.clear();
}

int32_t PendingAssetRequests() {
    TextureLoadManagerLock hold;
    return static_cast<int32_t>(s_assets.size());
}

}  // namespace TextureLoadManager
