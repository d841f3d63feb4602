// A game built by a target, loaded as the runner loads a game file and its first room entered as
// the room change does; the bytes stay the target's for the whole run.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzCommon.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/GameData/Runner_Code.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Runner/Runner_Load.h"

namespace fuzz {

inline void LoadGameInFirstRoom(std::vector<uint8_t>& bytes) {
    StartRunner();
    Object_RegisterChunkReader();
    Room_RegisterChunkReader();
    InitQELFunctions();
    static GameImage image;
    GameImage_Wrap(bytes.data(), bytes.size(), &image);
    if (!Code_Load(image)) std::abort();
    Runner_TakeCodePassResults(image);
    if (!LoadGameData(image)) std::abort();
    RoomTables& tables = Room_Tables();
    tables.live.assign(tables.definitions.size(), nullptr);
    CRoom* room = new CRoom();
    tables.live[0] = room;
    Room_SetCurrent(room);
    room->CopyFrom(tables.definitions[0], true);
    Room_SetCurrent(room);
    Room_StartLayers(room);
    CurrentRoomIndex = 0;
}

}  // namespace fuzz
