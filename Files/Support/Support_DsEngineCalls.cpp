// The engine-side calls of the data-structure built-ins: the same work, checks and messages as
// game code's calls, for native code that names its containers by pool index.
#include "Files/Support/Support_DsEngineCalls.h"

#include <vector>

#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Support/Values/Support_DsContainers.h"

namespace {

RValue Number(double d) {
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

RValue Text(const char* text) {
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, text ? text : "");
    return v;
}

// Calls a registered built-in with plain arguments; the result is released.
void CallBuiltin(const char* name, std::vector<RValue> args) {
    int32_t index = -1;
    if (!Function_Find(name, &index)) return;
    const BuiltinFunctionEntry* entry = Function_GetEntryPointer(index);
    if (entry == nullptr || entry->implementation == nullptr) return;
    RValue result;
    RValue_SetUndefined(&result);
    {
        RunningBuiltinScope running(entry);
        entry->implementation(result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    }
    RValue_Free(&result);
}

// The checked list of a plain index, as the list built-ins resolve their first argument.
CDsList* ListAt(int index) {
    RValue arg = Number(index);
    const int32_t i = Arg_GetRefIndex(1, &arg, 0, REFTYPE_DS_LIST, g_DsListPool.count, g_DsListPool.slots, false, false);
    return g_DsListPool.Get(i);
}

}  // namespace

void DsMap_Clear(int map) { CallBuiltin("ds_map_clear", {Number(map)}); }

void DsMap_AddList(int map, const char* key, int list) {
    RValue k = Text(key);
    CallBuiltin("ds_map_add_list", {Number(map), k, Number(list)});
    RValue_Free(&k);
}

void DsList_Clear(int list) { CallBuiltin("ds_list_clear", {Number(list)}); }

int DsList_AddInt64(int list, int64_t value) {
    CDsList* l = ListAt(list);
    if (l == nullptr) return -1;
    RValue v;
    v.v64 = value;
    v.flags = 0;
    v.kind = VALUE_INT64;
    return l->Add(v);
}

void DsList_AddMap(int list, int map) {
    DsMutexScope hold;
    CDsList* l = ListAt(list);
    if (l == nullptr) return;
    RValue v = Number(map);
    v.kind |= DS_MARK_MAP;
    l->Add(v);
}
