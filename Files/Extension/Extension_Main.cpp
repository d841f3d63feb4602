#include "Files/Extension/Extension_Main.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/Interpreter/Code_Function.h"
#include "Files/Code/Values/RValue.h"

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

int32_t Extension_FunctionArgumentCount(int32_t id) {
    for (int32_t p = 0; p < Extension_Main_number && Extension_Main_packages; ++p) {
        const ExtensionPackage* package = Extension_Main_packages[p];
        if (!package || !package->files) continue;
        for (int32_t f = 0; f < package->fileCount; ++f) {
            const ExtensionFile* file = package->files[f];
            if (!file || !file->functions) continue;
            for (int32_t i = 0; i < file->functionCount; ++i) {
                const ExtensionFunction* function = file->functions[i];
                if (function && function->id == id) return function->argumentCount;
            }
        }
    }
    return FUNCTION_ARGCOUNT_NONE;
}

int32_t Extension_FindFunctionId(const char* name) {
    for (int32_t p = 0; p < Extension_Main_number && Extension_Main_packages; ++p) {
        if (const ExtensionFunction* function = Extension_FindFunction(Extension_Main_packages[p], name))
            return function->id;
    }
    return -1;
}

bool Extension_CallFunction(CManagedObject*, CManagedObject*, int32_t id, int32_t, RValue*, RValue* result) {
    MainLogConsole.Output("extension function %d is not available\n", id);
    if (result != nullptr) RValue_SetUndefined(result);
    return false;
}

int32_t Extension_FindByName(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < Extension_Main_number; ++i) {
        const ExtensionPackage* p = Extension_Main_packages[i];
        if (p != nullptr && p->name != nullptr && std::strcmp(p->name, name) == 0) return i;
    }
    return -1;
}

namespace {

// Standard base64; decoding stops at the first "=" or character outside the alphabet.
std::string DecodeBase64(const char* text) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const char* p = text; p != nullptr && *p != '\0' && *p != '='; ++p) {
        const char* at = std::strchr(kAlphabet, *p);
        if (at == nullptr) break;
        bits = (bits << 6) | static_cast<uint32_t>(at - kAlphabet);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

}  // namespace

void Extension_GetOptionValue(int32_t package, const char* optionName, RValue* result) {
    RValue_Free(result);
    RValue_SetUndefined(result);
    if (package < 0 || package >= Extension_Main_number || optionName == nullptr) return;
    const ExtensionPackage* p = Extension_Main_packages[package];
    if (p == nullptr || p->options == nullptr) return;
    for (int32_t i = 0; i < p->optionCount; ++i) {
        const ExtensionOption& option = p->options[i];
        if (option.name == nullptr || std::strcmp(option.name, optionName) != 0) continue;
        const std::string text = DecodeBase64(option.value);
        switch (option.type) {
        case 0:
            result->val = text == "True" ? 1.0 : 0.0;
            result->kind = VALUE_BOOL;
            break;
        case 1:
            result->val = static_cast<double>(std::strtof(text.c_str(), nullptr));
            result->kind = VALUE_REAL;
            break;
        default: RValue_InitString(result, text.c_str()); break;
        }
        result->flags = 0;
        return;
    }
}
