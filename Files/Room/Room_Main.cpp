#include "Files/Room/Room_Main.h"

#include "Files/Base/RealToInt.h"
#include "Files/Graphics/Graphics_Camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <strings.h>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_EntryTable.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Object/Collision_Tree.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Instance_PhysicsSettings.h"
#include "Files/Object/Object_Main.h"
#include "Files/Physics/PhysicsFixture_Class.h"
#include "Files/Physics/PhysicsWorld_Class.h"
#include "Files/Physics/Physics_Object.h"
#include "Files/Room/Room_Commands.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Runner/GameData/Runner_Header.h"
#include "Platform/MemoryManager.h"

CRoom* Run_Room = nullptr;
int32_t ViewCurrent = 0;

namespace {
int32_t s_lastInstanceId = 0;
// Set once the ids have run out and started again: from then on an id still held is passed over.
bool s_instanceIdsWrapped = false;

// Each id is one more than the last. Past the greatest int32 (a run that made two thousand
// million instances, or a game file whose count starts there or beyond) they start again from the
// least instance id.
int32_t NextInstanceId() {
    int32_t id = s_lastInstanceId;
    do {
        if (id < 0 || id == INT32_MAX) {
            id = OBJECT_INDEX_LIMIT;
            s_instanceIdsWrapped = true;
        } else {
            ++id;
        }
    } while (s_instanceIdsWrapped && Instance_Find(id) != nullptr);
    s_lastInstanceId = id;
    return id;
}
}  // namespace

RoomTables& Room_Tables() {
    // Never destroyed: the tables own their rooms by plain pointers, and a destructor run at exit
    // would drop the last pointers to the rooms of a game still loaded then (leaving them to look
    // leaked) while anything else run at exit could still read them. The runner's teardown frees
    // the rooms themselves (Room_FreeTables).
    static RoomTables* const tables = new RoomTables();
    return *tables;
}

int32_t Room_GetLastInstanceId() { return s_lastInstanceId; }
void Room_SetLastInstanceId(int32_t id) { s_lastInstanceId = id; }
int32_t Room_TakeInstanceId() { return NextInstanceId(); }

namespace {

// Instances waiting for a timed removal (a removal held back until its frame is confirmed).
int32_t s_timedRemovalCount = 0;

char* CopyText(const char* text) { return text != nullptr ? MemoryManager::DuplicateString(text) : nullptr; }

void FreeText(char*& text) {
    if (text != nullptr) MemoryManager::Free(text);
    text = nullptr;
}

// Batches above this many removals drop the collision index first and rebuild it once.
constexpr int32_t kRemovalRebuildThreshold = 250;

// The room being run as its instances reach it.
class RoomInstanceAccess final : public InstanceRoomAccess {
public:
    CRoom* Current() override { return Run_Room; }
    bool Persistent() override { return Run_Room != nullptr && Run_Room->persistent != 0; }
    CInstance* FirstActive() override { return Run_Room != nullptr ? Run_Room->active.first : nullptr; }
    CInstance* FirstInactive() override { return Run_Room != nullptr ? Run_Room->inactive.first : nullptr; }
    void LeaveWaitingLists(CInstance* instance) override {
        if (Run_Room == nullptr) return;
        RoomInstanceList* list = nullptr;
        if (RoomList_Contains(Run_Room->inactive, instance)) list = &Run_Room->inactive;
        else if (RoomList_Contains(Run_Room->active, instance)) list = &Run_Room->active;
        if (list != nullptr) {
            ObjectContainer_Remove(instance);
            RoomList_Unlink(*list, instance);
        }
    }
    CInstance* Create(float x, float y, int32_t objectIndex) override { return Room_CreateInstance(x, y, objectIndex); }
    CInstance* CreateAtDepth(float x, float y, int32_t depth, int32_t objectIndex) override {
        return Room_CreateInstanceDepth(x, y, depth, objectIndex);
    }
    CInstance* CreateOnLayer(float x, float y, CLayer* layer, int32_t objectIndex) override {
        return Room_CreateInstanceLayer(x, y, layer, objectIndex);
    }
    CLayer* FindLayer(int32_t layerId) override { return Room_FindLayer(Run_Room, layerId); }
    CLayer* FindLayerNamed(const char* name) override {
        if (Run_Room == nullptr || name == nullptr) return nullptr;
        for (CLayer* l : Run_Room->layers)
            if (l != nullptr && !l->name.empty() && strcasecmp(l->name.c_str(), name) == 0) return l;
        return nullptr;
    }
    void RemoveFromLayers(CInstance* instance) override { Layer_RemoveInstanceFromRoom(Run_Room, instance); }
    bool PhysicsWorld(const CRoom* room, float* pixToMeters) override {
        if (room == nullptr || room->physics == nullptr) return false;
        *pixToMeters = room->physics->scale;
        return true;
    }
    void CreatePhysicsBody(CRoom* room, CInstance* instance, const PhysicsObjectSettings& settings, float ox,
                           float oy) override {
        if (room == nullptr || room->physics == nullptr) return;
        Room_BindObjectPhysics(*room->physics, instance, settings, ox, oy);
    }
    void DestroyPhysicsBody(CInstance* instance) override {
        CPhysicsObject* object = instance->physicsObject;
        instance->physicsObject = nullptr;
        delete object;
    }
};
RoomInstanceAccess s_instanceAccess;

// The room being run as cameras and the window's view ports read it.
class RoomGraphicsAccess final : public GRWorldAccess {
public:
    bool RoomSize(int32_t* width, int32_t* height) override {
        if (Run_Room == nullptr) return false;
        *width = Run_Room->width;
        *height = Run_Room->height;
        return true;
    }
    CView* const* RoomViews() override { return Run_Room != nullptr ? Run_Room->views : nullptr; }
    bool RoomPersistent() override { return Run_Room != nullptr && Run_Room->persistent != 0; }
    bool TargetPosition(int32_t target, float* x, float* y) override {
        CInstance* found = nullptr;
        if (target >= INSTANCE_ID_BASE) {
            CInstance* i = Instance_Find(target);
            found = i != nullptr && i->IsLive() ? i : nullptr;
        } else if (CObjectDef* def = ObjectDef_Find(target)) {
            for (CObjectInstanceNode* n = def->allInstances.head; n != nullptr && n->instance != nullptr; n = n->next) {
                if (n->instance->IsLive()) {
                    found = n->instance;
                    break;
                }
            }
        }
        if (found == nullptr) return false;
        if (found->instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) Compute_BoundingBox(found, true);
        *x = found->x;
        *y = found->y;
        return true;
    }
    CManagedObject* NewScriptInstance() override { return CInstance::Create(0.0f, 0.0f, 0, -1, false); }
    int32_t SwapEventObject(int32_t object) override {
        const int32_t previous = Event_CurrentObject;
        Event_CurrentObject = object;
        return previous;
    }
};
RoomGraphicsAccess s_graphicsAccess;

}  // namespace

// --- Instances carried between rooms ---

namespace {
RoomCarried s_carried;
}  // namespace

RoomCarried& Room_Carried() { return s_carried; }
const std::vector<CInstance*>& Run_GetCarriedInstances() { return s_carried.instances; }

void Room_ReleaseCarried() {
    for (CInstance*& i : s_carried.instances) {
        if (i == nullptr) continue;
        CInstance* instance = i;
        i = nullptr;
        if (Instance_Find(instance->id) == instance) instance->UnregisterId();
        if (instance->prevObject != nullptr) {
            instance->prevObject->RemoveInstance(instance);
            instance->prevObject = nullptr;
        }
        if (instance->objectDef != nullptr) {
            instance->objectDef->RemoveInstance(instance);
            instance->objectDef = nullptr;
        }
        ObjectContainer_Release(instance);
    }
    s_carried.instances.clear();
    s_carried.layerNames.clear();
}


// --- The room record ---

CRoom::CRoom() {
    // No room can be run before one exists: the first one hands the room's access down.
    Object_SetRoomAccess(&s_instanceAccess);
    Graphics_SetWorldAccess(&s_graphicsAccess);
    for (CView*& v : views) v = new CView();
    Room_ResetLayerMaps(this);
}

CRoom::~CRoom() {
    // Only frees: what game code sees of a room's end (the Clean Up events, the carried instances
    // taken out) is Room_Delete's, so that nothing raised or allocated leaves a destructor.
    CRoom* previous = Run_Room;
    Room_SetCurrent(this);
    FreeText(caption);
    FreeText(creationCodeText);
    Empty(false);
    for (CView*& v : views) {
        delete v;
        v = nullptr;
    }
    Room_SetCurrent(previous == this ? nullptr : previous);
}

namespace {

// Whether an instance of the room's active or inactive list dies with the room.
bool DiesWithRoom(const CInstance* i, bool active) {
    const uint32_t spared = INSTANCE_FLAG_REMOVED | INSTANCE_FLAG_PERSISTENT | (active ? INSTANCE_FLAG_DEACTIVATED : 0u);
    return (i->instanceFlags & spared) == 0;
}

void PerformCleanUp(CInstance* i) {
    i->instanceFlags |= INSTANCE_FLAG_DESTROY_BEGUN;
    Event_Perform(i, i, kEventType_CleanUp, 0);
}

// Where no list of them can be had (memory has run out), each room list is walked instead. The
// events may make instances (their ids are above every id given out before the walk: they get
// no Clean Up, as with the list) and take instances out of the room list, the one whose event
// runs included: the walk then starts again from the front, past the ones done already.
void PerformCleanUpsInPlace(CRoom* room, int32_t lastId) {
    for (RoomInstanceList* list : {&room->active, &room->inactive}) {
        const bool active = list == &room->active;
        for (CInstance* i = list->first; i != nullptr;) {
            if (i->id > lastId || (i->instanceFlags & INSTANCE_FLAG_DESTROY_BEGUN) != 0 || !DiesWithRoom(i, active)) {
                i = i->nextActive;
                continue;
            }
            PerformCleanUp(i);
            const bool stillListed = i->prevActive != nullptr || list->first == i;
            i = stillListed ? i->nextActive : list->first;
        }
    }
}

// The instances that die with the room get their Clean Up events. They are chosen first: the
// events may make and destroy instances. The list of them is taken without a report, so that a
// room whose game has run out of memory still goes.
void PerformCleanUps(CRoom* room) {
    size_t count = 0;
    for (CInstance* i = room->active.first; i != nullptr; i = i->nextActive) count += DiesWithRoom(i, true);
    for (CInstance* i = room->inactive.first; i != nullptr; i = i->nextActive) count += DiesWithRoom(i, false);
    if (count == 0) return;
    struct Chosen {
        CInstance** items;
        ~Chosen() { MemoryManager::Free(items); }
    } chosen{static_cast<CInstance**>(MemoryManager::Alloc(count * sizeof(CInstance*), __FILE__, __LINE__, false))};
    if (chosen.items == nullptr) return PerformCleanUpsInPlace(room, Room_GetLastInstanceId());
    size_t n = 0;
    for (CInstance* i = room->active.first; i != nullptr; i = i->nextActive)
        if (DiesWithRoom(i, true)) chosen.items[n++] = i;
    for (CInstance* i = room->inactive.first; i != nullptr; i = i->nextActive)
        if (DiesWithRoom(i, false)) chosen.items[n++] = i;
    for (size_t k = 0; k < n; ++k) PerformCleanUp(chosen.items[k]);
}

// The carried persistent instances belong to the next room, not to this one.
void TakeOutCarried(CRoom* room) {
    for (CInstance* i : Run_GetCarriedInstances()) {
        if (i == nullptr) continue;
        CObjectDef* object = i->objectDef;
        Room_RemoveInstance(room, i, false, true, true);
        i->objectDef = object;
    }
}

}  // namespace

void Room_Delete(CRoom* room) {
    if (room == nullptr) return;
    CRoom* const previous = Run_Room;
    Room_SetCurrent(room);
    const auto free = [room, previous] {
        TakeOutCarried(room);
        delete room;
        Room_SetCurrent(previous == room ? nullptr : previous);
    };
    try {
        // Held instances never lived: they have nothing to clean up.
        if (!room->holdsInstances) PerformCleanUps(room);
    } catch (...) {
        // The room goes all the same, and the error after it.
        free();
        throw;
    }
    free();
}

void CRoom::SetCaption(const char* text) {
    char* copy = CopyText(text);
    FreeText(caption);
    caption = copy;
}

void CRoom::SetName(const char* text) {
    char* copy = CopyText(text);
    FreeText(name);
    name = copy;
}

void CRoom::Reset() { Empty(true); }

void CRoom::Empty(bool remakeTables) {
    width = 640;
    height = 480;
    speed = 30;
    colour = 0xC0C0C0;
    showColour = true;
    viewsEnabled = 0;
    clearViewportBackground = false;
    clearDisplayBuffer = false;
    description = nullptr;
    instanceEntries.clear();
    FreeText(caption);
    FreeText(creationCodeText);
    creationCode = nullptr;
    persistent = 0;
    physicsWorld = false;
    for (CView* v : views) {
        const int32_t surface = v->surfaceId;
        *v = CView();
        v->surfaceId = surface;
    }
    ReleaseActiveInstances();
    ReleaseInactiveInstances();
    holdsInstances = false;
    physics.reset();
    entryInstanceIds.clear();
    Room_FreeLayers(this, remakeTables);
    fxLayers.clear();
    layerRecords = 0;
    sequenceList = 0;
}

namespace {

// An instance leaving the room while its object change waits: the change is dropped from the
// pending list with it, so the old object's lists, which still hold it, must let it go now.
void DropPendingObjectChange(CInstance* i) {
    if (i->prevObject != nullptr) {
        i->prevObject->RemoveInstance(i);
        i->prevObject = nullptr;
    }
    i->instanceFlags &= ~INSTANCE_FLAG_OBJECT_CHANGE_PENDING;
}

// Takes one instance of a room list out of every engine table (steps shared by the releases).
void DetachInstance(CRoom* room, CInstance* i) {
    Layer_RemoveInstanceFromRoom(room, i);
    if (Instance_Find(i->id) == i) i->UnregisterId();
    Run_RemoveFromPendingLists(i);
    CollisionTree_RemoveInstance(i);
    DropPendingObjectChange(i);
    if (i->objectDef != nullptr) {
        i->objectDef->RemoveInstance(i);
        i->objectDef = nullptr;
    }
    ObjectContainer_Release(i);
}

void ReleaseList(CRoom* room, RoomInstanceList& list) {
    while (CInstance* i = list.first) {
        DetachInstance(room, i);
        // While activations wait, leaving the pending lists has unlinked it already.
        if (list.first == i) RoomList_Unlink(list, i);
    }
}

}  // namespace

void CRoom::ReleaseActiveInstances() { ReleaseList(this, active); }
void CRoom::ReleaseInactiveInstances() { ReleaseList(this, inactive); }

// --- Reading the ROOM chunk ---

namespace {

// Reads of one room entry; every field is checked to lie in the file.
struct EntryReader {
    const ChunkView& c;
    uint32_t at;
    int32_t room;

    bool I32(uint32_t rel, int32_t* out) const {
        if (!c.FileHas(static_cast<uint64_t>(at) + rel, 4))
            return c.Fail("room %d: the entry at %u ends past the file", room, at);
        std::memcpy(out, c.Image() + at + rel, 4);
        return true;
    }
    bool U32(uint32_t rel, uint32_t* out) const { return I32(rel, reinterpret_cast<int32_t*>(out)); }
    bool F32(uint32_t rel, float* out) const {
        int32_t bits = 0;
        if (!I32(rel, &bits)) return false;
        std::memcpy(out, &bits, 4);
        return true;
    }
};

// A list at a file offset: its count and item offsets, all inside the file. An offset of 0 is an
// empty list.
bool ReadList(const ChunkView& c, uint32_t listOffset, std::vector<uint32_t>* items, const char* what, int32_t room) {
    items->clear();
    if (listOffset == 0) return true;
    uint32_t count = 0;
    if (!c.FileHas(listOffset, 4)) return c.Fail("room %d: the %s list lies past the file", room, what);
    std::memcpy(&count, c.Image() + listOffset, 4);
    if (!c.FileHas(static_cast<uint64_t>(listOffset) + 4, static_cast<uint64_t>(count) * 4))
        return c.Fail("room %d: the %s list claims %u entries, more than the file holds", room, what, count);
    items->resize(count);
    if (count != 0) std::memcpy(items->data(), c.Image() + listOffset + 4, static_cast<size_t>(count) * 4);
    return true;
}

// A code index of the file: -1 or one of the game's code entries (anything when the game has no
// code: no entry is made then).
bool CheckCodeIndex(const ChunkView& c, int32_t index, int32_t room, const char* what) {
    if (index == -1 || g_CodeTables.codeCount == 0 || (index >= 0 && index < g_CodeTables.codeCount)) return true;
    return c.Fail("room %d: the %s code index %d names no code entry", room, what, index);
}

// A float that becomes a whole number: truncated, with what no integer can hold taken as 0.
int32_t TruncateToInt(float v) {
    return Real_FitsInt<int32_t>(v) ? static_cast<int32_t>(v) : 0;
}

}  // namespace

bool CRoom::LoadFromChunk(const ChunkView& c, uint32_t at, int32_t self) {
    Reset();
    const EntryReader r{c, at, self};
    uint32_t nameOffset = 0, captionOffset = 0, persistentWord = 0, showColourWord = 0;
    int32_t code = -1;
    if (!r.U32(0, &nameOffset) || !r.U32(4, &captionOffset) || !r.I32(8, &width) || !r.I32(12, &height) ||
        !r.I32(16, &speed) || !r.U32(20, &persistentWord) || !r.U32(24, &colour) || !r.U32(28, &showColourWord) ||
        !r.I32(32, &code))
        return false;
    int32_t flagsWord = 0;
    if (!r.I32(36, &flagsWord)) return false;
    const char* nameText = nullptr;
    const char* captionText = nullptr;
    if (!c.String(nameOffset, &nameText, "room name") || !c.String(captionOffset, &captionText, "room caption"))
        return false;
    description = c.Image() + at;
    SetName(nameText != nullptr ? nameText : "");
    SetCaption(captionText);
    persistent = persistentWord != 0 ? 1 : 0;
    showColour = showColourWord != 0;
    // The speed divides time in the frame timer: a room may not ask for none or a negative one.
    if (speed <= 0) speed = 30;

    if (!CheckCodeIndex(c, code, self, "creation")) return false;
    if (g_CodeTables.codeCount > 0) {
        FreeText(creationCodeText);
        creationCodeText = CopyText("");
        creationCode = code >= 0 ? new CCode(code) : nullptr;
    }

    const uint16_t flags = static_cast<uint16_t>(flagsWord & 0xFFFF);
    formatVersion = static_cast<int16_t>(static_cast<uint32_t>(flagsWord) >> 16);
    viewsEnabled = (flags & 0x1) != 0 ? 1 : 0;
    clearViewportBackground = (flags & 0x2) != 0;
    clearDisplayBuffer = (flags & 0x4) == 0;

    if (GameData_Loaded().header.bytecodeVersion >= 6) {
        uint32_t physicsWord = 0;
        float gx = 0, gy = 0, pix = 0;
        if (!r.U32(56, &physicsWord) || !r.F32(76, &gx) || !r.F32(80, &gy) || !r.F32(84, &pix)) return false;
        physicsWorld = physicsWord != 0;
        physicsGravityX = TruncateToInt(gx);
        physicsGravityY = TruncateToInt(gy);
        physicsPixToMeters = pix;
    }

    uint32_t backgroundsAt = 0, viewsAt = 0, instancesAt = 0, tilesAt = 0;
    if (!r.U32(40, &backgroundsAt) || !r.U32(44, &viewsAt) || !r.U32(48, &instancesAt) || !r.U32(52, &tilesAt))
        return false;
    std::vector<uint32_t> items;
    // Rooms of this format keep backgrounds and tiles on layers; a room that still lists them is
    // reported and read on without them.
    if (!ReadList(c, backgroundsAt, &items, "background", self)) return false;
    if (!items.empty()) MainLogConsole.Output("Background found\n");

    if (!ReadList(c, viewsAt, &items, "view", self)) return false;
    if (items.size() > static_cast<size_t>(ROOM_VIEW_COUNT))
        MainLogConsole.Output("Room %s lists %zu views; only the first %d are read\n", name, items.size(), ROOM_VIEW_COUNT);
    for (size_t v = 0; v < items.size() && v < static_cast<size_t>(ROOM_VIEW_COUNT); ++v) {
        const EntryReader vr{c, items[v], self};
        int32_t f[14];
        for (int k = 0; k < 14; ++k)
            if (!vr.I32(4 * k, &f[k])) return false;
        CView& view = *views[v];
        view.visible = f[0] != 0;
        view.xview = static_cast<float>(f[1]);
        view.yview = static_cast<float>(f[2]);
        view.wview = static_cast<float>(f[3]);
        view.hview = static_cast<float>(f[4]);
        view.xport = f[5];
        view.yport = f[6];
        view.wport = f[7];
        view.hport = f[8];
        view.hborder = f[9];
        view.vborder = f[10];
        view.hspeed = f[11];
        view.vspeed = f[12];
        view.object = f[13];
        view.angle = 0.0f;
    }

    if (!ReadList(c, instancesAt, &items, "instance", self)) return false;
    instanceEntries.reserve(items.size());
    for (uint32_t entryAt : items) {
        if (!c.FileHas(entryAt, sizeof(RoomInstanceEntry)))
            return c.Fail("room %d: an instance entry at %u ends past the file", self, entryAt);
        RoomInstanceEntry e;
        std::memcpy(&e, c.Image() + entryAt, sizeof e);
        if (!CheckCodeIndex(c, e.creationCode, self, "instance creation") ||
            !CheckCodeIndex(c, e.preCreateCode, self, "instance pre-create"))
            return false;
        // The room keeps its own copy with the code turned into slots of the room code table, so
        // the game data stays as it was read and a second load of it reads the same.
        e.creationCode = Code_AddEntry(g_CodeTables.codeCount > 0 ? e.creationCode : -1);
        e.preCreateCode = Code_AddEntry(g_CodeTables.codeCount > 0 ? e.preCreateCode : -1);
        instanceEntries.push_back(e);
    }

    if (!ReadList(c, tilesAt, &items, "tile", self)) return false;
    if (!items.empty()) MainLogConsole.Output("Room tiles found\n");

    // Layers and sequences are read by their own subsystems; here only their place is checked.
    if (formatVersion >= 2) {
        if (!r.U32(88, &layerRecords)) return false;
        if (layerRecords != 0 && !c.FileHas(layerRecords, 4))
            return c.Fail("room %d: the layer records lie past the file", self);
        if (layerRecords != 0 && !Room_LoadLayers(this, c, layerRecords, self)) return false;
    }
    if (formatVersion >= 3) {
        if (!r.U32(92, &sequenceList)) return false;
        if (!ReadList(c, sequenceList, &items, "sequence", self)) return false;
    }
    return true;
}

bool ROOM_Load(const ChunkView& c) {
    uint32_t count = 0;
    if (!c.List(0, &count)) return false;
    Room_FreeTables();
    Room_Tables().definitions.assign(count, nullptr);
    Room_Tables().names.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = c.ListEntry(0, i);
        if (at == 0) continue;
        auto* room = new CRoom();
        Room_Tables().definitions[i] = room;
        if (!room->LoadFromChunk(c, at, static_cast<int32_t>(i))) return false;
        Room_Tables().names[i] = CopyText(room->name);
    }
    Room_Tables().order.assign(GameData_Loaded().header.roomOrder.begin(), GameData_Loaded().header.roomOrder.end());
    s_lastInstanceId = static_cast<int32_t>(GameData_Loaded().header.lastInstanceId);
    std::vector<CView* const*> roomViews;
    roomViews.reserve(Room_Tables().definitions.size());
    for (CRoom* room : Room_Tables().definitions) roomViews.push_back(room != nullptr ? room->views : nullptr);
    Camera_LoadRoomViews(roomViews);
    return true;
}

namespace {
void ResetRooms() {
    Room_FreeTables();
    Room_Tables().order.clear();
    s_lastInstanceId = 0;
    s_instanceIdsWrapped = false;
    Layer_ResetIds();
    Run_ResetRoomState();
}
}  // namespace

void Room_RegisterChunkReader() {
    GameData_RegisterChunkReader(GameData_Tag("ROOM"), [](GameImage&, const ChunkView& c) { return ROOM_Load(c); },
                                 ResetRooms);
}

// --- Copying ---

void CRoom::MakePhysicsWorld(const CRoom* source) {
    physics.reset();
    if (source->physics != nullptr) {
        physics = std::make_unique<CPhysicsWorld>(*source->physics);
        return;
    }
    if (!physicsWorld) return;
    if (!(physicsPixToMeters > 0.0f) || !std::isfinite(physicsPixToMeters)) {
        MainLogConsole.Output("Room %s: a physics scale of %g pixels to metres makes no world\n",
                              name != nullptr ? name : "<undefined>", static_cast<double>(physicsPixToMeters));
        return;
    }
    physics = std::make_unique<CPhysicsWorld>(physicsPixToMeters, speed > 0 ? speed : 60);
    physics->SetGravity(static_cast<float>(physicsGravityX), static_cast<float>(physicsGravityY));
}

void CRoom::AddFXLayer(int32_t layerId) {
    if (std::find(fxLayers.begin(), fxLayers.end(), layerId) == fxLayers.end()) fxLayers.push_back(layerId);
}

void CRoom::RemoveFXLayer(int32_t layerId) {
    auto it = std::find(fxLayers.begin(), fxLayers.end(), layerId);
    if (it == fxLayers.end()) return;
    *it = fxLayers.back();
    fxLayers.pop_back();
}

namespace {

bool IsCarried(int32_t id) {
    for (const CInstance* c : Run_GetCarriedInstances())
        if (c != nullptr && c->id == id) return true;
    return false;
}

const CInstance* HeldInstance(const CRoom* room, int32_t id) {
    for (const CInstance* h = room->active.first; h != nullptr; h = h->nextActive)
        if (h->id == id) return h;
    return nullptr;
}

// An instance as a room entry describes it; its object's lists joined when joinLists.
CInstance* InstanceFromEntry(const RoomInstanceEntry& e, bool joinLists) {
    CInstance* i = CInstance::Create(static_cast<float>(e.x), static_cast<float>(e.y), e.id, e.objectIndex, joinLists);
    i->creationCode = Code_GetEntry(e.creationCode);
    i->preCreateCode = Code_GetEntry(e.preCreateCode);
    i->SetImageXScale(e.scaleX);
    i->SetImageYScale(e.scaleY);
    i->imageSpeed = e.imageSpeed;
    i->SetImageIndex(static_cast<float>(e.imageIndex));
    i->imageBlend = e.colour & 0xFFFFFF;
    i->imageAlpha = static_cast<float>(e.colour >> 24) / 255.0f;
    i->RefreshPlainDrawFlag();
    i->SetImageAngle(e.angle);
    return i;
}

// A copy of an instance, id included.
CInstance* CopyOfInstance(const CInstance* source, bool joinLists) {
    CInstance* i = CInstance::Create(0.0f, 0.0f, 0, -1, false);
    i->CopyFrom(source, joinLists);
    return i;
}

}  // namespace

void CRoom::CopyFrom(const CRoom* source, bool createInstances) {
    if (source == nullptr) return;
    SetCaption(source->caption);
    width = source->width;
    height = source->height;
    speed = source->speed;
    persistent = source->persistent;
    colour = source->colour;
    showColour = source->showColour;
    viewsEnabled = source->viewsEnabled;
    clearViewportBackground = source->clearViewportBackground;
    clearDisplayBuffer = source->clearDisplayBuffer;
    char* text = CopyText(source->creationCodeText);
    FreeText(creationCodeText);
    creationCodeText = text;
    creationCode = source->creationCode;
    physicsWorld = source->physicsWorld;
    physicsGravityX = source->physicsGravityX;
    physicsGravityY = source->physicsGravityY;
    physicsPixToMeters = source->physicsPixToMeters;
    formatVersion = source->formatVersion;
    for (int v = 0; v < ROOM_VIEW_COUNT; ++v) {
        const int32_t surface = views[v]->surfaceId;
        *views[v] = *source->views[v];
        views[v]->surfaceId = surface;
    }
    Camera_CloneRoomViews(views, source->views);
    SetName(source->name);
    description = source->description;
    instanceEntries = source->instanceEntries;
    layerRecords = source->layerRecords;
    sequenceList = source->sequenceList;
    Room_CopyLayers(this, source);

    if (!createInstances) {
        // A copy of a definition holds copies of the instances that definition holds.
        if (source->holdsInstances)
            for (const CInstance* h = source->active.first; h != nullptr; h = h->nextActive) Hold(CopyOfInstance(h, false));
        return;
    }
    MakePhysicsWorld(source);
    entryInstanceIds.clear();
    if (source->description != nullptr) {
        for (const RoomInstanceEntry& e : instanceEntries) {
            if (e.objectIndex < 0 || IsCarried(e.id) || (source->holdsInstances && HeldInstance(source, e.id) != nullptr))
                continue;
            CInstance* i = InstanceFromEntry(e, true);
            EnterInstance(i);
            entryInstanceIds.push_back(i->id);
        }
    }
    if (!source->holdsInstances) return;
    // The instances room_assign made for the definition: copies of them join the room with their
    // ids. Never run, they still wait for their creation events, which room start gives them as
    // it does the instances made from entries.
    for (const CInstance* h = source->active.first; h != nullptr; h = h->nextActive) {
        if (IsCarried(h->id)) continue;
        CInstance* i = CopyOfInstance(h, true);
        EnterInstance(i);
        if ((i->instanceFlags & INSTANCE_FLAG_CREATED) == 0) entryInstanceIds.push_back(i->id);
    }
}

void CRoom::HoldEntryInstances() {
    entryInstanceIds.clear();
    for (const RoomInstanceEntry& e : instanceEntries) {
        if (e.objectIndex < 0 || HeldInstance(this, e.id) != nullptr) continue;
        Hold(InstanceFromEntry(e, false));
        entryInstanceIds.push_back(e.id);
    }
}

void CRoom::Hold(CInstance* i) {
    // Joined to nothing that runs: out of the collision tree's lists that its settings put it in.
    Run_RemoveFromPendingLists(i);
    CollisionTree_RemoveInstance(i);
    ObjectContainer_Add(i);
    RoomList_Append(active, i);
    holdsInstances = true;
}

void CRoom::EnterInstance(CInstance* i) {
    {
        // The instance's object names the reports of its physics body's making, and no later one.
        CurrentEventScope reports(Event_CurrentType, Event_CurrentNumber, i->objectIndex);
        i->CreatePhysicsObject(this);
    }
    ObjectContainer_Add(i);
    RoomList_Append(active, i);
    i->RegisterId();
    Compute_BoundingBox(i, true);
}

// --- Room tables ---

int32_t Room_Count() { return static_cast<int32_t>(Room_Tables().definitions.size()); }

bool Room_Exists(int32_t index) { return index >= 0 && index < Room_Count() && Room_Tables().definitions[index] != nullptr; }

CRoom* Room_Data(int32_t index) { return Room_Exists(index) ? Room_Tables().definitions[index] : nullptr; }

int32_t Room_IndexOf(const CRoom* room) {
    if (room == nullptr) return -1;
    for (size_t i = 0; i < Room_Tables().definitions.size(); ++i)
        if (Room_Tables().definitions[i] == room) return static_cast<int32_t>(i);
    return -1;
}

int32_t Room_Find(const char* text) {
    if (text == nullptr) return -1;
    for (size_t i = 0; i < Room_Tables().names.size(); ++i)
        if (Room_Tables().definitions[i] != nullptr && Room_Tables().names[i] != nullptr && std::strcmp(Room_Tables().names[i], text) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

const char* Room_GetName(int32_t index) {
    if (!Room_Exists(index) || Room_Tables().names[index] == nullptr) return "<undefined>";
    return Room_Tables().names[index];
}

int32_t Room_Number() {
    return static_cast<int32_t>(std::count_if(Room_Tables().definitions.begin(), Room_Tables().definitions.end(),
                                               [](const CRoom* r) { return r != nullptr; }));
}

std::vector<int32_t> Room_List() {
    std::vector<int32_t> out;
    for (size_t i = 0; i < Room_Tables().definitions.size(); ++i)
        if (Room_Tables().definitions[i] != nullptr) out.push_back(static_cast<int32_t>(i));
    return out;
}

void Room_SetCurrent(CRoom* room) {
    Run_Room = room;
    g_ActiveInstances.present = room != nullptr;
    g_ActiveInstances.first = room != nullptr ? room->active.first : nullptr;
}

void Room_FreeTables() {
    // Every room goes even when a Clean Up event raises an error; the first one goes on after.
    std::exception_ptr raised;
    const auto freeAll = [&raised](std::vector<CRoom*>& rooms) {
        for (CRoom*& r : rooms) {
            CRoom* room = r;
            r = nullptr;
            try {
                Room_Delete(room);
            } catch (...) {
                if (!raised) raised = std::current_exception();
            }
        }
        rooms.clear();
    };
    freeAll(Room_Tables().live);
    freeAll(Room_Tables().definitions);
    for (char*& n : Room_Tables().names) FreeText(n);
    Room_Tables().names.clear();
    Room_SetCurrent(nullptr);
    if (raised) std::rethrow_exception(raised);
}

// --- Room lists ---

CInstance* Instance_GetRoomNext(const CInstance* instance) { return instance->nextActive; }
CInstance* Instance_GetRoomPrev(const CInstance* instance) { return instance->prevActive; }

namespace {
// The active-instance walk starts at the current room's first instance.
void SyncActiveHead(const RoomInstanceList& list) {
    if (Run_Room != nullptr && &list == &Run_Room->active) g_ActiveInstances.first = list.first;
}
}  // namespace

void RoomList_Append(RoomInstanceList& list, CInstance* instance) {
    instance->prevActive = list.last;
    instance->nextActive = nullptr;
    if (list.last != nullptr)
        list.last->nextActive = instance;
    else
        list.first = instance;
    list.last = instance;
    ++list.count;
    SyncActiveHead(list);
}

bool RoomList_Contains(const RoomInstanceList& list, const CInstance* instance) {
    for (const CInstance* i = list.first; i != nullptr; i = i->nextActive)
        if (i == instance) return true;
    return false;
}

void RoomList_Unlink(RoomInstanceList& list, CInstance* instance) {
    if (instance->prevActive != nullptr)
        instance->prevActive->nextActive = instance->nextActive;
    else if (list.first == instance)
        list.first = instance->nextActive;
    if (instance->nextActive != nullptr)
        instance->nextActive->prevActive = instance->prevActive;
    else if (list.last == instance)
        list.last = instance->prevActive;
    instance->nextActive = instance->prevActive = nullptr;
    --list.count;
    SyncActiveHead(list);
}

// --- Instances of the current room ---

namespace {

// Steps shared by creation and Room_AddInstance: everything after construction.
void EnterCurrentRoom(CInstance* i, CLayer* layer) {
    CRoom* room = Run_Room;
    ObjectContainer_Add(i);
    RoomList_Append(room->active, i);
    i->RegisterId();
    if (layer != nullptr)
        Layer_AddInstance(room, layer, i);
    else
        Layer_PlaceInstance(room, i);
    if (i->objectDef != nullptr) i->objectDef->InheritIndexedFlag();
    Compute_BoundingBox(i, true);
}

// While a rollback game locks its managed instances, none may be made: no rollback could undo it.
void CheckManagedCreation(int32_t objectIndex) {
    const ManagedChangeState& rollback = ManagedChange_State();
    if (rollback.guard <= 0) return;
    const CObjectDef* d = ObjectDef_Find(objectIndex);
    if (d != nullptr && (d->flags & OBJECT_FLAG_MANAGED) != 0)
        ReportRuntimeError("Unable to create managed object during draw or destroy event and before the rollback start event. %s",
                           rollback.guardReason);
}

CInstance* Construct(float x, float y, int32_t objectIndex) {
    CheckManagedCreation(objectIndex);
    const int32_t id = NextInstanceId();
    return CInstance::Create(x, y, id, objectIndex, true);
}

}  // namespace

CInstance* Room_CreateInstance(float x, float y, int32_t objectIndex) {
    if (Run_Room == nullptr) return nullptr;
    CInstance* i = Construct(x, y, objectIndex);
    i->CreatePhysicsObject(Run_Room);
    EnterCurrentRoom(i, nullptr);
    return i;
}

CInstance* Room_CreateInstanceDepth(float x, float y, int32_t depth, int32_t objectIndex) {
    if (Run_Room == nullptr) return nullptr;
    CInstance* i = Construct(x, y, objectIndex);
    i->depth = static_cast<float>(depth);
    i->CreatePhysicsObject(Run_Room);
    EnterCurrentRoom(i, nullptr);
    return i;
}

CInstance* Room_CreateInstanceLayer(float x, float y, CLayer* layer, int32_t objectIndex) {
    // Tested before the id is taken: a creation that cannot happen uses none up.
    if (Run_Room == nullptr || layer == nullptr) return nullptr;
    CInstance* i = Construct(x, y, objectIndex);
    i->depth = layer->depth;
    i->CreatePhysicsObject(Run_Room);
    EnterCurrentRoom(i, layer);
    return i;
}

void Room_AddInstance(CInstance* instance) {
    if (Run_Room == nullptr || instance == nullptr) return;
    EnterCurrentRoom(instance, nullptr);
}

void Room_RemoveInstance(CRoom* room, CInstance* instance, bool release, bool offLayer, bool onlyWhenListed) {
    if (instance == nullptr) return;
    if (release || offLayer) Layer_RemoveInstanceFromRoom(room, instance);
    if (Instance_Find(instance->id) == instance) instance->UnregisterId();
    Run_RemoveFromPendingLists(instance);
    // While activations wait, leaving the pending lists also drops the engine's hold; an
    // instance that is kept (carried to the next room) must stay held.
    if (!release) ObjectContainer_Add(instance);
    CollisionTree_RemoveInstance(instance);
    DropPendingObjectChange(instance);
    if (instance->objectDef != nullptr) {
        instance->objectDef->RemoveInstance(instance);
        instance->objectDef = nullptr;
    }
    if (release) ObjectContainer_Release(instance);
    if (room == nullptr) return;
    RoomInstanceList& list = (instance->instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0 ? room->inactive : room->active;
    if (onlyWhenListed && !RoomList_Contains(list, instance)) return;
    // Without the only-when-listed test the flag may disagree with the list for an instance
    // whose deactivation has not been applied yet: unlink it from whichever list holds it.
    if (RoomList_Contains(list, instance))
        RoomList_Unlink(list, instance);
    else if (RoomInstanceList& other = &list == &room->active ? room->inactive : room->active;
             RoomList_Contains(other, instance))
        RoomList_Unlink(other, instance);
}

void Room_RemoveInstanceFromCurrent(CInstance* instance, bool offLayer) {
    if (instance == nullptr) return;
    CObjectDef* object = instance->objectDef;
    Room_RemoveInstance(Run_Room, instance, false, offLayer, true);
    instance->objectDef = object;
}

void Room_RemoveMarkedInstances(bool atOnce) {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    InstancesPending& pending = Instance_Pending();
    if (s_timedRemovalCount > 0) {
        const int64_t limit = atOnce ? static_cast<int64_t>(Run_GetRollbackFrame()) + 1 : Run_GetRollbackConfirmedFrame();
        for (CInstance* i = room->active.first; i != nullptr;) {
            CInstance* next = i->nextActive;
            if ((i->instanceFlags & INSTANCE_FLAG_TIMED_REMOVAL) != 0 && i->removeStep < limit) {
                i->instanceFlags &= ~INSTANCE_FLAG_TIMED_REMOVAL;
                const bool destroy = (i->instanceFlags & INSTANCE_FLAG_TIMED_REMOVAL_DESTROYS) != 0;
                // An instance is destroyed once: a destroy already under way runs no events again.
                if (!destroy || (i->instanceFlags & INSTANCE_FLAG_DESTROY_BEGUN) == 0) {
                    if (destroy) {
                        i->instanceFlags |= INSTANCE_FLAG_DESTROY_BEGUN;
                        Event_Perform(i, i, kEventType_Destroy, 0);
                    }
                    Event_Perform(i, i, kEventType_CleanUp, 0);
                }
                if ((i->instanceFlags & INSTANCE_FLAG_REMOVED) == 0) {
                    i->instanceFlags |= INSTANCE_FLAG_REMOVED;
                    ++pending.markedCount;
                }
                --s_timedRemovalCount;
            }
            i = next;
        }
    }
    const bool batch = pending.markedCount > kRemovalRebuildThreshold;
    // Many leaving at once: one rebuild afterwards costs less than a removal from the tree each.
    if (batch) CollisionTree_Drop();
    // The whole active list is walked: a removed instance must never stay behind, even when the
    // count fell short of the instances marked.
    auto removeMarked = [room, &pending](RoomInstanceList& list) {
        for (CInstance* i = list.first; i != nullptr;) {
            CInstance* next = i->nextActive;
            if ((i->instanceFlags & INSTANCE_FLAG_REMOVED) != 0) {
                DetachInstance(room, i);
                // While activations wait, leaving the pending lists has unlinked it already;
                // unlinking twice would count the list down twice.
                if (i->prevActive != nullptr || list.first == i) RoomList_Unlink(list, i);
                --pending.markedCount;
            }
            i = next;
        }
    };
    if (pending.markedCount > 0) {
        removeMarked(room->active);
        if (pending.markedCount > 0) removeMarked(room->inactive);
    }
    if (batch) CollisionTree_Rebuild(false);
    pending.markedCount = 0;
}

namespace {

// Each moved instance goes to the front of its layer (activated) or to its end (deactivated), in
// the order the room list met them.
void MoveOnLayers(CRoom* room, const std::vector<CInstance*>& moved) {
    for (CInstance* i : moved) Layer_RepositionInstanceElement(room, i);
}

}  // namespace

void Room_CountTimedRemoval(int32_t delta) { s_timedRemovalCount = std::max(s_timedRemovalCount + delta, 0); }
int32_t Room_TimedRemovalCount() { return s_timedRemovalCount; }

void Room_DeferInstanceRemoval(CInstance* instance, bool destroyEvent) {
    if ((instance->instanceFlags & INSTANCE_FLAG_TIMED_REMOVAL) != 0) return;
    Room_CountTimedRemoval(1);
    instance->removeStep = Run_GetRollbackFrame();
    instance->instanceFlags |= INSTANCE_FLAG_TIMED_REMOVAL;
    if (destroyEvent)
        instance->instanceFlags |= INSTANCE_FLAG_TIMED_REMOVAL_DESTROYS;
    else
        instance->instanceFlags &= ~INSTANCE_FLAG_TIMED_REMOVAL_DESTROYS;
}

void Room_RemoveManagedInstances() {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    InstancesPending& pending = Instance_Pending();
    for (RoomInstanceList* list : {&room->active, &room->inactive}) {
        for (CInstance* i = list->first; i != nullptr;) {
            CInstance* next = i->nextActive;
            if ((i->instanceFlags & INSTANCE_FLAG_MANAGED) != 0) {
                if ((i->instanceFlags & INSTANCE_FLAG_REMOVED) != 0 && pending.markedCount > 0) --pending.markedCount;
                if ((i->instanceFlags & INSTANCE_FLAG_TIMED_REMOVAL) != 0) Room_CountTimedRemoval(-1);
                Room_RemoveInstance(room, i, true, true, false);
            }
            i = next;
        }
    }
}

void Room_ActivatePending() {
    CRoom* room = Run_Room;
    if (room == nullptr) return;
    std::vector<CInstance*> moved;
    for (CInstance* i = room->inactive.first; i != nullptr;) {
        CInstance* next = i->nextActive;
        if ((i->instanceFlags & INSTANCE_FLAG_DEACTIVATED) == 0) {
            RoomList_Unlink(room->inactive, i);
            RoomList_Append(room->active, i);
            i->instanceFlags &= ~INSTANCE_FLAG_IN_INACTIVE_LIST;
            // It joins its current object's lists now; an object change that waits is thereby
            // done (the deactivation took it out of every object's lists).
            if (i->prevObject != nullptr) {
                i->prevObject->RemoveInstance(i);
                i->prevObject = nullptr;
            }
            i->instanceFlags &= ~INSTANCE_FLAG_OBJECT_CHANGE_PENDING;
            if (i->objectDef != nullptr) i->objectDef->AddInstance(i);
            moved.push_back(i);
        }
        i = next;
    }
    MoveOnLayers(room, moved);
    moved.clear();
    for (CInstance* i = room->active.first; i != nullptr;) {
        CInstance* next = i->nextActive;
        if ((i->instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0) {
            RoomList_Unlink(room->active, i);
            RoomList_Append(room->inactive, i);
            // Under a waiting object change the old object's lists are the ones that hold it.
            if (i->prevObject != nullptr) {
                i->prevObject->RemoveInstance(i);
                i->prevObject = nullptr;
                i->instanceFlags &= ~INSTANCE_FLAG_OBJECT_CHANGE_PENDING;
            }
            if (i->objectDef != nullptr) i->objectDef->RemoveInstance(i);
            i->instanceFlags |= INSTANCE_FLAG_IN_INACTIVE_LIST;
            moved.push_back(i);
        }
        i = next;
    }
    MoveOnLayers(room, moved);
}

void Room_CleanUpPersistentInstances() {
    if (Run_Room == nullptr) return;
    std::vector<CInstance*> targets;
    for (CInstance* i = Run_Room->active.first; i != nullptr; i = i->nextActive)
        if ((i->instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0) targets.push_back(i);
    for (CInstance* i : targets) Event_Perform(i, i, kEventType_CleanUp, 0);
}
