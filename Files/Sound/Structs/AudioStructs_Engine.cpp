/*
 * Gives structs access to the running engine and carries their clean-up to the main thread.
 * Destroy calls act at once on the main thread; from other threads they wait in a locked queue
 * that AudioStructs_Frame empties. A generation number ties each bus handle to its engine, so a
 * late request cannot hit a newer engine's bus.
 */
#include "Files/Sound/Structs/AudioStructs_Engine.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "Files/Sound/Effects/AudioBus_Engine.h"
#include "Files/Sound/Engine/Audio_Engine.h"
#include "Platform/Thread.h"

namespace {

struct Waiting {
    std::mutex lock;
    std::vector<uint32_t> effects;
    std::vector<std::pair<int32_t, uint32_t>> buses;  // handle, generation
};

std::atomic<uint32_t> g_generation{1};

Waiting& Queue() {
    static Waiting* waiting = new Waiting;  // outlives every struct, whenever they die
    return *waiting;
}

}  // namespace

AudioBusManager* AudioStructs_Buses() {
    AudioEngine* engine = Audio_Engine();
    return engine ? engine->Buses() : nullptr;
}

void AudioStructs_DestroyEffect(uint32_t id) {
    if (!Thread_IsMain()) {
        std::lock_guard<std::mutex> hold(Queue().lock);
        Queue().effects.push_back(id);
        return;
    }
    if (AudioBusManager* buses = AudioStructs_Buses()) Audio_EffectDestroy(*buses, id);
}

uint32_t AudioStructs_Generation() { return g_generation.load(std::memory_order_acquire); }

AudioBusManager* AudioStructs_BusesOf(uint32_t generation) {
    return generation == AudioStructs_Generation() ? AudioStructs_Buses() : nullptr;
}

void AudioStructs_DestroyBus(int32_t handle, uint32_t generation) {
    if (!Thread_IsMain()) {
        std::lock_guard<std::mutex> hold(Queue().lock);
        Queue().buses.emplace_back(handle, generation);
        return;
    }
    if (AudioBusManager* buses = AudioStructs_BusesOf(generation)) Audio_BusDestroy(*buses, static_cast<uint32_t>(handle));
}

// The generation goes up before the queue is cleared: a bus request that slips in afterwards
// carries the old number, and AudioStructs_Frame skips it.
void AudioStructs_EngineStopped() {
    g_generation.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard<std::mutex> hold(Queue().lock);
    Queue().effects.clear();
    Queue().buses.clear();
}

void AudioStructs_Frame() {
    std::vector<uint32_t> effects;
    std::vector<std::pair<int32_t, uint32_t>> handles;
    {
        // Swapping the lists out keeps the lock short, and the engine calls below run without it.
        std::lock_guard<std::mutex> hold(Queue().lock);
        effects.swap(Queue().effects);
        handles.swap(Queue().buses);
    }
    AudioBusManager* buses = AudioStructs_Buses();
    // Work already taken from the queue is dropped here, not put back.
    if (!buses) return;
    for (uint32_t id : effects) Audio_EffectDestroy(*buses, id);
    // A handle 0 queued in generation 1 is skipped once the generation is 2, where 0 may name
    // another bus.
    for (const auto& [handle, generation] : handles)
        if (generation == AudioStructs_Generation()) Audio_BusDestroy(*buses, static_cast<uint32_t>(handle));
}
