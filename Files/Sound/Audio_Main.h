// The audio engine's objects that game code reaches directly.
#pragma once

class CManagedObject;

// The main audio bus as a struct; null until the audio engine has made it.
extern CManagedObject* Audio_MainBus;
