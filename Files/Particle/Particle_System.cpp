/*
 * Keeps the table of particle systems and ties each system to an element on a layer of the current
 * room. Creation first places an element, then takes a slot and links the two: the element holds
 * the system's index, the system the element's id. A depth change is only queued, and a later pass
 * swaps the element for one on an automatic layer of that depth. At room end the systems that are
 * not persistent go, while the others lose their element and are placed again at room start, by
 * saved layer name or by depth. The update and draw loops walk the same table by index and skip
 * empty slots.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Files/Base/RealToInt.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"

namespace {

// A null entry is a free slot. Records are held by pointer, so growing the table does not move a
// living system.
std::vector<std::unique_ptr<CParticleSystem>> s_systems;
// Raised before each use, so the first system gets 1 and the default 0 marks a record that was
// never allocated. Destroying all systems does not reset it, so a reused slot still shows a new
// number.
uint64_t s_lastSerial = 0;
// Indices of systems whose depth changed since the last pass, each at most once, in the order
// first queued.
std::vector<int32_t> s_pendingDepth;
// One entry per system slot, filled at room end with the name of the room layer that held a
// persistent system, so that the next room puts it on its layer of that name.
std::vector<std::string> s_savedLayerNames;
int32_t s_liveEmitters = 0;

void SetIdentity(Matrix44& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] = r == c ? 1.0f : 0.0f;
}

int32_t Truncate(float v) { return Real_ToIntSaturated<int32_t>(v); }

// Gives an element that never reached a layer back to its pool.
void DropUnplaced(CLayerParticleElement* e) {
    // A null layer is the sign that nothing took the element. One that stands on a layer is left
    // alone, so callers need not check first.
    if (e != nullptr && e->layer == nullptr) LayerPool_FreeElement(e);
}

// Puts a new element of the system on the current room's automatic layer of that depth; the
// element's id, -1 without a room.
int32_t PlaceAtDepth(int32_t index, int32_t depth) {
    CRoom* room = Run_Room;
    if (room == nullptr) return -1;
    CLayer* layer = Layer_CreateAtDepth(room, static_cast<float>(depth));
    CLayerParticleElement* e = LayerPool_AllocParticleElement();
    e->system = index;
    const int32_t id = Layer_AddElement(room, layer, e, true);
    if (id < 0) DropUnplaced(e);
    return id;
}

// Leaves elementId as it was: the caller must overwrite it or drop the record afterwards.
void RemoveElement(CParticleSystem& s) {
    if (Run_Room != nullptr && s.elementId >= 0) Layer_RemoveElementById(Run_Room, s.elementId, true);
}

}  // namespace

// Null both for an index outside the table and for an empty slot, which is how the operations
// below turn into nothing on a dead index.
CParticleSystem* ParticleSystem_Get(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= s_systems.size()) return nullptr;
    return s_systems[static_cast<size_t>(index)].get();
}

bool ParticleSystem_Exists(int32_t index) { return ParticleSystem_Get(index) != nullptr; }
int32_t ParticleSystem_TableSize() { return static_cast<int32_t>(s_systems.size()); }
int32_t ParticleSystem_LiveEmitterCount() { return s_liveEmitters; }

// The emitter code keeps the live emitter count through these.
void ParticleSystem_NoteEmitter(int32_t delta) { s_liveEmitters += delta; }

// The last index is the highest living one, -1 when there is none. With slots 0 and 2 in use and 1
// empty the result is 2, the last index 2 and the table size 3.
int32_t ParticleSystem_Stats(int32_t* lastIndex, int32_t* tableSize) {
    int32_t live = 0, last = -1;
    for (size_t i = 0; i < s_systems.size(); ++i)
        if (s_systems[i]) {
            ++live;
            last = static_cast<int32_t>(i);
        }
    if (lastIndex) *lastIndex = last;
    if (tableSize) *tableSize = ParticleSystem_TableSize();
    return live;
}

// For layer -1 an element comes back even without a room, then standing on no layer;
// ParticleSystem_Alloc gives such a one back to the pool. For a named layer, null means that the
// layer was not found or did not take the element, and creation then fails with -1.
CLayerParticleElement* ParticleSystem_PlaceElement(int32_t layerId) {
    CLayerParticleElement* e = nullptr;
    if (layerId == -1) {
        e = LayerPool_AllocParticleElement();
        if (CRoom* room = Run_Room) Layer_AddElement(room, Layer_CreateAtDepth(room, 0.0f), e, true);
        return e;
    }
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = room != nullptr ? Room_FindLayer(room, layerId) : nullptr;
    if (layer == nullptr) return nullptr;
    e = LayerPool_AllocParticleElement();
    if (room == Run_Room) {
        if (Layer_AddElement(room, layer, e, true) == -1) {
            DropUnplaced(e);
            return nullptr;
        }
    } else {
        // A system asked for on another room's layer is shown in this room at depth 0.
        Layer_AddElementAtDepth(0.0f, e);
    }
    return e;
}

int32_t ParticleSystem_Create(int32_t layerId, bool persistent) {
    CLayerParticleElement* e = ParticleSystem_PlaceElement(layerId);
    if (e == nullptr) return -1;
    return ParticleSystem_Alloc(layerId, persistent, e);
}

int32_t ParticleSystem_Alloc(int32_t layerId, bool persistent, CLayerParticleElement* element) {
    size_t slot = 0;
    while (slot < s_systems.size() && s_systems[slot]) ++slot;
    if (slot == s_systems.size()) s_systems.emplace_back();
    s_systems[slot] = std::make_unique<CParticleSystem>();
    const auto index = static_cast<int32_t>(slot);
    // The record is new, so what this adds is the identity matrix. Relocation is off because it
    // would place a second element beside the one passed in.
    ParticleSystem_Clear(index, false);
    CParticleSystem& s = *s_systems[slot];
    s.serial = ++s_lastSerial;
    s.notPersistent = !persistent;
    s.elementId = -1;
    if (element != nullptr) {
        element->system = index;
        s.elementId = element->id;
        // With layer -1 the depth stays 0, the depth of the automatic layer that PlaceElement
        // chose.
        if (layerId != -1 && element->layer != nullptr) s.depth = element->layer->depth;
        // An element that found no room stands nowhere; the system keeps no hold on it.
        DropUnplaced(element);
    }
    return index;
}

void ParticleSystem_ClearParticles(int32_t index) {
    CParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr) return;
    for (auto& e : s->emitters) {
        e->particles.Release();
        e->particleCount = 0;
        e->dead.clear();
        e->dead.shrink_to_fit();
    }
}

void ParticleSystem_FreeEmitters(int32_t index) {
    CParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr) return;
    // Destroyed emitters keep their slot with exists off, so only those still existing are taken
    // off the live count.
    for (auto& e : s->emitters)
        if (e->exists) --s_liveEmitters;
    s->emitters.clear();
}

// Puts every setting back to its default but keeps the element id, the persistence and the serial,
// so it remains the same system to whoever holds its index. The emitters must go through
// FreeEmitters before the record is overwritten, or the live count would stay too high.
void ParticleSystem_Clear(int32_t index, bool relocate) {
    CParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr) return;
    ParticleSystem_ClearParticles(index);
    ParticleSystem_FreeEmitters(index);
    const int32_t elementId = s->elementId;
    const bool notPersistent = s->notPersistent;
    const uint64_t serial = s->serial;
    *s = CParticleSystem();
    SetIdentity(s->worldMatrix);
    s->elementId = elementId;
    s->notPersistent = notPersistent;
    s->serial = serial;
    CRoom* room = Run_Room;
    if (!relocate || room == nullptr) return;
    CLayer* layer = nullptr;
    CLayerElement* e = s->elementId >= 0 ? Layer_FindElement(room, s->elementId, &layer) : nullptr;
    // The depth has just gone back to 0, so an element already on a layer of depth 0 can stay; any
    // other is replaced.
    if (e != nullptr && layer != nullptr && layer->depth == 0.0f) return;
    if (s->elementId >= 0) Layer_RemoveElementById(room, s->elementId, true);
    s->elementId = PlaceAtDepth(index, 0);
}

void ParticleSystem_ForgetEffectLayer(int32_t index) {
    if (Run_Room == nullptr) return;
    for (CLayer* l : Run_Room->layers)
        if (l->effectSystem == index) l->effectSystem = -1;
}

void ParticleSystem_Destroy(int32_t index) {
    CParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr) return;
    // Clear keeps the element id, which the removal on the next line still needs.
    ParticleSystem_Clear(index, false);
    RemoveElement(*s);
    ParticleSystem_ForgetEffectLayer(index);
    s_systems[static_cast<size_t>(index)].reset();
    // A queued depth change left behind would be applied to the next system that takes this slot.
    s_pendingDepth.erase(std::remove(s_pendingDepth.begin(), s_pendingDepth.end(), index), s_pendingDepth.end());
}

void ParticleSystem_DestroyAll() {
    for (int32_t i = 0; i < ParticleSystem_TableSize(); ++i) ParticleSystem_Destroy(i);
    s_systems.clear();
    s_systems.shrink_to_fit();
    s_pendingDepth.clear();
    s_savedLayerNames.clear();
    s_liveEmitters = 0;
}

// Looks in the current room only; -1 when there is no room, no element or no layer holding it.
int32_t ParticleSystem_GetLayer(int32_t index) {
    CParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr || Run_Room == nullptr || s->elementId < 0) return -1;
    CLayer* layer = nullptr;
    if (Layer_FindElement(Run_Room, s->elementId, &layer) == nullptr || layer == nullptr) return -1;
    return layer->id;
}

void ParticleSystem_SetLayer(int32_t index, int32_t layerId) {
    CParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr) return;
    RemoveElement(*s);
    // The -1 also serves as the mark for the last step: if no layer of the current room takes the
    // system, it is still -1 there and the system is placed by depth.
    s->elementId = -1;
    CRoom* target = Layer_GetTargetRoom();
    CLayer* layer = target != nullptr ? Room_FindLayer(target, layerId) : nullptr;
    if (layer != nullptr && target == Run_Room) {
        CLayerParticleElement* e = LayerPool_AllocParticleElement();
        e->system = index;
        s->elementId = Layer_AddElement(target, layer, e, true);
        if (s->elementId < 0) DropUnplaced(e);
        else s->depth = layer->depth;
    }
    // A layer that is not in the current room leaves the system shown at its depth rather than
    // nowhere.
    if (s->elementId == -1) s->elementId = PlaceAtDepth(index, Truncate(s->depth));
}

// Answers the position in the queue, an index already waiting keeping its place: queueing 4, 7 and
// 4 gives 0, 1 and 0. The depth itself is read from the system when the pass runs, so the last
// value set counts.
int32_t ParticleSystem_QueueDepth(int32_t index) {
    auto it = std::find(s_pendingDepth.begin(), s_pendingDepth.end(), index);
    if (it != s_pendingDepth.end()) return static_cast<int32_t>(it - s_pendingDepth.begin());
    // Each pass swaps the storage away, so the first change after it reserves anew.
    if (s_pendingDepth.capacity() == 0) s_pendingDepth.reserve(32);
    s_pendingDepth.push_back(index);
    return static_cast<int32_t>(s_pendingDepth.size()) - 1;
}

void ParticleSystem_SetDepth(int32_t index, float depth) {
    CParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr) return;
    s->depth = depth;
    ParticleSystem_QueueDepth(index);
}

// Takes the system off whatever layer it stood on, named ones included. The automatic layer gets a
// whole depth, while the system's own depth keeps its fraction.
void ParticleSystem_ApplyDepth(int32_t index) {
    CParticleSystem* s = ParticleSystem_Get(index);
    if (s == nullptr) return;
    RemoveElement(*s);
    s->elementId = PlaceAtDepth(index, Truncate(s->depth));
}

void ParticleSystem_ApplyPendingDepths() {
    if (s_pendingDepth.empty()) return;
    std::vector<int32_t> pending;
    // Swapped out first, so that an index queued while the loop runs goes to a fresh list for the
    // next pass instead of disturbing this one.
    pending.swap(s_pendingDepth);
    for (int32_t index : pending) ParticleSystem_ApplyDepth(index);
}

// Declares s in the calling function and returns from it when the index is dead, so it fits only
// functions returning void, once per scope.
#define WITH_SYSTEM(index)                         \
    CParticleSystem* s = ParticleSystem_Get(index); \
    if (s == nullptr) return

void ParticleSystem_SetDrawOrder(int32_t index, bool oldToNew) {
    WITH_SYSTEM(index);
    s->oldToNew = oldToNew;
}
void ParticleSystem_SetColour(int32_t index, int32_t colour, float alpha) {
    WITH_SYSTEM(index);
    s->colour = colour, s->alpha = alpha;
}
void ParticleSystem_SetPosition(int32_t index, float x, float y) {
    WITH_SYSTEM(index);
    s->x = x, s->y = y;
}
void ParticleSystem_SetAngle(int32_t index, float angle) {
    WITH_SYSTEM(index);
    s->angle = angle;
}
void ParticleSystem_SetAutomaticUpdate(int32_t index, bool on) {
    WITH_SYSTEM(index);
    s->automaticUpdate = on;
}
void ParticleSystem_SetAutomaticDraw(int32_t index, bool on) {
    WITH_SYSTEM(index);
    s->automaticDraw = on;
}
void ParticleSystem_SetGlobalSpace(int32_t index, bool on) {
    WITH_SYSTEM(index);
    s->globalSpace = on;
}
void ParticleSystem_SetMatrix(int32_t index, const float m[16]) {
    WITH_SYSTEM(index);
    std::memcpy(s->worldMatrix.m, m, sizeof s->worldMatrix.m);
}

void ParticleSystem_UpdateAll() {
    // Systems made while others update are updated in the same pass.
    for (int32_t i = 0; i < ParticleSystem_TableSize(); ++i) {
        const CParticleSystem* s = ParticleSystem_Get(i);
        if (s != nullptr && s->automaticUpdate) ParticleSystem_Update(i);
    }
}

// The result -1e9 means that no system draws automatically.
float ParticleSystem_MaxDepth() {
    float best = -1e9f;
    for (auto& s : s_systems)
        if (s && s->automaticDraw && s->depth > best) best = s->depth;
    return best;
}

// Strictly below the limit, so that repeated calls step down through the depths: with systems at
// 10, 10 and -5, MaxDepth gives 10, the next below 10 is -5, and below -5 comes -1e9, the end.
float ParticleSystem_NextDepthBelow(float limit) {
    float best = -1e9f;
    for (auto& s : s_systems)
        if (s && s->automaticDraw && s->depth < limit && s->depth > best) best = s->depth;
    return best;
}

// Systems that share the depth are drawn in slot order.
void ParticleSystem_DrawAtDepth(float depth) {
    for (int32_t i = 0; i < ParticleSystem_TableSize(); ++i) {
        const CParticleSystem* s = ParticleSystem_Get(i);
        if (s != nullptr && s->automaticDraw && std::fabs(s->depth - depth) < 0.01f) ParticleSystem_Draw(i, 0xFFFFFF, 1.0f);
    }
}

void ParticleSystem_DrawIfAutomatic(int32_t index) {
    const CParticleSystem* s = ParticleSystem_Get(index);
    if (s != nullptr && s->automaticDraw) ParticleSystem_Draw(index, 0xFFFFFF, 1.0f);
}

// Must run while the old room is still the current one, since the elements are looked up there by
// id.
void ParticleSystem_RoomEnd() {
    s_savedLayerNames.assign(s_systems.size(), std::string());
    CRoom* room = Run_Room;
    for (int32_t i = 0; i < ParticleSystem_TableSize(); ++i) {
        CParticleSystem* s = ParticleSystem_Get(i);
        if (s == nullptr) continue;
        CLayer* layer = nullptr;
        CLayerElement* e = room != nullptr && s->elementId >= 0 ? Layer_FindElement(room, s->elementId, &layer) : nullptr;
        if (s->notPersistent) {
            // The room's own layer keeps its element (naming no system); an automatic layer goes.
            if (e != nullptr && layer != nullptr && !layer->automatic) {
                static_cast<CLayerParticleElement*>(e)->system = -1;
                // Cleared before the destruction, which would otherwise remove the element from
                // the room's layer.
                s->elementId = -1;
            }
            ParticleSystem_Destroy(i);
            continue;
        }
        if (e != nullptr && layer != nullptr) {
            if (!layer->automatic) s_savedLayerNames[static_cast<size_t>(i)] = layer->name;
            Layer_RemoveElementById(room, s->elementId, true);
        }
        // Marks the system for RoomStart, which places only those with -1. One from an automatic
        // layer has an empty saved name and returns by its depth.
        s->elementId = -1;
    }
}

void ParticleSystem_RoomStart() {
    // Systems made since the room end have no entry yet; they get an empty name.
    if (s_savedLayerNames.size() < s_systems.size()) s_savedLayerNames.resize(s_systems.size());
    CRoom* room = Run_Room;
    for (int32_t i = 0; room != nullptr && i < ParticleSystem_TableSize(); ++i) {
        CParticleSystem* s = ParticleSystem_Get(i);
        if (s == nullptr || s->elementId != -1) continue;
        const std::string& name = s_savedLayerNames[static_cast<size_t>(i)];
        if (!name.empty()) {
            CLayer* layer = Room_FindLayerByName(room, name.c_str());
            // A new room without a layer of that name gets one, at the system's depth.
            if (layer == nullptr) layer = Layer_Create(room, s->depth, name.c_str(), false);
            CLayerParticleElement* e = LayerPool_AllocParticleElement();
            e->system = i;
            s->elementId = Layer_AddElement(room, layer, e, true);
            if (s->elementId < 0) DropUnplaced(e);
        }
        if (s->elementId == -1) s->elementId = PlaceAtDepth(i, Truncate(s->depth));
    }
    s_savedLayerNames.clear();
}

// The types are made again last, because destroying all types would take the new ones too.
void Particle_DestroyAll() {
    ParticleType_DestroyAll();
    ParticleSystem_DestroyAll();
    // A restart plays the same game file again: its emitter assets keep working.
    ParticleAsset_RemakeTypes();
}

void Particle_Shutdown() {
    for (int32_t i = 0; i < ParticleSystem_TableSize(); ++i) {
        ParticleSystem_ClearParticles(i);
        ParticleSystem_FreeEmitters(i);
    }
    // The assets go before Particle_DestroyAll, whose last step would otherwise make their types
    // again.
    ParticleAsset_FreeAll();
    Particle_DestroyAll();
    Particle_FreeTextures();
}

void Particle_InstallLayerService() {
    LayerParticleService service;
    // A room's own particle element gets a system that goes with the room.
    service.instantiate = [](CRoom*, CLayer* layer, CLayerParticleElement* e) {
        ParticleSystemAsset_Instantiate(e->asset, layer != nullptr ? layer->id : -1, false, e);
    };
    service.draw = ParticleElement_Draw;
    service.applyPendingDepths = ParticleSystem_ApplyPendingDepths;
    Layer_SetParticleService(service);
}
