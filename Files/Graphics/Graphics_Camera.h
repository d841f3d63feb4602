// Cameras: which part of the room is seen and how (a view and a projection matrix with the
// matrices derived from them), following an instance or driven by game scripts; and the camera
// manager that numbers them, keeps the active, default and internal cameras, makes and drops the
// cameras of a room visit and writes them into saved games.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Files/Base/Maths.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/RValue.h"

class CCamera;
class IBuffer;

constexpr int32_t ROOM_VIEW_COUNT = 8;

// One view of a room: the area of the room it shows, the port in the window it shows it in, and
// the camera that shows it.
struct CView {
    bool visible = false;
    float xview = 0.0f, yview = 0.0f, wview = 640.0f, hview = 480.0f;
    int32_t xport = 0, yport = 0, wport = 640, hport = 480;
    float angle = 0.0f;
    int32_t hborder = 32, vborder = 32;
    int32_t hspeed = -1, vspeed = -1;
    int32_t object = -1;      // followed object, -1 for none
    int32_t surfaceId = -1;   // target surface, -1 for the application surface
    int32_t cameraId = -1;
};
// What cameras and the window's view ports read of the world above the graphics layer: the room
// being run with its size, views and persistence, where a followed instance stands, and the
// instance camera scripts run on. The room area hands it down with its first room (no room can be
// run before one exists); until then there is no room and nothing to follow.
class GRWorldAccess {
public:
    // The size of the room being run; false outside a room.
    virtual bool RoomSize(int32_t*, int32_t*) { return false; }
    // The views of the room being run (ROOM_VIEW_COUNT of them, each may be null); null outside a room.
    virtual CView* const* RoomViews() { return nullptr; }
    // Whether the room being run keeps its state when it is left.
    virtual bool RoomPersistent() { return false; }
    // Where a followed target stands: an instance id, or the first live instance of an object; its
    // bounding box is brought up to date first. False when there is none.
    virtual bool TargetPosition(int32_t, float*, float*) { return false; }
    // A new instance for camera scripts to run on; null when none can be made.
    virtual CManagedObject* NewScriptInstance() { return nullptr; }
    // The event object game code reads (event_object) set while a camera script runs; the one it
    // replaces is returned.
    virtual int32_t SwapEventObject(int32_t object) { return object; }

protected:
    // Never deleted through the graphics layer; an access lives as long as the program.
    ~GRWorldAccess() = default;
};
void Graphics_SetWorldAccess(GRWorldAccess* access);
GRWorldAccess& Graphics_World();


// Keeps the method values of a camera's scripts alive for the collector.
class CameraGCProxy : public CManagedObject {
public:
    explicit CameraGCProxy(CCamera* camera);
    bool Mark(uint32_t* liveBits, int liveBitCount) override;
    void Free(bool keepMap) override;
    void FreeDeferred(bool keepMap, DecRefList* list) override;

    CCamera* camera;
};

class CCamera {
public:
    CCamera();
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    void SetViewMat(const Matrix44& m);
    void SetProjMat(const Matrix44& m);
    void Build2DView(float cx, float cy);
    void BuildPerspectiveView(float cx, float cy);
    // Rebuilds both matrices around the rectangle's centre, keeping the kind of projection.
    void Rebuild();
    void Apply();
    void Update();

    bool RunScript(const RValue& value);
    bool RunBeginScript() { return RunScript(m_beginScript); }
    bool RunEndScript() { return RunScript(m_endScript); }
    void SetBeginScript(const RValue& value);
    void SetEndScript(const RValue& value);
    void SetUpdateScript(const RValue& value);
    const RValue& GetBeginScript() const { return m_beginScript; }
    const RValue& GetEndScript() const { return m_endScript; }
    const RValue& GetUpdateScript() const { return m_updateScript; }
    void ReleaseScripts();
    CameraGCProxy* GetProxy() const { return m_proxy; }

    void CopyView(const CCamera& other);

    const Matrix44& GetProjMat() const { return m_proj; }
    const Matrix44& GetViewMat() const { return m_view; }
    const Matrix44& GetViewProjMat() const { return m_viewProj; }
    const Matrix44& GetInvProjMat() const { return m_invProj; }
    const Matrix44& GetInvViewMat() const { return m_invView; }
    const Matrix44& GetInvViewProjMat() const { return m_invViewProj; }
    Vec3 GetPosition() const { return Vec3{m_invView.m[3][0], m_invView.m[3][1], m_invView.m[3][2]}; }

    float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
    float speedX = 0, speedY = 0;
    float borderX = 0, borderY = 0;
    float angle = 0;
    int32_t target = -1;  // -1 none, below 100000 an object index, else an instance id
    int32_t id = -1;
    bool is2D = true;
    bool dirty = false;
    bool roomOwned = false;
    bool keep = false;

    // Saved games: the record of one camera, and 16 floats of a matrix row by row.
    void SaveState(IBuffer* buffer) const;
    bool LoadState(IBuffer* buffer);
    static void WriteMatrix(IBuffer* buffer, const Matrix44& m);
    static bool ReadMatrix(IBuffer* buffer, Matrix44& m);

private:
    void UpdateIs2D();
    void SetScript(RValue& slot, const RValue& value, const char* name);
    // Keeps the followed point (tx, ty) a border away from the edges of the rectangle.
    void Follow(float tx, float ty);

    CameraGCProxy* m_proxy = nullptr;
    Matrix44 m_proj, m_view, m_viewProj, m_invProj, m_invView, m_invViewProj;
    RValue m_beginScript, m_endScript, m_updateScript;

    friend class CameraGCProxy;
};

// Checks a value given as a script before it is stored: numbers (-1 for none), method objects
// and script references pass; anything else is reported naming the built-in.
void Script_CheckReference(const RValue& value, const char* name);

constexpr int32_t kCameraViewCacheSize = 9;

class CCameraManager {
public:
    CCameraManager();
    ~CCameraManager();

    CCamera* CreateCamera();
    CCamera* GetCamera(int32_t id);
    int32_t FindSlot(int32_t id);
    void DestroyCamera(int32_t id);
    void InsertCamera(CCamera* camera, int32_t id);
    CCamera* CloneCamera(int32_t id);
    CCamera* CreateFromRoomView(const CView* view);

    void SetActive(int32_t id) { m_active = GetCamera(id); }
    void SetActiveCamera(CCamera* camera) { m_active = camera; }
    CCamera* GetActive() const { return m_active; }
    CCamera* GetInternalCamera();
    CManagedObject* GetScriptInstance() const { return m_scriptInstance; }

    void RoomStart();
    void RoomEnd();
    void RefreshViewCache();
    void Clear();

    void SaveAll(IBuffer* buffer) const;
    bool LoadAll(IBuffer* buffer);
    // LoadAll in two steps: every camera read (false for a damaged block, nothing changed), then
    // the cameras there replaced by them.
    bool ReadAll(IBuffer* buffer, std::vector<std::unique_ptr<CCamera>>* out);
    void ApplyAll(std::vector<std::unique_ptr<CCamera>>* cameras);

    int32_t Capacity() const { return m_capacity; }
    int32_t SearchStart() const { return m_searchStart; }
    void SetSearchStart(int32_t slot) { m_searchStart = slot; }
    int32_t LastFound() const { return m_lastFound; }

private:
    void Grow(int32_t capacity);
    void Place(CCamera* camera);

    CCamera* m_active = nullptr;
    CManagedObject* m_scriptInstance = nullptr;
    CCamera** m_slots = nullptr;
    CCamera* m_viewCache[kCameraViewCacheSize] = {};
    int32_t m_capacity = 0;
    int32_t m_searchStart = 0;
    int32_t m_lastFound = -1;
    int32_t m_firstFree = 0;  // every slot below it holds a camera
    CCamera* m_internal = nullptr;
};

// The manager of every camera of the game.
CCameraManager& Camera_Manager();
// Id of the default camera; -1 until the game's data made one.
int32_t Camera_GetDefault();
void Camera_SetDefault(int32_t cameraId);

// The game data's cameras: the manager emptied, the default camera made, then one camera for each
// view of every room definition (each an array of ROOM_VIEW_COUNT views, or null for an empty slot);
// later cameras are placed after them.
void Camera_LoadRoomViews(const std::vector<CView* const*>& roomViews);
// The views of a room copy get clones of the source views' cameras (owned by the visit).
void Camera_CloneRoomViews(CView* const* targetViews, CView* const* sourceViews);

// The camera state cache of the room renderer, as far as surfaces need it: the default camera (or
// the internal one without a default) shows the rectangle and becomes the active camera; and a
// rectangle and angle put back into a camera.
void CameraStateCache_UseDefaultCamera(float x, float y, float w, float h, float angle);
void CameraStateCache_SetCameraRect(float x, float y, float w, float h, float angle, CCamera* camera);

// The room renderer's cache of 2D cameras by rectangle and angle: 16 entries, the least recently
// used (by frame) replaced. A camera shown a cached rectangle takes the cached matrices instead of
// rebuilding them; a perspective camera is rebuilt every time.
constexpr int32_t kCameraStateCacheSize = 16;
void CameraStateCache_NextFrame();
CCamera* CameraStateCache_Find(float x, float y, float w, float h, float angle);
void CameraStateCache_Store(const CCamera& camera);
void CameraStateCache_Clear();
void Camera_SetRect(float x, float y, float w, float h, float angle, CCamera* camera);
// The default camera (the internal one without it) shows the rectangle and becomes the active
// camera; the camera active before is returned.
CCamera* Camera_ShowRect(float x, float y, float w, float h, float angle);

void Camera_RegisterBuiltins();
