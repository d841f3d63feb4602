// Fuzz target: both loader passes over an arbitrary game data file, the image decoders over its
// stored texture pages (or over the input itself when it is an image), then the code of a file
// that loads, each entry run for a bounded number of branches. The same bytes also go through
// the other readers of outside bytes: buffers (typed reads, inflation, Base64, saved values),
// the container text forms, JSON, zip archives and CSV. Whatever the bytes, the loader must
// refuse or accept the file without reading or writing outside it, hanging or allocating without
// bound; code it accepted (prepared and verified) must run without reading a value as a kind it
// is not, and end in a result or the game's error.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Buffer/Values/IBuffer.h"
#include "Files/Code/Run/Code_Services.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Interpreter/Code_EntryTable.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Support/Support_Zip.h"
#include "Files/Support/Values/Support_Data_Structures.h"
#include "Files/Support/Support_Various.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_ValueModel.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Game.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Runner/Run_Settings.h"
#include "Files/Runner/GameData/Runner_Code.h"
#include "Files/Runner/GameData/Runner_Form.h"
#include "Files/Runner/GameData/Runner_Header.h"
#include "Files/Runner/Runner_Load.h"
#include "Files/Runner/GameData/Runner_Options.h"
#include "Files/Runner/Morrowbox.h"
#include "Files/Code/Interpreter/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Background/Background_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Files/Variable/Interpreter/Variable_BuiltIn.h"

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
    if (g_VariableNames.slotMap == nullptr || GlobalObject == nullptr) return;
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

// Calls a registered built-in with one text (and, for the container readers, a container made
// for it); run-time errors are the expected end of bad input.
void CallWithText(const char* name, const std::string& text, int32_t container) {
    int32_t index = -1;
    if (!Function_Find(name, &index)) return;
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
    RValue args[2];
    RValue_SetUndefined(&args[0]);
    RValue_SetUndefined(&args[1]);
    int32_t n = 0;
    if (container >= 0) RValue_SetReal(&args[n++], container);
    RValue_SetString(&args[n++], text.c_str());
    RValue result;
    RValue_SetUndefined(&result);
    try {
        RunningBuiltinScope running(entry);
        entry->implementation(result, nullptr, nullptr, n, args);
    } catch (const XQQELException&) {
    } catch (const RunExitRequest&) {
    }
    RValue_Free(&result);
    RValue_Free(&args[0]);
    RValue_Free(&args[1]);
}

void CallMaker(const char* name, std::vector<RValue> args, RValue* result) {
    int32_t index = -1;
    RValue_SetUndefined(result);
    if (!Function_Find(name, &index)) return;
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
    RunningBuiltinScope running(entry);
    entry->implementation(*result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
}

// A buffer of each behaviour over the bytes, read to its end in every element type.
void ReadBuffers(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return;
    const auto n = static_cast<int32_t>(size);
    for (int32_t type : {BUFFER_FIXED, BUFFER_WRAP, BUFFER_GROW}) {
        IBuffer b(n, type, data[0] & 15);
        std::copy(data, data + size, b.m_data);
        b.m_usedSize = n;
        RValue v;
        RValue_SetUndefined(&v);
        for (int32_t i = 0; i < 4096; ++i) {
            const int32_t element = 1 + (data[i % size] % 13);
            if (b.Read(element, &v) != 0 && type != BUFFER_WRAP) break;
            b.Peek(data[(i + 1) % size] * 7, element, &v);
        }
        RValue_Free(&v);
        b.Seek(BUFFER_SEEK_START, 0);
        RValue value;
        RValue_SetUndefined(&value);
        RValue_Deserialise(&value, &b);
        RValue_Free(&value);
        int32_t length = 0;
        MemoryManager::Free(b.Decompress(&length));
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    IBuffer decoded;
    decoded.Base64Decode(text.c_str(), data[0], -1);
}

// The container text forms, JSON and CSV over the bytes as text. Arrays and structs read from
// them belong to the collector (directly, or through a container's proxy), which the harness
// never runs: their memory is not counted as this input's leak.
void ReadTexts(const uint8_t* data, size_t size) {
    struct NoLeakCheck {
        NoLeakCheck() { __lsan_disable(); }
        ~NoLeakCheck() { __lsan_enable(); }
    } noLeakCheck;
    const std::string text(reinterpret_cast<const char*>(data), size);
    struct Reader {
        const char* create;
        const char* read;
        const char* destroy;
    };
    static const Reader readers[] = {
        {"ds_map_create", "ds_map_read", "ds_map_destroy"},
        {"ds_list_create", "ds_list_read", "ds_list_destroy"},
        {"ds_stack_create", "ds_stack_read", "ds_stack_destroy"},
        {"ds_queue_create", "ds_queue_read", "ds_queue_destroy"},
        {"ds_priority_create", "ds_priority_read", "ds_priority_destroy"},
    };
    for (const Reader& r : readers) {
        RValue made;
        CallMaker(r.create, {}, &made);
        CallWithText(r.read, text, static_cast<int32_t>(made.val));
        RValue gone;
        CallMaker(r.destroy, {made}, &gone);
    }
    RValue w, h, grid, gone;
    RValue_SetReal(&w, 4);
    RValue_SetReal(&h, 4);
    CallMaker("ds_grid_create", {w, h}, &grid);
    CallWithText("ds_grid_read", text, static_cast<int32_t>(grid.val));
    CallMaker("ds_grid_destroy", {grid}, &gone);
    CallWithText("json_decode", text, -1);
    CallWithText("json_parse", text, -1);
    CSV_Parse(text.data(), text.size());
    FreeAllDataStructures();
}

// The bytes as a zip archive unpacked into a folder of its own.
void ReadZip(const uint8_t* data, size_t size) {
    static const std::string dir = std::filesystem::temp_directory_path().string() + "/mbfuzz" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::string archive = dir + "/in.zip";
    if (FILE* f = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    Zip_Unzip(archive.c_str(), (dir + "/out").c_str());
    std::error_code ignored;
    std::filesystem::remove_all(dir + "/out", ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The runner's own thread: objects made off it get no collector entry, and the run's
    // structs would then be lost rather than collected.
    Thread_MarkMain();
    Code_InstallServices();
    // Pictures the size of the fuzzer's memory limit would only measure the limit.
    Image_MaxSide = 1024;
    Run_SetErrorsShown(false);
    Runner_HandDownServices();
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
    Run_SetInsideRun(true, true);
    VM_SetPumpMessages(CountPump);
    g_BufferInflateLimit = 1 << 22;
    g_ArrayGrowLimit = 1 << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Linking patches the image, so the loader gets a writable copy of exactly the input.
    std::vector<uint8_t> bytes(data, data + size);
    DecodeImage(data, size);
    DecodeTexturePages(bytes.data(), bytes.size());
    if (size > 0) {
        ReadBuffers(data, size);
        ReadTexts(data, size);
        if (size >= 4 && data[0] == 'P' && data[1] == 'K') ReadZip(data, size);
    }
    GameData_ClearLoadError();
    GameImage image;
    GameImage_Wrap(bytes.data(), bytes.size(), &image);
    const bool codeRead = Code_Load(image);
    if (codeRead) Runner_TakeCodePassResults(image);
    if (codeRead && LoadGameData(image)) {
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
    GameData_ClearLoadError();
    ValueModel_Configure(ValueModelSettings{});
    return 0;
}
