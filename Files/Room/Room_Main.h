// Rooms: the room record, the room tables, the ROOM chunk, and the instances a room holds
// (creation into the current room, removal of destroyed instances, activation).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Layers.h"

class CInstance;
class CCode;
class CPhysicsWorld;
class ChunkView;

using RoomView = CView;

// An intrusive list of instances threaded through the instances' room-list links.
struct RoomInstanceList {
    CInstance* first = nullptr;
    CInstance* last = nullptr;
    int32_t count = 0;
};

// The instance entry of a room description, 48 bytes, as it lies in the game data.
struct RoomInstanceEntry {
    int32_t x, y;
    int32_t objectIndex;     // negative: the entry creates nothing
    int32_t id;
    int32_t creationCode;    // after loading, a slot of the room code table
    float scaleX, scaleY;
    float imageSpeed;
    int32_t imageIndex;
    uint32_t colour;         // low 24 bits blend, top byte alpha
    float angle;
    int32_t preCreateCode;   // after loading, a slot of the room code table
};
static_assert(sizeof(RoomInstanceEntry) == 48, "instance entries are 48 bytes");

class CRoom {
public:
    CRoom();
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // Copies the text; null clears the caption.
    void SetCaption(const char* text);
    // Copies the text (the old name freed).
    void SetName(const char* text);

    // Back to the defaults; releases every instance and layer.
    void Reset();
    // Fills the room from one ROOM entry at a file offset of the chunk's image. False, with the
    // reason in the load error, when the entry is damaged.
    bool LoadFromChunk(const ChunkView& chunk, uint32_t entryOffset, int32_t roomIndex);
    // Makes this room a copy of the source; with createInstances the instances of its entries, and
    // copies of the instances the source holds, are made in the current room's world. Without,
    // the copy holds copies of what the source holds.
    void CopyFrom(const CRoom* source, bool createInstances);
    // Makes the instances of the entries (those not held already) and holds them in the active
    // list: room_assign's definition, whose instances exist from the assignment on.
    void HoldEntryInstances();
    // Detach every instance of one list from the engine's tables and empty the list.
    void ReleaseActiveInstances();
    void ReleaseInactiveInstances();

    char* caption = nullptr;  // owned; null when the room has none
    int32_t speed = 30;
    int32_t width = 640;
    int32_t height = 480;
    int32_t persistent = 0;
    uint32_t colour = 0xC0C0C0;
    bool showColour = true;
    uint8_t viewsEnabled = 0;
    bool clearViewportBackground = false;
    bool clearDisplayBuffer = false;
    CView* views[ROOM_VIEW_COUNT];
    char* creationCodeText = nullptr;  // owned; "" for a room read from the game data
    CCode* creationCode = nullptr;     // shared
    bool physicsWorld = false;
    int32_t physicsGravityX = 0, physicsGravityY = 0;
    float physicsPixToMeters = 0.1f;
    // The room's physics world while it is run: made with the room's copy when its physics flag
    // is set, or later by game code; goes with the room.
    std::unique_ptr<CPhysicsWorld> physics;
    int16_t formatVersion = 0;

    RoomInstanceList active;
    RoomInstanceList inactive;
    // The active list holds instances for copies to be made of when the room is entered: made,
    // never run, in no table of the running game (no id map, object list or collision tree).
    bool holdsInstances = false;
    // Ids of the instances made from the entries by the last copy, in entry order.
    std::vector<int32_t> entryInstanceIds;

    // The description the room was read from (null for a room made at run time) and its entries.
    const uint8_t* description = nullptr;
    std::vector<RoomInstanceEntry> instanceEntries;  // code fields hold room code table slots
    uint32_t layerRecords = 0;    // file offset of the layer records (0: none)
    uint32_t sequenceList = 0;    // file offset of the sequence list (0: none)

    char* name = nullptr;  // owned
    LayerList layers;  // in ascending depth order
    LayerMap layerMap;
    // Every element of every layer by element id, and the one found last.
    ElementMap elementMap;
    CLayerElement* cachedElement = nullptr;
    InstanceElementMap instanceElementMap;
    // Ids of the layers that carry an effect, without repeats.
    std::vector<int32_t> fxLayers;
    void AddFXLayer(int32_t layerId);
    // The last id takes the place of the one removed.
    void RemoveFXLayer(int32_t layerId);

private:
    // The world of a room being entered: a copy of the source room's world, or a new one from
    // the room's physics settings.
    void MakePhysicsWorld(const CRoom* source);
    // Reset's work; without remakeTables the layer maps are freed and not made again (the
    // destructor's way, which allocates nothing).
    void Empty(bool remakeTables);
    void Hold(CInstance* instance);
    // A live instance joins this room being entered: body, the collector's hold, the active list,
    // the id map, its box.
    void EnterInstance(CInstance* instance);
};

// Makes the instance's body from its object's physics settings: a fixture definition of its own
// for the moment of the binding, the instance's origin placed at the offset from the body.
void Room_BindObjectPhysics(CPhysicsWorld& world, CInstance* instance, const struct PhysicsObjectSettings& settings,
                            float offsetX, float offsetY);

// --- Room tables ---

// The room being run; null outside a room.
extern CRoom* Run_Room;
// The number of the view being drawn.
extern int32_t ViewCurrent;
// The game's rooms as the loader read them, and the live copies of those entered.
struct RoomTables {
    std::vector<int32_t> order;        // the room order: room indices, first to last
    std::vector<CRoom*> definitions;   // indexed by room index; slots may be null
    std::vector<char*> names;
    std::vector<CRoom*> live;
};
RoomTables& Room_Tables();

int32_t Room_Count();
// 0 <= index < count and the slot holds a room.
bool Room_Exists(int32_t roomIndex);
// The definition at an index, null outside.
CRoom* Room_Data(int32_t roomIndex);
// The index of a definition, -1 when absent.
int32_t Room_IndexOf(const CRoom* room);
// The first room whose name equals the text exactly, -1 when none.
int32_t Room_Find(const char* name);
// The room's name; "<undefined>" when the index names no room.
const char* Room_GetName(int32_t roomIndex);
// Slots that hold a room, and their indices in index order.
int32_t Room_Number();
std::vector<int32_t> Room_List();
// Makes the room the current one (the active-instance walk follows it).
void Room_SetCurrent(CRoom* room);

// Persistent instances carried from the room being left into the next one, with the name of the
// layer each was on ("" for none); a slot is null once its instance is gone. The room change
// fills and empties it; a room being deleted hands them back to the tables.
struct RoomCarried {
    std::vector<CInstance*> instances;
    std::vector<std::string> layerNames;
};
RoomCarried& Room_Carried();
const std::vector<CInstance*>& Run_GetCarriedInstances();
// Drops the carried persistent instances that no room will take any more (a restart, the end of
// the game): nothing holds them afterwards, so they must leave the engine's tables and hold,
// or the collector would later meet an instance still bound to a freed object.
void Room_ReleaseCarried();
// Destroys and frees a room: the instances that die with it get their Clean Up events, the
// persistent instances carried to the next room are taken out of it, and the rest is freed. An
// error that a Clean Up event raises leaves here once the room is freed. (Deleting a room
// alone frees it without running game code.)
void Room_Delete(CRoom* room);
// Deletes every definition and live copy (Room_Delete) and empties the tables; an error raised
// on the way leaves once every room is gone.
void Room_FreeTables();

// The ROOM chunk reader; registered with the data pass by Room_RegisterChunkReader.
bool ROOM_Load(const ChunkView& chunk);
// Builds a room definition's layers from the layer list at a file offset; every record, list and
// coded tilemap is checked to lie in the file. False, with the reason in the load error, otherwise.
bool Room_LoadLayers(CRoom* room, const ChunkView& chunk, uint32_t listOffset, int32_t roomIndex);
void Room_RegisterChunkReader();

// --- Instances of the current room ---

// The room-list links of an instance.
CInstance* Instance_GetRoomNext(const CInstance* instance);
CInstance* Instance_GetRoomPrev(const CInstance* instance);
void RoomList_Append(RoomInstanceList& list, CInstance* instance);
void RoomList_Unlink(RoomInstanceList& list, CInstance* instance);
bool RoomList_Contains(const RoomInstanceList& list, const CInstance* instance);

// A new instance of the object in the current room, at the object's depth, its given depth or
// on the given layer (null for a null layer, and then no id is taken). Null without a room.
CInstance* Room_CreateInstance(float x, float y, int32_t objectIndex);
CInstance* Room_CreateInstanceDepth(float x, float y, int32_t depth, int32_t objectIndex);
CInstance* Room_CreateInstanceLayer(float x, float y, CLayer* layer, int32_t objectIndex);
// Puts an existing instance into the current room as a creation does.
void Room_AddInstance(CInstance* instance);
// Takes an instance out of a room: off its layer (release or offLayer), out of the id map, the
// pending lists, the collision tree and its object's lists, out of the engine's hold (release),
// and out of its list (only when it is in it, with onlyWhenListed).
void Room_RemoveInstance(CRoom* room, CInstance* instance, bool release, bool offLayer, bool onlyWhenListed);
void Room_RemoveInstanceFromCurrent(CInstance* instance, bool offLayer);
// Removes the marked instances of the current room (and performs the timed removals that are due).
void Room_RemoveMarkedInstances(bool atOnce);
// Instances waiting for a timed removal (flag 0x100000): whoever sets or clears the flag counts
// it here, so that the removal pass knows it has work.
void Room_CountTimedRemoval(int32_t delta);
int32_t Room_TimedRemovalCount();
// Marks a managed instance for a timed removal at the current rollback frame, with its Destroy
// event when destroyEvent (Clean Up alone otherwise); an instance already marked stays as it is.
void Room_DeferInstanceRemoval(CInstance* instance, bool destroyEvent);
// Takes every managed instance out of the current room without running any event: out of the
// id table, the collision tree, its object's lists, its layer, the physics world and the room's
// lists. A rollback state that replaces them all is read next.
void Room_RemoveManagedInstances();
// Moves instances between the current room's lists by their deactivated flag.
void Room_ActivatePending();
// The Clean Up event on every persistent instance of the current room's active list.
void Room_CleanUpPersistentInstances();

// --- Room resources changed at run time ---

// A blank room named "__newroom<index>" appended to the table; its index.
int32_t Room_Add();
// A copy of a room (settings, views, layers, its own instance entries, copies of the instances
// an assigned room holds; no live instances) appended as "__newroom<index>"; -1 when the index
// names no room.
int32_t Room_Duplicate(int32_t roomIndex);
// The slot at index becomes a copy of the source (settings, layers, its own entries) that holds
// the instances of those entries, made now with the entries' ids; entering the room gives it
// copies of them, whose creation events run then. Assigning a room to itself keeps it. False
// unless both name rooms.
bool Room_Assign(int32_t roomIndex, int32_t sourceIndex);
// Appends an instance entry without creation code; the entry's instance id (taken from the
// instance id counter), or -1 when the room does not exist.
int32_t Room_AddInstanceEntry(int32_t roomIndex, float x, float y, int32_t objectIndex);
// The room order: first and last room (-1 when empty); the room before the first occurrence of r
// and after its last one, -1 at the ends, for a room not in the order or an order under two rooms.
int32_t Room_GetFirst();
int32_t Room_GetLast();
int32_t Room_GetPrevious(int32_t roomIndex);
int32_t Room_GetNext(int32_t roomIndex);
// The last instance id given out (the game header sets its start), and the next one taken.
int32_t Room_GetLastInstanceId();
int32_t Room_TakeInstanceId();
void Room_SetLastInstanceId(int32_t id);
int32_t Room_GetLastTileId();
void Room_SetLastTileId(int32_t id);
