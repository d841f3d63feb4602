// What the ds_* built-in families share: container argument resolution and result setters.
#pragma once

#include <cstdint>
#include <cstring>

#include "Files/Base/RealToInt.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Values/Support_DsContainers.h"

class CInstance;

#define DS_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args)

// The container that argument i names by anything but a live reference of its kind: after the
// checks that report (null after the reference error, when errors are suppressed). Out of line,
// so that the common case below stays small enough to sit in every built-in.
void* Ds_ArgChecked(DsPoolBase& pool, int32_t tag, int32_t argc, RValue* args, int32_t i, int32_t* indexOut);
// The live container that a reference of its kind names, or null for anything else.
template <class T>
inline T* Ds_Live(const DsPool<T>& pool, int32_t tag, const RValue& v) {
    if ((v.kind & RVALUE_KIND_MASK) != VALUE_REF || static_cast<int32_t>(static_cast<uint64_t>(v.v64) >> 32) != tag)
        return nullptr;
    const auto index = static_cast<int32_t>(v.v64);
    return pool.Holds(index) ? static_cast<T*>(pool.slots[index]) : nullptr;
}
// The container that argument i names, or null after the reference error (when errors are
// suppressed, the built-in then does nothing).
template <class T>
inline T* Ds_Arg(DsPool<T>& pool, int32_t tag, int32_t argc, RValue* args, int32_t i, int32_t* indexOut = nullptr) {
    // Nearly every call names a live container by the reference its create gave: that case is
    // told here, and anything else goes through the checks that report.
    if (T* container = i < argc ? Ds_Live(pool, tag, args[i]) : nullptr) {
        if (indexOut) *indexOut = static_cast<int32_t>(args[i].v64);
        return container;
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

// --- Answers in the loop (see QuickCallFn) ---
//
// A quick answer takes only what the built-in would take without a word: a live container named
// by its reference, keys and positions that need no conversion, and values stored as they are
// (numbers and strings: nothing for the collector to hear of). Anything else is the built-in's.

// A map key that is hashed and compared without a report or a conversion that could run code.
inline bool Ds_QuickKey(const RValue& v) {
    constexpr uint32_t kKeys = (1u << VALUE_REAL) | (1u << VALUE_STRING) | (1u << VALUE_INT32) |
                               (1u << VALUE_INT64) | (1u << VALUE_BOOL);
    return v.kind < 32 && ((kKeys >> v.kind) & 1u) != 0;
}
// A value a container stores as it is: a number or a string.
inline bool Ds_QuickStored(const RValue& v) {
    return RValue_IsPlainKind(v.kind) || v.kind == VALUE_STRING;
}
// A position read as the built-in reads it, when that takes no conversion.
inline bool Ds_QuickIndex(const RValue& v, int32_t* out) {
    if (v.kind == VALUE_INT32) {
        *out = v.v32;
        return true;
    }
    if (v.kind != VALUE_REAL || !Real_FitsInt<int32_t>(v.val)) return false;
    *out = static_cast<int32_t>(v.val);
    return true;
}
// The answer that work(result) gives, from an undefined result as the call starts with, then the
// call's release of the arguments and the result in the place of the last one. Only arguments
// from `from` on may hold anything (of the kinds above, a string): those before it are the
// container's reference and numbers.
template <class Work>
inline bool Ds_QuickAnswer(RValue* args, int32_t argc, int32_t from, Work work) {
    RValue result;
    RValue_SetUndefined(&result);
    work(result);
    for (int32_t i = from; i < argc; ++i)
        if (args[i].kind == VALUE_STRING) RefString_Release(args[i].str);
    args[argc - 1] = result;
    return true;
}
// The maps' lock as a quick answer takes it: only when it is had at once, on the main thread.
class DsQuickHold {
public:
    DsQuickHold() : m_held(g_DsMutex.TryLockMain()) {}
    ~DsQuickHold() {
        if (m_held) g_DsMutex.UnlockMain();
    }
    DsQuickHold(const DsQuickHold&) = delete;
    DsQuickHold& operator=(const DsQuickHold&) = delete;
    explicit operator bool() const { return m_held; }

private:
    bool m_held;
};

// The quick answers of each family, or null.
QuickCallFn DsMap_QuickCallOf(BuiltinFn implementation);
QuickCallFn DsList_QuickCallOf(BuiltinFn implementation);
QuickCallFn DsGrid_QuickCallOf(BuiltinFn implementation);

// Registration of each family, in the order of the built-in table.
void Function_DsList_Register();
void Function_DsMap_Register();
void Function_DsGrid_Register();
