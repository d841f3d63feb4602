#include "Files/Room/Room_Layers.h"

#include <algorithm>
#include <cmath>

#include "Files/Base/Console.h"
#include "Files/Object/Instance.h"
#include "Files/Room/Room_Main.h"

uint32_t Tile_GlobalMask = kTileDefaultMask;
int32_t Layer_TargetRoom = -1;
bool Layer_DepthForced = false;
float Layer_ForcedDepth = 0.0f;

namespace {
int32_t g_LastLayerId = 0;
int32_t g_HighestLoadedLayerId = 0;
int32_t g_ElementIdCounter = 0;
}  // namespace

CLayer::~CLayer() { delete effect; }

int32_t Layer_NewLayerId() {
    g_LastLayerId = std::max(g_LastLayerId, g_HighestLoadedLayerId) + 1;
    return g_LastLayerId;
}

int32_t Layer_NewElementId() { return g_ElementIdCounter++; }

void Layer_NoteLoadedId(int32_t id) { g_HighestLoadedLayerId = std::max(g_HighestLoadedLayerId, id); }

void Layer_ResetIds() {
    g_LastLayerId = 0;
    g_HighestLoadedLayerId = 0;
    Tile_GlobalMask = kTileDefaultMask;
    Layer_TargetRoom = -1;
}

void Layer_SetForcedDepth(float depth) { Layer_ForcedDepth = std::clamp(depth, -16000.0f, 16000.0f); }

CRoom* Layer_GetTargetRoom() {
    const int32_t t = Layer_TargetRoom;
    if (t == -1) return Run_Room;
    if (t >= 0 && static_cast<size_t>(t) < Room_LiveRooms.size()) {
        CRoom* live = Room_LiveRooms[t];
        if (live != nullptr && live->persistent != 0) return live;
    }
    if (CRoom* definition = Room_Data(t)) return definition;
    return Run_Room;
}

// --- Elements ---

void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* e, bool atEnd) {
    if (room == nullptr || layer == nullptr || e == nullptr) return;
    if (atEnd) {
        e->prev = layer->last;
        e->next = nullptr;
        if (layer->last != nullptr) layer->last->next = e;
        else layer->first = e;
        layer->last = e;
    } else {
        e->prev = nullptr;
        e->next = layer->first;
        if (layer->first != nullptr) layer->first->prev = e;
        else layer->last = e;
        layer->first = e;
    }
    ++layer->count;
    e->layer = layer;
    room->elements[e->id] = e;
}

namespace {
void Unlink(CLayerElement* e) {
    CLayer* layer = e->layer;
    if (layer == nullptr) return;
    if (e->prev != nullptr) e->prev->next = e->next;
    else layer->first = e->next;
    if (e->next != nullptr) e->next->prev = e->prev;
    else layer->last = e->prev;
    e->next = e->prev = nullptr;
    e->layer = nullptr;
    --layer->count;
}
}  // namespace

int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element) {
    if (room == nullptr || layer == nullptr || element == nullptr) return -1;
    element->id = Layer_NewElementId();
    Layer_LinkElement(room, layer, element, false);
    element->runtimeBuilt = true;
    return element->id;
}

void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* target) {
    if (room == nullptr || element == nullptr || target == nullptr || element->layer == target) return;
    Unlink(element);
    Layer_LinkElement(room, target, element, false);
}

void Layer_RemoveElement(CRoom* room, CLayerElement* element) {
    if (room == nullptr || element == nullptr) return;
    auto it = room->elements.find(element->id);
    if (it != room->elements.end() && it->second == element) room->elements.erase(it);
    if (room->cachedElement == element) room->cachedElement = nullptr;
    Unlink(element);
    delete element;
}

CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** layer) {
    if (layer != nullptr) *layer = nullptr;
    if (room == nullptr) return nullptr;
    CLayerElement* e = room->cachedElement;
    if (e == nullptr || e->id != elementId) {
        auto it = room->elements.find(elementId);
        if (it == room->elements.end()) return nullptr;
        e = it->second;
        room->cachedElement = e;
    }
    if (layer != nullptr) *layer = e->layer;
    return e;
}

bool Layer_RemoveElementById(CRoom* room, int32_t elementId, bool destroyEmptyAutomatic) {
    CLayer* layer = nullptr;
    CLayerElement* e = Layer_FindElement(room, elementId, &layer);
    if (e == nullptr) return false;
    Layer_RemoveElement(room, e);
    if (destroyEmptyAutomatic && layer != nullptr && layer->automatic && layer->count == 0 && layer->instances.empty())
        Layer_Destroy(room, layer);
    return true;
}

CLayerTilemapElement* Layer_FindLastTilemap(CLayer* layer) {
    if (layer == nullptr) return nullptr;
    for (CLayerElement* e = layer->last; e != nullptr; e = e->prev)
        if (e->kind == kLayerElement_Tilemap) return static_cast<CLayerTilemapElement*>(e);
    return nullptr;
}

CLayer* Layer_FindAtDepth(CRoom* room, float depth, bool automaticOnly) {
    if (room == nullptr) return nullptr;
    for (CLayer* l : room->layers) {
        if (l->depth > depth) break;
        if (l->depth == depth && (!automaticOnly || l->automatic)) return l;
    }
    return nullptr;
}

bool Tilemap_Resize(CLayerTilemapElement* tilemap, int32_t width, int32_t height) {
    if (tilemap == nullptr || width < 0 || height < 0) return false;
    const int64_t cells = static_cast<int64_t>(width) * height;
    if (cells > kTilemapMaxCells) return false;
    std::vector<TileData> resized(static_cast<size_t>(cells), 0);
    const int32_t keepW = std::min(width, tilemap->width), keepH = std::min(height, tilemap->height);
    if (tilemap->cells.size() == static_cast<size_t>(tilemap->width) * static_cast<size_t>(tilemap->height))
        for (int32_t y = 0; y < keepH; ++y)
            for (int32_t x = 0; x < keepW; ++x)
                resized[static_cast<size_t>(y) * width + x] = tilemap->cells[static_cast<size_t>(y) * tilemap->width + x];
    tilemap->cells.swap(resized);
    tilemap->width = width;
    tilemap->height = height;
    tilemap->coded = nullptr;
    tilemap->codedSize = 0;
    return true;
}

// --- Room records ---

void Room_FreeLayers(CRoom* room) {
    if (room == nullptr) return;
    for (CLayer* l : room->layers) {
        while (l->first != nullptr) Layer_RemoveElement(room, l->first);
        for (CInstance* i : l->instances) {
            i->instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
            i->layerId = -1;
        }
        delete l;
    }
    room->layers.clear();
    room->elements.clear();
    room->cachedElement = nullptr;
}

int64_t TileData_DecodeRLE(const uint8_t* source, size_t size, TileData* out, int64_t expected) {
    int64_t described = 0;
    size_t at = 0;
    auto word = [&](size_t from) {
        TileData w = 0;
        for (int b = 0; b < 4; ++b) w |= static_cast<TileData>(source[from + b]) << (8 * b);
        return w;
    };
    while (described < expected && at < size) {
        const uint8_t c = source[at++];
        if ((c & 0x80) != 0) {
            if (size - at < 4) break;
            const TileData w = word(at);
            at += 4;
            const int64_t n = (c & 0x7F) + 1;
            for (int64_t k = 0; k < n; ++k, ++described)
                if (described < expected) out[described] = w;
        } else {
            const int64_t n = c & 0x7F;
            for (int64_t k = 0; k < n; ++k, ++described) {
                if (size - at < 4) return described;
                if (described < expected) out[described] = word(at);
                at += 4;
            }
        }
    }
    return described;
}

namespace {

CLayerElement* CopyElement(const CLayerElement* s) {
    switch (s->kind) {
        case kLayerElement_Background: {
            auto* c = new CLayerBackgroundElement(*static_cast<const CLayerBackgroundElement*>(s));
            return c;
        }
        case kLayerElement_Instance: return new CLayerInstanceElement(*static_cast<const CLayerInstanceElement*>(s));
        case kLayerElement_Sprite: {
            auto* c = new CLayerSpriteElement(*static_cast<const CLayerSpriteElement*>(s));
            c->headPosition = c->imageIndex;
            return c;
        }
        case kLayerElement_Tilemap: {
            const auto* t = static_cast<const CLayerTilemapElement*>(s);
            auto* c = new CLayerTilemapElement();
            c->tileset = t->tileset;
            c->x = t->x;
            c->y = t->y;
            c->width = t->width;
            c->height = t->height;
            c->frame = t->frame;
            const int64_t cells = static_cast<int64_t>(t->width) * t->height;
            if (t->coded != nullptr) {
                c->cells.assign(static_cast<size_t>(cells), 0);
                const int64_t got = TileData_DecodeRLE(t->coded, t->codedSize, c->cells.data(), cells);
                if (got != cells)
                    MainLogConsole.Output("size mismatch got %d expected %d - sz=%d\n", static_cast<int32_t>(got),
                                          static_cast<int32_t>(cells), static_cast<int32_t>(cells - got));
            } else {
                c->cells = t->cells;
            }
            return c;
        }
        case kLayerElement_Particle: return new CLayerParticleElement(*static_cast<const CLayerParticleElement*>(s));
        case kLayerElement_Tile: return new CLayerTileElement(*static_cast<const CLayerTileElement*>(s));
        case kLayerElement_Sequence: return new CLayerSequenceElement(*static_cast<const CLayerSequenceElement*>(s));
        default: return nullptr;
    }
}

}  // namespace

void Room_CopyLayers(CRoom* target, const CRoom* source) {
    if (target == nullptr || source == nullptr || target == source) return;
    Room_FreeLayers(target);
    for (const CLayer* s : source->layers) {
        auto* l = new CLayer();
        l->id = s->id;
        l->depth = s->depth;
        l->x = s->x;
        l->y = s->y;
        l->hspeed = s->hspeed;
        l->vspeed = s->vspeed;
        l->visible = s->visible;
        l->effectEnabled = s->effectEnabled;
        l->effectEnabledRequested = s->effectEnabledRequested;
        l->shader = s->shader;
        l->beginScript = s->beginScript;
        l->endScript = s->endScript;
        l->name = s->name;
        if (s->effect != nullptr) l->effect = new LayerEffectInfo(*s->effect);
        target->layers.push_back(l);
        // Linked at the front one by one: the copy lists them in reverse.
        for (const CLayerElement* e = s->first; e != nullptr; e = e->next) {
            CLayerElement* c = CopyElement(e);
            if (c == nullptr) continue;
            c->id = e->id;
            c->next = c->prev = nullptr;
            c->layer = nullptr;
            c->runtimeBuilt = false;
            Layer_LinkElement(target, l, c, false);
        }
    }
}

void Room_UpdateLayers(CRoom* room) {
    if (room == nullptr) return;
    for (CLayer* l : room->layers) {
        l->x += l->hspeed;
        l->y += l->vspeed;
    }
}

void Room_StartLayers(CRoom* room) {
    if (room == nullptr) return;
    // Instance elements name the instances the room entry made; they join those layers.
    const std::vector<CLayer*> layers = room->layers;
    for (CLayer* l : layers) {
        for (CLayerElement* e = l->first; e != nullptr;) {
            CLayerElement* next = e->next;
            if (e->kind == kLayerElement_Instance) {
                CInstance* i = Instance_Find(static_cast<CLayerInstanceElement*>(e)->instanceId);
                if (i != nullptr && (i->instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0) Layer_AddInstance(room, l, i);
                Layer_RemoveElement(room, e);
            } else {
                e->runtimeBuilt = true;
            }
            e = next;
        }
    }
    for (RoomInstanceList* list : {&room->active, &room->inactive})
        for (CInstance* i = list->first; i != nullptr; i = i->nextActive)
            if ((i->instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0) Layer_PlaceInstance(room, i);
}
