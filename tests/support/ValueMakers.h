// Short ways to make a value of each kind for tests and benchmarks. Every maker clears the flags
// word, so a made value compares and copies like one that game code produced.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/RValue.h"
#include "Platform/MemoryManager.h"

namespace mbtest {

// A value of any kind with the given 64 payload bits (a pointer kind takes the pointer's bits).
inline RValue Bits(uint32_t kind, int64_t bits = 0) {
    RValue v;
    v.v64 = bits;
    v.flags = 0;
    v.kind = kind;
    return v;
}

inline RValue Real(double d) {
    RValue v = Bits(VALUE_REAL);
    v.val = d;
    return v;
}

// The upper payload bits stay zero, as when game code makes an int32.
inline RValue Int32(int32_t i) {
    RValue v = Bits(VALUE_INT32);
    v.v32 = i;
    return v;
}

// A bool carrying any number, for the payloads game code never makes itself (NaN, 2, -0 ...).
inline RValue BoolHolding(double d) {
    RValue v = Real(d);
    v.kind = VALUE_BOOL;
    return v;
}

inline RValue Bool(bool b) { return BoolHolding(b ? 1.0 : 0.0); }

// A new string value holding the one reference to its text; the caller frees it.
inline RValue String(const char* text) {
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, text);
    return v;
}

// Only names the object: making the value tells the collector nothing.
inline RValue ObjectValue(CManagedObject* object) {
    RValue v = Bits(VALUE_OBJECT);
    v.obj = object;
    return v;
}

inline RValue Undefined() {
    RValue v;
    RValue_SetUndefined(&v);
    return v;
}

// A value as the tests compare it: its kind and what it holds.
inline std::string Describe(const RValue& v) {
    char text[64];
    switch (v.kind) {
    case VALUE_REAL: std::snprintf(text, sizeof text, "real %.17g", v.val); return text;
    case VALUE_INT32: std::snprintf(text, sizeof text, "int32 %d", v.v32); return text;
    case VALUE_INT64: std::snprintf(text, sizeof text, "int64 %lld", static_cast<long long>(v.v64)); return text;
    case VALUE_STRING: return std::string("string ") + (RValue_GetText(&v) != nullptr ? RValue_GetText(&v) : "");
    case VALUE_UNSET: return "unset";
    case VALUE_UNDEFINED: return "undefined";
    default: std::snprintf(text, sizeof text, "kind %u", v.kind); return text;
    }
}

// A new array value holding the elements (their references move in), owned by `owner`.
inline RValue ArrayOf(std::initializer_list<RValue> elements, int64_t owner, uint32_t flags = 0) {
    RefArray* array = RefArray_Create();
    array->owner = owner;
    array->flags = flags;
    if (elements.size() > 0) {
        array->items = static_cast<RValue*>(MEM_ALLOC(elements.size() * sizeof(RValue)));
        array->length = array->capacity = static_cast<int32_t>(elements.size());
        int32_t i = 0;
        for (const RValue& e : elements) {
            array->items[i++] = e;
            if (e.kind == VALUE_ARRAY) GC_WriteBarrier(array->proxy, e.arr->proxy);
        }
    }
    RValue v = Bits(VALUE_ARRAY);
    v.arr = array;
    return v;
}

// A compact text of a value: numbers as %g, int32 with an "i", strings quoted, arrays bracketed.
inline std::string ShowCompact(const RValue& v) {
    char buffer[64];
    switch (v.kind) {
    case VALUE_REAL: std::snprintf(buffer, sizeof buffer, "%g", v.val); return buffer;
    case VALUE_INT32: std::snprintf(buffer, sizeof buffer, "%di", v.v32); return buffer;
    case VALUE_STRING: return "\"" + std::string(RValue_GetText(&v) ? RValue_GetText(&v) : "") + "\"";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_REF:
        std::snprintf(buffer, sizeof buffer, "ref %x:%d", static_cast<uint32_t>(static_cast<uint64_t>(v.v64) >> 32),
                      static_cast<int32_t>(v.v64 & 0xFFFFFFFF));
        return buffer;
    case VALUE_ARRAY: {
        if (v.arr == nullptr) return "[null]";
        std::string text = "[";
        for (int32_t i = 0; i < v.arr->length; ++i) text += (i ? "," : "") + ShowCompact(v.arr->items[i]);
        return text + "]";
    }
    default: std::snprintf(buffer, sizeof buffer, "kind %u", v.kind); return buffer;
    }
}

}  // namespace mbtest
