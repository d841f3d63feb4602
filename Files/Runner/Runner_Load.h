// What the game data loader records for the rest of the runner.
#pragma once

#include <cstdint>

// Slot count given to plain structs, the object container and built-in struct prototypes.
extern int32_t GameStructSlotCount;
// Set while a game is loaded; cleared when it ends or restarts.
extern bool GameLoaded;
// The game's code is bytecode of version 15 or later.
extern bool NewBytecode;
