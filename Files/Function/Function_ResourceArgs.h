// Argument readers shared by the resource built-ins of paths, timelines, scripts and objects.
#pragma once

#include <cstdint>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Resource.h"

constexpr int32_t REFTYPE_OBJECT = REFTYPE_ASSET_BASE | ASSET_OBJECT;
constexpr int32_t REFTYPE_PATH = REFTYPE_ASSET_BASE | ASSET_PATH;
constexpr int32_t REFTYPE_SCRIPT = REFTYPE_ASSET_BASE | ASSET_SCRIPT;
constexpr int32_t REFTYPE_TIMELINE = REFTYPE_ASSET_BASE | ASSET_TIMELINE;

// The index an "exists" built-in tests: undefined, structs and methods name nothing (-1), a
// reference names its index when its tag is the one asked for (else nothing), any other value is
// read as an integer. Reports nothing but what the integer read reports.
inline int32_t Arg_GetExistsIndex(int32_t argc, RValue* args, int32_t index, int32_t tag) {
    if (index >= argc) return -1;
    const RValue& v = args[index];
    switch (v.kind & RVALUE_KIND_MASK) {
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
    case VALUE_OBJECT: return -1;
    case VALUE_REF: return static_cast<int32_t>(v.v64 >> 32) == tag ? v.v32 : -1;
    default: return Arg_GetInt32(argc, args, index);
    }
}

// A resource index checked against [0, count): out of range is reported with the invalid
// reference message naming the running built-in and the argument.
inline int32_t Arg_GetResourceIndex(int32_t argc, RValue* args, int32_t index, int32_t tag, int32_t count) {
    return Arg_GetRefIndex(argc, args, index, tag, count, nullptr, false, false);
}
