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
};

// Adds a ROOM chunk with the rooms at the end of the chunk order. Each room entry lies at
// chunk payload + RoomEntryOffset(rooms, i) for fixtures that damage it.
void AddRoomChunk(GameDataWriter& writer, const std::vector<RoomSpec>& rooms);
uint32_t RoomEntryOffset(const std::vector<RoomSpec>& rooms, size_t index);

// The smallest game that runs code: one object whose Create event is the code entry `create`,
// one room (the first) holding one instance of it (id 100001).
void AddOneInstanceGame(GameDataWriter& writer, const std::string& objectName, int create);

}  // namespace mbtest
