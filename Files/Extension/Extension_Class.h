// The records that describe the game's extension packages, as the game data declares them: each
// package holds files (native libraries or files of game code), each file its functions, and each
// package its options. The callbacks that exist only for the runner interface live beside them
// (Extension_Interface.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A text of the game data: absent (offset 0) or a copy of the text.
using ExtensionText = std::optional<std::string>;
// Whether the text is present and equal to name (exact, case-sensitive); a null name never is.
bool ExtensionText_Is(const ExtensionText& text, const char* name);
// The text, or null when absent.
inline const char* ExtensionText_Get(const ExtensionText& text) { return text ? text->c_str() : nullptr; }

// Argument and result types of an extension function.
constexpr int32_t kExtensionTypeString = 1;
constexpr int32_t kExtensionTypeReal = 2;
// A function takes at most this many arguments; a record keeps the first this many types.
constexpr int32_t kExtensionMaxArguments = 16;

struct ExtensionFunction {
    ExtensionText name;          // the name game code calls it by
    ExtensionText externalName;  // the entry looked up in the native library
    int32_t callKind = 0;
    int32_t id = 0;              // function index 500000 + id
    int32_t argumentCount = -1;
    std::array<int32_t, kExtensionMaxArguments> argumentTypes = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    int32_t returnType = kExtensionTypeReal;
};

struct ExtensionFile {
    ExtensionText fileName;  // the library name of a native file
    int32_t kind = 0;        // kept, never read
    ExtensionText initName;
    ExtensionText finalName;
    std::vector<ExtensionFunction> functions;
};

// An option: its value text is base64-encoded.
struct ExtensionOption {
    ExtensionText name;
    ExtensionText value;
    int32_t type = 0;  // 0 bool, 1 real, 2 string
    // The value as text, made on first request and kept for as long as the record, so that a
    // library holding the pointer never holds a freed one.
    std::optional<std::string> text;
};

struct ExtensionPackage {
    // Takes the provisional tag "temp<n>", n the game's next random number modulo 999, until the
    // reader gives the package its own: each package constructed advances the game's generator.
    ExtensionPackage();

    ExtensionText tag;
    ExtensionText name;
    ExtensionText version;
    ExtensionText fourth;  // kept, never read
    std::vector<ExtensionFile> files;
    std::vector<ExtensionOption> options;
};

// The package list in chunk order; a position whose offset was 0 holds no package (null).
using ExtensionPackageList = std::vector<std::unique_ptr<ExtensionPackage>>;

// A package tagged so is never bound natively.
constexpr const char kExtensionUnboundTag[] = "TiloWorks";
