// The rooms section of a saved game: every live room (the current one and the persistent rooms
// kept between visits) with the instance and tile id counters, written, read whole into plain
// records, and applied in place of the live rooms.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Files/SaveGame/SaveGame_Records.h"

namespace savegame {

struct SavedRooms {
    int32_t lastInstanceId = 0;
    int32_t lastTileId = 0;
    std::vector<std::unique_ptr<SavedRoom>> slots;  // null: no live room in the slot
};

void Rooms_Write(Writer& w);
// The current room index must name a room the section holds; rooms must exist in this game.
bool Rooms_Read(Reader& r, int32_t currentRoom, SavedRooms* out);
// Lets go of every live room and its instances without running game code, then builds the saved
// rooms; the one at currentRoom becomes the current room, its instances entering the world.
void Rooms_Apply(SavedRooms* rooms, int32_t currentRoom);

}  // namespace savegame
