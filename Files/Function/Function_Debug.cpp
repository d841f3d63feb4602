// Debug output, the debug overlay's switches, debug_event commands, debug_get_callstack and the
// garbage collector's controls.
#include "Files/Function/Function_Debug.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/Code_ObjectTable.h"
#include "Files/Code/Interpreter/VM_CallStack.h"
#include "Files/Debug/Debug_Overlay.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_TimeSource.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object_Class.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Timeline/Timeline_Main.h"
#include "Files/Variable/Interpreter/Variable_Access.h"
#include "Host/System/Host_System.h"
#include "Platform/MemoryManager.h"

namespace {

// Backs the debug and garbage-collector built-ins by flipping shared switches and reading counters
// that other subsystems own. A debug_event command is matched by prefix against a table, turned
// into an enum value and run, and some commands fill the struct that the call returns. Message
// calls turn their arguments into one text, which DebugOutput_PrintText sends to the second log.
// The trace switch below is shared by debug_event and the exported setter and getter, so the last
// writer wins. The two register functions at the end put the handlers into the function table.
bool s_vmTrace = false;

// The bits of an RValue's kind that hold its type. Masking with it lets a value that has other
// bits set in kind still compare equal to VALUE_STRING or VALUE_ARRAY.
constexpr uint32_t kKindMask = RVALUE_KIND_MASK;

// --- debug_event ---

void SetStructInt64(void* userData, const char* name, int64_t value) {
    // userData has to be the CManagedObject pointer that Run passes beside this callback, as the
    // cast cannot check it.
    DebugEvent_SetStructInt64(static_cast<CManagedObject*>(userData), name, value);
}

// Live entries of a table: their count, the highest index of one (-1 when none) and the slots.
struct TableCount {
    int32_t count = 0;
    // Starts at -1 so that an empty table differs from one whose only live entry sits in slot 0.
    int32_t maxIndex = -1;
    int32_t allocated = 0;
};

// Walks upward, so the last live slot seen is the highest. Four slots of which 0 and 2 are live
// give count 2, maxIndex 2 and allocated 4.
template <class Live>
TableCount CountTable(int32_t slots, Live live) {
    TableCount c;
    c.allocated = slots;
    for (int32_t i = 0; i < slots; ++i) {
        if (!live(i)) continue;
        ++c.count;
        c.maxIndex = i;
    }
    return c;
}

// Tables whose subsystems have not come yet hold nothing.
TableCount NoTable() { return TableCount{}; }

// The count is the return value, while the other two figures are written through the pointers into
// the same struct.
TableCount ParticleSystems() {
    TableCount c;
    c.count = ParticleSystem_Stats(&c.maxIndex, &c.allocated);
    return c;
}

TableCount ParticleTypes() {
    TableCount c;
    c.count = ParticleType_Stats(&c.maxIndex, &c.allocated);
    return c;
}

struct CountedTable {
    const char* prefix;  // member names: prefix + "Count", "MaxIndex", "ArrayAllocatedSize"
    // A format that must take exactly three ints in the order count, highest index, allocated
    // slots, since SetCounted passes them so.
    const char* line;
    TableCount (*count)();
};

// Rows with NoTable still produce their members, so a script reading listCount, listMaxIndex and
// listArrayAllocatedSize gets 0, -1 and 0, not a missing member.
const CountedTable kCountedTables[] = {
    {"list", "DS Lists: %d (Max Index %d Allocated Size %d)\n", NoTable},
    {"map", "DS Maps: %d (Max Index %d Allocated Size %d)\n", NoTable},
    {"queue", "DS Queues: %d (Max Index %d Allocated Size %d)\n", NoTable},
    {"grid", "DS Grids: %d (Max Index %d Allocated Size %d)\n", NoTable},
    {"priority", "DS Priority: %d (Max Index %d Allocated Size %d)\n", NoTable},
    {"stack", "DS Stacks: %d (Max Index %d Allocated Size %d)\n", NoTable},
    {"mpGrid", "MPGrids : %d (Max Index %d Allocated Size %d)\n", NoTable},
    {"buffer", "Buffers : %d (Max Index %d Allocated Size %d)\n", NoTable},
};

// Merging these rows into the first table would move surfaceCount, which ResourceCounts sets
// between the two.
const CountedTable kLaterTables[] = {
    {"audioEmitter", "Audio Emitters : %d (Max Index %d Allocated Size %d)\n", NoTable},
    {"partSystem", "Particle Systems : %d (Max Index %d Allocated Size %d)\n", ParticleSystems},
};

// Builds three member names from the prefix: "map" yields mapCount, mapMaxIndex and
// mapArrayAllocatedSize. The struct is filled even when quiet; only the log line is held back.
void SetCounted(CManagedObject* result, const CountedTable& table, bool quiet) {
    const TableCount c = table.count();
    const std::string prefix = table.prefix;
    Struct_SetInt(result, (prefix + "Count").c_str(), c.count, 0);
    Struct_SetInt(result, (prefix + "MaxIndex").c_str(), c.maxIndex, 0);
    Struct_SetInt(result, (prefix + "ArrayAllocatedSize").c_str(), c.allocated, 0);
    if (!quiet) MainLogConsole.Output(table.line, c.count, c.maxIndex, c.allocated);
}

// The log order differs from the member order: surfaces and particle emitters are set early but
// printed in the later block.
void ResourceCounts(CManagedObject* result, bool quiet) {
    if (!quiet) MainLogConsole.Output("Resource Counts\n");
    for (const CountedTable& table : kCountedTables) SetCounted(result, table, quiet);
    Struct_SetInt(result, "surfaceCount", 0, 0);
    for (const CountedTable& table : kLaterTables) SetCounted(result, table, quiet);
    Struct_SetInt(result, "partEmitterCount", ParticleSystem_LiveEmitterCount(), 0);
    const TableCount partTypes = ParticleTypes();
    Struct_SetInt(result, "partTypeCount", partTypes.count, 0);
    Struct_SetInt(result, "partTypeMaxIndex", partTypes.maxIndex, 0);
    Struct_SetInt(result, "partTypeArrayAllocatedSize", partTypes.allocated, 0);
    if (!quiet)
        MainLogConsole.Output("Particle Types : %d (Max Index %d Allocated Size %d)\n", partTypes.count,
                              partTypes.maxIndex, partTypes.allocated);
    const int32_t timeSources = TimeSource_Count();
    // Sprite_Count gives slots, not sprites. A slot with null data is skipped, so five slots with
    // one null give 4.
    const int32_t sprites = CountTable(Sprite_Count(), [](int32_t i) { return Sprite_Data(i) != nullptr; }).count;
    const int32_t rooms = Room_Number();
    const int32_t timelines = Timeline_Count();
    Struct_SetInt(result, "timeSourceCount", timeSources, 0);
    Struct_SetInt(result, "spriteCount", sprites, 0);
    Struct_SetInt(result, "pathCount", 0, 0);
    Struct_SetInt(result, "fontCount", 0, 0);
    Struct_SetInt(result, "roomCount", rooms, 0);
    Struct_SetInt(result, "timelineCount", timelines, 0);
    if (!quiet) {
        MainLogConsole.Output("Surfaces: %d\n", 0);
        MainLogConsole.Output("Particle Emitters: %d\n", ParticleSystem_LiveEmitterCount());
        MainLogConsole.Output("Time Sources: %d\n", timeSources);
        MainLogConsole.Output("Sprites: %d\n", sprites);
        MainLogConsole.Output("Paths: %d\n", 0);
        MainLogConsole.Output("Fonts: %d\n", 0);
        MainLogConsole.Output("Rooms: %d\n", rooms);
        MainLogConsole.Output("Timelines: %d\n", timelines);
    }
    // Without a current room the instanceCount member is absent, not 0.
    if (Run_Room != nullptr) {
        const int32_t instances = Run_Room->active.count;
        Struct_SetInt(result, "instanceCount", instances, 0);
        if (!quiet) MainLogConsole.Output("Instances: %d\n", instances);
    }
}

// n is the position in the room's active list, counted from 0, not an instance id, so an instance
// may show another number in a later dump. The quiet flag does not reach this command.
void DumpInstances() {
    if (Run_Room == nullptr) return;
    int32_t n = 0;
    for (CInstance* i = Run_Room->active.first; i != nullptr; i = i->nextActive, ++n) {
        // Both the definition and its name are tested, because a null handed to %s would be
        // undefined behaviour.
        const CObjectDef* def = i->objectDef;
        if (def != nullptr && def->name != nullptr)
            MainLogConsole.Output("Instance %d of type %s\n", n, def->name);
        else
            MainLogConsole.Output("Instance %d of unknown type \n", n);
    }
}

// Separates what a command does from how it is spelled. Several names can share Nothing, which
// accepts a command without any effect.
enum class Command {
    DumpMemory,
    CrashNow,
    Nothing,
    VMTraceOn,
    VMTraceOff,
    BadRefsIgnore,
    BadRefsCrash,
    MultithreadGCOn,
    MultithreadGCOff,
    OutputDebugOn,
    OutputDebugOff,
    BreakOnError,
    ResourceCounts,
    DumpInstances,
    GetUsedMem,
};

// Compared in this order, each by its first n characters only.
struct CommandName {
    const char* name;
    // How much of a command must match; whatever follows is ignored. DumpMemory needs only
    // "DumpMe", so "DumpMem" runs it, while "Dump" fails at its terminator.
    size_t n;
    Command command;
};
// The first match ends the search, so a row whose prefix is covered by an earlier one would never
// run. MultithreadGCOff compares 15 characters, up to its first f, which is enough to tell it from
// MultithreadGCOn.
const CommandName kCommands[] = {
    {"DumpMemory", 6, Command::DumpMemory},
    {"CrashNow", 8, Command::CrashNow},
    {"gg_callback", 11, Command::Nothing},
    {"glDebug", 7, Command::Nothing},
    {"VMTraceOn", 9, Command::VMTraceOn},
    {"VMTraceOff", 10, Command::VMTraceOff},
    {"VMBadRefsIgnore", 15, Command::BadRefsIgnore},
    {"VMBadRefsCrash", 14, Command::BadRefsCrash},
    {"MultithreadGCOn", 15, Command::MultithreadGCOn},
    {"MultithreadGCOff", 15, Command::MultithreadGCOff},
    {"OutputDebugOn", 13, Command::OutputDebugOn},
    {"OutputDebugOff", 14, Command::OutputDebugOff},
    {"BreakOnError", 12, Command::BreakOnError},
    {"ResourceCounts", 14, Command::ResourceCounts},
    {"DumpInstances", 10, Command::DumpInstances},
    {"GetUsedMem", 10, Command::GetUsedMem},
};

// Only DumpMemory, ResourceCounts and GetUsedMem are given the result struct to fill; after the
// other commands it stays empty.
void Run(Command command, CManagedObject* result, bool quiet) {
    switch (command) {
    case Command::DumpMemory: MemoryManager::DumpMemory(SetStructInt64, result, quiet); break;
    // There is no break here: if the call returned, control would pass into Nothing and leave the
    // switch.
    case Command::CrashNow: Host_System_Crash();
    case Command::Nothing: break;
    case Command::VMTraceOn: s_vmTrace = true; break;
    case Command::VMTraceOff: s_vmTrace = false; break;
    case Command::BadRefsIgnore: g_VariableBadRefsIgnore = true; break;
    case Command::BadRefsCrash: g_VariableBadRefsIgnore = false; break;
    case Command::MultithreadGCOn: g_GC.freeingRequested = true; break;
    case Command::MultithreadGCOff: g_GC.freeingRequested = false; break;
    case Command::OutputDebugOn: Console_SetOutputDebugString(true); break;
    case Command::OutputDebugOff: Console_SetOutputDebugString(false); break;
    case Command::BreakOnError: g_ErrorState.breakOnError = true; break;
    case Command::ResourceCounts: ResourceCounts(result, quiet); break;
    case Command::DumpInstances: DumpInstances(); break;
    case Command::GetUsedMem: Struct_SetInt64(result, "usedMem", Host_System_PrivateBytes()); break;
    }
}

// The struct becomes the result before the command is looked up, so an unknown command returns an
// empty struct. The quiet argument counts only when there are exactly two arguments.
FUNCTION_BUILTIN(F_DebugEvent) {
    CManagedObject* object = Struct_NewPlain();
    Result_SetObject(result, object);
    // Copied because the text from Arg_GetString may be overwritten by a later argument read.
    const std::string command = Arg_GetString(argc, args, 0);
    const bool quiet = argc == 2 && Arg_GetBool(argc, args, 1);
    for (const CommandName& c : kCommands) {
        if (std::strncmp(command.c_str(), c.name, c.n) == 0) {
            Run(c.command, object, quiet);
            break;
        }
    }
}

// Without an argument the depth is 100. The frames are gathered first, so their number is known
// before the array is filled.
FUNCTION_BUILTIN(F_DebugGetCallstack) {
    const int32_t depth = argc > 0 ? Arg_GetInt32(argc, args, 0) : 100;
    std::vector<std::string> frames;
    // The lambda captures nothing, so it converts to a plain function pointer; the vector reaches
    // it through userData.
    VM_GetCallStackFrames(
        depth, [](void* userData, const char* text) { static_cast<std::vector<std::string>*>(userData)->push_back(text); },
        &frames);
    RefArray* array = Result_NewArray(result);
    RefArray_Grow(array, static_cast<int32_t>(frames.size()));
    for (size_t i = 0; i < frames.size(); ++i) {
        // A temporary for one frame's text, freed in the same turn once the element has been set.
        RValue text;
        RValue_InitText(&text, frames[i].data(), frames[i].size());
        Array_SetElement(&result, &text, nullptr, static_cast<int32_t>(i));
        RValue_Free(&text);
    }
}

// --- Debug messages and the overlay ---

FUNCTION_BUILTIN(F_ShowDebugMessage) {
    if (argc < 1) return;
    // Placeholders are filled only when a string is followed by further arguments. A lone string
    // goes out unchanged, and after a first argument that is not a string the extra ones are
    // ignored.
    if (argc >= 2 && args[0].kind == VALUE_STRING) {
        const std::vector<std::string> texts = String_ValueTexts(args + 1, argc - 1);
        const std::string text = String_FormatPlaceholders(Arg_GetString(argc, args, 0), String_Pointers(texts));
        DebugOutput_PrintText(text.c_str());
        return;
    }
    DebugOutput_PrintValue(&args[0]);
}

// Takes the replacement values from one array instead of trailing arguments. Both types are tested
// before anything is printed, so a wrong argument gives an error and no output.
FUNCTION_BUILTIN(F_ShowDebugMessageExt) {
    if (argc < 1 || (args[0].kind & kKindMask) != VALUE_STRING) {
        ReportRuntimeError("string_build_ext :: argument 0 is not a string");
        return;
    }
    if (argc < 2 || (args[1].kind & kKindMask) != VALUE_ARRAY) {
        ReportRuntimeError("string_build_ext :: argument 1 is not an array");
        return;
    }
    const RefArray* array = args[1].arr;
    // A null array pointer is treated as an array without elements.
    const std::vector<std::string> texts =
        array ? String_ValueTexts(array->items, array->length) : std::vector<std::string>();
    const std::string text = String_FormatPlaceholders(Arg_GetString(argc, args, 0), String_Pointers(texts));
    DebugOutput_PrintText(text.c_str());
}

// An argument passed as undefined counts as left out, so a script can skip one and still give a
// later one.
bool Given(int32_t argc, RValue* args, int32_t i) { return argc > i && args[i].kind != VALUE_UNDEFINED; }

// Narrows to float before comparing, so the limits apply to the value that is stored. With limits
// 0.5 and 4, 10 becomes 4 and 0.1 becomes 0.5.
float Clamped(double v, float low, float high) {
    const float f = static_cast<float>(v);
    return f < low ? low : (f > high ? high : f);
}

// Opening sets the same two bits in both flag words. Closing drops only DEBUG_OVERLAY_OPEN, so the
// FPS window's bit survives in showFlags.
FUNCTION_BUILTIN(F_ShowDebugOverlay) {
    DebugOverlayState& o = DebugOverlay_State();
    if (Arg_GetBool(argc, args, 0)) {
        o.showFlags |= DEBUG_OVERLAY_OPEN | DEBUG_OVERLAY_FPS_WINDOW;
        o.collapsedFlags |= DEBUG_OVERLAY_OPEN | DEBUG_OVERLAY_FPS_WINDOW;
    } else {
        o.showFlags &= ~DEBUG_OVERLAY_OPEN;
    }
    // Runs after the opening step and so overrides it: (true, false) keeps DEBUG_OVERLAY_OPEN in
    // collapsedFlags but clears the FPS window's bit.
    if (Given(argc, args, 1)) {
        if (Arg_GetBool(argc, args, 1))
            o.collapsedFlags |= DEBUG_OVERLAY_OPEN | DEBUG_OVERLAY_FPS_WINDOW;
        else
            o.collapsedFlags &= ~DEBUG_OVERLAY_FPS_WINDOW;
    }
    // Scale and alpha keep their earlier values when they are not given.
    if (Given(argc, args, 2)) o.scale = Clamped(Arg_GetReal(argc, args, 2), 0.5f, 4.0f);
    if (Given(argc, args, 3)) o.alpha = Clamped(Arg_GetReal(argc, args, 3), 0.0f, 1.0f);
}

// False clears the overlay's own bit along with the log's, so it also closes an overlay that
// show_debug_overlay opened.
FUNCTION_BUILTIN(F_ShowDebugLog) {
    if (Arg_GetBool(argc, args, 0))
        DebugOverlay_State().showFlags |= DEBUG_OVERLAY_OPEN | DEBUG_OVERLAY_LOG_WINDOW;
    else
        DebugOverlay_State().showFlags &= ~(DEBUG_OVERLAY_OPEN | DEBUG_OVERLAY_LOG_WINDOW);
}

// Tests the overlay bit alone, so it is also true after show_debug_log(true).
FUNCTION_BUILTIN(F_IsDebugOverlayOpen) {
    Result_SetBool(result, (DebugOverlay_State().showFlags & DEBUG_OVERLAY_OPEN) != 0);
}

// --- The garbage collector's controls ---

constexpr int32_t kForcedGenerationLimit = 3;

// Posts a request in g_GC and returns; no object is collected during this call.
FUNCTION_BUILTIN(F_GCCollect) {
    g_GC.forceRequested = true;
    g_GC.nextGeneration = kForcedGenerationLimit;
}

FUNCTION_BUILTIN(F_GCEnable) { g_GC.enabled = Arg_GetBool(argc, args, 0); }
FUNCTION_BUILTIN(F_GCIsEnabled) { Result_SetReal(result, g_GC.enabled ? 1 : 0); }

FUNCTION_BUILTIN(F_GCTargetFrameTime) {
    const int64_t time = Arg_GetInt64(argc, args, 0);
    // Negative times are stored as 0, so -5 reads back as 0.
    g_GC.targetFrameTime = time > 0 ? time : 0;
}

FUNCTION_BUILTIN(F_GCGetTargetFrameTime) { Result_SetInt64(result, g_GC.targetFrameTime); }

// Mixes a fresh count with recorded figures: objects per generation are counted from the table
// now, the rest comes from g_GC. Counting comes before the struct is made, so the struct is not in
// its own figures.
FUNCTION_BUILTIN(F_GCGetStats) {
    int32_t perGeneration[GC_GENERATION_COUNT] = {};
    for (int32_t slot = 0; slot < g_ObjectTable.capacity; ++slot) {
        const CManagedObject* o = g_ObjectTable.Get(slot);
        // Empty slots are null, and the range test keeps an odd generation number from writing
        // outside perGeneration.
        if (o != nullptr && o->generation >= 0 && o->generation < GC_GENERATION_COUNT) ++perGeneration[o->generation];
    }
    CManagedObject* stats = Struct_NewPlain();
    Result_SetObject(result, stats);
    const GCState& gc = g_GC;
    // lastCollected is used as an index, so its range is tested first. Without valid statistics
    // the three figures read through g are 0, while the collection time, step counter and
    // generation number are reported as they stand.
    const bool valid = gc.statsValid && gc.lastCollected >= 0 && gc.lastCollected < GC_GENERATION_COUNT;
    const GCGeneration* g = valid ? &gc.generations[gc.lastCollected] : nullptr;
    Struct_SetReal(stats, "objects_touched", g ? g->touched : 0);
    Struct_SetReal(stats, "objects_collected", g ? g->collected : 0);
    Struct_SetReal(stats, "traversal_time", g ? static_cast<double>(g->traversalTime) : 0);
    Struct_SetReal(stats, "collection_time", gc.collectionTime.load());
    Struct_SetReal(stats, "gc_frame", gc.stepCounter);
    Struct_SetReal(stats, "generation_collected", gc.lastCollected);
    Struct_SetReal(stats, "num_generations", GC_GENERATION_COUNT);
    RValue counts;
    // The array value is put together by hand, owner included, and the local one is freed once the
    // struct member has been set.
    counts.arr = RefArray_Create();
    counts.arr->owner = g_CurrentArrayOwner;
    counts.flags = 0;
    counts.kind = VALUE_ARRAY;
    RefArray_Grow(counts.arr, GC_GENERATION_COUNT - 1);
    for (int32_t i = 0; i < GC_GENERATION_COUNT; ++i) counts.arr->items[i].val = perGeneration[i];
    Struct_SetValue(stats, "num_objects_in_generation", &counts, 0);
    RValue_Free(&counts);
}

}  // namespace

void Debug_SetVMTrace(bool on) { s_vmTrace = on; }
bool Debug_GetVMTrace() { return s_vmTrace; }

void DebugEvent_SetStructInt64(CManagedObject* object, const char* name, int64_t value) {
    if (object != nullptr) Struct_SetInt64(object, name, value);
}

// A null text prints as an empty line. Exactly 1024 characters still go out in one call.
void DebugOutput_PrintText(const char* text) {
    if (!text) text = "";
    const size_t length = std::strlen(text);
    if (length <= 1024) {
        SecondLogConsole.Output("%s\n", text);
        return;
    }
    // The log takes lines of bounded size; a long text goes out in pieces, the last one ending it.
    const size_t pieces = (length - 1) / 1023;
    // Subtracting one before the division keeps the tail from being empty: 2046 characters make
    // one piece here and a tail of 1023, while 2047 make two pieces and a tail of 1. The precision
    // in the format ends each piece, as the text has no terminator there.
    for (size_t i = 0; i < pieces; ++i) SecondLogConsole.Output("%.1023s", text + i * 1023);
    SecondLogConsole.Output("%s\n", text + pieces * 1023);
}

// value must not be null. A string skips the conversion, and a null string pointer prints as an
// empty line.
void DebugOutput_PrintValue(const RValue* value) {
    if (value->kind == VALUE_STRING) {
        DebugOutput_PrintText(value->str ? value->str->text : "");
        return;
    }
    std::string text;
    Text_AppendValue(text, value);
    DebugOutput_PrintText(text.c_str());
}

// The entries with a variable count are those with optional arguments, whose presence the handlers
// find through argc.
void Function_Debug_Register() {
    Function_Add("show_debug_message", F_ShowDebugMessage, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("show_debug_message_ext", F_ShowDebugMessageExt, 2);
    Function_Add("show_debug_overlay", F_ShowDebugOverlay, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("show_debug_log", F_ShowDebugLog, 1);
    Function_Add("is_debug_overlay_open", F_IsDebugOverlayOpen, 0);
    Function_Add("debug_event", F_DebugEvent, FUNCTION_ARGCOUNT_VARIABLE);
    Function_Add("debug_get_callstack", F_DebugGetCallstack, FUNCTION_ARGCOUNT_VARIABLE);
}

void Function_Collector_Register() {
    Function_Add("gc_collect", F_GCCollect, 0);
    Function_Add("gc_enable", F_GCEnable, 1);
    Function_Add("gc_is_enabled", F_GCIsEnabled, 0);
    Function_Add("gc_get_stats", F_GCGetStats, 0);
    Function_Add("gc_target_frame_time", F_GCTargetFrameTime, 1);
    Function_Add("gc_get_target_frame_time", F_GCGetTargetFrameTime, 1);
}
