/*
 * Builds code entries from the loaded game's tables and runs them. A bytecode entry gets its
 * fields through Code_ReadRecord, which checks offsets against the image, while a native one
 * points into the compiled table; listed entries stay in a global list until destroyed.
 * Code_Execute then assigns a constant, calls the native function or enters the bytecode
 * interpreter. String constants are kept apart as shared records, made on first push and tied to
 * the string table's address.
 */
#include "Files/Code/Interpreter/Code_Main.h"

#include <cstring>

#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"
#include "Platform/Thread.h"

CodeGameTables g_CodeTables;
CodeConstantStrings g_CodeConstantStrings;
namespace {

bool g_CodeExecutionEnabled = true;
// The list of every code entry, newest first.
CCode* g_pFirstCode = nullptr;
int32_t g_TotalCodeCount = 0;

uint32_t ReadU32(const uint8_t* at) { return VM_Read<uint32_t>(at); }

// A NUL-terminated text at an offset of the image, or null when the offset is 0, outside the
// image, or the text runs off its end.
const char* ImageText(uint32_t offset) {
    const CodeGameTables& t = g_CodeTables;
    if (offset == 0 || t.data == nullptr || offset >= t.dataSize) return nullptr;
    const void* end = std::memchr(t.data + offset, '\0', t.dataSize - offset);
    return end != nullptr ? reinterpret_cast<const char*>(t.data + offset) : nullptr;
}

}  // namespace

const char* Code_GetString(int32_t index) {
    const CodeGameTables& t = g_CodeTables;
    if (index < 0 || index >= t.stringCount || t.stringOffsets == nullptr) return nullptr;
    const uint32_t offset = ReadU32(t.stringOffsets + 4 * static_cast<size_t>(index));
    // Compared before subtracting, since the unsigned difference would wrap for an offset past the
    // end. The 4 bytes are the length word ahead of the text.
    if (offset == 0 || offset > t.dataSize || t.dataSize - offset < 4) return nullptr;
    return ImageText(offset + 4);
}

namespace {

// Record tables of earlier string tables: their records stay (see CodeConstantStrings), linked
// from a plain pointer that no exit-time destructor empties.
struct RetiredStrings {
    RefString** records;
    RetiredStrings* next;
};
RetiredStrings* g_retiredStrings = nullptr;

}  // namespace

void Code_ForgetConstantStrings() {
    CodeConstantStrings& c = g_CodeConstantStrings;
    if (c.records != nullptr) g_retiredStrings = new RetiredStrings{c.records, g_retiredStrings};
    // With count back at 0, Code_KnownConstantString refuses any index, even when the current
    // table pointer is null like source.
    c = CodeConstantStrings{};
}

RefString* Code_PushConstantString(int32_t index) {
    if (RefString* known = Code_KnownConstantString(index)) return RefString_AddRef(known);
    const char* text = Code_GetString(index);
    if (text == nullptr) return nullptr;
    // From here on the index is known to lie in 0..stringCount - 1, which the write into records
    // relies on.
    const CodeGameTables& t = g_CodeTables;
    CodeConstantStrings& c = g_CodeConstantStrings;
    // Only the main thread makes records: the table is not shared with the others.
    if (!Thread_IsMain()) return RefString_Create(text);
    // Only the table's address is compared, so a new table placed at the same address needs an
    // explicit Code_ForgetConstantStrings first.
    if (c.source != t.stringOffsets) {
        Code_ForgetConstantStrings();
        c.records = new RefString*[static_cast<size_t>(t.stringCount)]();
        c.count = t.stringCount;
        c.source = t.stringOffsets;
    }
    RefString* record = RefString_Create(text);
    // A count no release can bring to its end: the record is never freed, and pushes on other
    // threads may share it without a count of their own going astray.
    record->refCount = CODE_CONSTANT_STRING_COUNT;
    record->form |= REFSTRING_STATIC;
    c.records[index] = record;
    return RefString_AddRef(record);
}

// True does not mean there is code: an index in range whose record lies outside the image gives
// true with an empty record, and the entry built from it runs nothing.
bool Code_ReadRecord(int32_t i, CodeRecord* out) {
    *out = CodeRecord{};
    const CodeGameTables& t = g_CodeTables;
    if (i < 0 || i >= t.codeCount || t.codeOffsets == nullptr || t.data == nullptr) return false;
    const uint32_t record = ReadU32(t.codeOffsets + 4 * static_cast<size_t>(i));
    const size_t header = t.laterLayout ? 20 : 8;
    if (record == 0 || record > t.dataSize || t.dataSize - record < header) return true;
    const uint8_t* r = t.data + record;
    out->name = ImageText(ReadU32(r));
    const uint32_t byteLength = ReadU32(r + 4);
    const uint8_t* code = r + 8;
    if (t.laterLayout) {
        out->locals = VM_Read<uint16_t>(r + 8);
        out->argumentWord = VM_Read<uint16_t>(r + 10);
        out->start = static_cast<int32_t>(ReadU32(r + 16) & 0x7FFFFFFF);
        // The stored offset counts from its own field, 12 bytes into the record: record 1000 with
        // -500 gives 512. The 64-bit sum keeps a bad offset from wrapping back into the image.
        const int64_t position = static_cast<int64_t>(record) + 12 + VM_Read<int32_t>(r + 12);
        code = (position >= 0 && position <= static_cast<int64_t>(t.dataSize)) ? t.data + position : nullptr;
    }
    // The bytes must lie inside the image; otherwise the entry has no code to run.
    if (code != nullptr && byteLength <= static_cast<size_t>(t.data + t.dataSize - code) && byteLength <= 0x7FFFFFFC) {
        out->bytecode = code;
        out->length = static_cast<int32_t>(byteLength);
    }
    return true;
}

CCode::CCode(int32_t index)
    : next(nullptr), prev(nullptr), kind(CODE_KIND_BYTECODE), sourceText(""), constantValue{}, buffer(nullptr), lineTable(nullptr),
      lineSource(nullptr), name(nullptr), codeIndex(0), compiledFunction(nullptr), notListed(false), startOffset(0),
      localsCount(0), argumentCount(0), flags(0), statics(nullptr), directBuffer(nullptr), directStart(0) {
    RValue_SetUnset(&constantValue);
    const bool constructor = (static_cast<uint32_t>(index) & 0x80000000u) != 0;
    // Index 0x80000005 becomes code 5 with the constructor flag; being negative as an int32, it
    // also stays off the list.
    const int32_t i = static_cast<int32_t>(static_cast<uint32_t>(index) & 0x7FFFFFFFu);
    codeIndex = i;
    const CodeGameTables& t = g_CodeTables;

    if (t.compiled) {
        if (i >= 0 && i < t.compiledCount && t.compiledCode != nullptr) {
            compiledFunction = &t.compiledCode[i];
            name = compiledFunction->name;
            // For native code startOffset serves as a mark: 1 makes Code_Execute call the script
            // pointer, 0 the code pointer.
            if (name != nullptr &&
                (std::strncmp(name, "qel_Script", 10) == 0 || std::strncmp(name, "qel_GlobalScript", 16) == 0))
                startOffset = 1;
        }
        sourceText = "";
    } else if (CodeRecord record; Code_ReadRecord(i, &record)) {
        buffer = new VMBuffer();
        sourceText = t.debugSource != nullptr ? t.debugSource(i) : nullptr;
        name = record.name;
        buffer->locals = record.locals;
        buffer->argumentWord = record.argumentWord;
        localsCount = record.locals;
        startOffset = record.start;
        // The word packs the argument count in its low 13 bits and flags in the top 3: 0x2002
        // means 2 arguments and CODE_FLAG_USES_ARGUMENTS.
        argumentCount = record.argumentWord & 0x1FFF;
        flags = record.argumentWord >> 13;
        buffer->bytecode = record.bytecode;
        buffer->length = record.length;
        if (t.debugLineTable != nullptr) {
            if (const uint32_t* table = t.debugLineTable(i); table != nullptr) {
                lineTable = new VMBuffer();
                lineTable->bytecode = reinterpret_cast<const uint8_t*>(table + 1);
                // The first word counts the 32-bit words after it, while length is in bytes: 6
                // words give 24, which is 3 pairs.
                lineTable->length = static_cast<int32_t>(VM_Read<uint32_t>(reinterpret_cast<const uint8_t*>(table)) * 4);
            }
        }
    } else {
        sourceText = "";
    }
    // Added after the branches, because the record's flags are assigned, not merged.
    if (constructor) flags |= CODE_FLAG_CONSTRUCTOR;
    lineSource = sourceText;
    if (index >= 0) {
        next = g_pFirstCode;
        if (next != nullptr) next->prev = this;
        g_pFirstCode = this;
        ++g_TotalCodeCount;
    } else {
        notListed = true;
    }
}

CCode::~CCode() {
    // An unlisted entry was never linked or counted, so taking it off here would drop the count
    // below the list's true size.
    if (!notListed) {
        if (prev != nullptr) {
            prev->next = next;
        } else if (g_pFirstCode == this) {
            g_pFirstCode = next;
        }
        if (next != nullptr) next->prev = prev;
        --g_TotalCodeCount;
    }
    delete buffer;
    delete lineTable;
    RValue_Free(&constantValue);
}

// Paths that run nothing also return true and leave result untouched, so a caller cannot tell from
// the return value whether code ran.
bool Code_Execute(CManagedObject* self, CManagedObject* other, CCode* code, RValue* result) {
    if (!g_CodeExecutionEnabled || code == nullptr) return true;
    if (code->kind == CODE_KIND_CONSTANT) {
        if (result != nullptr) RValue_Assign(result, &code->constantValue);
        return true;
    }
    if (code->kind != 1 && code->kind != 2) return true;
    if (code->compiledFunction != nullptr) {
        if (code->startOffset == 1) {
            if (code->compiledFunction->script != nullptr)
                code->compiledFunction->script(self, other, result, 0, nullptr);
        } else if (code->compiledFunction->code != nullptr) {
            code->compiledFunction->code(self, other, code, result);
        }
        return true;
    }
    if (code->buffer != nullptr && code->buffer->length > 0)
        VM_ExecuteCode(code, self, other, result, nullptr, g_VMArgumentCount, g_VMArguments);
    return true;
}

// The switch is read only when Code_Execute starts, so turning it off does not stop an entry
// already running, but further calls to Code_Execute are skipped.
void Code_SetExecutionEnabled(bool enabled) { g_CodeExecutionEnabled = enabled; }
CCode* Code_FirstEntry() { return g_pFirstCode; }
int32_t Code_EntryCount() { return g_TotalCodeCount; }
