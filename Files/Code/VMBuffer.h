// A code entry's bytecode with the two tables that let the interpreter run it without decoding:
// the handler of every instruction, and the instruction number of every word offset. Preparing
// a buffer also validates its bytecode, so nothing that runs can leave its code or its tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Files/Code/VM_Exec.h"

// Tables shared by every buffer over the same bytecode; the last buffer to let go frees them.
struct VMPreparedTables {
    int32_t references;
    int32_t length;
    int32_t instructionCount;
    VMHandler* handlers;  // instructionCount + 1 entries, the last null
    int32_t* offsets;     // length / 4 + 1 entries: instruction number at that word, -1 in operands;
                          // the last (the end of the code) is instructionCount
};

class VMBuffer {
public:
    VMBuffer();
    virtual ~VMBuffer();
    VMBuffer(const VMBuffer&) = delete;
    VMBuffer& operator=(const VMBuffer&) = delete;

    // Builds (or shares) the tables. False when the bytecode is invalid: `error` then says why
    // and the buffer stays unprepared for good.
    bool Prepare();
    bool IsPrepared() const { return handlers != nullptr; }
    // True for an instruction start inside the code, and for the end of the code.
    bool IsInstructionBoundary(int32_t offset) const {
        if (offsets == nullptr || offset < 0 || offset > length || (offset & 3) != 0) return false;
        return offset == length || offsets[offset >> 2] >= 0;
    }

    int32_t length;
    int32_t locals;
    int32_t argumentWord;
    const uint8_t* bytecode;
    VMHandler* handlers;
    int32_t* offsets;

    // The bytecode is a memory-manager block that the buffer frees (debugger-sent code).
    bool ownsBytecode;
    // Debugger-sent blocks carry their own strings and never enter the shared-table cache.
    bool uncached;
    const char* const* debugStrings;
    int32_t debugStringCount;
    // Why preparation failed; empty when it did not.
    char error[192];

private:
    VMPreparedTables* m_tables;
    bool m_failed;
};

// The buffer whose tables are cached for a bytecode address, or null.
VMBuffer* VMBuffer_FindCached(const uint8_t* bytecode);

// What a family's validator can see of the block being prepared.
struct VMValidation {
    const uint8_t* bytecode;
    int32_t length;
    const int32_t* offsets;   // instruction numbers by word (-1 inside operands), filled before validators run
    int32_t stringCount;
    int32_t debugStringCount;
};
// Checks one instruction whose generic checks (known opcode, operand inside the block, branch
// target, string index) passed. Returns false after writing the reason into error.
using VMValidator = bool (*)(const VMValidation& block, VMInstruction word, int32_t offset, char* error,
                             size_t errorSize);

// The handler table: one handler (and optional validator) per operation number. Families
// register in their own files through a registration function that VM_InitHandlers calls; an
// operation without a handler makes any code that uses it fail preparation.
void VM_RegisterHandler(uint32_t operation, VMHandler handler, VMValidator validator);
VMHandler VM_GetHandler(uint32_t operation);
// Pre-decoded forms that preparation installs instead of the operation's handler.
enum VMPredecoded {
    VMPRE_LOCAL_STORE,     // pop.v.v with an operand and instance kind -7
    VMPRE_INT_TO_VAR,      // conv.i.v in the typed mode
    VMPRE_CALL_SCRIPT,     // call.i with a script id (100000..500000 except 499999)
    VMPRE_CALL_BUILTIN,    // call.i with a built-in id (below 100000)
    VMPRE_PUSH_ARGUMENT,   // push.v of the running frame's argument by number (kind -13, depth 0, no index)
    VMPRE_COUNT,
};
void VM_RegisterPredecoded(VMPredecoded which, VMHandler handler);
// A family's choice of a handler specialised to one instruction's own form (types, counts),
// asked at preparation after validation; null keeps the operation's handler.
using VMSpecializer = VMHandler (*)(VMInstruction word, const uint8_t* operand);
void VM_RegisterSpecializer(uint32_t operation, VMSpecializer specializer);
// Fills the handler table once; preparation calls it. Registering later does not change
// buffers already prepared.
void VM_InitHandlers();
