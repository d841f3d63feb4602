/*
 * Gives the built-ins their common ground: adding table rows, writing results, reading special
 * arguments, working out array ranges, calling script methods and building structs. The result
 * writers release what the result held before storing the new value, while RValue_InitText writes
 * straight over its target. New arrays take their owner from g_CurrentArrayOwner, which
 * ArrayOwnerScope switches for the length of a block.
 */
#include "Files/Function/Function_Common.h"

#include <cmath>
#include <cstring>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Interpreter/VM_Call.h"
#include "Platform/MemoryManager.h"

void Function_AddRows(const FunctionRow* rows, size_t count) {
    for (size_t i = 0; i < count; ++i) Function_Add(rows[i].name, rows[i].implementation, rows[i].argumentCount);
}

// The old content is not released, so value must not hold anything that needs freeing. Null text
// gives an empty string whatever the length says.
void RValue_InitText(RValue* value, const char* text, size_t length) {
    value->str = RefString_CreateN(text != nullptr ? text : "", text != nullptr ? length : 0);
    value->flags = 0;
    value->kind = VALUE_STRING;
}

// The old result is freed before text is read, so text must not point into the string that result
// holds.
void Result_SetText(RValue& result, const char* text, size_t length) {
    RValue_Free(&result);
    RValue_InitText(&result, text, length);
}

void Result_SetString(RValue& result, const char* text) {
    Result_SetText(result, text ? text : "", text ? std::strlen(text) : 0);
}

void Result_SetCopy(RValue& result, const RValue* value) {
    // Without this check, copying a result onto itself would free the value before it is read.
    if (&result == value) return;
    RValue_Free(&result);
    RValue_Copy(&result, value);
}

// Keeps 64-bit integers whole, such as 5000000000. Other kinds and a missing argument fall back to
// the 32-bit reader.
int64_t Arg_GetSize(int32_t argc, RValue* args, int32_t index) {
    if (args != nullptr && index >= 0 && index < argc) {
        const RValue& v = args[index];
        switch (v.kind & RVALUE_KIND_MASK) {
        case VALUE_REAL: return RValue_ToInt64(&v);
        case VALUE_INT64: return v.v64;
        default: break;
        }
    }
    return Arg_GetInt32(argc, args, index);
}

RefArray* Result_NewArray(RValue& result) {
    RValue_Free(&result);
    RefArray* array = RefArray_Create();
    array->owner = g_CurrentArrayOwner;
    result.arr = array;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    return array;
}

void Result_SetObject(RValue& result, CManagedObject* object) {
    RValue_Free(&result);
    result.obj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

namespace {

// Truncation toward zero of a value already inside [0, length].
int32_t Truncated(double value) { return static_cast<int32_t>(value); }

}  // namespace

// Clips a script's offset and count to the sequence; a negative offset counts from the end and a
// negative count walks backward. With length 5, offset -2 and count 10 give start 3 and count 2.
ArrayRange Array_ResolveRange(int32_t length, double offset, double count) {
    const double L = length > 0 ? length : 0;
    if (std::isnan(offset)) offset = 0;
    if (std::isnan(count)) count = 0;
    const double start = offset >= 0 ? std::min(offset, L) : std::max(offset + L, 0.0);
    ArrayRange range;
    range.start = Truncated(start);
    if (count >= 0) {
        range.step = 1;
        range.count = Truncated(std::min(count, L - range.start));
    } else {
        range.step = -1;
        range.count = Truncated(std::min(-count, static_cast<double>(range.start) + 1));
        // Only an offset at or past the end starts a backward walk outside the sequence.
        if (range.start >= static_cast<int32_t>(L) && range.count > 0) {
            // Stepping back onto the last element uses up one of the count: length 5, offset 5 and
            // count -2 leave start 4 and count 1.
            range.start -= 1;
            range.count -= 1;
        }
    }
    if (range.count < 0) range.count = 0;
    return range;
}

ArrayRange Array_ResolveRangeArgs(int32_t length, int32_t argc, RValue* args, int32_t offsetIndex) {
    const double offset = argc > offsetIndex ? Arg_GetReal(argc, args, offsetIndex) : 0.0;
    const double count = argc > offsetIndex + 1 ? Arg_GetReal(argc, args, offsetIndex + 1) : static_cast<double>(length);
    return Array_ResolveRange(length, offset, count);
}

bool Arg_IsArray(int32_t argc, RValue* args, int32_t index) {
    if (index < argc && (args[index].kind & RVALUE_KIND_MASK) == VALUE_ARRAY) return true;
    ReportRuntimeError("%s :: argument %d is not an array", Function_GetRunningName(), index);
    return false;
}

// A null array leaves the owner as it is. The destructor restores the saved owner either way, so
// scopes must end in the reverse order of their creation.
ArrayOwnerScope::ArrayOwnerScope(const RefArray* array) : m_saved(g_CurrentArrayOwner) {
    if (array) g_CurrentArrayOwner = array->owner;
}

ArrayOwnerScope::~ArrayOwnerScope() { g_CurrentArrayOwner = m_saved; }

void Function_CallMethod(CInstance* self, CInstance* other, RValue* result, const RValue* callable, int32_t argc,
                         RValue* arguments) {
    RValue* pointers[8];
    RValue** list = pointers;
    struct Owned {
        RValue** list = nullptr;
        ~Owned() { MemoryManager::Free(list); }
    } owned;
    // Up to eight pointers fit on the stack. A longer list is allocated, and Owned frees it on
    // every way out.
    if (argc > 8) {
        owned.list = static_cast<RValue**>(MemoryManager::AllocChecked(sizeof(RValue*) * static_cast<size_t>(argc),
                                                                       __FILE__, __LINE__, false));
        list = owned.list;
    }
    for (int32_t i = 0; i < argc; ++i) list[i] = &arguments[i];
    VM_CallMethod(reinterpret_cast<CManagedObject*>(self), reinterpret_cast<CManagedObject*>(other), result, argc,
                  callable, list);
}

// The object handed back through out is the one the returned value holds, so the caller can go on
// filling it.
RValue Struct_NewPlainValue(CManagedObject** out) {
    *out = Struct_NewPlain();
    RValue value;
    Result_SetObject(value, *out);
    return value;
}

// Calls make from the highest index down to 0, so make must not rely on rising order.
void Struct_SetListWith(CManagedObject* o, const char* name, int32_t count, RValue (*make)(void* context, int32_t i),
                        void* context) {
    ScopedValue list;
    RValue_SetReal(&list.value, 0);
    // From the last element down, so that the array is sized once.
    for (int32_t i = count - 1; i >= 0; --i) {
        ScopedValue element;
        element.value = make(context, i);
        Variable_Assign(&list.value, &element.value, nullptr, i);
    }
    Struct_SetValue(o, name, &list.value, 0);
}
