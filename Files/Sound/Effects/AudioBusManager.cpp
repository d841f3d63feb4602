/*
 * Keeps the buses and the effect registry, and turns the bus inputs into one output block. A block
 * goes through PrepareBuffers, which silences the buffers, then BusInput, which tells where a
 * source's samples are added, then MixBuses, which runs the chains and sums them. Changes to
 * slots, to the bus list and to emitter links take the manager's lock, which the mixer holds for
 * the whole block. Effects are shared between the registry and the slots.
 */
#include "Files/Sound/Effects/AudioBusManager.h"

#include <algorithm>
#include <utility>

#include "Files/Sound/Effects/EffectFactory.h"

MixBus::MixBus(AudioBusManager& owner, uint32_t id)
    : m_owner(owner), m_id(id), m_gain(std::make_unique<GainEffect>()) {}

void MixBus::SetSlot(int32_t slot, std::shared_ptr<AudioEffect> effect) {
    if (slot < 0 || slot >= kSlots) return;
    std::shared_ptr<AudioEffect> old;
    {
        // Keeps the swap out of a running block, where RunChain walks these slots.
        CMutexLock hold(m_owner.Lock());
        old = std::exchange(m_slots[slot], std::move(effect));
    }
    // The old effect may be destroyed here, outside the lock.
}

std::shared_ptr<AudioEffect> MixBus::GetSlot(int32_t slot) const {
    if (slot < 0 || slot >= kSlots) return {};
    return m_slots[slot];
}

void MixBus::RunChain(int32_t channels, int32_t frames) {
    // Each stage works in place on the input buffer, so an effect hears the result of the slots
    // before it, and the gain applies to the whole chain.
    float* block = m_input.Data();
    for (const std::shared_ptr<AudioEffect>& effect : m_slots)
        if (effect) effect->Process(block, channels, frames);
    m_gain->Process(block, channels, frames);
}

size_t AudioBusManager::IdHash::operator()(uint32_t id) const {
    // The id is hashed low byte first, and the unsigned multiplication wraps at 32 bits by design
    // of the hash.
    uint32_t h = 2166136261u;
    for (int i = 0; i < 4; ++i) {
        h ^= (id >> (8 * i)) & 0xFFu;
        h *= 16777619u;
    }
    return h;
}

AudioBusManager::AudioBusManager(AudioBusHost* host) : m_lock("AudioBusManager"), m_host(host), m_registry(8) {
    m_registry.max_load_factor(1.0f);
    m_main = std::make_unique<MixBus>(*this, m_nextBusId++);
}

AudioBusManager::~AudioBusManager() {
    // Created buses are owned through raw pointers and need this delete; the main bus goes with
    // its unique_ptr.
    for (MixBus* bus : m_buses) delete bus;
}

MixBus* AudioBusManager::FindBus(uint32_t id) {
    if (m_main->Id() == id) return m_main.get();
    for (MixBus* bus : m_buses)
        if (bus->Id() == id) return bus;
    return nullptr;
}

uint32_t AudioBusManager::CreateBus() {
    CMutexLock hold(m_lock);
    MixBus* bus = new MixBus(*this, m_nextBusId++);
    m_buses.push_back(bus);
    return bus->Id();
}

void AudioBusManager::DestroyBus(MixBus* bus) {
    CMutexLock hold(m_lock);
    auto it = std::find(m_buses.begin(), m_buses.end(), bus);
    // The main bus is not in this list, so passing it ends here, as does a pointer to a bus
    // already freed, which is compared but not read.
    if (it == m_buses.end()) return;
    for (AudioBusEmitter* emitter : bus->m_emitters) {
        if (std::find(m_main->m_emitters.begin(), m_main->m_emitters.end(), emitter) == m_main->m_emitters.end())
            m_main->m_emitters.push_back(emitter);
        // Must come before the delete below, or the emitter would keep a link to a freed bus.
        emitter->BindBus(m_main.get());
    }
    m_buses.erase(it);
    delete bus;
}

void AudioBusManager::MoveEmitter(AudioBusEmitter* emitter, MixBus* bus) {
    if (!emitter || !bus || emitter->BusLink() == bus) return;
    CMutexLock hold(m_lock);
    if (MixBus* old = emitter->BusLink()) {
        auto it = std::find(old->m_emitters.begin(), old->m_emitters.end(), emitter);
        if (it != old->m_emitters.end()) old->m_emitters.erase(it);
    }
    // Keeps an emitter listed at most once per bus, which the emitter count relies on.
    if (std::find(bus->m_emitters.begin(), bus->m_emitters.end(), emitter) == bus->m_emitters.end())
        bus->m_emitters.push_back(emitter);
    emitter->BindBus(bus);
}

uint32_t AudioBusManager::CreateEffect(int32_t kind, std::span<const double> values) {
    const DeviceFormat format = m_host ? m_host->CurrentDeviceFormat() : DeviceFormat{};
    std::shared_ptr<AudioEffect> effect = Audio_MakeEffect(kind, values, format);
    if (!effect) return kNoEffect;
    // Read before the move on the next line, which leaves effect null.
    const uint32_t id = effect->Id();
    m_registry[id] = std::move(effect);
    return id;
}

std::shared_ptr<AudioEffect> AudioBusManager::FindEffect(uint32_t id) const {
    auto it = m_registry.find(id);
    return it == m_registry.end() ? nullptr : it->second;
}

// Drops the registry's reference only. An effect that still sits in a slot lives on there and
// keeps processing, though its id no longer finds it.
void AudioBusManager::DestroyEffect(uint32_t id) { m_registry.erase(id); }

void AudioBusManager::OnDeviceChange(const DeviceFormat& format) {
    CMutexLock hold(m_lock);
    for (auto& [id, effect] : m_registry) effect->OnDeviceChange(format);
}

float* AudioBusManager::PrepareBuffers(int32_t sourceChannels, int32_t deviceChannels, int32_t frames) {
    m_scratch.Resize(sourceChannels, frames);
    m_main->m_input.Resize(deviceChannels, frames);
    // The bus list is walked here without taking the lock, so the caller must already hold it
    // through LockBuses.
    for (MixBus* bus : m_buses) bus->m_input.Resize(deviceChannels, frames);
    return m_scratch.Channels() > 0 ? m_scratch.Data() : nullptr;
}

namespace {

void AddInto(float* out, const float* in, int64_t count) {
    for (int64_t i = 0; i < count; ++i) out[i] += in[i];
}

}  // namespace

void AudioBusManager::MixBuses(float* output, int32_t channels, int32_t frames) {
    if (channels <= 0 || frames <= 0) return;
    const int64_t count = static_cast<int64_t>(channels) * frames;
    // A bus whose buffer is not of the block's shape (its storage could not be had) adds nothing.
    const bool mainFits = m_main->m_input.HasShape(channels, frames);
    for (MixBus* bus : m_buses) {
        if (!bus->m_input.HasShape(channels, frames)) continue;
        // Bypass skips the slots and the gain stage but not the sum: the bus's input still reaches
        // the main bus, unchanged.
        if (!bus->Bypassed() && !bus->m_emitters.empty()) bus->RunChain(channels, frames);
        if (mainFits) AddInto(m_main->m_input.Data(), bus->m_input.Data(), count);
    }
    if (!mainFits) return;
    // Runs after the loop because the main chain has to work on the sum of all the created buses
    // plus the main bus's own sources.
    if (!m_main->Bypassed()) m_main->RunChain(channels, frames);
    AddInto(output, m_main->m_input.Data(), count);
}

float* AudioBusManager::BusInput(MixBus* bus) {
    MixBus* target = m_main.get();
    // The pointer is only compared with the list, never read, so a source may still pass a bus
    // that has been freed.
    if (bus != m_main.get() && std::find(m_buses.begin(), m_buses.end(), bus) != m_buses.end()) target = bus;
    return target->m_input.Channels() > 0 ? target->m_input.Data() : nullptr;
}

const float* AudioBusManager::MixBuses(int32_t deviceChannels, int32_t frames) {
    m_output.Resize(deviceChannels, frames);
    // Resize raises a count of 0 to 1, so a request for 0 channels or 0 frames fails this test and
    // gives null, as a failed allocation does.
    if (!m_output.HasShape(deviceChannels, frames)) return nullptr;
    MixBuses(m_output.Data(), deviceChannels, frames);
    return m_output.Data();
}
