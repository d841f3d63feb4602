// The particle and effect built-ins: types, systems, emitters, particles, the information structs
// and the effects.
#pragma once

#include <cstdint>

#include "Files/Function/Function_Common.h"

// Enters the 78 particle and effect entries into the built-in table, in their fixed order.
void Particle_Register();

// --- Argument checks shared by the family (positions count from 0 here, from 1 in messages) ---

// A reference of the tag, or a plain number, that must name a live record: otherwise the invalid
// reference error with the table's length. The index comes back either way.
int32_t ParticleArg_Table(int32_t argc, RValue* args, int32_t index, int32_t tag, int32_t tableSize,
                          bool (*exists)(int32_t));
// A type, a system, and an emitter of the system given in argument 0.
int32_t ParticleArg_Type(int32_t argc, RValue* args, int32_t index);
int32_t ParticleArg_System(int32_t argc, RValue* args, int32_t index);
int32_t ParticleArg_Emitter(int32_t argc, RValue* args, int32_t index, int32_t system);
// A particle system asset; refused without a maximum in the message.
int32_t ParticleArg_Asset(int32_t argc, RValue* args, int32_t index);
// The index an "exists" test reads: undefined and structs are -1, references count only with the
// tag, anything else is read as an integer.
int32_t ParticleArg_Lenient(int32_t argc, RValue* args, int32_t index, int32_t tag);
// A layer by name (without case) or id in the target room; -1 after the report when missing.
int32_t ParticleArg_Layer(int32_t argc, RValue* args, int32_t index);

// The implementations, by family file.
FUNCTION_BUILTIN(F_PartTypeCreate);
FUNCTION_BUILTIN(F_PartTypeDestroy);
FUNCTION_BUILTIN(F_PartTypeExists);
FUNCTION_BUILTIN(F_PartTypeClear);
FUNCTION_BUILTIN(F_PartTypeShape);
FUNCTION_BUILTIN(F_PartTypeSprite);
FUNCTION_BUILTIN(F_PartTypeSubimage);
FUNCTION_BUILTIN(F_PartTypeSize);
FUNCTION_BUILTIN(F_PartTypeSizeX);
FUNCTION_BUILTIN(F_PartTypeSizeY);
FUNCTION_BUILTIN(F_PartTypeScale);
FUNCTION_BUILTIN(F_PartTypeLife);
FUNCTION_BUILTIN(F_PartTypeStep);
FUNCTION_BUILTIN(F_PartTypeDeath);
FUNCTION_BUILTIN(F_PartTypeSpeed);
FUNCTION_BUILTIN(F_PartTypeDirection);
FUNCTION_BUILTIN(F_PartTypeOrientation);
FUNCTION_BUILTIN(F_PartTypeGravity);
FUNCTION_BUILTIN(F_PartTypeColourMix);
FUNCTION_BUILTIN(F_PartTypeColourRGB);
FUNCTION_BUILTIN(F_PartTypeColourHSV);
FUNCTION_BUILTIN(F_PartTypeColour1);
FUNCTION_BUILTIN(F_PartTypeColour2);
FUNCTION_BUILTIN(F_PartTypeColour3);
FUNCTION_BUILTIN(F_PartTypeAlpha1);
FUNCTION_BUILTIN(F_PartTypeAlpha2);
FUNCTION_BUILTIN(F_PartTypeAlpha3);
FUNCTION_BUILTIN(F_PartTypeBlend);

FUNCTION_BUILTIN(F_ParticleGetInfo);
FUNCTION_BUILTIN(F_ParticleExists);
FUNCTION_BUILTIN(F_PartSystemCreate);
FUNCTION_BUILTIN(F_PartSystemDestroy);
FUNCTION_BUILTIN(F_PartSystemExists);
FUNCTION_BUILTIN(F_PartSystemClear);
FUNCTION_BUILTIN(F_PartSystemDrawOrder);
FUNCTION_BUILTIN(F_PartSystemDepth);
FUNCTION_BUILTIN(F_PartSystemColour);
FUNCTION_BUILTIN(F_PartSystemPosition);
FUNCTION_BUILTIN(F_PartSystemAngle);
FUNCTION_BUILTIN(F_PartSystemAutomaticUpdate);
FUNCTION_BUILTIN(F_PartSystemAutomaticDraw);
FUNCTION_BUILTIN(F_PartSystemUpdate);
FUNCTION_BUILTIN(F_PartSystemDrawit);
FUNCTION_BUILTIN(F_PartSystemCreateLayer);
FUNCTION_BUILTIN(F_PartSystemGetLayer);
FUNCTION_BUILTIN(F_PartSystemLayer);
FUNCTION_BUILTIN(F_PartSystemGlobalSpace);
FUNCTION_BUILTIN(F_PartSystemGetInfo);
FUNCTION_BUILTIN(F_PartParticlesCreate);
FUNCTION_BUILTIN(F_PartParticlesCreateColour);
FUNCTION_BUILTIN(F_PartParticlesBurst);
FUNCTION_BUILTIN(F_PartParticlesClear);
FUNCTION_BUILTIN(F_PartParticlesCount);
FUNCTION_BUILTIN(F_PartEmitterCreate);
FUNCTION_BUILTIN(F_PartEmitterDestroy);
FUNCTION_BUILTIN(F_PartEmitterDestroyAll);
FUNCTION_BUILTIN(F_PartEmitterEnable);
FUNCTION_BUILTIN(F_PartEmitterExists);
FUNCTION_BUILTIN(F_PartEmitterClear);
FUNCTION_BUILTIN(F_PartEmitterRegion);
FUNCTION_BUILTIN(F_PartEmitterBurst);
FUNCTION_BUILTIN(F_PartEmitterStream);
FUNCTION_BUILTIN(F_PartEmitterDelay);
FUNCTION_BUILTIN(F_PartEmitterInterval);
FUNCTION_BUILTIN(F_PartEmitterRelative);

FUNCTION_BUILTIN(F_EffectCreateBelow);
FUNCTION_BUILTIN(F_EffectCreateAbove);
FUNCTION_BUILTIN(F_EffectCreateLayer);
FUNCTION_BUILTIN(F_EffectCreateDepth);
FUNCTION_BUILTIN(F_EffectClear);
