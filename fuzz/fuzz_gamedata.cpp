// Fuzz target: both loader passes over an arbitrary game data file, the image decoders over its
// stored texture pages (or over the input itself when it is an image), then the code of a file
// that loads, each entry run for a bounded number of branches. Whatever the bytes, the loader must
// refuse or accept the file without reading or writing outside it, hanging or allocating without
// bound; code it accepted (prepared and verified) must run without reading a value as a kind it
// is not, and end in a result or the game's error.
#include <algorithm>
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
#include "Files/Code/VM_Exec.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Game.h"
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
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace {
void Inc(RValue& r, CInstance*, CInstance*, int32_t, RValue* args) {
    r.val = args[0].val + 1;
    r.flags = 0;
    r.kind = VALUE_REAL;
}

// A run's budget, counted in the message pumps the VM calls every 4096 branches.
constexpr int kPumpBudget = 16;
constexpr int32_t kEntriesRun = 32;
int g_pumps = 0;
struct BudgetSpent {};
void CountPump() {
    if (++g_pumps > kPumpBudget) throw BudgetSpent{};
}

// Runs the first entries of a loaded game, each on its own, with the global object as self.
void RunLoadedCode() {
    // Errors raise as game code's exceptions only once the variable names exist.
    if (g_VariableSlotMap == nullptr || GlobalObject == nullptr) return;
    for (int32_t i = 0; i < std::min(g_CodeTables.codeCount, kEntriesRun); ++i) {
        CCode code(i);
        RValue result;
        RValue_SetUndefined(&result);
        g_pumps = 0;
        try {
            VM_ExecuteCode(&code, GlobalObject, GlobalObject, &result, nullptr, 0, nullptr);
        } catch (const XQQELException&) {
        } catch (const RunExitRequest&) {
        } catch (const BudgetSpent&) {
        }
        RValue_Free(&result);
    }
}
// Every decoder on bytes: the GIF bleed and the PNG global-state path as well.
void DecodeImage(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF) return;
    const int32_t n = static_cast<int32_t>(size);
    int32_t w, h;
    MemoryManager::Free(Image_Decode(data, n, &w, &h));
    if (Image_Identify(data, n) == ImageKind::GIF) MemoryManager::Free(ReadGIF(data, n, &w, &h, false, true));
}

// The stored images of the texture pages (TXTR records: flags, mips, length, width, height,
// index in group, file offset of the image).
void DecodeTexturePages(uint8_t* image, size_t size) {
    std::vector<ChunkView> chunks;
    if (!GameData_CheckForm(image, size, &chunks)) return;
    for (const ChunkView& c : chunks) {
        uint32_t count = 0;
        if (c.Tag() != GameData_Tag("TXTR") || !c.List(0, &count)) continue;
        for (uint32_t i = 0; i < count && i < 64; ++i) {
            const uint32_t at = c.ListEntry(0, i);
            uint32_t length = 0, offset = 0;
            if (!c.FileU32(at + 8ull, &length, "page") || !c.FileU32(at + 24ull, &offset, "page")) continue;
            if (offset != 0 && c.FileHas(offset, length)) DecodeImage(image + offset, length);
        }
    }
}

// Every room's layers copied as entering the room copies them, which decodes their tilemaps.
void CopyRoomLayers() {
    for (const CRoom* definition : Room_Definitions) {
        if (definition == nullptr) continue;
        CRoom live;
        Room_CopyLayers(&live, definition);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Pictures the size of the fuzzer's memory limit would only measure the limit.
    Image_MaxSide = 1024;
    Run_SetErrorsShown(false);
    Variable_BuiltIn_Init();
    Object_RegisterChunkReader();
    Room_RegisterChunkReader();
    Sprite_RegisterChunkReader();
    Background_RegisterChunkReader();
    Font_RegisterChunkReader();
    TextureGroup_RegisterChunkReader();
    Texture_RegisterChunkReader();
    // The seed games call the runner's built-ins and this one; with them the function linking
    // gets past the names.
    InitQELFunctions();
    Function_Add("test_inc", Inc, 1);
    // A game that ends itself (an error report) unwinds to the harness instead.
    g_RunTestControls.exitUnwinds = true;
    g_VMPumpMessages = CountPump;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Linking patches the image, so the loader gets a writable copy of exactly the input.
    std::vector<uint8_t> bytes(data, data + size);
    DecodeImage(data, size);
    DecodeTexturePages(bytes.data(), bytes.size());
    GameData_ClearLoadError();
    GameImage image;
    GameImage_Wrap(bytes.data(), bytes.size(), &image);
    if (Code_Load(image) && LoadGameData(image)) {
        CopyRoomLayers();
        RunLoadedCode();
    }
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
    Texture_FreeAll();
    Font_Reset();
    Text_Shutdown();
    Object_FreeAll();
    Code_UnloadGame();
    g_GameOptions = GameOptions{};
    GameData_ClearLoadError();
    NewBytecode = true;
    return 0;
}
