// A small hand-made world for the object tests: object definitions entered by hand, instances
// made without a room, and the engine lists put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "../Code/GCFixture.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/World/Run_Game.h"
#include "Files/Runner/Run_Settings.h"

class ObjectWorldTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        Run_SetErrorsShown(false);
        g_ErrorState = ErrorState{};
        RoomChangeCode = kRoomChange_None;
    }

    void TearDown() override {
        g_ActiveInstances = ActiveInstanceList{false, nullptr};
        // The room's lists were linked by hand: the room must not walk them.
        if (Run_Room != nullptr) {
            Run_Room->active = RoomInstanceList{};
            Run_Room->inactive = RoomInstanceList{};
        }
        for (CInstance* i : m_made) {
            ObjectContainer_Release(i);
            i->Delete(true);
        }
        m_made.clear();
        Instance_Pending().activations.clear();
        Instance_Pending().objectChanges.clear();
        CollisionDirtyInstances.clear();
        Instance_Pending().depthChanges.clear();
        delete Run_Room;
        Run_Room = nullptr;
        RoomChangeCode = kRoomChange_None;
        Instance_Pending().activeListsChanged = false;
        ObjectDef_Clear();
        RefString_ReleaseIfAny(g_ErrorState.lastText);
        g_ErrorState = ErrorState{};
        GCFixture::TearDown();
    }

    // An instance of the object, registered under its id and in its object's lists, freed by
    // the fixture.
    CInstance* Make(int32_t id, int32_t objectIndex, float x = 0.0f, float y = 0.0f) {
        CInstance* i = new CInstance(x, y, id, objectIndex, true);
        i->RegisterId();
        ObjectContainer_Add(i);
        m_made.push_back(i);
        return i;
    }

    // The instances given, linked in order as the current room's active list.
    void SetActive(const std::vector<CInstance*>& list) {
        for (size_t k = 0; k < list.size(); ++k) list[k]->nextActive = k + 1 < list.size() ? list[k + 1] : nullptr;
        g_ActiveInstances = ActiveInstanceList{true, list.empty() ? nullptr : list[0]};
        if (Run_Room == nullptr) Run_Room = new CRoom();
    }

    std::vector<CInstance*> m_made;
};
