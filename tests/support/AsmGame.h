// Games whose code is written in assembly text, one game with one instance: the text holds
// sections, each one code entry of a block of its own,
//   == qel_Script_name args=N [constructor]
// (or one block of several functions, a script for each of its ".entry NAME args=N" lines)
// and the instance's Create event calls "qel_Script_main" with the size, shows
// "> result <value>" and ends the game. Every name is linked by the loader through VARI, FUNC and
// the code-locals table, as in a game file. The benchmark programs (bench/games) and the tests
// that play them are made this way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mbtest {

// The game image; a section that does not assemble, or code outside a section, ends the process
// with a message naming the program and the line (these texts are the build's own files).
// OPTION_FLAGS, when not 0, goes into an OPTN chunk (copy-on-write arrays, say).
std::vector<uint8_t> BuildAsmGame(const std::string& program, const std::string& text, int64_t size,
                                  uint64_t optionFlags = 0);
// The same program for the frame profiler: the game is built for debugging (only such games are
// measured) and the program runs in the instance's first Step event, inside a measured frame.
std::vector<uint8_t> BuildAsmGameMeasured(const std::string& program, const std::string& text, int64_t size);
// The text of <directory>/<program>.asm; a missing file ends the process likewise.
std::string ReadAsmProgram(const std::string& directory, const std::string& program);

}  // namespace mbtest
