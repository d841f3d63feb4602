// Short ways to make a value of each kind for tests and benchmarks. Every maker clears the flags
// word, so a made value compares and copies like one that game code produced.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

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

}  // namespace mbtest
