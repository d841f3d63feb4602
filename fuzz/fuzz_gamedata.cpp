// Fuzz target: both loader passes over an arbitrary game data file. Whatever the bytes, the
// loader must refuse or accept the file without reading or writing outside it, hanging or
// allocating without bound.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include "Files/Code/Code_EntryTable.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_WeakRef.h"
#include "Files/Code/RValue.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Globals.h"
#include "Files/Run/Run_Settings.h"
#include "Files/Runner/Runner_Code.h"
#include "Files/Runner/Runner_Form.h"
#include "Files/Runner/Runner_Header.h"
#include "Files/Runner/Runner_Load.h"
#include "Files/Runner/Runner_Options.h"
#include "Files/Runner/Morrowbox.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Background/Background_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace {
void Inc(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) {
    r.val = args[0].val + 1;
    r.flags = 0;
    r.kind = VALUE_REAL;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Run_SetErrorsShown(false);
    Variable_BuiltIn_Init();
    Object_RegisterChunkReader();
    Room_RegisterChunkReader();
    Sprite_RegisterChunkReader();
    Background_RegisterChunkReader();
    Font_RegisterChunkReader();
    TextureGroup_RegisterChunkReader();
    // The seed games call the runner's built-ins and this one; with them the function linking
    // gets past the names.
    InitQELFunctions();
    Function_Add("test_inc", Inc, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Linking patches the image, so the loader gets a writable copy of exactly the input.
    std::vector<uint8_t> image(data, data + size);
    GameData_SetImage(image.data(), image.size());
    if (Code_Load()) LoadGameData(image.data(), image.size());
    // A load keeps the global object until the teardown hands it to the collector; the harness
    // never tears down, so a global object that a larger later one replaced stays unreferenced.
    if (GlobalObject) __lsan_ignore_object(GlobalObject);
    if (g_ObjectContainer) __lsan_ignore_object(g_ObjectContainer);

    // Everything an input made goes before the next one, so that the fuzzer's leak check sees
    // each input give back what it took.
    Room_FreeTables();
    Sprite_FreeAll();
    Background_FreeAll();
    TextureGroup_FreeAll();
    Font_Reset();
    Text_Shutdown();
    Object_FreeAll();
    Code_UnloadGame();
    g_GameOptions = GameOptions{};
    GameData_SetImage(nullptr, 0);
    GameData_ClearLoadError();
    NewBytecode = true;
    return 0;
}
