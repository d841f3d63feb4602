// The matrix built-ins, and the number arrays that game code hands to them and to the GPU-state
// built-ins.
#pragma once

#include <cstdint>

#include "Files/Base/Maths.h"
#include "Files/Code/Values/RValue.h"

// Registers the matrix and batch-flush built-ins; the matrix stack starts again from the identity.
void Function_Matrix_Register();
void Function_GpuState_Register();

// Copies of an array's first elements, held while they are converted: a conversion can run game
// code (a struct's number conversion), which may change or free the array itself.
class ArrayItemCopies {
public:
    static constexpr int32_t kMax = 16;
    // Copies min(count, kMax, the array's length) elements.
    ArrayItemCopies(const RValue& array, int32_t count);
    ~ArrayItemCopies();
    ArrayItemCopies(const ArrayItemCopies&) = delete;
    ArrayItemCopies& operator=(const ArrayItemCopies&) = delete;
    RValue* Items() { return m_items; }
    int32_t Count() const { return m_count; }

private:
    RValue m_items[kMax];
    int32_t m_count = 0;
};

// The 16 elements of a checked matrix array as 32-bit floats; an element that is no number goes
// through the value conversion, which reports what it cannot convert (and gives 0).
void Matrix_FromArray(const RValue& array, Matrix44& out);
// The result (holding nothing) becomes a new array of the matrix's 16 elements in row order.
void Matrix_ToResult(RValue& result, const Matrix44& m);
