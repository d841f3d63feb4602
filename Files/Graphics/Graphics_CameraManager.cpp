/*
 * Owns the cameras, whose ids are their slots in a growing pointer array, and turns rectangles
 * into views that a camera applies. Loading the room views fills the low slots and then moves the
 * search start up, so cameras made later land above them. Lookups try the last found slot and the
 * view cache before the array, so code that frees a camera has to drop it from both. Saved cameras
 * are read in full before the live ones are replaced. Showing a 2D rectangle first tries a small
 * cache of built views, and only a miss builds the matrices.
 */
#include <algorithm>
#include <memory>
#include <vector>
#include <cmath>
#include <cstring>

#include "Files/Base/RealToInt.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Surface.h"

namespace {

// Answers with the default bodies of GRWorldAccess while no real access is set, so callers of
// Graphics_World need no null check.
struct NoWorld final : GRWorldAccess {};
NoWorld s_noWorld;
GRWorldAccess* s_world = &s_noWorld;

}  // namespace

// Only the pointer is kept, so the access object must outlive its use here; null goes back to
// s_noWorld.
void Graphics_SetWorldAccess(GRWorldAccess* access) { s_world = access ? access : &s_noWorld; }
GRWorldAccess& Graphics_World() { return *s_world; }

namespace {
CCameraManager g_CameraManager;
// -1 means no default camera: FindSlot refuses negative ids, and Camera_ShowRect then falls back
// to the internal camera.
int32_t DefaultCameraId = -1;
}  // namespace

CCameraManager& Camera_Manager() { return g_CameraManager; }
int32_t Camera_GetDefault() { return DefaultCameraId; }
void Camera_SetDefault(int32_t cameraId) { DefaultCameraId = cameraId; }

namespace {
// Saved games name at most this many camera slots: a damaged count cannot make the manager huge.
constexpr int32_t kMaxLoadedCameras = 1 << 16;
}  // namespace

CCameraManager::CCameraManager() { Grow(1); }

CCameraManager::~CCameraManager() {
    Clear();
    delete[] m_slots;
}

// Only the pointer array moves, so CCamera pointers held elsewhere stay valid. The new slots start
// as null, which the scan in Place relies on.
void CCameraManager::Grow(int32_t capacity) {
    if (capacity <= m_capacity) return;
    auto* slots = new CCamera*[static_cast<size_t>(capacity)]();
    if (m_slots) std::memcpy(slots, m_slots, sizeof(CCamera*) * static_cast<size_t>(m_capacity));
    delete[] m_slots;
    m_slots = slots;
    m_capacity = capacity;
}

void CCameraManager::Place(CCamera* camera) {
    // Every slot below m_firstFree is taken: the scan starts at the later of it and the search
    // start, so that making cameras one after another (a room reader's thousands) costs no scan
    // from the start each time.
    const int32_t from = std::max(m_searchStart, 0);
    int32_t i = std::max(from, m_firstFree);
    while (i < m_capacity && m_slots[i] != nullptr) ++i;
    // Doubling keeps repeated creation cheap: a full array of 8 grows to 16, and the camera takes
    // slot 8.
    if (i == m_capacity) Grow(std::max(m_capacity * 2, i + 1));
    m_slots[i] = camera;
    camera->id = i;
    m_lastFound = i;
    // If the scan began above m_firstFree, the slots between were not looked at. With m_firstFree
    // 2 and from 5, slots 2 to 4 may still be free, so the mark stays at 2.
    if (m_firstFree >= from) m_firstFree = i + 1;
}

CCamera* CCameraManager::CreateCamera() {
    auto* camera = new CCamera();
    Place(camera);
    return camera;
}

// Returns null for an unknown id. A hit in the view cache leaves m_lastFound alone, while a hit
// through FindSlot moves it.
CCamera* CCameraManager::GetCamera(int32_t id) {
    if (m_lastFound >= 0 && m_lastFound < m_capacity && m_slots[m_lastFound] && m_slots[m_lastFound]->id == id)
        return m_slots[m_lastFound];
    for (CCamera* c : m_viewCache)
        if (c && c->id == id) return c;
    if (id == -1) return nullptr;
    const int32_t slot = FindSlot(id);
    return slot >= 0 ? m_slots[slot] : nullptr;
}

// Returns -1 when no camera has the id; a success also becomes m_lastFound.
int32_t CCameraManager::FindSlot(int32_t id) {
    // A camera's id is its slot.
    if (id < 0 || id >= m_capacity || m_slots[id] == nullptr || m_slots[id]->id != id) return -1;
    m_lastFound = id;
    return id;
}

// An unknown id does nothing. Each pointer the manager holds to the camera is cleared here,
// because GetCamera reads through them without further checks.
void CCameraManager::DestroyCamera(int32_t id) {
    const int32_t slot = FindSlot(id);
    if (slot < 0) return;
    CCamera* camera = m_slots[slot];
    if (camera == m_active) m_active = nullptr;
    if (camera == m_internal) m_internal = nullptr;
    SurfaceStack_ForgetCamera(camera->id);
    // Cleared by hand because RefreshViewCache returns early when there are no room views and
    // would leave the deleted pointer in place.
    for (CCamera*& c : m_viewCache)
        if (c == camera) c = nullptr;
    delete camera;  // releases its scripts
    // The slot must be null before RefreshViewCache runs, since FindSlot reads the id of whatever
    // camera the slot holds.
    m_slots[slot] = nullptr;
    m_firstFree = std::min(m_firstFree, slot);
    if (m_lastFound == slot) m_lastFound = -1;
    RefreshViewCache();
}

// Takes ownership of the camera in every case. An id of -1 means any free slot, a lower one
// deletes the camera, and a camera already under the id is destroyed first. m_firstFree needs no
// update, as Place skips taken slots.
void CCameraManager::InsertCamera(CCamera* camera, int32_t id) {
    if (id == -1) {
        Place(camera);
        return;
    }
    if (id < 0) {
        delete camera;
        return;
    }
    // With a capacity of 8, id 10 grows the array to 16, while id 40 is past the double and grows
    // it to 56.
    if (id >= m_capacity) Grow(id < m_capacity * 2 ? m_capacity * 2 : id + 16);
    if (m_slots[id]) DestroyCamera(id);
    m_slots[id] = camera;
    camera->id = id;
}

// Copies the view, scripts and matrices into a new camera with its own id. The source pointer
// survives CreateCamera even if the array grows.
CCamera* CCameraManager::CloneCamera(int32_t id) {
    CCamera* source = GetCamera(id);
    if (!source) return nullptr;
    CCamera* c = CreateCamera();
    c->viewX = source->viewX;
    c->viewY = source->viewY;
    c->viewWidth = source->viewWidth;
    c->viewHeight = source->viewHeight;
    c->speedX = source->speedX;
    c->speedY = source->speedY;
    c->borderX = source->borderX;
    c->borderY = source->borderY;
    c->angle = source->angle;
    c->target = source->target;
    c->SetBeginScript(source->GetBeginScript());
    c->SetEndScript(source->GetEndScript());
    c->SetUpdateScript(source->GetUpdateScript());
    c->SetViewMat(source->GetViewMat());
    c->SetProjMat(source->GetProjMat());
    // Marks the copy for removal by RoomEnd, unless keep is set by then.
    c->roomOwned = true;
    c->keep = source->keep;
    return c;
}

CCamera* CCameraManager::CreateFromRoomView(const CView* view) {
    if (!view) return nullptr;
    CCamera* c = CreateCamera();
    // The view's area is whole pixels in the game data.
    c->viewX = static_cast<float>(Real_ToIntSaturated<int32_t>(view->xview));
    c->viewY = static_cast<float>(Real_ToIntSaturated<int32_t>(view->yview));
    c->viewWidth = static_cast<float>(Real_ToIntSaturated<int32_t>(view->wview));
    c->viewHeight = static_cast<float>(Real_ToIntSaturated<int32_t>(view->hview));
    c->speedX = static_cast<float>(view->hspeed);
    c->speedY = static_cast<float>(view->vspeed);
    c->borderX = static_cast<float>(view->hborder);
    c->borderY = static_cast<float>(view->vborder);
    c->target = view->object;
    c->angle = 0.0f;
    // Build2DView is given the centre of the area: x 100 and width 640 give 420.
    c->Build2DView(c->viewX + c->viewWidth / 2.0f, c->viewY + c->viewHeight / 2.0f);
    return c;
}

// Made on first use in an ordinary slot. DestroyCamera and Clear reset m_internal, so the next
// call makes a new one.
CCamera* CCameraManager::GetInternalCamera() {
    if (!m_internal) m_internal = CreateCamera();
    return m_internal;
}

// Entry 0 is the default camera and entry v + 1 belongs to view v. Without room views the cache
// stays as it is.
void CCameraManager::RefreshViewCache() {
    CView* const* views = Graphics_World().RoomViews();
    if (!views) return;
    const int32_t slot = FindSlot(DefaultCameraId);
    m_viewCache[0] = slot >= 0 ? m_slots[slot] : nullptr;
    for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) {
        const int32_t s = views[v] ? FindSlot(views[v]->cameraId) : -1;
        m_viewCache[v + 1] = s >= 0 ? m_slots[s] : nullptr;
    }
}

void CCameraManager::RoomStart() {
    if (!m_scriptInstance) {
        m_scriptInstance = Graphics_World().NewScriptInstance();
        // The collector is given the same pointer, so both must be set and dropped together, as
        // RoomEnd and Clear do.
        g_GC.cameraScriptInstance = m_scriptInstance;
    }
    RefreshViewCache();
}

// Runs in two passes: cameras shown by the room's views first take their keep flag from the room's
// persistence, then room-owned cameras without it are destroyed.
void CCameraManager::RoomEnd() {
    if (CView* const* views = Graphics_World().RoomViews()) {
        const bool persistent = Graphics_World().RoomPersistent();
        for (int32_t n = 0; n < ROOM_VIEW_COUNT; ++n) {
            const CView* v = views[n];
            if (!v || v->cameraId == -1) continue;
            if (CCamera* c = GetCamera(v->cameraId)) c->keep = persistent;
        }
    }
    // The collector reclaims the instance once nothing roots it.
    m_scriptInstance = nullptr;
    g_GC.cameraScriptInstance = nullptr;
    // Slots below the search start are not swept, so cameras placed there at load time outlive the
    // room.
    for (int32_t i = std::max(m_searchStart, 0); i < m_capacity; ++i) {
        CCamera* c = m_slots[i];
        if (c && c->roomOwned && !c->keep) DestroyCamera(c->id);
    }
    // Each DestroyCamera refilled the cache from the views of the ending room, so it is emptied
    // last.
    for (CCamera*& c : m_viewCache) c = nullptr;
}

// Deletes every camera but keeps the array, its capacity and m_searchStart.
void CCameraManager::Clear() {
    for (int32_t i = 0; i < m_capacity; ++i) {
        delete m_slots[i];
        m_slots[i] = nullptr;
    }
    for (CCamera*& c : m_viewCache) c = nullptr;
    m_active = nullptr;
    m_scriptInstance = nullptr;
    g_GC.cameraScriptInstance = nullptr;
    m_internal = nullptr;
    m_lastFound = -1;
    m_firstFree = 0;
}

namespace {
// Kinds that are not numeric count as 0.
double NumberOf(const RValue& v) {
    switch (v.kind & RVALUE_KIND_MASK) {
    case VALUE_INT32: return v.v32;
    case VALUE_INT64: return static_cast<double>(v.v64);
    case VALUE_REAL:
    case VALUE_BOOL: return v.val;
    default: return 0.0;
    }
}
// Goes through a real value, which holds every 32-bit integer exactly.
void PutS32(IBuffer* b, int32_t v) {
    RValue r;
    r.flags = 0;
    r.kind = VALUE_REAL;
    r.val = v;
    b->Write(BUFFER_S32, &r);
}
// False means the read failed. A number outside the 32-bit range, or NaN, gives -1 instead, which
// ReadAll refuses as a count and takes as an empty slot.
bool GetS32(IBuffer* b, int32_t* out) {
    RValue r;
    RValue_SetUndefined(&r);
    if (b->Read(BUFFER_S32, &r) != 0) return false;
    const double d = NumberOf(r);
    *out = d >= -2147483648.0 && d <= 2147483647.0 ? static_cast<int32_t>(d) : -1;
    return true;
}
}  // namespace

// Writes the slot count, then for each slot a 1 followed by the camera's state, or a lone 0.
// ReadAll depends on this order.
void CCameraManager::SaveAll(IBuffer* buffer) const {
    PutS32(buffer, m_capacity);
    for (int32_t i = 0; i < m_capacity; ++i) {
        PutS32(buffer, m_slots[i] ? 1 : 0);
        if (m_slots[i]) m_slots[i]->SaveState(buffer);
    }
}

// Touches no live camera. The count is checked against the bytes left before the loop starts: 100
// slots need at least 400 bytes. After a failure, out still owns the cameras read so far.
bool CCameraManager::ReadAll(IBuffer* buffer, std::vector<std::unique_ptr<CCamera>>* out) {
    out->clear();
    int32_t n = 0;
    // Each slot takes its presence word at the least.
    if (!GetS32(buffer, &n) || n < 0 || n > kMaxLoadedCameras || static_cast<int64_t>(n) * 4 > buffer->Remaining())
        return false;
    // Indexed by camera id, which the check after LoadState keeps below kMaxLoadedCameras.
    std::vector<bool> taken(static_cast<size_t>(kMaxLoadedCameras) + 1, false);
    for (int32_t i = 0; i < n; ++i) {
        int32_t present = 0;
        if (!GetS32(buffer, &present)) return false;
        if (present <= 0) continue;
        auto camera = std::make_unique<CCamera>();
        if (!camera->LoadState(buffer) || camera->id < -1 || camera->id >= kMaxLoadedCameras) return false;
        // Two cameras under one id would leave one of them nowhere.
        if (camera->id >= 0) {
            if (taken[static_cast<size_t>(camera->id)]) return false;
            taken[static_cast<size_t>(camera->id)] = true;
        }
        out->push_back(std::move(camera));
    }
    return true;
}

// Replaces all live cameras with the given ones and leaves the vector empty. The old ones go
// through DestroyCamera so that no pointer to them remains.
void CCameraManager::ApplyAll(std::vector<std::unique_ptr<CCamera>>* cameras) {
    for (int32_t i = 0; i < m_capacity; ++i)
        if (m_slots[i]) DestroyCamera(m_slots[i]->id);
    for (auto& camera : *cameras) {
        // Read before the call because release empties the pointer and the order in which
        // arguments are evaluated is not fixed.
        const int32_t id = camera->id;
        InsertCamera(camera.release(), id);
    }
    cameras->clear();
}

// A failed read returns before ApplyAll, so the live cameras stay as they were.
bool CCameraManager::LoadAll(IBuffer* buffer) {
    std::vector<std::unique_ptr<CCamera>> cameras;
    if (!ReadAll(buffer, &cameras)) return false;
    ApplyAll(&cameras);
    return true;
}

// ---- Game data ----

void Camera_LoadRoomViews(const std::vector<CView* const*>& roomViews) {
    g_CameraManager.Clear();
    // Clear does not reset the search start, and the default camera is meant to get the lowest
    // slot.
    g_CameraManager.SetSearchStart(0);
    DefaultCameraId = g_CameraManager.CreateCamera()->id;
    for (CView* const* views : roomViews) {
        if (!views) continue;
        for (int32_t n = 0; n < ROOM_VIEW_COUNT; ++n)
            if (CView* v = views[n]) v->cameraId = g_CameraManager.CreateFromRoomView(v)->id;
    }
    // Later cameras are searched for from the last slot filled here. With a default camera and
    // three views in slots 0 to 3, the next one goes to slot 4.
    g_CameraManager.SetSearchStart(std::max(g_CameraManager.LastFound(), 0));
}

// Gives each target view a camera of its own, so moving it does not move the source's. A source
// without a live camera yields -1.
void Camera_CloneRoomViews(CView* const* target, CView* const* source) {
    for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) {
        if (!target[v] || !source[v]) continue;
        CCamera* c = g_CameraManager.CloneCamera(source[v]->cameraId);
        target[v]->cameraId = c ? c->id : -1;
    }
}

// ---- Camera state cache ----

void CameraStateCache_SetCameraRect(float x, float y, float w, float h, float angle, CCamera* camera) {
    if (!camera) return;
    camera->viewX = x;
    camera->viewY = y;
    camera->viewWidth = w;
    camera->viewHeight = h;
    camera->angle = angle;
    // The matrices no longer match the rectangle until they are built again.
    camera->dirty = true;
}

namespace {

// A stamp of -1 marks an empty entry; otherwise it is the frame of last use.
struct CachedCamera {
    CCamera camera;
    int32_t stamp = -1;
};

CachedCamera s_cache[kCameraStateCacheSize];
int32_t s_cacheFrame = 0;

// Rectangles match exactly: a game's comparison epsilon is about its own numbers, and a looser
// match would hand one surface the camera of a neighbouring rectangle.
bool SameRect(const CCamera& c, float x, float y, float w, float h, float angle) {
    return c.viewHeight == h && c.viewWidth == w && c.viewX == x && c.viewY == y && c.angle == angle;
}

void ShowPerspective(float x, float y, float w, float h, float angle, CCamera* camera) {
    const float a = -angle * kDegreesToRadians;
    Matrix44 view, projection;
    // The eye stands w in front of the z 0 plane. A near plane 1 wide at distance 1 widens to w at
    // that depth, so the rectangle just fills the view. An angle of 90 turns the up vector to (-1,
    // 0, 0).
    Matrix_BuildLookAt(view, Vec3{x + w / 2, y + h / 2, -w}, Vec3{x + w / 2, y + h / 2, 0.0f},
                       Vec3{std::sin(a), std::cos(a), 0.0f});
    Matrix_BuildPerspective(projection, 1.0f, w != 0.0f ? -h / w : 0.0f, 1.0f, 32000.0f);
    camera->viewX = x, camera->viewY = y, camera->viewWidth = w, camera->viewHeight = h, camera->angle = angle;
    camera->SetViewMat(view);
    camera->SetProjMat(projection);
    camera->dirty = false;
    camera->Apply();
}

}  // namespace

void CameraStateCache_NextFrame() { ++s_cacheFrame; }

// A hit renews the stamp, so rectangles in regular use are not the ones Store replaces.
CCamera* CameraStateCache_Find(float x, float y, float w, float h, float angle) {
    for (CachedCamera& e : s_cache) {
        if (e.stamp == -1 || !SameRect(e.camera, x, y, w, h, angle)) continue;
        e.stamp = s_cacheFrame;
        return &e.camera;
    }
    return nullptr;
}

// Takes the first empty entry, or else the one with the oldest stamp; for stamps 5, 3, 3 that is
// the second. It does not look for an equal rectangle, so call it only after Find has missed.
void CameraStateCache_Store(const CCamera& camera) {
    CachedCamera* best = &s_cache[0];
    for (CachedCamera& e : s_cache) {
        if (e.stamp == -1) {
            best = &e;
            break;
        }
        if (e.stamp < best->stamp) best = &e;
    }
    best->stamp = s_cacheFrame;
    best->camera.CopyView(camera);
}

void CameraStateCache_Clear() {
    for (CachedCamera& e : s_cache) e.stamp = -1;
}

// A camera that is not 2D bypasses the cache. For a 2D one, a hit copies the stored view and a
// miss builds and stores it; both end in Apply.
void Camera_SetRect(float x, float y, float w, float h, float angle, CCamera* camera) {
    if (!camera) return;
    if (!camera->is2D) {
        ShowPerspective(x, y, w, h, angle, camera);
        return;
    }
    if (const CCamera* hit = CameraStateCache_Find(x, y, w, h, angle)) {
        camera->CopyView(*hit);
        camera->is2D = true;
        camera->dirty = false;
        camera->Apply();
        return;
    }
    CameraStateCache_SetCameraRect(x, y, w, h, angle, camera);
    camera->Build2DView(x + w / 2.0f, y + h / 2.0f);
    camera->Apply();
    CameraStateCache_Store(*camera);
}

// Returns the camera that was active before, possibly null, so that the caller can put it back.
CCamera* Camera_ShowRect(float x, float y, float w, float h, float angle) {
    CCamera* previous = g_CameraManager.GetActive();
    CCamera* camera = g_CameraManager.GetCamera(DefaultCameraId);
    if (!camera) camera = g_CameraManager.GetInternalCamera();
    Camera_SetRect(x, y, w, h, angle, camera);
    g_CameraManager.SetActiveCamera(camera);
    return previous;
}

void CameraStateCache_UseDefaultCamera(float x, float y, float w, float h, float angle) {
    Camera_ShowRect(x, y, w, h, angle);
}

// No active camera counts as 2D.
bool Graphics_TilingIs2D() {
    const CCamera* c = g_CameraManager.GetActive();
    return c == nullptr || c->is2D;
}
