// How the bus and effect structs reach the engine: its buses while it runs, and the engine work
// a dying struct leaves. Structs are collected on the main thread or on the collector's freeing
// thread; the engine's bus calls belong to the main thread, so work from the freeing thread
// waits for the main thread's next frame.
#pragma once

#include <cstdint>

class AudioBusManager;

// The running engine's buses; null while audio is off or the engine is down.
AudioBusManager* AudioStructs_Buses();

// Bus handles count from 0 again in every engine: a bus struct belongs to the engine that ran
// when it was made, named by this number, which goes up whenever an engine stops.
uint32_t AudioStructs_Generation();
// The engine's buses when the generation is still the current one, else null.
AudioBusManager* AudioStructs_BusesOf(uint32_t generation);

// Destroys an engine effect / a created engine bus, now or on the main thread's next frame.
// Effect ids are never reused, so an effect of an engine that has gone is simply not found.
void AudioStructs_DestroyEffect(uint32_t id);
void AudioStructs_DestroyBus(int32_t handle, uint32_t generation);

// The engine is stopping: its buses are forgotten, and work waiting for it is dropped.
void AudioStructs_EngineStopped();

// Main thread, once a frame: the work that waits.
void AudioStructs_Frame();
