/*
 * Moves texture and group requests through small state machines, one step per Update() when
 * queued, or all steps inside the call when not. A texture request finds its page file, gets the
 * bytes, decodes them on a job worker or in place, installs a GPU texture in its table entry and
 * then refreshes its group's marks. A group request only files texture requests and afterwards
 * polls those marks. Completion routines come back with a request id, never a pointer, so a late
 * result for a dropped request is simply freed. The request lists, the id counters and the
 * requests are guarded by one recursive lock.
 */
#include "Files/Graphics/Graphics_TextureLoad.h"

#include <cstring>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Graphics/Graphics_AssetRequest.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Graphics_API/TexturesM.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/IO/Base/LoadSave.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

namespace {

// The manager's settings, which game code changes.
struct ManagerSettings {
    bool automaticLoading = true;
    bool groupDebugMessages = false;
    int32_t fallbackSprite = -1;
    int32_t fallbackTexture = -1;
    int32_t textureDebugLevel = 0;
};
ManagerSettings s_settings;

// Recursive because functions that hold it call others that take it again: OnFileRead calls
// FindTextureRequest, and LoadGroup reaches ProcessTextureRequest through ProcessGroupRequest.
std::recursive_mutex s_lock;
// The lists own queued requests only; an unqueued request stays with its caller and cannot be
// found by id.
std::list<std::unique_ptr<TextureLoadRequest>> s_textureRequests;
std::list<std::unique_ptr<GroupLoadRequest>> s_groupRequests;
int32_t s_nextTextureRequest = 0, s_nextGroupRequest = 0;
bool s_initialised = false;

// A queued group request that waits longer than this many frames for textures that neither load
// nor fail gives up; an unqueued one steps this many times at most.
constexpr int32_t kMaxGroupWaitSteps = 600;

// Ids run from 0 to INT32_MAX and then start at 0 again, so they are never negative and -1 is free
// to mean "none" in the FindPending functions.
int32_t NextId(int32_t& counter) {
    const int32_t id = counter;
    counter = counter == INT32_MAX ? 0 : counter + 1;
    return id;
}

// A borrowed texture does not count: an entry that shows somebody else's texture still has its own
// page to load.
bool Resident(const CTexture* e) { return e && e->texture && !e->borrowed; }

CTexture* EntryOf(int32_t textureId) {
    return textureId >= 0 && textureId < TextureTable_Count() ? Texture_Get(textureId, true) : nullptr;
}

// Marking the entry is what lets TextureGroup_UpdateStatus set the group's failed mark, which ends
// a waiting group request. Bytes still held are freed by the request's destructor.
void Fail(TextureLoadRequest* r) {
    if (r->entry) r->entry->loadFailed = -1;
    r->state = TEXREQ_READ_FAILED;
}

// Bytes ready: the next state, by whether the request decodes first (prefetch with queueing).
int32_t AfterRead(const TextureLoadRequest* r, bool queue) { return queue && r->prefetch ? TEXREQ_READ : TEXREQ_CREATE; }

// The user pointer carries the request id itself, not an address, so nothing here dereferences it.
void OnReadDone(uint8_t* block, int32_t size, void* user) {
    TextureLoadManager::OnFileRead(block, size, static_cast<int32_t>(reinterpret_cast<intptr_t>(user)));
}

void OnDecodeDone(uint8_t* pixels, int32_t w, int32_t h, uint64_t user) {
    TextureLoadManager::OnImageDecoded(pixels, w, h, static_cast<int32_t>(user));
}

// Picks the source of the page. A file in the save area wins over the bundled one and is read at
// once, even for a queued request; only the bundled file is read asynchronously.
void StepLocate(TextureLoadRequest* r, bool queue) {
    if (r->cancelled) return void(r->state = TEXREQ_CANCELLED);
    if (!r->entry) return void(r->state = TEXREQ_NO_TEXTURE);
    // Another request may have loaded the texture in the meantime. Nothing is read then, and a
    // prefetch goes straight to the GPU preparation.
    if (Resident(r->entry)) return void(r->state = r->prefetch ? TEXREQ_UPLOAD : TEXREQ_DONE);
    r->fileName = TextureLoadManager::PageFileName(r->entry);
    std::string path;
    LoadSave_SavePath(path, r->fileName.c_str());
    const bool inSave = !path.empty() && LoadSave_FileExists(path.c_str());
    if (!inSave && queue) {
        // Set before the read starts, because OnFileRead writes the next state; setting it after
        // the call could overwrite that and leave the request waiting for good.
        r->state = TEXREQ_READING;
        if (!LoadSave_ReadFileAsync(r->fileName.c_str(), OnReadDone, reinterpret_cast<void*>(static_cast<intptr_t>(r->id))))
            Fail(r);
        return;
    }
    if (!inSave) LoadSave_BundlePath(path, r->fileName.c_str());
    int32_t size = 0;
    uint8_t* bytes = path.empty() ? nullptr : LoadSave_ReadFile(path.c_str(), &size);
    if (!bytes || size <= 0) {
        // A buffer can come back with size 0, so it must be freed here: the request does not own
        // it yet.
        if (bytes) MemoryManager::Free(bytes);
        return Fail(r);
    }
    r->bytes = bytes;
    r->size = size;
    // Without queueing this is TEXREQ_CREATE even for a prefetch, since the decoding path would
    // have to wait for a worker.
    r->state = AfterRead(r, queue);
}

// Hands the bytes to the decoder job for their format. The request keeps the buffer while the job
// reads it, so it must not be released before the job reports back.
void StepRead(TextureLoadRequest* r) {
    if (r->cancelled) return r->ReleaseBytes(), void(r->state = TEXREQ_CANCELLED);
    if (!r->entry) return void(r->state = TEXREQ_NO_TEXTURE);
    if (Resident(r->entry)) return r->ReleaseBytes(), void(r->state = r->prefetch ? TEXREQ_UPLOAD : TEXREQ_DONE);
    uint8_t* bytes = r->bytes.load();
    const int32_t size = r->size.load();
    if (!bytes || size <= 0) return Fail(r);
    void (*job)(void*) = nullptr;
    switch (Image_Identify(bytes, size)) {
    case ImageKind::PNG: r->imageKind = 1, job = DecodePNGJob; break;
    case ImageKind::QOIF: r->imageKind = 2, job = DecodeQOIFJob; break;
    case ImageKind::GIF: r->imageKind = 3, job = DecodeGIFJob; break;
    case ImageKind::JPEG: r->imageKind = 4, job = DecodeJPEGJob; break;
    default:
        // Data with this signature has no decoder job, so it goes on to StepCreate like any other
        // unidentified data.
        if (size >= 4 && std::memcmp(bytes, "\x13\xAB\xA1\x5C", 4) == 0) r->imageKind = 5;
        break;
    }
    if (!job) return void(r->state = TEXREQ_CREATE);
    // The job gets the id rather than the request, so OnImageDecoded can tell that the request has
    // gone and free the pixels.
    auto* record = new ImageDecodeJob{bytes, size, false, OnDecodeDone, static_cast<uint64_t>(r->id)};
    // As with the read, the state changes before the job is added, so that a quick completion is
    // not overwritten.
    r->state = TEXREQ_DECODING;
    if (JobManager::AddJob(job, record, -1, nullptr, 0, false) < 0) {
        // A job that was not accepted leaves its record with us. The bytes are still held, so
        // StepCreate decodes them on this thread instead.
        delete record;
        r->state = TEXREQ_CREATE;
    }
}

// Sets the entry to a new GPU texture of the given size.
void Install(TextureLoadRequest* r, GRTexture* t, int32_t w, int32_t h) {
    CTexture* e = r->entry;
    // The texture's release and unpack notices carry only the GPU texture; this id is how
    // EntryHolding gets back to the table entry.
    t->textureId = r->textureId;
    e->texture = t;
    e->width = e->textureWidth = static_cast<int16_t>(w);
    e->height = e->textureHeight = static_cast<int16_t>(h);
    // The size of one texel in texture coordinates: a width of 256 gives 1/256 = 0.00390625. A
    // size of 0 gives 1 instead of dividing by zero.
    e->texelWidth = w > 0 ? 1.0f / static_cast<float>(w) : 1.0f;
    e->texelHeight = h > 0 ? 1.0f / static_cast<float>(h) : 1.0f;
    // Needed for Resident() to accept the entry; with the failure mark cleared too, the group can
    // count this texture as loaded.
    e->borrowed = false;
    e->loadFailed = 0;
}

void LogLoaded(const TextureLoadRequest* r) {
    if (s_settings.textureDebugLevel > 0)
        MainLogConsole.Output("Loaded texture - %s - %d(%08x)\n", r->fileName.c_str(), r->size.load(), r->size.load());
}

// Creates the texture from the bytes: decoded here when they are an image the decoders know,
// otherwise handed to the back end as they are (it keeps reading them, so they stay with it).
void StepCreate(TextureLoadRequest* r, bool queue) {
    if (r->cancelled) return r->ReleaseBytes(), void(r->state = TEXREQ_CANCELLED);
    if (!r->entry) return void(r->state = TEXREQ_NO_TEXTURE);
    // Two requests for one page can both get this far, for example a queued one and an immediate
    // one. The second drops its bytes and keeps the texture already installed.
    if (Resident(r->entry)) return r->ReleaseBytes(), void(r->state = r->prefetch ? TEXREQ_UPLOAD : TEXREQ_DONE);
    uint8_t* bytes = r->bytes.load();
    const int32_t size = r->size.load();
    if (!bytes || size <= 0) return Fail(r);
    LogLoaded(r);
    int32_t w = 0, h = 0;
    uint8_t* pixels = Image_Decode(bytes, size, &w, &h);
    GRTexture* t = nullptr;
    if (pixels) {
        // Four bytes per pixel: a 64 by 32 image passes 64 * 32 * 4 = 8192 bytes. The pixels are
        // freed right after the call, whether or not it gave a texture.
        t = GR_Texture_CreateFromPixels(pixels, w * h * 4, w, h, nullptr, 6);
        MemoryManager::Free(pixels);
        r->ReleaseBytes();
    } else if (Image_Identify(bytes, size) != ImageKind::Unknown) {
        r->ReleaseBytes();  // an image of a known kind that does not decode is damaged
    } else {
        GRImageInfo info{};
        t = GR_Texture_CreateFromImageData(bytes, size, &info, false);
        if (t) {
            w = info.width;
            h = info.height;
            r->bytes = nullptr;  // the GPU texture reads them from now on
        } else {
            r->ReleaseBytes();
        }
    }
    if (!t) return Fail(r);
    Install(r, t, w, h);
    r->state = r->prefetch ? TEXREQ_UPLOAD : TEXREQ_DONE;
    (void)queue;
}

// Finishes a prefetch whose decoding ran on a worker. The job has ended by now, so the encoded
// bytes can go along with the pixels. The texture is prepared for the GPU here, so this path skips
// TEXREQ_UPLOAD.
void StepDecoded(TextureLoadRequest* r) {
    if (r->cancelled) return r->ReleaseBytes(), r->ReleasePixels(), void(r->state = TEXREQ_CANCELLED);
    if (!r->entry) return void(r->state = TEXREQ_NO_TEXTURE);
    if (Resident(r->entry)) return r->ReleaseBytes(), r->ReleasePixels(), void(r->state = TEXREQ_DONE);
    uint8_t* pixels = r->pixels.load();
    const int32_t w = r->width, h = r->height;
    if (!pixels || w <= 0 || h <= 0) return r->ReleaseBytes(), Fail(r);
    LogLoaded(r);
    GRTexture* t = GR_Texture_CreateFromPixels(pixels, w * h * 4, w, h, nullptr, 6);
    r->ReleasePixels();
    r->ReleaseBytes();
    if (!t) return Fail(r);
    Install(r, t, w, h);
    GR_Texture_Prepare(t, false, -1);
    r->state = TEXREQ_DONE;
}

bool StepEnd(TextureLoadRequest* r) {
    // The group's marks are refreshed before the request finishes, so a group request stepped
    // later in the same Update() already sees the outcome.
    if (r->entry) TextureGroup_UpdateStatus(r->entry->groupIndex);
    // A cancelled request also counts as ended well, as long as its texture id had an entry.
    const bool ok = (r->state == TEXREQ_DONE || r->state == TEXREQ_CANCELLED) && r->entry;
    r->state = TEXREQ_FINISHED;
    return ok;
}

// One step of a texture request; true when it ended well in this step.
bool StepTexture(TextureLoadRequest* r, bool queue) {
    switch (r->state.load()) {
    case TEXREQ_NEW:
        r->entry = EntryOf(r->textureId);
        r->state = r->entry ? TEXREQ_LOCATE : TEXREQ_NO_TEXTURE;
        return false;
    case TEXREQ_LOCATE: StepLocate(r, queue); return false;
    case TEXREQ_READ: StepRead(r); return false;
    case TEXREQ_CREATE: StepCreate(r, queue); return false;
    case TEXREQ_DECODED: StepDecoded(r); return false;
    case TEXREQ_UPLOAD:
        if (r->cancelled) r->state = TEXREQ_CANCELLED;
        else {
            // Steps of a queued request are apart in time, and the group may have been unloaded
            // since the texture was installed, so the entry is checked again.
            if (Resident(r->entry)) GR_Texture_Prepare(r->entry->texture, false, -1);
            r->state = TEXREQ_DONE;
        }
        return false;
    case TEXREQ_DONE:
    case TEXREQ_CANCELLED:
    case TEXREQ_NO_TEXTURE:
    case TEXREQ_READ_FAILED:
    case TEXREQ_DECODE_FAILED: return StepEnd(r);
    default: return false;  // waiting for a worker, or finished
    }
}

bool IsFinal(int32_t s) { return s == TEXREQ_FINISHED; }

}  // namespace

TextureLoadRequest::TextureLoadRequest(int32_t requestId, int32_t texture, bool prefetchToo)
    : id(requestId), textureId(texture), prefetch(prefetchToo) {}

TextureLoadRequest::~TextureLoadRequest() {
    ReleaseBytes();
    ReleasePixels();
}

// Swapping in null before freeing means a second call finds nothing to free, so the step functions
// and the destructor can both call it.
void TextureLoadRequest::ReleaseBytes() {
    if (uint8_t* b = bytes.exchange(nullptr)) MemoryManager::Free(b);
    size = 0;
}

void TextureLoadRequest::ReleasePixels() {
    if (uint8_t* p = pixels.exchange(nullptr)) MemoryManager::Free(p);
}

TextureLoadManagerLock::TextureLoadManagerLock() { s_lock.lock(); }
TextureLoadManagerLock::~TextureLoadManagerLock() { s_lock.unlock(); }

namespace TextureLoadManager {

bool AutomaticLoading() { return s_settings.automaticLoading; }

namespace {

// The entry whose own texture this is, or null (a texture outside the table, a borrowed one).
const CTexture* EntryHolding(const GRTexture* t) {
    if (!t || t->textureId < 0 || t->textureId >= TextureTable_Count()) return nullptr;
    const CTexture* e = Texture_Get(t->textureId, true);
    return e && e->texture == t && !e->borrowed ? e : nullptr;
}

void OnUnpacked(const GRTexture* t) {
    if (EntryHolding(t)) LogTextureChange(t->textureId, true);
}

void OnReleased(const GRTexture* t) {
    const CTexture* e = EntryHolding(t);
    if (!e) return;
    LogTextureChange(t->textureId, false);
    TextureGroup_UpdateStatus(e->groupIndex);
}

}  // namespace

void Init() {
    s_settings = ManagerSettings{};
    // From here on the graphics layer reports unpacked and released textures, which feeds the
    // debug log and keeps the group marks current when a texture goes away.
    GR_Texture_SetNotices({OnUnpacked, OnReleased});
    s_initialised = true;
}

void SetAutomaticLoading(bool on) { s_settings.automaticLoading = on; }
bool GroupDebugMessages() { return s_settings.groupDebugMessages; }
void SetGroupDebugMessages(bool on) { s_settings.groupDebugMessages = on; }
int32_t FallbackSprite() { return s_settings.fallbackSprite; }
int32_t FallbackTexture() { return s_settings.fallbackTexture; }
// Without a sprite the texture is dropped as well: SetFallback(-1, 12) stores -1 for both.
void SetFallback(int32_t sprite, int32_t texture) {
    s_settings.fallbackSprite = sprite;
    s_settings.fallbackTexture = sprite >= 0 ? texture : -1;
}
int32_t TextureDebugLevel() { return s_settings.textureDebugLevel; }
void SetTextureDebugLevel(int32_t level) { s_settings.textureDebugLevel = level; }

void LogTextureChange(int32_t textureId, bool unpacked) {
    const CTexture* e = textureId >= 0 && textureId < TextureTable_Count() ? Texture_Get(textureId, true) : nullptr;
    if (!e || s_settings.textureDebugLevel < 1) return;
    const char* what = unpacked ? "unpacked" : "flushed";
    const TextureGroup* g = TextureGroup_Get(e->groupIndex);
    if (g)
        MainLogConsole.Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what,
                              g->name ? g->name : "", textureId, e->width, e->height);
    else if (s_settings.textureDebugLevel >= 2)
        MainLogConsole.Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what, textureId,
                              e->width, e->height);
}

// The id counters deliberately run on. A read or decode begun before the reset then reports an id
// that no newly filed request has, and its data is freed.
void Reset() {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    s_settings = ManagerSettings{};
    // A decode job still reads its request's bytes: those are left to it rather than freed under it.
    for (auto& r : s_textureRequests)
        if (r->state == TEXREQ_DECODING) r->bytes = nullptr;
    s_textureRequests.clear();
    s_groupRequests.clear();
    ResetAssetRequests();
}

// For directory "tex", group "ui", index 2 and extension ".png" the result is "tex/ui_2.png";
// without a directory it is "ui_2.png". Names are cut to fit the buffer, at 259 characters.
std::string PageFileName(const CTexture* e) {
    char name[260];
    const TextureGroup* g = e ? TextureGroup_Get(e->groupIndex) : nullptr;
    if (g) {
        const char* ext = g->extension ? g->extension : "";
        const char* gname = g->name ? g->name : "";
        if (g->directory && g->directory[0])
            std::snprintf(name, sizeof name, "%s/%s_%d%s", g->directory, gname, e->indexInGroup, ext);
        else
            std::snprintf(name, sizeof name, "%s_%d%s", gname, e->indexInGroup, ext);
    } else {
        std::snprintf(name, sizeof name, "texture_%d.xqtex", e ? e->pageIndex : -1);
    }
    return name;
}

// With queue set, a new request takes its first step and then belongs to the list, so the caller
// must not delete it. Without queue the caller keeps ownership.
bool ProcessTextureRequest(TextureLoadRequest* r, bool queue) {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    if (queue) {
        const bool isNew = r->state == TEXREQ_NEW;
        const bool ok = StepTexture(r, true);
        if (isNew) s_textureRequests.emplace_back(r);
        return ok;
    }
    // Unqueued: every step happens now; the reads are synchronous, so no state waits on a worker.
    bool ok = false;
    // The longest unqueued path takes five steps: new, locate, create, upload, done. The bound of
    // 32 only stops a request that makes no progress.
    for (int32_t guard = 0; guard < 32 && !IsFinal(r->state); ++guard) {
        const int32_t s = r->state;
        if (s == TEXREQ_READING || s == TEXREQ_DECODING) break;
        ok = StepTexture(r, false) || ok;
    }
    return ok;
}

// A queued call returns true only if the texture is already resident, since the first step merely
// looks up the entry. An unqueued call loads at once even while a queued request is pending; that
// one later finds the texture resident and ends.
bool RequestTexture(int32_t textureId, bool queue, bool prefetch) {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    if (Resident(EntryOf(textureId))) return true;
    if (queue && FindPendingTexture(textureId) >= 0) return false;
    auto* r = new TextureLoadRequest(NextId(s_nextTextureRequest), textureId, prefetch);
    if (queue) return ProcessTextureRequest(r, true);
    ProcessTextureRequest(r, false);
    delete r;
    return Resident(EntryOf(textureId));
}

namespace {
bool GroupDone(const TextureGroup* g, bool prefetch) { return g->loaded && (!prefetch || g->fetched); }

// One step of a group request; waits counts the steps spent waiting.
bool StepGroup(GroupLoadRequest* r, bool queue, int32_t* waits) {
    TextureGroup* g = TextureGroup_Get(r->group);
    switch (r->state) {
    case GROUPREQ_NEW:
        if (!g) {
            r->state = GROUPREQ_NO_GROUP;
            return false;
        }
        // Resident textures get a request too, which ends without reading. Ids outside the table
        // are passed over.
        for (int32_t id : g->textures) {
            if (id < 0 || id >= TextureTable_Count()) continue;
            auto* t = new TextureLoadRequest(NextId(s_nextTextureRequest), id, r->prefetch);
            ProcessTextureRequest(t, queue);
            if (!queue) delete t;
        }
        r->state = GROUPREQ_WAITING;
        // When queued, filing the requests already counts as success, and this becomes LoadGroup's
        // result. Unqueued, the value is replaced by later steps.
        return queue;
    case GROUPREQ_WAITING:
        // The order decides the outcome: cancelling wins over failure, and failure over loaded.
        // One failed texture fails the request even if others are still on their way.
        if (r->cancelled) r->state = GROUPREQ_CANCELLED;
        else if (!g) r->state = GROUPREQ_NO_GROUP;
        else if (g->failed) r->state = GROUPREQ_FAILED;
        else if (GroupDone(g, r->prefetch)) r->state = GROUPREQ_LOADED;
        // Textures that can neither load nor fail would keep it waiting for ever.
        else if (++*waits > kMaxGroupWaitSteps) r->state = GROUPREQ_FAILED;
        return false;
    case GROUPREQ_LOADED:
    case GROUPREQ_CANCELLED: r->state = GROUPREQ_FINISHED; return true;
    case GROUPREQ_NO_GROUP:
    case GROUPREQ_FAILED: r->state = GROUPREQ_FINISHED; return false;
    default: return false;
    }
}

}  // namespace

// Ownership follows ProcessTextureRequest: queued requests pass to the list, others stay with the
// caller. The unqueued loop must end, because the wait limit turns the 601st waiting step into a
// failure.
bool ProcessGroupRequest(GroupLoadRequest* r, bool queue) {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    if (queue) {
        const bool isNew = r->state == GROUPREQ_NEW;
        const bool ok = StepGroup(r, true, &r->waits);
        if (isNew) s_groupRequests.emplace_back(r);
        return ok;
    }
    bool ok = false;
    while (r->state != GROUPREQ_FINISHED) ok = StepGroup(r, false, &r->waits);
    return ok;
}

void Update() {
    {
        std::lock_guard<std::recursive_mutex> hold(s_lock);
        for (auto it = s_textureRequests.begin(); it != s_textureRequests.end();) {
            // Taken before the step, since erasing a finished request invalidates its own iterator
            // but no other in a std::list.
            auto next = std::next(it);
            StepTexture(it->get(), true);
            if ((*it)->state == TEXREQ_FINISHED) s_textureRequests.erase(it);
            it = next;
        }
    }
    {
        // Groups come after textures so that they read marks updated in this same pass. The lock
        // is let go in between, which gives waiting completion routines a chance to deliver.
        std::lock_guard<std::recursive_mutex> hold(s_lock);
        for (auto it = s_groupRequests.begin(); it != s_groupRequests.end();) {
            auto next = std::next(it);
            StepGroup(it->get(), true, &(*it)->waits);
            if ((*it)->state == GROUPREQ_FINISHED) s_groupRequests.erase(it);
            it = next;
        }
    }
    UpdateAssetRequests();
}

// Returns true for a group that is already done or of load type 0, and false while a matching
// request is pending. Otherwise a queued call returns true once filed, and an unqueued one reports
// whether the group really became ready.
bool LoadGroup(int32_t index, bool prefetch, bool queue) {
    TextureGroup* g = TextureGroup_Get(index);
    if (!g) {
        MainLogConsole.Output("TextureLoadManager::LoadGroup(): Texture group with index %d not found\n", index);
        return false;
    }
    if (g->loadType == 0) {
        MainLogConsole.Output(
            "TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"%s\" is of "
            "type Default\n",
            g->name ? g->name : "");
        return true;
    }
    if (GroupDone(g, prefetch)) return true;
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    if (FindPendingGroup(index, prefetch) >= 0) return false;
    auto* r = new GroupLoadRequest{NextId(s_nextGroupRequest), index, prefetch};
    if (queue) return ProcessGroupRequest(r, true);
    ProcessGroupRequest(r, false);
    delete r;
    return GroupDone(g, prefetch);
}

bool LoadGroup(const char* name, bool prefetch, bool queue) {
    int32_t index = -1;
    if (!TextureGroup_FindByName(name, &index)) {
        MainLogConsole.Output("TextureLoadManager::LoadGroup(): Texture group %s not found\n", name ? name : "");
        return false;
    }
    return LoadGroup(index, prefetch, queue);
}

bool UnloadGroup(int32_t index) {
    TextureGroup* g = TextureGroup_Get(index);
    if (!g) {
        MainLogConsole.Output("TextureLoadManager::UnloadGroup(): Texture group with index %d not found\n", index);
        return false;
    }
    if (g->loadType == 0) {
        MainLogConsole.Output("TextureLoadManager::UnloadGroup(): Texture group %s is in WAD and can't be unloaded\n",
                              g->name ? g->name : "");
        return false;
    }
    // Pending requests are cancelled first, otherwise they would load pages again right after they
    // were freed.
    CancelGroupRequests(index);
    // Drawing that is still batched may use these textures, so it has to go out before they are
    // freed.
    GR_Batch_Flush();
    for (int32_t id : g->textures) {
        if (!Texture_IsValid(id)) continue;
        CTexture* e = EntryOf(id);
        if (!Resident(e)) continue;
        Texture_Free(id);
        // The slot stays: a later use loads the page again.
        e->inUse = true;
        e->loadFailed = 0;
    }
    TextureGroup_UpdateStatus(index);
    return true;
}

bool UnloadGroup(const char* name) {
    int32_t index = -1;
    if (!TextureGroup_FindByName(name, &index)) {
        MainLogConsole.Output("TextureLoadManager::UnloadGroup(): Texture group %s not found\n", name ? name : "");
        return false;
    }
    return UnloadGroup(index);
}

// Cancelling only sets flags; each request notices at its next step and frees its own data. This
// reaches every queued request for the group's textures, including those filed singly by
// RequestTexture.
void CancelGroupRequest(GroupLoadRequest* r) {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    r->cancelled = true;
    const TextureGroup* g = TextureGroup_Get(r->group);
    if (!g) return;
    for (auto& t : s_textureRequests)
        for (int32_t id : g->textures)
            if (t->textureId == id) t->cancelled = true;
}

void CancelGroupRequests(int32_t group) {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    for (auto& r : s_groupRequests)
        if (r->group == group) CancelGroupRequest(r.get());
}

// Also cancels requests for the texture's group, which could not complete without it. The group's
// other textures keep loading.
void CancelTexture(int32_t textureId) {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    for (auto& t : s_textureRequests) {
        if (t->textureId != textureId) continue;
        t->cancelled = true;
        if (!t->entry) continue;
        for (auto& g : s_groupRequests)
            if (g->group == t->entry->groupIndex) g->cancelled = true;
    }
}

// The pointer is good only while the lock is held, because Update() deletes finished requests.
// Outside callers hold a TextureLoadManagerLock around its use.
TextureLoadRequest* FindTextureRequest(int32_t id) {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    for (auto& t : s_textureRequests)
        if (t->id == id) return t.get();
    return nullptr;
}

GroupLoadRequest* FindGroupRequest(int32_t id) {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    for (auto& g : s_groupRequests)
        if (g->id == id) return g.get();
    return nullptr;
}

// A pending prefetch satisfies both kinds of query, but a pending plain load does not satisfy a
// prefetch, so LoadGroup can then file a second request.
int32_t FindPendingGroup(int32_t group, bool prefetch) {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    for (auto& g : s_groupRequests)
        if (g->group == group && (!prefetch || g->prefetch)) return g->id;
    return -1;
}

int32_t GetGroupStatus(int32_t group) {
    const TextureGroup* g = TextureGroup_Get(group);
    if (!g) return TEXTUREGROUP_NONE;
    if (g->fetched) return TEXTUREGROUP_FETCHED;
    if (FindPendingGroup(group, false) >= 0) return g->loaded ? TEXTUREGROUP_LOADED : TEXTUREGROUP_LOADING;
    return g->loaded ? TEXTUREGROUP_LOADED : TEXTUREGROUP_UNLOADED;
}

int32_t FindPendingTexture(int32_t textureId) {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    for (auto& t : s_textureRequests)
        if (t->textureId == textureId) return t->id;
    return -1;
}

int32_t PendingTextureRequests() {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    return static_cast<int32_t>(s_textureRequests.size());
}

int32_t PendingGroupRequests() {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    return static_cast<int32_t>(s_groupRequests.size());
}

// Takes ownership of the buffer in every case: it goes to the request or is freed here. The state
// is written last, once bytes and size are in place.
void OnFileRead(uint8_t* bytes, int32_t size, int32_t id) {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    TextureLoadRequest* r = FindTextureRequest(id);
    if (!r) {
        if (bytes) MemoryManager::Free(bytes);
        return;
    }
    if (bytes && size > 0) {
        r->bytes = bytes;
        r->size = size;
        r->state = r->prefetch ? TEXREQ_READ : TEXREQ_CREATE;
    } else {
        if (bytes) MemoryManager::Free(bytes);
        if (r->entry) r->entry->loadFailed = -1;
        r->state = TEXREQ_READ_FAILED;
    }
}

// The pixels pass to the request, or are freed if it has gone. A cancelled request is still listed
// and drops them in StepDecoded.
void OnImageDecoded(uint8_t* pixels, int32_t w, int32_t h, int32_t id) {
    std::lock_guard<std::recursive_mutex> hold(s_lock);
    TextureLoadRequest* r = FindTextureRequest(id);
    if (!r) {
        if (pixels) MemoryManager::Free(pixels);
        return;
    }
    if (pixels) {
        r->pixels = pixels;
        r->width = w;
        r->height = h;
        r->state = TEXREQ_DECODED;
    } else {
        r->state = TEXREQ_DECODE_FAILED;
    }
}

}  // namespace TextureLoadManager

void TextureGroup_UpdateStatus(int32_t index) {
    TextureGroup* g = TextureGroup_Get(index);
    if (!g) return;
    // Starts from fully loaded and lets each texture take marks away, so a group with no textures
    // counts as loaded and fetched.
    g->loaded = g->fetched = 1;
    g->failed = 0;
    for (int32_t id : g->textures) {
        if (!Texture_IsValid(id)) {
            g->loaded = g->fetched = 0;
            return;
        }
        CTexture* e = Texture_Get(id, true);
        if (e->loadFailed != 0) g->failed = 1;
        if (!Resident(e)) {
            g->loaded = g->fetched = 0;
            // The walk ends at the first texture that is not resident, so a failure further along
            // the list shows only once the textures before it are resident.
            return;
        }
        if (!(e->texture->flags & kTexFlag_Resident)) g->fetched = 0;
    }
}
