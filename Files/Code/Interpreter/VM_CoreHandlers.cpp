// The instructions every code entry needs to run at all: constant pushes and the typed
// conversions of raw values into whole values.
#include <cstdio>
#include <cstring>

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Interpreter/Code_Main.h"
#include "Files/Code/Interpreter/VMBuffer.h"
#include "Files/Code/Interpreter/VM_Exec.h"

namespace {

// Null passes straight through, so a debug string that can't be found is pushed as a null
// reference and nothing is created for it.
RefString* CopyString(const char* text) { return text != nullptr ? RefString_Create(text) : nullptr; }

// ---- push ----

uint8_t* DoPush(VMInstruction word, uint8_t* sp, const uint8_t* operand, VMExec* ctx) {
    // The stack grows downward: a case lowers sp by the size of its value, writes there and
    // returns the new top. The types that SpecializePush also handles must give the same stack
    // layout here as in the handlers it picks.
    switch (VMInstruction_FirstType(word)) {
    case VMT_IMMEDIATE: return VM_Push<int32_t>(sp, VMInstruction_Immediate(word));
    case VMT_DOUBLE:
    // A double and a long share one path because only their bits move. For example, sp at 0x100
    // becomes 0xF8 and the eight operand bytes land there. memcpy also spares the operand from
    // having to be aligned for an 8-byte read.
    case VMT_LONG: sp -= 8; std::memcpy(sp, operand, 8); return sp;
    case VMT_FLOAT:
    case VMT_INT:
    case VMT_BOOL: sp -= 4; std::memcpy(sp, operand, 4); return sp;
    case VMT_STRING: return VM_Push<RefString*>(sp, Code_PushConstantString(VM_Read<int32_t>(operand)));
    case VMT_DEBUGSTRING: {
        const int32_t index = VM_Read<int32_t>(operand);
        const VMBuffer* buffer = ctx->buffer;
        // The index comes from the bytecode, so it is checked against both ends of the table
        // before use. With a count of 3, indexes 0 to 2 are read, while -1 and 3 give null, as
        // does a missing buffer or table.
        const char* text = (buffer != nullptr && buffer->debugStrings != nullptr && index >= 0 &&
                            index < buffer->debugStringCount)
                               ? buffer->debugStrings[index]
                               : nullptr;
        return VM_Push<RefString*>(sp, CopyString(text));
    }
    default: return sp;
    }
}

bool ValidatePush(const VMValidation&, VMInstruction word, int32_t offset, char* error, size_t size) {
    // Variable pushes belong to the variable-access instructions.
    if (VMInstruction_Opcode(word) != VMO_PUSH || VMInstruction_FirstType(word) == VMT_VARIABLE) {
        // The message carries the raw word in hex beside the name, so the exact encoding can be
        // found again from the offset.
        std::snprintf(error, size, "instruction \"%s\" (%08x) at offset %d is not supported",
                      VMOpcode_Name(VMInstruction_Opcode(word), word), word, offset);
        return false;
    }
    return true;
}

// The value lies in the instruction word itself, so the operand pointer is not read. This serves
// both the separate immediate push and a plain push of immediate type.
uint8_t* DoPushI(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec*) {
    return VM_Push<int32_t>(sp, VMInstruction_Immediate(word));
}

// The constant pushes of every expression, specialised at preparation so that they skip the
// type dispatch (and the variable push that shares their operation).
uint8_t* DoPushWord(VMInstruction, uint8_t* sp, const uint8_t* operand, VMExec*) {
    sp -= 4;
    std::memcpy(sp, operand, 4);
    return sp;
}

uint8_t* DoPushDoubleWord(VMInstruction, uint8_t* sp, const uint8_t* operand, VMExec*) {
    sp -= 8;
    std::memcpy(sp, operand, 8);
    return sp;
}

// A text of the string table: the record that every push of the entry shares.
uint8_t* DoPushString(VMInstruction, uint8_t* sp, const uint8_t* operand, VMExec*) {
    return VM_Push<RefString*>(sp, Code_PushConstantString(VM_Read<int32_t>(operand)));
}

// Picks the handler once from the word's type. Null means there is no special form; debug strings
// are among these, since their push needs the bounds checks and the buffer in DoPush.
VMHandler SpecializePush(VMInstruction word, const uint8_t*) {
    if (VMInstruction_Opcode(word) != VMO_PUSH) return nullptr;
    switch (VMInstruction_FirstType(word)) {
    case VMT_IMMEDIATE: return DoPushI;
    case VMT_DOUBLE:
    case VMT_LONG: return DoPushDoubleWord;
    case VMT_FLOAT:
    case VMT_INT:
    case VMT_BOOL: return DoPushWord;
    case VMT_STRING: return DoPushString;
    default: return nullptr;
    }
}

// ---- conv: raw values into whole values ----

uint8_t* DoConvToVariable(VMInstruction word, uint8_t* sp, const uint8_t*, VMExec*) {
    const uint32_t from = VMInstruction_FirstType(word);
    const int size = VMType_StackSize(from);
    RValue value;
    // The raw value is read into a local first, because the 16-byte result written below overlaps
    // the bytes it came from.
    VM_RawToValue(from, sp, &value);
    // Pops the raw value and makes room for the whole one in a single step: a 4-byte int moves sp
    // by 4 - 16 = -12, an 8-byte double by 8 - 16 = -8.
    sp = sp + size - 16;
    VM_Write(sp, value);
    return sp;
}

// The int case of DoConvToVariable with type and size fixed, so it must leave the same stack
// layout.
uint8_t* DoConvIntToVariable(VMInstruction, uint8_t* sp, const uint8_t*, VMExec*) {
    RValue value;
    // Clears the full eight bytes first, as the int written next fills only four of them.
    value.v64 = 0;
    value.v32 = VM_Read<int32_t>(sp);
    value.flags = 0;
    value.kind = VALUE_INT32;
    // Four bytes popped and sixteen pushed, a net move of 12 down.
    sp -= 12;
    VM_Write(sp, value);
    return sp;
}

bool ValidateConv(const VMValidation&, VMInstruction word, int32_t offset, char* error, size_t size) {
    const uint32_t from = VMInstruction_FirstType(word);
    // Only these raw types are accepted as a source; a value that is already whole is refused, as
    // is a target other than a variable or a nonzero mode.
    const bool rawSource = from == VMT_DOUBLE || from == VMT_FLOAT || from == VMT_INT || from == VMT_LONG ||
                           from == VMT_BOOL || from == VMT_STRING;
    if (VMInstruction_Mode(word) != 0 || VMInstruction_SecondType(word) != VMT_VARIABLE || !rawSource) {
        std::snprintf(error, size, "conversion %s%s at offset %d (%08x) is not supported", VMType_Suffix(from),
                      VMType_Suffix(VMInstruction_SecondType(word)), offset, word);
        return false;
    }
    return true;
}

}  // namespace

void VM_RegisterCoreHandlers() {
    VM_RegisterHandler(VMOP_PUSH, DoPush, ValidatePush);
    VM_RegisterHandler(VMOP_PUSHI, DoPushI, nullptr);
    VM_RegisterSpecializer(VMOP_PUSH, SpecializePush);
    VM_RegisterHandler(VMOP_CONV, DoConvToVariable, ValidateConv);
    VM_RegisterPredecoded(VMPRE_INT_TO_VAR, DoConvIntToVariable);
    // Inline codes are keyed by handler function, so the choice made in SpecializePush also
    // settles the code, and the lambdas can ignore the word.
    VM_RegisterInline(DoPushI, [](VMInstruction, const uint8_t*) { return VMIN_PUSH_IMM; });
    VM_RegisterInline(DoPushWord, [](VMInstruction, const uint8_t*) { return VMIN_PUSH_W4; });
    VM_RegisterInline(DoPushDoubleWord, [](VMInstruction, const uint8_t*) { return VMIN_PUSH_W8; });
    VM_RegisterInline(DoPushString, [](VMInstruction, const uint8_t*) { return VMIN_PUSH_STRING; });
}
