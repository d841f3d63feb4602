/*
 * Keeps a room's layers, the elements on them, and the tie between an instance and its element.
 * Layers form a list sorted by rising depth, mirrored by a map from id to layer; elements sit in
 * their layer's list and in the room's element map. An instance is tied both ways: the element
 * points to it, and it carries a layer id and INSTANCE_FLAG_ON_LAYER. New elements are numbered,
 * linked, then given their run-time part, and removal undoes this before the element is freed.
 * Destroying instances runs game code, so pointers held across it may be stale.
 */
#include "Files/Room/Room_Layers.h"
#include "Files/Base/RealToInt.h"
#include "Files/Room/Room_LayerDraw.h"

#include <algorithm>
#include <cmath>
#include <strings.h>

#include "Files/Base/Console.h"
#include "Files/Object/Instance_Commands.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Main.h"

uint32_t Tile_GlobalMask = kTileDefaultMask;
// -1 stands for the running room; see Layer_GetTargetRoom.
int32_t Layer_TargetRoom = -1;
bool Layer_DepthForced = false;
float Layer_ForcedDepth = 0.0f;

namespace {
int32_t g_LastLayerId = 0;
int32_t g_HighestLoadedLayerId = 0;
// Layer_ResetIds leaves this counter alone, so element ids go on rising. The first one is 0, which
// keeps -1 free to mean "no element".
int32_t g_ElementIdCounter = 0;
}  // namespace


int32_t Layer_NewLayerId() {
    // Starts above both the last id given out and the highest id loaded: with 3 given out and 10
    // loaded, the next ids are 11 and 12.
    g_LastLayerId = std::max(g_LastLayerId, g_HighestLoadedLayerId) + 1;
    return g_LastLayerId;
}

int32_t Layer_NewElementId() { return g_ElementIdCounter++; }

void Layer_NoteLoadedId(int32_t id) { g_HighestLoadedLayerId = std::max(g_HighestLoadedLayerId, id); }

// Loaded ids have to be noted after this call, since it forgets the ones noted before.
void Layer_ResetIds() {
    g_LastLayerId = 0;
    g_HighestLoadedLayerId = 0;
    Tile_GlobalMask = kTileDefaultMask;
    Layer_TargetRoom = -1;
}

// Changes the value only; Layer_DepthForced decides separately whether it is in force. A depth of
// 20000 is kept as 16000.
void Layer_SetForcedDepth(float depth) { Layer_ForcedDepth = std::clamp(depth, -16000.0f, 16000.0f); }

// Looks for the target in a fixed order: the live room if it is persistent, then the room's
// definition, then the running room. An index outside the live table skips straight to the
// definition.
CRoom* Layer_GetTargetRoom() {
    RoomTables& rooms = Room_Tables();
    const int32_t t = Layer_TargetRoom;
    if (t == -1) return Run_Room;
    if (t >= 0 && static_cast<size_t>(t) < rooms.live.size()) {
        CRoom* live = rooms.live[t];
        if (live != nullptr && live->persistent != 0) return live;
    }
    if (CRoom* definition = Room_Data(t)) return definition;
    return Run_Room;
}


CLayer::~CLayer() {
    // The layer owns its effect.
    delete effect;
    Clear();
}

// Counted by walking the whole sequence, so the cost grows with the layer; keep the result rather
// than asking in a loop.
size_t LayerInstances::size() const {
    size_t n = 0;
    for (auto it = begin(); it != end(); ++it) ++n;
    return n;
}

// --- Layers ---

CLayer* Room_FindLayer(CRoom* room, int32_t layerId) {
    if (room == nullptr) return nullptr;
    // The map hands back a pointer to its stored pointer, null when the id is unknown.
    CLayer* const* l = room->layerMap.FindValue(layerId);
    return l != nullptr ? *l : nullptr;
}

CLayer* Layer_FindById(CRoom* room, int32_t layerId) { return Room_FindLayer(room, layerId); }

int32_t Layer_GetDepthById(CRoom* room, int32_t layerId) {
    const CLayer* l = Room_FindLayer(room, layerId);
    // A missing layer and a layer at depth -1 give the same answer, so this cannot serve to test
    // whether a layer exists.
    return l != nullptr ? Real_ToIntSaturated<int32_t>(l->depth) : -1;
}

// Case is ignored, and of several layers with the same text the one of least depth wins. Unnamed
// layers are never matched.
CLayer* Room_FindLayerByName(CRoom* room, const char* text) {
    if (room == nullptr || text == nullptr || *text == '\0') return nullptr;
    for (CLayer* l : room->layers)
        if (!l->name.empty() && strcasecmp(l->name.c_str(), text) == 0) return l;
    return nullptr;
}

CLayer* Layer_FindByName(CRoom* room, const char* text) { return Room_FindLayerByName(room, text); }

int32_t Room_GetLayerCount(CRoom* room) { return room != nullptr ? room->layers.count : 0; }

CLayer* Layer_GetByIndex(CRoom* room, int32_t n) {
    if (room == nullptr || n < 0) return nullptr;
    // Counts n down to 0 along the list: n = 2 skips two layers and returns the third. An n past
    // the end gives null.
    for (CLayer* l : room->layers)
        if (n-- == 0) return l;
    return nullptr;
}

void Room_InsertLayer(CRoom* room, CLayer* layer) {
    if (room == nullptr || layer == nullptr) return;
    // Behind every layer of smaller or equal depth.
    CLayer* before = room->layers.first;
    while (before != nullptr && before->depth <= layer->depth) before = before->next;
    room->layers.InsertBefore(before, layer);
    room->layerMap.Insert(layer->id, layer);
}

CLayer* Layer_Create(CRoom* room, float depth, const char* layerName, bool automatic) {
    if (room == nullptr) return nullptr;
    CLayer* layer = LayerPool_AllocLayer();
    // The id must be set before Room_InsertLayer, which files the layer under it.
    layer->id = Layer_NewLayerId();
    layer->depth = depth;
    // An automatic layer may be shared by depth, merged into another by Layer_SetDepth, and
    // destroyed once it is empty.
    layer->automatic = automatic;
    if (layerName != nullptr) layer->name = layerName;
    Room_InsertLayer(room, layer);
    return layer;
}

CLayer* Layer_FindAtDepth(CRoom* room, float depth, bool automaticOnly) {
    if (room == nullptr) return nullptr;
    for (CLayer* l : room->layers) {
        // The list is sorted, so no later layer can match. The match itself is exact: 99.5 does
        // not find a layer at 100.
        if (l->depth > depth) break;
        if (l->depth == depth && (!automaticOnly || l->automatic)) return l;
    }
    return nullptr;
}

CLayer* Layer_CreateAtDepth(CRoom* room, float depth) {
    if (room == nullptr) return nullptr;
    // Only automatic layers are shared; a layer at this depth that is not automatic is passed over
    // and a new one is made beside it.
    if (CLayer* l = Layer_FindAtDepth(room, depth, true)) return l;
    return Layer_Create(room, depth, nullptr, true);
}

void Layer_Destroy(CRoom* room, CLayer* layer) {
    // The map test turns away a layer that is not this room's. The destroying mark stops a second
    // pass when a Destroy event asks for the same layer again.
    if (room == nullptr || layer == nullptr || Room_FindLayer(room, layer->id) != layer || layer->destroying) return;
    layer->destroying = true;
    // Destroy events run game code, which may remove other elements of this layer: the first
    // element is read afresh each time.
    while (layer->first != nullptr) Layer_RemoveElement(room, layer, layer->first, true);
    // Until here the layer could still be found by its id, also by the game code run above. The
    // map entry goes while the id can still be read.
    room->layers.Unlink(layer);
    room->layerMap.Delete(layer->id);
    LayerPool_FreeLayer(layer);
}

void Layer_DestroyById(CRoom* room, int32_t layerId) { Layer_Destroy(room, Room_FindLayer(room, layerId)); }

namespace {

bool IsInstanceElement(const CLayerElement* e) { return e->kind == kLayerElement_Instance; }
// The kind is tested before the cast. Null means another kind of element, or an instance element
// that is not bound yet.
CInstance* BoundInstance(const CLayerElement* e) {
    return IsInstanceElement(e) ? static_cast<const CLayerInstanceElement*>(e)->instance : nullptr;
}
// These are two separate bits and the callers are not interchangeable: merging and the linking of
// a new element go by the inactive list, repositioning and the placing of other elements by the
// deactivated bit.
bool Inactive(const CInstance* i) { return (i->instanceFlags & INSTANCE_FLAG_IN_INACTIVE_LIST) != 0; }
bool Deactivated(const CInstance* i) { return (i->instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0; }

// The last element of the leading run of live instances, null when the run is empty.
CLayerElement* LastLiveInstance(const CLayer* layer) {
    CLayerElement* found = nullptr;
    // The walk does not stop at elements of other kinds: for live A, sprite S, live B the answer
    // is B, and S counts as part of the run.
    for (CLayerElement* e = layer->first; e != nullptr; e = e->next)
        if (CInstance* i = BoundInstance(e); i != nullptr && !Inactive(i)) found = e;
    return found;
}
CLayerElement* FirstInactiveInstance(const CLayer* layer, CLayerElement* from) {
    for (CLayerElement* e = from; e != nullptr; e = e->next)
        if (CInstance* i = BoundInstance(e); i != nullptr && Inactive(i)) return e;
    return nullptr;
}
// Counts both ends, so f == l gives 1; a null f gives 0.
int32_t RunLength(const CLayerElement* f, const CLayerElement* l) {
    int32_t n = 0;
    for (const CLayerElement* e = f; e != nullptr; e = e->next) {
        ++n;
        if (e == l) break;
    }
    return n;
}

// Pours an automatic layer's elements into another and lets it go. Live instances stay in front,
// instances of the inactive list at the back.
void MergeInto(CRoom* room, CLayer* from, CLayer* into) {
    // Both sides of the tie are turned to the new layer first. The room's element maps need no
    // change, as ids and element addresses stay the same.
    for (CLayerElement* e = from->first; e != nullptr; e = e->next) {
        e->layer = into;
        if (CInstance* i = BoundInstance(e)) i->layerId = into->id;
    }
    // Cuts the list into three chains: up to the last live instance, the middle, and from the
    // first inactive instance to the end. For A (live), S (sprite), D (inactive) these are A, S
    // and D.
    CLayerElement* leadEnd = LastLiveInstance(from);
    CLayerElement* tailStart = FirstInactiveInstance(from, leadEnd != nullptr ? leadEnd->next : from->first);
    CLayerElement* midStart = leadEnd != nullptr ? leadEnd->next : from->first;
    CLayerElement* midEnd = tailStart != nullptr ? tailStart->prev : from->last;
    // Nothing lies between the two outer chains, or both starts are null: there is no middle to
    // move.
    if (midStart == tailStart) midStart = midEnd = nullptr;
    // The three anchors are taken before anything is inserted, so they name elements that were in
    // the target already. Merging A, S, D into P (live), T, Q (inactive) gives A, P, S, T, D, Q.
    CLayerElement* intoLive = LastLiveInstance(into);
    CLayerElement* intoInactive = FirstInactiveInstance(into, into->first);
    CLayerElement* intoFirst = into->first;
    if (leadEnd != nullptr) into->PrependChain(from->first, leadEnd, RunLength(from->first, leadEnd));
    if (midStart != nullptr) {
        const int32_t n = RunLength(midStart, midEnd);
        // With no live instance in the target, the middle still lands behind the chain just
        // prepended, because intoFirst is the target's former first element.
        if (intoLive != nullptr) into->InsertChainAfter(intoLive, midStart, midEnd, n);
        else into->InsertChainBefore(intoFirst, midStart, midEnd, n);
    }
    if (tailStart != nullptr) into->InsertChainBefore(intoInactive, tailStart, from->last, RunLength(tailStart, from->last));
    // The elements belong to the other layer now, so the emptied one must go back to the pool
    // without them.
    from->first = from->last = nullptr;
    from->count = 0;
    room->layers.Unlink(from);
    room->layerMap.Delete(from->id);
    LayerPool_FreeLayer(from);
}

// A null after means the front of the list.
void MoveLayer(CRoom* room, CLayer* layer, CLayer* after) {
    room->layers.Unlink(layer);
    room->layers.InsertAfter(after, layer);
}

}  // namespace

// When merge is set and the layer is automatic, it may be poured into another automatic layer of
// the new depth and freed. The caller must not use the layer pointer after such a call.
void Layer_SetDepth(CRoom* room, CLayer* layer, float depth, bool merge) {
    if (room == nullptr || layer == nullptr || depth == layer->depth) return;
    const bool forward = depth < layer->depth;
    // Written before the walk; the list is out of order until the layer is moved, and only the
    // neighbours' depths are compared meanwhile.
    layer->depth = depth;
    const bool canMerge = merge && layer->automatic;
    if (forward) {
        // Walks towards smaller depths and stops at the first one strictly below the new depth.
        // The layer thus lands in front of others of equal depth: with 0, 50, 50, 100, setting the
        // last to 50 puts it right after the 0.
        for (CLayer* p = layer->prev; p != nullptr; p = p->prev) {
            if (canMerge && p->depth == depth && p->automatic) return MergeInto(room, layer, p);
            if (p->depth < depth) {
                if (layer->prev != p) MoveLayer(room, layer, p);
                return;
            }
        }
        // No layer has a smaller depth, so it belongs at the front.
        if (room->layers.first != layer) MoveLayer(room, layer, nullptr);
    } else {
        for (CLayer* n = layer->next; n != nullptr; n = n->next) {
            if (canMerge && n->depth == depth && n->automatic) return MergeInto(room, layer, n);
            if (n->depth > depth) {
                // Going back, the layer lands behind others of equal depth. As n is not its direct
                // neighbour, n->prev is some other layer and can serve as the anchor.
                if (layer->next != n) MoveLayer(room, layer, n->prev);
                return;
            }
        }
        if (room->layers.last != layer) MoveLayer(room, layer, room->layers.last);
    }
}

// --- Elements ---

void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* e, bool atEnd) {
    if (room == nullptr || layer == nullptr || e == nullptr) return;
    if (atEnd) {
        layer->PushBack(e);
    } else if (IsInstanceElement(e)) {
        layer->PushFront(e);
    } else {
        // After the leading run of instance elements whose instances are not deactivated.
        CLayerElement* after = nullptr;
        // An instance element without a bound instance counts as part of the run. If the first
        // element already ends the run, after stays null and the new element goes to the front.
        for (CLayerElement* r = layer->first; r != nullptr && IsInstanceElement(r); r = r->next) {
            const CInstance* i = BoundInstance(r);
            if (i != nullptr && Deactivated(i)) break;
            after = r;
        }
        layer->InsertAfter(after, e);
    }
    e->layer = layer;
    // The element needs its id by now. The instance map is filled just for elements that name an
    // instance, so that one can be found by the instance's id before it is bound.
    room->elementMap.Insert(e->id, e);
    if (IsInstanceElement(e)) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        if (ie->instanceId >= 0) room->instanceElementMap.Insert(ie->instanceId, ie);
    }
}

int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool createRuntime) {
    if (room == nullptr || layer == nullptr || element == nullptr) return -1;
    // Numbered before linking, because the element map is keyed by this id.
    element->id = Layer_NewElementId();
    Layer_LinkElement(room, layer, element, false);
    if (createRuntime) LayerElement_CreateRuntime(room, layer, element);
    return element->id;
}

int32_t Layer_AddElementAtDepth(float depth, CLayerElement* element) {
    // Works on the running room, whatever Layer_TargetRoom says.
    CRoom* room = Run_Room;
    if (room == nullptr || element == nullptr) return -1;
    return Layer_AddElement(room, Layer_CreateAtDepth(room, depth), element, true);
}

void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* target) {
    if (room == nullptr || element == nullptr || target == nullptr || element->layer == target) return;
    if (element->layer != nullptr) element->layer->Unlink(element);
    CInstance* i = BoundInstance(element);
    if (i != nullptr) {
        // Set before the reposition step below, which gives up unless the flag is on and the layer
        // id can be found.
        i->layerId = target->id;
        i->instanceFlags |= INSTANCE_FLAG_ON_LAYER;
    }
    Layer_LinkElement(room, target, element, false);
    // Linking put the element at the front; this sends it to the back if its instance is
    // deactivated.
    if (i != nullptr) Layer_RepositionInstanceElement(room, i);
}

void Layer_MoveDeactivatedToEnd(CLayer* layer) {
    if (layer == nullptr) return;
    CLayerElement* end = layer->last;
    // Goes from back to front and saves prev before relinking, so elements pushed to the back are
    // not met again. D1, A, D2, B becomes A, B, D2, D1: the deactivated ones end up in reverse
    // order.
    for (CLayerElement* e = layer->last; e != nullptr;) {
        CLayerElement* prev = e->prev;
        if (const CInstance* i = BoundInstance(e); i != nullptr && Deactivated(i) && e != end) {
            layer->Unlink(e);
            layer->PushBack(e);
        }
        e = prev;
    }
}

namespace {

// Forgets the element in the room's element map when the map holds it under its id.
void ForgetElement(CRoom* room, CLayerElement* e) {
    if (CLayerElement* const* v = room->elementMap.FindValue(e->id); v != nullptr && *v == e)
        room->elementMap.Delete(e->id);
    // Layer_FindElement would otherwise hand out the freed element from the cache.
    if (room->cachedElement == e) room->cachedElement = nullptr;
}

void ForgetInstanceElement(CRoom* room, CLayerInstanceElement* e) {
    // The entry may already name a newer element for the same instance, and that one must stay.
    if (CLayerInstanceElement* const* v = room->instanceElementMap.FindValue(e->instanceId); v != nullptr && *v == e)
        room->instanceElementMap.Delete(e->instanceId);
}

// The bound instance when it is still the live instance of its id: the binding never outlives
// the instance, but an id is the safer way to reach it.
CInstance* LiveInstance(const CLayerInstanceElement* e) {
    if (e->instance == nullptr || e->instanceId < 0) return nullptr;
    CInstance* i = Instance_Find(e->instanceId);
    return i == e->instance ? i : nullptr;
}

// The element is out of every list before its instance's Destroy event runs game code, so that
// code can neither find it nor remove it a second time.
void ReleaseInstanceElement(CLayerInstanceElement* e, bool destroyInstances) {
    if (CInstance* i = LiveInstance(e)) {
        i->instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
        i->layerId = -1;
    }
    // Copied out because the element is gone after LayerPool_FreeElement.
    const int32_t instanceId = e->instanceId;
    if (e->layer != nullptr) e->layer->Unlink(e);
    LayerPool_FreeElement(e);
    if (!destroyInstances || instanceId == -14) return;
    CInstance* i = Instance_Find(instanceId);
    // Looked up afresh by id; instances already removed or deactivated get no destroy command.
    if (i != nullptr && (i->instanceFlags & (INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_DEACTIVATED)) == 0)
        Command_InstanceDestroy(i);
}

}  // namespace

void Layer_RemoveElement(CRoom* room, CLayer* /*layer*/, CLayerElement* element, bool destroyInstances) {
    if (room == nullptr || element == nullptr) return;
    // The maps and the run-time part are dealt with first, as both need the element's id and
    // bindings, which are lost once it is freed.
    ForgetElement(room, element);
    LayerElement_ReleaseRuntime(room, element);
    if (IsInstanceElement(element)) {
        auto* ie = static_cast<CLayerInstanceElement*>(element);
        ForgetInstanceElement(room, ie);
        return ReleaseInstanceElement(ie, destroyInstances);
    }
    // The element's own layer is the one whose list holds it, whatever the caller named.
    if (element->layer != nullptr) element->layer->Unlink(element);
    LayerPool_FreeElement(element);
}

// This form leaves the instance alive and only takes it off its layer.
void Layer_RemoveElement(CRoom* room, CLayerElement* element) {
    if (element != nullptr) Layer_RemoveElement(room, element->layer, element, false);
}

CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** layer) {
    if (layer != nullptr) *layer = nullptr;
    if (room == nullptr) return nullptr;
    // Repeated lookups of one element skip the map. A failed lookup leaves the cache as it was.
    CLayerElement* e = room->cachedElement;
    if (e == nullptr || e->id != elementId) {
        CLayerElement* const* v = room->elementMap.FindValue(elementId);
        if (v == nullptr) return nullptr;
        e = *v;
        room->cachedElement = e;
    }
    if (layer != nullptr) *layer = e->layer;
    return e;
}

bool Layer_RemoveElementById(CRoom* room, int32_t elementId, bool destroyEmptyAutomatic, bool destroyInstances) {
    CLayer* layer = nullptr;
    CLayerElement* e = Layer_FindElement(room, elementId, &layer);
    if (e == nullptr) return false;
    // Game code run by a Destroy event may take the layer away: it is found again by its id.
    const int32_t layerId = layer != nullptr ? layer->id : -1;
    Layer_RemoveElement(room, layer, e, destroyInstances);
    layer = Room_FindLayer(room, layerId);
    // An id of -1 or a layer removed meanwhile gives null here and ends the matter. Only automatic
    // layers go when they become empty.
    if (destroyEmptyAutomatic && layer != nullptr && layer->automatic && layer->count == 0) Layer_Destroy(room, layer);
    return true;
}

CLayerElement* Layer_FindElementInLayer(CLayer* layer, int32_t elementId) {
    if (layer == nullptr) return nullptr;
    for (CLayerElement* e = layer->first; e != nullptr; e = e->next)
        if (e->id == elementId) return e;
    return nullptr;
}

CLayerElement* Layer_FindElementByNameInLayer(CLayer* layer, const char* text) {
    if (layer == nullptr || text == nullptr) return nullptr;
    for (CLayerElement* e = layer->first; e != nullptr; e = e->next)
        if (e->name != nullptr && strcasecmp(e->name, text) == 0) return e;
    return nullptr;
}

// Layers are searched by rising depth and each from its front, so the first match in that order
// wins.
CLayerElement* Layer_FindElementByName(CRoom* room, const char* text, CLayer** layer) {
    if (layer != nullptr) *layer = nullptr;
    if (room == nullptr) return nullptr;
    for (CLayer* l : room->layers)
        if (CLayerElement* e = Layer_FindElementByNameInLayer(l, text)) {
            if (layer != nullptr) *layer = l;
            return e;
        }
    return nullptr;
}

CLayerTilemapElement* Layer_FindLastTilemap(CLayer* layer) {
    if (layer == nullptr) return nullptr;
    // Searched from the back: of several tilemaps, the one nearest the end of the list is
    // returned.
    for (CLayerElement* e = layer->last; e != nullptr; e = e->prev)
        if (e->kind == kLayerElement_Tilemap) return static_cast<CLayerTilemapElement*>(e);
    return nullptr;
}

// --- Run-time parts ---

namespace {

// An instance that some other element of the room holds already leaves that element, which goes.
void TakeOverInstance(CRoom* room, CLayerInstanceElement* e, CInstance* i) {
    // Finds the old holder through the instance's present layer id, so this has to run before the
    // caller writes the new one.
    if ((i->instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0 && i->layerId != -1) {
        if (CLayer* other = Room_FindLayer(room, i->layerId)) {
            for (CLayerElement* o = other->first; o != nullptr; o = o->next) {
                if (o == e || BoundInstance(o) != i) continue;
                ForgetElement(room, o);
                other->Unlink(o);
                LayerPool_FreeElement(o);
                // The freed element's next pointer can no longer be followed, so the walk ends
                // here.
                break;
            }
        }
    }
    room->instanceElementMap.Insert(i->id, e);
}

// Copies the tile records into pooled blocks of kTileBlockSize. The records themselves stay, so
// the blocks can be built again after a release.
void OldTileList_BuildBlocks(CLayerOldTilemapElement* e) {
    e->tileCount = static_cast<int32_t>(e->tiles.size());
    TileBlock* block = nullptr;
    for (int32_t k = 0; k < e->tileCount; ++k) {
        // A new block starts at every multiple of the block size, so an empty list takes none and
        // the last block may be partly filled; used counts its filled slots.
        if (k % kTileBlockSize == 0) {
            block = LayerPool_AllocTileBlock();
            e->blocks.PushBack(block);
        }
        const OldTile& t = e->tiles[static_cast<size_t>(k)];
        RuntimeTile& r = block->tiles[k % kTileBlockSize];
        r.x = static_cast<float>(t.x);
        r.y = static_cast<float>(t.y);
        r.index = t.index;
        r.sourceLeft = t.sourceLeft;
        r.sourceTop = t.sourceTop;
        r.width = t.width;
        r.height = t.height;
        r.depth = static_cast<float>(t.depth);
        r.id = t.id;
        r.xscale = t.xscale;
        r.yscale = t.yscale;
        // The low 24 bits are the blend colour and the top 8 the alpha: 0x80 up there becomes 128
        // / 255, about 0.5.
        r.blend = t.colour & 0xFFFFFFu;
        r.alpha = static_cast<float>(t.colour >> 24) / 255.0f;
        r.visible = true;
        ++block->used;
    }
}

}  // namespace

namespace {
LayerParticleService s_particleService;
}  // namespace

// The service is copied, so the caller's struct need not outlive the call. A null instantiate
// entry is skipped when an element is built.
void Layer_SetParticleService(const LayerParticleService& service) { s_particleService = service; }
const LayerParticleService& Layer_ParticleService() { return s_particleService; }

void LayerElement_CreateRuntime(CRoom* room, CLayer* layer, CLayerElement* e) {
    // The built mark makes a second call harmless: without it old tiles would get their blocks
    // twice.
    if (room == nullptr || layer == nullptr || e == nullptr || e->runtimeBuilt) return;
    switch (e->kind) {
        case kLayerElement_Instance: {
            auto* ie = static_cast<CLayerInstanceElement*>(e);
            CInstance* i = ie->instanceId >= 0 ? Instance_Find(ie->instanceId) : nullptr;
            // Left unmarked, so a later call can still bind the element once its instance exists.
            if (i == nullptr) return;
            TakeOverInstance(room, ie, i);
            ie->instance = i;
            i->instanceFlags |= INSTANCE_FLAG_ON_LAYER;
            i->layerId = layer->id;
            // An instance stands at its layer's depth, as one placed on a layer by any other way.
            i->depth = layer->depth;
            break;
        }
        case kLayerElement_OldTiles: OldTileList_BuildBlocks(static_cast<CLayerOldTilemapElement*>(e)); break;
        case kLayerElement_Particle: {
            auto* pe = static_cast<CLayerParticleElement*>(e);
            // Marked built first: the system made here places nothing on this element again.
            e->runtimeBuilt = true;
            // Only an element that names an asset and has no system yet gets one.
            if (pe->asset >= 0 && pe->system == -1 && Layer_ParticleService().instantiate != nullptr)
                Layer_ParticleService().instantiate(room, layer, pe);
            return;
        }
        // These kinds have nothing to build here and are just marked.
        case kLayerElement_Background:
        case kLayerElement_Sprite:
        case kLayerElement_Tilemap:
        case kLayerElement_Tile: break;
        case kLayerElement_Sequence:
            if (Layer_SequenceHandlers().create != nullptr) Layer_SequenceHandlers().create(static_cast<CLayerSequenceElement*>(e));
            break;
        default: return;
    }
    e->runtimeBuilt = true;
}

void LayerElement_ReleaseRuntime(CRoom* room, CLayerElement* e) {
    if (room == nullptr || e == nullptr || !e->runtimeBuilt) return;
    if (e->kind == kLayerElement_Sequence && Layer_SequenceHandlers().release != nullptr)
        Layer_SequenceHandlers().release(static_cast<CLayerSequenceElement*>(e));
    if (e->kind == kLayerElement_Instance) {
        auto* ie = static_cast<CLayerInstanceElement*>(e);
        // The instance is touched only if its id still leads to it; the element's pointer is
        // cleared either way.
        if (CInstance* i = LiveInstance(ie)) {
            i->instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
            i->layerId = -1;
        }
        ie->instance = nullptr;
    } else if (e->kind == kLayerElement_OldTiles) {
        TileBlockList& blocks = static_cast<CLayerOldTilemapElement*>(e)->blocks;
        // Each block is unlinked before it is freed, which also moves first on until the list is
        // empty.
        while (TileBlock* b = blocks.first) {
            blocks.Unlink(b);
            LayerPool_FreeTileBlock(b);
        }
    }
    // Allows LayerElement_CreateRuntime to build the element again.
    e->runtimeBuilt = false;
}

// --- Instances on layers ---

namespace {
CLayerInstanceElement* InstanceElementOf(CRoom* room, int32_t instanceId) {
    CLayerInstanceElement* const* v = room->instanceElementMap.FindValue(instanceId);
    return v != nullptr ? *v : nullptr;
}
}  // namespace

// An instance that is on a layer already is turned away; it has to be taken off first.
void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* i) {
    if (room == nullptr || layer == nullptr || i == nullptr || (i->instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0)
        return;
    // Three cases follow: no element yet, so one is made; an unbound element waiting for this
    // instance, which is reused; or a bound one, which is reported and left alone.
    CLayerInstanceElement* e = InstanceElementOf(room, i->id);
    const bool reused = e != nullptr;
    if (reused && e->instance != nullptr) {
        MainLogConsole.Output("Attempting to add instance %d multiple times to a layer\n", i->id);
        return;
    }
    if (!reused) {
        e = LayerPool_AllocInstanceElement();
        e->id = Layer_NewElementId();
        e->instanceId = i->id;
    }
    e->instance = i;
    i->instanceFlags |= INSTANCE_FLAG_ON_LAYER;
    i->layerId = layer->id;
    i->depth = layer->depth;
    // The binding was made here by hand. The mark keeps LayerElement_CreateRuntime from doing it
    // again and lets LayerElement_ReleaseRuntime undo it.
    e->runtimeBuilt = true;
    if (!reused) {
        // An instance of the inactive list starts at the back, another at the front.
        Layer_LinkElement(room, layer, e, Inactive(i));
    } else if (e->layer != layer) {
        // An unbound element standing in another layer moves with its instance.
        Layer_MoveElement(room, e, layer);
    } else if (Deactivated(i)) {
        Layer_RepositionInstanceElement(room, i);
    }
}

void Layer_RemoveInstance(CRoom* room, CLayer* layer, CInstance* i) {
    if (room == nullptr || layer == nullptr || i == nullptr || (i->instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0)
        return;
    CLayerInstanceElement* e = InstanceElementOf(room, i->id);
    if (e == nullptr || e->layer == nullptr) return;
    if (e->layer != layer) {
        MainLogConsole.Output("Layer system integrity compromised, instance %d not on layer %d\n", i->id, layer->id);
        return;
    }
    // Both maps are cleaned while the element's ids can still be read.
    ForgetElement(room, e);
    ForgetInstanceElement(room, e);
    layer->Unlink(e);
    LayerPool_FreeElement(e);
    i->instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
    i->layerId = -1;
    // An automatic layer that held just this instance is freed here, so callers must not use the
    // layer afterwards.
    if (layer->automatic && layer->count == 0) Layer_Destroy(room, layer);
}

void Layer_AddInstance(CLayer* layer, CInstance* i) { Layer_AddInstance(Run_Room, layer, i); }
void Layer_RemoveInstance(CLayer* layer, CInstance* i) { Layer_RemoveInstance(Run_Room, layer, i); }

void Layer_RemoveInstanceById(CRoom* room, CLayer* layer, int32_t instanceId) {
    if (room == nullptr || instanceId == -1) return;
    CLayerInstanceElement* e = InstanceElementOf(room, instanceId);
    if (e == nullptr) return;
    // The bound pointer is preferred; an unbound element falls back on the id.
    // Layer_RemoveInstance copes with a null result.
    CInstance* i = e->instance != nullptr ? e->instance : Instance_Find(instanceId);
    Layer_RemoveInstance(room, layer, i);
}

void Layer_RemoveInstanceFromRoom(CRoom* room, CInstance* i) {
    if (i == nullptr || (i->instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0) return;
    // Taken off the layer that really holds its element: an instance that leaves the room must
    // leave no element pointing to it behind.
    CLayerInstanceElement* e = room != nullptr ? InstanceElementOf(room, i->id) : nullptr;
    if (e != nullptr && e->layer != nullptr && e->instance == i) return Layer_RemoveInstance(room, e->layer, i);
    // No bound element was found, so only the instance's own side needs clearing.
    i->instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
    i->layerId = -1;
}

void Layer_PlaceInstance(CRoom* room, CInstance* i) {
    if (room == nullptr || i == nullptr || (i->instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0) return;
    // A layer id without the on-layer flag is a wish: it is followed if that layer exists,
    // otherwise the depth decides.
    CLayer* layer = i->layerId != -1 ? Room_FindLayer(room, i->layerId) : nullptr;
    // Automatic layers stand at whole depths, the depths the depth-change step compares with.
    if (layer == nullptr) layer = Layer_CreateAtDepth(room, std::trunc(i->depth));
    Layer_AddInstance(room, layer, i);
}

void Layer_RepositionInstanceElement(CRoom* room, CInstance* i) {
    if (room == nullptr || i == nullptr || (i->instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0) return;
    if (Room_FindLayer(room, i->layerId) == nullptr) return;
    CLayerInstanceElement* e = InstanceElementOf(room, i->id);
    if (e == nullptr || e->layer == nullptr) return;
    CLayer* layer = e->layer;
    // Taken from the list that really holds the element. A live instance moves ahead of all others
    // in its layer, so calling this changes the order among them.
    layer->Unlink(e);
    if (Deactivated(i)) layer->PushBack(e);
    else layer->PushFront(e);
}

void Layer_InstanceDepthChanged(CRoom* room, CInstance* i) {
    if (room == nullptr || i == nullptr || (i->instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0) return;
    CLayer* layer = Room_FindLayer(room, i->layerId);
    if (layer == nullptr) {
        // Its layer has gone: left alone it would be on no layer at all, never drawn.
        i->instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
        i->layerId = -1;
        return Layer_PlaceInstance(room, i);
    }
    const float d = std::trunc(i->depth);
    // A change within the same whole number moves nothing: 100.4 stays on the layer at 100.
    if (layer->depth == d) return;
    // When the instance is alone on an automatic layer and the step is under 20, the layer itself
    // moves. From 100 to 110 the layer goes along and may merge with an automatic one at 110; from
    // 100 to 150 the instance leaves it and is placed anew.
    if (std::fabs(i->depth - layer->depth) < 20.0f && layer->automatic && layer->count == 1) {
        if (layer->first == InstanceElementOf(room, i->id)) Layer_SetDepth(room, layer, d, true);
        return;
    }
    Layer_RemoveInstance(room, layer, i);
    // Layer_RemoveInstance can return early without clearing these, and Layer_PlaceInstance would
    // then refuse the instance. The layer pointer may be stale by now, so it is not used again.
    i->instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
    i->layerId = -1;
    Layer_PlaceInstance(room, i);
}

int32_t Layer_GetInstanceElementId(CRoom* room, int32_t instanceId) {
    if (room == nullptr) return -1;
    const CLayerInstanceElement* e = InstanceElementOf(room, instanceId);
    return e != nullptr ? e->id : -1;
}

// False leaves the tilemap untouched. A width or height of 0 is accepted and gives an empty grid.
bool Tilemap_Resize(CLayerTilemapElement* tilemap, int32_t width, int32_t height) {
    if (tilemap == nullptr || width < 0 || height < 0) return false;
    // Multiplied in 64 bits: 100000 by 100000 would overflow 32 bits and could slip past the
    // limit.
    const int64_t cells = static_cast<int64_t>(width) * height;
    if (cells > kTilemapMaxCells) return false;
    std::vector<TileData> resized(static_cast<size_t>(cells), 0);
    // Only the overlap is kept: going from 4x3 to 6x2 keeps 4 columns and 2 rows, and the added
    // cells are 0. The row length changes, so cell (1,1) moves from index 5 to index 7.
    const int32_t keepW = std::min(width, tilemap->width), keepH = std::min(height, tilemap->height);
    // Cells that do not match the stated size cannot be indexed by it, so the new grid then stays
    // all 0.
    if (tilemap->cells.size() == static_cast<size_t>(tilemap->width) * static_cast<size_t>(tilemap->height))
        for (int32_t y = 0; y < keepH; ++y)
            for (int32_t x = 0; x < keepW; ++x)
                resized[static_cast<size_t>(y) * width + x] = tilemap->cells[static_cast<size_t>(y) * tilemap->width + x];
    tilemap->cells.swap(resized);
    tilemap->width = width;
    tilemap->height = height;
    // Dropped together with its size, since it goes with the former cells; it is not freed here.
    tilemap->coded = nullptr;
    tilemap->codedSize = 0;
    return true;
}

