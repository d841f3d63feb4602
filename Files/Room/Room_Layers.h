// Layers of a room and the elements on them: backgrounds, sprites, tilemaps, tiles, and the records
// of particle systems and sequences. Instances stand on their layers through the layer's instance
// list; every other element is found by its element id through the room's element map.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files/Room/Room_TileData.h"

class CInstance;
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

// Only room definitions hold these: the id of an instance the room entry creates, bound when the
// room starts.
struct CLayerInstanceElement : CLayerElement {
    CLayerInstanceElement() : CLayerElement(kLayerElement_Instance) {}
    int32_t instanceId = -1;
};

struct CLayerSpriteElement : CLayerElement {
    CLayerSpriteElement() : CLayerElement(kLayerElement_Sprite) {}
    int32_t sprite = -1;
    float headPosition = 0.0f, playbackFactor = 1.0f;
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

// A layer of a room. Automatic layers are made by the runner for one depth and go when their last
// element leaves. The instances stand front to back (deactivated ones at the back); the other
// elements form a list, newest first.
struct CLayer {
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
    std::string name;
    LayerEffectInfo* effect = nullptr;  // owned
    std::vector<CInstance*> instances;
    CLayerElement* first = nullptr;
    CLayerElement* last = nullptr;
    int32_t count = 0;  // elements of the list (instances not counted)
};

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

// --- Elements ---

// Gives the element the next element id and links it into the layer (after the instances, in front
// of the older elements); returns the id, -1 for a null argument.
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element);
// Links an element that already has its id; at the front, or at the end.
void Layer_LinkElement(CRoom* room, CLayer* layer, CLayerElement* element, bool atEnd);
// Moves an element to another layer of the same room.
void Layer_MoveElement(CRoom* room, CLayerElement* element, CLayer* target);
// Unlinks the element, forgets it in the room and deletes it.
void Layer_RemoveElement(CRoom* room, CLayerElement* element);
// As above by id; an automatic layer left empty is destroyed when asked.
bool Layer_RemoveElementById(CRoom* room, int32_t elementId, bool destroyEmptyAutomatic);
// The element of that id (the room's cached element first), and its layer.
CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** layer = nullptr);
// The tilemap nearest the end of the layer's list, null when none.
CLayerTilemapElement* Layer_FindLastTilemap(CLayer* layer);
// The first layer in list order with that depth (automatic only when asked).
CLayer* Layer_FindAtDepth(CRoom* room, float depth, bool automaticOnly);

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

// Empties the room's layers and elements (instances only leave their layers).
void Room_FreeLayers(CRoom* room);
// Replaces the target's layers with copies of the source's, ids kept; tilemaps decoded.
void Room_CopyLayers(CRoom* target, const CRoom* source);
// Once a step: every layer moves by its speeds.
void Room_UpdateLayers(CRoom* room);
// The room's instances join the layers that name them, the rest the automatic layer of their depth.
void Room_StartLayers(CRoom* room);
