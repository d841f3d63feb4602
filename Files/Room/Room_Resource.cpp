// Rooms added, duplicated, assigned and given instance entries at run time, and the room order.
#include <cstdio>
#include <cstring>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Interpreter/Code_EntryTable.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Platform/MemoryManager.h"

namespace {

// A room made at run time has a description of its own: blank, so that entering it makes the
// instances of the entries game code adds.
const uint8_t kBlankDescription[96] = {};

// Game code's own value once it set one; the game header's until then.
bool g_LastTileIdSet = false;
int32_t g_LastTileId = 0;

// Definitions replaced by Room_Assign. A room being deleted hands the instances carried between
// rooms back to the tables, so one is deleted only while none are carried.
std::vector<CRoom*> g_RetiredRooms;

void Retire(CRoom* room) {
    if (room != nullptr) g_RetiredRooms.push_back(room);
    if (!Run_GetCarriedInstances().empty()) return;
    std::vector<CRoom*> rooms;
    rooms.swap(g_RetiredRooms);
    for (CRoom* r : rooms) Room_Delete(r);
}

int32_t Append(CRoom* room) {
    RoomTables& rooms = Room_Tables();
    const auto index = static_cast<int32_t>(rooms.definitions.size());
    char name[32];
    std::snprintf(name, sizeof name, "__newroom%d", index);
    room->SetName(name);
    rooms.definitions.push_back(room);
    rooms.names.push_back(MemoryManager::DuplicateString(name));
    return index;
}

}  // namespace

int32_t Room_Add() {
    auto* room = new CRoom();
    room->description = kBlankDescription;
    return Append(room);
}

int32_t Room_Duplicate(int32_t index) {
    const CRoom* source = Room_Data(index);
    if (source == nullptr) return -1;
    auto* room = new CRoom();
    room->CopyFrom(source, false);
    return Append(room);
}

bool Room_Assign(int32_t index, int32_t source) {
    RoomTables& rooms = Room_Tables();
    CRoom* from = Room_Data(source);
    if (from == nullptr || !Room_Exists(index)) return false;
    if (index == source) return true;
    auto* room = new CRoom();
    room->CopyFrom(from, false);
    room->HoldEntryInstances();
    // The slot keeps its own name.
    room->SetName(rooms.names[static_cast<size_t>(index)]);
    CRoom* old = rooms.definitions[static_cast<size_t>(index)];
    rooms.definitions[static_cast<size_t>(index)] = room;
    Retire(old);
    return true;
}

int32_t Room_AddInstanceEntry(int32_t index, float x, float y, int32_t objectIndex) {
    CRoom* room = Room_Data(index);
    if (room == nullptr) return -1;
    RoomInstanceEntry e{};
    // Entries stand on whole positions: truncated, held inside int32, NaN at 0.
    e.x = Real_ToIntSaturated<int32_t>(x);
    e.y = Real_ToIntSaturated<int32_t>(y);
    e.objectIndex = objectIndex;
    e.id = Room_TakeInstanceId();
    // Slots that hold no code: an added entry runs no creation code of another entry.
    e.creationCode = Code_AddEntry(-1);
    e.preCreateCode = Code_AddEntry(-1);
    e.scaleX = 1.0f;
    e.scaleY = 1.0f;
    e.imageSpeed = 1.0f;
    e.imageIndex = 0;
    e.colour = 0xFFFFFFFFu;
    e.angle = 0.0f;
    room->instanceEntries.push_back(e);
    return e.id;
}

int32_t Room_GetFirst() {
    const std::vector<int32_t>& order = Room_Tables().order;
    return order.empty() ? -1 : order.front();
}

int32_t Room_GetLast() {
    const std::vector<int32_t>& order = Room_Tables().order;
    return order.empty() ? -1 : order.back();
}

int32_t Room_GetPrevious(int32_t r) {
    RoomTables& rooms = Room_Tables();
    if (rooms.order.size() < 2) return -1;
    for (size_t i = 0; i < rooms.order.size(); ++i)
        if (rooms.order[i] == r) return i == 0 ? -1 : rooms.order[i - 1];
    return -1;
}

int32_t Room_GetNext(int32_t r) {
    RoomTables& rooms = Room_Tables();
    if (rooms.order.size() < 2) return -1;
    for (size_t i = rooms.order.size(); i-- > 0;)
        if (rooms.order[i] == r) return i + 1 == rooms.order.size() ? -1 : rooms.order[i + 1];
    return -1;
}

int32_t Room_GetLastTileId() {
    return g_LastTileIdSet ? g_LastTileId : static_cast<int32_t>(GameData_Loaded().header.lastTileId);
}
void Room_SetLastTileId(int32_t id) {
    g_LastTileIdSet = true;
    g_LastTileId = id;
}
