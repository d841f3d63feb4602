#include <vector>

#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Run/Run_Game.h"

void (*Event_PerformHook)(CInstance* instance, int32_t type, int32_t number) = nullptr;
bool Date_UseLocalTimeZone = true;

void Event_PerformAll(int32_t type, int32_t number) {
    if (Event_PerformHook == nullptr || RoomChangeCode != kRoomChange_None || !g_ActiveInstances.present) return;
    // Taken first: an event may create or destroy instances while the walk goes on.
    std::vector<CInstance*> targets;
    for (CInstance* i = g_ActiveInstances.first; i != nullptr; i = i->nextActive)
        if (i->IsLive()) targets.push_back(i);
    for (CInstance* i : targets)
        if (i->IsLive()) Event_PerformHook(i, type, number);
}
