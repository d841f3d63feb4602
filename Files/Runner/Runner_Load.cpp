#include "Files/Runner/Runner_Load.h"

int32_t GameStructSlotCount = 0;
bool GameLoaded = false;
bool NewBytecode = true;
