#include "Files/Room/Room_ActiveLists.h"
#include "Files/Debug/Profiler/Profiler.h"

#include <vector>

#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"

void UpdateActiveLists() {
    const ProfileScope profiled(PROFILE_SECTION, PROFILE_UpdateActiveLists);
    if (!Instance_Pending().activations.empty()) {
        Room_ActivatePending();
        Instance_Pending().activations.clear();
    }
    if (!Instance_Pending().objectChanges.empty()) Instance_ApplyObjectChanges();
    if (!Instance_Pending().depthChanges.empty()) Instance_ApplyDepthChanges();
    Run_ApplyParticleDepthChanges();
}

void Run_ApplyParticleDepthChanges() {
    if (Layer_ParticleService().applyPendingDepths != nullptr) Layer_ParticleService().applyPendingDepths();
}

void Run_ClearPendingLists() {
    Instance_Pending().objectChanges.clear();
    Instance_Pending().depthChanges.clear();
}

void Run_ActivateNow() {
    Room_ActivatePending();
    Instance_Pending().activations.clear();
}

void Instance_ApplyDepthChanges() {
    CRoom* room = Run_Room;
    if (room != nullptr) {
        // Taken first: placing an instance never queues another, but the list must not change
        // under the walk.
        std::vector<CInstance*> pending;
        pending.swap(Instance_Pending().depthChanges);
        for (CInstance* i : pending) {
            if ((i->instanceFlags & INSTANCE_FLAG_ON_LAYER) == 0) continue;
            Layer_InstanceDepthChanged(room, i);
        }
    }
    Instance_Pending().depthChanges.clear();
}

int32_t Instance_ApplyObjectChanges() {
    const int32_t count = static_cast<int32_t>(Instance_Pending().objectChanges.size());
    // Taken first: a list move never queues more, but the list must not change under the walk.
    std::vector<CInstance*> pending;
    pending.swap(Instance_Pending().objectChanges);
    for (CInstance* i : pending) {
        // Activation and deactivation settle a waiting change themselves.
        if ((i->instanceFlags & INSTANCE_FLAG_OBJECT_CHANGE_PENDING) == 0) continue;
        if (i->prevObject != nullptr) {
            i->prevObject->RemoveInstance(i);
            i->prevObject = nullptr;
        }
        i->instanceFlags &= ~INSTANCE_FLAG_OBJECT_CHANGE_PENDING;
        // A deactivated instance stays out of every object's lists until it is activated.
        if (i->objectDef != nullptr && (i->instanceFlags & INSTANCE_FLAG_IN_INACTIVE_LIST) == 0)
            i->objectDef->AddInstance(i);
    }
    return count;
}
