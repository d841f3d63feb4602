// Text built from a format: numbered placeholders filled with value texts.
#pragma once

#include <string>
#include <vector>

// Replaces each "{i}" of the format with values[i] for the indices that have a value; other
// braces stay as written, and an inserted value is never scanned again. A null format gives "".
std::string String_FormatPlaceholders(const char* format, const std::vector<const char*>& values);
