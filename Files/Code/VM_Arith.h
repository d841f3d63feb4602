// Operand handling shared by the arithmetic and comparison instructions.
#pragma once

#include <cstdint>

struct RValue;

// Reads the operand of a static type at sp as a value for the dynamic operators: real, float, int32
// and int64 become VALUE_REAL, bool VALUE_BOOL (0.0 or 1.0), a variable is copied bit for bit (no
// reference taken), a string shares its record, undefined (type 9) is VALUE_UNDEFINED and pops
// nothing. Any other type sets nothing. Returns sp moved past the operand.
uint8_t* VM_PopTypedOperand(RValue* out, uint32_t type, uint8_t* sp);

// What an arithmetic or bitwise instruction (operations 8 to 20) does to the stack, as its
// handler does it: the data types it pops (the right operand first; -1 none) and the one it
// pushes (-1 none), decided by its types and mode alone. `fails` is set when those types never
// combine: the instruction can only report its error.
struct VMArithEffect {
    int32_t right;
    int32_t left;
    int32_t result;
    bool fails;
};
VMArithEffect VM_ArithEffect(uint32_t word);
