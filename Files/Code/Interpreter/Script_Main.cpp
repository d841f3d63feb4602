/*
 * Builds the table of a game's scripts from the game data, gives them their code, and finds and
 * runs them by index. Script_Load and Script_LoadGlobalInit check and copy the chunks against
 * g_CodeTables, which must be filled first; Script_Prepare then attaches the code and runs the
 * global initialisation. From there Script_Perform runs one script with its arguments, while the
 * look-ups lead from names, code indices or compiled entries back to scripts. The table and both
 * caches are shared state, and freeing the table empties the caches.
 */
#include "Files/Code/Interpreter/Script_Main.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/Code_Method.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Files/Code/Values/Code_Globals.h"
#include "Files/Code/Interpreter/Script_Class.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"

// Both arrays are indexed by a script's place in the chunk, so an entry with record offset 0 still
// uses up an index. The names are copies owned here, apart from the CScript's own pointer into the
// game data.
int32_t Script_Main_number = 0;
CScript** Script_Main_items = nullptr;
char** Script_Main_names = nullptr;

namespace {

// The global initialisation code: its code indices and, once prepared, the entries.
int32_t Script_GlobalInit_number = 0;
// The words as the chunk has them: the load masks bit 31 off for its range check but keeps it
// here.
int32_t* Script_GlobalInit_indices = nullptr;
CCode** Script_GlobalInit_codes = nullptr;

constexpr const char* kUndefined = "<undefined>";
// The length below counts these characters without the NUL and must change with the text, since
// Script_GetName both compares and skips by it.
constexpr const char* kScriptPrefix = "qel_Script_";
constexpr size_t kScriptPrefixLength = 11;

// Holds the reason for the last refusal and is emptied at the start of each load; a longer message
// is cut to 255 characters.
char s_loadError[256] = "";

struct CodeIndexKey {
    static uint32_t Hash(uint32_t key) { return key * 506952113u + 1u; }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};
// Addresses that differ only in their low 8 bits hash alike: 0x1000 and 0x1010 both give 0x11.
// Equal compares the whole pointer, so such a clash cannot mix up two entries.
struct FunctionPointerKey {
    static uint32_t Hash(const void* key) { return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(key) >> 8) + 1u); }
    static bool Equal(const void* a, const void* b) { return a == b; }
};
using CodeIndexCache = PlatformHashMap<int32_t, CScript*, CodeIndexKey>;
using FunctionCache = PlatformHashMap<const void*, CScript*, FunctionPointerKey>;
// Made on first use; emptied with the scripts so that a later game never finds a freed one.
CodeIndexCache* s_byCodeIndex = nullptr;
FunctionCache* s_byFunction = nullptr;

// The result is always false, so a loader can record the reason, log it and fail in a single
// return.
bool Refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool Refuse(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s_loadError, sizeof s_loadError, format, args);
    va_end(args);
    LoadingLogConsole->Output("%s\n", s_loadError);
    return false;
}

uint32_t ReadU32(const uint8_t* at) { return VM_Read<uint32_t>(at); }

// A NUL-terminated text at a file offset of the image; null for offset 0. `ok` turns false for
// an offset outside the image or a text that runs off its end. With a budget, a text longer than
// what is left of it fails too, and the budget pays for the text.
const char* ImageText(uint32_t offset, bool* ok, size_t* budget = nullptr) {
    if (offset == 0) return nullptr;
    const CodeGameTables& t = g_CodeTables;
    if (t.data == nullptr || offset >= t.dataSize) {
        *ok = false;
        return nullptr;
    }
    // The search ends at the image or the budget, whichever comes first: with 1000 bytes of data,
    // offset 900 and 50 left to spend, only 50 bytes are searched for the NUL.
    const size_t limit = budget ? std::min(t.dataSize - offset, *budget) : t.dataSize - offset;
    const void* end = std::memchr(t.data + offset, '\0', limit);
    if (end == nullptr) {
        *ok = false;
        return nullptr;
    }
    // The NUL is paid for too, so "abc" costs 4 and an empty text still costs 1.
    if (budget) *budget -= static_cast<size_t>(static_cast<const uint8_t*>(end) - (t.data + offset)) + 1;
    return reinterpret_cast<const char*>(t.data + offset);
}

// Whether a failed text check stopped at the budget rather than at the end of the image.
bool BudgetRanOut(uint32_t offset, size_t budgetBefore) {
    const size_t size = g_CodeTables.dataSize;
    // With 100 bytes from the offset to the end, a budget of 50 means the budget stopped the
    // search; 100 or more means the image did.
    return offset != 0 && offset < size && budgetBefore < size - offset;
}

char* CopyText(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(MEM_ALLOC(length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

// Decides how the second word of a script's record is read: as a code index when either table is
// there, otherwise as the offset of a text.
bool HasCodeChunk() { return g_CodeTables.compiled || g_CodeTables.codeOffsets != nullptr; }

// The caches hold bare CScript pointers and remembered misses, and neither may outlive the scripts
// they were found among.
void ClearCaches() {
    if (s_byCodeIndex != nullptr) s_byCodeIndex->Init(8);
    if (s_byFunction != nullptr) s_byFunction->Init(8);
}

void FreeScripts() {
    for (int32_t i = 0; i < Script_Main_number; ++i) {
        if (Script_Main_items != nullptr) delete Script_Main_items[i];
        if (Script_Main_names != nullptr && Script_Main_names[i] != nullptr) MemoryManager::Free(Script_Main_names[i]);
    }
    MemoryManager::Free(Script_Main_items);
    MemoryManager::Free(Script_Main_names);
    Script_Main_items = nullptr;
    Script_Main_names = nullptr;
    Script_Main_number = 0;
    ClearCaches();
}

// The entry array exists only once Script_Prepare has made it, hence the test. The count must
// stand until the entries are deleted.
void FreeGlobalInit() {
    if (Script_GlobalInit_codes != nullptr) {
        for (int32_t i = 0; i < Script_GlobalInit_number; ++i) delete Script_GlobalInit_codes[i];
    }
    MemoryManager::Free(Script_GlobalInit_codes);
    MemoryManager::Free(Script_GlobalInit_indices);
    Script_GlobalInit_codes = nullptr;
    Script_GlobalInit_indices = nullptr;
    Script_GlobalInit_number = 0;
}

// A host that gives no callback counts as not ending.
bool GameEnding() {
    bool (*ending)() = VM_GetHost().gameEnding;
    return ending != nullptr && ending();
}

// Lets callers pass a plain index or a function id: 3 and FUNCTION_INDEX_SCRIPT_BASE + 3 both give
// 3. A negative value passes through, and Script_Exists turns it down.
int32_t ToIndex(int32_t index) { return index >= FUNCTION_INDEX_SCRIPT_BASE ? index - FUNCTION_INDEX_SCRIPT_BASE : index; }

}  // namespace

// ---- Loading ----

const char* Script_GetLoadError() { return s_loadError; }

int32_t Script_GlobalInitCount() { return Script_GlobalInit_number; }

CCode* Script_GetGlobalInitCode(int32_t i) {
    return (Script_GlobalInit_codes != nullptr && i >= 0 && i < Script_GlobalInit_number) ? Script_GlobalInit_codes[i]
                                                                                           : nullptr;
}

// The old scripts go first, so after a refusal the table is empty rather than the previous one.
// Offsets are resolved against the data in g_CodeTables and code indices against its counts.
bool Script_Load(const uint8_t* chunk, size_t chunkSize) {
    s_loadError[0] = '\0';
    FreeScripts();
    if (chunk == nullptr || chunkSize < 4) return Refuse("SCPT chunk is too short (%zu bytes)", chunkSize);
    const uint32_t n = ReadU32(chunk);
    // Dividing the room instead of multiplying n keeps a huge count from overflowing. A chunk of
    // 12 bytes has room for 2 entries.
    if (n > (chunkSize - 4) / 4)
        return Refuse("SCPT chunk names %u scripts but holds room for %zu", n, (chunkSize - 4) / 4);
    const CodeGameTables& t = g_CodeTables;
    const bool codeChunk = HasCodeChunk();

    // Everything is checked before anything is kept, so a refused chunk leaves no half table.
    // The texts of distinct scripts never overlap, so together they fit in the image; entries
    // naming the same long text over and over would otherwise make the checks and the copies
    // quadratic in the file's size.
    size_t budget = t.dataSize;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t record = ReadU32(chunk + 4 + 4 * static_cast<size_t>(i));
        if (record == 0) continue;
        // The order of the tests matters: the subtraction is unsigned and would wrap for a record
        // past the end. The 8 bytes are the two words read below.
        if (t.data == nullptr || record > t.dataSize || t.dataSize - record < 8)
            return Refuse("SCPT entry %u: record offset %u lies outside the game data", i, record);
        bool ok = true;
        const size_t before = budget;
        const uint32_t nameOffset = ReadU32(t.data + record);
        ImageText(nameOffset, &ok, &budget);
        if (!ok && BudgetRanOut(nameOffset, before))
            return Refuse("SCPT entry %u: the script texts together are longer than the game data", i);
        if (!ok) return Refuse("SCPT entry %u: name offset lies outside the game data", i);
        const uint32_t second = ReadU32(t.data + record + 4);
        if (codeChunk) {
            // Bit 31 is the constructor mark and no part of the index: 0x80000005 is checked as 5,
            // while the second pass stores the whole word.
            const int32_t codeIndex = static_cast<int32_t>(second & 0x7FFFFFFFu);
            const int32_t codeCount = t.compiled ? t.compiledCount : t.codeCount;
            if (codeIndex >= codeCount)
                return Refuse("SCPT entry %u: code index %d is outside the code chunk (%d entries)", i, codeIndex,
                              codeCount);
        } else {
            // Taken anew, since the name has already drawn on the budget.
            const size_t before = budget;
            ImageText(second, &ok, &budget);
            if (!ok && BudgetRanOut(second, before))
                return Refuse("SCPT entry %u: the script texts together are longer than the game data", i);
            if (!ok) return Refuse("SCPT entry %u: text offset lies outside the game data", i);
        }
    }

    Script_Main_number = static_cast<int32_t>(n);
    Script_Main_items = static_cast<CScript**>(MEM_ALLOC(sizeof(CScript*) * (n > 0 ? n : 1)));
    Script_Main_names = static_cast<char**>(MEM_ALLOC(sizeof(char*) * (n > 0 ? n : 1)));
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t record = ReadU32(chunk + 4 + 4 * static_cast<size_t>(i));
        if (record == 0) continue;
        // Only there because ImageText asks for it; the first pass has already proved these
        // offsets.
        bool ok = true;
        const char* name = ImageText(ReadU32(t.data + record), &ok);
        // The script keeps the pointer into the image, so the game data must stay in memory as
        // long as the script does.
        auto* script = new CScript(name);
        const uint32_t second = ReadU32(t.data + record + 4);
        if (codeChunk)
            script->codeIndex = static_cast<int32_t>(second);
        else
            script->ownedText = CopyText(ImageText(second, &ok));
        Script_Main_items[i] = script;
        Script_Main_names[i] = CopyText(name);
    }
    return true;
}

// Unlike the script entries, the words here are code indices themselves and not record offsets, so
// 0 names the first code instead of an empty place.
bool Script_LoadGlobalInit(const uint8_t* chunk, size_t chunkSize) {
    s_loadError[0] = '\0';
    FreeGlobalInit();
    if (chunk == nullptr || chunkSize < 4) return Refuse("GLOB chunk is too short (%zu bytes)", chunkSize);
    const uint32_t n = ReadU32(chunk);
    if (n > (chunkSize - 4) / 4)
        return Refuse("GLOB chunk names %u entries but holds room for %zu", n, (chunkSize - 4) / 4);
    const int32_t codeCount = g_CodeTables.compiled ? g_CodeTables.compiledCount : g_CodeTables.codeCount;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t index = static_cast<int32_t>(ReadU32(chunk + 4 + 4 * static_cast<size_t>(i)) & 0x7FFFFFFFu);
        if (index >= codeCount)
            return Refuse("GLOB entry %u: code index %d is outside the code chunk (%d entries)", i, index, codeCount);
    }
    Script_GlobalInit_number = static_cast<int32_t>(n);
    Script_GlobalInit_indices = static_cast<int32_t*>(MEM_ALLOC(sizeof(int32_t) * (n > 0 ? n : 1)));
    for (uint32_t i = 0; i < n; ++i)
        Script_GlobalInit_indices[i] = static_cast<int32_t>(ReadU32(chunk + 4 + 4 * static_cast<size_t>(i)));
    return true;
}

// Native games get a pointer into the compiled table, others a CCode that a second call keeps.
// With neither table, the first script met ends the preparation with an error.
bool Script_Prepare() {
    const CodeGameTables& t = g_CodeTables;
    for (int32_t i = 0; i < Script_Main_number; ++i) {
        CScript* script = Script_Main_items[i];
        if (script == nullptr) continue;
        if (t.compiled) {
            // Without the mask a constructor's index would be negative and find no entry.
            const int32_t index = script->codeIndex & 0x7FFFFFFF;
            if (t.compiledCode != nullptr && index >= 0 && index < t.compiledCount)
                script->compiledFunction = &t.compiledCode[index];
        } else if (t.codeOffsets == nullptr) {
            char text[512];
            std::snprintf(text, sizeof text, "COMPILATION ERROR in Script: %s\n%s",
                          script->name != nullptr ? script->name : "", "");
            Error_Show(text, false);
            return false;
        } else if (script->code == nullptr) {
            script->code = new CCode(script->codeIndex);
        }
    }

    if (Script_GlobalInit_number > 0) {
        Script_GlobalInit_codes = static_cast<CCode**>(
            MEM_ALLOC(sizeof(CCode*) * static_cast<size_t>(Script_GlobalInit_number)));
        // Each entry runs before the next is made, in chunk order, so later code can build on what
        // earlier code set up. A game that is ending skips the rest.
        for (int32_t i = 0; i < Script_GlobalInit_number && !GameEnding(); ++i) {
            CCode* code = new CCode(Script_GlobalInit_indices[i]);
            Script_GlobalInit_codes[i] = code;
            RValue result;
            // Gives RValue_Free a valid value even when the code returns nothing.
            RValue_SetUndefined(&result);
            Code_Execute(GlobalObject, GlobalObject, code, &result);
            RValue_Free(&result);
        }
    }
    return true;
}

void Script_Free() {
    // Logged first, because the frees set both counts to 0.
    MainLogConsole.Output("Script_Free called with %d and global %d\n", Script_Main_number, Script_GlobalInit_number);
    FreeScripts();
    FreeGlobalInit();
}

// Leaves the global initialisation entries alone; those go with Script_Free or the next
// Script_LoadGlobalInit.
void Script_Init() {
    if (Script_Main_items == nullptr) return;
    MainLogConsole.Output("Script_Init called with Script_Main_number %d\n", Script_Main_number);
    FreeScripts();
}

// ---- Look-ups ----

int32_t Script_Count() { return Script_Main_number; }

bool Script_Exists(int32_t index) {
    index = ToIndex(index);
    return index >= 0 && index < Script_Main_number && Script_Main_items != nullptr && Script_Main_items[index] != nullptr;
}

// Does not strip the base, so a caller holding a function id must subtract it first, as
// Script_GetStatics does.
CScript* Script_Get(int32_t index) {
    return (index >= 0 && index < Script_Main_number && Script_Main_items != nullptr) ? Script_Main_items[index] : nullptr;
}

const char* Script_GetFullName(int32_t index) {
    // Script_Exists accepts a function id too, so the second test must turn it away before the id
    // is used on the array.
    if (!Script_Exists(index) || index >= FUNCTION_INDEX_SCRIPT_BASE || Script_Main_names[index] == nullptr) return kUndefined;
    return Script_Main_names[index];
}

// "qel_Script_jump" gives "jump", and a name without the prefix comes back whole. The result
// points into the table's copy and dies with it.
const char* Script_GetName(int32_t index) {
    index = ToIndex(index);
    if (!Script_Exists(index) || Script_Main_names[index] == nullptr) return kUndefined;
    const char* name = Script_Main_names[index];
    return std::strncmp(name, kScriptPrefix, kScriptPrefixLength) == 0 ? name + kScriptPrefixLength : name;
}

// Goes from the end, so of two scripts with the same name the higher index wins. The prefix must
// be part of the name given, and the answer is a plain index.
int32_t Script_Find(const char* name) {
    if (name == nullptr || Script_Main_names == nullptr || Script_Main_items == nullptr) return -1;
    for (int32_t i = Script_Main_number - 1; i >= 0; --i) {
        if (Script_Main_items[i] == nullptr || Script_Main_names[i] == nullptr) continue;
        if (std::strcmp(Script_Main_names[i], name) == 0) return i;
    }
    return -1;
}

// "jump" finds "qel_Script_jump" or "jump", whichever stands at the higher index; at index 7 the
// answer is FUNCTION_INDEX_SCRIPT_BASE + 7.
int32_t Script_FindFunctionIndex(const char* name) {
    if (name == nullptr || Script_Main_names == nullptr || Script_Main_items == nullptr) return -1;
    char prefixed[1024];
    std::snprintf(prefixed, sizeof prefixed, "%s%s", kScriptPrefix, name);
    for (int32_t i = Script_Main_number - 1; i >= 0; --i) {
        const char* candidate = Script_Main_names[i];
        if (Script_Main_items[i] == nullptr || candidate == nullptr) continue;
        if (std::strcmp(candidate, prefixed) == 0 || std::strcmp(candidate, name) == 0) return i + FUNCTION_INDEX_SCRIPT_BASE;
    }
    return -1;
}

// Belongs after Script_Prepare, which makes the codes compared here: a miss is cached as null and
// stays until the scripts are freed. Of several matches the lowest index wins.
CScript* Script_FindByCodeIndex(int32_t codeIndex) {
    if (s_byCodeIndex == nullptr) s_byCodeIndex = new CodeIndexCache(8);
    if (CScript** hit = s_byCodeIndex->FindValue(codeIndex)) return *hit;
    CScript* found = nullptr;
    for (int32_t i = 0; i < Script_Main_number && found == nullptr; ++i) {
        CScript* script = Script_Main_items[i];
        if (script != nullptr && script->code != nullptr && script->code->codeIndex == codeIndex) found = script;
    }
    s_byCodeIndex->Insert(codeIndex, found);
    return found;
}

// The pointer is matched against the address of a script's CompiledCodeEntry, not the native
// function inside it. Misses are cached here as well.
CScript* Script_FindByFunctionPointer(const void* function) {
    if (s_byFunction == nullptr) s_byFunction = new FunctionCache(8);
    if (CScript** hit = s_byFunction->FindValue(function)) return *hit;
    CScript* found = nullptr;
    for (int32_t i = 0; i < Script_Main_number && found == nullptr; ++i) {
        CScript* script = Script_Main_items[i];
        if (script != nullptr && script->compiledFunction != nullptr && script->compiledFunction == function)
            found = script;
    }
    s_byFunction->Insert(function, found);
    return found;
}

// Adds to what the list already holds, and includes the ids of empty places, which Script_Exists
// can tell apart.
void Script_CollectFunctionIds(std::vector<int32_t>& ids) {
    for (int32_t i = 0; i < Script_Main_number; ++i) ids.push_back(i + FUNCTION_INDEX_SCRIPT_BASE);
}

// ---- Running ----

bool Script_Perform(int32_t index, CManagedObject* self, CManagedObject* other, int32_t argumentCount, RValue* result,
                    RValue* arguments) {
    index = ToIndex(index);
    CScript* script = Script_Exists(index) ? Script_Main_items[index] : nullptr;
    if (script == nullptr) return false;
    CCode* code = script->code;
    // Code with nothing for the interpreter to run counts as done, and the result stays as the
    // caller set it.
    if (code != nullptr &&
        (code->compiledFunction != nullptr || code->buffer == nullptr || code->buffer->length == 0))
        return true;
    // Keeps the loops below from reaching through a null pointer when a caller gives a count
    // without values.
    if (arguments == nullptr) argumentCount = 0;

    // Scripts can call one another, so the outer call must find its own arguments again when this
    // one returns.
    const int32_t savedCount = g_VMArgumentCount;
    RValue* savedArguments = g_VMArguments;
    g_VMArgumentCount = argumentCount;
    g_VMArguments = arguments;
    // Only Code_Execute can turn this false; a native call counts as done.
    bool done = true;
    // The arguments belong to the call whichever way it ends.
    struct Restore {
        int32_t count;
        RValue* saved;
        int32_t argc;
        RValue* args;
        // Set for interpreted code only; after a native call the values are left to the caller.
        bool freeArgs;
        ~Restore() {
            if (freeArgs)
                for (int32_t i = 0; i < argc; ++i) RValue_Free(&args[i]);
            g_VMArgumentCount = count;
            g_VMArguments = saved;
        }
    } restore{savedCount, savedArguments, argumentCount, arguments, code != nullptr};
    if (code != nullptr) {
        done = Code_Execute(self, other, code, result);
    } else if (script->compiledFunction != nullptr && script->compiledFunction->script != nullptr) {
        // Native functions take an array of pointers to the values. Up to 64 fit on the stack; 65
        // need a block that is freed after the call.
        RValue* pointers[64];
        RValue** list = argumentCount <= 64 ? pointers
                                            : static_cast<RValue**>(MEM_ALLOC(sizeof(RValue*) * static_cast<size_t>(argumentCount)));
        for (int32_t i = 0; i < argumentCount; ++i) list[i] = &arguments[i];
        script->compiledFunction->script(self, other, result, argumentCount, list);
        if (list != pointers) MemoryManager::Free(list);
    }
    return done;
}

// The code's struct comes first, then the script's, and only when both are null is one made.
// Writing it back to both keeps interpreter and look-ups on the same statics.
CManagedObject* Script_MakeStatics(CScript* script) {
    CCode* code = script->code;
    CManagedObject* statics = code != nullptr ? code->statics : script->statics;
    if (statics == nullptr) statics = script->statics;
    if (statics == nullptr) {
        statics = CreateStaticsStruct();
        statics->SetClassName(code != nullptr && code->name != nullptr ? code->name : script->name);
    }
    if (code != nullptr) code->statics = statics;
    script->statics = statics;
    return statics;
}

// Takes function ids only, so a plain index gives null. Asking for a script's statics makes them
// if they are not there yet.
CManagedObject* Script_GetStatics(int32_t functionIndex) {
    if (functionIndex < FUNCTION_INDEX_SCRIPT_BASE || !Script_Exists(functionIndex)) return nullptr;
    return Script_MakeStatics(Script_Get(functionIndex - FUNCTION_INDEX_SCRIPT_BASE));
}
