#include "Files/Run/Run_Room.h"
#include "Files/Rollback/Glue/Rollback_Glue.h"

#include "Files/IO/IO_Main.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Main.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Room/Room_ActiveLists.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Run/Run_Main.h"
#include "Files/SaveGame/SaveGame_Main.h"
#include "Files/Shader/Effects/EffectsManager.h"
#include "Files/Runner/GameData/Runner_Form.h"

namespace {

// A failure that ends the run: the reason on the log, the end of the game asked for, and an
// exit code that says the run failed.
std::string FailRun(const char* format, int32_t value) {
    char text[200];
    std::snprintf(text, sizeof text, format, value);
    MainLogConsole.Output("%s", text);
    RoomChangeCode = kRoomChange_EndAfterError;
    Run_SetFailureExitCode();
    return text;
}

// The start and end events of a room reach an instance while no room change is pending, or when
// it or the room is persistent; the rule is checked again for each instance, so a change asked
// for by one instance's event keeps the rest from getting it.
bool Allowed(const CInstance* i) {
    return RoomChangeCode == kRoomChange_None || (i->instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0 ||
           (Run_Room != nullptr && Run_Room->persistent != 0);
}

void RunCode(CManagedObject* self, CCode* code) {
    if (code == nullptr) return;
    RValue result;
    RValue_SetUndefined(&result);
    Code_Execute(self, self, code, &result);
    RValue_Free(&result);
}

void ApplyPending() {
    UpdateActiveLists();
    Room_RemoveMarkedInstances(false);
}

// Performs a room-wide event on the live instances of the active list taken now, when allowed.
void PerformOnRoom(int32_t type, int32_t subtype) {
    if (Run_Room == nullptr) return;
    std::vector<CInstance*> targets;
    for (CInstance* i = Run_Room->active.first; i != nullptr; i = i->nextActive)
        if ((i->instanceFlags & INSTANCE_FLAGS_NOT_LIVE) == 0) targets.push_back(i);
    for (CInstance* i : targets)
        if ((i->instanceFlags & INSTANCE_FLAGS_NOT_LIVE) == 0 && Allowed(i)) Event_Perform(i, i, type, subtype);
}

// Puts an instance on its carried layer, else on the first automatic layer of its depth (made
// when missing); it takes the layer's depth.
void PlaceCarried(CRoom* room, CInstance* i, CLayer* layer) {
    if (layer == nullptr) layer = Layer_CreateAtDepth(room, i->depth);
    Layer_AddInstance(room, layer, i);
}

// The carried persistent instances join the room, in the order they were collected.
void MergeCarried(CRoom* room) {
    RoomCarried& waiting = Room_Carried();
    for (size_t k = 0; k < waiting.instances.size(); ++k) {
        CInstance* carried = waiting.instances[k];
        if (carried == nullptr) continue;
        const std::string& layerName = k < waiting.layerNames.size() ? waiting.layerNames[k] : std::string();
        CLayer* layer = nullptr;
        if (!layerName.empty()) {
            layer = Room_FindLayerByName(room, layerName.c_str());
            if (layer == nullptr) layer = Layer_Create(room, carried->depth, layerName.c_str(), false);
        }
        CInstance* same = nullptr;
        for (CInstance* i = room->active.first; i != nullptr; i = i->nextActive)
            if (i->id == carried->id && i != carried) {
                same = i;
                break;
            }
        if (same != nullptr) {
            // The room's own instance keeps its place and takes the carried state.
            same->depth = carried->depth;
            Layer_RemoveInstanceFromRoom(room, same);
            same->CopyFrom(carried, true);
            same->RecreatePhysicsObject();
            same->instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
            same->instanceFlags |= INSTANCE_FLAG_CARRIED;
            same->layerId = layer != nullptr ? layer->id : -1;
            PlaceCarried(room, same, layer);
            same->instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
            // The carried record itself joins nothing; nothing else holds it now.
            ObjectContainer_Release(carried);
        } else {
            if (carried->objectDef != nullptr) carried->objectDef->AddInstance(carried);
            carried->instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
            carried->MarkCollisionDirty();
            RoomList_Append(room->active, carried);
            carried->RegisterId();
            carried->instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
            carried->layerId = layer != nullptr ? layer->id : -1;
            PlaceCarried(room, carried, layer);
            carried->instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
            carried->instanceFlags |= INSTANCE_FLAG_CARRIED;
            if (carried->objectDef != nullptr) carried->objectDef->InheritIndexedFlag();
        }
        waiting.instances[k] = nullptr;
    }
    waiting.instances.clear();
    waiting.layerNames.clear();
}

// Instances join the layers that name them; the rest go onto the automatic layer of their depth.
void StartLayers(CRoom* room) { Room_StartLayers(room); }

}  // namespace

bool Run_Start(std::string* why) {
    if (why) why->clear();
    // A game that ended on an error did not pass through Run_EndGame: its rollback session and
    // settings must not reach this one.
    Rollback_EndGame();
    Object_BuildEventLists();
    MainLogConsole.Output("Done ObjectLists\n");
    RoomTables& tables = Room_Tables();
    if (tables.live.size() < tables.definitions.size()) tables.live.resize(tables.definitions.size(), nullptr);
    if (!Room_Carried().instances.empty()) {
        MainLogConsole.Output("Doing Persistent Instances\n");
        Room_ReleaseCarried();
        MainLogConsole.Output("Done Persistent Instances\n");
    }
    Room_Carried().instances.clear();
    Room_Carried().layerNames.clear();

    int32_t room;
    const int32_t code = RoomChangeCode;
    if (code == kRoomChange_None || code == kRoomChange_Restart) {
        if (tables.order.empty()) {
            const std::string text = FailRun("The game has no room to start in: its room order holds %d rooms\n", 0);
            if (why) *why = text;
            ValueModel_SetGameLoaded(false);
            return false;
        }
        room = tables.order.front();
    } else if (code == kRoomChange_EndGame || code == kRoomChange_EndAfterError) {
        MainLogConsole.Output("Game ended before loading first room\n");
        ValueModel_SetGameLoaded(false);
        return false;
    } else {
        room = code;
    }
    if (!Room_Exists(room)) {
        const std::string text = FailRun("The first room to start in, %d, names no room of the game\n", room);
        if (why) *why = text;
        ValueModel_SetGameLoaded(false);
        return false;
    }
    EffectsManager::Init();
    MainLogConsole.Output("Done g_EffectsManager.Init()\n");
    if (!Extension_Initialize()) {
        const std::string text = "An extension could not be initialised\n";
        if (why) *why = text;
        ValueModel_SetGameLoaded(false);
        return false;
    }
    MainLogConsole.Output("Done Extension_Initialize\n");
    MainLogConsole.Output("About to startroom\n");
    IO_Clear();
    StartRoom(room, true);
    if (RoomChangeCode >= 0) SwitchRoom(RoomChangeCode);
    return Run_Room != nullptr;
}

void StartRoom(int32_t index, bool first) {
    RoomTables& rooms = Room_Tables();
    RoomChangeCode = kRoomChange_None;
    if (!Room_Exists(index)) {
        FailRun("Room index %d names no room of the game\n", index);
        return;
    }
    if (rooms.live.size() <= static_cast<size_t>(index)) rooms.live.resize(static_cast<size_t>(index) + 1, nullptr);
    CurrentRoomIndex = index;

    CRoom* room = rooms.live[index];
    const bool newRoom = room == nullptr;
    if (!newRoom) {
        // A persistent room visited before: its instances enter the world again as they were left.
        Room_SetCurrent(room);
        for (CInstance* i = room->active.first; i != nullptr; i = i->nextActive) {
            if (i->objectDef != nullptr) i->objectDef->AddInstance(i);
            i->RecreatePhysicsObject();
            if (Instance_Find(i->id) != i) i->RegisterId();
            i->instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
            Compute_BoundingBox(i, true);
        }
        for (CInstance* i = room->inactive.first; i != nullptr; i = i->nextActive) {
            i->RecreatePhysicsObject();
            i->instanceFlags &= ~INSTANCE_FLAG_IN_COLLISION_TREE;
        }
    } else {
        room = new CRoom();
        rooms.live[index] = room;
        Room_SetCurrent(room);
        room->CopyFrom(rooms.definitions[index], true);
        Room_SetCurrent(room);
    }

    MergeCarried(room);
    Camera_Manager().RoomStart();
    // The effects' shared systems start the new room empty.
    Effect_ClearShared();
    StartLayers(room);
    ParticleSystem_RoomStart();
    // Every instance the room starts with (its own, a kept room's and the carried ones) is
    // indexed afresh: none keeps an entry of the room before.
    CollisionTree_Rebuild(false);

    if (newRoom) {
        const std::vector<int32_t> ids = room->entryInstanceIds;
        for (int32_t id : ids) {
            CInstance* i = Instance_Find(id);
            if (i == nullptr) continue;
            if ((i->instanceFlags & INSTANCE_FLAG_CARRIED) != 0) {
                i->instanceFlags &= ~INSTANCE_FLAG_CARRIED;
                continue;
            }
            if ((i->instanceFlags & (INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_TIMED_REMOVAL)) != 0) continue;
            if (Allowed(i)) Event_Perform(i, i, kEventType_PreCreate, 0);
            RunCode(i, i->preCreateCode);
            if (Allowed(i)) Event_Perform(i, i, kEventType_Create, 0);
            RunCode(i, i->creationCode);
            i->instanceFlags |= INSTANCE_FLAG_CREATED;
        }
        room->entryInstanceIds.clear();
    }
    ApplyPending();

    if (first && RoomChangeCode == kRoomChange_None) {
        PerformOnRoom(kEventType_Other, kEventOther_GameStart);
        ApplyPending();
    }

    if (newRoom && room->creationCodeText != nullptr && room->creationCode != nullptr) {
        CurrentEventScope scope(kEventType_RoomCreationCode, -1, -1);
        const int32_t slots = std::max(ValueModel_Settings().structSlotCount, 0);
        CManagedObject* self = AllocManagedObject(slots, VALUE_UNSET, OBJECT_KIND_STRUCT);
        RunCode(self, room->creationCode);
    }

    if (RoomChangeCode == kRoomChange_None) PerformOnRoom(kEventType_Other, kEventOther_RoomStart);
    EffectsManager::CallRoomEvent("room_start");
    ApplyPending();
}

void EndRoom(bool gameEnding) {
    RoomTables& rooms = Room_Tables();
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    UpdateActiveLists();
    Room_RemoveMarkedInstances(true);

    const int32_t saved = RoomChangeCode;
    RoomChangeCode = kRoomChange_None;
    EffectsManager::CallRoomEvent("room_end");
    Event_PerformAll(kEventType_Other, kEventOther_RoomEnd);
    ApplyPending();
    if (gameEnding) {
        Event_PerformAll(kEventType_Other, kEventOther_GameEnd);
        Room_CleanUpPersistentInstances();
        ApplyPending();
    }
    RoomChangeCode = saved;

    Room_ActivatePending();
    Instance_Pending().activations.clear();
    Room_Carried().instances.clear();
    Room_Carried().layerNames.clear();

    for (CInstance* i = room->active.first; i != nullptr; i = i->nextActive) {
        if ((i->instanceFlags & (INSTANCE_FLAGS_NOT_LIVE | INSTANCE_FLAG_PERSISTENT)) != INSTANCE_FLAG_PERSISTENT) continue;
        const CLayer* layer = (i->instanceFlags & INSTANCE_FLAG_ON_LAYER) != 0 ? Room_FindLayer(room, i->layerId) : nullptr;
        Room_Carried().instances.push_back(i);
        Room_Carried().layerNames.push_back(layer != nullptr ? layer->name : std::string());
    }

    Camera_Manager().RoomEnd();
    // Particle systems leave the room's layers before the layers give up their elements.
    ParticleSystem_RoomEnd();
    if (room->persistent != 0) {
        for (CInstance* i : Room_Carried().instances) {
            CObjectDef* object = i->objectDef;
            Room_RemoveInstance(room, i, false, true, false);
            i->objectDef = object;
        }
        ApplyPending();
        // The kept room holds the rest unregistered until it is entered again.
        for (CInstance* i = room->active.first; i != nullptr; i = i->nextActive) {
            if ((i->instanceFlags & (INSTANCE_FLAGS_NOT_LIVE | INSTANCE_FLAG_PERSISTENT)) != 0) continue;
            if (i->objectDef != nullptr) i->objectDef->RemoveInstance(i);
            if (Instance_Find(i->id) == i) i->UnregisterId();
        }
        Room_EndLayers(room);
        Run_ClearPendingLists();
        Room_SetCurrent(nullptr);
    } else {
        const int32_t index = CurrentRoomIndex;
        if (index >= 0 && static_cast<size_t>(index) < rooms.live.size() && rooms.live[index] == room)
            rooms.live[index] = nullptr;
        Room_EndLayers(room);
        Room_Delete(room);
        Room_SetCurrent(nullptr);
    }
    CollisionTree_Reset();
    Instance_Pending().activations.clear();
}

void SwitchRoom(int32_t index) {
    // Refused before the room is left, so that the game never stands without a room.
    if (!Room_Exists(index)) {
        FailRun("Room index %d names no room of the game\n", index);
        return;
    }
    EndRoom(false);
    // Keys held into the room change do not carry over into the next room.
    IO_Clear();
    StartRoom(index, false);
}

void Run_EndGame() {
    GameLoad_Reset();
    Rollback_EndGame();
    EndRoom(true);
    EffectsManager::Shutdown();
    Particle_DestroyAll();
    // Persistent rooms kept between visits die with the game; their instances get Clean Up.
    for (CRoom*& r : Room_Tables().live) {
        CRoom* room = r;
        r = nullptr;
        Room_Delete(room);
    }
    Room_Tables().live.clear();
    Room_SetCurrent(nullptr);
    Room_ReleaseCarried();
    CurrentRoomIndex = -1;
    // A finaliser that cannot be found has been reported; the rest of the end still runs, so that
    // a restart starts from a clean state.
    Extension_Finalize();
    // An ended game, also one that restarts, runs no more dispose methods.
    ValueModel_SetGameLoaded(false);
}
