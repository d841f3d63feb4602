// The engine calls behind the AudioBus and effect structs: buses, their slots and parameters,
// and the registered effects. Main thread only; each takes the engine's bus manager.
#pragma once

#include <cstdint>
#include <span>

#include "Files/Sound/Effects/AudioBusManager.h"

uint32_t Audio_BusCreateEngine(AudioBusManager& buses);
// Nothing for the main bus (id 0) or an id that names no created bus.
void Audio_BusDestroy(AudioBusManager& buses, uint32_t id);
// Moves every emitter in use on this created bus to the main bus.
void Audio_BusClearEmitters(AudioBusManager& buses, uint32_t id);
int32_t Audio_BusGetEmitterCount(AudioBusManager& buses, uint32_t id);
// Writes, in emitter-table order, the index of every emitter in use on this bus, at most
// destination.size() of them; returns how many were written.
int32_t Audio_BusGetEmitters(AudioBusManager& buses, uint32_t id, std::span<int32_t> destination);
// 1 for an absent bus; else 0 with out = bypass (index 0) or the gain stage's gain (index 1).
int32_t Audio_BusGetParam(AudioBusManager& buses, uint32_t id, int32_t index, double* out);
void Audio_BusSetParam(AudioBusManager& buses, uint32_t id, int32_t index, double value);
// 0 when the registered effect was put in the slot, 1 when no effect has that id.
int32_t Audio_BusSetEffect(AudioBusManager& buses, uint32_t busId, int32_t slot, uint32_t effectId);
// The id of the effect that was in the slot, or -1 when there was none; the slot is emptied.
int64_t Audio_BusClearEffect(AudioBusManager& buses, uint32_t busId, int32_t slot);

uint32_t Audio_EffectCreate(AudioBusManager& buses, int32_t kind, std::span<const double> values);
void Audio_EffectDestroy(AudioBusManager& buses, uint32_t id);
// Nothing when the id is not registered.
void Audio_EffectSetParam(AudioBusManager& buses, uint32_t id, int32_t index, double value);
// Nothing unless eqId names a registered EQ; an absent band effect empties the band.
void Audio_EQSetBand(AudioBusManager& buses, uint32_t eqId, int32_t band, uint32_t effectId);
