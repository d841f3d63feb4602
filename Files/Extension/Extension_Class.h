// The records that describe the game's extension packages.
#pragma once

#include <cstdint>

struct ExtensionFunction {
    char* name;  // the name game code calls it by
    int32_t id;  // function index 500000 + id
    int32_t argumentCount;
};

struct ExtensionFile {
    int32_t functionCount;
    ExtensionFunction** functions;
};

// An option of a package, as the game data declares it: the value text is base64-encoded.
struct ExtensionOption {
    const char* name;
    const char* value;
    int32_t type;  // 0 bool, 1 real, 2 string
};

struct ExtensionPackage {
    int32_t fileCount;
    ExtensionFile** files;
    // Texts in the game data image.
    const char* name = nullptr;
    const char* version = nullptr;
    int32_t optionCount = 0;
    const ExtensionOption* options = nullptr;
};
