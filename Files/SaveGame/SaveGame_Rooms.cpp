/*
 * Turns the table of live rooms into a run of typed values, and later puts rooms built from such a
 * run in place of the live ones. Reading and applying are separate steps: Rooms_Read fills plain
 * records and can refuse them before a live room is touched, and Rooms_Apply then tears down the
 * live rooms and builds from the records. Within a room, layers are built before instances, and
 * EnterWorld runs for the current room alone. The teardown of each room and the build of the
 * current one run with that room set as current. Applying moves values out of the records, so they
 * serve once.
 */
#include "Files/SaveGame/SaveGame_Rooms.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_ActiveLists.h"
#include "Files/Room/Room_LayerScripts.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/SaveGame/SaveGame_Stream.h"
#include "Platform/MemoryManager.h"

namespace savegame {

namespace {

// Element names are borrowed texts; restored tilemaps borrow theirs from here, where each
// distinct name is kept once for the rest of the run.
const char* KeptName(const std::string& name) {
    // Rehashing an unordered_set does not move its elements, so pointers handed out earlier stay
    // valid as more names join. A name already present is not inserted again: the existing entry's
    // text is returned.
    static std::unordered_set<std::string> names;
    return names.insert(name).first->c_str();
}

// ---- Letting go of the live rooms ----

void Discard(CRoom* room) {
    // The room is current while its instances are released and it is deleted; clearing the current
    // room afterwards keeps the deleted pointer from staying behind.
    Room_SetCurrent(room);
    room->ReleaseActiveInstances();
    room->ReleaseInactiveInstances();
    for (CView* v : room->views)
        if (v != nullptr) v->cameraId = -1;
    delete room;
    Room_SetCurrent(nullptr);
}

// The rooms and their instances leave without any event: the saved game takes their place.
void DiscardLiveRooms() {
    Room_ReleaseCarried();
    CRoom* current = Run_Room;
    if (current != nullptr) {
        // Particles and layers are ended while the current room still exists, so this must come
        // before the loop that deletes the rooms.
        ParticleSystem_RoomEnd();
        Room_EndLayers(current);
    }
    Run_ClearPendingLists();
    Instance_Pending().activations.clear();
    bool currentListed = false;
    // Taken by reference so that the slot is emptied before its room is deleted: the table never
    // names a room that is going away.
    for (CRoom*& room : Room_Tables().live) {
        if (room == nullptr) continue;
        currentListed = currentListed || room == current;
        CRoom* gone = room;
        room = nullptr;
        Discard(gone);
    }
    // The current room may lie outside the table. The flag set in the loop tells the two cases
    // apart, so a listed room is not deleted twice and an unlisted one is not left over.
    if (current != nullptr && !currentListed) Discard(current);
    Room_SetCurrent(nullptr);
    CollisionTree_Reset();
}

// ---- Building the saved rooms ----

template <typename T>
void AddElement(CRoom* room, CLayer* layer, T* element, bool current) {
    // Elements are numbered afresh here rather than from the record. The runtime part is made only
    // for the current room, after the element is linked to its layer.
    element->id = Layer_NewElementId();
    Layer_LinkElement(room, layer, element, false);
    if (current) LayerElement_CreateRuntime(room, layer, element);
}

// Copies one saved layer into a pooled one and puts it in the room before its elements, which are
// linked to it one by one. The record is not const because the tilemap cells are moved out of it.
void BuildLayer(CRoom* room, SavedLayer& s, bool current) {
    CLayer* layer = LayerPool_AllocLayer();
    layer->id = s.id;
    layer->name = s.name;
    layer->depth = static_cast<float>(s.depth);
    layer->x = s.x;
    layer->y = s.y;
    layer->hspeed = s.hspeed;
    layer->vspeed = s.vspeed;
    layer->visible = s.visible;
    layer->automatic = s.automatic;
    // Every negative script index becomes -1, so a saved -7 and a saved -1 both mean no script to
    // the test further down.
    layer->beginScript = s.beginScript < 0 ? -1 : s.beginScript;
    layer->endScript = s.endScript < 0 ? -1 : s.endScript;
    layer->shader = s.shader;
    Room_InsertLayer(room, layer);
    // Layers made later are numbered past every restored one.
    Layer_NoteLoadedId(s.id);
    if (current && (layer->beginScript >= 0 || layer->endScript >= 0)) LayerScript_EnsureInstance();
    for (const LayerBackground& b : s.backgrounds) {
        auto* e = LayerPool_AllocBackgroundElement();
        e->background = b;
        AddElement(room, layer, e, current);
    }
    for (SavedTilemap& t : s.tilemaps) {
        auto* e = LayerPool_AllocTilemapElement();
        e->tileset = t.tileset;
        e->name = KeptName(t.name);
        e->x = t.x;
        e->y = t.y;
        e->width = t.width;
        e->height = t.height;
        e->frame = t.frame;
        e->cells = std::move(t.cells);
        e->mask = t.mask;
        AddElement(room, layer, e, current);
    }
    for (const CLayerSpriteElement& s2 : s.sprites) {
        auto* e = LayerPool_AllocSpriteElement();
        e->sprite = s2.sprite;
        e->imageSpeed = s2.imageSpeed;
        e->speedType = s2.speedType;
        e->xscale = s2.xscale;
        e->yscale = s2.yscale;
        e->angle = s2.angle;
        e->blend = s2.blend;
        e->alpha = s2.alpha;
        e->x = s2.x;
        e->y = s2.y;
        AddElement(room, layer, e, current);
    }
    for (const CLayerTileElement& t : s.tiles) {
        auto* e = LayerPool_AllocTileElement();
        e->visible = t.visible;
        e->index = t.index;
        e->x = t.x;
        e->y = t.y;
        e->width = t.width;
        e->height = t.height;
        e->xscale = t.xscale;
        e->yscale = t.yscale;
        e->extra = t.extra;
        e->blend = t.blend;
        e->alpha = t.alpha;
        e->sourceLeft = t.sourceLeft;
        e->sourceTop = t.sourceTop;
        AddElement(room, layer, e, current);
    }
}

void SetFlag(uint32_t& flags, uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

// The flags the world keeps for itself (where the instance is listed and indexed) come from
// the world, and visibility, solidity and management from the instance's object, as binding it
// to the object sets them; the rest are the saved ones.
constexpr uint32_t kFlagsNotTaken = INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_IN_COLLISION_TREE |
                                 INSTANCE_FLAG_OBJECT_CHANGE_PENDING | INSTANCE_FLAG_CARRIED |
                                 INSTANCE_FLAG_IN_INACTIVE_LIST | INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_SOLID |
                                 INSTANCE_FLAG_MANAGED;

// Creates the instance through the normal path, then overwrites what creation set with the saved
// fields. The caller appends the result to the active or inactive list and must pass the matching
// inactive value, since a flag is set from it.
CInstance* BuildInstance(SavedInstance& s, OwnedValues& values, bool current, bool inactive) {
    // Only an active, not deactivated instance of the current room joins at creation. One from a
    // persistent room that is not current, or from the inactive list, is created with join false.
    const bool join = current && !inactive && (s.flags & INSTANCE_FLAG_DEACTIVATED) == 0;
    CInstance* i = CInstance::Create(s.motion[0], s.motion[1], s.id, s.objectIndex, join);
    // Bits outside the mask come from the save, bits inside it from what Create just set. A saved
    // solid bit is therefore dropped if Create left the instance not solid.
    i->instanceFlags = (s.flags & ~kFlagsNotTaken) | (i->instanceFlags & kFlagsNotTaken);
    // These two follow the mix because they override it: the list bit says which list the instance
    // is going to, and persistence comes from its own saved field, not from the saved flag word.
    SetFlag(i->instanceFlags, INSTANCE_FLAG_IN_INACTIVE_LIST, inactive);
    SetFlag(i->instanceFlags, INSTANCE_FLAG_PERSISTENT, s.persistent != 0);
    i->spriteIndex = s.spriteIndex;
    i->imageIndex = s.imageIndex;
    i->imageSpeed = s.imageSpeed;
    i->imageXScale = s.xscale;
    i->imageYScale = s.yscale;
    i->imageAngle = s.angle;
    i->imageAlpha = s.alpha;
    i->imageBlend = s.blend;
    i->maskIndex = s.maskIndex;
    i->depth = s.depth;
    // The order must match SavedInstance::motion entry for entry: motion[6] is the direction and
    // motion[12] is vspeed.
    float* motion[] = {&i->x, &i->y, &i->xstart, &i->ystart, &i->xprevious, &i->yprevious, &i->direction, &i->speed,
                       &i->friction, &i->gravityDirection, &i->gravity, &i->hspeed, &i->vspeed};
    for (size_t k = 0; k < 13; ++k) *motion[k] = s.motion[k];
    i->bboxLeft = s.box[0];
    i->bboxRight = s.box[1];
    i->bboxTop = s.box[2];
    i->bboxBottom = s.box[3];
    for (size_t k = 0; k < 12; ++k) i->alarm[k] = s.alarms[k];
    if (s.hasPath) {
        const SavedPath& p = s.path;
        i->SetPathIndex(p.pathIndex);
        i->SetPathPosition(p.position);
        i->SetPathPositionPrevious(p.positionPrevious);
        i->SetPathSpeed(p.speed);
        i->SetPathScale(p.scale);
        i->SetPathOrientation(p.orientation);
        i->SetPathEndAction(p.endAction);
        i->SetPathXStart(p.xStart);
        i->SetPathYStart(p.yStart);
        i->SetTimelineIndex(p.timelineIndex);
        i->SetTimelinePositionPrevious(p.timelinePrevious);
        i->SetTimelinePosition(p.timelinePosition);
        i->SetTimelineSpeed(p.timelineSpeed);
    }
    i->layerId = s.layerId;
    // The members' table is made the size its variables need once, not grown through each size.
    if (s.variableCount > 0) i->ReserveMembers(static_cast<int>(s.variableCount));
    for (uint32_t k = 0; k < s.variableCount; ++k) {
        // The instance's variables are one run of the room's shared list: with firstVariable 10
        // and variableCount 3, entries 10, 11 and 12 are taken.
        auto& [slotId, value] = values.items[s.firstVariable + k];
        RValue* cell = i->FindOrAddSlot(slotId);
        // Without a cell the value is not moved; it stays in the list, which still owns it.
        if (cell == nullptr) continue;
        // The cell may already hold a value, so that is released before being overwritten.
        RValue_Free(cell);
        *cell = value;  // moved: the record lets go of it below
        // The instance now refers to a collected object through a plain copy, so the collector has
        // to be told of the new reference.
        if ((value.kind & RVALUE_KIND_MASK) == VALUE_OBJECT && value.obj != nullptr) GC_WriteBarrier(i, value.obj);
        // The reference changed hands without being counted again. Leaving it in the record too
        // would let it be released twice.
        RValue_SetUndefined(&value);
    }
    i->instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    ObjectContainer_Add(i);
    return i;
}

// The instances of the current room enter the id map, their layers and the collision lists.
void EnterWorld(CRoom* room) {
    // Both lists are chained through nextActive. An id that can already be found is not registered
    // again, and an instance already flagged as on a layer is not placed twice. Only active
    // instances get a fresh bounding box and join the collision lists.
    for (RoomInstanceList* list : {&room->active, &room->inactive})
        for (CInstance* i = list->first; i != nullptr; i = i->nextActive) {
            if (Instance_Find(i->id) == nullptr) i->RegisterId();
            if ((i->instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0) Layer_PlaceInstance(room, i);
            if (list == &room->active) {
                Compute_BoundingBox(i, false);
                i->LinkCollisionEventList();
            }
        }
    // Rebuilt once, after the loop, so that it sees the boxes just computed.
    CollisionTree_Rebuild(false);
}

// Builds one room from its record. The name is taken from the running game by index, while size,
// colour, views and contents come from the save.
CRoom* BuildRoom(int32_t index, SavedRoom& s, bool current) {
    CRoom* room = new CRoom();
    room->SetName(Room_GetName(index));
    room->SetCaption(s.hasCaption ? s.caption.c_str() : nullptr);
    room->width = s.width;
    room->height = s.height;
    room->speed = s.speed;
    room->persistent = s.persistent ? 1 : 0;
    room->colour = s.colour;
    room->showColour = s.showColour;
    if (s.hasCreationText) {
        // The extra byte holds the terminator, which c_str() supplies: a text of 5 characters
        // takes 6 bytes, an empty one takes 1.
        room->creationCodeText = static_cast<char*>(MEM_ALLOC(s.creationText.size() + 1));
        std::memcpy(room->creationCodeText, s.creationText.c_str(), s.creationText.size() + 1);
    }
    room->viewsEnabled = s.viewsEnabled ? 1 : 0;
    for (int32_t k = 0; k < ROOM_VIEW_COUNT; ++k) {
        CView* v = room->views[k];
        const SavedView& sv = s.views[k];
        if (v == nullptr) continue;
        v->visible = sv.visible;
        v->xview = sv.region[0];
        v->yview = sv.region[1];
        v->wview = sv.region[2];
        v->hview = sv.region[3];
        v->xport = sv.port[0];
        v->yport = sv.port[1];
        v->wport = sv.port[2];
        v->hport = sv.port[3];
        v->angle = sv.angle;
        v->hborder = sv.hborder;
        v->vborder = sv.vborder;
        v->hspeed = sv.hspeed;
        v->vspeed = sv.vspeed;
        v->object = sv.object;
        v->surfaceId = sv.surface;
        v->cameraId = sv.camera;
    }
    // Set before the layers and instances are built, so that element runtimes and joining
    // instances are created with this room current.
    if (current) Room_SetCurrent(room);
    for (SavedLayer& l : s.layers) BuildLayer(room, l, current);
    const auto instances = static_cast<int>(s.active.size() + s.inactive.size());
    ObjectContainer_Reserve(instances);
    if (current) {
        // Each instance of the current room takes an element on its layer: the maps of both are
        // made their size once.
        room->elementMap.Reserve(room->elementMap.Count() + instances);
        room->instanceElementMap.Reserve(instances);
    }
    for (SavedInstance& si : s.active) RoomList_Append(room->active, BuildInstance(si, s.variables, current, false));
    for (SavedInstance& si : s.inactive) RoomList_Append(room->inactive, BuildInstance(si, s.variables, current, true));
    if (current) {
        Room_SetCurrent(room);
        EnterWorld(room);
    }
    return room;
}

}  // namespace

// An empty slot still writes its presence word, so a slot's position remains the room's index. A
// table of room, null, room gives the count 3, the two id counters, 1 and a room, 0, then 1 and a
// room.
void Rooms_Write(Writer& w) {
    const std::vector<CRoom*>& live = Room_Tables().live;
    w.S32(static_cast<int32_t>(live.size()));
    w.S32(Room_GetLastInstanceId());
    w.S32(Room_GetLastTileId());
    for (CRoom* room : live) {
        w.Bool(room != nullptr);
        if (room != nullptr) Room_Write(w, room);
    }
}

bool Rooms_Read(Reader& r, int32_t currentRoom, SavedRooms* out) {
    // Each slot takes its presence word at the least.
    const int32_t count = r.Count("room", 4, 1 << 24);
    out->lastInstanceId = r.S32();
    out->lastTileId = r.S32();
    out->slots.resize(static_cast<size_t>(count));
    // Once the reader has failed, Bool gives false and the loop ends, so a failure here is caught
    // by the Ok test below it.
    for (int32_t k = 0; k < count && r.Ok(); ++k) {
        if (!r.Bool()) continue;
        if (!Room_Exists(k)) {
            r.Fail("room " + std::to_string(k) + " does not exist in this game");
            return false;
        }
        auto room = std::make_unique<SavedRoom>();
        if (!Room_Read(r, room.get())) return false;
        // Instances name their layer by id, so an id must stand for one layer within a room. The
        // same id in two different rooms is accepted.
        std::unordered_set<int32_t> ids;
        for (const SavedLayer& l : room->layers)
            if (!ids.insert(l.id).second) {
                r.Fail("room " + std::to_string(k) + " has two layers with the id " + std::to_string(l.id));
                return false;
            }
        out->slots[static_cast<size_t>(k)] = std::move(room);
    }
    if (!r.Ok()) return false;
    // With a count of 3, only indices 0 to 2 with a room in the slot pass; a count of 0 is refused
    // whatever the index.
    if (currentRoom < 0 || currentRoom >= count || out->slots[static_cast<size_t>(currentRoom)] == nullptr) {
        r.Fail("the current room " + std::to_string(currentRoom) + " is not among the saved rooms");
        return false;
    }
    return true;
}

// Call only with records for which Rooms_Read returned true for the same currentRoom: the live
// rooms go first, and nothing brings them back.
void Rooms_Apply(SavedRooms* rooms, int32_t currentRoom) {
    // The instances going out and those coming in pass through the object container: its table
    // keeps its size between them.
    struct ShrinkHeld {
        ShrinkHeld() { ObjectContainer_HoldShrink(); }
        ~ShrinkHeld() { ObjectContainer_ReleaseShrink(); }
    } held;
    DiscardLiveRooms();
    RoomTables& tables = Room_Tables();
    Room_SetLastInstanceId(rooms->lastInstanceId);
    Room_SetLastTileId(rooms->lastTileId);
    // The table covers the larger of the two sizes: 5 saved slots in a game with 8 room
    // definitions give 8 entries, the last three null.
    tables.live.assign(std::max(rooms->slots.size(), tables.definitions.size()), nullptr);
    CRoom* current = nullptr;
    for (size_t k = 0; k < rooms->slots.size(); ++k) {
        if (rooms->slots[k] == nullptr) continue;
        const bool isCurrent = static_cast<int32_t>(k) == currentRoom;
        CRoom* room = BuildRoom(static_cast<int32_t>(k), *rooms->slots[k], isCurrent);
        tables.live[k] = room;
        if (isCurrent) current = room;
        // A room built after the current one must not stay current.
        Room_SetCurrent(current);
    }
    CurrentRoomIndex = currentRoom;
    Room_SetCurrent(current);
    // Comes last, when the current room is set and its views carry their saved camera ids.
    Camera_Manager().RefreshViewCache();
}

}  // namespace savegame
