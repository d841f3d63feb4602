// The table of rooms.
#pragma once

#include <cstdint>
#include <vector>

// The room's name; null when the index is out of range or its slot is empty.
const char* Room_GetName(int32_t roomIndex);

class CInstance;

constexpr int32_t ROOM_VIEW_COUNT = 8;

// One view of a room: the area of the room it shows and the port in the window it shows it in.
struct CView {
    bool visible = false;
    float xview = 0.0f, yview = 0.0f, wview = 640.0f, hview = 480.0f;
    int32_t xport = 0, yport = 0, wport = 640, hport = 480;
    float angle = 0.0f;
    int32_t hborder = 32, vborder = 32;
    int32_t hspeed = -1, vspeed = -1;
    int32_t object = -1;      // followed object, -1 for none
    int32_t surfaceId = -1;   // target surface, -1 for the application surface
    int32_t cameraId = -1;
};

// A layer of a room. Automatic layers are made by the runner to hold instances of one depth.
struct CLayer {
    int32_t id = -1;
    float depth = 0.0f;
    bool automatic = false;
    std::vector<CInstance*> instances;
};

class CRoom {
public:
    CRoom();
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    // Copies the text; null clears the caption.
    void SetCaption(const char* text);

    char* caption = nullptr;  // owned; null when the room has none
    int32_t width = 640;
    int32_t height = 480;
    int32_t persistent = 0;
    uint8_t viewsEnabled = 0;
    CView* views[ROOM_VIEW_COUNT];
    std::vector<CLayer*> layers;  // owned
};

// The room being run; null outside a room.
extern CRoom* Run_Room;
// The number of the view being drawn.
extern int32_t ViewCurrent;
// The room order of the game: room indices, first to last.
extern std::vector<int32_t> RoomOrder;

// The room's layer of that id, or null.
CLayer* Room_FindLayer(CRoom* room, int32_t layerId);
// Puts the instance on the layer: flag, layer id and the layer's depth.
void Layer_AddInstance(CLayer* layer, CInstance* instance);
// Takes the instance off the layer and clears its on-layer flag.
void Layer_RemoveInstance(CLayer* layer, CInstance* instance);
// Instances whose depth changed since the layers were last sorted, each once.
extern std::vector<CInstance*> DepthChangedInstances;
