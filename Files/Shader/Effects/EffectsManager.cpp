// The layer effects manager: the FX objects of the room layers built at game start, their hosts
// stepped once a frame and told of room starts and ends, and the pool of temporary surfaces that
// filters draw through.
#include "Files/Shader/Effects/EffectsManager.h"

#include <cstring>
#include <memory>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Graphics/Graphics_Main.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics_API/VertexBuilderM.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_LayerDraw.h"
#include "Files/Room/Room_Main.h"
#include "Files/Shader/Effects/EffectsManager_Internal.h"

namespace {

// Gives room layers their FX objects and drives them. Init makes the dummy instance first, then
// SetupRoomEffects walks the room definitions and attaches an FX object to each layer that asks
// for one, noting the layer's id in the room's fxLayers. Step and CallRoomEvent later follow that
// id list and call the host's methods by name. Apart from that, a pool lends surfaces by exact
// size and Step retires those left idle. The frame counter ties both halves together: it stamps
// stepped FX objects and released surfaces.
struct TempSurface {
    int32_t width = 0, height = 0;
    int32_t surface = -1;
    int32_t lastRelease = -1;
    bool inUse = false;
};

struct Manager {
    CManagedObject* dummy = nullptr;
    int32_t frame = 0;
    std::vector<std::unique_ptr<TempSurface>> pool;
    bool initialised = false;
};
Manager s_manager;

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

template <typename Visit>
void ForEachRoom(Visit&& visit) {
    // Run_Room may be in neither table, so it gets a visit of its own at the end. Without it, the
    // FX objects of such a room would be unknown to the collector.
    RoomTables& t = Room_Tables();
    for (CRoom* r : t.definitions)
        if (r != nullptr) visit(r);
    for (CRoom* r : t.live)
        if (r != nullptr) visit(r);
    if (Run_Room != nullptr && Room_IndexOf(Run_Room) < 0) {
        bool live = false;
        for (CRoom* r : t.live) live = live || r == Run_Room;
        if (!live) visit(Run_Room);
    }
}

// The collector's view of what the manager keeps: the dummy instance and every layer's FX object.
void QueueRoots(int32_t) {
    if (s_manager.dummy != nullptr) GC_QueueForMark(s_manager.dummy, true);
    ForEachRoom([](CRoom* room) {
        for (CLayer* l : room->layers)
            if (l->effectObject != nullptr) GC_QueueForMark(l->effectObject, true);
    });
}

// Only drops the pointers and frees nothing. The ids in fxLayers stay, which works because LayerFX
// answers null for a layer without an object.
void ForgetRoots() {
    s_manager.dummy = nullptr;
    ForEachRoom([](CRoom* room) {
        for (CLayer* l : room->layers) l->effectObject = nullptr;
    });
}

const GCRootHolder kHolder{QueueRoots, ForgetRoots};

FXObject* LayerFX(const CLayer* layer) {
    if (layer == nullptr || layer->effectObject == nullptr) return nullptr;
    // effectObject is a plain managed object pointer, so its kind must be checked before the
    // downcast.
    return layer->effectObject->kind == OBJECT_KIND_LAYER_EFFECT_PARAM ? static_cast<FXObject*>(layer->effectObject)
                                                                       : nullptr;
}

// Calls the host's member of that name when it is a method; a missing member is no error.
void CallHostMethod(CManagedObject* host, const char* name, int argumentCount, RValue* arguments) {
    if (host == nullptr) return;
    RValue* member = Struct_FindMemberByName(host, name);
    if (member == nullptr) return;
    RValue result;
    RValue_SetUndefined(&result);
    Method_CallWithSelf(host, &result, member, argumentCount, arguments);
    RValue_Free(&result);
}

// Keeps the pointer and the id list in step: Step, CallRoomEvent and Shutdown find layers through
// fxLayers only, so an object set without its id would not be stepped or dropped by them.
void SetLayerEffect(CRoom* room, CLayer* layer, FXObject* fx) {
    layer->effectObject = fx;
    room->AddFXLayer(layer->id);
}

EffectValueBlock ValuesOf(const LayerEffectParam& p) {
    EffectValueBlock b;
    b.present = true;
    b.floats = p.floats;
    for (const std::string& s : p.strings) b.names.emplace_back(s);
    return b;
}

// A surface can be in the table and yet have no texture, and then it can't be drawn to or lent
// out.
bool SurfaceLives(int32_t id) { return id >= 0 && Surface_Exists(id) && Surface_GetTexture(id) >= 0; }

}  // namespace

CManagedObject* EffectsManager_DummyInstance() { return s_manager.dummy; }

void EffectsManager_FreeSurface(int32_t id) {
    if (id < 0 || id == ApplicationSurfaceId) return;
    // Batched draws may still refer to the texture, so they must go out before it is freed.
    GR_Batch_Flush();
    Surface_FreeTexture(id);
    Surface_RemoveFromTable(id);
}

namespace EffectsManager {

void InstallLayerHandler() { Layer_SetEffectMethodHandler(CallLayerMethod); }

void CallLayerMethod(const CLayer* layer, const char* method, int32_t) {
    FXObject* fx = LayerFX(layer);
    if (fx == nullptr) return;
    RValue id;
    RValue_SetUndefined(&id);
    RValue_SetReal(&id, static_cast<double>(layer->id));
    CallHostMethod(fx->host, method, 1, &id);
}

void Init() {
    if (s_manager.initialised) return;
    GC_AddRootHolder(&kHolder);
    // The dummy must exist before SetupRoomEffects, because effect constructors run with it as
    // their self. The root holder is added earlier so that a collection during those constructors
    // sees the dummy and the layers done so far.
    s_manager.dummy = CInstance::Create(0.0f, 0.0f, 0, -1, false);
    SetupRoomEffects();
    s_manager.initialised = true;
}

void SetupRoomEffects() {
    for (CRoom* room : Room_Tables().definitions) {
        if (room == nullptr) continue;
        for (CLayer* layer : room->layers) {
            if (layer->effect == nullptr) {
                if (!StartsWith(layer->name, "effect_") && !StartsWith(layer->name, "filter_")) continue;
                // Called for its side effect of storing the description. The layer "filter_blur"
                // is looked up as "_filter_blur", the same name SetupLayerEffect passes to
                // CreateFX.
                GetDescription(("_" + layer->name).c_str());
            }
            SetupLayerEffect(room, layer);
        }
    }
}

void SetupLayerEffect(CRoom* room, CLayer* layer) {
    if (room == nullptr || layer == nullptr) return;
    if (layer->effect != nullptr) {
        FXObject* fx = CreateFX(layer->effect->name.c_str());
        if (fx == nullptr) return;
        SetLayerEffect(room, layer, fx);
        // The room's values come after CreateFX has written the defaults, so they win over them.
        for (const LayerEffectParam& p : layer->effect->params)
            fx->SetParamFromRoom(p.name.c_str(), static_cast<EffectParamType>(p.type), ValuesOf(p));
        Struct_SetInt32(fx->host, "kdAffectsSingleLayerOnly", layer->effect->affectsSingleLayer ? 1 : 0);
        return;
    }
    if (!StartsWith(layer->name, "effect_") && !StartsWith(layer->name, "filter_")) return;
    // A layer that gets its effect by name keeps an object it already has, whereas a layer with an
    // effect record gets a new one on each call.
    if (layer->effectObject != nullptr) return;
    FXObject* fx = CreateFX(("_" + layer->name).c_str());
    if (fx == nullptr) return;
    SetLayerEffect(room, layer, fx);
    Struct_SetInt32(fx->host, "kdAffectsSingleLayerOnly", 0);
}

void Step() {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    // Walks a copy, since a host's step can run game code that changes the list. Each layer is
    // looked up again by id for the same reason.
    const std::vector<int32_t> ids = room->fxLayers;
    for (int32_t id : ids) {
        CLayer* layer = Room_FindLayer(room, id);
        if (layer == nullptr) continue;
        layer->effectEnabled = layer->effectEnabledRequested;
        FXObject* fx = LayerFX(layer);
        // The frame stamp keeps an FX object shared by several layers from stepping more than once
        // a frame. It starts at -1, so frame 0 counts as not yet stepped.
        if (!layer->visible || !layer->effectEnabled || fx == nullptr || fx->lastStepFrame == s_manager.frame) continue;
        CallHostMethod(fx->host, "step", 0, nullptr);
        fx->lastStepFrame = s_manager.frame;
    }
    auto& pool = s_manager.pool;
    for (size_t i = 0; i < pool.size();) {
        TempSurface* t = pool[i].get();
        // A surface released in frame 10 survives the steps of frames 10 and 11 and is freed in
        // that of frame 12. One that no longer lives is dropped even while in use.
        const bool keep = t != nullptr && (t->inUse || s_manager.frame - t->lastRelease < 2) && SurfaceLives(t->surface);
        if (keep) {
            ++i;
            continue;
        }
        if (t != nullptr) EffectsManager_FreeSurface(t->surface);
        // The last entry fills the gap, so i stays put to examine it next. Pool order carries no
        // meaning.
        pool[i] = std::move(pool.back());
        pool.pop_back();
    }
    ++s_manager.frame;
}

void CallRoomEvent(const char* method) {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    const std::vector<int32_t> ids = room->fxLayers;
    for (int32_t id : ids)
        if (FXObject* fx = LayerFX(Room_FindLayer(room, id))) CallHostMethod(fx->host, method, 0, nullptr);
}

void Shutdown() {
    ForEachRoom([](CRoom* room) {
        // The ids are needed to find the layers, so the list is cleared only after the pointers
        // are.
        for (int32_t id : room->fxLayers)
            if (CLayer* l = Room_FindLayer(room, id)) l->effectObject = nullptr;
        room->fxLayers.clear();
    });
    Reset();
}

// The frame counter is left running; only the dummy, the pool and the initialised flag go back.
void Reset() {
    s_manager.dummy = nullptr;
    for (auto& t : s_manager.pool)
        if (t != nullptr && Surface_Exists(t->surface)) EffectsManager_FreeSurface(t->surface);
    s_manager.pool.clear();
    s_manager.initialised = false;
}

// Only an exact size match is reused: a free 640x360 surface does not serve a request for 640x361.
// The surface stays reserved until ReleaseTempSurface gets its id. On failure the result is -1 and
// the pool is unchanged.
int32_t AcquireTempSurface(int32_t width, int32_t height) {
    for (auto& t : s_manager.pool) {
        if (t == nullptr || t->inUse || t->width != width || t->height != height || !SurfaceLives(t->surface)) continue;
        t->inUse = true;
        return t->surface;
    }
    const int32_t id = Surface_Create(width, height, -1, 6);
    if (id < 0) return -1;
    auto t = std::make_unique<TempSurface>();
    t->width = width;
    t->height = height;
    t->surface = id;
    t->inUse = true;
    s_manager.pool.push_back(std::move(t));
    return id;
}

void ReleaseTempSurface(int32_t id) {
    for (auto& t : s_manager.pool) {
        if (t == nullptr || t->surface != id) continue;
        if (!t->inUse) {
            MainLogConsole.Output("Effects manager: temporary surface %d released when not in use\n", id);
            // A repeated release leaves lastRelease alone, so it does not prolong the surface's
            // stay in the pool.
            continue;
        }
        t->inUse = false;
        t->lastRelease = s_manager.frame;
    }
}

int32_t FrameCounter() { return s_manager.frame; }
int32_t TempSurfaceCount() { return static_cast<int32_t>(s_manager.pool.size()); }

}  // namespace EffectsManager
