// Test-only writer of the ROOM chunk, added to a GameDataWriter:
//
//   mbtest::RoomSpec r;
//   r.name = "rm_first";
//   r.instances.push_back({.x = 10, .y = 20, .object = 0, .id = 100001});
//   mbtest::AddRoomChunk(w, {r});
//   w.Gen8().roomOrder = {0};
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mbtest {

class GameDataWriter;

struct RoomInstanceSpec {
    int32_t x = 0, y = 0;
    int32_t object = 0;
    int32_t id = 0;
    int32_t creationCode = -1;   // code index, -1 none
    float scaleX = 1.0f, scaleY = 1.0f;
    float imageSpeed = 1.0f;
    int32_t imageIndex = 0;
    uint32_t colour = 0xFFFFFFFF;
    float angle = 0.0f;
    int32_t preCreateCode = -1;
};

struct RoomViewSpec {
    bool visible = true;
    int32_t x = 0, y = 0, w = 640, h = 480;
    int32_t portX = 0, portY = 0, portW = 640, portH = 480;
    int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1;
    int32_t object = -1;
};

struct RoomLayerParamSpec {
    int32_t type = 0;  // 0 float, 1 colour, 2 string
    std::string name, value;
};

struct RoomBackgroundSpec {
    bool visible = true, foreground = false;
    int32_t sprite = -1;
    bool htiled = false, vtiled = false, stretch = false;
    uint32_t colour = 0xFFFFFFFF;
    float imageIndex = 0.0f, imageSpeed = 0.0f;
    int32_t speedType = 0;
};

struct RoomTileSpec {
    int32_t x = 0, y = 0, index = 0, sourceLeft = 0, sourceTop = 0, width = 0, height = 0;
    float scaleX = 1.0f, scaleY = 1.0f;
    uint32_t colour = 0xFFFFFFFF;
};

struct RoomSpriteSpec {
    std::string name = "graphic";
    int32_t sprite = 0, x = 0, y = 0;
    float scaleX = 1.0f, scaleY = 1.0f;
    uint32_t colour = 0xFFFFFFFF;
    float imageSpeed = 1.0f;
    int32_t speedType = 0;
    float imageIndex = 0.0f, angle = 0.0f;
};

// A particle system element of an asset layer: the system asset it shows, placed and tinted.
struct RoomParticleSpec {
    std::string name = "particles";
    int32_t asset = 0, x = 0, y = 0;
    float scaleX = 1.0f, scaleY = 1.0f;
    uint32_t colour = 0xFFFFFFFF;
    float angle = 0.0f;
};

// One layer record: type 1 background, 2 instances, 3 assets, 4 tilemap, 6 effect, others empty.
struct RoomLayerSpec {
    std::string name = "Layer";
    int32_t id = 0, type = 5, depth = 0;
    float x = 0.0f, y = 0.0f, hspeed = 0.0f, vspeed = 0.0f;
    bool visible = true, effectEnabled = true;
    std::string effect;  // empty: none
    std::vector<RoomLayerParamSpec> params;
    RoomBackgroundSpec background;
    std::vector<int32_t> instanceIds;
    std::vector<RoomTileSpec> tiles;
    std::vector<RoomSpriteSpec> sprites;
    // Sequence elements: the same record, its sprite the sequence, its image speed the element's
    // speed scale and its image index the head position.
    std::vector<RoomSpriteSpec> sequences;
    std::vector<RoomParticleSpec> particles;
    int32_t tileset = -1, tilesWide = 0, tilesHigh = 0;
    std::vector<uint8_t> codedCells;  // run-length coded cell words
};

// Run-length codes cell words the way the loader reads them (repeats and literal runs).
std::vector<uint8_t> EncodeTileRuns(const std::vector<uint32_t>& words);

struct RoomSpec {
    bool present = true;  // false: a zero offset in the room table
    std::string name = "room";
    std::optional<std::string> caption;
    int32_t width = 640, height = 480, speed = 30;
    bool persistent = false;
    uint32_t colour = 0x000000;
    bool showColour = true;
    int32_t creationCode = -1;
    uint16_t flags = 0;
    int16_t formatVersion = 1;
    std::vector<RoomViewSpec> views;
    std::vector<RoomInstanceSpec> instances;
    uint32_t backgroundCount = 0;  // entries of the background list (must be none)
    uint32_t tileCount = 0;        // entries of the tile list (must be none)
    bool physics = false;
    float gravityX = 0.0f, gravityY = 10.0f, pixToMeters = 0.1f;
    std::vector<RoomLayerSpec> layers;  // written (from format 2) when not empty
};

// Adds a ROOM chunk with the rooms at the end of the chunk order. Each room entry lies at
// chunk payload + RoomEntryOffset(rooms, i) for fixtures that damage it.
void AddRoomChunk(GameDataWriter& writer, const std::vector<RoomSpec>& rooms);
uint32_t RoomEntryOffset(const std::vector<RoomSpec>& rooms, size_t index);

// The smallest game that runs code: one object whose Create event is the code entry `create`,
// one room (the first) holding one instance of it (id 100001).
void AddOneInstanceGame(GameDataWriter& writer, const std::string& objectName, int create);

}  // namespace mbtest
