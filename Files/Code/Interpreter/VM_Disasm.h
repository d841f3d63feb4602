// The disassembler: one text line per instruction, in the mnemonics of VM_Instruction.h. Used
// when the disassembly switch is on (every code entry is listed before it runs) and by tools.
#pragma once

#include <cstdint>

struct StringBuilder;
class CCode;
class VMBuffer;

// Name of a built-in function by index, null when none: the call lines show the name. Null (the
// start value) shows the number.
extern const char* (*g_VMDisasmBuiltinName)(int32_t index);

// Appends the line of the instruction at `offset` of a block of `length` bytes (with its
// newline) and returns the offset of the next instruction. Nothing outside the block is read:
// an instruction cut off by the block's end shows the bytes that remain, "<truncated>" in the
// operand column, and gives `length`. Debugger strings come from the given table, game strings
// from the loaded string table.
int32_t VM_DisassembleInstructionText(StringBuilder* out, const uint8_t* bytecode, int32_t length, int32_t offset,
                                      const char* const* debugStrings = nullptr, int32_t debugStringCount = 0);

// The same line, sent to the main log sink.
int32_t VM_DisassembleInstruction(const uint8_t* bytecode, int32_t length, int32_t offset);

// Every instruction of a buffer, from offset 0 to its length, to the main log sink.
void VM_DisassembleBlock(const VMBuffer* buffer);

// The whole block of a code entry (what the disassembly switch runs, VMHost::disassemble).
void VM_DisassembleCode(CCode* code);
