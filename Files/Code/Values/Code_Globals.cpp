/*
 * Holds the single definition of the global-struct pointer, null before any static constructor
 * runs.
 */
#include "Files/Code/Values/Code_Globals.h"

CManagedObject* GlobalObject = nullptr;
