// The sound tables' buffers made in the engine's own playback library.
#pragma once

#include "Files/Sound/Assets/Audio_BufferEngine.h"

AudioBufferEngine& Audio_XqalBufferEngine();
