// The array built-ins: element access in one and two dimensions, creation, copying, resizing, the
// stack and queue edits, searching, higher-order walks, sorting, sets and reordering.
#pragma once

#include "Files/Function/Function_Common.h"

// --- Element references ---
//
// array_get(a, i, true) hands out a reference to element i of a. It is a ptr value that names an
// entry of a table the runner keeps (the array held, and the index), never an address: a ptr that
// game code makes up either names a live entry or is refused, and the element is looked up again
// at every use, so a reference that outlived a reallocation of its array cannot reach freed memory.

// A new reference to element index of the array held by arrayValue.
void ArrayElementRef_Make(RValue* out, const RValue* arrayValue, int32_t index);
// The element a reference names now, or null when the value is no live reference or the element
// no longer exists.
RValue* ArrayElementRef_Resolve(const RValue* value);

// --- Access (one and two dimensions) ---
FUNCTION_BUILTIN(F_ArrayLength);
FUNCTION_BUILTIN(F_ArrayLength2D);
FUNCTION_BUILTIN(F_ArrayHeight2D);
FUNCTION_BUILTIN(F_ArrayGet);
FUNCTION_BUILTIN(F_ArraySet);
FUNCTION_BUILTIN(F_ArraySetPre);
FUNCTION_BUILTIN(F_ArraySetPost);
FUNCTION_BUILTIN(F_ArrayGet2D);
FUNCTION_BUILTIN(F_ArraySet2D);
FUNCTION_BUILTIN(F_ArraySet2DPre);
FUNCTION_BUILTIN(F_ArraySet2DPost);
FUNCTION_BUILTIN(F_ArraySetOwner);

// --- Editing ---
FUNCTION_BUILTIN(F_ArrayEquals);
FUNCTION_BUILTIN(F_ArrayCreate);
FUNCTION_BUILTIN(F_ArrayCopy);
FUNCTION_BUILTIN(F_ArrayResize);
FUNCTION_BUILTIN(F_ArrayPush);
FUNCTION_BUILTIN(F_ArrayPop);
FUNCTION_BUILTIN(F_ArrayShift);
FUNCTION_BUILTIN(F_ArrayInsert);
FUNCTION_BUILTIN(F_ArrayDelete);
FUNCTION_BUILTIN(F_ArrayFirst);
FUNCTION_BUILTIN(F_ArrayLast);

// --- Sorting ---
FUNCTION_BUILTIN(F_ArraySort);

// --- Searching and higher-order walks ---
FUNCTION_BUILTIN(F_ArrayFindIndex);
FUNCTION_BUILTIN(F_ArrayGetIndex);
FUNCTION_BUILTIN(F_ArrayContains);
FUNCTION_BUILTIN(F_ArrayContainsExt);
FUNCTION_BUILTIN(F_ArrayAny);
FUNCTION_BUILTIN(F_ArrayAll);
FUNCTION_BUILTIN(F_ArrayForeach);
FUNCTION_BUILTIN(F_ArrayReduce);
FUNCTION_BUILTIN(F_ArrayFilter);
FUNCTION_BUILTIN(F_ArrayFilterExt);
FUNCTION_BUILTIN(F_ArrayMap);
FUNCTION_BUILTIN(F_ArrayMapExt);
FUNCTION_BUILTIN(F_ArrayCopyWhile);
FUNCTION_BUILTIN(F_ArrayCreateExt);

// --- Sets, joins and reordering ---
FUNCTION_BUILTIN(F_ArrayUnique);
FUNCTION_BUILTIN(F_ArrayUniqueExt);
FUNCTION_BUILTIN(F_ArrayUnion);
FUNCTION_BUILTIN(F_ArrayIntersection);
FUNCTION_BUILTIN(F_ArrayReverse);
FUNCTION_BUILTIN(F_ArrayReverseExt);
FUNCTION_BUILTIN(F_ArrayConcat);
FUNCTION_BUILTIN(F_ArrayShuffle);
FUNCTION_BUILTIN(F_ArrayShuffleExt);
