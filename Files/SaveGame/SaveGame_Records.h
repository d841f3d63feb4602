// The records of a saved game: the instance record, the room record with its views and layers,
// and what a read gives back. A record is first read whole into the plain values below, each
// count and length checked against the bytes there and each index against the running game;
// only a saved game that read to its end is then applied (SaveGame_Apply.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/Values/RValue.h"
#include "Files/Room/Room_Layers.h"
#include "Platform/UnclearedAllocator.h"

class CInstance;
class CRoom;
struct CView;
struct CLayer;

namespace savegame {

class Writer;
class Reader;

// Values read from a file that hold counted references until they are applied or dropped.
struct OwnedValues {
    OwnedValues() = default;
    OwnedValues(const OwnedValues&) = delete;
    OwnedValues& operator=(const OwnedValues&) = delete;
    OwnedValues(OwnedValues&& other) noexcept : items(std::move(other.items)) {}
    ~OwnedValues();
    // Each entry is written as it is read: the staging list need not be cleared first.
    std::vector<std::pair<int32_t, RValue>, UnclearedAllocator<std::pair<int32_t, RValue>>> items;  // slot id, value
};

struct SavedPath {
    int32_t pathIndex = -1;
    float position = 0, positionPrevious = 0, speed = 0, scale = 0, orientation = 0;
    int32_t endAction = 0;
    float xStart = 0, yStart = 0;
    int32_t timelineIndex = -1;
    float timelinePrevious = 0, timelinePosition = 0, timelineSpeed = 1;
};

// The fields up to the path flag are 4-byte values in record order, so that a buffer read in
// place gives them in one copy.
struct SavedInstance {
    int32_t id = 0;
    uint32_t flags = 0;
    int32_t objectIndex = -1;
    int32_t spriteIndex = -1;
    float imageIndex = 0, imageSpeed = 1, xscale = 1, yscale = 1, angle = 0, alpha = 1;
    uint32_t blend = 0xFFFFFF;
    int32_t maskIndex = -1;
    float depth = 0;
    // x, y, xstart, ystart, xprevious, yprevious, direction, speed, friction, gravity direction,
    // gravity, hspeed, vspeed
    float motion[13] = {};
    float box[4] = {};  // left, right, top, bottom
    int32_t persistent = 0;
    int32_t alarms[12] = {};
    int32_t hasPath = 0;
    SavedPath path;
    int32_t layerId = -1;
    // Its variables: a run of the room's variable list (SavedRoom::variables).
    uint32_t firstVariable = 0, variableCount = 0;
};

constexpr int32_t kSavedInstanceFixedBytes = 44 * 4;
static_assert(offsetof(SavedInstance, hasPath) - offsetof(SavedInstance, id) + 4 == kSavedInstanceFixedBytes,
              "the fixed fields lie in record order without gaps");

using SavedInstances = std::vector<SavedInstance, UnclearedAllocator<SavedInstance>>;

struct SavedView {
    bool visible = false;
    float region[4] = {};  // x, y, w, h
    int32_t port[4] = {};
    float angle = 0;
    int32_t hborder = 0, vborder = 0, hspeed = 0, vspeed = 0, object = -1, surface = -1, camera = -1;
};

struct SavedTilemap {
    int32_t tileset = -1;
    std::string name;
    float x = 0, y = 0;
    int32_t width = 0, height = 0;
    float frame = 0;
    std::vector<uint32_t> cells;
    uint32_t mask = 0;
};

struct SavedLayer {
    int32_t id = -1;
    std::string name;
    int32_t depth = 0;
    float x = 0, y = 0, hspeed = 0, vspeed = 0;
    bool visible = true, automatic = false;
    int32_t beginScript = -1, endScript = -1, effect = -1, shader = -1;
    std::vector<LayerBackground> backgrounds;
    std::vector<SavedTilemap> tilemaps;
    std::vector<CLayerSpriteElement> sprites;  // the saved fields only
    std::vector<CLayerTileElement> tiles;
};

struct SavedRoom {
    bool hasCaption = false;
    std::string caption;
    int32_t width = 0, height = 0, speed = 0;
    bool persistent = false;
    uint32_t colour = 0;
    bool showColour = true;
    bool hasCreationText = false;
    std::string creationText;
    bool viewsEnabled = false;
    SavedView views[8];
    std::vector<SavedLayer> layers;
    SavedInstances active, inactive;
    OwnedValues variables;  // of every instance, each instance's in one run
};

// --- Writing, from the live records ---
void Instance_Write(Writer& w, CInstance* instance);
void View_Write(Writer& w, const CView& view);
void Layer_Write(Writer& w, const CLayer* layer);
// A room with a physics world reports "ERROR: game_save unavailable for rooms using physics"
// first; when the report returns, the room is written as any other.
void Room_Write(Writer& w, CRoom* room);

// --- Reading, into the plain records; false with the reason in the reader ---
// The variables join the end of the given list.
bool Instance_Read(Reader& r, SavedInstance* out, OwnedValues* variables);
bool View_Read(Reader& r, SavedView* out);
bool Layer_Read(Reader& r, SavedLayer* out);
bool Room_Read(Reader& r, SavedRoom* out);

}  // namespace savegame
