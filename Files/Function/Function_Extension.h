// Native calls from game code and the queries of the game's extension packages.
#pragma once

#include "Files/Function/Function_Common.h"

// external_define, external_call, external_free and the extension_* queries.
void Function_Extension_Register();
