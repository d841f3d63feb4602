// How a bytecode block is laid out: the 32-bit instruction word, the operand that may follow it,
// the data types instructions name, the opcode bytes with their mnemonics, the sub-opcodes of
// "break" and the length of every instruction. Everything that reads or writes bytecode (the
// interpreter, preparation, the disassembler, breakpoints, the test assembler) decodes through
// this header, so the encoding lives in one place.
#pragma once

#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Instruction word
//
//   bits 24-31  opcode byte: bits 24-28 operation (handler number), bit 29 branch layout,
//               bit 30 an operand follows, bit 31 one-type layout
//   bits 20-23  second data type
//   bits 16-19  first data type (also the operand's size when bit 30 is set)
//   bits  0-15  immediate (signed where it holds a number)
//   branch layout: bits 0-22 hold a signed word offset from the branch itself
// ---------------------------------------------------------------------------------------------

using VMInstruction = uint32_t;

constexpr uint32_t VMI_ONE_TYPE_BIT = 0x80000000u;
constexpr uint32_t VMI_OPERAND_BIT = 0x40000000u;
constexpr uint32_t VMI_BRANCH_BIT = 0x20000000u;
constexpr uint32_t VMI_BRANCH_FIELD_MASK = 0x007FFFFFu;
constexpr int32_t VMI_BRANCH_FIELD_MIN = -(1 << 22);      // in words
constexpr int32_t VMI_BRANCH_FIELD_MAX = (1 << 22) - 1;   // in words

enum VMDataType : uint8_t {
    VMT_DOUBLE = 0,        // ".d"  8-byte operand, 8 stack bytes
    VMT_FLOAT = 1,         // ".f"  4 / 4
    VMT_INT = 2,           // ".i"  4 / 4 (a function id for "call")
    VMT_LONG = 3,          // ".l"  8 / 8
    VMT_BOOL = 4,          // ".b"  4 / 4
    VMT_VARIABLE = 5,      // ".v"  4-byte variable reference word / a whole 16-byte RValue
    VMT_STRING = 6,        // ".s"  4-byte string-table index / 8-byte RefString*
    VMT_DEBUGSTRING = 7,   // ".ds" 4-byte index into a debugger block's strings / 8-byte RefString*
    VMT_DELETE = 8,        // ".~"  no data; second type of "pop" selects the delete form
    VMT_UNDEFINED = 9,     // ".u"  no data
    VMT_IMMEDIATE = 15,    // ".e"  16-bit integer in the immediate field; 4 bytes when pushed
};

// Every opcode byte (bits 24-31 of the word): its enum name, its value and its mnemonic ("break"
// stands for the sub-opcodes, named by VMBreakOp_Name). The enum and VMOpcode_Name come from it.
#define VM_OPCODES(X) \
    X(POPV, 0x05, "popv") \
    X(CONV, 0x07, "conv") \
    X(MUL, 0x08, "mul") \
    X(DIV, 0x09, "div") \
    X(REM, 0x0A, "rem") \
    X(MOD, 0x0B, "mod") \
    X(ADD, 0x0C, "add") \
    X(SUB, 0x0D, "sub") \
    X(AND, 0x0E, "and") \
    X(OR, 0x0F, "or") \
    X(XOR, 0x10, "xor") \
    X(NEG, 0x11, "neg") \
    X(NOT, 0x12, "not") \
    X(SHL, 0x13, "shl") \
    X(SHR, 0x14, "shr") \
    X(SET, 0x15, "set") \
    X(POP, 0x45, "pop") \
    X(PUSHV, 0x80, "pushv") \
    X(PUSHI, 0x84, "push.i") \
    X(DUP, 0x86, "dup") \
    X(CALLV, 0x99, "call")  /* "call" without operand: the callee comes from the stack */ \
    X(RET, 0x9C, "ret") \
    X(EXIT, 0x9D, "exit") \
    X(POPZ, 0x9E, "popz") \
    X(B, 0xB6, "b") \
    X(BT, 0xB7, "bt") \
    X(BF, 0xB8, "bf") \
    X(PUSHENV, 0xBA, "pushenv") \
    X(POPENV, 0xBB, "popenv") \
    X(PUSH, 0xC0, "push") \
    X(PUSHLOC, 0xC1, "push.l") \
    X(PUSHGLB, 0xC2, "push.g") \
    X(PUSHBLTN, 0xC3, "push.b") \
    X(CALL, 0xD9, "call")  /* "call" with operand: type 2 carries the function id */ \
    X(BREAK, 0xFF, "break")

enum VMOpcode : uint8_t {
#define VM_OPCODE_ENUM(name, byte, text) VMO_##name = byte,
    VM_OPCODES(VM_OPCODE_ENUM)
#undef VM_OPCODE_ENUM
};

// Operation numbers (bits 24-28): the index into the handler table. Opcode bytes that share an
// operation share a handler, which tells the forms apart by the other bits.
enum VMOperation : uint8_t {
    VMOP_PUSH = 0,      // push, pushv
    VMOP_PUSHLOC = 1,
    VMOP_PUSHGLB = 2,
    VMOP_PUSHBLTN = 3,
    VMOP_PUSHI = 4,
    VMOP_POP = 5,       // pop, popv
    VMOP_DUP = 6,
    VMOP_CONV = 7,
    VMOP_MUL = 8,
    VMOP_DIV = 9,
    VMOP_REM = 10,
    VMOP_MOD = 11,
    VMOP_ADD = 12,
    VMOP_SUB = 13,
    VMOP_AND = 14,
    VMOP_OR = 15,
    VMOP_XOR = 16,
    VMOP_NEG = 17,
    VMOP_NOT = 18,
    VMOP_SHL = 19,
    VMOP_SHR = 20,
    VMOP_SET = 21,
    VMOP_B = 22,
    VMOP_BT = 23,
    VMOP_BF = 24,
    VMOP_CALL = 25,
    VMOP_PUSHENV = 26,
    VMOP_POPENV = 27,
    VMOP_RET = 28,
    VMOP_EXIT = 29,
    VMOP_POPZ = 30,
    VMOP_BREAK = 31,
    VMOP_COUNT = 32,
};

// Sub-opcodes of "break": the signed immediate of a 0xFF word.
enum VMBreakOp : int16_t {
    VMBRK_BREAK = 0,
    VMBRK_CHKINDEX = -1,
    VMBRK_PUSHAF = -2,
    VMBRK_POPAF = -3,
    VMBRK_PUSHAC = -4,
    VMBRK_SETOWNER = -5,
    VMBRK_ISSTATICOK = -6,
    VMBRK_SETSTATIC = -7,
    VMBRK_SAVEAREF = -8,
    VMBRK_RESTOREAREF = -9,
    VMBRK_ISNULLISH = -10,
    VMBRK_PUSHREF = -11,
    VMBRK_LOWEST = -11,
};

// Words with a fixed meaning.
constexpr VMInstruction VM_BREAKPOINT_WORD = 0xFFFF0000u;    // written over an instruction by the debugger
constexpr VMInstruction VM_DEBUG_STOP_WORD = 0xFF0F0000u;    // run by the debug loop when it stops
constexpr VMInstruction VM_DEBUG_STRING_PUSH = 0xC0070000u;  // push of a debugger block's string

// The immediate's sub-fields.
constexpr uint32_t VMI_MODE_SHIFT = 8;      // bits 8-11: operator mode, comparison code, conversion mode
constexpr uint32_t VMI_MODE_MASK = 0xF;
constexpr uint32_t VMI_SHR_UNSIGNED = 0x8000;   // "shr": logical shift
constexpr uint32_t VMI_DUP_SWAP = 0x8000;       // "dup": swap mode

// Operator modes of the arithmetic family.
enum VMOperatorMode : uint8_t { VMMODE_TYPED = 0, VMMODE_DYNAMIC = 1, VMMODE_NUMERIC = 2 };

// Comparison codes of "set".
enum VMCompare : uint8_t {
    VMCMP_LT = 1, VMCMP_LE = 2, VMCMP_EQ = 3, VMCMP_NE = 4, VMCMP_GE = 5, VMCMP_GT = 6,
    VMCMP_JS_LT = 7, VMCMP_JS_GT = 8, VMCMP_JS_LE = 9, VMCMP_JS_GE = 10,
    VMCMP_IN = 11, VMCMP_LOOSE_EQ = 12, VMCMP_LOOSE_NE = 13, VMCMP_STRICT_EQ = 14, VMCMP_STRICT_NE = 15,
};

// Conversion modes of "conv" (bits of the mode field).
constexpr uint32_t VMCONV_TRUTH = 0x1;
constexpr uint32_t VMCONV_NUMBER = 0x2;

// Variable reference word: the operand of type 5, and of push.l / push.g / push.b.
constexpr uint32_t VMVAR_SLOT_MASK = 0x001FFFFFu;   // bits 0-20
// Bits 21-27 of a local's word: the local's number among those its code names, which preparation
// writes (VMBuffer.cpp) and the fast loop finds the local's cell by. Slot ids stay below bit 21
// (the loader takes at most 2^20 names, above VARIABLE_SLOT_BASE), so the field was free.
constexpr uint32_t VMVAR_LOCAL_NUMBER_SHIFT = 21;
constexpr uint32_t VMVAR_LOCAL_NUMBER_MASK = 0x0FE00000u;
constexpr int32_t VMVAR_LOCAL_NUMBERS = static_cast<int32_t>(VMVAR_LOCAL_NUMBER_MASK >> VMVAR_LOCAL_NUMBER_SHIFT) + 1;
constexpr uint32_t VMVAR_WRITE = 0x10000000u;       // fetched for writing
constexpr uint32_t VMVAR_KIND_IN_WORD = 0x20000000u; // instance kind is the immediate, not popped
constexpr uint32_t VMVAR_KIND_IS_ID = 0x40000000u;  // add 100000 to the instance kind
constexpr uint32_t VMVAR_NO_INDEX = 0x80000000u;    // no array index popped

// Instance kinds: the immediate of variable push/pop, or an int32 popped from the stack.
enum VMInstanceKind : int16_t {
    VMKIND_SELF = -1,
    VMKIND_OTHER = -2,
    VMKIND_ALL = -3,
    VMKIND_NOONE = -4,
    VMKIND_GLOBAL = -5,
    VMKIND_BUILTIN = -6,
    VMKIND_LOCAL = -7,
    VMKIND_LOCAL_OR_SELF = -8,
    VMKIND_STACK_HOLDER = -9,
    VMKIND_STACK_CONTAINER = -10,
    VMKIND_TARGET = -11,
    VMKIND_TARGET2 = -12,
    VMKIND_ARGUMENT = -13,
    VMKIND_UNSET = -14,
    VMKIND_BUILTIN_ARGUMENT = -15,
    VMKIND_STATIC = -16,
};

// Function ids carried by "call".
constexpr int32_t VM_SCRIPT_ID_BASE = 100000;
constexpr int32_t VM_SCRIPT_ID_FROM_STACK = 499999;  // the id is the value at the stack top
constexpr int32_t VM_EXTENSION_ID_BASE = 500000;

// ---------------------------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------------------------

constexpr uint8_t VMInstruction_Opcode(VMInstruction w) { return static_cast<uint8_t>(w >> 24); }
constexpr uint32_t VMInstruction_Operation(VMInstruction w) { return (w >> 24) & 0x1F; }
constexpr uint32_t VMInstruction_FirstType(VMInstruction w) { return (w >> 16) & 0xF; }
constexpr uint32_t VMInstruction_SecondType(VMInstruction w) { return (w >> 20) & 0xF; }
// Both type nibbles as one byte (second type high), as preparation matches them.
constexpr uint32_t VMInstruction_TypeByte(VMInstruction w) { return (w >> 16) & 0xFF; }
constexpr bool VMInstruction_HasOperand(VMInstruction w) { return (w & VMI_OPERAND_BIT) != 0; }
constexpr bool VMInstruction_IsBranch(VMInstruction w) { return (w & VMI_BRANCH_BIT) != 0; }
constexpr int32_t VMInstruction_Immediate(VMInstruction w) { return static_cast<int16_t>(w & 0xFFFF); }
constexpr uint32_t VMInstruction_ImmediateU(VMInstruction w) { return w & 0xFFFF; }
constexpr uint32_t VMInstruction_Mode(VMInstruction w) { return (w >> VMI_MODE_SHIFT) & VMI_MODE_MASK; }
// Byte distance from the branch instruction to its target (sign-extended 23-bit field times 4).
constexpr int32_t VMInstruction_BranchOffset(VMInstruction w) {
    return static_cast<int32_t>(w << 9) >> 7;
}

// Operand bytes that follow the word when bit 30 is set, by data type (low 4 bits only).
inline constexpr uint8_t kVMTypeOperandSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
// Bytes a value of the type occupies on the VM stack.
inline constexpr uint8_t kVMTypeStackSize[16] = {8, 4, 4, 8, 4, 16, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0};

constexpr int VMType_Size(uint32_t type) { return kVMTypeOperandSize[type & 0xF]; }
// Type 7 pushes a string reference like type 6; the immediate type 15 is 4 bytes only when pushed
// (the push handler knows that), so it counts 0 here.
constexpr int VMType_StackSize(uint32_t type) { return kVMTypeStackSize[type & 0xF]; }

// Length in bytes of an instruction, from its word alone.
constexpr int VMInstruction_LengthOfWord(VMInstruction w) {
    return (w & VMI_OPERAND_BIT) ? 4 + VMType_Size(VMInstruction_FirstType(w)) : 4;
}

// Reads the little-endian word at a byte offset of a block (no alignment assumed).
inline VMInstruction VMInstruction_Read(const void* block, int32_t offset) {
    VMInstruction w;
    std::memcpy(&w, static_cast<const uint8_t*>(block) + offset, sizeof w);
    return w;
}

inline int VMInstruction_Length(const void* block, int32_t offset) {
    return VMInstruction_LengthOfWord(VMInstruction_Read(block, offset));
}

// ---------------------------------------------------------------------------------------------
// Encoding (used by tooling and tests)
// ---------------------------------------------------------------------------------------------

constexpr VMInstruction VMInstruction_Make(uint8_t opcode, uint32_t firstType = 0, uint32_t secondType = 0,
                                           int32_t immediate = 0) {
    return (static_cast<uint32_t>(opcode) << 24) | ((secondType & 0xF) << 20) | ((firstType & 0xF) << 16) |
           (static_cast<uint32_t>(immediate) & 0xFFFF);
}

// A branch-layout word whose target lies wordOffset words from the branch itself.
constexpr VMInstruction VMInstruction_MakeBranch(uint8_t opcode, int32_t wordOffset) {
    return (static_cast<uint32_t>(opcode) << 24) | (static_cast<uint32_t>(wordOffset) & VMI_BRANCH_FIELD_MASK);
}

// ---------------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------------

inline const char* VMType_Suffix(uint32_t type) {
    static constexpr const char* kSuffix[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                                ".~", ".u", "",   "",   "",   "",   "",   ".e"};
    return kSuffix[type & 0xF];
}

inline const char* VMBreakOp_Name(int32_t subOpcode) {
    static constexpr const char* kNames[12] = {"break",      "chkindex",   "pushaf",      "popaf",
                                               "pushac",     "setowner",   "isstaticok",  "setstatic",
                                               "savearef",   "restorearef", "isnullish",  "pushref"};
    if (subOpcode > 0 || subOpcode < VMBRK_LOWEST) return "break";
    return kNames[-subOpcode];
}

// The mnemonic of an opcode byte; for "break" the sub-opcode's (taken from the word).
inline const char* VMOpcode_Name(uint8_t opcode, VMInstruction word) {
    if (opcode == VMO_BREAK) return VMBreakOp_Name(VMInstruction_Immediate(word));
    switch (opcode) {
#define VM_OPCODE_NAME(name, byte, text) \
    case byte: return text;
        VM_OPCODES(VM_OPCODE_NAME)
#undef VM_OPCODE_NAME
    default: return "unknown";
    }
}

// True for the opcode bytes of the table above; other bytes are not instructions.
inline bool VMOpcode_IsKnown(uint8_t opcode) {
    return std::strcmp(VMOpcode_Name(opcode, 0), "unknown") != 0;
}

// The layout that decides how an instruction prints: branch, one type, or two types.
enum VMLayout : uint8_t { VMLAYOUT_TWO_TYPES, VMLAYOUT_ONE_TYPE, VMLAYOUT_BRANCH };
constexpr VMLayout VMInstruction_Layout(VMInstruction w) {
    return (w & VMI_BRANCH_BIT) ? VMLAYOUT_BRANCH : (w & VMI_ONE_TYPE_BIT) ? VMLAYOUT_ONE_TYPE : VMLAYOUT_TWO_TYPES;
}
