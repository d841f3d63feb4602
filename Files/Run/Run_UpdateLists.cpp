// The pending instance lists and their application between frame phases.
#include <vector>

#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Main.h"
#include "Files/Run/Run_Room.h"

namespace {
// Particle systems whose depth changed. No particle system exists yet, so every queued index is
// dropped when the list is applied.
std::vector<int32_t> s_particleDepthChanges;

bool ParticleSystem_Exists(int32_t) { return false; }
}  // namespace

void UpdateActiveLists() {
    if (!PendingActivationList.empty()) {
        Room_ActivatePending();
        PendingActivationList.clear();
    }
    if (!PendingObjectChangeList.empty()) Instance_ApplyObjectChanges();
    if (!DepthChangedInstances.empty()) Instance_ApplyDepthChanges();
    if (!s_particleDepthChanges.empty()) Run_ApplyParticleDepthChanges();
}

void Run_RemoveFromPendingLists(CInstance* instance) {
    if (!PendingActivationList.empty()) {
        PendingActivation_Remove(instance);
        // While activations wait, the flag and the list that holds the instance may disagree:
        // look in both lists of the room.
        if (Run_Room != nullptr) {
            RoomInstanceList* list = nullptr;
            if (RoomList_Contains(Run_Room->inactive, instance)) list = &Run_Room->inactive;
            else if (RoomList_Contains(Run_Room->active, instance)) list = &Run_Room->active;
            if (list != nullptr) {
                ObjectContainer_Remove(instance);
                RoomList_Unlink(*list, instance);
            }
        }
    }
    if (!DepthChangedInstances.empty()) DepthChange_Remove(instance);
    if (!PendingObjectChangeList.empty()) InstanceList_Remove(PendingObjectChangeList, instance);
}

void Run_QueueParticleDepthChange(int32_t systemIndex) { s_particleDepthChanges.push_back(systemIndex); }

void Run_ApplyParticleDepthChanges() {
    for (int32_t index : s_particleDepthChanges) {
        if (!ParticleSystem_Exists(index)) continue;
    }
    s_particleDepthChanges.clear();
}

void Run_ClearPendingLists() {
    PendingObjectChangeList.clear();
    DepthChangedInstances.clear();
}

void Run_ActivateNow() {
    Room_ActivatePending();
    PendingActivationList.clear();
}
