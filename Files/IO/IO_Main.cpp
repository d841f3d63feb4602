#include "Files/IO/IO_Main.h"

// The input state arrays do not exist yet: nothing to clear.
void IO_Clear() {}
