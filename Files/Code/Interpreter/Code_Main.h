// Code entries: every piece of compiled game code (script, event, room creation code, function)
// and the tables of the loaded game that they are built from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/Values/RValue.h"

class CManagedObject;
class VMBuffer;

// A native function of a game whose code was compiled ahead of time. Scripts are called as
// (self, other, result, no arguments); other entries also get their code entry.
using CompiledScriptFn = void (*)(CManagedObject* self, CManagedObject* other, RValue* result, int32_t argumentCount,
                                  RValue** arguments);
using CompiledCodeFn = void (*)(CManagedObject* self, CManagedObject* other, class CCode* code, RValue* result);
struct CompiledCodeEntry {
    const char* name;
    CompiledScriptFn script;
    CompiledCodeFn code;
};

// Tables of the loaded game that code entries read. The loader fills them; tests set them
// directly. Every offset is checked against the image before use.
struct CodeGameTables {
    const uint8_t* data = nullptr;      // the game data image
    size_t dataSize = 0;
    int32_t codeCount = 0;              // the code chunk: count and offsets of the records
    const uint8_t* codeOffsets = nullptr;  // codeCount little-endian u32 (4-byte alignment not assumed)
    bool laterLayout = true;            // bytecode version 15 or later
    int32_t stringCount = 0;            // the string table: count and offsets
    const uint8_t* stringOffsets = nullptr;
    bool compiled = false;              // the game's code is native (compiled) code
    const CompiledCodeEntry* compiledCode = nullptr;
    int32_t compiledCount = 0;
    // Debug information, when the game has it: the source text of a code index, and its line
    // table (a count of 32-bit words followed by the words). Null when absent.
    const char* (*debugSource)(int32_t codeIndex) = nullptr;
    const uint32_t* (*debugLineTable)(int32_t codeIndex) = nullptr;
};
extern CodeGameTables g_CodeTables;

// Text of string-table entry i (the text after its length word), or null for an entry whose
// offset is 0 or lies outside the image, or an index out of range.
const char* Code_GetString(int32_t index);

// The string records that pushes of string-table entries share: one per entry, made on its
// first push (on the main thread) and kept for the rest of the run, so that a push of a constant
// text takes a reference instead of copying it. Records of the tables of an earlier game are
// kept too: values made from them may still be around.
// The count a shared record starts from; what lies above it are the references values hold.
constexpr int32_t CODE_CONSTANT_STRING_COUNT = 1 << 30;
struct CodeConstantStrings {
    const uint8_t* source = nullptr;  // the string table (stringOffsets) the records were made from
    int32_t count = 0;
    RefString** records = nullptr;    // count entries, null until made
};
extern CodeConstantStrings g_CodeConstantStrings;
// The record of entry i, when it is already made for the current tables; else null.
inline RefString* Code_KnownConstantString(int32_t index) {
    const CodeConstantStrings& c = g_CodeConstantStrings;
    if (c.source != g_CodeTables.stringOffsets || static_cast<uint32_t>(index) >= static_cast<uint32_t>(c.count))
        return nullptr;
    return c.records[index];
}
// A reference to the shared record of entry i (made now if need be), or, off the main thread or
// for an entry without text, what a copy of Code_GetString gives (null for no text).
RefString* Code_PushConstantString(int32_t index);
// Starts the records anew: the string table changed (a game loaded or unloaded; a test's table).
void Code_ForgetConstantStrings();

// What a code record of the loaded game says (Code_ReadRecord). Every field is checked against
// the image: an entry whose bytes would lie outside it has no bytecode.
struct CodeRecord {
    const char* name = nullptr;          // null when the record has none
    const uint8_t* bytecode = nullptr;   // null: no bytecode to run
    int32_t length = 0;
    int32_t start = 0;
    uint16_t locals = 0;
    uint16_t argumentWord = 0;
};
// False when the index names no record of the code table.
bool Code_ReadRecord(int32_t codeIndex, CodeRecord* out);

// The runner's execution switch ("-oldexec" turns it off): code entries run only while it is on.
void Code_SetExecutionEnabled(bool enabled);

constexpr int32_t CODE_KIND_BYTECODE = 1;
constexpr int32_t CODE_KIND_CONSTANT = 3;

// Flags of a code entry.
constexpr int32_t CODE_FLAG_USES_ARGUMENTS = 0x1;
constexpr int32_t CODE_FLAG_LOCALS_OUTLIVE_CALL = 0x2;
constexpr int32_t CODE_FLAG_NO_LOCALS = 0x4;
// Set by the interpreter once it has looked whether the code may run without a Locals struct
// (and set CODE_FLAG_NO_LOCALS when it may).
constexpr int32_t CODE_FLAG_LOCALS_CHECKED = 0x40000000;
constexpr int32_t CODE_FLAG_CONSTRUCTOR = static_cast<int32_t>(0x80000000u);

// A "Locals" struct of such code may still be reached once its call returns (through a function
// made inside it, or its Arguments object): the collector owns it then. Any other one is freed
// by the call that made it, when that call returns.
constexpr bool Code_LocalsOutliveCall(int32_t flags) {
    return (flags & (CODE_FLAG_USES_ARGUMENTS | CODE_FLAG_LOCALS_OUTLIVE_CALL)) != 0;
}

class CCode {
public:
    // Builds the entry for a code index; bit 31 of the index marks a constructor. Only an
    // index that is not negative enters the global list.
    explicit CCode(int32_t codeIndex);
    virtual ~CCode();
    CCode(const CCode&) = delete;
    CCode& operator=(const CCode&) = delete;

    CCode* next;
    CCode* prev;  // the list is doubly linked so that freeing a game's entries costs n, not n^2
    int32_t kind;
    const char* sourceText;
    RValue constantValue;
    VMBuffer* buffer;
    VMBuffer* lineTable;
    const char* lineSource;
    const char* name;
    int32_t codeIndex;
    const CompiledCodeEntry* compiledFunction;
    bool notListed;
    int32_t startOffset;
    int32_t localsCount;
    int32_t argumentCount;
    int32_t flags;
    CManagedObject* statics;
    // The prepared buffer that the interpreter's loop enters with nothing but a frame marker (its
    // start is an instruction, it is no constructor), once a call has found it so; null before.
    // Calls still check the argument count, which may differ per call.
    VMBuffer* directBuffer;
    // The instruction number of the start in directBuffer, found with it.
    int32_t directStart;
};

// All code entries, newest first (through `next`), and how many there are.
CCode* Code_FirstEntry();
int32_t Code_EntryCount();

// Runs one code entry for self and other into the result. Always true.
bool Code_Execute(CManagedObject* self, CManagedObject* other, CCode* code, RValue* result);
