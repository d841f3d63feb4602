#include "Files/Debug/Debug_Overlay.h"

DebugOverlayState g_DebugOverlay;
