// Dynamically bound properties: a small managed object of class "Property" whose getter and
// setter compute a member's value when it is read and apply it when it is written.
#pragma once

#include <cstdint>

struct RValue;
class CManagedObject;

// Getter and setter. The getter gets one argument, the index of the access as an int64 value
// (-2147483648 when none was given), and writes the value into result. The setter gets the value
// being stored and the index value, with an argument count of 1.
using PropertyAccessorFn = void (*)(CManagedObject* self, CManagedObject* other, RValue& result, int argumentCount,
                                    RValue** arguments);

// A new accessor; context is the object whose data it exposes, or null for the self of the access.
CManagedObject* CreatePropertyAccessor(void* context, PropertyAccessorFn getter, PropertyAccessorFn setter);
// The value becomes an object value (flags 0) holding a new accessor; it must hold nothing counted.
void RValue_MakePropertyAccessor(RValue* value, void* context, PropertyAccessorFn getter, PropertyAccessorFn setter);

// Whether the value holds a "Property" accessor.
bool RValue_IsPropertyAccessor(const RValue* value);

// destination := source, read through the getter when source is an accessor.
void Property_GetValue(RValue* destination, const RValue* source, CManagedObject* self, int32_t index);
// destination := source, through the setter when destination holds an accessor (which stays).
void Property_Assign(RValue* destination, const RValue* source, CManagedObject* self, int32_t index);
