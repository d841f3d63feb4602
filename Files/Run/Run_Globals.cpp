/*
 * Defines the shared pointer that RunDeferredCalls passes along; null until assigned.
 */
#include "Files/Run/Run_Globals.h"

CManagedObject* GlobalObject = nullptr;
