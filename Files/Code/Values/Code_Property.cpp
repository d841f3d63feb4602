/*
 * Creates accessor objects that stand in for a value and routes reads and writes of it through
 * native functions. An accessor keeps its context, getter and setter as raw pointers in slots 0 to
 * 2, written at creation and fetched again on access. Property_GetValue and Property_Assign first
 * test for an accessor and fall back to a plain RValue_Assign without one. Otherwise they fetch
 * the function, choose the target object, wrap the index as a value and make the call.
 */
#include "Files/Code/Values/Code_Property.h"

#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_Object.h"
#include "Files/Code/Values/JS_Object.h"
#include "Files/Code/Values/RValue.h"

namespace {

constexpr int kContextSlot = 0;
constexpr int kGetterSlot = 1;
constexpr int kSetterSlot = 2;

void SetPointerSlot(CManagedObject* object, int slot, void* pointer) {
    RValue* cell = object->FindOrAddSlot(slot);
    if (!cell) return;
    // Released before the fields change, because kind must still describe the old contents.
    RValue_Free(cell);
    cell->ptr = pointer;
    cell->flags = 0;
    cell->kind = VALUE_PTR;
}

void* PointerSlot(CManagedObject* object, int slot) {
    RValue* cell = object->FindOrAddSlot(slot);
    // A cell of another kind reads as null, which the callers take as no context, no getter or no
    // setter.
    return (cell && cell->kind == VALUE_PTR) ? cell->ptr : nullptr;
}

// The object the getter or setter works on; null (after the report) when there is none.
CManagedObject* Target(CManagedObject* accessor, CManagedObject* self) {
    auto* context = static_cast<CManagedObject*>(PointerSlot(accessor, kContextSlot));
    CManagedObject* target = context ? context : self;
    if (!target) ReportRuntimeError("Dynamically bound property called with NULL self");
    return target;
}

void MakeIndexValue(RValue* value, int32_t index) {
    value->v64 = index;
    value->flags = 0;
    value->kind = VALUE_INT64;
}

}  // namespace

CManagedObject* CreatePropertyAccessor(void* context, PropertyAccessorFn getter, PropertyAccessorFn setter) {
    CManagedObject* accessor = AllocManagedObject(3, VALUE_UNSET, OBJECT_KIND_PROPERTY);
    if (!accessor) return nullptr;
    accessor->prototype = nullptr;
    accessor->SetClassName("Property");
    accessor->flags |= MANAGED_FLAG_EXTENSIBLE;
    JS_SetDefaultCallbacks(accessor);
    // Null pointers are stored too: a null context makes the access use self, and a null getter or
    // setter makes that direction report an error.
    SetPointerSlot(accessor, kContextSlot, context);
    SetPointerSlot(accessor, kGetterSlot, reinterpret_cast<void*>(getter));
    SetPointerSlot(accessor, kSetterSlot, reinterpret_cast<void*>(setter));
    return accessor;
}

void RValue_MakePropertyAccessor(RValue* value, void* context, PropertyAccessorFn getter, PropertyAccessorFn setter) {
    value->obj = CreatePropertyAccessor(context, getter, setter);
    value->flags = 0;
    value->kind = VALUE_OBJECT;
}

bool RValue_IsPropertyAccessor(const RValue* value) {
    // obj is tested before its kind is read, since RValue_MakePropertyAccessor leaves a null obj
    // under VALUE_OBJECT when creation fails.
    return value->kind == VALUE_OBJECT && value->obj && value->obj->kind == OBJECT_KIND_PROPERTY;
}

void Property_GetValue(RValue* destination, const RValue* source, CManagedObject* self, int32_t index) {
    if (!RValue_IsPropertyAccessor(source)) {
        RValue_Assign(destination, source);
        return;
    }
    CManagedObject* accessor = source->obj;
    auto getter = reinterpret_cast<PropertyAccessorFn>(PointerSlot(accessor, kGetterSlot));
    if (!getter) {
        ReportRuntimeError("Unable to get property");
        return;
    }
    CManagedObject* target = Target(accessor, self);
    // Both early ends come before the destination is touched, so it keeps its old value.
    if (!target || target->kind == OBJECT_KIND_PROTOTYPE) return;

    RValue indexValue;
    MakeIndexValue(&indexValue, index);
    RValue* arguments[1] = {&indexValue};
    // The getter writes into a clean cell, so whatever the destination held is not leaked.
    RValue_Free(destination);
    RValue_SetUndefined(destination);
    getter(target, target, *destination, 1, arguments);

    // The getter may have stored a reference to a collected object, so the collector is told of
    // it: an array through its proxy, an object directly.
    if (destination->kind == VALUE_ARRAY && destination->arr)
        GC_WriteBarrier(ContextStack_Top(), destination->arr->proxy);
    else if ((destination->kind == VALUE_OBJECT || destination->kind == VALUE_ACCESSOR) && destination->obj)
        GC_WriteBarrier(ContextStack_Top(), destination->obj);
}

void Property_Assign(RValue* destination, const RValue* source, CManagedObject* self, int32_t index) {
    if (RValue_IsPropertyAccessor(destination)) {
        CManagedObject* accessor = destination->obj;
        auto setter = reinterpret_cast<PropertyAccessorFn>(PointerSlot(accessor, kSetterSlot));
        if (!setter) {
            ReportRuntimeError("Unable to set property");
            return;
        }
        CManagedObject* target = Target(accessor, self);
        if (!target) return;
        RValue indexValue;
        MakeIndexValue(&indexValue, index);
        RValue scratch;
        scratch.v64 = 0;
        scratch.flags = 0;
        scratch.kind = VALUE_REAL;
        // The signature takes non-const values, so a setter that writes to arguments[0] changes
        // the caller's source.
        RValue* arguments[2] = {const_cast<RValue*>(source), &indexValue};
        // The shared signature demands a result; scratch starts as real 0, a valid value, and
        // whatever the setter leaves there is released.
        setter(target, target, scratch, 1, arguments);
        RValue_Free(&scratch);
        return;
    }
    if (destination == source) return;
    RValue_Assign(destination, source);
}
