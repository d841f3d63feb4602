#include "Files/Extension/Extension_Main.h"

#include <cstring>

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
