/*
 * Exposes the engine's effect buses to game code as structs. Member reads of bypass and gain ask
 * the engine, while writes go through AudioBus, which keeps the value itself and passes it on if
 * Buses() still gives an engine. The generation taken at construction ties a struct to the engine
 * it was made under, so one that outlives it no longer reaches any bus. The registry finds structs
 * by handle without keeping them alive; the main bus is held apart in Audio_MainBus. Effect slots
 * are raw pointers that Mark reports to the collector.
 */
#include "Files/Sound/Structs/AudioBusStruct.h"

#include <cfloat>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "Files/Code/Values/Code_Array.h"
#include "Files/Code/Values/Code_Convert.h"
#include "Files/Code/Values/Code_Error.h"
#include "Files/Code/Values/Code_GC.h"
#include "Files/Code/Values/Code_Property.h"
#include "Files/Code/Values/Code_WeakRef.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Effects/AudioBus_Engine.h"
#include "Files/Sound/Structs/AudioEffectStruct.h"
#include "Files/Sound/Structs/AudioStructs_Engine.h"

namespace {

// A row's position is the parameter index used by SetParam, m_params and the engine calls, so the
// rows must not change places.
constexpr EffectParamDesc AudioBusParamDescriptors[] = {{"bypass", 0, 1, 0, 1}, {"gain", 0, DBL_MAX, 1, 0}};

// ---- The registry ----

// FNV-1a over the handle's four bytes, low byte first.
struct HandleHash {
    size_t operator()(int32_t handle) const {
        uint32_t h = 2166136261u;
        // Unsigned, so that the shifts below bring in no sign bits for a negative handle. The
        // multiplication wraps modulo 2^32, as the hash intends.
        const auto v = static_cast<uint32_t>(handle);
        for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 16777619u;
        return h;
    }
};

struct AudioBusRegistry {
    std::mutex lock;
    std::unordered_map<int32_t, AudioBus*, HandleHash> buses{8};
};

AudioBusRegistry& TheRegistry() {
    static AudioBusRegistry* registry = new AudioBusRegistry;  // outlives every struct, whenever they die
    return *registry;
}

AudioBus* MainBus() { return static_cast<AudioBus*>(Audio_MainBus); }

// ---- Members ----

CManagedObject* g_prototype = nullptr;

// Null for any other kind of object. The member functions then return at once, and a getter leaves
// its result untouched.
AudioBus* Self(CManagedObject* self) {
    return self && self->kind == OBJECT_KIND_AUDIO_BUS ? static_cast<AudioBus*>(self) : nullptr;
}

// The index is at position 0 for a getter and 1 for a setter, whose position 0 holds the value.
// With no index given, ARRAY_INDEX_NONE stands for the effects array as a whole.
int32_t IndexArgument(int argc, RValue** args, int position) {
    if (!args || argc < 1 || !args[position]) return ARRAY_INDEX_NONE;
    return static_cast<int32_t>(args[position]->v64);
}

// A missing value counts as undefined, which SetEffects takes as a request to empty the slot. The
// static is built once and shared, so it must stay read-only.
const RValue* SetterValue(int argc, RValue** args) {
    static const RValue kUndefined = [] {
        RValue v;
        RValue_SetUndefined(&v);
        return v;
    }();
    return argc >= 1 && args && args[0] ? args[0] : &kUndefined;
}

// The engine's value of a parameter: false when audio is off or the bus is unknown to it.
bool EngineParam(const AudioBus& bus, int32_t index, double* out) {
    AudioBusManager* buses = bus.Buses();
    // A return of 0 is success; on false the caller must not rely on what is in out.
    return buses && Audio_BusGetParam(*buses, static_cast<uint32_t>(bus.Handle()), index, out) == 0;
}

void GetBypass(CManagedObject* self, CManagedObject*, RValue& result, int, RValue**) {
    AudioBus* bus = Self(self);
    if (!bus) return;
    double v = 0.0;
    const bool on = EngineParam(*bus, 0, &v) && v != 0.0;
    RValue_Free(&result);
    result.val = on ? 1.0 : 0.0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
}

void SetBypass(CManagedObject* self, CManagedObject*, RValue&, int argc, RValue** args) {
    if (AudioBus* bus = Self(self)) bus->SetParam(0, RValue_ToBool(SetterValue(argc, args)) ? 1.0 : 0.0);
}

void GetGain(CManagedObject* self, CManagedObject*, RValue& result, int, RValue**) {
    AudioBus* bus = Self(self);
    if (!bus) return;
    double v = 0.0;
    // With audio off the gain reads 0, not the value kept in the struct. The reset also discards
    // anything a failed call may have stored in v.
    if (!EngineParam(*bus, 1, &v)) v = 0.0;
    RValue_Free(&result);
    RValue_SetReal(&result, v);
}

void SetGain(CManagedObject* self, CManagedObject*, RValue&, int argc, RValue** args) {
    AudioBus* bus = Self(self);
    if (!bus) return;
    const RValue* v = SetterValue(argc, args);
    bus->SetParam(1, (v->kind & RVALUE_KIND_MASK) == VALUE_REAL ? v->val : RValue_ToReal(v));
}

void SetSlotValue(RValue& cell, AudioEffectStruct* effect, RefArray* array) {
    if (!effect) return RValue_SetUndefined(&cell);
    cell.obj = effect;
    cell.flags = 0;
    cell.kind = VALUE_OBJECT;
    // Tells the collector that the array now refers to the effect, which a plain pointer store
    // would not do.
    GC_WriteBarrier(array->proxy, effect);
}

void GetEffects(CManagedObject* self, CManagedObject*, RValue& result, int argc, RValue** args) {
    AudioBus* bus = Self(self);
    if (!bus) return;
    const int32_t index = IndexArgument(argc, args, 0);
    if (index == ARRAY_INDEX_NONE) {
        // A copy: writing its elements changes no slot.
        RValue_Free(&result);
        RefArray* array = RefArray_Create();
        array->owner = g_CurrentArrayOwner;
        result.arr = array;
        result.flags = 0;
        result.kind = VALUE_ARRAY;
        // Takes the last index wanted, not a count: 7 for eight slots. The result already holds
        // the array, so if growing fails the game still receives it, just without the slots filled
        // in.
        if (!RefArray_Grow(array, AudioBus::kSlots - 1)) return;
        for (int32_t i = 0; i < AudioBus::kSlots; ++i) SetSlotValue(array->items[i], bus->GetEffect(i), array);
        return;
    }
    if (index >= AudioBus::kSlots)
        return ReportRuntimeError("Invalid index %d for array of size %d.", index, AudioBus::kSlots);
    RValue_Free(&result);
    AudioEffectStruct* effect = bus->GetEffect(index);
    if (!effect) return RValue_SetUndefined(&result);
    result.obj = effect;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

void SetEffects(CManagedObject* self, CManagedObject*, RValue&, int argc, RValue** args) {
    AudioBus* bus = Self(self);
    if (!bus) return;
    const int32_t index = IndexArgument(argc, args, 1);
    if (index == ARRAY_INDEX_NONE)
        return ReportRuntimeError("Cannot overwrite Struct.AudioBus.effects - access elements by index.");
    if (index >= AudioBus::kSlots)
        return ReportRuntimeError("Invalid index %d for array of size %d.", index, AudioBus::kSlots);
    const RValue* v = SetterValue(argc, args);
    const uint32_t kind = v->kind & RVALUE_KIND_MASK;
    if (kind == VALUE_OBJECT && v->obj && v->obj->kind == OBJECT_KIND_AUDIO_EFFECT)
        return bus->SetEffect(index, static_cast<AudioEffectStruct*>(v->obj));
    if (kind == VALUE_UNDEFINED) return bus->SetEffect(index, nullptr);
    ReportRuntimeError("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
}

const BuiltinStructMember kMembers[] = {
    {"bypass", GetBypass, SetBypass},
    {"gain", GetGain, SetGain},
    {"effects", GetEffects, SetEffects},
};

}  // namespace

// The 2 must follow the number of rows in the table.
EffectParamTable AudioBus_ParamDescriptors() { return {AudioBusParamDescriptors, 2}; }

// ---- The struct ----

AudioBus::AudioBus(int32_t handle)
    : CManagedObject(0, VALUE_UNSET), m_handle(handle), m_generation(AudioStructs_Generation()) {
    // The defaults are only kept here; the constructor sends nothing to the engine bus.
    m_params[0] = AudioBusParamDescriptors[0].def;
    m_params[1] = AudioBusParamDescriptors[1].def;
    ManagedObject_Register(this, OBJECT_KIND_AUDIO_BUS);
    InitBuiltinStruct(this, &g_prototype, "AudioBus", "AudioBusPrototype", kMembers,
                      static_cast<int>(sizeof kMembers / sizeof kMembers[0]));
}

AudioBus::~AudioBus() {
    // The slots' engine effects are their structs' to destroy: those may be gone already.
    if (this == MainBus()) {
        Audio_MainBus = nullptr;
        return;
    }
    {
        std::lock_guard<std::mutex> hold(TheRegistry().lock);
        const auto it = TheRegistry().buses.find(m_handle);
        // Erases the entry only if it is still this struct. After an engine restart the same
        // handle may name a newer bus, whose entry must survive the late collection of the old
        // struct.
        if (it != TheRegistry().buses.end() && it->second == this) TheRegistry().buses.erase(it);
    }
    // A main bus collected after AudioBus_EngineStopped is no longer equal to MainBus() and gets
    // this far, and handle 0 keeps it from asking for a destroy. The generation tells which engine
    // the handle belongs to.
    if (m_handle != 0) AudioStructs_DestroyBus(m_handle, m_generation);
}

bool AudioBus::Mark(uint32_t* liveBits, int liveBitCount) {
    if (!CManagedObject::Mark(liveBits, liveBitCount)) return false;
    // The slots are plain pointers the collector cannot see by itself, so an effect held only by a
    // bus would be collected if it were not queued here.
    for (AudioEffectStruct* effect : m_slots)
        if (effect) GC_QueueForMark(effect, false);
    return true;
}

void AudioBus::Free(bool keepMap) {
    CManagedObject::Free(keepMap);
    delete this;
}

void AudioBus::FreeDeferred(bool keepMap, DecRefList* list) {
    CManagedObject::FreeDeferred(keepMap, list);
    delete this;
}

void AudioBus::SetParam(int32_t index, double value) {
    if (index != 0 && index != 1) return;
    const EffectParamDesc& desc = AudioBusParamDescriptors[index];
    // For bypass, 5 is clamped to 1, while 0.7 passes the clamp and is floored to 0. A gain of -2
    // becomes 0.
    double v = AudioEffect_Clamp(value, desc);
    if (desc.integer) v = std::floor(v);
    // Kept even when there is no engine to send it to, so Param() answers with the last value set.
    m_params[index] = v;
    if (AudioBusManager* buses = Buses()) Audio_BusSetParam(*buses, static_cast<uint32_t>(m_handle), index, v);
}

void AudioBus::SetEffect(int32_t slot, AudioEffectStruct* effect) {
    if (slot < 0 || slot >= kSlots) return;
    AudioBusManager* buses = Buses();
    const uint32_t handle = static_cast<uint32_t>(m_handle);
    if (buses) {
        const int64_t old = Audio_BusClearEffect(*buses, handle, slot);
        // Must run before the slot is overwritten, since the old struct has to drop the id of the
        // engine effect that this slot used. An answer of -1 means the engine slot was empty.
        if (old != -1 && m_slots[slot]) m_slots[slot]->RemoveEngineId(static_cast<uint32_t>(old));
    }
    m_slots[slot] = effect;
    if (!effect) return;
    GC_WriteBarrier(this, effect);
    // One engine effect is made per placement, so a struct put in two slots has two of them, each
    // with its own id. A negative id means none was made, and the engine slot stays empty.
    const int64_t id = effect->CreateEngineEffect();
    if (buses && id >= 0) Audio_BusSetEffect(*buses, handle, slot, static_cast<uint32_t>(id));
}

// ---- Making and finding ----

AudioBus* AudioBus_CreateMain() {
    auto* bus = new AudioBus(0);
    Audio_MainBus = bus;
    if (g_ObjectContainer) {
        // The container's reference is what keeps the main bus from being collected; Audio_MainBus
        // is a bare pointer. The barrier reports the new reference to the collector.
        ObjectContainer_Add(bus);
        GC_WriteBarrier(g_ObjectContainer, bus);
    }
    return bus;
}

AudioBus* AudioBus_GetMain() { return MainBus(); }

AudioBus* AudioBus_Create() {
    AudioBusManager* buses = AudioStructs_Buses();
    if (!buses) return nullptr;
    const auto handle = static_cast<int32_t>(Audio_BusCreateEngine(*buses));
    auto* bus = new AudioBus(handle);
    std::lock_guard<std::mutex> hold(TheRegistry().lock);
    // The registry holds a bare pointer, which the struct's destructor takes out again. Assigning
    // replaces any entry already under this handle.
    TheRegistry().buses[handle] = bus;
    return bus;
}

AudioBus* AudioBus_Find(int32_t handle) {
    AudioBus* main = MainBus();
    // Checked apart because AudioBus_CreateMain does not enter the main bus in the registry.
    if (main && main->Handle() == handle) return main;
    std::lock_guard<std::mutex> hold(TheRegistry().lock);
    const auto it = TheRegistry().buses.find(handle);
    return it != TheRegistry().buses.end() ? it->second : nullptr;
}

void AudioBus_Unregister(int32_t handle) {
    std::lock_guard<std::mutex> hold(TheRegistry().lock);
    // Drops only the entry: the struct and its engine bus are left as they are, and an unknown
    // handle changes nothing.
    TheRegistry().buses.erase(handle);
}

void AudioBus_EngineStopped() {
    // The struct lives on until it is collected, but audio_bus_main no longer names it.
    Audio_MainBus = nullptr;
    {
        std::lock_guard<std::mutex> hold(TheRegistry().lock);
        // Empties the map without deleting the structs, which belong to the collector. Their
        // destructors later find no entry of their own, which they allow for.
        TheRegistry().buses.clear();
    }
    AudioStructs_EngineStopped();
}

AudioBusManager* AudioBus::Buses() const { return AudioStructs_BusesOf(m_generation); }
