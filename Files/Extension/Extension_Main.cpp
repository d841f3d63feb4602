#include "Files/Extension/Extension_Main.h"

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Code/RValue.h"

int32_t Extension_Main_number = 0;
ExtensionPackage** Extension_Main_packages = nullptr;

const ExtensionFunction* Extension_FindFunction(const ExtensionPackage* package, const char* name) {
    if (!package || !name || !package->files) return nullptr;
    for (int32_t f = 0; f < package->fileCount; ++f) {
        const ExtensionFile* file = package->files[f];
        if (!file || !file->functions) continue;
        for (int32_t i = 0; i < file->functionCount; ++i) {
            const ExtensionFunction* function = file->functions[i];
            if (function && function->name && std::strcmp(function->name, name) == 0) return function;
        }
    }
    return nullptr;
}

bool Extension_CallFunction(CManagedObject*, CManagedObject*, int32_t id, int32_t, RValue*, RValue* result) {
    MainLogConsole.Output("extension function %d is not available\n", id);
    if (result != nullptr) RValue_SetUndefined(result);
    return false;
}
