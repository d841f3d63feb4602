#include "Files/Room/Room_Main.h"

// No room table is loaded yet, so no index names a room.
const char* Room_GetName(int32_t) { return nullptr; }

#include <algorithm>

#include "Files/Object/Instance.h"
#include "Platform/MemoryManager.h"

CRoom* Run_Room = nullptr;
int32_t ViewCurrent = 0;
std::vector<int32_t> RoomOrder;
std::vector<CInstance*> DepthChangedInstances;

CRoom::CRoom() {
    for (CView*& v : views) v = new CView();
}

CRoom::~CRoom() {
    SetCaption(nullptr);
    for (CView*& v : views) {
        delete v;
        v = nullptr;
    }
    for (CLayer* l : layers) delete l;
    layers.clear();
}

void CRoom::SetCaption(const char* text) {
    if (caption != nullptr) MemoryManager::Free(caption);
    caption = text != nullptr ? MemoryManager::DuplicateString(text) : nullptr;
}

CLayer* Room_FindLayer(CRoom* room, int32_t layerId) {
    if (room == nullptr) return nullptr;
    for (CLayer* l : room->layers)
        if (l != nullptr && l->id == layerId) return l;
    return nullptr;
}

void Layer_AddInstance(CLayer* layer, CInstance* instance) {
    if (layer == nullptr || instance == nullptr) return;
    if (std::find(layer->instances.begin(), layer->instances.end(), instance) == layer->instances.end())
        layer->instances.push_back(instance);
    instance->instanceFlags |= INSTANCE_FLAG_ON_LAYER;
    instance->layerId = layer->id;
    instance->depth = layer->depth;
}

void Layer_RemoveInstance(CLayer* layer, CInstance* instance) {
    if (layer == nullptr || instance == nullptr) return;
    layer->instances.erase(std::remove(layer->instances.begin(), layer->instances.end(), instance),
                           layer->instances.end());
    instance->instanceFlags &= ~INSTANCE_FLAG_ON_LAYER;
}
