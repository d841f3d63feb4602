// What the ds_* built-in families share: container argument resolution and result setters.
#pragma once

#include <cstdint>
#include <cstring>

#include "Files/Code/Code_Function.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_DsContainers.h"

class CInstance;

#define DS_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)

// The container that argument i names by anything but a live reference of its kind: after the
// checks that report (null after the reference error, when errors are suppressed). Out of line,
// so that the common case below stays small enough to sit in every built-in.
void* Ds_ArgChecked(DsPoolBase& pool, int32_t tag, int32_t argc, RValue* args, int32_t i, int32_t* indexOut);
// The container that argument i names, or null after the reference error (when errors are
// suppressed, the built-in then does nothing).
template <class T>
inline T* Ds_Arg(DsPool<T>& pool, int32_t tag, int32_t argc, RValue* args, int32_t i, int32_t* indexOut = nullptr) {
    // Nearly every call names a live container by the reference its create gave: that case is
    // told here, and anything else goes through the checks that report.
    if (i < argc && (args[i].kind & RVALUE_KIND_MASK) == VALUE_REF &&
        static_cast<int32_t>(static_cast<uint64_t>(args[i].v64) >> 32) == tag) {
        const auto index = static_cast<int32_t>(args[i].v64);
        if (pool.Holds(index)) {
            if (indexOut) *indexOut = index;
            return static_cast<T*>(pool.slots[index]);
        }
    }
    return static_cast<T*>(Ds_ArgChecked(pool, tag, argc, args, i, indexOut));
}
// Destroys the container that argument 0 names and empties its slot.
template <class T>
void Ds_DestroyArg(DsPool<T>& pool, int32_t tag, int32_t argc, RValue* args) {
    int32_t index = -1;
    if (T* container = Ds_Arg(pool, tag, argc, args, 0, &index)) {
        pool.Clear(index);
        delete container;
    }
}
// The index that argument i names, checked against the pool's range only.
inline int32_t Ds_ArgIndexInRange(DsPoolBase& pool, int32_t tag, int32_t argc, RValue* args, int32_t i) {
    return Arg_GetRefIndex(argc, args, i, tag, pool.count, nullptr, false, false);
}

inline void Ds_ResultReal(RValue& r, double d) {
    RValue_Free(&r);
    r.val = d;
    r.flags = 0;
    r.kind = VALUE_REAL;
}
inline void Ds_ResultBool(RValue& r, bool b) {
    RValue_Free(&r);
    r.val = b ? 1.0 : 0.0;
    r.flags = 0;
    r.kind = VALUE_BOOL;
}
inline void Ds_ResultRef(RValue& r, int32_t tag, int32_t index) {
    RValue_Free(&r);
    r = DsRef(tag, index);
}
inline void Ds_ResultUndefined(RValue& r) {
    RValue_Free(&r);
    RValue_SetUndefined(&r);
}
// Takes a memory-manager text block as the string result (null gives the empty string).
inline void Ds_ResultAdoptText(RValue& r, char* text) {
    RValue_Free(&r);
    r.flags = 0;
    r.kind = VALUE_STRING;
    if (text == nullptr) {
        r.str = Ds_NewString("", 0);
        return;
    }
    auto* s = new RefString;
    s->text = text;
    s->refCount = 1;
    s->length = static_cast<int32_t>(std::strlen(text));
    r.str = s;
}
// Moves a container's cell into the result (marks dropped); the cell is left undefined.
inline void Ds_ResultMove(RValue& r, RValue* cell) {
    RValue_Free(&r);
    r = *cell;
    r.kind &= RVALUE_KIND_MASK;
    RValue_SetUndefined(cell);
}

// Registration of each family, in the order of the built-in table.
void Function_DsList_Register();
void Function_DsMap_Register();
void Function_DsGrid_Register();
