// Layers of a room and the elements on them: backgrounds, instances, old tile lists, sprites,
// tilemaps, particle systems, tiles and sequences. Layer and element records come from pools and
// go back to them; a room finds its layers, elements and instance elements by id through its maps.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "Files/Room/Room_LayerPool.h"
#include "Files/Room/Room_TileData.h"
#include "Platform/Hash.h"

class CInstance;
class CManagedObject;
class CRoom;
struct CLayer;

enum LayerElementKind : int32_t {
    kLayerElement_Background = 1,
    kLayerElement_Instance = 2,
    kLayerElement_OldTiles = 3,
    kLayerElement_Sprite = 4,
    kLayerElement_Tilemap = 5,
    kLayerElement_Particle = 6,
    kLayerElement_Tile = 7,
    kLayerElement_Sequence = 8,
};

struct CLayerElement {
    explicit CLayerElement(int32_t k) : kind(k) {}
    virtual ~CLayerElement() = default;
    int32_t kind;
    int32_t id = -1;
    bool runtimeBuilt = false;
    const char* name = nullptr;  // borrowed: game data or another record's text
    CLayer* layer = nullptr;
    CLayerElement* next = nullptr;
    CLayerElement* prev = nullptr;
};

struct LayerBackground {
    bool visible = false, foreground = false;
    int32_t sprite = -1;
    bool htiled = false, vtiled = false;
    float xscale = 1.0f, yscale = 1.0f;
    bool stretch = false;
    int32_t blend = 0xFFFFFF;
    float alpha = 1.0f;
    float imageIndex = 0.0f, imageSpeed = 0.0f;
    int32_t speedType = 0;
};

struct CLayerBackgroundElement : CLayerElement {
    CLayerBackgroundElement() : CLayerElement(kLayerElement_Background) {}
    LayerBackground background;
};

// An instance on its layer. Room definitions hold only the id of the instance the room entry
// creates; the instance is bound when the room starts.
struct CLayerInstanceElement : CLayerElement {
    CLayerInstanceElement() : CLayerElement(kLayerElement_Instance) {}
    int32_t instanceId = -1;
    CInstance* instance = nullptr;
};

// A tile of an old tile list, as the list holds it.
struct OldTile {
    int32_t x = 0, y = 0;
    int32_t index = 0, sourceLeft = 0, sourceTop = 0, width = 0, height = 0;
    int32_t depth = 0, id = 0;
    float xscale = 1.0f, yscale = 1.0f;
    uint32_t colour = 0;  // alpha in the top byte
};

// The drawn form of an old tile.
struct RuntimeTile {
    float x = 0.0f, y = 0.0f;
    int32_t index = 0, sourceLeft = 0, sourceTop = 0, width = 0, height = 0;
    float depth = 0.0f;
    int32_t id = 0;
    float xscale = 0.0f, yscale = 0.0f;
    uint32_t blend = 0;
    float alpha = 0.0f;
    bool visible = false;
};

constexpr int32_t kTileBlockSize = 32;
struct TileBlock {
    RuntimeTile tiles[kTileBlockSize];
    int32_t used = 0;
    TileBlock* next = nullptr;
    TileBlock* prev = nullptr;
};
using TileBlockList = IntrusiveList<TileBlock>;

struct CLayerOldTilemapElement : CLayerElement {
    CLayerOldTilemapElement() : CLayerElement(kLayerElement_OldTiles) {}
    ~CLayerOldTilemapElement() override { blocks.Clear(); }
    std::vector<OldTile> tiles;  // owned
    int32_t tileCount = 0;
    TileBlockList blocks;
};

struct CLayerSpriteElement : CLayerElement {
    CLayerSpriteElement() : CLayerElement(kLayerElement_Sprite) {}
    int32_t sprite = -1;
    float headPosition = 0.0f, playbackFactor = 1.0f;
    float headDirection = 1.0f;  // the way the head travels through the sprite's sequence
    float imageIndex = 0.0f, imageSpeed = 1.0f;
    int32_t speedType = 0;
    float xscale = 1.0f, yscale = 1.0f, angle = 0.0f;
    int32_t blend = -1;
    float alpha = 1.0f;
    float x = 0.0f, y = 0.0f;
};

struct CLayerTilemapElement : CLayerElement {
    CLayerTilemapElement() : CLayerElement(kLayerElement_Tilemap) {}
    int32_t tileset = -1;
    float x = 0.0f, y = 0.0f;
    int32_t width = 0, height = 0;
    float frame = 0.0f;
    std::vector<TileData> cells;  // width x height, row by row (live rooms)
    // Room definitions keep the run-length coded cells where they lie in the game data, with the
    // number of bytes the file holds from there.
    const uint8_t* coded = nullptr;
    size_t codedSize = 0;
    uint32_t mask = kTileDefaultMask;
};

struct CLayerParticleElement : CLayerElement {
    CLayerParticleElement() : CLayerElement(kLayerElement_Particle) {}
    int32_t system = -1, asset = -1;
    float xscale = 1.0f, yscale = 1.0f, angle = 0.0f;
    int32_t blend = 0xFFFFFF;
    float alpha = 1.0f;
    float x = 0.0f, y = 0.0f;
};

struct CLayerTileElement : CLayerElement {
    CLayerTileElement() : CLayerElement(kLayerElement_Tile) {}
    bool visible = false;
    int32_t index = -1;
    float x = 0.0f, y = 0.0f;
    int32_t width = 0, height = 0;
    float xscale = 1.0f, yscale = 1.0f;
    float extra = 0.0f;  // copied and kept, not used
    int32_t blend = -1;
    float alpha = 1.0f;
    int32_t sourceLeft = 0, sourceTop = 0;
};

struct CLayerSequenceElement : CLayerElement {
    CLayerSequenceElement() : CLayerElement(kLayerElement_Sequence) {}
    int32_t sequence = -1, instance = -1;
    float speedScale = 1.0f;
    int32_t speedType = 0;
    float xscale = 1.0f, yscale = 1.0f, angle = 0.0f;
    int32_t blend = -1;
    float alpha = 1.0f;
    float x = 0.0f, y = 0.0f;
    float headPosition = 0.0f;
    // Set by whatever changes the element (0x100 angle, 0x4000 position, 0x8000 scale); while
    // any bit is set the next update evaluates the element even when it is paused or finished.
    uint64_t changeFlags = 0;
};

struct LayerEffectParam {
    std::string name;
    int32_t type = 0;  // 1 float, 2 int, 3 bool, 4 string
    std::vector<float> floats;
    std::vector<std::string> strings;
};

struct LayerEffectInfo {
    std::string name;
    std::vector<LayerEffectParam> params;
    bool affectsSingleLayer = true;
};

using ElementList = IntrusiveList<CLayerElement>;

// The instances bound to a layer's instance elements, in the list's order: live instances newest
// first, then the deactivated ones.
class LayerInstances {
public:
    template <bool Forward>
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CInstance*;
        using difference_type = std::ptrdiff_t;
        using pointer = CInstance* const*;
        using reference = CInstance*;
        explicit Iterator(CLayerElement* e) : m_e(e) { Skip(); }
        CInstance* operator*() const { return static_cast<CLayerInstanceElement*>(m_e)->instance; }
        Iterator& operator++() {
            m_e = Forward ? m_e->next : m_e->prev;
            Skip();
            return *this;
        }
        bool operator==(const Iterator& o) const { return m_e == o.m_e; }
        bool operator!=(const Iterator& o) const { return m_e != o.m_e; }

    private:
        void Skip() {
            while (m_e != nullptr && (m_e->kind != kLayerElement_Instance ||
                                      static_cast<CLayerInstanceElement*>(m_e)->instance == nullptr))
                m_e = Forward ? m_e->next : m_e->prev;
        }
        CLayerElement* m_e;
    };

    explicit LayerInstances(const ElementList* list) : m_list(list) {}
    Iterator<true> begin() const { return Iterator<true>(m_list->first); }
    Iterator<true> end() const { return Iterator<true>(nullptr); }
    Iterator<false> rbegin() const { return Iterator<false>(m_list->last); }
    Iterator<false> rend() const { return Iterator<false>(nullptr); }
    size_t size() const;
    bool empty() const { return begin() == end(); }
    CInstance* front() const { return *begin(); }
    CInstance* back() const { return *rbegin(); }
    // The same instances in the same order.
    bool operator==(const std::vector<CInstance*>& other) const {
        size_t n = 0;
        for (CInstance* i : *this)
            if (n >= other.size() || other[n++] != i) return false;
        return n == other.size();
    }

private:
    const ElementList* m_list;
};

// A layer of a room, and the list of its elements. Automatic layers are made by the runner for one
// depth and go when their last element leaves. The list holds the instance elements of live
// instances first (newest first), then the other elements (newest first), then the instance
// elements of deactivated instances.
struct CLayer : ElementList {
    CLayer() = default;
    ~CLayer();
    CLayer(const CLayer&) = delete;
    CLayer& operator=(const CLayer&) = delete;

    int32_t id = -1;
    float depth = 0.0f;
    float x = 0.0f, y = 0.0f;
    float hspeed = 0.0f, vspeed = 0.0f;
    bool visible = true;
    bool destroying = false;
    bool automatic = false;
    bool effectEnabled = true, effectEnabledRequested = true;
    int32_t shader = -1;
    int32_t beginScript = -1, endScript = -1;
    // The particle system the layer and depth effects made for this layer; it counts only while
    // it names a live system.
    int32_t effectSystem = -1;
    std::string name;
    LayerEffectInfo* effect = nullptr;  // owned
    // The layer's filter or effect in use (an FX object), null for none. The effects manager's
    // root holder keeps it alive while the layer holds it.
    CManagedObject* effectObject = nullptr;
    CLayer* next = nullptr;
    CLayer* prev = nullptr;
    // Read-only view of the bound instances.
    LayerInstances instances{this};
};

// A room's layers in ascending depth order.
struct LayerList : IntrusiveList<CLayer> {
    template <bool Forward>
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CLayer*;
        using difference_type = std::ptrdiff_t;
        using pointer = CLayer* const*;
        using reference = CLayer*;
        explicit Iterator(CLayer* l) : m_l(l) {}
        CLayer* operator*() const { return m_l; }
        Iterator& operator++() {
            m_l = Forward ? m_l->next : m_l->prev;
            return *this;
        }
        bool operator==(const Iterator& o) const { return m_l == o.m_l; }
        bool operator!=(const Iterator& o) const { return m_l != o.m_l; }

    private:
        CLayer* m_l;
    };
    Iterator<true> begin() const { return Iterator<true>(first); }
    Iterator<true> end() const { return Iterator<true>(nullptr); }
    Iterator<false> rbegin() const { return Iterator<false>(last); }
    Iterator<false> rend() const { return Iterator<false>(nullptr); }
    size_t size() const { return static_cast<size_t>(count); }
    bool empty() const { return count == 0; }
    // The n-th layer from the front (a walk), null past the end.
    CLayer* operator[](size_t n) const {
        CLayer* l = first;
        while (l != nullptr && n-- > 0) l = l->next;
        return l;
    }
};

// A room's id maps.
using LayerMap = PlatformHashMap<int32_t, CLayer*>;
using ElementMap = PlatformHashMap<int32_t, CLayerElement*>;
using InstanceElementMap = PlatformHashMap<int32_t, CLayerInstanceElement*>;
constexpr int kRoomMapCapacity = 8;

// --- Pools ---

// Sets every pool up with its first batch (once) and the global tile mask back to its default.
void LayerPools_Init();
bool LayerPools_Initialised();
CLayer* LayerPool_AllocLayer();
CLayerBackgroundElement* LayerPool_AllocBackgroundElement();
CLayerInstanceElement* LayerPool_AllocInstanceElement();
CLayerOldTilemapElement* LayerPool_AllocOldTilemapElement();
CLayerSpriteElement* LayerPool_AllocSpriteElement();
CLayerTilemapElement* LayerPool_AllocTilemapElement();
CLayerParticleElement* LayerPool_AllocParticleElement();
CLayerTileElement* LayerPool_AllocTileElement();
CLayerSequenceElement* LayerPool_AllocSequenceElement();
TileBlock* LayerPool_AllocTileBlock();
// A record of element kind T from its pool.
template <typename T>
T* LayerPool_Alloc() {
    if constexpr (std::is_same_v<T, CLayerBackgroundElement>) return LayerPool_AllocBackgroundElement();
    else if constexpr (std::is_same_v<T, CLayerInstanceElement>) return LayerPool_AllocInstanceElement();
    else if constexpr (std::is_same_v<T, CLayerOldTilemapElement>) return LayerPool_AllocOldTilemapElement();
    else if constexpr (std::is_same_v<T, CLayerSpriteElement>) return LayerPool_AllocSpriteElement();
    else if constexpr (std::is_same_v<T, CLayerTilemapElement>) return LayerPool_AllocTilemapElement();
    else if constexpr (std::is_same_v<T, CLayerParticleElement>) return LayerPool_AllocParticleElement();
    else if constexpr (std::is_same_v<T, CLayerTileElement>) return LayerPool_AllocTileElement();
    else return LayerPool_AllocSequenceElement();
}
// Give back: the record must be out of every list; whatever it holds is released.
void LayerPool_FreeLayer(CLayer* layer);
void LayerPool_FreeTileBlock(TileBlock* block);
// Any element kind, to its kind's pool.
void LayerPool_FreeElement(CLayerElement* element);
// Free records of a kind (1..8 elements, 0 layers, 9 tile blocks) and the size of its next refill.
int32_t LayerPool_FreeCount(int32_t pool);
int32_t LayerPool_Batch(int32_t pool);

// --- Globals ---

// The room the layer built-ins act on (-1: the current room).
extern int32_t Layer_TargetRoom;
extern bool Layer_DepthForced;
extern float Layer_ForcedDepth;

int32_t Layer_NewLayerId();
int32_t Layer_NewElementId();
// Layers read from the game data keep their ids; new ones are numbered past the highest.
void Layer_NoteLoadedId(int32_t id);
void Layer_ResetIds();
void Layer_SetForcedDepth(float depth);
// The live persistent room or the definition layer_set_target_room chose, else the current room.
CRoom* Layer_GetTargetRoom();

// --- Layers ---

// The room's layer of that id (through its layer-id map), or null.
CLayer* Room_FindLayer(CRoom* room, int32_t layerId);
CLayer* Layer_FindById(CRoom* room, int32_t layerId);
// Its depth, -1 when there is no such layer.
int32_t Layer_GetDepthById(CRoom* room, int32_t layerId);
// The first layer in list order of that name (without case); unnamed layers never match.
CLayer* Room_FindLayerByName(CRoom* room, const char* name);
CLayer* Layer_FindByName(CRoom* room, const char* name);
int32_t Room_GetLayerCount(CRoom* room);
// The n-th layer in list order from 0, or null.
CLayer* Layer_GetByIndex(CRoom* room, int32_t n);
// A new layer placed by depth (behind those of the same depth) and entered in the room's map.
CLayer* Layer_Create(CRoom* room, float depth, const char* name, bool automatic);
// The first automatic layer at exactly that depth, made when missing.
CLayer* Layer_CreateAtDepth(CRoom* room, float depth);
// Places an existing layer by depth and enters it in the layer-id map.
void Room_InsertLayer(CRoom* room, CLayer* layer);
// Removes every element (destroying their live instances), takes the layer out of the room and
// gives it back to its pool. A layer already being destroyed is left to that destruction.
void Layer_Destroy(CRoom* room, CLayer* layer);
void Layer_DestroyById(CRoom* room, int32_t layerId);
// Moves the layer to a new depth. With merge, an automatic layer that meets an automatic layer of
// exactly that depth pours its elements into it and goes.
void Layer_SetDepth(CRoom* room, CLayer* layer, float depth, bool merge = false);
// The first layer in list order with that depth (automatic only when asked).
CLayer* Layer_FindAtDepth(CRoom* room, float depth, bool automaticOnly);

// --- Elements ---

// Gives the element the next element id, links it (after the live instances, in front of the
// older elements) and, when asked, builds its run-time part; returns the id, -1 for a null argument.
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool createRuntime = true);
// On the current room: the automatic layer of that depth (made when missing) takes the element.
int32_t Layer_AddElementAtDepth(float depth, CLayerElement* element);
// Links an element that already has its id and enters it in the room's maps.
void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atEnd);
// Moves an element to another layer of the same room.
void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* target);
// Instance elements of deactivated instances go to the end of the list.
void Layer_MoveDeactivatedToEnd(CLayer* layer);
// The element leaves the room's maps and its layer, its run-time part is released and it goes back
// to its pool; an instance element lets its instance go (and destroys it when asked).
void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstances);
void Layer_RemoveElement(CRoom* room, CLayerElement* element);
// As above by id; an automatic layer left empty is destroyed when asked.
bool Layer_RemoveElementById(CRoom* room, int32_t elementId, bool destroyEmptyAutomatic, bool destroyInstances = false);
// The element of that id (the room's cached element first), and its layer.
CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** layer = nullptr);
CLayerElement* Layer_FindElementInLayer(CLayer* layer, int32_t elementId);
// The first element in layer order, then list order, whose name equals the text without case.
CLayerElement* Layer_FindElementByName(CRoom* room, const char* name, CLayer** layer = nullptr);
CLayerElement* Layer_FindElementByNameInLayer(CLayer* layer, const char* name);
// The tilemap nearest the end of the layer's list, null when none.
CLayerTilemapElement* Layer_FindLastTilemap(CLayer* layer);

// What the layers ask of the particle systems. The particle area hands its answers down at
// start-up; until then particle elements build no system and draw nothing.
struct LayerParticleService {
    // A particle element whose asset is set and whose system is -1 gets its system.
    void (*instantiate)(CRoom* room, CLayer* layer, CLayerParticleElement* element) = nullptr;
    void (*draw)(const CLayer* layer, CLayerParticleElement* element) = nullptr;
    // The systems whose depth changed move to the layers of their new depths.
    void (*applyPendingDepths)() = nullptr;
};
void Layer_SetParticleService(const LayerParticleService& service);
const LayerParticleService& Layer_ParticleService();

// Builds and releases the run-time part of an element (bound instance, tile blocks).
void LayerElement_CreateRuntime(CRoom* room, CLayer* layer, CLayerElement* element);
void LayerElement_ReleaseRuntime(CRoom* room, CLayerElement* element);

// --- Instances on layers ---

// Puts the instance on the layer: flag, layer id and the layer's depth.
void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance);
// Takes the instance off the layer; an automatic layer left empty goes.
void Layer_RemoveInstance(CRoom* room, CLayer* layer, CInstance* instance);
// The same on the current room.
void Layer_AddInstance(CLayer* layer, CInstance* instance);
void Layer_RemoveInstance(CLayer* layer, CInstance* instance);
void Layer_RemoveInstanceById(CRoom* room, CLayer* layer, int32_t instanceId);
// Off whatever layer of the room holds it.
void Layer_RemoveInstanceFromRoom(CRoom* room, CInstance* instance);
// The instance's layer when its id names one, else the automatic layer at its depth.
void Layer_PlaceInstance(CRoom* room, CInstance* instance);
// At the end of its layer when deactivated, else at the front.
void Layer_RepositionInstanceElement(CRoom* room, CInstance* instance);
// After an instance's depth changed: its automatic layer follows it, or it moves to the layer of
// its new depth.
void Layer_InstanceDepthChanged(CRoom* room, CInstance* instance);
// The element id of the instance's element, -1 when none.
int32_t Layer_GetInstanceElementId(CRoom* room, int32_t instanceId);

// The cell words of a tilemap; `width x height` computed in 64 bits and capped. False (nothing
// changed) for sizes out of range.
constexpr int64_t kTilemapMaxCells = int64_t{1} << 24;
bool Tilemap_Resize(CLayerTilemapElement* tilemap, int32_t width, int32_t height);

// --- Room records ---

// Decodes run-length coded cells: a control byte with the top bit set repeats the next word
// (c & 0x7F) + 1 times, otherwise (c & 0x7F) literal words follow. Never reads past `size` bytes nor
// writes more than `expected` words; returns the number of words the runs describe (the runs stop
// once they reach `expected`, or where the bytes end).
int64_t TileData_DecodeRLE(const uint8_t* source, size_t size, TileData* out, int64_t expected);

// Empties the room's layers and elements (instances only leave their layers); the maps start
// again, or with remakeMaps false are only freed (nothing is allocated then).
void Room_FreeLayers(CRoom* room, bool remakeMaps = true);
// The room's maps afresh, each at the capacity it has reached.
void Room_ResetLayerMaps(CRoom* room);
// Replaces the target's layers with copies of the source's, ids kept; tilemaps decoded.
void Room_CopyLayers(CRoom* target, const CRoom* source);
// Once a step: every layer moves by its speeds.
void Room_UpdateLayers(CRoom* room);
// The room's elements get their run-time parts (instance elements bind their instances); the
// room's other instances join the layers that name them, the rest the automatic layer of their
// depth; instance elements left unbound go.
void Room_StartLayers(CRoom* room);
// The room's elements give up their run-time parts (instances leave their layers, tile blocks go
// back to the pool), and the layer-script instance is forgotten; a kept room builds them again
// when it starts once more.
void Room_EndLayers(CRoom* room);

