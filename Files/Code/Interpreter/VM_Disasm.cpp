/*
 * Turns bytecode into readable text, one line per instruction, for a caller's string builder or
 * the main log. Each line is built left to right: address, offset, raw bytes, mnemonic with type
 * suffixes, operand. A running column count decides the padding between them. The formatter
 * returns the offset of the following instruction, and the block walk feeds it back in until the
 * block's length is reached. The bytecode is only read, never changed.
 */
#include "Files/Code/Interpreter/VM_Disasm.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Values/Code_StringBuilder.h"
#include "Files/Code/Values/Code_Variable.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Instruction.h"

const char* (*g_VMDisasmBuiltinName)(int32_t index) = nullptr;

namespace {

// printf-style append; one append formats at most 4095 characters.
void Appendf(StringBuilder* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Appendf(StringBuilder* out, const char* format, ...) {
    char piece[4096];
    va_list args;
    va_start(args, format);
    // Longer text is cut, but vsnprintf still ends it with a null, so the append below gets a
    // proper string.
    vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    StringBuilder_Append(out, piece);
}

// Writes straight into the reserved room, so the terminator and the builder's length must be
// updated by hand here. When no room can be had, the padding is dropped and the line goes on
// without it.
void AppendSpaces(StringBuilder* out, int n) {
    char* p = StringBuilder_Reserve(out, n);
    if (p == nullptr) return;
    std::memset(p, ' ', static_cast<size_t>(n));
    p[n] = '\0';
    out->length += n;
}

// "%f" without the process locale: the decimal point is always '.'.
void AppendFixed(StringBuilder* out, double value) {
    // The longest finite double takes 317 characters: a sign, 309 digits, the point and 6
    // decimals. to_chars writes no terminator, so one byte is held back for it.
    char text[400];
    auto r = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 6);
    *r.ptr = '\0';
    StringBuilder_Append(out, text);
}

// The caller must pass only instructions that lie whole inside the block, since the operand bytes
// are read here without a length.
void AppendOperand(StringBuilder* out, VMInstruction word, const uint8_t* operand, int32_t offset,
                   const char* const* debugStrings, int32_t debugStringCount) {
    const uint8_t opcode = VMInstruction_Opcode(word);
    if (opcode == VMO_PUSHI) {
        Appendf(out, "%d", VMInstruction_Immediate(word));
        return;
    }
    if (VMInstruction_HasOperand(word)) {
        // Types without operand bytes must not look past the word: it may end the block.
        int32_t i32 = 0;
        if (VMType_Size(VMInstruction_FirstType(word)) >= 4) std::memcpy(&i32, operand, 4);
        switch (VMInstruction_FirstType(word)) {
        case VMT_DOUBLE: {
            double d;
            // Copied rather than read through a pointer: the operand follows a 4-byte word, so it
            // need not lie on an 8-byte boundary.
            std::memcpy(&d, operand, 8);
            AppendFixed(out, d);
            break;
        }
        case VMT_FLOAT: {
            float f;
            std::memcpy(&f, operand, 4);
            AppendFixed(out, static_cast<double>(f));
            break;
        }
        case VMT_INT: {
            const char* name = nullptr;
            // Only indices below VM_SCRIPT_ID_BASE are built-ins; a script's id, or an index
            // without a name, is shown as a number.
            if (opcode == VMO_CALL && i32 >= 0 && i32 < VM_SCRIPT_ID_BASE && g_VMDisasmBuiltinName != nullptr)
                name = g_VMDisasmBuiltinName(i32);
            if (name != nullptr) Appendf(out, "%s", name);
            else Appendf(out, "%d", i32);
            break;
        }
        case VMT_LONG: {
            long long l;
            std::memcpy(&l, operand, 8);
            Appendf(out, "%lld", l);
            break;
        }
        case VMT_BOOL: StringBuilder_Append(out, i32 == 1 ? "true" : "false"); break;
        case VMT_VARIABLE:
            if (static_cast<uint32_t>(i32) & VMVAR_KIND_IN_WORD)
                Appendf(out, "$%s$", Variable_GetName(static_cast<int32_t>(static_cast<uint32_t>(i32) & VMVAR_SLOT_MASK)));
            else
                StringBuilder_Append(out, "$unknown$");
            break;
        case VMT_STRING:
        case VMT_DEBUGSTRING: {
            const char* text = nullptr;
            // The debugger's table is checked against its count here; an index outside it falls
            // back to the numbered form below.
            if (VMInstruction_FirstType(word) == VMT_STRING) text = Code_GetString(i32);
            else if (debugStrings != nullptr && i32 >= 0 && i32 < debugStringCount) text = debugStrings[i32];
            if (text != nullptr) Appendf(out, "\"%s\"", text);
            else Appendf(out, "\"<string %d>\"", i32);
            break;
        }
        case VMT_IMMEDIATE: Appendf(out, "%d", VMInstruction_Immediate(word)); break;
        default: break;
        }
        return;
    }
    // Branch offsets count from the start of the branch itself: one at offset 64 with a branch
    // offset of -16 shows 0x00000030.
    if (VMInstruction_Layout(word) == VMLAYOUT_BRANCH)
        Appendf(out, "0x%08x", static_cast<uint32_t>(offset + VMInstruction_BranchOffset(word)));
}

}  // namespace

int32_t VM_DisassembleInstructionText(StringBuilder* out, const uint8_t* bytecode, int32_t length, int32_t offset,
                                      const char* const* debugStrings, int32_t debugStringCount) {
    // Returning the length, with nothing appended, makes a caller that walks the block stop.
    if (bytecode == nullptr || offset < 0 || offset >= length) return length;
    const int32_t left = length - offset;
    const uint8_t* at = bytecode + offset;
    VMInstruction word = 0;
    // With fewer than 4 bytes left there is no whole word to decode; the size of 4 then exceeds
    // what is left and marks the instruction as truncated.
    int32_t size = 4;
    if (left >= 4) {
        word = VMInstruction_Read(bytecode, offset);
        size = VMInstruction_LengthOfWord(word);
    }
    const bool truncated = size > left;
    const int32_t shown = truncated ? left : size;

    Appendf(out, "[%08x] %08x : ", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at)), static_cast<uint32_t>(offset));
    for (int32_t i = 0; i < shown; ++i) Appendf(out, "%02x", at[i]);
    // Counts from the offset field, whose 8 digits and separator take 11 columns; the bracketed
    // address before it has a fixed width and is left out. A 4-byte instruction gives 11 + 8 = 19,
    // so 17 spaces bring the mnemonic to column 36.
    int c = 11 + 2 * size;
    if (c < 36) {
        AppendSpaces(out, 36 - c);
        c = 36;
    }
    // A truncated instruction still gets its mnemonic when its word is whole; only the operand is
    // replaced.
    if (left >= 4) {
        const char* name = VMOpcode_Name(VMInstruction_Opcode(word), word);
        StringBuilder_Append(out, name);
        c += static_cast<int>(std::strlen(name));
        switch (VMInstruction_Layout(word)) {
        case VMLAYOUT_ONE_TYPE:
            StringBuilder_Append(out, VMType_Suffix(VMInstruction_FirstType(word)));
            c += 2;
            break;
        case VMLAYOUT_TWO_TYPES:
            StringBuilder_Append(out, VMType_Suffix(VMInstruction_FirstType(word)));
            StringBuilder_Append(out, VMType_Suffix(VMInstruction_SecondType(word)));
            c += 4;
            break;
        case VMLAYOUT_BRANCH: break;
        }
    }
    // The operand column starts at 46: a 4-letter name with two type suffixes ends at 36 + 4 + 4 =
    // 44 and gets 2 spaces. A longer mnemonic gets none.
    if (c < 46) AppendSpaces(out, 46 - c);
    if (truncated) StringBuilder_Append(out, "<truncated>");
    else AppendOperand(out, word, at + 4, offset, debugStrings, debugStringCount);
    StringBuilder_Append(out, "\n");
    return truncated ? length : offset + size;
}

namespace {

int32_t LogInstruction(const uint8_t* bytecode, int32_t length, int32_t offset, const char* const* debugStrings,
                       int32_t debugStringCount) {
    StringBuilder line;
    StringBuilder_Init(&line);
    int32_t next = VM_DisassembleInstructionText(&line, bytecode, length, offset, debugStrings, debugStringCount);
    // The line goes through "%s" because game strings in it may hold percent signs. It is empty
    // when the offset was outside the block, and then nothing is logged.
    if (line.length > 0) MainLogConsole.Output("%s", StringBuilder_CStr(&line));
    StringBuilder_Free(&line);
    return next;
}

}  // namespace

int32_t VM_DisassembleInstruction(const uint8_t* bytecode, int32_t length, int32_t offset) {
    // Without a debugger string table, such operands show as numbered placeholders.
    return LogInstruction(bytecode, length, offset, nullptr, 0);
}

void VM_DisassembleBlock(const VMBuffer* buffer) {
    if (buffer == nullptr || buffer->bytecode == nullptr) return;
    for (int32_t offset = 0; offset < buffer->length;)
        offset = LogInstruction(buffer->bytecode, buffer->length, offset, buffer->debugStrings, buffer->debugStringCount);
}

void VM_DisassembleCode(CCode* code) {
    if (code != nullptr) VM_DisassembleBlock(code->buffer);
}
