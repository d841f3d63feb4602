// Maps and lists made and filled by the runner's own code and by native extensions, addressed by
// pool index.
#include <cstdarg>
#include <vector>

#include "Files/Support/Values/Support_DsContainers.h"

namespace {

RValue Number(double d) {
    RValue v;
    v.val = d;
    v.flags = 0;
    v.kind = VALUE_REAL;
    return v;
}

// Null becomes empty text, so the result is a string in either case. The caller has to free it.
RValue Text(const char* text) {
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, text ? text : "");
    return v;
}

}  // namespace

int CreateDsMapFrom(const DsMapEntry* entries, int n) {
    auto* map = new CDsMap();
    for (int i = 0; i < n; ++i) {
        RValue key;
        key.flags = 0;
        RValue_InitString(&key, entries[i].key);  // a null key is a string without text
        // A non-null text wins and the number beside it is ignored.
        RValue value = entries[i].text ? Text(entries[i].text) : Number(entries[i].number);
        map->Add(key, value);
        RValue_Free(&key);
        RValue_Free(&value);
    }
    // The map is filled without the lock because no index leads to it yet. Taking the index and
    // setting the slot happen under one hold, so no other thread can be given the same slot.
    DsMutexScope hold;
    const int32_t index = AllocDsMapIndex();
    g_DsMapPool.Set(index, map);
    return index;
}

// Expects n full triples of key, double and text, even when a text makes the number irrelevant.
// Variadic arguments are not converted to the type read, so a number must be written 1.0, not 1.
extern "C" int CreateDsMap(int n, ...) {
    std::vector<DsMapEntry> entries;
    va_list args;
    va_start(args, n);
    for (int i = 0; i < n; ++i) {
        DsMapEntry e;
        e.key = va_arg(args, const char*);
        e.number = va_arg(args, double);
        e.text = va_arg(args, const char*);
        entries.push_back(e);
    }
    va_end(args);
    return CreateDsMapFrom(entries.data(), n > 0 ? n : 0);
}

// The lock is let go on return, so a caller that goes on using the pointer must hold the lock
// around both, as the add functions below do.
CDsMap* FindDsMap(int index) {
    DsMutexScope hold;
    if (index < 0 || index >= g_DsMapPool.capacity) return nullptr;
    return static_cast<CDsMap*>(g_DsMapPool.slots[index]);
}

void DestroyDsMap(int index) {
    DsMutexScope hold;
    if (!g_DsMapPool.Holds(index)) return;
    CDsMap* map = g_DsMapPool.Get(index);
    g_DsMapPool.Clear(index);
    delete map;
}

// Refuses a null key and reports true whenever the map exists. DsMapAddNumber instead turns a null
// key into empty text and passes on the result of Add.
bool DsMap_AddReal(int index, const char* key, double value) {
    if (key == nullptr) return false;
    DsMutexScope hold;
    CDsMap* map = FindDsMap(index);
    if (map == nullptr) return false;
    RValue k = Text(key);
    map->Add(k, Number(value));
    RValue_Free(&k);
    return true;
}

bool DsMapAddNumber(int index, const char* key, double value) {
    DsMutexScope hold;
    CDsMap* map = FindDsMap(index);
    if (map == nullptr) return false;
    RValue k = Text(key);
    const bool added = map->Add(k, Number(value));
    RValue_Free(&k);
    return added;
}

bool DsMapAddString(int index, const char* key, const char* value) {
    DsMutexScope hold;
    CDsMap* map = FindDsMap(index);
    if (map == nullptr) return false;
    RValue k = Text(key);
    RValue v = Text(value);
    const bool added = map->Add(k, v);
    RValue_Free(&k);
    RValue_Free(&v);
    return added;
}

int DsList_Create() {
    DsMutexScope hold;
    const int32_t index = AllocDsListIndex();
    g_DsListPool.Set(index, new CDsList());
    return index;
}
