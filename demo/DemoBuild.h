// The demo game: its code (the text of demo.asm) laid out with its objects and rooms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds the game data image; false with the reason when the code does not assemble or names
// an event the demo has no object for.
bool Demo_Build(const std::string& source, std::vector<uint8_t>* image, std::string* error);
