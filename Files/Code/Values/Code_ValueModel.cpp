/*
 * Answers whether a value is callable, what id an instance has and what a built-in variable is
 * called, using the handed-down calls or a fixed fallback where an entry is null.
 */
#include "Files/Code/Values/Code_ValueModel.h"

#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/RValue.h"

bool ValueModel_IsCallable(const RValue* value) {
    if (const auto isCallable = ValueModel_Calls().isCallable) return isCallable(value);
    // Bits outside the mask are dropped so they cannot spoil the comparison.
    return value != nullptr && (value->kind & RVALUE_KIND_MASK) == VALUE_OBJECT && value->obj != nullptr &&
           value->obj->kind == OBJECT_KIND_METHOD;
}

int32_t ValueModel_InstanceId(const CManagedObject* instance) {
    if (const auto instanceId = ValueModel_Calls().instanceId) return instanceId(instance);
    return -1;
}

const char* ValueModel_BuiltinVariableName(int32_t id) {
    if (const auto name = ValueModel_Calls().builtinVariableName) return name(id);
    return "<unknown built-in variable>";
}
