// Wrappers over the data-structure built-ins of the same names, with their checks and messages,
// for native code (the runner interface of extensions). Main thread only.
#pragma once

#include <cstdint>

void DsMap_Clear(int map);
void DsMap_AddList(int map, const char* key, int list);
void DsList_Clear(int list);
// Appends to a list; the position of the new item.
int DsList_AddInt64(int list, int64_t value);
// Appends a map's index to a list, marked as a nested map.
void DsList_AddMap(int list, int map);
