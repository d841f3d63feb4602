/*
 * Defines the shared pointer to the main audio bus, null at start.
 */
#include "Files/Sound/Audio_Main.h"

CManagedObject* Audio_MainBus = nullptr;
