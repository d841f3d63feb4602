// Games with extension packages: a writer of the EXTN chunk, and the test libraries
// (tests/Files/Extension/libs) that go beside a game as its native extensions.
//
//   mbtest::ExtPackageSpec p{.name = "Core"};
//   p.files.push_back({.fileName = "libxqcore.so", .functions = {{"add", "r_dd", 1, {2, 2}}}});
//   game.extraChunks = [&](mbtest::GameDataWriter& w) { AddExtensionChunk(w, {p}); };
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/GameRun.h"

namespace mbtest {

class GameDataWriter;
class ScriptGame;

struct ExtFunctionSpec {
    std::string name;          // as game code calls it
    std::string external;      // the library's entry
    int32_t id = 0;
    std::vector<int32_t> args = {};  // argument types: 1 string, 2 real
    int32_t returnType = 2;
    int32_t callKind = 11;
    int32_t argumentCount = -1;  // -1: the number of args
};

struct ExtFileSpec {
    std::string fileName;
    std::vector<ExtFunctionSpec> functions = {};
    std::string init = {};   // empty: absent
    std::string final = {};  // empty: absent
    int32_t kind = 1;
};

struct ExtOptionSpec {
    std::string name;
    std::string value;  // plain text, base64-encoded by the writer
    int32_t type = 2;
};

struct ExtPackageSpec {
    bool present = true;  // false: a zero offset in the package list
    std::string name = "Pack";
    std::string version = "1.0.0";
    std::string tag = "tag";
    std::vector<ExtFileSpec> files = {};
    std::vector<ExtOptionSpec> options = {};
};

void AddExtensionChunk(GameDataWriter& writer, const std::vector<ExtPackageSpec>& packages);

std::string Base64(const std::string& text);

// A package "Core" of one file (libxqcore.so unless named otherwise) with the functions.
ExtPackageSpec CorePackage(std::vector<ExtFunctionSpec> functions, const std::string& fileName = "libxqcore.so");
// Runs the game with the packages, libxqcore.so beside it (one frame without a window unless the
// options say otherwise).
GameRunResult RunWithCore(ScriptGame& game, const std::vector<ExtPackageSpec>& packages,
                          GameRunOptions options = GameRunOptions().Frames(1).NoWindow());

// The bytes of a test library ("libxqcore.so", "libxqinitc.so", "libxqinitb.so").
std::string TestLibrary(const std::string& fileName);
// Where the test libraries were built.
std::string TestLibraryPath(const std::string& fileName);

}  // namespace mbtest
