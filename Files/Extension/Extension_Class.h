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

struct ExtensionPackage {
    int32_t fileCount;
    ExtensionFile** files;
};
