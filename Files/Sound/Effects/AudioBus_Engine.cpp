/*
 * Lets callers work on buses and effects by id instead of by pointer. Each call that takes an id
 * looks the object up in the bus manager first, and an id that finds nothing leads to no action or
 * to a value that says so. Bus changes go through the manager or the bus itself, which take the
 * lock where they need it, so nothing is locked here.
 */
#include "Files/Sound/Effects/AudioBus_Engine.h"

#include "Files/Sound/Effects/EQEffect.h"

namespace {

// Treats the main bus like an unknown id, so that the calls built on it can neither destroy the
// main bus nor move its emitters onto itself.
MixBus* CreatedBus(AudioBusManager& buses, uint32_t id) {
    MixBus* bus = buses.FindBus(id);
    return bus == &buses.Main() ? nullptr : bus;
}

}  // namespace

uint32_t Audio_BusCreateEngine(AudioBusManager& buses) { return buses.CreateBus(); }

void Audio_BusDestroy(AudioBusManager& buses, uint32_t id) {
    if (MixBus* bus = CreatedBus(buses, id)) buses.DestroyBus(bus);
}

void Audio_BusClearEmitters(AudioBusManager& buses, uint32_t id) {
    MixBus* bus = CreatedBus(buses, id);
    AudioBusHost* host = buses.Host();
    if (!bus || !host) return;
    // Walks the host's emitter table and not the bus's own list, because each move erases an entry
    // from that list.
    for (int32_t i = 0, n = host->EmitterTableSize(); i < n; ++i) {
        AudioBusEmitter* emitter = host->EmitterInUse(i);
        if (emitter && emitter->BusLink() == bus) buses.MoveEmitterToMain(emitter);
    }
}

int32_t Audio_BusGetEmitterCount(AudioBusManager& buses, uint32_t id) {
    MixBus* bus = buses.FindBus(id);
    return bus ? static_cast<int32_t>(bus->Emitters().size()) : 0;
}

int32_t Audio_BusGetEmitters(AudioBusManager& buses, uint32_t id, std::span<int32_t> destination) {
    MixBus* bus = buses.FindBus(id);
    AudioBusHost* host = buses.Host();
    if (!bus || !host) return 0;
    int32_t written = 0;
    // Ends at the end of the table or when the destination is full; an empty destination gives 0.
    for (int32_t i = 0, n = host->EmitterTableSize(); i < n && written < static_cast<int32_t>(destination.size()); ++i) {
        AudioBusEmitter* emitter = host->EmitterInUse(i);
        if (emitter && emitter->BusLink() == bus) destination[written++] = i;
    }
    return written;
}

int32_t Audio_BusGetParam(AudioBusManager& buses, uint32_t id, int32_t index, double* out) {
    MixBus* bus = buses.FindBus(id);
    if (!bus) return 1;
    // An index other than 0 or 1 still returns 0 and leaves out as it was, so the caller should
    // set it beforehand.
    if (index == 0) *out = bus->Bypassed() ? 1.0 : 0.0;
    if (index == 1) *out = bus->GainStage().Gain();
    return 0;
}

void Audio_BusSetParam(AudioBusManager& buses, uint32_t id, int32_t index, double value) {
    MixBus* bus = buses.FindBus(id);
    if (!bus) return;
    if (index == 0) bus->SetBypass(value != 0.0);  // NaN too
    // Index 1 is the gain both in the bus's numbering and in the gain effect's own parameter
    // table.
    if (index == 1) bus->GainStage().SetParam(1, value);
}

int32_t Audio_BusSetEffect(AudioBusManager& buses, uint32_t busId, int32_t slot, uint32_t effectId) {
    std::shared_ptr<AudioEffect> effect = buses.FindEffect(effectId);
    if (!effect) return 1;
    if (MixBus* bus = buses.FindBus(busId)) bus->SetSlot(slot, std::move(effect));
    return 0;
}

// The return type is wider than an effect id, so -1 cannot be mistaken for an id, even the
// highest.
int64_t Audio_BusClearEffect(AudioBusManager& buses, uint32_t busId, int32_t slot) {
    MixBus* bus = buses.FindBus(busId);
    if (!bus) return -1;
    // This reference keeps the effect alive after the slot is emptied, so its id can still be read
    // even when the registry has already let go of it.
    std::shared_ptr<AudioEffect> old = bus->GetSlot(slot);
    if (!old) return -1;
    bus->SetSlot(slot, nullptr);
    return old->Id();
}

uint32_t Audio_EffectCreate(AudioBusManager& buses, int32_t kind, std::span<const double> values) {
    return buses.CreateEffect(kind, values);
}

void Audio_EffectDestroy(AudioBusManager& buses, uint32_t id) { buses.DestroyEffect(id); }

void Audio_EffectSetParam(AudioBusManager& buses, uint32_t id, int32_t index, double value) {
    if (std::shared_ptr<AudioEffect> effect = buses.FindEffect(id)) effect->SetParam(index, value);
}

void Audio_EQSetBand(AudioBusManager& buses, uint32_t eqId, int32_t band, uint32_t effectId) {
    std::shared_ptr<AudioEffect> eq = buses.FindEffect(eqId);
    // The kind has to be checked before the cast below, since static_cast does no check at run
    // time.
    if (!eq || eq->Kind() != AudioEffectKind_EQ) return;
    static_cast<EQEffect&>(*eq).SetBand(band, buses.FindEffect(effectId));
}
