// A clean collector for each test: a manual clock, fresh name tables, no freeing thread, and the
// objects that earlier tests of this executable left in the object table kept out of the way
// (moved to the oldest generation and remembered there, so no collection here frees them).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_ObjectSet.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Run/Run_Game.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Support/Base/Support_Time.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"

class GCFixture : public testing::Test {
protected:
    void SetUp() override {
        Variable_FreeNameTables();
        Variable_BuiltIn_Free();
        Variable_InitNameTables(0, 8);
        GC_StopFreeThread();
        GC_WaitForFreeThread();
        GC_FinishDeferredFrees();
        for (int32_t slot = 0; slot < g_ObjectTable.capacity; ++slot) {
            CManagedObject* o = g_ObjectTable.Get(slot);
            if (!o) continue;
            o->generation = GC_GENERATION_COUNT - 1;
            GC_WidenGenerationRange(o->generation, slot);
            GC_Remember(o, GC_GENERATION_COUNT - 1);
        }
        GCState& gc = g_GC;
        gc.enabled = true;
        gc.forceRequested = false;
        gc.nextGeneration = 0;
        gc.state = 0;
        gc.targetFrameTime = 100;
        gc.averageGrowth = 0.0f;
        gc.lastUsedCount = -1;
        gc.freeingRequested = true;
        gc.freeingInUse = false;
        gc.newObjectGeneration = 0;
        m_savedSettings = ValueModel_Settings();
        ValueModel_Configure(ValueModelSettings{0, false, m_savedSettings.newBytecode});
        GlobalObject = nullptr;
        CurrentRoomIndex = -1;
        Timing_SetClock(&m_clock);
    }

    void TearDown() override {
        Console_SetLogCallback(nullptr);
        g_GC.layerScriptInstance = g_GC.cameraScriptInstance = g_GC.debuggerEvalInstance = nullptr;
        CurrentRoomIndex = -1;
        SetGameLoaded(false);
        // What the runner's teardown does: everything the test made is freed.
        GC_Shutdown();
        GC_CollectAll();
        GC_CollectAll();  // objects whose dispose ran in the first one
        GC_Reset();
        g_GC.newObjectGeneration = 0;
        ValueModel_Configure(m_savedSettings);
        Timing_SetClock(nullptr);
        Variable_FreeNameTables();
        Variable_BuiltIn_Free();
    }

    // Whether a game is loaded, for the value model: structs' dispose methods run only then.
    static void SetGameLoaded(bool loaded) {
        ValueModelSettings settings = ValueModel_Settings();
        settings.gameLoaded = loaded;
        ValueModel_Configure(settings);
    }

    // A plain struct.
    static CManagedObject* New() { return AllocManagedObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT); }

    // The global object of a loaded game: oldest generation, remembered there, with its container.
    CManagedObject* MakeGlobalObject() {
        GC_SetNewObjectGeneration(GC_GENERATION_COUNT - 1);
        GlobalObject = New();
        ObjectContainer_Create(GlobalObject);
        GC_SetNewObjectGeneration(0);
        return GlobalObject;
    }

    static void Link(CManagedObject* owner, const char* name, CManagedObject* child) {
        Struct_SetObject(owner, name, child, 0);
    }
    static void Unlink(CManagedObject* owner, const char* name) { Struct_SetReal(owner, name, 0.0); }

    // Whether the object is still the live object of its table slot.
    static bool Alive(const CManagedObject* o) { return o->tableSlot >= 0 && g_ObjectTable.Get(o->tableSlot) == o; }

    static bool InRememberedSet(int generation, CManagedObject* o) {
        ObjectSet* set = g_GC.generations[generation].remembered;
        return set && set->Contains(o);
    }

    TimingManualClock m_clock{0, 0};
    ValueModelSettings m_savedSettings;
};
