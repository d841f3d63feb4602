// The audio built-ins: playing sounds, the controls and queries over sounds and voices, the
// emitters and the listener, and the audio debug views.
#pragma once

#include <cstdint>

#include "Files/Code/Values/RValue.h"

// The tag of a sound reference; its index is the sound id.
constexpr int32_t REFTYPE_SOUND = 0x1000002;

void Function_Sound_Register();
// The play, emitter and listener built-ins (called by Function_Sound_Register).
void Function_SoundPlay_Register();

// A sound argument as a sound id: a sound reference's index, a number read as an int32.
int32_t Sound_ArgId(int32_t argc, RValue* args, int32_t index);
// The sound argument of the play built-ins: its id, after the playable test. A sound that cannot
// play (or any sound while audio is disabled) is reported as an invalid reference.
int32_t Sound_ArgPlayable(int32_t argc, RValue* args, int32_t index);
