// Fuzz target: saved games. A small game (two objects, a room with instance, asset, tilemap and
// background layers) is loaded and its room entered once; each input is then loaded as a saved
// game. Whatever the bytes, the reader refuses them without reading outside them, or loads them
// in place of the running rooms; a refusal leaves the game as it was, and what a load made is let
// go by the next one.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "FuzzRoom.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/SaveGame/SaveGame_Main.h"
#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "support/GameDataWriterObjects.h"
#include "support/GameDataWriterRooms.h"

namespace {

std::vector<uint8_t> BuildGame() {
    using namespace mbtest;
    GameDataWriter w;
    const int create = w.AddCode("gml_Object_obj_a_Create_0",
                                 AssembleOrFail("push.d 5\npop.v.d self $hp$\npush.s \"a\"\npop.v.s self $tag$\n"
                                                "push.d 1\npop.v.d global $level$\nexit.i",
                                                &w.Strings()));
    ObjectSpec a;
    a.name = "obj_a";
    a.events.push_back({0, 0, create});
    ObjectSpec b;
    b.name = "obj_b";
    AddObjectChunk(w, {a, b});
    RoomSpec room;
    room.name = "rm";
    room.formatVersion = 3;
    room.views.push_back({});
    room.instances = {{.x = 1, .y = 2, .object = 0, .id = 100001}, {.x = 3, .y = 4, .object = 1, .id = 100002}};
    RoomLayerSpec instances{.name = "I", .id = 1, .type = 2};
    instances.instanceIds = {100001, 100002};
    RoomLayerSpec assets{.name = "A", .id = 2, .type = 3, .depth = 10};
    assets.sprites.push_back({.sprite = 0});
    assets.tiles.push_back({.width = 8, .height = 8});
    RoomLayerSpec tiles{.name = "T", .id = 3, .type = 4, .depth = 20};
    tiles.tileset = 0;
    tiles.tilesWide = 2;
    tiles.tilesHigh = 2;
    tiles.codedCells = EncodeTileRuns({1, 2, 3, 4});
    RoomLayerSpec back{.name = "B", .id = 4, .type = 1, .depth = 30};
    room.layers = {instances, assets, tiles, back};
    RoomSpec kept = room;
    kept.name = "rm_kept";
    kept.persistent = true;
    kept.instances.clear();
    kept.layers = {back};
    AddRoomChunk(w, {room, kept});
    w.Gen8().roomOrder = {0, 1};
    w.Gen8().lastInstanceId = 100002;
    return w.Build();
}

// The game stays loaded for the whole run, its first room entered as the room change does.
std::vector<uint8_t>& GameBytes() {
    static std::vector<uint8_t> bytes;
    return bytes;
}

void LoadGame() {
    GameBytes() = BuildGame();
    fuzz::LoadGameInFirstRoom(GameBytes());
}

std::vector<uint8_t> SavedGame() {
    IBuffer buffer(1024, BUFFER_GROW, 1);
    if (!GameSave_Write(&buffer)) std::abort();
    return std::vector<uint8_t>(buffer.m_data, buffer.m_data + buffer.m_cursor);
}

void WriteSeeds(const fuzz::Seeds& seeds) {
    LoadGame();
    const std::vector<uint8_t> saved = SavedGame();
    seeds.Add("saved", saved);
    seeds.Add("cut", std::vector<uint8_t>(saved.begin(), saved.begin() + static_cast<long>(saved.size() / 2)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsWhenAsked(WriteSeeds);
    LoadGame();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::RunCollected([data, size] {
        IBuffer buffer(static_cast<int32_t>(size), BUFFER_GROW, 1);
        if (size > 0) std::memcpy(buffer.m_data, data, size);
        std::string why;
        try {
            GameLoad_Read(&buffer, &why);
        } catch (const XQQELException&) {
            // "Save game format has changed": raised before anything changed.
        }
    });
    return 0;
}
