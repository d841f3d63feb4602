// A game written by the test writer and put through both passes of the loader.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Assembler.h"
#include "support/GameDataWriter.h"
#include "Files/Code/Interpreter/Code_EntryTable.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Runner/GameData/Runner_Code.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Runner/GameData/Runner_Header.h"
#include "Files/Runner/Runner_Load.h"
#include "Files/Runner/GameData/Runner_Options.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"

void VM_RegisterCallHandlers();
void VM_RegisterControlHandlers();

namespace loadtest {

inline void TestInc(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) {
    r.val = args[0].val + 1;
    r.flags = 0;
    r.kind = VALUE_REAL;
}

inline int32_t TestIncIndex() {
    int32_t index = -1;
    if (!Function_Find("test_inc", &index)) {
        Function_Add("test_inc", TestInc, 1);
        Function_Find("test_inc", &index);
    }
    return index;
}

class LoadTest : public testing::Test {
protected:
    void SetUp() override {
        Run_SetErrorsShown(false);
        g_ErrorState = ErrorState{};
        VM_RegisterCallHandlers();
        VM_RegisterControlHandlers();
        incIndex = TestIncIndex();
        if (Variable_BuiltIn_Find("x") < 0) Variable_BuiltIn_Init();
        GameData_ClearLoadError();
    }
    void TearDown() override {
        Script_Free();
        Code_FreeEntries();
        FUNC_FreeCodeLocals();
        Variable_FreeNameTables();
        g_CodeTables = CodeGameTables{};
        GameImage_Free(&image);
        GameData_ClearLoadError();
        ValueModel_Configure(ValueModelSettings{});
        g_ArrayCopyOnWrite = true;
        Run_SetErrorsEndGame(false);
        Options_SetWallpaperMode(false);
        GameHeader_SetInAWindow(false);
    }

    // Both passes over a copy that the loader may patch.
    bool Load(std::vector<uint8_t>& img) {
        Wrap(img);
        return Passes();
    }
    void Wrap(std::vector<uint8_t>& img) {
        GameData_ClearLoadError();
        GameImage_Wrap(img.data(), img.size(), &image);
    }
    // Both passes over the wrapped image, each followed by the hand-over of its results that
    // start-up makes.
    bool Passes() {
        if (!Code_Load(image)) return false;
        Runner_TakeCodePassResults(image);
        if (!LoadGameData(image)) return false;
        Runner_TakeDataPassResults(image.game);
        return true;
    }
    // What the passes read out of the image.
    const LoadedGame& Loaded() const { return image.game; }
    std::string Error() const { return GameData_GetLoadError(); }

    GameImage image;  // the image of the last Load

    int32_t incIndex = -1;
};

}  // namespace loadtest
