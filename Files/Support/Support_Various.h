// CSV files read into ds_grids, and small integer and text helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads a comma-separated file (save area first, then the game's folder) into a new ds_grid of
// strings; the grid's index, or -1 when there is no file or no row.
int32_t CSV_Load(const char* name);
// The rows of a CSV text, each a list of cells with quoting undone. Rows end at CR, LF or CR LF
// outside double quotes; blank rows give none; a zero byte ends the text.
std::vector<std::vector<std::string>> CSV_Parse(const char* text, size_t length);

// The smallest power of two not below x (0 for 0).
uint32_t Util_NextPowerOfTwo(uint32_t x);
// The index of the highest set bit (0 for 0 and 1).
uint32_t Util_FloorLog2(uint32_t x);
// The decimal digits of x read as unsigned.
std::string Util_IntToString(int32_t x);
