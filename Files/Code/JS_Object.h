// The object runtime: prototypes, objects and the property protocol.
#pragma once

#include <cstdint>

struct RValue;
class CManagedObject;

// Looks the named member up on the object and then along its prototype chain; out receives the
// member (borrowed, no reference added) and the result is its kind, VALUE_UNSET when none.
uint32_t JS_GetProperty(CManagedObject* object, RValue* out, const char* name);
