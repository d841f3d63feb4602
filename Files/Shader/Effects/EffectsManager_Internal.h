// What the parts of the layer effects manager share among themselves.
#pragma once

#include <cstdint>

class CManagedObject;

// The instance effect constructors run with as self; null before the manager's start.
CManagedObject* EffectsManager_DummyInstance();
// Flushes the batch, frees the surface's texture and takes it out of the surface table (never the
// application surface).
void EffectsManager_FreeSurface(int32_t surfaceId);
