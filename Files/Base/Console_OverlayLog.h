// The debug overlay's receiver of every logged line, beside the one that tools and tests set
// with Console_SetLogCallback (Console.h): the overlay never displaces that one.
#pragma once

#include "Files/Base/Console.h"

// Null removes it.
void Console_SetOverlayLogCallback(LogCallback callback);
