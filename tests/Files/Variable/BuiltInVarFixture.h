// A game world for the built-in variable tests: the full built-in table, one object with one
// instance in the room's active list, and errors raised as game-code exceptions.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../Code/GCFixture.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Exception.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Game.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"
#include "support/RaisedError.h"
#include "support/ValueMakers.h"

// Tests reach a variable by name through Get, Set and their typed wrappers, which look up its
// index and act on inst. The world lives in globals, so it is built and taken down around each
// test.
class BuiltInVarTest : public GCFixture {
protected:
    void SetUp() override {
        GCFixture::SetUp();
        Run_SetErrorsShown(false);
        g_ErrorState = ErrorState{};
        Run_InitEngineGlobals();
        Variable_BuiltIn_Init();
        // The table is given the address of a fixture member, so TearDown clears it while that
        // member still exists.
        ObjectDef_Add(&object);
        inst = new CInstance(100001, 0);
        g_ActiveInstances = ActiveInstanceList{true, inst};
        RoomChangeCode = kRoomChange_None;
    }

    void TearDown() override {
        // Emptied first, so the active list never points at the instance while it is being
        // deleted.
        g_ActiveInstances = ActiveInstanceList{false, nullptr};
        delete Run_Room;
        Run_Room = nullptr;
        ObjectContainer_Release(inst);
        inst->Delete(true);
        ObjectDef_Clear();
        Sprite_ClearTable();
        CollisionDirtyInstances.clear();
        DepthChangedInstances.clear();
        CollisionTreeMode = false;
        RoomOrder.clear();
        Event_SetPerformer(nullptr);
        RoomChangeCode = kRoomChange_None;
        Run_FreeEngineGlobals();
        // The reference has to be released before the state is overwritten, or the pointer to it
        // would be lost.
        RefString_ReleaseIfAny(g_ErrorState.lastText);
        g_ErrorState = ErrorState{};
        GCFixture::TearDown();
    }

    static int32_t Index(const char* name) {
        // EXPECT does not stop the test, so an unknown name still returns its negative index to
        // the caller.
        const int32_t index = Variable_BuiltIn_Find(name);
        EXPECT_GE(index, 0) << name;
        return index;
    }

    // The value the getter gives; the caller frees it when it may hold a string.
    RValue Get(const char* name, int32_t arrayIndex = ARRAY_INDEX_NONE) {
        RValue out;
        // Gives out a defined kind before the call, so a getter that stores nothing does not leave
        // garbage to be checked.
        RValue_SetUnset(&out);
        EXPECT_TRUE(Variable_BuiltIn_Get(inst, Index(name), arrayIndex, &out)) << name;
        return out;
    }
    // A value of another kind fails the check and yields -12345.0 in place of a misread payload.
    double Num(const char* name, int32_t arrayIndex = ARRAY_INDEX_NONE) {
        RValue v = Get(name, arrayIndex);
        EXPECT_TRUE(v.kind == VALUE_REAL) << name << " kind " << v.kind;
        return v.kind == VALUE_REAL ? v.val : -12345.0;
    }
    // The index of a typed reference, checking its tag.
    int32_t RefIndex(const char* name, const char* type) {
        RValue v = Get(name);
        EXPECT_EQ(v.kind, VALUE_REF) << name;
        // The payload keeps the type in the upper 32 bits and the index in the lower. The cast to
        // unsigned makes the shift fill with zeros.
        EXPECT_STREQ(RefType_GetName(static_cast<int32_t>(static_cast<uint64_t>(v.v64) >> 32)), type) << name;
        return v.v32;
    }
    std::string Str(const char* name) {
        RValue v = Get(name);
        // The text is copied into the std::string before the value that holds it is freed.
        std::string text = RValue_GetText(&v) != nullptr ? RValue_GetText(&v) : "<not a string>";
        RValue_Free(&v);
        return text;
    }

    // Takes over the value: callers hand in a fresh one and must not free it. The local guard's
    // destructor runs on return and on an exception alike.
    bool Set(const char* name, RValue value, int32_t arrayIndex = ARRAY_INDEX_NONE) {
        // Freed also when the setter raises.
        struct Release {
            RValue* held;
            ~Release() { RValue_Free(held); }
        } release{&value};
        return Variable_BuiltIn_Set(inst, Index(name), arrayIndex, &value);
    }
    bool SetNum(const char* name, double v, int32_t arrayIndex = ARRAY_INDEX_NONE) {
        return Set(name, mbtest::Real(v), arrayIndex);
    }

    // The unnamed int only separates this maker from the getter above: Str("x", 0) builds a string
    // value, Str("x") reads the variable x.
    static RValue Str(const char* text, int) {
        RValue v;
        v.flags = 0;
        RValue_InitString(&v, text);
        return v;
    }
    static RValue RefValue(const char* type, int32_t index) {
        RValue v;
        // Packs type and index into one payload, the reverse of what RefIndex takes apart.
        v.v64 = RValue_MakeRefPayload(RefType_FromName(type), index);
        v.flags = 0;
        v.kind = VALUE_REF;
        return v;
    }

    CObjectDef object{0, "obj_thing", nullptr};
    CInstance* inst = nullptr;
};
