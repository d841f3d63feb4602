/*
 * Moves data between script values (RValue) and plain C++ values for property accessors. A getter
 * looks for its index in argument 0, a setter in argument 1 behind the value, and a kSeqNoIndex
 * there means the whole property. The functions that fill a result first let go of what it held,
 * except where RValue_SetReal is handed the result directly. Text copied out goes into
 * Memory_AllocChecked blocks that pass to the caller.
 */
#include "Files/Sequence/Sequence_Property.h"

#include <cstring>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Platform/MemoryManager.h"

int32_t SeqProperty_Index(int argumentCount, RValue** arguments, int position) {
    // A setter finds the index behind its one counted argument, the value.
    if (arguments == nullptr || argumentCount < 1) return kSeqNoIndex;
    const RValue* v = arguments[position];
    if (v == nullptr) return kSeqNoIndex;
    return static_cast<int32_t>(v->v64);
}

bool SeqProperty_GetWhole(int argumentCount, RValue** arguments) {
    if (SeqProperty_Index(argumentCount, arguments, 0) == kSeqNoIndex) return true;
    ReportRuntimeError("trying to index a property which is not an array");
    return false;
}

bool SeqProperty_SetWhole(int argumentCount, RValue** arguments) {
    if (SeqProperty_Index(argumentCount, arguments, 1) == kSeqNoIndex) return true;
    ReportRuntimeError("trying to index a property which is not an array");
    return false;
}

const RValue* SeqProperty_Value(int argumentCount, RValue** arguments) {
    // Built once, on the first call, and shared by later calls that lack a value, so the returned
    // pointer is not the caller's to free.
    static const RValue kUndefined = [] {
        RValue v;
        RValue_SetUndefined(&v);
        return v;
    }();
    if (argumentCount < 1 || arguments == nullptr || arguments[0] == nullptr) return &kUndefined;
    return arguments[0];
}

void SeqProperty_SetReal(RValue& result, double value) { RValue_SetReal(&result, value); }

void SeqProperty_SetObject(RValue& result, CManagedObject* object) {
    // The old value goes first, because the assignments below overwrite its pointer unseen.
    RValue_Free(&result);
    if (object == nullptr) return RValue_SetReal(&result, -1.0);
    result.obj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void SeqProperty_SetText(RValue& result, const char* text) {
    RValue_Free(&result);
    RValue_SetUndefined(&result);
    RValue_SetString(&result, text != nullptr ? text : "");
}

RefArray* SeqProperty_NewArray(RValue& result) {
    RValue_Free(&result);
    RefArray* array = RefArray_Create();
    array->owner = g_CurrentArrayOwner;
    result.arr = array;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    return array;
}

void SeqProperty_SetObjectArray(RValue& result, CManagedObject* const* objects, int32_t count) {
    RefArray* array = SeqProperty_NewArray(result);
    // RefArray_Grow takes the highest index, not the size: three objects pass 2 and fill cells 0
    // to 2. On an early return the result already holds a valid empty array.
    if (count <= 0 || !RefArray_Grow(array, count - 1)) return;
    for (int32_t i = 0; i < count; ++i) {
        RValue& cell = array->items[i];
        if (objects[i] == nullptr) {
            RValue_SetReal(&cell, -1.0);
            continue;
        }
        cell.obj = objects[i];
        cell.flags = 0;
        cell.kind = VALUE_OBJECT;
        // Cells are written directly here, so the collector has to be told that the array now
        // refers to this object.
        GC_WriteBarrier(array->proxy, objects[i]);
    }
}

float SeqProperty_ToFloat(const RValue* value) {
    if ((value->kind & RVALUE_KIND_MASK) == VALUE_REAL) return static_cast<float>(value->val);
    return static_cast<float>(RValue_ToReal(value));
}

int32_t SeqProperty_ToInt(const RValue* value) { return RValue_ToInt32(value); }

char* SeqProperty_CopyText(const RValue* value) {
    RValue copy;
    RValue_Copy(&copy, value);
    // The text may belong to the temporary value, so it is duplicated before that value is freed.
    const char* text = Arg_GetString(1, &copy, 0);
    char* owned = SeqProperty_CopyString(text);
    RValue_Free(&copy);
    return owned;
}

char* SeqProperty_CopyString(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text);
    // The extra byte carries the terminator: "abc" takes 4 bytes.
    auto* copy = static_cast<char*>(Memory_AllocChecked(n + 1));
    std::memcpy(copy, text, n + 1);
    return copy;
}
