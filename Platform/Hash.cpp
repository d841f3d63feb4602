#include "Platform/Hash.h"

#include <cstdlib>

#include "Files/Base/Console.h"

void PlatformHashMap_CapacityExhausted(int capacity) {
    MainLogConsole.Output("PlatformHashMap: cannot grow beyond %d slots\n", capacity);
    std::abort();
}
